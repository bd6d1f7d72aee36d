// Every id that the interface levels and the option rules name is a widget
// of the window, but for those that name nothing the window has yet (a
// list with the reasons): a level or a rule that names an id the window
// lacks reaches nothing.
#include "inkstave/utils.h"
#include "mainwindow/frame/detail/weblinks.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/settings/ruletables.h"
#include "mainwindow/styles/stylelist.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The ids the tables name that stand for nothing of the window yet, each
// under a comment that says why (tests/mainwindow/data).
std::set<std::string> leftOut()
{
    std::set<std::string> ids;
    std::ifstream in(std::string(QS_TESTDATA) + "/tableids-leftout.txt");
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            ids.insert(line);
    return ids;
}

std::vector<std::string> tableIds()
{
    using namespace qs::window;
    std::vector<std::string> ids(uiMinimal().begin(), uiMinimal().end());
    ids.insert(ids.end(), uiBasic().begin(), uiBasic().end());
    ids.insert(ids.end(), uiKeepHidden().begin(), uiKeepHidden().end());
    ids.insert(ids.end(), uiNoToggleVisible().begin(), uiNoToggleVisible().end());
    for (const auto& [sw, pages] : showActiveTabs()) {
        ids.push_back(sw);
        ids.insert(ids.end(), pages.begin(), pages.end());
    }
    for (const std::string& d : dialogButtonNames())
        for (const char* end : {"_ok", "_cancel"})
            ids.push_back("btn_" + d + end);
    for (const auto* table : {&sensitivityRules(), &nonsensitivityRules()})
        for (const RuleRow& r : *table) {
            if (!r.isRadio()) // a radio group is its buttons, no widget of its own
                ids.push_back(r.control);
            for (const RuleCase& c : r.cases) {
                if (!c.button.empty())
                    ids.push_back(c.button);
                ids.insert(ids.end(), c.widgets.begin(), c.widgets.end());
            }
        }
    return ids;
}

} // namespace

// The window has a widget of each id the level lists and option rules name,
// save those left out above; an id left out that the window has after all is
// taken off the list.
TEST(TableIds, EveryNamedIdIsAWidgetOfTheWindow)
{
    qs::testing::SampleWindow w;
    std::set<std::string> missing;
    for (const std::string& id : tableIds()) {
        GObject* o = w.v->object(id);
        if (!o || !GTK_IS_WIDGET(o))
            missing.insert(id);
    }
    if (const char* out = std::getenv("QS_TABLEIDS_OUT")) {
        std::ofstream f(out);
        for (const std::string& id : missing)
            f << id << "\n";
    }
    const std::set<std::string> left = leftOut();
    ASSERT_FALSE(left.empty());
    for (const std::string& id : missing)
        EXPECT_TRUE(left.count(id)) << id << " is named by the tables but no widget of the window";
    for (const std::string& id : left)
        EXPECT_TRUE(missing.count(id)) << id << " is a widget now: take it off the list";
}

