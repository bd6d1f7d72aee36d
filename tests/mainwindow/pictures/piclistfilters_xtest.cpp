// The Pictures page's list tools on a virtual display: the scope filter,
// captions refreshed from the books, generating the list from the books (the
// dialog asked because a list exists) and the picture-check filter.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/pictures/picedit.h"
#include "picwindowfixture.h"
#include "services/files/fileio.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

#include <cstdlib>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using namespace qs::window;

namespace {

std::vector<std::string> anchors(const PicEditor& ed)
{
    std::vector<std::string> a;
    for (const PicRow& r : ed.rows().rows())
        a.push_back(r[pcAnchor] + "=" + r[pcCaption]);
    return a;
}

// Puts a figure right after the first "\v N " that follows "\c C".
void addFigure(std::string& usfm, const std::string& chapter, const std::string& verse, const std::string& fig)
{
    const auto c = usfm.find("\\c " + chapter + "\n");
    ASSERT_NE(c, std::string::npos);
    const std::string v = "\\v " + verse + " ";
    const auto at = usfm.find(v, c);
    ASSERT_NE(at, std::string::npos);
    usfm.insert(at + v.size(), fig + " ");
}

} // namespace

TEST(PicListTools, ScopeFilterCaptionsGenerateAndChecks)
{
    PicWindowFixture fx("RUT 1.1 Old caption|src=\"ab00001.jpg\" size=\"span\" pgpos=\"t\" ref=\"1:1\"\n"
                        "MRK 1.9 Baptism|src=\"cn00002.png\" size=\"col\" pgpos=\"tl\"\n");
    const fs::path rut = fx.prj / "08RUTBSB.SFM";
    std::string usfm = qs::readFileBytes(rut);
    addFigure(usfm, "1", "1", "\\fig Naomi in Moab|src=\"ab00001.jpg\" size=\"span\" ref=\"1:1\"\\fig*");
    addFigure(usfm, "2", "2", "\\fig Gleaning|src=\"dy00003.tif\" size=\"col\" ref=\"2:2\"\\fig*");
    fx.tmp.write(rut, usfm);
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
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
        using V = std::vector<std::string>;
        ASSERT_EQ(anchors(ed), (V{"RUT 1.1=Old caption", "MRK 1.9=Baptism"})) << fx.out.str();

        // The scope filter: only the scope's book while it is on.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_filterPicList")), TRUE);
        pump();
        EXPECT_EQ(anchors(ed), (V{"RUT 1.1=Old caption"}));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_filterPicList")), FALSE);
        pump();
        EXPECT_EQ(anchors(ed).size(), 2u);

        // Captions come from the books (and the books' pictures the list
        // lacks); the list keeps its own pictures.
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_refreshCaptions")));
        pump();
        EXPECT_EQ(anchors(ed), (V{"RUT 1.1=Naomi in Moab", "RUT 2.2=Gleaning", "MRK 1.9=Baptism"}));
        EXPECT_TRUE(dialogs.empty());

        // Generating asks (a list exists); the scope's book is read again,
        // the other book's pictures stay, and the list is saved.
        std::string more = qs::readFileBytes(rut);
        addFigure(more, "3", "1", "\\fig Threshing floor|src=\"cn00002.png\" size=\"col\" ref=\"3:1\"\\fig*");
        fx.tmp.write(rut, more);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_plGenerate")));
        pump();
        EXPECT_EQ(dialogs, V{"Generate the picture list"});
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(gv.object("l_generate_booklist"))), std::string("RUT"));
        EXPECT_EQ(anchors(ed),
                  (V{"RUT 1.1=Naomi in Moab", "RUT 2.2=Gleaning", "RUT 3.1=Threshing floor", "MRK 1.9=Baptism"}));
        const std::string saved = qs::readFileBytes(fx.cfg / "BSB-Default.piclist");
        EXPECT_NE(saved.find("RUT 3.1 Threshing floor"), std::string::npos) << saved;
        EXPECT_NE(saved.find("MRK 1.9 Baptism"), std::string::npos) << saved;

        // The picture-check filter: nothing is checked yet, so "nothing
        // checked" shows every row and its inverse none.
        GtkComboBox* filt = GTK_COMBO_BOX(gv.object("fcb_chklstFilter"));
        gtk_combo_box_set_active(filt, 1);
        pump();
        EXPECT_EQ(anchors(ed).size(), 4u);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_picCheckInvFilter")), TRUE);
        pump();
        EXPECT_TRUE(anchors(ed).empty());
        EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(ed.tree()), nullptr), 0);
        gtk_combo_box_set_active(filt, 3);
        pump();
        EXPECT_EQ(anchors(ed).size(), 4u) << "none approved: the inverse shows all";
        // The filter and its Invert are kept with the configuration.
        gv.saveConfig();
        const std::string kept = qs::readFileBytes(fx.cfg / "quireset.cfg");
        EXPECT_NE(kept.find("picchecksinvert = True"), std::string::npos) << kept;
        gtk_combo_box_set_active(filt, 0);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_picCheckInvFilter")), FALSE);
        pump();
        EXPECT_EQ(anchors(ed).size(), 4u);
        gv.readConfig("Default");
        pump();
        EXPECT_EQ(gtk_combo_box_get_active(filt), 3);
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gv.object("c_picCheckInvFilter"))));
        gtk_combo_box_set_active(filt, 0);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_picCheckInvFilter")), FALSE);
        pump();
        EXPECT_EQ(anchors(ed).size(), 4u);
        EXPECT_TRUE(
            saveScreenshot(gv.widget("quireset"), fs::path(QS_BINDIR) / "tests" / "mainwindow" / "piclist-tools.png"));
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
}

