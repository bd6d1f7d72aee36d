/*
 * Builds TeX settings models from a sample job and checks the values they derive, the reasons they
 * give against printing, and the TeX text they write. Most tests follow one path: change the job's
 * view or setup, construct a TexModel from it, then read single keys or fill the template with
 * asTex and search the result. The view is changed before the model is built, so a later change is
 * followed by a new model. Some keys exist once asTex has run, so the tests that read those fill
 * the template first. One test goes on to run XeTeX and pdfinfo on the written file.
 */
#include "sample.h"

#include "inkstave/regex.h"
#include "services/base/datadir.h"
#include "services/files/runner.h"
#include "services/utils.h"
#include "typeset/pagegeometry.h"
#include "typeset/snippets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <tuple>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

// The template that ships with the program, not a fixture: the keys collected by templateKeys()
// and the text filled by jonahJob() come from the same file, so a placeholder added there is
// tested without a change here.
const fs::path kTemplate = fs::path(QS_DATADIR) / "template.tex";

// The model keys that the template's ordinary lines name.
std::set<std::string> templateKeys()
{
    std::set<std::string> keys;
    const std::string t = readAll(kTemplate);
    // Diglot lines are passed over because their placeholders belong to a second text.
    // TemplateFaults below shows such a line, with {s_}, vanishing from the output of a job that
    // has no second text.
    for (const auto& line : inkstave::split(t, "\n")) {
        if (inkstave::startsWith(line, "%\\diglot "))
            continue;
        // Doubled braces stand for literal ones and must go first, or {{b}} would be collected as
        // a key named b. A literal brace around a placeholder still works: {{{header/oddcenter}}}
        // loses two braces on each side and leaves {header/oddcenter}.
        const std::string plain = inkstave::replaceAll(inkstave::replaceAll(line, "{{", ""), "}}", "");
        // Matches the innermost pair of braces with at least one character between them, so an
        // empty pair names no key and one line may give several keys.
        inkstave::Regex re(R"(\{([^{}]+)\})");
        for (const auto& m : re.findAll(plain))
            keys.insert(std::string(m.group(1)));
    }
    return keys;
}

// Makes the sample's single book the job and returns the filled template as text, writing it under
// a fixed job name. The model is changed on the way: the two lists stay set and asTex adds keys
// such as jobname, which is why some tests call this before they read a key.
std::string jonahJob(TexModel& m)
{
    // The two lists run in parallel, the book's id and its file at the same position, so they must
    // be set together and in the same order.
    m.setList("project/bookids", {"JON"});
    m.setList("project/books", {"32JONBSB.SFM"});
    return m.asTex(kTemplate, m.setup().printdir.string(), "BSB_Default_JON_quir");
}

} // namespace

TEST(TexModel, HoldsEveryKeyTheTemplateNames)
{
    SampleJob job;
    TexModel m(job.view, job.setup);
    const auto keys = templateKeys();
    // Guards the loop below: were the template empty or the pattern to match nothing, there would
    // be no keys to look up and the test would pass without having tested anything.
    ASSERT_GT(keys.size(), 20u);
    const std::string tex = jonahJob(m); // asTex adds "jobname" and the callers
    for (const auto& k : keys)
        EXPECT_TRUE(m.has(k)) << k;
    EXPECT_NE(tex.find("\\PaperWidth=148mm \\PaperHeight=210mm"), std::string::npos);
    EXPECT_NE(tex.find("\\BodyColumns=2"), std::string::npos);
    // The unit is a twelfth of the body size: 11 pt / 12 = 0.91666667 pt, written to eight places.
    EXPECT_NE(tex.find("\\FontSizeUnit=0.91666667pt"), std::string::npos);
    EXPECT_NE(tex.find("\\def\\regular{\"Liberation Serif"), std::string::npos);
    EXPECT_NE(tex.find("\\stylesheet{usfm_sb.sty}"), std::string::npos);
    // With a single book the first file is also the last, so the flag for the last file stands
    // directly before it and the end of the job follows.
    EXPECT_NE(tex.find("\\lastqsxfiletrue\n\\qsxfile{32JONBSB.SFM}\n\n\\bye"), std::string::npos);
    // An absent value ("None") stands only where the layer reads it as
    // absent: a switch that is off, a number that takes its default, no label,
    // the usual place of cross-references, the margin on the left.
    std::string rest =
        inkstave::Regex(
            R"(\\SetSwitch\{\w+\}\{None\}|\\NumberOr\{None\}|\\def\\ChapterLabel\{None\}|\\XrefPosition\{None\})"
            R"(|\\def\\MarginalVersePosn\{None\})")
            .sub("", tex);
    EXPECT_EQ(rest.find("None"), std::string::npos) << rest;
    EXPECT_EQ(tex.back(), 'e'); // no line break after the last line
}

