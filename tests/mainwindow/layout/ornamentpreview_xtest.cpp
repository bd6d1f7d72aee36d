// The border dialog's preview of a border of ornaments at the macros'
// default thickness, 0.5 pt, on a virtual display: the motif shows (a band
// in which ink and paper alternate), not a plain line.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/styles/stylelist.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::runUntil;

TEST(OrnamentPreview, ThinBandShowsItsMotif)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6").realDialogs());
    int inkRuns = 0, band = 0;
    w.v->onShown = [&](GtkViewModel& v) {
        v.setPrjid("BSB", "");
        pump();
        qs::window::showMainPage(v, "tb_StyleEditor");
        ASSERT_TRUE(runUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(v.widget("tv_Styles"))), &it);
        }));
        ASSERT_TRUE(qs::window::selectStyleMarker(v, "textborder"));
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            if (GTK_WIDGET(d) != v.widget("dlg_borders"))
                return GTK_RESPONSE_OK;
            return qs::testing::answerByClicks(
                d,
                [&] {
                    gtk_combo_box_set_active_id(GTK_COMBO_BOX(v.widget("fcb_sbBorderStyle")), "ornaments");
                    qs::testing::typeOver(v.widget("s_sbBorderWidth"), "0.5");
                    qs::testing::pressKey(GDK_KEY_Return);
                    GtkWidget* top = v.widget("oT");
                    runUntil([&] { return gtk_widget_get_allocated_height(top) > 1; });
                    band = gtk_widget_get_allocated_height(top);
                    // Along the middle of the top band: runs of ink between
                    // paper, as motifs make; a line is one run.
                    GdkPixbuf* pb = qs::window::drawnWidget(GTK_WIDGET(d));
                    int x0 = 0, y0 = 0;
                    gtk_widget_translate_coordinates(top, GTK_WIDGET(d), 0, band / 2, &x0, &y0);
                    const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
                    bool wasInk = false;
                    for (int x = x0; x < x0 + gtk_widget_get_allocated_width(top); ++x) {
                        const guchar* p = gdk_pixbuf_get_pixels(pb) + y0 * rs + x * n;
                        const bool ink = p[0] < 128 && p[1] < 128 && p[2] < 128;
                        inkRuns += ink && !wasInk;
                        wasInk = ink;
                    }
                    gdk_pixbuf_save(pb,
                                    (std::string(QS_BINDIR) + "/tests/mainwindow/ornament-preview-thin.png").c_str(),
                                    "png", nullptr, nullptr);
                    g_object_unref(pb);
                },
                GTK_RESPONSE_CANCEL);
        });
        bringIntoView(v.widget("btn_sbBorderDia"));
        ASSERT_TRUE(click(v.widget("btn_sbBorderDia")));
        qs::ui::setDialogRunner(nullptr);
        v.onDestroy();
    };
    w.v->run(w.starter.get());
    EXPECT_GE(band, 6) << "the band a motif needs";
    EXPECT_GE(inkRuns, 3) << "motifs, not a line";
}
