// The Pictures page on a virtual display: the list's rows, a picture made a
// column-sized cut-out on the right that the next print shows there (measured
// on the rendered page), a scale given to three rows at once, and a row
// without an anchor that keeps the selection.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "picwindowfixture.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/pictures/piclist.h"
#include "support/gtkpump.h"
#include "ui/dialogs.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using namespace qs::window;

namespace {

// The horizontal extent of the picture on a page of the PDF, as fractions
// of the page width; nothing when no coloured pixel is found.
std::optional<std::pair<double, double>> pictureSpan(const fs::path& pdf, int page, const fs::path& base)
{
    const auto box = colouredBox(pdf, page, base, 60);
    if (!box)
        return std::nullopt;
    return std::make_pair(box->x0 / box->pageW, box->x1 / box->pageW);
}

} // namespace

TEST(PicEditor, RowsFormEditsReachThePrint)
{
    PicWindowFixture fx("RUT 3.1 Threshing floor|src=\"dy00003.tif\" size=\"col\" pgpos=\"tl\"\n"
                        "RUT 1.1 Naomi and her daughters-in-law|src=\"ab00001.jpg\" size=\"span\" pgpos=\"t\" "
                        "ref=\"1:1\"\n"
                        "RUT 2.2 Gleaning|src=\"cn00002.png\" size=\"col\" pgpos=\"bl\"\n");
    const fs::path prj = fx.prj, cfg = fx.cfg;
    fs::create_directories(prj / "figures");
    const auto drawn = qs::call({QS_SAMPLEPICS, (prj / "figures").string(), "3", "600", "420"});
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
    std::ostringstream& out = fx.out;
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    std::vector<std::string> dialogs;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* t = gtk_window_get_title(GTK_WINDOW(d));
        dialogs.push_back(t ? t : "");
        return static_cast<int>(GTK_RESPONSE_OK);
    });

    auto body = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 1);
        ASSERT_TRUE(gv.picListView);
        PicEditor& ed = *gv.picListView;
        ASSERT_EQ(ed.rows().rows().size(), 3u) << out.str();
        EXPECT_EQ(ed.rows().rows()[0][pcAnchor], "RUT 1.1") << "in reference order";
        EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(ed.tree()), nullptr), 3);

        // The print before: the picture spans the text at the top.
        gv.preview->requestPrint();
        pump();
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << out.str();
        const int before = pageWithPicture(*cv.fname);
        ASSERT_GT(before, 0);
        const auto wide = pictureSpan(*cv.fname, before, shots / "pictures-before");
        ASSERT_TRUE(wide);

        // One picture: a column-sized cut-out on the right, four lines, 50 %.
        ed.selectRows({0});
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_plSize")), "col");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_plPgPos")), "c");
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_plHoriz")), "r");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_plLines")), 4);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_plScale")), 50);
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "cr4");
        EXPECT_EQ(ed.rows().rows()[0][pcSize], "col");
        EXPECT_EQ(ed.rows().rows()[0][pcScale], "50");
        // The page as the user sees it, the preview put aside.
        gtk_widget_hide(gv.widget("dlg_preview"));
        pumpUntilPainted(gv.mw);
        fs::create_directories(shots);
        EXPECT_TRUE(saveScreenshot(gv.widget("quireset"), shots / "pictures-tab.png"));

        // A new row without an anchor holds the selection.
        ed.addRow("ab00001.jpg");
        const int added = static_cast<int>(ed.rows().rows().size()) - 1;
        dialogs.clear();
        ed.selectRows({1});
        EXPECT_EQ(ed.rows().selected(), std::vector<int>{added});
        GtkTreeSelection* sel = gtk_tree_view_get_selection(ed.tree());
        EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 1);
        GtkTreePath* p = gtk_tree_path_new_from_indices(added, -1);
        EXPECT_TRUE(gtk_tree_selection_path_is_selected(sel, p)) << "the tree shows the rows the form edits";
        gtk_tree_path_free(p);
        EXPECT_EQ(dialogs.size(), 1u) << "the missing anchor is reported";
        ed.delRows();
        EXPECT_EQ(ed.rows().rows().size(), 3u);

        // Three rows at once: the scale changes in all, the anchors stay.
        ed.selectRows({0, 1, 2});
        EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("t_plAnchor")));
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_plScale")), 80);
        for (const PicRow& r : ed.rows().rows())
            EXPECT_EQ(r[pcScale], "80") << r[pcAnchor];
        EXPECT_EQ(ed.rows().rows()[1][pcAnchor], "RUT 2.2");
        ed.selectRows({0});
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_plScale")), 50);

        // Saving writes the list; the next print shows the cut-out.
        gv.preview->requestPrint();
        pump();
        const std::string saved = qs::readFileBytes(cfg / "BSB-Default.piclist");
        EXPECT_NE(saved.find("pgpos=\"cr4\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("scale=\"0.8\""), std::string::npos) << saved;
        ASSERT_TRUE(cv.fname);
        const int after = pageWithPicture(*cv.fname);
        ASSERT_GT(after, 0);
        const auto cut = pictureSpan(*cv.fname, after, shots / "pictures-after");
        ASSERT_TRUE(cut);
        const double wideW = wide->second - wide->first, cutW = cut->second - cut->first;
        RecordProperty("width_ratio", std::to_string(cutW / wideW));
        // The sample sets two columns: a half-scale cut-out of a column is
        // a small part of the spanning picture's width (0.15 measured),
        // against its column's right edge.
        EXPECT_GT(cutW / wideW, 0.08);
        EXPECT_LT(cutW / wideW, 0.3);
        const double leftColumnEnd = wide->first + wideW * 0.49;
        EXPECT_TRUE(std::abs(cut->second - wide->second) < 0.03 || std::abs(cut->second - leftColumnEnd) < 0.03)
            << cut->first << "-" << cut->second << " on a page whose text spans " << wide->first << "-" << wide->second;
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
}

