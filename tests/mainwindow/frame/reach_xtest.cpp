// The window as a user reaches it on a 1024 x 768 screen, by the pointer and
// the keys: at every view level each control the window names stands on a
// page the user can open, each dialog can be answered, and each window fits
// the screen.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "layout/layoutsteps.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/layout/sidebardialogs.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/projects/projectrules.h"
#include "services/base/datadir.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "support/criticals.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"
#include "ui/loopsource.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"
#include "support/xinput.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::testing::bringIntoView;
using qs::testing::chooseLevel;
using qs::testing::click;
using qs::testing::runUntil;

void shot(GtkWidget* win, const std::string& name)
{
    qs::testing::shot(win, "reach-" + name);
}

namespace {

constexpr int kScreenW = 1024, kScreenH = 768;

// The sample project with a second configuration, "Wide", open in a window
// of a user who allows the web links.
struct OpenWindow : qs::testing::SampleWindow {
    OpenWindow()
        : SampleWindow(Setup().realDialogs().before([](SampleWindow& w) {
              fs::copy(w.cfgDir(), w.cfgDir("BSB", "Wide"), fs::copy_options::recursive);
              w.user.set("init", "nointernet", "false");
          }))
    {
        v->setPrjid("BSB", "");
        v->setConfigId("Wide");
    }
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn); }
};

std::string idOf(GObject* o)
{
    const char* n = GTK_IS_BUILDABLE(o) ? gtk_buildable_get_name(GTK_BUILDABLE(o)) : nullptr;
    return n ? n : "";
}

// The hidden container a widget stands in, if any.
std::string hiddenContainer(GtkWidget* w)
{
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p))
        if (!gtk_widget_get_visible(p))
            return idOf(G_OBJECT(p)).empty() ? G_OBJECT_TYPE_NAME(p) : idOf(G_OBJECT(p));
    return "";
}

} // namespace

namespace {

// The controls that once waited in a hidden box or stood in one that a
// level hid, with the level that shows them (each also at every level
// above).
const std::vector<std::pair<std::string, int>> kPlacedControls = {
    {"b_reprint", 2},          {"btn_createZipArchiveXtra", 4},
    {"btn_adjust_diglot", 6},  {"btn_addMaps2", 6},
    {"btn_editMaps2", 6},      {"lb_style_c", 6},
    {"lb_style__v", 6},        {"lb_style_s", 6},
    {"lb_style_r", 6},         {"lb_style_v", 6},
    {"lb_style_f", 6},         {"lb_style_x", 6},
    {"lb_style_fig", 6},       {"lb_style_rb", 6},
    {"lb_style_gloss|rb", 6},  {"lb_style_toc3", 6},
    {"lb_omitPics", 6},        {"btn_resetCopyright", 6},
    {"btn_rescanFRTvars", 6},  {"btn_resetFNcallers", 6},
    {"btn_resetXRcallers", 6}, {"btn_resetTabGroups", 6},
    {"btn_adjust_spacing", 6}, {"btn_adjust_top", 6},
    {"btn_adjust_bottom", 6},  {"btn_sb_rescanCats", 6},
    {"fcb_picaccept", 6},      {"fcb_pubusage", 6},
    {"fcb_pubaccept", 6},      {"btn_styAdd", 6},
    {"btn_styEdit", 6},        {"btn_styDel", 6},
    {"btn_styReset", 6},       {"fcb_stytcVpos", 6},
    {"fcb_pagesPerSpread", 4}, {"img_menu_main", 2},
    {"btn_chooseBooks", 2},    {"btn_page_next", 2},
    {"ecb_sheetSize", 4},
};

// Shown by the options they serve rather than by the level alone: switched
// on here before the check.
const std::vector<std::string> kSwitchesForPlaced = {
    "c_diglot", "c_includeFootnotes", "c_includeXrefs", "c_includeillustrations", "c_thumbtabs", "c_sectionHeads"};

} // namespace

