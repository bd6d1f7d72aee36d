// What a user does, for the window tests: the pointer moves onto a widget
// and clicks it, a key is pressed, pages and expanders are opened and
// scrolled to bring a control into view, through the X server's test extension,
// so the event reaches the window as a person's would (under the pointer,
// through every handler on the way). The test then runs the main loop until
// what the event does has happened.
#pragma once

#include "mainwindow/frame/screenshot.h"
#include "support/gtkpump.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace qs::testing {

// Runs the main loop until cond holds; false when it never does (the
// bound of pumpUntil only ends a wait for something that never comes: a
// busy machine may take long for what it waits for).
inline bool runUntil(const std::function<bool()>& cond)
{
    return pumpUntil(cond);
}

inline Display* xdisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// The top left corner of a widget on the screen; false when it is not
// drawn.
inline bool screenOrigin(GtkWidget* w, int& x, int& y)
{
    if (!w || !gtk_widget_get_mapped(w))
        return false;
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(w, top, 0, 0, &wx, &wy))
        return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    x = ox + wx;
    y = oy + wy;
    return true;
}

// The centre of a widget on the screen; false when it is not drawn.
inline bool screenCentre(GtkWidget* w, int& x, int& y)
{
    if (!screenOrigin(w, x, y))
        return false;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    x += a.width / 2;
    y += a.height / 2;
    return true;
}

// Runs the main loop until the window of w has laid itself out once more,
// so that what was just shown, hidden or resized stands where it is drawn.
inline void awaitLayout(GtkWidget* w)
{
    GdkFrameClock* clock = w ? gtk_widget_get_frame_clock(w) : nullptr;
    if (!clock)
        return;
    const gint64 was = gdk_frame_clock_get_frame_counter(clock);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    runUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > was; });
}

// Moves the pointer to a point of the screen and clicks there.
inline void clickScreen(int x, int y, unsigned button = 1)
{
    Display* d = xdisplay();
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    pump();
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    pump();
}

// Moves the pointer onto the widget and clicks it with the first button,
// where the widget stands once its window is laid out.
inline bool click(GtkWidget* w)
{
    awaitLayout(w);
    int x = 0, y = 0;
    if (!screenCentre(w, x, y))
        return false;
    clickScreen(x, y);
    return true;
}

// Clicks a point of a widget (x and y from its top left corner) with a
// button; false when the widget is not drawn.
inline bool clickAt(GtkWidget* w, double x, double y, unsigned button)
{
    awaitLayout(w);
    int ox = 0, oy = 0;
    if (!screenOrigin(w, ox, oy))
        return false;
    clickScreen(ox + static_cast<int>(x), oy + static_cast<int>(y), button);
    return true;
}

// Presses and releases a key (a GDK key value) where the focus is, with
// Ctrl held when asked.
inline void pressKey(guint keyval, bool ctrl = false)
{
    Display* d = xdisplay();
    const KeyCode code = XKeysymToKeycode(d, keyval);
    const KeyCode control = XKeysymToKeycode(d, GDK_KEY_Control_L);
    if (ctrl)
        XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (ctrl)
        XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    pump();
}

// Scrolls every scrolled window around w so that w is in sight, as a user
// does with the scroll bars.
inline void scrollIntoSight(GtkWidget* w)
{
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
        if (!GTK_IS_SCROLLED_WINDOW(p))
            continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(p));
        if (GTK_IS_VIEWPORT(content) && gtk_bin_get_child(GTK_BIN(content)))
            content = gtk_bin_get_child(GTK_BIN(content));
        int x = 0, y = 0;
        if (!content || !gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y))
            continue;
        GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(p);
        for (auto [adj, at] : {std::pair{gtk_scrolled_window_get_hadjustment(sw), x},
                               std::pair{gtk_scrolled_window_get_vadjustment(sw), y}}) {
            const double page = gtk_adjustment_get_page_size(adj);
            const double v = gtk_adjustment_get_value(adj);
            if (at < v || at + 20 > v + page)
                gtk_adjustment_set_value(adj, std::max(0.0, at - page / 3));
        }
        pump();
    }
}

// Opens every page and expander above w, clicking their tabs and titles.
inline void bringIntoView(GtkWidget* w)
{
    std::vector<GtkWidget*> chain;
    for (GtkWidget* c = w; c; c = gtk_widget_get_parent(c))
        chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        GtkWidget* p = gtk_widget_get_parent(*it);
        if (p && GTK_IS_NOTEBOOK(p) && gtk_notebook_page_num(GTK_NOTEBOOK(p), *it) >= 0) {
            GtkNotebook* nb = GTK_NOTEBOOK(p);
            const int page = gtk_notebook_page_num(nb, *it);
            if (gtk_notebook_get_current_page(nb) != page) {
                // Its tab, or when the tabs scroll it out of sight, the
                // current tab and Ctrl+Page Down or Up to it.
                GtkWidget* tab = gtk_notebook_get_tab_label(nb, *it);
                if (!click(tab)) {
                    click(gtk_notebook_get_tab_label(nb,
                                                     gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb))));
                    runUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(nb)); });
                    for (int n = gtk_notebook_get_n_pages(nb); n > 0 && gtk_notebook_get_current_page(nb) != page;
                         --n) {
                        const int was = gtk_notebook_get_current_page(nb);
                        pressKey(was < page ? GDK_KEY_Page_Down : GDK_KEY_Page_Up, true);
                        runUntil([&] { return gtk_notebook_get_current_page(nb) != was; });
                    }
                }
                runUntil([&] { return gtk_notebook_get_current_page(nb) == page; });
            }
        } else if (GTK_IS_EXPANDER(*it) && !gtk_expander_get_expanded(GTK_EXPANDER(*it))) {
            scrollIntoSight(*it);
            click(gtk_expander_get_label_widget(GTK_EXPANDER(*it)));
            runUntil([&] { return gtk_expander_get_expanded(GTK_EXPANDER(*it)); });
        }
    }
    scrollIntoSight(w);
}

// A picture of a window as it is on the screen, taken after its next paint
// so that it shows what is on it; false when it could not be written.
inline bool paintedShot(GtkWidget* win, const std::filesystem::path& png)
{
    pumpUntilPainted(win);
    pump();
    return qs::window::saveScreenshot(win, png);
}

} // namespace qs::testing
