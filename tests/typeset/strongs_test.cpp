// The Strong's data: search patterns from renderings, word forms, verse
// numbers, marking the text and the index book.
#include "../core/tempdir.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/usfm.h"
#include "typeset/strongs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using inkstave::Ref;
using inkstave::RefRange;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace qs {
namespace {

// The ref numbers are what the tests ask for, while btid is the key that ties a term to its entry
// in kRenderings. Two terms are bare on purpose: G9999 has no gloss, and H1 has no rendering, so
// the lookups below also meet incomplete data.
const char* const kInfo = R"(<?xml version="1.0"?>
<strongs>
 <strong ref="G25" btid="agapao" lemma="ἀγαπάω" translit="agapaō" head="JHN 3:16"><trans xml:lang="en" gloss="to love">to love</trans></strong>
 <strong ref="G26" btid="agape" lemma="ἀγάπη" translit="agapē" head="1CO 13:4"><trans xml:lang="en" gloss="love">love</trans></strong>
 <strong ref="G4151" btid="pneuma" lemma="πνεῦμα"><trans xml:lang="en" gloss="spirit">spirit</trans></strong>
 <strong ref="G9999" btid="plus" lemma="x"/>
 <strong ref="H157" btid="ahab" lemma="אָהַב" translit="ahab"><trans xml:lang="en" gloss="to love">to love</trans></strong>
 <strong ref="H1" btid="ab" lemma="אָב"><trans xml:lang="en" gloss="father">father</trans></strong>
</strongs>
)";

// Each Id is a btid from kInfo, except "unknown", which belongs to no term there. Inside
// Renderings, "||" divides alternatives, so agapao has two: "love*" and "care for (deeply)".
// agapao and ahab share "love*" so that one word leads back to a Greek and a Hebrew number.
const char* const kRenderings = R"(<TermRenderingsList>
 <TermRendering Id="agapao"><Renderings>love*||care for (deeply)</Renderings><Notes> verb </Notes></TermRendering>
 <TermRendering Id="agape"><Renderings>(divine) love</Renderings></TermRendering>
 <TermRendering Id="pneuma"><Renderings>Holy * Spirit</Renderings></TermRendering>
 <TermRendering Id="plus"><Renderings>C++||a.b||(y</Renderings></TermRendering>
 <TermRendering Id="ahab"><Renderings>love*</Renderings></TermRendering>
 <TermRendering Id="unknown"><Renderings>nothing</Renderings></TermRendering>
</TermRenderingsList>
)";

// Writes the data files into a temporary directory and builds a StrongsXrefs from them. tmp is
// declared before sx, so the directory exists first and is destroyed last.
struct Data {
    TempDir tmp;
    std::unique_ptr<StrongsXrefs> sx;
    explicit Data(const std::string& analyses = {})
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before sx is built at the end.
        std::ofstream(tmp.path / "strongs_info.xml") << kInfo;
        std::ofstream(tmp.path / "TermRenderings.xml") << kRenderings;
        // The second ref of JHN 3:16 has no strongs attribute, and JHN 3:17 names G4151 before
        // G25; the verse tests depend on both.
        std::ofstream(tmp.path / "strongs.xml")
            << "<xrefs><xref ref=\"JHN 3:16\"><ref strongs=\"G25\">1JN 4:9</ref><ref>ROM 5:8</ref></xref>"
               "<xref ref=\"JHN 3:17\"><ref strongs=\"G4151\">JHN 3:5</ref><ref strongs=\"G25\">JHN 3:35</ref>"
               "</xref></xrefs>";
        StrongsXrefs::Options o;
        o.xmlfile = tmp.path / "strongs.xml";
        o.infofile = tmp.path / "strongs_info.xml";
        o.localfile = tmp.path / "TermRenderings.xml";
        o.lang = "en";
        // Without analyses, wanal keeps its default and the renderings are searched without word
        // forms.
        if (!analyses.empty()) {
            std::ofstream(tmp.path / "WordAnalyses.xml") << analyses;
            o.wanal = tmp.path / "WordAnalyses.xml";
        }
        o.env = Xrefs::noteEnv(inkstave::Environment(), false, "");
        sx = std::make_unique<StrongsXrefs>(o);
    }
};

// A search succeeds anywhere in the text, so whole-word limits must come from the pattern itself;
// that is why "beloved" can test the front edge of "love*".
bool matches(const std::string& pat, const std::string& text)
{
    return inkstave::Regex(pat, inkstave::Regex::IgnoreCase).search(text).has_value();
}

