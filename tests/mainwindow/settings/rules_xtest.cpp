// The option rules, the interface levels and the settings search in the
// window on a virtual display.
#include "core/options.h"
#include "mainwindow/frame/detail/splash.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "services/ini.h"
#include "support/gtkpump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

struct Window {
    qs::Options opts;
    qs::IniFile user;
    std::unique_ptr<GtkViewModel> view;
    std::ostringstream out;
    Window()
    {
        view = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
        view->out = &out;
        EXPECT_TRUE(view->setup_ini());
    }
    GtkWidget* w(const char* id) const { return view->widget(id); }
    void click(const char* id, bool on)
    {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(id)), on);
        pump();
    }
    bool sensitive(const char* id) const { return gtk_widget_get_sensitive(w(id)); }
    bool visible(const char* id) const { return gtk_widget_get_visible(w(id)); }
    bool hasClass(const char* id, const char* cls) const
    {
        return gtk_style_context_has_class(gtk_widget_get_style_context(w(id)), cls);
    }
    std::string markup(const char* id) const { return gtk_label_get_label(GTK_LABEL(w(id))); }
};

const fs::path kShots = fs::path(QS_BINDIR) / "tests" / "mainwindow";

} // namespace

TEST(OptionRulesInWindow, ControlsDriveTheirDependents)
{
    Window win;
    GtkViewModel& v = *win.view;
    // (a new configuration has footnotes and two columns: start from off)
    win.click("c_includeFootnotes", false);
    win.click("c_doublecolumn", false);
    v.changed(false);
    // A check button and its dependents (and the labels beside them).
    win.click("c_includeFootnotes", true);
    EXPECT_TRUE(win.sensitive("c_fneachnewline"));
    EXPECT_TRUE(win.sensitive("t_fncallers"));
    EXPECT_TRUE(v.isChanged);
    win.click("c_includeFootnotes", false);
    EXPECT_FALSE(win.sensitive("c_fneachnewline"));
    EXPECT_FALSE(win.sensitive("r_fnpos_endnote"));
    EXPECT_FALSE(win.sensitive("t_fncallers"));
    GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(gtk_widget_get_parent(win.w("t_fncallers"))), 0, [&] {
        int top = 0;
        gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(win.w("t_fncallers"))), win.w("t_fncallers"),
                                "top-attach", &top, nullptr);
        return top;
    }());
    ASSERT_TRUE(label && GTK_IS_LABEL(label));
    EXPECT_FALSE(gtk_widget_get_sensitive(label));

    // Radio rows: blend greys the space between notes, centre frees it and
    // moves the footnotes to the column.
    win.click("r_xrpos_blend", true);
    EXPECT_EQ(v.get("r_xrpos"), Value("blend"));
    EXPECT_FALSE(win.sensitive("s_internote"));
    win.click("r_xrpos_centre", true);
    EXPECT_TRUE(win.sensitive("s_internote"));
    EXPECT_EQ(v.get("r_fnpos"), Value("column"));

    // A widget locked by an overlay stays insensitive when its control is
    // switched on; the next load's unlock frees it.
    win.click("c_includeFootnotes", true);
    v.paintLock("c_fnautocallers", true);
    v.paintLock("t_fncallers", true, true);
    EXPECT_TRUE(win.hasClass("t_fncallers", "highlighted"));
    EXPECT_FALSE(win.sensitive("c_fnautocallers"));
    win.click("c_includeFootnotes", false);
    win.click("c_includeFootnotes", true);
    EXPECT_FALSE(win.sensitive("c_fnautocallers"));
    EXPECT_TRUE(win.sensitive("c_fneachnewline"));
    v.unpaintUnlock();
    EXPECT_TRUE(win.sensitive("c_fnautocallers"));
    EXPECT_FALSE(win.hasClass("t_fncallers", "highlighted"));

    // Tab colours.
    EXPECT_EQ(win.markup("lb_Pictures"), "Pictures");
    win.click("c_includeillustrations", true);
    EXPECT_EQ(win.markup("lb_Pictures"), "<span color=\"#0000CD\">Pictures</span>");

    // Two columns halve the indent, one column doubles it again.
    v.set("s_indentUnit", Value(1.0), -1);
    win.click("c_doublecolumn", true);
    EXPECT_DOUBLE_EQ(v.get("s_indentUnit").number(), 0.5);
    win.click("c_doublecolumn", false);
    EXPECT_DOUBLE_EQ(v.get("s_indentUnit").number(), 1);

    // A CJK script sets the line-breaking locale, another clears it.
    v.set("fcb_script", Value("Hang"), -1);
    pump();
    EXPECT_EQ(v.get("t_linebreaklocale"), Value("zh"));
    EXPECT_TRUE(v.get("c_linebreakon").isSet());
    v.set("fcb_script", Value("Latn"), -1);
    pump();
    EXPECT_EQ(v.get("t_linebreaklocale"), Value(""));
    EXPECT_FALSE(v.get("c_linebreakon").isSet());
}

