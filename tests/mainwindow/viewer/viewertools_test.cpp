// The Viewer pages' editing aids without a display: the shortcut table,
// the comment toggle, code points, snippets and their catalogue, the
// tatweel rule.
#include "mainwindow/viewer/viewertools.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"

#include <gtest/gtest.h>

using namespace qs;
using namespace qs::viewer;

// The page number decides whether a key acts at all and which marker it brings: "0" comments with
// \rem on page 0 and with # on page 5, but gives None on page 2.
TEST(ViewerTools, ShortcutsByPage)
{
    struct Case {
        int page;
        const char* key;
        Action action;
        const char* marker;
    };
    const Case cases[] = {
        {0, "0", Action::Comment, "\\rem"}, {0, "comma", Action::Comment, "\\rem"},
        {5, "0", Action::Comment, "#"},     {7, "comma", Action::Comment, "%"},
        {4, "x", Action::CodePoints, ""},   {4, "minus", Action::Smaller, ""},
        {3, "d", Action::None, ""},         {2, "0", Action::None, ""},
        {1, "x", Action::None, ""},         {6, "grave", Action::Tatweel, ""},
        {0, "Down", Action::MoveDown, ""},  {0, "q", Action::None, ""},
    };
    for (const auto& c : cases) {
        const auto s = shortcutFor(c.page, c.key);
        EXPECT_EQ(s.action, c.action) << c.page << " " << c.key;
        EXPECT_EQ(s.marker, c.marker) << c.page << " " << c.key;
    }
}

TEST(ViewerTools, CommentToggleAndCodePoints)
{
    // Removing the marker also takes the blanks behind it, here two, while adding puts in a single
    // one, so toggling twice need not restore the spacing.
    EXPECT_EQ(toggleComment("\\rem  \\mt1 Title\n", "\\rem"), "\\mt1 Title\n");
    EXPECT_EQ(toggleComment("\\mt1 Title\n", "\\rem"), "\\rem \\mt1 Title\n");
    // Only whether the line begins with the marker counts.
    EXPECT_EQ(toggleComment("\\remark x", "\\rem"), "ark x");
    EXPECT_EQ(toggleComment("key = 1", "#"), "# key = 1");

    EXPECT_EQ(codePoints("abc"), "\\u0061\\u0062\\u0063");
    EXPECT_EQ(codePoints("\xF0\x9D\x90\x80"), "\\u1D400"); // beyond U+FFFF: five digits
    // Each "a" becomes six characters, so a size of 120 means that the output stops after 20 code
    // points.
    EXPECT_EQ(codePoints(std::string(25, 'a')).size(), 20u * 6);
}

TEST(ViewerTools, SnippetsOnceRepeatedAndCapped)
{
    // One pass turns the "ab" at the end of "aab" into "b", leaving "ab"; repeating matches that
    // new "ab" again and ends at "b".
    EXPECT_EQ(applySnippet("aab\n", "ab > b", false), "ab\n");
    EXPECT_EQ(applySnippet("aab\n", "ab > b", true), "b\n");
    // A replacement that keeps matching never settles: nothing is applied.
    EXPECT_EQ(applySnippet("x\n", "x > xx", true), std::nullopt);
    // After C++ unescaping the snippet reads ^\\p > \\pc, so each side still escapes its backslash
    // for the pattern syntax.
    EXPECT_EQ(applySnippet("\\p text\n", "^\\\\p > \\\\pc", false), "\\pc text\n");
    EXPECT_EQ(applySnippet("x", "no separator", false), std::nullopt);
    EXPECT_EQ(applySnippet("x", "( > y", false), std::nullopt); // a broken pattern
}

TEST(ViewerTools, TatweelRuleEscapesQuotes)
{
    EXPECT_EQ(tatweelRule("  GEN 1:1 ", "word", " wo\u0640rd "), "at GEN 1:1 'word' > 'wo\u0640rd'");
    EXPECT_EQ(tatweelRule("", "it's", "it\u0640's"), "at ??? 'it\\'s' > 'it\u0640\\'s'");
}

// A record needs its fields to be present, not filled: "b" is kept with an empty Description,
// while "a" lacks two fields and is dropped.
TEST(ViewerTools, ShippedCatalogueReads)
{
    const auto all = parseCodelets(readFileBytes(dataDir() / "codelets.json"));
    ASSERT_FALSE(all.empty());
    bool front = false;
    for (const auto& c : all) {
        front = front || c.category == "Front";
        EXPECT_FALSE(c.label.empty());
        if (c.type.starts_with("method")) {
            EXPECT_EQ(c.text(), "showMakeTatweelRuleDialog");
        }
        // An optional is tested here, so the entry must split and compile as a snippet; whether it
        // changes this sample text is not checked.
        if (c.type.starts_with("line") || c.type.starts_with("global")) {
            EXPECT_TRUE(applySnippet("\\p x\n", c.text(), false)) << c.label;
        }
    }
    EXPECT_TRUE(front);
    // Records without their required fields are left out.
    EXPECT_EQ(
        parseCodelets(R"({"Front": {"G": [{"Label": "a"}, {"Label": "b", "Description": "", "Type": "x"}]}})").size(),
        1u);
}
