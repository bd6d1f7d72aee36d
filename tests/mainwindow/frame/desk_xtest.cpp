// The window's main road on a virtual display: choosing projects, saved
// configurations with their lock, and printing from the window with the
// real job; the checks that stop a print, the import of bundles and the
// choice of a project at start-up.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/projects/projectrules.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::Answering;
using qs::testing::dialogId;
using qs::testing::guidOf;

namespace {

const fs::path kSampleTree = qs::testing::sampleTree();

bool sensitive(GtkViewModel& v, const char* id)
{
    return gtk_widget_get_sensitive(v.widget(id));
}

// The leftmost text position of a PDF's first page, in points.
double leftmostText(const fs::path& pdf)
{
    const auto r = qs::call({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf.string(), "-"}, {});
    double least = 1e9;
    std::size_t at = 0;
    while ((at = r.output.find("xMin=\"", at)) != std::string::npos) {
        at += 6;
        least = std::min(least, std::stod(r.output.substr(at)));
    }
    return least;
}

// The window on two copies of the sample, BSB and ZZZ; dialogs nobody
// expected (an error, a question) are answered and kept in `unexpected`.
struct Desk : qs::testing::SampleWindow {
    Desk() : SampleWindow(Setup().projects({"BSB", "ZZZ"})) {}
};

} // namespace
// Choose the sample, make a configuration, change a margin, print from the
// window with the real job; each project keeps its own values; a locked
// configuration refuses a save.
TEST(DeskMainRoad, ProjectConfigurationMarginPrintSwitchAndLock)
{
    Desk d;
    GtkViewModel& v = *d.v;
    // The start-up fallback is the project stamped last.
    qs::window::writeUniqueId(d.tmp.path / "ZZZ");
    v.resetProjectsList();
    ASSERT_TRUE(v.fallbackPrj);
    EXPECT_EQ(v.fallbackPrj->prjid, "ZZZ");

    const fs::path shot = fs::path(QS_BINDIR) / "tests" / "mainwindow" / "desk-printed.png";
    bool heldWhileRunning = false, sawRunning = false, switchRefused = false;
    v.onShown = [&](GtkViewModel& gv) {
        // Nothing chosen yet: print and save are blocked.
        EXPECT_FALSE(sensitive(gv, "b_print"));
        // The user chooses the sample in the project list.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "BSB").c_str());
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_TRUE(sensitive(gv, "b_print"));
        EXPECT_TRUE(sensitive(gv, "tb_Layout"));
        EXPECT_EQ(gv.get("t_savedConfig").text(), "Default");

        // Save as a new configuration "Wide".
        {
            Answering a([&](GtkDialog* dlg) {
                EXPECT_EQ(dialogId(dlg), "dlg_configName");
                gtk_entry_set_text(GTK_ENTRY(gv.object("t_configName")), "Wide");
                pump();
                EXPECT_TRUE(sensitive(gv, "btn_cfg_ok"));
                return GTK_RESPONSE_OK;
            });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_saveAsConfig")));
            pump();
        }
        EXPECT_EQ(gv.cfgid(), "Wide");
        EXPECT_TRUE(fs::exists(d.cfgFile("BSB", "Wide")));
        // One book, a wide margin, then Print.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "JON");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 30);
        pump();
        // While the job runs: the controls are held, and a switch asked
        // for meanwhile (as the single-instance link would) is refused.
        struct Probe {
            GtkViewModel* vm;
            bool *held, *seen, *refused;
        } probeData{&gv, &heldWhileRunning, &sawRunning, &switchRefused};
        const guint probe = g_timeout_add(
            20,
            +[](gpointer p) -> gboolean {
                auto* st = static_cast<Probe*>(p);
                if (st->vm->jobRunning && !*st->seen) {
                    *st->seen = true;
                    *st->held = !gtk_widget_get_sensitive(st->vm->widget("fcb_project")) &&
                                !gtk_widget_get_sensitive(st->vm->widget("ecb_savedConfig")) &&
                                !gtk_widget_get_sensitive(st->vm->widget("gr_settingsLayout")) &&
                                // The pages stay open to read while the settings are held.
                                gtk_widget_get_sensitive(st->vm->widget("nbk_Main")) &&
                                gtk_widget_get_sensitive(st->vm->widget("tb_Layout"));
                    *st->refused = !st->vm->setPrjConfig("ZZZ", "", "Default") && st->vm->prjid() == "BSB" &&
                                   st->vm->cfgid() == "Wide";
                }
                return G_SOURCE_CONTINUE;
            },
            &probeData);
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        g_source_remove(probe);
        pump();
        EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("fcb_project")) == FALSE);
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shot));

        // The other project keeps its own margin.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "ZZZ").c_str());
        pump();
        ASSERT_EQ(gv.prjid(), "ZZZ");
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_EQ(gv.get("s_margins").text(), "12");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 20);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_saveConfig")));
        pump();
        // Back to the sample: its configuration and margin come back.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "BSB").c_str());
        pump();
        EXPECT_EQ(gv.cfgid(), "Wide");
        EXPECT_EQ(gv.get("t_savedConfig").text(), "Wide");
        EXPECT_EQ(gv.get("s_margins").text(), "30");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "ZZZ").c_str());
        pump();
        EXPECT_EQ(gv.get("s_margins").text(), "20");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "BSB").c_str());
        pump();

        // Lock "Wide" with a password: the file records the lock.
        {
            Answering a([&](GtkDialog* dlg) {
                EXPECT_EQ(dialogId(dlg), "dlg_password");
                gtk_entry_set_text(GTK_ENTRY(gv.object("t_password")), "pw");
                return GTK_RESPONSE_OK;
            });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_lockunlock")));
            pump();
        }
        EXPECT_NE(qs::readFileBytes(d.cfgFile("BSB", "Wide")).find("pwd = " + qs::window::lockDigest("pw")),
                  std::string::npos);
        EXPECT_FALSE(sensitive(gv, "btn_saveConfig"));
        EXPECT_FALSE(sensitive(gv, "btn_deleteConfig"));
        // A change is not saved: not by Save, not by a switch of project,
        // not by a print, not by a name typed into the combo.
        const std::string locked = qs::readFileBytes(d.cfgFile("BSB", "Wide"));
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 25);
        gv.onSaveConfig();
        EXPECT_EQ(qs::readFileBytes(d.cfgFile("BSB", "Wide")), locked);
        gtk_entry_set_text(GTK_ENTRY(gv.object("t_savedConfig")), "Wid");
        pump();
        EXPECT_TRUE(gv.configLocked());
        gtk_entry_set_text(GTK_ENTRY(gv.object("t_savedConfig")), "Wide");
        pump();
        gv.ViewModel::set("s_margins", Value("25"), -1);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_margins")), 25);
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "ZZZ").c_str());
        pump();
        EXPECT_EQ(qs::readFileBytes(d.cfgFile("BSB", "Wide")), locked);
        // Deleting it is refused too.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(d.tree, "BSB").c_str());
        pump();
        EXPECT_TRUE(gv.configLocked());
        gv.onDeleteConfig();
        EXPECT_TRUE(fs::exists(d.cfgFile("BSB", "Wide")));
        // A wrong password leaves it locked; the right one opens it, and the
        // next save writes the file without the lock.
        for (const char* pw : {"wrong", "pw"}) {
            Answering a([&](GtkDialog*) {
                gtk_entry_set_text(GTK_ENTRY(gv.object("t_password")), pw);
                return GTK_RESPONSE_OK;
            });
            gv.onLockUnlockSavedConfig();
            EXPECT_EQ(gv.configLocked(), std::string(pw) == "wrong");
        }
        EXPECT_TRUE(sensitive(gv, "btn_saveConfig"));
        gv.onSaveConfig();
        EXPECT_EQ(qs::readFileBytes(d.cfgFile("BSB", "Wide")).find("pwd = 1"), std::string::npos);
        gv.onDestroy();
    };
    v.run(d.starter.get());

    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_TRUE(switchRefused);
    ASSERT_EQ(v.printedPdfs.size(), 1u) << d.out.str();
    const fs::path pdf = d.tmp.path / "BSB" / "local" / "quireset" / "BSB_Wide_JON_quir.pdf";
    EXPECT_EQ(v.printedPdfs[0], pdf);
    ASSERT_TRUE(fs::exists(pdf));
    fs::copy_file(pdf, fs::path(QS_BINDIR) / "tests" / "mainwindow" / "desk-printed.pdf",
                  fs::copy_options::overwrite_existing);
    // The text starts 30 mm from the left edge (85 pt), not 12 mm.
    const double left = leftmostText(pdf);
    EXPECT_GT(left, 30 * 72 / 25.4 - 3) << left;
    EXPECT_LT(left, 30 * 72 / 25.4 + 20) << left;
    // "Default" kept its margin; "Wide" has the new one.
    EXPECT_EQ(qs::readFileBytes(d.cfgFile("BSB", "Default")).find("margins = 30"), std::string::npos);
    EXPECT_NE(qs::readFileBytes(d.cfgFile("BSB", "Wide")).find("margins = 30"), std::string::npos);
    EXPECT_EQ(d.user.get("projects", "BSB").value_or(""), "Wide");
    EXPECT_EQ(d.user.get("projects", "ZZZ").value_or(""), "Default");
}

