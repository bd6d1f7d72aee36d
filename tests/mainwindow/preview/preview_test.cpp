// The preview without a display: zoom, paging, spreads and folios, the
// issue-page tooltips, the right-click menus and their amounts, the overlay
// geometry, and pixel probes of a page rendered with every overlay layer.
#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"
#include "mainwindow/preview/previewlogic.h"
#include "mainwindow/preview/previewmenumodel.h"
#include "mainwindow/preview/previewoverlays.h"
#include "mainwindow/styles/stylelist.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "support/tempdir.h"
#include "ui/pdfrender.h"

#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <cmath>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::preview;

namespace {

// Two pages of 400 x 600 points: a paragraph at the top of the first column
// of page 1, one running over both columns, and page 2 with a figure.
const char* kParlocs = R"(\@pgstart{1}{}{400pt}{600pt}
\@colstart{}{}{150pt}{50pt}{550pt}
\@parstart{GEN1.1}{p}{p}{12pt}{}{530pt}
\@parend{3}{}{500pt}{0pt}
\@parlen{GEN1.1}{1}{3}{p}
\@parstart{GEN1.2}{p}{q1}{12pt}{}{490pt}
\@colstop{200pt}{100pt}
\@colstart{}{}{150pt}{220pt}{550pt}
\@parend{2}{}{520pt}{0pt}
\@parlen{GEN1.2}{1}{5}{q1}
\@colstop{370pt}{100pt}
\@parpageend{}
\@pgstart{2}{}{400pt}{600pt}
\@colstart{}{}{150pt}{50pt}{550pt}
\@parstart{GEN2.1}{p}{p}{12pt}{}{530pt}
\@parend{4}{}{300pt}{0pt}
\@parlen{GEN2.1}{1}{4}{p}
\@colstop{200pt}{100pt}
)";

// Layout data with folios 5 to 12 on 8 pages.
std::string folios(int from, int to)
{
    std::string s;
    for (int f = from; f <= to; ++f)
        s += "\\@pgstart{" + std::to_string(f) + "}{}{400pt}{600pt}\n";
    return s;
}

} // namespace

TEST(PreviewLogic, ZoomSteps)
{
    struct Row {
        double from;
        bool in;
        double to;
    };
    for (const Row& r : std::vector<Row>{{1.9, true, 2.28},
                                         {4.0, true, 6.0},
                                         {6.0, true, 8.0},
                                         {8.0, true, 8.0},
                                         {6.0, false, 5.0},
                                         {5.0, false, 2.5},
                                         {0.35, false, 0.3},
                                         {1.0, false, 0.8}})
        EXPECT_NEAR(r.in ? zoomIn(r.from) : zoomOut(r.from), r.to, 1e-9) << r.from << (r.in ? " in" : " out");
    EXPECT_DOUBLE_EQ(wheelZoom(7.5, true), 8.0);
    EXPECT_DOUBLE_EQ(wheelZoom(0.31, false), 0.3);
    EXPECT_EQ(zoomFieldPercent("1000"), 800);
    EXPECT_EQ(zoomFieldPercent("10"), 30);
    EXPECT_EQ(zoomFieldPercent("85.7"), 85);
    EXPECT_EQ(zoomFieldPercent("x"), 100);
}

