/*
 * Copies what a realized window shows into a pixbuf and saves that as a PNG; a missing GdkWindow
 * or pixbuf gives false before any file is touched.
 */
#include "mainwindow/screenshot.h"

namespace qs::window {

bool saveScreenshot(GtkWidget* window, const std::filesystem::path& png)
{
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    if (!gw)
        return false;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!pb)
        return false;
    GError* err = nullptr;
    const bool ok = gdk_pixbuf_save(pb, png.string().c_str(), "png", &err, nullptr);
    if (err)
        g_error_free(err);
    g_object_unref(pb);
    return ok;
}

} // namespace qs::window
