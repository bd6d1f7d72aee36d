// The diglot page on a virtual display: switching the option shows the
// table of texts, its edits and row actions keep the stored records in step,
// a second project chosen as the right-hand text prints beside the first,
// and the width search settles the primary's share.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "core/viewconfig.h"
#include "mainwindow/gtkview.h"
#include "mainwindow/polyglotsetup.h"
#include "mainwindow/screenshot.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "services/unicode/datadir.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::PolyglotSetup;
using qs::Value;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

void pump()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// BSB and a second project ZZZ whose Jonah says "Yonah", so that the two
// texts can be told apart in a print.
struct DiglotDesk {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::Options opts;
    qs::IniFile user;
    std::unique_ptr<qs::JobStarter> starter;
    std::unique_ptr<GtkViewModel> v;
    std::ostringstream out;
    std::vector<std::string> dialogs;
    qs::ui::DialogRunner old;
    DiglotDesk()
    {
        old = qs::ui::setDialogRunner([this](GtkDialog* d) {
            dialogs.push_back(gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : "");
            return GTK_RESPONSE_CANCEL;
        });
        fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
        fs::copy(kSampleTree / "BSB", tmp.path / "ZZZ", fs::copy_options::recursive);
        const fs::path jon = tmp.path / "ZZZ" / "32JONBSB.SFM";
        qs::writeFileAtomic(jon, std::regex_replace(qs::readFileBytes(jon), std::regex("Jonah"), "Yonah"));
        tree.addTreedir(tmp.path);
        starter = std::make_unique<qs::JobStarter>(qs::pycodedir(), qs::dataDir() / "qsx2pdf", opts);
        v = std::make_unique<GtkViewModel>(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
        v->out = &out;
        EXPECT_TRUE(v->setup_ini());
    }
    ~DiglotDesk() { qs::ui::setDialogRunner(old); }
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

// A diglot of Jonah in BSB and ZZZ printed from the window, then the width
// search over it.
TEST(DiglotTable, SecondProjectPrintsBesideTheFirstAndTheWidthSearchSettles)
{
    DiglotDesk d;
    std::vector<std::pair<double, double>> runs;
    std::optional<double> found;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "JON");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("c_diglot")), TRUE);
        pump();
        ASSERT_NE(gv.gtkpolyglot, nullptr);
        ASSERT_TRUE(gv.gtkpolyglot->chooseInCombo(1, PolyglotSetup::Project, "ZZZ"));
        gv.gtkpolyglot->setColour(1, "#E6F3FA");
        gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
        pump();
        if (const char* dir = std::getenv("QS_SHOTS"))
            qs::window::saveScreenshot(gv.mw, fs::path(dir) / "diglot-table.png");
        found = gv.diglotWidthSearch(&runs);
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_TRUE(d.dialogs.empty()) << d.dialogs.front();
    ASSERT_FALSE(d.v->printedPdfs.empty()) << d.out.str();
    const fs::path pdf = d.v->printedPdfs.back();
    const auto text = qs::call({"pdftotext", "-layout", pdf.string(), "-"}, {}).output;
    // Both texts, verse by verse: the same line holds the verse in each.
    const auto line = text.substr(text.find("Yonah") == std::string::npos ? 0 : text.rfind('\n', text.find("Yonah")) + 1);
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
