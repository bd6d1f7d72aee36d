// Interlinear glosses from a lexicon and a book's approved analyses.
#include "../core/tempdir.h"
#include "services/book/usfm.h"
#include "typeset/interlinear.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qs::testing::TempDir;

namespace qs {
namespace {

// Verse 2 starts in the middle of a paragraph, after lead words, and verse 3 on a new line of the
// same paragraph, so offsets can be tested past both. The first test repeats these lines as l1 to
// l3 to compute its offsets; change them together.
const char* const kBook = "\\id JON\n\\c 1\n\\p \\v 1 Now the word came.\n\\p Lead words \\v 2 Go to the city\n"
                          "\\v 3 He fled, far.\n";

// The analysed offset of a word: from the verse marker's backslash.
int idx(const std::string& line, const std::string& verseMark, const std::string& word)
{
    // Takes the first match of each, so both must occur in the line and the word must not appear
    // earlier. In l1 "Now" is at 8 and the marker at 3, giving 5.
    return static_cast<int>(line.find(word) - line.find(verseMark));
}

struct Project {
    TempDir tmp;
    // The verses go into the XML unescaped, so they must be well-formed items. Each stream is a
    // temporary that closes at the end of its statement, so both files are complete before a test
    // reads them.
    explicit Project(const std::string& verses)
    {
        // "word" has two senses, so a test can tell a lookup by sense id from one that takes the
        // first gloss; "now" has two languages, to test the choice of language.
        std::ofstream(tmp.path / "Lexicon.xml")
            << "<Lexicon><Entries>"
               "<item><Lexeme Type=\"Word\" Form=\"now\"/><Entry><Sense Id=\"s1\"><Gloss "
               "Language=\"en\">at.present</Gloss>"
               "<Gloss Language=\"fr\">maintenant</Gloss></Sense></Entry></item>"
               "<item><Lexeme Type=\"Word\" Form=\"word\"/><Entry><Sense Id=\"w1\"><Gloss "
               "Language=\"en\">message</Gloss>"
               "</Sense><Sense Id=\"w2\"><Gloss Language=\"en\">term</Gloss></Sense></Entry></item>"
               "<item><Lexeme Type=\"Word\" Form=\"city\"/><Entry><Sense Id=\"c1\"><Gloss Language=\"en\">town</Gloss>"
               "</Sense></Entry></item>"
               "<item><Lexeme Type=\"Word\" Form=\"fled\"/><Entry><Sense Id=\"f1\"><Gloss Language=\"en\">ran</Gloss>"
               "</Sense></Entry></item>"
               "</Entries></Lexicon>";
        // An ofstream doesn't create folders; without this the write below would fail silently.
        fs::create_directories(tmp.path / "Interlinear_en");
        std::ofstream(tmp.path / "Interlinear_en" / "Interlinear_en_JON.xml")
            << "<InterlinearData><Verses>" << verses << "</Verses></InterlinearData>";
    }
};

std::string range(int index, int length)
{
    return "<Range Index=\"" + std::to_string(index) + "\" Length=\"" + std::to_string(length) + "\"/>";
}

TEST(Interlinear, GlossesGoUnderTheirWords)
{
    const std::string l1 = "\\p \\v 1 Now the word came.", l2 = "\\p Lead words \\v 2 Go to the city",
                      l3 = "\\v 3 He fled, far.";
    // Offsets in the joined analysis run on from the backslash of verse 2. From there l2 has 19
    // characters and the line break is one more, so verse 3 starts at 20: "fled" is at 20 + 8 = 28
    // and the comma at 32. The added ones and the subtracted one come to that single line break.
    std::string verses = "<item><string>JON 1:1</string>" + range(idx(l1, "\\v", "Now"), 3) +
                         "<Lexeme Id=\"Word:now\" GlossId=\"s1\"/>" + range(idx(l1, "\\v", "word"), 4) +
                         "<Lexeme Id=\"Word:word\" GlossId=\"w2\"/><VerseData Hash=\"abc\"/></item>"
                         // verses 2-3 as one analysis: the city of verse 2 and a word of 3
                         "<item><string>JON 1:2-3</string>" +
                         range(idx(l2, "\\v", "city"), 4) + "<Lexeme Id=\"Word:city\" GlossId=\"c1\"/>" +
                         range(static_cast<int>(l2.size() - l2.find("\\v")) + 1 + 1 + idx(l3, "\\v", "fled") - 1, 4) +
                         "<Lexeme Id=\"Word:fled\" GlossId=\"f1\"/>" + "<Punctuation>" +
                         range(static_cast<int>(l2.size() - l2.find("\\v")) + 1 + 1 + idx(l3, "\\v", ",") - 1, 1) +
                         "<AfterText>comma</AfterText></Punctuation><VerseData Hash=\"def\"/></item>"
                         // an unapproved verse that is approved nowhere else
                         "<item><string>JON 2:1</string><VerseData Hash=\"\"/></item>";
    Project p(verses);
    auto doc = Usfm::fromText(kBook);
    ASSERT_TRUE(doc);
    Interlinear il("en", p.tmp.path);
    il.convertBk("JON", *doc, "rb", false);
    const std::string out = doc->asUsfm();
    // "the" has no range and stays bare; "word" gets "term" because its GlossId names w2, the
    // second sense.
    EXPECT_NE(out.find("\\v 1 \\rb Now|at.present\\rb* the \\rb word|term\\rb* came."), std::string::npos) << out;
    // The leading text of the paragraph and its verse stay as they were.
    EXPECT_NE(out.find("\\p Lead words \\v 2 Go to the \\rb city|town\\rb*"), std::string::npos) << out;
    EXPECT_NE(out.find("He \\rb fled|ran\\rb*, far."), std::string::npos) << out; // no punctuation
    // Only the item with an empty Hash is listed; the other two carry one.
    EXPECT_EQ(il.fails, (std::vector<std::string>{"JON 2:1"}));

    // With punctuation kept, the comma gets its after-text gloss.
    auto doc2 = Usfm::fromText(kBook);
    // Starts from a fresh document, since the first already holds the \rb markup.
    Interlinear il2("en", p.tmp.path);
    il2.convertBk("JON", *doc2, "rb", true);
    EXPECT_NE(doc2->asUsfm().find("\\rb ,|comma\\rb*"), std::string::npos) << doc2->asUsfm();

    // Another book: no file, nothing done; another language: empty glosses.
    auto doc3 = Usfm::fromText("\\id RUT\n\\c 1\n\\p \\v 1 Now.\n");
    // "Now" is in the lexicon, yet gets no gloss: without an analysis file for the book the
    // lexicon alone adds nothing.
    il.convertBk("RUT", *doc3);
    EXPECT_EQ(doc3->asUsfm().find("\\rb"), std::string::npos);
    EXPECT_EQ(Interlinear("de", p.tmp.path).gloss("Word:now", "s1"), "");
    EXPECT_EQ(il.gloss("Word:word", "w1"), "message");
}

TEST(Interlinear, BadReferenceStops)
{
    Project p("<item><string>nonsense</string></item>");
    auto doc = Usfm::fromText(kBook);
    Interlinear il("en", p.tmp.path);
    // FAIL records the failure and returns rather than throwing by default, so the handler below
    // sees only what convertBk throws.
    try {
        il.convertBk("JON", *doc);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Bad Reference nonsense");
    }
}

TEST(Interlinear, VerseComparison)
{
    // A bridge gives one pair per end, number and letter, with an empty string where there is no
    // letter.
    EXPECT_EQ(mkvss("5a-6"), (std::vector<std::pair<int, std::string>>{{5, "a"}, {6, ""}}));
    // Text without a number gives verse 0, and the text itself is dropped.
    EXPECT_EQ(mkvss("x"), (std::vector<std::pair<int, std::string>>{{0, ""}}));
    EXPECT_LT(vcmp("5", "6"), 0);
    EXPECT_LT(vcmp("5", "5a"), 0);
    EXPECT_EQ(vcmp("12-13", "12-13"), 0);
    // With equal first verses, the bridge sorts after the single verse.
    EXPECT_GT(vcmp("12-13", "12"), 0);
    // Compared as numbers; as text "10" would come before "9".
    EXPECT_GT(vcmp("10", "9"), 0);
}

} // namespace
} // namespace qs
