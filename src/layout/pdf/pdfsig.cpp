/*
 * Turns a document's pages into sheets for printing and folding. make_signatures works out the
 * sheet geometry once, asks pagenum for the sheet side and cell of each page, and takes from
 * Signature the matrix that sets the page there. New sheet pages draw the old ones as forms and
 * take over their annotations. Destinations are rewritten only when all sheets exist, since a link
 * may lead to a later sheet, and the new page tree goes in last. pagenum and Signature share the
 * cell numbers of layoutFor, so a change to its tables affects both.
 */
#include "layout/pdf/pdfsig.h"

#include "layout/detail/contentrewrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace qs {

namespace {

constexpr std::size_t kidsPerNode = 8;

// count is the number of pages below the node, not of its kids; the two differ above the lowest
// level.
QPDFObjectHandle pagesNode(QPDF& pdf, const std::vector<QPDFObjectHandle>& kids, long long count)
{
    QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    node.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    // Handles share their object, so setting a key on the copy kid changes the page or node
    // itself.
    for (auto kid : kids)
        kid.replaceKey("/Parent", node);
    return node;
}

// Works on the range from `from` up to but not including `to`. Up to 8 pages, or none, go under
// one node; more are split and each part comes back here.
QPDFObjectHandle subtree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, std::size_t from, std::size_t to)
{
    const std::size_t n = to - from;
    if (n <= kidsPerNode)
        return pagesNode(pdf, std::vector<QPDFObjectHandle>(pages.begin() + from, pages.begin() + to), n);
    // Split into kidsPerNode parts of nearly equal size.
    std::vector<QPDFObjectHandle> kids;
    for (std::size_t i = 0; i < kidsPerNode; ++i) {
        // Multiplying before dividing makes the parts join without gap or overlap: 20 pages are
        // cut at 0, 2, 5, 7, 10, 12, 15, 17 and 20, so each part holds 2 or 3.
        const std::size_t a = from + n * i / kidsPerNode, b = from + n * (i + 1) / kidsPerNode;
        if (b > a)
            kids.push_back(subtree(pdf, pages, a, b));
    }
    return pagesNode(pdf, kids, static_cast<long long>(n));
}

} // namespace

QPDFObjectHandle buildPagesTree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
{
    return subtree(pdf, pages, 0, pages.size());
}

