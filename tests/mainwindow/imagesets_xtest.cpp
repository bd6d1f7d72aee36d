// Image sets from the window, on a virtual display: a set made here is
// installed from its zip, the picker shows its thumbnails, two chosen
// images become pictures that the print places; a hostile zip installs
// nothing; offline, nothing is downloaded; a server that never answers ends
// in the time limit while the main loop keeps running.
#include "mainwindow/gtkview.h"
#include "mainwindow/picedit.h"
#include "mainwindow/preview.h"
#include "mainwindow/previewcontrol.h"
#include "mainwindow/screenshot.h"
#include "picwindowfixture.h"
#include "services/files/archive.h"
#include "services/files/cache.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/pictures/piclist.h"
#include "support/gtkpump.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::GtkViewModel;

namespace {

// Writes an image set's zip: pictures drawn by qs_samplepics, their
// description and terms of use.
fs::path makeSetZip(const fs::path& dir)
{
    const fs::path imgs = dir / "draw";
    fs::create_directories(imgs);
    const auto r = qs::call({QS_SAMPLEPICS, imgs.string(), "8", "300", "210"});
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a path.
    EXPECT_EQ(r.status, 0) << r.output;
    const fs::path zip = dir / "demo.zip";
    qs::ZipWriter z(zip);
    // The two ids named here are the ones the test later picks: one refers to a verse, the other
    // to a chapter with verse 0.
    z.add("illustrations.json", R"({"id": "demo", "sets": ["ab", "lb"], "images": {
        "ab00001": {"refs": ["RUT 1:16"], "pop": 3}, "lb00005": {"refs": ["RUT 2:0"], "pop": 1}}})");
    z.add("lang_en.json", R"({"ab00001": {"title": "Where you go I will go", "kwds": ["Ruth"]},
        "lb00005": {"title": "Gleaning in the field", "kwds": ["field"]}})");
    z.add("readme.txt", "Terms of use: for testing.");
    // Only the JPEG files go in, which is why the picker later shows four tiles although eight
    // pictures were drawn.
    for (const auto& e : fs::directory_iterator(imgs))
        if (e.path().extension() == ".jpg")
            z.addFile("images/" + e.path().filename().string(), e.path());
    // The archive must be finished before the path is handed out, since the installer reads the
    // file.
    z.close();
    return zip;
}

} // namespace

