// The main window reopens where it was closed (two runs of the window with
// the same per-user configuration), offline no web link opens, and settings
// unpacked from a settings zip stay in their folder.
#include "core/options.h"
#include "mainwindow/frame/detail/weblinks.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/archive.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <zip.h>

namespace fs = std::filesystem;

using qs::GtkViewModel;

namespace {

// A window without a project for the web-link tests.
struct WebView {
    qs::IniFile user;
    qs::Options opts;
    std::ostringstream out;
    std::unique_ptr<GtkViewModel> v = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
    WebView()
    {
        v->out = &out;
        EXPECT_TRUE(v->setup_ini());
    }
};

// A dialog runner that notes each message's text and answers OK.
qs::ui::DialogRunner noteTexts(std::vector<std::string>& said)
{
    return [&said](GtkDialog* d) {
        gchar* t = nullptr;
        if (GTK_IS_MESSAGE_DIALOG(d))
            g_object_get(d, "text", &t, nullptr);
        said.emplace_back(t ? t : "");
        g_free(t);
        return static_cast<int>(GTK_RESPONSE_OK);
    };
}

} // namespace

TEST(WindowPlaces, TheWindowReopensWhereItWasClosed)
{
    qs::IniFile user;
    qs::Options opts;
    int x = 0, y = 0, w = 0, h = 0, savedW = 0, savedH = 0;
    for (int run = 0; run < 2; ++run) {
        std::ostringstream out;
        auto v = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
        v->out = &out;
        ASSERT_TRUE(v->setup_ini());
        v->onShown = [&](GtkViewModel& gv) {
            GtkWindow* win = GTK_WINDOW(gv.mw);
            // The window where it is asked to be.
            auto at = [&](int wantX, int wantY, int wantW, int wantH) {
                return pumpUntil([&] {
                    gtk_window_get_position(win, &x, &y);
                    gtk_window_get_size(win, &w, &h);
                    return x == wantX && y == wantY && w == wantW && h == wantH;
                });
            };
            if (run == 0) {
                pump();
                gtk_window_move(win, 40, 30);
                gtk_window_resize(win, 900, 700);
                EXPECT_TRUE(at(40, 30, 900, 700)) << x << "," << y << " " << w << "x" << h;
                gtk_window_get_size(win, &savedW, &savedH);
                gv.onMainAppWinDeleted();
            } else {
                // Placed from idle calls and a timer.
                at(40, 30, savedW, savedH);
                gv.onDestroy();
            }
        };
        v->run(nullptr);
        if (run == 0) {
            EXPECT_EQ(user.get("geometry", "quireset_x"), "40");
            EXPECT_EQ(user.get("geometry", "quireset_y"), "30");
            EXPECT_EQ(user.get("geometry", "quireset_width"), std::to_string(savedW));
        }
    }
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(w, savedW);
    EXPECT_EQ(h, savedH);
}

// Offline (-N), a web link of the window is hidden and, activated anyway,
// opens nothing but says why.
TEST(WebLinks, OfflineNoLinkOpensAWebPage)
{
    WebView w;
    auto& v = w.v;
    std::vector<std::string> said;
    auto old = qs::ui::setDialogRunner(noteTexts(said));
    GtkWidget* link = gtk_link_button_new("https://example.org/help");
    g_object_ref_sink(link);
    gtk_builder_expose_object(v->builder, "lb_testWebLink", G_OBJECT(link));
    v->noInt = true;
    v->set("c_noInternet", qs::Value(true), -1, false, false);
    v->noInternetClicked(nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(link));
    gboolean handled = FALSE;
    g_signal_emit_by_name(link, "activate-link", &handled);
    EXPECT_TRUE(handled); // the toolkit does not open it either
    EXPECT_EQ(said, (std::vector<std::string>{"Internet Access Disabled"}));
    EXPECT_FALSE(v->openURL("https://example.org"));
    qs::ui::setDialogRunner(old);
    g_object_unref(link);
}

