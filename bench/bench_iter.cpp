// Walks every text run of the shared scripture's books with the reference
// walk (references down to word and character attached) and prints the time,
// the number of events and the words counted. Parsing is not timed.
#include "inkstave/usx.h"
#include "inkstave/usxwalk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

using namespace inkstave;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    fs::path dir = argc > 1 ? argv[1] : QS_SHARED_BSB;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".usfm")
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::unique_ptr<USX>> docs;
    for (const auto& p : paths)
        docs.push_back(readFile(p));

    double best = 1e9;
    std::size_t events = 0, runs = 0;
    long words = 0;
    for (int round = 0; round < 3; ++round) {
        events = runs = 0;
        words = 0;
        const auto t0 = Clock::now();
        for (const auto& d : docs) {
            RefIterOptions o;
            o.book = d->book();
            o.grammar = d->grammar.get();
            UsxRefIter it(*d->xml, o);
            UsxRefEvent ev;
            while (it.next(ev)) {
                ++events;
                const auto& run = ev.isin ? ev.el->text : ev.el->tail;
                if (run && !run->empty()) {
                    ++runs;
                    words += itemLast(ev.ref).getword(0);
                }
            }
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("books %zu  events %zu  text runs %zu  word sum %ld\n", docs.size(), events, runs, words);
    std::printf("reference walk: %.3f s (best of 3; target under 0.3 s)\n", best);
    return best < 0.3 ? 0 : 1;
}