namespace {

// The sample project open in a shown window; fn runs once it is drawn.
void runShown(qs::testing::SampleWindow& w, const std::function<void(qs::GtkViewModel&)>& fn)
{
    w.v->setPrjid("BSB", "");
    w.v->onShown = [fn](qs::GtkViewModel& gv) {
        fn(gv);
        gv.onDestroy();
    };
    w.v->run(w.starter.get());
}

std::string tooltipOf(GtkWidget* w)
{
    gchar* t = gtk_widget_get_tooltip_text(w);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

bool visible(qs::GtkViewModel& v, const char* id)
{
    GtkWidget* w = v.widget(id);
    return w && gtk_widget_get_visible(w);
}

} // namespace

// The edit buttons of the extra settings files follow their options and,
// clicked, make a missing file with its starter text and show it on the
// first Settings page of the Viewer; the script's button shows the chosen
// script and nothing while none is chosen.
TEST(TableIds, EditButtonsOpenTheirFilesInTheViewer)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        const fs::path prj = v.currentProject()->path, cfg = w.cfgDir();
        struct Case {
            const char* button;
            const char* option;
            fs::path file;
            const char* starts;
        };
        const std::vector<Case> cases = {
            {"btn_editModsPreTex", "c_usePreModsTex", cfg / "quireset-premods.tex",
             "% This is the preprocessing .tex file specific for the BSB project"},
            {"btn_editModsSty", "c_useModsSty", cfg / "quireset-mods.sty", "# This file is currently empty\n"},
            {"btn_editCustomSty", "c_useCustomSty", prj / "custom.sty", "# This file is currently empty\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.button);
            GtkWidget* btn = v.widget(c.button);
            ASSERT_TRUE(btn);
            v.set(c.option, qs::Value(false), -1);
            pump();
            EXPECT_FALSE(gtk_widget_get_sensitive(btn));
            v.set(c.option, qs::Value(true), -1);
            pump();
            ASSERT_TRUE(gtk_widget_get_sensitive(btn));
            fs::remove(c.file);
            gtk_button_clicked(GTK_BUTTON(btn));
            pump();
            ASSERT_TRUE(fs::exists(c.file));
            EXPECT_EQ(qs::testing::readFile(c.file).rfind(c.starts, 0), 0u);
            EXPECT_EQ(tooltipOf(v.widget("l_Settings1")), c.file.string());
            EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(v.widget("nbk_Viewer"))), 5);
            // A file the user wrote is shown as it is, never refilled.
            inkstave::writeFileAtomic(c.file, "% mine\n");
            gtk_button_clicked(GTK_BUTTON(btn));
            pump();
            EXPECT_EQ(qs::testing::readFile(c.file), "% mine\n");
        }

        GtkWidget* edit = v.widget("btn_editScript");
        ASSERT_TRUE(edit);
        v.setAttribute("customScript", {});
        v.set("c_processScript", qs::Value(true), -1);
        pump();
        const std::string before = tooltipOf(v.widget("l_Settings1"));
        gtk_button_clicked(GTK_BUTTON(edit)); // no script chosen: nothing opens
        pump();
        EXPECT_EQ(tooltipOf(v.widget("l_Settings1")), before);
        const fs::path script = w.tmp.path / "scripts" / "fix.sh";
        fs::create_directories(script.parent_path());
        inkstave::writeFileAtomic(script, "#!/bin/sh\ncat\n");
        v.setAttribute("customScript", {script.string()});
        gtk_button_clicked(GTK_BUTTON(edit));
        pump();
        EXPECT_EQ(tooltipOf(v.widget("l_Settings1")), script.string());
        EXPECT_EQ(qs::testing::readFile(script), "#!/bin/sh\ncat\n");
        v.set("c_processScript", qs::Value(false), -1);
        pump();
        EXPECT_FALSE(gtk_widget_get_sensitive(edit));
    });
}

// The preview's folder button opens the print folder in the file manager
// once there is one; its settings button brings the main window; the
// analysis button follows the analysis and points at its threshold.
TEST(TableIds, PreviewButtonsDoWhatTheySay)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        std::vector<fs::path> opened;
        v.fileOpener = [&](const fs::path& f) {
            opened.push_back(f);
            return true;
        };
        const fs::path out = v.currentProject()->printPath();
        fs::remove_all(out);
        gtk_button_clicked(GTK_BUTTON(v.widget("btn_prvOpenFolder")));
        EXPECT_TRUE(opened.empty());
        fs::create_directories(out);
        gtk_button_clicked(GTK_BUTTON(v.widget("btn_prvOpenFolder")));
        EXPECT_EQ(opened, std::vector<fs::path>{out});

        GtkWidget* dlg = v.widget("dlg_preview");
        gtk_widget_hide(dlg);
        gtk_button_clicked(GTK_BUTTON(v.widget("btn_showSettings")));
        pump();
        EXPECT_TRUE(gtk_widget_get_visible(dlg));

        GtkWidget* find = v.widget("btn_findButton");
        v.set("c_layoutAnalysis", qs::Value(false), -1);
        pump();
        EXPECT_FALSE(gtk_widget_get_sensitive(find));
        v.set("c_layoutAnalysis", qs::Value(true), -1);
        pump();
        ASSERT_TRUE(gtk_widget_get_sensitive(find));
        gtk_button_clicked(GTK_BUTTON(find));
        pump();
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(v.widget("s_spaceEms")), "highlighted"));
        gtk_widget_hide(dlg);
    });
}

