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
#include <functional>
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

namespace qs::testing {

// Types a text where the focus is, one key a character (digits, letters,
// ".", "-", "," and blanks).
inline void typeKeys(const std::string& text)
{
    for (char c : text) {
        guint k = 0;
        if (c >= '0' && c <= '9')
            k = GDK_KEY_0 + static_cast<guint>(c - '0');
        else if (c >= 'a' && c <= 'z')
            k = GDK_KEY_a + static_cast<guint>(c - 'a');
        else if (c == '.')
            k = GDK_KEY_period;
        else if (c == '-')
            k = GDK_KEY_minus;
        else if (c == ',')
            k = GDK_KEY_comma;
        else if (c == ' ')
            k = GDK_KEY_space;
        else if (c == '=')
            k = GDK_KEY_equal;
        ASSERT_NE(k, 0u) << "no key for '" << c << "'";
        pressKey(k);
    }
}

// Replaces what an entry (or a number field) holds by a text as a user
// does: a click into it, Ctrl+A, the keys. Nothing commits it (no Return,
// no Tab).
inline void typeOver(GtkWidget* entry, const std::string& text)
{
    ASSERT_TRUE(click(entry)) << "the field is not on the screen";
    GtkWidget* top = gtk_widget_get_toplevel(entry);
    ASSERT_TRUE(runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(top)) == entry; }));
    pressKey(GDK_KEY_a, true);
    typeKeys(text);
    ASSERT_TRUE(runUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == text; }))
        << gtk_entry_get_text(GTK_ENTRY(entry));
}

// Answers a dialog that is being run as its user does: it is shown, `act`
// fills it (clicks and keys), then `button` is clicked; gives the response
// the dialog emitted (GTK_RESPONSE_NONE also when the button emits none).
inline int answerByClicking(GtkDialog* d, const std::function<void()>& act, GtkWidget* button)
{
    gtk_window_move(GTK_WINDOW(d), 0, 0);
    gtk_widget_show(GTK_WIDGET(d));
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(d)); });
    if (act)
        act();
    int got = 0;
    bool responded = false;
    struct Got {
        int* r;
        bool* done;
    } g{&got, &responded};
    const gulong h = g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, int r, Got* g) {
                                          *g->r = r;
                                          *g->done = true;
                                      }),
                                      &g);
    EXPECT_TRUE(button && click(button)) << "the button is not on the screen";
    pump();
    g_signal_handler_disconnect(d, h);
    return responded ? got : static_cast<int>(GTK_RESPONSE_NONE);
}

// The same with the dialog's button of `response`.
inline int answerByClicks(GtkDialog* d, const std::function<void()>& act, int response = GTK_RESPONSE_OK)
{
    return answerByClicking(d, act, gtk_dialog_get_widget_for_response(d, response));
}

// Clicks a row of a tree view (its first column), with Ctrl held when asked
// (adding it to the rows chosen).
inline bool clickRow(GtkTreeView* tv, int row, bool ctrl = false)
{
    GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_scroll_to_cell(tv, p, nullptr, FALSE, 0, 0);
    // A long list measures its rows while idle and scrolls only then: the
    // click waits for the row to be in sight, as a user's eye does.
    const bool inSight = runUntil([&] {
        GtkTreePath *a = nullptr, *b = nullptr;
        bool in = false;
        if (gtk_tree_view_get_visible_range(tv, &a, &b)) {
            in = gtk_tree_path_compare(a, p) <= 0 && gtk_tree_path_compare(p, b) <= 0;
            gtk_tree_path_free(a);
            gtk_tree_path_free(b);
        }
        return in;
    });
    awaitLayout(GTK_WIDGET(tv));
    if (!inSight) {
        gtk_tree_path_free(p);
        return false;
    }
    GdkRectangle r;
    gtk_tree_view_get_cell_area(tv, p, gtk_tree_view_get_column(tv, 0), &r);
    gtk_tree_path_free(p);
    int x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tv, r.x + r.width / 2, r.y + r.height / 2, &x, &y);
    Display* d = xdisplay();
    const KeyCode control = XKeysymToKeycode(d, GDK_KEY_Control_L);
    if (ctrl) {
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        XSync(d, False);
    }
    const bool ok = clickAt(GTK_WIDGET(tv), x, y, 1);
    if (ctrl) {
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        XSync(d, False);
        pump();
    }
    return ok;
}

} // namespace qs::testing
