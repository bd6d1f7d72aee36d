// The preview's tools on a virtual display: the grid settings dialog (its
// settings reach the grid drawn over the page; Cancel puts them back; the
// settings search opens it), the two reference manuals in the Manual tab, and
// the pointers from the preview to settings of the main window.
#include "core/options.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/preview/previewcontrol.h"
#include "services/base/datadir.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// The colour of a pixel of the first page shown.
std::array<int, 3> pixel(qs::PDFFileViewer& v, int x, int y)
{
    GtkWidget* img = v.boxes.empty() ? nullptr : gtk_bin_get_child(GTK_BIN(v.boxes[0]));
    GdkPixbuf* pb = img && GTK_IS_IMAGE(img) ? gtk_image_get_pixbuf(GTK_IMAGE(img)) : nullptr;
    if (!pb || x >= gdk_pixbuf_get_width(pb) || y >= gdk_pixbuf_get_height(pb))
        return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return {p[0], p[1], p[2]};
}

bool hasClass(GtkWidget* w, const char* cls)
{
    return w && gtk_style_context_has_class(gtk_widget_get_style_context(w), cls);
}

struct Window {
    qs::Options opts;
    qs::IniFile user;
    std::unique_ptr<GtkViewModel> view;
    std::ostringstream out;
    Window()
    {
        view = std::make_unique<GtkViewModel>(nullptr, &user, qs::dataDir() / "qsx2pdf", &opts);
        view->out = &out;
        EXPECT_TRUE(view->setup_ini());
    }
};

} // namespace

TEST(PreviewTools, GridDialogSettingsReachTheDrawnGrid)
{
    Window win;
    GtkViewModel& v = *win.view;
    ASSERT_TRUE(v.preview);
    qs::PreviewControl& pc = *v.preview;
    qs::PDFContentViewer& cv = pc.pdf_viewer->content();
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    v.set("c_updatePDF", Value(false), -1, false, false);

    // A blank A5 page of the data folder stands for a print.
    qs::LoadOptions o;
    o.widget = pc.dialog();
    pc.pdf_viewer->loadnshow(qs::dataDir() / "A5 page border.pdf", std::nullopt, {}, o);
    ASSERT_TRUE(cv.document);
    v.set("c_gridGraph", Value(true), -1, false, false);
    pc.showGridClicked();
    ASSERT_TRUE(cv.showgrid);
    cv.set_zoom(1.0);
    pump();

    int asked = 0;
    std::function<int(GtkDialog*)> answer;
    const auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
        ++asked;
        return answer(d);
    });
    // OK: inches, two divisions, a green major line 2 points thick.
    answer = [&](GtkDialog* d) {
        EXPECT_EQ(GTK_WIDGET(d), v.widget("dlg_gridSettings"));
        EXPECT_TRUE(gtk_widget_get_visible(v.widget("fcb_gridUnits"))) << "the dialog shows its settings";
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.widget("fcb_gridUnits")), "in");
        v.set("s_gridMinorDivisions", Value(2.0));
        v.set("col_gridMajor", Value("rgb(0,255,0)"));
        v.set("s_gridMajorThick", Value(2.0));
        gtk_widget_show_all(GTK_WIDGET(d));
        pumpUntilPainted(GTK_WIDGET(d));
        EXPECT_TRUE(qs::window::saveScreenshot(GTK_WIDGET(d), shots / "grid-settings.png"));
        return static_cast<int>(GTK_RESPONSE_OK);
    };
    const int renders = cv.renders;
    pc.adjustGridSettings();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(gtk_widget_get_visible(v.widget("dlg_gridSettings"))) << "hidden afterwards";
    EXPECT_GT(cv.renders, renders) << "OK shows the grid again";
    const qs::preview::GridSettings g = cv.gridSettings();
    EXPECT_EQ(g.units, "in");
    EXPECT_EQ(g.minorDivisions, 2);
    // The major vertical line at one inch (72.27 pt) is drawn green; the
    // minor one at half an inch is not.
    const auto major = pixel(cv, 73, 300);
    EXPECT_LT(major[0], 60);
    EXPECT_GT(major[1], 200);
    EXPECT_LT(major[2], 60);
    const auto minor = pixel(cv, 36, 300);
    EXPECT_FALSE(minor[0] < 60 && minor[1] > 200 && minor[2] < 60);
    pumpUntilPainted(pc.dialog());
    EXPECT_TRUE(qs::window::saveScreenshot(pc.dialog(), shots / "grid-overlay.png"));
    const auto shapes = qs::preview::grid(cv.pageSettings(), g, 1, cv.psize.first, cv.psize.second);

    // Cancel puts back what the dialog changed, and draws nothing new.
    answer = [&](GtkDialog*) {
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.widget("fcb_gridUnits")), "cm");
        v.set("s_gridMinorDivisions", Value(7.0));
        return static_cast<int>(GTK_RESPONSE_CANCEL);
    };
    pc.adjustGridSettings();
    EXPECT_EQ(cv.gridSettings().units, "in");
    EXPECT_EQ(cv.gridSettings().minorDivisions, 2);
    EXPECT_EQ(qs::preview::grid(cv.pageSettings(), cv.gridSettings(), 1, cv.psize.first, cv.psize.second), shapes);

    // "Defaults" fills the dialog, which stays open for OK: the button ends
    // the dialog's run with its own response, and the dialog runs again.
    int response = 0, runs = 0;
    const gulong rh = g_signal_connect(v.widget("dlg_gridSettings"), "response",
                                       G_CALLBACK(+[](GtkDialog*, int id, int* r) { *r = id; }), &response);
    answer = [&](GtkDialog*) {
        if (++runs == 1) {
            gtk_button_clicked(GTK_BUTTON(v.widget("btn_resetGrid")));
            return response;
        }
        EXPECT_EQ(std::string(gtk_combo_box_get_active_id(GTK_COMBO_BOX(v.widget("fcb_gridUnits")))), "cm");
        EXPECT_EQ(v.get("s_gridMinorDivisions").text(), "5");
        return static_cast<int>(GTK_RESPONSE_OK);
    };
    pc.adjustGridSettings();
    g_signal_handler_disconnect(v.widget("dlg_gridSettings"), rh);
    EXPECT_EQ(response, 1);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(cv.gridSettings().units, "cm");
    EXPECT_EQ(cv.gridSettings().minorDivisions, 5);
    EXPECT_EQ(cv.gridSettings().majorColour, "rgb(204,0,0)");

    // A grid setting found by the search opens the dialog.
    answer = [&](GtkDialog*) { return static_cast<int>(GTK_RESPONSE_CANCEL); };
    v.highlightwidget("s_gridMinorDivisions");
    EXPECT_EQ(asked, 5);
    qs::ui::setDialogRunner(old);
}