// Every control the window names stands on a page the user opens by its
// tab, at its level and above, and never in a hidden container.
TEST(Reach, PlacedControlsAreOnTheirPages)
{
    OpenWindow f;
    f.run([&](GtkViewModel& v) {
        for (const auto& sw : kSwitchesForPlaced)
            v.set(sw, qs::Value(true), -1, false, true);
        pump();
        for (int level : {2, 4, 6}) {
            chooseLevel(v, level);
            for (const auto& [id, from] : kPlacedControls) {
                if (level < from)
                    continue;
                GObject* o = v.object(id);
                ASSERT_TRUE(o && GTK_IS_WIDGET(o)) << id;
                GtkWidget* w = GTK_WIDGET(o);
                EXPECT_NE(gtk_widget_get_parent(w), nullptr) << id << " stands nowhere";
                EXPECT_EQ(gtk_widget_get_toplevel(w) == v.widget("dlg_preview"),
                          id == "b_reprint" || id == "btn_page_next")
                    << id;
                if (gtk_widget_get_toplevel(w) == v.widget("dlg_preview"))
                    v.preview->onShowMainDialogClicked(); // as a print run shows it
                bringIntoView(w);
                EXPECT_TRUE(gtk_widget_get_mapped(w))
                    << id << " at level " << level << " (hidden in " << hiddenContainer(w) << ")";
            }
        }
        EXPECT_EQ(v.object("bx_laterControls"), nullptr);
    });
}

namespace {

// The buttons that answer a dialog (its action area's, by response).
std::vector<GtkWidget*> answers(GtkDialog* d)
{
    std::vector<GtkWidget*> out;
    std::vector<GtkWidget*> stack = {GTK_WIDGET(d)};
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        if (GTK_IS_BUTTON(w) && gtk_dialog_get_response_for_widget(d, w) != GTK_RESPONSE_NONE)
            out.push_back(w);
        if (GTK_IS_CONTAINER(w))
            gtk_container_forall(
                GTK_CONTAINER(w),
                +[](GtkWidget* c, gpointer s) { static_cast<std::vector<GtkWidget*>*>(s)->push_back(c); }, &stack);
    }
    return out;
}

// The parts of a widget that ask for more than the screen, to say where a
// window that does not fit is too big.
std::string tooBig(GtkWidget* w, int depth = 0)
{
    std::string out;
    if (!GTK_IS_CONTAINER(w) || depth > 6)
        return out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) {
        GtkWidget* c = GTK_WIDGET(k->data);
        if (!gtk_widget_get_visible(c))
            continue;
        int mw = 0, nw = 0, mh = 0, nh = 0;
        gtk_widget_get_preferred_width(c, &mw, &nw);
        gtk_widget_get_preferred_height(c, &mh, &nh);
        if (mw > kScreenW * 3 / 4 || mh > kScreenH * 3 / 4)
            out += " " + std::string(depth, '>') +
                   (idOf(G_OBJECT(c)).empty() ? G_OBJECT_TYPE_NAME(c) : idOf(G_OBJECT(c))) + "=" + std::to_string(mw) +
                   "x" + std::to_string(mh) + tooBig(c, depth + 1);
    }
    g_list_free(kids);
    return out;
}

// The window's smallest size against the screen, and its size against the
// screen it stands on (a window that opens bigger is made to fit it).
void expectFits(GtkWidget* win, const std::string& what)
{
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_get_preferred_width(win, &minW, &natW);
    gtk_widget_get_preferred_height(win, &minH, &natH);
    EXPECT_LE(minW, kScreenW) << what << " needs " << minW << " px across:" << tooBig(win);
    EXPECT_LE(minH, kScreenH) << what << " needs " << minH << " px down:" << tooBig(win);
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(win)),
                             &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win), &w, &h);
    EXPECT_LE(w, area.width) << what;
    EXPECT_LE(h, area.height) << what;
}

// Every window and dialog of the description, with its id.
std::vector<std::pair<std::string, GtkWidget*>> windowsOf(GtkViewModel& v)
{
    std::vector<std::pair<std::string, GtkWidget*>> out;
    GSList* all = gtk_builder_get_objects(v.builder);
    for (GSList* l = all; l; l = l->next)
        if (GTK_IS_WINDOW(l->data) && !GTK_IS_MENU(l->data) && !idOf(G_OBJECT(l->data)).empty())
            out.emplace_back(idOf(G_OBJECT(l->data)), GTK_WIDGET(l->data));
    g_slist_free(all);
    return out;
}

} // namespace