// The level menu shows what the tables say of the widgets that now carry
// their ids: the minimal ones from level 2, the basic ones from 4, the
// rest at 6 only.
TEST(TableIds, LevelMenuShowsTheNamedWidgetsAsTheTablesSay)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        const std::vector<std::pair<const char*, int>> shownFrom = {
            {"l_project", 2},
            {"l_cfgName", 2},
            {"btn_showSettings", 2},
            {"btn_prvOpenFolder", 2},
            {"l_fontsize", 2},
            {"l_linespacing", 4},
            {"l_hdrleft", 4},
            {"l_pageSize", 2},
            {"btn_editCustomSty", 6},
            {"btn_editModsSty", 6},
            {"btn_editModsPreTex", 6},
            {"btn_editScript", 6},
            {"btn_findButton", 6},
            {"l_xrColWid", 6},
            {"l_pdfContents", 2},
            {"l_menu_showPDF", 2},
            {"l_qrnExampleHead", 4},
            {"bx_statusBar", 2},
            {"l_gridAligned", 4},
            {"l_gridVariable", 4},
            {"l_showChaptersIn", 4},
            {"rule_marginalVerses", 4},
            {"rule_qrn", 4},
            {"tb_general", 4},
            {"tb_studynotes", 4},
            {"t_targetConfig", 4},
            {"lb_VaultrybundleNameDesc", 4},
            {"lb_Expert", 6},
            {"l_extXrefsComingSoon", 7},
        };
        for (int level : {2, 4, 6}) {
            qs::testing::chooseLevel(v, level);
            pump();
            for (const auto& [id, from] : shownFrom)
                EXPECT_EQ(visible(v, id), level >= from) << id << " at level " << level;
            // The style form's note fields grey below the fullest level
            // rather than hide.
            EXPECT_TRUE(visible(v, "ex_styNote"));
            EXPECT_EQ(gtk_widget_get_sensitive(v.widget("ex_styNote")), level == 6) << level;
            if (const char* dir = std::getenv("QS_SHOTS")) {
                for (const char* page : {"tb_Advanced", "tb_Layout", "tb_Body"})
                    if (GtkWidget* p = v.widget(page); p && gtk_widget_get_visible(p)) {
                        GtkNotebook* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
                        gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, p));
                        qs::testing::shot(v.mw, std::string("tableids-") + page + "-" + std::to_string(level));
                    }
                GtkWidget* dlg = v.widget("dlg_preview");
                gtk_widget_show(dlg);
                qs::testing::shot(dlg, "tableids-preview-" + std::to_string(level));
                gtk_widget_hide(dlg);
                (void)dir;
            }
        }
    });
}

