// Finds the layout oddities of a print, as the report does: reads the
// ".parlocs" file, analyses every glyph run of the XDV file into lines (glyph
// boxes from the font files, collisions with the line above) and asks every
// page for its bad spaces, collisions and rivers. bench/bench_oddities.sh
// runs it as a whole process on the whole-Bible print.
#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_oddities FILE.xdv FILE.parlocs\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    qs::Paragraphs p;
    p.readParlocs(std::filesystem::path(argv[2]));
    qs::SpacingOddities reader(argv[1], p, 0.5, 11);
    reader.run();
    const auto t1 = std::chrono::steady_clock::now();
    const auto lines = p.allxdvlines().size();
    const auto stats = p.getstats(7, 1.3, 0);
    std::size_t spaces = 0, collisions = 0, rivers = 0;
    for (int pg = 1; pg <= static_cast<int>(p.pindex.size()); ++pg) {
        spaces += p.getbadspaces(pg, 1.3).size();
        collisions += p.getcollisions(pg).size();
        rivers += p.getrivers(pg).size();
    }
    const auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("%zu lines on %d pages analysed in %.0f ms; %zu bad spaces (%zu pages), %zu collisions (%zu pages), "
                "%zu rivers (%zu pages) found in %.0f ms\n",
                lines, reader.page_index, ms(t0, t1), spaces, stats[0].size(), collisions, stats[1].size(), rivers,
                stats[2].size(), ms(t1, t2));
    return 0;
}
