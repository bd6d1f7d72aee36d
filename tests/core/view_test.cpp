/*
 * Drives ViewModel without a window: widget values, variables, path settings, book scopes, PDF
 * names, page geometry, dates, fonts and expert options. Tests that need a project mostly use
 * SampleView, which selects project and configuration in a temporary copy and catches printed
 * messages in a buffer; the others pass a null project list. A test sets widget values first and
 * then asks for a result, because the answers are worked out from the stored values and, for book
 * lists, from a cache that a changed scope drops.
 */
#include "core/view.h"

#include "core/detail/inistore.h"
#include "core/project.h"
#include "core/texpert.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qs::Value;
using qs::ViewModel;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// A view over a copy of the sample project, printing into a buffer.
struct SampleView {
    // Members are destroyed in reverse order, so the view goes before the stream, settings and
    // project list it points to, and the temporary folder goes last.
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    std::unique_ptr<ViewModel> view;

    SampleView()
    {
        // Tests add books and rewrite project files, so they work on a copy and leave the sample
        // tree as it is.
        fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
        tree.addTreedir(tmp.path);
        view = std::make_unique<ViewModel>(&tree, &user, tmp.path / "macros");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
    }
    void addBook(const std::string& file, const std::string& id)
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before the view looks for it.
        std::ofstream(tmp.path / "BSB" / file) << "\\id " << id << "\n";
    }
};

} // namespace

TEST(View, StoresSpinValuesAsShortNumbersAndSubKeys)
{
    ViewModel v(nullptr, nullptr, "/m");
    // Values of s_ widgets are stored as the shortest text of the number, whatever type came in.
    // 2.0004 becomes 2, so the fourth decimal is lost.
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value("12.500"), "12.5"}, {Value(10), "10"}, {Value(0), "0"}, {Value(2.0004), "2"}, {Value(" 7.25 "), "7.25"}};
    for (const auto& [in, want] : cases) {
        v.set("s_fontsize", in);
        EXPECT_EQ(v.get("s_fontsize"), Value(want)) << want;
    }
    // Without a project, the writing system's reference conventions.
    inkstave::EnvOverrides dot;
    dot.cvsep = ".";
    const auto env = v.getRefEnv(dot);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->cvsep, ".");
    EXPECT_EQ(env->rangemk, inkstave::Environment().rangemk);
    EXPECT_THROW(v.set("s_fontsize", Value("abc")), qs::ConversionError);
    EXPECT_EQ(v.get("s_fontsize"), Value("7.25")); // unchanged by the refused value
    v.set("ecb_book", Value("JHN"), 2);
    EXPECT_EQ(v.get("ecb_book[2]"), Value("JHN"));
    EXPECT_EQ(v.get("ecb_book", Value("none"), 2), Value("JHN"));
    // A sub-key has an entry of its own, written ecb_book[2]; the plain ecb_book stays unset and
    // gives the fallback.
    EXPECT_EQ(v.get("ecb_book", Value("none")), Value("none"));
    v.set("c_flag", Value(true));
    // The services see text through their interface.
    qs::ViewApi& api = v;
    EXPECT_EQ(api.get("c_flag", std::nullopt), "true");
    EXPECT_EQ(api.get("t_missing", "d"), "d");
    api.set("s_linespacing", "14.40", true);
    EXPECT_EQ(v.get("s_linespacing"), Value("14.4"));
}

