/*
 * Runs a view against a temporary copy of the sample project BSB and checks what it derives from
 * it: style sheet chains, file names, dialog titles, thumb tab counts, second-text views, parsed
 * books, fonts and hyphenation. Most tests build a Sample, which picks the project and then the
 * configuration, and then change a setting or a file and ask again, so the order of steps within a
 * test matters. Several tests check object lifetime: a repeated request must give the same object,
 * while choosing the configuration again or wiping a book must give a fresh one. The last test
 * reaches operations through their names instead of calling them directly.
 */
#include "core/project.h"
#include "core/view.h"
#include "core/viewconfig.h"
#include "services/book/hyphen.h"
#include "services/book/usfm.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::Value;
using qs::ViewModel;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// Records the texts sent to setPrintBtnStatus so a test can read them back without a user
// interface.
class BlockingView : public ViewModel {
public:
    using ViewModel::ViewModel;
    // Keyed by the status number; a later text for the same number replaces the earlier one.
    std::map<int, std::string> blocks;
    void setPrintBtnStatus(int idnty, const std::string& txt) override { blocks[idnty] = txt; }
};

// The member order matters: members are destroyed in reverse, so the view goes first, while the
// project list, settings and output stream it was given pointers to still exist, and the temporary
// folder goes last.
struct Sample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj;
    std::unique_ptr<BlockingView> view;

    // The project is copied before its folder is added to the list, and chosen before the
    // configuration, which lives inside it. The check is an EXPECT because the ASSERT macros
    // return from the function and cannot be used in a constructor.
    Sample()
    {
        prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        tree.addTreedir(tmp.path);
        view = std::make_unique<BlockingView>(&tree, &user, "/macros");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
    }
};

} // namespace

TEST(ViewServices, StyleSheetChain)
{
    Sample s;
    ViewModel& v = *s.view;
    const fs::path cfg = s.prj / "shared/quireset/Default";
    // Both optional sheets are switched on, but the mods sheet has no file yet, so the first list
    // leaves it out although its setting is true.
    v.set("c_useCustomSty", Value(true));
    v.set("c_useModsSty", Value(true));
    EXPECT_EQ(v.getStyleSheets(), (std::vector<fs::path>{"/macros/usfm_sb.sty", "/macros/qsx2pdf.sty",
                                                         s.prj / "custom.sty", cfg / "quireset.sty"}));
    // An empty file is enough to bring the mods sheet into the chain. It comes just before
    // quireset.sty, while custom.sty drops out with its setting.
    s.tmp.write(cfg / "quireset-mods.sty", "");
    v.set("c_useCustomSty", Value(false));
    EXPECT_EQ(v.getStyleSheets(), (std::vector<fs::path>{"/macros/usfm_sb.sty", "/macros/qsx2pdf.sty",
                                                         cfg / "quireset-mods.sty", cfg / "quireset.sty"}));
    EXPECT_EQ(v.configFRT(), cfg / "FRTlocal.sfm");
    // Without a project the list is empty; even the two sheets from the macros folder are missing.
    ViewModel none(nullptr, nullptr, "/macros");
    EXPECT_TRUE(none.getStyleSheets().empty());
}

TEST(ViewServices, AdjustmentListNames)
{
    Sample s;
    ViewModel& v = *s.view;
    // The name is built from the book's number and code, the project, a hyphen and the
    // configuration, then .SFM and the extension: 08 + RUT + BSB + -Default + .SFM + .adj.
    EXPECT_EQ(v.getAdjListFilename("RUT"), "08RUTBSB-Default.SFM.adj");
    EXPECT_EQ(v.getAdjListPath("RUT"), s.prj / "shared/quireset/Default/AdjLists/08RUTBSB-Default.SFM.adj");
    v.set("c_diglot", Value(true));
    // With a diglot the name gains -diglot after the configuration, and the second argument takes
    // the place of .adj. An empty book code gives no name at all.
    EXPECT_EQ(v.getAdjListFilename("JON", ".tex"), "32JONBSB-Default-diglot.SFM.tex");
    EXPECT_EQ(v.getAdjListFilename(""), std::nullopt);
}

