/*
 * Checks the table that turns view settings into values for the TeX side: how many rows it has of
 * each sort, how rows are found, what each conversion yields, what a selective import takes and
 * which vocabulary texts are refused. Most tests read the one shared table; only the parser test
 * builds tables of its own from short texts. A value reaches a conversion in two ways: handed
 * straight to convert, or fetched from a fake view by evaluate. The expected counts are exact, so
 * adding, removing or recategorising a row means changing them too.
 */
#include "core/modelmap.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <map>

using namespace qs;
using qs::testing::FakeTex;
using qs::testing::FakeView;

namespace {

// Gives the shared table by reference, never a copy, because later checks compare row addresses
// and not only contents.
const ModelMap& mm()
{
    return ModelMap::instance();
}

// Groups the rows by whatever text fn gives for them. A group seen for the first time starts at
// zero, and a group without rows is missing from the result, so comparing whole maps also catches
// a group nobody expected.
std::map<std::string, int> countBy(const std::function<std::string(const ModelInfo&)>& fn)
{
    std::map<std::string, int> out;
    for (const auto& r : mm())
        ++out[fn(r)];
    return out;
}

} // namespace

// The section counts and the category counts each add up to the 446 rows, so a row moved from one
// group to another shows up as two wrong numbers.
TEST(ModelMap, CountsPerSectionCategoryAndKind)
{
    EXPECT_EQ(mm().size(), 446u);
    // The empty section holds the rows whose key has no section part, such as "L_" and "R_".
    const std::map<std::string, int> sections = {
        {"", 13},          {"config", 16},    {"project", 37},   {"paper", 25},  {"grid", 10},       {"fancy", 22},
        {"document", 104}, {"paragraph", 11}, {"poly", 1},       {"slice", 4},   {"cover", 16},      {"covergen", 11},
        {"finishing", 12}, {"color", 1},      {"header", 12},    {"footer", 5},  {"notes", 59},      {"studynotes", 13},
        {"snippets", 4},   {"viewer", 5},     {"thumbtabs", 11}, {"scripts", 6}, {"strongsndx", 19}, {"import", 29},
    };
    EXPECT_EQ(countBy([](const ModelInfo& r) { return r.section(); }), sections);
    const std::map<std::string, int> categories = {
        {"noteref", 73},    {"body", 42},   {"finish", 39},   {"meta", 30},     {"cover", 28},
        {"fontscript", 28}, {"layout", 22}, {"diglot", 20},   {"decorate", 20}, {"headfoot", 19},
        {"strongs", 19},    {"front", 18},  {"advanced", 15}, {"pictures", 14}, {"thumbtabs", 11},
        {"uiprefs", 7},     {"slice", 4},   {"fancy", 2},     {"(none)", 35},
    };
    EXPECT_EQ(countBy([](const ModelInfo& r) { return r.category.value_or("(none)"); }), categories);
    // With 255 rows passing their value on unconverted, the other 191 of the 446 have a
    // conversion.
    EXPECT_EQ(countBy([](const ModelInfo& r) { return r.hasProcess() ? "conv" : "plain"; })["plain"], 255);
    EXPECT_EQ(countBy([](const ModelInfo& r) { return r.isDerived() ? "d" : "s"; })["d"], 18);
    // 425 stored rows leave 21 that are not, three more than the 18 derived ones, so isStored is
    // not just the opposite of isDerived.
    EXPECT_EQ(countBy([](const ModelInfo& r) { return r.isStored() ? "s" : "n"; })["s"], 425);

    std::vector<std::string> widgetless;
    for (const auto& r : mm())
        if (!r.widget)
            widgetless.push_back(r.key());
    // No widget supplies these directly: the view test below shows the title and author coming
    // from the project's own settings, and ifgrid from a check box it looks up itself. The
    // comparison also fixes their order in the table.
    EXPECT_EQ(widgetless, (std::vector<std::string>{"paper/ifgrid", "document/title", "document/author"}));
    EXPECT_EQ(importCategories().size(), 13u);
}

