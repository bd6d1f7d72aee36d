// Merges the books of two texts as a diglot job does, one book after the
// other: bench_merge MODE SYNC DIR_L DIR_R BOOK... reads DIR_x/BOOK.usfm,
// merges each book into a temporary folder and prints the time taken.
#include "typeset/merge/usfmerge.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_merge MODE SYNC DIR_L DIR_R BOOK...\n");
        return 2;
    }
    const std::string mode = argv[1], sync = argv[2];
    const fs::path left = argv[3], right = argv[4];
    const fs::path sheet = fs::path(QS_DATADIR) / "qsx2pdf" / "usfm_sb.sty";
    const fs::path out = fs::temp_directory_path() / ("bench_merge_" + std::to_string(::getpid()));
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (int i = 5; i < argc; ++i) {
        const std::string bk = argv[i];
        qs::MergeRequest req;
        req.infiles = {left / (bk + ".usfm"), right / (bk + ".usfm")};
        req.stylesheets = {{"L", {sheet}}, {"R", {sheet}}};
        req.mode = mode;
        req.synchronise = sync;
        req.outfile = out / (bk + "-diglot.usfm");
        bytes += qs::usfmerge2(req).size();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    fs::remove_all(out);
    std::printf("%d books merged (%s-%s), %.1f MB written, %.0f ms in process\n", argc - 5, mode.c_str(), sync.c_str(),
                bytes / 1e6, ms);
    return 0;
}
