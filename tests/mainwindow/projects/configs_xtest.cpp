// Saved configurations on a virtual display: the reset of the current
// configuration (asked first, refused while locked, keeping the scope and
// the notes), the configuration lists of the import page, the removal of
// the print folders, the label of the difference base after a load, and
// the way back from a secondary diglot text.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/projects/projectrules.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::Answering;
using qs::testing::dialogText;

namespace {

// Writes a file, making its folder first.
void put(const fs::path& f, const std::string& text)
{
    fs::create_directories(f.parent_path());
    qs::writeFileAtomic(f, text);
}

// The texts of a combo's rows (column 0).
std::vector<std::string> rowsOf(GtkViewModel& v, const char* id)
{
    std::vector<std::string> out;
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(v.object(id)));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* t = nullptr;
        gtk_tree_model_get(m, &it, 0, &t, -1);
        out.emplace_back(t ? t : "");
        g_free(t);
    }
    return out;
}

// The buttons below a widget (a dialog's answers), in their order.
std::vector<GtkWidget*> buttonsOf(GtkWidget* w)
{
    std::vector<GtkWidget*> found;
    if (GTK_IS_BUTTON(w)) {
        found.push_back(w);
        return found;
    }
    if (!GTK_IS_CONTAINER(w))
        return found;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) {
        const auto below = buttonsOf(GTK_WIDGET(k->data));
        found.insert(found.end(), below.begin(), below.end());
    }
    g_list_free(kids);
    return found;
}

// The window on two copies of the sample, BSB and ZZZ, ZZZ with a second
// configuration "Other".
struct Desk : qs::testing::SampleWindow {
    Desk()
        : SampleWindow(Setup().projects({"BSB", "ZZZ"}).before([](SampleWindow& w) {
              put(w.tmp.path / "ZZZ" / "shared" / "quireset" / "Other" / "quireset.cfg", "[config]\nnotes = other\n");
          }))
    {
    }
};

} // namespace

