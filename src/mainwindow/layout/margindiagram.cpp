/*
 * Describes the margin diagram as a stack of named images and draws them with cairo. diagramImages
 * lists the ids, marginDiagram and arrowVisibility decide which are shown for a layout,
 * arrowForControl links a setting's control to its arrow, and drawDiagramImage paints the image of
 * an id. The id is the contract between these parts: "img_", then "top", "bot" or "nibot" (the
 * bottom half without ink in the margin), then the part or colour. The images share one page's
 * coordinates, so those shown together form a single picture.
 */
#include "mainwindow/layout/margindiagram.h"

#include "inkstave/text.h"

#include <cmath>
#include <tuple>

namespace qs::window {

// Pairs a setting's name, without its control prefix, with its arrow. The start of the arrow's
// name matters: "bot" tells the functions below that the arrow also has a no-ink form.
const std::vector<MarginArrow>& marginArrows()
{
    static const std::vector<MarginArrow> rows = {
        {"margins", "toporange"},        {"topmargin", "topred"},      {"headerposition", "toppurple"},
        {"rhruleposition", "topgreen"},  {"margin2header", "topblue"}, {"bottommargin", "botred"},
        {"footerposition", "botpurple"}, {"footer2edge", "botblue"},
    };
    return rows;
}

namespace {

// The no-ink form of a bottom arrow: "botred" -> "nibotred".
std::string arrowImage(const std::string& arrow, bool noInk)
{
    if (noInk && inkstave::startsWith(arrow, "bot"))
        return "img_ni" + arrow;
    return "img_" + arrow;
}

} // namespace

// Built once, on first use: twelve parts of the three halves, the header rule, the eight arrows
// and the no-ink forms of the three bottom ones, 24 in all. marginDiagram relies on this list to
// switch everything off first.
const std::vector<std::string>& diagramImages()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (const char* half : {"top", "bot", "nibot"})
            for (const char* part : {"grid", "1col", "2col", "vrule"})
                v.push_back(std::string("img_") + half + part);
        v.push_back("img_tophrule");
        for (const auto& a : marginArrows()) {
            v.push_back("img_" + a.arrow);
            if (inkstave::startsWith(a.arrow, "bot"))
                v.push_back("img_ni" + a.arrow);
        }
        return v;
    }();
    return ids;
}

std::map<std::string, bool> arrowVisibility(bool status, bool noInk)
{
    std::map<std::string, bool> out;
    for (const auto& a : marginArrows()) {
        // A bottom arrow has two images in one place, so the form not in use is hidden whatever
        // the status: with status and noInk true, "img_nibotred" is shown and "img_botred" is not.
        // A status of false hides both.
        if (inkstave::startsWith(a.arrow, "bot")) {
            out[arrowImage(a.arrow, noInk)] = status;
            out[arrowImage(a.arrow, !noInk)] = false;
        } else
            out["img_" + a.arrow] = status;
    }
    return out;
}

std::map<std::string, bool> marginDiagram(const MarginLayout& layout)
{
    // Starting with every image off means that the unused bottom half and the other column count
    // need no handling of their own.
    std::map<std::string, bool> out;
    for (const std::string& id : diagramImages())
        out[id] = false;
    const std::string cols = layout.twoColumns ? "2col" : "1col";
    // A rule between columns makes sense only with two of them, so the setting is ignored for a
    // single column.
    const bool rule = layout.twoColumns && layout.verticalRule;
    for (const std::string half : {"top", layout.noInkInMargin ? "nibot" : "bot"}) {
        out["img_" + half + "grid"] = true;
        out["img_" + half + cols] = true;
        out["img_" + half + "vrule"] = rule;
    }
    out["img_tophrule"] = layout.headerRule;
    for (const auto& [id, on] : arrowVisibility(true, layout.noInkInMargin))
        out[id] = on;
    return out;
}

std::optional<std::string> arrowForControl(const std::string& wid, bool noInk)
{
    // Dropping the two-character prefix turns "s_topmargin" into "topmargin", which gives
    // "img_topred". Shorter ids have no name left after it, and substr would throw for fewer than
    // two characters.
    if (wid.size() < 3)
        return std::nullopt;
    const std::string setting = wid.substr(2);
    for (const auto& a : marginArrows())
        if (a.setting == setting)
            return arrowImage(a.arrow, noInk);
    return std::nullopt;
}

