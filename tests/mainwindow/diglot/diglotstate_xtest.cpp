// The Diglot page as a user meets it on a virtual display: the width search
// is greyed with its reason while Diglot is off; a search none of whose runs
// printed keeps the widths it started from and says so; "Edit Settings..."
// of the second text brings its own Print button; a refusal names every text
// that has no project.
#include "core/jobstarter.h"
#include "core/options.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::PolyglotSetup;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

// A job that fails as a print whose XeTeX stops does.
struct FailingJob : qs::PrintJob {
    void doit(bool) override { res = 1; }
};

// BSB and ZZZ; the window on BSB's Jonah. With failing set, every print of
// the window fails at once (counted).
struct DiglotDesk : qs::testing::SampleWindow {
    int prints = 0;
    std::unique_ptr<qs::JobStarter> failing;
    DiglotDesk() : SampleWindow(Setup().level("6").projects({"BSB", "ZZZ"})) {}
    void run(bool failingPrints, const std::function<void(GtkViewModel&)>& fn)
    {
        failing = std::make_unique<qs::JobStarter>(
            qs::pycodedir(), qs::dataDir() / "qsx2pdf", opts,
            [this](qs::ViewModel&, const fs::path&, const fs::path&, qs::Options&, const qs::JobRequest&) {
                ++prints;
                auto job = std::make_shared<FailingJob>();
                job->doit(true);
                return std::shared_ptr<qs::PrintJob>(job);
            });
        v->onShown = [fn](GtkViewModel& gv) {
            gv.setPrjid("BSB", "");
            pump();
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
            gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "JON");
            pump();
            fn(gv);
            gv.onDestroy();
        };
        v->run(failingPrints ? failing.get() : starter.get());
    }
};

// Ticks Diglot with a click.
void diglotOn(GtkViewModel& v)
{
    bringIntoView(v.widget("c_diglot"));
    ASSERT_TRUE(click(v.widget("c_diglot")));
    ASSERT_TRUE(runUntil([&] { return v.gtkpolyglot && v.gtkpolyglot->rows().size() == 2; }));
}

std::string tooltip(GtkWidget* w)
{
    gchar* t = gtk_widget_get_tooltip_text(w);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

} // namespace

// Diglot off: the button is grey and says why, and a click starts nothing;
// with Diglot on and its second text chosen it can be pressed.
TEST(DiglotState, WidthSearchGreyedWithItsReasonWhileDiglotIsOff)
{
    DiglotDesk d;
    d.run(true, [&](GtkViewModel& v) {
        GtkWidget* search = v.widget("btn_adjust_diglot");
        bringIntoView(search);
        EXPECT_FALSE(gtk_widget_is_sensitive(search));
        EXPECT_NE(tooltip(search).find("Diglot is off"), std::string::npos) << tooltip(search);
        shot(v.mw, "diglot-off-width-search");
        click(search);
        EXPECT_EQ(d.prints, 0);
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(search)));
        diglotOn(v);
        ASSERT_TRUE(v.gtkpolyglot->chooseInCombo(1, PolyglotSetup::Project, "ZZZ"));
        pump();
        EXPECT_TRUE(gtk_widget_is_sensitive(search)) << tooltip(search);
        EXPECT_EQ(tooltip(search).find("Diglot is off"), std::string::npos);
    });
}

// Every run of the search fails: the widths stay 60 and 40, the status line
// says that no run printed, and the next print is not refused for them.
TEST(DiglotState, WidthSearchWithoutAPrintKeepsTheWidths)
{
    DiglotDesk d;
    d.run(true, [&](GtkViewModel& v) {
        diglotOn(v);
        ASSERT_TRUE(v.gtkpolyglot->chooseInCombo(1, PolyglotSetup::Project, "ZZZ"));
        ASSERT_TRUE(v.gtkpolyglot->editNumber(0, PolyglotSetup::Width, "60"));
        ASSERT_TRUE(v.gtkpolyglot->editNumber(1, PolyglotSetup::Width, "40"));
        GtkWidget* search = v.widget("btn_adjust_diglot");
        bringIntoView(search);
        ASSERT_TRUE(gtk_widget_is_sensitive(search));
        ASSERT_TRUE(click(search));
        ASSERT_TRUE(runUntil([&] {
            return d.prints > 0 && !v.isDiglotMeasuring && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(search));
        }));
        EXPECT_GT(d.prints, 2) << "the search ran";
        EXPECT_DOUBLE_EQ(v.gtkpolyglot->rows()[0].fraction, 60);
        EXPECT_DOUBLE_EQ(v.gtkpolyglot->rows()[1].fraction, 40);
        EXPECT_NE(v.get("l_statusLine", Value("")).text().find("No run of the width search printed"), std::string::npos)
            << v.get("l_statusLine", Value("")).text();
        bringIntoView(v.widget("bx_polyglot"));
        shot(v.mw, "diglot-width-search-failed");
        EXPECT_FALSE(v.widthSearchFound.has_value());
    });
}

