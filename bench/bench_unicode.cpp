// Character database and collation: load times, script look-up and sort-key
// speed over the shared books.
#include "services/unicode/ucd.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

int main()
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        qs::UCD ucd;
        double ms = msSince(t0);
        if (ucd.empty()) {
            std::fprintf(stderr, "no character database at %s\n", qs::UCD::defaultFile().c_str());
            return 1;
        }
        best = std::min(best, ms);
    }
    std::printf("character database load: %.1f ms (best of 5)\n", best);
    return 0;
}