// Every check that stops a print stops the spinner; the held-open PDF asks
// and, declined, starts nothing.
TEST(DeskPrintChecks, EveryEarlyStopStopsTheSpinner)
{
    Desk d;
    GtkViewModel& v = *d.v;
    std::vector<std::string> statuses;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        auto spinning = [&] {
            gboolean on = FALSE;
            g_object_get(gv.object("spin_preview"), "active", &on, nullptr);
            return on == TRUE;
        };
        auto status = [&] { return gv.get("l_statusLine").text(); };
        // No books: an empty list and no single book.
        gv.set("ecb_book", Value(""), -1); // a change of the single book selects the single scope
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_multiple")), TRUE);
        gv.set("ecb_booklist", Value(""), -1);
        gv.onOK();
        EXPECT_EQ(status(), "No books to print");
        EXPECT_FALSE(spinning());
        // Fonts missing.
        gv.set("ecb_booklist", Value("JON"), -1);
        const Value bold = gv.get("bl_fontB");
        gv.set("bl_fontB", Value(""), -1);
        gv.onOK();
        EXPECT_EQ(status(), "One of more fonts have not been set yet");
        EXPECT_FALSE(spinning());
        EXPECT_FALSE(sensitive(gv, "b_print"));
        gv.set("bl_fontB", bold, -1);
        EXPECT_FALSE(gv.checkFontsMissing());
        EXPECT_TRUE(sensitive(gv, "b_print"));
        // The output PDF cannot be written (held open): declined, no job.
        const fs::path pdf = d.tmp.path / "BSB" / "local" / "quireset" / "BSB_Default_JON_quir.pdf";
        fs::create_directories(pdf); // a folder in its place cannot be opened for writing
        int asked = 0;
        {
            Answering a([&](GtkDialog* dlg) {
                ++asked;
                gchar* t = nullptr;
                g_object_get(dlg, "text", &t, nullptr);
                EXPECT_STREQ(t, "Cannot update PDF file while it is locked!");
                g_free(t);
                return GTK_RESPONSE_NO;
            });
            gv.onOK();
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(status(), "Close the old PDF file before you try again.");
        EXPECT_FALSE(spinning());
        EXPECT_FALSE(gv.jobRunning);
        EXPECT_TRUE(gv.printedPdfs.empty());
        gv.onDestroy();
    };
    v.run(d.starter.get());
}