// The table and the conversions written in code are kept in separate places and joined by key
// alone. Checking both directions catches a custom row without a function as well as a function
// whose row was renamed or dropped.
TEST(ModelMap, EveryRowWrittenInCodeHasItsConversionAndNoOther)
{
    std::set<std::string> custom;
    for (const auto& r : mm())
        if (r.process.kind == ConvKind::Custom) {
            // Collected here so that the second loop can look for functions that belong to no
            // custom row.
            custom.insert(r.key());
            EXPECT_TRUE(customConversions().count(r.key())) << r.key() << " has no conversion";
        }
    for (const auto& [key, fn] : customConversions())
        EXPECT_TRUE(custom.count(key)) << key << " is not a row converted in code";
    EXPECT_EQ(custom.size(), 67u);
}

// Each lookup must lead back to the very row it started from, which is why addresses are compared.
// One widget may feed several rows, so its lookup gives a list to search.
TEST(ModelMap, KeysWidgetsAndTeXNamesMapBothWays)
{
    for (const auto& r : mm()) {
        EXPECT_EQ(r.texname, r.key());
        ASSERT_EQ(mm().find(r.key()), &r);
        if (r.widget) {
            auto rows = mm().rowsOfWidget(*r.widget);
            EXPECT_NE(std::find(rows.begin(), rows.end(), &r), rows.end()) << r.key();
        }
        // The option is looked up in capitals to prove that findStored ignores its case. A row
        // that is not stored must stay unfindable there even under its exact spelling.
        const auto upper = inkstave::asciiUpper(r.option());
        if (r.isStored())
            EXPECT_EQ(mm().findStored(r.section(), upper), &r) << r.key();
        else
            EXPECT_EQ(mm().findStored(r.section(), r.option()), nullptr) << r.key();
    }
    auto keys = [](const std::vector<const ModelInfo*>& rows) {
        std::vector<std::string> out;
        for (auto* r : rows)
            out.push_back(r->key());
        return out;
    };
    // Compared as lists, so the order of the rows counts as well as their number.
    EXPECT_EQ(keys(mm().rowsOfWidget("c_diglot")),
              (std::vector<std::string>{"L_", "R_", "document/ifdiglot", "document/ifndiglot", "snippets/diglot"}));
    EXPECT_EQ(keys(mm().rowsOfWidget("ecb_pagesize")),
              (std::vector<std::string>{"paper/height", "paper/width", "paper/pagesize"}));
    EXPECT_EQ(keys(mm().rowsOfWidget("r_fnpos")),
              (std::vector<std::string>{"notes/fnpos", "notes/columnnotes_", "notes/endnotes_"}));

    // Option names are stored in lower case; three keys hold capitals.
    EXPECT_EQ(*mm().findStored("config", "updatepdf")->widget, "c_updatePDF");
    EXPECT_EQ(*mm().findStored("cover", "makeseparatepdf")->widget, "c_coverSeparatePDF");
    EXPECT_EQ(*mm().findStored("import", "overrideallstyles")->widget, "c_sty_OverrideAllStyles");
    // Only the first slash parts section from option; the second one belongs to the option's name.
    EXPECT_EQ(mm().findStored("scripts", "mymr/syllables")->section(), "scripts");
    EXPECT_EQ(mm().findStored("scripts", "mymr/syllables")->option(), "mymr/syllables");
    // The lookups treat an unknown key differently: findStored and find give a null pointer the
    // caller must check, while at throws.
    EXPECT_EQ(mm().findStored("config", "nosuchoption"), nullptr);
    EXPECT_EQ(mm().find("config/updatepdf"), nullptr); // the TeX model uses the keys as spelled
    EXPECT_THROW(mm().at("nosuch/key"), std::out_of_range);
}

namespace {

// One conversion to try: the row's key, the value handed in and the value expected back. A default
// Value() stands for a setting that is not set, which many rows treat differently from an empty
// text.
struct Case {
    const char* key;
    Value in;
    Value want;
};

void checkCases(const std::vector<Case>& cases)
{
    FakeTex tex;
    for (const auto& c : cases) {
        // A fresh view for each case keeps the cases independent of their order; whatever a
        // conversion reads besides its input, it finds unset.
        FakeView view;
        const auto& row = mm().at(c.key);
        Value got = row.convert(&view, c.in, &tex);
        EXPECT_EQ(got, c.want) << c.key << " of '" << c.in.text() << "' gave '" << got.text() << "'";
    }
}

} // namespace

