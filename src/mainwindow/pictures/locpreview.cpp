/*
 * Draws small page diagrams that show where a picture would stand for each placement key.
 * diagramOf turns a key into boxes for text columns and pictures, and drawCell paints them.
 * locationSheet paints all the cells once onto a shared sheet, and dispLocPreview cuts out a copy
 * of the cell for one key. Painting and cutting share the same grid constants, so they must change
 * together.
 */
#include "mainwindow/pictures/locpreview.h"

#include "mainwindow/pictures/picrows.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <array>
#include <vector>

namespace qs::window {

namespace {

// The steps are larger than the cells, which leaves gaps of 82 pixels across and 21 down.
constexpr int kCellW = 130, kCellH = 180;
constexpr int kStepX = 212, kStepY = 201, kLeft = 14, kTop = 10;

struct Box {
    double x, y, w, h;
};

// The picture's box and the text columns of one key, in the cell's own
// coordinates.
struct Diagram {
    std::vector<Box> columns;
    std::vector<Box> pictures;
    bool cutout = false; // text runs beside the picture
    bool unknown = false;
};

// The first character gives the number of columns and the rest the position. A key that starts
// with neither 1 nor 2, apart from "page" and "full", is marked unknown.
Diagram diagramOf(const std::string& key)
{
    Diagram d;
    const Box text{12, 14, 106, 152};
    if (key == "page" || key == "full") {
        d.pictures.push_back(key == "full" ? Box{0, 0, kCellW, kCellH} : text);
        return d;
    }
    if (key.empty() || (key[0] != '1' && key[0] != '2')) {
        d.unknown = true;
        return d;
    }
    const bool two = key[0] == '2';
    // Two columns of 50 with a gap of 6 fill the text width of 106.
    if (two)
        d.columns = {{text.x, text.y, 50, text.h}, {text.x + 56, text.y, 50, text.h}};
    else
        d.columns = {text};
    // "2-col-tl" gives "tl", "2-span-t" gives "t" and "1-hc" gives "hc", while a bare "2" leaves
    // it empty.
    std::string pos;
    bool span = false;
    if (key.rfind("2-col-", 0) == 0)
        pos = key.substr(6);
    else if (key.rfind("2-span-", 0) == 0) {
        pos = key.substr(7);
        span = true;
    } else if (key.size() > 2)
        pos = key.substr(2);
    if (pos.empty())
        return d; // the text alone
    const char vert = pos[0];
    // Without a second letter the side is 'c'. In two columns only 'r' selects the right one, so
    // "2-col-p" stands in the left.
    const char side = pos.size() > 1 ? pos[1] : 'c';
    // The column the picture stands in (a spanning one: the whole text).
    Box col = two && !span ? d.columns[side == 'r' ? 1 : 0] : text;
    const double ph = 42;
    switch (vert) {
    case 't':
        d.pictures.push_back({col.x, col.y, col.w, ph});
        break;
    case 'b':
        d.pictures.push_back({col.x, col.y + col.h - ph, col.w, ph});
        break;
    case 'c': { // a cut-out: the text beside it
        const double w = col.w * 0.55;
        d.pictures.push_back({side == 'r' ? col.x + col.w - w : col.x, col.y + 50, w, 36});
        d.cutout = true;
        break;
    }
    case 'h': { // before the verse, narrower than the column
        const double w = col.w * 0.7;
        // For "1-hr" the width is 74.2, so the box starts at 12 + 106 - 74.2 = 43.8.
        const double x = side == 'l' ? col.x : side == 'r' ? col.x + col.w - w : col.x + (col.w - w) / 2;
        d.pictures.push_back({x, col.y + 60, w, 34});
        break;
    }
    case 'p': // after the paragraph (a: higher on the page, b: lower)
        d.pictures.push_back({col.x, col.y + (side == 'a' ? 34 : side == 'b' ? 96 : 66), col.w, 34});
        break;
    // An unknown position keeps its text columns and gets the question mark on top.
    default:
        d.unknown = true;
    }
    return d;
}

// Paints at the origin; the caller moves the drawing to the right cell beforehand.
void drawCell(cairo_t* cr, const std::string& key)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kCellW, kCellH);
    cairo_fill(cr);
    const Diagram d = diagramOf(key);
    // Lines of text, left out where a picture stands (shortened beside a
    // cut-out).
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    for (const Box& c : d.columns)
        for (double y = c.y + 2; y < c.y + c.h; y += 6) {
            double x0 = c.x, x1 = c.x + c.w;
            bool hidden = false;
            for (const Box& p : d.pictures) {
                // A line is 2 high and keeps 2 clear above and below the picture. The horizontal
                // test leaves the other column's lines alone.
                const bool across = y + 2 > p.y - 2 && y < p.y + p.h + 2 && p.x < x1 && p.x + p.w > x0;
                if (!across)
                    continue;
                // Text stops 3 before a cut-out on the right or starts 3 after one on the left.
                // For "1-cr" the picture begins at 59.7, so the lines end at 56.7.
                if (d.cutout && p.x > x0 + 1)
                    x1 = p.x - 3;
                else if (d.cutout && p.x + p.w < x1 - 1)
                    x0 = p.x + p.w + 3;
                else
                    hidden = true;
            }
            if (!hidden && x1 > x0) {
                cairo_rectangle(cr, x0, y, x1 - x0, 2);
                cairo_fill(cr);
            }
        }
    for (const Box& p : d.pictures) {
        cairo_set_source_rgb(cr, 0.36, 0.58, 0.8);
        cairo_rectangle(cr, p.x, p.y, p.w, p.h);
        cairo_fill(cr);
        // A hill and a sun, so the box reads as a picture.
        cairo_set_source_rgb(cr, 0.25, 0.55, 0.3);
        cairo_move_to(cr, p.x, p.y + p.h);
        cairo_line_to(cr, p.x + p.w * 0.45, p.y + p.h * 0.45);
        cairo_line_to(cr, p.x + p.w, p.y + p.h);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.98, 0.85, 0.3);
        cairo_arc(cr, p.x + p.w * 0.78, p.y + p.h * 0.3, std::min(p.w, p.h) * 0.12, 0, 6.2832);
        cairo_fill(cr);
    }
    if (d.unknown) {
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 72);
        cairo_move_to(cr, 42, 116);
        cairo_show_text(cr, "?");
    }
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the one-pixel line exactly on the border pixels instead of
    // blurring it over two.
    cairo_rectangle(cr, 0.5, 0.5, kCellW - 1, kCellH - 1);
    cairo_stroke(cr);
}

} // namespace