TEST(ViewServices, AdjustmentListsKeptPerBookAndSaved)
{
    // A list that counts its saves, made for the path the view names.
    struct Counting : qs::ViewAdjList {
        std::filesystem::path file;
        int saves = 0;
        std::vector<std::vector<std::string>> liststore() const override { return {}; }
        // Counts the call and reports success, since the counter is at least 1 after the
        // increment.
        bool save() override { return ++saves > 0; }
    };
    // Plain pointers for looking at the lists; ownership stays with the shared pointers handed to
    // the view. Once the configuration is read again the first list may be gone, so from then on
    // just the size is checked.
    std::vector<Counting*> made;
    // The maker is set for the whole program, not for one view, and it has to be in place before
    // the view first asks for a list.
    qs::setAdjListMaker([&](const std::filesystem::path& f) {
        auto l = std::make_shared<Counting>();
        l->file = f;
        made.push_back(l.get());
        return l;
    });
    // Created after the vector, so the view and its lists are destroyed before the vector that
    // points at them.
    Sample s;
    ViewModel& v = *s.view;
    qs::ViewAdjList* rut = v.get_adjlist("RUT");
    ASSERT_TRUE(rut);
    EXPECT_EQ(v.get_adjlist("RUT"), rut); // the same list object
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->file, s.prj / "shared/quireset/Default/AdjLists/08RUTBSB-Default.SFM.adj");
    // An empty book code has no file name, so no list is made and the count stays at 1.
    EXPECT_EQ(v.get_adjlist(""), nullptr);
    v.saveAdjlists();
    EXPECT_EQ(made[0]->saves, 1);
    // Reading the configuration again drops the lists.
    v.setConfigId("Default");
    v.get_adjlist("RUT");
    EXPECT_EQ(made.size(), 2u);
    // The maker holds a reference to the local vector; left in place, it would refer to a dead
    // object in any later test that asks for a list.
    qs::setAdjListMaker({});
}

TEST(ViewServices, DialogTitle)
{
    Sample s;
    ViewModel& v = *s.view;
    v.set("r_book", Value("multiple"));
    // A long selection is shortened to its first two and last two books, so MRK, the third of
    // five, disappears behind the dots. One or two books are written out in full.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RUT JON MRK PHM JUD", "(RUT,JON...PHM,JUD)"},
        {"RUT JON", "(RUT,JON)"},
        {"MRK", "(MRK)"},
    };
    for (const auto& [books, tail] : cases) {
        v.set("ecb_booklist", Value(books));
        const std::string t = v.getDialogTitle();
        // Compares just the end of the title, because the start depends on the project and the
        // column setting tested further down.
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << books;
    }
    v.set("r_book", Value("single"));
    v.set("ecb_book", Value(""));
    const std::string untitled = v.getDialogTitle();
    // 19 is the length of the expected text, brackets included.
    EXPECT_EQ(untitled.substr(untitled.size() - 19), "(No book selected!)") << untitled;
    v.set("ecb_book", Value("RUT"));
    v.set("c_doublecolumn", Value(true));
    // The column setting shows in the title: two colons between project and configuration for
    // double column, one for single.
    EXPECT_EQ(v.getDialogTitle(), "Quireset 3.0  -  BSB::Default  (RUT)");
    v.set("c_doublecolumn", Value(false));
    EXPECT_EQ(v.getDialogTitle(), "Quireset 3.0  -  BSB:Default  (RUT)");
    ViewModel none(nullptr, nullptr, "/macros");
    EXPECT_EQ(none.getDialogTitle(), "Quireset 3.0");
}

TEST(ViewServices, ThumbTabsFromPageHeight)
{
    // The height is the second measure, whatever the separator or unit: 8.5 in × 25.4 = 215.9 mm,
    // 21 cm = 210 mm, and 8" = 203.2 mm. A bare paper name such as A5 is looked up instead.
    const std::vector<std::pair<std::string, double>> heights = {
        {"148mm, 210mm (A5)", 210}, {"5.5in, 8.5in", 215.9}, {"14.8cm x 21cm", 210}, {"A5", 210}, {"5in x 8\"", 203.2}};
    for (const auto& [text, mm] : heights)
        EXPECT_NEAR(qs::pageHeightMm(text), mm, 1e-9) << text;

    // The calculation needs nothing but settings, so a view without a project will do.
    ViewModel v(nullptr, nullptr, "/macros");
    v.set("ecb_pagesize", Value("148mm, 210mm"));
    v.set("s_topmargin", Value(15));
    v.set("s_bottommargin", Value(15));
    v.set("s_thumbheight", Value(4));
    v.updateThumbLines();
    // The page leaves 210 - 15 - 15 = 180 mm between the margins. Dividing by the tab height of 4
    // gives 45, and the expected count is slightly lower at 43.
    EXPECT_EQ(v.get("s_thumbtabs"), Value("43"));
    // Rotated tabs take up their length instead of their height: 180 / 10 = 18, and the expected
    // count is again a little lower, at 17.
    v.set("c_thumbrotate", Value(true)); // length 10 when unset
    v.updateThumbLines();
    EXPECT_EQ(v.get("s_thumbtabs"), Value("17"));
}