// A setting's text or a variable longer than TeX takes (a word longer than
// its line, a running head longer than its memory holds) is named with its
// length, by the setting (not the model's own keys made from it); one at
// the limit, in letters of any script, passes.
TEST(TexModel, TextsTooLongForTexAreNamedWithTheirLength)
{
    const std::string two(2000000, 'x');
    // One oversized text for each case. An empty header leaves the sample's own setting in place,
    // while the variable is defined in both cases and, when empty, must give no reason.
    struct Case {
        std::string header, var;
        std::vector<std::string> reasons;
    };
    // The reasons are compared as a whole list, so a second message about a key the model derives
    // from the same setting would fail the case. That is how the test shows the setting being
    // named once.
    const Case cases[] = {
        {two,
         "",
         {"The setting 'Header centre' (header/hdrcenter) is 2,000,000 letters long, more than TeX takes of one (at "
          "most 100,000): shorten it"}},
        {"",
         std::string(300000, 'y'),
         {"The variable longvar is 300,000 letters long, more than TeX takes of one (at most 100,000): shorten it"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SampleJob job;
        if (!c.header.empty())
            job.view.set("ecb_hdrcenter", Value(c.header));
        // The function stored in the setup captures its own copy of the text, so it does not
        // depend on the case table when the model calls it.
        const std::string var = c.var;
        job.setup.vars = [var] { return std::vector<std::pair<std::string, std::string>>{{"longvar", var}}; };
        EXPECT_EQ(TexModel(job.view, job.setup).prePrintChecks(), c.reasons) << i;
    }
    // 100,000 letters of two bytes each pass.
    SampleJob job;
    // In UTF-8 this text is 200,000 bytes long but 100,000 letters, exactly the limit. A check
    // that counted bytes would refuse it.
    std::string greek;
    for (int k = 0; k < 100000; ++k)
        greek += "\u03b1";
    job.view.set("ecb_hdrcenter", Value(greek));
    EXPECT_TRUE(TexModel(job.view, job.setup).prePrintChecks().empty());
}

TEST(TexModel, PrePrintChecksLookOnlyAtTheRegularFont)
{
    // The erasures add up: by the last check both the bold and the regular font are gone, yet the
    // list holds a single reason, for the regular one. A new model is built for each check because
    // the view has changed.
    SampleJob job;
    EXPECT_TRUE(TexModel(job.view, job.setup).prePrintChecks().empty());
    job.view.values.erase("bl_fontB");
    EXPECT_TRUE(TexModel(job.view, job.setup).prePrintChecks().empty());
    job.view.values.erase("bl_fontR");
    EXPECT_EQ(TexModel(job.view, job.setup).prePrintChecks(), std::vector<std::string>{"Missing font (regular)"});
}

// The page as the macros set it from the model's values; a column narrower
// than ten ems of the body font or an area of fewer than five lines cannot
// take the text, and the reason names the settings that make it so.
TEST(TexModel, PageLayoutProblemsNameTheSettings)
{
    {
        SampleJob job;
        const PageGeometry g = pageGeometry(TexModel(job.view, job.setup));
        // TeX points in a millimetre: 72.27 pt to the inch over 25.4 mm, about 2.845. The geometry
        // is in points, the settings mostly in millimetres.
        const double mm = 72.27 / 25.4;
        // The side margins take 24 mm of the 148 mm page, which leaves 124 mm or about 352.8 pt.
        // Less the 11 pt gap and halved, each column is about 170.9 pt, well above the 110 pt that
        // ten ems of 11 pt need.
        EXPECT_NEAR(g.textWidth, (148 - 24) * mm, 0.01);
        EXPECT_NEAR(g.columnWidth, ((148 - 24) * mm - 11) / 2, 0.01); // a gap of 12 units of 11/12 pt
        EXPECT_NEAR(g.baseline, 13.5, 0.001);
        EXPECT_NEAR(g.em, 11, 0.001);
        EXPECT_TRUE(pageLayoutProblems(TexModel(job.view, job.setup)).empty());
    }
    // Every unit the page size takes gives the page TeX sets.
    for (const char* size : {"148mm, 210mm", "14.8cm, 21cm", "5.82677in, 8.26772in", "421.1pt, 597.51pt"}) {
        // The same A5 page in four units, for instance 421.1 pt / 72.27 * 25.4 = 148 mm. The sizes
        // in inches and points are rounded, hence the tolerance of 0.1 pt.
        SampleJob job;
        job.view.set("ecb_pagesize", Value(size));
        const PageGeometry g = pageGeometry(TexModel(job.view, job.setup));
        EXPECT_NEAR(g.paperWidth, 148 * 72.27 / 25.4, 0.1) << size;
        EXPECT_NEAR(g.paperHeight, 210 * 72.27 / 25.4, 0.1) << size;
    }
    // A case changes some settings of the sample and lists the reasons expected. An empty list
    // means that the layout must be accepted, which marks the near side of a limit.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> values;
        std::vector<std::string> reasons; // a piece of each, in order
    };
    // The first case traced: 148 mm less two margins of 80 mm is -12 mm, less the gap of 3.9 mm is
    // -15.9 mm, and half of that is the -7.9 mm in the message. Ten ems of 11 pt are 110 pt, or
    // 38.7 mm. In one column with margins of 56 mm the text has 148 - 112 = 36 mm, still too
    // little. Crop marks add 24 mm to a side, so 2790 mm becomes 2814 mm and passes the 2800 mm
    // limit.
    const std::vector<Case> cases = {
        {"wide margins",
         {{"s_margins", "80"}},
         {"The text column would be -7.9 mm wide, less than 10 ems of the 11 pt "
          "body font (38.7 mm): check the page width (148 mm), the side margins "
          "(80 mm), two columns with their gap (3.9 mm) and the font size (11 pt)"}},
        {"a tiny page", {{"ecb_pagesize", "10mm, 10mm"}}, {"page width (10 mm)", "page height (10 mm)"}},
        {"a short page", {{"ecb_pagesize", "148mm, 40mm"}}, {"would hold 2.8 lines, fewer than 5"}},
        {"one column", {{"c_doublecolumn", "False"}, {"s_margins", "56"}}, {"text column would be 36 mm wide"}},
        {"large type", {{"s_fontsize", "40"}, {"s_linespacing", "48"}}, {"of the 40 pt body font (140.6 mm)"}},
        // The large end: a page no PDF holds (TeX's largest length is near),
        // with what the print sets around it.
        {"a tall page",
         {{"ecb_pagesize", "148mm, 300in"}},
         {"The page would be 7620 mm high, more than a page can be set (2800 mm a side): check the page size "
          "(paper/pagesize = 148mm, 300in)"}},
        {"a wide page", {{"ecb_pagesize", "99999mm, 210mm"}}, {"The page would be 99999 mm wide, more than"}},
        // (each unit the page size takes, read as TeX reads it)
        {"in centimetres", {{"ecb_pagesize", "600cm x 21cm"}}, {"The page would be 6000 mm wide, more than"}},
        {"in points", {{"ecb_pagesize", "148mm, 15000pt"}}, {"The page would be 5271.9 mm high, more than"}},
        {"in inches written short", {{"ecb_pagesize", ".5in, 300.in"}}, {"The page would be 7620 mm high"}},
        {"a tiny page in centimetres", {{"ecb_pagesize", "1cm, 1cm"}}, {"page width (10 mm)", "page height (10 mm)"}},
        {"in centimetres, fits", {{"ecb_pagesize", "14.8cm, 21cm"}}, {}},
        {"just fits", {{"ecb_pagesize", "2800mm, 2800mm"}}, {}},
        {"wider than the macros reckon", {{"ecb_pagesize", "5000mm, 210mm"}}, {"The page would be 5000 mm wide"}},
        {"taller than the macros reckon", {{"ecb_pagesize", "148mm, 300cm"}}, {"The page would be 3000 mm high"}},
        {"with crop marks",
         {{"ecb_pagesize", "2790mm, 210mm"}, {"c_cropmarks", "True"}},
         {"The page would be 2790 mm wide (2814 mm with its crop marks), more than"}},
        {"its cover",
         {{"ecb_pagesize", "2600mm, 210mm"}, {"c_makeCoverPage", "True"}},
         {"The cover would be 5200 mm wide and 210 mm high (two pages of 2600 mm, a spine of 0 mm and 0 mm of "
          "bleed a side), more than a PDF page can be (5080 mm, 200 inches): check the page size (paper/pagesize = "
          "2600mm, 210mm)"}},
        // The spine, written or worked out, is named when it makes the
        // cover too wide, or when it would be less than nothing.
        {"its spine",
         {{"c_makeCoverPage", "True"}, {"c_inclSpine", "True"}, {"l_spineWidth", "5000mm"}},
         {"The cover would be 5296 mm wide and 210 mm high (two pages of 148 mm, a spine of 5000 mm and 0 mm of "
          "bleed a side), more than a PDF page can be (5080 mm, 200 inches): check the spine width "
          "(cover/spinewidth = 5000mm) or the page size (paper/pagesize = 148mm, 210mm (A5))"}},
        {"its spine in inches",
         {{"c_makeCoverPage", "True"}, {"c_inclSpine", "True"}, {"l_spineWidth", "200in"}},
         {"a spine of 5080 mm and 0 mm of bleed a side), more than a PDF page can be (5080 mm, 200 inches): check "
          "the spine width (cover/spinewidth = 200in)"}},
        {"a spine left off", {{"c_makeCoverPage", "True"}, {"c_inclSpine", "False"}, {"l_spineWidth", "5000mm"}}, {}},
        {"its spine from the page count",
         {{"c_makeCoverPage", "True"},
          {"c_inclSpine", "True"},
          {"ecb_pagesize", "1500mm, 210mm"},
          {"s_totalPages", "9999"},
          {"s_paperWidthOrThick", "500"}},
         {"a spine of 2499.75 mm and 0 mm of bleed a side), more than a PDF page can be (5080 mm, 200 inches): "
          "check the spine width (9999 pages of paper 500 micrometres thick (cover/totalpages, cover/weightorthick) "
          "with 0 mm added (cover/coveradjust)) or the page size (paper/pagesize = 1500mm, 210mm)"}},
        {"a spine below nothing",
         {{"c_makeCoverPage", "True"}, {"c_inclSpine", "True"}, {"s_totalPages", "10"}, {"s_coverAdjust", "-50"}},
         {"The cover's spine would be -49.6 mm wide, less than nothing: check its settings (10 pages of paper 80 "
          "micrometres thick"}},
        {"a spine width that is no length",
         {{"c_makeCoverPage", "True"}, {"c_inclSpine", "True"}, {"l_spineWidth", "2 furlongs"}},
         {"The cover's spine width does not read as a length (cover/spinewidth = 2 furlongs)"}},
        {"a written spine below nothing",
         {{"c_makeCoverPage", "True"}, {"c_inclSpine", "True"}, {"l_spineWidth", "-300mm"}},
         {"The cover's spine would be -300 mm wide, less than nothing: check its settings (cover/spinewidth = "
          "-300mm)"}},
        {"an imposed sheet",
         {{"fcb_pagesPerSpread", "2"}, {"ecb_sheetSize", "210mm, 9000mm"}},
         {"The sheet the pages are imposed on would be 9000 mm high, more than a PDF page can be"}},
        {"a sheet not imposed on", {{"ecb_sheetSize", "210mm, 9000mm"}}, {}},
    };
    // How the cover cases come about: the width is two pages plus the spine, so 2 * 148 + 5000 =
    // 5296 mm exceeds 5080 mm. A spine from the page count is half the pages times the thickness:
    // 9999 / 2 * 0.5 mm = 2499.75 mm, and with two pages of 1500 mm that is too wide again. Ten
    // pages of 80 micrometres give 0.4 mm, and an adjustment of -50 mm makes it -49.6 mm.
    for (const auto& c : cases) {
        SampleJob job;
        // Settings whose name starts with c_ are switches and go into the view as true or false.
        // The others stay text, as the table writes them.
        for (const auto& [k, v] : c.values)
            job.view.set(k, inkstave::startsWith(k, "c_") ? Value(strToBool(Value(v))) : Value(v));
        const auto got = pageLayoutProblems(TexModel(job.view, job.setup));
        // The test must stop here when the counts differ, since the loop below uses the same index
        // for both lists. The counts also show that no further reason came along unnoticed.
        ASSERT_EQ(got.size(), c.reasons.size()) << c.what << ": " << inkstave::join(got, " | ");
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NE(got[i].find(c.reasons[i]), std::string::npos) << c.what << ": " << got[i];
    }
    // A page larger than any sheet of paper is printed, with a word.
    for (const auto& [size, warned] : {std::pair{"2500mm, 210mm", true},
                                       {"210mm, 1189mm", false},
                                       {"841mm, 1190mm", true},
                                       {"250cm, 21cm", true},
                                       {"84.1cm, 118.9cm", false},
                                       {"3000pt, 595pt", false},
                                       {"3500pt, 595pt", true}}) {
        // The limits are those of an A0 sheet, which may lie on its side. 3000 pt is 1054 mm,
        // wider than 841 mm but within 1189 mm, so it passes; 3500 pt is 1230 mm and is warned
        // about. One millimetre over, 1190 mm, is enough for the warning.
        SampleJob job;
        job.view.set("ecb_pagesize", Value(size));
        // Warnings come back through the optional second argument and the reasons through the
        // return value. The two are kept apart: a warned page must still return no reason, because
        // a reason would stop the print.
        std::vector<std::string> warnings;
        EXPECT_TRUE(pageLayoutProblems(TexModel(job.view, job.setup), &warnings).empty()) << size;
        EXPECT_EQ(warnings.size(), warned ? 1u : 0u) << size << ": " << inkstave::join(warnings, " | ");
        if (warned)
            EXPECT_NE(warnings[0].find("larger than any sheet of paper (A0 is 841 by 1189 mm)"), std::string::npos)
                << warnings[0];
    }
    // So is a spine wider than the page it binds.
    for (const auto& [spine, pages, warned] :
         {std::tuple{"2in", "0", false}, {"149mm", "0", true}, {"", "9999", true}, {"", "400", false}}) {
        // The limit is the 148 mm page: 149 mm is warned about and 2 in (50.8 mm) is not. By page
        // count, 9999 pages of 500 micrometres give 2499.75 mm, and 400 pages give 200 sheets of
        // 0.5 mm, or 100 mm. Even the widest of these covers, 2499.75 + 296 mm, stays below 5080
        // mm, so none is refused.
        SampleJob job;
        job.view.set("c_makeCoverPage", Value(true));
        job.view.set("c_inclSpine", Value(true));
        job.view.set("l_spineWidth", Value(spine));
        // A page count above nothing takes precedence over a written width, as the first case of
        // CoverSpineFromPageCountOrWidth shows, so the rows that test the written width set the
        // count to 0.
        job.view.set("s_totalPages", Value(pages));
        job.view.set("s_paperWidthOrThick", Value("500"));
        std::vector<std::string> warnings;
        EXPECT_TRUE(pageLayoutProblems(TexModel(job.view, job.setup), &warnings).empty()) << spine << pages;
        ASSERT_EQ(warnings.size(), warned ? 1u : 0u) << spine << pages << ": " << inkstave::join(warnings, " | ");
        if (warned)
            EXPECT_NE(warnings[0].find("wider than a page (148 mm): check the spine width"), std::string::npos)
                << warnings[0];
    }
}

// The spine the cover is set with: worked out from the page count and the
// paper as the window shows it (by thickness or by weight, with the
// adjustment), else the width written, in any unit of the other lengths.
TEST(TexModel, CoverSpineFromPageCountOrWidth)
{
    // Two pages share a sheet: 400 pages are 200 sheets, and 200 sheets of 100 micrometres are 20
    // mm.
    EXPECT_NEAR(spineWidthMM(100, false, 400, 0), 20.0, 1e-9);
    // With the second argument true the first is a weight. 84.5 must come out at the same 20 mm,
    // so it counts for as much as a thickness of 100 micrometres.
    EXPECT_NEAR(spineWidthMM(84.5, true, 400, 0), 20.0, 1e-9);
    // The adjustment is in millimetres and is added at the end: 20 + 1.5 = 21.5.
    EXPECT_NEAR(spineWidthMM(100, false, 400, 1.5), 21.5, 1e-9);
    struct Case {
        std::vector<std::pair<const char*, const char*>> values;
        const char* spine; // cover/spinewidth_
    };
    // The result is text in millimetres without needless zeros, so 12.000mm gives 12. 72.27 pt is
    // one inch, hence 25.4, and a bare 7 is read as millimetres. The first row has both a page
    // count and a written 3mm, and the count wins with 20. An empty width gives 0, but a spine
    // switched off gives -0.1, so the two can be told apart.
    const std::vector<Case> cases = {
        {{{"s_totalPages", "400"}, {"s_paperWidthOrThick", "100"}, {"l_spineWidth", "3mm"}}, "20"},
        {{{"s_totalPages", "400"}, {"s_paperWidthOrThick", "84.5"}, {"r_paperCalc", "weight"}, {"s_coverAdjust", "-1"}},
         "19"},
        {{{"l_spineWidth", "12.000mm"}}, "12"},
        {{{"l_spineWidth", "2in"}}, "50.8"},
        {{{"l_spineWidth", "1.5cm"}}, "15"},
        {{{"l_spineWidth", "72.27pt"}}, "25.4"},
        {{{"l_spineWidth", "7"}}, "7"},
        {{{"l_spineWidth", ""}}, "0"},
        {{{"c_inclSpine", "False"}, {"l_spineWidth", "2in"}}, "-0.1"},
    };
    for (const auto& c : cases) {
        SampleJob job;
        // Both switches are turned on before the case's own settings are applied, so that the last
        // case can turn the spine off again. In the other order it would be switched back on.
        job.view.set("c_makeCoverPage", Value(true));
        job.view.set("c_inclSpine", Value(true));
        std::string what;
        for (const auto& [k, v] : c.values) {
            job.view.set(k, inkstave::startsWith(k, "c_") ? Value(strToBool(Value(v))) : Value(v));
            what += std::string(k) + "=" + v + " ";
        }
        EXPECT_EQ(TexModel(job.view, job.setup).text("cover/spinewidth_"), c.spine) << what;
    }
}

// A diglot's or polyglot's columns are its texts: each side's width as the
// macros share the band out, checked against ten ems of that side's font.
TEST(TexModel, PolyglotSidesAreCheckedAgainstTheirOwnFont)
{
    // The geometry is made by hand and holds the text width alone, a round 300 pt, so that the
    // shares can be worked out in the head. The gap is passed separately, as 10.
    PageGeometry g;
    g.textWidth = 300;
    // A side is its letter, its share of the width (0 when none is set) and its font size. Side by
    // side, the gaps come off first: (300 - 2 * 10) / 3 = 93.333, or 0.4 * (300 - 10) = 116 with
    // 174 for the other. Texts divided by a slash or a comma have the full 300 each. In the last
    // row S is missing from the layout and shares the band of L: (300 - 10) / 2 = 145.
    const struct {
        const char* layout;
        std::vector<PolyglotSide> sides;
        std::vector<std::pair<std::string, double>> widths;
    } rows[] = {
        {"LRS", {{"L", 0, 11}, {"R", 0, 11}, {"S", 0, 11}}, {{"L", 93.333}, {"R", 93.333}, {"S", 93.333}}},
        {"LR", {{"L", 0.4, 11}, {"R", 0.6, 11}}, {{"L", 116}, {"R", 174}}},
        {"LR", {{"L", 0.4, 11}, {"R", 0, 11}}, {{"L", 116}, {"R", 174}}}, // the rest of the width
        {"L/R", {{"L", 0, 11}, {"R", 0, 11}}, {{"L", 300}, {"R", 300}}},
        {"L,R", {{"L", 0, 11}, {"R", 0, 11}}, {{"L", 300}, {"R", 300}}},
        {"L,R", {{"L", 0, 11}, {"R", 0, 11}, {"S", 0, 11}}, {{"L", 145}, {"S", 145}, {"R", 300}}}, // S left out
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        // The widths come back in the order in which the texts are set, not that of the sides
        // passed in. The last row shows it: S is given third but is returned second, next to L.
        const auto got = polyglotWidths(g, 10, row.layout, row.sides);
        ASSERT_EQ(got.size(), row.widths.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, row.widths[i].first);
            EXPECT_NEAR(got[i].second, row.widths[i].second, 0.01);
        }
    }
    // The sample's A5 page with 30 mm margins: three texts side by side are
    // 76 pt each, under ten ems of 11 pt; two are 119 pt; a third text in
    // 6 pt type fits where the others do not.
    SampleJob job;
    // Margins of 30 mm leave 88 mm, about 250.4 pt. Three texts with two gaps of 11 pt get (250.4
    // - 22) / 3 = 76.1 pt, which is the 26.8 mm in the message, against 110 pt needed at 11 pt and
    // 60 pt at 6 pt. Two texts get (250.4 - 11) / 2 = 119.7 pt and fit.
    job.view.set("s_margins", Value("30"));
    job.view.set("t_layout", Value("LRS"));
    const TexModel model(job.view, job.setup);
    const auto three = polyglotLayoutProblems(model, {{"L", 0, 11}, {"R", 0, 11}, {"S", 0, 6}});
    ASSERT_EQ(three.size(), 2u) << inkstave::join(three, " | ");
    EXPECT_NE(three[0].find("The column of text L would be 26.8 mm wide, less than 10 ems of its 11 pt body font"),
              std::string::npos)
        << three[0];
    // Besides the width, the message names what the user can change, here the margins and the
    // layout of the texts, since either would cure the narrow column.
    EXPECT_NE(three[0].find("the side margins (30 mm), the layout of the texts (LRS)"), std::string::npos) << three[0];
    EXPECT_NE(three[1].find("The column of text R"), std::string::npos) << three[1];
    job.view.set("t_layout", Value("LR"));
    EXPECT_TRUE(polyglotLayoutProblems(TexModel(job.view, job.setup), {{"L", 0, 11}, {"R", 0, 11}}).empty());
    // Shares over the whole are refused, but not the rounding of widths
    // distributed evenly (two texts at 50.01 %, seven at 14.29 %).
    job.view.set("s_margins", Value("5"));
    // Small margins and small type keep the columns above ten ems, so that the sum of the shares
    // is what these checks turn on.
    const TexModel wide(job.view, job.setup);
    // The two shares make 1.0002 of the width, and the seven below 1.0003. Such a small excess
    // comes from rounding and must pass.
    EXPECT_TRUE(polyglotLayoutProblems(wide, {{"L", 0.5001, 6}, {"R", 0.5001, 6}}).empty());
    job.view.set("t_layout", Value("LRSTUVW"));
    std::vector<PolyglotSide> seven;
    for (const char* c : {"L", "R", "S", "T", "U", "V", "W"})
        seven.push_back({c, 0.1429, 3});
    const auto even = polyglotLayoutProblems(TexModel(job.view, job.setup), seven);
    // Looks for the complaint about the sum alone, so the test does not depend on whether seven
    // columns draw some other remark.
    for (const auto& p : even)
        EXPECT_EQ(p.find("add up to"), std::string::npos) << p;
    job.view.set("t_layout", Value("LR"));
    // 0.75 + 0.75 is half as much again as there is to share out, far beyond rounding. Each column
    // would still be wide enough for 6 pt type, so this must be the one problem reported.
    const auto over = polyglotLayoutProblems(TexModel(job.view, job.setup), {{"L", 0.75, 6}, {"R", 0.75, 6}});
    ASSERT_EQ(over.size(), 1u);
    EXPECT_NE(over[0].find("add up to 150 %"), std::string::npos) << over[0];
}

