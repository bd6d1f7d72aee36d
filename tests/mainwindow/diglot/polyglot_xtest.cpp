// The diglot page on a virtual display: switching the option shows the
// table of texts, its edits and row actions keep the stored records in step,
// a second project chosen as the right-hand text prints beside the first,
// and the width search settles the primary's share.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "core/viewconfig.h"
#include "layout/layoutsteps.h"
#include "layout/parlocs.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/preview/previewoverlays.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/menuitems.h"
#include "support/samplewindow.h"
#include "support/stylerows.h"
#include "support/tempdir.h"
#include "support/windowprint.h"
#include "support/wordboxes.h"
#include "support/xinput.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cstdlib>
#include <regex>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::PolyglotSetup;
using qs::Value;

namespace {

// BSB and a second project ZZZ whose Jonah says "Yonah" (and a third, YYY,
// whose Jonah says "Ionah"), so that the texts can be told apart in a print.
struct DiglotDesk : qs::testing::SampleWindow {
    DiglotDesk()
        : SampleWindow(Setup().projects({"BSB", "ZZZ", "YYY"}).before([](SampleWindow& w) {
              for (const auto& [prj, name] : {std::pair{"ZZZ", "Yonah"}, std::pair{"YYY", "Ionah"}}) {
                  const fs::path jon = w.tmp.path / prj / "32JONBSB.SFM";
                  qs::writeFileAtomic(jon, std::regex_replace(qs::readFileBytes(jon), std::regex("Jonah"), name));
              }
          }))
    {
    }
};

std::string cell(GtkTreeView* tv, int row, int field)
{
    GtkTreeModel* m = gtk_tree_view_get_model(tv);
    GtkTreeIter it;
    if (!gtk_tree_model_iter_nth_child(m, &it, nullptr, row))
        return "?";
    gchar* s = nullptr;
    gtk_tree_model_get(m, &it, field, &s, -1);
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

// Jonah in BSB and ZZZ (the second text in a light blue), printed from
// the window with the layout given (none: the window's); a layout that
// names A has YYY as a third text beside them, the widths shared.
// (BSB's Jonah, with the diglot switched on)
void jonahDiglotOn(GtkViewModel& gv)
{
    gv.setPrjid("BSB", "");
    pump();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "JON");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_diglot")), TRUE);
    pump();
}

bool printJonah(GtkViewModel& gv, const std::string& layout = "")
{
    jonahDiglotOn(gv);
    if (!gv.gtkpolyglot || !gv.gtkpolyglot->chooseInCombo(1, PolyglotSetup::Project, "ZZZ"))
        return false;
    gv.gtkpolyglot->setColour(1, "#E6F3FA");
    if (layout.find('A') != std::string::npos) {
        gv.gtkpolyglot->addRow();
        if (!gv.gtkpolyglot->chooseInCombo(2, PolyglotSetup::Project, "YYY") ||
            !gv.gtkpolyglot->chooseInCombo(2, PolyglotSetup::Page, "1"))
            return false;
        gv.gtkpolyglot->distributeWidths(0);
    }
    if (!layout.empty())
        gv.set("t_layout", Value(layout));
    gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
    pump();
    return true;
}

// A right click, through the X server, on the middle of a paragraph of the
// preview whose reference has the column letter (none for L) and whose
// marker is not one of skip; the menu that opens, or none. The paragraph's
// reference and marker are given back.
GtkWidget* rightClickParagraph(GtkViewModel& gv, char column, const std::string& skip, std::string& ref,
                               std::string& mrk)
{
    qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
    // (the preview comes to the front, as a click on it would bring it)
    gtk_window_present(GTK_WINDOW(gv.widget("dlg_preview")));
    pump();
    for (const auto& it : cv.parlocs->items) {
        const bool lettered = it->ref.size() > 3 && std::isupper(static_cast<unsigned char>(it->ref[3]));
        if (it->figure || it->mrk.empty() || it->ref.find('.') == std::string::npos ||
            (column == 'L' ? lettered : !lettered || it->ref[3] != column) || it->rects.size() != 1 ||
            it->ref.find(".0") != std::string::npos || skip.find("," + it->mrk + ",") != std::string::npos)
            continue;
        const qs::ParRect& r = it->rects[0];
        cv.show_pdf(r.pagenum);
        pump();
        const double x = (r.xstart + r.xend) / 2 / qs::preview::kTexPerPdf * cv.zoomLevel;
        const double y = (cv.psize.second - (r.ystart + r.yend) / 2 / qs::preview::kTexPerPdf) * cv.zoomLevel;
        ref = it->ref;
        mrk = it->mrk;
        GtkWidget* box = cv.boxes[0];
        if (!qs::testing::clickAt(box, x, y, 3))
            return nullptr;
        GtkWidget* menu = nullptr;
        qs::testing::runUntil([&] {
            GList* menus = gtk_menu_get_for_attach_widget(box);
            for (GList* m = menus; m; m = m->next)
                if (gtk_widget_get_mapped(GTK_WIDGET(m->data)))
                    menu = GTK_WIDGET(m->data);
            return menu != nullptr;
        });
        return menu;
    }
    return nullptr;
}

// The labels of a menu's items, one a line.
std::string labels(GtkWidget* menu)
{
    std::string out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* k = kids; k; k = k->next)
        if (GTK_IS_MENU_ITEM(k->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(k->data)))
            out += std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(k->data))) + "\n";
    g_list_free(kids);
    return out;
}

