/*
 * Joins the per-line annotations of a page that share a /Ref into one result: a highlight with
 * quad points, or a filled outline drawn before the page's own content. fixhighlights loads the
 * start and end records once and then hands the pages to fixPage with their numbers. fixPage first
 * sorts a page's annotations into those it keeps and the groups it builds, and then works out each
 * group's shape. Highlights are edited through handles that the kept list also holds, so the
 * groups must be finished before /Annots is written back.
 */
#include "layout/pdf/highlights.h"

#include "core/value.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/utils.h"

#include <algorithm>
#include <array>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qs {

namespace {

// Reads a TeX length in scaled points, with or without the "sp" suffix, and divides by the 65536
// scaled points in a point: "6553600sp" gives 100. Text that is no number gives nullopt, which
// makes the caller skip the line.
std::optional<double> scaledPoints(std::string_view s)
{
    s = inkstave::trim(s);
    if (inkstave::endsWith(s, "sp"))
        s.remove_suffix(2);
    auto v = parseNumber(s);
    if (!v)
        return std::nullopt;
    return *v / 65536.0;
}

} // namespace

std::map<std::string, AnnotRecord> readAnnotRecords(std::string_view parlocs)
{
    static const inkstave::Regex rec(R"(^\\(start|end)annot\{(.*?)\}\{(.*?)\}\{(.*?)\}\{(.*)\})");
    std::map<std::string, AnnotRecord> out;
    for (const auto& line : inkstave::split(parlocs, "\n")) {
        if (!inkstave::startsWith(line, "\\start") && !inkstave::startsWith(line, "\\end"))
            continue;
        auto m = rec.search(line);
        if (!m)
            continue;
        auto x = scaledPoints(m->group(3)), y = scaledPoints(m->group(4));
        const int page = inkstave::leadingInt(inkstave::trim(m->group(5)));
        if (!x || !y || page < 1)
            continue;
        const AnnotPos pos{*x, *y, page};
        // The entry is made only once both coordinates and the page have been read, so a damaged
        // line leaves no empty record behind. Lines with the same identifier share one entry, and
        // the later line overwrites what the earlier one set.
        AnnotRecord& r = out[std::string(m->group(2))];
        if (m->group(1) == "start")
            r.start = pos;
        // This runs for start lines too, so a record whose end line is absent still has an end,
        // equal to its start. A proper end line has to come after its start line to have the last
        // word.
        r.end = pos;
    }
    return out;
}

namespace {

struct Point {
    double x, y;
};

// The annotations of one page that share a reference. rep is the first of them and a handle to the
// same dictionary the page holds, so changing its keys changes the page's annotation. rects keeps
// the page's order, which decides what counts as first and last line.
struct Group {
    QPDFObjectHandle rep;
    std::string ref;
    bool background = false;
    std::vector<std::array<double, 4>> rects;
};

// Turns a /Ref into the plain text that the records use as key. A name loses its slash, so the
// string (h1) and the name /h1 both become "h1" and fall into one group.
std::string refText(QPDFObjectHandle ref)
{
    if (ref.isString())
        return ref.getUTF8Value();
    if (ref.isName())
        return ref.getName().substr(1);
    return ref.unparseResolved();
}

// Gives nullopt unless /Rect is an array of exactly four numbers. The corners come back in the
// order they were written; fixPage sorts them with min and max.
std::optional<std::array<double, 4>> rectOf(QPDFObjectHandle annot)
{
    QPDFObjectHandle r = annot.getKey("/Rect");
    if (!r.isArray() || r.getArrayNItems() != 4)
        return std::nullopt;
    std::array<double, 4> out;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle v = r.getArrayItem(i);
        if (!v.isNumber())
            return std::nullopt;
        out[static_cast<std::size_t>(i)] = v.getNumericValue();
    }
    return out;
}

QPDFObjectHandle numbers(const std::vector<double>& v)
{
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (double d : v)
        a.appendItem(QPDFObjectHandle::newReal(f2s(d, 3)));
    return a;
}

// The stepped outline of a background: each new point either continues the
// edge (same x) or steps across at the last point's height; a point between
// two others on one vertical edge is dropped.
std::vector<Point> outline(const std::vector<Point>& right, const std::vector<Point>& left)
{
    // The path goes down the right edge and back up the left one, hence the reversed left points.
    // Two lines with right edges 100 (y 20 to 10) and 80 (y 10 to 0) and left edge 0 give (100,20)
    // (100,10) (80,10) (80,0) (0,0) (0,20).
    std::vector<Point> pts = right;
    pts.insert(pts.end(), left.rbegin(), left.rend());
    std::vector<Point> taken;
    for (Point p : pts) {
        // A third point on the same vertical replaces the second, so an edge keeps just its two
        // ends. On a change of x the new point takes the old height, which makes the step
        // horizontal and also closes a vertical gap between two lines.
        if (taken.size() >= 2 && taken[taken.size() - 2].x == taken.back().x && taken.back().x == p.x)
            taken.pop_back();
        else if (!taken.empty() && p.x != taken.back().x)
            p.y = taken.back().y;
        taken.push_back(p);
    }
    return taken;
}