TEST(PreviewLogic, SpreadsPagingAndMirroring)
{
    using V = std::vector<int>;
    EXPECT_EQ(spreadOf(1, 7, false), V{1});
    EXPECT_EQ(spreadOf(2, 7, false), (V{2, 3}));
    EXPECT_EQ(spreadOf(3, 7, false), (V{2, 3}));
    EXPECT_EQ(spreadOf(6, 7, false), (V{6, 7}));
    EXPECT_EQ(spreadOf(6, 6, false), V{6});
    EXPECT_EQ(spreadOf(3, 7, true), (V{3, 2}));
    // Spread mode: an odd page number moves two pages on, an even one one.
    EXPECT_EQ(pageFor("next", 3, 3, 7, true, false, "en"), 5);
    EXPECT_EQ(pageFor("next", 2, 2, 7, true, false, "en"), 3);
    EXPECT_EQ(pageFor("next", 7, 7, 7, false, false, "en"), 7);
    EXPECT_EQ(pageFor("previous", 1, 1, 7, false, false, "en"), 1);
    EXPECT_FALSE(pageFor("sideways", 1, 1, 7, false, false, "en"));
    // Right to left with an English interface: "first" leads to the last
    // page; a key passes its action mirrored, so it acts plainly.
    EXPECT_EQ(pageFor("first", 3, 3, 7, false, true, "en"), 7);
    EXPECT_EQ(pageFor(swap4rtl("first", true, "en"), 3, 3, 7, false, true, "en"), 1);
    EXPECT_EQ(pageFor("first", 3, 3, 7, false, true, "ar_SA"), 1) << "the Arabic interface mirrors nothing itself";
    const auto b = pageButtons(7, 7, true);
    EXPECT_FALSE(b.first) << "mirrored: first leads to the last page, where it is insensitive";
    EXPECT_TRUE(b.last);
    const auto plain = pageButtons(1, 7, false);
    EXPECT_FALSE(plain.first);
    EXPECT_TRUE(plain.next);
}

TEST(PreviewLogic, FoliosPageEntryAndCountLabel)
{
    qs::testing::TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("f.parlocs", folios(5, 12)));
    // Typing 7 shows page index 3; typing 3 shows folio 5, the nearest.
    EXPECT_EQ(getpnum(&p, closestpnum(&p, 7), 7), 3);
    EXPECT_EQ(closestpnum(&p, 3), 5);
    EXPECT_EQ(getpnum(&p, 5, 5), 1);
    EXPECT_EQ(getpnum(&p, 40, 99), 99);
    EXPECT_EQ(folioOf(&p, 3), 7);
    EXPECT_EQ(pageCountLabel(8, minmaxnumpages(&p, 8)), "12");
    EXPECT_EQ(pageCountLabel(3, minmaxnumpages(&p, 8)), "3");
    // Without layout data folios are the indexes; a file viewer shows (0)+n.
    EXPECT_EQ(getpnum(nullptr, 4, 1), 4);
    EXPECT_EQ(closestpnum(nullptr, 4), 4);
    EXPECT_EQ(pageCountLabel(20, minmaxnumpages(nullptr, 20)), "(0)+20");
    Paragraphs front;
    front.readParlocs(tmp.write("g.parlocs", folios(-3, 120)));
    EXPECT_EQ(pageCountLabel(124, minmaxnumpages(&front, 124)), "(3)+120");
    EXPECT_EQ(pageCountLabel(std::nullopt, {0, 0, 0}), "");
    for (const auto& [text, n] : std::vector<std::pair<std::string, int>>{{" 7 ", 7}, {"", 1}, {"-", 1}, {"x3", 1}})
        EXPECT_EQ(pageEntryNumber(text), n) << text;
}

TEST(PreviewLogic, TabFilesAndTitle)
{
    EXPECT_EQ(sibling("/a/b/X_quir.pdf", "_cover"), fs::path("/a/b/X_quir_cover.pdf"));
    EXPECT_EQ(*mainPdfOf("/a/X_cover.pdf"), fs::path("/a/X.pdf"));
    EXPECT_EQ(*mainPdfOf("/a/X_diff.pdf"), fs::path("/a/X.pdf"));
    EXPECT_FALSE(mainPdfOf("/a/X.pdf"));
    qs::testing::TempDir tmp;
    const fs::path f = tmp.write("Book.pdf", "%PDF");
    const std::string t = previewTitle("3.0", f);
    EXPECT_EQ(t.rfind("PDF Preview 3.0   Book.pdf   ", 0), 0u) << t;
    EXPECT_EQ(t.size(), std::string("PDF Preview 3.0   Book.pdf   13-Dec 20:15").size()) << t;
}