// A bundle's id is checked before anything is unpacked: a taken or unsafe
// id unpacks nothing; a free one makes and chooses the project.
TEST(DeskImport, BundleIdsAreCheckedBeforeUnpacking)
{
    Desk d;
    GtkViewModel& v = *d.v;
    const fs::path bundle = qs::generatedDataFile("vav.zip");
    ASSERT_TRUE(fs::exists(bundle));
    qs::writeFileAtomic(d.tmp.path / "BSB" / "mine.txt", "keep");
    v.onShown = [&](GtkViewModel& gv) {
        std::vector<std::string> errors;
        Answering a([&](GtkDialog* dlg) {
            gchar* t = nullptr;
            gchar* s = nullptr;
            g_object_get(dlg, "text", &t, "secondary-text", &s, nullptr);
            errors.push_back(std::string(t ? t : "") + "|" + (s ? s : ""));
            g_free(t);
            g_free(s);
            return GTK_RESPONSE_OK;
        });
        for (const char* bad : {"BSB", "zzz", "../evil", "two words", ""})
            EXPECT_FALSE(gv._expandVaultryBundle(bad, bundle)) << bad;
        EXPECT_EQ(errors.size(), 5u);
        EXPECT_EQ(qs::readFileBytes(d.tmp.path / "BSB" / "mine.txt"), "keep");
        EXPECT_FALSE(fs::exists(d.tmp.path / "evil"));
        EXPECT_FALSE(fs::exists(d.tmp.path / "_Quireset" / "BSB"));
        // The dialog's own check says why.
        gv.set("t_VaultryprojName", Value("two words"), -1, false, false);
        gv.onProjectKeyPressed();
        EXPECT_EQ(gv.get("l_projectNameMsg").text(), "Do not use spaces or special characters");
        EXPECT_FALSE(sensitive(gv, "btn_vaultry_ok"));
        gv.set("t_VaultryprojName", Value("BSB"), -1, false, false);
        gv.onProjectKeyPressed();
        EXPECT_EQ(gv.get("l_projectNameMsg").text(), "That Project already exists.\nUse another name.");
        // A free id: unpacked into the program's folder and chosen.
        EXPECT_TRUE(gv._expandVaultryBundle("NEW1", bundle));
        pump();
        EXPECT_EQ(gv.prjid(), "NEW1");
        EXPECT_TRUE(fs::exists(d.tmp.path / "_Quireset" / "NEW1" / "32JONBSB.SFM"));
        gv.onDestroy();
    };
    v.run(d.starter.get());
}