// A hyphenation list that cannot be read (bytes that are no text after its
// first block) is left out of the TeX file, which would set them as text; a
// readable one is named.
TEST(TexModel, UnreadableHyphenationListIsLeftOut)
{
    // Both rounds write the same list but for its last word, so a difference in the result can
    // come from nothing else than the unreadable bytes.
    for (const bool readable : {true, false}) {
        SampleJob job;
        // The project folders are moved into the job's temporary folder, because the test writes a
        // hyphenation list and must not leave it among the sample files.
        job.setup.prjdir = job.tmp.path / "BSB";
        job.setup.shareddir = job.setup.prjdir / "shared/quireset";
        fs::create_directories(job.setup.shareddir);
        // The readable lines, 15 bytes each, push the last word beyond 20,000 bytes. A check that
        // read just the start of the file would take the bad list for good text.
        std::string list = "\\hyphenation{\n";
        while (list.size() < 20000)
            list += "hy-phen-a-tion\n";
        // The bytes FF and FE occur nowhere in valid UTF-8, so the word cannot be read as text.
        // The closing brace is written in both cases, so the list differs in its bytes and not in
        // its TeX structure.
        list += readable ? "word\n}\n" : "w\xff\xfe\n}\n";
        // The stream is a temporary and closes at the end of the statement, so the whole list is
        // on disk before the model looks for it. Binary mode keeps the bytes as they are.
        std::ofstream(job.setup.shareddir / "hyphen-BSB.tex", std::ios::binary) << list;
        job.view.set("c_hyphenate", Value(true));
        TexModel m(job.view, job.setup);
        // Such a key stands at the start of a template line: empty text leaves the line in force,
        // and a percent sign turns it into a TeX comment.
        EXPECT_EQ(m.text("paragraph/ifhavehyphenate"), readable ? "" : "%") << readable;
    }
}