TEST(PreviewLogic, IssuePagesAndTheirTooltips)
{
    auto id = [](const std::string& s) { return s; };
    IssueLists l;
    for (int i = 1; i <= 15; ++i)
        l.underfilled.push_back(i * 2);
    l.collisions = {6};
    l.spaces = {8, 10};
    l.rivers = {10, 12};
    IssueKinds k;
    const auto all = allIssuePages(k, l);
    EXPECT_EQ(all, l.underfilled) << "without the analysis only the underfilled pages";
    // The current folio is the 8th of 15: pages 3 to 13 of the list.
    const auto b = issueButtons(all, l, 16, 40, false, "en", id);
    EXPECT_TRUE(b.previous);
    EXPECT_TRUE(b.next);
    EXPECT_NE(b.nextTip.find("Locate next issue page.\n...  <span foreground=\"red\"><b>6</b></span>"),
              std::string::npos)
        << b.nextTip;
    EXPECT_NE(b.nextTip.find("<b>&lt;16&gt;</b>"), std::string::npos) << b.nextTip;
    EXPECT_NE(b.nextTip.find("<b>26</b>  ... (of 15)"), std::string::npos) << b.nextTip;
    EXPECT_NE(b.nextTip.find("lightgreen\"><b>10"), std::string::npos);
    EXPECT_NE(b.nextTip.find("lightblue\"><b>8"), std::string::npos);
    EXPECT_NE(b.nextTip.find("yellow\"><b>12"), std::string::npos);
    EXPECT_EQ(b.nextTip.find("<b>4</b>"), std::string::npos) << "outside the window";
    const auto none = issueButtons({}, l, 1, 10, false, "en", id);
    EXPECT_FALSE(none.previous || none.next);
    EXPECT_NE(none.previousTip.find("(None identified)"), std::string::npos);
    EXPECT_EQ(none.nextTip, "Locate next issue page.\n(None identified)");
    // At the first issue page "previous" goes nowhere.
    EXPECT_FALSE(issueButtons(all, l, 2, 40, false, "en", id).previous);
    EXPECT_EQ(seekIssue(all, 16, "next"), 8u);
    EXPECT_EQ(seekIssue(all, 16, "previous"), 6u);
    EXPECT_FALSE(seekIssue(all, 30, "next"));
    k.analysis = true;
    k.collisions = true;
    EXPECT_EQ(allIssuePages(k, l), (std::vector<int>{6}));
}

TEST(PreviewMenus, ParagraphMenu)
{
    auto id = [](const std::string& s) { return s; };
    ParaMenuInput in;
    in.ref = "GEN1.1";
    in.mrk = "p";
    in.lines = 4;
    const auto m = paraMenu(in, id);
    EXPECT_EQ(m[0].label, "GEN 1.1   \\p  +0  100%");
    EXPECT_FALSE(m[0].sensitive);
    EXPECT_EQ(m[2].label, "Shrink -1 line and Text (96%)");
    EXPECT_EQ(m[3].label, "Try Shrink -1 line (3)");
    EXPECT_EQ(m[4].label, "Shrink Text (98%)");
    EXPECT_EQ(m[6].label, "Expand +1 line (5)");
    EXPECT_EQ(m[6].action, "expandline");
    EXPECT_EQ(m[7].label, "Expand Text (103%)");
    ASSERT_EQ(m[8].sub.size(), 3u) << "no Spread outside spread mode";
    EXPECT_FALSE(m[8].sub[0].sensitive) << "nothing to reset on the paragraph";
    EXPECT_EQ(m.back().label, "Zoom to Fit (Ctrl + F)");
    // At the limits the text items are insensitive; polyglot columns.
    in.expansion = 92;
    in.stretch = "-2";
    in.parnum = 2;
    in.ref = "GENL1.1";
    in.updatePDF = false;
    in.spreadOfTwo = true;
    const auto lim = paraMenu(in, id);
    EXPECT_EQ(lim[0].label, "GENL 1.1[2]   \\p  -2  92%");
    EXPECT_FALSE(lim[2].sensitive);
    EXPECT_EQ(lim[3].label, "Yes! Shrink -1 line (3)");
    EXPECT_FALSE(lim[4].sensitive);
    EXPECT_EQ(lim[4].label, "Shrink Text (92%)");
    EXPECT_EQ(lim[8].sub.size(), 4u);
    EXPECT_TRUE(lim[8].sub[0].sensitive);
    EXPECT_EQ(lim.back().label, "Print (Update PDF)");
    in.expansion = 106;
    EXPECT_FALSE(paraMenu(in, id)[7].sensitive);
    EXPECT_EQ(paraMenu(in, id)[7].label, "Expand Text (106%)");
    for (const auto& [e, a] : std::vector<std::pair<int, int>>{{100, -4}, {96, -2}, {94, -2}, {93, -1}})
        EXPECT_EQ(shrinkBothAmount(e, 92, 2), a) << e;
    EXPECT_EQ(bookAndColumn("GENL1.1"), (std::pair<std::string, std::string>{"GENL", "L"}));
    EXPECT_EQ(bookAndColumn("JHN1.1"), (std::pair<std::string, std::string>{"JHN", "L"}));
    EXPECT_EQ(bookAndColumn("JHNA1.1"), (std::pair<std::string, std::string>{"JHNA", "A"}));
    EXPECT_EQ(bookAndColumn("JHNS1.1"), (std::pair<std::string, std::string>{"JHNS", "S"}));
    EXPECT_EQ(sliceRef("GEN1.1"), "GEN 1:1");
    EXPECT_EQ(cleanRef("MRKL12.14"), "MRK 12:14");
    EXPECT_EQ(cleanRef("JHN1.4"), "JHN 1:4");
    EXPECT_EQ(cleanRef("GEN 1:1"), "GEN 1:1");
}

