// Paragraph locations read from a small ".parlocs" file, hit tests and
// named destinations.
#include "../core/tempdir.h"
#include "layout/parlocs.h"

#include <gtest/gtest.h>

#include <map>

using namespace qs;
using qs::testing::TempDir;

namespace {

// Two pages of two columns; a paragraph runs over the column break of page
// 1, a figure sits in page 2's first column.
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
\@parpicstart{GEN 2.1}{pic.jpg}{50pt}{500pt}
\@parpicsize{width}{heightlimit}{150pt}{100pt}
\@parpicstop{GEN 2.1}{pic.jpg}{150pt}{100pt}
\@parend{4}{}{300pt}{0pt}
\@parlen{GEN2.1}{1}{4}{p}
\@colstop{200pt}{100pt}
\@pgstart{2}{}{400pt}{600pt}
)";

struct Dests : DestSource {
    std::vector<ParDest> namedDests() override
    {
        return {{"GEN.1:1", 1, 60, 530}, {"GEN.1:2", 1, 120, 502}, {"GEN.2:1", 2, 60, 530}};
    }
};

} // namespace

TEST(Parlocs, RectanglesOfParagraphsColumnsAndFigures)
{
    TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("a.parlocs", kParlocs));
    ASSERT_EQ(p.pindex.size(), 3u);
    EXPECT_EQ(p.pnums.at("2"), 2); // a second folio 2 keeps the first page
    EXPECT_EQ(p.pnumorder, (std::vector<std::string>{"1", "2", "2"}));
    ASSERT_EQ(p.items.size(), 4u);
    const ParItem& a = *p.items[0];
    EXPECT_EQ(a.ref, "GEN1.1");
    ASSERT_EQ(a.rects.size(), 1u);
    EXPECT_EQ(a.rects[0], (ParRect{1, 50, 542, 200, 500}));
    const ParItem& b = *p.items[1];
    EXPECT_EQ(b.lines, 5);
    ASSERT_EQ(b.rects.size(), 2u); // one per column, none empty
    EXPECT_EQ(b.rects[0], (ParRect{1, 50, 500, 200, 100}));
    EXPECT_EQ(b.rects[1], (ParRect{1, 220, 550, 370, 520}));
    // Page 2: the figure and the paragraph going on below it.
    const ParItem* fig = nullptr;
    const ParItem* c = nullptr;
    for (const auto& it : p.items)
        (it->figure ? fig : c) = it.get();
    ASSERT_TRUE(fig);
    EXPECT_TRUE(fig->wide && fig->limit);
    EXPECT_EQ(fig->size, (std::pair<double, double>{150, 100}));
    EXPECT_EQ(fig->rects[0], (ParRect{2, 50, 500, 200, 400}));
    EXPECT_EQ(c->rects.back(), (ParRect{2, 50, 400, 200, 300}));

    EXPECT_EQ(p.findPos(1, 100, 520).item, &a);
    EXPECT_EQ(p.findPos(1, 300, 540).item, &b);
    EXPECT_EQ(p.findPos(1, 300, 50).item, nullptr);
    EXPECT_EQ(p.getyrects(1, 600 - 510).size(), 1u);
    EXPECT_EQ(p.getParasByColumnOrParref(1, nullptr, 2).size(), 1u);
    EXPECT_TRUE(p.getParasByColumnOrParref(0, nullptr, 1).empty());
    // The previous page's last rectangle comes first.
    auto withLast = p.getParas(2, true);
    ASSERT_FALSE(withLast.empty());
    EXPECT_EQ(withLast[0].second->pagenum, 1);
    EXPECT_EQ(*p.get_folio(3), "2");
    EXPECT_FALSE(p.get_folio(4));
}

TEST(Parlocs, DestinationsOfPoints)
{
    TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("a.parlocs", kParlocs));
    Dests d;
    p.load_dests(d);
    ASSERT_EQ(p.dests[1].size(), 2u);
    EXPECT_EQ(p.dests[1][0].name, "GEN 1.1");
    p.load_page(1);
    // Points belong to the nearest destination above them.
    EXPECT_EQ(p.findPos(1, 100, 520).dest, "GEN 1.1");
    EXPECT_EQ(p.findPos(1, 150, 495).dest, "GEN 1.2");
}