// A group of settings is one widget to the rules and the levels: an option
// that greys a group greys each setting in it (and the label beside it), a
// group inside a greyed group stays grey whatever its own option says, and
// a level shows a group's settings as its lists name the group.
TEST(TableIds, GroupsFollowTheirRulesAndLevels)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        auto sensitive = [&](const char* id) { return gtk_widget_is_sensitive(v.widget(id)); };
        struct Case {
            const char* option;
            const char* group;
            std::vector<const char*> members;
        };
        const std::vector<Case> cases = {
            {"c_mainBodyText", "gr_mainBodyText", {"c_chapterNumber", "s_indentUnit", "l_marginVrsPosn"}},
            {"c_useOrnaments", "gr_borders", {"c_inclPageBorder", "r_border_page", "btn_selectEndOfBookPDF"}},
            {"c_inclSpine", "gr_spine", {"fcb_rotateSpineText", "s_coverAdjust"}},
            {"c_autoToC", "gr_toc", {"c_usetoc1", "c_usetoc3"}},
        };
        // The groups that hold these: on.
        for (const char* on : {"c_makeCoverPage", "c_inclFrontMatter"})
            v.set(on, qs::Value(true), -1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.option);
            ASSERT_TRUE(v.widget(c.group));
            v.set(c.option, qs::Value(true), -1);
            pump();
            for (const char* m : c.members) {
                ASSERT_TRUE(v.widget(m)) << m;
                ASSERT_TRUE(gtk_widget_is_ancestor(v.widget(m), v.widget(c.group))) << m;
            }
            v.set(c.option, qs::Value(false), -1);
            pump();
            EXPECT_FALSE(sensitive(c.group));
            for (const char* m : c.members)
                EXPECT_FALSE(sensitive(m)) << m;
            v.set(c.option, qs::Value(true), -1);
            pump();
            EXPECT_TRUE(sensitive(c.group));
        }
        // The page border's own group, inside the borders: grey while the
        // ornaments are off, even with the page border on.
        v.set("c_inclPageBorder", qs::Value(true), -1);
        v.set("c_useOrnaments", qs::Value(false), -1);
        pump();
        EXPECT_FALSE(sensitive("r_border_pdf"));
        v.set("c_useOrnaments", qs::Value(true), -1);
        pump();
        EXPECT_TRUE(sensitive("r_border_pdf"));

        // Margins are a basic group, the page set-up a minimal one, the
        // borders neither.
        const std::vector<std::pair<const char*, int>> shownFrom = {
            {"fr_pageSetup", 2}, {"ecb_pagesize", 2}, {"fr_margins", 4}, {"s_margins", 4}, {"fr_borders", 6},
        };
        for (int level : {2, 4, 6}) {
            qs::testing::chooseLevel(v, level);
            pump();
            for (const auto& [id, from] : shownFrom)
                EXPECT_EQ(gtk_widget_is_visible(v.widget(id)), level >= from) << id << " at level " << level;
        }
    });
}

// The border, decoration and picture-folder options name what each chose
// beside its button, and the border and decoration style links, clicked,
// open the Styles page on their own style.
TEST(TableIds, BorderFileLabelsAndStyleLinks)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        for (const char* on :
             {"c_useOrnaments", "c_inclPageBorder", "c_inclSectionHeader", "c_inclTitleBorders", "c_inclEndOfBook",
              "c_inclVerseDecorator", "c_includeillustrations", "c_useCustomFolder"})
            v.set(on, qs::Value(true), -1);
        v.set("r_border", qs::Value("pdf"), -1);
        v.set("r_sectHead", qs::Value("legacy"), -1);
        v.set("r_decorator", qs::Value("file"), -1);
        pump();
        const fs::path pdf = w.tmp.write("art/Wavy border.pdf", "%PDF-1.4\n");
        struct FileCase {
            const char* button;
            const char* label;
            fs::path chosen;
            std::string shown;
        };
        const std::vector<FileCase> files = {
            {"btn_selectPageBorderPDF", "lb_inclPageBorder", pdf, "Wavy border.pdf"},
            {"btn_selectSectionHeaderPDF", "lb_inclSectionHeader", pdf, "Wavy border.pdf"},
            {"btn_selectEndOfBookPDF", "lb_inclEndOfBook", pdf, "Wavy border.pdf"},
            {"btn_selectVerseDecorator", "lb_inclVerseDecorator", pdf, "Wavy border.pdf"},
            {"btn_selectFigureFolder", "lb_selectFigureFolder", pdf.parent_path(), pdf.parent_path().string()},
        };
        for (const FileCase& f : files) {
            SCOPED_TRACE(f.button);
            qs::testing::Answering answer([&](GtkDialog* d) {
                chooseFile(d, f.chosen.c_str());
                return int(GTK_RESPONSE_OK);
            });
            GtkWidget* label = v.widget(f.label);
            ASSERT_TRUE(label && GTK_IS_LABEL(label));
            EXPECT_TRUE(gtk_widget_is_sensitive(v.widget(f.button)));
            gtk_button_clicked(GTK_BUTTON(v.widget(f.button)));
            pump();
            EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), f.shown);
            // Beside its button, in the button's row.
            EXPECT_EQ(gtk_widget_get_parent(gtk_widget_get_parent(label)), gtk_widget_get_parent(v.widget(f.button)));
        }

        v.set("r_border", qs::Value("text"), -1);
        v.set("r_sectHead", qs::Value("dynamic"), -1);
        v.set("r_decorator", qs::Value("ayah"), -1);
        v.set("c_decorator_endayah", qs::Value(true), -1);
        pump();
        const std::vector<std::pair<const char*, const char*>> links = {
            {"lb_style_textborder", "textborder"},
            {"lb_style_cat:headingsbox|esb", "cat:headingsbox|esb"},
            {"lb_style_cat:titlebox|esb", "cat:titlebox|esb"},
            {"lb_style_vp", "vp"},
        };
        GtkNotebook* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
        for (const auto& [id, marker] : links) {
            SCOPED_TRACE(id);
            GtkWidget* link = v.widget(id);
            ASSERT_TRUE(link);
            gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, v.widget("tb_TabsBorders")));
            qs::testing::bringIntoView(link);
            EXPECT_TRUE(gtk_widget_is_sensitive(link));
            ASSERT_TRUE(qs::testing::click(link));
            const std::string want = marker;
            EXPECT_TRUE(qs::testing::runUntil([&] {
                return gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)) == v.widget("tb_StyleEditor") &&
                       v.styleEditor && v.styleEditor->marker == want;
            }));
        }
    });
}

