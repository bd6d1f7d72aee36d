/*
 * Shows a small start window and holds it until close() or the destructor. The constructor builds
 * and shows the widgets, then runs the main loop by hand, so that the window can be painted before
 * the caller goes on with its work. The draw handler and that wait share drawn_, and a null win_
 * marks a window already closed.
 */
#include "mainwindow/frame/detail/splash.h"

#include "core/version.h"
#include "services/i18n.h"

namespace qs::window {

Splash::Splash()
{
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win_), "Quireset");
    gtk_window_set_decorated(GTK_WINDOW(win_), FALSE);
    gtk_window_set_position(GTK_WINDOW(win_), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_default_size(GTK_WINDOW(win_), 360, 160);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win_), TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    GtkWidget* name = gtk_label_new(nullptr);
    // The translated word is escaped, so a "&" in it cannot break the markup.
    gchar* m = g_markup_printf_escaped("<span size=\"xx-large\" weight=\"bold\">Quireset</span>\n%s %s",
                                       _("Version").c_str(), VersionStr);
    gtk_label_set_markup(GTK_LABEL(name), m);
    gtk_label_set_justify(GTK_LABEL(name), GTK_JUSTIFY_CENTER);
    g_free(m);
    GtkWidget* starting = gtk_label_new(_("Starting...").c_str());
    GtkWidget* spin = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spin));
    gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), starting, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win_), box);
    g_signal_connect_after(win_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, Splash* s) -> gboolean {
                               s->drawn_ = true;
                               return FALSE;
                           }),
                           this);
    gtk_widget_show_all(win_);
    // Until the first picture is on the screen, a fifth of a second at most.
    const gint64 until = g_get_monotonic_time() + 200000;
    // Events are handled without blocking and a short sleep fills the gaps, so the time limit is
    // still checked when no draw comes.
    while (!drawn_ && g_get_monotonic_time() < until)
        if (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        else
            g_usleep(2000);
}

Splash::~Splash()
{
    close();
}

void Splash::close()
{
    if (!win_)
        return;
    // The draw handler holds this object's address, so it is cut off before the window goes.
    g_signal_handlers_disconnect_matched(win_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(win_);
    win_ = nullptr;
}

} // namespace qs::window