TEST(TexModel, Truth)
{
    // Truth follows the use of a value as a line prefix: empty text lets the line stand and is
    // true, a percent sign comments it out and is false. Other text is true unless it says false,
    // and an absent value is false.
    SampleJob job;
    TexModel m(job.view, job.setup);
    struct Case {
        Value v;
        bool want;
    };
    for (const auto& [v, want] :
         {Case{Value(""), true}, Case{Value("%"), false}, Case{Value("false"), false}, Case{Value("x"), true},
          Case{Value(false), false}, Case{Value(true), true}, Case{Value(), false}}) {
        m["k"] = v;
        EXPECT_EQ(m.asBool("k"), want) << templateText(v);
    }
    // Asking for a key the model does not have is no error. It reads as false and does not throw,
    // unlike an unknown key in a template.
    EXPECT_FALSE(m.asBool("no/such/key"));
    // The second argument is the text that counts as true. Given a percent sign the reading turns
    // round: the percent sign is now true and empty text false.
    m["k"] = Value("%");
    EXPECT_TRUE(m.asBool("k", "%"));
    m["k"] = Value("");
    EXPECT_FALSE(m.asBool("k", "%"));
}

TEST(TexModel, ProjectSeparatorsAndLeaders)
{
    struct Case {
        const char* range;
        const char* want;
    };
    // A range indicator with alternatives divided by a bar gives the one after the bar, a plain
    // hyphen becomes an en dash, and other text such as the tilde is kept.
    for (const auto& [range, want] : {Case{"x|\u2013", "\u2013"}, Case{"-", "\u2013"}, Case{"~", "~"}}) {
        SampleJob job;
        job.view.project["RangeIndicator"] = range;
        job.view.project["ChapterVerseSeparator"] = ";";
        // With colon chosen the model takes the project's own separator, here a semicolon and not
        // a literal colon. With period, below, it writes a full stop.
        job.view.values["r_CVsep"] = Value("colon");
        TexModel m(job.view, job.setup);
        EXPECT_EQ(m.text("rangesep_"), want);
        EXPECT_EQ(m.text("chvssep_"), ";");
    }
    SampleJob job;
    job.view.values["r_CVsep"] = Value("period");
    // The chosen style fills three keys that must agree: the leader's macro, the rule's name
    // without its backslash, and the prefix that keeps the leader line in force. Style 0 empties
    // the macro and comments the line out.
    job.view.values["fcb_leaderStyle"] = Value("4");
    TexModel m(job.view, job.setup);
    EXPECT_EQ(m.text("chvssep_"), ".");
    EXPECT_EQ(m.text("document/tocleaderstyle"), "\\hrule");
    EXPECT_EQ(m.text("document/tocleaderrule"), "hrule");
    EXPECT_EQ(m.text("document/iftocleaders"), "");
    job.view.values["fcb_leaderStyle"] = Value("0");
    TexModel m0(job.view, job.setup);
    EXPECT_EQ(m0.text("document/iftocleaders"), "%");
    EXPECT_EQ(m0.text("document/tocleaderstyle"), "");
}