namespace {

// Clicks a row of the picture list as a user does.
bool clickRow(GtkTreeView* tree, int row)
{
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + 4, cell.y + cell.height / 2, &x, &y);
    return qs::testing::clickAt(GTK_WIDGET(tree), x, y, 1);
}

bool onPage(GtkViewModel& v, const char* page)
{
    GtkNotebook* nb = GTK_NOTEBOOK(v.widget("nbk_PicList"));
    return gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)) == v.widget(page);
}

} // namespace

// The checklist page, chosen by its tab, shows the list by anchor, caption,
// file and description beside the check filter and the checks of the
// clicked picture; a check set there hides the picture from "nothing
// checked yet". Back on the list's own page the list shows every column and
// the filter is gone; without pictures the page is greyed.
TEST(PicListTools, ChecklistPageShowsTheListWithItsChecks)
{
    PicWindowFixture fx("RUT 1.1 Naomi|src=\"ab00001.jpg\" size=\"span\" pgpos=\"t\" alt=\"Two women walking\"\n"
                        "RUT 2.2 Gleaning|src=\"cn00002.png\" size=\"col\" pgpos=\"tl\"\n");
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
    v.onShown = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 1);
        ASSERT_TRUE(gv.picListView);
        PicEditor& ed = *gv.picListView;
        GtkWidget* tree = GTK_WIDGET(ed.tree());
        const std::vector<std::string> all = {"anchor", "caption", "file", "frame", "scale", "posn", "desc", "media"};
        auto shownColumns = [&] {
            std::vector<std::string> s;
            for (const std::string& c : all)
                if (ed.columnShown(c))
                    s.push_back(c);
            return s;
        };
        using V = std::vector<std::string>;
        EXPECT_TRUE(gtk_widget_is_ancestor(tree, gv.widget("tb_details")));
        EXPECT_EQ(shownColumns(), all);

        ASSERT_TRUE(qs::testing::click(gv.widget("lb_checklist")));
        ASSERT_TRUE(qs::testing::runUntil([&] { return onPage(gv, "tb_checklist") && gtk_widget_get_mapped(tree); }));
        EXPECT_TRUE(gtk_widget_is_ancestor(tree, gv.widget("tb_checklist")));
        EXPECT_EQ(shownColumns(), (V{"anchor", "caption", "file", "desc"}));
        GtkWidget* filterFrame = gv.widget("fr_plChecklistFilter");
        EXPECT_TRUE(gtk_widget_is_visible(filterFrame) && gtk_widget_is_sensitive(filterFrame));
        for (const char* id : {"fcb_chklstFilter", "c_picCheckInvFilter", "fcb_picaccept", "fcb_pubusage"}) {
            EXPECT_TRUE(gtk_widget_is_ancestor(gv.widget(id), gv.widget("tb_checklist"))) << id;
            EXPECT_TRUE(gtk_widget_is_visible(gv.widget(id))) << id;
        }

        // The second picture is meant for the cover; then the first is clicked.
        ASSERT_TRUE(clickRow(ed.tree(), 1));
        ASSERT_TRUE(qs::testing::runUntil([&] { return gv.get("t_plAnchor").text() == "RUT 2.2"; }));
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_pubusage")), "cover");
        ASSERT_TRUE(clickRow(ed.tree(), 0));
        ASSERT_TRUE(qs::testing::runUntil([&] { return gv.get("t_plAnchor").text() == "RUT 1.1"; }));
        EXPECT_EQ(gv.get("fcb_pubusage").text(), "Unknown");
        gtk_combo_box_set_active(GTK_COMBO_BOX(gv.widget("fcb_chklstFilter")), 1);
        pump();
        EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(ed.tree()), nullptr), 1);
        if (std::getenv("QS_SHOTS"))
            qs::testing::shot(gv.mw, "checklist-page");
        gtk_combo_box_set_active(GTK_COMBO_BOX(gv.widget("fcb_chklstFilter")), 0);
        pump();

        ASSERT_TRUE(qs::testing::click(gv.widget("lb_details")));
        ASSERT_TRUE(qs::testing::runUntil([&] { return onPage(gv, "tb_details") && gtk_widget_get_mapped(tree); }));
        EXPECT_TRUE(gtk_widget_is_ancestor(tree, gv.widget("tb_details")));
        EXPECT_EQ(shownColumns(), all);
        EXPECT_FALSE(gtk_widget_get_visible(filterFrame));

        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_includeillustrations")), FALSE);
        pump();
        EXPECT_FALSE(gtk_widget_is_sensitive(gv.widget("tb_checklist")));
        gv.onDestroy();
    };
    v.run(fx.starter.get());
}