TEST(ModelMap, ConversionsByKind)
{
    checkCases({
        {"document/ifshowversenums", true, ""}, // switch-on
        {"document/ifshowversenums", false, "%"},
        {"document/ifshowversenums", Value(), "%"},
        {"document/ifshowversenums", "0", ""}, // a number widget's "0" is set
        {"notes/includefootnotes", true, "%"}, // switch-off
        {"notes/includefootnotes", "", ""},
        {"document/usetoc1", true, "true"}, // true-false
        {"document/usetoc1", false, "false"},
        {"document/iffigshowcaptions", true, "false"}, // false-true
        {"document/iffigshowcaptions", Value(), "true"},
        {"config/notes", Value(), ""}, // text-or-empty
        {"config/notes", "note", "note"},
        {"majorcolor_", "rgb(204,204,204)", "0.80 0.80 0.80"}, // colour-triple
        {"majorcolor_", "rgba(204, 204, 204, 0.5)", "0.80 0.80 0.80"},
        {"majorcolor_", "#ff8000", "1.00 0.50 0.00"},
        {"majorcolor_", "blue", "0.80 0.80 0.80"},
        {"majorcolor_", Value(), "0.8 0.8 0.8"},
        {"minorcolor_", "", "0.8 1.0 1.0"},
        {"document/diglotcolour", Value(), "1.0 1.0 1.0"},
        {"project/license", "\\u00A9 \\U0001F600 see http://x.org", "© 😀 see http:/\\ZWNBSP/x.org"},
        {"project/license", Value(), ""},
        {"project/copyright", "", ""},
        {"project/copyright", "X}\\input x 100%", "X\\Uchar125 \\Uchar92 input x 100\\Uchar37 "},
        {"paper/width", "148mm, 210mm (A5)", "148mm"}, // page sizes
        {"paper/height", "148mm, 210mm (A5)", "210mm"},
        {"paper/width", "5.5in x 8.5in", "5.5in"},
        {"paper/height", "5.5in x 8.5in", "8.5in"},
        {"paper/width", "A5", "A5"},
        {"paper/height", "A5", "A5"},
        {"paper/width", Value(), "148mm"},
        {"paper/height", "", "210mm"},
        {"paper/pagesize", "148mm, 210mm (A5)", "148mm, 210mm (A5)"}, // plain
        {"paper/pagesize", Value(), Value()},
    });
}

