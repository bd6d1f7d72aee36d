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
