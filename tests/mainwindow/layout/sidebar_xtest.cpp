// The border and image dialogs of the box styles on a virtual display over
// the sample: the border dialog's preview follows each value, OK writes the
// style sheet (never a locked one), and the text border chosen there is
// drawn round the text of the printed page, its ornaments too.
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/layout/sidebardialogs.h"
#include "mainwindow/projects/projectrules.h"
#include "mainwindow/styles/stylelist.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "support/gtkpump.h"
#include "support/pagedraws.h"
#include "support/printrun.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "support/wordboxes.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// The window on a copy of the sample at the expert's interface level.
struct ExpertWindow : qs::testing::SampleWindow {
    ExpertWindow() : SampleWindow(Setup().level("6").realDialogs()) {}
};

// A preview part's drawn size: nothing while it is hidden.
GtkAllocation allocation(GtkViewModel& v, const char* id)
{
    GtkAllocation a{};
    if (gtk_widget_get_visible(v.widget(id)))
        gtk_widget_get_allocation(v.widget(id), &a);
    return a;
}

// A preview part's size (width or height) once the box is laid out as
// expected: laying out waits for the window's next frame.
int laidOut(GtkViewModel& v, const char* id, int GtkAllocation::*size, int want)
{
    pumpUntil([&] { return allocation(v, id).*size == want; });
    return allocation(v, id).*size;
}

void setSpin(GtkViewModel& v, const char* id, double x)
{
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(v.object(id)), x);
    pump();
}

std::string styleValue(GtkViewModel& v, const std::string& mkr, const std::string& key)
{
    const auto val = v.styleEditor->getval(mkr, key, std::nullopt, false, true);
    return val ? qs::styleValueText(*val) : "";
}

// Red pixels (the border colour) of a rendered page.
bool isRed(const guchar* p)
{
    return p[0] > 150 && p[1] < 90 && p[2] < 90;
}

} // namespace