// The text a combo box shows (its first column).
std::string shownText(GtkWidget* combo)
{
    GtkTreeIter it;
    if (!gtk_combo_box_get_active_iter(GTK_COMBO_BOX(combo), &it))
        return "";
    gchar* s = nullptr;
    gtk_tree_model_get(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), &it, 0, &s, -1);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

std::string option(const qs::DiglotText& d, const std::string& k)
{
    for (const auto& [key, v] : d.options)
        if (key == k)
            return v;
    return "";
}

} // namespace

TEST(DiglotTable, SwitchingOnShowsTheTableAndItsEditsReachTheRecords)
{
    DiglotDesk d;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        EXPECT_EQ(gv.gtkpolyglot, nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_diglot")), TRUE);
        pump();
        ASSERT_NE(gv.gtkpolyglot, nullptr);
        PolyglotSetup& t = *gv.gtkpolyglot;
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(t.treeview())) ||
                    gtk_widget_is_ancestor(t.widget(), gv.widget("bx_polyglot")));
        ASSERT_EQ(t.rows().size(), 2u);
        EXPECT_EQ(t.rows()[0].prj, "BSB");
        EXPECT_EQ(t.rows()[1].prj, "(Select)");
        EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("c_doublecolumn")));

        {
            // The Project column offers the projects, not the project list's "Import..." row.
            GtkTreeViewColumn* col = gtk_tree_view_get_column(t.treeview(), PolyglotSetup::Project);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
            GtkTreeModel* m = nullptr;
            g_object_get(cells->data, "model", &m, nullptr);
            g_list_free(cells);
            ASSERT_NE(m, nullptr);
            std::vector<std::string> offered;
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
                gchar* id = nullptr;
                gtk_tree_model_get(m, &it, 0, &id, -1);
                offered.push_back(id ? id : "");
                g_free(id);
            }
            g_object_unref(m);
            EXPECT_NE(std::find(offered.begin(), offered.end(), "ZZZ"), offered.end());
            EXPECT_EQ(std::find(offered.begin(), offered.end(), "Import..."), offered.end());
        }
        // The primary's project is not edited here; its page is.
        EXPECT_FALSE(t.chooseInCombo(0, PolyglotSetup::Project, "ZZZ"));
        EXPECT_EQ(gv.get("l_statusLine").text(), "Cannot edit that value for 'L' row");
        // The same project and configuration as L is refused and leaves R.
        EXPECT_FALSE(t.chooseInCombo(1, PolyglotSetup::Project, "BSB"));
        EXPECT_EQ(t.rows()[1].prj, "(Select)");
        ASSERT_TRUE(t.chooseInCombo(1, PolyglotSetup::Project, "ZZZ"));
        EXPECT_EQ(t.rows()[1].cfg, "Default");
        EXPECT_EQ(gv.polyglots.at("R").prj, "ZZZ");
        EXPECT_FALSE(t.editNumber(1, PolyglotSetup::Width, "33,5"));
        EXPECT_EQ(gv.get("l_statusLine").text(), "Invalid input: 33,5");
        ASSERT_TRUE(t.editNumber(1, PolyglotSetup::Width, "49.9"));
        ASSERT_TRUE(t.editNumber(1, PolyglotSetup::FontSize, "10.5"));
        {
            // Each number column shows its own field.
            GtkTreeViewColumn* col = gtk_tree_view_get_column(t.treeview(), PolyglotSetup::FontSize);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
            GtkTreeIter it;
            gtk_tree_model_iter_nth_child(gtk_tree_view_get_model(t.treeview()), &it, nullptr, 1);
            gtk_tree_view_column_cell_set_cell_data(col, gtk_tree_view_get_model(t.treeview()), &it, FALSE, FALSE);
            gchar* shown = nullptr;
            g_object_get(cells->data, "text", &shown, nullptr);
            EXPECT_STREQ(shown, "10.50");
            g_free(shown);
            g_list_free(cells);
        }
        EXPECT_EQ(cell(t.treeview(), 1, 12), "#FF0000"); // 50 + 49.9 is marked

        // Seven texts on the left page: the widths add up to exactly 100.
        for (int i = 0; i < 5; ++i)
            t.addRow();
        ASSERT_EQ(t.rows().size(), 7u);
        EXPECT_EQ(gv.get("t_layout").text(), "LR,ABCDE");
        EXPECT_EQ(gv.get("fcb_diglotMerge").text(), "scores");
        for (std::size_t i = 2; i < 7; ++i)
            ASSERT_TRUE(t.chooseInCombo(i, PolyglotSetup::Page, "1"));
        t.distributeWidths(0);
        double total = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            total += t.rows()[i].fraction;
            EXPECT_EQ(cell(t.treeview(), static_cast<int>(i), 12), "#000000") << i;
        }
        EXPECT_NEAR(total, 100.0, 1e-9);
        EXPECT_EQ(option(gv.polyglots.at("R"), "fraction"), "14.29");
        // Back to two texts: the row menu deletes from the third row on.
        GtkWidget* menu = t.buildMenu(1);
        int insensitive = 0;
        for (GList* k = gtk_container_get_children(GTK_CONTAINER(menu)); k; k = k->next)
            insensitive += !gtk_widget_get_sensitive(GTK_WIDGET(k->data));
        EXPECT_EQ(insensitive, 3); // Move Up, Move Down, Delete Row
        while (t.rows().size() > 2)
            t.deleteRow(2);
        EXPECT_FALSE(gv.polyglots.count("A"));
        EXPECT_EQ(gv.get("fcb_diglotMerge").text(), "scores");

        // Colours are stored exactly; "None" is no background.
        ASSERT_TRUE(t.setColour(1, "#F2F0F0"));
        EXPECT_EQ(option(gv.polyglots.at("R"), "backcolor"), "#F2F0F0");
        ASSERT_TRUE(t.setColour(1, "rgb(255,255,255)"));
        EXPECT_EQ(option(gv.polyglots.at("R"), "backcolor"), "#FFFFFF");

        if (const char* dir = std::getenv("QS_SHOTS")) {
            gv.setUIlevel(6);
            GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
            gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, gv.widget("tb_Diglot")));
            t.setColour(1, "#F2F0F0");
            pumpUntilPainted(gv.mw);
            qs::window::saveScreenshot(gv.mw, fs::path(dir) / "diglot-table.png");
        }
        // Switching the option off drops the secondary texts.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_diglot")), FALSE);
        pump();
        EXPECT_TRUE(gv.diglotViews.empty());
        EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("c_doublecolumn")));
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_TRUE(d.dialogs.empty()) << d.dialogs.front();
}