namespace {

// A picture of no illustration series: a coloured panel.
fs::path makePanel(const fs::path& file, int w, int h)
{
    fs::create_directories(file.parent_path());
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pb, 0x2a8f3cff);
    gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return file;
}

// The column titles of the list.
std::vector<std::string> columnTitles(GtkTreeView* tv)
{
    std::vector<std::string> out;
    for (int i = 0; i < static_cast<int>(gtk_tree_view_get_n_columns(tv)); ++i)
        out.emplace_back(gtk_tree_view_column_get_title(gtk_tree_view_get_column(tv, i)));
    return out;
}

// Adds a picture as the user does: "Add...", the file chosen, an anchor
// typed; then saves with the Save button.
void addPictureAndSave(GtkViewModel& gv, const fs::path& file, const std::string& anchor)
{
    const auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
        if (!GTK_IS_FILE_CHOOSER(d))
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        chooseFile(d, file.c_str());
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    gtk_button_clicked(GTK_BUTTON(gv.widget("btn_plAdd")));
    pump();
    qs::ui::setDialogRunner(old);
    gtk_entry_set_text(GTK_ENTRY(gv.widget("t_plAnchor")), anchor.c_str());
    gtk_entry_set_text(GTK_ENTRY(gv.widget("t_plCaption")), "Added by hand");
    pump();
    gtk_button_clicked(GTK_BUTTON(gv.widget("btn_saveConfig")));
    pump();
}

} // namespace

// A picture added by hand to an empty list: saved at the form's defaults
// (a column picture at full scale, in the default media) and printed so;
// the list's columns read as the form names them, at Basic as at Full.
TEST(PicEditor, AddedToAnEmptyListPrintsAtTheFormsDefaults)
{
    PicWindowFixture fx("");
    const fs::path panel = makePanel(fx.prj / "figures" / "harvest.png", 300, 200);
    ASSERT_TRUE(fx.open());
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    auto body = [&](GtkViewModel& gv) {
        gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
        PicWindowFixture::showPictures(gv, "RUT", 1);
        ASSERT_TRUE(gv.picListView);
        EXPECT_TRUE(gv.picListView->rows().rows().empty());
        EXPECT_EQ(columnTitles(gv.picListView->tree()),
                  (std::vector<std::string>{"Anchor", "Caption", "File", "Size", "Scale %", "Position", "Description",
                                            "Media"}));
        addPictureAndSave(gv, panel, "RUT 1.1");
        const std::string saved = qs::readFileBytes(fx.cfg / "BSB-Default.piclist");
        EXPECT_NE(saved.find("RUT 1.1 Added by hand|src=\"harvest.png\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find("media=\"x\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find("scale=\"0.1\""), std::string::npos) << saved;
        for (int level : {4, 6}) {
            gv.setUIlevel(level);
            PicWindowFixture::showPictures(gv, "RUT", 1);
            gv.setUIlevel(level);
            GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_PicList"));
            gtk_notebook_set_current_page(nb, 1);
            gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
            pumpUntilPainted(gv.mw);
            EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(gv.picListView->tree()))) << "level " << level;
            EXPECT_TRUE(gtk_widget_is_visible(gv.widget("t_plAnchor"))) << "level " << level;
            EXPECT_TRUE(gtk_widget_is_visible(gv.widget("btn_plAdd"))) << "level " << level;
            EXPECT_TRUE(saveScreenshot(gv.mw, shots / (level == 4 ? "piclist-basic.png" : "piclist-full.png")));
        }

        // The print shows it a column wide at the top of a page.
        gv.preview->requestPrint();
        pump();
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << fx.out.str();
        const auto list = qs::call({"pdfimages", "-list", cv.fname->string()}).output;
        EXPECT_NE(list.find(" 300   200 "), std::string::npos) << list;
        const int page = pageWithPicture(*cv.fname);
        ASSERT_GT(page, 0) << list;
        const auto box = colouredBox(*cv.fname, page, shots / "added-picture", 60);
        ASSERT_TRUE(box);
        const double width = (box->x1 - box->x0) / box->pageW;
        RecordProperty("width", std::to_string(width));
        EXPECT_GT(width, 0.3) << "a column wide at full scale";
        EXPECT_LT(width, 0.5);
        EXPECT_LT(box->y0 / box->pageH, 0.3) << "at the top";
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
}

