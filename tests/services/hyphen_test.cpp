/*
 * Checks how a hyphenation list is gathered from hyphenatedWords.txt, saved as a TeX file, read
 * back and applied to text as soft hyphens. The tests that gather a list write the words into a
 * fresh temporary folder, load them through a fake view, then compare the kept words, the messages
 * in m1 and m2 and the files left behind. The last two put a small book behind the view, to limit
 * the list to the book's words or to add to it by syllable rules.
 */
#include "services/book/hyphen.h"

#include "fakeview.h"
#include "inkstave/text.h"
#include "services/book/usfm.h"
#include "support/tempdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qs;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Puts eight header lines before the entries in body. An entry marks its break points with "=",
// and a leading "*" marks it as approved, which is what the strict mode selects.
void writeList(const fs::path& dir, const std::string& body)
{
    std::ofstream f(dir / "hyphenatedWords.txt", std::ios::binary);
    for (int i = 0; i < 8; ++i)
        f << "#header " << i << "\n";
    f << body;
}

// The soft hyphen that hyphenate() puts at each break; it is invisible in failure output unless a
// line breaks there.
const std::string kShy = "\u00AD";

} // namespace

TEST(Hyphenation, BuildsTheListWritesTheTeXFileAndReadsItBack)
{
    fs::path d = qs::testing::freshTempDir();
    // Four of these seven entries are kept. Quotes and punctuation around a word are stripped, as
    // with "remember!", while "x=y1" is the one reported for its digit, and "ab=c" and "plain" do
    // not reach the list.
    writeList(d, "*ab=so=lute\nre=mem=ber!\nco-op=er\nab=c\nx=y1\nplain\n\"*con=ver=sa=tion,\"\n");
    qs::testing::FakeView view;
    Hyphenation h = Hyphenation::fromQSXFile(view, "TST", d);
    EXPECT_EQ(h.m1, "Hyphenation List Generated");
    EXPECT_THAT(h.m2, HasSubstr("4 words were gathered"));
    EXPECT_THAT(h.m2, HasSubstr("Note: 1 words containing non-Letters and non-Marks"));
    EXPECT_EQ(h.get("absolute"), "ab-so-lute");
    EXPECT_EQ(h.get("remember"), "re-mem-ber");
    // The "-" that belongs to the word turns into U+2010 in both key and value, so it cannot be
    // taken for a break, which the value marks with "-". has2010 tells that the list holds such a
    // word.
    EXPECT_EQ(h.get("co\u2010oper"), "co\u2010op-er");
    EXPECT_FALSE(h.contains("abc"));
    EXPECT_TRUE(h.has2010);

    fs::path tex = d / "shared" / "quireset" / "hyphen-TST.tex";
    // The file does not follow the key order of the map: the longest word stands first, and
    // "absolute" comes before "remember", which is as long.
    EXPECT_EQ(qs::testing::readFile(tex), "\\catcode\"200C=12\n\\catcode\"200D=12\n\\hyphenation{\ncon-ver-sa-tion\n"
                                          "ab-so-lute\nre-mem-ber\nco\u2010op-er\n}");

    Hyphenation back = Hyphenation::fromTeXFile("TST", d);
    EXPECT_EQ(back.wordlist, h.wordlist);
    // A missing TeX file gives an empty list and does not throw.
    EXPECT_TRUE(Hyphenation::fromTeXFile("NONE", d).empty());
}

// A list may come from elsewhere (in an archive): it is read as words, and
// what is no word of letters, marks and hyphens never reaches the list.
TEST(Hyphenation, ListFromAFileTakesOnlyWords)
{
    fs::path d = qs::testing::freshTempDir();
    fs::create_directories(d / "shared" / "quireset");
    std::ofstream(d / "shared" / "quireset" / "hyphen-TST.tex", std::ios::binary)
        << "\\catcode\"200C=12\n\\hyphenation{\nab-so-lute re-mem-ber\nx}\\input{/etc/passwd}\n50%\n"
           "--\nco\u2010op-er\n}\n\\immediate\\write16{ran}\n";
    const Hyphenation h = Hyphenation::fromTeXFile("TST", d);
    EXPECT_EQ(h.wordlist,
              (std::map<std::string, std::string>{
                  {"absolute", "ab-so-lute"}, {"remember", "re-mem-ber"}, {"co\u2010oper", "co\u2010op-er"}}));
    // The brace inside the "x}" word does not end the list, since the word after it is still read.
    // The "}" on its own line does, so the \immediate line shows up neither among the words nor
    // here. "--" is turned down for having no letters.
    EXPECT_EQ(h.notWords, (std::vector<std::string>{"x}\\input{/etc/passwd}", "50%", "--"}));
}