// A right click, by the pointer, on a paragraph of another text in the
// preview of a diglot print: the menu is that paragraph's, and its "Edit
// Style" shows that text's project and configuration with the paragraph's
// marker selected in its styles; one on the first text returns to the
// first project. The second text side by side and on facing pages, and
// the third text of a polyglot.
TEST(DiglotTable, EditStyleOnAParagraphShowsItsTextsStyles)
{
    struct Case {
        const char *layout, column, *project, *shot;
    };
    for (const Case& c :
         {Case{"LR", 'R', "ZZZ", "side"}, Case{"L,R", 'R', "ZZZ", "facing"}, Case{"LRA", 'A', "YYY", "third"}}) {
        const char* layout = c.layout;
        const char column = c.column;
        const std::string project = c.project;
        SCOPED_TRACE(layout);
        DiglotDesk d;
        d.v->onShown = [&](GtkViewModel& gv) {
            ASSERT_TRUE(printJonah(gv, layout));
            const std::string shot = c.shot;

            // A right click on a paragraph of the other text opens the menu
            // of that paragraph; its "Edit Style" shows that text's project
            // and configuration with the marker selected in its styles.
            ASSERT_TRUE(gv.preview && gv.preview->pdf_viewer);
            qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
            ASSERT_TRUE(cv.parlocs && !cv.parlocs->isEmpty()) << d.out.str();
            gv.set("c_bkView", Value(false), -1, false, false);
            std::string ref, mrk;
            GtkWidget* menu = rightClickParagraph(gv, column, ",p,", ref, mrk);
            ASSERT_TRUE(menu) << "no menu on the other text's paragraphs";
            EXPECT_EQ(ref.substr(0, 4), std::string("JON") + column);
            const std::string items = labels(menu);
            EXPECT_EQ(items.rfind(ref.substr(0, 4) + " " + ref.substr(4), 0), 0u) << items;
            EXPECT_NE(items.find("\\" + mrk + "  "), std::string::npos) << items;
            EXPECT_NE(items.find("Edit Style \\" + mrk + "\n"), std::string::npos) << items;
            EXPECT_NE(items.find("Expand +1 line"), std::string::npos) << items;
            if (const char* dir = std::getenv("QS_SHOTS")) {
                qs::testing::paintedShot(gv.widget("dlg_preview"),
                                         fs::path(dir) / ("diglot-preview-second-text-" + shot + ".png"));
                qs::testing::paintedShot(gtk_widget_get_toplevel(menu),
                                         fs::path(dir) / ("diglot-menu-second-text-" + shot + ".png"));
            }
            ASSERT_TRUE(qs::testing::click(qs::testing::menuItem(menu, "Edit Style")));
            qs::testing::runUntil([&] { return gv.prjid() == project; });
            EXPECT_EQ(gv.prjid(), project);
            EXPECT_EQ(shownText(gv.widget("fcb_project")), project);
            EXPECT_EQ(gv.cfgid(), "Default");
            EXPECT_TRUE(gv.otherDiglot.has_value());
            GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
            EXPECT_EQ(gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)), gv.widget("tb_StyleEditor"));
            EXPECT_EQ(qs::testing::selectedStyle(gv), mrk);
            // With "Return to Primary" and "Print Secondary" in its top row
            // the window still fits a 1024 by 768 screen.
            gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
            qs::testing::runUntil([&] { return gtk_widget_get_allocated_width(gv.mw) <= 1024; });
            EXPECT_LE(gtk_widget_get_allocated_width(gv.mw), 1024);
            if (const char* dir = std::getenv("QS_SHOTS"))
                qs::testing::paintedShot(gv.mw, fs::path(dir) / ("diglot-edit-style-second-text-" + shot + ".png"));
            // One of the first text: the window returns to its project.
            menu = rightClickParagraph(gv, 'L', ",", ref, mrk);
            ASSERT_TRUE(menu) << "no menu on the first text's paragraphs";
            EXPECT_EQ(ref.substr(0, 3), "JON");
            ASSERT_TRUE(qs::testing::click(qs::testing::menuItem(menu, "Edit Style")));
            qs::testing::runUntil([&] { return gv.prjid() == "BSB"; });
            EXPECT_EQ(gv.prjid(), "BSB");
            EXPECT_EQ(shownText(gv.widget("fcb_project")), "BSB");
            EXPECT_FALSE(gv.otherDiglot.has_value());
            EXPECT_EQ(qs::testing::selectedStyle(gv), mrk);

            gv.onDestroy();
        };
        d.v->run(d.starter.get());
        EXPECT_TRUE(d.dialogs.empty()) << d.dialogs.front();
    }
}