// The Help page, chosen by its tab at the lowest level: its links open their
// pages through the window while online (the expert ones only at the
// fullest level), and offline it shows no link but says why.
TEST(TableIds, HelpPageLinksFollowLevelAndInternetAccess)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("2").before(
        [](qs::testing::SampleWindow& s) { s.user.set("init", "nointernet", "false"); }));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        std::vector<std::string> opened;
        v.launchURI = [&](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        GtkNotebook* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
        auto onHelpPage = [&] {
            return gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)) == v.widget("tb_Help");
        };
        const std::vector<const char*> everyone = {"l_homePage",          "lb_homePage",        "l_trainingVideos",
                                                   "lb_learnHowTo",       "lb_trainingOnVimeo", "lb_chatBot",
                                                   "lb_trainingOnVXsite", "l_community",        "lb_community",
                                                   "l_giveFeedback",      "lb_giveFeeback",     "l_url_usfm"};
        const std::vector<const char*> experts = {"l_reportBugs", "lb_reportBugs", "lb_techFAQ"};
        for (int level : {2, 6}) {
            SCOPED_TRACE(level);
            qs::testing::chooseLevel(v, level);
            pump();
            ASSERT_TRUE(qs::testing::click(v.widget("lb_Help")));
            ASSERT_TRUE(qs::testing::runUntil(onHelpPage));
            for (const char* id : everyone)
                EXPECT_TRUE(visible(v, id)) << id;
            for (const char* id : experts)
                EXPECT_EQ(visible(v, id), level == 6) << id;
            EXPECT_FALSE(visible(v, "l_helpOffline"));
            if (std::getenv("QS_SHOTS"))
                qs::testing::shot(v.mw, "help-page-" + std::to_string(level));
        }
        for (const char* id : {"lb_giveFeeback", "lb_homePage"}) {
            qs::testing::bringIntoView(v.widget(id));
            ASSERT_TRUE(qs::testing::click(v.widget(id))) << id;
        }
        EXPECT_TRUE(qs::testing::runUntil([&] { return opened.size() == 2; }));
        EXPECT_EQ(opened, (std::vector<std::string>{qs::window::kFeedbackPage, "https://quireset.org/"}));

        // Offline, chosen on the Advanced page: no link, a word why, at any level.
        GtkWidget* offline = v.widget("c_noInternet");
        qs::testing::bringIntoView(offline);
        ASSERT_TRUE(qs::testing::click(offline));
        ASSERT_TRUE(qs::testing::runUntil([&] { return v.get("c_noInternet").isSet(); }));
        for (int level : {6, 2}) {
            SCOPED_TRACE(level);
            qs::testing::chooseLevel(v, level);
            pump();
            ASSERT_TRUE(qs::testing::click(v.widget("lb_Help")));
            ASSERT_TRUE(qs::testing::runUntil(onHelpPage));
            for (const auto* ids : {&everyone, &experts})
                for (const char* id : *ids)
                    EXPECT_FALSE(visible(v, id)) << id;
            EXPECT_TRUE(visible(v, "l_helpOffline"));
            EXPECT_TRUE(visible(v, "l_updateCheck"));
        }
        if (std::getenv("QS_SHOTS"))
            qs::testing::shot(v.mw, "help-page-offline");
        EXPECT_EQ(w.user.get("init", "nointernet", ""), "true");
    });
}

