// What the window shows on a virtual display over the sample, read as a
// user reads it: the stages of a print run whole in the search entry at the
// Basic level on a 1024 by 768 screen, the main menu's button, the Viewer's
// tabs after level changes, choice lists that start with a choice, and the
// headings of the diglot's table of texts.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "services/base/datadir.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;

namespace {

// The window on a copy of the sample; no dialog may come up.
struct Sample : qs::testing::SampleWindow {
    // Runs the window on the sample; body gets it shown with the project.
    void run(const std::function<void(GtkViewModel&)>& body)
    {
        v->onShown = [&](GtkViewModel& gv) {
            gv.setPrjid("BSB", "");
            pump();
            body(gv);
            gv.onDestroy();
        };
        v->run(starter.get());
        EXPECT_TRUE(dialogs.empty()) << dialogs.front();
    }
};

void showPage(GtkViewModel& gv, const char* nb, const char* page)
{
    GtkNotebook* n = GTK_NOTEBOOK(gv.object(nb));
    gtk_notebook_set_current_page(n, gtk_notebook_page_num(n, gv.widget(page)));
    pumpUntil([&] { return gtk_widget_get_mapped(gv.widget(page)); });
}

} // namespace

// At the Basic level on a 1024 by 768 screen: the main menu's button shows
// its image, and a run's longest stage text reads whole in the search entry.
TEST(OnScreen, TheSearchEntryHasRoomForTheStagesOfARun)
{
    Sample s;
    s.run([](GtkViewModel& gv) {
        gv.setUIlevel(4);
        gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
        pumpUntil([&] {
            return gtk_widget_get_allocated_width(gv.mw) <= 1024 && gtk_widget_is_visible(gv.widget("img_menu_main"));
        });
        EXPECT_TRUE(gtk_widget_is_visible(gv.widget("img_menu_main"))) << "the menu's button is not blank";
        GtkEntry* find = GTK_ENTRY(gv.widget("t_find"));
        gv.setJobRunning(true);
        gv.incrementProgress(false, "lo", 2);
        pumpUntil([&] {
            const char* t = gtk_entry_get_placeholder_text(find);
            return t && std::string(t) == "Redoing layout 2...";
        });
        ASSERT_STREQ(gtk_entry_get_placeholder_text(find), "Redoing layout 2...");
        EXPECT_LE(gtk_widget_get_allocated_width(gv.mw), 1024);
        GdkRectangle area{};
        gtk_entry_get_text_area(find, &area);
        PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(find), "Analyzing Layout...");
        int needed = 0, h = 0;
        pango_layout_get_pixel_size(layout, &needed, &h);
        g_object_unref(layout);
        EXPECT_GE(area.width, needed) << "the stage text reads whole";
        gv.finished(true);
        gv.setJobRunning(false);
        pumpUntil([&] {
            return gtk_widget_is_visible(gv.widget("btn_menu_level")) &&
                   gtk_widget_is_visible(gv.widget("btn_menu_lang"));
        });
        EXPECT_TRUE(gtk_widget_is_visible(gv.widget("btn_menu_level"))) << "the buttons are back after the run";
        EXPECT_TRUE(gtk_widget_is_visible(gv.widget("btn_menu_lang")));
    });
}

// The Viewer's three Settings pages keep their own names, and a change of
// level, with nothing edited, marks no page edited.
TEST(OnScreen, ViewerTabsAfterLevelChanges)
{
    Sample s;
    s.run([](GtkViewModel& gv) {
        auto noneMarked = [&](int level) {
            for (const char* id : {"l_FrontMatter", "l_FinalSFM", "l_TeXfile", "l_XeTeXlog", "l_Settings1",
                                   "l_Settings2", "l_Settings3"})
                EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget(id)), "viewer-edited"))
                    << id << " is marked edited at level " << level;
        };
        for (int level : {4, 6, 4}) {
            gv.setUIlevel(level);
            pump();
            noneMarked(level);
        }
        gv.setUIlevel(6);
        showPage(gv, "nbk_Main", "tb_Viewer");
        for (int p = 0; p < 8; ++p) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(gv.object("nbk_Viewer")), p);
            pump();
        }
        noneMarked(6);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.widget("l_Settings1"))), "Settings 1");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.widget("l_Settings2"))), "Settings 2");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.widget("l_Settings3"))), "Settings 3");
    });
}

