// The preview on a virtual display: the sample printed from the window shows
// in the preview; page entry, zoom, keys and spreads; the overlay layers and
// the layout analysis (the worst-space threshold set after the draw);
// printing through the print operation's export; a right click on a
// paragraph and "+1" changing that paragraph in the automatic re-run.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/regex.h"
#include "layout/adjlist.h"
#include "layout/layoutsteps.h"
#include "layout/parlocs.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/preview/previewmenumodel.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "services/pictures/piclist.h"
#include "support/gtkpump.h"
#include "support/menuitems.h"
#include "support/stylerows.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::menuItem;

namespace {

// Both tests copy the BSB project out of this tree into their own temporary directory, so that
// printing and edited settings do not touch the sources.
const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// Builds a key press for a handler that is called directly, without the main loop. The widget must
// be realized already, as its GdkWindow is read here. The caller releases the result with
// gdk_event_free.
GdkEventKey* keyEvent(GtkWidget* w, guint keyval, guint state)
{
    auto* ev = reinterpret_cast<GdkEventKey*>(gdk_event_new(GDK_KEY_PRESS));
    // gdk_event_free drops a reference on the event's window, so the event has to own one; without
    // the g_object_ref the widget's window would lose a reference with each freed event.
    ev->window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    ev->keyval = keyval;
    ev->state = state;
    return ev;
}

} // namespace

