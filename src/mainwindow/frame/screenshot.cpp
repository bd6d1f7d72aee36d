#include "mainwindow/frame/screenshot.h"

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

bool saveDrawnWidget(GtkWidget* widget, const std::filesystem::path& png)
{
    const int w = widget ? gtk_widget_get_allocated_width(widget) : 0;
    const int h = widget ? gtk_widget_get_allocated_height(widget) : 0;
    if (w <= 1 || h <= 1)
        return false;
    cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(shot);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(shot, png.string().c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot);
    return ok;
}

} // namespace qs::window