// The main menu's feedback and donation items open their pages through the
// window's opener while online, and nothing offline (-N) but the refusal.
TEST(WebLinks, FeedbackAndDonationOpenTheirPagesOnlyOnline)
{
    WebView w;
    auto& v = w.v;
    std::vector<std::string> said, opened;
    auto old = qs::ui::setDialogRunner(noteTexts(said));
    v->launchURI = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    v->noInt = false;
    gtk_menu_item_activate(GTK_MENU_ITEM(v->object("btn_menu_feedback")));
    gtk_menu_item_activate(GTK_MENU_ITEM(v->object("btn_menu_donate")));
    EXPECT_EQ(opened, (std::vector<std::string>{qs::window::kFeedbackPage, qs::window::kDonationPage}));
    EXPECT_TRUE(said.empty());
    opened.clear();
    v->noInt = true; // as -N sets it
    gtk_menu_item_activate(GTK_MENU_ITEM(v->object("btn_menu_feedback")));
    gtk_menu_item_activate(GTK_MENU_ITEM(v->object("btn_menu_donate")));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(said, (std::vector<std::string>{"Internet Access Disabled", "Internet Access Disabled"}));
    qs::ui::setDialogRunner(old);
}

// Unpacking the settings of a settings zip from the window: a good one gives
// its settings files; one with a climbing member writes nothing.
TEST(SettingsUnpack, GoodArchiveUnpacksHostileOneWritesNothing)
{
    qs::testing::TempDir tmp;
    qs::IniFile user;
    qs::Options opts;
    std::ostringstream out;
    auto v = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
    v->out = &out;
    ASSERT_TRUE(v->setup_ini());
    {
        qs::ZipWriter good(tmp.path / "good.zip");
        good.add("quireset.cfg", "[config]\nname = x\n");
        good.add("run.sh", "echo\n");
        good.close();
    }
    EXPECT_TRUE(v->unpackSettingsOf(tmp.path / "good.zip", tmp.path / "cfg" / "out"));
    EXPECT_TRUE(fs::exists(tmp.path / "cfg" / "out" / "quireset.cfg"));
    EXPECT_FALSE(fs::exists(tmp.path / "cfg" / "out" / "run.sh"));
    EXPECT_EQ(v->get("l_statusLine").text(),
              "The settings of good.zip were unpacked into " + (tmp.path / "cfg" / "out").string() + ".");

    int err = 0;
    zip_t* z = zip_open((tmp.path / "bad.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const char* name : {"quireset.cfg", "../escaped.cfg"})
        zip_file_add(z, name, zip_source_buffer(z, "[config]\n", 9, 0), ZIP_FL_ENC_UTF_8);
    ASSERT_EQ(zip_close(z), 0);
    EXPECT_FALSE(v->unpackSettingsOf(tmp.path / "bad.zip", tmp.path / "cfg" / "bad"));
    EXPECT_FALSE(fs::exists(tmp.path / "cfg" / "escaped.cfg"));
    EXPECT_FALSE(fs::exists(tmp.path / "cfg" / "bad" / "quireset.cfg"));
    const std::string refused = v->get("l_statusLine").text();
    EXPECT_EQ(refused.rfind("Sorry, the settings of bad.zip could not be unpacked: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("\"../escaped.cfg\""), std::string::npos) << refused;
}

// The Cover tab shows the spine of 4 pages of 400 µm paper.
TEST(CoverTab, SpineWidthFollowsPagesAndPaper)
{
    qs::IniFile user;
    qs::Options opts;
    std::ostringstream out;
    auto v = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
    v->out = &out;
    ASSERT_TRUE(v->setup_ini());
    v->set("c_inclSpine", qs::Value(true), -1);
    v->set("s_paperWidthOrThick", qs::Value(400), -1);
    v->set("s_totalPages", qs::Value(4), -1);
    EXPECT_EQ(v->get("l_spineWidth").text(), "0.800mm");
    EXPECT_NEAR(v->spine, 0.8, 1e-9);
    // A paper weight of 84.5 g/m² is 100 micrometres thick: 400 pages, 20 mm.
    v->set("r_paperCalc", qs::Value("weight"), -1);
    v->set("s_totalPages", qs::Value(400), -1);
    v->set("s_paperWidthOrThick", qs::Value(84.5), -1);
    EXPECT_EQ(v->get("l_spineWidth").text(), "20.000mm");
}