TEST(DeskSidebars, BorderDialogPreviewFollowsValuesAndTheBorderIsPrinted)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const fs::path cfgdir = w.tmp.path / "BSB" / "shared" / "quireset" / "Default";
    const fs::path shots = std::getenv("QS_SHOTS") ? fs::path(std::getenv("QS_SHOTS")) : fs::path();
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        pumpUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(gv.widget("tv_Styles"))), &it);
        });
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "textborder"));
        pump();

        int runs = 0;
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            ++runs;
            EXPECT_EQ(GTK_WIDGET(d), gv.widget("dlg_borders"));
            gtk_window_move(GTK_WINDOW(d), 0, 0);
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            // The base style: a plain line on all four sides.
            EXPECT_EQ(gv.get("fcb_sbBorderStyle").text(), "plain");
            for (const char* side : {"c_sbBorder_top", "c_sbBorder_bot", "c_sbBorder_lhs", "c_sbBorder_rhs"})
                EXPECT_TRUE(gv.get(side).isSet()) << side;
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("fcb_sbBorderOrnament"))) << "plain: no ornaments";
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("s_sbBorderLineWidth")));

            // Each value redraws the box: line thickness, paddings, overhang.
            setSpin(gv, "s_sbBorderWidth", 3);
            EXPECT_EQ(laidOut(gv, "oT", &GtkAllocation::height, 3), 3);
            EXPECT_EQ(laidOut(gv, "oL", &GtkAllocation::width, 3), 3);
            setSpin(gv, "s_sbBoxPadT", 8);
            EXPECT_EQ(laidOut(gv, "tT", &GtkAllocation::height, 8), 8);
            EXPECT_EQ(laidOut(gv, "tL", &GtkAllocation::width, 6), 6) << "the style's own left padding";
            // A box padding of -10 under a line of 3 overhangs by 7 on its own
            // side and is no negative size.
            setSpin(gv, "s_sbBoxPadL", -10);
            EXPECT_EQ(laidOut(gv, "xL", &GtkAllocation::width, 7), 7);
            EXPECT_EQ(laidOut(gv, "tL", &GtkAllocation::width, 0), 0);
            EXPECT_EQ(laidOut(gv, "xT", &GtkAllocation::height, 0), 0) << "the left padding is not the top's";
            // The symmetrical paddings follow the top one.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_boxPadSymmetrical")), TRUE);
            pump();
            for (const char* id : {"s_sbBoxPadB", "s_sbBoxPadL", "s_sbBoxPadR"}) {
                EXPECT_EQ(gv.get(id).number(), 8) << id;
                EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget(id))) << id;
            }
            EXPECT_EQ(laidOut(gv, "tL", &GtkAllocation::width, 8), 8);
            EXPECT_EQ(laidOut(gv, "xL", &GtkAllocation::width, 0), 0);
            // Turning a side off hides its line; inner clears left and right.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbBorder_top")), FALSE);
            pump();
            EXPECT_FALSE(gtk_widget_get_visible(gv.widget("oT")));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbBorder_inn")), TRUE);
            pump();
            EXPECT_FALSE(gv.get("c_sbBorder_lhs").isSet());
            EXPECT_FALSE(gv.get("c_sbBorder_rhs").isSet());
            EXPECT_TRUE(gtk_widget_get_visible(gv.widget("oL"))) << "inner draws on the left";
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbBorder_lhs")), TRUE);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbBorder_rhs")), TRUE);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbBorder_top")), TRUE);
            EXPECT_FALSE(gv.get("c_sbBorder_inn").isSet());
            // A double line shows its inner lines; none makes everything
            // but the kind insensitive.
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_sbBorderStyle")), "double");
            pump();
            EXPECT_TRUE(gtk_widget_get_visible(gv.widget("iT")));
            EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("s_sbBorderLineWidth")));
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_sbBorderStyle")), "none");
            pump();
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("fr_previewBorder")));
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("gr_bdrSides")));
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_sbBorderStyle")), "plain");
            // The border colour: the preview's lines are drawn in it.
            GdkRGBA red{0.8, 0.0, 0.0, 1.0};
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(gv.object("col_sbBorderColor")), &red);
            g_signal_emit_by_name(gv.object("col_sbBorderColor"), "color-set");
            laidOut(gv, "oT", &GtkAllocation::height, 3);
            // The middle of the top line as drawn, once the colour has
            // reached the preview's style (on a later frame).
            int x = 0, y = 0;
            guchar px[3] = {0, 0, 0};
            auto topLine = [&] {
                GdkPixbuf* pb = qs::window::drawnWidget(GTK_WIDGET(d));
                const GtkAllocation top = allocation(gv, "oT");
                gtk_widget_translate_coordinates(gv.widget("oT"), GTK_WIDGET(d), top.width / 2, 1, &x, &y);
                const guchar* p =
                    gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
                std::copy(p, p + 3, px);
                if (!shots.empty())
                    gdk_pixbuf_save(pb, (shots / "border-dialog.png").c_str(), "png", nullptr, nullptr);
                g_object_unref(pb);
                return isRed(px);
            };
            EXPECT_TRUE(pumpUntil(topLine))
                << "top line at " << x << "," << y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
            gtk_widget_hide(GTK_WIDGET(d));
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBorderDia")));
        pump();
        EXPECT_EQ(runs, 1);
        // OK wrote the border into the configuration's style sheet.
        EXPECT_EQ(styleValue(gv, "textborder", "BorderWidth"), "3");
        EXPECT_EQ(styleValue(gv, "textborder", "BoxLPadding"), "8");
        EXPECT_EQ(styleValue(gv, "textborder", "Border"), "All");

        // The page options make the text border printed.
        gv.set("c_useOrnaments", Value(true));
        gv.set("c_inclPageBorder", Value(true));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_border_text")), TRUE);
        pump();
        EXPECT_EQ(styleValue(gv, "textborder", "TextProperties"), "publishable verse");
        gv.saveConfig();
        const std::string sty = qs::readFileBytes(cfgdir / "quireset.sty");
        EXPECT_NE(sty.find("\\Marker textborder"), std::string::npos) << sty;
        EXPECT_NE(sty.find("\\BorderColor 0.80 0.00 0.00"), std::string::npos) << sty;

        // Locked: the dialog does not open and nothing is written.
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBorderDia")));
        pump();
        EXPECT_EQ(runs, 1);
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
    };
    // The window closes whatever the checks found.
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);

    // The print: a red frame 3 pt thick, 8 pt out from the text block.
    ASSERT_FALSE(HasFailure()) << "the window's part failed: no print";
    const fs::path prj = w.tmp.path / "BSB";
    const auto r = qs::testing::printProject(w.tmp.path, w.tmp.path, {"-b", "PHM"}, {});
    const fs::path pdf = prj / "local/quireset/BSB_Default_PHM_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    double pageWidth = 0;
    std::vector<qs::testing::WordBox> words;
    for (const auto& b : qs::testing::wordBoxes(pdf, pageWidth))
        if (b.page == 1)
            words.push_back(b);
    ASSERT_FALSE(words.empty());
    const fs::path png = w.tmp.path / "page";
    ASSERT_EQ(
        qs::call({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), png.string()})
            .status,
        0);
    if (!shots.empty())
        fs::copy_file(png.string() + ".png", shots / "border-print.png", fs::copy_options::overwrite_existing);
    GdkPixbuf* pb = gdk_pixbuf_new_from_file((png.string() + ".png").c_str(), nullptr);
    ASSERT_NE(pb, nullptr);
    const int W = gdk_pixbuf_get_width(pb), H = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
    const int rs = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    // The frame's lines: the rows and columns mostly red.
    std::vector<int> rows, cols;
    for (int y = 0; y < H; ++y) {
        int red = 0;
        for (int x = 0; x < W; ++x)
            red += isRed(px + y * rs + x * n);
        if (red > W / 2)
            rows.push_back(y);
    }
    for (int x = 0; x < W; ++x) {
        int red = 0;
        for (int y = 0; y < H; ++y)
            red += isRed(px + y * rs + x * n);
        if (red > H / 2)
            cols.push_back(x);
    }
    g_object_unref(pb);
    ASSERT_GE(rows.size(), 4u) << "top and bottom lines, about 3 px each";
    ASSERT_GE(cols.size(), 4u) << "left and right lines";
    // The words between the top and bottom lines (the running heads and
    // folios stand outside them): the justified text's edges 8 pt inside the
    // lines' inner edges (a pixel of rounding either way), the first line
    // below the top one by the padding at least.
    const int leftInner = cols.front() + 3, rightInner = cols.back() - 2;
    const int topInner = rows.front() + 3, bottomInner = rows.back() - 2;
    double xMin = 1e9, xMax = 0, yMin = 1e9;
    int inside = 0;
    for (const auto& b : words)
        if (b.yMin > rows.front() && b.yMax < rows.back()) {
            ++inside;
            xMin = std::min(xMin, b.xMin), xMax = std::max(xMax, b.xMax), yMin = std::min(yMin, b.yMin);
        }
    ASSERT_GT(inside, 50) << "the text stands inside the frame";
    EXPECT_NEAR(xMin - leftInner, 8, 2.0) << "left line " << cols.front() << ", text from " << xMin;
    EXPECT_NEAR(rightInner - xMax, 8, 2.0) << "right line " << cols.back() << ", text to " << xMax;
    EXPECT_GE(yMin - topInner, 7) << "top line " << rows.front() << ", text from " << yMin;
    EXPECT_GT(bottomInner, topInner + 200);
}