namespace {

using QOH = QPDFObjectHandle;
using Matrix = std::array<double, 6>;

struct Size {
    double w = 0, h = 0;
};

// x and y count cells from the sheet's lower left corner, side is 0 for front and 1 for back, and
// invert adds half a turn.
struct PL {
    int x, y, side;
    bool invert;
};

// The index is the cell number from pagenum. cm and cropmarks rely on even cells having the spine
// at the page's left and odd cells at its right. Any count other than 4 or 8 gets the table for
// 16.
const std::vector<PL>& layoutFor(int pagesPerSheet)
{
    static const std::vector<PL> four{{0, 1, 0, false}, {0, 0, 1, false}, {0, 1, 1, false}, {0, 0, 0, false}};
    static const std::vector<PL> eight{{1, 0, 0, false}, {0, 0, 1, false}, {0, 1, 1, true},  {1, 1, 0, true},
                                       {0, 1, 0, true},  {1, 1, 1, true},  {1, 0, 1, false}, {0, 0, 0, false}};
    static const std::vector<PL> sixteen{{1, 3, 0, false}, {1, 0, 1, false}, {1, 3, 1, false}, {1, 0, 0, false},
                                         {0, 0, 0, true},  {0, 3, 1, true},  {0, 0, 1, true},  {0, 3, 0, true},
                                         {0, 2, 0, true},  {0, 1, 1, true},  {0, 2, 1, true},  {0, 1, 0, true},
                                         {1, 1, 0, false}, {1, 2, 1, false}, {1, 1, 1, false}, {1, 2, 0, false}};
    return pagesPerSheet == 4 ? four : pagesPerSheet == 8 ? eight : sixteen;
}

// A small negative value such as -0.004 would print as "-0.00", so the sign is dropped.
std::string two(double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    return s == "-0.00" ? "0.00" : s;
}

std::array<double, 2> apply(const Matrix& m, double x, double y)
{
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The drawing of one crop mark in a unit square around its corner.
const std::string cropstr = "-0.70 0.00 m -0.70 0.39 -0.39 0.70 0.00 0.70 c 0.39 0.70 0.70 0.39 0.70 0.00 c 0.70 "
                            "-0.39 0.39 -0.70 0.00 -0.70 c S -1 0 m 1 0 l S 0 1 m 0 -1 l S";

// The sheet geometry of one imposition.
struct Signature {
    // cell and margin are measured along the page's own width and height, not the sheet's.
    Size src, tgt, cell, margin;
    int pages = 0; // pages per sheet, both sides
    bool rotate = false;
    double fold = 0;

    Signature(Size source, Size sheet, int ppside, double foldmargin) : src(source), tgt(sheet), pages(2 * ppside)
    {
        rotate = pages == 4 || pages == 16;
        fold = pages == 4 ? 0 : foldmargin;
        // Turned pages take their width from the sheet's height: a 600 x 840 sheet with two pages
        // to a side has cells 420 wide and 600 high.
        if (rotate) {
            const int numy = pages == 4 ? 2 : 4, numx = numy / 2;
            cell = {tgt.h / numy, tgt.w / numx};
        } else {
            cell = {tgt.w / 2, tgt.h / 2};
        }
        // The spare width stays whole because it all goes to the outer edge; the spare height is
        // halved for top and bottom. A 400 x 580 page in a 420 x 600 cell has margins 20 and 10.
        margin = {cell.w - src.w, (cell.h - src.h) / 2};
        // Pages that fill their cells exactly (A5 on A3) leave rounding
        // dust, not a margin: a hundredth of a point is no room to fold in.
        constexpr double dust = 0.01;
        for (double* m : {&margin.w, &margin.h})
            if (std::abs(*m) < dust)
                *m = 0;
        // The height is tested from 8 pages per sheet up, the width only for 16, and neither for
        // 4. Allowing for dust lets a margin pass that equals the fold margin but for rounding.
        if ((pages > 8 && margin.w < fold - dust) || (pages > 4 && margin.h < fold - dust))
            throw SignatureOverflow("Margin (" + two(margin.w) + " pt x " + two(margin.h) +
                                    " pt) less than folding margin " + two(fold) + " pt");
    }

    // Maps a page whose origin is 0 0 onto the sheet: the turn, then the shift to a cell corner,
    // then the margins. For the 400 x 580 page above, cell 0 is anchored at (600, 420) and the
    // lower margin takes 10 off x, giving 0 1 -1 0 590 420.
    Matrix cm(int cellno) const
    {
        const PL& pl = layoutFor(pages)[cellno];
        Matrix m = rotate ? Matrix{0, 1, -1, 0, 0, 0} : Matrix{1, 0, 0, 1, 0, 0};
        if (pl.invert)
            for (int i = 0; i < 4; ++i)
                m[i] = -m[i];
        // A turn swings the page away from its origin, so the anchor is the corner from which it
        // runs back into the cell. A quarter turn sends the page's height towards negative x and
        // needs the right edge, x + 1; half a turn needs the upper right corner.
        double ax, ay;
        if (pl.invert) {
            ax = rotate ? pl.x : pl.x + 1;
            ay = pl.y + 1;
        } else {
            ax = rotate ? pl.x + 1 : pl.x;
            ay = pl.y;
        }
        m[4] = rotate ? ax * cell.h : ax * cell.w;
        m[5] = rotate ? ay * cell.w : ay * cell.h;
        // Even cells start at the spine; odd cells are pushed over by the spare width so that they
        // end there. Both offsets are in page directions and must go through the turn too.
        const double ox = cellno % 2 == 0 ? 0 : margin.w, oy = margin.h;
        m[4] += m[0] * ox + m[2] * oy;
        m[5] += m[1] * ox + m[3] * oy;
        return m;
    }

    // The length of a mark's arms, kept within the margins so that they do not reach into the next
    // cell.
    double markSize() const { return std::min({margin.w, margin.h, 18.0}); }

    // The crop marks of a cell, in the page's own coordinates.
    std::string cropmarks(int cellno) const
    {
        const double size = markSize();
        // Without a margin there is no room for marks, and the line width below would divide by
        // zero.
        if (size <= 0)
            return {};
        std::vector<std::pair<std::array<double, 2>, int>> corners;
        if (cellno % 2 == 0)
            corners = {{{src.w, 0}, 4}, {{src.w, src.h}, 3}};
        else
            corners = {{{0, 0}, 1}, {{0, src.h}, 2}};
        std::string out;
        for (const auto& [pt, code] : corners) {
            // Codes run clockwise from 1 at the lower left corner. Each turns the drawing so that
            // the open quarter of its circle, the lower left one, faces the page: code 3 leaves it
            // as drawn, code 1 turns it half way round.
            const double s = (code == 2 || code == 3) ? size : -size;
            const double a = (code == 1 || code == 3) ? s : 0, b = (code == 1 || code == 3) ? 0 : s;
            // The matrix scales the line width as well, hence the division. At size 18 the result
            // is written as 0.01; sizes above 20 would round to 0.00.
            out += " q " + two(0.1 / size) + " w " + two(a) + " " + two(b) + " " + two(-b) + " " + two(a) + " " +
                   two(pt[0]) + " " + two(pt[1]) + " cm " + cropstr + " Q\n";
        }
        return out;
    }
};

std::string matrixText(const Matrix& m)
{
    std::string s;
    for (double v : m)
        s += content::simplefloat(v, 4) + " ";
    return s + "cm";
}

// Destinations that point at placed pages are moved onto the sheets.
class DestMapper {
public:
    // Only a reference is kept: the map must outlive the mapper and hold every page before the
    // first call.
    explicit DestMapper(const std::map<QPDFObjGen, std::pair<QOH, Matrix>>& placed) : placed_(placed) {}

    // An explicit destination array, changed in place.
    void mapArray(QOH dest)
    {
        if (!dest.isArray() || dest.getArrayNItems() < 1)
            return;
        QOH page = dest.getArrayItem(0);
        if (!page.isIndirect())
            return;
        auto it = placed_.find(page.getObjGen());
        // Sheets are not keys of the map, so an array reached twice moves once: the second time
        // its page is already a sheet.
        if (it == placed_.end())
            return;
        dest.setArrayItem(0, it->second.first);
        // Other kinds, such as /Fit, get the new page alone. A null left or top counts as 0 in the
        // sum and stays null. Under 0 1 -1 0 590 420 the point 100 500 becomes 90 520.
        if (dest.getArrayNItems() >= 4 && dest.getArrayItem(1).isName() && dest.getArrayItem(1).getName() == "/XYZ") {
            QOH l = dest.getArrayItem(2), t = dest.getArrayItem(3);
            const auto p = apply(it->second.second, l.isNumber() ? l.getNumericValue() : 0,
                                 t.isNumber() ? t.getNumericValue() : 0);
            if (l.isNumber())
                dest.setArrayItem(2, QOH::parse(two(p[0])));
            if (t.isNumber())
                dest.setArrayItem(3, QOH::parse(two(p[1])));
        }
    }

    // A destination value: an array, or a dictionary with /D.
    void mapValue(QOH v)
    {
        if (v.isDictionary())
            mapArray(v.getKey("/D"));
        else
            mapArray(v);
    }

    // Link and outline entries: /Dest, or a go-to action's /D.
    void mapEntry(QOH item)
    {
        if (!item.isDictionary())
            return;
        // A destination given by name is no array and stays as it is; the entry it names is mapped
        // instead.
        mapArray(item.getKey("/Dest"));
        QOH a = item.getKey("/A");
        if (a.isDictionary() && a.getKey("/S").isName() && a.getKey("/S").getName() == "/GoTo")
            mapArray(a.getKey("/D"));
    }

    // Names and values alternate in /Names, so the values sit at odd indexes. seen_ and the depth
    // limit end the walk in a tree that loops.
    void mapNameTree(QOH node, int depth = 0)
    {
        if (!node.isDictionary() || depth > 64)
            return;
        if (node.isIndirect() && !seen_.insert(node.getObjGen()).second)
            return;
        QOH names = node.getKey("/Names");
        if (names.isArray())
            for (int i = 1; i < names.getArrayNItems(); i += 2)
                mapValue(names.getArrayItem(i));
        QOH kids = node.getKey("/Kids");
        if (kids.isArray())
            for (auto& k : kids.aitems())
                mapNameTree(k, depth + 1);
    }

    // Siblings are followed in the loop and only children recurse, so depth counts levels and a
    // long list does not deepen the stack.
    void mapOutline(QOH item, int depth = 0)
    {
        while (item.isDictionary() && depth < 64) {
            if (item.isIndirect() && !seen_.insert(item.getObjGen()).second)
                return;
            mapEntry(item);
            mapOutline(item.getKey("/First"), depth + 1);
            item = item.getKey("/Next");
        }
    }

private:
    const std::map<QPDFObjGen, std::pair<QOH, Matrix>>& placed_;
    std::set<QPDFObjGen> seen_;
};

QOH numArray(const std::vector<double>& v)
{
    std::vector<QOH> items;
    for (double d : v)
        items.push_back(QOH::parse(two(d)));
    return QOH::newArray(items);
}

// The page's annotations moved onto its sheet: rectangles and quad points
// through the placement matrix.
void moveAnnotations(QPDF& pdf, QOH page, QOH sheet, const Matrix& m)
{
    QOH annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    // Several pages share a sheet: the first one with annotations makes the list and later ones
    // add to it.
    QOH target = sheet.getKey("/Annots");
    if (!target.isArray()) {
        target = QOH::newArray();
        sheet.replaceKey("/Annots", target);
    }
    for (auto a : annots.aitems()) {
        if (!a.isDictionary())
            continue;
        // The one object moves (others may name it); a direct one is made indirect.
        QOH copy = a.isIndirect() ? a : pdf.makeIndirectObject(a);
        auto rect = copy.getKey("/Rect");
        if (rect.isArray() && rect.getArrayNItems() == 4) {
            QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
            // Turning swaps corners, so they are sorted again: 10 20 110 40 under 0 1 -1 0 590 420
            // gives 570 430 and 550 530, stored as 550 430 570 530.
            const auto p1 = apply(m, r.llx, r.lly), p2 = apply(m, r.urx, r.ury);
            copy.replaceKey("/Rect", numArray({std::min(p1[0], p2[0]), std::min(p1[1], p2[1]), std::max(p1[0], p2[0]),
                                               std::max(p1[1], p2[1])}));
        }
        QOH quads = copy.getKey("/QuadPoints");
        if (quads.isArray()) {
            std::vector<double> q;
            for (int i = 0; i + 1 < quads.getArrayNItems(); i += 2) {
                const auto p =
                    apply(m, quads.getArrayItem(i).getNumericValue(), quads.getArrayItem(i + 1).getNumericValue());
                q.push_back(p[0]);
                q.push_back(p[1]);
            }
            copy.replaceKey("/QuadPoints", numArray(q));
        }
        if (copy.hasKey("/P"))
            copy.replaceKey("/P", sheet);
        target.appendItem(copy);
    }
}

} // namespace

// maxpages must be above 0 when sigsheets is 0, because s is then T and divides i.
PagePosition pagenum(int i, int maxpages, int ppside, int sigsheets, bool rtl, bool cutfirst)
{
    const int P = 2 * ppside;
    // Fills up to whole sheets: 10 pages at 4 per sheet make 12. Right to left counts from the
    // filled-up end, so the blanks come first.
    const int T = (maxpages + P - 1) / P * P;
    if (rtl)
        i = T - 1 - i;
    const int s = sigsheets == 0 ? T : P * sigsheets;
    PagePosition r;
    r.signature = i / s;
    const int n = i - r.signature * s;
    int sheet = 0;
    // Pages run through one pair of cells on sheets 0 to a - 1, then back through the next pair.
    // With 8 per sheet and two sheets, n = 0, 2, 4, 6 gives sheets 0, 1, 1, 0 and cells 0, 0, 2,
    // 2.
    if (cutfirst && P >= 8) {
        const int a = s / P;
        const int t = (n / 2) % (2 * a);
        sheet = t >= a ? 2 * a - 1 - t : t;
        r.cell = 2 * (n / (2 * a)) + n % 2;
    } else {
        // Counts from the nearer end, so the first and last pages share the outermost sheet. With
        // s = 12 and P = 4, n = 0 and 11 get sheet 0, cells 0 and 3; n = 5 and 6 get sheet 2,
        // cells 1 and 2.
        const int t = 2 * n < s ? n : s - n - 1;
        sheet = t / (P / 2);
        r.cell = 2 * n < s ? n - sheet * P / 2 : P - (s - n - sheet * P / 2);
    }
    const int sheetsPerSig = sigsheets == 0 ? T / P : sigsheets;
    r.page = r.signature * sheetsPerSig * 2 + sheet * 2 + layoutFor(P)[r.cell].side;
    return r;
}

PdfDoc make_signatures(PdfDoc doc, const SignatureSettings& st)
{
    const int ppside = st.pgsperspread;
    if (ppside != 2 && ppside != 4 && ppside != 8)
        throw SignatureSettingsError("Pages can be imposed 2, 4 or 8 to a side, not " + std::to_string(ppside) + ".");
    // Written as a negation so that NaN is refused too.
    if (!(st.sheetwidth > 0) || !(st.sheetheight > 0))
        throw SignatureSettingsError("The sheet needs a width and a height above 0.");
    QPDF& pdf = *doc;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty())
        return doc;
    const QPDFObjectHandle::Rectangle mb0 = pages.front().getMediaBox().getArrayAsRectangle();
    // The first page's media box sets the geometry for all pages. An overflow is thrown here,
    // before any form or sheet is made.
    const Signature sig({mb0.urx - mb0.llx, mb0.ury - mb0.lly}, {st.sheetwidth, st.sheetheight}, ppside, st.foldmargin);
    const int maxpages = static_cast<int>(pages.size());

