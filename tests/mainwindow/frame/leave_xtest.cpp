// The window as a user leaves it, on a 1024 x 768 screen: after an import
// or a refusal nothing stays stuck, no edit is lost on close, and the window
// is the same however a level was reached.
#include "core/jobstarter.h"
#include "core/project.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/styles/fontdialog.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/fonts/fontref.h"
#include "services/ini.h"
#include "support/criticals.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::chooseLevel;
using qs::testing::click;
using qs::testing::runUntil;

namespace {

// The sample as BSB and ZZZ, BSB with a second configuration "Wide", the
// window open on BSB's Default.
struct TwoProjects : qs::testing::SampleWindow {
    explicit TwoProjects(std::function<void(SampleWindow&)> more = nullptr)
        : SampleWindow(Setup().projects({"BSB", "ZZZ"}).before([more](SampleWindow& w) {
              fs::copy(w.cfgDir(), w.cfgDir("BSB", "Wide"), fs::copy_options::recursive);
              if (more)
                  more(w);
          }))
    {
    }
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

// Chooses the row of a combo box that shows the text given, as the user
// does in its list.
void chooseRow(GtkViewModel& v, const char* id, const std::string& text)
{
    GtkComboBox* cb = GTK_COMBO_BOX(v.object(id));
    GtkTreeModel* m = gtk_combo_box_get_model(cb);
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* t = nullptr;
        gtk_tree_model_get(m, &it, 0, &t, -1);
        const bool hit = t && text == t;
        g_free(t);
        if (hit) {
            gtk_combo_box_set_active_iter(cb, &it);
            return;
        }
    }
    ADD_FAILURE() << "no row " << text << " in " << id;
}

} // namespace

// Settings imported through the dialog: afterwards the level menu answers,
// the lines on the page follow the margins, and an edit typed after it is
// asked about on a configuration switch.
TEST(LeftState, ImportLeavesTheWindowAnswering)
{
    TwoProjects f;
    f.run([&](GtkViewModel& v) {
        f.answer = [&](GtkDialog* d, const std::string& title) {
            if (title != "dlg_importSettings")
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.object("fcb_impProject")), f.guidOf("ZZZ").c_str());
            v.set("c_impLayout", Value(true), -1);
            pump();
            EXPECT_TRUE(gtk_widget_is_sensitive(v.widget("btn_importSettingsOK")));
            (void)d;
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        bringIntoView(v.widget("btn_importSettings"));
        ASSERT_TRUE(click(v.widget("btn_importSettings")));
        ASSERT_TRUE(runUntil([&] {
            return v.get("l_statusLine", Value("")).text().find("Imported") != std::string::npos;
        })) << v.get("l_statusLine", Value("")).text();
        EXPECT_FALSE(v.loadingConfig);
        qs::testing::shot(v.mw, "leave-after-import");

        chooseLevel(v, 6);
        EXPECT_TRUE(gtk_widget_get_visible(v.widget("tb_Advanced")));

        const std::string lines0 = v.get("l_linesOnPage").text();
        v.set("s_topmargin", Value(v.get("s_topmargin").tryNumber().value_or(15) + 20), -1, false, true);
        ASSERT_TRUE(runUntil([&] { return v.get("l_linesOnPage").text() != lines0; }))
            << "lines on page stayed " << lines0;

        v.set("t_configNotes", Value("typed after the import"), -1, false, true);
        pump();
        EXPECT_TRUE(v.hasUnsavedChanges());
        int asked = 0;
        f.answer = [&](GtkDialog*, const std::string&) {
            ++asked;
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        };
        chooseRow(v, "ecb_savedConfig", "Wide");
        pump();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(v.get("t_configNotes").text(), "typed after the import");
    });
}