// At every level each dialog opens with its answers on it, and each window
// and dialog fits a 1024 x 768 screen.
TEST(Reach, EveryDialogAnswersAndEveryWindowFits)
{
    OpenWindow f;
    f.run([&](GtkViewModel& v) {
        for (int level : {2, 4, 6}) {
            chooseLevel(v, level);
            expectFits(v.mw, "the main window at level " + std::to_string(level));
            for (const char* page : {"tb_Basic", "tb_Layout"}) {
                bringIntoView(v.widget(page));
                shot(v.mw, std::string(page) + "-level" + std::to_string(level));
            }
            for (const auto& [id, win] : windowsOf(v)) {
                if (win == v.mw)
                    continue;
                const bool shown = gtk_widget_get_visible(win);
                gtk_widget_show(win);
                runUntil([&] { return gtk_widget_get_mapped(win); });
                expectFits(win, id + " at level " + std::to_string(level));
                if (id == "dlg_importSettings" || id == "dlg_preview")
                    shot(win, id + "-level" + std::to_string(level));
                if (GTK_IS_DIALOG(win)) {
                    const auto buttons = answers(GTK_DIALOG(win));
                    EXPECT_FALSE(buttons.empty()) << id;
                    for (GtkWidget* b : buttons)
                        EXPECT_TRUE(gtk_widget_get_mapped(b))
                            << idOf(G_OBJECT(b)) << " of " << id << " at level " << level;
                }
                if (!shown)
                    gtk_widget_hide(win);
            }
        }
    });
}

// The dialogs the window makes itself, the file choosers among them, opened
// by their buttons: each opens within the screen (a file chooser sizes
// itself once it is up, from what the toolkit remembers) with its answers on
// it.
TEST(Reach, DialogsMadeInCodeAnswerAndFit)
{
    OpenWindow f;
    std::vector<std::string> seen;
    f.run([&](GtkViewModel& v) {
        auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
            gtk_widget_show(GTK_WIDGET(d));
            runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(d)); });
            // Its size once it has painted a frame at the size it chose
            // (a file chooser takes what the toolkit remembers) and been
            // fitted to the screen.
            pumpUntilPainted(GTK_WIDGET(d));
            int w = 0, h = 0;
            runUntil([&] {
                gtk_window_get_size(GTK_WINDOW(d), &w, &h);
                return w <= kScreenW && h <= kScreenH;
            });
            // A dialog made in code carries its id as its name or its builder
            // name; a file chooser is known by its title.
            std::string name = gtk_widget_get_name(GTK_WIDGET(d));
            if (name.rfind("Gtk", 0) == 0)
                name = idOf(G_OBJECT(d));
            if (name.empty())
                name = gtk_window_get_title(GTK_WINDOW(d));
            seen.push_back(name);
            expectFits(GTK_WIDGET(d), name);
            EXPECT_LE(w, kScreenW) << name;
            EXPECT_LE(h, kScreenH) << name;
            if (GTK_IS_FILE_CHOOSER(d))
                shot(GTK_WIDGET(d), "chooser-" + std::to_string(seen.size()));
            const auto buttons = answers(d);
            EXPECT_FALSE(buttons.empty()) << name;
            for (GtkWidget* b : buttons) {
                int bx = 0, by = 0;
                EXPECT_TRUE(qs::testing::screenCentre(b, bx, by)) << name;
                EXPECT_TRUE(bx >= 0 && bx < kScreenW && by >= 0 && by < kScreenH) << name << " at " << bx << "," << by;
            }
            if (name == "dlg_fontChooser") {
                // Its face list and refresh button are the description's.
                for (const char* id : {"fcb_fontFaces", "btn_refreshFonts"})
                    EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(v.widget(id)); })) << id;
            }
            gtk_widget_hide(GTK_WIDGET(d));
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        });
        chooseLevel(v, 2);
        for (const char* id : {"btn_chooseBooks", "bl_fontR"}) {
            bringIntoView(v.widget(id));
            EXPECT_TRUE(click(v.widget(id))) << id;
            pump();
        }
        chooseLevel(v, 6);
        for (const char* sw : {"c_includeillustrations", "c_useCustomFolder"})
            v.set(sw, qs::Value(true), -1, false, true);
        for (const char* id : {"btn_selectDiffPDF", "btn_selectFigureFolder", "btn_createZipArchiveXtra"}) {
            EXPECT_TRUE(gtk_widget_is_sensitive(v.widget(id))) << id;
            bringIntoView(v.widget(id));
            EXPECT_TRUE(click(v.widget(id))) << id;
            pump();
        }
        qs::ui::setDialogRunner(old);
    });
    EXPECT_EQ(seen.size(), 5u) << [&] {
        std::string s;
        for (const auto& n : seen)
            s += n + "; ";
        return s;
    }();
    if (seen.size() >= 2) {
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
                  (std::vector<std::string>{"dlg_multiBookSelector", "dlg_fontChooser"}));
    }
}

