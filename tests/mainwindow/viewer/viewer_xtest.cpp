// The Viewer tab on a virtual display: every page shows its file after a
// print, an adjustment saved from the table changes that paragraph in the
// next print, the shortcuts do their one thing, a file in another encoding
// is shown read-only and kept byte for byte, and leaving a page saves that
// page even when another one is current by then.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "layout/adjlist.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::Answering;

namespace {

std::string text(GtkWidget* view)
{
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
    std::string out = t;
    g_free(t);
    return out;
}

void setText(GtkWidget* view, const std::string& t)
{
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), t.c_str(), -1);
}

void cursorAt(GtkWidget* view, int line, int col = 0)
{
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_line_offset(b, &it, line, col);
    gtk_text_buffer_place_cursor(b, &it);
}

// A key pressed with Control on a view, as the toolkit delivers it.
void ctrlKey(GtkWidget* view, guint keyval)
{
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    ev->key.keyval = keyval;
    ev->key.state = GDK_CONTROL_MASK;
    ev->key.send_event = TRUE;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
    pump();
}

void showPage(GtkViewModel& v, int n)
{
    gtk_notebook_set_current_page(GTK_NOTEBOOK(v.object("nbk_Viewer")), n);
    pump();
}

// The lines of the PDF that a paragraph takes: those (by page, column and
// baseline) from the one holding its word `first` to the one before the
// next paragraph's opening words `next` and `after`.
std::size_t paragraphLines(const fs::path& pdf, const std::string& first, const std::string& next,
                           const std::string& after)
{
    const auto r = qs::call({"pdftotext", "-bbox", pdf.string(), "-"}, {});
    struct W {
        int page;
        bool right;
        long y;
        std::string text;
    };
    std::vector<W> words;
    int page = 0;
    double width = 0;
    static const std::regex pageRe(R"re(<page width="([0-9.]+)")re");
    static const std::regex wordRe(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)<)re");
    std::istringstream in(r.output);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, pageRe)) {
            ++page;
            width = std::stod(m.str(1));
        } else if (std::regex_search(l, m, wordRe))
            words.push_back({page, std::stod(m.str(1)) > width / 2, std::lround(std::stod(m.str(2))), m.str(3)});
    }
    std::set<std::tuple<int, bool, long>> lines;
    bool in_ = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!in_ && words[i].text == first)
            in_ = true;
        if (in_ && words[i].text == next && i + 1 < words.size() && words[i + 1].text == after)
            break;
        if (in_)
            lines.insert({words[i].page, words[i].right, words[i].y});
    }
    return lines.size();
}

// Lines of a paragraph by the layout data of the last run.
int parlen(const fs::path& parlocs, const std::string& ref)
{
    const std::string s = qs::readFileBytes(parlocs);
    const std::string key = "\\@parlen{" + ref + "}{1}{";
    const auto at = s.find(key);
    return at == std::string::npos ? -1 : std::stoi(s.substr(at + key.size()));
}

// The window on a copy of the sample; the names of the dialogs nobody
// expected are kept in `dialogs`.
struct Window : qs::testing::SampleWindow {
    void chooseRuth(GtkViewModel& gv)
    {
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf("BSB").c_str());
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "RUT");
        pump();
        gv.setUIlevel(6); // the Viewer tab is an expert's
        gv.showMainPage("tb_Viewer");
        pump();
    }
};

const fs::path kShots = fs::path(QS_BINDIR) / "tests" / "mainwindow";

// A picture of the window as it stands now, drawn from its widgets once
// its next frame is laid out (what the X server holds of a window may not
// have been painted yet), with an open popover once it has faded in.
bool shot(GtkWidget* window, const std::string& name, GtkWidget* popover = nullptr)
{
    gtk_widget_queue_draw(window);
    bool painted = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    const gulong id =
        clock ? g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &painted) : 0;
    pumpUntil([&] { return painted || !id; });
    if (id)
        g_signal_handler_disconnect(clock, id);
    // A popover fades in: the picture waits until it stands opaque.
    if (popover)
        pumpUntil([&] { return !gtk_widget_get_visible(popover) || gtk_widget_get_opacity(popover) >= 1.0; });
    const int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(window, cr);
    if (popover && gtk_widget_get_visible(popover)) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(popover, window, 0, 0, &x, &y);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        // (its own window paints its background on a screen)
        GtkStyleContext* sc = gtk_widget_get_style_context(popover);
        const int pw = gtk_widget_get_allocated_width(popover), ph = gtk_widget_get_allocated_height(popover);
        gtk_render_background(sc, cr, 0, 0, pw, ph);
        gtk_widget_draw(popover, cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, (kShots / name).c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

} // namespace

