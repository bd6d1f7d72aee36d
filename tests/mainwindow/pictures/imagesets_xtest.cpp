// Image sets from the window, on a virtual display: a set made here is
// installed from its zip, the picker shows its thumbnails, two chosen
// images become pictures that the print places; a hostile zip installs
// nothing; offline, nothing is downloaded; a server that never answers ends
// in the time limit while the main loop keeps running.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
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
fs::path makeSetZip(const fs::path& dir, const std::string& id = "demo", bool withTerms = true)
{
    const fs::path imgs = dir / "draw";
    fs::create_directories(imgs);
    const auto r = qs::call({QS_SAMPLEPICS, imgs.string(), "8", "300", "210"});
    EXPECT_EQ(r.status, 0) << r.output;
    const fs::path zip = dir / (id + ".zip");
    qs::ZipWriter z(zip);
    // The verse 0 in RUT 2:0 means the whole chapter, so the two described images test both kinds
    // of anchor: a given verse and a chapter's middle.
    z.add("illustrations.json", R"({"id": ")" + id + R"(", "sets": ["ab", "lb"], "images": {
        "ab00001": {"refs": ["RUT 1:16"], "pop": 3}, "lb00005": {"refs": ["RUT 2:0"], "pop": 1}}})");
    z.add("lang_en.json", R"({"ab00001": {"title": "Where you go I will go", "kwds": ["Ruth"]},
        "lb00005": {"title": "Gleaning in the field", "kwds": ["field"]}})");
    if (withTerms)
        z.add("readme.txt", "Terms of use: for testing.");
    // Of the drawn files only the JPEG ones go in. Two of them have no entry in the descriptions
    // above, which lets the picker test see how such images are treated.
    for (const auto& e : fs::directory_iterator(imgs))
        if (e.path().extension() == ".jpg")
            z.addFile("images/" + e.path().filename().string(), e.path());
    // Closed before the path is returned, so the caller reads a complete archive.
    z.close();
    return zip;
}

// Serves one file over HTTP on 127.0.0.1 to one request; path gets the
// path asked for.
// A socket listening on 127.0.0.1 at a free port.
int listenOnLoopback(int& port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one. The real
    // number is known after bind and is read back with getsockname.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // An in-out argument: the room available on the way in, the size of the address on the way
    // out.
    socklen_t len = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(sock, 4);
    port = ntohs(a.sin_port);
    return sock;
}

// Answers a single request from a thread of its own, so the main loop under test can run the
// client side at the same time. The socket is already listening when the constructor returns, so a
// client may connect before the thread reaches accept.
struct OneFileServer {
    // Must stay above sock: members are initialised in order of declaration, and the initialiser
    // of sock writes the port here. Declared after it, the port would be set back to 0.
    int port = 0;
    int sock = listenOnLoopback(port);
    // Filled by the thread before it sends the reply, so it is to be read after the download has
    // arrived.
    std::string path;
    std::thread thread;
    explicit OneFileServer(const std::string& body)
    {
        // The body is captured by copy, because the constructor's argument may be gone by the time
        // a request comes.
        thread = std::thread([this, body] {
            const int c = ::accept(sock, nullptr, nullptr);
            if (c < 0)
                return;
            std::string req;
            char buf[1024];
            // A request can arrive in several pieces. The blank line ends its headers, and a
            // closed or failed connection ends the loop too.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            // The path lies between the first two spaces of the request line, as in "GET /demo.zip
            // HTTP/1.1".
            const auto sp = req.find(' ');
            path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
            // The length tells the client where the body ends.
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            [[maybe_unused]] auto w = ::write(c, head.data(), head.size());
            w = ::write(c, body.data(), body.size());
            ::close(c);
        });
    }
    // Shutting the socket down wakes a thread still waiting in accept, which then returns. Without
    // that the join would wait for ever when no request came, and a thread object destroyed
    // without a join ends the program.
    ~OneFileServer()
    {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        thread.join();
    }
};

} // namespace