TEST(PreviewTools, ManualsOpenInTheManualTabAndPointersMarkSettings)
{
    Window win;
    GtkViewModel& v = *win.view;
    ASSERT_TRUE(v.preview);
    qs::PreviewControl& pc = *v.preview;
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    qs::PDFFileViewer* manual = pc.pdf_viewer->viewer("manual");
    ASSERT_TRUE(manual);
    auto* nb = GTK_NOTEBOOK(v.object("nbk_PDFviewer"));

    v.set("c_bkView", Value(true), -1, false, false);
    pc.onCatalogClicked();
    ASSERT_TRUE(manual->document) << "the catalogue is found in the build's data";
    EXPECT_GE(manual->numpages, 1);
    EXPECT_FALSE(manual->boxes.empty());
    EXPECT_EQ(&pc.pdf_viewer->current(), manual) << "the Manual tab is in view";
    EXPECT_TRUE(gtk_widget_get_visible(gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb))));
    EXPECT_FALSE(v.get("c_bkView").isSet());
    EXPECT_TRUE(gtk_widget_get_visible(pc.dialog()));
    EXPECT_EQ(manual->fname->filename(), "OrnamentsCatalogue.pdf");
    pumpUntilPainted(pc.dialog());
    EXPECT_TRUE(qs::window::saveScreenshot(pc.dialog(), shots / "manual-catalogue.png"));

    pc.onTechRefClicked();
    EXPECT_EQ(manual->fname->filename(), "QuiresetTechRef.pdf");
    EXPECT_GE(manual->numpages, 5) << "every setting of the window";
    EXPECT_TRUE(v.get("c_bkView").isSet());
    manual->show_pdf(2);
    pumpUntilPainted(pc.dialog());
    EXPECT_TRUE(qs::window::saveScreenshot(pc.dialog(), shots / "manual-techref.png"));

    // The spinner and the analysis button point at their settings.
    pc.onSpinnerClicked();
    EXPECT_TRUE(hasClass(v.widget("s_autoupdatedelay"), "highlighted"));
    pc.onAnalysisSettingsClicked();
    EXPECT_TRUE(hasClass(v.widget("s_spaceEms"), "highlighted"));
    EXPECT_EQ(v.uilevel, 6) << "both are expert settings";
}

// The grid dialog opened the first time shows the grid's defaults (no empty
// unit), offers the text block as the grid's start, and OK draws from it.
TEST(PreviewTools, GridDialogOpensAtTheDefaults)
{
    Window win;
    GtkViewModel& v = *win.view;
    qs::PreviewControl& pc = *v.preview;
    qs::PDFContentViewer& cv = pc.pdf_viewer->content();
    const fs::path shots = fs::path(QS_BINDIR) / "tests" / "mainwindow";
    const auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
        auto active = [&](const char* id) {
            const char* a = gtk_combo_box_get_active_id(GTK_COMBO_BOX(v.widget(id)));
            return std::string(a ? a : "");
        };
        EXPECT_EQ(active("fcb_gridUnits"), "cm");
        EXPECT_EQ(v.get("s_gridMinorDivisions").text(), "5");
        EXPECT_EQ(active("fcb_gridOffset"), "page");
        EXPECT_EQ(v.get("s_gridMajorThick").number(), 0.2);
        EXPECT_EQ(v.get("s_gridMinorThick").number(), 0.2);
        EXPECT_EQ(v.get("col_gridMajor").text(), "rgb(204,0,0)");
        EXPECT_EQ(v.get("col_gridMinor").text(), "rgb(98,160,234)");
        gtk_widget_show_all(GTK_WIDGET(d));
        pumpUntilPainted(GTK_WIDGET(d));
        EXPECT_TRUE(qs::window::saveScreenshot(GTK_WIDGET(d), shots / "grid-dialog.png"));
        EXPECT_TRUE(gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.widget("fcb_gridOffset")), "text"))
            << "the grid may start at the text block";
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    pc.adjustGridSettings();
    qs::ui::setDialogRunner(old);
    EXPECT_EQ(cv.gridSettings().offset, "text");
    EXPECT_EQ(cv.gridSettings().units, "cm");
}