// The lock dialog at the default level: the password typed and Return lock
// the configuration; the dialog shows its OK and Cancel.
TEST(Reach, LockDialogAnswersAtBasic)
{
    OpenWindow f;
    bool answered = false;
    f.run([&](GtkViewModel& v) {
        chooseLevel(v, 4);
        GtkWidget* dlg = v.widget("dlg_password");
        // Answers the dialog once it is up; it goes with the test, so it
        // never looks for a dialog of a window that is gone.
        qs::ui::LoopSource answer;
        answer.every(10, [&] {
            GtkWidget* d = v.widget("dlg_password");
            if (!gtk_widget_get_mapped(d))
                return true;
            for (const char* id : {"btn_pw_ok", "btn_pw_cancel"})
                EXPECT_TRUE(gtk_widget_get_mapped(v.widget(id))) << id;
            shot(d, "lock-dialog-basic");
            GtkWidget* entry = v.widget("t_password");
            click(entry);
            // The click makes the entry the dialog's focus widget; the
            // dialog need not become the active window (with no window
            // manager it does not), and keys reach the entry all the same.
            runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(d)) == entry; });
            for (guint k : {GDK_KEY_p, GDK_KEY_w})
                qs::testing::pressKey(k);
            runUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "pw"; });
            bool responded = false;
            const gulong h =
                g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, int, bool* r) { *r = true; }), &responded);
            qs::testing::pressKey(GDK_KEY_Return);
            answered = true;
            // A dialog that Return leaves unanswered is closed, so the
            // test fails rather than waits.
            if (!runUntil([&] { return responded; }))
                qs::testing::pressKey(GDK_KEY_Escape);
            g_signal_handler_disconnect(d, h);
            return false;
        });
        ASSERT_TRUE(click(v.widget("btn_lockunlock")));
        runUntil([&] { return answered && !gtk_widget_get_visible(dlg); });
        EXPECT_FALSE(gtk_widget_get_visible(dlg));
        EXPECT_EQ(v.get("t_invisiblePassword").text(), qs::window::lockDigest("pw"));
    });
    EXPECT_TRUE(answered);
}

// The placed buttons do what they say when clicked.
TEST(Reach, PlacedButtonsWorkWhenClicked)
{
    OpenWindow f;
    f.run([&](GtkViewModel& v) {
        for (const char* sw : {"c_thumbtabs", "c_fnautocallers"})
            v.set(sw, qs::Value(true), -1, false, true);
        v.set("s_linespacing", qs::Value("14.3"), -1, false, true);
        chooseLevel(v, 6);
        struct Row {
            const char* id;
            std::function<bool()> done;
        };
        const std::string groupsBefore = v.get("t_thumbgroups").text();
        const std::vector<Row> rows = {
            {"btn_resetTabGroups",
             [&] { return v.get("t_thumbgroups").text().rfind("RUT 1SA; EZR NEH EST;", 0) == 0; }},
            {"btn_adjust_spacing",
             [&] {
                 const std::string n = v.get("l_linesOnPage").text();
                 return !n.empty() && n.size() > 2 && n.substr(n.size() - 2) == ".0";
             }},
            {"btn_resetFNcallers", [&] { return !v.get("t_fncallers").text().empty(); }},
            {"lb_style_s",
             [&] {
                 auto* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
                 return gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)) == v.widget("tb_StyleEditor");
             }},
        };
        for (const Row& r : rows) {
            GtkWidget* w = v.widget(r.id);
            bringIntoView(w);
            EXPECT_TRUE(gtk_widget_is_sensitive(w)) << r.id;
            ASSERT_TRUE(click(w)) << r.id;
            EXPECT_TRUE(runUntil(r.done)) << r.id;
        }
        shot(v.mw, "styles-after-link");
    });
}

