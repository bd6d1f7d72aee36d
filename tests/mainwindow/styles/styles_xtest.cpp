// The Styles page on a virtual display over the sample: the marker tree by
// category, the search, the filter to the markers of the chosen books, and
// the form writing the configuration's style sheet (but not a locked one).
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/projects/projectrules.h"
#include "mainwindow/styles/fontdialog.h"
#include "mainwindow/styles/stylelist.h"
#include "services/base/datadir.h"
#include "services/book/hyphen.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/fonts/fontref.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/stylerows.h"
#include "support/tempdir.h"
#include "support/wordboxes.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// The key of the selected row of the tree.
std::string selectedMarker(GtkViewModel& v)
{
    return qs::testing::selectedStyle(v);
}

// The keys of the visible rows, depth first.
void keys(GtkTreeModel* tm, GtkTreeIter* parent, std::set<std::string>& out)
{
    // A null parent makes gtk_tree_model_iter_children start at the top-level rows, so the same
    // loop serves the first call and the recursion into each row's children.
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_iter_children(tm, &it, parent); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
        // gtk_tree_model_get hands out a copy of the string that must be freed here. A row without
        // a key leaves the pointer null and is recorded as an empty string, since a std::string
        // cannot be built from null.
        gchar* key = nullptr;
        gtk_tree_model_get(tm, &it, 0, &key, -1);
        out.insert(key ? key : "");
        g_free(key);
        keys(tm, &it, out);
    }
}

// Reads the model the view holds at the moment of the call, so a filter that is switched on shows
// in the result, and rows under a collapsed category count too. Being a set, it ignores row order
// and merges rows that share a key.
std::set<std::string> visibleKeys(GtkViewModel& v)
{
    std::set<std::string> out;
    keys(gtk_tree_view_get_model(GTK_TREE_VIEW(v.widget("tv_Styles"))), nullptr, out);
    return out;
}

// A window over a copy of the sample, every page shown.
struct ExpertWindow : qs::testing::SampleWindow {
    // Level 6 is where the tests start. One that needs a simpler interface lowers it itself, as
    // the fake bold and italic test does with setUIlevel(2).
    ExpertWindow() : SampleWindow(Setup().level("6").realDialogs()) {}
};

} // namespace

// The steps share one window and build on each other: the search needs the filled tree, the form
// needs a selected marker, and the locked part compares against the files that the unlocked part
// saved.
TEST(DeskStyles, TreeSearchFilterAndFormWriteTheSheet)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const qs::testing::TempDir& tmp = w.tmp;
    const fs::path cfgdir = tmp.path / "BSB" / "shared" / "quireset" / "Default";
    // Null unless the variable is set. Pictures are then skipped, and the checks do not depend on
    // them.
    const char* shots = std::getenv("QS_SHOTS");
    // The handler must be assigned before v.run, which sets it going. It captures the test's
    // locals by reference, and they live until the test function ends. ASSERT macros contain a
    // bare return, so the lambda has to stay void, and a failed one leaves this handler and not
    // the test function.
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        // The choice of the single book Ruth decides what the marker filter below keeps.
        gv.set("r_book", Value("single"));
        gv.set("ecb_book", Value("RUT"));
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        // The rows may arrive after the page is shown. Waiting for a first row keeps the checks on
        // categories from running on an empty model.
        pumpUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(gv.widget("tv_Styles"))), &it);
        });

        // Categories at the top, in the tree's order.
        GtkTreeModel* tm = gtk_tree_view_get_model(GTK_TREE_VIEW(gv.widget("tv_Styles")));
        // Column 1 holds the text a row shows, while column 0, which keys() reads, holds the
        // marker's key.
        GtkTreeIter first;
        ASSERT_TRUE(gtk_tree_model_get_iter_first(tm, &first));
        gchar* cat = nullptr;
        gtk_tree_model_get(tm, &first, 1, &cat, -1);
        EXPECT_STREQ(cat, "Identification");
        g_free(cat);
        // With a null parent the call counts top-level rows, here the categories, and not the
        // markers below them.
        EXPECT_GT(gtk_tree_model_iter_n_children(tm, nullptr), 15);

        // Typing finds the marker half a second later, and the form shows it.
        gtk_entry_set_text(GTK_ENTRY(gv.object("t_styleSearch")), "\\S1");
        // The text typed is "\S1" and the key expected is "s1", so the search has to disregard the
        // leading backslash and the case. The selection follows after a delay, hence the wait; on
        // a timeout the message tells which marker was selected instead.
        EXPECT_TRUE(pumpUntil([&] { return selectedMarker(gv) == "s1"; })) << selectedMarker(gv);
        EXPECT_EQ(gv.get("l_styleTag").text(), "\\s1");
        // The direct call reports a failed search through its result, without the delay of the
        // typed one.
        EXPECT_FALSE(qs::window::searchStyles(gv, "nosuchmarkerz"));
        if (shots)
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "styles-search.png");

        // The filter keeps the categories and Ruth's markers only.
        const auto all = visibleKeys(gv);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("btn_styFilter")), TRUE);
        // The result of the wait is not looked at. If the filter never takes effect, the size
        // comparison below is what fails.
        pumpUntil([&] { return visibleKeys(gv).size() < all.size(); });
        const auto used = visibleKeys(gv);
        EXPECT_LT(used.size(), all.size());
        EXPECT_TRUE(used.count("s1") && used.count("s") && used.count("v")) << "s1 widened to s";
        EXPECT_FALSE(used.count("qa")) << "Ruth has no acrostic heading";
        if (shots)
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "styles-filter.png");
        // Comparing the whole set after switching off shows that the filter merely hides rows: the
        // tree has to come back with exactly the keys it had before.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("btn_styFilter")), FALSE);
        pump();
        EXPECT_EQ(visibleKeys(gv), all);

        // The form writes size and colour into the configuration's sheet.
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "s1"));
        pump();
        // The form counts in multiples and the sheet in twelfths of one: 1.5 here becomes 1.5 x 12
        // = 18, the \FontSize looked for in the saved file.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_styFontSize")), 1.5);
        // 0.8 of 255 is 204, or CC in hex, so this red is written to the sheet as xCC0000.
        GdkRGBA red{0.8, 0.0, 0.0, 1.0};
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(gv.object("col_styColor")), &red);
        // GTK emits color-set when a user picks a colour, not when code sets one. Without this
        // emission the form's handler would not learn of the new colour.
        g_signal_emit_by_name(gv.object("col_styColor"), "color-set");
        pump();
        // The mark on a changed field is a style class on its label, not a property of the field
        // itself.
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget("l_styFontSize")), "changed"));
        EXPECT_TRUE(gv.get("c_colorfonts").isSet()) << "coloured text switched on";
        pumpUntilPainted(gv.mw);
        if (shots)
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "styles-form.png");
        // The sheet is read from disk, so the save has to come first. The text read here is kept
        // and serves again as the reference for the locked save at the end.
        gv.saveConfig();
        const std::string sty = qs::readFileBytes(cfgdir / "quireset.sty");
        EXPECT_NE(sty.find("\\Marker s1"), std::string::npos) << sty;
        EXPECT_NE(sty.find("\\FontSize 18"), std::string::npos) << sty;
        EXPECT_NE(sty.find("\\Color xCC0000"), std::string::npos) << sty;
        // A field's reset button brings the base value back, unmarked.
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styReset_Color")));
        pump();
        // The colour button reports its value as rgb() text, unlike the sheet, which writes the
        // same kind of value as x and six hex digits.
        EXPECT_EQ(gv.get("col_styColor").text(), "rgb(0,0,0)");
        EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget("l_styColor")), "changed"));
        // The reset takes the entry out of the marker instead of storing black in it, so the
        // marker goes back to following the base value.
        EXPECT_FALSE(gv.styleEditor->sheet.find("s1")->contains("color"));

        // Locked: a change is refused with its message and nothing is written.
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        // Read after the lock is set in the form and before the save below, so the later
        // comparison shows whether that save wrote anything, the lock itself included.
        const std::string cfg = qs::readFileBytes(cfgdir / "quireset.cfg");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_styFontSize")), 2.0);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_styFaceItalic")), TRUE);
        pump();
        // The refusal is told in the status line, so the test needs no dialog runner here.
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        // 1.5 has an exact binary form, so a plain comparison of doubles is enough.
        EXPECT_EQ(gv.get("s_styFontSize").number(), 1.5) << "the form shows the kept value";
        EXPECT_FALSE(gv.get("c_styFaceItalic").isSet());
        // This is the reset for the whole marker, not for one field. Had it worked, the size would
        // have left 1.5.
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styReset")));
        pump();
        EXPECT_EQ(gv.get("s_styFontSize").number(), 1.5) << "no refresh while locked";
        gv.saveConfig();
        // The colour was reset after the last save, so the styles in memory already differ from
        // the file. A save that got past the lock would therefore change these bytes.
        EXPECT_EQ(qs::readFileBytes(cfgdir / "quireset.sty"), sty);
        EXPECT_EQ(qs::readFileBytes(cfgdir / "quireset.cfg"), cfg);
        gv.onDestroy();
    };
    v.run(nullptr);
}

