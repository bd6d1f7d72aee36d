// The validating path over all books of the shared scripture: compiling the
// grammar, reading USFM with the compiled parser, validating the trees and
// writing them with the grammar-driven writer. Prints seconds and MB/s per
// stage (the first round and the best of three) and the peak memory. The
// whole-process figure a user meets is bench/bench_validating.sh.
#include "inkstave/usx.h"
#include "inkstave/utils.h"
#include "inkstave/validating/validating.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

using namespace inkstave;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

static long peakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int main(int argc, char** argv)
{
    fs::path dir = argc > 1 ? argv[1] : QS_SHARED_BSB;
    std::vector<std::string> texts;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".usfm")
            texts.push_back(readTextFile(e.path()));
    std::size_t bytes = 0;
    for (const auto& t : texts)
        bytes += t.size();
    const double mb = static_cast<double>(bytes) / 1e6;

    auto c0 = Clock::now();
    auto grammar = validating::loadGrammar();
    const double compileS = seconds(c0, Clock::now());

    double first[3] = {0, 0, 0}, best[3] = {1e9, 1e9, 1e9};
    int invalid = 0, unwritten = 0;
    for (int round = 0; round < 3; ++round) {
        ReadOptions ro;
        ro.altparser = true;
        ro.altgrammar = grammar;
        auto t0 = Clock::now();
        std::vector<std::unique_ptr<USX>> docs;
        for (const auto& t : texts)
            docs.push_back(USX::fromUsfmText(t, ro));
        auto t1 = Clock::now();
        for (auto& d : docs)
            if (!validating::validateTree(*d->xml, *grammar->doc).ok)
                ++invalid;
        auto t2 = Clock::now();
        for (auto& d : docs)
            if (!d->outUsfmAlt(*grammar->doc))
                ++unwritten;
        auto t3 = Clock::now();
        const double s[3] = {seconds(t0, t1), seconds(t1, t2), seconds(t2, t3)};
        for (int i = 0; i < 3; ++i) {
            if (round == 0)
                first[i] = s[i];
            best[i] = std::min(best[i], s[i]);
        }
    }
    std::printf("books %zu, input %.2f MB; grammar compiled in %.3f s\n", texts.size(), mb, compileS);
    const char* names[3] = {"read (validating parser)", "validate trees          ", "write (grammar-driven)  "};
    for (int i = 0; i < 3; ++i)
        std::printf("%s  first %.3f s  best %.3f s  %.1f MB/s\n", names[i], first[i], best[i], mb / best[i]);
    std::printf("trees not fitting %d, not written %d\n", invalid, unwritten);
    std::printf("peak memory %.1f MB\n", peakKb() / 1024.0);
    return invalid || unwritten ? 1 : 0;
}