void fixPage(QPDF& pdf, QPDFObjectHandle page, int pageno, const std::map<std::string, AnnotRecord>& records)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    std::vector<QPDFObjectHandle> kept; // in page order; a group's first member stands for it
    std::vector<Group> groups;
    for (auto a : annots.aitems()) {
        if (!a.isDictionary()) {
            kept.push_back(a);
            continue;
        }
        QPDFObjectHandle subtype = a.getKey("/Subtype");
        const bool hl = subtype.isName() && subtype.getName() == "/Highlight";
        const bool bg = subtype.isName() && subtype.getName() == "/Background";
        // Other annotations, and marks that already have quad points, go through unchanged and in
        // their place.
        if (!(hl || bg) || a.hasKey("/QuadPoints")) {
            kept.push_back(a);
            continue;
        }
        if (!a.hasKey("/Ref"))
            continue; // a line of a highlight that names none: dropped
        const std::string ref = refText(a.getKey("/Ref"));
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.ref == ref; });
        if (g == groups.end()) {
            groups.push_back({a, ref, bg, {}});
            // push_back may move the vector's elements, so the iterator is taken again before it
            // is used below.
            g = std::prev(groups.end());
            // A background's annotations are not kept at all, since its fill goes into the content
            // stream. A highlight keeps its first annotation, which the second loop still edits
            // through the shared handle.
            if (hl)
                kept.push_back(a);
        }
        if (auto r = rectOf(a))
            g->rects.push_back(*r);
    }
    if (groups.empty())
        return;

    std::vector<std::string> fills;
    for (auto& g : groups) {
        QPDFObjectHandle marginObj = g.rep.getKey("/Margin");
        const double margin = marginObj.isNumber() ? marginObj.getNumericValue() : 0;
        auto rit = records.find(g.ref);
        const AnnotRecord* rec = rit == records.end() ? nullptr : &rit->second;
        std::vector<double> quads;
        std::vector<Point> left, right;
        std::array<double, 4> bbox{0, 0, 0, 0};
        const std::size_t n = g.rects.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& r = g.rects[i];
            const double ymin = std::min(r[1], r[3]), ymax = std::max(r[1], r[3]);
            auto at = [&](const std::optional<AnnotPos>& p) {
                return p && p->page == pageno && ymin <= p->y && p->y <= ymax;
            };
            // A record moves an edge only on its own page and when its y lies within the line. A
            // highlight that runs over a page break has a first line on both pages, but its start
            // belongs to one. With a start at x 50, y 105 on page 2, the rectangle 40 100 200 112
            // begins at 50 there, and still at 40 on page 3.
            const double xmin = (rec && i == 0 && at(rec->start)) ? rec->start->x : std::min(r[0], r[2]);
            const double xmax = (rec && i == n - 1 && at(rec->end)) ? rec->end->x : std::max(r[0], r[2]);
            // Eight numbers for a line: the lower left, lower right, upper left and upper right
            // corner.
            quads.insert(quads.end(), {xmin, ymin, xmax, ymin, xmin, ymax, xmax, ymax});
            // Each side gets its top point before its bottom one, the order outline walks in. The
            // margin widens the shape sideways only.
            left.push_back({xmin - margin, ymax});
            left.push_back({xmin - margin, ymin});
            right.push_back({xmax + margin, ymax});
            right.push_back({xmax + margin, ymin});
            if (i == 0)
                bbox = {xmin, ymin, xmax, ymax};
            else
                bbox = {std::min(bbox[0], xmin), std::min(bbox[1], ymin), std::max(bbox[2], xmax),
                        std::max(bbox[3], ymax)};
        }
        if (!g.background) {
            // With no readable rectangle the annotation keeps the /Rect it came with instead of
            // getting an empty one.
            if (n > 0) {
                g.rep.replaceKey("/QuadPoints", numbers(quads));
                g.rep.replaceKey("/Rect", numbers({bbox[0], bbox[1], bbox[2], bbox[3]}));
            }
            g.rep.removeKey("/Ref");
            continue;
        }
        QPDFObjectHandle c = g.rep.getKey("/C");
        if (n == 0 || !c.isArray() || c.getArrayNItems() != 3)
            continue; // no lines or no colour: nothing to draw
        std::vector<double> rgb;
        for (auto v : c.aitems())
            rgb.push_back(v.isNumber() ? v.getNumericValue() : 0);
        const auto pts = outline(right, left);
        std::string fill = f2s(rgb[0]) + " " + f2s(rgb[1]) + " " + f2s(rgb[2]) + " rg\n";
        fill += f2s(pts[0].x) + " " + f2s(pts[0].y) + " m\n";
        for (std::size_t i = 1; i < pts.size(); ++i)
            fill += f2s(pts[i].x) + " " + f2s(pts[i].y) + " l\n";
        fill += "h f";
        fills.push_back(fill);
    }

    if (!fills.empty()) {
        // The q and Q around the fills keep their colour out of the page's own content. As the
        // first stream in /Contents, it is painted before the text and so lies under it.
        QPDFObjectHandle under = QPDFObjectHandle::newStream(&pdf, "q\n" + inkstave::join(fills, "\n") + "\nQ\n");
        QPDFObjectHandle contents = page.getKey("/Contents");
        QPDFObjectHandle arr = QPDFObjectHandle::newArray();
        arr.appendItem(under);
        // The streams of an existing array are copied one by one, because /Contents may hold
        // streams but not a nested array.
        if (contents.isArray()) {
            for (auto item : contents.aitems())
                arr.appendItem(item);
        } else if (contents.isStream()) {
            arr.appendItem(contents);
        }
        page.replaceKey("/Contents", arr);
    }
    if (kept.empty())
        page.removeKey("/Annots");
    else
        page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
}

} // namespace

void fixhighlights(QPDF& pdf, const std::optional<std::filesystem::path>& parlocs)
{
    std::map<std::string, AnnotRecord> records;
    std::error_code ec;
    // Asking with an error code keeps exists from throwing. Without the file the records stay
    // empty, and the annotations' own rectangles give the line ends.
    if (parlocs && std::filesystem::exists(*parlocs, ec))
        records = readAnnotRecords(readFileBytes(*parlocs));
    // Counted up before each call, so that the first page is 1, as in the records.
    int pageno = 0;
    for (auto page : pdf.getAllPages())
        fixPage(pdf, page, ++pageno, records);
}

} // namespace qs