namespace {

// The share of a word's box drawn in red on its page (rendered at 72 dpi,
// so points are pixels).
double redShare(const fs::path& pdf, const qs::testing::WordBox& w, const fs::path& base)
{
    // The result is the number of red pixels over inked ones, between 0 and 1. It is -1 when the
    // picture cannot be loaded and 0 when the box holds no ink.
    const std::string pg = std::to_string(w.page);
    // Giving the same page as first and last renders that one alone. With -singlefile the tool
    // adds no page number, so the picture is exactly base plus ".png", the name loaded next.
    qs::call({"pdftoppm", "-png", "-r", "72", "-f", pg, "-l", pg, "-singlefile", pdf.string(), base.string()});
    GdkPixbuf* pb = gdk_pixbuf_new_from_file((base.string() + ".png").c_str(), nullptr);
    if (!pb)
        return -1;
    // A row may be padded at its end, and a pixel may have three or four bytes. Pixel x of row y
    // therefore starts at y * rowstride + x * channels, not at a multiple of the width.
    const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    int inked = 0, red = 0;
    // Box edges are fractions and are cut to whole pixels, so 100.7 starts at pixel 100. The extra
    // tests against height and width keep a box that reaches past the page from reading beyond the
    // pixel data.
    for (int y = int(w.yMin); y < int(w.yMax) && y < gdk_pixbuf_get_height(pb); ++y)
        for (int x = int(w.xMin); x < int(w.xMax) && x < gdk_pixbuf_get_width(pb); ++x) {
            const guchar* p = px + y * rs + x * n;
            // White sums to 765 and is skipped, while the red CC0000 sums to 204 and counts as
            // ink. The pale edge pixels of smoothed letters that sum above 600 are left out as
            // well.
            if (p[0] + p[1] + p[2] > 600)
                continue; // paper
            ++inked;
            // The test adds 1 or 0. Full CC0000, which is 204, 0, 0, passes, and black fails on
            // its red value. An edge pixel halfway to white, about 229, 128, 128, is ink but not
            // red, so even a fully red word stays below a share of 1.
            red += p[0] > 120 && p[1] < 90 && p[2] < 90;
        }
    g_object_unref(pb);
    // A box without ink would otherwise divide by zero.
    return inked ? double(red) / inked : 0;
}

} // namespace

