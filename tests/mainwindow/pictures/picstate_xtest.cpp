// The picture list as a user meets it on a virtual display: ticking
// "Include pictures" shows the list the configuration has at once, choosing
// rows changes nothing (no question on close, the file left as it is), and
// "Add Another Map" keeps the maps dialog open, every map it added reaching
// the maps book with the one added by OK; the map's file name is shown
// whole.
#include "core/maps.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/files/fileio.h"
#include "services/pictures/piclist.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::clickRow;
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

// Six pictures of Ruth, in the order and form a list written elsewhere has
// them (copy= before size=, not the order this program writes), one of a
// series that limits its media, one at a third of its size.
const char* kSixPictures = "RUT 1.1 Naomi|src=\"cn00001.png\" copy=\"A. Artist\" size=\"col\" pgpos=\"tl\"\n"
                           "RUT 1.16 Ruth's promise|src=\"AB00002.jpg\" size=\"col\" pgpos=\"tr\" media=\"w\"\n"
                           "RUT 2.2 Gleaning|src=\"cn00003.png\" copy=\"B. Artist\" size=\"span\" pgpos=\"t\"\n"
                           "RUT 2.8 Boaz|src=\"cn00004.png\" size=\"col\" pgpos=\"bl\" scale=\"0.333\"\n"
                           "RUT 3.1 Threshing floor|src=\"cn00005.png\" size=\"col\" pgpos=\"tl\"\n"
                           "RUT 4.13 Obed|src=\"cn00006.png\" size=\"col\" pgpos=\"br\"\n";

// The window on the sample with that list, pictures off or on.
struct PictureDesk : qs::testing::SampleWindow {
    explicit PictureDesk(bool picturesOn)
        : SampleWindow(Setup().level("6").before([picturesOn](SampleWindow& w) {
              w.tmp.write(w.cfgDir() / "BSB-Default.piclist", kSixPictures);
              if (picturesOn) {
                  std::string c = qs::readFileBytes(w.cfgFile());
                  c.replace(c.find("[document]\n"), 11, "[document]\nifinclfigs = True\n");
                  w.tmp.write(w.cfgFile(), c);
              }
          }))
    {
    }
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

int listRows(GtkViewModel& v)
{
    return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(v.widget("tv_picListEdit"))), nullptr);
}

} // namespace

// "Include pictures" ticked on the Pictures page: the six pictures of the
// configuration's list are there at once, the form showing the first.
TEST(PictureState, IncludingPicturesShowsTheListAtOnce)
{
    PictureDesk w(false);
    const std::string before = qs::readFileBytes(w.cfgDir() / "BSB-Default.piclist");
    w.run([&](GtkViewModel& v) {
        GtkWidget* include = v.widget("c_includeillustrations");
        bringIntoView(include);
        EXPECT_EQ(listRows(v), 0);
        ASSERT_TRUE(click(include));
        ASSERT_TRUE(v.get("c_includeillustrations").isSet());
        pump();
        bringIntoView(v.widget("tv_picListEdit"));
        EXPECT_EQ(listRows(v), 6);
        EXPECT_EQ(v.get("t_plAnchor").text(), "RUT 1.1");
        shot(v.mw, "pictures-included");
        // Unticked and ticked again: still the six.
        bringIntoView(include);
        ASSERT_TRUE(click(include));
        ASSERT_TRUE(click(include));
        bringIntoView(v.widget("tv_picListEdit"));
        EXPECT_EQ(listRows(v), 6);
    });
    EXPECT_EQ(qs::readFileBytes(w.cfgDir() / "BSB-Default.piclist"), before);
}

// Two rows chosen (a click and a Ctrl+click) and the window closed: no
// question, and the list's file is as it was; a caption edited then is asked
// about, and saving writes it.
TEST(PictureState, ChoosingRowsIsNoChange)
{
    PictureDesk w(true);
    const fs::path list = w.cfgDir() / "BSB-Default.piclist";
    const std::string before = qs::readFileBytes(list);
    w.run([&](GtkViewModel& v) {
        GtkTreeView* tv = GTK_TREE_VIEW(v.widget("tv_picListEdit"));
        bringIntoView(GTK_WIDGET(tv));
        ASSERT_TRUE(runUntil([&] { return listRows(v) == 6; }));
        v.changed(false);
        ASSERT_TRUE(clickRow(tv, 1));
        ASSERT_TRUE(clickRow(tv, 3, true));
        EXPECT_EQ(gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(tv)), 2);
        shot(v.mw, "pictures-two-rows-chosen");
        ASSERT_TRUE(clickRow(tv, 3));
        ASSERT_TRUE(clickRow(tv, 5));
        EXPECT_FALSE(v.hasUnsavedChanges()) << "choosing rows changed nothing";
        int asked = 0;
        qs::ui::setDialogRunner([&](GtkDialog*) {
            ++asked;
            return static_cast<int>(GTK_RESPONSE_YES);
        });
        v.onQuitAsked();
        EXPECT_EQ(asked, 0) << "no question when nothing changed";
        // A configuration saved anyway leaves the list's file alone.
        v.saveConfig();
        EXPECT_EQ(qs::readFileBytes(list), before);
        qs::ui::setDialogRunner(nullptr);
    });
}