TEST(PreviewMenus, PictureMenuAndPositionCodes)
{
    auto id = [](const std::string& s) { return s; };
    EXPECT_EQ(figAnchor("GEN1.1-preverse"), "GEN 1.1");
    EXPECT_EQ(figAnchor("GENL1.1-preverse"), "GENL 1.1");
    EXPECT_EQ(figAnchor("1SA3.4"), "1SA 3.4");
    struct Row {
        std::string frame, code, kind, chosen, want;
    };
    for (const Row& r : std::vector<Row>{{"page", "Pct", "v", "b", "Pcb"},
                                         {"page", "P", "v", "t", "Pct"},
                                         {"page", "Pl", "v", "-", "Pl"},
                                         {"col", "tl", "v", "b", "bl"},
                                         {"page", "P", "h", "l", "Pl"},
                                         {"page", "Pct", "h", "l", "Plt"},
                                         {"span", "t", "h", "r", "tr"},
                                         {"col", "pl2", "h", "o", "po2"}}) {
        const FigPos cur = figCurrentPos(r.frame, r.code);
        EXPECT_EQ(r.kind == "v" ? figVpos(r.code, r.chosen, cur) : figHpos(r.code, r.chosen, cur), r.want)
            << r.code << " " << r.chosen;
    }
    EXPECT_EQ(frameStartPos("page"), "P");
    EXPECT_EQ(frameStartPos("col"), "tl");
    PicMenuInput in;
    in.anchor = "GEN 1.1";
    in.frame = "page";
    in.pgpos = "Pl";
    const auto m = picMenu(in, id);
    EXPECT_EQ(m[0].label, "Anchored at: GEN 1.1");
    const MenuEntry& hpos = m[4];
    ASSERT_EQ(hpos.label, "Horizontal Position");
    EXPECT_EQ(hpos.sub[0].label, "\u25CF Left");
    EXPECT_FALSE(hpos.sub[0].sensitive);
    EXPECT_EQ(hpos.sub[1].label, "   Center");
    in.found = false;
    const auto nf = picMenu(in, id);
    ASSERT_EQ(nf.size(), 1u);
    EXPECT_EQ(nf[0].label, "Image Anchor Not Found");
    in.haveList = false;
    EXPECT_TRUE(picMenu(in, id).empty());
    in = {};
    in.frame = "span";
    const auto span = picMenu(in, id);
    EXPECT_EQ(span[3].sub.size(), 3u) << "Top, Bottom, Below Notes";
    EXPECT_EQ(span[4].label, "Mirror Picture") << "no horizontal positions for a span";
}