// Built on the first call and kept in a static, so callers must not release the returned sheet.
GdkPixbuf* locationSheet()
{
    static GdkPixbuf* sheet = [] {
        const int w = kLeft + 8 * kStepX, h = kTop + 4 * kStepY;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_paint(cr);
        // Each key's place must match what locPreviewCell returns for it, or dispLocPreview cuts
        // out the wrong diagram. Empty entries stay blank, and "?" draws the unknown cell.
        static const std::array<std::array<const char*, 8>, 4> keys = {{
            {"1", "1-b", "1-cl", "1-cr", "1-hc", "1-hl", "1-hr", "1-p"},
            {"1-pa", "1-pb", "1-t", "2", "2-col-bl", "2-col-br", "2-col-cl", "2-col-cr"},
            {"2-col-hc", "2-col-hl", "2-col-hr", "2-col-p", "2-col-pa", "2-col-pb", "2-col-tl", "2-col-tr"},
            {"2-span-b", "2-span-t", "full", "page", "", "", "", "?"},
        }};
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 8; ++col) {
                if (!*keys[row][col])
                    continue;
                // Save and restore undo the shift, which would otherwise add up from cell to cell.
                cairo_save(cr);
                cairo_translate(cr, kLeft + kStepX * col, kTop + kStepY * row);
                drawCell(cr, keys[row][col]);
                cairo_restore(cr);
            }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        // The pixels are copied into the pixbuf, so the surface can be destroyed right after.
        GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, w, h);
        cairo_surface_destroy(s);
        return pb;
    }();
    return sheet;
}

// The caller owns the returned pixbuf and must unref it; null means the sheet or the cut failed.
GdkPixbuf* dispLocPreview(const std::string& key)
{
    GdkPixbuf* sheet = locationSheet();
    if (!sheet)
        return nullptr;
    const auto [col, row] = locPreviewCell(key);
    // Column 2, row 1 starts at 438, 211. The sub-pixbuf shares the sheet's pixels, so a copy is
    // returned that can be changed without altering the sheet.
    GdkPixbuf* sub = gdk_pixbuf_new_subpixbuf(sheet, kStepX * col + kLeft, kStepY * row + kTop, kCellW, kCellH);
    if (!sub)
        return nullptr;
    GdkPixbuf* copy = gdk_pixbuf_copy(sub);
    g_object_unref(sub);
    return copy;
}

} // namespace qs::window