// A diglot of Jonah in BSB and ZZZ printed from the window, then the width
// search over it.
TEST(DiglotTable, SecondProjectPrintsBesideTheFirstAndTheWidthSearchSettles)
{
    DiglotDesk d;
    std::vector<std::pair<double, double>> runs;
    std::optional<double> found;
    d.v->onShown = [&](GtkViewModel& gv) {
        ASSERT_TRUE(printJonah(gv));

        // The search as the user starts it: a click on its button, which
        // stays pressed until the search is done.
        GtkToggleButton* search = GTK_TOGGLE_BUTTON(gv.object("btn_adjust_diglot"));
        gtk_button_clicked(GTK_BUTTON(search));
        EXPECT_TRUE(gtk_toggle_button_get_active(search));
        pump();
        EXPECT_FALSE(gv.isDiglotMeasuring);
        EXPECT_FALSE(gtk_toggle_button_get_active(search));
        runs = gv.widthSearchRuns;
        found = gv.widthSearchFound;
        gv.onDestroy();
    };
    // A toolkit complaint on the way ("Source ID ... was not found"), even
    // when the window goes, fails the test (the tests' main sees to it).
    d.v->run(d.starter.get());
    const auto printed = d.v->printedPdfs;
    d.v.reset();
    EXPECT_TRUE(d.dialogs.empty()) << d.dialogs.front();
    ASSERT_FALSE(printed.empty()) << d.out.str();
    const fs::path pdf = printed.back();
    if (const char* dir = std::getenv("QS_SHOTS"))
        fs::copy_file(pdf, fs::path(dir) / "diglot.pdf", fs::copy_options::overwrite_existing);
    const auto text = qs::call({"pdftotext", "-layout", pdf.string(), "-"}, {}).output;
    // Both texts, verse by verse: the same line holds the verse in each.
    const auto line =
        text.substr(text.find("Yonah") == std::string::npos ? 0 : text.rfind('\n', text.find("Yonah")) + 1);
    EXPECT_NE(text.find("Jonah"), std::string::npos);
    EXPECT_NE(text.find("Yonah"), std::string::npos);
    const std::string first = line.substr(0, line.find('\n'));
    EXPECT_NE(first.find("Jonah"), std::string::npos) << first;
    // The search settles inside the interval in at most 21 single passes,
    // on a share whose last page is the lowest it met.
    ASSERT_TRUE(found.has_value());
    EXPECT_GE(*found, 0.0);
    EXPECT_LE(*found, 1.0);
    ASSERT_FALSE(runs.empty());
    EXPECT_LE(runs.size(), 21u);
    double best = 1e9;
    for (const auto& [x, pages] : runs) {
        best = std::min(best, pages);
        std::cout << "width " << x << " -> last page " << pages << "\n";
    }
    EXPECT_LT(best, 20000);
    for (const auto& [x, pages] : runs) {
        if (x == *found) {
            EXPECT_EQ(pages, best);
        }
    }
}