TEST(InterfaceLevels, LevelsHideAndShowWhatTheListsSay)
{
    Window win;
    GtkViewModel& v = *win.view;
    ASSERT_EQ(v.set_uiChangeLevel("2"), true);
    EXPECT_EQ(v.uilevel, 2);
    EXPECT_EQ(win.user.get("init", "userinterface"), "2");
    EXPECT_TRUE(win.visible("c_doublecolumn"));
    EXPECT_TRUE(win.visible("tb_Layout"));
    EXPECT_TRUE(win.visible("t_find"));
    EXPECT_FALSE(win.visible("c_mirrorpages"));
    EXPECT_FALSE(win.visible("tb_Body"));
    EXPECT_FALSE(win.visible("btn_about"));
    EXPECT_TRUE(win.visible("bx_topBar")); // our own container
    EXPECT_TRUE(win.visible("lb_Layout"));

    v.set_uiChangeLevel("4");
    EXPECT_TRUE(win.visible("c_mirrorpages"));
    EXPECT_TRUE(win.visible("tb_Body"));
    EXPECT_FALSE(win.visible("c_diglot"));
    EXPECT_FALSE(win.visible("tb_Diglot"));
    EXPECT_FALSE(win.visible("btn_about")); // kept hidden
    // The tab of a shown page shows even when no list names its label.
    EXPECT_TRUE(win.visible("tb_Peripherals"));
    EXPECT_TRUE(win.visible("lb_Peripherals"));

    v.set_uiChangeLevel("6");
    EXPECT_TRUE(win.visible("c_diglot"));
    EXPECT_TRUE(win.visible("tb_Diglot"));
    EXPECT_TRUE(win.visible("tb_StyleEditor"));

    v.set_uiChangeLevel("expert");
    EXPECT_EQ(v.uilevel, 4);
    EXPECT_FALSE(win.visible("c_diglot"));
    v.loadingConfig = true;
    EXPECT_EQ(v.set_uiChangeLevel("6"), std::nullopt);
    v.loadingConfig = false;
    EXPECT_EQ(v.uilevel, 4);
}

// The shown window at each level and after a search, as pictures.
TEST(SettingsSearch, FindsASettingByAWordOfItsLabelAndHighlightsIt)
{
    Window win;
    GtkViewModel& v = *win.view;
    win.user.set("init", "userinterface", "2");
    v.uilevel = 2;
    std::vector<std::string> results;
    v.onShown = [&](GtkViewModel& gv) {
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        for (const char* level : {"2", "4", "6"}) {
            gv.set_uiChangeLevel(level);
            gtk_notebook_set_current_page(nb, 1);
            pump();
            EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, kShots / ("level-" + std::string(level) + ".png")));
        }
        gv.set_uiChangeLevel("2");
        pump();
        // A word of the label finds it; choosing it raises the level, opens
        // its page and marks it.
        gv.doFind("footnotes");
        results = gv.findResults;
        // The popup opens with a short fade-in.
        ASSERT_TRUE(gv.findPopover);
        pumpUntil(
            [&] { return gtk_widget_get_mapped(gv.findPopover) && gtk_widget_get_opacity(gv.findPopover) >= 1.0; });
        pumpUntilPainted(gv.mw);
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, kShots / "search-results.png"));
        const auto at = std::find(results.begin(), results.end(), "c_includeFootnotes");
        ASSERT_NE(at, results.end());
        EXPECT_EQ(std::count(results.begin(), results.end(), "c_glossaryFootnotes"), 1);
        // The user picks its row of the popup.
        GtkWidget* tv = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(gv.findPopover))));
        GtkTreePath* row = gtk_tree_path_new_from_indices(static_cast<int>(at - results.begin()), -1);
        gtk_tree_view_row_activated(GTK_TREE_VIEW(tv), row, gtk_tree_view_get_column(GTK_TREE_VIEW(tv), 0));
        gtk_tree_path_free(row);
        pump();
        EXPECT_EQ(gv.uilevel, 4);
        EXPECT_EQ(gv.findPopover, nullptr);
        EXPECT_TRUE(
            gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget("c_includeFootnotes")), "highlighted"));
        EXPECT_EQ(gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)), gv.widget("tb_NotesRefs"));
        EXPECT_TRUE(gtk_widget_get_mapped(gv.widget("c_includeFootnotes")));
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, kShots / "search-hit.png"));

        // A setting no list holds raises the level to 6.
        gv.doFind("diglot");
        ASSERT_FALSE(gv.findResults.empty());
        EXPECT_NE(std::find(gv.findResults.begin(), gv.findResults.end(), "c_diglot"), gv.findResults.end());
        gv.highlightwidget("c_diglot");
        EXPECT_EQ(gv.uilevel, 6);
        EXPECT_FALSE(
            gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget("c_includeFootnotes")), "highlighted"));
        // No match: one row that stands for the search entry.
        gv.doFind("zqxj");
        EXPECT_EQ(gv.findResults, std::vector<std::string>{"t_find"});
        // A lower-case widget id is found directly.
        gv.doFind("c_doublecolumn");
        EXPECT_EQ(gv.searchWidget, std::vector<std::string>{"c_doublecolumn"});
        // Escape clears.
        GdkEventKey esc{};
        esc.type = GDK_KEY_PRESS;
        esc.keyval = GDK_KEY_Escape;
        EXPECT_TRUE(gv.onFindKey(gv.widget("t_find"), &esc));
        EXPECT_TRUE(gv.searchWidget.empty());
        EXPECT_FALSE(
            gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget("c_doublecolumn")), "highlighted"));
        gv.onDestroy();
    };
    v.run(nullptr);
    EXPECT_FALSE(results.empty());
}

// The splash window draws before the window is built and closes once the
// window has been drawn.
TEST(SplashWindow, ShowsWhileTheWindowIsBuiltAndClosesWhenItIsDrawn)
{
    auto splash = std::make_unique<qs::window::Splash>();
    EXPECT_TRUE(splash->isShown());
    EXPECT_TRUE(splash->drawn());
    Window win;
    win.view->splash = std::move(splash);
    bool closedWhenShown = false;
    win.view->onShown = [&](GtkViewModel& gv) {
        closedWhenShown = !gv.splash;
        gv.onDestroy();
    };
    win.view->run(nullptr);
    EXPECT_TRUE(closedWhenShown);
}