// "Edit Settings..." from the second text's row menu: the window edits ZZZ,
// Print reads "Return to Primary" and "Print Secondary" is there to print it.
TEST(DiglotState, EditingTheSecondTextOffersItsPrint)
{
    DiglotDesk d;
    d.run(false, [&](GtkViewModel& v) {
        diglotOn(v);
        ASSERT_TRUE(v.gtkpolyglot->chooseInCombo(1, PolyglotSetup::Project, "ZZZ"));
        GtkTreeView* tv = GTK_TREE_VIEW(v.gtkpolyglot->treeview());
        bringIntoView(GTK_WIDGET(tv));
        GdkRectangle r;
        GtkTreePath* p = gtk_tree_path_new_from_indices(1, -1);
        gtk_tree_view_get_cell_area(tv, p, gtk_tree_view_get_column(tv, 2), &r);
        gtk_tree_path_free(p);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(tv, r.x + r.width / 2, r.y + r.height / 2, &x, &y);
        ASSERT_TRUE(qs::testing::clickAt(GTK_WIDGET(tv), x, y, 3));
        GtkWidget* item = nullptr;
        ASSERT_TRUE(runUntil([&] {
            GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(tv));
            for (GList* m = menus; m; m = m->next)
                if (gtk_widget_get_mapped(GTK_WIDGET(m->data))) {
                    GList* kids = gtk_container_get_children(GTK_CONTAINER(m->data));
                    for (GList* k = kids; k; k = k->next)
                        if (GTK_IS_MENU_ITEM(k->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(k->data)) &&
                            std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(k->data))) == "Edit Settings...")
                            item = GTK_WIDGET(k->data);
                    g_list_free(kids);
                }
            return item != nullptr;
        }));
        ASSERT_TRUE(click(item));
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "ZZZ"; }));
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(v.widget("b_print")))), "Return to Primary");
        EXPECT_TRUE(gtk_widget_get_mapped(v.widget("b_print2ndDiglotText"))) << "Print Secondary is on the screen";
        shot(v.mw, "diglot-editing-second-text");
        ASSERT_TRUE(click(v.widget("b_print")));
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "BSB"; }));
        EXPECT_FALSE(gtk_widget_get_visible(v.widget("b_print2ndDiglotText")));
    });
}

// Three texts, the second and third without a project: Print names both.
TEST(DiglotState, RefusalNamesEveryTextWithoutAProject)
{
    DiglotDesk d;
    std::vector<std::string> errors;
    d.run(false, [&](GtkViewModel& v) {
        diglotOn(v);
        v.gtkpolyglot->addRow();
        ASSERT_EQ(v.gtkpolyglot->rows().size(), 3u);
        qs::ui::setDialogRunner([&](GtkDialog* dlg) {
            gchar* t = nullptr;
            if (GTK_IS_MESSAGE_DIALOG(dlg))
                g_object_get(dlg, "text", &t, nullptr);
            errors.emplace_back(t ? t : "");
            g_free(t);
            return static_cast<int>(GTK_RESPONSE_OK);
        });
        bringIntoView(v.widget("b_print"));
        ASSERT_TRUE(click(v.widget("b_print")));
        qs::ui::setDialogRunner(nullptr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "No Config found for Diglot [R, A]");
        EXPECT_TRUE(v.printedPdfs.empty());
    });
}