// Lists of choices start with one chosen; the table of a diglot's texts
// shows every heading whole.
TEST(OnScreen, ChoicesStartChosenAndTheTextsTableShowsItsHeadings)
{
    Sample s;
    s.run([](GtkViewModel& gv) {
        gv.setUIlevel(6);
        auto active = [&](const char* id) {
            const char* a = gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget(id)));
            return std::string(a ? a : "");
        };
        EXPECT_EQ(active("fcb_rotateSpineText"), "0") << "the spine's text not turned";
        EXPECT_EQ(active("fcb_diglotMerge"), "scores");
        gtk_button_clicked(GTK_BUTTON(gv.widget("c_diglot")));
        showPage(gv, "nbk_Main", "tb_Diglot");
        pumpUntil([&] {
            return gv.gtkpolyglot && gtk_widget_get_mapped(GTK_WIDGET(gv.gtkpolyglot->treeview())) &&
                   gtk_widget_get_allocated_width(GTK_WIDGET(gv.gtkpolyglot->treeview())) > 1;
        });
        EXPECT_EQ(active("fcb_diglotMerge"), "scores");
        ASSERT_TRUE(gv.gtkpolyglot);
        GtkTreeView* tv = gv.gtkpolyglot->treeview();
        EXPECT_TRUE(gtk_tree_view_get_headers_visible(tv));
        for (int i = 0; i < static_cast<int>(gtk_tree_view_get_n_columns(tv)); ++i) {
            GtkTreeViewColumn* col = gtk_tree_view_get_column(tv, i);
            GtkWidget* header = gtk_tree_view_column_get_button(col);
            ASSERT_TRUE(header);
            int needed = 0;
            gtk_widget_get_preferred_width(header, &needed, nullptr);
            EXPECT_TRUE(gtk_widget_get_visible(header)) << gtk_tree_view_column_get_title(col);
            EXPECT_GE(gtk_tree_view_column_get_width(col), needed) << gtk_tree_view_column_get_title(col) << " cut";
        }
    });
}

namespace {

// The scrolled windows that show the main window's pages (a page's own
// content in a viewport, not the lists and texts inside a page), each with
// the page it is on.
std::vector<std::pair<std::string, GtkScrolledWindow*>> pageViews(GtkViewModel& gv)
{
    std::vector<std::pair<std::string, GtkScrolledWindow*>> out;
    GSList* all = gtk_builder_get_objects(gv.builder);
    for (GSList* l = all; l; l = l->next) {
        if (!GTK_IS_SCROLLED_WINDOW(l->data))
            continue;
        GtkWidget* sw = GTK_WIDGET(l->data);
        if (gtk_widget_get_toplevel(sw) != gv.mw || !GTK_IS_VIEWPORT(gtk_bin_get_child(GTK_BIN(sw))))
            continue;
        std::string page;
        for (GtkWidget* p = sw; p && page.empty(); p = gtk_widget_get_parent(p))
            if (const char* n = gtk_buildable_get_name(GTK_BUILDABLE(p)); n && std::string(n).rfind("tb_", 0) == 0)
                page = n;
        out.emplace_back(page, GTK_SCROLLED_WINDOW(sw));
    }
    g_slist_free(all);
    return out;
}

// Brings the pages above w to the front, the innermost first.
void showPagesAbove(GtkWidget* w)
{
    for (GtkWidget *c = w, *p = gtk_widget_get_parent(w); p; c = p, p = gtk_widget_get_parent(p))
        if (GTK_IS_NOTEBOOK(p))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(p), gtk_notebook_page_num(GTK_NOTEBOOK(p), c));
}

} // namespace

// On a 1024 by 768 screen every settings page shown at levels 2, 4 and 6
// fits the window's width: no page scrolls sideways and the window stays
// within the screen, with its groups of settings framed.
TEST(OnScreen, EveryPageAtEveryLevelFitsTheScreenWidth)
{
    Sample s;
    s.run([](GtkViewModel& gv) {
        gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
        const auto views = pageViews(gv);
        ASSERT_GT(views.size(), 10u);
        for (int level : {2, 4, 6}) {
            gv.setUIlevel(level);
            pump();
            for (const auto& [page, view] : views) {
                GtkWidget* w = GTK_WIDGET(view);
                // A page the level hides is not on the screen.
                if (!gtk_widget_is_visible(w))
                    continue;
                showPagesAbove(w);
                ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(w); })) << page;
                GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(view);
                pumpUntil([&] {
                    return gtk_adjustment_get_page_size(h) > 0 && gtk_widget_get_allocated_width(gv.mw) <= 1024 &&
                           gtk_adjustment_get_upper(h) <= gtk_adjustment_get_page_size(h) + 1;
                });
                EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h) + 1)
                    << page << " at level " << level << " is " << gtk_adjustment_get_upper(h) << " px wide in a "
                    << gtk_adjustment_get_page_size(h) << " px view";
                EXPECT_LE(gtk_widget_get_allocated_width(gv.mw), 1024) << page << " at level " << level;
            }
        }
    });
}
