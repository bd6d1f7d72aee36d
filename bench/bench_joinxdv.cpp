// Joins XDV files page after page (the parts of bench/bench_apart.sh) and
// prints how long the join took and at what rate it read them.
// Usage: bench_joinxdv OUT PART...
#include "layout/xdv/xdvjoin.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_joinxdv OUT PART...\n");
        return 2;
    }
    std::vector<std::filesystem::path> parts(argv + 2, argv + argc);
    std::uintmax_t bytes = 0;
    for (const auto& p : parts)
        bytes += std::filesystem::file_size(p);
    const auto start = std::chrono::steady_clock::now();
    try {
        qs::joinXdv(parts, argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_joinxdv: %s\n", e.what());
        return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("joined %zu XDV files (%.1f MB) in %.2f s, %.0f MB/s\n", parts.size(), bytes / 1e6, s, bytes / 1e6 / s);
    return 0;
}
