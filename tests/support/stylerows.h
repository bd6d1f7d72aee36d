// For the window tests: the key of the style editor's selected row.
#pragma once

#include "mainwindow/frame/gtkview.h"

#include <gtk/gtk.h>

#include <string>

namespace qs::testing {

inline std::string selectedStyle(GtkViewModel& v)
{
    GtkTreeModel* tm = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(v.widget("tv_Styles"))), &tm, &it))
        return "";
    gchar* key = nullptr;
    gtk_tree_model_get(tm, &it, 0, &key, -1);
    std::string out = key ? key : "";
    g_free(key);
    return out;
}

} // namespace qs::testing
