/*
 * Turns page settings and layout results into lists of coloured rectangles and paints them over a
 * page with cairo. Each builder returns its own list in page coordinates, with y growing downward
 * from the top, and paintShapes draws a list in order, so later shapes cover earlier ones.
 * Paragraph rectangles are measured from the bottom of the page, which is why their builders take
 * the page height H and flip y; spaces, collisions and rivers are used as they come. Guides and
 * grid share one margin calculation, which depends on the folio.
 */
#include "mainwindow/preview/previewoverlays.h"

#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"
#include "services/colours.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qs::preview {

namespace {

// Added to all four margins and to the header position when crop marks are on, so the guides
// follow the text block on the enlarged page.
constexpr double kCrop = 36;
// Guide colours.
constexpr double kMinor[3] = {0.68, 0.85, 0.68}, kMajor[3] = {0.8, 0.6, 0.6};

Shape fill(double x, double y, double w, double h, const double (&c)[3], double a = 1)
{
    return Shape{x, y, w, h, c[0], c[1], c[2], a, false, 1};
}
// Lines are thin filled rectangles that grow down from y, or right from x for vertical ones. To
// centre a line on a position the caller subtracts half the thickness, as with the 0.4 for a line
// of 0.8.
Shape hline(double x0, double x1, double y, double t, const double (&c)[3])
{
    return fill(x0, y, x1 - x0, t, c);
}
Shape vline(double y0, double y1, double x, double t, const double (&c)[3])
{
    return fill(x, y0, t, y1 - y0, c);
}

// Distances inward from the page edges, not coordinates: the text block ends at y = H - B and x =
// W - right.
struct Block {
    double T, B, left, right;
};

Block block(const PageSettings& s, int folio)
{
    auto [l, r] = pageMargins(s, folio);
    Block b{mm_pts(s.topmargin), mm_pts(s.bottommargin), l, r};
    if (s.cropmarks) {
        b.T += kCrop;
        b.B += kCrop;
        b.left += kCrop;
        b.right += kCrop;
    }
    return b;
}

} // namespace

double mm_pts(double mm)
{
    // Uses 72.27 points to the inch, so 25.4 mm gives 72.27.
    return mm * 72.27 / 25.4;
}

double unitPts(const std::string& unit)
{
    if (unit == "in")
        return 72.27;
    if (unit == "mm")
        return mm_pts(1);
    if (unit == "pt")
        return 1;
    return mm_pts(10); // cm, and what no unit names
}

std::pair<double, double> pageMargins(const PageSettings& s, int folio)
{
    double left = mm_pts(s.margins), right = left;
    if (s.pagegutter) {
        const bool even = folio % 2 == 0;
        // The comparison picks the side of the gutter. With an inner gutter and left-to-right
        // text, an odd folio widens the left margin and an even one the right; either
        // right-to-left text or an outer gutter swaps them, and both together cancel out.
        if (s.outerGutter == (even == s.rtl))
            right += mm_pts(s.gutter);
        else
            left += mm_pts(s.gutter);
    }
    return {left, right};
}

Shapes guides(const PageSettings& s, int folio, double W, double H)
{
    Shapes out;
    const Block k = block(s, folio);
    const double T = k.T, B = k.B, left = k.left, right = k.right;
    const double hp = mm_pts(s.headerposition) + (s.cropmarks ? kCrop : 0);
    out.push_back(hline(left, W - right, hp, 0.5, kMinor));
    out.push_back(hline(left, W - right, hp + mm_pts(s.headerfontsize), 0.5, kMinor));
    out.push_back(hline(0, W, T - 0.4, 0.8, kMajor));
    // The line spacing is scaled from 72.27 to 72 points per inch, so 12 becomes about 11.955.
    const double step = s.linespacing * 72 / 72.27;
    // A tiny or zero step would give a dense or endless run of lines, hence this test and the cap
    // on shapes. As y advances before drawing, the first line is one step under the top margin and
    // the last can pass the bottom margin by less than a step.
    if (step > 0.5)
        for (double y = T; y < H - B && out.size() < 2000;) {
            y += step;
            out.push_back(hline(0, W, y, 0.5, kMinor));
        }
    out.push_back(hline(0, W, H - B, 0.8, kMajor));
    // The footer distance is measured down from the bottom margin line, unlike the header's, which
    // starts at the page top.
    const double F = mm_pts(s.footerposition), S = s.fontsize;
    out.push_back(hline(left, W - right, H - B + F, 0.5, kMinor));
    out.push_back(hline(left, W - right, H - B + F + S, 0.5, kMinor));
    out.push_back(vline(0, H, left - 0.4, 0.8, kMajor));
    out.push_back(vline(0, H, W - right - 0.4, 0.8, kMajor));
    if (s.doublecolumn) {
        // The middle between the margins, not of the sheet, so the column line shifts with a
        // gutter that widens one side.
        const double C = (left + W - right) / 2;
        out.push_back(vline(0, H, C - 0.4, 0.8, kMajor));
        // Half of the column gap, to be laid off on either side of C. A centred reference column
        // adds half of its width and half of its own gutter.
        double g = mm_pts(s.colgutterfactor) / 2;
        if (s.xrpos == "centre")
            g += (s.centreColWidth + s.xrGutterWidth) / 2;
        // The two sides are kept apart because marginal verses can widen just one of them: "left"
        // moves the right column's edge, "right" the left column's, and "inner" both. "outer"
        // leaves the gap alone and adds lines at the outer edges instead.
        double leftSide = g, rightSide = g;
        const double textH = H - T - B;
        if (s.marginalverses) {
            const double sh = s.columnShift;
            const std::string& m = s.marginVrsPosn;
            if (m == "left" || m == "inner")
                rightSide += sh;
            if (m == "left" || m == "outer")
                out.push_back(fill(left + sh - 0.25, T, 0.5, textH, kMinor));
            if (m == "right" || m == "inner")
                leftSide += sh;
            if (m == "right" || m == "outer")
                out.push_back(fill(W - right - 0.25, T, 0.5, textH, kMinor));
        }
        out.push_back(fill(C - leftSide - 0.25, T, 0.5, textH, kMinor));
        out.push_back(fill(C + rightSide - 0.25, T, 0.5, textH, kMinor));
    }
    return out;
}