// The marker dialog adds a marker with the shown marker's style values and
// changes a marker's identity; the styles written hold both, a locked
// configuration refuses the dialog, and the print sets the new marker and a
// changed \s1 in their size and colour.
TEST(DeskStyles, MarkerDialogAddsAndEditsMarkersThatPrint)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const fs::path prj = w.tmp.path / "BSB", cfgdir = prj / "shared" / "quireset" / "Default";
    const char* shots = std::getenv("QS_SHOTS");
    // Ruth opens with a heading of the new marker.
    std::string ruth = qs::readFileBytes(prj / "08RUTBSB.SFM");
    // The text searched for is five characters long with its line end, and it is put back in front
    // of the new line. If the book lacked it, find would return npos and replace would throw. The
    // edit comes before v.run, so both the window and the later print work on the changed book.
    ruth.replace(ruth.find("\\c 1\n"), 5, "\\c 1\n\\zred Redheading\n");
    // Binary mode keeps the line ends as they were read. The unnamed stream is closed at the end
    // of the statement, so the file is complete before anything reads it.
    std::ofstream(prj / "08RUTBSB.SFM", std::ios::binary) << ruth;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.set("r_book", Value("single"));
        gv.set("ecb_book", Value("RUT"));
        pump();
        qs::window::showMainPage(gv, "tb_StyleEditor");
        pumpUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(gv.widget("tv_Styles"))), &it);
        });
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "s1"));
        pump();
        // Pumping after each change lets the form's handlers finish, so the next step sees their
        // effect.
        auto spin = [&](const char* id, double x) {
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object(id)), x);
            pump();
        };
        auto colour = [&](double r, double g, double b) {
            GdkRGBA c{r, g, b, 1.0};
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(gv.object("col_styColor")), &c);
            g_signal_emit_by_name(gv.object("col_styColor"), "color-set");
            pump();
        };
        // The shown marker gets a size and a colour of its own first. Those values turning up in
        // the new marker then prove that they were copied from it.
        spin("s_styFontSize", 1.5);
        colour(0.8, 0, 0);

        // One scripted answer to the marker dialog. An empty end, name or type leaves the dialog's
        // own content alone, whereas an empty marker is typed in if the field can be edited.
        struct Answer {
            std::string marker, end, name, type;
            int response = GTK_RESPONSE_OK;
        };
        std::vector<std::string> seen; // the marker field as the dialog opened, and whether it could be typed in
        // Builds a dialog runner from an answer. The answer is captured by value because callers
        // pass temporaries that are gone when the dialog opens; the list of openings and the
        // window are shared by reference.
        auto answer = [&](const Answer& a) {
            return [&, a](GtkDialog* d) {
                EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(d)), "dlg_styModsdialog");
                // Noted before anything is typed. An entry such as "zred-" means that the field
                // held zred and was greyed, and "+" alone means that it was empty and could be
                // edited.
                seen.push_back(gv.get("t_styMarker").text() +
                               (gtk_widget_get_sensitive(gv.widget("t_styMarker")) ? "+" : "-"));
                // Setting text from code works on a greyed entry too, so the runner checks first
                // and does only what a user could.
                if (gtk_widget_get_sensitive(gv.widget("t_styMarker")))
                    gtk_entry_set_text(GTK_ENTRY(gv.object("t_styMarker")), a.marker.c_str());
                if (!a.end.empty())
                    gv.set("t_styEndMarker", Value(a.end), -1, false, false);
                // The name is set after the marker because typing a marker changes the head of the
                // name. In the other order the scripted name would be altered.
                if (!a.name.empty())
                    gv.set("t_styName", Value(a.name), -1, false, false);
                if (!a.type.empty())
                    gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_styModsType")), a.type.c_str());
                // The list has one entry during the first dialog only, so the picture is taken
                // once. The dialog is shown just for that and hidden again before the runner
                // answers.
                if (shots && seen.size() == 1) {
                    gtk_widget_show(GTK_WIDGET(d));
                    pumpUntilPainted(GTK_WIDGET(d));
                    qs::window::saveScreenshot(GTK_WIDGET(d), fs::path(shots) / "marker-dialog.png");
                    gtk_widget_hide(GTK_WIDGET(d));
                }
                return a.response;
            };
        };
        const auto old = qs::ui::setDialogRunner(answer({"\\zred", "", "", "sectionpara"}));
        // Add: typing the marker puts it at the head of the name; the new
        // marker has the shown one's values and is selected.
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styAdd")));
        pump();
        // Adding opens with an empty marker field that can be typed in, although s1 is the marker
        // shown.
        EXPECT_EQ(seen.back(), "+");
        EXPECT_EQ(selectedMarker(gv), "zred");
        EXPECT_EQ(gv.get("l_styleTag").text(), "\\zred");
        qs::StyleEditor& se = *gv.styleEditor;
        EXPECT_EQ(qs::styleValueText(*se.getval("zred", "FontSize")), qs::styleValueText(*se.getval("s1", "FontSize")));
        EXPECT_EQ(qs::styleValueText(*se.getval("zred", "Color")), "xCC0000");
        // Seven characters cover "zred - ", the part that typing the marker puts in. What follows
        // is whatever the shown marker's name contributed.
        EXPECT_EQ(qs::styleValueText(*se.getval("zred", "Name")).substr(0, 7), "zred - ");
        // The type box works with finer ids than the styles store: sectionpara becomes Paragraph
        // here, and char becomes Character further down.
        EXPECT_EQ(qs::styleValueText(*se.getval("zred", "StyleType")), "Paragraph");
        // Its own size: larger still.
        spin("s_styFontSize", 1.8);

        // Edit: only the identity changes, and the marker cannot be retyped.
        qs::ui::setDialogRunner(answer({"", "", "zred - Heading - Red Section", ""}));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styEdit")));
        pump();
        // Editing opens with the marker filled in and greyed, which is the rule that keeps a
        // marker's key fixed once it exists.
        EXPECT_EQ(seen.back(), "zred-");
        EXPECT_EQ(qs::styleValueText(*se.getval("zred", "Name")), "zred - Heading - Red Section");
        // The size was set to 1.8 after the marker was added, so finding it here shows that the
        // identity edit left the other values alone. 1.8 has no exact binary form, hence the
        // tolerance.
        EXPECT_NEAR(std::get<double>(*se.getval("zred", "FontSize")), 1.8, 1e-9);

        // A character marker ends in its key and "*", whatever the field says.
        qs::ui::setDialogRunner(answer({"zch", "wrong", "zch - Character - Test", "char"}));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styAdd")));
        pump();
        // The dialog was given "wrong" as end marker, and the stored value is still built from the
        // key.
        EXPECT_EQ(qs::styleValueText(*se.getval("zch", "EndMarker")), "zch*");
        EXPECT_EQ(qs::styleValueText(*se.getval("zch", "StyleType")), "Character");
        // A marker the styles have already, a marker with a blank and a
        // cancelled dialog change nothing.
        const auto before = se.sheet.size();
        for (const Answer& a : {Answer{"\\s2", "", "x - y", ""}, Answer{"z z", "", "", ""},
                                Answer{"zcancel", "", "", "", GTK_RESPONSE_CANCEL}}) {
            qs::ui::setDialogRunner(answer(a));
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_styAdd")));
            pump();
        }
        // The count covers the existing marker \s2, which find cannot tell apart from a newly
        // added one. The two other keys are looked up by name on the next line.
        EXPECT_EQ(se.sheet.size(), before);
        EXPECT_FALSE(se.sheet.find("z z") || se.sheet.find("zcancel"));
        // This message belongs to the second answer, "z z". The cancelled dialog after it must not
        // replace the status line, or the check fails.
        EXPECT_NE(gv.get("l_statusLine").text().find("blank"), std::string::npos);

        // The save also feeds the print below, which runs as a separate program and reads the
        // configuration from disk.
        gv.saveConfig();
        const std::string sty = qs::readFileBytes(cfgdir / "quireset.sty");
        // The line end is part of the search, so a longer marker that merely begins with zred does
        // not satisfy it.
        EXPECT_NE(sty.find("\\Marker zred\n"), std::string::npos) << sty;
        EXPECT_NE(sty.find("\\Name zred - Heading - Red Section"), std::string::npos) << sty;
        // The file spells the field \Endmarker, while the editor is asked for EndMarker, so a text
        // search has to use the file's form.
        EXPECT_NE(sty.find("\\Endmarker zch*"), std::string::npos) << sty;
        // The word may not occur anywhere in the written styles, neither as a field nor inside a
        // value.
        EXPECT_EQ(sty.find("deletable"), std::string::npos) << sty;

        // Locked: the dialog does not open and the styles stay.
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        // The runner answers OK, so a dialog that did open would both set this flag and carry out
        // its change.
        bool opened = false;
        qs::ui::setDialogRunner([&](GtkDialog*) {
            opened = true;
            return int(GTK_RESPONSE_OK);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styAdd")));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_styEdit")));
        pump();
        EXPECT_FALSE(opened);
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        // The runner in place refers to a local of this handler by reference, so the earlier one
        // has to be put back before the handler returns.
        qs::ui::setDialogRunner(old);
        gv.set("t_invisiblePassword", Value(""), -1, true, false);
        if (shots)
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "marker-added.png");
        gv.onDestroy();
    };
    v.run(nullptr);

    // The print: the new marker's heading and the \s1 headings are set
    // larger than the text and in red.
    qs::RunOptions ro;
    ro.cwd = w.tmp.path;
    ro.errors = qs::RunOptions::Errors::Merge;
    // HOME points into the temporary directory and the other two variables are passed without a
    // value, which keeps settings of the person running the test from changing the print.
    ro.env = {{"HOME", w.tmp.path.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"QUIRESET_OPTS", std::nullopt}};
    // Prints the configuration that the window saved. With errors merged into the output, the
    // assertion on the PDF below can show why a run failed.
    const qs::RunResult r =
        qs::call({QS_QUIRESET, "-P", "-q", "-R", "1", "-b", "RUT", "-p", w.tmp.path.string(), "BSB"}, ro);
    // The name is made of the project, the configuration and the book, so a change of any of them
    // in the command has to be repeated here.
    const fs::path pdf = prj / "local" / "quireset" / "BSB_Default_RUT_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    // Returns the first word with exactly this text, or null. The pointer leads into the word
    // list, which must therefore stay unchanged while the three boxes are in use.
    auto find = [&](const std::string& text) -> const qs::testing::WordBox* {
        for (const auto& b : words)
            if (b.text == text)
                return &b;
        return nullptr;
    };
    const auto *heading = find("Redheading"), *s1 = find("Widow"), *body = find("famine");
    ASSERT_TRUE(heading && s1 && body) << r.output;
    // Heights are compared as ratios to a word of body text, so the checks hold whatever body size
    // the sample uses.
    const double bodyH = body->yMax - body->yMin;
    RecordProperty("heights", std::to_string(heading->yMax - heading->yMin) + " " +
                                  std::to_string(s1->yMax - s1->yMin) + " " + std::to_string(bodyH));
    // The limit lies under the expected 1.8 to allow for rounding, but above 1.5. A new marker
    // that had merely kept the size copied from s1 would fail.
    EXPECT_GT((heading->yMax - heading->yMin) / bodyH, 1.6) << "1.8 times the body size";
    EXPECT_GT((s1->yMax - s1->yMin) / bodyH, 1.35) << "1.5 times the body size";
    // Smoothed edges count as ink without being red, so half of the ink is asked for and not all
    // of it. The body word, printed in black, has to stay near zero.
    EXPECT_GT(redShare(pdf, *heading, w.tmp.path / "heading"), 0.5);
    EXPECT_GT(redShare(pdf, *s1, w.tmp.path / "s1"), 0.5);
    EXPECT_LT(redShare(pdf, *body, w.tmp.path / "body"), 0.05);
}

