// qs_samplebundle FOLDER ZIP: zips a project folder (its files, paths
// relative to it, in a fixed order) as the sample bundle that the window
// installs when there is no project at all.
#include "services/files/archive.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: qs_samplebundle FOLDER ZIP\n";
        return 2;
    }
    try {
        const fs::path top = argv[1];
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        qs::ZipWriter zip(argv[2]);
        for (const auto& f : files)
            zip.addFile(fs::relative(f, top).generic_string(), f);
        zip.close();
    } catch (const std::exception& e) {
        std::cerr << "qs_samplebundle: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
