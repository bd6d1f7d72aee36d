// What a user does in the window beyond one click, for the window tests:
// choosing a view level from the level menu, opening the pages and
// expanders above a control and scrolling it into sight, and a picture of
// a window after its next paint. Include it after the other headers (it
// brings the X headers).
#pragma once

#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "support/xinput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qs::testing {

// Chooses a view level from the level menu, as a user does: a click opens
// the menu, the arrow keys go down to the level and Return takes it.
inline void chooseLevel(qs::GtkViewModel& v, int level)
{
    GtkWidget* btn = v.widget("btn_menu_level");
    ASSERT_TRUE(click(btn)) << "the level menu's button is not on the screen";
    GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(btn)));
    // The window builds the menu anew for the level chosen and destroys
    // this one: held here, it stays a widget to ask.
    g_autoptr(GtkWidget) held = GTK_WIDGET(g_object_ref(menu));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(menu); }));
    int index = -1, n = 0;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i; i = i->next, ++n)
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "uilevel")) == level)
            index = n;
    g_list_free(items);
    ASSERT_GE(index, 0) << "no menu item for level " << level;
    for (int i = 0; i <= index; ++i)
        pressKey(GDK_KEY_Down);
    pressKey(GDK_KEY_Return);
    ASSERT_TRUE(runUntil([&] { return v.uilevel == level && !gtk_widget_get_mapped(menu); })) << level;
}

// Scrolls every scrolled window around w so that w is in sight, as a user
// does with the scroll bars.
inline void scrollIntoSight(GtkWidget* w)
{
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
        if (!GTK_IS_SCROLLED_WINDOW(p))
            continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(p));
        if (GTK_IS_VIEWPORT(content) && gtk_bin_get_child(GTK_BIN(content)))
            content = gtk_bin_get_child(GTK_BIN(content));
        int x = 0, y = 0;
        if (!content || !gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y))
            continue;
        GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(p);
        for (auto [adj, at] : {std::pair{gtk_scrolled_window_get_hadjustment(sw), x},
                               std::pair{gtk_scrolled_window_get_vadjustment(sw), y}}) {
            const double page = gtk_adjustment_get_page_size(adj);
            const double v = gtk_adjustment_get_value(adj);
            if (at < v || at + 20 > v + page)
                gtk_adjustment_set_value(adj, std::max(0.0, at - page / 3));
        }
        pump();
    }
}

// Opens every page and expander above w, clicking their tabs and titles.
inline void bringIntoView(GtkWidget* w)
{
    std::vector<GtkWidget*> chain;
    for (GtkWidget* c = w; c; c = gtk_widget_get_parent(c))
        chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        GtkWidget* p = gtk_widget_get_parent(*it);
        if (p && GTK_IS_NOTEBOOK(p) && gtk_notebook_page_num(GTK_NOTEBOOK(p), *it) >= 0) {
            GtkNotebook* nb = GTK_NOTEBOOK(p);
            const int page = gtk_notebook_page_num(nb, *it);
            if (gtk_notebook_get_current_page(nb) != page) {
                // Its tab, or when the tabs scroll it out of sight, the
                // current tab and Ctrl+Page Down or Up to it.
                GtkWidget* tab = gtk_notebook_get_tab_label(nb, *it);
                if (!click(tab)) {
                    click(gtk_notebook_get_tab_label(nb,
                                                     gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb))));
                    runUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(nb)); });
                    for (int n = gtk_notebook_get_n_pages(nb); n > 0 && gtk_notebook_get_current_page(nb) != page;
                         --n) {
                        const int was = gtk_notebook_get_current_page(nb);
                        pressKey(was < page ? GDK_KEY_Page_Down : GDK_KEY_Page_Up, true);
                        runUntil([&] { return gtk_notebook_get_current_page(nb) != was; });
                    }
                }
                runUntil([&] { return gtk_notebook_get_current_page(nb) == page; });
            }
        } else if (GTK_IS_EXPANDER(*it) && !gtk_expander_get_expanded(GTK_EXPANDER(*it))) {
            scrollIntoSight(*it);
            click(gtk_expander_get_label_widget(GTK_EXPANDER(*it)));
            runUntil([&] { return gtk_expander_get_expanded(GTK_EXPANDER(*it)); });
        }
    }
    scrollIntoSight(w);
}

// A picture of a window for a person to look at, in the build folder.
inline void shot(GtkWidget* win, const std::string& name)
{
    // After the next paint of the window, so the picture shows what is on it.
    pumpUntilPainted(win);
    qs::window::saveScreenshot(win, std::filesystem::path(QS_BINDIR) / "tests" / "mainwindow" / (name + ".png"));
}

} // namespace qs::testing