// ---- Drawing -------------------------------------------------------------------------

namespace {

// The page's geometry in pixels.
constexpr double kPageL = 4.5, kPageR = kDiagramWidth - 4.5, kPageT = 4.5, kPageB = kDiagramHeight - 4.5;
constexpr double kTextL = 26, kTextR = kDiagramWidth - 26, kMid = kDiagramWidth / 2.0;
constexpr double kHalf = kDiagramHeight / 2.0;
constexpr double kHeader = 18, kHeaderRule = 26, kTextTop = 38;

// Heights of the lower half as y values: where the text ends, the lower edge of the footer, and
// the guide of the bottom margin.
struct Bottom {
    double textBottom, footer, marginLine;
};
// With ink, the text ends on the margin line, 30 above the page's edge, and the footer lies below
// it at 14. Without ink, the text ends at 40 and the footer at 26, both above the line at 20.
Bottom bottomOf(bool noInk)
{
    // Without ink in the margin the footer sits above the bottom margin.
    return noInk ? Bottom{kPageB - 40, kPageB - 26, kPageB - 20} : Bottom{kPageB - 30, kPageB - 14, kPageB - 30};
}

void rgb(cairo_t* cr, int r, int g, int b)
{
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

// The stroke uses the colour and width set by the caller and clears the path, so calls do not add
// up.
void line(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void grid(cairo_t* cr, bool top, bool noInk)
{
    // Each half stops 2 pixels short of the middle, leaving a gap where the page is cut, and
    // closes only its outer edge.
    const double y0 = top ? kPageT : kHalf + 2, y1 = top ? kHalf - 2 : kPageB;
    cairo_set_line_width(cr, 1);
    rgb(cr, 80, 80, 80);
    line(cr, kPageL, y0, kPageL, y1);
    line(cr, kPageR, y0, kPageR, y1);
    line(cr, kPageL, top ? kPageT : kPageB, kPageR, top ? kPageT : kPageB);
    // The margins' guides.
    const double dash[] = {2, 2};
    cairo_set_dash(cr, dash, 2, 0);
    rgb(cr, 170, 170, 170);
    line(cr, kTextL - 0.5, y0, kTextL - 0.5, y1);
    line(cr, kTextR + 0.5, y0, kTextR + 0.5, y1);
    const Bottom b = bottomOf(noInk);
    const double guide = top ? kTextTop - 2.5 : b.marginLine + 0.5;
    line(cr, kPageL, guide, kPageR, guide);
    // The dash pattern belongs to the cairo context, so it must be cleared or later strokes on it
    // would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);
    // The running header or footer.
    rgb(cr, 110, 110, 110);
    const double y = top ? kHeader : b.footer;
    cairo_rectangle(cr, kMid - 16, y - 4, 32, 4);
    cairo_fill(cr);
}

void columns(cairo_t* cr, bool top, bool noInk, int n)
{
    const double from = top ? kTextTop : kHalf + 4;
    const double to = top ? kHalf - 4 : bottomOf(noInk).textBottom;
    rgb(cr, 150, 150, 150);
    // Text lines are bars 3 high, one every 7 pixels. Testing y + 3 keeps the last bar from
    // passing the end of the text.
    for (double y = from; y + 3 <= to; y += 7) {
        if (n == 1)
            cairo_rectangle(cr, kTextL, y, kTextR - kTextL, 3);
        else {
            // The two bars stop 4 pixels either side of the middle, an 8-pixel gap in which
            // verticalRule draws its line.
            cairo_rectangle(cr, kTextL, y, kMid - 4 - kTextL, 3);
            cairo_rectangle(cr, kMid + 4, y, kTextR - kMid - 4, 3);
        }
    }
    // One fill paints all the bars gathered in the path.
    cairo_fill(cr);
}

void verticalRule(cairo_t* cr, bool top, bool noInk)
{
    cairo_set_line_width(cr, 1);
    rgb(cr, 60, 60, 60);
    line(cr, kMid, top ? kTextTop : kHalf + 2, kMid, top ? kHalf - 2 : bottomOf(noInk).textBottom);
}

// A double-headed arrow from (x0, y0) to (x1, y1).
void arrow(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_set_line_width(cr, 1.5);
    line(cr, x0, y0, x1, y1);
    // Each head is a triangle with its tip on an end of the line and two corners 5 pixels back,
    // 0.45 radians either side of it. The start uses the opposite direction, hence the added half
    // turn. On a vertical arrow a head is about 4.5 high and 4.3 wide.
    const double a = std::atan2(y1 - y0, x1 - x0);
    for (const auto& [x, y, dir] : {std::tuple{x1, y1, a}, std::tuple{x0, y0, a + M_PI}}) {
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x - 5 * std::cos(dir - 0.45), y - 5 * std::sin(dir - 0.45));
        cairo_line_to(cr, x - 5 * std::cos(dir + 0.45), y - 5 * std::sin(dir + 0.45));
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

bool drawArrow(cairo_t* cr, const std::string& name)
{
    const bool noInk = inkstave::startsWith(name, "ni");
    const std::string a = noInk ? name.substr(2) : name;
    // Top arrows have no no-ink form, so a name such as "nitopred" is refused rather than drawn as
    // "topred".
    if (noInk && !inkstave::startsWith(a, "bot"))
        return false;
    // An arrow spans the distance its setting measures: "topred" runs from the page's top to the
    // text, "topblue" from there to the header bar's upper edge, 4 above kHeader. In the no-ink
    // form "botred" starts at the margin line, since the text ends 20 pixels higher.
    const Bottom b = bottomOf(noInk);
    if (a == "toporange")
        rgb(cr, 255, 140, 0), arrow(cr, kPageL, kHalf / 2 + 8, kTextL, kHalf / 2 + 8);
    else if (a == "topred")
        rgb(cr, 220, 20, 60), arrow(cr, kTextL + 10, kPageT, kTextL + 10, kTextTop);
    else if (a == "toppurple")
        rgb(cr, 140, 40, 170), arrow(cr, kTextR - 26, kHeader, kTextR - 26, kTextTop);
    else if (a == "topgreen")
        rgb(cr, 0, 140, 60), arrow(cr, kTextR - 14, kHeaderRule, kTextR - 14, kTextTop);
    else if (a == "topblue")
        rgb(cr, 30, 90, 230), arrow(cr, kTextR - 4, kPageT, kTextR - 4, kHeader - 4);
    else if (a == "botred")
        rgb(cr, 220, 20, 60), arrow(cr, kTextL + 10, noInk ? b.marginLine : b.textBottom, kTextL + 10, kPageB);
    else if (a == "botpurple")
        rgb(cr, 140, 40, 170), arrow(cr, kTextR - 20, b.textBottom, kTextR - 20, b.footer);
    else if (a == "botblue")
        rgb(cr, 30, 90, 230), arrow(cr, kTextR - 6, b.footer, kTextR - 6, kPageB);
    else
        return false;
    return true;
}

} // namespace

// Returns whether the id was known; nothing is drawn for any other.
bool drawDiagramImage(cairo_t* cr, const std::string& id)
{
    if (!inkstave::startsWith(id, "img_"))
        return false;
    const std::string name = id.substr(4);
    for (const char* half : {"top", "bot", "nibot"}) {
        const std::string h = half;
        // A match must be at the start, so "nibotgrid" is not taken for a "bot" image. Names such
        // as "topred" or "tophrule" pass this test but match no part below, and so reach the code
        // after the loop.
        if (!inkstave::startsWith(name, h) || name.size() == h.size())
            continue;
        const std::string part = name.substr(h.size());
        const bool top = h == "top", noInk = h == "nibot";
        if (part == "grid")
            return grid(cr, top, noInk), true;
        if (part == "1col" || part == "2col")
            return columns(cr, top, noInk, part == "1col" ? 1 : 2), true;
        if (part == "vrule")
            return verticalRule(cr, top, noInk), true;
    }
    if (name == "tophrule") {
        cairo_set_line_width(cr, 1);
        rgb(cr, 40, 40, 40);
        line(cr, kTextL, kHeaderRule + 0.5, kTextR, kHeaderRule + 0.5);
        return true;
    }
    return drawArrow(cr, name);
}

} // namespace qs::window
