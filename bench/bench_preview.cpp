// Rendering a page of the preview at 100 % with every overlay layer, as the
// content viewer does: the PDF opened, its layout data read and one page
// drawn (the first render a user waits for), then further renders.
// Usage: bench_preview PDF [PARLOCS] [PAGE]
#include "layout/parlocs.h"
#include "mainwindow/preview/previewoverlays.h"
#include "ui/pdfrender.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    // Taken before the arguments are read, so the first figure includes opening the PDF and
    // reading the layout data, not just the drawing.
    const auto start = Clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_preview PDF [PARLOCS] [PAGE]\n");
        return 2;
    }
    // Pages count from 1 here and in the overlay calls, while Poppler counts from 0; page 1 is
    // fetched as index 0.
    const int pageIndex = argc > 3 ? std::stoi(argv[3]) : 1;
    GError* err = nullptr;
    // The URI conversion accepts only absolute paths. If it fails, doc stays null and err is set,
    // so the one check below covers both a bad path and an unreadable PDF.
    gchar* uri = g_filename_to_uri(fs::absolute(argv[1]).c_str(), nullptr, &err);
    PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
    g_free(uri);
    if (!doc) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], err ? err->message : "?");
        return 1;
    }
    qs::Paragraphs parlocs;
    if (argc > 2)
        parlocs.readParlocs(fs::path(argv[2]));
    // One render from fetching the page to the finished pixbuf. The first and the repeated renders
    // both go through it, so their times cover the same work except for the loading before the
    // first.
    auto render = [&] {
        PopplerPage* page = poppler_document_get_page(doc, pageIndex - 1);
        double w = 0, h = 0;
        poppler_page_get_size(page, &w, &h);
        // Fixed settings stand in for a project's, so the overlays have the same input in each
        // run.
        qs::preview::PageSettings ps;
        ps.margins = 12;
        ps.topmargin = 16;
        ps.bottommargin = 10;
        ps.linespacing = 14;
        ps.fontsize = 11;
        ps.doublecolumn = true;
        ps.colgutterfactor = 4;
        const qs::preview::GridSettings gs;
        // Gives the same answer whatever it is asked, so the marks layer works without an
        // adjustment list being loaded.
        auto adj = [](const std::string&, const std::string&) -> std::optional<std::pair<std::string, int>> {
            return std::make_pair(std::string("-1"), 98);
        };
        // The layers hold references to the locals of this call and must not be kept after it
        // returns. Grid and guides take the page number from outside, the other two the index they
        // are handed.
        std::vector<qs::ui::PageLayer> layers = {
            [&](PopplerPage*, int, cairo_t* cr, double) {
                qs::preview::paintShapes(cr, qs::preview::grid(ps, gs, pageIndex, w, h));
            },
            [&](PopplerPage*, int, cairo_t* cr, double) {
                qs::preview::paintShapes(cr, qs::preview::guides(ps, pageIndex, w, h));
            },
            [&](PopplerPage*, int idx, cairo_t* cr, double) {
                qs::preview::paintShapes(cr, qs::preview::adjustmentMarks(parlocs, idx, h, adj));
            },
            [&](PopplerPage*, int idx, cairo_t* cr, double) {
                qs::preview::paintShapes(cr, qs::preview::paragraphRects(parlocs, idx, h));
            }};
        GdkPixbuf* pb = qs::ui::render_page(page, 1.0, pageIndex, layers);
        const bool ok = pb != nullptr;
        if (pb)
            g_object_unref(pb);
        // The caller owns the page Poppler returns. Without this release each of the 21 renders
        // would leave one behind.
        g_object_unref(page);
        return ok;
    };
    if (!render())
        return 1;
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        render();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    // The median and the slowest time are read by position, so the list must be sorted first. With
    // 20 values, index 10 is the eleventh smallest, the upper of the two middle ones.
    std::sort(times.begin(), times.end());
    std::printf("page %d of %d, 100%% with grid, guides, adjustment marks and paragraph boxes\n", pageIndex,
                poppler_document_get_n_pages(doc));
    std::printf("first render from process start: %.1f ms (figure: under 200 ms)\n", first);
    std::printf("further renders: median %.1f ms, slowest %.1f ms\n", times[times.size() / 2], times.back());
    g_object_unref(doc);
    // A slow first render has its own status, 3, apart from 1 for a failure and 2 for wrong usage.
    // Exactly 200 ms counts as slow.
    return first < 200 ? 0 : 3;
}
