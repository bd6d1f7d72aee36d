// The dialogs and pages a typesetter meets in the first week, at the lowest
// and the fullest view level on a 1024 x 768 screen: each dialog opens within
// the screen with its answers on it, the pages show what they promise (a
// family that is not installed marked, the pictures' list filled, the
// cover's spine), and a picture of each is left for a person to look at.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/stylelist.h"
#include "services/files/fileio.h"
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
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

constexpr int kScreenW = 1024, kScreenH = 768;

// The sample with a regular font that is not installed, pictures on and a
// list of two, a cover with its spine.
struct LevelDesk : qs::testing::SampleWindow {
    explicit LevelDesk(int level)
        : SampleWindow(Setup().level(std::to_string(level)).realDialogs().before([](SampleWindow& w) {
              std::string c = qs::readFileBytes(w.cfgFile());
              c = std::regex_replace(c, std::regex("Liberation Serif"), "Nonesuch Serif");
              c.replace(c.find("[document]\n"), 11, "[document]\nifinclfigs = True\n");
              w.tmp.write(w.cfgFile(), c);
              w.tmp.write(w.cfgDir() / "BSB-Default.piclist",
                          "RUT 1.1 Naomi|src=\"cn00001.png\" size=\"col\" pgpos=\"tl\"\n"
                          "RUT 2.2 Gleaning|src=\"cn00003.png\" size=\"span\" pgpos=\"t\"\n");
          }))
    {
    }
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

// The dialog's response buttons.
std::vector<GtkWidget*> answers(GtkDialog* d)
{
    std::vector<GtkWidget*> out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(d)));
    for (GList* k = kids; k; k = k->next)
        if (GTK_IS_BUTTON(k->data) && gtk_widget_get_visible(GTK_WIDGET(k->data)))
            out.push_back(GTK_WIDGET(k->data));
    g_list_free(kids);
    return out;
}

// A dialog as it comes up: within the screen, each of its answers on it;
// its picture taken; then cancelled.
struct Inspect {
    std::string level;
    std::vector<std::string> seen;
    int operator()(GtkDialog* d)
    {
        std::string name = gtk_widget_get_name(GTK_WIDGET(d));
        if (name.rfind("Gtk", 0) == 0)
            name = qs::testing::dialogId(d);
        if (name.empty())
            name = "question";
        if (name == "GtkMessageDialog")
            name = "close-question";
        seen.push_back(name);
        gtk_window_move(GTK_WINDOW(d), 0, 0);
        gtk_widget_show(GTK_WIDGET(d));
        runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(d)); });
        pumpUntilPainted(GTK_WIDGET(d));
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(d), &w, &h);
        EXPECT_LE(w, kScreenW) << name << " at level " << level;
        EXPECT_LE(h, kScreenH) << name << " at level " << level;
        const auto buttons = answers(d);
        EXPECT_FALSE(buttons.empty()) << name;
        for (GtkWidget* b : buttons) {
            int x = 0, y = 0;
            EXPECT_TRUE(qs::testing::screenCentre(b, x, y)) << name;
            EXPECT_TRUE(x >= 0 && x < kScreenW && y >= 0 && y < kScreenH)
                << name << " at level " << level << ": a button at " << x << "," << y;
        }
        shot(GTK_WIDGET(d), "level" + level + "-" + name);
        gtk_widget_hide(GTK_WIDGET(d));
        return GTK_RESPONSE_CANCEL;
    }
};

} // namespace

TEST(LevelShots, DialogsAndPagesAtTheLowestAndFullestLevel)
{
    for (int level : {2, 6}) {
        LevelDesk w(level);
        Inspect inspect{std::to_string(level), {}};
        w.run([&](GtkViewModel& v) {
            const std::string l = std::to_string(level);
            shot(v.mw, "level" + l + "-main");
            for (const char* page : {"tb_Font", "tb_Pictures", "tb_Cover"}) {
                if (!gtk_widget_get_visible(v.widget(page)))
                    continue; // not at this level
                bringIntoView(v.widget(page));
                pump();
                shot(v.mw, "level" + l + "-" + page);
            }
            // The family that is not installed is marked whatever the level.
            EXPECT_NE(std::string(gtk_button_get_label(GTK_BUTTON(v.widget("bl_fontR")))).find("not installed"),
                      std::string::npos);
            qs::window::showMainPage(v, "tb_StyleEditor");
            ASSERT_TRUE(runUntil([&] {
                GtkTreeIter it;
                return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(v.widget("tv_Styles"))),
                                                     &it);
            }));
            ASSERT_TRUE(qs::window::selectStyleMarker(v, "textborder"));
            qs::ui::setDialogRunner([&](GtkDialog* d) { return inspect(d); });
            // Each dialog by its button's click, shown at the level or not
            // (a dialog reached at one level answers at every other).
            for (const char* id : {"btn_sbBorderDia", "btn_generateCover", "btn_addMaps2", "bl_fontR"}) {
                gtk_button_clicked(GTK_BUTTON(v.widget(id)));
                pump();
            }
            // The close question with its Cancel.
            v.changed(true);
            v.onQuitAsked();
            pump();
            qs::ui::setDialogRunner(nullptr);
            v.changed(false);
        });
        EXPECT_EQ(inspect.seen, (std::vector<std::string>{"dlg_borders", "dlg_generateCover", "dlg_addMap",
                                                          "dlg_fontChooser", "close-question"}))
            << level;
    }
}
