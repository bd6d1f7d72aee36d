/*
 * Records where a window stands and puts it back later. Saving reads the live GTK window into a
 * WindowGeometry and writes that as keys; restoring reads the keys, picks a monitor and places the
 * windows one at a time on the main loop, the end of one step starting the next. A step's state
 * sits in a Restorer on the heap, because the signals and timers it waits for fire after the
 * starting call has returned. A weak pointer to the owner travels along the chain, and the final
 * callback is dropped once that owner has gone.
 */
#include "mainwindow/frame/windowgeometry.h"

#include "services/ini.h"
#include "ui/loopsource.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace qs {

namespace {

// Ties a key suffix to the member it stands for; the pointer to member lets one loop read or write
// the field on whichever WindowGeometry is at hand.
struct Field {
    const char* name;
    int WindowGeometry::*member;
};

// Both fromConfig and toConfig walk this table, so an integer field added to the struct is neither
// saved nor loaded until it has a row here. The suffix is part of the stored key: renaming one
// orphans the values already saved under it.
const std::vector<Field>& intFields()
{
    static const std::vector<Field> f = {
        {"x", &WindowGeometry::x},
        {"y", &WindowGeometry::y},
        {"width", &WindowGeometry::width},
        {"height", &WindowGeometry::height},
        {"monitor", &WindowGeometry::monitor},
        {"mon_x", &WindowGeometry::mon_x},
        {"mon_y", &WindowGeometry::mon_y},
        {"mon_w", &WindowGeometry::mon_w},
        {"mon_h", &WindowGeometry::mon_h},
        {"outer_w", &WindowGeometry::outer_w},
        {"outer_h", &WindowGeometry::outer_h},
        {"dx", &WindowGeometry::dx},
        {"dy", &WindowGeometry::dy},
    };
    return f;
}

// False for the four fields that are written but not loaded; after fromConfig they hold their
// default 0.
bool readBack(const char* name)
{
    // The copy into a std::string makes the comparisons below compare text rather than pointers.
    const std::string n = name;
    return n != "outer_w" && n != "outer_h" && n != "dx" && n != "dy";
}

// Converts to MonitorRect so that chooseMonitor can compare a live monitor with a saved one by its
// defaulted equality.
MonitorRect rectOf(GdkMonitor* m)
{
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    return {r.x, r.y, r.width, r.height};
}

} // namespace

WindowGeometry WindowGeometry::fromConfig(const IniFile& cfg, const std::string& name)
{
    WindowGeometry g;
    for (const auto& f : intFields()) {
        if (!readBack(f.name))
            continue;
        // The window's name prefixes the key, as in "quireset_width", so several windows share one
        // section.
        const auto v = cfg.get("geometry", name + "_" + f.name);
        if (!v)
            continue;
        int x = 0;
        const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), x);
        // The number must fill the whole value: "800" is taken, while "800px", an empty value or
        // one too large for int leaves the default in place.
        if (ec == std::errc() && p == v->data() + v->size())
            g.*(f.member) = x;
    }
    if (const auto v = cfg.get("geometry", name + "_maximized")) {
        std::string t = *v;
        // Lower-casing accepts the "True" that toConfig writes as well as "true"; other text
        // counts as not maximised.
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        g.maximized = t == "true";
    }
    return g;
}

void WindowGeometry::toConfig(IniFile& cfg, const std::string& name) const
{
    if (!cfg.hasSection("geometry"))
        cfg.addSection("geometry");
    for (const auto& f : intFields())
        cfg.set("geometry", name + "_" + f.name, std::to_string(this->*(f.member)));
    cfg.set("geometry", name + "_maximized", maximized ? "True" : "False");
}

std::optional<WindowGeometry> WindowGeometry::fromDialog(GtkWindow* w)
{
    // An unrealised widget has no GdkWindow yet, and both the monitor and the frame are asked of
    // that.
    if (!w || !gtk_widget_get_realized(GTK_WIDGET(w)))
        return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gw)
        return std::nullopt;
    WindowGeometry g;
    gtk_window_get_position(w, &g.x, &g.y);
    gtk_window_get_size(w, &g.width, &g.height);
    GdkDisplay* d = gdk_window_get_display(gw);
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw)) {
        const MonitorRect r = rectOf(m);
        g.mon_x = r.x, g.mon_y = r.y, g.mon_w = r.w, g.mon_h = r.h;
        // The saved index comes from comparing monitor pointers; it stays 0 when none matches.
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
            if (gdk_display_get_monitor(d, i) == m)
                g.monitor = i;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    // The frame includes the window manager's decorations, and dx and dy are its offset from the
    // reported position: a frame at x 92 for a window at x 100 gives dx -8. Without a usable frame
    // the outer size falls back to the inner one.
    if (frame.width > 0 && frame.height > 0) {
        g.outer_w = frame.width, g.outer_h = frame.height;
        g.dx = frame.x - g.x, g.dy = frame.y - g.y;
    } else
        g.outer_w = g.width, g.outer_h = g.height;
    g.maximized = gtk_window_is_maximized(w);
    return g;
}

