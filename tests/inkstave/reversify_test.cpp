#include "inkstave/reversify.h"
#include "inkstave/usx.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {

const char* kBook = "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\s1 Heading\n\\tr \\tc1 cell\n\n\\p \\v 1 c\n"
                    "\\p \\v 2 d\n";

std::string convert(const std::string& usfm, const std::string& vrs, bool keep = false, bool chnums = false)
{
    auto doc = USX::fromUsfmText(usfm);
    auto src = Versification::fromText("GEN 3:10 2:10\n" + vrs);
    doc->reversify(src.get(), nullptr, keep, chnums);
    return doc->outUsfm();
}

} // namespace

TEST(Reversify, ChapterMovesWithEverythingBeforeItsFirstVerse)
{
    // Source 2:1 is the target's 1:3: chapter 2 begins one verse later, and
    // its heading and the table before its first verse go with it.
    EXPECT_EQ(convert(kBook, "GEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 2:1\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\p \\v 3 c\n\\c 2\n\\s1 Heading\n\\tr \\tc1 cell\n\n"
              "\\p \\v 1 d\n");
    // With keep the old numbers are published, with chnums the old chapter too.
    EXPECT_EQ(convert(kBook, "GEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 2:1\n", true, true),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\p \\v 3 \\vp 2:1\\vp* c\n\\c 2\n\\s1 Heading\n\\tr \\tc1 "
              "cell\n\n\\p \\v 1 \\vp 2\\vp* d\n");
}

TEST(Reversify, NothingLostWhenNoTargetChapterBeginsThere)
{
    // All of chapter 2 falls into chapter 1: its marker goes, its heading and
    // table stay where they were.
    EXPECT_EQ(convert(kBook, "GEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 1:4\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\s1 Heading\n\\tr \\tc1 cell\n\n\\p \\v 3 c\n\\p \\v 4 d\n");
}

TEST(Reversify, MergesSplitsAndSameMap)
{
    const std::string book = "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b \\v 3 c \\v 4 e\n";
    // Two source verses that are one target verse become one marker; the next
    // is still renumbered.
    EXPECT_EQ(convert(book, "GEN 1:3 = GEN 1:2\nGEN 1:4 = GEN 1:3\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b c \\v 3 e\n");
    // A target chapter that begins inside a paragraph splits it.
    EXPECT_EQ(convert(book, "GEN 1:3 = GEN 2:1\nGEN 1:4 = GEN 2:2\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\p \\v 1 c \\v 2 e\n");
    // Same mapping: unchanged.
    auto doc = USX::fromUsfmText(book);
    auto a = Versification::fromText("GEN 1:4\nGEN 1:4 = GEN 1:3\n");
    auto b = Versification::fromText("GEN 1:4\nGEN 1:4 = GEN 1:3\n");
    const std::string before = doc->outUsfm();
    doc->reversify(a.get(), b.get());
    EXPECT_EQ(doc->outUsfm(), before);
}

TEST(Reversify, RealBookIntoTheBaseNumbering)
{
    auto doc = readFile(std::string(QS_SHARED_BSB) + "/MAL.usfm");
    auto eng = Versification::fromFile(toolkitDataDir() + "/eng.vrs");
    const std::string text = doc->gettext(RefList("MAL 4:1-6").items);
    doc->reversify(eng.get(), nullptr, true);
    const std::string out = doc->outUsfm();
    EXPECT_EQ(out.find("\\c 4"), std::string::npos);
    EXPECT_NE(out.find("\\v 24 \\vp 6\\vp* And he will turn"), std::string::npos);
    EXPECT_NE(out.find("\\s1 The Day of the LORD\n\\r (\\ref Zephaniah"), std::string::npos);
    EXPECT_EQ(doc->gettext(RefList("MAL 3:19-24").items).substr(0, 40), text.substr(0, 40));
}
