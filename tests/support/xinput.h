// What a user does, for the window tests: the pointer moves onto a widget
// and clicks it, a key is pressed, through the X server's test extension,
// so the event reaches the window as a person's would (under the pointer,
// through every handler on the way). The test then runs the main loop until
// what the event does has happened.
#pragma once

#include "support/gtkpump.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>

namespace qs::testing {

// Runs the main loop until cond holds; false when it never does (the
// loop's timers give it a bounded number of turns).
inline bool runUntil(const std::function<bool()>& cond)
{
    // A tick wakes the loop now and then, so that a condition that never
    // comes ends the wait after some hundred turns.
    const guint tick = g_timeout_add(
        10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    for (int i = 0; i < 300 && !cond(); ++i)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return cond();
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

// Moves the pointer onto the widget and clicks it with the first button.
inline bool click(GtkWidget* w)
{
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

} // namespace qs::testing