Shapes grid(const PageSettings& s, const GridSettings& g, int folio, double W, double H)
{
    Shapes out;
    // A major line every unit, as the print draws its graph paper.
    const double major = unitPts(g.units);
    // Keeps the division below from dividing by zero; with one division every line is a major one.
    const int div = std::max(1, g.minorDivisions);
    const double minor = major / div;
    const auto mc = coltoonemax(g.majorColour), nc = coltoonemax(g.minorColour);
    const double majC[3] = {mc[0], mc[1], mc[2]}, minC[3] = {nc[0], nc[1], nc[2]};
    struct Area {
        double x0, y0, x1, y1;
    };
    std::vector<Area> areas;
    const Block k = block(s, folio);
    if (g.offset == "text")
        areas.push_back({k.left, k.T, W - k.right, H - k.B});
    else if (g.offset == "margin") {
        // The top and bottom bands take the full width and the side bands only the height between
        // them, so the corners are not drawn twice.
        areas.push_back({0, 0, W, k.T});
        areas.push_back({0, H - k.B, W, H});
        areas.push_back({0, k.T, k.left, H - k.B});
        areas.push_back({W - k.right, k.T, W, H - k.B});
    } else
        areas.push_back({0, 0, W, H});
    for (const Area& a : areas) {
        const double h = a.y1 - a.y0, w = a.x1 - a.x0;
        // Margins that meet or overlap leave no area to rule.
        if (h <= 0 || w <= 0)
            continue;
        // Counting starts at each area's own top left corner, and positions are multiplied out
        // rather than summed, so rounding does not build up. The small tolerance keeps a line off
        // the far edge. In centimetres with 5 divisions the lines are about 5.69 apart and each
        // fifth is major.
        for (int i = 1; i * minor < h - 1e-9 && i < 100000; ++i) {
            const bool isMajor = i % div == 0;
            out.push_back(isMajor ? hline(a.x0, a.x1, a.y0 + i * minor, g.majorThick, majC)
                                  : hline(a.x0, a.x1, a.y0 + i * minor, g.minorThick, minC));
        }
        for (int i = 1; i * minor < w - 1e-9 && i < 100000; ++i) {
            const bool isMajor = i % div == 0;
            out.push_back(isMajor ? vline(a.y0, a.y1, a.x0 + i * minor, g.majorThick, majC)
                                  : vline(a.y0, a.y1, a.x0 + i * minor, g.minorThick, minC));
        }
    }
    return out;
}

namespace {

constexpr double kLineColour[3] = {0.0706, 0, 1}, kTextColour[3] = {1, 0, 0};

// One bar of a paragraph rectangle: w > 0 on the left edge, w < 0 on the
// right; dashed from top + offset every 2d when d > 0.
void bar(Shapes& out, const ParRect& r, double H, double w, const double (&c)[3], double d, double offset)
{
    if (w == 0)
        return;
    // A negative width is added to the right edge, so the bar lies inside the rectangle on either
    // side.
    const double x = w > 0 ? r.xstart : r.xend + w;
    const double top = H - r.ystart, bottom = H - r.yend;
    const double width = std::fabs(w);
    if (d <= 0) {
        out.push_back(fill(x, top, width, bottom - top, c, 0.4));
        return;
    }
    // The step of 2d leaves a gap as long as a dash, which a second bar with offset d fills. The
    // last dash is cut at the rectangle's bottom.
    for (double y = top + offset; y < bottom; y += 2 * d)
        out.push_back(fill(x, y, width, std::min(d, bottom - y), c, 0.4));
}

} // namespace

