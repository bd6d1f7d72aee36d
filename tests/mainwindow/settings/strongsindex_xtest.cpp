// The Strong's index dialog on a virtual display over the sample: OK writes
// the index book into the project, adds it to the books to print, says so in
// the status line and opens the book only when asked; Cancel writes nothing.
// Also the peripheral buttons beside it: the front-matter edit button, the
// colophon reset and the tidying of a picture credit.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/frame/screenshot.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "typeset/runjob.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// The window on a copy of the sample with a list of term renderings; every
// dialog is shown to `shown` (when set) and answered with `reply`.
struct StrongsDesk : qs::testing::SampleWindow {
    int reply = GTK_RESPONSE_OK;
    std::function<void(GtkDialog*)> shown;
    StrongsDesk()
        : SampleWindow(Setup().before([](SampleWindow& w) {
              std::ofstream(w.tmp.path / "BSB" / "TermRenderings.xml")
                  << "<TermRenderingsList><TermRendering Id=\"θεός\"><Renderings>God</Renderings>"
                     "</TermRendering></TermRenderingsList>";
          }))
    {
        answer = [this](GtkDialog* d, const std::string&) {
            if (shown)
                shown(d);
            return reply;
        };
    }
};

// A file's text; empty when it is not there.
std::string textOf(const fs::path& f)
{
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// With Ruth alone chosen and no book id chosen in the dialog, OK writes book
// XXS in one column, the scope becomes "RUT XXS" and the status names the
// book; opening is asked for, so the book goes to the opener (never the
// desktop in a test). A second run in two columns as XXA keeps the list.
TEST(StrongsIndexDialog, OkWritesTheBookAndAddsItToTheBooks)
{
    StrongsDesk d;
    std::vector<fs::path> opened;
    std::string status, booklist, scope, book1, book2, cancelled;
    fs::path prj;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.setUIlevel(6);
        pump();
        prj = gv.currentProject()->path;
        gv.fileOpener = [&](const fs::path& f) {
            opened.push_back(f);
            return true;
        };
        gv.set("r_book", Value("single"), -1);
        gv.set("ecb_book", Value("RUT"), -1);
        gv.set("c_strongsOpenIndex", Value(true), -1);
        gv.set("c_strongs2cols", Value(false), -1);
        gtk_combo_box_set_active(GTK_COMBO_BOX(gv.object("fcb_strongsNdxBookId")), -1);
        if (const char* dir = std::getenv("QS_SHOTS"))
            d.shown = [&, dir](GtkDialog* dlg) {
                gtk_widget_show(GTK_WIDGET(dlg));
                pumpUntilPainted(GTK_WIDGET(dlg));
                qs::window::saveDrawnWidget(GTK_WIDGET(dlg), fs::path(dir) / "strongs-dialog.png");
            };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateStrongs")));
        d.shown = nullptr;
        pump();
        status = gv.get("l_statusLine").text();
        scope = gv.get("r_book").text();
        booklist = gv.get("ecb_booklist").text();
        book1 = textOf(prj / "102XXSBSB.SFM");
        EXPECT_FALSE(gtk_widget_get_visible(gv.widget("dlg_strongsGenerate")));

        gv.set("c_strongsOpenIndex", Value(false), -1);
        gv.set("c_strongs2cols", Value(true), -1);
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_strongsNdxBookId")), "XXA");
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateStrongs")));
        pump();
        book2 = textOf(prj / "94XXABSB.SFM");
        EXPECT_EQ(gv.get("ecb_booklist").text(), "RUT XXS XXA");

        // Cancel writes nothing and leaves the books.
        d.reply = GTK_RESPONSE_CANCEL;
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_strongsNdxBookId")), "XXB");
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateStrongs")));
        pump();
        EXPECT_FALSE(fs::exists(prj / "95XXBBSB.SFM"));
        cancelled = gv.get("ecb_booklist").text();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(d.dialogs,
              (std::vector<std::string>{"dlg_strongsGenerate", "dlg_strongsGenerate", "dlg_strongsGenerate"}));
    EXPECT_EQ(status, "Strong's Index generated in: XXS") << d.out.str();
    EXPECT_EQ(scope, "multiple");
    EXPECT_EQ(booklist, "RUT XXS");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], prj / "102XXSBSB.SFM");
    EXPECT_EQ(book1.rfind("\\id XXS", 0), 0u) << book1.substr(0, 200);
    EXPECT_NE(book1.find("\\onebody"), std::string::npos);
    EXPECT_NE(book1.find("\\k God\\k*"), std::string::npos) << book1.substr(0, 2000);
    EXPECT_NE(book2.find("\\twobody"), std::string::npos);
    EXPECT_EQ(cancelled, "RUT XXS XXA");
}