TEST(ModelMap, ConversionsWrittenInCode)
{
    // Halves go to the even neighbour: chapto turns 2.5 into 2 but 3.5 into 4. Divisions cuts off
    // instead, 7.9 to 7. The font factor is size over 12, so 11 gives 0.91666667. Space stretch is
    // the part above 100 percent, 150 giving 0.5, and shrink the part below, 66 giving 0.34. The
    // grid advance is one over the value, but 0.5 gives 1.0 and not 2, and the unreadable "many"
    // gives the default 0.25.
    checkCases({
        {"paper/fontfactor", "11", "0.91666667"},
        {"paper/fontfactor", "12", "1"},
        {"paper/fontfactor", Value(), "1.000"},
        {"paper/margins", "12.345", 12.34},
        {"paper/margins", Value(), "12"},
        {"paper/gutter", "2.5", 2},
        {"paper/gutter", "", "0"},
        {"paper/colgutteroffset", "1.25", "1.2"},
        {"document/chapto", "2.5", "2"},
        {"document/chapto", "3.5", "4"},
        {"document/chapto", Value(), "999"},
        {"document/chapfrom", Value(), "1"},
        {"document/spacestretch", Value(), "0.5"},
        {"document/spacestretch", "150", "0.5"},
        {"document/spacestretch", "100", "0.0"},
        {"document/spaceshrink", Value(), "0.34"},
        {"document/spaceshrink", "66", "0.34"},
        {"document/spaceshrink", "80", "0.2"},
        {"document/colgutterfactor", Value(), 12},
        {"document/colgutterfactor", "4.5", 14},
        {"studynotes/colgutterfactor", "4", 12},
        {"grid/xyadvance", "4", 0.25},
        {"grid/xyadvance", "3", 1.0 / 3},
        {"grid/xyadvance", "0.5", 1.0},
        {"grid/xyadvance", "many", 0.25},
        {"grid/xyadvance", Value(), "0.25"},
        {"grid/divisions", "7.9", 7},
        {"grid/divisions", Value(), "10"},
        {"fancy/sectionheaderscale", Value(), 1000},
        {"fancy/sectionheaderscale", "0.7", 700},
        {"fancy/versedecoratorshift", "1.5", 1.5},
        {"fancy/versedecoratorshift", Value(), 0.0},
        {"fancy/pageborder", "pdf", ""},
        {"fancy/pageborder", "legacy", "%"},
        {"document/ifdiglotcolour", "rgb(255,255,255)", "%"},
        {"document/ifdiglotcolour", "rgb(250,250,250)", ""},
        {"document/ifdiglotcolour", Value(), "%"},
        {"document/ifdiglotcolour", "", "%"}, // an empty colour, as a configuration written in full holds it
        {"document/script", "Mymr", ":script=mymr"},
        {"document/script", "Zyyy", ""},
        {"document/script", Value(), ""},
        {"transparency_", "PDF/X-4", "false"},
        {"transparency_", "None", "false"},
        {"transparency_", Value(), "false"},
        {"transparency_", "PDF/X-1a", "true"},
        {"project/colophontext", "\\u00A9 2024", "© 2024"},
        {"project/colophontext", "", ""},
        {"project/colophontext", Value(), ""},
        {"project/modulefile", "C:\\mods\\a.sfm", "C:/mods/a.sfm"},
        {"project/modulefile", Value(), ""},
        {"notes/endnotes_", "endnote", ""},
        {"notes/endnotes_", "normal", "%"},
        {"notes/endnotes_", "column", "%"},
        {"notes/columnnotes_", "column", "true"},
        {"notes/columnnotes_", "endnote", "false"},
        {"notes/horiznotespacemin", Value(), "7"},
        {"notes/horiznotespacemax", "30.50", "30.5"},
        {"notes/internotespace", "", "3"},
        {"notes/xrguttermargin", Value(), "2.0"},
        {"document/indentunit", "1.25", 1.2},
        {"document/indentunit", Value(), 1.0},
        {"document/glossarydepth", Value(), Value()},
        {"document/glossarydepth", "2", 2},
        {"document/letterstretch", Value(), 0.05},
        {"document/lettershrink", "2", 0.02},
        {"document/clabelbooks", "psa pro", "PSA PRO"},
        {"document/ifrtl", "rtl", "true"},
        {"document/toptobottom", "ttb", ""},
        {"paragraph/linespacing", "14.5", "14.5"},
        {"paragraph/linespacing", Value(), "15"},
        {"poly/fraction", "55", "0.55"},
        {"poly/fraction", Value(), "0.0"},
        {"header/hdrleft", Value(), "-empty-"},
        {"header/hdrleft", "First Reference", "First Reference"},
        {"header/chvseparator", "colon", ":"},
        {"header/chvseparator", "period", "."},
        {"cover/coverartbleed", "", "0"},
        {"document/columnshift", Value(), "16"},
        {"L_", true, "L"},
        {"R_", false, ""},
        {"project/ruby", true, "t"},
        {"paper/columns", false, "1"},
        {"paper/notelines", true, "\\doNoteLines"},
        {"snippets/diglot", true, true},
        {"snippets/diglot", Value(), false},
    });
}

// These rows throw on a text that is no number rather than quietly using their default, unlike
// grid/xyadvance above. The default stands in only where the value is missing, and whether an
// empty text counts as missing differs by row: paper/gutter takes it as 0, horiznotespacemin
// refuses it.
TEST(ModelMap, NumberConversionsOfUnreadableValuesFail)
{
    FakeView view;
    for (const char* key : {"paper/margins", "document/chapto", "paper/fontfactor", "notes/horiznotespacemin"})
        EXPECT_THROW(mm().at(key).convert(&view, Value("wide"), nullptr), ConversionError) << key;
    // "absent" is not "unset" here: an empty value still needs a number
    EXPECT_THROW(mm().at("notes/horiznotespacemin").convert(&view, Value(""), nullptr), ConversionError);
}