// A changed configuration reset from its button: asked first, the defaults
// come back, the book scope and the notes stay; declined or locked, nothing
// changes.
TEST(DeskConfigReset, ResetBringsTheDefaultsBack)
{
    Desk d;
    GtkViewModel& v = *d.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        const std::string margin0 = gv.initValues().at("s_margins").text();
        const std::string size0 = gv.initValues().at("s_fontsize").text();
        ASSERT_NE(margin0, "40");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 40);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_fontsize")), 14);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_diglot")), TRUE);
        gv.set("t_configNotes", Value("my notes"), -1);
        gv.set("ecb_book", Value("RUT"), -1);
        pump();
        auto reset = [&](int answer) {
            int asked = 0;
            Answering a([&](GtkDialog* dlg) {
                ++asked;
                EXPECT_NE(dialogText(dlg).find("Reset the current configuration?"), std::string::npos);
                return answer;
            });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_resetConfig")));
            pump();
            return asked;
        };
        // Declined: nothing changes.
        EXPECT_EQ(reset(GTK_RESPONSE_NO), 1);
        EXPECT_EQ(gv.get("s_margins").text(), "40");
        // Locked: refused without asking.
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        EXPECT_EQ(reset(GTK_RESPONSE_YES), 0);
        EXPECT_EQ(gv.get("s_margins").text(), "40");
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        gv.set("t_invisiblePassword", Value(""), -1, true, false);
        // Agreed: the settings are the defaults again.
        EXPECT_EQ(reset(GTK_RESPONSE_YES), 1);
        EXPECT_EQ(gv.get("s_margins").text(), margin0);
        EXPECT_EQ(gv.get("s_fontsize").text(), size0);
        EXPECT_FALSE(gv.get("c_diglot").isSet());
        EXPECT_EQ(gv.get("t_configNotes").text(), "my notes");
        EXPECT_EQ(gv.get("ecb_book").text(), "RUT");
        EXPECT_EQ(gv.cfgid(), "Default");
        // The fonts are set again, so Print is offered.
        EXPECT_FALSE(gv.get("bl_fontR", Value("")).text().empty());
        EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("b_print")));
        // A save now writes the defaults (and the notes kept).
        gv.onSaveConfig();
        const std::string cfg =
            qs::readFileBytes(d.tmp.path / "BSB" / "shared" / "quireset" / "Default" / "quireset.cfg");
        EXPECT_EQ(cfg.find("margins = 40"), std::string::npos);
        EXPECT_NE(cfg.find("notes = my notes"), std::string::npos);
        // The import page scrolled down to the reset button, as the user
        // sees it after the reset.
        GtkNotebook* main = GTK_NOTEBOOK(gv.object("nbk_Main"));
        gtk_notebook_set_current_page(main, gtk_notebook_page_num(main, gv.widget("tb_Finishing")));
        GtkWidget* box = gtk_widget_get_parent(gv.widget("btn_resetConfig"));
        GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(box));
        GtkNotebook* imp = GTK_NOTEBOOK(gv.object("nbk_Finishing"));
        gtk_notebook_set_current_page(imp, gtk_notebook_page_num(imp, scroller));
        pumpUntilPainted(gv.mw);
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
        gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
        pumpUntilPainted(gv.mw);
        EXPECT_TRUE(
            qs::window::saveScreenshot(gv.mw, fs::path(QS_BINDIR) / "tests" / "mainwindow" / "configs-reset.png"));
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// The lock's field is seen at no level and cannot be typed into; only the
// right password opens the lock, a wrong one or a cancel changes nothing.
TEST(DeskLock, FieldHiddenAndOnlyTheRightPasswordOpens)
{
    Desk d;
    GtkViewModel& v = *d.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("ZZZ", d.guidOf("ZZZ"));
        gv.setConfigId("Other");
        pump();
        ASSERT_EQ(gv.cfgid(), "Other");
        GtkWidget* field = gv.widget("t_invisiblePassword");
        ASSERT_NE(field, nullptr);
        for (int level : {2, 4, 6}) {
            gv.setUIlevel(level);
            pump();
            EXPECT_FALSE(gtk_widget_get_visible(field)) << level;
            EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(field))) << level;
        }
        auto unlockWith = [&](const char* pw, int response) {
            Answering a([&](GtkDialog*) {
                gv.set("t_password", Value(pw), -1, false, false);
                return response;
            });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_lockunlock")));
            pump();
        };
        unlockWith("pw", GTK_RESPONSE_OK); // not locked yet: this locks
        ASSERT_TRUE(gv.configLocked());
        const std::string digest = gv.getText("t_invisiblePassword");
        EXPECT_NE(digest, "pw");
        unlockWith("wrong", GTK_RESPONSE_OK);
        unlockWith("", GTK_RESPONSE_CANCEL);
        EXPECT_EQ(gv.getText("t_invisiblePassword"), digest);
        unlockWith("pw", GTK_RESPONSE_OK);
        EXPECT_FALSE(gv.configLocked());
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// The import page lists another project's configurations; the target
// lists follow the target project; a load shows the difference base.
TEST(DeskConfigLists, ImportListShowsAnotherProjectsConfigurations)
{
    Desk d;
    GtkViewModel& v = *d.v;
    const fs::path shot = fs::path(QS_BINDIR) / "tests" / "mainwindow" / "configs-import.png";
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        // The user picks ZZZ as the source of an import.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_impProject")), d.guidOf("ZZZ").c_str());
        pump();
        EXPECT_EQ(rowsOf(gv, "ecb_impConfig"), (std::vector<std::string>{"Default", "Other"}));
        EXPECT_EQ(gv.get("ecb_impConfig").text(), "Default");
        EXPECT_EQ(gv.get("r_impSource").text(), "config");
        // Refilling the project list is no choice of the user's.
        gv.set("r_impSource", Value("pdf"), -1);
        gv.resetProjectsList();
        pump();
        EXPECT_EQ(gv.get("r_impSource").text(), "pdf");
        EXPECT_EQ(rowsOf(gv, "ecb_impConfig"), (std::vector<std::string>{"Default", "Other"}));
        // Refilling the configuration lists, as each load does, chooses
        // "Default" and keeps a file source and a folder target.
        gv.set("r_impTarget", Value("folder"), -1);
        gv.updateAllConfigLists();
        pump();
        EXPECT_EQ(gv.get("ecb_impConfig").text(), "Default");
        EXPECT_EQ(gv.get("r_impSource").text(), "pdf");
        EXPECT_EQ(gv.get("r_impTarget").text(), "folder");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_impProject")), d.guidOf("ZZZ").c_str());
        pump();
        EXPECT_EQ(gv.get("r_impSource").text(), "config");
        // The target projects are the projects; choosing one lists its
        // configurations.
        EXPECT_EQ(rowsOf(gv, "ecb_targetProject"), (std::vector<std::string>{"BSB", "ZZZ"}));
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("ecb_targetProject")), d.guidOf("ZZZ").c_str());
        pump();
        EXPECT_EQ(rowsOf(gv, "ecb_targetConfig"), (std::vector<std::string>{"Default", "Other"}));
        EXPECT_EQ(gv.get("r_impTarget").text(), "prjcfg");
        // A project typed by its id (no row chosen) is found too.
        gv.set("ecb_targetProject", Value("BSB"), -1);
        EXPECT_EQ(gv._fillConfigList("ecb_targetProject", "ecb_targetConfig"), 1);
        EXPECT_EQ(rowsOf(gv, "ecb_targetConfig"), (std::vector<std::string>{"Default"}));
        gv.set("ecb_targetProject", Value("NOSUCH"), -1);
        EXPECT_EQ(gv._fillConfigList("ecb_targetProject", "ecb_targetConfig"), 0);
        // A new configuration of the current project reaches every list.
        put(d.tmp.path / "BSB" / "shared" / "quireset" / "New" / "quireset.cfg", "[config]\n");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_impProject")), d.guidOf("BSB").c_str());
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("ecb_targetProject")), d.guidOf("BSB").c_str());
        gv.updateAllConfigLists();
        EXPECT_EQ(rowsOf(gv, "ecb_savedConfig"), (std::vector<std::string>{"Default", "New"}));
        EXPECT_EQ(rowsOf(gv, "ecb_impConfig"), (std::vector<std::string>{"Default", "New"}));
        EXPECT_EQ(rowsOf(gv, "ecb_targetConfig"), (std::vector<std::string>{"Default", "New"}));

        // A configuration with a difference base shows its file's name.
        gv.set("btn_selectDiffPDF", Value("/somewhere/old/BSB_Default_JON_quir.pdf"), -1);
        gv.onSaveConfig();
        gv.set("btn_selectDiffPDF", Value(""), -1);
        gv.set("lb_diffPDF", Value(""), -1);
        gv.readConfig("Default");
        EXPECT_EQ(gv.get("lb_diffPDF").text(), "BSB_Default_JON_quir.pdf");
        // Without one: the previous PDF.
        gv.set("btn_selectDiffPDF", Value(""), -1);
        gv.onSaveConfig();
        gv.readConfig("Default");
        EXPECT_EQ(gv.get("lb_diffPDF").text(), "Previous PDF (_1)");

        // The import page as the user sees it.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_impProject")), d.guidOf("ZZZ").c_str());
        pump();
        GtkNotebook* main = GTK_NOTEBOOK(gv.object("nbk_Main"));
        gtk_notebook_set_current_page(main, gtk_notebook_page_num(main, gv.widget("tb_Finishing")));
        GtkNotebook* imp = GTK_NOTEBOOK(gv.object("nbk_Finishing"));
        gtk_notebook_set_current_page(
            imp, gtk_notebook_page_num(imp, gtk_widget_get_parent(gtk_widget_get_parent(
                                                gtk_widget_get_parent(gv.widget("btn_resetConfig"))))));
        pumpUntilPainted(gv.mw);
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shot));
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// The print folders of the configurations go; a configuration kept in the
// local folder (its print folder too) keeps its settings, and says so.
TEST(DeskConfigLists, TemporaryFoldersGoSettingsStay)
{
    Desk d;
    GtkViewModel& v = *d.v;
    const fs::path print = d.tmp.path / "BSB" / "local" / "quireset";
    put(print / "Default" / "BSB_Default_JON_quir.tex", "x");
    put(print / "Here" / "quireset.cfg", "[config]\n");
    put(print / "BSB_Default_JON_quir.pdf", "%PDF");
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        // Not while a job works in its print folder.
        gv.jobRunning = true;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_deleteTempFiles")));
        gv.jobRunning = false;
        EXPECT_EQ(gv.get("l_statusLine").text(), "Printing busy");
        EXPECT_TRUE(fs::exists(print / "Default"));
        std::vector<std::string> errors;
        {
            Answering a([&](GtkDialog* dlg) {
                errors.push_back(dialogText(dlg));
                return GTK_RESPONSE_OK;
            });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_deleteTempFiles")));
            pump();
        }
        EXPECT_FALSE(fs::exists(print / "Default"));
        EXPECT_TRUE(fs::exists(print / "Here" / "quireset.cfg"));
        EXPECT_TRUE(fs::exists(print / "BSB_Default_JON_quir.pdf"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Could not completely delete"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find((print / "Here").string()), std::string::npos) << errors[0];
        gv.onDestroy();
    };
    v.run(d.starter.get());
}

// While the window edits a secondary diglot text, Print (and a run started
// by code) returns to the primary text and prints nothing; only the
// secondary's own button goes on to print.
TEST(DeskDiglotReturn, PrintReturnsToThePrimaryText)
{
    Desk d;
    GtkViewModel& v = *d.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        // The window edits ZZZ's "Other" as the secondary text of BSB's
        // "Default".
        gv.setPrjConfig("ZZZ", d.guidOf("ZZZ"), "Other");
        pump();
        ASSERT_EQ(gv.prjid(), "ZZZ");
        ASSERT_EQ(gv.cfgid(), "Other");
        gv.otherDiglot = GtkViewModel::DiglotReturn{"BSB", d.guidOf("BSB"), "Default"};
        gtk_button_set_label(GTK_BUTTON(gv.object("b_print")), "Return to Primary");
        gtk_widget_show(gv.widget("b_print2ndDiglotText"));
        gtk_widget_set_sensitive(gv.widget("b_reprint"), FALSE);
        // The secondary's button prints it: the checks run (no books here).
        gv.set("ecb_book", Value(""), -1);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_multiple")), TRUE);
        gv.set("ecb_booklist", Value(""), -1);
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print2ndDiglotText")));
        pump();
        EXPECT_EQ(gv.get("l_statusLine").text(), "No books to print");
        EXPECT_TRUE(gv.otherDiglot.has_value());
        EXPECT_EQ(gv.prjid(), "ZZZ");
        // A run started by code returns instead of printing.
        gv.onOK();
        pump();
        EXPECT_FALSE(gv.otherDiglot.has_value());
        EXPECT_EQ(gv.prjid(), "BSB");
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gv.object("b_print"))), "Print (Make PDF)");
        EXPECT_FALSE(gtk_widget_get_visible(gv.widget("b_print2ndDiglotText")));
        EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("b_reprint")));
        EXPECT_TRUE(gv.printedPdfs.empty());
        // A level change keeps the button hidden.
        gv.setUIlevel(6);
        EXPECT_FALSE(gtk_widget_get_visible(gv.widget("b_print2ndDiglotText")));
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// A configuration chosen while the shown one holds unsaved changes: the
// user is asked whether to save them, drop them, or stay.
TEST(DeskConfigSwitch, UnsavedChangesAreSavedDroppedOrKept)
{
    Desk d;
    GtkViewModel& v = *d.v;
    const fs::path defaultCfg = d.tmp.path / "ZZZ" / "shared" / "quireset" / "Default" / "quireset.cfg";
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("ZZZ", d.guidOf("ZZZ"));
        pump();
        ASSERT_EQ(gv.cfgid(), "Default");
        EXPECT_FALSE(gv.hasUnsavedChanges()) << "a configuration just opened holds what its file holds";
        const std::string saved = qs::readFileBytes(defaultCfg);
        const std::string margins0 = gv.get("s_margins").text();
        GtkComboBox* combo = GTK_COMBO_BOX(gv.object("ecb_savedConfig"));
        auto rowOf = [&](const std::string& name) {
            const auto rows = rowsOf(gv, "ecb_savedConfig");
            return static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin());
        };
        // Chooses a configuration in the combo, answering the question (if
        // one comes) with the button of the label given.
        std::vector<std::string> asked;
        auto choose = [&](const std::string& name, const std::string& answer) {
            Answering a([&](GtkDialog* dlg) {
                asked.push_back(dialogText(dlg));
                std::vector<std::string> labels;
                int response = GTK_RESPONSE_NONE;
                for (GtkWidget* b : buttonsOf(GTK_WIDGET(dlg))) {
                    std::string l = gtk_button_get_label(GTK_BUTTON(b));
                    l.erase(std::remove(l.begin(), l.end(), '_'), l.end());
                    labels.push_back(l);
                    if (l == answer)
                        response = gtk_dialog_get_response_for_widget(dlg, b);
                }
                EXPECT_EQ(labels.size(), 3u);
                EXPECT_NE(std::find(labels.begin(), labels.end(), "Save"), labels.end());
                EXPECT_NE(std::find(labels.begin(), labels.end(), "Don't save"), labels.end());
                EXPECT_NE(std::find(labels.begin(), labels.end(), "Cancel"), labels.end());
                return response;
            });
            gtk_combo_box_set_active(combo, rowOf(name));
            pump();
        };

        // Cancel: the window stays on the edited configuration.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 33);
        pump();
        EXPECT_TRUE(gv.hasUnsavedChanges());
        choose("Other", "Cancel");
        EXPECT_EQ(asked.size(), 1u);
        if (!asked.empty()) {
            EXPECT_NE(asked[0].find("Save the changes to the configuration 'Default'?"), std::string::npos) << asked[0];
        }
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_EQ(gv.get("t_savedConfig").text(), "Default");
        EXPECT_EQ(gv.get("s_margins").text(), "33");
        // Don't save: the other one opens; the file never had the change.
        choose("Other", "Don't save");
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_EQ(gv.cfgid(), "Other");
        EXPECT_EQ(qs::readFileBytes(defaultCfg), saved);
        // Nothing edited: no question.
        choose("Default", "Save");
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_EQ(gv.get("s_margins").text(), margins0);
        // Save: the change is in the file before the other one opens.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 34);
        pump();
        choose("Other", "Save");
        EXPECT_EQ(asked.size(), 3u);
        EXPECT_EQ(gv.cfgid(), "Other");
        EXPECT_NE(qs::readFileBytes(defaultCfg).find("margins = 34"), std::string::npos);
        choose("Default", "Save");
        EXPECT_EQ(gv.get("s_margins").text(), "34");
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// Saved under a new name at the Full level, the configuration keeps the
// level: it is written with it and the window stays there.
TEST(DeskConfigSwitch, SaveAsKeepsTheInterfaceLevel)
{
    Desk d;
    GtkViewModel& v = *d.v;
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gv.setUIlevel(6);
        pump();
        ASSERT_TRUE(gtk_widget_get_visible(gv.widget("tb_Advanced"))) << "a page of the Full level";
        Answering a([&](GtkDialog* dlg) {
            if (GTK_WIDGET(dlg) != gv.widget("dlg_configName"))
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            gtk_entry_set_text(GTK_ENTRY(gv.widget("t_configName")), "Wide");
            return static_cast<int>(GTK_RESPONSE_OK);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_saveAsConfig")));
        pump();
        EXPECT_EQ(gv.cfgid(), "Wide");
        const std::string cfg = qs::readFileBytes(d.tmp.path / "BSB" / "shared" / "quireset" / "Wide" / "quireset.cfg");
        EXPECT_NE(cfg.find("uilevel = 6"), std::string::npos) << cfg;
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("tb_Advanced"))) << "the window stays at the Full level";
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}