TEST(View, VariablesAndFileSettings)
{
    SampleView s;
    ViewModel& v = *s.view;
    v.setvar("title", "Ruth");
    v.setvar("author", "BSB");
    v.setvar("title", "Ruth & Jonah");
    v.setvar("G123", "word", std::string("strongs"));
    v.setvar("x", "ignored", std::string("other"));
    // The plain list leaves out names set under strongs or other. Setting title a second time
    // replaced its value but kept its place before author.
    EXPECT_EQ(v.allvars(), (std::vector<std::string>{"title", "author"}));
    EXPECT_EQ(v.getvar("title"), "Ruth & Jonah");
    EXPECT_EQ(v.getvar("G123", "", std::string("strongs")), "word");
    EXPECT_EQ(v.getvar("nope", "dflt"), "dflt");
    EXPECT_EQ(v.getvar("title", "", std::string("other")), "");
    v.clearvars();
    EXPECT_TRUE(v.allvars().empty());
    // clearvars() without a name empties the plain variables and leaves the strongs set alone.
    EXPECT_EQ(v.allvars(std::string("strongs")).size(), 1u);

    v.setAttribute("FrontPDFs", {"${prjdir}/front1.pdf", "/abs/front2.pdf"});
    v.setAttribute("watermarks", {"${prjdir}/wm.pdf", "second is dropped"});
    // The project folder replaces ${prjdir} when the setting is read, and an absolute path passes
    // unchanged. FrontPDFs keeps a list, while watermarks holds a single file.
    EXPECT_EQ(v.pathListSetting("FrontPDFs"),
              (std::vector<std::string>{(s.tmp.path / "BSB/front1.pdf").generic_string(), "/abs/front2.pdf"}));
    EXPECT_EQ(v.pathSetting("watermarks"), (s.tmp.path / "BSB/wm.pdf").generic_string());
    EXPECT_EQ(v.pathSetting("moduleFile"), std::nullopt);
    // A known setting without a value gives nullopt, but a name that is no file setting at all
    // throws.
    EXPECT_THROW(v.pathSetting("notAnAttribute"), std::invalid_argument);
    EXPECT_EQ(qs::viewAttributes().size(), 16u);
}

TEST(View, PdfNamesFollowBooksConfigurationAndFormat)
{
    SampleView s;
    ViewModel& v = *s.view;
    using Books = std::vector<std::string>;
    // The name joins project, configuration and books. A list is shortened to its first and last
    // book, so RUT, JON, JUD becomes RUT-JUD; a module gives its file name without folder and last
    // extension.
    EXPECT_EQ(v.baseTeXPDFnames(Books{"RUT", "JON", "JUD"}), Books{"BSB_Default_RUT-JUD_quir"});
    EXPECT_EQ(v.baseTeXPDFnames(Books{"/x/mods/intro.module.txt"}), Books{"BSB_Default_intro.module_quir"});
    EXPECT_EQ(v.baseTeXPDFnames(Books{"RUT"}, true), (Books{"BSB_Default_RUT_quir", "BSB_Default_RUT_quir_diff"}));
    // No books still give one entry, an empty name, rather than an empty list.
    EXPECT_EQ(v.baseTeXPDFnames(Books{}), Books{""});
    v.set("fcb_outputFormat", Value("Gray"));
    // Gray output adds _BW to the name; passing true as the second argument leaves that suffix
    // out.
    EXPECT_EQ(v.getPDFname(Books{"RUT", "JON"}), "BSB_Default_RUT-JON_quir_BW.pdf");
    EXPECT_EQ(v.getPDFname(Books{"RUT", "JON"}, true), "BSB_Default_RUT-JON_quir.pdf");
    v.set("fcb_outputFormat", Value("Screen"));
    EXPECT_EQ(v.getPDFname(Books{"RUT"}), "BSB_Default_RUT_quir.pdf");
    v.setCfgid(std::nullopt);
    EXPECT_EQ(v.getPDFname(Books{"RUT"}), "BSB_RUT_quir.pdf");
}