TEST(ViewServices, DiglotViews)
{
    Sample s;
    qs::testing::TempDir other;
    // A second configuration of the same project serves as the right-hand text.
    fs::create_directories(s.prj / "shared/quireset/Right");
    s.tmp.write(s.prj / "shared/quireset/Right/quireset.cfg", "[paper]\nfontfactor = 9\n");
    // L describes the main text and names no project, R points at the second configuration, and S
    // names a project but leaves its configuration empty to provoke the error message.
    s.tmp.write(s.prj / "shared/quireset/Default/quireset.cfg",
                "[project]\nbookscope = single\nbook = RUT\n[document]\nifdiglot = True\n"
                "[diglot_L]\ncode = L\nfraction = 55\n"
                "[diglot_R]\ncode = R\nprojectid = BSB\nconfig = Right\nfraction = 45\n"
                "[diglot_S]\ncode = S\nprojectid = BSB\nconfig = \n");
    // The view in Sample chose its configuration before these files were written, so a new project
    // list and view are made to read them.
    qs::ProjectList tree;
    tree.addTreedir(s.tmp.path);
    BlockingView v(&tree, &s.user, "/macros");
    v.out = &s.out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    ASSERT_TRUE(v.get("c_diglot").isSet());
    // Just R gets a view: L is the main text itself, and S fails for lack of a configuration.
    ASSERT_EQ(v.diglotViews.size(), 1u);
    ViewModel* r = v.diglotViews.at("R").get();
    EXPECT_TRUE(r->isDiglot);
    // The value 9 comes from fontfactor in the Right configuration, which shows that the second
    // view reads its own settings and not those of the main view.
    EXPECT_EQ(r->get("s_fontsize"), Value("9"));
    EXPECT_EQ(v.blocks[2], "No Config found for diglot: "); // S has an empty configuration
    EXPECT_EQ(v.getDialogTitle(), "Quireset 3.0  -  [BSB:Default | BSB:Right]  (RUT)");

    // The two failures differ: an entry whose project cannot be found throws, while a code without
    // an entry, such as Q, gives a null pointer.
    v.polyglots["X"] = qs::DiglotText{"X", "NOPE", "", std::nullopt, {}};
    EXPECT_THROW(v.createDiglotView("X"), std::runtime_error);
    EXPECT_EQ(v.createDiglotView("Q"), nullptr);
    // Moving gives the same text a new code, so both the key in the map and the suffix held by the
    // view must change.
    v.moveDiglot("R", "T");
    EXPECT_EQ(v.diglotViews.count("R"), 0u);
    EXPECT_EQ(v.diglotViews.at("T")->digSuffix, "T");
    v.removeDiglotView("T");
    EXPECT_TRUE(v.diglotViews.empty());

    // The diglot sections are written back as they were read.
    ASSERT_TRUE(v.writeConfig());
    // Read back from disk with a separate reader, so the check covers what was written and not
    // what the view still holds. T was moved from R and then removed, so it must leave no section.
    qs::IniFile saved;
    saved.readFile(s.prj / "shared/quireset/Default/quireset.cfg");
    EXPECT_EQ(saved.get("diglot_L", "fraction"), "55");
    EXPECT_FALSE(saved.hasSection("diglot_T"));
}

TEST(ViewServices, ReportAndStrongsFiles)
{
    Sample s;
    ViewModel& v = *s.view;
    v.set("r_book", Value("single"));
    v.set("ecb_book", Value("RUT"));
    // The path depends on the chosen book, which is why the scope and the book are set first.
    const auto report = v.reportPath();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->parent_path(), s.prj / "local" / "quireset");
    EXPECT_EQ(report->extension(), ".html");
    EXPECT_TRUE(v.strongsLocalFiles().empty());
    // The file is listed once it exists; the empty list just before shows that missing files are
    // left out.
    s.tmp.write(s.prj / "TermRenderings.xml", "<x/>");
    EXPECT_EQ(v.strongsLocalFiles(), std::vector<fs::path>{s.prj / "TermRenderings.xml"});
}

