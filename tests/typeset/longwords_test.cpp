// Words no line can hold get the macros' optional breaks between their
// letters, and are named with their book and verse.
#include "typeset/longwords.h"

#include "inkstave/text.h"

#include <gtest/gtest.h>

using qs::LongWord;

namespace {

std::string times(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

int breaks(const std::string& s)
{
    int n = 0;
    for (auto p = s.find("//"); p != std::string::npos; p = s.find("//", p + 2))
        ++n;
    return n;
}

} // namespace

TEST(LongWords, WordsNoLineCanHoldAreBrokenBetweenLettersAndNamed)
{
    const std::string a64 = times("a", 64), a63 = times("a", 63);
    // Letters with their marks count once and are never parted from them.
    const std::string marked = times("e\u0301", 70), deva = times("\u0915\u093F", 80);
    const std::string text = "\\id RUT " + a64 + "\n\\c 1\n\\p\n\\v 1 Short " + a63 + " words.\n\\v 2 " + a64 +
                             "\n\\c 2\n\\p \\v 3-4 \\w " + marked + "|lemma=\"" + a64 + "\"\\w* " + a64.substr(0, 40) +
                             "//" + a64.substr(0, 40) + "~" + a64.substr(0, 40) + " \\f + \\ft " + deva + "\\f*\n";
    std::vector<LongWord> found;
    const std::string out = qs::breakLongWords(text, "RUT", false, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].ref, "RUT 1:2");
    EXPECT_EQ(found[0].length, 64u);
    EXPECT_EQ(found[1].ref, "RUT 2:3-4");
    EXPECT_EQ(found[1].length, 70u);
    EXPECT_EQ(found[2].length, 80u);
    EXPECT_NE(out.find("\\v 2 a//a//a"), std::string::npos) << out;
    EXPECT_NE(out.find("\\v 1 Short " + a63 + " words."), std::string::npos); // 63 letters: TeX's own
    EXPECT_NE(out.find("\\id RUT " + a64 + "\n"), std::string::npos);         // not printed
    EXPECT_NE(out.find("|lemma=\"" + a64 + "\"\\w*"), std::string::npos);     // attributes stay
    EXPECT_NE(out.find("\\w e\u0301//e\u0301//"), std::string::npos) << out;
    EXPECT_EQ(out.find("e//\u0301"), std::string::npos);
    EXPECT_NE(out.find("\u0915\u093F//\u0915\u093F"), std::string::npos);
    // The parts between "//" and "~" are words of their own.
    EXPECT_NE(out.find(a64.substr(0, 40) + "//" + a64.substr(0, 40) + "~" + a64.substr(0, 40) + " "),
              std::string::npos);
    EXPECT_EQ(breaks(out), 63 + 69 + 79 + 1);
    // Without a long word the text is the same.
    found.clear();
    EXPECT_EQ(qs::breakLongWords("\\c 1\n\\v 1 " + a63 + "\n", "RUT", false, found), "\\c 1\n\\v 1 " + a63 + "\n");
    EXPECT_TRUE(found.empty());
}

// A contents name is read whole, unhyphenated, into a line that holds far
// fewer letters than a paragraph's: a word of it longer than 24 letters
// gets breaks too, without being named as too long for a line; the same
// word in the text, and names under a line-break locale, stay as they are.
// No break parts a conjunct (after a virama) or two letters joined in
// cursive writing: Latin gets a break between all its letters, Malayalam
// not inside "pra", Arabic only after a letter that joins no next one.
TEST(LongWords, ContentsNamesBreakTheirLongerWords)
{
    const std::string a24 = times("a", 24);
    struct Case {
        std::string word;
        int breaks;
        std::string broken;
    };
    for (const Case& c : {Case{times("a", 50), 49, "a//a"},
                          Case{times("\u0D15\u0D3E\u0D2A\u0D4D\u0D30", 15), 29, "\u0D15\u0D3E//\u0D2A\u0D4D\u0D30//"},
                          Case{times("\u0628\u0627", 15), 14, "\u0628\u0627//\u0628"}}) {
        std::vector<LongWord> found;
        const std::string text = "\\id JON\n\\toc1 The " + c.word + " Book\n\\toc2 " + a24 + "\n\\toc3 " + c.word +
                                 "\n\\c 1\n\\p \\v 1 " + c.word + "\n";
        const std::string out = qs::breakLongWords(text, "JON", false, found);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(breaks(out), 2 * c.breaks) << out;
        EXPECT_NE(out.find("\\toc1 The " + c.broken), std::string::npos) << out;
        EXPECT_NE(out.find("\\toc2 " + a24 + "\n"), std::string::npos);
        EXPECT_NE(out.find("\\v 1 " + c.word + "\n"), std::string::npos);
        EXPECT_EQ(qs::breakLongWords(text, "JON", true, found), text);
    }
}

// With a line-break locale the locale breaks inside runs without blanks:
// only a run XeTeX could not hold is cut, every 256 letters.
TEST(LongWords, WithALineBreakLocaleOnlyRunsXetexCannotHoldAreCut)
{
    std::vector<LongWord> found;
    const std::string thai = times("\u0E01", 500);
    EXPECT_EQ(qs::breakLongWords("\\v 1 " + thai + "\n", "MAT", true, found), "\\v 1 " + thai + "\n");
    EXPECT_TRUE(found.empty());
    const std::string out = qs::breakLongWords("\\v 1 " + times("\u0E01", 600) + "\n", "MAT", true, found);
    EXPECT_EQ(breaks(out), 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ref, "MAT");
}

// A word with break points (zero-width spaces of syllable breaking or of
// break marks, soft hyphens) is as long as its longest run between them:
// a Myanmar word of 188 letters broken at every syllable is no long word,
// one of whose runs is 64 letters long still is.
TEST(LongWords, BreakPointsEndTheRunsALineMustHold)
{
    const std::string syllable = "\u1000\u102D\u102F"; // a consonant with two vowel signs
    for (const std::string mark : {"\u200B", "\u00AD"}) {
        SCOPED_TRACE(mark == "\u200B" ? "zero-width space" : "soft hyphen");
        std::string word;
        for (int i = 0; i < 94; ++i)
            word += (i ? mark : "") + syllable + syllable;
        const std::string text = "\\c 1\n\\p \\v 1 " + word + "\n";
        std::vector<LongWord> found;
        EXPECT_EQ(qs::breakLongWords(text, "JON", false, found), text);
        EXPECT_TRUE(found.empty());
        const std::string longRun = word + mark + times(syllable, 64) + mark + syllable;
        const std::string out = qs::breakLongWords("\\c 1\n\\p \\v 2 " + longRun + "\n", "JON", false, found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].ref, "JON 1:2");
        EXPECT_EQ(found[0].length, 64u);
        EXPECT_EQ(breaks(out), 63); // inside that run alone
        EXPECT_NE(out.find(word + mark + syllable + "//" + syllable), std::string::npos);
    }
}
