// Reads all books of the shared scripture into trees and writes them back as
// USFM; prints MB/s per stage and the peak memory against the input size.
#include "inkstave/usx.h"
#include "inkstave/utils.h"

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

// CPU time of this process (user + system), seconds.
static double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// ru_maxrss is a high-water mark, in kilobytes on Linux. It does not fall when memory is freed, so
// a reading covers everything the process has done up to then.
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
    // The texts are held in memory before a clock starts, so reading the files is in none of the
    // timed stages.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".usfm")
            texts.push_back(readTextFile(e.path()));
    std::size_t bytes = 0;
    for (const auto& t : texts)
        bytes += t.size();
    const double mb = static_cast<double>(bytes) / 1e6;
    // Taken once the texts are loaded, so this baseline already includes the input itself.
    const long baseKb = peakKb();

    // Best of several rounds: the machine may be shared.
    double parseS = 1e9, usfmS = 1e9, usxS = 1e9, firstParse = 0, firstCpu = 0;
    std::size_t outBytes = 0, usxBytes = 0;
    for (int round = 0; round < 5; ++round) {
        // Read before t0, and again after t1, so that the two getrusage calls stay outside the
        // wall time of the parse.
        const double c0 = cpuSeconds();
        auto t0 = Clock::now();
        // Declared inside the round, so the trees are freed at its end and the peak does not add
        // up five sets of them. That release falls after t3 and is not timed.
        std::vector<std::unique_ptr<USX>> docs;
        for (const auto& t : texts)
            docs.push_back(USX::fromUsfmText(t));
        auto t1 = Clock::now();
        if (round == 0)
            firstCpu = cpuSeconds() - c0;
        // Reset in each round, so the size printed is that of one round and not the sum of five.
        outBytes = 0;
        for (auto& d : docs)
            outBytes += d->outUsfm().size();
        auto t2 = Clock::now();
        usxBytes = 0;
        for (auto& d : docs)
            usxBytes += d->outUsx().size();
        auto t3 = Clock::now();
        if (round == 0)
            firstParse = seconds(t0, t1);
        // Each stage keeps its own minimum, so the three best figures may come from different
        // rounds.
        parseS = std::min(parseS, seconds(t0, t1));
        usfmS = std::min(usfmS, seconds(t1, t2));
        usxS = std::min(usxS, seconds(t2, t3));
    }
    const long peak = peakKb();

    std::printf("books %zu, input %.2f MB\n", texts.size(), mb);
    std::printf("parse to trees  %.3f s  %.1f MB/s (best of 5)\n", parseS, mb / parseS);
    std::printf("  first round (fresh memory from the system) %.3f s  %.1f MB/s, CPU %.3f s\n", firstParse,
                mb / firstParse, firstCpu);
    std::printf("write USFM      %.3f s  %.1f MB/s (%zu bytes)\n", usfmS, mb / usfmS, outBytes);
    std::printf("write USX       %.3f s  %.1f MB/s (%zu bytes)\n", usxS, mb / usxS, usxBytes);
    // The peak is in kilobytes: 512000 print as 500.0 MB. For the ratio it is turned into bytes
    // first, so with an input of 26214400 bytes the same peak prints as 20.0x.
    std::printf("peak memory     %.1f MB (%.1fx input; %.1f MB before parsing)\n", peak / 1024.0,
                peak * 1024.0 / static_cast<double>(bytes), baseKb / 1024.0);
    return 0;
}