// The program started with a project that does not exist opens the
// fallback project; with no project at all it installs the sample.
TEST(DeskStartup, UnknownProjectFallsBackAndNoProjectInstallsTheSample)
{
    qs::testing::TempDir tmp;
    fs::create_directories(tmp.path / "tree");
    fs::create_directories(tmp.path / "empty");
    fs::copy(kSampleTree / "BSB", tmp.path / "tree" / "BSB", fs::copy_options::recursive);
    qs::RunOptions ro;
    ro.cwd = tmp.path;
    ro.errors = qs::RunOptions::Errors::Merge;
    ro.env = {{"HOME", tmp.path.string()},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"QUIRESET_OPTS", std::nullopt},
              {"QUIRESET_SCREENSHOT", (tmp.path / "fallback.png").string()},
              {"QUIRESET_CLOSE_WHEN_SHOWN", "1"}};
    qs::RunResult r = qs::call({QS_QUIRESET, "-q", "-p", (tmp.path / "tree").string(), "NOSUCH"}, ro);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Can't find project NOSUCH"), std::string::npos) << r.output;
    const fs::path usercfg = tmp.path / ".config" / "quireset" / "quireset_user.cfg";
    EXPECT_NE(qs::readFileBytes(usercfg).find("project = BSB"), std::string::npos) << qs::readFileBytes(usercfg);

    fs::remove(usercfg);
    ro.env["QUIRESET_SCREENSHOT"] = (tmp.path / "sample.png").string();
    r = qs::call({QS_QUIRESET, "-q", "-p", (tmp.path / "empty").string()}, ro);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(tmp.path / "empty" / "_Quireset" / "VAV" / "32JONBSB.SFM")) << r.output;
    EXPECT_NE(qs::readFileBytes(usercfg).find("project = VAV"), std::string::npos) << qs::readFileBytes(usercfg);
    fs::copy_file(tmp.path / "sample.png", fs::path(QS_BINDIR) / "tests" / "mainwindow" / "desk-sample.png",
                  fs::copy_options::overwrite_existing);
}

namespace {

void collectToggles(GtkWidget* w, std::vector<GtkWidget*>& out)
{
    if (GTK_IS_TOGGLE_BUTTON(w) && !GTK_IS_RADIO_BUTTON(w))
        out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next)
            collectToggles(GTK_WIDGET(k->data), out);
        g_list_free(kids);
    }
}

} // namespace