// Copies the sample, builds the view model and hands all the checks to a callback that runs once
// the window is shown. The steps lean on each other: the first print supplies the PDF and the
// layout data that the page, zoom, overlay and menu checks read, and the "+1" at the end triggers
// a second print that is compared with the first.
TEST(Preview, SampleFromTheWindowPagesZoomSpreadsOverlaysAndPlusOneLine)
{
    qs::registerRunJob();
    qs::registerScriptSnippets();
    qs::registerPdfFinisher();
    qs::registerLayoutSteps();
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::Options opts;
    qs::IniFile user;
    // The project list, user settings and options are passed by address. They are declared before
    // the view model and so are destroyed after it.
    GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    std::ostringstream out;
    v.out = &out;
    ASSERT_TRUE(v.setup_ini());
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    qs::JobStarter starter(qs::dataDir(), qs::dataDir() / "qsx2pdf", opts);
    // Screenshots go under the build directory and not into the temporary project.
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    // A dialog the runs would raise is answered, and recorded.
    std::vector<std::string> dialogs;
    // Answers OK at once in place of waiting for a user, and keeps the title, or "?" when there is
    // none. The previous runner is kept because this one captures a local vector by reference and
    // has to be replaced before the test returns.
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* t = gtk_window_get_title(GTK_WINDOW(d));
        dialogs.push_back(t ? t : "?");
        return static_cast<int>(GTK_RESPONSE_OK);
    });

    // ASSERT macros end the enclosing function with a plain return, so this lambda returns
    // nothing, and a failure leaves it alone and not the whole test. The caller can then still
    // close the window and restore the dialog runner.
    auto body = [&](GtkViewModel& gv) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "RUT");
        // A short delay, so that the wait for the automatic re-run near the end stays brief.
        gv.set("s_autoupdatedelay", Value(0.5), -1, false, false);
        pump();
        qs::PreviewControl& pc = *gv.preview;
        qs::PDFContentViewer& cv = pc.pdf_viewer->content();

        // The print run from the window ends in the preview.
        pc.requestPrint();
        pump();
        ASSERT_TRUE(cv.document) << out.str();
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("dlg_preview")));
        EXPECT_GE(cv.numpages, 2);
        ASSERT_TRUE(cv.parlocs && !cv.parlocs->isEmpty()) << "layout data read with the PDF";
        EXPECT_FALSE(cv.boxes.empty());
        EXPECT_GT(cv.renders, 0);
        char* title = nullptr;
        // g_object_get hands back a newly allocated copy of the title, which is why it is freed
        // below.
        g_object_get(gv.object("dlg_preview"), "title", &title, nullptr);
        EXPECT_NE(std::string(title).find(cv.fname->filename().string()), std::string::npos) << title;
        g_free(title);
        EXPECT_FALSE(gv.getText("l_pdfPgCount").empty());
        EXPECT_FALSE(gtk_widget_get_visible(gtk_notebook_get_nth_page(GTK_NOTEBOOK(gv.object("nbk_PDFviewer")), 1)))
            << "no cover: its tab is hidden";

        // Page entry: folio 2 goes to its page index; a letter to folio 1.
        gv.set("c_bkView", Value(false), -1, false, false);
        gv.set("t_pgNum", Value("2"), -1, false, false);
        pc.onPgNumChanged();
        // The page index and the folio are separate numbers: the index is compared with what
        // getpnum gives for folio 2, the folio with 2 itself.
        EXPECT_EQ(cv.current_index, cv.getpnum(2, 2));
        EXPECT_EQ(cv.current_page, 2);
        gv.set("t_pgNum", Value("x"), -1, false, false);
        pc.onPgNumChanged();
        EXPECT_EQ(gv.getText("t_pgNum"), "1");

        // Zoom: 100 %, then Control+"=" steps to 120 %, the field follows.
        pc.onZoom100Clicked();
        EXPECT_DOUBLE_EQ(cv.zoomLevel, 1.0);
        EXPECT_EQ(gv.get("s_pdfZoomLevel").tryNumber(), 100);
        // The handler is called directly, so its effect can be read on the next line. The zoom
        // goes from 1.0 to 1.2, and the percentage field has to show 120 without being set here.
        GdkEventKey* k = keyEvent(cv.hbox, GDK_KEY_equal, GDK_CONTROL_MASK);
        EXPECT_TRUE(cv.on_key_press_event(k));
        gdk_event_free(reinterpret_cast<GdkEvent*>(k));
        EXPECT_NEAR(cv.zoomLevel, 1.2, 1e-9);
        EXPECT_EQ(gv.get("s_pdfZoomLevel").tryNumber(), 120);
        k = keyEvent(cv.hbox, GDK_KEY_Page_Down, 0);
        cv.on_key_press_event(k);
        gdk_event_free(reinterpret_cast<GdkEvent*>(k));
        // The rejected "x" had sent the preview back to folio 1 and book view is off, so one Page
        // Down ends on index 2.
        EXPECT_EQ(cv.current_index, 2);
        // The zoom field: 1000 % shows 800 %.
        gv.set("s_pdfZoomLevel", Value(1000.0), -1, false, false);
        pc.onZoomLevelChanged();
        EXPECT_LE(cv.zoomLevel, 8.0);
        pc.onZoom100Clicked();

        // Book view: index 2 shows 2 and 3 side by side.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_bkView")), TRUE);
        pump();
        cv.show_pdf(2);
        EXPECT_TRUE(cv.spread_mode);
        // Index 2 needs a page 3 beside it. With three pages or more there are two boxes; a
        // two-page document leaves one.
        EXPECT_EQ(cv.boxes.size(), cv.numpages >= 3 ? 2u : 1u);
        pc.onNavigatePageClicked(gv.widget("btn_page_first"));
        // The first page stands alone even in book view, hence one box.
        EXPECT_EQ(cv.current_index, 1);
        EXPECT_EQ(cv.boxes.size(), 1u);

        // Every overlay, and the analysis: with the threshold 0 the worst
        // spaces are drawn and the threshold is set only after the draw.
        pc.pdf_viewer->set("showgrid", true);
        pc.pdf_viewer->set("showguides", true);
        pc.pdf_viewer->set("showrects", true);
        // Flags are addressed by name, and an unknown name throws, so a misspelt flag cannot pass
        // unnoticed.
        EXPECT_THROW(pc.pdf_viewer->set("nosuchflag", true), std::runtime_error);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_layoutAnalysis")), TRUE);
        pump();
        EXPECT_TRUE(cv.showanalysis);
        // Sets up a draw that must find its own threshold: 0 means none is set, and the list of
        // worst spaces is emptied so that it is gathered again. The 9.0 in the field is a marker
        // that shows when the field gets written.
        cv.spacethreshold = 0;
        cv.badspaces.reset();
        gv.set("s_spaceEms", Value(9.0), -1, false, false);
        cv.show_pdf(2);
        // Pages without bad spaces leave nothing to check. Otherwise the draw has only noted the
        // value in pendingSpaceEms; the field still reads 9.0 until the main loop runs, and then
        // holds a smaller value.
        if (cv.badspaces && !cv.badspaces->empty()) {
            EXPECT_EQ(gv.get("s_spaceEms").tryNumber(), 9.0) << "not changed inside the draw";
            EXPECT_TRUE(cv.pendingSpaceEms);
            pump();
            EXPECT_LT(*gv.get("s_spaceEms").tryNumber(), 9.0);
            EXPECT_GT(cv.spacethreshold, 0);
        }
        EXPECT_FALSE(gtk_widget_get_visible(gtk_notebook_get_nth_page(GTK_NOTEBOOK(gv.object("nbk_PDFviewer")), 3)))
            << "a reload keeps the empty tabs hidden";
        // A preview option changed on the expert page (as its spin button
        // does) redraws the analysis with the new value.
        {
            // Both counts are taken before the spin button changes. The redraw comes later from
            // the main loop, so the test waits for the render count to rise before it reads the
            // new threshold and page count.
            const int rendered = cv.renders;
            const std::size_t wide = cv.spacepages.size();
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_spaceEms")), 0.1);
            ASSERT_TRUE(pumpUntil([&] { return cv.renders > rendered; })) << "no redraw";
            EXPECT_DOUBLE_EQ(cv.spacethreshold, 0.1);
            EXPECT_GE(cv.spacepages.size(), wide) << "a lower threshold marks no fewer pages";
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_shrinktextstep")), 4);
            ASSERT_TRUE(pumpUntil([&] { return cv.shrinkStep == 4; }));
        }
        pc.set_preview_pages(cv.numpages);
        // The window has to be painted before it is captured, or the screenshot could show it
        // without the overlays.
        pumpUntilPainted(gv.widget("dlg_preview"));
        EXPECT_TRUE(qs::window::saveScreenshot(gv.widget("dlg_preview"), shots / "preview-overlays.png"));

        // Paragraph boxes stand on the print's own paragraphs: the layout
        // data in TeX points are drawn on the page in PDF points, so the
        // bottom edge of each box lies under its last line, not across it.
        {
            // Single pages make boxes[0] the current page, and with the grid and guides off their
            // lines cannot be taken for the edge of a paragraph box in the pixel test.
            gv.set("c_bkView", Value(false), -1, false, false);
            pc.pdf_viewer->set("showgrid", false);
            pc.pdf_viewer->set("showguides", false);
            cv.setShowParaBoxes(true);
            pump();
            const int pg = cv.current_index.value_or(1);
            GtkWidget* img = cv.boxes.empty() ? nullptr : gtk_bin_get_child(GTK_BIN(cv.boxes[0]));
            GdkPixbuf* pb = img && GTK_IS_IMAGE(img) ? gtk_image_get_pixbuf(GTK_IMAGE(img)) : nullptr;
            ASSERT_TRUE(pb);
            // Pixels for each TeX point: 72.27 TeX points and 72 PDF points both make an inch, and
            // zoom 1.0 draws one pixel for a PDF point. At that zoom 100 TeX points become about
            // 99.6 pixels.
            const double k = 72.0 / 72.27 * cv.zoomLevel;
            int probed = 0;
            for (const auto& it : cv.parlocs->items)
                for (const qs::ParRect& r : it->rects) {
                    // Pictures, other pages and narrow boxes are passed over. A box of 100 TeX
                    // points still gives about 95 columns at zoom 1.0, enough for a majority to
                    // mean something.
                    if (it->figure || r.pagenum != pg || r.xend - r.xstart < 100)
                        continue;
                    // The row of the drawn bottom edge is mostly the box's blue.
                    const int y = static_cast<int>(std::lround((cv.psize.second / (72.0 / 72.27) - r.yend) * k));
                    int blue = 0, n = 0;
                    // Two pixels are left out at either end to keep clear of the corners. n counts
                    // the columns looked at.
                    for (int x = static_cast<int>(r.xstart * k) + 2; x < static_cast<int>(r.xend * k) - 2; ++x, ++n) {
                        bool b = false;
                        // The rows just above and below are read too, so a rounding difference of
                        // one pixel does not matter. A column counts once, however many of its
                        // three rows are blue.
                        for (int row = y - 1; row <= y + 1; ++row) {
                            // Rows in a pixbuf can be padded, so the row offset uses the rowstride
                            // and not width times channels.
                            const guchar* p = gdk_pixbuf_get_pixels(pb) + row * gdk_pixbuf_get_rowstride(pb) +
                                              x * gdk_pixbuf_get_n_channels(pb);
                            // Blue must exceed red by more than 20. White paper and black text
                            // have equal channels and do not count.
                            b = b || p[2] > p[0] + 20;
                        }
                        blue += b;
                    }
                    // More than half the columns must be blue: with 95 columns, 48 pass and 47 do
                    // not.
                    EXPECT_GT(blue * 2, n) << it->ref << " at row " << y << " zoom " << cv.zoomLevel;
                    ++probed;
                }
            // Guards against a loop that skipped every box and so checked nothing: at least three
            // must have been probed.
            EXPECT_GT(probed, 2);
            cv.setShowParaBoxes(false);
        }

        // Printing through the print operation's export.
        EXPECT_TRUE(cv.print_document(tmp.path / "printed.pdf"));
        // A PDF file begins with these four bytes, so this shows that the export wrote a document
        // and not just an empty file.
        EXPECT_EQ(qs::readFileBytes(tmp.path / "printed.pdf").substr(0, 4), "%PDF");

        // Save as: ".pdf" is added and the folder remembered.
        fs::create_directories(tmp.path / "copies");
        pc.onSavePDFasClicked(tmp.path / "copies" / "mine");
        EXPECT_TRUE(fs::exists(tmp.path / "copies" / "mine.pdf"));
        EXPECT_EQ(user.get("init", "saveasfolder", ""), (tmp.path / "copies").string());

        // A right click on a paragraph of several lines, then "+1".
        gv.set("c_bkView", Value(false), -1, false, false);
        pc.pdf_viewer->set("showgrid", false);
        pc.pdf_viewer->set("showguides", false);
        qs::ParItem* target = nullptr;
        const qs::ParRect* rect = nullptr;
        // Takes the first text paragraph of four lines or more whose reference has a verse part. A
        // single rectangle means that it is not split over columns or pages, so the middle of that
        // rectangle lies inside the paragraph.
        for (const auto& it : cv.parlocs->items)
            if (!it->figure && it->lines >= 4 && it->ref.find('.') != std::string::npos && it->rects.size() == 1) {
                target = it.get();
                rect = &it->rects[0];
                break;
            }
        ASSERT_TRUE(target);
        // Copied by value, because target and rect point into layout data that belong to the
        // current PDF. The re-run loads new data, after which neither pointer may be used.
        const std::string ref = target->ref;
        const int lines = target->lines;
        cv.show_pdf(rect->pagenum);
        // The click goes to the centre of the box, with the height turned round as above. On a
        // page 720 high, a box from 500 down to 400 has its middle at 450, so y is 270 at zoom
        // 1.0. The factor between TeX and PDF points is left out here: it shifts the point by
        // under half a percent.
        const double x = (rect->xstart + rect->xend) / 2 * cv.zoomLevel;
        const double y = (cv.psize.second - (rect->ystart + rect->yend) / 2) * cv.zoomLevel;
        GtkWidget* menu = cv.contextMenuAt(cv.boxes[0], x, y);
        ASSERT_TRUE(menu) << ref;
        GtkWidget* plus = menuItem(menu, "Expand +1 line");
        ASSERT_TRUE(plus);
        // Activating the item emits its signal directly, so the menu need not be popped up and the
        // handler has finished when the call returns.
        gtk_menu_item_activate(GTK_MENU_ITEM(plus));
        // The first three characters of the reference are the book code: "RUT2.3" gives "RUT". The
        // cast yields null if the view returns another kind of list, which the next line catches.
        auto* list = dynamic_cast<qs::AdjList*>(gv.get_adjlist(ref.substr(0, 3)));
        ASSERT_TRUE(list);
        const auto info = list->getinfo(qs::AdjList::Target(ref));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->stretch, "1");
        EXPECT_TRUE(cv.timer_id) << "the automatic update waits for the quiet time";
        g_object_unref(menu);
        // The quiet time passes: the re-run prints and shows the new PDF.
        const int before = cv.loads;
        pumpUntil([&] { return cv.loads > before; });
        ASSERT_GT(cv.loads, before) << out.str();
        const qs::ParItem* after = nullptr;
        for (const auto& it : cv.parlocs->items)
            if (it->ref == ref && !it->figure)
                after = it.get();
        ASSERT_TRUE(after);
        // The expected count comes from the first print, so the test does not depend on how many
        // lines the sample's paragraph has.
        EXPECT_EQ(after->lines, lines + 1) << ref;
        cv.show_pdf(after->rects.front().pagenum);
        pumpUntilPainted(gv.widget("dlg_preview"));
        EXPECT_TRUE(qs::window::saveScreenshot(gv.widget("dlg_preview"), shots / "preview-plus-one.png"));
    };
    // A failed assertion ends the body; the window closes in every case.
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(&starter);
    qs::ui::setDialogRunner(oldRunner);
    // The message is evaluated only when the check fails, that is when the vector has an entry, so
    // front() is not called on an empty one.
    EXPECT_TRUE(dialogs.empty()) << dialogs.front();
}