TEST(Hyphenation, StrictTakesOnlyApprovedWordsAndReportsProblems)
{
    fs::path d = qs::testing::freshTempDir();
    qs::testing::FakeView view;
    // This has to run before the first writeList, while the folder has no word file.
    Hyphenation missing = Hyphenation::fromQSXFile(view, "TST", d);
    EXPECT_EQ(missing.m1, "Failed to Generate Hyphenation List");
    EXPECT_THAT(missing.m2, HasSubstr("Hyphenation file not found"));

    writeList(d, "*ab=so=lute\nre=mem=ber\n");
    // The three flags are, in order: only words of the chosen books, add words by syllable rules,
    // only approved words. Here just "absolute" has the "*", so one word is left.
    Hyphenation strict = Hyphenation::fromQSXFile(view, "TST", d, false, false, true);
    EXPECT_EQ(strict.size(), 1u);
    EXPECT_EQ(strict.m1, "Hyphenation List was NOT Generated");

    writeList(d, "re=mem=ber\n");
    // Clears whatever the runs above left there, so the check at the end speaks for the empty list
    // alone.
    fs::remove_all(d / "shared");
    Hyphenation none = Hyphenation::fromQSXFile(view, "TST", d, false, false, true);
    EXPECT_EQ(none.m1, "Hyphenation List Empty");
    EXPECT_THAT(none.m2, HasSubstr("does not contain any approved entries"));
    EXPECT_THAT(none.m2, HasSubstr("Only Use Approved Hyphenation Words"));
    EXPECT_FALSE(fs::exists(d / "shared")) << "nothing is written for an empty list";
}

