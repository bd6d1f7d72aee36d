/*
 * Takes pictures in two ways: saveScreenshot copies the pixels of the window's drawable, while
 * drawnWidget has the widget paint itself into a surface in memory. saveDrawnWidget writes the
 * second kind to a file and releases it.
 */
#include "mainwindow/frame/screenshot.h"

namespace qs::window {

bool saveScreenshot(GtkWidget* window, const std::filesystem::path& png)
{
    // A widget has no GdkWindow before it is realized, so that case ends here.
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

GdkPixbuf* drawnWidget(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    // A widget changed since the last frame waits for its size: the window
    // lays out now, as its next frame would, so that it can be drawn.
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_CONTAINER(top) && gtk_widget_get_visible(top))
        gtk_container_check_resize(GTK_CONTAINER(top));
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    // GTK gives a widget without an allocation a size of 1 by 1, so that counts as no size.
    if (w <= 1 || h <= 1)
        return nullptr;
    cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(shot);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // The pixbuf gets its own copy of the pixels, so the surface can go afterwards.
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(shot, 0, 0, w, h);
    cairo_surface_destroy(shot);
    return pb;
}

bool saveDrawnWidget(GtkWidget* widget, const std::filesystem::path& png)
{
    GdkPixbuf* pb = drawnWidget(widget);
    if (!pb)
        return false;
    const bool ok = gdk_pixbuf_save(pb, png.string().c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
}

} // namespace qs::window