namespace {

// A one-page PDF drawn by fn, the size of an A5 page.
void drawPdf(const fs::path& file, const std::function<void(cairo_t*)>& fn)
{
    cairo_surface_t* s = cairo_pdf_surface_create(file.c_str(), 419.53, 595.28);
    cairo_t* cr = cairo_create(s);
    fn(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// The grey level (0 black, 255 white) of a print's first page at a point
// given in PDF points from the top left.
struct Page {
    int w = 0, h = 0;
    std::string px;
    double scale = 0.5; // pixels per point (36 dpi)
    int at(double x, double y) const
    {
        const int ix = static_cast<int>(x * scale), iy = static_cast<int>(y * scale);
        return ix < 0 || iy < 0 || ix >= w || iy >= h ? 255 : static_cast<unsigned char>(px[iy * w + ix]);
    }
};

Page render(const fs::path& pdf, const fs::path& dir)
{
    qs::call(
        {"pdftoppm", "-gray", "-r", "36", "-f", "1", "-l", "1", "-singlefile", pdf.string(), (dir / "page").string()},
        {});
    std::istringstream in(qs::readFileBytes(dir / "page.pgm"));
    std::string magic;
    int maxv = 0;
    Page p;
    in >> magic >> p.w >> p.h >> maxv;
    in.get();
    p.px.assign(std::istreambuf_iterator<char>(in), {});
    return p;
}

} // namespace

// The watermark and the page border chosen through their choosers (the file
// set through the chooser's own interface) reach the print.
TEST(FileChoosers, WatermarkAndPageBorderReachThePrint)
{
    DiglotDesk d;
    const fs::path wm = d.tmp.path / "art" / "mark.pdf";
    const fs::path border = d.tmp.path / "art" / "frame.pdf";
    fs::create_directories(wm.parent_path());
    drawPdf(wm, [](cairo_t* cr) { // a black square in the top-left corner
        cairo_rectangle(cr, 4, 4, 30, 30);
        cairo_fill(cr);
    });
    drawPdf(border, [](cairo_t* cr) { // a frame 6 pt wide, 8 pt in from the edge
        cairo_set_line_width(cr, 6);
        cairo_rectangle(cr, 11, 11, 419.53 - 22, 595.28 - 22);
        cairo_stroke(cr);
    });
    std::vector<std::string> titles;
    fs::path answer;
    qs::ui::setDialogRunner([&](GtkDialog* dlg) {
        if (!GTK_IS_FILE_CHOOSER(dlg))
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        titles.emplace_back(gtk_window_get_title(GTK_WINDOW(dlg)));
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dlg), answer.c_str());
        // The chooser selects the file once it has read the folder.
        pumpUntil([&] {
            gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
            const bool there = f && answer == f;
            g_free(f);
            return there;
        });
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "PHM");
        answer = wm;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_selectWatermarkPDF")));
        answer = border;
        gv.set("c_useOrnaments", Value(true), -1); // decorations on, a PDF border
        gv.set("r_border", Value("pdf"), -1);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_selectPageBorderPDF")));
        pump();
        EXPECT_TRUE(gv.get("c_applyWatermark").isSet());
        EXPECT_TRUE(gv.get("c_inclPageBorder").isSet());
        EXPECT_STREQ(gtk_widget_get_tooltip_text(gv.widget("btn_selectWatermarkPDF")), wm.c_str());
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(titles, (std::vector<std::string>{"Select Watermark PDF file", "Select Page Border PDF file"}));
    ASSERT_FALSE(d.v->printedPdfs.empty()) << d.out.str();
    if (const char* dir = std::getenv("QS_SHOTS"))
        fs::copy_file(d.v->printedPdfs.back(), fs::path(dir) / "watermark-border.pdf",
                      fs::copy_options::overwrite_existing);
    const Page p = render(d.v->printedPdfs.back(), d.tmp.path);
    ASSERT_GT(p.w, 0);
    const double W = p.w / p.scale, H = p.h / p.scale; // the page in points
    EXPECT_LT(p.at(18, 18), 100);                      // the watermark's square
    EXPECT_LT(p.at(W - 11, H / 2), 160);               // the frame's right side, mid height
    EXPECT_LT(p.at(W / 2, H - 11), 160);               // and its foot
    EXPECT_GT(p.at(W / 2, H - 30), 200);               // inside the frame, below the text: white
}

// The script, cross-reference list and module choosers: a chosen file
// becomes the setting and switches its use on (a module inside the project
// is kept by its place there); cancelling clears it and switches it off.
TEST(FileChoosers, ScriptCrossReferencesAndModule)
{
    DiglotDesk d;
    const fs::path script = d.tmp.path / "tools" / "fix.sh";
    const fs::path xrefs = d.tmp.path / "_Cross References" / "mine.xrf";
    const fs::path module = d.tmp.path / "BSB" / "Modules" / "readings.sfm";
    for (const fs::path& f : {script, xrefs, module}) {
        fs::create_directories(f.parent_path());
        qs::writeFileAtomic(f, "x\n");
    }
    std::optional<fs::path> answer; // none: cancel
    std::vector<std::string> titles;
    qs::ui::setDialogRunner([&](GtkDialog* dlg) {
        if (!GTK_IS_FILE_CHOOSER(dlg))
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        titles.emplace_back(gtk_window_get_title(GTK_WINDOW(dlg)));
        if (!answer)
            return static_cast<int>(GTK_RESPONSE_CANCEL);
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dlg), answer->c_str());
        pumpUntil([&] {
            gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
            const bool there = f && *answer == f;
            g_free(f);
            return there;
        });
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        answer = script;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_selectScript")));
        EXPECT_EQ(gv.pathSetting("customScript").value_or(""), script.string());
        EXPECT_TRUE(gv.get("c_processScript").isSet());
        answer.reset();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_selectScript")));
        EXPECT_FALSE(gv.pathSetting("customScript").has_value() && !gv.pathSetting("customScript")->empty());
        EXPECT_FALSE(gv.get("c_processScript").isSet());

        answer = xrefs;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_selectXrFile")));
        EXPECT_EQ(gv.pathSetting("customXRfile").value_or(""), xrefs.string());
        EXPECT_EQ(gv.get("fcb_xRefExtListSource").text(), "custom");

        answer = module;
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_chooseBibleModule")));
        EXPECT_EQ(gv.get("r_book").text(), "module");
        EXPECT_EQ(fs::weakly_canonical(gv.pathSetting("moduleFile").value_or("")), fs::weakly_canonical(module));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.object("lb_bibleModule"))), "readings.sfm");
        answer.reset();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_chooseBibleModule")));
        EXPECT_EQ(gv.get("r_book").text(), "single");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gv.object("lb_bibleModule"))), "");
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Select a Custom Script file", "Select a Custom Script file",
                                        "Select a Custom Cross-Reference file", "Select a Module", "Select a Module"}));
}

