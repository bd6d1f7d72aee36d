// One PDF page drawn into pixels at a zoom level (device pixels per point),
// with layer functions painting over it in page coordinates (the cairo
// context already scaled by the zoom, origin at the page's top-left corner).
// The pixel buffer needs no display; the image widget does.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <poppler.h>

#include <functional>
#include <vector>

namespace qs::ui {

using PageLayer = std::function<void(PopplerPage* page, int pageIndex, cairo_t* cr, double zoom)>;

// The page as an opaque RGBA pixel buffer (a new reference), or null for a
// page of no size.
GdkPixbuf* render_page(PopplerPage* page, double zoom, int pageIndex, const std::vector<PageLayer>& layers = {});
// An image widget showing the page.
GtkWidget* render_page_image(PopplerPage* page, double zoom, int pageIndex, const std::vector<PageLayer>& layers = {});
// An image widget made from the pixel buffer (which it takes a reference of).
GtkWidget* arrayImage(GdkPixbuf* pixbuf);

} // namespace qs::ui