TEST(PreviewMenus, NewAnchorCheck)
{
    struct Row {
        std::string typed, text;
        bool valid;
    };
    for (const Row& r : std::vector<Row>{{"GEN 1.5", "GEN 1.5", true},
                                         {"JHN 3:16", "JHN 3.16", true},
                                         {"GENL  12.4-6", "GENL  12.4-6", true},
                                         {"1SA 3.4", "1SA 3.4", true},
                                         {"GLO k.Aaron", "GLO k.Aaron", true},
                                         {"GEN1.5", "GEN1.5", false},
                                         {"gen 1.5", "gen 1.5", false},
                                         {"GEN 1", "GEN 1", false},
                                         {"GEN 1.5 x", "GEN 1.5 x", false},
                                         {"GEN 1.5\nGEN 1.6", "GEN 1.5\nGEN 1.6", false},
                                         {"GEN k.", "GEN k.", false},
                                         {"", "", false}}) {
        const AnchorCheck c = checkAnchor(r.typed);
        EXPECT_EQ(c.text, r.text) << r.typed;
        EXPECT_EQ(c.valid, r.valid) << r.typed;
    }
    // The hit-test reference of the new anchor finds the picture again.
    EXPECT_EQ(figRef("GEN 1.5"), "GEN1.5-preverse");
    EXPECT_EQ(figRef("GEN 1.5", "GEN1.1"), "GEN1.5");
    EXPECT_EQ(figAnchor(figRef("GENL 12.4")), "GENL 12.4");
}

TEST(PreviewOverlays, AdjustmentMarksGridAndMargins)
{
    qs::testing::TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("a.parlocs", kParlocs));
    auto marks = [&](const std::string& l, int e) {
        return adjustmentMarks(
            p, 1, 600,
            [&](const std::string& book, const std::string& key) -> std::optional<std::pair<std::string, int>> {
                EXPECT_EQ(book, "GEN");
                if (key == "GEN1.1")
                    return std::make_pair(l, e);
                return std::nullopt;
            });
    };
    // -1 at 98 %: interleaved dashes 3 and 2 points wide on the left edge.
    const Shapes a = marks("-1", 98);
    ASSERT_GE(a.size(), 2u);
    EXPECT_DOUBLE_EQ(a[0].x, 50);
    EXPECT_DOUBLE_EQ(a[0].w, 3);
    EXPECT_DOUBLE_EQ(a[0].h, 8) << "two thirds of the 12 point baseline";
    bool two = false;
    for (const Shape& s : a)
        two = two || (s.w == 2 && s.r == 1);
    EXPECT_TRUE(two);
    // +2 at 100 %: one solid bar 6 points wide on the right edge.
    const Shapes b = marks("+2", 100);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_DOUBLE_EQ(b[0].x, 194);
    EXPECT_DOUBLE_EQ(b[0].w, 6);
    EXPECT_DOUBLE_EQ(b[0].y, 58);
    EXPECT_DOUBLE_EQ(b[0].h, 42);
    const Shapes c = marks("0", 103);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_DOUBLE_EQ(c[0].x, 197);
    EXPECT_TRUE(marks("0", 100).empty());

    // Grid in inches with 4 divisions over an area 200 points high.
    PageSettings ps;
    GridSettings g;
    g.units = "in";
    g.minorDivisions = 4;
    const Shapes grid1 = grid(ps, g, 1, 100, 200);
    std::vector<double> ys;
    for (const Shape& s : grid1)
        if (s.w == 100)
            ys.push_back(s.y);
    ASSERT_EQ(ys.size(), 11u);
    EXPECT_NEAR(ys[0], 18.0675, 1e-9);
    EXPECT_NEAR(ys[3], 72.27, 1e-9);
    EXPECT_NEAR(ys[7], 144.54, 1e-9);
    EXPECT_NEAR(mm_pts(10), 28.4528, 1e-4);
    // The major line every unit, as the print draws it: the first major
    // line (the 4th minor one) one unit from the edge.
    for (const auto& [unit, pts] : std::vector<std::pair<std::string, double>>{
             {"cm", 28.4528}, {"mm", 2.84528}, {"in", 72.27}, {"pt", 1}, {"", 28.4528}}) {
        g.units = unit;
        std::vector<double> major;
        for (const Shape& s : grid(ps, g, 1, 100, 200))
            if (s.w == 100 && s.r > 0.5)
                major.push_back(s.y);
        ASSERT_FALSE(major.empty()) << unit;
        EXPECT_NEAR(major[0], pts, 1e-4) << unit;
    }
    g.units = "in";
    // The gutter: odd folios on the left, from the folio.
    ps.margins = 10;
    ps.pagegutter = true;
    ps.gutter = 5;
    EXPECT_GT(pageMargins(ps, 1).first, pageMargins(ps, 1).second);
    EXPECT_LT(pageMargins(ps, 2).first, pageMargins(ps, 2).second);
    ps.outerGutter = true;
    EXPECT_LT(pageMargins(ps, 1).first, pageMargins(ps, 1).second);
    // Crop marks move the text block and the text grid, not the page grid.
    PageSettings crop;
    crop.topmargin = 10;
    crop.bottommargin = 10;
    crop.linespacing = 12;
    const Shapes plain = guides(crop, 1, 400, 600);
    crop.cropmarks = true;
    const Shapes withCrop = guides(crop, 1, 400, 600);
    EXPECT_DOUBLE_EQ(withCrop[2].y - plain[2].y, 36);
    g.offset = "page";
    EXPECT_EQ(grid(crop, g, 1, 400, 600), grid(PageSettings{}, g, 1, 400, 600));
    g.offset = "text";
    EXPECT_NE(grid(crop, g, 1, 400, 600), grid(PageSettings{}, g, 1, 400, 600));
}