TEST(TexModel, PluginsFromTheSettingOrTeXCode)
{
    SampleJob job;
    // A list of names is split at the commas and trimmed into the set of plugins, and the text for
    // the template is then empty. TeX code, as below, goes the other way: it reaches the template
    // as written and names no plugin.
    job.view.values["t_plugins"] = Value("ornaments, cover");
    TexModel m(job.view, job.setup);
    EXPECT_EQ(m.plugins, (std::set<std::string>{"ornaments", "cover"}));
    EXPECT_EQ(m.text("project/plugins"), "");
    job.view.values["t_plugins"] = Value("\\input myplugin");
    TexModel t(job.view, job.setup);
    EXPECT_TRUE(t.plugins.empty());
    EXPECT_EQ(t.text("project/plugins"), "\\input myplugin");
}

TEST(TexModel, NoteRules)
{
    // Both kinds of notes go to the end of the book, so nothing is left for the rule above
    // footnotes and its text is empty. The markers then name both kinds, f before x, on lines of
    // their own.
    SampleJob job;
    job.view.values["r_fnpos"] = Value("endnote");
    job.view.values["r_xrpos"] = Value("endnote");
    job.view.values["fcb_snHorizPosn"] = Value("3");
    job.view.values["fcb_fnHorizPosn"] = Value("5");
    TexModel m(job.view, job.setup);
    EXPECT_EQ(m.text("noterules/foot"), "");
    EXPECT_EQ(m.text("noterules/endnotemarkers"), "\\NoteAtEnd{f}\n\\NoteAtEnd{x}");
    const std::string end = m.text("noterules/end");
    EXPECT_NE(end.find("\\def\\EndNoteRuleLeftIndent{\\hss}"), std::string::npos) << end;
    EXPECT_NE(end.find("\\AboveEndNoteSpace="), std::string::npos);
    // The study note rule has its own position, here one that depends on the page: its left indent
    // is tested with \ifodd when TeX sets the page, since the model cannot know on which side a
    // note will fall.
    const std::string study = m.text("noterules/study");
    EXPECT_NE(study.find("\\def\\StudyNoteRuleLeftIndent{\\ifodd\\pageno \\hskip 0.00 mm\\else \\hss\\fi}"),
              std::string::npos)
        << study;
}

TEST(TexModel, MirroredHeaders)
{
    // Mirroring puts the left heading of odd pages on the right of even pages. The reference
    // changes with it, first on the odd page and last on the even one. In the noV keys both sides
    // are \empty.
    SampleJob job;
    job.view.values["ecb_hdrleft"] = Value("First Reference");
    job.view.values["c_mirrorpages"] = Value(true);
    TexModel m(job.view, job.setup);
    EXPECT_EQ(m.text("header/oddleft"), "\\firstref");
    EXPECT_EQ(m.text("header/evenright"), "\\lastref");
    EXPECT_EQ(m.text("header/noVoddleft"), "\\empty");
    EXPECT_EQ(m.text("header/noVevenright"), "\\empty");
}

TEST(TexModel, TextBlockSize)
{
    SampleJob job;
    job.view.values["ecb_pagesize"] = Value("A5");
    job.view.values["s_topmargin"] = Value("10");
    job.view.values["s_bottommargin"] = Value("5");
    TexModel m(job.view, job.setup);
    // The height is given as a paper name and not a length, so getTextBlockSize must look the name
    // up to find the 210 mm of A5.
    m["paper/height"] = Value("A5");
    auto [h, top, bottom] = m.getTextBlockSize();
    // The expected numbers use 2.8453 pt to the millimetre: 210 * 2.8453 = 597.513. The unrounded
    // factor would give about 597.508 and miss the tolerance. Both margins are measured from the
    // bottom of the page, so the top one is the height less 10 mm (28.453 pt) and the bottom one
    // is 5 mm (14.2265 pt).
    EXPECT_NEAR(h, 597.513, 1e-6);
    EXPECT_NEAR(top, 597.513 - 28.453, 1e-6);
    EXPECT_NEAR(bottom, 14.2265, 1e-6);
}

TEST(TexModel, BookLines)
{
    SampleJob job;
    job.view.values["c_chapterNumber"] = Value(true); // chapter numbers shown, not for one-chapter books
    TexModel m(job.view, job.setup);
    m.setList("project/bookids", {"FRT", "2JN", "3JN"});
    m.setList("project/books", {"FRT.SFM", "632JN.SFM", "643JN.SFM"});
    // The last argument is a suffix that goes between the name of each book file and its
    // extension, so 632JN.SFM is read as 632JN-x.SFM.
    const std::string tex = m.asTex(kTemplate, job.setup.printdir.string(), "j", "-x");
    const auto at = [&](const char* s) { return tex.find(s); };
    // Front matter comes before scripture: the flag for scripture books is set once FRT has been
    // read, and the page number is raised to 1 if it is still below that.
    EXPECT_NE(at("\\QsxFilePath={./}\n\\qsxfile{FRT-x.SFM}\n\\scripturebooktrue\n\\par"), std::string::npos) << tex;
    // Neighbouring books of one chapter share a single switch: it goes on before 2JN and off after
    // 3JN, not on and off around each. The flag for the last file stands between them, just before
    // 3JN.
    EXPECT_NE(at("\\ifnum\\pageno<1 \\pageno=1\\fi\n\\OneChapBooktrue\n\\qsxfile{632JN-x.SFM}\n"
                 "\\lastqsxfiletrue\n\\qsxfile{643JN-x.SFM}\n\\OneChapBookfalse\n\n\\bye"),
              std::string::npos)
        << tex;
    EXPECT_NE(at("\\internoteskip=13.667pt plus 13.333pt minus 6.667pt"), std::string::npos);
    EXPECT_NE(at("\\NoteCallers{a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z}"), std::string::npos);
    EXPECT_NE(at("\\QsxFilePath={./}"), std::string::npos);
}

TEST(TexModel, FallbackFontCharacters)
{
    SampleJob job;
    job.view.values["bl_fontExtraR"] = Value("Charis SIL||false|false");
    job.view.values["c_useFallbackFont"] = Value(true);
    job.view.values["t_missingChars"] = Value("\u00e9 \\u0140 \u201c");
    TexModel m(job.view, job.setup);
    const std::string tex = jonahJob(m);
    // A TeX name takes no digits, so the code is spelt in letters, each hexadecimal digit as the
    // character that many places after @. E9 gives n (14) and i (9); 0140 loses its leading zero
    // and gives a, d and @. The character itself is written with two carets and two digits, or
    // with four of each above FF.
    EXPECT_NE(tex.find("\\def\\@ctiveni{\\leavevmode{\\do@xtrafont ^^e9}}"), std::string::npos) << tex;
    EXPECT_NE(tex.find("\\DefineActiveChar{^^^^0140}{\\@ctivead@}"), std::string::npos);
    EXPECT_EQ(tex.find("201c"), std::string::npos);
}