// The layout handlers in the window: the locked ratio of size to spacing,
// the whole-lines button, and no count for a page that holds no line.
TEST(DeskLayout, LockedRatioWholeLinesAndNoCountBelowOneLine)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        // The handlers behind these fields recalculate other fields, so each change is pumped
        // through before a result is read.
        auto spin = [&](const char* id, double x) {
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object(id)), x);
            pump();
        };
        // Size and spacing are set before the lock so that it holds a known ratio: 14.4 / 12 =
        // 1.2. A size of 11 then gives 11 x 1.2 = 13.2.
        spin("s_fontsize", 12);
        spin("s_linespacing", 14.4);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_lockFontSize2Baseline")), TRUE);
        pump();
        spin("s_fontsize", 11);
        EXPECT_NEAR(gv.get("s_linespacing").number(), 13.2, 0.01);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_lockFontSize2Baseline")), FALSE);
        pump();
        // With the ratio still in force a size of 10 would give 12, so a spacing that stays at
        // 13.2 shows that the lock is off.
        spin("s_fontsize", 10);
        EXPECT_NEAR(gv.get("s_linespacing").number(), 13.2, 0.01) << "unlocked: the spacing stays";

        // A count with tenths enables the buttons; one makes it whole.
        spin("s_linespacing", 13.7);
        const std::string shown = gv.get("l_linesOnPage").text();
        // The checks below look at the last two characters. On an empty text the position size() -
        // 2 would wrap round and substr would throw.
        ASSERT_FALSE(shown.empty());
        // The buttons are for a count with a fraction. If the page happens to hold a whole number
        // of lines at this spacing, there is nothing to press and the part is skipped.
        if (shown.substr(shown.size() - 2) != ".0") {
            EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("btn_adjust_top")));
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_adjust_top")));
            pump();
            const std::string after = gv.get("l_linesOnPage").text();
            EXPECT_EQ(after.substr(after.size() - 2), ".0") << shown << " -> " << after;
            // Once the count is whole the button greys itself, so the change it makes also ends
            // its own use.
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("btn_adjust_top")));
        }
        // Switches that imply or exclude others.
        auto tick = [&](const char* id, bool on) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object(id)), on);
            pump();
        };
        // The order matters: hanging poetry is on first, and turning on marginal verses has to
        // clear it.
        tick("c_hangpoetry", true);
        tick("c_marginalverses", true);
        EXPECT_FALSE(gv.get("c_hangpoetry").isSet());
        tick("c_decorator_endayah", true);
        EXPECT_FALSE(gv.get("c_verseNumbers").isSet());
        // 12 is set beforehand so that the 40 found below can only have come from the switch for
        // the note lines.
        spin("s_pagegutter", 12);
        tick("c_noteLines", true);
        EXPECT_TRUE(gv.get("c_pagegutter").isSet() && gv.get("c_outerGutter").isSet());
        EXPECT_EQ(gv.get("s_pagegutter").number(), 40);
        // Collects the text of each dialog raised from here until the runner is replaced. One that
        // is not a message dialog is entered as an empty string, so the size of the list counts
        // those as well.
        std::vector<std::string> told;
        const auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
            // Stays null if the dialog has no such text; g_free accepts that. Otherwise
            // g_object_get returns a copy that has to be freed.
            gchar* t = nullptr;
            if (GTK_IS_MESSAGE_DIALOG(d))
                g_object_get(d, "text", &t, nullptr);
            told.push_back(t ? t : "");
            g_free(t);
            return GTK_RESPONSE_OK;
        });
        // Letter spacing is on when interlinear is chosen, and it is the earlier switch that gives
        // way. One message dialog tells the user.
        tick("c_letterSpacing", true);
        tick("c_interlinear", true);
        EXPECT_FALSE(gv.get("c_letterSpacing").isSet());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("Interlinear option is not compatible"), std::string::npos);
        // Hyphenation also ends spacing between letters, with a word in the status line.
        tick("c_interlinear", false);
        // Interlinear had to be cleared before this, since the two exclude each other.
        tick("c_letterSpacing", true);
        ASSERT_TRUE(gv.get("c_letterSpacing").isSet());
        // A toggle button signals a change of state and not a repeated value. Turning hyphenation
        // off here makes sure that turning it on two lines below is a change and runs its handler.
        tick("c_hyphenate", false);
        tick("c_letterSpacing", true);
        tick("c_hyphenate", true);
        EXPECT_FALSE(gv.get("c_letterSpacing").isSet());
        EXPECT_NE(gv.get("l_statusLine").text().find("disabled due to Hyphenate"), std::string::npos);
        // The questions' sample follows its switches.
        tick("c_qrnQuestionsOverview", false);
        // Numbers on and references off give the plain form with 13 and 14 in front. The three
        // switches are set one by one, so the result does not hang on their defaults.
        tick("c_qrnQuestionsNumbered", true);
        tick("c_qrnQuestionsRefs", false);
        EXPECT_EQ(gv.get("l_qrnExample").text(),
                  "13. What does it means to bless someone?\n14. What do you know about the high priest?");
        // A script with settings of its own opens them in a small dialog.
        std::string title;
        qs::ui::setDialogRunner([&](GtkDialog* d) {
            // The title can be null, and a std::string may not be assigned from null. The dialog
            // is cancelled, as only its opening and title matter here.
            title = gtk_window_get_title(GTK_WINDOW(d)) ?: "";
            return int(GTK_RESPONSE_CANCEL);
        });
        qs::registerScriptSnippets(); // as the program does at its start
        gv.set("fcb_script", Value("Mymr"));
        pump();
        // The button must be usable for this script before the click; on a greyed button the click
        // would open nothing and the title check would mislead.
        ASSERT_TRUE(gtk_widget_get_sensitive(gv.widget("btn_scrsettings")));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_scrsettings")));
        pump();
        EXPECT_EQ(title, "Mymr Script Settings");
        gv.set("fcb_script", Value("Zyyy"));
        pump();
        // Two runners in this handler hold references to its locals, so the original one is
        // restored as soon as no more dialogs are expected.
        qs::ui::setDialogRunner(old);

        // Locked: the whole-lines button is refused and changes nothing.
        spin("s_linespacing", 13.1);
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_adjust_spacing")));
        pump();
        EXPECT_NEAR(gv.get("s_linespacing").number(), 13.1, 1e-9);
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        gv.set("t_invisiblePassword", Value(""), -1, true, false);

        // A spacing taller than the text area: no count, no buttons.
        gv.set("ecb_pagesize", Value("148mm, 50mm"));
        spin("s_linespacing", 96);
        // A missing count shows as an empty label and not as zero, and the button has no whole
        // number to aim for, so it is greyed.
        EXPECT_EQ(gv.get("l_linesOnPage").text(), "");
        EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("btn_adjust_spacing")));
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The switches that set others: free line spacing, unbalanced columns, notes
// without footnotes, the rule pictures, the sheet settings and the layout
// version lock.
TEST(DeskLayout, GridColumnsNotesSpreadAndLayoutLock)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        auto tick = [&](const char* id, bool on) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object(id)), on);
            pump();
        };
        // Reads the widget's own flag. A greyed parent would not show here, which matters for
        // controls that sit inside a frame.
        auto sensitive = [&](const char* id) { return gtk_widget_get_sensitive(gv.widget(id)); };
        auto highlighted = [&](const char* id) {
            return gtk_style_context_has_class(gtk_widget_get_style_context(gv.widget(id)), "highlighted");
        };

        // Without the grid: variable spacing becomes possible and unbalanced
        // columns on two columns get a ragged bottom of 3 lines (the spin of
        // the expert options page).
        ASSERT_TRUE(GTK_IS_SPIN_BUTTON(gv.widget("s_bottomrag")));
        tick("c_doublecolumn", true);
        // The value starts at zero so that the 3 read below is known to come from the cascade and
        // not from the configuration.
        gv.set("s_bottomrag", Value(0.0));
        // One click sets off a chain: variable spacing becomes usable and is ticked, unbalanced
        // columns are ticked and highlighted, and the ragged bottom gets its lines.
        tick("c_noGrid", true);
        EXPECT_TRUE(sensitive("c_variableLineSpacing"));
        EXPECT_TRUE(gv.get("c_variableLineSpacing").isSet());
        EXPECT_TRUE(gv.get("c_allowUnbalanced").isSet());
        // The fallback of -1 keeps a field without a number apart from one that holds 0.
        EXPECT_EQ(gv.get("s_bottomrag").tryNumber().value_or(-1), 3);
        EXPECT_TRUE(highlighted("c_allowUnbalanced"));
        if (const char* shots = std::getenv("QS_SHOTS")) {
            qs::window::showMainPage(gv, "tb_Layout");
            pumpUntilPainted(gv.mw);
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "layout-unbalanced.png");
        }
        // Going back undoes the chain: the spacing switch is greyed again, and the tick and
        // highlight on unbalanced columns go.
        tick("c_noGrid", false);
        EXPECT_FALSE(sensitive("c_variableLineSpacing"));
        EXPECT_FALSE(gv.get("c_allowUnbalanced").isSet());
        EXPECT_FALSE(highlighted("c_allowUnbalanced"));
        // One column: the rag is left as it is.
        tick("c_doublecolumn", false);
        gv.set("s_bottomrag", Value(0.0));
        // Ticking the switch by hand takes the same handler down its other branch: with a single
        // column the zero has to stay.
        tick("c_allowUnbalanced", true);
        EXPECT_EQ(gv.get("s_bottomrag").tryNumber().value_or(-1), 0);

        // Footnotes off: cross-references leave the footnote area.
        const struct {
            const char* before;
            bool list;
            const char* after;
        } moves[] = {{"below", true, "centre"}, {"blend", false, "normal"}, {"centre", false, "centre"}};
        // The first two rows start inside the footnote area and must move, "below" with the list
        // on to the centre and "blend" without it to the normal place. The third is already
        // outside it and must stay put.
        for (const auto& c : moves) {
            // Footnotes go back on at the start of each round, so that turning them off is a
            // change that runs the handler. The position is set while they are still on.
            tick("c_includeFootnotes", true);
            gv.set("r_xrpos", Value(c.before));
            tick("c_useXrefList", c.list);
            tick("c_includeFootnotes", false);
            EXPECT_EQ(gv.get("r_xrpos").text(), c.after) << c.before;
        }

        // The rule pictures follow their switches.
        for (const auto& [sw, rule] :
             {std::pair{"c_footnoterule", "rule_footnote"}, std::pair{"c_xrefrule", "rule_xref"}}) {
            // A wrong id would give a null widget, so it is checked before the widget is asked
            // whether it is visible.
            ASSERT_TRUE(gv.widget(rule)) << rule;
            tick(sw, true);
            // This is the widget's own visible flag, so the check works even when its page is not
            // the one in front.
            EXPECT_TRUE(gtk_widget_get_visible(gv.widget(rule))) << rule;
            tick(sw, false);
            EXPECT_FALSE(gtk_widget_get_visible(gv.widget(rule))) << rule;
        }

        // The sheet settings follow the pages on a sheet side.
        gv.set("fcb_pagesPerSpread", Value("4"));
        pump();
        EXPECT_TRUE(sensitive("s_sheetsPerSignature") && sensitive("c_foldFirst"));
        gv.set("fcb_pagesPerSpread", Value("1"));
        pump();
        // One page to a side leaves nothing to fold. The test fails if either of the two settings
        // is still usable.
        EXPECT_FALSE(sensitive("s_sheetsPerSignature") || sensitive("s_foldCutMargin"));

        // Only a custom list has a file to choose.
        gv.set("fcb_xRefExtListSource", Value("custom"));
        pump();
        EXPECT_TRUE(sensitive("btn_selectXrFile"));
        EXPECT_FALSE(sensitive("fr_strongs"));
        gv.set("fcb_xRefExtListSource", Value("strongs"));
        pump();
        EXPECT_TRUE(sensitive("fr_strongs"));
        // The switch for the numbers sits inside this frame, and GTK greys a frame's contents with
        // it. Checking the frame is therefore enough for the switch too.
        EXPECT_EQ(gtk_widget_get_ancestor(gv.widget("c_strongsShowNums"), GTK_TYPE_FRAME), gv.widget("fr_strongs"));
        gv.set("fcb_xRefExtListSource", Value("standard"));
        pump();
        EXPECT_FALSE(sensitive("btn_selectXrFile") || sensitive("fr_strongs"));

        // The layout lock holds the macros at today's layout version.
        tick("c_lockXeTeXLayout", true);
        // The lock writes the current layout version and its removal writes 0, so this expected
        // number has to be changed together with the program's own.
        EXPECT_EQ(gv.get("s_qsxversion").text(), "6");
        tick("c_lockXeTeXLayout", false);
        EXPECT_EQ(gv.get("s_qsxversion").text(), "0");
        gv.onDestroy();
    };
    v.run(nullptr);
}

