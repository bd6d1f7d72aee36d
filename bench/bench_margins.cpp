// Redrawing the layout page's margin diagram and lines-on-a-page count as a
// user meets it: the window built over the sample project, then the side
// and top margins, the column count and the line spacing changed one at a
// time, each change timed until the window has handled every event it
// caused (handlers, diagram, count, drawing). Prints the median and the
// slowest change of each kind in milliseconds; the aim is under 50 ms.
// Run under a display (bench_margins.sh gives it a virtual one).
// Usage: bench_margins SAMPLE_TREE [CHANGES]
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/stylelist.h"
#include "services/base/datadir.h"
#include "services/ini.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_margins SAMPLE_TREE [CHANGES]\n");
        return 2;
    }
    const int n = argc > 2 ? std::stoi(argv[2]) : 20;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_margins: no display\n");
        return 1;
    }
    qs::ProjectList tree;
    tree.addTreedir(fs::absolute(argv[1]));
    qs::Options opts;
    qs::IniFile user;
    user.set("init", "userinterface", "6");
    qs::GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    if (!v.setup_ini())
        return 1;
    int status = 0;
    v.onShown = [&](qs::GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        qs::window::showMainPage(gv, "tb_Layout");
        auto pump = [] {
            while (gtk_events_pending())
                gtk_main_iteration();
        };
        pump();
        auto spin = [&](const char* id, double a, double b) {
            return [&gv, id, a, b](int i) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object(id)), i % 2 ? a : b); };
        };
        const std::vector<std::pair<const char*, std::function<void(int)>>> kinds = {
            {"side margin", spin("s_margins", 12, 14)},
            {"top margin", spin("s_topmargin", 16, 18)},
            {"line spacing", spin("s_linespacing", 14, 15.5)},
            {"columns", [&gv](int i) {
                 gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_doublecolumn")), i % 2 == 0);
             }}};
        for (const auto& [name, change] : kinds) {
            std::vector<double> ms;
            for (int i = 0; i < n; ++i) {
                const auto t0 = Clock::now();
                change(i);
                pump();
                // The repaint the change asked for, done now.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gdk_window_process_all_updates();
                G_GNUC_END_IGNORE_DEPRECATIONS
                gdk_display_sync(gdk_display_get_default());
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%-13s median %6.2f ms  slowest %6.2f ms  (%d changes; lines on page %s)\n", name,
                        ms[ms.size() / 2], ms.back(), n, gv.get("l_linesOnPage").text().c_str());
            if (ms[ms.size() / 2] >= 50)
                status = 3;
        }
        gv.onDestroy();
    };
    v.run(nullptr);
    return status;
}