// Settings exported from one configuration and imported into another
// print the same page: the source's side margins reach the target's print.
TEST(SettingsImport, ExportedAndImportedSettingsPrintTheSamePage)
{
    DiglotDesk d;
    const fs::path cfgs = d.tmp.path / "BSB" / "shared" / "quireset";
    std::string cfg = qs::readFileBytes(cfgs / "Default" / "quireset.cfg");
    cfg = std::regex_replace(cfg, std::regex("name = Default"), "name = Src");
    cfg = std::regex_replace(cfg, std::regex("\\[paper\\]\n"), "[paper]\nmargins = 28\n");
    fs::create_directories(cfgs / "Src");
    qs::writeFileAtomic(cfgs / "Src" / "quireset.cfg", cfg);
    fs::copy_file(cfgs / "Default" / "quireset.sty", cfgs / "Src" / "quireset.sty");
    std::string guid;
    for (auto& [g, p] : d.tree.projects)
        if (p.prjid == "BSB")
            guid = g;
    const fs::path exported = d.tmp.path / "exported";
    auto chooseProject = [](GtkViewModel& gv, const char* id, const std::string& prj) {
        GtkComboBox* cb = GTK_COMBO_BOX(gv.object(id));
        GtkTreeModel* m = gtk_combo_box_get_model(cb);
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
            gchar* name = nullptr;
            gtk_tree_model_get(m, &it, 0, &name, -1);
            const bool hit = name && prj == name;
            g_free(name);
            if (hit) {
                gtk_combo_box_set_active_iter(cb, &it);
                return;
            }
        }
        ADD_FAILURE() << "no project " << prj << " in " << id;
    };
    std::vector<fs::path> pdfs;
    // The import dialog answered with OK.
    auto importNow = [](GtkViewModel& gv) {
        auto prev = qs::ui::setDialogRunner([](GtkDialog*) { return GTK_RESPONSE_OK; });
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_importSettings")));
        qs::ui::setDialogRunner(prev);
    };
    auto printPhm = [&](GtkViewModel& gv) {
        const fs::path pdf = printBookFromWindow(gv, "PHM");
        if (!pdf.empty()) {
            pdfs.push_back(d.tmp.path / ("print" + std::to_string(pdfs.size()) + ".pdf"));
            fs::copy_file(pdf, pdfs.back());
        }
    };
    d.v->onShown = [&](GtkViewModel& gv) {
        ASSERT_TRUE(gv.setPrjConfig("BSB", guid, "Src"));
        pump();
        printPhm(gv);
        // Export: the source's settings into a folder.
        chooseProject(gv, "fcb_impProject", "BSB");
        gv.set("ecb_impConfig", Value("Src"), -1);
        gv.set("r_impSource", Value("config"), -1);
        gv.set("r_impTarget", Value("folder"), -1);
        gv.setAttribute("impTargetFolder", {exported.string()});
        importNow(gv);
        EXPECT_EQ(gv.get("l_statusLine").text(), "Exported Settings to: " + exported.string());
        EXPECT_NE(qs::readFileBytes(exported / "quireset.cfg").find("margins = 28"), std::string::npos);

        ASSERT_TRUE(gv.setPrjConfig("BSB", guid, "Default"));
        pump();
        EXPECT_NE(gv.get("s_margins").text(), "28");
        // Nothing chosen to import: refused, nothing written.
        chooseProject(gv, "fcb_impProject", "BSB");
        gv.set("ecb_impConfig", Value("Src"), -1);
        gv.set("r_impSource", Value("config"), -1);
        gv.set("r_impTarget", Value("prjcfg"), -1);
        importNow(gv);
        EXPECT_EQ(gv.get("l_statusLine").text(), "Choose what to import.");
        // Import: the layout of the source into this configuration.
        gv.set("c_impLayout", Value(true), -1);
        importNow(gv);
        pump();
        EXPECT_EQ(gv.get("l_statusLine").text(), "Imported Settings into: BSB::Default");
        EXPECT_EQ(gv.cfgid(), "Default");
        EXPECT_EQ(gv.get("s_margins").text(), "28");
        EXPECT_NE(qs::readFileBytes(cfgs / "Default" / "quireset.cfg").find("margins = 28"), std::string::npos);
        printPhm(gv);
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    ASSERT_EQ(pdfs.size(), 2u) << d.out.str();
    double w = 0;
    const auto src = qs::testing::wordBoxes(pdfs[0], w);
    const auto imp = qs::testing::wordBoxes(pdfs[1], w);
    ASSERT_FALSE(src.empty());
    ASSERT_EQ(src.size(), imp.size());
    double left = 1e9;
    for (std::size_t i = 0; i < src.size(); ++i) {
        EXPECT_EQ(src[i].text, imp[i].text);
        EXPECT_NEAR(src[i].xMin, imp[i].xMin, 0.01) << src[i].text;
        EXPECT_NEAR(src[i].yMin, imp[i].yMin, 0.01) << src[i].text;
        if (src[i].page == 1)
            left = std::min(left, src[i].xMin);
    }
    // 28 mm side margins (79.4 pt), not the sample's 12 mm (34 pt).
    EXPECT_GT(left, 75.0);
}