TEST(View, BookScopes)
{
    SampleView s;
    ViewModel& v = *s.view;
    using Books = std::vector<std::string>;

    // Single book: reversed chapters select the last chapter alone.
    v.set("r_book", Value("single"));
    v.set("ecb_book", Value("RUT"));
    v.set("t_chapfrom", Value("5"));
    v.set("t_chapto", Value("3"));
    EXPECT_EQ(v.getBooks(std::nullopt), Books{"RUT"});
    ASSERT_TRUE(v.bookrefs());
    EXPECT_EQ(v.bookrefs()->str(), "RUT 3:0-200");
    v.set("t_chapfrom", Value("three"));
    v.set("t_chapto", Value(""));
    EXPECT_EQ(v.getBooks(std::nullopt), Books{"RUT"}); // an unreadable bound is reported, not fatal
    // The unreadable start and the blank end both count as not given, so the reference spans the
    // whole book.
    EXPECT_EQ(v.bookrefs()->str(), "RUT 0:0-200:200");
    EXPECT_NE(s.out.str().find("The chapter is not a number: three"), std::string::npos);
    v.set("ecb_book", Value("GEN")); // no file in the project
    // An empty list means that no book qualified; without a project the answer is nullopt instead,
    // as the end of this test shows.
    EXPECT_EQ(v.getBooks(std::nullopt), Books{});

    // Multiple: books without files drop out, the list is not sorted.
    v.set("r_book", Value("multiple"));
    v.set("ecb_booklist", Value(" JON RUT GEN nonsense!! MRK "));
    EXPECT_EQ(v.getBooks(std::nullopt, false, true), (Books{"JON", "RUT", "MRK"}));
    EXPECT_FALSE(v.bookrefs()); // a local call leaves the cache alone
    EXPECT_EQ(v.getBooks(std::nullopt), (Books{"JON", "RUT", "MRK"}));
    ASSERT_TRUE(v.bookrefs());
    EXPECT_EQ(v.bookrefs()->size(), 3u);
    // The cached list answers until the scope changes.
    EXPECT_EQ(v.getBooks(std::string("multiple")), (Books{"JON", "RUT", "MRK"}));
    v.set("ecb_booklist", Value("JUD"));
    EXPECT_FALSE(v.bookrefs());
    EXPECT_EQ(v.getBooks(std::nullopt), Books{"JUD"});
    // Books typed with commas between them: only what is no book drops out.
    v.set("ecb_booklist", Value("MRK,E JON,RUT 3:1,4"));
    // RUT survives with its chapter and verse cut off, since the result holds book codes; the
    // stray E and 4 are dropped.
    EXPECT_EQ(v.getBooks(std::nullopt), (Books{"MRK", "JON", "RUT"}));

    // Module: only with files, as the module's path.
    v.set("r_book", Value("module"));
    EXPECT_EQ(v.getBooks(std::nullopt, true), Books{});
    v.setAttribute("moduleFile", {"${prjdir}/mod.sfm"});
    EXPECT_EQ(v.getBooks(std::nullopt, true), Books{(s.tmp.path / "BSB/mod.sfm").generic_string()});
    // The second argument asks for files. Without it a module yields nothing, even when its path
    // is set.
    EXPECT_EQ(v.getBooks(std::nullopt, false), Books{});

    v.clearProject();
    EXPECT_EQ(v.getBooks(std::nullopt), std::nullopt);
}

TEST(View, FrontMatterInTheBookListIsReportedAndSwitchedOn)
{
    SampleView s;
    ViewModel& v = *s.view;
    s.addBook("A0FRTBSB.SFM", "FRT");
    s.addBook("A7INTBSB.SFM", "INT");
    v.set("r_book", Value("multiple"));
    v.set("ecb_booklist", Value("RUT FRT INT JON"));
    v.set("c_useSectIntros", Value(true));
    // FRT is dropped from the list in either case. INT is dropped here because c_useSectIntros is
    // on, and comes back below once it is off.
    EXPECT_EQ(v.getBooks(std::nullopt, false, true), (std::vector<std::string>{"RUT", "JON"}));
    EXPECT_NE(s.out.str().find("FRT must not be included in the list of books\nThe 'Front Matter' option"),
              std::string::npos);
    // The project's FRT book became the configuration's front matter.
    EXPECT_EQ(v.get("c_frontmatter"), Value(true));
    EXPECT_TRUE(fs::exists(v.configPath() / "FRTlocal.sfm"));

    // With the configuration's own front matter in place nothing is said.
    fs::create_directories(v.configPath());
    std::ofstream(v.configPath() / "FRTlocal.sfm") << "\\id FRT\n";
    // Empties the buffer, so the last check sees nothing but what the second call prints.
    s.out.str("");
    v.set("c_useSectIntros", Value(false));
    EXPECT_EQ(v.getBooks(std::nullopt, false, true), (std::vector<std::string>{"RUT", "INT", "JON"}));
    EXPECT_EQ(s.out.str(), "");
}

