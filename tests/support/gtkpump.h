// What the window tests share: running the GTK main loop until nothing is
// pending, so that what a call queued (a redraw, an idle handler, a signal)
// has happened before the test looks.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

inline void pump()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Runs the main loop until done() holds, and gives done()'s answer. A test
// waits so for what it expects (a timer's work, a redraw, a folder read in
// the background), never for a time: the bound, two minutes, only ends a
// wait for something that never comes.
template <class Done> bool pumpUntil(Done done)
{
    const gint64 until = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > until)
            return done();
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// Runs the main loop until the window of w has painted a frame after
// everything queued before (a layout, a redraw, a page turned), so that a
// picture taken then shows it; false when the window is not on the screen.
inline bool pumpUntilPainted(GtkWidget* w)
{
    GtkWidget* top = gtk_widget_get_toplevel(w);
    if (!top || !gtk_widget_get_visible(top))
        return false;
    if (!pumpUntil([&] { return gtk_widget_get_mapped(top) && gtk_widget_get_window(top); }))
        return false;
    bool painted = false;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(top));
    const gulong h = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
    gtk_widget_queue_draw(top);
    const bool done = pumpUntil([&] { return painted; });
    g_signal_handler_disconnect(clock, h);
    pump();
    return done;
}

// Selects a file in a shown file chooser; the chooser reads its folder in
// the background, so this waits until the selection holds.
inline void chooseFile(GtkDialog* chooser, const char* file)
{
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_widget_show(GTK_WIDGET(chooser));
    pumpUntil([&] {
        gtk_file_chooser_select_filename(fc, file);
        pump();
        // The chosen file itself: a folder chooser gives its current folder
        // until the selection has arrived.
        GSList* sel = gtk_file_chooser_get_filenames(fc);
        const bool done = sel && !sel->next &&
                          std::filesystem::path(static_cast<const char*>(sel->data)).lexically_normal() ==
                              std::filesystem::path(file).lexically_normal();
        g_slist_free_full(sel, g_free);
        return done;
    });
}