// The rectangle is tried before the index because indexes can change when monitors are plugged in
// or reordered. A saved size of 0 means no monitor was recorded, so that test is skipped. The
// result is 0 even for an empty list, so the caller must check before indexing.
int chooseMonitor(const WindowGeometry& g, const std::vector<MonitorRect>& monitors)
{
    if (g.mon_w > 0 && g.mon_h > 0) {
        const MonitorRect saved{g.mon_x, g.mon_y, g.mon_w, g.mon_h};
        for (std::size_t i = 0; i < monitors.size(); ++i)
            if (monitors[i] == saved)
                return static_cast<int>(i);
    }
    if (g.monitor >= 0 && g.monitor < static_cast<int>(monitors.size()))
        return g.monitor;
    return 0;
}

// For a window that fits: 800 wide, saved at x 1900, on a monitor from 0 to 1920, it moves to 1920
// - 800 = 1120.
std::pair<int, int> clampOnto(const WindowGeometry& g, const MonitorRect& m, int width, int height)
{
    int x = std::max(g.x, m.x);
    x = std::min(x, m.x + m.w - width);
    int y = std::max(g.y, m.y);
    y = std::min(y, m.y + m.h - height);
    return {x, y};
}

namespace {

// The state of one window's restore. It is created by runNext, and place() leads to finish(), at
// once for a normal window or after a wait for a maximised one.
struct Restorer {
    GtkWindow* win;
    WindowGeometry geom;
    MonitorRect target;
    int targetIdx = 0;
    std::function<void()> onDone;
    std::weak_ptr<const bool> alive; // the window's owner
    gulong handlerId = 0, mapId = 0;
    ui::LoopSource timeout; // the wait for a maximised window to reach its monitor
    bool finished = false;

    void finish()
    {
        // The configure handler and the timeout both end here; the flag lets onDone be scheduled
        // once.
        if (finished)
            return;
        finished = true;
        if (handlerId)
            g_signal_handler_disconnect(win, handlerId);
        if (mapId)
            g_signal_handler_disconnect(win, mapId);
        mapId = 0;
        timeout.stop();
        handlerId = 0;
        auto* self = this;
        // Deletion waits for an idle callback because finish() may be running inside a signal
        // handler or timer that still uses this object. The unique_ptr frees it whether or not
        // onDone runs.
        g_idle_add(
            +[](gpointer p) -> gboolean {
                std::unique_ptr<Restorer> r(static_cast<Restorer*>(p));
                if (r->onDone && !r->alive.expired())
                    r->onDone();
                return G_SOURCE_REMOVE;
            },
            self);
    }

    void place()
    {
        // A window that is still maximised would not take the size and position set below.
        gtk_window_unmaximize(win);
        if (!geom.maximized) {
            // GTK refuses a size below 1, so stored zero or negative values are raised.
            gtk_window_resize(win, std::max(1, geom.width), std::max(1, geom.height));
            // The resize is done by the windowing system later: the window
            // is kept on the monitor at the size asked for, or at its
            // minimum when that is larger.
            int minw = 0, minh = 0;
            gtk_widget_get_preferred_width(GTK_WIDGET(win), &minw, nullptr);
            gtk_widget_get_preferred_height(GTK_WIDGET(win), &minh, nullptr);
            // With 300 saved and a minimum of 420, the position is clamped for 420, the width the
            // window will really have.
            geom.width = std::max(geom.width, minw), geom.height = std::max(geom.height, minh);
            const auto [x, y] = clampOnto(geom, target, geom.width, geom.height);
            gtk_window_move(win, x, y);
            finish();
            return;
        }
        // Maximising fills the monitor the window is on, so it is first moved 80 pixels inside the
        // target: one starting at 1920,0 gives 2000,80.
        gtk_window_move(win, target.x + 80, target.y + 80);
        handlerId = g_signal_connect(
            win, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, Restorer* r) -> gboolean {
                GdkWindow* gw = gtk_widget_get_window(w);
                GdkDisplay* d = gtk_widget_get_display(w);
                if (gw && gdk_display_get_monitor_at_window(d, gw) == gdk_display_get_monitor(d, r->targetIdx)) {
                    gtk_window_maximize(r->win);
                    r->finish();
                }
                // FALSE lets the other handlers of the event run too.
                return FALSE;
            }),
            this);
        // If no configure event reports the target monitor within 250 ms, the window is maximised
        // where it stands, so the chain does not stall.
        timeout.after(250, [this] {
            if (alive.expired()) {
                delete this;
                return;
            }
            gtk_window_maximize(win);
            finish();
        });
    }
};

