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
#include "support/xinput.h"

#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::testing::click;
using qs::testing::runUntil;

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
    void run(const std::function<void(GtkViewModel&)>& fn)
    {
        v->onShown = [fn](GtkViewModel& gv) {
            fn(gv);
            gv.onDestroy();
        };
        v->run(starter.get());
    }
};

std::string idOf(GObject* o)
{
    const char* n = GTK_IS_BUILDABLE(o) ? gtk_buildable_get_name(GTK_BUILDABLE(o)) : nullptr;
    return n ? n : "";
}

// Chooses a view level from the level menu, as a user does: a click opens
// the menu, the arrow keys go down to the level and Return takes it.
void chooseLevel(GtkViewModel& v, int level)
{
    GtkWidget* btn = v.widget("btn_menu_level");
    ASSERT_TRUE(click(btn)) << "the level menu's button is not on the screen";
    GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(btn)));
    // The window builds the menu anew for the level chosen and destroys
    // this one: held here, it stays a widget to ask.
    g_autoptr(GtkWidget) held = GTK_WIDGET(g_object_ref(menu));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(menu); }));
    int index = -1, n = 0;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i; i = i->next, ++n)
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "uilevel")) == level)
            index = n;
    g_list_free(items);
    ASSERT_GE(index, 0) << "no menu item for level " << level;
    for (int i = 0; i <= index; ++i)
        qs::testing::pressKey(GDK_KEY_Down);
    qs::testing::pressKey(GDK_KEY_Return);
    ASSERT_TRUE(runUntil([&] { return v.uilevel == level && !gtk_widget_get_mapped(menu); })) << level;
}

// Scrolls every scrolled window around w so that w is in sight, as a user
// does with the scroll bars.
void scrollIntoSight(GtkWidget* w)
{
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
        if (!GTK_IS_SCROLLED_WINDOW(p))
            continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(p));
        if (GTK_IS_VIEWPORT(content) && gtk_bin_get_child(GTK_BIN(content)))
            content = gtk_bin_get_child(GTK_BIN(content));
        int x = 0, y = 0;
        if (!content || !gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y))
            continue;
        GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(p);
        for (auto [adj, at] : {std::pair{gtk_scrolled_window_get_hadjustment(sw), x},
                               std::pair{gtk_scrolled_window_get_vadjustment(sw), y}}) {
            const double page = gtk_adjustment_get_page_size(adj);
            const double v = gtk_adjustment_get_value(adj);
            if (at < v || at + 20 > v + page)
                gtk_adjustment_set_value(adj, std::max(0.0, at - page / 3));
        }
        pump();
    }
}

// Opens every page and expander above w, clicking their tabs and titles.
void bringIntoView(GtkWidget* w)
{
    std::vector<GtkWidget*> chain;
    for (GtkWidget* c = w; c; c = gtk_widget_get_parent(c))
        chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        GtkWidget* p = gtk_widget_get_parent(*it);
        if (p && GTK_IS_NOTEBOOK(p) && gtk_notebook_page_num(GTK_NOTEBOOK(p), *it) >= 0) {
            GtkNotebook* nb = GTK_NOTEBOOK(p);
            const int page = gtk_notebook_page_num(nb, *it);
            if (gtk_notebook_get_current_page(nb) != page) {
                // Its tab, or when the tabs scroll it out of sight, the
                // current tab and Ctrl+Page Down or Up to it.
                GtkWidget* tab = gtk_notebook_get_tab_label(nb, *it);
                if (!click(tab)) {
                    click(gtk_notebook_get_tab_label(nb,
                                                     gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb))));
                    runUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(nb)); });
                    for (int n = gtk_notebook_get_n_pages(nb); n > 0 && gtk_notebook_get_current_page(nb) != page;
                         --n) {
                        const int was = gtk_notebook_get_current_page(nb);
                        qs::testing::pressKey(was < page ? GDK_KEY_Page_Down : GDK_KEY_Page_Up, true);
                        runUntil([&] { return gtk_notebook_get_current_page(nb) != was; });
                    }
                }
                runUntil([&] { return gtk_notebook_get_current_page(nb) == page; });
            }
        } else if (GTK_IS_EXPANDER(*it) && !gtk_expander_get_expanded(GTK_EXPANDER(*it))) {
            scrollIntoSight(*it);
            click(gtk_expander_get_label_widget(GTK_EXPANDER(*it)));
            runUntil([&] { return gtk_expander_get_expanded(GTK_EXPANDER(*it)); });
        }
    }
    scrollIntoSight(w);
}

// A picture of a window for a person to look at, in the build folder.
void shot(GtkWidget* win, const std::string& name)
{
    // After the next paint of the window, so the picture shows what is on it.
    bool painted = false;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(win));
    const gulong h = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
    gtk_widget_queue_draw(win);
    runUntil([&] { return painted; });
    g_signal_handler_disconnect(clock, h);
    pump();
    qs::window::saveScreenshot(win, fs::path(QS_BINDIR) / "tests" / "mainwindow" / ("reach-" + name + ".png"));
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
    // Shown again after the level rose, a dialog whose new controls need
    // more room than it had (dlg_generateFRT, dlg_multiProjSelector,
    // dlg_overlayCredit at level 6) is laid out once in its old size, and
    // the toolkit says so; the checks below see it fit and answerable.
    qs::testing::ToleratedCritical relaidOut("gtk_box_gadget_distribute: assertion 'size >= 0' failed");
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

// The dialogs the window makes itself, opened by their buttons: each fits
// and shows its answers.
TEST(Reach, DialogsMadeInCodeAnswerAndFit)
{
    OpenWindow f;
    std::vector<std::string> seen;
    f.run([&](GtkViewModel& v) {
        auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
            gtk_widget_show(GTK_WIDGET(d));
            runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(d)); });
            // A dialog made in code carries its id as its name or its builder name.
            std::string name = gtk_widget_get_name(GTK_WIDGET(d));
            if (name.rfind("Gtk", 0) == 0)
                name = idOf(G_OBJECT(d));
            seen.push_back(name);
            expectFits(GTK_WIDGET(d), name);
            const auto buttons = answers(d);
            EXPECT_FALSE(buttons.empty()) << name;
            for (GtkWidget* b : buttons)
                EXPECT_TRUE(gtk_widget_get_mapped(b)) << name;
            if (name == "dlg_fontChooser") {
                // Its face list and refresh button are the description's.
                for (const char* id : {"fcb_fontFaces", "btn_refreshFonts"})
                    EXPECT_TRUE(gtk_widget_get_mapped(v.widget(id))) << id;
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
        qs::ui::setDialogRunner(old);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"dlg_multiBookSelector", "dlg_fontChooser"}));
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
            runUntil([&] { return gtk_widget_has_focus(entry); });
            for (guint k : {GDK_KEY_p, GDK_KEY_w})
                qs::testing::pressKey(k);
            runUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "pw"; });
            bool responded = false;
            const gulong h = g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, int, bool* r) { *r = true; }),
                                              &responded);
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