// A diglot whose second text cannot be opened blocks Print, Save and the
// width search (a click on it starts no run); a project without a diglot
// prints again at once.
TEST(LeftState, RefusedDiglotBlocksTheWidthSearchUntilNoDiglotIsOn)
{
    TwoProjects f([](qs::testing::SampleWindow& w) {
        // ZZZ was never opened: it has no configuration yet.
        fs::remove_all(w.tmp.path / "ZZZ" / "shared" / "quireset");
        fs::copy(w.cfgDir(), w.cfgDir("BSB", "Dig"), fs::copy_options::recursive);
        qs::IniFile c;
        c.readFile(w.cfgFile("BSB", "Dig"));
        c.set("document", "ifdiglot", "True");
        c.set("diglot_R", "code", "R");
        c.set("diglot_R", "projectid", "BSB");
        c.set("diglot_R", "config", "Missing");
        c.set("diglot_R", "fraction", "50");
        c.write(w.cfgFile("BSB", "Dig"));
    });
    f.answer = [](GtkDialog*, const std::string&) { return static_cast<int>(GTK_RESPONSE_NO); };
    f.run([&](GtkViewModel& v) {
        chooseLevel(v, 6);
        chooseRow(v, "ecb_savedConfig", "Dig");
        ASSERT_TRUE(runUntil([&] { return v.cfgid() == "Dig"; }));
        pump();
        EXPECT_EQ(v.get("l_statusLine", Value("")).text(), "No Config found for diglot: Missing");
        GtkWidget* search = v.widget("btn_adjust_diglot");
        for (const char* id : {"b_print", "btn_saveConfig", "btn_adjust_diglot"})
            EXPECT_FALSE(gtk_widget_is_sensitive(v.widget(id))) << id;
        bringIntoView(search);
        qs::testing::shot(v.mw, "leave-refused-diglot");
        click(search);
        pump();
        // Pressed by other means (a key, an accelerator), it springs back.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(search), TRUE);
        pump();
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(search)));
        EXPECT_FALSE(v.isDiglotMeasuring);
        EXPECT_TRUE(v.widthSearchRuns.empty());
        EXPECT_FALSE(v.widthSearchFound.has_value());

        // To ZZZ, whose (new) configuration has no diglot.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.object("fcb_project")), f.guidOf("ZZZ").c_str());
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "ZZZ"; }));
        pump();
        EXPECT_EQ(v.printReason, 0);
        EXPECT_TRUE(gtk_widget_is_sensitive(v.widget("b_print")));
        EXPECT_EQ(v.get("l_statusLine", Value("")).text().find("No Config"), std::string::npos);
        qs::testing::shot(v.mw, "leave-after-refusal");
    });
    EXPECT_TRUE(f.dialogs.empty()) << f.dialogs.front();
}

// Closing the window with unsaved edits asks as a configuration switch
// does: Cancel keeps the window and the edit, Save writes it and closes.
TEST(LeftState, ClosingAsksAboutUnsavedEdits)
{
    TwoProjects f;
    std::vector<std::string> asked;
    int answer = GTK_RESPONSE_CANCEL;
    f.answer = [&](GtkDialog* d, const std::string&) {
        asked.push_back(qs::testing::dialogText(d));
        return answer;
    };
    bool closedByTheUser = false;
    f.v->onShown = [&](GtkViewModel& v) {
        v.setPrjid("BSB", "");
        pump();
        GtkWidget* notes = v.widget("t_configNotes");
        bringIntoView(notes);
        ASSERT_TRUE(click(notes));
        runUntil([&] { return gtk_widget_has_focus(notes); });
        for (guint k : {GDK_KEY_k, GDK_KEY_e, GDK_KEY_p, GDK_KEY_t})
            qs::testing::pressKey(k);
        ASSERT_TRUE(runUntil([&] { return v.get("t_configNotes").text() == "kept"; })) << v.get("t_configNotes").text();
        gtk_window_close(GTK_WINDOW(v.mw));
        pump();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("Save the changes to the configuration 'Default'?"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("when the window closes"), std::string::npos) << asked[0];
        EXPECT_TRUE(gtk_widget_get_mapped(v.mw)) << "Cancel keeps the window";
        EXPECT_EQ(v.get("t_configNotes").text(), "kept");
        answer = GTK_RESPONSE_YES;
        closedByTheUser = true;
        gtk_window_close(GTK_WINDOW(v.mw));
    };
    f.v->run(f.starter.get());
    EXPECT_TRUE(closedByTheUser);
    EXPECT_EQ(asked.size(), 2u);
    qs::IniFile saved;
    saved.readFile(f.cfgFile());
    EXPECT_EQ(saved.get("config", "notes", ""), "kept");
}

