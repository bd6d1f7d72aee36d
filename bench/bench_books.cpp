// Loads all 66 books of the shared scripture into a book cache of a project
// (decode, first-pass change rules, parse, references on every element), one
// core, then asks again for an unchanged book.
// Targets: under 1 s for the whole load; under 1 ms for a cached book.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/book/usfm.h"

namespace fs = std::filesystem;

namespace {
double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}
} // namespace

int main()
{
    const fs::path bsb = QS_SHARED_BSB;
    std::vector<std::string> codes;
    for (const auto& e : fs::directory_iterator(bsb))
        if (e.path().extension() == ".usfm")
            codes.push_back(e.path().stem().string());
    std::sort(codes.begin(), codes.end());

    const fs::path rules = fs::temp_directory_path() / ("bench_books_changes_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream f(rules);
        f << "sections(\"initial\")\n\"``\" > \"\\u201c\"\n\"''\" > \"\\u201d\"\n\"\\bLORD\\b\" > \"Lord\"\n"
          << "at GEN 1:1 \"beginning\" > \"Beginning\"\nat PSA 23 \"shepherd\" > \"Shepherd\"\n"
          << "sections(\"final\")\n\"a\" > \"b\"\n";
    }
    qs::UsfmCollection c([](const std::string& bk) { return std::optional<std::string>(bk + ".usfm"); }, bsb, nullptr,
                         rules);

    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpuSeconds();
    std::size_t elements = 0;
    for (const auto& bk : codes) {
        qs::Usfm* u = c.get(bk);
        if (!u) {
            std::printf("failed: %s\n", bk.c_str());
            return 1;
        }
        u->addorncv();
        u->getroot()->iter([&](inkstave::ParentElement&) { ++elements; });
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - c0;
    std::printf("books: %zu  elements: %zu\n", codes.size(), elements);
    std::printf("load all (decode, rules, parse, references): %.3f s wall, %.3f s cpu (target < 1 s)\n", wall, cpu);

    const int reps = 1000;
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i)
        c.get("PSA");
    double per = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count() / reps;
    std::printf("cached book: %.4f ms per request (target < 1 ms)\n", per);
    fs::remove(rules);
    return 0;
}
