// What the window tests share: running the GTK main loop until nothing is
// pending, so that what a call queued (a redraw, an idle handler, a signal)
// has happened before the test looks.
#pragma once

#include <gtk/gtk.h>

inline void pump()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Selects a file in a shown file chooser; the chooser reads its folder in
// the background, so this waits (up to 2 s) until the selection holds.
inline void chooseFile(GtkDialog* chooser, const char* file)
{
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_widget_show(GTK_WIDGET(chooser));
    for (int i = 0; i < 200; ++i) {
        gtk_file_chooser_select_filename(fc, file);
        pump();
        GSList* sel = gtk_file_chooser_get_filenames(fc);
        const bool done = sel != nullptr;
        g_slist_free_full(sel, g_free);
        if (done)
            break;
        g_usleep(10000);
    }
}