// The bundle dialog's web links are live only while internet access is on,
// the sidebar image's count of lines cut greys with its number unless the
// image is set in a cutout, and the import dialog's picture elements grey
// when the entire list is taken.
TEST(TableIds, BundleLinksAndCutoutLabelFollowTheirRules)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6").before(
        [](qs::testing::SampleWindow& s) { s.user.set("init", "nointernet", "false"); }));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        auto sensitive = [&](const char* id) { return gtk_widget_get_sensitive(v.widget(id)); };
        for (bool offline : {true, false}) {
            SCOPED_TRACE(offline);
            v.set("c_noInternet", qs::Value(offline), -1);
            pump();
            for (const char* id : {"lb_Vaultrydownloads", "lb_openBible"}) {
                EXPECT_EQ(sensitive(id), !offline) << id;
                EXPECT_EQ(visible(v, id), !offline) << id;
            }
        }
        for (const auto& [posn, on] : std::vector<std::pair<const char*, bool>>{{"cutout", true}, {"above", false}}) {
            v.set("r_sbiPosn", qs::Value(posn), -1);
            pump();
            EXPECT_EQ(sensitive("l_sbiCutoutLines"), on) << posn;
            EXPECT_EQ(sensitive("s_sbiCutoutLines"), on) << posn;
        }
        // The import dialog's elements of the pictures, grey for the entire list.
        v.set("c_impPictures", qs::Value(true), -1);
        for (const auto& [what, on] :
             std::vector<std::pair<const char*, bool>>{{"elements", true}, {"entire", false}}) {
            v.set("r_impPics", qs::Value(what), -1);
            pump();
            EXPECT_EQ(gtk_widget_is_sensitive(v.widget("c_pic_Captions")), on) << what;
            EXPECT_TRUE(gtk_widget_is_ancestor(v.widget("c_pic_Captions"), v.widget("gr_picElements")));
            EXPECT_TRUE(gtk_widget_is_ancestor(v.widget("c_impPicsAddNew"), v.widget("bx_impPics_basic")));
        }
    });
}