TEST(View, PageSizes)
{
    ViewModel v(nullptr, nullptr, "/m");
    // Expected sizes are in millimetres. Inches are multiplied by 25.4, so 5.5in gives 139.7, and
    // centimetres by 10; a number without a unit is taken as millimetres. A paper name works
    // alone, and an empty text gives A5.
    const std::vector<std::tuple<std::string, double, double>> cases = {
        {"5.5in, 8.5in", 139.7, 215.9}, {"A5", 148, 210},        {"210mm x 297mm (A4)", 210, 297},
        {"6\" x 9\"", 152.4, 228.6},    {"15cm,20cm", 150, 200}, {"100 X 200", 100, 200},
        {"12pt x 3pt", 12, 3},          {"", 148, 210}};
    for (const auto& [text, w, h] : cases) {
        v.set("ecb_pagesize", Value(text));
        const auto [gw, gh] = v.calcPageSize();
        EXPECT_NEAR(gw, w, 1e-9) << text;
        EXPECT_NEAR(gh, h, 1e-9) << text;
    }
}

namespace {

// A view whose fonts and style sheet are known.
class GeometryView : public ViewModel {
public:
    using ViewModel::ViewModel;
    // Gives one font fixed metrics, with 0.8 em above the baseline and 0.2 em below, so the
    // expected geometry does not depend on installed fonts. Other names count as missing.
    std::optional<qs::FontMetrics> fontMetrics(const std::string& f) const override
    {
        if (f == "Charis|Regular")
            return qs::FontMetrics{800, -200, 1000};
        return std::nullopt;
    }
    std::optional<std::string> styleValue(const std::string& m, const std::string& k) const override
    {
        auto it = style.find(m + "/" + k);
        return it == style.end() ? std::nullopt : std::optional(it->second);
    }
    std::map<std::string, std::string> style;
};

} // namespace

TEST(View, BodyHeightAndMargins)
{
    GeometryView v(nullptr, nullptr, "/m");
    EXPECT_EQ(v.getMargins().topMargin, 0.0); // no header font: all zero
    for (const auto& [k, val] : std::vector<std::pair<const char*, const char*>>{{"s_fontsize", "12"},
                                                                                 {"s_linespacing", "14.4"},
                                                                                 {"s_topmargin", "15"},
                                                                                 {"s_bottommargin", "10"},
                                                                                 {"s_margins", "12"},
                                                                                 {"s_headerposition", "1"},
                                                                                 {"s_footerposition", "0.5"},
                                                                                 {"s_rhruleposition", "0.6"}})
        v.set(k, Value(val));
    v.set("bl_fontR", Value("Charis|Regular"));
    v.set("ecb_pagesize", Value("A5"));

    const auto [body, ls] = v.calcBodyHeight();
    EXPECT_NEAR(body, 185.84350352843504, 1e-9); // 210 - (10 - 0.2 em) - 15
    EXPECT_NEAR(ls, 5.0610211706102115, 1e-12);

    // The top margin is 15 plus the same 0.8435. The footer position is 0.5 pt, or 0.1757 mm, and
    // the footer label sits at 10 - 0.1757 - 0.8 times 4.2175 = 6.4503.
    const qs::Margins m = v.getMargins();
    EXPECT_NEAR(m.margin, 12, 1e-12);
    EXPECT_NEAR(m.topMargin, 15.843503528435035, 1e-9);
    EXPECT_NEAR(m.bottomMargin, 10, 1e-12);
    EXPECT_NEAR(m.headerPosition, 11.69627784696278, 1e-9);
    EXPECT_NEAR(m.footerPosition, 0.17572990175729902, 1e-12);
    EXPECT_NEAR(m.rulerPosition, 0.14058392140583922, 1e-12);
    EXPECT_NEAR(m.headerLabel, 11.274526082745261, 1e-9);
    EXPECT_NEAR(m.footerLabel, 6.45025598450256, 1e-9);
    EXPECT_NEAR(m.headerFontSize, 4.217517642175176, 1e-12);

    v.set("c_noinkinmargin", Value(true));
    // The style's font size acts as a factor on the body size, so 1.5 turns 4.2175 mm into 6.3263
    // mm.
    v.style["h/FontSize"] = "1.5";
    EXPECT_NEAR(v.getMargins().footerLabel, 10, 1e-12);
    EXPECT_NEAR(v.getMargins().headerFontSize, 1.5 * 4.217517642175176, 1e-12);

    EXPECT_TRUE(v.onNumTabsChanged());
    EXPECT_EQ(v.get("l_footer2edge"), Value("10mm"));
    // While a configuration is loading the handler declines to act and returns false.
    v.loadingConfig = true;
    EXPECT_FALSE(v.onNumTabsChanged());

    v.updateFont2BaselineRatio();
    EXPECT_NEAR(v.font2baselineRatio, 12 / 14.4, 1e-12);
}

