// The main window reopens where it was closed (two runs of the window with
// the same per-user configuration), and offline no web link opens.
#include "core/options.h"
#include "mainwindow/gtkview.h"
#include "services/ini.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>

using qs::GtkViewModel;

namespace {

// Runs the main loop for a while (placing is done from idle callbacks and a
// timer).
void settle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        while (gtk_events_pending())
            gtk_main_iteration();
        g_usleep(10000);
    }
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
            settle(300);
            GtkWindow* win = GTK_WINDOW(gv.mw);
            if (run == 0) {
                gtk_window_move(win, 150, 90);
                gtk_window_resize(win, 1000, 800);
                settle(300);
                gtk_window_get_size(win, &savedW, &savedH);
                gv.onMainAppWinDeleted();
            } else {
                settle(300);
                gtk_window_get_position(win, &x, &y);
                gtk_window_get_size(win, &w, &h);
                gv.onDestroy();
            }
        };
        v->run(nullptr);
        if (run == 0) {
            EXPECT_EQ(user.get("geometry", "quireset_x"), "150");
            EXPECT_EQ(user.get("geometry", "quireset_y"), "90");
            EXPECT_EQ(user.get("geometry", "quireset_width"), std::to_string(savedW));
        }
    }
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 90);
    EXPECT_EQ(w, savedW);
    EXPECT_EQ(h, savedH);
}

// Offline (-N), a web link of the window is hidden and, activated anyway,
// opens nothing but says why.
TEST(WebLinks, OfflineNoLinkOpensAWebPage)
{
    qs::IniFile user;
    qs::Options opts;
    std::ostringstream out;
    auto v = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
    v->out = &out;
    ASSERT_TRUE(v->setup_ini());
    std::vector<std::string> said;
    auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
        gchar* t = nullptr;
        if (GTK_IS_MESSAGE_DIALOG(d))
            g_object_get(d, "text", &t, nullptr);
        said.emplace_back(t ? t : "");
        g_free(t);
        return static_cast<int>(GTK_RESPONSE_OK);
    });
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