Shapes adjustmentMarks(Paragraphs& p, int pnum, double H, const AdjLookup& lookup)
{
    Shapes out;
    for (const auto& item : p.items) {
        if (item->figure)
            continue;
        // Paragraphs without a rectangle on this page are dropped before the lookup, which then
        // runs once per paragraph however many rectangles it has here.
        std::vector<const ParRect*> rects;
        for (const ParRect& r : item->rects)
            if (r.pagenum == pnum)
                rects.push_back(&r);
        if (rects.empty())
            continue;
        std::string book = item->ref.substr(0, 3);
        for (char& ch : book)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Second and later paragraphs of a reference have their number in the key, as in
        // "GEN1.1[2]"; the first has the plain reference.
        std::string key = item->ref;
        if (item->parnum && *item->parnum > 1)
            key += "[" + std::to_string(*item->parnum) + "]";
        const auto row = lookup(book, key);
        if (!row)
            continue;
        const std::string& lt = row->first;
        // Signs are skipped to reach the number and a minus anywhere makes it negative, so "+-2"
        // reads as -2. A value without a readable number counts as 0.
        const auto digits = lt.find_first_not_of("+-");
        int L = 0;
        if (digits != std::string::npos) {
            try {
                L = std::stoi(lt.substr(digits));
            } catch (const std::exception&) {
                L = 0;
            }
        }
        if (lt.find('-') != std::string::npos)
            L = -L;
        const int E = row->second;
        // The sign chooses the edge: fewer lines or shrunk text give positive widths on the left,
        // more lines or expanded text negative ones on the right. One line less is 3 wide and 96%
        // is 4 wide.
        const double lineW = -3.0 * L, textW = 100.0 - E;
        const double d = item->baseline * 2 / 3;
        for (const ParRect* r : rects) {
            // Used when both bars fall on the same edge, where solid ones would overlap. With a
            // baseline of 12, d is 8: blue covers 0 to 8, red 8 to 16, and so on down. Bars on
            // opposite edges stay solid.
            auto dashed = [&] {
                bar(out, *r, H, lineW, kLineColour, d, 0);
                bar(out, *r, H, textW, kTextColour, d, d);
            };
            if (L < 0) {
                if (E < 100)
                    dashed();
                else {
                    bar(out, *r, H, lineW, kLineColour, 0, 0);
                    if (E > 100)
                        bar(out, *r, H, textW, kTextColour, 0, 0);
                }
            } else if (L > 0) {
                if (E > 100)
                    dashed();
                else {
                    bar(out, *r, H, lineW, kLineColour, 0, 0);
                    if (E < 100)
                        bar(out, *r, H, textW, kTextColour, 0, 0);
                }
            } else if (E != 100)
                bar(out, *r, H, textW, kTextColour, 0, 0);
        }
    }
    return out;
}

Shapes paragraphRects(Paragraphs& p, int pnum, double H)
{
    Shapes out;
    // Figures are outlined too, unlike in adjustmentMarks. The start of a rectangle is its upper
    // edge, so the height is ystart less yend.
    for (const auto& item : p.items)
        for (const ParRect& r : item->rects)
            if (r.pagenum == pnum)
                out.push_back(
                    Shape{r.xstart, H - r.ystart, r.xend - r.xstart, r.ystart - r.yend, 0.2, 0.2, 0.8, 0.4, true, 1});
    return out;
}

Shapes spaceBars(const std::vector<BadSpace>& spaces)
{
    Shapes out;
    for (const BadSpace& s : spaces)
        out.push_back(Shape{s.x, s.y - 6, s.width, 6, 0.2, 0.7, 0.8, 0.5, false, 1});
    return out;
}

Shapes collisionBoxes(Paragraphs& p, int pnum)
{
    Shapes out;
    for (const auto& b : p.getcollisions(pnum))
        out.push_back(Shape{b[0], b[1], b[2], b[3], 1.0, 0, 0.2, 0.6, false, 1});
    return out;
}

Shapes riverBoxes(Paragraphs& p, int pnum, const RiverSettings& rs)
{
    Shapes out;
    // The settings use other names than the search: the threshold, for instance, becomes the total
    // width.
    RiverParams params;
    params.max_v_gap = rs.gap;
    params.min_h = rs.minwidth;
    params.min_overlap = rs.overlap;
    params.minmax_h = rs.minmaxwidth;
    params.total_width = rs.threshold;
    for (const River& r : p.getrivers(pnum, params))
        for (const Box& b : r.spaces)
            out.push_back(Shape{b[0], b[1], b[2], b[3], 1, 1, 0.1, 0.4, false, 1});
    return out;
}

void paintShapes(cairo_t* cr, const Shapes& shapes)
{
    // Saving and restoring keeps the colour and line width from leaking into the caller's later
    // drawing. Stroke and fill both consume the path, so one rectangle does not carry over into
    // the next.
    cairo_save(cr);
    for (const Shape& s : shapes) {
        cairo_set_source_rgba(cr, s.r, s.g, s.b, s.a);
        cairo_rectangle(cr, s.x, s.y, s.w, s.h);
        if (s.stroke) {
            cairo_set_line_width(cr, s.lineWidth);
            cairo_stroke(cr);
        } else
            cairo_fill(cr);
    }
    cairo_restore(cr);
}

} // namespace qs::preview
