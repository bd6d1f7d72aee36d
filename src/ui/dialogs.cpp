#include "ui/dialogs.h"

#include "ui/widgetvalue.h"

#include <algorithm>
#include <utility>

namespace qs::ui {

namespace {

DialogRunner& runner()
{
    static DialogRunner r;
    return r;
}

} // namespace

void fitToScreen(GtkWindow* window)
{
    GtkWidget* w = GTK_WIDGET(window);
    if (!gtk_widget_get_realized(w))
        return;
    GdkDisplay* d = gtk_widget_get_display(w);
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gtk_widget_get_window(w));
    if (!m)
        m = gdk_display_get_primary_monitor(d);
    if (!m)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    const int fw = std::min(width, area.width), fh = std::min(height, area.height);
    if (fw != width || fh != height)
        gtk_window_resize(window, fw, fh);
    // Within the work area, from its top-left corner when it would stand out.
    const int nx = std::clamp(x, area.x, std::max(area.x, area.x + area.width - fw));
    const int ny = std::clamp(y, area.y, std::max(area.y, area.y + area.height - fh));
    if (nx != x || ny != y)
        gtk_window_move(window, nx, ny);
}

void keepOnScreen(GtkWindow* window)
{
    if (g_object_get_data(G_OBJECT(window), "qs-onscreen"))
        return;
    g_object_set_data(G_OBJECT(window), "qs-onscreen", GINT_TO_POINTER(1));
    auto fit = +[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
        fitToScreen(GTK_WINDOW(w));
        return FALSE;
    };
    g_signal_connect_after(window, "configure-event", G_CALLBACK(fit), nullptr);
    g_signal_connect_after(window, "map-event", G_CALLBACK(fit), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        fitToScreen(window);
}

void commitTypedValues(GtkWidget* root)
{
    if (!root)
        return;
    if (GTK_IS_SPIN_BUTTON(root))
        commitSpinButton(GTK_SPIN_BUTTON(root));
    if (GTK_IS_CONTAINER(root))
        gtk_container_forall(
            GTK_CONTAINER(root), +[](GtkWidget* child, gpointer) { commitTypedValues(child); }, nullptr);
}

int runDialog(GtkDialog* dialog)
{
    keepOnScreen(GTK_WINDOW(dialog));
    // A click on OK need not take the focus from the field typed into (a
    // window that is not the active one moves no focus), so nothing else
    // commits what was typed there.
    // A dialog destroyed while it runs is not asked after.
    g_object_ref(dialog);
    const int response = runner() ? runner()(dialog) : gtk_dialog_run(dialog);
    const bool dismissed = response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT ||
                           response == GTK_RESPONSE_NO || response == GTK_RESPONSE_CLOSE ||
                           response == GTK_RESPONSE_NONE;
    if (!dismissed && !gtk_widget_in_destruction(GTK_WIDGET(dialog)))
        commitTypedValues(GTK_WIDGET(dialog));
    g_object_unref(dialog);
    return response;
}

DialogRunner setDialogRunner(DialogRunner r)
{
    return std::exchange(runner(), std::move(r));
}

} // namespace qs::ui