// Copying the configuration into other projects never writes over a
// locked configuration there; the book chooser makes the book list.
TEST(DeskConfigsAndBooks, CopyRespectsLocksAndTheChooserMakesTheList)
{
    Desk d;
    GtkViewModel& v = *d.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_EQ(gv.prjid(), "BSB");
        auto zzz = d.tree.findProject("ZZZ");
        ASSERT_TRUE(zzz);
        // A locked "Default" in ZZZ is not overwritten, nor merged into.
        const fs::path target = d.cfgFile("ZZZ", "Default");
        std::string locked = qs::readFileBytes(target);
        locked = inkstave::replaceAll(locked, "[config]\n", "[config]\npwd = " + qs::window::lockDigest("x") + "\n");
        qs::writeFileAtomic(target, locked);
        std::string why;
        for (const char* mode : {"overwrite", "merge"}) {
            EXPECT_FALSE(gv.copyConfigTo(*zzz, mode, &why)) << mode;
            EXPECT_NE(why.find("locked"), std::string::npos) << why;
            EXPECT_EQ(qs::readFileBytes(target), locked);
        }
        // Unlocked, it is overwritten; the project is stamped.
        fs::remove(d.tmp.path / "ZZZ" / "unique.id");
        qs::writeFileAtomic(target, "[config]\nnotes = mine\n");
        EXPECT_TRUE(gv.copyConfigTo(*zzz, "overwrite", &why));
        EXPECT_EQ(qs::readFileBytes(target).find("notes = mine"), std::string::npos);
        EXPECT_TRUE(fs::exists(d.tmp.path / "ZZZ" / "unique.id"));

        // The chooser: two books chosen make a multiple scope in book order.
        {
            Answering a([&](GtkDialog* dlg) {
                std::vector<GtkWidget*> toggles;
                collectToggles(GTK_WIDGET(dlg), toggles);
                EXPECT_EQ(toggles.size(), 5u);
                for (GtkWidget* t : toggles) {
                    const std::string l = gtk_button_get_label(GTK_BUTTON(t));
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), l == "JUD" || l == "RUT");
                }
                return GTK_RESPONSE_OK;
            });
            gv.onChooseBooksClicked();
        }
        EXPECT_EQ(gv.get("ecb_booklist").text(), "RUT JUD");
        EXPECT_EQ(gv.get("r_book").text(), "multiple");
        // Cancelled: the list empties and the scope becomes one book.
        {
            Answering a([&](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
            gv.onChooseBooksClicked();
        }
        EXPECT_EQ(gv.get("ecb_booklist").text(), "");
        EXPECT_EQ(gv.get("r_book").text(), "single");
        // A typed list is cleaned and remembered first among the recent ones.
        gv.set("ecb_booklist", Value("jon 1:1-end; rüt"), -1);
        gv.doBookListChange();
        EXPECT_EQ(gv.get("ecb_booklist").text(), "JON 1:1-end; RUT");
        EXPECT_EQ(gv.mruBookList.front(), "JON 1:1-end; RUT");
        // A single book sets its chapter range; leaving the entries checks it.
        gv.set("ecb_book", Value("RUT"), -1);
        gv.onBookChange();
        EXPECT_EQ(gv.get("t_chapfrom").text(), "1");
        EXPECT_EQ(gv.get("t_chapto").text(), "4");
        EXPECT_EQ(gv.get("r_book").text(), "single");
        gv.set("t_chapfrom", Value("0"), -1);
        gv.set("t_chapto", Value(""), -1);
        gv.fromChapChange();
        EXPECT_EQ(gv.get("t_chapfrom").text(), "1");
        EXPECT_EQ(gv.get("t_chapto").text(), "");
        gv.toChapChange();
        EXPECT_EQ(gv.get("t_chapto").text(), "4");
        EXPECT_EQ(gv.blInitValue.value_or("?"), gv.get("ecb_booklist").text());
        // Only the spot format makes the spot colour editable.
        gv.enableDisableSpotColor("Spot");
        if (GObject* w = gv.object("s_spotColorTolerance")) {
            EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(w)));
        }
        gv.enableDisableSpotColor("CMYK");
        if (GObject* w = gv.object("s_spotColorTolerance")) {
            EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w)));
        }
        gv.onDestroy();
    };
    v.run(d.starter.get());
    EXPECT_TRUE(d.unexpected.empty()) << (d.unexpected.empty() ? "" : d.unexpected.front());
}