// The spine worked out on the Cover tab from the page count and the paper
// reaches the cover print: the spread is two pages and the spine wide.
TEST(CoverTab, SpineWidthReachesTheCoverPrint)
{
    DiglotDesk d;
    std::string shown;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gv.set("c_makeCoverPage", Value(true), -1);
        gv.set("c_coverSeparatePDF", Value(true), -1);
        gv.set("c_inclSpine", Value(true), -1);
        gv.set("s_paperWidthOrThick", Value(100.0), -1);
        gv.set("s_totalPages", Value(400.0), -1); // 400 pages of 100 micrometres: 20 mm
        pump();
        shown = gv.get("l_spineWidth").text();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "PHM");
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(shown, "20.000mm");
    ASSERT_FALSE(d.v->printedPdfs.empty()) << d.out.str();
    fs::path cover;
    for (const auto& e : fs::directory_iterator(d.v->printedPdfs.back().parent_path()))
        if (e.path().filename().string().find("_cover.pdf") != std::string::npos)
            cover = e.path();
    ASSERT_FALSE(cover.empty()) << d.out.str();
    if (const char* dir = std::getenv("QS_SHOTS"))
        fs::copy_file(cover, fs::path(dir) / "cover.pdf", fs::copy_options::overwrite_existing);
    const std::string info = qs::call({"pdfinfo", "-box", cover.string()}).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(TrimBox:\s+([0-9.]+)\s+[0-9.]+\s+([0-9.]+))"))) << info;
    const double trim = std::stod(m[2]) - std::stod(m[1]);
    // Two A5 pages (148 mm each) and the spine: 316 mm.
    EXPECT_NEAR(trim, 316 * 72 / 25.4, 0.1) << info;
}

// Diglot ticked with the second text left unchosen: Print refuses with the
// reason instead of printing the first text alone.
TEST(DiglotTable, PrintWithoutASecondTextIsRefused)
{
    DiglotDesk d;
    std::vector<std::string> errors;
    const auto old = qs::ui::setDialogRunner([&](GtkDialog* dlg) {
        gchar* t = nullptr;
        if (GTK_IS_MESSAGE_DIALOG(dlg))
            g_object_get(dlg, "text", &t, nullptr);
        errors.emplace_back(t ? t : "");
        g_free(t);
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    auto body = [&](GtkViewModel& gv) {
        jonahDiglotOn(gv);
        ASSERT_NE(gv.gtkpolyglot, nullptr);
        ASSERT_EQ(gv.gtkpolyglot->rows().size(), 2u);
        EXPECT_EQ(gv.gtkpolyglot->rows()[1].prj, "(Select)");
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "No Config found for Diglot [R]");
        EXPECT_EQ(gv.getText("l_statusLine"), "No Config found for Diglot [R]");
        EXPECT_TRUE(gv.printedPdfs.empty()) << "no one-text print";
    };
    d.v->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    qs::ui::setDialogRunner(old);
}