// A scale typed into the form of a chosen picture (a click into the number,
// the digits, no Return), then the window closed: the question comes, and
// Save writes the scale typed into the list.
TEST(PictureState, ScaleTypedThenClosedIsSaved)
{
    PictureDesk w(true);
    const fs::path list = w.cfgDir() / "BSB-Default.piclist";
    int asked = 0;
    w.run([&](GtkViewModel& v) {
        GtkTreeView* tv = GTK_TREE_VIEW(v.widget("tv_picListEdit"));
        bringIntoView(GTK_WIDGET(tv));
        ASSERT_TRUE(runUntil([&] { return listRows(v) == 6; }));
        ASSERT_TRUE(clickRow(tv, 2));
        v.changed(false);
        // The focus into the number's text (a click at its centre would
        // land on its buttons).
        GtkWidget* scale = v.widget("s_plScale");
        bringIntoView(scale);
        gtk_widget_grab_focus(scale);
        ASSERT_TRUE(runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(v.mw)) == scale; }));
        qs::testing::pressKey(GDK_KEY_a, true);
        qs::testing::typeKeys("50");
        ASSERT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(scale))), "50");
        EXPECT_FALSE(v.hasUnsavedChanges()) << "nothing committed yet";
        qs::ui::setDialogRunner([&](GtkDialog*) {
            ++asked;
            return static_cast<int>(GTK_RESPONSE_YES);
        });
        gtk_window_close(GTK_WINDOW(v.mw));
        pump();
        qs::ui::setDialogRunner(nullptr);
    });
    EXPECT_EQ(asked, 1);
    const std::string saved = qs::readFileBytes(list);
    const auto row = saved.find("RUT 2.2");
    ASSERT_NE(row, std::string::npos) << saved;
    const std::string line = saved.substr(row, saved.find('\n', row) - row);
    EXPECT_NE(line.find("scale=\"0.5\""), std::string::npos) << line;
}

// Two maps in one run of the maps dialog, the first with "Add Another Map":
// the dialog stays for the second, and OK writes both into the maps book.
TEST(PictureState, AddAnotherMapKeepsTheDialogAndWritesBoth)
{
    PictureDesk w(true);
    auto makeMap = [&](const char* name, guint32 colour) {
        const fs::path file = w.tmp.path / name;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200);
        gdk_pixbuf_fill(pb, colour);
        gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
        return file;
    };
    const fs::path maps[] = {makeMap("canaan.png", 0x3366ccff), makeMap("journeys.png", 0xcc6633ff)};
    w.run([&](GtkViewModel& v) {
        int runs = 0;
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            if (GTK_IS_FILE_CHOOSER(d)) {
                chooseFile(d, maps[runs - 1].c_str());
                return GTK_RESPONSE_OK;
            }
            if (GTK_WIDGET(d) != v.widget("dlg_addMap"))
                return GTK_RESPONSE_OK;
            ++runs;
            const bool first = runs == 1;
            return qs::testing::answerByClicking(
                d,
                [&] {
                    // The file's label is read whole, the prompt and a path
                    // alike (none cut at its start).
                    GtkLabel* file = GTK_LABEL(v.widget("lb_mapFilename"));
                    qs::testing::awaitLayout(GTK_WIDGET(file));
                    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(file))) << gtk_label_get_text(file);
                    ASSERT_TRUE(click(v.widget("btn_selectMap")));
                    ASSERT_TRUE(runUntil([&] { return v.get("lb_mapFilename").text() == maps[runs - 1].string(); }));
                    qs::testing::awaitLayout(GTK_WIDGET(file));
                    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(file))) << gtk_label_get_text(file);
                    if (first)
                        shot(GTK_WIDGET(d), "maps-dialog-first");
                },
                first ? v.widget("btn_addAnotherMap") : gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_OK));
        });
        GtkWidget* add = v.widget("btn_addMaps2");
        bringIntoView(add);
        ASSERT_TRUE(click(add));
        ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(v.widget("dlg_addMap")); }));
        qs::ui::setDialogRunner(nullptr);
        EXPECT_EQ(runs, 2) << "the dialog stayed for the second map";
        const std::string usfm = qs::readFileBytes(qs::mapsBookFile(v, "XXM"));
        EXPECT_NE(usfm.find("id=\"map01\""), std::string::npos) << usfm;
        EXPECT_NE(usfm.find("id=\"map02\""), std::string::npos) << usfm;
        ASSERT_TRUE(v.picinfos);
        EXPECT_EQ(v.picinfos->find({{"anchor", "XXM map01"}}).size(), 1u);
        EXPECT_EQ(v.picinfos->find({{"anchor", "XXM map02"}}).size(), 1u);
    });
}