// One view is filled step by step and later checks build on earlier settings, so the order of the
// blocks matters.
TEST(ModelMap, ConversionsThatReadTheViewAndTheTeXModel)
{
    FakeView view;
    FakeTex tex;
    // Goes through evaluate, so the row fetches its own input from the view instead of being
    // handed one.
    auto eval = [&](const char* key) { return mm().at(key).evaluate(view, &tex); };

    // "%" starts a comment in TeX and so disables the line it is put in front of; the empty text
    // leaves the line active.
    EXPECT_EQ(eval("paper/ifgrid"), Value("%"));
    view.values["c_gridGraph"] = true;
    EXPECT_EQ(eval("paper/ifgrid"), Value(""));

    // A path alone is not enough: the watermark is used only once its check box is on as well.
    view.paths["watermarks"] = "/p/wm.pdf";
    EXPECT_EQ(eval("paper/watermarkpdf"), Value(""));
    view.values["c_applyWatermark"] = true;
    EXPECT_EQ(eval("paper/watermarkpdf"), Value("/p/wm.pdf"));

    view.values["ecb_booklist"] = "GEN EXO";
    view.values["ecb_book"] = "RUT";
    // The radio button decides which setting counts: "single" takes the one book, "multiple" the
    // list, though both are filled in.
    view.values["r_book"] = "single";
    EXPECT_EQ(eval("document/subject"), Value("RUT"));
    view.values["r_book"] = "multiple";
    EXPECT_EQ(eval("document/subject"), Value("GEN EXO"));

    EXPECT_EQ(eval("document/title"), Value("[Unknown]"));
    EXPECT_EQ(eval("document/author"), Value(""));
    view.project["FullName"] = "Sample Bible";
    view.project["Copyright"] = "(c) Someone";
    EXPECT_EQ(eval("document/title"), Value("Sample Bible"));
    EXPECT_EQ(eval("document/author"), Value("(c) Someone"));
    view.values["c_sensitive"] = true;
    EXPECT_EQ(eval("document/title"), Value("[Unknown]"));
    EXPECT_EQ(eval("document/author"), Value(""));

    view.values["t_fncallers"] = "a b c";
    EXPECT_EQ(eval("notes/fncallers"), Value(""));
    view.values["c_fnautocallers"] = true;
    EXPECT_EQ(eval("notes/fncallers"), Value("a b c"));

    // include-lines: nothing while the check box is off, files or not
    view.pathLists["FrontPDFs"] = {"/p/a.pdf", "/p/b b.pdf"};
    EXPECT_EQ(eval("project/frontincludes"), Value(""));
    view.values["c_inclFrontMatter"] = true;
    // One line for each file, joined by line breaks with none after the last, and a blank in a
    // file name is kept as it is.
    EXPECT_EQ(eval("project/frontincludes"), Value("\\includepdf{/p/a.pdf}\n\\includepdf{/p/b b.pdf}"));
    // The opposite case to the front matter: the box is on but there are no files, which also
    // gives the empty text.
    view.values["c_inclBackMatter"] = true;
    EXPECT_EQ(eval("project/backincludes"), Value(""));

    // file paths; the decorations fall back to the data folder's files
    EXPECT_EQ(eval("project/selectscript"), Value(""));
    // The word "None" counts as no script, not as a file of that name.
    view.paths["customScript"] = "None";
    EXPECT_EQ(eval("project/selectscript"), Value(""));
    view.paths["customScript"] = "/p/run.sh";
    EXPECT_EQ(eval("project/selectscript"), Value("/p/run.sh"));
    EXPECT_EQ(eval("fancy/pageborderpdf"), Value("/opt/qs/data/A5 page border.pdf"));
    EXPECT_EQ(eval("fancy/versedecoratorpdf"), Value("/opt/qs/data/Verse number star.pdf"));
    view.paths["pageborder"] = "/p/border.pdf";
    EXPECT_EQ(eval("fancy/pageborderpdf"), Value("/p/border.pdf"));
    // without a TeX model the lookup gives the name back
    EXPECT_EQ(mm().at("fancy/endofbookpdf").evaluate(view), Value("/quiresetlibpath/decoration.pdf"));

    // fonts: the configuration form through the font hook
    view.values["bl_fontR"] = "Charis SIL|Regular|false|false|smcp=1|language=en";
    // The language comes out ahead of the feature, although the setting names them the other way
    // round.
    EXPECT_EQ(eval("document/fontregular"), Value("Charis SIL:language=en:smcp=1"));
    EXPECT_EQ(eval("document/fontbold"), Value(""));
}

// No conversion may rely on a setting being present, nor use the view or the TeX model without
// checking for null when the value is unset.
TEST(ModelMap, EveryRowEvaluatesOnAnEmptyViewAndWithoutAView)
{
    FakeView view;
    FakeTex tex;
    for (const auto& r : mm()) {
        EXPECT_NO_THROW(r.evaluate(view, &tex)) << r.key();
        EXPECT_NO_THROW(r.convert(nullptr, Value(), nullptr)) << r.key();
    }
}