// Pictures off as the configuration opened, then switched on: a picture
// added joins the list its file holds, and Save writes them all.
TEST(PicEditor, AddedAfterPicturesAreSwitchedOnIsSaved)
{
    PicWindowFixture fx("RUT 2.2 Gleaning|src=\"cn00002.png\" size=\"col\" pgpos=\"bl\"\n");
    const fs::path panel = makePanel(fx.prj / "figures" / "harvest.png", 300, 200);
    std::string c = qs::readFileBytes(fx.cfg / "quireset.cfg");
    c = inkstave::Regex(R"(ifinclfigs = True\n)").sub("ifinclfigs = False\n", c);
    fx.tmp.write(fx.cfg / "quireset.cfg", c);
    ASSERT_TRUE(fx.open());
    auto body = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 0);
        ASSERT_FALSE(gv.get("c_includeillustrations").isSet());
        gtk_button_clicked(GTK_BUTTON(gv.widget("c_includeillustrations")));
        pump();
        gtk_notebook_set_current_page(GTK_NOTEBOOK(gv.object("nbk_PicList")), 1);
        pump();
        addPictureAndSave(gv, panel, "RUT 1.1");
        const std::string saved = qs::readFileBytes(fx.cfg / "BSB-Default.piclist");
        EXPECT_NE(saved.find("RUT 1.1 Added by hand|src=\"harvest.png\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("RUT 2.2 Gleaning"), std::string::npos) << "the pictures the file held stay" << saved;
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
}

// The picture's credit field is the copyright entry, or for a picture of an
// illustration series the label that says the series gives it: one of the
// two, also after the user picks another view level from the menu (which
// shows every control of the level, and may select the list's first row).
TEST(PicEditor, CreditFieldFollowsTheSeriesAcrossLevelSwitches)
{
    PicWindowFixture fx("RUT 1.1 Naomi|src=\"cn00002.png\" size=\"col\" pgpos=\"tl\"\n"
                        "RUT 2.2 A drawing of ours|src=\"ours.jpg\" size=\"col\" pgpos=\"bl\" copy=\"Ours\"\n");
    ASSERT_TRUE(fx.open());
    auto pickLevel = [](GtkViewModel& gv, int level) {
        GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(gv.widget("btn_menu_level"))));
        ASSERT_TRUE(menu);
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        bool found = false;
        for (GList* i = items; i; i = i->next)
            if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "uilevel")) == level) {
                gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
                found = true;
            }
        g_list_free(items);
        ASSERT_TRUE(found) << level;
        ASSERT_TRUE(pumpUntil([&] { return gv.uilevel == level; }));
        pump();
    };
    auto body = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 1);
        ASSERT_TRUE(gv.picListView);
        PicEditor& ed = *gv.picListView;
        ASSERT_EQ(ed.rows().rows().size(), 2u);
        GtkWidget* entry = gv.widget("t_plCopyright");
        GtkWidget* label = gv.widget("l_autoCopyAttrib");
        std::set<bool> seen;
        for (const auto& [row, level] : std::vector<std::pair<int, int>>{{1, 4}, {1, 6}, {0, 4}, {0, 6}}) {
            ed.selectRows({row});
            pickLevel(gv, level);
            ASSERT_EQ(ed.rows().selected().size(), 1u);
            const bool series = ed.rows().rows()[ed.rows().selected().front()][pcSrc] == "cn00002.png";
            seen.insert(series);
            EXPECT_EQ(gtk_widget_get_visible(entry), !series) << "row " << row << " at level " << level;
            EXPECT_EQ(gtk_widget_get_visible(label), series) << "row " << row << " at level " << level;
        }
        EXPECT_EQ(seen.size(), 2u) << "both kinds of picture were shown";
        // (the list's page, for the picture of the window)
        gtk_notebook_set_current_page(GTK_NOTEBOOK(gv.object("nbk_PicList")), 1);
        ASSERT_TRUE(pumpUntil([&] {
            return gtk_notebook_get_current_page(GTK_NOTEBOOK(gv.object("nbk_PicList"))) == 1 &&
                   gtk_widget_get_mapped(gv.widget("tv_picListEdit"));
        }));
        pumpUntilPainted(gv.mw);
        const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
        fs::create_directories(shots);
        EXPECT_TRUE(saveScreenshot(gv.widget("quireset"), shots / "pictures-credit-field.png"));
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
}