TEST(View, DatesCarryTheZone)
{
    // The offset is in seconds east of UTC. The sign is taken once for the whole offset, so -12600
    // gives -03 and 30, not a negative minute part; zero is written Z in both forms.
    EXPECT_EQ(qs::zoneTexts(-(3 * 3600 + 30 * 60)), (std::pair<std::string, std::string>{"-03'30'", "-03:30"}));
    EXPECT_EQ(qs::zoneTexts(5 * 3600 + 30 * 60), (std::pair<std::string, std::string>{"+05'30'", "+05:30"}));
    EXPECT_EQ(qs::zoneTexts(0), (std::pair<std::string, std::string>{"Z", "Z"}));

    ::setenv("TZ", "XYZ+3:30", 1);
    ::tzset();
    // In a POSIX TZ text a plus sign means west of UTC, so this zone is 3:30 behind and time 0
    // falls at 20:30 on the evening before.
    ViewModel v(nullptr, nullptr, "/m");
    v.setDate(std::time_t(0));
    EXPECT_EQ(v.get("_pdfdate"), Value("19691231203000-03'30'"));
    EXPECT_EQ(v.get("_date"), Value("1969-12-31 20:30:00 -03'30'"));
    EXPECT_EQ(v.get("_xmpdate"), Value("1969-12-31T20:30:00-03:30"));
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    v.setDate(std::time_t(86400));
    EXPECT_EQ(v.get("_xmpdate"), Value("1970-01-02T00:00:00Z"));
}

TEST(View, HeadlessHooksPrintAndAnswerWithTheDefault)
{
    ViewModel v(nullptr, nullptr, "/m");
    std::ostringstream out;
    v.out = &out;
    v.doError("Bad thing", std::string("Details"));
    v.doStatus("");
    v.doStatus("Done");
    EXPECT_TRUE(v.msgQuestion("Overwrite?", "The file exists.", true));
    int called = 0;
    // Without an event loop the callback runs at once, before onIdle returns.
    v.onIdle([&] { ++called; });
    EXPECT_EQ(called, 1);
    EXPECT_EQ(out.str(), "Bad thing\nDetails\nStatus:  Done\nAnswering \"no\" to: Overwrite?\nThe file exists.\n");
    EXPECT_EQ(v.parse_fontname("Charis SIL 12"), (std::pair<std::string, int>{"Charis SIL", 12}));
    EXPECT_EQ(v.parse_fontname("Gentium"), (std::pair<std::string, int>{"Gentium", 0}));
    v.set("bl_fontB", Value("Charis|Bold"));
    EXPECT_EQ(v.getFont("bold"), "Charis|Bold");
    // A face with no font set and a style name that does not exist both give nullopt.
    EXPECT_EQ(v.getFont("regular"), std::nullopt);
    EXPECT_EQ(v.getFont("heavy"), std::nullopt);
    EXPECT_TRUE(v.setup_ini());
    EXPECT_FALSE(v.get("_date").absent());
}