// A project folder whose settings do not read is in the project list, in
// grey; chosen, the window tells why it cannot be opened and stays on the
// project it had.
TEST(DeskProjects, AFolderWhoseSettingsDoNotReadIsListedWithTheReason)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().before([](qs::testing::SampleWindow& sw) {
        put(sw.tmp.path / "X1" / "Settings.xml", "<ScriptureText>\n<Name>X1\n");
        put(sw.tmp.path / "X1" / "08RUTX1.SFM", "\\id RUT\n");
    }));
    GtkViewModel& v = *w.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        const auto rows = rowsOf(gv, "fcb_project");
        ASSERT_NE(std::find(rows.begin(), rows.end(), "X1"), rows.end());
        std::string told;
        {
            Answering a([&](GtkDialog* dlg) {
                told = dialogText(dlg);
                return GTK_RESPONSE_OK;
            });
            const std::string guid = std::string(qs::window::kUnreadableGuid) + (w.tmp.path / "X1").string();
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guid.c_str());
            pump();
        }
        EXPECT_NE(told.find("The project X1 cannot be opened: its settings do not read"), std::string::npos) << told;
        EXPECT_NE(told.find((w.tmp.path / "X1" / "Settings.xml").string() + ":3:1:"), std::string::npos) << told;
        EXPECT_EQ(gv.prjid(), "BSB");
        EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.object("fcb_project"))),
                     gv.currentProject()->guid.c_str());
        gv.onDestroy();
    };
    v.run(w.starter.get());
    EXPECT_TRUE(w.unexpected.empty()) << (w.unexpected.empty() ? "" : w.unexpected.front());
}

