#include "inkstave/usx.h"
#include "inkstave/usxmilestones.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {

// Compact form of the root's children: tags with sid/eid/vid/number.
std::string shape(const ParentElement& el)
{
    std::string s;
    for (const auto& c : el.children()) {
        std::string t = c->tag == "para" ? c->get("style") : c->tag;
        if (c->attrib.has("number"))
            t += c->get("number");
        if (c->attrib.has("eid"))
            t += "/" + c->get("eid");
        if (c->attrib.has("vid"))
            t += "@" + c->get("vid");
        const std::string inner = shape(*c);
        s += (s.empty() ? "" : " ") + t + (inner.empty() ? "" : "(" + inner + ")");
    }
    return s;
}

std::string esids(const std::string& usfm)
{
    auto doc = USX::fromUsfmText(usfm);
    doc->addesids();
    return shape(*doc->xml);
}

} // namespace

TEST(Milestones, EndMilestonesAndVids)
{
    struct Case {
        const char* usfm;
        const char* shape;
    } cases[] = {
        // Two verses in one paragraph.
        {"\\id GEN\n\\c 1\n\\p \\v 1 a \\v 2 b\n",
         "book chapter1 p(verse1 verse/GEN 1:1 verse2 verse/GEN 1:2) chapter/GEN 1"},
        // Verse 3 ends before a heading that a new paragraph with verse 4 follows.
        {"\\id GEN\n\\c 1\n\\p \\v 3 a\n\\s1 H\n\\p \\v 4 b\n",
         "book chapter1 p(verse3 verse/GEN 1:3) s1 p(verse4 verse/GEN 1:4) chapter/GEN 1"},
        // Verse 3 goes on past the heading into text before verse 4.
        {"\\id GEN\n\\c 1\n\\p \\v 3 a\n\\s1 H\n\\p more \\v 4 b\n",
         "book chapter1 p(verse3) s1@GEN 1:3 p@GEN 1:3(verse/GEN 1:3 verse4 verse/GEN 1:4) chapter/GEN 1"},
        // The last verse ends inside the final table's last row.
        {"\\id GEN\n\\c 1\n\\p \\v 1 a\n\\tr \\tc1 x\n\\tr \\tc1 y\n",
         "book chapter1 p(verse1) table@GEN 1:1(row(cell) row(cell verse/GEN 1:1)) chapter/GEN 1"},
        // A verse that a table continues ends in its row; one that a cell
        // starts ends before it, in its paragraph.
        {"\\id GEN\n\\c 1\n\\p \\v 1 a:\n\\tr \\tc1 x \\tc2 y\n\\p \\v 2 b\n",
         "book chapter1 p(verse1) table@GEN 1:1(row(cell cell verse/GEN 1:1)) p(verse2 verse/GEN 1:2) chapter/GEN 1"},
        {"\\id GEN\n\\c 1\n\\p \\v 1 a:\n\\tr \\tc1 \\v 2 x \\tc2 y\n\\p \\v 3 b\n",
         "book chapter1 p(verse1 verse/GEN 1:1) table(row(cell(verse2) cell(verse/GEN 1:2))) p(verse3 verse/GEN 1:3) "
         "chapter/GEN 1"},
        // A verse begun in a cell runs on through the cells and rows after it,
        // up to the next verse, in a later row's cell.
        {"\\id GEN\n\\c 1\n\\p \\v 1 a\n\\tr \\tc1 \\v 2 x \\tc2 y\n\\tr \\tc1 z\n"
         "\\tr \\tc1 w \\tc2 \\v 3 v\n",
         "book chapter1 p(verse1 verse/GEN 1:1) table(row(cell(verse2) cell) row@GEN 1:2(cell) "
         "row@GEN 1:2(cell cell(verse/GEN 1:2 verse3 verse/GEN 1:3))) chapter/GEN 1"},
        // Three chapters: end milestones before chapters 2 and 3 and at the end.
        {"\\id GEN\n\\c 1\n\\p \\v 1 a\n\\c 2\n\\p \\v 1 b\n\\c 3\n\\p \\v 1 c\n",
         "book chapter1 p(verse1 verse/GEN 1:1) chapter/GEN 1 chapter2 p(verse1 verse/GEN 2:1) chapter/GEN 2 "
         "chapter3 p(verse1 verse/GEN 3:1) chapter/GEN 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(esids(c.usfm), c.shape) << c.usfm;
}

TEST(Milestones, RerunAndExistingEndMilestonesGiveValidUsx)
{
    auto doc = USX::fromUsfmText("\\id gen\n\\c 1\n\\p \\v 1 a\n\\c 2\n\\p \\v 1 b \\v 2 c\n");
    doc->addesids();
    const std::string once = shape(*doc->xml);
    EXPECT_EQ(once, "book chapter1 p(verse1 verse/GEN 1:1) chapter/GEN 1 chapter2 p(verse1 verse/GEN 2:1 verse2 "
                    "verse/GEN 2:2) chapter/GEN 2");
    EXPECT_EQ((*doc->xml)[0].get("code"), "GEN");
    // Read back from USX and annotated again: one end milestone per chapter and verse.
    auto again = USX::fromUsx(doc->outUsx());
    again->addesids();
    EXPECT_EQ(shape(*again->xml), once);
    // force reuses an existing verse end milestone.
    again->addesids(true);
    EXPECT_EQ(shape(*again->xml), once);
    // No book: only the version is set.
    auto bare = USX::fromUsx("<usx><para style=\"p\">x</para></usx>");
    EXPECT_EQ(bare->addesids(), nullptr);
    EXPECT_EQ(bare->xml->get("version"), "3.0");
}

TEST(Milestones, ReferenceAnnotationAndBridges)
{
    auto doc = USX::fromUsfmText("\\id GEN\n\\mt1 Title\n\\c 1\n\\s1 Head\n\\p \\v 1 a\n\\p \\v 5-6 b \\v 7a c\n"
                                 "\\s1 Closing\n");
    doc->addorncv();
    ASSERT_TRUE(doc->bridges);
    EXPECT_EQ(doc->bridges->size(), 2u);
    EXPECT_EQ(itemStr(doc->bridges->at(Ref("GEN", 1, 6))), "GEN 1:5-6");
    auto at = [&](std::size_t i) {
        const RefPos* rp = refPos((*doc->xml)[i].pos);
        return rp && rp->ref ? itemStr(*rp->ref) : std::string("-");
    };
    EXPECT_EQ(at(3), "GEN 1:1"); // the heading takes the next verse paragraph's reference
    EXPECT_EQ(at(4), "GEN 1:1");
    EXPECT_EQ(at(5), "GEN 1:5-6");
    EXPECT_EQ(at(6), "GEN 1:7a"); // a closing heading: the book's last reference
    const RefPos* v7 = refPos((*doc->xml)[5][1].pos);
    ASSERT_TRUE(v7 && v7->ref);
    EXPECT_EQ(itemStr(*v7->ref), "GEN 1:7a");
    EXPECT_GT((*doc->xml)[5].pos.l, 0); // the line is kept
    // Once only.
    (*doc->xml)[4].pos = Pos(1, 1);
    doc->addorncv();
    EXPECT_EQ(refPos((*doc->xml)[4].pos), nullptr);
    auto empty = USX::fromUsx("<usx/>");
    empty->addorncv();
    EXPECT_FALSE(empty->bridges);
}

TEST(Milestones, Indexes)
{
    auto doc = USX::fromUsfmText("\\id GEN\n\\c 1\n\\p \\k Word one\\k* \\k|key=\"kk\"\\k*\n\\c 3\n"
                                 "\\p \\ms\\za-s|aid=\"x1\"\\*\n");
    doc->addindexes();
    ASSERT_EQ(doc->indexes.chapters.size(), 4u);
    EXPECT_EQ(doc->indexes.chapters[0], nullptr);
    EXPECT_EQ(doc->indexes.chapters[2], doc->indexes.chapters[1]);
    EXPECT_EQ(doc->indexes.chapters[3]->get("number"), "3");
    EXPECT_TRUE(doc->indexes.ids.count("k.Wordone"));
    EXPECT_TRUE(doc->indexes.ids.count("k.kk"));
    auto bad = USX::fromUsx("<usx><chapter number=\"x\"/></usx>");
    EXPECT_THROW(bad->addindexes(), std::invalid_argument);
}