// One long run in one window, whose stages build on each other: they share the recorded messages
// and terms, the dialog answers and the installed sets. Each stage sets the answers it needs
// before it acts, and clears the records it is going to count.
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
    // What to do when the picker or the install dialog runs. While one is empty, its dialog falls
    // through to the general answers at the end of the runner.
    std::function<int(GtkDialog*)> onPicker, onGetSet;
    std::optional<fs::path> toChoose; // the file chooser's answer (none: cancel)
    bool agree = true;
    std::vector<std::string> terms; // the texts of the terms questions
    // Stands in for the user: the window passes each dialog here and takes the returned number as
    // the button pressed. The runner can be entered again from inside itself, as when onGetSet
    // clicks Locate and that opens the file chooser.
    const auto oldRunner = qs::ui::setDialogRunner([&](GtkDialog* d) {
        const char* n = gtk_buildable_get_name(GTK_BUILDABLE(d));
        if (n && std::string(n) == "dlg_imagePicker" && onPicker)
            return onPicker(d);
        if (n && std::string(n) == "dlg_getImageSet" && onGetSet)
            return onGetSet(d);
        if (GTK_IS_FILE_CHOOSER(d)) {
            if (!toChoose)
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            chooseFile(d, toChoose->c_str());
            return static_cast<int>(GTK_RESPONSE_OK);
        }
        if (GTK_IS_MESSAGE_DIALOG(d)) {
            // g_object_get hands out a copy of the text, which has to be freed.
            gchar* t = nullptr;
            g_object_get(d, "text", &t, nullptr);
            messages.push_back(t ? t : "");
            g_free(t);
            return static_cast<int>(GTK_RESPONSE_YES);
        }
        const char* title = gtk_window_get_title(GTK_WINDOW(d));
        if (title && std::string(title) == "Do you agree to the terms and conditions of use?") {
            // The list belongs to the caller and is freed below, but the widgets in it stay the
            // dialog's.
            GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(d)));
            GtkWidget* view = nullptr;
            std::string question; // the words above Yes and No
            // The terms are in the text view inside the scrolled window. Hidden labels are passed
            // over, so the question counts only if a reader would see it.
            for (GList* k = kids; k; k = k->next)
                if (GTK_IS_SCROLLED_WINDOW(k->data))
                    view = gtk_bin_get_child(GTK_BIN(k->data));
                else if (GTK_IS_LABEL(k->data) && gtk_widget_get_visible(GTK_WIDGET(k->data)))
                    question += gtk_label_get_text(GTK_LABEL(k->data));
            g_list_free(kids);
            EXPECT_EQ(question, "Do you agree to the terms and conditions of use?") << "the dialog asks its question";
            if (!view || !GTK_IS_TEXT_VIEW(view)) {
                ADD_FAILURE() << "the terms are not in a text view";
                return static_cast<int>(GTK_RESPONSE_NO);
            }
            GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
            GtkTextIter s0, s1;
            gtk_text_buffer_get_bounds(b, &s0, &s1);
            gchar* t = gtk_text_buffer_get_text(b, &s0, &s1, FALSE);
            terms.push_back(t);
            g_free(t);
            int w = 0, h = 0;
            // This is the size the dialog asks for, which is known without the dialog having been
            // drawn.
            gtk_window_get_default_size(GTK_WINDOW(d), &w, &h);
            EXPECT_EQ(w, 400);
            EXPECT_EQ(h, 300);
            return static_cast<int>(agree ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
        }
        return static_cast<int>(GTK_RESPONSE_OK);
    });

    auto body = [&](GtkViewModel& gv) {
        // Ruth is chosen as the single book because both described images refer to it.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "RUT");
        gv.setUIlevel(6);
        pump();
        const fs::path sets = qs::userDataDir() / "imagesets";

        // ---- A hostile zip installs nothing and says why.
        {
            qs::ZipWriter z(tmp.path / "bad2.zip");
            // The id names the folder a set is installed in, so this one would lead out of the
            // imagesets folder.
            z.add("illustrations.json", R"({"id": "../../evil"})");
            z.add("images/ab00001.jpg", "x");
            z.close();
        }
        messages.clear();
        EXPECT_FALSE(gv.installImagesetZip(tmp.path / "bad2.zip"));
        // Checked first with ASSERT, since back() on an empty vector is undefined.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Faulty Image Set");
        EXPECT_FALSE(fs::exists(sets / "evil"));
        EXPECT_FALSE(fs::exists(qs::userDataDir() / "evil"));

        // ---- A set without terms, and one whose terms are refused, go.
        fs::create_directories(tmp.path / "other");
        EXPECT_FALSE(gv.installImagesetZip(makeSetZip(tmp.path / "other", "noterms", false)));
        EXPECT_EQ(messages.back(), "Error: readme.txt not found.");
        EXPECT_FALSE(fs::exists(sets / "noterms"));
        agree = false;
        EXPECT_FALSE(gv.installImagesetZip(makeSetZip(tmp.path / "other", "refused")));
        // Set back at once, because the installs further down need the terms accepted.
        agree = true;
        // One question for two installs: the set without a readme was turned away before its terms
        // were asked about.
        ASSERT_EQ(terms.size(), 1u);
        EXPECT_EQ(terms[0], "\nImage Set: refused\n\nTerms of use: for testing.");
        EXPECT_FALSE(fs::exists(sets / "refused"));
        EXPECT_EQ(gv.getText("l_statusLine"),
                  "Image Set 'refused' removed due to not agreeing to terms and conditions of use.");

        // ---- Cancelling the install dialog does nothing; cancelling its
        // chooser clears the choice; OK without a file is a faulty set.
        GtkWidget* locate = gv.widget("btn_locateImageSet");
        onGetSet = [&](GtkDialog*) { return static_cast<int>(GTK_RESPONSE_CANCEL); };
        messages.clear();
        gv.onImageSetClicked();
        EXPECT_TRUE(messages.empty());
        EXPECT_FALSE(gtk_widget_get_visible(gv.widget("dlg_getImageSet")));
        // The button's tooltip holds the chosen file. A stale one is planted first, so that its
        // absence afterwards shows that cancelling the chooser cleared it.
        onGetSet = [&](GtkDialog*) {
            gtk_widget_set_tooltip_text(locate, "stale.zip");
            toChoose.reset();
            gtk_button_clicked(GTK_BUTTON(locate));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gv.onImageSetClicked();
        EXPECT_EQ(gtk_widget_get_tooltip_text(locate), nullptr);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Faulty Image Set");

        // ---- The set made here installs through the dialog: chosen with
        // Locate, its terms agreed, inserted in order among the sets
        // (ignoring case) without marking the configuration changed; the
        // picker then opens and two chosen become pictures.
        GtkWidget* cb = gv.widget("ecb_artPictureSet");
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
        // The mixed case matters: by plain character codes "Zeta" sorts before "alpha", so "demo"
        // would not land between them.
        for (const char* e : {"alpha", "Zeta"})
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), e, e);
        // Cleared here so that the value read when the picker opens tells what the install alone
        // did.
        gv.isChanged = false;
        onGetSet = [&](GtkDialog* d) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_downloadImages")), FALSE);
            toChoose = zip;
            gtk_button_clicked(GTK_BUTTON(locate));
            // The real run of a dialog would show it. This runner takes its place, so the dialog
            // must be shown and painted before its picture can be saved.
            gtk_widget_show(GTK_WIDGET(d));
            pumpUntilPainted(GTK_WIDGET(d));
            EXPECT_TRUE(qs::window::saveDrawnWidget(GTK_WIDGET(d),
                                                    fs::path(QS_BINDIR) / "tests" / "mainwindow" / "getimageset.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        // Drops the refused set's terms, so that the count below covers this install alone.
        terms.clear();

        // ---- The picker shows its thumbnails; two chosen become pictures.
        int tilesShown = 0;
        std::vector<std::string> artistRows;
        // The -1 cannot come from counting, so it gives away a picker that was not run. The empty
        // optional below does the same, as it is not equal to false.
        int lbTiles = -1, lbOthers = -1;
        std::optional<bool> changedAtPicker;
        onPicker = [&](GtkDialog*) {
            // Read before any picture is ticked, as the choices made below are no part of the
            // install.
            changedAtPicker = gv.isChanged;
            GtkWidget* grid = gv.widget("box_images");
            // The artist list names the set's series; ticking one shows only
            // its pictures, unticking it shows all again.
            GtkTreeModel* artists = GTK_TREE_MODEL(gv.object("ls_artists"));
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(artists, &it); ok;
                 ok = gtk_tree_model_iter_next(artists, &it)) {
                gchar *code = nullptr, *name = nullptr;
                // Column 1 holds the series code and column 2 its name. Both come as copies to be
                // freed.
                gtk_tree_model_get(artists, &it, 1, &code, 2, &name, -1);
                artistRows.push_back(std::string(code) + " " + name);
                g_free(code);
                g_free(name);
            }
            // The signal carries the row as a tree path, counted from 0, so "1" is the second row,
            // LB. Sending it again further down unticks the row.
            g_signal_emit_by_name(gv.object("cr_artistShown"), "toggled", "1");
            GList* lb = gtk_container_get_children(GTK_CONTAINER(grid));
            lbTiles = static_cast<int>(g_list_length(lb));
            lbOthers = 0;
            // Counts the tiles whose image id does not begin with "lb".
            for (GList* k = lb; k; k = k->next)
                lbOthers += std::string(static_cast<const char*>(g_object_get_data(G_OBJECT(k->data), "image-id")))
                                .rfind("lb", 0) != 0;
            g_list_free(lb);
            g_signal_emit_by_name(gv.object("cr_artistShown"), "toggled", "1");
            // Fetched anew, because the list taken under the filter does not describe the grid
            // after it is lifted.
            GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
            tilesShown = static_cast<int>(g_list_length(kids));
            for (GList* k = kids; k; k = k->next) {
                const char* img = static_cast<const char*>(g_object_get_data(G_OBJECT(k->data), "image-id"));
                // One image with a verse reference and one with a whole-chapter reference.
                if (img && (std::string(img) == "ab00001" || std::string(img) == "lb00005"))
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(k->data), TRUE);
            }
            g_list_free(kids);
            gtk_widget_show(gv.widget("dlg_imagePicker"));
            pumpUntilPainted(gv.widget("dlg_imagePicker"));
            EXPECT_TRUE(qs::window::saveDrawnWidget(gv.widget("dlg_imagePicker"),
                                                    fs::path(QS_BINDIR) / "tests" / "mainwindow" / "picker.png"));
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        gv.onImageSetClicked();
        EXPECT_EQ(gv.getText("lb_imageSetFilename"), "demo.zip");
        EXPECT_TRUE(fs::exists(sets / "demo" / "images" / "ab00001.jpg"));
        EXPECT_EQ(terms.size(), 1u);
        EXPECT_EQ(gv.getText("l_statusLine"), "Installed the Image Set: demo") << "a zip of the disk, not downloaded";
        std::vector<std::string> entries;
        // The combo box has no call that lists its entries, so they are read from its model, where
        // column 0 is the text.
        GtkTreeModel* cm = gtk_combo_box_get_model(GTK_COMBO_BOX(cb));
        GtkTreeIter ci;
        for (bool ok = gtk_tree_model_get_iter_first(cm, &ci); ok; ok = gtk_tree_model_iter_next(cm, &ci)) {
            gchar* t = nullptr;
            gtk_tree_model_get(cm, &ci, 0, &t, -1);
            entries.push_back(t);
            g_free(t);
        }
        EXPECT_EQ(entries, (std::vector<std::string>{"alpha", "demo", "Zeta"}));
        EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(cb)), "demo");
        EXPECT_EQ(changedAtPicker, false) << "installing and selecting the set changes no setting";
        // Two of the four have no entry in illustrations.json and are still shown.
        EXPECT_EQ(tilesShown, 4) << "the four JPEG pictures of the eight drawn";
        ASSERT_EQ(artistRows.size(), 2u);
        EXPECT_EQ(artistRows[0].substr(0, 3), "AB ");
        EXPECT_EQ(artistRows[1].substr(0, 3), "LB ");
        EXPECT_EQ(lbOthers, 0);
        // The filter must leave some tiles and take some away: 1 to 3 of the 4.
        EXPECT_GT(lbTiles, 0);
        EXPECT_LT(lbTiles, 4);
        EXPECT_NE(gv.getText("l_artStatusLine").find("(2 images selected)"), std::string::npos);
        ASSERT_TRUE(gv.picinfos);
        EXPECT_EQ(gv.picinfos->find({{"anchor", "RUT 1.16"}}).size(), 1u);
        // 23 / 2 rounds down to 11, and one more gives verse 12.
        EXPECT_EQ(gv.picinfos->find({{"anchor", "RUT 2.12"}}).size(), 1u) << "chapter 2 (23 verses) at its middle";

        // ---- The print places both.
        gv.preview->requestPrint();
        pump();
        qs::PDFContentViewer& cv = gv.preview->pdf_viewer->content();
        ASSERT_TRUE(cv.fname) << out.str();
        const auto list = qs::call({"pdfimages", "-list", cv.fname->string()});
        int images = 0;
        std::istringstream in(list.output);
        // pdfimages prints one row for each image with its type in a column. Matching " image "
        // leaves out the heading and the rows of soft masks.
        for (std::string line; std::getline(in, line);)
            images += line.find(" image ") != std::string::npos;
        EXPECT_EQ(images, 2) << list.output;
        EXPECT_NE(qs::readFileBytes(cfg / "BSB-Default.piclist").find("ab00001.jpg"), std::string::npos);

        // ---- Offline: nothing is downloaded, nothing connects.
        int port = 0;
        // Nothing here calls accept, yet the system completes connections to a listening socket.
        // The same socket therefore serves later as the server that stays silent.
        const int sock = listenOnLoopback(port);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/demo.zip";
        gv.set("c_noInternet", qs::Value(true), -1, false, false);
        // The outer optional tells whether the callback has run, the inner one whether it was
        // given a set. One level could not tell "not finished" from "failed".
        std::optional<std::optional<std::string>> result;
        messages.clear();
        gv.downloadImageset(url, [&](const std::optional<std::string>& set) { result = set; });
        // No main loop runs in between, so the offline refusal must reach the callback before
        // downloadImageset returns.
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_EQ(messages.back(), "Working offline");
        // Nor from the install dialog's download of the sample set.
        onGetSet = [&](GtkDialog*) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.widget("c_downloadImages")), TRUE);
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        messages.clear();
        gv.onImageSetClicked();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Working offline");

        // ---- A server that takes the connection and never answers: the
        // time limit ends it, and the main loop runs meanwhile.
        gv.set("c_noInternet", qs::Value(false), -1, false, false);
        result.reset();
        int ticks = 0;
        // The timer shows that the main loop is alive: it fires only while the loop is being run.
        // Returning TRUE keeps it going.
        const guint timer = g_timeout_add(
            50,
            +[](gpointer p) -> gboolean {
                ++*static_cast<int*>(p);
                return TRUE;
            },
            &ticks);
        gv.downloadImageset(
            url, [&](const std::optional<std::string>& set) { result = set; }, std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        // The two minutes keep a missing time limit from hanging the test. The iteration may
        // block, because the timer wakes it every 50 ms and the clock is then looked at again.
        while (!result && std::chrono::steady_clock::now() - start < std::chrono::minutes(2))
            g_main_context_iteration(nullptr, TRUE);
        // The timer points at the local ticks, so it must be gone before that variable is.
        g_source_remove(timer);
        ::close(sock);
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        const std::string status = gv.getText("l_statusLine");
        // Searching backwards from position 0 can match there alone, so this tests how the text
        // begins. The reason in brackets may vary.
        EXPECT_EQ(status.rfind("ERROR: Downloading Image Set failed. Check internet connection and try again. (", 0),
                  0u)
            << status;
        EXPECT_NE(status.find("time"), std::string::npos) << "the reason is said: " << status;

        // ---- The install dialog downloads the sample set from the
        // image-set server, installs it and opens the picker.
        {
            // The file's own name differs from the name asked of the server. The installed folder
            // follows the id inside the zip, ccsample.
            const fs::path sample = makeSetZip(tmp.path / "other", "ccsample");
            OneFileServer server(qs::readFileBytes(sample));
            gv.imagesetServer = "http://127.0.0.1:" + std::to_string(server.port);
            int pickerRuns = 0;
            // The answer for the install dialog still ticks the download box. The picker is now
            // counted and cancelled, so no more pictures are added.
            onPicker = [&](GtkDialog*) {
                ++pickerRuns;
                return static_cast<int>(GTK_RESPONSE_CANCEL);
            };
            gv.onImageSetClicked();
            // The call returns while the download is still under way, so the waiting text is what
            // the status line shows here.
            EXPECT_EQ(
                gv.getText("l_statusLine").rfind("Downloading Image Set: 'ccsampleimages.zip'   Please wait...", 0),
                0u);
            const auto t0 = std::chrono::steady_clock::now();
            // The ticking timer is gone, so this loop does not block: it could otherwise sleep
            // past its own deadline.
            while (!fs::exists(sets / "ccsample") && std::chrono::steady_clock::now() - t0 < std::chrono::minutes(2))
                g_main_context_iteration(nullptr, FALSE);
            // The folder can exist before the install has finished. The work still queued runs
            // here, ahead of the checks on the status line and the picker.
            pump();
            EXPECT_EQ(server.path, "/downloads/r/quireset/ccsampleimages.zip");
            EXPECT_TRUE(fs::exists(qs::userDataDir() / "zips" / "ccsampleimages.zip"));
            EXPECT_TRUE(fs::exists(sets / "ccsample" / "readme.txt"));
            EXPECT_EQ(gv.getText("l_statusLine"), "Installed the downloaded Image Set: ccsample");
            EXPECT_EQ(pickerRuns, 1);
        }
        // Counted during the download that timed out. A limit of one second leaves room for about
        // 20 ticks, so 2 allows for a slow machine.
        EXPECT_GE(ticks, 2) << "the main loop kept running during the download";
    };
    // The stages are in a lambda of their own because a failed ASSERT returns from the function it
    // stands in. It leaves body, and the window is still closed here.
    v.onShown = [&](GtkViewModel& gv) {
        body(gv);
        gv.onDestroy();
    };
    v.run(fx.starter.get());
    // The runner refers to locals of this test, so the former one is put back before they go.
    qs::ui::setDialogRunner(oldRunner);
}
