// The Pictures page's size and position dialog, its credit overlay and its
// location preview on a virtual display: a spanning picture placed at the
// foot of the right-hand column with a credit at its top right, measured on
// the printed page.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "picwindowfixture.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"
#include "support/gtkpump.h"
#include "ui/dialogs.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using namespace qs::window;

namespace {

// The box of a word on a page, from pdftotext -bbox, in points.
std::optional<PicArea> wordBox(const fs::path& pdf, int page, const std::string& word)
{
    // Both -f and -l get the same page, so a like word elsewhere in the document can't match. The
    // closing "-" makes pdftotext write to standard output, which is what r.output is searched
    // for.
    const auto r =
        qs::call({"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
    // The word goes into the pattern unescaped, so pass plain letters only. It must also be the
    // whole text of one word element, since the tags close in on both sides of it. If the page has
    // the word several times, the first one is measured.
    const auto m =
        inkstave::Regex("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">" + word +
                        "</word>")
            .search(r.output);
    if (!m)
        return std::nullopt;
    auto d = [&](int g) { return std::stod(std::string(m->group(g))); };
    // Only the four corners are filled in. The last two members stay zero, so the page's size has
    // to come from the picture's box, never from this one.
    return PicArea{d(1), d(2), d(3), d(4), 0, 0};
}

// Whether a pixel of an image is the diagram's picture blue.
bool bluish(GdkPixbuf* pb, int x, int y)
{
    // Rows are stepped by the rowstride, as a pixbuf may pad each row beyond width times channels.
    // The caller has to keep x and y inside the image.
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    // Both limits are needed: white has a high blue but fails on red, and black has a low red but
    // fails on blue. A grey can't pass either, since its red and blue are equal.
    return p[2] > 170 && p[0] < 120;
}

// Runs inside a dialog's answer, while the dialog is open. The widgets must be shown and painted
// first, or the drawing would miss choices just made by the test.
void showAndShoot(GtkWidget* dlg, const fs::path& png)
{
    gtk_widget_show_all(dlg);
    pumpUntilPainted(dlg);
    // Drawn by the widgets themselves: a dialog without a window manager
    // may not be on the screen's top.
    EXPECT_TRUE(qs::window::saveDrawnWidget(dlg, png)) << png;
}

} // namespace

TEST(PicPosition, DialogCreditAndLocationPreviewReachThePrint)
{
    // The first record starts as a span at the top, so every later change of size, place or side
    // shows up as a difference. The second is there for the credit that is applied to the whole
    // series.
    PicWindowFixture fx("RUT 1.1 Naomi and her daughters-in-law|src=\"ab00001.jpg\" size=\"span\" pgpos=\"t\"\n"
                        "RUT 4.13 Obed|src=\"ab00002.jpg\" size=\"col\" pgpos=\"tl\"\n");
    fs::create_directories(fx.prj / "figures");
    const auto drawn = qs::call({QS_SAMPLEPICS, (fx.prj / "figures").string(), "1", "600", "420"});
    // Stops here if the sample picture was not drawn: copy_file below throws when its source is
    // missing.
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    // A second picture of the same series.
    fs::copy_file(fx.prj / "figures" / "ab00001.jpg", fx.prj / "figures" / "ab00002.jpg");
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    fs::create_directories(shots);
    // The runner holds this by reference, so each step can give its own reply to the next dialog
    // without installing a new runner. While it is empty a dialog gets 0, which is neither OK nor
    // Cancel.
    std::function<int(GtkDialog*)> answer;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) { return answer ? answer(d) : 0; });

