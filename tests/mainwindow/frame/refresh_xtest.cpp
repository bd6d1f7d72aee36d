// The window's refresh after a switch of project, on a virtual display: the
// margin diagram, the lines on a page, the editing font, the digit mappings,
// the questions option, the copyright text, a book for an empty scope, the
// Viewer's labels and the scope's current PDF show the new project's values,
// and the old ones again on the way back.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/layout/margindiagram.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

void edit(const fs::path& f, const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::string s = qs::readFileBytes(f);
    for (const auto& [from, to] : changes) {
        ASSERT_NE(s.find(from), std::string::npos) << from << " in " << f;
        s = inkstave::replaceAll(s, from, to);
    }
    std::ofstream(f, std::ios::binary) << s;
}

std::string guidOf(const qs::ProjectList& t, const std::string& id)
{
    for (const auto& [g, p] : t.projects)
        if (p.prjid == id)
            return g;
    return "";
}

bool shown(GtkViewModel& v, const std::string& id)
{
    GtkWidget* w = v.widget(id);
    return w && gtk_widget_get_visible(w);
}

std::string fontFamily(GtkViewModel& v, const char* id, GtkWidget* w = nullptr)
{
    if (!w)
        w = v.widget(id);
    PangoFontDescription* fd = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(w), gtk_widget_get_state_flags(w), "font", &fd, nullptr);
    std::string fam = fd && pango_font_description_get_family(fd) ? pango_font_description_get_family(fd) : "";
    if (fd)
        pango_font_description_free(fd);
    return fam;
}

bool hasDigitRow(GtkViewModel& v, const std::string& name)
{
    GtkTreeModel* m = GTK_TREE_MODEL(v.object("ls_digits"));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* n = nullptr;
        gtk_tree_model_get(m, &it, 0, &n, -1);
        const bool match = n && name == n;
        g_free(n);
        if (match)
            return true;
    }
    return false;
}

std::string copyrightText(GtkViewModel& v)
{
    return v.get("txbf_copyright", Value("")).text();
}

} // namespace

