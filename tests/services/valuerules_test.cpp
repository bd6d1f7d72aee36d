// The kinds of the values of hand-edited files (the picture list, the style
// sheets), and the checked copy of a style sheet that TeX reads.
#include "services/valuerules.h"

#include "inkstave/text.h"
#include "services/pictures/piclist.h"
#include "services/serviceserror.h"
#include "services/styles/stylevalues.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using qs::ValueRules;

TEST(ValueRules, EachKindTakesItsValuesAndNamesWhatItMissed)
{
    const ValueRules t = ValueRules::parse("# rules\n"
                                           "n\tnumber\t1.2..120\n"
                                           "l\tlength\t-5..5\n"
                                           "c\tchoice\tcol|span\n"
                                           "w\twords\ttop|bottom\n"
                                           "p\tpattern\t[tb][lr]?\ta position\n"
                                           "k\tcolour\n"
                                           "r\trgb\n"
                                           "a\tanycolour\n"
                                           "m\tname\n"
                                           "t\ttext\n",
                                           "rules.tsv");
    struct Case {
        const char* key;
        std::vector<const char*> good, bad;
    };
    const Case cases[] = {
        {"n", {"12", "1.2", "120", "+3", " 6.5 ", "12."}, {"abc", "-3", "0", "1e308", "121", "", "1,5"}},
        {"l", {"2pt", "-0.5 mm", "1in", ".5em", "3"}, {"2cm", "abc", "6pt", ""}},
        {"c", {"col", "SPAN", ""}, {"huge", "col span"}},
        {"w", {"top", "Top bottom", ""}, {"top side"}},
        {"p", {"t", "bl"}, {"q", "tl2", ""}},
        {"k", {"255", "16777215", "x00FF00"}, {"16777216", "-1", "notacolour", "1 1 1", "x12345", ""}},
        {"r", {"x00ff00", "0.2 0.2 0.2", "1 0 .5"}, {"255", "1 2 0", "0.2 0.2", ""}},
        {"a", {"255", "xABCDEF", "0 0 0"}, {"#ff0000", "red"}},
        {"m", {"p", "cat:coverfront|esb"}, {"", "p q"}},
        {"t", {"", "anything at all"}, {}},
    };
    for (const auto& c : cases) {
        for (const char* v : c.good)
            EXPECT_EQ(t.problem(c.key, v), std::nullopt) << c.key << " " << v;
        for (const char* v : c.bad) {
            const auto problem = t.problem(c.key, v);
            ASSERT_TRUE(problem) << c.key << " took '" << v << "'";
            EXPECT_NE(problem->find(t.find(c.key)->expected()), std::string::npos) << *problem;
        }
    }
    EXPECT_EQ(t.problem("N", "abc"), "'abc' is not a number from 1.2 to 120"); // keys in any case
    EXPECT_EQ(t.problem("m", ""), "is empty, not a name without blanks");
    EXPECT_EQ(t.problem("unlisted", "abc"), std::nullopt);

    for (const char* bad : {"x\tnumber\t5..1\n", "x\tnumber\n", "x\tkind\n", "x\tchoice\n", "x\tpattern\t(\tp\n",
                            "x\tpattern\t.*\n", "x\ttext\nX\ttext\n"})
        EXPECT_THROW(ValueRules::parse(bad, "bad.tsv"), qs::ServicesError) << bad;
}

// The sheets the program ships and the sample's own read as they are: the
// checks take nothing out of a sound sheet.
TEST(StyleValues, TheShippedSheetsCheckClean)
{
    const fs::path data(QS_DATADIR);
    for (const fs::path& f : {data / "qsx2pdf/usfm_sb.sty", data / "qsx2pdf/qsx2pdf.sty",
                              data / "sample/BSB/shared/quireset/Default/quireset.sty"}) {
        const std::string text = qs::testing::readFile(f);
        const qs::CheckedSheet c = qs::checkStyleSheet(text, f.string());
        EXPECT_TRUE(c.problems.empty()) << inkstave::join(c.problems, "\n");
        EXPECT_FALSE(c.changed) << f;
        EXPECT_EQ(c.text, text);
    }
}