// A diglot: the sides' pieces come by turns, each after its column; a
// paragraph's end is recorded in its last line and its length with the
// side's next piece. R's second paragraph goes on over the page break;
// after the group a heading stands across the page. Page 3 is a right-hand
// page of facing pages, which has no column of its own.
const char* kDiglot = R"(\@pgstart{1}{}{400pt}{600pt}
\@colstart{}{}{300pt}{50pt}{550pt}
\@Poly@colstart{}{530pt}{140pt}{50pt}{550pt}{L}
\@parstart{JON1.1}{p}{p}{12pt}{}{540pt}
\@Poly@colstart{}{530pt}{140pt}{210pt}{550pt}{R}
\@parstart{JONR1.1}{p}{p}{12pt}{}{540pt}
\@Poly@colstart{}{518pt}{140pt}{50pt}{528pt}{L}
\@parend{0}{}{520pt}{0pt}
\@Poly@colstart{}{518pt}{140pt}{210pt}{528pt}{R}
\@parend{0}{}{520pt}{0pt}
\@Poly@colstart{}{506pt}{140pt}{50pt}{516pt}{L}
\@parlen{JON1.1}{1}{2}{p}
\@parstart{JON1.2}{p}{q1}{12pt}{}{508pt}
\@parend{0}{}{508pt}{0pt}
\@Poly@colstart{}{506pt}{140pt}{210pt}{516pt}{R}
\@parlen{JONR1.1}{1}{2}{p}
\@parstart{JONR1.2}{p}{q2}{12pt}{}{508pt}
\@Poly@colstart{}{494pt}{140pt}{50pt}{504pt}{L}
\@parlen{JON1.2}{1}{1}{q1}
\@Poly@colstart{}{100pt}{140pt}{210pt}{504pt}{R}
\@colstop{350pt}{90pt}
\@parpageend{}
\@pgstart{2}{}{400pt}{600pt}
\@colstart{}{}{300pt}{60pt}{550pt}
\@Poly@colstart{}{530pt}{140pt}{220pt}{550pt}{R}
\@parend{0}{}{530pt}{0pt}
\@Poly@colstart{}{518pt}{140pt}{220pt}{528pt}{R}
\@parlen{JONR1.2}{1}{40}{q2}
\@Poly@colstop{}{}
\@parstart{JON2.0}{s}{s1}{12pt}{}{500pt}
\@parend{1}{}{500pt}{0pt}
\@parlen{JON2.0}{1}{1}{s1}
\@colstop{360pt}{90pt}
\@parpageend{}
\@pgstart{3}{}{400pt}{600pt}
\@Poly@colstart{}{530pt}{300pt}{50pt}{550pt}{R}
\@parstart{JONR3.1}{p}{p}{12pt}{}{540pt}
\@Poly@colstart{}{300pt}{300pt}{50pt}{528pt}{R}
\@parpageend{}
)";

