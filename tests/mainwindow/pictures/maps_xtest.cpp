// Maps and the illustration-rights requests from the window, on a virtual
// display: two maps added in one run of the maps dialog become pictures and
// pieces of the maps book (a caption's quotes and backslashes kept inside
// its attribute), the maps book joins and leaves the books to print, a
// locked configuration is not written; the permission request asks for
// missing details first and, offline or without a browser, shows the letter.
#include "core/maps.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "picwindowfixture.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/pictures/piclist.h"
#include "support/gtkpump.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#include "support/xinput.h"

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

fs::path makeMap(const fs::path& file, guint32 colour)
{
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200);
    gdk_pixbuf_fill(pb, colour);
    gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return file;
}

struct Message {
    std::string text, secondary;
};

} // namespace

TEST(MapsWindow, MapsDialogBookListLockAndRightsRequests)
{
    PicWindowFixture fx("RUT 1.1 Naomi|src=\"AB01234b.jpeg\" size=\"col\" pgpos=\"tl\" media=\"w\"\n"
                        "RUT 2.2 Gleaning|src=\"cn00002.tiff\" size=\"col\" pgpos=\"tl\" media=\"w\"\n");
    const fs::path m1 = makeMap(fx.tmp.path / "canaan.png", 0x3366ccff);
    const fs::path m2 = makeMap(fx.tmp.path / "journeys.png", 0xcc6633ff);
    fx.user.set("init", "nointernet", "true"); // a user who works offline
    ASSERT_TRUE(fx.open());
    std::vector<Message> messages;
    std::function<int(GtkDialog*)> onMaps;
    fs::path mapToChoose;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* n = gtk_buildable_get_name(GTK_BUILDABLE(d));
        if (n && std::string(n) == "dlg_addMap")
            return onMaps ? onMaps(d) : static_cast<int>(GTK_RESPONSE_CANCEL);
        if (GTK_IS_FILE_CHOOSER(d)) {
            chooseFile(d, mapToChoose.c_str());
            return static_cast<int>(GTK_RESPONSE_OK);
        }
        if (GTK_IS_MESSAGE_DIALOG(d)) {
            gchar *t = nullptr, *s = nullptr;
            g_object_get(d, "text", &t, "secondary-text", &s, nullptr);
            messages.push_back({t ? t : "", s ? s : ""});
            g_free(t);
            g_free(s);
        }
        return static_cast<int>(GTK_RESPONSE_OK);
    });

    auto body = [&](GtkViewModel& gv) {
        // ---- A scope without pictures has nothing to ask for.
        PicWindowFixture::showPictures(gv, "JON", 0);
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_requestIllustrations")));
        pump();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Request Error");
        messages.clear();
        PicWindowFixture::showPictures(gv, "RUT", 0);
        gv.set("ecb_booklist", Value("RUT"));

        // ---- The permission request first asks for the missing details.
        ASSERT_TRUE(gv.widget("btn_requestPermission"));
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_requestPermission")));
        pump();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().text, "Missing details for permission request form");
        EXPECT_EQ(gv.getvar("copiesprinted"), "<99>");
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        EXPECT_EQ(gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb)), gv.widget("tb_Peripherals"));
        // Then, offline, it shows the letter with the scope's illustrations.
        gv.setvar("copiesprinted", "250");
        messages.clear();
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_requestPermission")));
        pump();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Illustration Usage Permission Request");
        EXPECT_NE(messages[0].secondary.find("250 copies"), std::string::npos) << messages[0].secondary;
        EXPECT_NE(messages[0].secondary.find("2 illustrations:\nab01234, cn00002"), std::string::npos)
            << messages[0].secondary;
        // The request form is a web page: offline nothing opens.
        messages.clear();
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_requestIllustrations")));
        pump();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Internet Access Disabled");

        // ---- Two maps in one run of the dialog, the second by OK.
        const std::string caption = R"(Canaan "first" \ map)";
        bool previewShown = false;
        onMaps = [&](GtkDialog* d) {
            gv.set("lb_mapFilename", Value(m1.string()), -1, false, false);
            gv.set("t_mapCaption", Value(caption), -1, false, false);
            gv.set("s_mapScale", Value(0.8), -1, false, false);
            gv.set("fcb_mapRotate", Value("90"), -1, false, false);
            gtk_button_clicked(GTK_BUTTON(gv.widget("btn_addAnotherMap")));
            EXPECT_EQ(gv.get("lb_mapFilename").text().rfind("<", 0), 0u) << "the form is emptied";
            EXPECT_EQ(gv.get("t_mapCaption").text(), "");
            gtk_widget_show(GTK_WIDGET(d));
            pump();
            mapToChoose = m2;
            gtk_button_clicked(GTK_BUTTON(gv.widget("btn_selectMap")));
            pump();
            EXPECT_EQ(gv.get("lb_mapFilename").text(), m2.string());
            previewShown = gtk_image_get_storage_type(GTK_IMAGE(gv.widget("img_mapPreview"))) == GTK_IMAGE_PIXBUF;
            gv.set("t_mapCaption", Value("Journeys"), -1, false, false);
            gv.set("s_mapScale", Value(1.0), -1, false, false);
            gv.set("fcb_mapRotate", Value("0"), -1, false, false);
            gtk_window_present(GTK_WINDOW(d));
            gtk_widget_queue_draw(GTK_WIDGET(d));
            pumpUntilPainted(GTK_WIDGET(d));
            EXPECT_TRUE(qs::window::saveDrawnWidget(GTK_WIDGET(d),
                                                    fs::path(QS_BINDIR) / "tests" / "mainwindow" / "maps-dialog.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_addMaps1")));
        pump();
        EXPECT_TRUE(previewShown);
        ASSERT_TRUE(gv.picinfos);
        const auto first = gv.picinfos->find({{"anchor", "XXM map01"}});
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0]->str("caption"), caption);
        EXPECT_EQ(first[0]->str("x-xetex"), "rotated 90");
        EXPECT_EQ(first[0]->str("scale"), "0.8");
        EXPECT_EQ(first[0]->str("pgpos"), "Pc");
        ASSERT_EQ(gv.picinfos->find({{"anchor", "XXM map02"}}).size(), 1u);
        const fs::path book = qs::mapsBookFile(gv, "XXM");
        const std::string usfm = qs::readFileBytes(book);
        EXPECT_EQ(usfm.rfind("\\id XXM Maps index\n", 0), 0u) << usfm;
        EXPECT_NE(usfm.find("\\pb\n\\zfiga |id=\"map01\" rem=\"Canaan \\u0022first\\u0022 \\u005C map\"\\*\n\\pb\n"
                            "\\zfiga |id=\"map02\" rem=\"Journeys\"\\*"),
                  std::string::npos)
            << usfm;
        EXPECT_TRUE(gv.get("c_inclMaps").isSet());
        EXPECT_EQ(gv.get("ecb_booklist").text(), "RUT XXM");
        EXPECT_EQ(gv.get("r_book").text(), "multiple");
        EXPECT_NE(qs::readFileBytes(fx.cfg / "BSB-Default.piclist").find("XXM map02"), std::string::npos);
        EXPECT_TRUE(gtk_widget_is_sensitive(gv.widget("btn_editMaps1")));
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_editMaps1")));
        pump();
        EXPECT_EQ(gv.getText("l_Settings1"), book.filename().string()) << "the maps book opens for editing";

        // ---- The print places both maps, each on a page of its own.
        gv.preview->requestPrint();
        pump();
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << fx.out.str();
        const auto list = qs::call({"pdfimages", "-list", cv.fname->string()});
        int maps = 0;
        std::istringstream lines(list.output);
        for (std::string line; std::getline(lines, line);)
            maps += line.find(" 300   200 ") != std::string::npos;
        EXPECT_EQ(maps, 2) << list.output;
        std::error_code ec;
        fs::copy_file(*cv.fname, fs::path(QS_BINDIR) / "tests" / "mainwindow" / "maps-print.pdf",
                      fs::copy_options::overwrite_existing, ec);

        // ---- A print XeTeX cannot finish is reported, and the window goes
        // on (the job's last status update must not outlive the job).
        fx.tmp.write(fx.cfg / "quireset-mods.tex", "\\errmessage{broken on purpose}\\csname @@end\\endcsname\n");
        gv.set("c_useModsTex", Value(true));
        messages.clear();
        gv.preview->requestPrint();
        auto failed = [&] {
            return std::any_of(messages.begin(), messages.end(),
                               [](const Message& m) { return m.text.rfind("Failed to create", 0) == 0; });
        };
        EXPECT_TRUE(pumpUntil(failed)) << fx.out.str();
        gv.set("c_useModsTex", Value(false));

        // ---- Cancel writes nothing.
        onMaps = [&](GtkDialog*) { return static_cast<int>(GTK_RESPONSE_CANCEL); };
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_addMaps1")));
        pump();
        EXPECT_EQ(qs::readFileBytes(book), usfm);

        // ---- Switched off, the maps book leaves the books to print.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_inclMaps")), FALSE);
        pump();
        EXPECT_EQ(gv.get("ecb_booklist").text(), "RUT");
        EXPECT_FALSE(gtk_widget_is_sensitive(gv.widget("btn_addMaps1")));

        // ---- A locked configuration keeps its book list and file.
        gv.set("t_invisiblePassword", Value("secret"));
        const std::string cfgText = qs::readFileBytes(fx.cfg / "quireset.cfg");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_inclMaps")), TRUE);
        pump();
        EXPECT_EQ(gv.get("ecb_booklist").text(), "RUT");
        EXPECT_EQ(qs::readFileBytes(fx.cfg / "quireset.cfg"), cfgText);
        EXPECT_NE(gv.getText("l_statusLine").find("locked"), std::string::npos) << gv.getText("l_statusLine");
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
}