// Started at the Full level (the user's stored level), the window shows
// what the Full level chosen from the menu shows: nothing kept hidden, no
// page of a switch that is off, and in the window size the user left (an
// earlier window's) the window and the search box in its header are as wide.
TEST(LeftState, FullLevelAtStartIsFullLevelFromTheMenu)
{
    // The size of the user's last window: the screen's, and one below the
    // window's least width.
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{900, 700}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        qs::testing::SampleWindow f(qs::testing::SampleWindow::Setup().level("6").before([&](auto& w) {
            w.user.set("geometry", "quireset_width", std::to_string(width));
            w.user.set("geometry", "quireset_height", std::to_string(height));
        }));
        auto shown = [](GtkViewModel& v) {
            std::set<std::string> ids;
            for (const std::string& id : v.allControls)
                if (GObject* o = v.object(id); o && GTK_IS_WIDGET(o) && gtk_widget_get_visible(GTK_WIDGET(o)))
                    ids.insert(id);
            // What a level turns off by making it insensitive.
            for (const std::string& id : qs::window::uiNoToggleVisible())
                if (GObject* o = v.object(id); o && GTK_IS_WIDGET(o) && gtk_widget_get_sensitive(GTK_WIDGET(o)))
                    ids.insert(id + " (sensitive)");
            return ids;
        };
        std::set<std::string> atStart, fromMenu;
        // The window's width and the search box's once the window has painted.
        auto searchWidth = [](GtkViewModel& v) {
            pumpUntilPainted(v.mw);
            return std::pair{gtk_widget_get_allocated_width(v.mw), gtk_widget_get_allocated_width(v.widget("t_find"))};
        };
        std::pair<int, int> searchAtStart, searchFromMenu;
        f.v->onShown = [&](GtkViewModel& v) {
            v.setPrjid("BSB", "");
            pump();
            ASSERT_EQ(v.uilevel, 6);
            qs::testing::shot(v.mw, "leave-level6-at-start-" + size);
            atStart = shown(v);
            searchAtStart = searchWidth(v);
            for (const char* id : {"tb_PoD", "btn_about", "col_noteLines"})
                EXPECT_FALSE(atStart.count(id)) << id;
            chooseLevel(v, 4);
            chooseLevel(v, 6);
            fromMenu = shown(v);
            searchFromMenu = searchWidth(v);
            qs::testing::shot(v.mw, "leave-level6-from-menu-" + size);
            v.onDestroy();
        };
        f.v->run(f.starter.get());
        std::vector<std::string> onlyAtStart, onlyFromMenu;
        std::set_difference(atStart.begin(), atStart.end(), fromMenu.begin(), fromMenu.end(),
                            std::back_inserter(onlyAtStart));
        std::set_difference(fromMenu.begin(), fromMenu.end(), atStart.begin(), atStart.end(),
                            std::back_inserter(onlyFromMenu));
        auto list = [](const std::vector<std::string>& ids) {
            std::string s;
            for (const auto& id : ids)
                s += id + " ";
            return s;
        };
        EXPECT_TRUE(onlyAtStart.empty()) << size << " only at start: " << list(onlyAtStart);
        // The way through a lower level may leave shown what a rule hid (the
        // level shows its lists whatever the rules say); nothing more.
        EXPECT_LE(onlyFromMenu.size(), 2u) << size << " only from the menu: " << list(onlyFromMenu);
        EXPECT_EQ(searchAtStart, searchFromMenu) << size << " (window width, search box width)";
    }
}