TEST(Strongs, PatternsFromRenderings)
{
    Data d;
    // Taken before the loop, which asks for G4151 again several times, so that the stored pattern
    // can be compared with the first answer afterwards.
    const std::string spirit = d.sx->addregexes("G4151", std::nullopt);
    struct Case {
        const char* num;
        const char* text;
        bool hit;
    } cases[] = {
        {"G4151", "the Holy Spirit came", true},
        {"G4151", "the Holy and Spirit", true},      // one word between
        {"G4151", "the Holy and the Spirit", false}, // not two
        {"G4151", "Holy Spirited", false},           // a whole word
        {"G25", "he loved them", true},              // a star at the end
        {"G25", "beloved", false},                   // but none before
        {"G25", "to care for them", true},           // the parenthesised word left out
        {"G26", "love one another", true},
        {"G26", "divine", false},
        // Data text is literal: "+" and "." are not pattern syntax, and a
        // lone "(" does not break the pattern.
        {"G9999", "learn C++ today", true},
        {"G9999", "CCC", false},
        {"G9999", "a.b", true},
        {"G9999", "axb", false},
        {"G9999", "see (y here", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(d.sx->addregexes(c.num, std::nullopt), c.text), c.hit) << c.num << ": " << c.text;
    EXPECT_EQ(d.sx->regexes.at("G4151"), spirit);            // kept
    EXPECT_EQ(d.sx->addregexes("H1", std::nullopt), "");     // no renderings
    EXPECT_EQ(d.sx->addregexes("G77777", std::nullopt), ""); // no term
    // Only rendered terms pass the filter; the renderings' words index back.
    EXPECT_TRUE(d.sx->strongsfilter->count("G25"));
    EXPECT_FALSE(d.sx->strongsfilter->count("H1"));
    // The key is the rendering as written, star included, and its set holds the numbers of both
    // terms that use it.
    EXPECT_EQ(d.sx->revwds->at("love*"), (std::set<std::string>{"G25", "H157"}));
    EXPECT_EQ(d.sx->strongs.at("G25").notes, "verb");
}

TEST(Strongs, WordFormsMergePrefixesAndSuffixes)
{
    WordForms wf("stem");
    wf.merge(std::string("un"), std::nullopt);
    wf.merge(std::string("re"), std::nullopt);
    // Both merges lack a suffix and differ only in the prefix, so they share one form instead of
    // adding a second.
    ASSERT_EQ(wf.forms.size(), 1u);
    wf.merge(std::string("re"), std::string("s"));
    ASSERT_EQ(wf.forms.size(), 1u);
    // The prefixes come out as "re" before "un" although "un" was merged first, and the repeated
    // "re" appears once.
    EXPECT_EQ(wf.forms[0].pattern(), "(re|un)stem(s)");
    wf.merge(std::nullopt, std::nullopt); // the bare stem is always there
    EXPECT_EQ(wf.pattern(), "((re|un)stem(s)|stem)");
    WordForm f("a", std::nullopt, std::nullopt);
    // A form takes in only its own stem: "b" is refused by a form of "a", and the return value
    // says so.
    EXPECT_FALSE(f.merge("b", std::nullopt, std::nullopt));

    // A rendering whose first word is a known stem searches its forms.
    Data d("<WordAnalyses><Analysis><Lexeme>Stem:love</Lexeme><Lexeme>Suffix:ly</Lexeme></Analysis>"
           "<Analysis><Lexeme>Prefix:be</Lexeme><Lexeme>Stem:love</Lexeme><Lexeme>Suffix:d</Lexeme></Analysis>"
           "<Analysis><Lexeme>broken</Lexeme></Analysis></WordAnalyses>");
    // The key is the text after "Stem:". Getting here also shows that the analysis whose lexeme
    // has no label did not stop the loading.
    ASSERT_TRUE(d.sx->wfi.count("love"));
    const std::string p = d.sx->addregexes("G26", std::nullopt); // "(divine) love"
    // The rendering has no star, so "lovely" can match only through the suffix "ly" learned from
    // the first analysis.
    EXPECT_TRUE(matches(p, "so lovely"));
    EXPECT_TRUE(matches(p, "my love"));
}

TEST(Strongs, VerseNumbersAndBridges)
{
    Data d;
    // The ref without a number still counts and gives an empty string, so callers must expect ""
    // among the results.
    EXPECT_EQ(d.sx->getstrongs(Ref("JHN", 3, 16)), (std::vector<std::string>{"G25", ""}));
    // A verse without an entry, and below it a book code that does not exist, give an empty list
    // instead of an error.
    EXPECT_TRUE(d.sx->getstrongs(Ref("JHN", 3, 1)).empty());
    EXPECT_TRUE(d.sx->getstrongs(Ref("XYZ", 1, 1)).empty());
    // A bridge merges its verses' items: G25 once, in number order.
    const auto b = d.sx->getstrongs(RefRange(Ref("JHN", 3, 16), Ref("JHN", 3, 17)));
    // JHN 3:16 gives G25 and "", JHN 3:17 gives G4151 and G25; the merged list is sorted, with the
    // empty item first.
    EXPECT_EQ(b, (std::vector<std::string>{"", "G25", "G4151"}));
}

TEST(Strongs, MarkingTheTextPutsTheNumberBeforeTheWord)
{
    Data d;
    auto doc = Usfm::fromText("\\id JHN\n\\c 3\n\\p \\v 16 For God so loved the world.\n");
    ASSERT_TRUE(doc);
    // The chapter and verse markers place the text at JHN 3:16, whose G25 has the rendering
    // "love*", and that finds "loved".
    doc->addStrongs(*d.sx, false);
    const std::string out = doc->asUsfm();
    // The number loses its G. A zero width space goes before the milestone, an invisible plus and
    // a hair space after it. The expected text runs on to "world", so a further mark among these
    // words would fail the test.
    EXPECT_NE(out.find("so \u200B\\xts|strongs=\"25\" align=\"r\"\\*\u2064\u200Aloved the world"), std::string::npos)
        << out;
}

TEST(Strongs, IndexBook)
{
    Data d;
    StrongsIndexSettings st;
    st.hebrew = false;
    st.srcLang = true;
    st.keyVref = true;
    st.majorLang = "en";
    st.title = "Word index";
    const fs::path out = d.tmp.path / "XXA.SFM";
    d.sx->generateStrongsIndex("XXA", 1, out, false, st);
    const std::string t = readAll(out);
    // Comparing everything before the first section heading pins the whole header, including
    // \onebody for the column count of 1.
    EXPECT_EQ(t.substr(0, t.find("\\mt2")),
              "\\id XXA Strong's based terms index\n\\h Word index\n\\NoXrefNotes\n\\strong-s\\*\n\\mt1 Word "
              "index\n\\onebody\n\n");
    EXPECT_NE(t.find("\\mt2 Greek\n\\p\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Hebrew"), std::string::npos) << t;
    // The lemma comes from kInfo, the renderings from kRenderings with "||" turned into a comma,
    // and the verse from the term's head attribute. Stars and parentheses stay as long as the
    // settings do not remove them.
    EXPECT_NE(t.find("\\li \\bd 25\\bd* \\wg ἀγαπάω\\wg* \\k love*, care for (deeply)\\k*; \\xt $a(JHN 3:16)\\xt*\n"),
              std::string::npos)
        << t;
    // Unrendered terms appear with the gloss unless only local renderings
    // are wanted.
    EXPECT_NE(t.find("\\li \\bd 4151\\bd*"), std::string::npos) << t;
    // The reverse index: a word rendering G25 and H157 shows G25 alone
    // while Hebrew is off.
    EXPECT_NE(t.find("love*\u200A(G25) "), std::string::npos) << t;
    EXPECT_TRUE(inkstave::endsWith(t, "\n\\singlecolumn\n\\strong-e\\*\n")) << t;

    // The same settings object goes on, so the title, srcLang and keyVref still hold in the second
    // run.
    st.hebrew = true;
    st.noComments = true;
    st.wildcards = "remove";
    d.sx->generateStrongsIndex("XXA", 2, out, true, st);
    const std::string t2 = readAll(out);
    EXPECT_NE(t2.find("\\twobody"), std::string::npos);
    EXPECT_NE(t2.find("\\mt2 Hebrew"), std::string::npos) << t2;
    // Two settings act here: wildcards turns "love*" into "love", and noComments drops "(deeply)".
    EXPECT_NE(t2.find("\\k love, care for \\k*"), std::string::npos) << t2; // comment gone, its space kept
    EXPECT_EQ(t2.find("\\bd 1\\bd*"), std::string::npos) << t2;             // H1 is not rendered
    // The reverse index keeps the star even with wildcards removed from the entries, and with
    // Hebrew on it lists both numbers.
    EXPECT_NE(t2.find("love*\u200A(G25, H157) "), std::string::npos) << t2;
}

} // namespace
} // namespace qs