TEST(WindowRefresh, SwitchingProjectShowsItsValues)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    fs::copy(kSampleTree / "BSB", tmp.path / "QQQ", fs::copy_options::recursive);
    const auto cfg = [&](const char* p) { return tmp.path / p / "shared" / "quireset" / "Default" / "quireset.cfg"; };
    // BSB: two columns with a column rule; it asks for the questions it
    // does not have.
    edit(cfg("BSB"), {{"columns = True\n", "columns = True\nifverticalrule = True\n"}});
    std::ofstream(cfg("BSB"), std::ios::app) << "\n[studynotes]\nqrninclquestions = True\n";
    // QQQ: one column, a header rule, no ink in the margin, another font and
    // spacing, the questions, a digit mapping and a copyright to tidy.
    edit(cfg("QQQ"), {{"columns = True\n", "columns = False\n"},
                      {"[header]\n", "[header]\nifrhrule = True\n"},
                      {"[footer]\n", "[footer]\nnoinkinmargin = True\n"},
                      // (the other faces follow the regular font)
                      {"Liberation Serif||false|false", "DejaVu Sans||false|false"},
                      {"fontbold = Liberation Serif|Bold|false|false\n", ""},
                      {"fontitalic = Liberation Serif|Italic|false|false\n", ""},
                      {"fontbolditalic = Liberation Serif|Bold Italic|false|false\n", ""},
                      {"linespacing = 13.5", "linespacing = 14.4"},
                      {"[project]\n", "[project]\nifusemodstex = True\n"},
                      // Books the project does not have: the scope is empty.
                      {"booklist = RUT JON MRK PHM JUD", "booklist = GEN EXO"}});
    edit(tmp.path / "QQQ" / "Settings.xml",
         {{"<Copyright>The Holy Bible, Berean Standard Bible, BSB, is in the public domain.</Copyright>",
           "<Copyright>&lt;p&gt;(c) 2025 Test Society(TM)&lt;/p&gt;</Copyright>"}});
    fs::create_directories(tmp.path / "QQQ" / "pluginData" / "Querent" / "Querent");
    fs::create_directories(tmp.path / "QQQ" / "shared" / "fonts" / "mappings");
    std::ofstream(tmp.path / "QQQ" / "shared" / "fonts" / "mappings" / "Special.tec") << "x";

    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::Options opts;
    qs::IniFile user;
    qs::JobStarter starter(qs::pycodedir(), qs::dataDir() / "qsx2pdf", opts);
    GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    std::ostringstream out;
    v.out = &out;
    ASSERT_TRUE(v.setup_ini());
    std::vector<std::string> dialogs;
    auto old = qs::ui::setDialogRunner([&](GtkDialog*) {
        dialogs.push_back("dialog");
        return GTK_RESPONSE_CANCEL;
    });

    const fs::path shot = fs::path(QS_BINDIR) / "tests" / "mainwindow" / "refresh-layout.png";
    v.onShown = [&](GtkViewModel& gv) {
        auto choose = [&](const char* prj) {
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), guidOf(tree, prj).c_str());
            pump();
            ASSERT_EQ(gv.prjid(), prj);
        };
        auto lines = [&] {
            const auto [h, s] = gv.calcBodyHeight();
            return qs::window::linesOnPageText(h, s);
        };
        auto checkBsb = [&] {
            EXPECT_TRUE(shown(gv, "img_top2col"));
            EXPECT_FALSE(shown(gv, "img_top1col"));
            EXPECT_TRUE(shown(gv, "img_topvrule"));
            EXPECT_TRUE(shown(gv, "img_botgrid"));
            EXPECT_TRUE(shown(gv, "img_botred"));
            EXPECT_FALSE(shown(gv, "img_nibotgrid"));
            EXPECT_FALSE(shown(gv, "img_nibotred"));
            EXPECT_FALSE(shown(gv, "img_tophrule"));
            // No questions in the project: the option is off and greyed.
            EXPECT_FALSE(gtk_widget_get_sensitive(gv.widget("c_qrnQuestionsInclude")));
            EXPECT_FALSE(gv.get("c_qrnQuestionsInclude").isSet());
            EXPECT_FALSE(hasDigitRow(gv, "Special"));
            EXPECT_TRUE(hasDigitRow(gv, "Thai"));
            EXPECT_TRUE(inkstave::startsWith(fontFamily(gv, "t_configNotes"), "Liberation Serif"))
                << fontFamily(gv, "t_configNotes");
            EXPECT_EQ(gv.get("l_linesOnPage", Value("")).text(), lines());
            EXPECT_FALSE(gv.isChanged);
        };
        choose("BSB");
        checkBsb();
        EXPECT_EQ(copyrightText(gv), "The Holy Bible, Berean Standard Bible, BSB, is in the public domain.");
        const std::string bsbLines = gv.get("l_linesOnPage", Value("")).text();
        ASSERT_FALSE(bsbLines.empty());
        // No PDF of the scope yet: the preview stays empty.
        qs::PDFContentViewer& content = gv.preview->pdf_viewer->content();
        EXPECT_FALSE(content.fname);
        const fs::path bsbPdf = gv.currentProject()->printPath() / gv.getPDFname(std::nullopt, true);
        // Files the Viewer showed for this project.
        for (const char* l : {"l_FinalSFM", "l_TeXfile", "l_XeTeXlog", "l_AdjList"})
            gtk_widget_set_tooltip_text(gv.widget(l), "/old/project/file");

        choose("QQQ");
        EXPECT_TRUE(shown(gv, "img_top1col"));
        EXPECT_FALSE(shown(gv, "img_top2col"));
        EXPECT_FALSE(shown(gv, "img_topvrule"));
        EXPECT_TRUE(shown(gv, "img_nibotgrid"));
        EXPECT_TRUE(shown(gv, "img_nibot1col"));
        EXPECT_TRUE(shown(gv, "img_nibotred"));
        EXPECT_FALSE(shown(gv, "img_botgrid"));
        EXPECT_FALSE(shown(gv, "img_botred"));
        EXPECT_TRUE(shown(gv, "img_tophrule"));
        EXPECT_TRUE(gtk_widget_get_sensitive(gv.widget("c_qrnQuestionsInclude")));
        EXPECT_TRUE(hasDigitRow(gv, "Special"));
        EXPECT_TRUE(inkstave::startsWith(fontFamily(gv, "t_configNotes"), "DejaVu Sans"))
            << fontFamily(gv, "t_configNotes");
        EXPECT_TRUE(inkstave::startsWith(fontFamily(gv, "l_projectFullName"), "DejaVu Sans"));
        EXPECT_EQ(gv.get("l_linesOnPage", Value("")).text(), lines());
        EXPECT_NE(gv.get("l_linesOnPage", Value("")).text(), bsbLines);
        // The count's colour says whether the lines fill the page.
        const bool whole = qs::window::wholeLines(lines());
        GtkStyleContext* lc = gtk_widget_get_style_context(gv.widget("l_linesOnPage"));
        EXPECT_EQ(gtk_style_context_has_class(lc, "blue-label"), whole);
        EXPECT_EQ(gtk_style_context_has_class(lc, "red-label"), !whole);
        EXPECT_EQ(gtk_widget_get_sensitive(gv.widget("btn_adjust_spacing")), !whole);
        EXPECT_EQ(copyrightText(gv), "\u00A9 2025 Test Society\u2122");
        EXPECT_FALSE(gv.isChanged);
        // The scope named no book of the project: its first book is shown.
        EXPECT_EQ(gv.get("ecb_book", Value("")).text(), "RUT");
        EXPECT_EQ(gv.get("r_book", Value("")).text(), "single");
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single"))));
        EXPECT_EQ(gv.getBooks(std::nullopt), (std::vector<std::string>{"RUT"}));
        EXPECT_NE(gv.getPDFname(std::nullopt, true).find("RUT"), std::string::npos);
        for (const char* l : {"l_FinalSFM", "l_TeXfile", "l_XeTeXlog", "l_AdjList"}) {
            gchar* t = gtk_widget_get_tooltip_text(gv.widget(l));
            EXPECT_EQ(t, nullptr) << l;
            g_free(t);
        }
        EXPECT_FALSE(content.fname);
        // Its mods file, switched on, is made with its starter text and
        // opened on the first Settings page.
        const fs::path mods = tmp.path / "QQQ" / "shared" / "quireset" / "Default" / "quireset-mods.tex";
        ASSERT_TRUE(fs::exists(mods));
        EXPECT_NE(qs::readFileBytes(mods).find("specific for the QQQ project"), std::string::npos);
        gchar* tip = gtk_widget_get_tooltip_text(gv.widget("l_Settings1"));
        EXPECT_EQ(std::string(tip ? tip : ""), mods.string());
        g_free(tip);
        EXPECT_EQ(gv.get("l_Settings1", Value("")).text(), "quireset-mods.tex");
        {
            GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gv.fileViews[5]));
            GtkTextIter s0, e0;
            gtk_text_buffer_get_bounds(b, &s0, &e0);
            gchar* t = gtk_text_buffer_get_text(b, &s0, &e0, FALSE);
            EXPECT_EQ(std::string(t), qs::readFileBytes(mods));
            g_free(t);
        }
        // The switch ends on the first page of the main notebook.
        EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(gv.object("nbk_Main"))), 0);

        // Changing an input of the count or the diagram shows at once.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_linespacing")), 20);
        pump();
        EXPECT_EQ(gv.get("l_linesOnPage", Value("")).text(), lines());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_noinkinmargin")), FALSE);
        pump();
        EXPECT_TRUE(shown(gv, "img_botgrid"));
        EXPECT_FALSE(shown(gv, "img_nibotgrid"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_doublecolumn")), TRUE);
        pump();
        EXPECT_TRUE(shown(gv, "img_top2col"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_noinkinmargin")), TRUE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_doublecolumn")), FALSE);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_linespacing")), 14.4);
        pump();
        // Pointing at the bottom margin lights its arrow alone (the no-ink
        // form here); leaving it shows them all again.
        gv.highlightMargin(gv.widget("s_bottommargin"), true);
        EXPECT_TRUE(shown(gv, "img_nibotred"));
        EXPECT_FALSE(shown(gv, "img_topred"));
        EXPECT_FALSE(shown(gv, "img_nibotblue"));
        EXPECT_TRUE(shown(gv, "img_nibotgrid"));
        gv.highlightMargin(gv.widget("s_bottommargin"), false);
        EXPECT_TRUE(shown(gv, "img_topred"));
        EXPECT_TRUE(shown(gv, "img_nibotblue"));
        // The copyright's reset button takes the project's text again.
        gv.set("txbf_copyright", Value("something else"), -1);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_resetCopyright")));
        EXPECT_EQ(copyrightText(gv), "\u00A9 2025 Test Society\u2122");

        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        pump();
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shot.parent_path() / "refresh-basic.png"));
        gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, gv.widget("tb_Layout")));
        pump();
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shot));
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(gv.mw), &w, &h);
        EXPECT_LE(w, 1280);
        gv.changed(false);

        // A PDF of BSB's scope printed since its settings were saved.
        fs::create_directories(bsbPdf.parent_path());
        fs::copy_file(qs::dataDir() / "A5 page border.pdf", bsbPdf);
        fs::last_write_time(bsbPdf, fs::file_time_type::clock::now() + std::chrono::hours(1));

        // Back: the first project's values return, with its PDF.
        choose("BSB");
        checkBsb();
        EXPECT_EQ(gv.get("r_book", Value("")).text(), "multiple");
        ASSERT_TRUE(content.fname);
        EXPECT_EQ(*content.fname, bsbPdf);
        pump();
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("dlg_preview")));
        EXPECT_TRUE(qs::window::saveScreenshot(gv.widget("dlg_preview"), shot.parent_path() / "refresh-preview.png"));
        // BSB opens no file: the Settings pages are empty again.
        tip = gtk_widget_get_tooltip_text(gv.widget("l_Settings1"));
        EXPECT_EQ(tip, nullptr);
        g_free(tip);
        EXPECT_EQ(gv.get("l_Settings1", Value("")).text(), "Settings 1");

        // A change of book shows that book's PDF when it is current.
        gv.set("ecb_book", Value("JON"), -1, false, true);
        pump();
        EXPECT_EQ(gv.get("r_book", Value("")).text(), "single");
        const fs::path jonPdf = gv.currentProject()->printPath() / gv.getPDFname(std::nullopt, true);
        ASSERT_NE(jonPdf, bsbPdf);
        fs::copy_file(qs::dataDir() / "A5 page border.pdf", jonPdf);
        fs::last_write_time(jonPdf, fs::file_time_type::clock::now() + std::chrono::hours(1));
        gv.set("ecb_book", Value("RUT"), -1, false, true);
        pump();
        gv.set("ecb_book", Value("JON"), -1, false, true);
        pump();
        ASSERT_TRUE(content.fname);
        EXPECT_EQ(*content.fname, jonPdf);
        gv.onDestroy();
    };
    v.run(&starter);
    qs::ui::setDialogRunner(old);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(fs::exists(shot));
}