namespace {

// What is wrong with a combo box as it opens: no entries to choose from,
// or nothing chosen (no row active and, with an entry, no text in it); ""
// when it offers its choices and shows one.
std::string comboFault(GtkComboBox* cb)
{
    GtkTreeModel* m = gtk_combo_box_get_model(cb);
    if (!m || gtk_tree_model_iter_n_children(m, nullptr) == 0)
        return "no entries";
    if (gtk_combo_box_get_active(cb) >= 0)
        return "";
    if (gtk_combo_box_get_has_entry(cb)) {
        const char* t = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(cb))));
        return t && *t ? "" : "an empty text";
    }
    return "nothing chosen";
}

// The combo boxes shown within a window, with what is wrong with each.
void collectComboFaults(GtkWidget* top, const std::string& where, std::vector<std::string>& faults)
{
    std::vector<GtkWidget*> stack = {top};
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        if (!gtk_widget_get_visible(w))
            continue;
        if (GTK_IS_COMBO_BOX(w)) {
            if (const std::string f = comboFault(GTK_COMBO_BOX(w)); !f.empty())
                faults.push_back(where + ": " + (idOf(G_OBJECT(w)).empty() ? "(unnamed)" : idOf(G_OBJECT(w))) +
                                 " opens with " + f);
            continue;
        }
        if (GTK_IS_CONTAINER(w))
            gtk_container_forall(
                GTK_CONTAINER(w),
                +[](GtkWidget* c, gpointer s) { static_cast<std::vector<GtkWidget*>*>(s)->push_back(c); }, &stack);
    }
}

} // namespace

// The combo boxes that rightly open without a choice on the sample, each
// with its reason.
const std::map<std::string, std::string> kRightlyEmpty = {
    {"tb_Pictures: ecb_artPictureSet opens with no entries", "no image set is installed"},
    {"tb_Basic: ecb_licenseText opens with an empty text",
     "the sample names no licence: one chosen for it would print a licence the user never chose"},
};

// The rows of a combo box's open list, opened by a click on the box as the
// user opens it, or -1 when no list opens.
int rowsOpenedByClick(GtkWidget* box)
{
    bringIntoView(box);
    if (!click(box))
        return -1;
    auto shown = [&] {
        gboolean on = FALSE;
        g_object_get(box, "popup-shown", &on, nullptr);
        return on == TRUE;
    };
    if (!runUntil(shown))
        return -1;
    int rows = -1;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child) ||
            gtk_menu_get_attach_widget(GTK_MENU(child)) != box)
            continue;
        rows = 0;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i; i = i->next)
            if (GTK_IS_MENU_ITEM(i->data) && !GTK_IS_SEPARATOR_MENU_ITEM(i->data) &&
                gtk_widget_get_visible(GTK_WIDGET(i->data)))
                ++rows;
        g_list_free(items);
    }
    g_list_free(tops);
    gtk_combo_box_popdown(GTK_COMBO_BOX(box));
    runUntil([&] { return !shown(); });
    return rows;
}