namespace {

// The first control named name inside w (a widget's name is its role).
GtkWidget* findNamed(GtkWidget* w, const std::string& name)
{
    // Tests the widget itself before its children, so the search goes down one branch fully before
    // the next and an outer widget wins over an inner one of the same name.
    if (gtk_widget_get_name(w) == name)
        return w;
    if (!GTK_IS_CONTAINER(w))
        return nullptr;
    // The list belongs to the caller but the widgets in it do not, so just the list is freed. The
    // loop ends at the first hit and falls through to that call.
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* hit = nullptr;
    for (GList* k = kids; k && !hit; k = k->next)
        hit = findNamed(GTK_WIDGET(k->data), name);
    g_list_free(kids);
    return hit;
}

// Selects the first row whose column 0 is exactly this family and returns false if there is none.
// The selection's changed signal runs its handlers before the call returns, which is why callers
// can read the faces straight afterwards.
bool selectFamily(GtkWidget* tv, const std::string& family)
{
    GtkTreeModel* tm = gtk_tree_view_get_model(GTK_TREE_VIEW(tv));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(tm, &it); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
        gchar* name = nullptr;
        gtk_tree_model_get(tm, &it, 0, &name, -1);
        // The comparison is finished before the name is freed. A row without a name never matches.
        const bool hit = name && family == name;
        g_free(name);
        if (hit) {
            gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), &it);
            return true;
        }
    }
    return false;
}

} // namespace