// The view's parsed books: read with the configuration's "initial" rules,
// kept until the book changes; a book without a file gives nothing.
TEST(ViewServices, ParsedBooks)
{
    Sample s;
    ViewModel& v = *s.view;
    // The rule stands under the "initial" section, so it is applied while the book is being read
    // and the parsed text already carries the replacement.
    s.tmp.write(s.prj / "shared/quireset/Default/changes.txt", "sections(\"initial\")\n\"Onesimus\" > \"Useful\"\n");
    qs::Usfm* u = v.get_usfm("PHM");
    ASSERT_NE(u, nullptr);
    // The same pointer means the book was kept and not parsed a second time.
    EXPECT_EQ(v.get_usfm("PHM"), u);
    const std::string text = u->asUsfm();
    EXPECT_NE(text.find("for my child Useful"), std::string::npos);
    EXPECT_EQ(text.find("Onesimus"), std::string::npos);
    EXPECT_EQ(v.get_usfm("GEN", true), nullptr);
}

TEST(ViewServices, WipedBooksAreReadAfreshAndUnreadableOnesReported)
{
    Sample s;
    ViewModel& v = *s.view;
    const fs::path rut = s.prj / "08RUTBSB.SFM";
    ASSERT_TRUE(fs::exists(rut));
    ASSERT_NE(v.get_usfm("RUT"), nullptr);
    // An edit that keeps the file's date is seen only once the book is wiped.
    const auto when = fs::last_write_time(rut);
    std::string text = qs::testing::readAll(rut);
    const auto at = text.find("Naomi");
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same length as the original name, so the position found here still
    // fits for the second edit below.
    text.replace(at, 5, "Noemi");
    s.tmp.write(rut, text);
    // Putting the old date back hides the edit from a check of the file's date, so the new text
    // can appear only if the wipe really dropped the book.
    fs::last_write_time(rut, when);
    v.wipe_usfms(std::vector<std::string>{"RUT"});
    EXPECT_NE(v.get_usfm("RUT")->asUsfm().find("Noemi"), std::string::npos);
    text.replace(at, 5, "Naemi");
    s.tmp.write(rut, text);
    fs::last_write_time(rut, when);
    // The same wipe through the other overload, which takes references; naming a few verses is
    // enough to have the book read again.
    inkstave::RefList refs;
    refs.parse("RUT 1:1-3");
    v.wipe_usfms(refs);
    EXPECT_NE(v.get_usfm("RUT")->asUsfm().find("Naemi"), std::string::npos);

    // A book that cannot be read is a syntax error warning.
    fs::remove(rut);
    // A folder under the book's name exists but cannot be read as a text, which sets this case
    // apart from a missing file.
    fs::create_directory(rut);
    // Emptied so that the next check sees the text of this one call; rfind with position 0 then
    // tests that the output starts with the warning.
    s.out.str("");
    EXPECT_EQ(v.get_usfm("RUT"), nullptr);
    EXPECT_EQ(s.out.str().rfind("Syntax Error Warning\nRUT: ", 0), 0u) << s.out.str();
    s.out.str("");
    // The second argument keeps the failure quiet: still a null pointer, but nothing is written.
    EXPECT_EQ(v.get_usfm("RUT", true), nullptr);
    EXPECT_EQ(s.out.str(), "");
}