TEST(Parlocs, DiglotSidesHaveTheirOwnColumns)
{
    TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("d.parlocs", kDiglot));
    std::map<std::string, const ParItem*> by;
    for (const auto& it : p.items)
        by[it->ref + "[" + std::to_string(it->parnum.value_or(0)) + "]"] = it.get();
    ASSERT_EQ(by.size(), 6u);
    const ParItem& l1 = *by.at("JON1.1[1]");
    const ParItem& r1 = *by.at("JONR1.1[1]");
    ASSERT_EQ(l1.rects.size(), 1u);
    ASSERT_EQ(r1.rects.size(), 1u);
    EXPECT_EQ(l1.rects[0], (ParRect{1, 50, 552, 190, 520}));
    EXPECT_EQ(r1.rects[0], (ParRect{1, 210, 552, 350, 520}));
    EXPECT_EQ(r1.lines, 2);
    EXPECT_EQ(by.at("JON1.2[1]")->rects[0], (ParRect{1, 50, 520, 190, 508}));
    // Over the page: to the lowest of its pieces, then from the side's top.
    const ParItem& r2 = *by.at("JONR1.2[1]");
    EXPECT_EQ(r2.mrk, "q2");
    EXPECT_EQ(r2.lines, 40);
    ASSERT_EQ(r2.rects.size(), 2u);
    EXPECT_EQ(r2.rects[0], (ParRect{1, 210, 520, 350, 100}));
    EXPECT_EQ(r2.rects[1], (ParRect{2, 220, 550, 360, 530}));
    // After the group, across the page's column.
    EXPECT_EQ(by.at("JON2.0[1]")->rects[0], (ParRect{2, 60, 512, 360, 500}));
    // The right-hand page's side, to the end of its pieces.
    EXPECT_EQ(by.at("JONR3.1[0]")->rects[0], (ParRect{3, 50, 552, 350, 300}));
    // Each paragraph knows its text (the page's own none).
    EXPECT_EQ(l1.side, "L");
    EXPECT_EQ(r2.side, "R");
    EXPECT_EQ(by.at("JON2.0[1]")->side, "");
    EXPECT_EQ(by.at("JONR3.1[0]")->side, "R");

    // Hit tests find each side's paragraph.
    EXPECT_EQ(p.findPos(1, 100, 530).item, &l1);
    EXPECT_EQ(p.findPos(1, 300, 530).item, &r1);
    EXPECT_EQ(p.findPos(1, 300, 200).item, &r2);
    EXPECT_EQ(p.findPos(1, 100, 200).item, nullptr);
    EXPECT_EQ(p.findPos(2, 300, 540).item, &r2);
    EXPECT_EQ(p.findPos(3, 200, 400).item, by.at("JONR3.1[0]"));
}

// A right-to-left page: the left column, written first, is read after the
// right one; the first paragraph of each column was recorded at the
// position before it (the end of the column written before), and starts
// at its column's top.
TEST(Parlocs, RightToLeftColumnsStartAtTheirTops)
{
    TempDir tmp;
    Paragraphs p;
    p.readParlocs(tmp.write("r.parlocs", R"(\@pgstart{1}{}{400pt}{600pt}
\@colstart{}{}{150pt}{50pt}{550pt}
\@parstart{MRK1.3}{p}{p}{12pt}{}{95pt}
\@parend{3}{}{400pt}{0pt}
\@parlen{MRK1.3}{1}{3}{p}
\@colstop{200pt}{100pt}
\@colstart{}{}{150pt}{220pt}{550pt}
\@parstart{MRK1.1}{p}{p}{12pt}{}{95pt}
\@parend{2}{}{526pt}{0pt}
\@parlen{MRK1.1}{1}{2}{p}
\@parstart{MRK1.2}{p}{p}{12pt}{}{514pt}
\@parend{30}{}{100pt}{0pt}
\@parlen{MRK1.2}{1}{30}{p}
\@colstop{370pt}{100pt}
\@parpageend{}
)"),
                  true);
    std::map<std::string, const ParItem*> by;
    for (const auto& it : p.items)
        by[it->ref] = it.get();
    ASSERT_EQ(by.size(), 3u);
    EXPECT_EQ(by.at("MRK1.1")->rects.at(0), (ParRect{1, 220, 550, 370, 526}));
    EXPECT_EQ(by.at("MRK1.2")->rects.at(0), (ParRect{1, 220, 526, 370, 100}));
    EXPECT_EQ(by.at("MRK1.3")->rects.at(0), (ParRect{1, 50, 550, 200, 400}));
    EXPECT_EQ(p.findPos(1, 300, 540).item, by.at("MRK1.1"));
    EXPECT_EQ(p.findPos(1, 100, 540).item, by.at("MRK1.3"));
}

TEST(Parlocs, MissingFileIsEmpty)
{
    Paragraphs p;
    p.readParlocs(std::nullopt);
    EXPECT_TRUE(p.isEmpty());
    p.readParlocs(std::filesystem::path("/nonexistent/x.parlocs"));
    EXPECT_TRUE(p.isEmpty());
}