TEST(Hyphenation, SoftHyphensWhereTheListSays)
{
    // The map goes from the plain lower-case word to the same word with "-" at its breaks.
    Hyphenation h({{"absolute", "ab-so-lute"}, {"remember", "re-mem-ber"}});
    // Matching ignores case but keeps the letters of the text, and takes whole words only, so
    // "absolutely" stays as it is. The second argument of hyphenate() replaces a hyphen already in
    // the text, even in a word the list lacks, such as "well-known".
    struct Case {
        std::string in, want;
    } cases[] = {
        {"absolute", "ab" + kShy + "so" + kShy + "lute"},
        {"Absolute", "Ab" + kShy + "so" + kShy + "lute"},
        {"ABSOLUTE truth; remember!", "AB" + kShy + "SO" + kShy + "LUTE truth; re" + kShy + "mem" + kShy + "ber!"},
        {"absolutely", "absolutely"},
        {"well-known", "well\u2011known"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.hyphenate(c.in, "\u2011"), c.want) << c.in;
    EXPECT_EQ(h.get_hyphen_char(), "-");

    auto u = Usfm::fromText("\\id GEN\n\\h Absolute\n\\c 1\n\\p \\v 1 Remember the absolute-truth.\n");
    u->hyphenate(h, false);
    std::string out = u->asUsfm();
    EXPECT_THAT(out, HasSubstr("\\h Absolute\n")) << "headers are not hyphenated";
    EXPECT_THAT(out, HasSubstr("Re" + kShy + "mem" + kShy + "ber the ab" + kShy + "so" + kShy + "lute-truth."));
    // With true, the text's own "-" becomes U+2011 as well. The book already holds the soft
    // hyphens of the first call, so the check looks only at the joint between the two words.
    u->hyphenate(h, true);
    EXPECT_THAT(u->asUsfm(), HasSubstr("lute\u2011truth"));
}

// A list of very many letters: runs of a script's letters make a short
// pattern and still hyphenate; scattered letters too many for any pattern
// leave the list unapplied, and nothing throws.
TEST(Hyphenation, ListsOfVeryManyLetters)
{
    // Makes two-letter words from count letters that lie step apart. Step 1 gives one unbroken run
    // of code points; step 3 leaves gaps, so no two letters are neighbours and none can be joined
    // into a range. The 20000 letters make 10000 words, and "absolute" is added as the word to
    // try.
    auto listOf = [](char32_t from, int count, int step) {
        std::map<std::string, std::string> words;
        for (int i = 0; i + 1 < count; i += 2) {
            std::string a, b;
            inkstave::appendUtf8(a, from + static_cast<char32_t>(i * step));
            inkstave::appendUtf8(b, from + static_cast<char32_t>((i + 1) * step));
            words[a + b] = a + "-" + b;
        }
        words["absolute"] = "ab-so-lute";
        return words;
    };
    const Hyphenation runs(listOf(0x4E00, 20000, 1));
    EXPECT_EQ(runs.hyphenate("absolute", "-"), "ab" + kShy + "so" + kShy + "lute");
    const Hyphenation scattered(listOf(0x4E00, 20000, 3));
    EXPECT_EQ(scattered.hyphenate("absolute", "-"), "absolute");
}

namespace {
// A view with the single book GEN. A test must set book before it builds a list, and the view
// keeps ownership, since get_usfm hands out a plain pointer, which is null for other books.
struct BooksView : qs::testing::FakeView {
    std::unique_ptr<Usfm> book;
    std::optional<std::vector<std::string>> getBooks() const override { return std::vector<std::string>{"GEN"}; }
    Usfm* get_usfm(const std::string& bk, bool) override { return bk == "GEN" ? book.get() : nullptr; }
};
} // namespace

TEST(Hyphenation, LimitedToTheWordsOfTheChosenBooks)
{
    fs::path d = qs::testing::freshTempDir();
    writeList(d, "ab=so=lute\nre=mem=ber\ncon=ver=sa=tion\n");
    BooksView view;
    view.book = Usfm::fromText("\\id GEN\n\\h Remember\n\\c 1\n\\p \\v 1 Absolute conversation.\n");
    Hyphenation h = Hyphenation::fromQSXFile(view, "TST", d, true);
    // Of the three listed words, "Absolute" and "conversation" stand in the verse, the first
    // matched in spite of its capital, while "Remember" stands only in the \h line.
    EXPECT_EQ(h.size(), 2u);
    EXPECT_TRUE(h.contains("absolute"));
    EXPECT_FALSE(h.contains("remember")) << "header words do not count";
}

TEST(Hyphenation, SyllableRulesAddFrequentWords)
{
    fs::path d = qs::testing::freshTempDir();
    writeList(d, "ab=so=lute\nre=mem=ber\n");
    BooksView view;
    view.book = Usfm::fromText("\\id GEN\n\\c 1\n\\p \\v 1 banana banana bananas cabana remember absolute.\n");
    ChangeList rules;
    // The pattern matches no characters, just the place after a vowel and before b, c or n with a
    // vowel behind it. In "bananas" that is after "ba" and after the first "na", which gives
    // ba-na-nas; the final "s" allows no further break.
    rules.push_back(ChangeRule{.pattern = inkstave::Regex("(?<=[aeiou])(?=[bcn][aeiou])"),
                               .replacement = std::string("\u00AD"),
                               .location = "test"});
    Hyphenation h = Hyphenation::fromQSXFile(view, "TST", d, false, true, false, "\u2010", &rules);
    EXPECT_EQ(h.get("bananas"), "ba-na-nas") << "seven letters or more";
    EXPECT_FALSE(h.contains("banana")) << "shorter words are left alone";
    EXPECT_EQ(h.get("remember"), "re-mem-ber") << "listed words keep their own breaks";
    EXPECT_THAT(h.m2, HasSubstr("1 additional words were added using syllable-based rules."));
    // The two words from the file plus "bananas"; "banana" and "cabana" have six letters and are
    // too short.
    EXPECT_THAT(h.m2, HasSubstr("a total of 3 words"));
}