    struct Side {
        std::string content;
        QOH xobjects = QOH::newDictionary();
        std::vector<std::pair<QOH, Matrix>> placed;
    };
    std::vector<Side> sides;
    for (int i = 0; i < maxpages; ++i) {
        const PagePosition pos =
            pagenum(i, maxpages, ppside, st.sheetsinsigntr < 0 ? 0 : st.sheetsinsigntr, st.rtl, !st.foldfirst);
        // Makes o the odd index of the sheet's back, so that sides grows by whole sheets and an
        // unused side becomes a blank page: page 4 gives o = 5, 6 sides and index 4. The reference
        // is taken after the resize, which may move the elements.
        int o = pos.page;
        if (o % 2 == 0)
            ++o;
        if (static_cast<int>(sides.size()) <= o)
            sides.resize(o + 1);
        Side& side = sides[o - 1 + layoutFor(2 * ppside)[pos.cell].side];
        QOH page = pages[i].getObjectHandle();
        const QPDFObjectHandle::Rectangle mb = pages[i].getMediaBox().getArrayAsRectangle();
        // false leaves the page's /Rotate and /UserUnit out of the form's matrix. qpdf bounds the
        // form by the trim box; the media box replaces it so that content beyond the trim is not
        // clipped.
        QOH form = pages[i].getFormXObjectForPage(false);
        form.getDict().replaceKey("/BBox", QOH::newArray(QPDFObjectHandle::Rectangle(mb)));
        const std::string name = "/P" + std::to_string(i + 1);
        side.xobjects.replaceKey(name, form);
        Matrix m = sig.cm(pos.cell);
        // The page's own origin first.
        if (mb.llx != 0 || mb.lly != 0) {
            m[4] -= m[0] * mb.llx + m[2] * mb.lly;
            m[5] -= m[1] * mb.llx + m[3] * mb.lly;
        }
        side.content += "q " + matrixText(m) + " " + name + " Do";
        if (st.cropmarks) {
            // Marks sit on the trimmed corners of the page (its origin at 0 0).
            Matrix mk = sig.cm(pos.cell);
            // Closes the page's q and opens another for the marks, which the last Q closes.
            side.content += "\nQ q " + matrixText(mk) + "\n" + sig.cropmarks(pos.cell);
        }
        side.content += " Q\n";
        // m includes the shift for the page's origin, as annotations and destinations use the
        // page's own coordinates.
        side.placed.push_back({page, m});
    }