// The font buttons: the chooser lists the installed family's faces, the
// features dialog lists what the file declares (OpenType and Graphite), and
// the choice is stored in the button; a locked configuration refuses it.
TEST(DeskFonts, ChooserFacesFeaturesAndLock)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const char* shots = std::getenv("QS_SHOTS");
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        std::vector<std::string> faces;
        int otRows = 0, grRows = 0;
        // The flag tells the features dialog which of the two fonts it was opened for. It has to
        // be set before the click, because the dialog runs inside it.
        bool graphitePass = false, langMoved = false;
        auto snap = [&](GtkDialog* d, const char* png) {
            if (!shots)
                return;
            gtk_widget_show(GTK_WIDGET(d));
            pumpUntilPainted(GTK_WIDGET(d));
            qs::window::saveScreenshot(GTK_WIDGET(d), fs::path(shots) / png);
            gtk_widget_hide(GTK_WIDGET(d));
        };
        // One runner serves two dialogs. Clicking the features button inside the chooser calls the
        // runner again while the outer call is still under way, so it looks at the dialog's name
        // before doing anything else.
        auto old = qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            const std::string name = gtk_widget_get_name(GTK_WIDGET(d));
            if (name == "dlg_features") {
                GtkWidget* grid = findNamed(GTK_WIDGET(d), "box_featsFeatures");
                // The grid holds two widgets to a feature, so half of its children is the number
                // of rows. The list is kept until the language check is done, since the lambda
                // below walks it again.
                GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
                (graphitePass ? grRows : otRows) = int(g_list_length(kids)) / 2;
                // Choosing a language moves the rows at their defaults to its own.
                auto state = [&] {
                    // Turns the controls into one text that can be compared: 1 or 0 for a switch,
                    // and the chosen id with a comma for a box. On, off and a box at 2 give
                    // "102,".
                    std::string st;
                    for (GList* k = kids; k; k = k->next)
                        if (GTK_IS_TOGGLE_BUTTON(k->data))
                            st += gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(k->data)) ? '1' : '0';
                        else if (GTK_IS_COMBO_BOX(k->data))
                            st += std::string(gtk_combo_box_get_active_id(GTK_COMBO_BOX(k->data)) ?: "-") + ",";
                    return st;
                };
                GtkComboBox* langs = GTK_COMBO_BOX(findNamed(GTK_WIDGET(d), "fcb_featsLangs"));
                const std::string before = state();
                GtkTreeModel* lm = gtk_combo_box_get_model(langs);
                // Tries the languages in turn, starting after the first entry, until one changes
                // the rows. In the OpenType pass the loop does not run at all, so the result of
                // the Graphite pass is kept.
                for (int i = 1; graphitePass && i < gtk_tree_model_iter_n_children(lm, nullptr) && !langMoved; ++i) {
                    gtk_combo_box_set_active(langs, i);
                    langMoved = state() != before;
                }
                // The lambda still reads this list while the languages are tried, so it cannot be
                // freed earlier.
                g_list_free(kids);
                snap(d, graphitePass ? "features-graphite.png" : "features-opentype.png");
                // Small caps are ticked where the font offers them, and this is what turns up
                // later as "smcp=1" in the stored font.
                if (GtkWidget* smcp = findNamed(grid, "smcp"))
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(smcp), TRUE);
                return GTK_RESPONSE_OK;
            }
            EXPECT_EQ(name, "dlg_fontChooser");
            auto ctl = [&](const char* role) { return qs::window::fontChooserWidget(gv, role); };
            gtk_button_clicked(GTK_BUTTON(ctl("btn_refreshFonts"))); // lists the fonts again
            EXPECT_TRUE(selectFamily(ctl("tv_fontFamily"), "Charis SIL"));
            GtkTreeModel* fm = gtk_combo_box_get_model(GTK_COMBO_BOX(ctl("fcb_fontFaces")));
            GtkTreeIter it;
            faces.clear();
            for (bool ok = gtk_tree_model_get_iter_first(fm, &it); ok; ok = gtk_tree_model_iter_next(fm, &it)) {
                gchar* t = nullptr;
                gtk_tree_model_get(fm, &it, 0, &t, -1);
                faces.emplace_back(t ? t : "");
                g_free(t);
            }
            // A Graphite font's own features, then Charis's OpenType ones (small caps on).
            EXPECT_TRUE(selectFamily(ctl("tv_fontFamily"), "Padauk"));
            graphitePass = true;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontGraphite")), TRUE);
            gtk_button_clicked(GTK_BUTTON(ctl("btn_fontFeatures")));
            // Graphite is switched off again before the final font is chosen, so the second
            // features dialog shows the OpenType features.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontGraphite")), FALSE);
            EXPECT_TRUE(selectFamily(ctl("tv_fontFamily"), "Charis SIL"));
            graphitePass = false;
            gtk_button_clicked(GTK_BUTTON(ctl("btn_fontFeatures")));
            // Fake amounts count only while the switch is on.
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctl("s_fontBold")), 2);
            // The 2 entered for bold stays in its field while the switch goes off. The stored font
            // must have no embolden value, which is checked after the dialog.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontFake")), FALSE);
            snap(d, "font-chooser.png");
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("bl_fontR")));
        pump();
        EXPECT_EQ(faces, (std::vector<std::string>{"Regular", "Bold", "Italic", "Bold Italic"}));
        // These are lower limits, so a release of the font that declares more features still
        // passes.
        EXPECT_GT(otRows, 10);
        EXPECT_GT(grRows, 3);
        EXPECT_TRUE(langMoved);
        // The button keeps its font as configuration text. Reading that text back checks the
        // stored form and not just the state of the dialog.
        const qs::FontRef chosen = qs::FontRef::fromConfig(gv.get("bl_fontR").text());
        EXPECT_EQ(chosen.name, "Charis SIL");
        // The regular face may be stored as an empty style or as none; the fallback accepts both.
        EXPECT_EQ(chosen.style.value_or(""), "");
        EXPECT_EQ(chosen.asFeatStr(), "smcp=1");
        EXPECT_FALSE(chosen.getFake("embolden"));

        // The style form's font button gives the marker its font (fake italic on).
        ASSERT_TRUE(qs::window::selectStyleMarker(gv, "s1"));
        pump();
        qs::ui::setDialogRunner([&](GtkDialog* d) {
            auto ctl = [&](const char* role) { return qs::window::fontChooserWidget(gv, role); };
            EXPECT_EQ(std::string(gtk_widget_get_name(GTK_WIDGET(d))), "dlg_fontChooser");
            EXPECT_TRUE(selectFamily(ctl("tv_fontFamily"), "Padauk"));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontFake")), TRUE);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctl("s_fontItalic")), 0.2);
            return int(GTK_RESPONSE_OK);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("bl_font_styFontName")));
        pump();
        const auto sf = gv.styleEditor->getval("s1", "font");
        // The value may be missing or hold another kind of style value. Both are ruled out here,
        // because the std::get calls below would throw on the wrong kind.
        ASSERT_TRUE(sf && std::holds_alternative<qs::FontRef>(*sf));
        EXPECT_EQ(std::get<qs::FontRef>(*sf).name, "Padauk");
        EXPECT_EQ(std::get<qs::FontRef>(*sf).getFake("slant").value_or(""), "0.2");

        // Locked: the button does not open the chooser and nothing changes.
        const std::string before = gv.get("bl_fontB").text();
        gv.set("t_invisiblePassword", Value(qs::window::lockDigest("pw")), -1, true, false);
        // If the chooser did open, the OK from this runner could store a font, so the flag and the
        // unchanged text are both checked.
        bool opened = false;
        qs::ui::setDialogRunner([&](GtkDialog*) {
            opened = true;
            return int(GTK_RESPONSE_OK);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("bl_fontB")));
        pump();
        EXPECT_FALSE(opened);
        EXPECT_EQ(gv.get("bl_fontB").text(), before);
        EXPECT_NE(gv.get("l_statusLine").text().find("locked"), std::string::npos);
        qs::ui::setDialogRunner(old);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// Synthetic bold and italic in the font chooser are the description's