namespace {

Line makeLine(double y, const std::vector<std::pair<double, double>>& spans)
{
    Line l;
    l.vstart = y;
    l.fontsize = 10;
    l.vmin = y - 7;
    l.vmax = y + 2;
    for (auto [a, b] : spans) {
        GlyphCluster c;
        c.size = 10;
        c.glyphs.push_back({a, y - 7, b, y + 2});
        c.vmin = y - 7;
        c.vmax = y + 2;
        l.glyph_clusters.push_back(c);
    }
    return l;
}

// A blank PDF of pages of 400 x 600 points.
fs::path blankPdf(const fs::path& path, int pages)
{
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 400, 600);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < pages; ++i)
        cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return path;
}

struct Rgb {
    int r, g, b;
};
Rgb pixel(GdkPixbuf* pb, double x, double y)
{
    const guchar* px = gdk_pixbuf_get_pixels(pb) + static_cast<int>(y) * gdk_pixbuf_get_rowstride(pb) +
                       static_cast<int>(x) * gdk_pixbuf_get_n_channels(pb);
    return {px[0], px[1], px[2]};
}

} // namespace

// Every layer drawn over a rendered page, probed at known places of the
// layout data: the page is white, each layer leaves its colour.
TEST(PreviewOverlays, EveryLayerDrawsOnARenderedPage)
{
    qs::testing::TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("a.parlocs", kParlocs));
    // Analysis results on page 1, in the second rectangle of GEN 1.2 (x 220
    // to 370, top-down 50 to 80): four lines with one wide space at x 250 to
    // 265 make a river; a collision square; an over-wide space elsewhere.
    ParRect* second = &p.items[1]->rects[1];
    for (int i = 0; i < 4; ++i)
        p.addxdvline(std::make_shared<Line>(makeLine(150 + 12 * i, {{220, 250}, {265, 370}})), 1, second);
    p.addxdvline(std::make_shared<Line>(makeLine(300, {{220, 230}, {260, 370}})), 1, second); // ends it
    auto coll = std::make_shared<Line>(makeLine(400, {{220, 370}}));
    coll->collisions.push_back({300, 392, 8, 8});
    p.addxdvline(coll, 1, second);
    const std::vector<BadSpace> spaces{{1, nullptr, 320, 450, 20, 2}};

    GError* err = nullptr;
    const fs::path pdf = blankPdf(tmp.path / "blank.pdf", 2);
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, &err);
    PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &err);
    g_free(uri);
    ASSERT_TRUE(doc) << (err ? err->message : "");
    PopplerPage* page = poppler_document_get_page(doc, 0);

    PageSettings ps;
    ps.margins = 10;
    ps.topmargin = 20;
    ps.bottommargin = 20;
    ps.linespacing = 14;
    ps.fontsize = 10;
    GridSettings gs; // cm, 5 divisions, page
    auto layer = [](Shapes s) {
        return ui::PageLayer([s](PopplerPage*, int, cairo_t* cr, double) { paintShapes(cr, s); });
    };
    auto adj = [](const std::string&, const std::string& key) -> std::optional<std::pair<std::string, int>> {
        if (key == "GEN1.1")
            return std::make_pair(std::string("+1"), 100);
        return std::nullopt;
    };
    RiverSettings rs;
    const Shapes rivers = riverBoxes(p, 1, rs);
    ASSERT_FALSE(rivers.empty());
    const std::vector<ui::PageLayer> layers = {layer(grid(ps, gs, 1, 400, 600)),
                                               layer(guides(ps, 1, 400, 600)),
                                               layer(adjustmentMarks(p, 1, 600, adj)),
                                               layer(paragraphRects(p, 1, 600)),
                                               layer(spaceBars(spaces)),
                                               layer(collisionBoxes(p, 1)),
                                               layer(rivers)};
    GdkPixbuf* plain = ui::render_page(page, 1.0, 1);
    GdkPixbuf* pb = ui::render_page(page, 1.0, 1, layers);
    ASSERT_TRUE(pb && plain);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), 400);
    EXPECT_EQ(gdk_pixbuf_get_height(pb), 600);
    const Rgb white = pixel(plain, 100, 200);
    EXPECT_EQ(white.r + white.g + white.b, 765);
    // Grid: a major line of 10 mm in deep red (204, 0, 0), 0.2 points thick
    // at 28.45; a pixel row covering it is reddened.
    const Rgb gridPx = pixel(pb, 3, 28.4528);
    EXPECT_GT(gridPx.r, gridPx.g) << "grid";
    // Guides: the major line 0.8 points wide on the left margin (10 mm).
    const Rgb guidePx = pixel(pb, mm_pts(10) - 0.4, 300);
    EXPECT_LT(guidePx.g, 200) << "guide";
    EXPECT_GT(guidePx.r, guidePx.g);
    // Adjustment: +1 line is a bar 3 points wide on GEN 1.1's right edge.
    const Rgb adjPx = pixel(pb, 198.5, 80);
    EXPECT_GT(adjPx.b, adjPx.r + 50) << "adjustment mark";
    // Rectangles: GEN 1.1's left edge at x 50, 1 point wide.
    const Rgb rectPx = pixel(pb, 50, 80);
    EXPECT_LT(rectPx.r, 220) << "paragraph rectangle";
    EXPECT_GT(rectPx.b, rectPx.r);
    // The over-wide space: 6 points above its line at y 450.
    const Rgb spacePx = pixel(pb, 330, 447);
    EXPECT_LT(spacePx.r, 200) << "space";
    EXPECT_GT(spacePx.b, spacePx.r);
    // The collision square in red.
    const Rgb collPx = pixel(pb, 304, 396);
    EXPECT_GT(collPx.r, 200) << "collision";
    EXPECT_LT(collPx.g, 150);
    // The river in yellow between the lines' glyphs.
    const Shape& rv = rivers.front();
    const Rgb riverPx = pixel(pb, rv.x + rv.w / 2, rv.y + rv.h / 2);
    EXPECT_GT(riverPx.r, 200) << "river";
    EXPECT_LT(riverPx.b, 200);
    // A zoom renders more pixels with the same layers.
    GdkPixbuf* big = ui::render_page(page, 2.0, 1, layers);
    EXPECT_EQ(gdk_pixbuf_get_width(big), 800);
    const Rgb bigAdj = pixel(big, 397, 160);
    EXPECT_GT(bigAdj.b, bigAdj.r + 50);
    g_object_unref(big);
    g_object_unref(pb);
    g_object_unref(plain);
    g_object_unref(page);
    g_object_unref(doc);
}

// The printer's own option names keep their capitals through the per-user
// file, whose option names are read in any case; kept twice, a name is
// listed once.
TEST(PreviewPrinter, OptionNamesKeepTheirCapitals)
{
    qs::IniFile cfg;
    qs::preview::keepPrinterOption(cfg, "printer", "Office");
    qs::preview::keepPrinterOption(cfg, "cups-PageSize", "A5");
    qs::preview::keepPrinterOption(cfg, "cups-PageSize", "A4");
    qs::preview::keepPrinterOption(cfg, "cups-ColorModel", "Gray");
    qs::IniFile back;
    back.readString(cfg.str());
    auto kept = qs::preview::keptPrinterOptions(back);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                        {"cups-ColorModel", "Gray"}, {"cups-PageSize", "A4"}, {"printer", "Office"}}));
    EXPECT_TRUE(qs::preview::keptPrinterOptions(qs::IniFile()).empty());
}