// The Notes+Refs page's sub-pages hold their settings and open by their
// tabs; the status line stands in the box at the window's foot; the expert
// page's tab is its label; a separating rule greys with its option; the
// style form opens its note fields for a note style, and greys its
// settings, not its publishable check, for a style that is not printed.
TEST(TableIds, NotesPagesStatusBarAndStyleForm)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6"));
    runShown(w, [&](qs::GtkViewModel& v) {
        pump();
        auto within = [&](const char* id, const char* page) {
            return gtk_widget_is_ancestor(v.widget(id), v.widget(page));
        };
        GtkNotebook* fnxr = GTK_NOTEBOOK(v.widget("nbk_fnxr"));
        const std::vector<std::pair<const char*, std::vector<const char*>>> pages = {
            {"tb_general", {"c_frVerseOnly", "s_notespacingmin", "c_keepBookWithRefs"}},
            {"tb_footnotes", {"c_includeFootnotes", "c_footnoterule"}},
            {"tb_xrefs", {"c_includeXrefs", "l_extXrefsComingSoon"}},
            {"tb_studynotes",
             {"c_extendedFnotes", "line_efGutter", "c_qrnQuestionsInclude", "rule_qrn", "c_filterCats",
              "bx_sbCatList"}},
        };
        for (const auto& [page, ids] : pages) {
            SCOPED_TRACE(page);
            GtkWidget* p = v.widget(page);
            qs::testing::bringIntoView(v.widget("nbk_fnxr"));
            ASSERT_TRUE(qs::testing::click(gtk_notebook_get_tab_label(fnxr, p)));
            EXPECT_TRUE(qs::testing::runUntil(
                [&] { return gtk_notebook_get_nth_page(fnxr, gtk_notebook_get_current_page(fnxr)) == p; }));
            for (const char* id : ids)
                EXPECT_TRUE(within(id, page)) << id;
            if (std::string(page) == "tb_studynotes")
                qs::testing::shot(v.mw, "tableids-studynotes");
        }
        for (bool on : {true, false}) {
            v.set("c_ef_verticalrule", qs::Value(on), -1);
            pump();
            EXPECT_EQ(gtk_widget_get_sensitive(v.widget("line_efGutter")), on);
        }
        EXPECT_TRUE(within("rule_marginalVerses", "gr_mainBodyText"));
        EXPECT_TRUE(within("l_showChaptersIn", "fr_layoutSpecialBooks"));
        EXPECT_TRUE(within("c_showNonScriptureChapters", "fr_layoutSpecialBooks"));
        EXPECT_TRUE(within("l_gridVariable", "bx_onOffGridSettings"));

        // The status line at the window's foot, below the pages.
        EXPECT_TRUE(within("l_statusLine", "bx_statusBar"));
        v.doStatus("Something to say");
        qs::testing::awaitLayout(v.mw);
        int x = 0, yBar = 0, yPages = 0;
        ASSERT_TRUE(qs::testing::screenOrigin(v.widget("bx_statusBar"), x, yBar));
        ASSERT_TRUE(qs::testing::screenOrigin(v.widget("nbk_Main"), x, yPages));
        EXPECT_GT(yBar, yPages + gtk_widget_get_allocated_height(v.widget("nbk_Main")) - 1);

        GtkNotebook* adv = GTK_NOTEBOOK(v.widget("nbk_Advanced"));
        EXPECT_EQ(gtk_notebook_get_tab_label(adv, v.widget("scr_texoptions")), v.widget("lb_Expert"));

        // The style form: a note style opens the note fields, a paragraph
        // style closes them; a style that is not printed greys its settings.
        GtkWidget* check = v.widget("c_styTextProperties");
        GtkWidget* settings = v.widget("scr_styleSettings");
        ASSERT_TRUE(check && settings);
        EXPECT_FALSE(gtk_widget_is_ancestor(check, settings));
        GtkExpander* notes = GTK_EXPANDER(v.widget("ex_styNote"));
        EXPECT_TRUE(gtk_widget_is_ancestor(v.widget("t_styNoteCallerStyle"), GTK_WIDGET(notes)));
        for (const auto& [marker, open] :
             std::vector<std::pair<const char*, bool>>{{"f", true}, {"p", false}, {"x", true}, {"s1", false}}) {
            qs::window::selectStyleMarker(v, marker);
            pump();
            EXPECT_EQ(gtk_expander_get_expanded(notes), open) << marker;
        }
        qs::window::selectStyleMarker(v, "f");
        pump();
        GtkNotebook* mainNb = GTK_NOTEBOOK(v.widget("nbk_Main"));
        gtk_notebook_set_current_page(mainNb, gtk_notebook_page_num(mainNb, v.widget("tb_StyleEditor")));
        qs::testing::awaitLayout(v.mw);
        ASSERT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
        EXPECT_TRUE(gtk_widget_is_sensitive(settings));
        qs::testing::shot(v.mw, "tableids-styleform");
        // The form fits the page: its reset buttons within the window,
        // the page not wider than its view.
        {
            GtkWidget* reset = v.widget("btn_styReset__fontsize");
            ASSERT_TRUE(reset);
            int x = 0, y = 0;
            ASSERT_TRUE(gtk_widget_translate_coordinates(reset, v.mw, 0, 0, &x, &y));
            EXPECT_LE(x + gtk_widget_get_allocated_width(reset), gtk_widget_get_allocated_width(v.mw))
                << "the reset button stands beyond the window's edge";
            int form = 0, natural = 0;
            gtk_widget_get_preferred_width(v.widget("gr_styForm"), &form, &natural);
            EXPECT_LE(form, 450) << "the style form is too wide for the page";
        }
        for (bool printed : {false, true}) {
            ASSERT_TRUE(qs::testing::click(check));
            EXPECT_TRUE(qs::testing::runUntil([&] { return gtk_widget_is_sensitive(settings) == printed; })) << printed;
            EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)), printed);
            if (!printed)
                qs::testing::shot(v.mw, "tableids-styleform-notprinted");
        }
    });
}
