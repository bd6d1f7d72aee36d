// What a new user meets in the window's first minutes, on a virtual display:
// the window fits a small screen, the lock shows its state, the wheel
// scrolls pages rather than changing fields, text fields show their text,
// and the window stays readable while a print runs.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "layout/layoutsteps.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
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

namespace {

// The sample project (and copies of it under the names of `others`) in a
// fresh tree, opened in a window at its start-up.
struct FirstUse : qs::testing::SampleWindow {
    explicit FirstUse(const std::vector<std::string>& others = {}) : SampleWindow(Setup().projects(withSample(others)))
    {
        v->setPrjid("BSB", "");
        v->setConfigId("Default");
    }
    static std::vector<std::string> withSample(std::vector<std::string> others)
    {
        others.insert(others.begin(), "BSB");
        return others;
    }
    // Runs the window until fn, called once it is drawn, returns.
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn); }
};

} // namespace

// The window opens within the screen and the lock shows its state at once.
TEST(FirstUse, WindowFitsAndLockShowsItsState)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        int minW = 0, natW = 0;
        gtk_widget_get_preferred_width(v.mw, &minW, &natW);
        EXPECT_LE(minW, 1000); // a 1024 px screen holds the whole window
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(v.mw), &w, &h);
        GdkRectangle area;
        gdk_monitor_get_workarea(
            gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(v.mw)), &area);
        EXPECT_LE(w, area.width);
        EXPECT_LE(h, area.height);
        const gchar* icon = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(v.object("img_lockunlock")), &icon, nullptr);
        EXPECT_STREQ(icon, "changes-allow-symbolic");
        EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(v.object("img_lockunlock"))), GTK_IMAGE_ICON_NAME);
        EXPECT_TRUE(gtk_widget_get_mapped(v.widget("img_lockunlock")));
        for (const char* id : {"btn_menu_level", "btn_menu_lang"})
            EXPECT_TRUE(gtk_widget_is_sensitive(v.widget(id))) << id;
    });
}

namespace {

// One wheel step down over the widget, delivered as GTK delivers it (to the
// widget, then up its parents until one takes it).
void wheelDown(GtkWidget* w)
{
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    e->scroll.direction = GDK_SCROLL_DOWN;
    e->scroll.send_event = TRUE;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w))));
    gtk_propagate_event(w, e);
    gdk_event_free(e);
}

} // namespace

// The wheel over a number field scrolls its page; the field changes only
// while it has the focus.
TEST(FirstUse, WheelScrollsThePageNotTheField)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(v.widget("nbk_Main")),
                                      gtk_notebook_page_num(GTK_NOTEBOOK(v.widget("nbk_Main")), v.widget("tb_Font")));
        pump();
        for (const char* id : {"s_fontsize", "fcb_textDirection"}) {
            GtkWidget* w = v.widget(id);
            ASSERT_TRUE(w && gtk_widget_get_mapped(w)) << id;
            const std::string before = v.get(id).text();
            wheelDown(w);
            pump();
            EXPECT_EQ(v.get(id).text(), before) << id;
        }
        pumpUntilPainted(v.mw);
        qs::window::saveScreenshot(v.mw, fs::path(QS_BINDIR) / "tests" / "mainwindow" / "firstuse-font-page.png");
        GtkWidget* spin = v.widget("s_fontsize");
        const std::string before = v.get("s_fontsize").text();
        gtk_widget_grab_focus(spin);
        wheelDown(spin);
        pump();
        EXPECT_NE(v.get("s_fontsize").text(), before);
    });
}

