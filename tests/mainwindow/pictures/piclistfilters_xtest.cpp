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

namespace fs = std::filesystem;
using qs::GtkViewModel;
using namespace qs::window;

namespace {

void pump()
{
    PicWindowFixture::pumpEvents();
}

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