// Last: the X headers it brings define names that the others use.
#include "support/xinput.h"

// The import dialog's list of projects to import settings from, opened by
// a click, offers the projects: not the project list's "Import..." entry
// (a bundle import), nor a folder whose settings do not read. Its last
// entry, clicked, lists that project's configurations.
TEST(DeskConfigLists, ImportSourceListOffersProjectsOnly)
{
    qs::testing::SampleWindow w(
        qs::testing::SampleWindow::Setup().projects({"BSB", "ZZZ"}).before([](qs::testing::SampleWindow& sw) {
            put(sw.tmp.path / "ZZZ" / "shared" / "quireset" / "Other" / "quireset.cfg", "[config]\n");
            put(sw.tmp.path / "X1" / "Settings.xml", "<ScriptureText>\n<Name>X1\n");
            put(sw.tmp.path / "X1" / "08RUTX1.SFM", "\\id RUT\n");
        }));
    GtkViewModel& v = *w.v;
    std::vector<std::string> offered;
    std::string chosen;
    std::vector<std::string> configs;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        Answering a([&](GtkDialog* dlg) {
            if (qs::testing::dialogId(dlg) != "dlg_importSettings")
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            gtk_widget_show(GTK_WIDGET(dlg));
            pumpUntilPainted(GTK_WIDGET(dlg));
            EXPECT_TRUE(qs::testing::click(gv.widget("r_impSource_config")));
            GtkWidget* combo = gv.widget("fcb_impProject");
            EXPECT_TRUE(qs::testing::runUntil([&] { return gtk_widget_is_sensitive(combo); }));
            EXPECT_TRUE(qs::testing::click(combo));
            GtkWidget* menu = nullptr;
            qs::testing::runUntil([&] {
                for (GList* m = gtk_menu_get_for_attach_widget(combo); m; m = m->next)
                    if (gtk_widget_get_mapped(GTK_WIDGET(m->data)))
                        menu = GTK_WIDGET(m->data);
                return menu != nullptr;
            });
            EXPECT_TRUE(menu) << "the list did not open";
            if (!menu) {
                gtk_widget_hide(GTK_WIDGET(dlg));
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            }
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
            GtkWidget* last = nullptr;
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* i = items; i; i = i->next) {
                GtkWidget* cell = gtk_bin_get_child(GTK_BIN(i->data));
                GtkTreePath* path =
                    cell && GTK_IS_CELL_VIEW(cell) ? gtk_cell_view_get_displayed_row(GTK_CELL_VIEW(cell)) : nullptr;
                GtkTreeIter it;
                if (!path || !gtk_tree_model_get_iter(model, &it, path))
                    continue;
                gchar* id = nullptr;
                gtk_tree_model_get(model, &it, 0, &id, -1);
                offered.emplace_back(id ? id : "");
                g_free(id);
                gtk_tree_path_free(path);
                last = GTK_WIDGET(i->data);
            }
            g_list_free(items);
            EXPECT_TRUE(qs::testing::click(last));
            qs::testing::runUntil([&] { return !gtk_widget_get_mapped(menu); });
            chosen = gv.chosenProjectOf("fcb_impProject").first;
            configs = rowsOf(gv, "ecb_impConfig");
            qs::testing::paintedShot(GTK_WIDGET(dlg),
                                     fs::path(QS_BINDIR) / "tests" / "mainwindow" / "configs-import-source.png");
            gtk_widget_hide(GTK_WIDGET(dlg));
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_importSettings")));
        pump();
        gv.onDestroy();
    };
    v.run(w.starter.get());
    EXPECT_EQ(offered, (std::vector<std::string>{"BSB", "ZZZ"}));
    EXPECT_EQ(chosen, "ZZZ");
    EXPECT_EQ(configs, (std::vector<std::string>{"Default", "Other"}));
    EXPECT_TRUE(w.unexpected.empty()) << (w.unexpected.empty() ? "" : w.unexpected.front());
}