TEST(ViewServices, FontFilesOfTheConfiguration)
{
    Sample s;
    s.tmp.write(s.prj / "shared/quireset/Default/quireset.sty", "\\Marker zlabel\n\\FontName DejaVu Math TeX Gyre\n");
    // This test needs the real macros folder, because the fonts are gathered from the style sheets
    // as well as from the settings. The zlabel marker above brings in a font that no setting
    // names.
    ViewModel v(&s.tree, &s.user, fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf");
    v.out = &s.out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    v.set("bl_fontR", Value("Charis SIL|Regular|false|false"));
    // The other faces are cleared so that fonts chosen by the sample configuration do not end up
    // in the result.
    v.set("bl_fontB", Value());
    v.set("bl_fontI", Value());
    v.set("bl_fontBI", Value());
    v.set("bl_fontExtraR", Value("Latin Modern Math|Regular|false|false"));
    // Compares bare file names, as the folders differ between machines; the set also removes
    // repeats and makes the order irrelevant.
    auto names = [&] {
        std::set<std::string> n;
        for (const auto& f : v.getallfonts())
            n.insert(fs::path(f).filename().string());
        return n;
    };
    EXPECT_EQ(names(), (std::set<std::string>{"CharisSIL-Regular.ttf", "DejaVuMathTeXGyre.ttf"}));
    v.set("c_useFallbackFont", Value(true)); // the fallback font counts only while it is used
    EXPECT_EQ(names(),
              (std::set<std::string>{"CharisSIL-Regular.ttf", "DejaVuMathTeXGyre.ttf", "latinmodern-math.otf"}));
}

TEST(ViewServices, HyphenationListFollowsTheSetting)
{
    Sample s;
    ViewModel& v = *s.view;
    s.tmp.write(s.prj / "shared/quireset/hyphen-BSB.tex", "\\hyphenation{\nNa-o-mi\nBo-az\n}\n");
    v.set("c_hyphenate", Value(false));
    v.loadHyphenation();
    EXPECT_EQ(v.hyphenation, nullptr);
    v.set("c_hyphenate", Value(true));
    v.loadHyphenation();
    ASSERT_NE(v.hyphenation, nullptr);
    // Words are looked up in lower case and without hyphens, and the answer keeps the spelling of
    // the list: naomi gives Na-o-mi.
    EXPECT_EQ(v.hyphenation->get("naomi"), "Na-o-mi");
    const auto* kept = v.hyphenation.get();
    v.loadHyphenation(); // loaded once
    EXPECT_EQ(v.hyphenation.get(), kept);
    v.setConfigId("Default"); // belongs to the configuration
    EXPECT_EQ(v.hyphenation, nullptr);
    // Set again because choosing the configuration has just read the settings afresh. With the
    // setting off, the list file on disk is not loaded.
    v.set("c_hyphenate", Value(false));
    v.loadHyphenation();
    EXPECT_EQ(v.hyphenation, nullptr);
}

TEST(ViewServices, EveryOperationWithoutArgumentsIsCallableByName)
{
    Sample s;
    const std::vector<std::string> names = {"setup_ini",
                                            "doStatus",
                                            "resetToInitValues",
                                            "updateSavedConfigList",
                                            "updateimpProjectConfigList",
                                            "updateBookList",
                                            "onFontChanged",
                                            "incrementProgress",
                                            "finished",
                                            "isCoverTabOpen",
                                            "updatePicList",
                                            "onGeneratePicListClicked",
                                            "allvars",
                                            "clearvars",
                                            "setDate",
                                            "baseTeXPDFnames",
                                            "getPDFname",
                                            "getBooks",
                                            "getRefEnv",
                                            "switchFRTsettings",
                                            "getAllBooks",
                                            "_getVxSettings",
                                            "getScriptSnippet",
                                            "getFont",
                                            "updateFont2BaselineRatio",
                                            "calcPageSize",
                                            "calcBodyHeight",
                                            "getMargins",
                                            "onNumTabsChanged",
                                            "readConfig",
                                            "writeConfig",
                                            "createConfig",
                                            "loadHyphenation",
                                            "saveConfig",
                                            "saveAdjlists",
                                            "saveStyles",
                                            "savePics",
                                            "get_usfms",
                                            "getDialogTitle",
                                            "configFRT",
                                            "configLocked",
                                            "getStyleSheets",
                                            "getallfonts",
                                            "createDiglotView",
                                            "updateThumbLines",
                                            "isCoverTabOpen",
                                            "runReport",
                                            "generateFrontMatter"};
    // The operations run one after another on the same view, so each must cope with the state left
    // by those before it, such as the variables emptied by clearvars.
    for (const auto& n : names) {
        const auto* fn = ViewModel::findAction(n);
        // An ASSERT, because the next step dereferences the pointer and an unknown name gives
        // null.
        ASSERT_NE(fn, nullptr) << n;
        EXPECT_NO_THROW((*fn)(*s.view)) << n;
    }
    // Results come back as text whatever the operation itself returns: a truth value as False, a
    // version number as 2.24. For the title just the start is compared, leaving the chosen books
    // open.
    EXPECT_EQ((*ViewModel::findAction("getDialogTitle"))(*s.view).rfind("Quireset 3.0  -  BSB::Default  (", 0), 0u);
    EXPECT_EQ((*ViewModel::findAction("configLocked"))(*s.view), "False");
    EXPECT_EQ((*ViewModel::findAction("readConfig"))(*s.view), "2.24");
}
