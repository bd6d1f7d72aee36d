// For the window tests: the item of a menu whose label begins with a text.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace qs::testing {

inline GtkWidget* menuItem(GtkWidget* menu, const std::string& text)
{
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next) {
        const char* l = GTK_IS_MENU_ITEM(k->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(k->data)) : nullptr;
        if (l && std::string(l).rfind(text, 0) == 0)
            found = GTK_WIDGET(k->data);
    }
    g_list_free(kids);
    return found;
}

} // namespace qs::testing