TEST(TexModel, TemplateFaults)
{
    SampleJob job;
    TexModel m(job.view, job.setup);
    // The outer two braces on each side are literal and the innermost pair holds the key, so the
    // fault is the unknown key and not the braces.
    const fs::path bad = job.tmp.write("bad.tex", "\\def\\x{{{no/such/key}}}\n");
    try {
        m.asTex(bad);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const TexModelError& e) {
        // The message must lead to the fault: it gives the template's file name, the line counted
        // from 1, and the key.
        EXPECT_NE(std::string(e.what()).find("bad.tex, line 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no/such/key"), std::string::npos);
    }
    EXPECT_THROW(m.asTex(job.tmp.path / "missing.tex"), TexModelError);
    // Three rules of filling in one small template: doubled braces become single ones, blanks at
    // the end of a line go, and a diglot line is dropped with its line break when there is no
    // second text. The last line has no break and gets none.
    const fs::path ok = job.tmp.write("ok.tex", "a {{b}} {config/name}  \n%\\diglot x{s_}\nend");
    EXPECT_EQ(m.asTex(ok), "a {b} Default\nend");
}

TEST(Snippets, DocumentInformationIsEscaped)
{
    SampleJob job;
    // The title holds characters that are special in PDF strings (parentheses, backslash), in TeX
    // (backslash, brace, ampersand, percent) and in XML (ampersand, angle brackets), since it is
    // written into all three.
    job.view.project["FullName"] = "A (bad) \\title} & 100% <ok>";
    job.view.values["fcb_outputFormat"] = Value("CMYK");
    TexModel m(job.view, job.setup);
    m["snippets/pdfoutput"] = Value("CMYK");
    const std::string s = pdfOutputTex(m);
    // In the document information the title is a hexadecimal string, which needs no escaping in
    // TeX or PDF. The percent sign after it keeps TeX from reading the line break as a blank.
    EXPECT_NE(s.find("/Title" + pdfHexString("A (bad) \\title} & 100% <ok>") + "%"), std::string::npos);
    // The string is UTF-16 after a byte order mark. A character beyond FFFF takes two units: 1F600
    // - 10000 = F600, whose upper ten bits give D83D and lower ten DE00.
    EXPECT_EQ(pdfHexString("A\U0001F600"), "<FEFF0041D83DDE00>");
    // The metadata is XML that passes through TeX first, so besides the XML characters it writes
    // parentheses, backslash, brace and percent sign as numeric references.
    EXPECT_NE(s.find("A &#40;bad&#41; &#92;title&#125; &amp; 100&#37; &lt;ok&gt;"), std::string::npos) << s;
    EXPECT_NE(s.find("/GTS_PDFXConformance(PDF/X-1a:2003)%"), std::string::npos);
    // the metadata stream states the level the document information states
    EXPECT_NE(s.find("<pdfxid:GTS_PDFXVersion>PDF/X-1a:2003</pdfxid:GTS_PDFXVersion>"), std::string::npos) << s;
    EXPECT_NE(s.find("<pdfaid:part>1</pdfaid:part>"), std::string::npos);
    // N is the number of colour components in the output profile: four for CMYK here, one for grey
    // below. It must match the profile it describes.
    EXPECT_NE(s.find("/N 4>>"), std::string::npos);
    EXPECT_NE(s.find("\\Actionsfalse"), std::string::npos);

    m["snippets/pdfoutput"] = Value("Gray");
    const std::string g = pdfOutputTex(m);
    EXPECT_NE(g.find("default_gray.icc)"), std::string::npos);
    EXPECT_NE(g.find("/N 1>>"), std::string::npos);
    EXPECT_NE(g.find("\\Actionsfalse"), std::string::npos);
    m["snippets/pdfoutput"] = Value("");
    m["cover/rtlbookbinding"] = Value("true");
    const std::string sc = pdfOutputTex(m);
    EXPECT_NE(sc.find("/GTS_PDFXVersion(PDF/X-4)%\n>> }"), std::string::npos);
    EXPECT_NE(sc.find("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"), std::string::npos);
    // a PDF 1.6 file claims no PDF/A conformance
    EXPECT_EQ(sc.find("<pdfaid:part>"), std::string::npos);
    EXPECT_EQ(sc.find("GTS_PDFA1"), std::string::npos);
    // one creator in both places
    const std::string creator = "Quireset " + m.text("/quireset_gitversion") + " (Default)";
    // The same creator is written in two forms, hexadecimal in the document information and
    // escaped XML in the metadata. Both are built from the model's version text, so a new version
    // does not break the test.
    EXPECT_NE(sc.find("/Creator" + pdfHexString(creator) + "%"), std::string::npos);
    EXPECT_NE(
        sc.find("<xmp:CreatorTool>Quireset " + m.text("/quireset_gitversion") + " &#40;Default&#41;</xmp:CreatorTool>"),
        std::string::npos)
        << sc;
    // Right-to-left binding must reach the viewer as a reading direction, and it shares the entry
    // with the metadata stream. Losing either one fails the comparison.
    EXPECT_NE(sc.find("/Metadata @OBJCMR /ViewerPreferences <</Direction /R2L>>"), std::string::npos);
    // The installed sRGB profile, found on the system.
    EXPECT_NE(sc.find("/srgb.icc)"), std::string::npos);
    EXPECT_EQ(sc.find("\\Actionsfalse"), std::string::npos);
}

// The template and the macro layer agree: the job's TeX file for one sample
// book runs through XeTeX to a PDF.
TEST(JobTeX, RunsThroughXeTeX)
{
    SampleJob job;
    // These settings bring feature snippets, code markers and running heads into the job, so that
    // XeTeX meets more of the macro layer than a plain book would use.
    job.view.values["c_prettyIntroOutline"] = Value(true);
    job.view.values["c_showusfmcodes"] = Value(true);
    job.view.values["ecb_hdrleft"] = Value("First Reference");
    job.view.values["ecb_hdrright"] = Value("Book (\\h)");
    job.view.values["ecb_ftrcenter"] = Value("Page Number");
    job.view.project["FullName"] = "A (b) {c} \\d % e # f";
    TexModel m(job.view, job.setup);
    ASSERT_TRUE(m.prePrintChecks().empty());
    m["snippets/colophon"] = Value("true");
    m["snippets/grid"] = Value("true");
    m["project/colophontext"] = Value("\\p Set by x://y");
    const fs::path pd = job.setup.printdir;
    // The job file reads its books from the current folder, so the book must lie in the print
    // folder, where XeTeX is started below.
    fs::copy_file(kSample / "32JONBSB.SFM", pd / "32JONBSB.SFM");
    m.setList("project/bookids", {"JON"});
    m.setList("project/books", {"32JONBSB.SFM"});
    const fs::path file = m.writeTex(kTemplate, "BSB_Default_JON_quir");
    ASSERT_EQ(file, pd / "BSB_Default_JON_quir.tex");
    const std::string tex = readAll(file);
    RunOptions opts;
    opts.cwd = pd;
    opts.path = "xetex";
    opts.errors = RunOptions::Errors::Merge;
    // The double slash makes TeX search the subfolders of the macro layer as well. The empty entry
    // after the last colon stands for TeX's usual path, without which its own files would not be
    // found.
    opts.env["TEXINPUTS"] = (fs::path(QS_DATADIR) / "qsx2pdf").string() + "//:" + pd.string() + ":";
    // Nobody can answer a prompt here, so the run never asks and ends at the first error with a
    // status other than 0, which the next check catches.
    RunResult r = call({"xetex", "-halt-on-error", "-interaction=nonstopmode", "BSB_Default_JON_quir.tex"}, opts);
    ASSERT_EQ(r.status, 0) << r.output << "\n" << tex;
    EXPECT_GT(fs::file_size(pd / "BSB_Default_JON_quir.pdf"), 1000u);
    const std::string log = readAll(pd / "BSB_Default_JON_quir.log");
    EXPECT_EQ(log.find("unknown style type"), std::string::npos);
    // The title with TeX's and PDF's special characters arrives intact.
    RunOptions info;
    // The title is read back by a separate program, so the test covers the whole way from the
    // project setting through TeX's escaping into the PDF.
    info.cwd = pd;
    const RunResult pi = call({"pdfinfo", "BSB_Default_JON_quir.pdf"}, info);
    EXPECT_NE(pi.output.find("A (b) {c} \\d % e # f"), std::string::npos) << pi.output;
}

