// Adjustment lists: the ".adj" line format, the order of rows and the edits.
#include "../core/tempdir.h"
#include "layout/adjlist.h"
#include "services/files/fileio.h"

#include <gtest/gtest.h>

using namespace qs;
using qs::testing::TempDir;

// Checks adjustment lists from single lines up to whole files and edits in memory. Lines are
// parsed, compared field by field and written back; a list is then read from a temporary file,
// sorted, emptied and saved. The last test runs its edits on one list, so each expected value
// builds on the edits before it.
TEST(AdjList, LinesReadAndWritten)
{
    struct Case {
        const char* in;
        std::optional<AdjRow> row;
        const char* out;
    };
    // The row keeps "1:2" as read and only the written line has "1.2". A note without a marker is
    // parsed but not written back.
    const Case cases[] = {
        {"GEN 1:2 -1[2] % \\p 95 note", AdjRow{"GEN", "1:2", 2, "-1", "p", 95, "note"}, "GEN 1.2 -1[2] % \\p 95 note"},
        {"GENL 3.4 +1", AdjRow{"GENL", "3.4", 1, "+1", "", 100, ""}, "GENL 3.4 +1"},
        {"GEN 3.4 +1 % just a note", AdjRow{"GEN", "3.4", 1, "+1", "", 100, "just a note"}, "GEN 3.4 +1"},
        {"GEN 3.4 +-0 % \\p 100 ", AdjRow{"GEN", "3.4", 1, "+-0", "p", 100, ""}, "GEN 3.4 +-0 % \\p 100 "},
        {"GEN 3.4", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto r = parseAdjLine(c.in);
        EXPECT_EQ(r, c.row) << c.in;
        if (r) {
            EXPECT_EQ(adjLine(*r), c.out);
            auto again = parseAdjLine(adjLine(*r));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->paragraph, r->paragraph);
        }
    }
}

TEST(AdjList, ReadSortsAndSaveOfAnEmptyListDeletes)
{
    TempDir tmp;
    // As text, 10.1 would sort before 2.10; the expected order compares chapter and verse as
    // numbers, then paragraph, which is 1 when no bracket gives it.
    const auto f = tmp.write("l.adj", "GEN 10.1 +1\nGEN 2.10 -1\nGEN 1.1 +1[2]\nGEN 1.2 0\nGEN 1.1 +1\n");
    AdjList l(100, 95, 105);
    l.readAdjlist(f);
    std::vector<std::string> order;
    for (const auto& r : l.rows())
        order.push_back(r.reference + "[" + std::to_string(r.paragraph) + "]");
    EXPECT_EQ(order, (std::vector<std::string>{"1.1[1]", "1.1[2]", "1.2[1]", "2.10[1]", "10.1[1]"}));
    while (l.size())
        l.rows().remove(0);
    l.save();
    EXPECT_FALSE(std::filesystem::exists(f));
    tmp.write("bad.adj", "GEN 1.1 +1 \xff\n");
    EXPECT_THROW(l.readAdjlist(tmp.path / "bad.adj"), std::runtime_error);
}

TEST(AdjList, EditsThroughParagraphReferences)
{
    AdjList l(100, 95, 105);
    EXPECT_FALSE(l.getinfo(std::string("GEN 1.1")));
    const auto info = l.getinfo(std::string("GEN 1.1"), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stretch, "0");
    EXPECT_EQ(info->expansion, 100);
    EXPECT_TRUE(l.changed);
    struct Step {
        int offset;
        const char* want;
    };
    // Offsets add up from "0": -1 gives "-1", +1 gives "-0" with the sign kept, +2 gives "2"
    // without a plus.
    const Step steps[] = {{-1, "-1"}, {1, "-0"}, {2, "2"}};
    for (const auto& s : steps) {
        l.increment(std::string("GEN 1.1"), s.offset, std::string("p"));
        EXPECT_EQ(l.rows()[0].stretch, s.want);
    }
    EXPECT_EQ(l.rows()[0].marker, "p");
    // Paragraph 1 already has a row, so it is overwritten and the size stays 1.
    l.setval("GEN", "1.1", 1, "+1", "q", 97);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l.rows()[0].stretch, "+1");
    l.increment(std::size_t{0}, -1);
    EXPECT_EQ(l.rows()[0].stretch, "+0");
    l.rows()[0].stretch = "+1";
    l.increment(std::size_t{0}, -3);
    EXPECT_EQ(l.rows()[0].stretch, "-2");
    // 97 from the setval above, less 2, is 95.
    l.expand(std::string("GEN 1.1[1]"), -2);
    EXPECT_EQ(l.rows()[0].expansion, 95);
    l.setval("GEN", "1.1", 2, "-1", "");
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(l.rows()[1].paragraph, 2);
}