    // Kept as a function of its own because a failed ASSERT only returns from the function it
    // stands in. The caller can then still close the window.
    auto body = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 1);
        ASSERT_TRUE(gv.picListView);
        PicEditor& ed = *gv.picListView;
        ASSERT_EQ(ed.rows().rows().size(), 2u) << fx.out.str();
        // Row 0 is the RUT 1.1 picture. It stays the selected row for the whole test, and the
        // checks on rows()[0] below all look at it.
        ed.selectRows({0});
        // The preview put aside, so the dialogs can be seen.
        gtk_widget_hide(gv.widget("dlg_preview"));

        // The dialog opens on the picture's own place, and its choices
        // follow the size.
        std::string opened, shownCode;
        bool diagram = false;
        // Runs only when the button below is clicked. What it sees is kept in the outer variables,
        // so it can be compared after the dialog has closed.
        answer = [&](GtkDialog* d) {
            EXPECT_EQ(GTK_WIDGET(d), gv.widget("dlg_sbPosition"));
            // Size and shown code are read before anything is changed, giving "span t" for the
            // stored record.
            opened = gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbSize")));
            opened += std::string(" ") + gtk_label_get_text(GTK_LABEL(gv.widget("l_sbPosition")));
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("fcb_sbHoriz"))) << "a span has no side";
            // The size has to come first: the side chooser is insensitive for a span and becomes
            // usable only with "col".
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbSize")), "col");
            EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("fcb_sbHoriz")));
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbPgPos")), "b");
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbHoriz")), "r");
            shownCode = gtk_label_get_text(GTK_LABEL(gv.widget("l_sbPosition")));
            // The image keeps ownership of this pixbuf, so it must not be unreferenced here.
            GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(gv.widget("img_sbPreview")));
            // The order of the tests matters: no pixel is read from a missing pixbuf or one of
            // another width. With 130 pixels across, the middle is at 65, so x 75 lies in the
            // right half and x 35 in the left.
            diagram = pb && gdk_pixbuf_get_width(pb) == 130 && bluish(pb, 75, 128) && !bluish(pb, 35, 128);
            showAndShoot(GTK_WIDGET(d), shots / "picposition-dialog.png");
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_picpos_choose")));
        EXPECT_EQ(opened, "span t");
        EXPECT_EQ(shownCode, "br");
        EXPECT_TRUE(diagram) << "the diagram shows the picture at the foot of the right column";
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "br");
        EXPECT_EQ(ed.rows().rows()[0][pcSize], "col");
        EXPECT_EQ(gv.picinfos->get_pics().front()->str("pgpos"), "br") << "the list has it at once";
        // The form has to follow the dialog. Further down only its vertical chooser is set, and
        // the expected "pr" takes its r from this side.
        EXPECT_EQ(std::string(gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_plHoriz")))), "r");

        // Cancel keeps the place.
        answer = [&](GtkDialog*) {
            // With the column size and the right side still set, a leaked choice would turn the
            // code into one starting with t.
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbPgPos")), "t");
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_picpos_choose")));
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "br");

        // A locked configuration keeps the pictures' places.
        gv.set("t_invisiblePassword", qs::Value("secret"), -1, true, false);
        answer = [&](GtkDialog*) {
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbPgPos")), "t");
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_picpos_choose")));
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "br");
        // The lock is lifted again, because the form edits that follow must reach the row.
        gv.set("t_invisiblePassword", qs::Value(""), -1, true, false);

        // The form's own chooser: after a paragraph counts whole paragraphs.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_plPgPos")), "p");
        EXPECT_EQ(gtk_spin_button_get_digits(GTK_SPIN_BUTTON(gv.widget("s_plLines"))), 0u);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.widget("l_plOffsetNum"))), "Number of\nparagraphs:");
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "pr");
        // Back to the foot of the column, which the location preview and the printed page are
        // measured against.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_plPgPos")), "b");
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "br");

        // A stored code reopens as it was and is stored again unchanged
        // (the sidebar's setting; a map's works the same way).
        for (const char* code : {"Plt", "pl2", "B"}) {
            gv.set("t_sbPgPos", qs::Value(code), -1, true, false);
            std::string shown;
            // Nothing is changed before OK, so an equal code afterwards shows that reading it into
            // the choosers and composing it again lose nothing. The lambda refers to this round's
            // string, so it must be replaced before another dialog opens after the loop.
            answer = [&](GtkDialog*) {
                shown = gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbPgPos")));
                shown += std::string(" ") + gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbHoriz")));
                return static_cast<int>(GTK_RESPONSE_OK);
            };
            gv.onSBpositionClicked(nullptr);
            EXPECT_EQ(gv.get("t_sbPgPos").text(), code);
            // The size letter and the vertical place share one chooser, so "Plt" shows as "Pt"
            // there and "l" in the side chooser.
            if (std::string(code) == "Plt") {
                EXPECT_EQ(shown, "Pt l") << "page size, Top, Left";
            }
        }
        EXPECT_EQ(ed.rows().rows()[0][pcPgpos], "br") << "the picture is not the sidebar";

        // The credit over the picture: its top right, in a white box.
        std::string credOpened;
        answer = [&](GtkDialog* d) {
            EXPECT_EQ(GTK_WIDGET(d), gv.widget("dlg_overlayCredit"));
            credOpened = gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_plCreditVpos")));
            credOpened += gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.widget("fcb_plCreditHpos")));
            gtk_entry_set_text(GTK_ENTRY(gv.widget("t_plCreditText")), "Drawn for Quireset");
            // This is what carries the credit to ab00002, which is not selected.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_plCreditApply2all")), TRUE);
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_plCreditVpos")), "t");
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_plCreditHpos")), "r");
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_plCreditRotate")), "0");
            // The style box is a combo with an entry, so the text is typed into its child instead
            // of being picked by id.
            gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.widget("ecb_plCreditBoxStyle")))), "box");
            showAndShoot(GTK_WIDGET(d), shots / "picposition-credit.png");
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_overlayCredit")));
        EXPECT_EQ(credOpened, "bl") << "a picture without a credit opens at the default";
        ASSERT_TRUE(gv.picChecksView);
        EXPECT_EQ(gv.picChecksView->getCreditInfo("ab00002").text.value_or(""), "Drawn for Quireset")
            << "the series' other picture has the credit too";
        // Vertical t and horizontal r are joined, then the rotation and the style follow,
        // separated by commas.
        EXPECT_EQ(gv.get("t_piccreditbox").text(), "tr,0,box");
        EXPECT_EQ(gv.get("l_piccredit").text(), "Drawn for Quireset");

        // The location preview in place of the picture.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("r_image_location")), TRUE);
        GdkPixbuf* loc = gtk_image_get_pixbuf(GTK_IMAGE(gv.widget("img_picPreview")));
        ASSERT_TRUE(loc);
        EXPECT_EQ(gdk_pixbuf_get_width(loc), 130);
        EXPECT_EQ(gdk_pixbuf_get_height(loc), 180);
        // The tooltip is the location key: two columns, column size, bottom right. Without a place
        // on the page only the column count "2" is left, as checked below.
        EXPECT_STREQ(gtk_widget_get_tooltip_text(gv.widget("img_picPreview")), "2-col-br");
        EXPECT_TRUE(bluish(loc, 75, 128));
        EXPECT_FALSE(bluish(loc, 35, 128)) << "nothing in the left column";
        // The toggle only asks for a redraw, so the window must be painted before it is captured.
        pumpUntilPainted(gv.widget("quireset"));
        EXPECT_TRUE(saveScreenshot(gv.widget("quireset"), shots / "picposition-tab.png"));
        // Not printed: no place on the page.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_plMediaP")), FALSE);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(gv.widget("img_picPreview")), "2");
        // Printing is switched on again, or there would be no picture to measure in the PDF.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_plMediaP")), TRUE);

        // The print: the list and the credit saved, the picture at the foot
        // of the right column with the credit at its top right.
        answer = nullptr;
        gv.preview->requestPrint();
        pump();
        // The files on disk are read, not the view's records, to show that printing saves the list
        // and the credits first.
        const std::string saved = qs::readFileBytes(fx.cfg / "BSB-Default.piclist");
        EXPECT_NE(saved.find("pgpos=\"br\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("size=\"col\""), std::string::npos) << saved;
        const std::string info = qs::readFileBytes(fx.prj / "shared/quireset/picInfo.txt");
        EXPECT_NE(info.find("piccredit = Drawn for Quireset"), std::string::npos) << info;
        EXPECT_NE(info.find("piccreditbox = tr,0,box"), std::string::npos) << info;
        EXPECT_NE(info.find("[ab00002]"), std::string::npos) << info;
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << fx.out.str();
        const int page = pageWithPicture(*cv.fname);
        ASSERT_GT(page, 0);
        // There are 72 points to an inch. The box is compared directly with the points of wordBox,
        // so both must stay in the same unit.
        const auto pic = colouredBox(*cv.fname, page, shots / "picposition-page", 72);
        ASSERT_TRUE(pic);
        // Puts the measured box into the test report, so a failed placement can be judged by its
        // numbers.
        RecordProperty("picture_box", std::to_string(pic->x0) + "," + std::to_string(pic->y0) + "," +
                                          std::to_string(pic->x1) + "," + std::to_string(pic->y1));
        EXPECT_GT(pic->x0, pic->pageW / 2) << "in the right-hand column";
        // y grows downwards from the top of the page, so a top edge beyond half the height means
        // the whole picture is in the lower half.
        EXPECT_GT(pic->y0, pic->pageH / 2) << "at the foot of the page";
        EXPECT_LT(pic->x1 - pic->x0, pic->pageW / 2) << "a column wide";
        // pdftotext gives each word its own box, so the credit can't be looked up as a phrase. Its
        // last word is the one nearest the right edge.
        const auto word = wordBox(*cv.fname, page, "Quireset");
        ASSERT_TRUE(word) << "the credit is on the picture's page";
        const double midX = (pic->x0 + pic->x1) / 2, midY = (pic->y0 + pic->y1) / 2;
        EXPECT_GT(word->x0, midX) << "on the right half of the picture";
        // The point of slack here and at the top edge allows for small differences between the two
        // ways of measuring.
        EXPECT_LT(word->x1, pic->x1 + 1);
        EXPECT_LT(word->y1, midY) << "on its upper half";
        EXPECT_GT(word->y0, pic->y0 - 1);
    };
    // The checks run once the window is up, from within run. onDestroy follows even when an ASSERT
    // has left the body early.
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    // The runner refers to a local variable of this test, so it must not outlive it.
    qs::ui::setDialogRunner(oldRunner);
}