// The image dialog: a background image's file, scale and colour written; a
// foreground cut-out's position read and written back with its lines; an
// empty file removes the image keys of that kind.
TEST(DeskSidebars, ImageDialogWritesAndRemovesTheImage)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const fs::path shots = std::getenv("QS_SHOTS") ? fs::path(std::getenv("QS_SHOTS")) : fs::path();
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        pumpUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(gv.widget("tv_Styles"))), &it);
        });
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "textborder"));
        pump();
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            EXPECT_EQ(GTK_WIDGET(d), gv.widget("dlg_SBimage"));
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            EXPECT_EQ(gv.get("l_sbFGorBG").text(), "Sidebar Background");
            EXPECT_TRUE(gtk_widget_get_visible(gv.widget("fr_sbBackground")));
            EXPECT_FALSE(gtk_widget_get_visible(gv.widget("fr_sbForeground")));
            EXPECT_EQ(gv.get("lb_sbFilename").text(), "") << "no image yet";
            gv.set("lb_sbFilename", Value("/pics/paper.png"), -1, false, false);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_sbi_lockRatio")), FALSE);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_sbi_scaleWidth")), 0.5);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_sbi_scaleHeight")), 1);
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_sbiOversize")), "crop");
            pump();
            if (!shots.empty())
                qs::window::saveScreenshot(GTK_WIDGET(d), shots / "image-dialog-bg.png");
            gtk_widget_hide(GTK_WIDGET(d));
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBGIDia")));
        pump();
        EXPECT_EQ(styleValue(gv, "textborder", "BgImage"), "/pics/paper.png");
        EXPECT_EQ(styleValue(gv, "textborder", "BgImageScale"), "0.5");
        EXPECT_EQ(styleValue(gv, "textborder", "BgImageOversize"), "crop");

        // A cut-out of two lines at the right reads and writes back as cr2.
        gv.styleEditor->setval("textborder", "FgImage", qs::StyleValue(std::string("/pics/lion.png")));
        gv.styleEditor->setval("textborder", "FgImagePos", qs::StyleValue(std::string("cr2")));
        gv.styleEditor->setval("textborder", "FgImageScale", qs::StyleValue(std::string("0.7x0.7")));
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            EXPECT_EQ(gv.get("l_sbFGorBG").text(), "Sidebar Foreground");
            EXPECT_FALSE(gtk_widget_get_visible(gv.widget("fr_sbBackground")));
            EXPECT_TRUE(gv.get("r_sbiPosn_cutout").isSet());
            EXPECT_EQ(gv.get("fcb_sbi_posn_cutout").text(), "cr");
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("fcb_sbi_posn_above"))) << "only the cut-out's list";
            EXPECT_EQ(gv.get("s_sbiCutoutLines").number(), 2);
            EXPECT_TRUE(gv.get("c_sbi_lockRatio").isSet()) << "equal factors keep the ratio";
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_sbiCutoutLines")), 3);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_sbi_scaleWidth")), 0.5);
            pump();
            EXPECT_EQ(gv.get("s_sbi_scaleHeight").number(), 0.5) << "the height follows a kept ratio";
            if (!shots.empty())
                qs::window::saveScreenshot(GTK_WIDGET(d), shots / "image-dialog-fg.png");
            gtk_widget_hide(GTK_WIDGET(d));
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbFGIDia")));
        pump();
        EXPECT_EQ(styleValue(gv, "textborder", "FgImagePos"), "cr3");
        EXPECT_EQ(styleValue(gv, "textborder", "FgImageScale"), "0.5x0.5");

        // Remove, then OK: the foreground keys go, the background stays.
        qs::ui::setDialogRunner([&](GtkDialog*) -> int {
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbImageRemove")));
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbFGIDia")));
        pump();
        EXPECT_FALSE(gv.styleEditor->haskey("textborder", "FgImage"));
        EXPECT_FALSE(gv.styleEditor->haskey("textborder", "FgImagePos"));
        EXPECT_FALSE(gv.styleEditor->haskey("textborder", "FgImageScale"));
        EXPECT_EQ(styleValue(gv, "textborder", "BgImage"), "/pics/paper.png");
        // Cancel changes nothing.
        qs::ui::setDialogRunner([&](GtkDialog*) -> int { return GTK_RESPONSE_CANCEL; });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBGIDia")));
        pump();
        EXPECT_EQ(styleValue(gv, "textborder", "BgImage"), "/pics/paper.png");
    };
    // The window closes whatever the checks found.
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The border options decide whether the text border is printed (not while
// locked); the colophon switched on gets the default text; a copyright typed
// with (c) and (TM) is tidied as it is typed.
TEST(DeskSidebars, BorderOptionsColophonAndCopyright)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        auto published = [&] { return styleValue(gv, "textborder", "TextProperties"); };
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_useOrnaments")), TRUE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_inclPageBorder")), TRUE);
        pump();
        EXPECT_EQ(published(), "nonpublishable verse") << "the page border, not the text's";
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_border_text")), TRUE);
        pump();
        EXPECT_EQ(published(), "publishable verse");
        EXPECT_TRUE(gv.get("c_styTextProperties").isSet()) << "the form follows";
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_useOrnaments")), FALSE);
        pump();
        EXPECT_EQ(published(), "nonpublishable verse");
        // Locked: the style keeps its value.
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_useOrnaments")), TRUE);
        pump();
        EXPECT_EQ(published(), "nonpublishable verse");
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        gv.set("t_invisiblePassword", Value(""), -1, true, false);

        gv.set("txbf_colophon", Value(""), -1, false, false);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_colophon")), FALSE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_colophon")), TRUE);
        pump();
        EXPECT_EQ(gv.get("txbf_colophon").text(), qs::window::defaultColophon(false, "en"));
        gv.set("txbf_copyright", Value("<p>(c) 2020 Quireset Press(TM)</p>"), -1, false, true);
        pump();
        EXPECT_EQ(gv.get("txbf_copyright").text(), "© 2020 Quireset Press™");
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The category list: found in the books (sorted, both flags on), a flag
// toggled, a name added through the name dialog, selected rows deleted.
TEST(DeskSidebars, CategoryListFoundAddedToggledAndDeleted)
{
    ExpertWindow w;
    {
        std::ofstream rut(w.tmp.path / "BSB" / "08RUTBSB.SFM", std::ios::app);
        rut << "\n\\p \\cat Places\\cat* Moab \\cat  People \\cat*\n\\ef - \\cat Places\\cat* \\ft x\\ef*\n";
    }
    GtkViewModel& v = *w.v;
    auto rowsOf = [&](GtkViewModel& gv) {
        std::vector<std::string> out;
        GtkTreeModel* tm = GTK_TREE_MODEL(gv.object("ls_sbCatList"));
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(tm, &it); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
            gchar* name = nullptr;
            gboolean ef = FALSE, sb = FALSE;
            gtk_tree_model_get(tm, &it, 0, &name, 1, &ef, 2, &sb, -1);
            out.push_back(std::string(name) + (ef ? "+" : "-") + (sb ? "+" : "-"));
            g_free(name);
        }
        return out;
    };
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_filterCats")), TRUE);
        pump();
        EXPECT_EQ(rowsOf(gv), (std::vector<std::string>{"People++", "Places++"})) << "an empty list is filled";
        g_signal_emit_by_name(gv.object("cr_sbCatEF"), "toggled", "1");
        EXPECT_EQ(rowsOf(gv), (std::vector<std::string>{"People++", "Places-+"}));
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(d)));
            for (GList* k = kids; k; k = k->next)
                if (GTK_IS_ENTRY(k->data))
                    gtk_entry_set_text(GTK_ENTRY(k->data), " Animals ");
            g_list_free(kids);
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbCatAdd")));
        EXPECT_EQ(rowsOf(gv), (std::vector<std::string>{"People++", "Places-+", "Animals++"}));
        GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(gv.object("tv_sbCatEdit")));
        GtkTreePath* first = gtk_tree_path_new_from_string("0");
        GtkTreePath* last = gtk_tree_path_new_from_string("2");
        gtk_tree_selection_select_path(sel, first);
        gtk_tree_selection_select_path(sel, last);
        gtk_tree_path_free(first);
        gtk_tree_path_free(last);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbCatDel")));
        EXPECT_EQ(rowsOf(gv), (std::vector<std::string>{"Places-+"}));
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The front matter's variables: a value edited without its blanks, a
// variable added by name (not twice), selected ones deleted.
TEST(DeskSidebars, FrontMatterVariablesEditedAddedAndDeleted)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gv.clearvars();
        gv.setvar("maintitle", "");
        g_signal_emit_by_name(gv.object("cr_zvarValue"), "edited", "0", "  The Letters  ");
        EXPECT_EQ(gv.getvar("maintitle"), "The Letters");
        std::string answer = "copiesprinted";
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(d)));
            for (GList* k = kids; k; k = k->next)
                if (GTK_IS_ENTRY(k->data))
                    gtk_entry_set_text(GTK_ENTRY(k->data), answer.c_str());
            g_list_free(kids);
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_zvarAdd")));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_zvarAdd")));
        EXPECT_EQ(gv.allvars(), (std::vector<std::string>{"maintitle", "copiesprinted"}));
        GtkTreePath* first = gtk_tree_path_new_from_string("0");
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(gv.object("tv_zvarEdit"))), first);
        gtk_tree_path_free(first);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_zvarDel")));
        EXPECT_EQ(gv.allvars(), (std::vector<std::string>{"copiesprinted"}));
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The border dialog opened for a style without a border starts as the
// macros draw one: a plain line round an unfilled box, whose preview is
// white inside, also when a double line is chosen.
TEST(DeskSidebars, AFreshBorderStartsPlainAndUnfilled)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        pumpUntil([&] { return qs::window::selectStyleMarker(gv, "esb"); });
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "esb"));
        ASSERT_EQ(styleValue(gv, "esb", "Border"), "") << "a style without a border";
        pump();
        int runs = 0;
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            ++runs;
            gtk_window_move(GTK_WINDOW(d), 0, 0);
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            EXPECT_EQ(gv.get("fcb_sbBorderStyle").text(), "plain") << "a kind is chosen";
            EXPECT_EQ(gv.get("col_sbBorderColor").text(), "rgb(0,0,0)");
            EXPECT_EQ(gv.get("col_sbBorderFillColor").text(), "rgb(255,255,255)");
            EXPECT_TRUE(qs::window::saveDrawnWidget(GTK_WIDGET(d), fs::path(QS_BINDIR) / "tests" / "mainwindow" /
                                                                       "border-dialog.png"));
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbBorderStyle")), "double");
            pump();
            GtkWidget* box = gv.widget("e_box");
            GdkPixbuf* pb = qs::window::drawnWidget(box);
            // Beside the text, in the box's own background.
            const guchar* p = gdk_pixbuf_get_pixels(pb) +
                              gdk_pixbuf_get_rowstride(pb) * (gdk_pixbuf_get_height(pb) / 8) +
                              gdk_pixbuf_get_n_channels(pb) * (gdk_pixbuf_get_width(pb) / 16);
            EXPECT_GT(p[0] + p[1] + p[2], 3 * 230) << "the box is not filled black";
            g_object_unref(pb);
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBorderDia")));
        pump();
        EXPECT_EQ(runs, 1);
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// Ornaments chosen in the border dialog for the text border reach the page:
// a band of hearts (ornament 4) in the chosen blue round the text, and the
// ornament list is offered only for that kind.
TEST(DeskSidebars, OrnamentsChosenInTheBorderDialogArePrinted)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    auto body = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        pumpUntil([&] { return qs::window::selectStyleMarker(gv, "textborder"); });
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "textborder"));
        pump();
        qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            gtk_window_move(GTK_WINDOW(d), 0, 0);
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbBorderStyle")), "ornaments");
            pump();
            EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("fcb_sbBorderOrnament")));
            EXPECT_TRUE(gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.widget("fcb_sbBorderOrnament")), "4"));
            setSpin(gv, "s_sbBorderWidth", 6);
            GdkRGBA blue{0.0, 0.0, 1.0, 1.0};
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(gv.object("col_sbBorderColor")), &blue);
            g_signal_emit_by_name(gv.object("col_sbBorderColor"), "color-set");
            pump();
            // The preview's top side shows blue hearts on the white band,
            // not a blue bar: along its middle, runs of blue and of white.
            GtkWidget* top = gv.widget("oT");
            pumpUntil([&] {
                int rw = 0, rh = 0;
                gtk_widget_get_size_request(top, &rw, &rh);
                return rh > 0 && gtk_widget_get_allocated_height(top) == rh &&
                       gtk_widget_get_allocated_width(top) > 5 * rh;
            });
            pump();
            EXPECT_TRUE(qs::window::saveDrawnWidget(GTK_WIDGET(d), fs::path(QS_BINDIR) / "tests" / "mainwindow" /
                                                                       "border-dialog-ornaments.png"));
            GdkPixbuf* pb = qs::window::drawnWidget(top);
            EXPECT_NE(pb, nullptr);
            if (!pb)
                return GTK_RESPONSE_CANCEL;
            int inBlue = 0, white = 0, changes = 0;
            bool wasBlue = false;
            const guchar* row =
                gdk_pixbuf_get_pixels(pb) + gdk_pixbuf_get_rowstride(pb) * (gdk_pixbuf_get_height(pb) / 2);
            for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
                const guchar* p = row + x * gdk_pixbuf_get_n_channels(pb);
                const bool isBlue = p[2] > 200 && p[0] < 80 && p[1] < 80;
                inBlue += isBlue;
                white += p[0] > 230 && p[1] > 230 && p[2] > 230;
                changes += x > 0 && isBlue != wasBlue;
                wasBlue = isBlue;
            }
            g_object_unref(pb);
            EXPECT_GT(inBlue, 0);
            EXPECT_GT(white, 0) << "a plain bar";
            EXPECT_GT(changes, 10) << "a row of motifs";
            gtk_widget_hide(GTK_WIDGET(d));
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_sbBorderDia")));
        pump();
        EXPECT_EQ(styleValue(gv, "textborder", "BorderStyle"), "ornaments");
        EXPECT_EQ(styleValue(gv, "textborder", "BorderRef"), "4");
        gv.set("c_useOrnaments", Value(true));
        gv.set("c_inclPageBorder", Value(true));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_border_text")), TRUE);
        pump();
        gv.saveConfig();
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(nullptr);
    ASSERT_FALSE(HasFailure()) << "the window's part failed: no print";
    const auto r = qs::testing::printProject(w.tmp.path, w.tmp.path, {"-b", "PHM"}, {});
    const fs::path pdf = w.tmp.path / "BSB/local/quireset/BSB_Default_PHM_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    // the hearts of page 1, 6 pt high, round its words
    int hearts = 0;
    double x0 = 1e9, x1 = -1e9;
    for (const auto& s : qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Shape, 1))
        if (s.colour == "0 0 1") {
            ++hearts;
            EXPECT_LT(s.height(), 6.0);
            x0 = std::min(x0, s.x0), x1 = std::max(x1, s.x1);
        }
    EXPECT_GT(hearts, 40);
    double pageWidth = 0;
    for (const auto& b : qs::testing::wordBoxes(pdf, pageWidth))
        if (b.page == 1 && b.text == "Philemon")
            EXPECT_TRUE(b.xMin > x0 && b.xMax < x1) << b.xMin << " " << x0;
}
