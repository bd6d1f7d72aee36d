// Fonts on a virtual display: a family the configuration names but this
// computer lacks is marked on its button and keeps Print from starting (a
// print would fail in XeTeX); choosing an installed family clears both. The
// chooser opened from a face's button shows that face's family in sight.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/fontdialog.h"
#include "services/files/fileio.h"
#include "services/fonts/fontcache.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <regex>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

// The window on the sample, its configuration's body fonts in a family given.
struct FontDesk : qs::testing::SampleWindow {
    explicit FontDesk(const std::string& family)
        : SampleWindow(Setup().level("6").before([family](SampleWindow& w) {
              const std::string c = qs::readFileBytes(w.cfgFile());
              w.tmp.write(w.cfgFile(), std::regex_replace(c, std::regex("Liberation Serif"), family));
          }))
    {
    }
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

std::string label(GtkViewModel& v, const char* id)
{
    const char* l = gtk_button_get_label(GTK_BUTTON(v.widget(id)));
    return l ? l : "";
}

bool red(GtkViewModel& v, const char* id)
{
    return gtk_style_context_has_class(gtk_widget_get_style_context(v.widget(id)), "red-label");
}

// The family row of the chooser's list.
int familyRow(GtkTreeView* tv, const std::string& family)
{
    GtkTreeModel* m = gtk_tree_view_get_model(tv);
    GtkTreeIter it;
    int n = 0;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it), ++n) {
        gchar* name = nullptr;
        gtk_tree_model_get(m, &it, 0, &name, -1);
        const bool hit = name && family == name;
        g_free(name);
        if (hit)
            return n;
    }
    return -1;
}

// Whether a row of a list is in sight from its top to its bottom.
bool wholeInSight(GtkTreeView* tv, int row)
{
    GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell, seen;
    gtk_tree_view_get_background_area(tv, p, nullptr, &cell);
    gtk_tree_path_free(p);
    gtk_tree_view_get_visible_rect(tv, &seen);
    int top = 0;
    gtk_tree_view_convert_bin_window_to_tree_coords(tv, 0, cell.y, nullptr, &top);
    return cell.height > 0 && top >= seen.y && top + cell.height <= seen.y + seen.height;
}

} // namespace

// A configuration from another computer names "Nonesuch Serif": the Fonts
// page says it is not installed, Print waits and the status line names the
// family; the regular face chosen anew (its faces follow) clears the marks.
TEST(MissingFonts, FamilyNotInstalledIsMarkedAndPrintWaits)
{
    FontDesk w("Nonesuch Serif");
    w.run([&](GtkViewModel& v) {
        bringIntoView(v.widget("bl_fontR"));
        ASSERT_TRUE(runUntil([&] { return !qs::getfontcache().busy(); }));
        ASSERT_TRUE(runUntil([&] { return red(v, "bl_fontR"); })) << label(v, "bl_fontR");
        for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}) {
            EXPECT_TRUE(red(v, id)) << id;
            EXPECT_NE(label(v, id).find("not installed"), std::string::npos) << label(v, id);
        }
        EXPECT_FALSE(gtk_widget_is_sensitive(v.widget("b_print")));
        EXPECT_NE(v.get("l_statusLine", Value("")).text().find("Nonesuch Serif"), std::string::npos)
            << v.get("l_statusLine", Value("")).text();
        shot(v.mw, "fonts-not-installed");

        // The regular face chosen from the installed families.
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            if (std::string(gtk_widget_get_name(GTK_WIDGET(d))) != "dlg_fontChooser")
                return GTK_RESPONSE_OK;
            return qs::testing::answerByClicks(d, [&] {
                // Found by its name typed into the search box, as in a list
                // of hundreds.
                GtkTreeView* tv = GTK_TREE_VIEW(qs::window::fontChooserWidget(v, "tv_fontFamily"));
                const int row = familyRow(tv, "Liberation Serif");
                ASSERT_GE(row, 0);
                ASSERT_TRUE(click(qs::window::fontChooserWidget(v, "t_fontSearch")));
                qs::testing::typeKeys("liberation serif");
                ASSERT_TRUE(runUntil([&] {
                    GtkTreeModel* m = nullptr;
                    GtkTreeIter it;
                    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(tv), &m, &it))
                        return false;
                    GtkTreePath* p = gtk_tree_model_get_path(m, &it);
                    const bool at = gtk_tree_path_get_indices(p)[0] == row;
                    gtk_tree_path_free(p);
                    return at;
                }));
                EXPECT_TRUE(runUntil([&] { return wholeInSight(tv, row); })) << "the family found is not in sight";
                shot(GTK_WIDGET(d), "fonts-chooser-found");
            });
        });
        ASSERT_TRUE(click(v.widget("bl_fontR")));
        qs::ui::setDialogRunner(nullptr);
        ASSERT_TRUE(runUntil([&] { return !red(v, "bl_fontR"); })) << label(v, "bl_fontR");
        for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}) {
            EXPECT_FALSE(red(v, id)) << id;
            EXPECT_EQ(label(v, id).find("not installed"), std::string::npos) << label(v, id);
        }
        EXPECT_TRUE(gtk_widget_is_sensitive(v.widget("b_print")));
        // Drawn again once restyled (the labels' colour, Print's): the new
        // style reaches the picture some frames after the change.
        for (int frame = 0; frame < 30; ++frame)
            qs::testing::awaitLayout(v.mw);
        shot(v.mw, "fonts-installed-again");
    });
}

// The chooser opened from the bold-italic button shows that face's family
// in its list, scrolled into sight, however far down the list it stands.
TEST(MissingFonts, ChooserShowsTheFamilyOfItsFace)
{
    FontDesk w("Liberation Serif");
    w.run([&](GtkViewModel& v) {
        bringIntoView(v.widget("bl_fontBI"));
        bool seen = false;
        int row = -1;
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            if (std::string(gtk_widget_get_name(GTK_WIDGET(d))) != "dlg_fontChooser")
                return GTK_RESPONSE_OK;
            return qs::testing::answerByClicks(
                d,
                [&] {
                    GtkTreeView* tv = GTK_TREE_VIEW(qs::window::fontChooserWidget(v, "tv_fontFamily"));
                    row = familyRow(tv, "Liberation Serif");
                    // Seen once the list has been laid out and drawn.
                    seen = runUntil([&] {
                        GtkTreePath *a = nullptr, *b = nullptr;
                        bool in = false;
                        if (gtk_tree_view_get_visible_range(tv, &a, &b)) {
                            in = gtk_tree_path_get_indices(a)[0] <= row && row <= gtk_tree_path_get_indices(b)[0];
                            gtk_tree_path_free(a);
                            gtk_tree_path_free(b);
                        }
                        return in;
                    });
                    shot(GTK_WIDGET(d), "fonts-chooser-bold-italic");
                },
                GTK_RESPONSE_CANCEL);
        });
        ASSERT_TRUE(click(v.widget("bl_fontBI")));
        qs::ui::setDialogRunner(nullptr);
        EXPECT_GT(row, 10) << "the family stands below the first rows";
        EXPECT_TRUE(seen) << "row " << row << " not in sight";
    });
}