TEST(ViewerTab, PagesShowTheirFilesAndAnAdjustmentReachesThePrint)
{
    Window w;
    GtkViewModel& v = *w.v;
    bool ran = false;
    v.onShown = [&](GtkViewModel& gv) {
        ran = true;
        w.chooseRuth(gv);
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        ASSERT_FALSE(gv.printedPdfs.empty());
        const fs::path pdf = gv.printedPdfs.back();
        const fs::path wrk = gv.currentProject()->printPath(gv.cfgid());
        const std::string job = gv.baseTeXPDFnames().front();
        const std::size_t linesBefore = paragraphLines(pdf, "judges", "Then", "Naomi’s");
        const int paraBefore = parlen(wrk / (job + ".parlocs"), "RUT1.1");
        ASSERT_GT(paraBefore, 1);

        // Each page shows its file: the converted book, the TeX file, the
        // log; the front matter its starter remark.
        struct Page {
            int n;
            const char* label;
            std::string file;
            const char* begins;
        };
        const Page pages[] = {{2, "l_FinalSFM", (wrk / "08RUTBSB-Default.SFM").string(), "\\id RUT"},
                              {3, "l_TeXfile", (wrk / (job + ".tex")).string(), ""},
                              {4, "l_XeTeXlog", (wrk / (job + ".log")).string(), "This is XeTeX"}};
        for (const auto& p : pages) {
            showPage(gv, p.n);
            gchar* tip = gtk_widget_get_tooltip_text(gv.widget(p.label));
            EXPECT_EQ(tip ? std::string(tip) : "", p.file) << p.label;
            g_free(tip);
            const std::string shown = text(gv.fileViews[static_cast<std::size_t>(p.n)]);
            EXPECT_TRUE(shown.starts_with(p.begins)) << p.label << ": " << shown.substr(0, 40);
            EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(gv.fileViews[static_cast<std::size_t>(p.n)])));
            EXPECT_TRUE(shot(gv.mw, ("viewer-page" + std::to_string(p.n) + ".png")));
        }
        // The info button says nothing on a page it has nothing to say
        // about; on the front matter it shows what that page is for.
        GtkWidget* info = gv.widget("btn_infoViewEdit");
        EXPECT_FALSE(gtk_widget_get_sensitive(info));
        gtk_button_clicked(GTK_BUTTON(info));
        EXPECT_FALSE(gv.infoPopover && gtk_widget_get_visible(gv.infoPopover));
        showPage(gv, 0);
        EXPECT_NE(text(gv.fileViews[0]).find("Generate"), std::string::npos);
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("btn_editZvars")));
        EXPECT_TRUE(gtk_widget_get_sensitive(info));
        gtk_button_clicked(GTK_BUTTON(info));
        pump();
        ASSERT_TRUE(gv.infoPopover);
        EXPECT_TRUE(gtk_widget_get_visible(gv.infoPopover));
        const std::string said = gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(gv.infoPopover))));
        EXPECT_NE(said.find("FRTlocal.sfm"), std::string::npos) << said;
        EXPECT_EQ(said, gv.frtMatterTooltip);
        EXPECT_TRUE(shot(gv.mw, "viewer-info.png", gv.infoPopover));
        gtk_popover_popdown(GTK_POPOVER(gv.infoPopover));
        // Hidden once its fade-out has run.
        EXPECT_TRUE(pumpUntil([&] { return !gtk_widget_get_visible(gv.infoPopover); }));

        // The adjustment list: one more line for Ruth 1:1, typed into the
        // table and saved from the page.
        showPage(gv, 1);
        ASSERT_TRUE(gv.adjView);
        ASSERT_TRUE(gv.adjView->adjlist);
        gv.adjView->adjlist->setval("RUT", "1.1", 1, "0", "p");
        gv.adjView->refill();
        gv.adjView->edited(3, "0", "+1");
        EXPECT_THROW(gv.adjView->edited(2, "0", "x"), std::exception); // not a number: refused
        EXPECT_EQ(gv.adjView->adjlist->rows()[0].paragraph, 1);
        EXPECT_TRUE(shot(gv.mw, "viewer-adjlist.png"));
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_saveEdits")));
        const fs::path adj = w.cfgDir() / "AdjLists" / "08RUTBSB-Default.SFM.adj";
        EXPECT_EQ(qs::readFileBytes(adj), "RUT 1.1 +1 % \\p 100 \n");
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        EXPECT_EQ(parlen(wrk / (job + ".parlocs"), "RUT1.1"), paraBefore + 1);
        EXPECT_EQ(paragraphLines(gv.printedPdfs.back(), "judges", "Then", "Naomi’s"), linesBefore + 1);

        // Generate on that page: Cancel in the question leaves the list,
        // No merges the three runs' rows into it.
        const std::string saved = qs::readFileBytes(adj);
        {
            Answering a([](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_Generate")));
            pump();
        }
        EXPECT_EQ(qs::readFileBytes(adj), saved);
        // The generated lists are written at once, their folder made again
        // when it has gone meanwhile.
        fs::remove_all(w.cfgDir() / "AdjLists");
        {
            Answering a([](GtkDialog*) { return GTK_RESPONSE_NO; });
            gtk_button_clicked(GTK_BUTTON(gv.object("btn_Generate")));
            pump();
        }
        ASSERT_TRUE(gv.adjView->adjlist);
        EXPECT_GT(gv.adjView->adjlist->size(), 20u);
        EXPECT_TRUE(fs::is_directory(w.cfgDir() / "AdjLists"));
        EXPECT_NE(fs::exists(adj) ? qs::readFileBytes(adj).find("RUT 4.3 ") : std::string::npos, std::string::npos);
        gv.onDestroy();
    };
    v.run(w.starter.get());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(w.dialogs.empty()) << w.dialogs.front();
}

