/*
 * Draws the first page of a PDF onto a clear surface at the frame's size, then goes through pixel
 * columns across the text block's width, looking up from its top and down from its bottom for the
 * nearest ink. The insets are maxima over those columns, so one deep ornament decides the result.
 * Document, page and surface belong to this function and are released before it returns; a failure
 * to open or draw gives nothing, not zeros.
 */
#include "layout/pdf/borderinsets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <cairo.h>
#include <poppler.h>

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr double kScale = 2;  // pixels a point
// Compared with an alpha of 0 to 255, so a pixel counts from about a quarter opaque; fainter edges
// are passed over.
constexpr unsigned kInk = 64; // the least alpha that counts as ink
constexpr double kStep = 1;   // points between the columns looked at

} // namespace

std::optional<BorderInsets> measureBorderInsets(const fs::path& pdf, const BorderFrame& f)
{
    // The negated test also turns away NaN sizes. The upper limit holds the surface to 20000
    // pixels a side.
    if (!(f.width > 0 && f.height > 0) || f.width > 10000 || f.height > 10000)
        return std::nullopt;
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(fs::absolute(pdf).c_str(), nullptr, &err);
    PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
    g_free(uri);
    g_clear_error(&err);
    if (!doc)
        return std::nullopt;
    PopplerPage* page = poppler_document_get_page(doc, 0);
    if (!page) {
        g_object_unref(doc);
        return std::nullopt;
    }
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    const int w = static_cast<int>(std::ceil(f.width * kScale)), h = static_cast<int>(std::ceil(f.height * kScale));
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    std::optional<BorderInsets> out;
    if (pw > 0 && ph > 0 && cairo_surface_status(surf) == CAIRO_STATUS_SUCCESS) {
        // On a clear surface, stretched as XeTeX stretches it to the page.
        cairo_t* cr = cairo_create(surf);
        cairo_scale(cr, f.width * kScale / pw, f.height * kScale / ph);
        poppler_page_render_for_printing(page, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surf);
        const unsigned char* data = cairo_image_surface_get_data(surf);
        const int stride = cairo_image_surface_get_stride(surf);
        auto inked = [&](int x, int y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            // An ARGB32 pixel is a 32-bit word in native byte order with alpha in its top byte.
            return (row[x] >> 24) >= kInk;
        };
        auto px = [](double pt, int n) { return std::clamp(static_cast<int>(std::lround(pt * kScale)), 0, n); };
        const int top = px(f.textTop, h), bottom = px(f.textBottom, h);
        BorderInsets in;
        for (double xp = f.textLeft; xp <= f.textRight; xp += kStep) {
            const int x = std::clamp(static_cast<int>(xp * kScale), 0, w - 1);
            // Up from the text block's top to the first ink; down from its
            // bottom likewise.
            for (int y = top - 1; y >= 0; --y)
                if (inked(x, y)) {
                    // Ink in row 29 ends at (29 + 1) / 2 = 15 points from the top edge.
                    in.top = std::max(in.top, (y + 1) / kScale);
                    break;
                }
            for (int y = bottom; y < h; ++y)
                if (inked(x, y)) {
                    // On a page 800 points high, ink from row 1550 gives 800 - 775 = 25 points.
                    in.bottom = std::max(in.bottom, f.height - y / kScale);
                    break;
                }
        }
        out = in;
    }
    cairo_surface_destroy(surf);
    g_object_unref(page);
    g_object_unref(doc);
    return out;
}

} // namespace qs