TEST(Snippets, ThumbTabsAndColours)
{
    // Each part is divided by 255 and written to three places: 128 / 255 = 0.502.
    EXPECT_EQ(parsecol("rgb(255,128,0)"), "1.000 0.502 0.000");
    struct Case {
        const char* groups;
        bool restart;
        const char* want;
    };
    // Four tabs are dealt out in turn, so the fifth book, DEU, is back at 1. With a restart MAT
    // begins again at 1 whatever came before. Books in one group share a tab: GEN and EXO both
    // have 1, LEV goes on with 2, and MAT and MRK together take the next turn, 1 again after DEU's
    // 4.
    for (const auto& [groups, restart, want] :
         {Case{"", false, "{GEN}{1}|{EXO}{2}|{LEV}{3}|{NUM}{4}|{DEU}{1}|{MAT}{2}|{MRK}{3}"},
          Case{"", true, "{GEN}{1}|{EXO}{2}|{LEV}{3}|{NUM}{4}|{DEU}{1}|{MAT}{1}|{MRK}{2}"},
          Case{"GEN EXO; MAT MRK", false, "{GEN}{1}|{EXO}{1}|{LEV}{2}|{NUM}{3}|{DEU}{4}|{MAT}{1}|{MRK}{1}"}}) {
        SampleJob job;
        job.view.values["ecb_booklist"] = Value("GEN EXO LEV NUM DEU MAT MRK");
        job.view.values["s_thumbtabs"] = Value("4");
        job.view.values["t_thumbgroups"] = Value(groups);
        job.view.values["c_thumbrestart"] = Value(restart);
        TexModel m(job.view, job.setup);
        std::vector<std::string> got;
        // Takes the book and its tab number as one piece, braces included, so that a whole case
        // can be compared as a single line of text.
        inkstave::Regex re(R"(\\setthumbtab(\{\w+\}\{\d+\}))");
        for (const auto& mt : re.findAll(thumbTabsTex(m)))
            got.push_back(std::string(mt.group(1)));
        EXPECT_EQ(inkstave::join(got, "|"), want) << groups << restart;
    }
}

// A grid a configuration leaves unset takes the window's defaults: lines
// a quarter of a centimetre apart, not of a millimetre.
TEST(Snippets, GridDefaults)
{
    SampleJob job;
    TexModel m(job.view, job.setup);
    const std::string tex = snippetTex("snippets/grid", m);
    EXPECT_NE(tex.find("\\def\\GraphPaperX{0.25cm}"), std::string::npos) << tex;
    EXPECT_NE(tex.find("\\def\\GraphPaperLineMajor{0.2pt}"), std::string::npos) << tex;
}

TEST(Snippets, FeatureSnippetsInTheJobFile)
{
    SampleJob job;
    job.view.values["c_useOrnaments"] = Value(true);
    job.view.values["c_inclEndOfBook"] = Value(true);
    job.view.values["c_prettyIntroOutline"] = Value(true);
    TexModel m(job.view, job.setup);
    m["snippets/colophon"] = Value("true");
    m["project/colophontext"] = Value("see x://y//z \uFDEF");
    const std::string tex = jonahJob(m);
    // The snippets must come in this order. The colophon is known to be present after the
    // assertion, and a text not found has the largest position there is, so the chain of
    // comparisons also fails when one of the others is missing.
    const auto intro = tex.find("\\sethook{before}{ior}"), pdf = tex.find("pdf:docinfo"),
               borders = tex.find("\\newbox\\decorationbox"), colophon = tex.find("\\def\\zcolophon");
    ASSERT_NE(colophon, std::string::npos) << tex;
    EXPECT_LT(intro, pdf);
    EXPECT_LT(pdf, borders);
    EXPECT_LT(borders, colophon);
    // The slashes of a web address are each followed by a zero-width space, where the line may
    // break. A double slash elsewhere is the user's line break and becomes U+2028. U+FDEF in the
    // user's own text passes unchanged.
    EXPECT_NE(tex.find("see x:/\u200B/\u200By\u2028z \n\\esbe \uFDEF"), std::string::npos);
    EXPECT_NE(tex.find("%\\newbox\\sectionheadbox\n"), std::string::npos); // section heads off
}

TEST(Snippets, DiglotSides)
{
    // Each side of a diglot is a model of its own with its own view, which is how the right side
    // can have another font.
    SampleJob job, other;
    other.view.values["bl_fontR"] = Value("Gentium||false|false");
    TexModel m(job.view, job.setup);
    TexModel r(other.view, other.setup);
    // The main model holds the other side by address, so r must live until asTex has run. The
    // letter R is added to the names of that side's macros, as in \regularR.
    m.diglots = {{"R", &r}};
    m["snippets/diglot"] = Value(true);
    m.setList("project/bookids", {"JON"});
    m.setList("project/books", {"32JONBSB.SFM"});
    r.setList("project/books", {"32JONBSB-R.SFM"});
    m["document/diglotserialbooks"] = Value("JON");
    const std::string tex = m.asTex(kTemplate, job.setup.printdir.string(), "j", "", true);
    // No layout was set, so the two sides appear left and right. The value is read after asTex,
    // like the other results of filling the template.
    EXPECT_EQ(m.text("document/diglotlayout"), "LR");
    EXPECT_NE(tex.find("\\polyglotpages{LR}"), std::string::npos) << tex;
    EXPECT_NE(tex.find("\\def\\regularR{\"Gentium\"}"), std::string::npos);
    EXPECT_NE(tex.find("\\intercharskipR=0pt plus 0.0500em minus 0.0100em"), std::string::npos);
    EXPECT_NE(tex.find("\\stylesheetR{"), std::string::npos); // the diglot marker line
    EXPECT_EQ(r.text("isNotR_"), "%");
    // Each book is read once for each side, with a switch to the side before it. The flag for the
    // last file comes before the right side's file: set before the left one, it would announce the
    // end too early.
    EXPECT_NE(tex.find("\\zglot|L\\*\n\\qsxfile{32JONBSB.SFM}\n\\zglot|R\\*\n\\lastqsxfiletrue\n"
                       "\\qsxfile{32JONBSB-R.SFM}\n\\zglot|\\*\n\\diglottrue"),
              std::string::npos);
}

TEST(TexModel, ValuesAsTheTemplateWritesThem)
{
    struct Case {
        Value v;
        const char* want;
    };
    // The type decides the form: a floating number keeps a decimal place even when whole, an
    // integer has none, and truth values are capitalised. An absent value is written as None, the
    // word that the first test looks for in the finished file.
    for (const auto& [v, want] :
         {Case{Value(0.25), "0.25"}, Case{Value(1.0), "1.0"}, Case{Value(3), "3"}, Case{Value(true), "True"},
          Case{Value(false), "False"}, Case{Value(), "None"}, Case{Value("x y"), "x y"}})
        EXPECT_EQ(templateText(v), want);
}

TEST(TexModel, SectionIntroductionsAndPoetryHooks)
{
    SampleJob job;
    job.view.values["c_useSectIntros"] = Value(true);
    job.view.values["c_periphPageBreak"] = Value(true);
    job.view.values["c_useChapterLabel"] = Value(true);
    job.view.values["t_clBookList"] = Value("rom psa");
    TexModel m(job.view, job.setup);
    // Each book but the second opens a part of the Bible, and some open several: MAT is the first
    // of the whole, of the New Testament and of the Gospels, so three introductions stand before
    // it, the widest first.
    m.setList("project/bookids", {"MAT", "ROM", "HEB", "GLO"});
    m.setList("project/books", {"41MAT.SFM", "45ROM.SFM", "58HEB.SFM", "C1GLO.SFM"});
    const std::string tex = m.asTex(kTemplate, job.setup.printdir.string(), "j");
    std::vector<std::string> order;
    // One pattern finds introductions and books in the order of the file. The group that did not
    // match is empty, and the other one gives the name.
    inkstave::Regex re(R"(\\intropages\{(\w+)\}|\\qsxfile\{(\w+)\.SFM\})");
    for (const auto& mt : re.findAll(tex))
        order.push_back(std::string(mt.group(1).empty() ? mt.group(2) : mt.group(1)));
    EXPECT_EQ(inkstave::join(order, " "),
              "intbible intnt intgospels 41MAT intepistles 45ROM intletters 58HEB intdc C1GLO");
    // The list of books was typed in small letters and still gives a hook for ROM in capitals. PSA
    // is in the list too, but it is not printed and so gets none.
    EXPECT_NE(tex.find("\\setbookhook{start}{ROM}{\\xdef\\lBalThresh"), std::string::npos);
    EXPECT_EQ(tex.find("\\setbookhook{start}{PSA}"), std::string::npos); // not among the job's books
}

