// Reads a print's XDV file (every command, with the positions followed) and
// its ".parlocs" file, as the layout analysis does; prints the counts and the
// time. bench/bench_layout.sh runs it as a whole process on the whole-Bible
// print.
#include "layout/parlocs.h"
#include "layout/xdv/xdv.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_layout FILE.xdv FILE.parlocs\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    qs::XdvPositionedReader r{std::filesystem::path(argv[1])};
    long commands = 0, pages = 0, glyphs = 0;
    r.parse([&](const qs::XdvCommand& c) {
        ++commands;
        if (c.opcode == 139)
            ++pages;
        glyphs += static_cast<long>(c.glyphs.size()) * (c.handler == qs::XdvHandler::xglyphs);
    });
    const auto t1 = std::chrono::steady_clock::now();
    qs::Paragraphs p;
    p.readParlocs(std::filesystem::path(argv[2]));
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("xdv: %ld commands, %ld pages, %ld glyphs in %.0f ms; parlocs: %zu items on %zu pages in %.0f ms\n",
                commands, pages, glyphs, ms(t0, t1), p.items.size(), p.pindex.size(), ms(t1, t2));
    return 0;
}