// The font chooser lists the installed families, and its search entry finds
// one; the bold italic chooser answered OK keeps the face it opened on.
TEST(LeftState, InstalledFontsAreListedAndAChooserKeepsItsFace)
{
    TwoProjects f;
    GtkViewModel* view = nullptr;
    bool looked = false;
    f.answer = [&](GtkDialog* d, const std::string& title) {
        if (title != "Choose a Font")
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        if (looked)
            return static_cast<int>(GTK_RESPONSE_OK);
        looked = true;
        // The first time: the list is looked at, searched and cancelled.
        return qs::testing::answerByClicks(
            d,
            [&] {
                GtkWidget* tv = qs::window::fontChooserWidget(*view, "tv_fontFamily");
                ASSERT_NE(tv, nullptr);
                GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(tv));
                ASSERT_TRUE(runUntil([&] { return m && gtk_tree_model_iter_n_children(m, nullptr) > 0; }));
                // The families the system lists, each once.
                const auto listed = qs::call({"fc-list", ":", "family"}, {}).output;
                std::set<std::string> families;
                std::istringstream in(listed);
                for (std::string line; std::getline(in, line);)
                    if (!line.empty())
                        families.insert(line.substr(0, line.find(',')));
                EXPECT_GE(gtk_tree_model_iter_n_children(m, nullptr), static_cast<int>(families.size()) / 2);
                GtkWidget* search = qs::window::fontChooserWidget(*view, "t_fontSearch");
                ASSERT_TRUE(click(search));
                runUntil([&] { return gtk_widget_has_focus(search); });
                for (guint k : {GDK_KEY_C, GDK_KEY_h, GDK_KEY_a, GDK_KEY_r})
                    qs::testing::pressKey(k);
                auto cursorRow = [&] {
                    GtkTreePath* p = nullptr;
                    gtk_tree_view_get_cursor(GTK_TREE_VIEW(tv), &p, nullptr);
                    std::string name;
                    GtkTreeIter it;
                    if (p && gtk_tree_model_get_iter(m, &it, p)) {
                        gchar* t = nullptr;
                        gtk_tree_model_get(m, &it, 0, &t, -1);
                        name = t ? t : "";
                        g_free(t);
                    }
                    if (p)
                        gtk_tree_path_free(p);
                    return name;
                };
                EXPECT_TRUE(runUntil([&] { return cursorRow().rfind("Char", 0) == 0; })) << cursorRow();
                qs::testing::shot(GTK_WIDGET(d), "leave-fonts");
            },
            GTK_RESPONSE_CANCEL);
    };
    f.run([&](GtkViewModel& v) {
        view = &v;
        chooseLevel(v, 6);
        bringIntoView(v.widget("bl_fontR"));
        ASSERT_TRUE(click(v.widget("bl_fontR")));
        pump();
        EXPECT_TRUE(looked);

        // Each face's chooser, opened and answered OK, keeps the face.
        for (const char* id : {"bl_fontBI", "bl_fontB", "bl_fontI"}) {
            const qs::FontRef before = qs::FontRef::fromConfig(v.get(id).text());
            bringIntoView(v.widget(id));
            ASSERT_TRUE(click(v.widget(id))) << id;
            pump();
            const qs::FontRef after = qs::FontRef::fromConfig(v.get(id).text());
            EXPECT_EQ(after.name, before.name) << id;
            EXPECT_EQ(after.isBold, before.isBold) << id << ": " << v.get(id).text();
            EXPECT_EQ(after.isItalic, before.isItalic) << id << ": " << v.get(id).text();
        }
        const qs::FontRef bi = qs::FontRef::fromConfig(v.get("bl_fontBI").text());
        EXPECT_TRUE(bi.isBold && bi.isItalic) << v.get("bl_fontBI").text();
    });
    EXPECT_EQ(f.dialogs,
              (std::vector<std::string>{"Choose a Font", "Choose a Font", "Choose a Font", "Choose a Font"}));
}

// A project never opened can be the second text: its "Default" is offered
// and taken, and the project opened shows it as its configuration.
TEST(LeftState, ANeverOpenedProjectIsASecondTextAndShowsItsDefault)
{
    TwoProjects f([](qs::testing::SampleWindow& w) { fs::remove_all(w.tmp.path / "ZZZ" / "shared" / "quireset"); });
    f.run([&](GtkViewModel& v) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(v.object("ecb_book")))), "JON");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.object("c_diglot")), TRUE);
        pump();
        ASSERT_NE(v.gtkpolyglot, nullptr);
        ASSERT_TRUE(v.gtkpolyglot->chooseInCombo(1, qs::PolyglotSetup::Project, "ZZZ"));
        pump();
        EXPECT_EQ(v.gtkpolyglot->rows()[1].cfg, "Default");
        ASSERT_TRUE(gtk_widget_is_sensitive(v.widget("b_print")));
        ASSERT_TRUE(click(v.widget("b_print")));
        ASSERT_TRUE(runUntil([&] { return !v.jobRunning; }));
        pump();
        EXPECT_EQ(v.get("l_statusLine", Value("")).text().find("No Config"), std::string::npos)
            << v.get("l_statusLine", Value("")).text();
        EXPECT_FALSE(v.printedPdfs.empty()) << f.out.str();
        ASSERT_TRUE(v.diglotViews.count("R") && v.diglotViews.at("R"));
        EXPECT_EQ(v.diglotViews.at("R")->prjid(), "ZZZ");
        EXPECT_TRUE(fs::exists(f.cfgDir("ZZZ")));

        v.set("c_diglot", Value(false), -1);
        pump();
        f.answer = [](GtkDialog*, const std::string&) { return static_cast<int>(GTK_RESPONSE_NO); };
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.object("fcb_project")), f.guidOf("ZZZ").c_str());
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "ZZZ"; }));
        pump();
        EXPECT_EQ(v.get("t_savedConfig", Value("")).text(), "Default");
    });
}