TEST(TexModel, ArchiveBuildPointsDecorationsIntoTheArchive)
{
    EXPECT_EQ(borders().size(), 7u);
    EXPECT_EQ(periphids().size(), 27u);
    SampleJob job;
    job.view.values["c_inclPageBorder"] = Value(true);
    job.view.values["c_inclEndOfBook"] = Value(true);
    job.view.values["c_inclFrontMatter"] = Value(true);
    job.view.paths["pageborder"] = "/somewhere/My border.pdf";
    job.view.pathLists["FrontPDFs"] = {"/a/one.pdf", "/b/two.pdf"};
    // The third argument asks for the archive's form, in which a decoration's folder is replaced
    // by the shared folder of the archive, seen from the print folder. The file name stays as it
    // is, blank included.
    TexModel m(job.view, job.setup, true);
    EXPECT_EQ(m.text("fancy/pageborderpdf"), "../../../shared/quireset/My border.pdf");
    EXPECT_EQ(m.text("fancy/endofbookpdf"), "../../../shared/quireset/decoration.pdf");
    // The two files come from different folders and end up side by side, in the order in which
    // they were listed.
    EXPECT_EQ(m.text("project/frontincludes"),
              "\\includepdf{../../../shared/quireset/one.pdf}\n\\includepdf{../../../shared/quireset/two.pdf}");
}

// Names TeX reads and text settings reach the TeX file so that TeX reads
// them back as they are; TeX code (switches, running heads) stays TeX.
TEST(TexModel, TextAndNamesAreEscapedTexCodeIsNot)
{
    SampleJob job;
    // The configuration's name holds characters that TeX would take as a comment or a group. It is
    // also part of the folder's path, so the path to the style sheet has to be escaped as well.
    job.setup.cfgid = "A%B{C}";
    job.setup.cfgdir = kSample / "shared/quireset/A%B{C}";
    job.setup.vars = [] {
        return std::vector<std::pair<std::string, std::string>>{{"who", "Me & you"}, {"odd}", "x"}};
    };
    job.view.set("c_fnautocallers", Value(true));
    job.view.set("t_fncallers", Value("a,}b"));
    job.view.set("ecb_hdrcenter", Value("Reference Range"));
    job.view.set("ecb_hdrleft", Value("50% {x}"));
    TexModel m(job.view, job.setup);
    // A special character becomes \Uchar with its decimal code. The blank behind the number ends
    // it and is swallowed by TeX, so the name reads back as A%B{C}; a blank that belongs to the
    // text is written as \Uchar32.
    const std::string sheet = m.fillLine("\\stylesheet{{{/quiresetsty}}}");
    EXPECT_TRUE(inkstave::endsWith(sheet, "/shared/quireset/A\\Uchar37 B\\Uchar123 C\\Uchar125 /quireset.sty}"))
        << sheet;
    EXPECT_EQ(m.fillLine("{project/ifusemodssty}\\stylesheet{{x}}"), "%\\stylesheet{x}");
    // Reference Range is one of the choices the program knows and becomes its macro unescaped. The
    // left head, checked next, is free text and is escaped character by character.
    EXPECT_EQ(m.fillLine("\\def\\RHoddcenter{{{header/oddcenter}}}"), "\\def\\RHoddcenter{\\rangeref}");
    EXPECT_EQ(m.text("header/oddleft"), "50\\Uchar37 \\Uchar32 \\Uchar123 x\\Uchar125 ");
    const std::string tex = jonahJob(m);
    EXPECT_NE(tex.find("\\defzvar{who}{Me \\Uchar38 \\Uchar32 you}\n\\defzvar{odd\\Uchar125 }{x}\n"), std::string::npos)
        << tex;
    // The comma still divides the callers while the brace within the second one is escaped. Left
    // alone, it would close the argument too soon.
    EXPECT_NE(tex.find("\\NoteCallers{a,\\Uchar125 b}"), std::string::npos);
    // A file name cannot use the escapes, so each special character becomes one hyphen and a run
    // is not shortened: the eight between C and the underscore give eight hyphens.
    EXPECT_EQ(texSafeName("BSB_A%B#{C} ~$&^\\\"_JUD_quir"), "BSB_A-B--C--------_JUD_quir");
}

// Included PDFs: one that needs repair through a repaired copy named after
// its path, one that does not as itself; a missing one is left out.
TEST(TexModel, IncludedPdfsThroughRepairedCopies)
{
    SampleJob job;
    // (files the PDF reader opens; the sanitiser below stands in for the repair)
    const std::string pdf = readAll(qs::dataDir() / "A5 page border.pdf");
    const fs::path broken = job.tmp.write("in/broken.pdf", pdf), fine = job.tmp.write("in/fine.pdf", pdf);
    int calls = 0;
    // The repair function is set for the whole program and not for this model. Returning false
    // means that no repaired copy was made, and the file is then copied as it is.
    setPdfSanitiser([&](const fs::path& in, const fs::path& out) {
        ++calls;
        if (in.filename() != "broken.pdf")
            return false;
        std::ofstream(out) << "repaired";
        return true;
    });
    job.view.pathLists["FrontPDFs"] = {broken.string(), fine.string(), (job.tmp.path / "gone.pdf").string()};
    job.view.set("c_inclFrontMatter", Value(true));
    TexModel m(job.view, job.setup);
    jonahJob(m);
    // Each is copied into the print folder under the job's name (the one
    // that could be repaired, repaired); one that is gone is left out.
    const std::string jobname = m.text("jobname");
    EXPECT_EQ(readAll(job.setup.printdir / (jobname + "-front1.pdf")), "repaired");
    EXPECT_EQ(readAll(job.setup.printdir / (jobname + "-front2.pdf")), pdf);
    EXPECT_EQ(m.text("frontincludes_"), "\\includepdf{" + texescape(jobname + "-front1.pdf") + "}\n\\includepdf{" +
                                            texescape(jobname + "-front2.pdf") + "}");
    EXPECT_EQ(m.text("backincludes_"), "");
    // The copies are made afresh for every print.
    jonahJob(m);
    // Two prints with two files each make four calls. The file that is gone is not passed to the
    // repair, and nothing is kept from the first print.
    EXPECT_EQ(calls, 4);
    // The function refers to the local counter, so it has to be removed before the test ends, or a
    // later print would call it with a counter that no longer exists.
    setPdfSanitiser(nullptr);
}

// The colophon is USFM: its markers and the colophon's own macros stay, any
// other control word prints as text.
TEST(Snippets, ColophonRunsNoTex)
{
    SampleJob job;
    TexModel m(job.view, job.setup);
    m["snippets/colophon"] = Value("true");
    m["project/colophontext"] =
        Value("\\pc \\zcopyright \\zimagecopyrightsEN \\bd x\\bd* \\+it y\\+it*\\input /etc/hostname \\def\\a{b}% #1");
    const std::string tex = jonahJob(m);
    EXPECT_NE(tex.find("\\pc \\zcopyright \\zimagecopyrightsen \\bd x\\bd* \\+it y\\+it*\\Uchar92 input /etc/hostname "
                       "\\Uchar92 def\\Uchar92 a\\Uchar123 b\\Uchar125 \\Uchar37 \\Uchar32 \\Uchar35 1\n"),
              std::string::npos)
        << tex;
}
