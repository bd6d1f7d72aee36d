/*
 * Draws a PDF page through cairo into memory of its own and hands that memory to a pixel buffer.
 * The page goes onto opaque white, the layers paint over it in the order given, and then the bytes
 * are rearranged in place, so nothing may draw through cairo after that step.
 */
#include "ui/pdfrender.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qs::ui {

namespace {

void freeBytes(guchar* pixels, gpointer)
{
    g_free(pixels);
}

} // namespace

GdkPixbuf* render_page(PopplerPage* page, double zoom, int pageIndex, const std::vector<PageLayer>& layers)
{
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    const int width = static_cast<int>(pw * zoom), height = static_cast<int>(ph * zoom);
    // Sizes are cut to whole pixels, 595.5 points at zoom 1.5 giving 893. A side above 30000
    // pixels is refused just as an empty page is.
    if (width <= 0 || height <= 0 || width > 30000 || height > 30000)
        return nullptr;
    const int stride = width * 4;
    // The product is formed in gsize: at the largest size, 120000 * 30000 bytes do not fit a
    // 32-bit int.
    auto* data = static_cast<guchar*>(g_malloc(static_cast<gsize>(stride) * static_cast<gsize>(height)));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, zoom, zoom);
    poppler_page_render(page, cr);
    for (const PageLayer& layer : layers) {
        // A transform, clip or colour that one layer sets must not reach the next.
        cairo_save(cr);
        layer(page, pageIndex, cr, zoom);
        cairo_restore(cr);
    }
    // All drawing must have reached the memory before it is read directly; destroying the surface
    // does not free data, which was supplied from here.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // cairo keeps native-endian 32-bit words (B, G, R, A in memory on a
    // little-endian machine); the pixel buffer wants R, G, B, A. The page was
    // painted opaque first, so premultiplication changes nothing.
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // For example the word 0xFF112233 becomes the bytes 11, 22, 33, FF.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t px;
        std::memcpy(&px, data + 4 * i, 4);
        data[4 * i + 0] = static_cast<guchar>(px >> 16);
        data[4 * i + 1] = static_cast<guchar>(px >> 8);
        data[4 * i + 2] = static_cast<guchar>(px);
        data[4 * i + 3] = static_cast<guchar>(px >> 24);
    }
    // The pixel buffer takes the memory over without a copy, and freeBytes releases it with the
    // last reference.
    return gdk_pixbuf_new_from_data(data, GDK_COLORSPACE_RGB, TRUE, 8, width, height, stride, freeBytes, nullptr);
}

GtkWidget* arrayImage(GdkPixbuf* pixbuf)
{
    return gtk_image_new_from_pixbuf(pixbuf);
}

GtkWidget* render_page_image(PopplerPage* page, double zoom, int pageIndex, const std::vector<PageLayer>& layers)
{
    GdkPixbuf* pb = render_page(page, zoom, pageIndex, layers);
    if (!pb)
        return gtk_image_new();
    GtkWidget* img = arrayImage(pb);
    // The image widget holds its own reference, so the one from render_page is given back.
    g_object_unref(pb);
    return img;
}

} // namespace qs::ui