// Without a project nothing can be written: the status says so and the
// books stay as they were.
TEST(StrongsIndexDialog, WithoutAProjectSaysItWasNotGenerated)
{
    StrongsDesk d;
    std::string status, scope;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.set("r_book", Value("single"), -1);
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateStrongs")));
        pump();
        status = gv.get("l_statusLine").text();
        scope = gv.get("r_book").text();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(status, "Strong's Index could not be generated in: XXS");
    EXPECT_EQ(scope, "single");
}

// The front-matter edit button turns to the front matter's Viewer page; the
// colophon reset button on the Basic page writes the default colophon; the
// picture credit is tidied as typed and the holder's code becomes its name;
// the English-links switch is kept in the user's settings.
TEST(PeripheralButtons, FrontMatterColophonAndCredit)
{
    StrongsDesk d;
    std::string mainPage, colophon, credit, sensitiveCredit, tidied;
    std::vector<std::string> englinks;
    int viewerPage = -1;
    bool shown = false;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.setUIlevel(6); // every page and button shows at the expert level
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_editFrontMatter")));
        pump();
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        mainPage =
            gtk_buildable_get_name(GTK_BUILDABLE(gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb))));
        viewerPage = gtk_notebook_get_current_page(GTK_NOTEBOOK(gv.object("nbk_Viewer")));

        GtkWidget* reset = gv.widget("btn_resetColophon");
        shown = gtk_widget_get_visible(reset) && gtk_widget_get_visible(gtk_widget_get_parent(reset));
        gv.set("txbf_colophon", Value("old"), -1);
        gtk_button_clicked(GTK_BUTTON(reset));
        colophon = gv.get("txbf_colophon").text();

        GtkEntry* e = GTK_ENTRY(gv.object("t_plCreditText"));
        gv.set("c_sensitive", Value(false), -1);
        gtk_entry_set_text(e, "ABS");
        credit = gtk_entry_get_text(e);
        gv.set("c_sensitive", Value(true), -1);
        gtk_entry_set_text(e, "abs");
        sensitiveCredit = gtk_entry_get_text(e);
        gtk_entry_set_text(e, "<p>(c) 2020 Quireset(TM)</p>");
        tidied = gtk_entry_get_text(e);

        // The English-links switch keeps its choice in the user's settings.
        gv.set("c_useEngLinks", Value(true), -1);
        englinks.push_back(d.user.get("init", "englinks", ""));
        gv.set("c_useEngLinks", Value(false), -1);
        englinks.push_back(d.user.get("init", "englinks", ""));
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(mainPage, "tb_Viewer");
    EXPECT_EQ(viewerPage, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(colophon, "\\pc \\zcopyright\n\\pc \\zlicense\n\\b \n\\pc \\zimagecopyrights\n");
    EXPECT_EQ(credit, "\u00A9 Amber Brook Studio");
    EXPECT_EQ(sensitiveCredit, "\u00A9 Amber Brook");
    EXPECT_EQ(tidied, "\u00A9 2020 Quireset\u2122");
    EXPECT_EQ(englinks, (std::vector<std::string>{"true", "false"}));
}

// The holder's code is matched only as the whole credit, in any case.
TEST(PeripheralButtons, CreditCodeOnlyAsTheWholeText)
{
    const nlohmann::json s = {{"creditHolder", {{"code", "abs"}, {"shortName", "AB"}, {"fullName", "A B S"}}}};
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"aBs", false, "\u00A9 A B S"}, {"ABS", true, "\u00A9 AB"}, {"abs ", false, "abs "},
        {"xabs", false, "xabs"},        {"(c)", false, "\u00A9"},   {"", false, ""}};
    for (const auto& [in, sensitive, want] : cases)
        EXPECT_EQ(qs::window::tidyCreditText(in, sensitive, s), want) << in;
    EXPECT_EQ(qs::window::tidyCreditText("abs", false, nlohmann::json::object()), "abs");
}