// widgets: the switch greys and ungreys its amounts and their labels as its
// rule says, the amounts chosen are stored with the face and reach the
// font's TeX form, and below the Basic level the frame is not shown.
TEST(DeskFonts, FakeBoldAndItalicFollowTheirSwitchAndReachTheTeXFont)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        // Each flag starts at the opposite of what is expected. If the dialog never opened, the
        // checks after the click would fail instead of passing unnoticed.
        bool shownAtTwo = true, greyedOff = false, ungreyedOn = false;
        auto old = qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
            EXPECT_EQ(std::string(gtk_widget_get_name(GTK_WIDGET(d))), "dlg_fontChooser");
            auto ctl = [&](const char* role) { return qs::window::fontChooserWidget(gv, role); };
            // The runner is used for two clicks. The first comes at the full level and runs the
            // checks below; the second comes after the level is lowered and just looks at the
            // frame, then cancels.
            if (gv.uilevel == 2) {
                shownAtTwo = gtk_widget_get_visible(gv.widget("fr_fontFake"));
                return GTK_RESPONSE_CANCEL;
            }
            // The chooser's control and the window's widget of that id have to be the same object,
            // as the lines below reach the fields through the window.
            EXPECT_EQ(ctl("c_fontFake"), gv.widget("c_fontFake"));
            EXPECT_TRUE(gtk_widget_is_ancestor(gv.widget("fr_fontFake"), GTK_WIDGET(d)));
            EXPECT_TRUE(selectFamily(ctl("tv_fontFamily"), "Charis SIL"));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontFake")), FALSE);
            // This call also counts greyed parents, so the check holds whether the switch greys
            // the fields one by one or the box around them.
            greyedOff = !gtk_widget_is_sensitive(gv.widget("s_fontBold")) &&
                        !gtk_widget_is_sensitive(gv.widget("l_fontItalic"));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl("c_fontFake")), TRUE);
            ungreyedOn = gtk_widget_is_sensitive(gv.widget("s_fontBold")) &&
                         gtk_widget_is_sensitive(gv.widget("s_fontItalic")) &&
                         gtk_widget_is_sensitive(gv.widget("l_fontBold"));
            // The amounts are entered while the switch is on; with it off, the chooser leaves them
            // out of the font, as the test before this one shows.
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.widget("s_fontBold")), 2.5);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.widget("s_fontItalic")), 0.2);
            return GTK_RESPONSE_OK;
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("bl_fontB")));
        pump();
        EXPECT_TRUE(greyedOff);
        EXPECT_TRUE(ungreyedOn);
        qs::FontRef chosen = qs::FontRef::fromConfig(gv.get("bl_fontB").text());
        EXPECT_EQ(chosen.getFake("embolden").value_or(""), "2.5");
        EXPECT_EQ(chosen.getFake("slant").value_or(""), "0.2");
        // The same two numbers are followed one step further, from the stored text into the font
        // name handed to TeX.
        const std::string tex = chosen.asTeXFont();
        EXPECT_NE(tex.find("embolden=2.5"), std::string::npos) << tex;
        EXPECT_NE(tex.find("slant=0.2"), std::string::npos) << tex;

        gv.setUIlevel(2);
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.object("bl_fontB")));
        pump();
        EXPECT_FALSE(shownAtTwo);
        qs::ui::setDialogRunner(old);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The expert TeX options page: groups in expanders, the tooltip with the
// default, a changed value's label in bold, and a click on it resetting it.
TEST(DeskTeXOptions, GroupsTooltipsChangeMarksAndReset)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const char* shots = std::getenv("QS_SHOTS");
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        ASSERT_TRUE(gv.widget("ex_texpertLAY") && gv.widget("gr_texpertOTH"));
        GtkWidget* label = gv.widget("l_riverthreshold");
        GtkWidget* spin = gv.widget("s_riverthreshold");
        ASSERT_TRUE(label && spin);
        // The bold look comes from a style class, and the class is what is tested, not the
        // drawing.
        auto bold = [](GtkWidget* l) {
            return gtk_style_context_has_class(gtk_widget_get_style_context(l), "changed");
        };
        gchar* tip = gtk_widget_get_tooltip_text(spin);
        EXPECT_EQ(std::string(tip).substr(0, 48), "RiverThreshold:\t[(3.0, 1.0, 1000, 0.1, 1, 1)]\n\n");
        g_free(tip);
        EXPECT_FALSE(bold(label)) << "3.0 is the default 3";

        // 4.5 differs from the default in value, which is the condition for the mark; the earlier
        // check shows that a different spelling, 3.0 against 3, is no change.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 4.5);
        pump();
        EXPECT_TRUE(bold(label));
        EXPECT_EQ(gv.get("s_riverthreshold").number(), 4.5);
        if (shots) {
            qs::window::showMainPage(gv, "tb_Advanced");
            // The page's position is looked up from its content, so the picture does not depend on
            // the order of the tabs.
            gtk_notebook_set_current_page(
                GTK_NOTEBOOK(gv.widget("nbk_Advanced")),
                gtk_notebook_page_num(GTK_NOTEBOOK(gv.widget("nbk_Advanced")), gv.widget("scr_texoptions")));
            gtk_expander_set_expanded(GTK_EXPANDER(gv.widget("ex_texpertPRV")), TRUE);
            pumpUntilPainted(gv.mw);
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "texoptions.png");
        }
        // A click on the bold label sets the default back.
        GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
        ev->button.button = 1;
        gboolean handled = FALSE;
        // A label has no window of its own to receive clicks, so the event is sent to its parent.
        // The signal returns a boolean, and GLib needs a place to put it even though the test does
        // not use it.
        g_signal_emit_by_name(gtk_widget_get_parent(label), "button-release-event", ev, &handled);
        gdk_event_free(ev);
        pump();
        EXPECT_EQ(gv.get("s_riverthreshold").number(), 3);
        EXPECT_FALSE(bold(label));

        // A configuration read afterwards shows its value, marked.
        {
            // The inner block closes the stream, so the added lines are on disk before the
            // configuration is read again.
            std::ofstream cfg(w.tmp.path / "BSB" / "shared" / "quireset" / "Default" / "quireset.cfg", std::ios::app);
            // The leading newline keeps the section header on a line of its own even if the file
            // does not end with one.
            cfg << "\n[texpert]\nriverthreshold = 7\n";
        }
        gv.readConfig("Default");
        pump();
        // The widget is the one fetched at the start, so this also shows that reading a
        // configuration fills the existing fields and does not build new ones.
        EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), 7);
        EXPECT_TRUE(bold(label));

        // Switches are marked too, and the search finds an option by name.
        ASSERT_TRUE(gv.get("c_squashgrid").isSet());
        // The switch is on at this point, so the click turns it off, away from its default, and
        // its label has to be marked.
        gtk_button_clicked(GTK_BUTTON(gv.widget("c_squashgrid")));
        pump();
        EXPECT_TRUE(bold(gv.widget("l_squashgrid")));
        gv.doFind(std::string("river detection threshold"));
        EXPECT_NE(std::find(gv.findResults.begin(), gv.findResults.end(), "s_riverthreshold"), gv.findResults.end());
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The text tools: the hyphenation list from the project's word list (its
// options in the dialog, the builder's outcome told), and the search for the
// characters the regular font lacks, which sets the fallback font.
TEST(DeskTextTools, HyphenationListAndMissingCharacters)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const fs::path prj = w.tmp.path / "BSB";
    {
        // The block closes the file before the window starts. The words come after eight header
        // lines.
        std::ofstream words(prj / "hyphenatedWords.txt", std::ios::binary);
        for (int i = 0; i < 8; ++i)
            words << "#header " << i << "\n";
        // An equals sign marks a break and a leading asterisk an approved word. Two of the three
        // words have one, which gives the size of 2 checked below.
        words << "*Beth=le=hem\n*Ma=ha=lon\nChil=i=on\n";
    }
    std::string ruth = qs::readFileBytes(prj / "08RUTBSB.SFM");
    // The bytes E1 80 80 and E1 80 81 are the UTF-8 forms of U+1000 and U+1001. Eight is the
    // length of the text replaced; if the book did not contain it, replace would throw.
    ruth.replace(ruth.find("a famine"), 8, "a \xE1\x80\x80\xE1\x80\x81 famine");
    std::ofstream(prj / "08RUTBSB.SFM", std::ios::binary) << ruth;
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.set("r_book", Value("single"));
        gv.set("ecb_book", Value("RUT"));
        pump();
        std::vector<std::string> told;
        std::string books;
        bool syllablesOffered = true;
        // The options dialog is told apart by its name and answered with approved words only.
        // Whatever else opens is recorded by its text, so the checks can count the messages.
        const auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
            if (std::string(gtk_widget_get_name(GTK_WIDGET(d))) == "dlg_createHyphenList") {
                // Read while the dialog is open, since this is the list of books it offers to work
                // on.
                books = gv.get("l_createHyphenList_booklist").text();
                syllablesOffered = gtk_widget_get_sensitive(gv.widget("c_addSyllableBasedHyphens"));
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_hyphenApprovedWords")), TRUE);
                return int(GTK_RESPONSE_OK);
            }
            gchar* t = nullptr;
            if (GTK_IS_MESSAGE_DIALOG(d))
                g_object_get(d, "text", &t, nullptr);
            told.push_back(t ? t : "");
            g_free(t);
            return int(GTK_RESPONSE_OK);
        });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_createHyphenList")));
        pump();
        EXPECT_EQ(books, "RUT");
        EXPECT_FALSE(syllablesOffered) << "the sample's script breaks no syllables";
        // The list is used through this pointer in the next lines, so its absence has to stop the
        // handler here.
        ASSERT_TRUE(gv.hyphenation);
        EXPECT_EQ(gv.hyphenation->size(), 2u) << "approved words only";
        // The word is stored under its lower-case form, and its breaks are now hyphens:
        // Beth=le=hem gives "-le-" in the middle.
        EXPECT_NE(gv.hyphenation->get("bethlehem").value_or("").find("-le-"), std::string::npos);
        EXPECT_TRUE(fs::exists(qs::Hyphenation::texPath("BSB", prj)));
        // Exactly one message, the builder's outcome; the options dialog is not in this list
        // because the runner answers it separately.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_FALSE(told[0].empty());

        // Ruth's two Myanmar letters are not in the regular font.
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_findMissingChars")));
        pump();
        // The characters are listed with a blank between them, and the tooltip gives the same two
        // as code points for a reader whose fonts cannot show them.
        EXPECT_EQ(gv.get("t_missingChars").text(), "\xE1\x80\x80 \xE1\x80\x81");
        gchar* tip = gtk_widget_get_tooltip_text(gv.widget("t_missingChars"));
        EXPECT_STREQ(tip, "\\u1000 \\u1001");
        g_free(tip);
        EXPECT_TRUE(gv.get("c_useFallbackFont").isSet());
        // Still one message: finding missing characters fills the field and switches the fallback
        // on without a dialog.
        EXPECT_EQ(told.size(), 1u);
        // Jonah has none: the fallback font goes, with the message.
        gv.set("ecb_book", Value("JON"));
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_findMissingChars")));
        pump();
        EXPECT_EQ(gv.get("t_missingChars").text(), "");
        EXPECT_FALSE(gv.get("c_useFallbackFont").isSet());
        // The second message comes from this search. Its absence would make the index below run
        // past the list, so the count is asserted first.
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1], "FYI: The Regular font already supports all the characters in the text.");
        qs::ui::setDialogRunner(old);
        gv.onDestroy();
    };
    v.run(nullptr);
}