// These rows must work from the value alone, with null for both view and TeX model: 40 percent
// gives 0.4, 9 over 12 gives 0.75, and 128 and 64 over 255 give 0.50 and 0.25.
TEST(ModelMap, PolyglotConversionsUseTheValueAlone)
{
    EXPECT_EQ(mm().at("poly/fraction").convert(nullptr, Value("40"), nullptr), Value("0.4"));
    EXPECT_EQ(mm().at("paper/fontfactor").convert(nullptr, Value("9"), nullptr), Value("0.75"));
    EXPECT_EQ(mm().at("paragraph/linespacing").convert(nullptr, Value("13"), nullptr), Value("13"));
    EXPECT_EQ(mm().at("document/iffigshowcaptions").convert(nullptr, Value(true), nullptr), Value("false"));
    EXPECT_EQ(mm().at("document/diglotcolour").convert(nullptr, Value("rgb(128,64,0)"), nullptr),
              Value("0.50 0.25 0.00"));
    EXPECT_EQ(mm().at("document/ifdiglotcolour").convert(nullptr, Value("rgb(128,64,0)"), nullptr), Value(""));
}

TEST(ModelMap, SelectiveImportTakesTheTickedCategories)
{
    const std::set<std::string> ticked = {"c_impOther", "c_oth_ThumbTabs"};
    // The import dialog is replaced by a function that tells whether a check box is ticked. The
    // ticked "c_impOther" adds no category of its own here; only the thumb tabs come out.
    auto cats = importCategorySet([&](const std::string& w) { return ticked.count(w) > 0; });
    EXPECT_EQ(cats, (std::set<std::string>{"thumbtabs"}));
    std::vector<std::string> taken;
    for (const auto& r : mm())
        if (importTakes(r, cats, false))
            taken.push_back(r.key());
    // Eleven is also the size of the thumbtabs section and category counted in the first test, so
    // nothing is left behind.
    EXPECT_EQ(taken.size(), 11u);
    for (const auto& k : taken)
        EXPECT_EQ(k.rfind("thumbtabs/", 0), 0u) << k;

    // Rows no check box selects come only with everything.
    auto all = importCategorySet([](const std::string&) { return true; });
    // No row carries this category, as the counts in the first test show, yet ticking everything
    // still yields it.
    EXPECT_TRUE(all.count("texpert"));
    for (const char* key : {"viewer/findrivers", "import/cover", "fancy/pageborder", "fancy/sectionborder"}) {
        EXPECT_FALSE(importTakes(mm().at(key), all, false)) << key;
        // With the last argument true the categories no longer matter; even an empty set takes the
        // row.
        EXPECT_TRUE(importTakes(mm().at(key), {}, true)) << key;
    }
    EXPECT_FALSE(importTakes(mm().at("L_"), all, true)); // derived rows are never stored
    EXPECT_FALSE(importTakes(mm().at("document/title"), all, true));
}

TEST(ModelMap, MalformedVocabularyFilesNameFileAndLine)
{
    // Expects parse to refuse the text with a message containing what. Being accepted is recorded
    // as a failure, and an exception of another type is not caught here and fails the test.
    auto fails = [](const char* text, const char* what) {
        try {
            ModelMap::parse(text, "vocab.tsv");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    fails("# header\na/b\tc_x\tbody\n", "vocab.tsv:2: expected 4 tab-separated fields");
    fails("a/b\tc_x\tbody\t\na/b\tc_y\tbody\t\n", "vocab.tsv:2: duplicate key a/b");
    fails("a/b\tc_x\tbody\tswitch-sideways\n", "vocab.tsv:1: unknown conversion 'switch-sideways'");
    fails("a/b\tc_x\tbody\tfile-path\n", "vocab.tsv:1: conversion 'file-path' needs a setting name");
    // Such a pair could not be told apart by findStored, which ignores the case of the option.
    fails("a/bC\tc_x\tbody\t\na/Bc\tc_y\tbody\t\n", "differ only in letter case");
    // Comment and blank lines give no row, and the carriage return must not end up in the last
    // field. An empty widget field means no widget, and what follows the colon becomes the
    // conversion's argument.
    auto ok = ModelMap::parse("# k\tw\tc\tv\r\n\nx/y\t\t\tcolour-triple:0 0 0\r\n", "t");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_FALSE(ok.at("x/y").widget);
    EXPECT_EQ(ok.at("x/y").process.arg, "0 0 0");
}