    std::vector<QOH> sheets;
    std::map<QPDFObjGen, std::pair<QOH, Matrix>> placed;
    for (auto& side : sides) {
        QOH sheet = pdf.makeIndirectObject(QOH::newDictionary());
        sheet.replaceKey("/Type", QOH::newName("/Page"));
        sheet.replaceKey("/MediaBox", numArray({0, 0, st.sheetwidth, st.sheetheight}));
        // The sheet is what the printer trims to (PDF/X asks every page for
        // a trim box; the placed pages' own boxes lie inside their forms).
        sheet.replaceKey("/TrimBox", numArray({0, 0, st.sheetwidth, st.sheetheight}));
        // The viewer's clockwise quarter turn cancels the counterclockwise one in cm.
        sheet.replaceKey("/Rotate", QOH::newInteger(sig.rotate ? 90 : 0));
        QOH res = QOH::newDictionary();
        res.replaceKey("/XObject", side.xobjects);
        sheet.replaceKey("/Resources", res);
        sheet.replaceKey("/Contents", QOH::newStream(&pdf, side.content));
        for (auto& [page, m] : side.placed) {
            placed[page.getObjGen()] = {sheet, m};
            moveAnnotations(pdf, page, sheet, m);
        }
        sheets.push_back(sheet);
    }

    DestMapper mapper(placed);
    QOH root = pdf.getRoot();
    QOH names = root.getKey("/Names");
    if (names.isDictionary())
        mapper.mapNameTree(names.getKey("/Dests"));
    QOH dests = root.getKey("/Dests");
    if (dests.isDictionary())
        for (const auto& key : dests.getKeys())
            mapper.mapValue(dests.getKey(key));
    QOH outlines = root.getKey("/Outlines");
    if (outlines.isDictionary())
        mapper.mapOutline(outlines.getKey("/First"));
    for (auto& sheet : sheets) {
        QOH annots = sheet.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                mapper.mapEntry(a);
    }
    // An open action pointing at a page follows it too.
    QOH open = root.getKey("/OpenAction");
    if (open.isArray())
        mapper.mapArray(open);
    else if (open.isDictionary())
        mapper.mapArray(open.getKey("/D"));

    root.replaceKey("/Pages", buildPagesTree(pdf, sheets));
    // qpdf keeps its own list of pages, which must be refreshed after the tree is replaced
    // directly.
    pdf.updateAllPagesCache();
    return doc;
}

} // namespace qs