TEST(ViewerTab, ShortcutsAndEncodingsAndLeavingAPage)
{
    Window w;
    GtkViewModel& v = *w.v;
    // A settings file in Latin-1 ("é" as one byte).
    const std::string latin = "# caf\xe9\nkey = 1\n";
    fs::create_directories(w.cfgDir());
    std::ofstream(w.cfgDir() / "latin.txt", std::ios::binary) << latin;
    std::ofstream(w.cfgDir() / "notes.txt", std::ios::binary) << "a = 1\nb = 2\n";
    bool ran = false;
    v.onShown = [&](GtkViewModel& gv) {
        ran = true;
        w.chooseRuth(gv);
        // The front matter: comment toggle, duplicate, code points; the
        // keys are used up (Ctrl+x does not also cut).
        showPage(gv, 0);
        GtkWidget* frt = gv.fileViews[0];
        setText(frt, "\\mt1 Title\n\\rem \\zbl|2\\*\n");
        cursorAt(frt, 0);
        ctrlKey(frt, GDK_KEY_0);
        EXPECT_EQ(text(frt), "\\rem \\mt1 Title\n\\rem \\zbl|2\\*\n");
        cursorAt(frt, 1);
        ctrlKey(frt, GDK_KEY_0);
        EXPECT_EQ(text(frt), "\\rem \\mt1 Title\n\\zbl|2\\*\n");
        cursorAt(frt, 1);
        ctrlKey(frt, GDK_KEY_d);
        EXPECT_EQ(text(frt), "\\rem \\mt1 Title\n\\zbl|2\\*\n\\zbl|2\\*\n");
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(frt));
        GtkTextIter s, e;
        gtk_text_buffer_get_iter_at_line_offset(b, &s, 0, 6);
        gtk_text_buffer_get_iter_at_line_offset(b, &e, 0, 9);
        gtk_text_buffer_select_range(b, &s, &e);
        ctrlKey(frt, GDK_KEY_x);
        EXPECT_EQ(gv.get("l_statusLine", Value("")).text(), "\\u006D\\u0074\\u0031");
        EXPECT_EQ(text(frt), "\\rem \\mt1 Title\n\\zbl|2\\*\n\\zbl|2\\*\n"); // nothing cut
        EXPECT_TRUE(gtk_text_buffer_get_has_selection(b));

        // A settings file: "#" comments; a Latin-1 file read-only.
        gv.editFile("notes.txt", "cfg");
        pump();
        GtkWidget* s1 = gv.fileViews[5];
        EXPECT_EQ(text(s1), "a = 1\nb = 2\n");
        cursorAt(s1, 1);
        ctrlKey(s1, GDK_KEY_0);
        EXPECT_EQ(text(s1), "a = 1\n# b = 2\n");
        gv.onSaveEdits();
        EXPECT_EQ(qs::readFileBytes(w.cfgDir() / "notes.txt"), "a = 1\n# b = 2\n");

        gv.editFile("latin.txt", "cfg");
        pump();
        EXPECT_EQ(text(s1), "# caf\u00e9\nkey = 1\n");
        EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(s1)));
        EXPECT_NE(gv.get("l_statusLine", Value("")).text().find("UTF-8"), std::string::npos);
        EXPECT_TRUE(shot(gv.mw, "viewer-latin1.png"));
        setText(s1, "# changed\n");
        gv.onSaveEdits();
        EXPECT_EQ(qs::readFileBytes(w.cfgDir() / "latin.txt"), latin);

        // Leaving the edited front matter after the user switched to a
        // settings page: the front matter is saved, not the page in view.
        gv.set("c_autoSave", Value(true), -1, true, false);
        showPage(gv, 0);
        setText(frt, "\\mt1 Saved\n");
        gv.editFile("notes.txt", "cfg"); // the Settings page is current now
        pump();
        gv.onViewerLostFocus(frt);
        EXPECT_EQ(qs::readFileBytes(gv.configFRT()), "\\mt1 Saved\n");
        EXPECT_EQ(qs::readFileBytes(w.cfgDir() / "notes.txt"), "a = 1\n# b = 2\n");
        gv.onDestroy();
    };
    v.run(w.starter.get());
    EXPECT_TRUE(ran);
    EXPECT_EQ(qs::readFileBytes(w.cfgDir() / "latin.txt"), latin);
}