// A map chosen outside the project's picture folders prints after the
// window has closed and opened again; the maps book prints alone and with
// another book without an error dialog.
TEST(MapsWindow, AMapFromElsewherePrintsAfterTheWindowOpensAgain)
{
    PicWindowFixture fx("RUT 1.1 Naomi|src=\"AB01234b.jpeg\" size=\"col\" pgpos=\"tl\" media=\"w\"\n");
    fs::create_directories(fx.tmp.path / "elsewhere");
    const fs::path map = makeMap(fx.tmp.path / "elsewhere" / "canaan.png", 0x3366ccff);
    ASSERT_TRUE(fx.open());
    std::vector<Message> messages;
    GtkViewModel* shown = nullptr; // the window whose dialogs run
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* n = gtk_buildable_get_name(GTK_BUILDABLE(d));
        if (n && std::string(n) == "dlg_addMap" && shown) {
            // The map chosen with the dialog's button, a caption typed.
            gtk_button_clicked(GTK_BUTTON(shown->widget("btn_selectMap")));
            gtk_entry_set_text(GTK_ENTRY(shown->widget("t_mapCaption")), "Canaan");
            return static_cast<int>(GTK_RESPONSE_OK);
        }
        if (GTK_IS_FILE_CHOOSER(d)) {
            chooseFile(d, map.c_str());
            return static_cast<int>(GTK_RESPONSE_OK);
        }
        gchar *t = nullptr, *s = nullptr;
        if (GTK_IS_MESSAGE_DIALOG(d))
            g_object_get(d, "text", &t, "secondary-text", &s, nullptr);
        messages.push_back({t ? t : gtk_window_get_title(GTK_WINDOW(d)), s ? s : ""});
        g_free(t);
        g_free(s);
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    auto said = [&] {
        std::string all;
        for (const auto& m : messages)
            all += m.text + ": " + m.secondary + "\n";
        return all;
    };
    // The pictures of a print, as "pdfimages -list" gives their sizes.
    auto maps = [](const fs::path& pdf) {
        int n = 0;
        std::istringstream lines(qs::call({"pdfimages", "-list", pdf.string()}).output);
        for (std::string line; std::getline(lines, line);)
            n += line.find(" 300   200 ") != std::string::npos;
        return n;
    };

    auto first = [&](GtkViewModel& gv) {
        PicWindowFixture::showPictures(gv, "RUT", 0);
        shown = &gv;
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_addMaps1")));
        pump();
        EXPECT_TRUE(fs::exists(fx.prj / "local" / "figures" / "canaan.png")) << "copied where prints look";
        EXPECT_NE(qs::readFileBytes(fx.cfg / "BSB-Default.piclist").find("src=\"canaan.png\""), std::string::npos);
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        first(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
    EXPECT_TRUE(messages.empty()) << said();

    // The window again, as the next day: the maps book alone, then with Ruth.
    qs::GtkViewModel again(&fx.tree, &fx.user, qs::dataDir() / "qsx2pdf", &fx.opts);
    again.out = &fx.out;
    ASSERT_TRUE(again.setup_ini());
    ASSERT_TRUE(again.setPrjid("BSB", ""));
    auto second = [&](GtkViewModel& gv) {
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "XXM");
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.widget("b_print")));
        pump();
        EXPECT_TRUE(messages.empty()) << said();
        ASSERT_FALSE(gv.printedPdfs.empty()) << fx.out.str();
        EXPECT_EQ(maps(gv.printedPdfs.back()), 1) << gv.printedPdfs.back();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_multiple")), TRUE);
        gv.set("ecb_booklist", Value("RUT XXM"));
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.widget("b_print")));
        pump();
        EXPECT_TRUE(messages.empty()) << said();
        ASSERT_EQ(gv.printedPdfs.size(), 2u) << fx.out.str();
        EXPECT_EQ(maps(gv.printedPdfs.back()), 1) << gv.printedPdfs.back();
    };
    again.onShown = [&](GtkViewModel& gv) {
        second(gv);
        gv.onDestroy();
    };
    again.run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
}