// Generating a list that exists: the dialog warns that the rows of the books
// read again lose their edits, unless the list is kept, when only pictures
// it lacks are added.
TEST(PicListTools, GeneratingWarnsUnlessTheListIsKept)
{
    PicWindowFixture fx("RUT 1.1 My own caption|src=\"ab00001.jpg\" size=\"span\" pgpos=\"t\"\n");
    const fs::path rut = fx.prj / "08RUTBSB.SFM";
    std::string usfm = qs::readFileBytes(rut);
    addFigure(usfm, "1", "1", "\\fig Naomi in Moab|src=\"ab00001.jpg\" size=\"span\" ref=\"1:1\"\\fig*");
    addFigure(usfm, "2", "2", "\\fig Gleaning|src=\"dy00003.tif\" size=\"col\" ref=\"2:2\"\\fig*");
    fx.tmp.write(rut, usfm);
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
    struct Seen {
        bool warned, keepShown;
    };
    std::vector<Seen> seen;
    bool keep = false;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog*) {
        auto shown = [&](const char* id) { return gtk_widget_get_visible(v.widget(id)) != FALSE; };
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.widget("c_protectPicList")), keep);
        seen.push_back({shown("l_picListWarn1") && shown("l_picListWarn2"), shown("c_protectPicList")});
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    v.onShown = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 1);
        PicEditor& ed = *gv.picListView;
        using V = std::vector<std::string>;
        keep = true;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_plGenerate")));
        pump();
        EXPECT_EQ(anchors(ed), (V{"RUT 1.1=My own caption", "RUT 2.2=Gleaning"}));
        keep = false;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_plGenerate")));
        pump();
        EXPECT_EQ(anchors(ed), (V{"RUT 1.1=Naomi in Moab", "RUT 2.2=Gleaning"}));
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].warned);
    EXPECT_TRUE(seen[1].warned);
    EXPECT_TRUE(seen[0].keepShown);
}