// A value that does not fit is left out of the copy TeX reads, reported
// with file, line, marker and key; a marker line naming nothing takes its
// record with it; a typed value's comment goes.
TEST(StyleValues, LinesThatDoNotFitAreLeftOutOfTheCheckedSheet)
{
    const qs::CheckedSheet c = qs::checkStyleSheet("# my styles\n"
                                                   "\\Marker p\n"
                                                   "\\FontSize abc\n"
                                                   "\\SpaceBefore 8 # more room\n"
                                                   "\\Color notacolour\n"
                                                   "\\Name Paragraph\n"
                                                   "\n"
                                                   "\\Marker\n"
                                                   "\\FontSize 12\n"
                                                   "\\Marker q1\n"
                                                   "\\FontSize 1e308\n"
                                                   "\\Bold\n",
                                                   "quireset.sty");
    EXPECT_EQ(c.text, "# my styles\n\\Marker p\n\\SpaceBefore 8\n\\Name Paragraph\n\n\\Marker q1\n\\Bold\n");
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.problems,
              (std::vector<std::string>{
                  "quireset.sty:3: marker p: \\FontSize 'abc' is not a number from 1.2 to 120; the style keeps its "
                  "earlier value",
                  "quireset.sty:5: marker p: \\Color 'notacolour' is not a colour (a number up to 16777215, or x and "
                  "six hexadecimal digits); the style keeps its earlier value",
                  "quireset.sty:8: \\Marker is empty, not a name without blanks; the lines of its record are left out",
                  "quireset.sty:11: marker q1: \\FontSize '1e308' is not a number from 1.2 to 120; the style keeps its "
                  "earlier value"}));
}

// A style's font: a family (with flags after it) that is installed reaches
// TeX, without the blanks typed around it; one that is not, a font file in
// brackets, and names or features that would end the font's name in TeX are
// left out with their line.
TEST(StyleValues, StyleFontsMustNameAnInstalledFamily)
{
    const auto installed = [](const std::string& family) { return family == "DejaVu Sans" || family == "Charis SIL"; };
    struct Case {
        const char* line;
        const char* problem;  // empty: kept
        const char* kept = 0; // the line as TeX reads it, when not as typed
    };
    for (const Case& c : {
             Case{"\\FontName DejaVu Sans", ""},
             Case{"\\FontName Charis SIL/GR", ""},
             Case{"\\FontName   Charis SIL/GR/B  ", "", "\\FontName Charis SIL/GR/B"},
             Case{"\\FontName DejaVu Sans\t", "", "\\FontName DejaVu Sans"},
             Case{"  \\FontName  DejaVu Sans/B", "", "\\FontName DejaVu Sans/B"},
             Case{"\\FontName", ""}, // (no font of its own)
             Case{"\\ztexFontFeatures /GR:language=en:+smcp=1", ""},
             Case{"\\ztexFontFeatures Literacy alternates=True", ""},
             Case{"\\FontName Gentium Plus", "\\FontName 'Gentium Plus' names a font that is not installed; its text "
                                             "keeps its earlier font (the body font, unless a sheet before names one)"},
             Case{"\\FontName gentium plus/B", "names a font that is not installed"},
             Case{"\\FontName [../fonts/Gentium.ttf]", "is not the name of a font's family"},
             Case{"\\FontName Charis SIL:+smcp", "is not the name of a font's family"},
             Case{"\\FontName Char\"is", "is not the name of a font's family"},
             Case{"\\FontName Charis/G R", "is not the name of a font's family"},
             Case{"\\ztexFontFeatures :mapping=\"x", "is not font flags and features"},
             Case{"\\ztexFontFeatures [x.map]", "is not font flags and features"},
         }) {
        const std::string text = std::string("\\Marker s1\n") + c.line + "\n";
        const qs::CheckedSheet checked = qs::checkStyleSheet(text, "quireset.sty", installed);
        if (!*c.problem) {
            EXPECT_TRUE(checked.problems.empty()) << c.line << ": " << inkstave::join(checked.problems, "\n");
            EXPECT_EQ(checked.text, c.kept ? std::string("\\Marker s1\n") + c.kept + "\n" : text) << c.line;
            continue;
        }
        ASSERT_EQ(checked.problems.size(), 1u) << c.line;
        EXPECT_NE(checked.problems[0].find(std::string("quireset.sty:2: marker s1: ")), std::string::npos)
            << checked.problems[0];
        EXPECT_NE(checked.problems[0].find(c.problem), std::string::npos) << checked.problems[0];
        EXPECT_EQ(checked.text, "\\Marker s1\n") << c.line;
    }
}