// A text field shows with its text or not at all: its frame and label follow
// its text view at every level.
TEST(FirstUse, TextFieldsShowWithTheirText)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        for (int level : {4, 6, 2}) {
            v.setUIlevel(level);
            pump();
            for (const char* name : {"copyright", "colophon"}) {
                GtkWidget* tv = v.widget(std::string("textv_") + name);
                ASSERT_TRUE(tv) << name;
                GtkWidget* frame = gtk_widget_get_parent(tv);
                EXPECT_EQ(gtk_widget_get_visible(frame), gtk_widget_get_visible(tv)) << name << " at " << level;
                GtkWidget* grid = gtk_widget_get_parent(frame);
                int top = 0;
                gtk_container_child_get(GTK_CONTAINER(grid), frame, "top-attach", &top, nullptr);
                GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), 0, top);
                EXPECT_EQ(gtk_widget_get_visible(label), gtk_widget_get_visible(tv)) << name << " at " << level;
            }
        }
        v.setUIlevel(6);
        EXPECT_TRUE(gtk_widget_get_visible(v.widget("textv_copyright")));
        EXPECT_FALSE(v.get("txbf_copyright").text().empty());
    });
}

// While a print runs, the settings pages stay open to read (only their
// settings are held), and a grid toggled meanwhile prints again once that
// print has ended.
TEST(FirstUse, ReadingAndGridToggleDuringAPrint)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        qs::PreviewControl& pc = *v.preview;
        v.set("c_updatePDF", Value(true), -1, false, false);
        pc.pdf_viewer->loadnshow(qs::dataDir() / "A5 page border.pdf", std::nullopt, {}, {});
        ASSERT_TRUE(pc.pdf_viewer->content().document);
        int runs = 0;
        bool browsed = false;
        pc.printRun = [&] {
            ++runs;
            if (runs > 1)
                return;
            v.setJobRunning(true);
            auto* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
            gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, v.widget("tb_Layout")));
            browsed = gtk_widget_get_sensitive(GTK_WIDGET(nb)) && gtk_widget_is_sensitive(v.widget("tb_Layout")) &&
                      gtk_notebook_get_current_page(nb) == gtk_notebook_page_num(nb, v.widget("tb_Layout")) &&
                      !gtk_widget_is_sensitive(v.widget("s_margins"));
            // The user turns the grid on while the print runs.
            v.set("c_gridGraph", Value(true), -1, false, false);
            pc.showGridClicked();
            v.setJobRunning(false);
        };
        pc.requestPrint();
        EXPECT_TRUE(browsed);
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(pc.rerunQueued());
        pumpUntil([&] { return runs >= 2; });
        EXPECT_EQ(runs, 2) << "the toggle's print ran after the first";
        EXPECT_TRUE(gtk_widget_is_sensitive(v.widget("s_margins")));
    });
}

namespace {

// The buttons shown at the fullest level that do nothing yet (their click
// says so): the features the coming desktop work builds. This table only
// shrinks; it is empty when they are all built.
const std::vector<std::string> kButtonsNotBuiltYet = {};

} // namespace

// Every shown button does something, or is one of those listed above and
// says that it does nothing yet.
TEST(FirstUse, EveryShownButtonDoesSomethingOrSaysSo)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        v.setUIlevel(6);
        pump();
        const std::vector<std::string> idle = v.idleButtons();
        std::vector<std::string> table = kButtonsNotBuiltYet;
        std::sort(table.begin(), table.end());
        std::string listed;
        for (const auto& id : idle)
            listed += "    \"" + id + "\",\n";
        EXPECT_EQ(idle, table) << "shown without a handler:\n" << listed;
        if (!idle.empty()) {
            gtk_button_clicked(GTK_BUTTON(v.widget(idle.front())));
            EXPECT_NE(v.get("l_statusLine").text().find("does nothing yet"), std::string::npos);
        }
    });
}

namespace {

// A key event of the book list's entry, as the keyboard sends it.
void keyEvent(GtkWidget* entry, GdkEventType type)
{
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(entry)));
    e->key.keyval = GDK_KEY_X;
    gboolean done = FALSE;
    g_signal_emit_by_name(entry, type == GDK_KEY_PRESS ? "key-press-event" : "key-release-event", e, &done);
    gdk_event_free(e);
}

} // namespace

