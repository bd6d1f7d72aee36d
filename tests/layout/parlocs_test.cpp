// Paragraph locations read from a small ".parlocs" file, hit tests and
// named destinations.
#include "../core/tempdir.h"
#include "layout/parlocs.h"

#include <gtest/gtest.h>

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

TEST(Parlocs, MissingFileIsEmpty)
{
    Paragraphs p;
    p.readParlocs(std::nullopt);
    EXPECT_TRUE(p.isEmpty());
    p.readParlocs(std::filesystem::path("/nonexistent/x.parlocs"));
    EXPECT_TRUE(p.isEmpty());
}