// A project opened at start-up (before the window runs) shows its values
// as one chosen in the window does.
TEST(WindowRefresh, TheStartUpProjectIsRefreshed)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "BSB" / "shared" / "fonts" / "mappings");
    std::ofstream(tmp.path / "BSB" / "shared" / "fonts" / "mappings" / "Special.tec") << "x";
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::Options opts;
    qs::IniFile user;
    qs::JobStarter starter(qs::pycodedir(), qs::dataDir() / "qsx2pdf", opts);
    GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    std::ostringstream out;
    v.out = &out;
    ASSERT_TRUE(v.setup_ini());
    ASSERT_TRUE(v.setPrjid("BSB", guidOf(tree, "BSB")));
    v.setConfigId("Default");
    v.onShown = [&](GtkViewModel& gv) {
        EXPECT_EQ(gv.prjid(), "BSB");
        // The copyright's view shows the buffer the text went into.
        EXPECT_EQ(G_OBJECT(gtk_text_view_get_buffer(GTK_TEXT_VIEW(gv.widget("textv_copyright")))),
                  gv.object("txbf_copyright"));
        EXPECT_EQ(copyrightText(gv), "The Holy Bible, Berean Standard Bible, BSB, is in the public domain.");
        const auto [h, s] = gv.calcBodyHeight();
        EXPECT_EQ(gv.get("l_linesOnPage", Value("")).text(), qs::window::linesOnPageText(h, s));
        EXPECT_FALSE(gv.get("l_linesOnPage", Value("")).text().empty());
        EXPECT_TRUE(shown(gv, "img_top2col"));
        EXPECT_TRUE(hasDigitRow(gv, "Special"));
        EXPECT_TRUE(inkstave::startsWith(fontFamily(gv, "t_configNotes"), "Liberation Serif"));
        GtkWidget* page = gv.fileViews.size() > 5 ? gv.fileViews[5] : nullptr;
        ASSERT_TRUE(page);
        EXPECT_TRUE(inkstave::startsWith(fontFamily(gv, nullptr, page), "Liberation Serif"));
        EXPECT_FALSE(gv.isChanged);
        gv.onDestroy();
    };
    v.run(&starter);
}