// A border of ornaments: an id that names no ornament, and a width of 0 in
// the record of one (before or after its BorderStyle), are left out and
// reported; a width of 0 for other borders and a cover's line kinds stand.
TEST(StyleValues, OrnamentBordersNeedAKnownOrnamentAndASize)
{
    const qs::CheckedSheet c = qs::checkStyleSheet("\\Marker cat:c|esb\n"
                                                   "\\BorderWidth 0\n"
                                                   "\\BorderStyle ornaments\n"
                                                   "\\BorderRef 9\n"
                                                   "\\Marker cat:d|esb\n"
                                                   "\\BorderStyle Ornaments\n"
                                                   "\\BorderWidth 0.0\n"
                                                   "\\BorderStyle wavy\n"
                                                   "\\Marker cat:e|esb\n"
                                                   "\\BorderWidth 0\n"
                                                   "\\BorderStyle double\n"
                                                   "\\Marker cat:coverfront|esb\n"
                                                   "\\BorderStyle ornaments\n"
                                                   "\\BorderRef double\n"
                                                   "\\BorderWidth 6\n"
                                                   "\\Marker cat:f|esb\n"
                                                   "\\BorderWidth 0\n"
                                                   "\\BorderRef 8\n",
                                                   "custom.sty");
    EXPECT_EQ(c.text, "\\Marker cat:c|esb\n\\BorderStyle ornaments\n\\Marker cat:d|esb\n\\BorderStyle Ornaments\n"
                      "\\Marker cat:e|esb\n\\BorderWidth 0\n\\BorderStyle double\n"
                      "\\Marker cat:coverfront|esb\n\\BorderStyle ornaments\n\\BorderRef double\n\\BorderWidth 6\n"
                      "\\Marker cat:f|esb\n\\BorderWidth 0\n\\BorderRef 8\n");
    EXPECT_EQ(
        c.problems,
        (std::vector<std::string>{
            "custom.sty:2: marker cat:c|esb: \\BorderWidth '0' gives a border of ornaments no size; the style "
            "keeps its earlier value",
            "custom.sty:4: marker cat:c|esb: \\BorderRef '9' is not one of none, plain, double, 1, 2, 3, 4, 5, 6, "
            "7, 8; the style keeps its earlier value",
            "custom.sty:7: marker cat:d|esb: \\BorderWidth '0.0' gives a border of ornaments no size; the style "
            "keeps its earlier value",
            "custom.sty:8: marker cat:d|esb: \\BorderStyle 'wavy' is not one of plain, double, ornaments, none; "
            "the style keeps its earlier value"}));
}

// A style sheet saved with any line ends reads as lines: line feeds,
// carriage return and line feed, or carriage returns alone (old Mac
// editors): its problems name the same lines.
TEST(StyleValues, EveryLineEndReadsAsLines)
{
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        const std::string e = end;
        const std::string text = "\\Marker s1" + e + "\\FontSize 20" + e + "\\Color oops" + e + e + "\\Marker p" + e +
                                 "\\FontSize 14" + e + "\\Bold" + e;
        const qs::CheckedSheet c = qs::checkStyleSheet(text, "custom.sty");
        ASSERT_EQ(c.problems.size(), 1u);
        EXPECT_EQ(c.problems[0].rfind("custom.sty:3: marker s1: \\Color 'oops'", 0), 0u) << c.problems[0];
        EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n'), 6) << "one line each, the bad one left out";
    }
}
