// What a user does in the window beyond one click, for the window tests:
// choosing a view level from the level menu, and a picture of a window after
// its next paint in the build folder (opening the pages and expanders above
// a control and scrolling it into sight are in xinput.h). Include it after
// the other headers (it brings the X headers).
#pragma once

#include "mainwindow/frame/gtkview.h"
#include "support/xinput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

// A picture of a window for a person to look at, in the build folder.
inline void shot(GtkWidget* win, const std::string& name)
{
    paintedShot(win, std::filesystem::path(QS_BINDIR) / "tests" / "mainwindow" / (name + ".png"));
}

} // namespace qs::testing