// Handles task i and passes on a callback for i + 1. The shared pointer keeps the list in
// existence between main loop turns. A gone owner ends the chain without calling done.
void runNext(std::shared_ptr<std::vector<std::pair<GtkWindow*, WindowGeometry>>> tasks, std::size_t i,
             std::function<void()> done, std::weak_ptr<const bool> alive)
{
    if (alive.expired())
        return;
    if (i >= tasks->size()) {
        if (done)
            done();
        return;
    }
    auto [win, geom] = (*tasks)[i];
    auto next = [tasks, i, done, alive] { runNext(tasks, i + 1, done, alive); };
    // A null window is skipped, not treated as the end of the list.
    if (!win) {
        next();
        return;
    }
    auto* r = new Restorer{win, geom, {}, 0, next, alive, 0, 0, {}};
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win));
    std::vector<MonitorRect> monitors;
    for (int k = 0; k < gdk_display_get_n_monitors(d); ++k)
        monitors.push_back(rectOf(gdk_display_get_monitor(d, k)));
    r->targetIdx = chooseMonitor(geom, monitors);
    if (!monitors.empty())
        r->target = monitors[static_cast<std::size_t>(r->targetIdx)];
    // A realised window is placed from an idle callback; another waits for its "map" signal.
    if (gtk_widget_get_realized(GTK_WIDGET(win)))
        g_idle_add(
            +[](gpointer p) -> gboolean {
                auto* r = static_cast<Restorer*>(p);
                if (r->alive.expired())
                    delete r;
                else
                    r->place();
                return G_SOURCE_REMOVE;
            },
            r);
    else
        r->mapId = g_signal_connect_swapped(win, "map", G_CALLBACK(+[](Restorer* r) {
                                                // A window mapped again during the wait for its
                                                // monitor must not start a second placement.
                                                if (!r->finished && !r->handlerId && !r->timeout.pending())
                                                    r->place();
                                            }),
                                            r);
}

} // namespace

void restoreWindows(std::vector<std::pair<GtkWindow*, WindowGeometry>> tasks, std::function<void()> done,
                    std::weak_ptr<const bool> alive)
{
    runNext(std::make_shared<std::vector<std::pair<GtkWindow*, WindowGeometry>>>(std::move(tasks)), 0, std::move(done),
            std::move(alive));
}

} // namespace qs

// ---- The window's side ----------------------------------------------------------

#include "mainwindow/frame/gtkview.h"

namespace qs {

// A window that is missing or not realised is passed over, which leaves its earlier stored keys as
// they were.
void GtkViewModel::saveWindowGeometry()
{
    if (!userconfig)
        return;
    for (const char* name : {"quireset", "dlg_preview"}) {
        GObject* o = std::string(name) == "quireset" ? G_OBJECT(mw) : object(name);
        if (!o || !GTK_IS_WINDOW(o))
            continue;
        if (const auto g = WindowGeometry::fromDialog(GTK_WINDOW(o)))
            g->toConfig(*userconfig, name);
    }
}

// The callback is still called when there is nothing to restore, since the caller may be waiting
// on it to continue.
void GtkViewModel::restoreWindowGeometry(std::function<void()> done)
{
    if (!userconfig || !mw || !GTK_IS_WINDOW(mw)) {
        if (done)
            done();
        return;
    }
    // A window with no place stored (a first start) keeps the size it was
    // fitted to the screen with.
    auto stored = [this](const std::string& name) { return userconfig->get("geometry", name + "_width").has_value(); };
    std::vector<std::pair<GtkWindow*, WindowGeometry>> tasks;
    if (stored("quireset"))
        tasks.emplace_back(GTK_WINDOW(mw), WindowGeometry::fromConfig(*userconfig, "quireset"));
    // A hidden dialog is left out: if not yet realised, it would hold up the chain until somebody
    // opened it.
    if (GObject* p = object("dlg_preview");
        p && GTK_IS_WINDOW(p) && gtk_widget_get_visible(GTK_WIDGET(p)) && stored("dlg_preview"))
        tasks.emplace_back(GTK_WINDOW(p), WindowGeometry::fromConfig(*userconfig, "dlg_preview"));
    const std::weak_ptr<const bool> owner = alive_;
    restoreWindows(
        std::move(tasks),
        [this, alive = owner, done] {
            if (alive.expired())
                return;
            // The main window comes to the front three times, 150 ms apart.
            auto* ticks = new int(0);
            struct Data {
                GtkViewModel* v;
                int* ticks;
                std::weak_ptr<const bool> alive;
            };
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 150,
                +[](gpointer p) -> gboolean {
                    auto* d = static_cast<Data*>(p);
                    // The owner is tested first, before anything reaches through v. Calls at 150,
                    // 300 and 450 ms present the window; the fourth, at 600 ms, ends the timer.
                    if (d->alive.expired() || ++*d->ticks > 3)
                        return G_SOURCE_REMOVE;
                    if (d->v->mw)
                        gtk_window_present(GTK_WINDOW(d->v->mw));
                    return G_SOURCE_CONTINUE;
                },
                new Data{this, ticks, alive},
                +[](gpointer p) {
                    // GLib runs this when the source is removed, so both allocations are freed on
                    // either way out. The done callback below does not wait for the timer.
                    auto* d = static_cast<Data*>(p);
                    delete d->ticks;
                    delete d;
                });
            if (done)
                done();
        },
        owner);
}

} // namespace qs