TEST(View, FontChangeCompletesFeaturesAndFaces)
{
    SampleView s;
    ViewModel& v = *s.view;
    for (const char* wid : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"})
        v.set(wid, Value()); // as a configuration without fonts leaves them
    v.onFontChanged();       // no regular font: nothing happens
    EXPECT_TRUE(v.get("bl_fontB").absent());

    const fs::path ldml = s.tmp.path / "BSB" / "en.ldml";
    std::string text = qs::readFileBytes(ldml);
    const std::string from = "size=\"1\" type=\"default\"";
    // Gives the project's default font a feature for onFontChanged to pick up. If the searched
    // text were not in the file, replace would throw and end the test here.
    text.replace(text.find(from), from.size(), from + " features=\"smcp=1\"");
    qs::writeFileAtomic(ldml, text);
    ASSERT_TRUE(v.setPrjid("BSB", "")); // settings read afresh

    v.set("bl_fontR", Value("Liberation Serif|Regular|false|false"));
    v.onFontChanged();
    EXPECT_NE(v.getText("bl_fontR").find("smcp=1"), std::string::npos) << v.getText("bl_fontR");
    for (const char* wid : {"bl_fontB", "bl_fontI", "bl_fontBI"}) {
        EXPECT_FALSE(v.get(wid).absent()) << wid;
        // rfind with position 0 tests for a prefix: the derived faces must keep the family of the
        // regular font.
        EXPECT_EQ(v.getText(wid).rfind("Liberation Serif|", 0), 0u) << v.getText(wid);
    }

    v.set("bl_fontR", Value("broken"));
    s.out.str("");
    v.onFontChanged();
    EXPECT_NE(s.out.str().find("cannot be read"), std::string::npos);
}

TEST(View, ExpertOptionsLoadAndSaveThroughAnIniFile)
{
    qs::IniFile ini;
    ini.readString("[texpert]\nPageFullFactor = 0.700\nmidnotes = True\n");
    qs::IniConfigStore store(ini);
    ViewModel v(nullptr, nullptr, "/m");
    qs::TeXpert::loadConfig(store, v); // every default goes through the view's own set
    // The option is looked up as pagefullfactor, so the store ignores the capitals in the file,
    // and 0.700 is shortened on its way into the view.
    EXPECT_EQ(v.get("s_pagefullfactor"), Value("0.7"));
    EXPECT_TRUE(qs::strToBool(v.get("c_midnotes")));

    qs::IniFile outIni;
    qs::IniConfigStore outStore(outIni);
    qs::TeXpert::saveConfig(outStore, v);
    EXPECT_EQ(outIni.get("texpert", "pagefullfactor"), "0.7");
    EXPECT_TRUE(outIni.has("texpert", "midnotes"));
}

TEST(View, RightToLeftProjectsResetTheTextDirection)
{
    qs::testing::TempDir tmp;
    fs::copy(fs::path(QS_TESTDATA) / "prjtree" / "TPX", tmp.path / "TPX", fs::copy_options::recursive);
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    ViewModel v(&tree, nullptr, "/m");
    v.resetToInitValues();
    // has() reports stored values, while get() falls back to the setting's default. Before a
    // project is chosen the direction is therefore readable but not stored.
    EXPECT_FALSE(v.has("fcb_textDirection"));
    EXPECT_EQ(v.get("fcb_textDirection"), Value("ltr")); // the setting's default
    ASSERT_TRUE(v.setPrjid("TPX", ""));
    v.resetToInitValues();
    EXPECT_EQ(v.get("fcb_textDirection"), Value("rtl"));
}

TEST(View, HeaderStyleOfTheConfigurationPlacesTheHeader)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    // Written before the project and configuration are selected, so that the style sheet is in
    // place when the view reads it.
    tmp.write("BSB/shared/quireset/Default/quireset.sty", "\\Marker h\n\\FontSize 6\n\\FontName DejaVu Sans\n");
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    std::ostringstream out;
    ViewModel v(&tree, nullptr, fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf");
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    const double fontsize = v.getNumber("s_fontsize") * 25.4 / 72.27;
    EXPECT_NEAR(v.getMargins().headerFontSize, 0.5 * fontsize, 1e-12); // FontSize 6 of 12
    EXPECT_EQ(v.styleValue("h", "font").value_or("").rfind("DejaVu Sans|", 0), 0u);
    EXPECT_EQ(v.styleValue("p", "FontSize"), std::nullopt); // a marker the configuration leaves alone

    // The project's reference environment, through the view.
    inkstave::EnvOverrides dot;
    dot.cvsep = ".";
    const auto env = v.getRefEnv(dot);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->cvsep, ".");
    EXPECT_EQ(env->parsebook("Jonah"), "JON");
    EXPECT_EQ(env->localbook("MRK", 0), "The Gospel According to Mark");
}
