#include "inkstave/detail/reversify.h"
#include "inkstave/usx.h"
#include "inkstave/vrsconv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using namespace inkstave;

namespace {

const char* kBook = "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\s1 Heading\n\\tr \\tc1 cell\n\\p \\v 1 c\n"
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
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\p \\v 3 c\n\\c 2\n\\s1 Heading\n\\tr \\tc1 cell\n"
              "\\p \\v 1 d\n");
    // With keep the old numbers are published, with chnums the old chapter too.
    EXPECT_EQ(convert(kBook, "GEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 2:1\n", true, true),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\p \\v 3 \\vp 2:1\\vp* c\n\\c 2\n\\s1 Heading\n\\tr \\tc1 "
              "cell\n\\p \\v 1 \\vp 2\\vp* d\n");
}

TEST(Reversify, NothingLostWhenNoTargetChapterBeginsThere)
{
    // All of chapter 2 falls into chapter 1: its marker goes, its heading and
    // table stay where they were.
    EXPECT_EQ(convert(kBook, "GEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 1:4\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\s1 Heading\n\\tr \\tc1 cell\n\\p \\v 3 c\n\\p \\v 4 d\n");
}

TEST(Reversify, MergesSplitsAndSameMap)
{
    const std::string book = "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b \\v 3 c \\v 4 e\n";
    // Two source verses that are one target verse become one marker; the next
    // is still renumbered.
    EXPECT_EQ(convert(book, "GEN 1:3 = GEN 1:2\nGEN 1:4 = GEN 1:3\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b c \\v 3 e\n");
    // A target chapter that begins inside a paragraph splits it: the rest
    // goes on after the chapter marker without a break.
    EXPECT_EQ(convert(book, "GEN 1:3 = GEN 2:1\nGEN 1:4 = GEN 2:2\n"),
              "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\nb \\v 1 c \\v 2 e\n");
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

TEST(Reversify, MovedChapterStillSetsTheSourceChapter)
{
    // Chapter 2 begins one verse earlier in the target: its marker and heading
    // move ahead, and the verses after its old place are still read as
    // chapter 2 of the source.
    auto doc = USX::fromUsfmText("\\id GEN\n\\c 1\n\\p \\v 1 a \\v 2 b \\v 3 c\n\\c 2\n\\s1 Head\n\\p \\v 1 d \\v 2 e\n"
                                 "\\p \\v 3 f\n");
    auto src = Versification::fromText("GEN 1:3 2:3\nGEN 1:3 = GEN 2:1\nGEN 2:1-3 = GEN 2:2-4\n");
    doc->reversify(src.get(), nullptr);
    EXPECT_EQ(doc->outUsfm(), "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\s1 Head\n\\nb \\v 1 c\n"
                              "\\p \\v 2 d \\v 3 e\n\\p \\v 4 f\n");
}

namespace {

// "c:v" of every verse marker in document order, chapter numbers as "c".
std::vector<std::string> numbering(const ParentElement& root)
{
    std::vector<std::string> seq;
    std::string ch = "0";
    const_cast<ParentElement&>(root).iter([&](ParentElement& e) {
        if (e.tag == "chapter") {
            ch = e.get("number");
            seq.push_back(ch);
        } else if (e.tag == "verse") {
            seq.push_back(ch + ":" + e.get("number"));
        }
    });
    return seq;
}

std::vector<std::string> repeats(const std::vector<std::string>& seq)
{
    std::vector<std::string> sorted = seq, res;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] == sorted[i - 1] && (res.empty() || res.back() != sorted[i]))
            res.push_back(sorted[i]);
    return res;
}

// Whether every verse of the book maps into the base numbering and back to
// itself, no two onto one.
bool reversible(const ParentElement& root, const std::string& book, const Versification& eng)
{
    std::string ch = "0";
    std::set<std::string> seen;
    bool ok = true;
    const_cast<ParentElement&>(root).iter([&](ParentElement& e) {
        if (e.tag == "chapter")
            ch = e.get("number");
        if (e.tag != "verse" || !ok)
            return;
        const RefItem r = parseRef(book + " " + ch + ":" + e.get("number"));
        const RefItem t = eng.remap(r);
        ok = itemEqual(eng.remap(t, nullptr, true), r) && seen.insert(itemFirst(t).str()).second;
    });
    return ok;
}

} // namespace

// The round trip a user runs: two commands, each writing files, the second
// reading what the first wrote.
TEST(Reversify, SharedBooksRoundTripThroughTheBaseNumberingInFiles)
{
    const std::string engFile = toolkitDataDir() + "/eng.vrs";
    auto eng = Versification::fromFile(engFile);
    qs::testing::TempDir tmp;
    const auto base = tmp.path / "base", back = tmp.path / "back";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(back);
    std::ostringstream out, err;
    ASSERT_EQ(vrsconvMain({QS_SHARED_BSB, "-f", engFile, "-o", base.string()}, out, err), 0) << err.str();
    ASSERT_EQ(vrsconvMain({base.string(), "-t", engFile, "-o", back.string()}, out, err), 0) << err.str();
    int books = 0, reversibleBooks = 0;
    for (const auto& f : std::filesystem::directory_iterator(QS_SHARED_BSB)) {
        if (f.path().extension() != ".usfm")
            continue;
        ++books;
        auto doc = readFile(f.path().string());
        ASSERT_TRUE(doc && doc->xml) << f.path();
        const std::string book = doc->book().value_or("");
        const std::vector<std::string> before = numbering(*doc->xml);
        const std::string text = doc->outUsfm();
        const bool rev = reversible(*doc->xml, book, *eng);
        auto inBase = readFile(base / f.path().filename());
        EXPECT_EQ(repeats(numbering(*inBase->xml)), std::vector<std::string>{}) << book << " in the base numbering";
        auto backAgain = readFile(back / f.path().filename());
        const std::vector<std::string> after = numbering(*backAgain->xml);
        EXPECT_EQ(repeats(after), std::vector<std::string>{}) << book << " back in the English numbering";
        if (rev) {
            ++reversibleBooks;
            const auto diff = std::mismatch(after.begin(), after.end(), before.begin(), before.end());
            EXPECT_TRUE(diff.first == after.end() && diff.second == before.end())
                << book
                << " does not come back as it was: " << (diff.first == after.end() ? std::string("(end)") : *diff.first)
                << " in place of " << (diff.second == before.end() ? std::string("(end)") : *diff.second);
            // The text too: paragraphs, headings and chapter markers where
            // they were.
            const std::string backText = qs::testing::readFile(back / f.path().filename());
            const auto at = std::mismatch(backText.begin(), backText.end(), text.begin(), text.end());
            const auto from = static_cast<std::size_t>(std::max<long>(0, at.second - text.begin() - 60));
            EXPECT_TRUE(backText == text) << book << " differs from its text after: " << text.substr(from, 120);
        }
    }
    EXPECT_EQ(books, 66);
    EXPECT_GT(reversibleBooks, 50);
}

TEST(Reversify, ConverterWritesToStandardOutput)
{
    qs::testing::TempDir tmp;
    const auto book = tmp.write("GEN.usfm", "\\id GEN\n\\c 1\n\\p \\v 1 a \\v 2 b \\v 3 c\n");
    const auto vrs = tmp.write("src.vrs", "GEN 1:3\nGEN 1:3 = GEN 1:2\n");
    std::ostringstream out, err;
    EXPECT_EQ(vrsconvMain({book.string(), "-f", vrs.string(), "-o", "-"}, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b c\n");
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// A verse that the base numbering merges with the next one keeps its first
// number on the way back, in its own chapter: ISA 63:19 (64:1 merged into
// it) as 2CO 13:12 and PSA 13:5.
TEST(Reversify, MergedVerseKeepsItsFirstNumberThroughTheBase)
{
    auto eng = Versification::fromFile(toolkitDataDir() + "/eng.vrs");
    struct Case {
        const char* book;
        const char* chapter;
        const char* merged;    // the verse the other is merged into
        const char* firstText; // how its text begins
        const char* last;      // the chapter's last verse after the round trip
    } cases[] = {
        {"ISA", "63", "63:19", "We have become like those", "63:19"},
        {"2CO", "13", "13:12", "Greet one another", "13:14"},
        {"PSA", "13", "13:5", "But I have trusted", "13:5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.book);
        auto doc = readFile(std::string(QS_SHARED_BSB) + "/" + c.book + ".usfm");
        doc->reversify(eng.get(), nullptr);
        doc->reversify(nullptr, eng.get());
        const std::vector<std::string> seq = numbering(*doc->xml);
        const auto ch = std::find(seq.begin(), seq.end(), std::string(c.chapter));
        ASSERT_NE(ch, seq.end());
        auto end =
            std::find_if(ch + 1, seq.end(), [](const std::string& s) { return s.find(':') == std::string::npos; });
        ASSERT_NE(end, ch + 1);
        EXPECT_EQ(*(end - 1), c.last);
        EXPECT_NE(std::find(ch, end, std::string(c.merged)), end);
        const std::string verse = std::string(c.book) + " " + c.merged;
        EXPECT_EQ(doc->gettext(RefList(verse).items).find(c.firstText), 0u) << doc->gettext(RefList(verse).items);
    }
}