// A message in the status line, and its Dismiss button clicked, leave every
// page where it was: a click aimed at a control still lands on it.
TEST(LeftState, PagesStayPutWhenTheStatusLineComesAndGoes)
{
    TwoProjects f;
    f.run([&](GtkViewModel& v) {
        GtkWidget* page = v.widget("nbk_Main");
        auto top = [&] {
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(page, v.mw, 0, 0, &x, &y);
            return y;
        };
        v.doStatus("");
        pump();
        const int y0 = top();
        v.doStatus("A message for the user");
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(v.widget("btn_dismissStatusLine")); }));
        EXPECT_EQ(top(), y0);
        qs::testing::shot(v.mw, "leave-status-shown");
        ASSERT_TRUE(click(v.widget("btn_dismissStatusLine")));
        ASSERT_TRUE(runUntil([&] { return !v.statusBarShown(); }));
        EXPECT_EQ(top(), y0);
        for (int level : {2, 6}) {
            chooseLevel(v, level);
            const int y = top();
            v.doStatus("Again");
            pump();
            EXPECT_EQ(top(), y) << level;
            v.doStatus("");
        }
    });
}

// The stages a job posts from its thread ("Finishing...") end with the job:
// the search box is the settings search again.
TEST(LeftState, SearchBoxIsTheSearchAgainAfterAJob)
{
    TwoProjects f;
    f.run([&](GtkViewModel& v) {
        GtkEntry* find = GTK_ENTRY(v.widget("t_find"));
        std::thread job([&] {
            v.incrementProgress(false, "fn", 1);
            v.finished(true);
        });
        job.join();
        pump(); // what the job posted, in order
        EXPECT_STREQ(gtk_entry_get_placeholder_text(find), "Search for settings");
    });
}

// Locked, a configuration offers no picture form to edit (its edits would
// not be kept) and says why; unlocked, the form is back.
TEST(LeftState, LockedConfigurationHoldsThePictureForm)
{
    TwoProjects f;
    f.run([&](GtkViewModel& v) {
        chooseRow(v, "ecb_savedConfig", "Wide");
        ASSERT_TRUE(runUntil([&] { return v.cfgid() == "Wide"; }));
        GtkWidget* form = v.widget("gr_picListForm");
        EXPECT_TRUE(gtk_widget_get_sensitive(form));
        f.answer = [&](GtkDialog*, const std::string& title) {
            if (title != "dlg_password")
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            gtk_entry_set_text(GTK_ENTRY(v.widget("t_password")), "pw");
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        bringIntoView(v.widget("btn_lockunlock"));
        ASSERT_TRUE(click(v.widget("btn_lockunlock")));
        ASSERT_TRUE(runUntil([&] { return v.configLocked(); }));
        EXPECT_FALSE(gtk_widget_get_sensitive(form));
        gchar* why = gtk_widget_get_tooltip_text(form);
        EXPECT_NE(why, nullptr);
        g_free(why);
        bringIntoView(form);
        qs::testing::shot(v.mw, "leave-locked-pictures");
        bringIntoView(v.widget("btn_lockunlock"));
        ASSERT_TRUE(click(v.widget("btn_lockunlock")));
        ASSERT_TRUE(runUntil([&] { return !v.configLocked(); }));
        EXPECT_TRUE(gtk_widget_get_sensitive(form));
    });
}
