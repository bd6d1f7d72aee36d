// The books of a scripture folder for tests that walk a whole corpus.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace qs::testing {

// The ".usfm" files of a folder, sorted by name.
inline std::vector<std::filesystem::path> usfmBooksIn(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> books;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".usfm")
            books.push_back(e.path());
    std::sort(books.begin(), books.end());
    return books;
}

} // namespace qs::testing