// A fresh start is online exactly as the unticked "No internet access" box
// says, and the box switches it; online without a browser, the permission
// request says what could not be opened and gives the letter, kept as a
// file too; a web page that does not open says so.
TEST(MapsWindow, PermissionRequestWithoutABrowserGivesTheLetter)
{
    PicWindowFixture fx("RUT 1.1 Naomi|src=\"AB01234b.jpeg\" size=\"col\" pgpos=\"tl\" media=\"w\"\n");
    ASSERT_TRUE(fx.open());
    std::vector<Message> messages;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        gchar *t = nullptr, *s = nullptr;
        if (GTK_IS_MESSAGE_DIALOG(d))
            g_object_get(d, "text", &t, "secondary-text", &s, nullptr);
        messages.push_back({t ? t : "", s ? s : ""});
        g_free(t);
        g_free(s);
        return static_cast<int>(GTK_RESPONSE_OK);
    });
    bool freshOnline = false, boxOffline = true, boxOnline = false;
    std::vector<std::string> opened;
    auto body = [&](GtkViewModel& gv) {
        freshOnline = !gv.get("c_noInternet").isSet() && gv.internetAllowed();
        GtkWidget* box = gv.widget("c_noInternet");
        gv.setUIlevel(6);
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, gv.widget("tb_Advanced")));
        pump();
        qs::testing::bringIntoView(box);
        // Each click is waited for: the box takes it before the test looks.
        auto clickBox = [&](bool ticked) {
            ASSERT_TRUE(qs::testing::click(box));
            ASSERT_TRUE(qs::testing::runUntil([&] {
                return bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box))) == ticked;
            })) << "the click did not "
                << (ticked ? "tick" : "untick") << " \"No internet access\"";
        };
        clickBox(true);
        if (::testing::Test::HasFatalFailure())
            return;
        boxOffline = !gv.internetAllowed();
        clickBox(false);
        if (::testing::Test::HasFatalFailure())
            return;
        boxOnline = gv.internetAllowed();
        // No program opens web pages on this machine.
        gv.launchURI = [&](const std::string& url) {
            opened.push_back(url);
            return false;
        };
        for (const char* var : {"country", "langiso", "languagename", "maintitle", "englishtitle", "pubtype",
                                "copiesprinted", "pubentity"})
            gv.setvar(var, std::string("my ") + var);
        PicWindowFixture::showPictures(gv, "RUT", 0);
        qs::testing::bringIntoView(gv.widget("btn_requestPermission"));
        ASSERT_TRUE(qs::testing::click(gv.widget("btn_requestPermission")));
        pump();
        ASSERT_TRUE(qs::testing::click(gv.widget("btn_requestIllustrations")));
        pump();
    };
    fx.view->onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    fx.view->run(fx.starter.get());
    qs::ui::setDialogRunner(oldRunner);
    EXPECT_TRUE(freshOnline) << "nothing stored: the unticked box means online";
    EXPECT_TRUE(boxOffline);
    EXPECT_TRUE(boxOnline);
    ASSERT_EQ(opened.size(), 2u) << "the form, then the request page, were given to the browser";
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Illustration Usage Permission Request\nNo web browser opened the permission form "
                                "(No program opened it.): send this letter instead.");
    const fs::path kept = fx.prj / "local" / "quireset" / "IllustrationPermissionRequest.txt";
    EXPECT_NE(messages[0].secondary.find("I am writing to request permission"), std::string::npos)
        << messages[0].secondary;
    EXPECT_NE(messages[0].secondary.find("The letter is saved as " + kept.string()), std::string::npos)
        << messages[0].secondary;
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_NE(qs::readFileBytes(kept).find("my copiesprinted copies"), std::string::npos);
    EXPECT_EQ(messages[1].text, "The web page could not be opened");
    EXPECT_NE(messages[1].secondary.find(opened[1]), std::string::npos) << messages[1].secondary;
}