// The recent book lists keep what the user chose, not each key typed (a key
// that replaces a selection changes the text twice).
TEST(FirstUse, RecentBookListsKeepChoicesNotKeystrokes)
{
    FirstUse f;
    f.run([&](GtkViewModel& v) {
        GtkWidget* entry = gtk_bin_get_child(GTK_BIN(v.widget("ecb_booklist")));
        const auto before = v.mruBookList;
        for (const char* typed : {"R", "RU", "X", "XYZ"}) {
            keyEvent(entry, GDK_KEY_PRESS);
            gtk_entry_set_text(GTK_ENTRY(entry), ""); // the selection goes
            gtk_entry_set_text(GTK_ENTRY(entry), typed);
            keyEvent(entry, GDK_KEY_RELEASE);
            pump();
        }
        EXPECT_EQ(v.mruBookList, before);
        // Leaving the field is the choice.
        GdkEvent* out = gdk_event_new(GDK_FOCUS_CHANGE);
        out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(entry)));
        out->focus_change.in = FALSE;
        gboolean done = FALSE;
        g_signal_emit_by_name(entry, "focus-out-event", out, &done);
        gdk_event_free(out);
        ASSERT_FALSE(v.mruBookList.empty());
        EXPECT_EQ(v.mruBookList.front(), "XYZ");
        EXPECT_EQ(std::count(v.mruBookList.begin(), v.mruBookList.end(), "X"), 0);
        // A list chosen from the drop-down is a choice too.
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(v.widget("ecb_booklist")), "RUT JON");
        gtk_combo_box_set_active(
            GTK_COMBO_BOX(v.widget("ecb_booklist")),
            gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(v.widget("ecb_booklist"))), nullptr) -
                1);
        pump();
        EXPECT_EQ(v.mruBookList.front(), "RUT JON");
    });
}

// "Copy to other projects" offers every other project in its own dialog and
// copies the configuration into the chosen ones in the chosen way.
TEST(FirstUse, CopyToOtherProjects)
{
    FirstUse f({"ZZZ", "YYY"});
    f.run([&](GtkViewModel& v) {
        v.set("t_configNotes", Value("copied notes"), -1, false, true);
        v.onSaveConfig();
        const fs::path zzz = f.tmp.path / "ZZZ" / "shared" / "quireset" / "Default" / "quireset.cfg";
        const fs::path yyy = f.tmp.path / "YYY" / "shared" / "quireset" / "Default" / "quireset.cfg";
        f.answer = [&](GtkDialog* d, const std::string&) {
            EXPECT_EQ(GTK_WIDGET(d), v.widget("dlg_multiProjSelector"));
            GList* kids = gtk_container_get_children(GTK_CONTAINER(v.widget("mps_grid")));
            int labels = 0;
            for (GList* k = kids; k; k = k->next)
                if (GTK_IS_LABEL(k->data))
                    ++labels; // the current project, not to be chosen
                else if (std::string(gtk_button_get_label(GTK_BUTTON(k->data))) == "ZZZ")
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(k->data), TRUE);
            EXPECT_EQ(labels, 1);
            EXPECT_EQ(g_list_length(kids), 3u);
            g_list_free(kids);
            EXPECT_TRUE(gtk_widget_get_visible(v.widget("r_copyConfig_overwrite")));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.object("r_copyConfig_overwrite")), TRUE);
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        v.onChooseTargetProjectsClicked();
        EXPECT_NE(qs::readFileBytes(zzz).find("copied notes"), std::string::npos);
        EXPECT_TRUE(!fs::exists(yyy) || qs::readFileBytes(yyy).find("copied notes") == std::string::npos);
        EXPECT_EQ(v.get("r_copyConfig").text(), "overwrite");
        EXPECT_FALSE(gtk_widget_get_visible(v.widget("dlg_multiProjSelector")));
    });
}