// At the Full level, every combo box of the main window's pages and of the
// dialogs opened by their buttons opens with its entries and one of them
// (or a text) chosen: none opens empty.
TEST(Reach, EveryComboBoxOpensWithItsChoices)
{
    OpenWindow f;
    std::vector<std::string> faults;
    std::set<std::string> opened;
    // Box: the rows its list shows when clicked, and the rows it holds.
    std::map<std::string, std::pair<int, int>> clickedRows;
    auto openByClick = [&](GtkWidget* box, const std::string& name) {
        GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(box));
        clickedRows[name] = {rowsOpenedByClick(box), m ? gtk_tree_model_iter_n_children(m, nullptr) : 0};
        // (the import dialog offers projects only: the fixture has one)
        EXPECT_GT(clickedRows[name].second, 0) << name;
    };
    f.run([&](GtkViewModel& v) {
        for (const char* sw : {"c_includeillustrations", "c_diglot", "c_thumbtabs", "c_useOrnaments", "c_autoToC",
                               "c_frontmatter", "c_includeFootnotes", "c_includeXrefs"})
            v.set(sw, qs::Value(true), -1, false, true);
        pump();
        chooseLevel(v, 6);
        // Each page of the main notebook in turn, as the user turns to it.
        GtkNotebook* nb = GTK_NOTEBOOK(v.widget("nbk_Main"));
        for (int i = 0; i < gtk_notebook_get_n_pages(nb); ++i) {
            GtkWidget* page = gtk_notebook_get_nth_page(nb, i);
            if (!gtk_widget_get_visible(page))
                continue;
            gtk_notebook_set_current_page(nb, i);
            pump();
            collectComboFaults(page, idOf(G_OBJECT(page)), faults);
            if (page == v.widget("tb_Pictures"))
                openByClick(v.widget("fcb_pubusage"), "the rights form's usage");
            if (page == v.widget("tb_NotesRefs"))
                shot(v.mw, "combos-notesrefs");
        }
        collectComboFaults(v.widget("bx_topBar"), "bx_topBar", faults);

        // The dialogs, each opened as its button opens it.
        auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
            const std::string id = idOf(G_OBJECT(d));
            opened.insert(id);
            gtk_widget_show(GTK_WIDGET(d));
            pumpUntilPainted(GTK_WIDGET(d));
            collectComboFaults(GTK_WIDGET(d), id, faults);
            if (id == "dlg_SBimage")
                openByClick(v.widget("fcb_sbiScaleTo"), "the image dialog's Scale to");
            if (id == "dlg_importSettings")
                openByClick(v.widget("fcb_impProject"), "the import dialog's projects");
            gtk_widget_hide(GTK_WIDGET(d));
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        });
        const std::vector<std::pair<std::string, std::function<void()>>> dialogs = {
            {"dlg_addMap", [&] { v.addMapsClicked(nullptr); }},
            {"dlg_sbPosition", [&] { v.onSBpositionClicked(nullptr); }},
            {"dlg_borders", [&] { qs::window::sidebarBorderDialog(v, "cat:coverfront|esb"); }},
            {"dlg_SBimage", [&] { qs::window::sidebarImageDialog(v, "cat:coverfront|esb", true); }},
            {"dlg_generateCover", [&] { v.onGenerateCoverClicked(nullptr); }},
            {"dlg_strongsGenerate", [&] { v.onGenerateStrongsClicked(nullptr); }},
            {"dlg_importSettings", [&] { v.onImportClicked(nullptr); }},
            {"dlg_gridSettings", [&] { v.preview->adjustGridSettings(); }},
        };
        for (const auto& [id, open] : dialogs) {
            open();
            pump();
            EXPECT_TRUE(opened.count(id)) << id << " did not open";
        }
        qs::ui::setDialogRunner(old);
    });
    std::string empty;
    for (const auto& fault : faults)
        if (!kRightlyEmpty.count(fault))
            empty += "\n  " + fault;
    EXPECT_TRUE(empty.empty()) << "combo boxes that open empty:" << empty;
    for (const auto& [fault, why] : kRightlyEmpty)
        EXPECT_NE(std::find(faults.begin(), faults.end(), fault), faults.end())
            << "no longer empty (" << why << "): " << fault;
    // Opened by the pointer, the lists show their rows.
    for (const auto& [box, rows] : clickedRows)
        EXPECT_EQ(rows.first, rows.second) << box;
}