// A picture's menu and a paragraph's: a new anchor (checked while typed)
// moves the picture in the re-run and a second click still finds it; the
// styles shortcuts select their marker; SpeedSlice prints only the slice;
// the print dialog starts from the last print's settings.
TEST(Preview, NewAnchorStylesSpeedSliceAndPrinterSettings)
{
    qs::registerRunJob();
    qs::registerScriptSnippets();
    qs::registerPdfFinisher();
    qs::registerLayoutSteps();
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.path / "BSB";
    fs::copy(kSampleTree / "BSB", prj, fs::copy_options::recursive);
    const fs::path cfg = prj / "shared/quireset/Default";
    fs::create_directories(prj / "figures");
    const auto drawn = qs::call({QS_SAMPLEPICS, (prj / "figures").string(), "1", "600", "420"});
    // Stops here with the program's output if the pictures were not drawn, since the picture list
    // below names one of them.
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    std::string c = qs::readFileBytes(cfg / "quireset.cfg");
    // Puts the setting straight after the section header. If the pattern did not match, the text
    // would come back unchanged and the picture could be absent from the layout data that the
    // anchor step needs.
    c = inkstave::Regex(R"(\[document\]\n)").sub("[document]\nifinclfigs = True\n", c);
    tmp.write(cfg / "quireset.cfg", c);
    // Pictures of a book not printed list before Ruth's, more than the
    // picture list shows at once.
    std::string piclist;
    // Writes forty lines that all use the same image; the second is anchored at GEN 1.2 with the
    // caption "Day 2" and the reference 1:2. The book printed is Ruth, so these fill the list
    // without appearing in the PDF.
    for (int v = 1; v <= 40; ++v)
        piclist += "GEN 1." + std::to_string(v) + " Day " + std::to_string(v) +
                   "|src=\"ab00001.jpg\" size=\"col\" pgpos=\"tl\" ref=\"1:" + std::to_string(v) + "\"\n";
    tmp.write(cfg / "BSB-Default.piclist",
              piclist +
                  "RUT 1.1 Naomi and her daughters-in-law|src=\"ab00001.jpg\" size=\"col\" pgpos=\"tl\" ref=\"1:1\"\n");
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::Options opts;
    qs::IniFile user;
    // Two settings that stand for an earlier print. The second is an extra key, there to show at
    // the end that printing keeps entries it does not use.
    user.set("printer", "printer", "Test Printer");
    user.set("printer", "quireset-kept", "yes");
    GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    std::ostringstream out;
    v.out = &out;
    ASSERT_TRUE(v.setup_ini());
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    qs::JobStarter starter(qs::dataDir(), qs::dataDir() / "qsx2pdf", opts);
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";

    // The dialogs are answered by what each step puts here.
    std::map<std::string, std::function<int(GtkViewModel&)>> answers;
    std::vector<std::string> unexpected;
    // Null until the body starts. The runner uses it only for dialogs that have an answer, and
    // answers are added after it has been set.
    GtkViewModel* gvp = nullptr;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* n = gtk_buildable_get_name(GTK_BUILDABLE(d));
        const std::string name = n ? n : "?";
        // A dialog that no step expects is cancelled so that the run goes on, and its name is kept
        // for the check at the end.
        if (!answers.count(name)) {
            unexpected.push_back(name);
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        }
        return answers[name](*gvp);
    });

    auto body = [&](GtkViewModel& gv) {
        gvp = &gv;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "RUT");
        gv.set("s_autoupdatedelay", Value(0.5), -1, false, false);
        pump();
        qs::PreviewControl& pc = *gv.preview;
        qs::PDFContentViewer& cv = pc.pdf_viewer->content();
        gv.set("c_bkView", Value(false), -1, false, false);
        // The dialogs serve the lowest interface level too.
        gv.setUIlevel(2);
        pc.requestPrint();
        pump();
        ASSERT_TRUE(cv.document && cv.parlocs) << out.str();
        cv.set_zoom(1.0);
        // Waits for the automatic re-run after an edit.
        auto awaitRerun = [&](int before) { return pumpUntil([&] { return cv.loads > before; }); };
        // Returns a pointer into the current layout data, or null. It holds until the next load,
        // so the steps search again after each print. Items without a rectangle are skipped
        // because menuOf reads the first one.
        auto find = [&](auto pred) -> qs::ParItem* {
            for (const auto& it : cv.parlocs->items)
                if (!it->rects.empty() && pred(*it))
                    return it.get();
            return nullptr;
        };
        // The menu of an item, opened where it stands on its page.
        auto menuOf = [&](const qs::ParItem& it) {
            const qs::ParRect& r = it.rects.front();
            cv.show_pdf(r.pagenum);
            const double x = (r.xstart + r.xend) / 2 * cv.zoomLevel;
            const double y = (cv.psize.second - (r.ystart + r.yend) / 2) * cv.zoomLevel;
            return cv.contextMenuAt(cv.boxes[0], x, y);
        };

        // ---- Change Anchor Ref -----------------------------------------------------------
        qs::ParItem* fig = find([](const qs::ParItem& it) { return it.figure; });
        ASSERT_TRUE(fig) << "the picture is in the layout data";
        EXPECT_EQ(qs::preview::figAnchor(fig->ref), "RUT 1.1");
        GtkWidget* menu = menuOf(*fig);
        ASSERT_TRUE(menu);
        ASSERT_TRUE(menuItem(menu, "Anchored at: RUT 1.1"));
        std::vector<std::string> messages;
        // Runs inside the menu activation below, in place of the user. The dialog opens with the
        // current anchor and OK disabled, since nothing has changed yet.
        answers["dlg_newAnchor"] = [&](GtkViewModel& m) {
            GtkEntry* e = GTK_ENTRY(m.object("t_newAnchor"));
            EXPECT_STREQ(gtk_entry_get_text(e), "RUT 1.1");
            EXPECT_FALSE(gtk_widget_get_sensitive(m.widget("btn_anc_ok")));
            for (const char* id : {"t_newAnchor", "l_newAnchorMsg", "btn_anc_ok", "btn_anc_cancel"})
                EXPECT_TRUE(gtk_widget_get_visible(m.widget(id))) << id;
            // Typed text is checked on each key release.
            for (const char* typed : {"RUT1.5", "RUT 1.1", "RUT 1:5"}) {
                gtk_entry_set_text(e, typed);
                cv.onAnchorKeyRelease();
                messages.push_back(m.getText("l_newAnchorMsg"));
            }
            EXPECT_STREQ(gtk_entry_get_text(e), "RUT 1.5");
            EXPECT_TRUE(gtk_widget_get_sensitive(m.widget("btn_anc_ok")));
            // The replaced runner does not show dialogs, so it is shown here for the screenshot.
            gtk_widget_show(m.widget("dlg_newAnchor"));
            pumpUntilPainted(m.widget("dlg_newAnchor"));
            EXPECT_TRUE(qs::window::saveScreenshot(m.widget("dlg_newAnchor"), shots / "preview-new-anchor.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "Change Anchor Ref")));
        g_object_unref(menu);
        EXPECT_TRUE(cv.timer_id) << "the automatic update waits for the quiet time";
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], "Invalid Anchor; use format: JHN 3.16");
        EXPECT_EQ(messages[1], "There is a picture at that verse.\nChoose a different verse as anchor.");
        EXPECT_EQ(messages[2], "");
        ASSERT_TRUE(gv.picinfos);
        EXPECT_EQ(gv.picinfos->find({{"anchor", "RUT 1.5"}}).size(), 1u);
        // The edit also changes the reference in the layout data already loaded, which is what
        // lets the next click find the picture while the old PDF is still on view.
        EXPECT_EQ(qs::preview::figAnchor(fig->ref), "RUT 1.5");
        // A second click before the re-run finds the picture at its new anchor.
        menu = menuOf(*fig);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menuItem(menu, "Anchored at: RUT 1.5"));
        EXPECT_FALSE(menuItem(menu, "Image Anchor Not Found"));
        // The caption style: the Styles page with \fig selected.
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "Edit Caption Style")));
        g_object_unref(menu);
        auto selectedStyle = [&] { return qs::testing::selectedStyle(gv); };
        auto mainPage = [&] {
            GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
            return gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb));
        };
        EXPECT_EQ(mainPage(), gv.widget("tb_StyleEditor"));
        EXPECT_EQ(selectedStyle(), "fig");
        // The second click dropped the pending update (a click within the
        // quiet time does): the preview's Print runs it.
        cv.timer_id.stop();
        int loads = cv.loads;
        cv.on_update_pdf();
        pump();
        ASSERT_GT(cv.loads, loads) << out.str();
        // Both searches are needed: the first shows the picture at its new anchor, the second that
        // it has not stayed at the old one as well.
        EXPECT_TRUE(find([](const qs::ParItem& it) {
            return it.figure && qs::preview::figAnchor(it.ref) == "RUT 1.5";
        })) << "the re-run prints the picture at its new anchor";
        EXPECT_FALSE(
            find([](const qs::ParItem& it) { return it.figure && qs::preview::figAnchor(it.ref) == "RUT 1.1"; }));

        // ---- Edit Style ------------------------------------------------------------------
        qs::ParItem* par = find([](const qs::ParItem& it) { return !it.figure && it.ref == "RUT2.3"; });
        ASSERT_TRUE(par);
        // The menu item's label contains the marker, so the lookup of "Edit Style \p" depends on
        // this.
        ASSERT_EQ(par->mrk, "p");
        menu = menuOf(*par);
        ASSERT_TRUE(menu);
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "Edit Style \\p")));
        g_object_unref(menu);
        EXPECT_EQ(mainPage(), gv.widget("tb_StyleEditor"));
        EXPECT_EQ(selectedStyle(), "p");
        pumpUntilPainted(gv.mw);
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shots / "preview-edit-style.png"));

        // ---- Show Details ----------------------------------------------------------------
        fig = find([](const qs::ParItem& it) { return it.figure; });
        ASSERT_TRUE(fig);
        menu = menuOf(*fig);
        ASSERT_TRUE(menu);
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "Show Details...")));
        g_object_unref(menu);
        EXPECT_EQ(mainPage(), gv.widget("tb_Pictures"));
        EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(gv.object("nbk_PicList"))), 1);
        // Its row alone is selected, in sight among the forty listed before.
        {
            ASSERT_TRUE(gv.picListView);
            GtkTreeView* tv = gv.picListView->tree();
            pumpUntilPainted(gv.mw);
            GtkTreeModel* model = nullptr;
            // The list and its paths belong to the caller. The row number is copied out as an
            // integer because the checks further down need it after the paths are freed.
            GList* sel = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tv), &model);
            ASSERT_EQ(g_list_length(sel), 1u);
            GtkTreePath* path = static_cast<GtkTreePath*>(sel->data);
            const int row = gtk_tree_path_get_indices(path)[0];
            GtkTreeIter iter;
            gchar* anchor = nullptr;
            ASSERT_TRUE(gtk_tree_model_get_iter(model, &iter, path));
            gtk_tree_model_get(model, &iter, qs::window::pcAnchor, &anchor, -1);
            EXPECT_STREQ(anchor, "RUT 1.5");
            g_free(anchor);
            g_list_free_full(sel, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
            // The picture list keeps its own record of the selection, which has to agree with the
            // one GTK reports.
            EXPECT_EQ(gv.picListView->rows().selected(), std::vector<int>{row});
            EXPECT_EQ(gv.getText("t_plAnchor"), "RUT 1.5") << "the form shows the picture";
            // (The list scrolls once it is laid out: wait for the row to come in sight.)
            const auto inSight = [&] {
                GtkTreePath *a = nullptr, *b = nullptr;
                if (!gtk_tree_view_get_visible_range(tv, &a, &b))
                    return false;
                const bool in = row >= gtk_tree_path_get_indices(a)[0] && row <= gtk_tree_path_get_indices(b)[0];
                gtk_tree_path_free(a);
                gtk_tree_path_free(b);
                return in;
            };
            pumpUntil(inSight);
            GtkTreePath *first = nullptr, *last = nullptr;
            ASSERT_TRUE(gtk_tree_view_get_visible_range(tv, &first, &last));
            EXPECT_GE(row, gtk_tree_path_get_indices(first)[0]);
            EXPECT_LE(row, gtk_tree_path_get_indices(last)[0]);
            // A list tall enough to show every row would meet the two checks above without
            // scrolling; a first visible row above 0 rules that out.
            EXPECT_GT(gtk_tree_path_get_indices(first)[0], 0) << "the list scrolled to the row";
            gtk_tree_path_free(first);
            gtk_tree_path_free(last);
            EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shots / "preview-show-details.png"));
        }

        // ---- SpeedSlice ------------------------------------------------------------------
        gv.setUIlevel(2);
        // The dialog is filled from the clicked paragraph: its reference "RUT2.3" appears as "RUT
        // 2:3", and the empty marker field takes "p".
        answers["dlg_slice4speed"] = [&](GtkViewModel& m) {
            EXPECT_EQ(m.getText("t_sliceRef"), "RUT 2:3");
            EXPECT_EQ(m.getText("t_sliceWord"), "");
            EXPECT_EQ(m.getText("t_sliceMkr"), "p") << "the paragraph's marker when none was set";
            for (const char* id : {"t_sliceRef", "t_sliceWord", "t_sliceMkr", "s_sliceLength", "btn_slice_ok"})
                EXPECT_TRUE(gtk_widget_get_visible(m.widget(id))) << id;
            EXPECT_TRUE(gtk_widget_get_visible(gtk_grid_get_child_at(GTK_GRID(m.object("gr_slice4speed")), 0, 1)))
                << "the row's label";
            m.set("t_sliceWord", Value("departed"), -1, false, false);
            m.set("s_sliceLength", Value(1.0), -1, false, false);
            gtk_widget_show(m.widget("dlg_slice4speed"));
            pumpUntilPainted(m.widget("dlg_slice4speed"));
            EXPECT_TRUE(qs::window::saveScreenshot(m.widget("dlg_slice4speed"), shots / "preview-speedslice.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        menu = menuOf(*par);
        ASSERT_TRUE(menu);
        loads = cv.loads;
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "SpeedSlice")));
        g_object_unref(menu);
        // The reference outlives the dialog because the delayed print still has to read it; once
        // that print is done it is expected to be empty.
        EXPECT_EQ(gv.getText("t_sliceRef"), "RUT 2:3");
        ASSERT_TRUE(awaitRerun(loads)) << out.str();
        // The "-" sends the text to standard output, where it is searched: the chosen word must be
        // there, and words from elsewhere in the book must not.
        const auto text = qs::call({"pdftotext", cv.fname->string(), "-"});
        ASSERT_EQ(text.status, 0);
        EXPECT_NE(text.output.find("departed"), std::string::npos) << text.output;
        for (const char* gone : {"prominent", "Orpah", "threshing"})
            EXPECT_EQ(text.output.find(gone), std::string::npos) << gone << " is outside the slice";
        // The slice held for that print only: the next one is whole again.
        EXPECT_EQ(gv.getText("t_sliceRef"), "");
        loads = cv.loads;
        pc.requestPrint();
        ASSERT_TRUE(awaitRerun(loads)) << out.str();
        EXPECT_NE(qs::call({"pdftotext", cv.fname->string(), "-"}).output.find("Orpah"), std::string::npos);
        // Cancel empties the slice reference: the next print is whole again.
        answers["dlg_slice4speed"] = [](GtkViewModel&) { return static_cast<int>(GTK_RESPONSE_CANCEL); };
        // Two prints have loaded since par was last set, so it is looked up again. Any paragraph
        // with the marker "p" will do for the cancel case.
        par = find([](const qs::ParItem& it) { return !it.figure && it.mrk == "p"; });
        ASSERT_TRUE(par);
        menu = menuOf(*par);
        ASSERT_TRUE(menu);
        gtk_menu_item_activate(GTK_MENU_ITEM(menuItem(menu, "SpeedSlice")));
        g_object_unref(menu);
        EXPECT_EQ(gv.getText("t_sliceRef"), "");
        // Keeps an update that may still be pending from starting a re-run during the printing
        // below.
        cv.timer_id.stop();

        // ---- Printing starts from the last print's settings, and keeps them ----------
        EXPECT_TRUE(cv.print_document(tmp.path / "printed.pdf"));
        EXPECT_EQ(user.get("printer", "printer", ""), "Test Printer");
        EXPECT_EQ(user.get("printer", "quireset-kept", ""), "yes");
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(&starter);
    // The runner captures locals of this test by reference, so the previous one is put back before
    // they go out of scope.
    qs::ui::setDialogRunner(oldRunner);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
}