// The thumb-tab preview follows the tab options: which labels show, their
// angles, the tab colour and the tab style's text colour.
TEST(DeskThumbTabs, PreviewFollowsTheOptions)
{
    ExpertWindow w;
    GtkViewModel& v = *w.v;
    const char* shots = std::getenv("QS_SHOTS");
    v.onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        auto tick = [&](const char* id, bool on) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object(id)), on);
            pump();
        };
        // Gives four digits for vertical left, vertical right, horizontal left and horizontal
        // right. For example, "0011" means that just the two horizontal labels show.
        auto shown = [&] {
            std::string s;
            for (const char* id : {"l_thumbVerticalL", "l_thumbVerticalR", "l_thumbHorizontalL", "l_thumbHorizontalR"})
                s += gtk_widget_get_visible(gv.widget(id)) ? '1' : '0';
            return s;
        };
        EXPECT_EQ(shown(), "0000");
        tick("c_thumbtabs", true);
        EXPECT_EQ(shown(), "0011");
        EXPECT_EQ(gv.get("r_thumbText").text(), "zthumbtab") << "no third-level contents names";
        // With tabs on odd pages alone the left label goes and the right one stays.
        tick("c_tabsOddOnly", true);
        EXPECT_EQ(shown(), "0001");
        // Cleared before the rotation, or the left vertical label would be missing from the "1100"
        // expected next.
        tick("c_tabsOddOnly", false);
        tick("c_thumbrotate", true);
        EXPECT_EQ(shown(), "1100");
        gv.set("fcb_rotateTabs", Value("2"));
        pump();
        // The two sides turn in opposite directions: 90 degrees on the left and 270 on the right.
        EXPECT_EQ(gtk_label_get_angle(GTK_LABEL(gv.widget("l_thumbVerticalL"))), 90);
        EXPECT_EQ(gtk_label_get_angle(GTK_LABEL(gv.widget("l_thumbVerticalR"))), 270);
        // The text colour is set directly in the styles, before the tab colour is sent. The
        // label's markup is read after both and must contain the two of them.
        gv.styleEditor->setval("zthumbtab", "Color", qs::StyleValue(std::string("x0000CC")));
        // 1.0, 0.8 and 0.0 of 255 are ff, cc and 00, which gives the #ffcc00 expected in the value
        // label and in the markup.
        GdkRGBA back{1.0, 0.8, 0.0, 1.0};
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(gv.object("col_thumbback")), &back);
        g_signal_emit_by_name(gv.object("col_thumbback"), "color-set");
        pump();
        EXPECT_EQ(gv.get("l_thumbbackValue").text(), "#ffcc00");
        const std::string markup = gtk_label_get_label(GTK_LABEL(gv.widget("l_thumbVerticalR")));
        EXPECT_NE(markup.find("background=\"#ffcc00\""), std::string::npos) << markup;
        // The style holds x0000CC, while the label's markup needs a # and uses small letters, so
        // the preview has to convert the form.
        EXPECT_NE(markup.find("foreground=\"#0000cc\""), std::string::npos) << markup;
        EXPECT_NE(markup.find("  Vertical  "), std::string::npos) << markup;
        if (shots) {
            qs::window::showMainPage(gv, "tb_TabsBorders");
            pumpUntilPainted(gv.mw);
            GtkWidget* sw = gtk_widget_get_ancestor(gv.widget("bx_thumbPreview"), GTK_TYPE_SCROLLED_WINDOW);
            GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sw));
            // The largest value an adjustment can take is its upper end less one page, so this
            // scrolls to the very bottom, where the preview is to be photographed. The window is
            // painted again before the picture is taken.
            gtk_adjustment_set_value(a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
            pumpUntilPainted(gv.mw);
            qs::window::saveScreenshot(gv.mw, fs::path(shots) / "thumbtabs.png");
        }
        gv.onDestroy();
    };
    v.run(nullptr);
}