TEST(ImagesetWindow, InstallPickPrintRefuseOfflineAndTimeOut)
{
    PicWindowFixture fx("");
    const fs::path cfg = fx.cfg;
    qs::testing::TempDir& tmp = fx.tmp;
    const fs::path zip = makeSetZip(tmp.path);
    ASSERT_TRUE(fx.open());
    GtkViewModel& v = *fx.view;
    std::ostringstream& out = fx.out;
    std::vector<std::string> messages;
    // Empty until the picker step sets it; the runner below holds it by reference and so sees the
    // later value.
    std::function<int(GtkDialog*)> onPicker;
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* n = gtk_buildable_get_name(GTK_BUILDABLE(d));
        if (n && std::string(n) == "dlg_imagePicker" && onPicker)
            return onPicker(d);
        if (GTK_IS_MESSAGE_DIALOG(d)) {
            gchar* t = nullptr;
            g_object_get(d, "text", &t, nullptr);
            messages.push_back(t ? t : "");
            g_free(t);
            // YES is the answer that accepts the set's terms of use; the text is kept so that each
            // step can check the last message.
            return static_cast<int>(GTK_RESPONSE_YES);
        }
        return static_cast<int>(GTK_RESPONSE_OK);
    });

    // The steps build on each other: the picker needs the installed set, and the print needs the
    // pictures chosen. They sit in a lambda of their own because a failed ASSERT returns only from
    // it, so the caller below still closes the window and run() can end.
    auto body = [&](GtkViewModel& gv) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "RUT");
        gv.setUIlevel(6);
        pump();
        const fs::path sets = qs::userDataDir() / "imagesets";

        // ---- A hostile zip installs nothing and says why.
        {
            qs::ZipWriter z(tmp.path / "bad2.zip");
            // The id names the folder a set is installed in, as "demo" shows below, so this one
            // would climb out of the image set folder.
            z.add("illustrations.json", R"({"id": "../../evil"})");
            z.add("images/ab00001.jpg", "x");
            z.close();
        }
        messages.clear();
        EXPECT_FALSE(gv.installImagesetZip(tmp.path / "bad2.zip"));
        // Must stop here when no message came, because back() on an empty vector is undefined.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "The image set was not installed");
        EXPECT_FALSE(fs::exists(sets / "evil"));
        EXPECT_FALSE(fs::exists(qs::userDataDir() / "evil"));

        // ---- The set made here installs, with its terms accepted.
        const auto id = gv.installImagesetZip(zip);
        ASSERT_TRUE(id) << (messages.empty() ? "" : messages.back());
        EXPECT_EQ(*id, "demo");
        EXPECT_TRUE(fs::exists(sets / "demo" / "images" / "ab00001.jpg"));

        // ---- The picker shows its thumbnails; two chosen become pictures.
        int tilesShown = 0;
        std::vector<std::string> artistRows;
        // -1 means the picker never ran, so the check for 0 others cannot pass by accident.
        int lbTiles = -1, lbOthers = -1;
        // Called from within chooseIllustrations when the dialog is run; it plays the user and
        // returns the dialog's response.
        onPicker = [&](GtkDialog*) {
            GtkWidget* grid = gv.widget("box_images");
            // The artist list names the set's series; ticking one shows only
            // its pictures, unticking it shows all again.
            GtkTreeModel* artists = GTK_TREE_MODEL(gv.object("ls_artists"));
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(artists, &it); ok;
                 ok = gtk_tree_model_iter_next(artists, &it)) {
                gchar *code = nullptr, *name = nullptr;
                gtk_tree_model_get(artists, &it, 1, &code, 2, &name, -1);
                artistRows.push_back(std::string(code) + " " + name);
                g_free(code);
                g_free(name);
            }
            // The path "1" is the second row, the LB series. Emitting the signal stands in for a
            // click on its tick box.
            g_signal_emit_by_name(gv.object("cr_artistShown"), "toggled", "1");
            GList* lb = gtk_container_get_children(GTK_CONTAINER(grid));
            lbTiles = static_cast<int>(g_list_length(lb));
            lbOthers = 0;
            // Counts tiles whose id does not start with "lb"; a filter that works leaves none.
            for (GList* k = lb; k; k = k->next)
                lbOthers += std::string(static_cast<const char*>(g_object_get_data(G_OBJECT(k->data), "image-id")))
                                .rfind("lb", 0) != 0;
            g_list_free(lb);
            g_signal_emit_by_name(gv.object("cr_artistShown"), "toggled", "1");
            // The children are fetched again after the untick, since the list taken under the
            // filter has been freed and held only the LB tiles.
            GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
            tilesShown = static_cast<int>(g_list_length(kids));
            for (GList* k = kids; k; k = k->next) {
                const char* img = static_cast<const char*>(g_object_get_data(G_OBJECT(k->data), "image-id"));
                if (img && (std::string(img) == "ab00001" || std::string(img) == "lb00005"))
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(k->data), TRUE);
            }
            g_list_free(kids);
            gtk_widget_show(gv.widget("dlg_imagePicker"));
            // Gives the dialog at least 0.3 seconds (30 times 10 ms) of main loop turns to draw
            // before the screenshot.
            for (int i = 0; i < 30; ++i) {
                pump();
                g_usleep(10000);
            }
            EXPECT_TRUE(qs::window::saveDrawnWidget(gv.widget("dlg_imagePicker"),
                                                    fs::path(QS_BINDIR) / "tests" / "mainwindow" / "picker.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        EXPECT_EQ(gv.chooseIllustrations(), 2);
        EXPECT_EQ(tilesShown, 4) << "the four JPEG pictures of the eight drawn";
        ASSERT_EQ(artistRows.size(), 2u);
        EXPECT_EQ(artistRows[0].substr(0, 3), "AB ");
        EXPECT_EQ(artistRows[1].substr(0, 3), "LB ");
        EXPECT_EQ(lbOthers, 0);
        // Between one and three tiles proves that the filter kept some pictures and hid others.
        EXPECT_GT(lbTiles, 0);
        EXPECT_LT(lbTiles, 4);
        EXPECT_NE(gv.getText("l_artStatusLine").find("(2 images selected)"), std::string::npos);
        ASSERT_TRUE(gv.picinfos);
        EXPECT_EQ(gv.picinfos->find({{"anchor", "RUT 1.16"}}).size(), 1u);
        // The reference RUT 2:0 names no verse, so the picture is anchored at verse 12, which has
        // 11 of the 23 verses on either side.
        EXPECT_EQ(gv.picinfos->find({{"anchor", "RUT 2.12"}}).size(), 1u) << "chapter 2 (23 verses) at its middle";

        // ---- The print places both.
        gv.preview->requestPrint();
        pump();
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << out.str();
        const auto list = qs::call({"pdfimages", "-list", cv.fname->string()});
        int images = 0;
        std::istringstream in(list.output);
        // pdfimages prints one row for each image with its type in a column; the heading and mask
        // rows do not contain " image ".
        for (std::string line; std::getline(in, line);)
            images += line.find(" image ") != std::string::npos;
        EXPECT_EQ(images, 2) << list.output;
        EXPECT_NE(qs::readFileBytes(cfg / "BSB-Default.piclist").find("ab00001.jpg"), std::string::npos);

        // ---- Offline: nothing is downloaded, nothing connects.
        int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one, and getsockname reads it back for the
        // address. Nothing ever calls accept: the system completes connections from the listen
        // queue, so a client connects and then waits.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(sock, 4);
        const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/demo.zip";
        gv.set("c_noInternet", qs::Value(true), -1, false, false);
        std::optional<bool> result;
        messages.clear();
        gv.downloadImageset(url, [&](bool ok) { result = ok; });
        // No main loop turn has run since the call, so the offline refusal must report through the
        // callback before downloadImageset returns.
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_EQ(messages.back(), "Working offline");

        // ---- A server that takes the connection and never answers: the
        // time limit ends it, and the main loop runs meanwhile.
        gv.set("c_noInternet", qs::Value(false), -1, false, false);
        // Cleared so that the loop below waits for this download and not for the offline answer.
        result.reset();
        int ticks = 0;
        const guint timer = g_timeout_add(
            50,
            +[](gpointer p) -> gboolean {
                ++*static_cast<int*>(p);
                return TRUE;
            },
            &ticks);
        gv.downloadImageset(
            url, [&](bool ok) { result = ok; }, std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        // Each turn may block until something happens; the 50 ms timer wakes it, so the 20 second
        // cap is checked even if the download never reports.
        while (!result && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            g_main_context_iteration(nullptr, TRUE);
        // The timer writes to a local counter and must be gone before that counter is.
        g_source_remove(timer);
        ::close(sock);
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_NE(messages.back().find("not downloaded"), std::string::npos) << messages.back();
        // One second at 50 ms gives about 20 ticks; asking for more than 10 leaves room for a slow
        // machine, while a blocked loop would give almost none.
        EXPECT_GT(ticks, 10) << "the main loop kept running during the download";
    };
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    // The runner refers to locals of this test, so the old one is put back before they go.
    qs::ui::setDialogRunner(oldRunner);
}
