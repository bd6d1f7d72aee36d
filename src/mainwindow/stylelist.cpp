/*
 * Turns the style editor's records into sorted rows, writes them to a tree store and keeps the
 * tree view's selection in step with them. fillStyleList rebuilds the whole store from styleRows,
 * and selectStyleMarker calls it before searching, so the search runs on current rows. showStyle
 * joins this to showMainPage, turning the page before it selects. Store and widgets are looked up
 * by id on each call, and a missing one cuts the work short.
 */
#include "mainwindow/stylelist.h"

#include "inkstave/text.h"
#include "mainwindow/gtkview.h"
#include "mainwindow/leveltables.h"
#include "services/styles/styleditor.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace qs::window {

namespace {

// GTK addresses columns by number, so this order must match the column order and types of
// ts_styles.
enum Column { kKey, kLabel, kIsMarker, kDisabled };

std::string lower(std::string s)
{
    // The unsigned char parameter matters: a negative char passed to tolower is undefined
    // behaviour, and UTF-8 text has such bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string textOf(const StyleRecord& rec, const char* key)
{
    const StyleValue* v = rec.find(key);
    return v ? styleValueText(*v) : std::string();
}

std::string labelOf(const std::string& marker, const std::string& name)
{
    // A name of blanks counts as none: marker "q1" gives "q1 - Other".
    if (inkstave::trim(name).empty())
        return marker + " - Other";
    std::vector<std::string> pieces;
    for (const auto& p : inkstave::split(name, "-"))
        pieces.emplace_back(inkstave::trim(p));
    // Whole trimmed pieces are compared, so for marker "q1" both "q1 - Poetry" and "q1-Poetry"
    // come back unchanged, while a name starting with "q10" does not match.
    if (pieces.empty() || pieces.front() == marker)
        return name;
    std::string out = marker;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        out += " - " + pieces[i];
    return out;
}

GtkTreeStore* storeOf(GtkViewModel& m)
{
    GObject* o = m.object("ts_styles");
    return o && GTK_IS_TREE_STORE(o) ? GTK_TREE_STORE(o) : nullptr;
}

} // namespace

std::vector<StyleRow> styleRows(const StyleEditor& se)
{
    std::vector<StyleRow> rows;
    for (const std::string& m : se.allStyles()) {
        const StyleRecord rec = se.asStyle(m);
        if (textOf(rec, "styletype") == "Standalone" || rec.contains("zderived"))
            continue;
        StyleRow r;
        r.marker = m;
        r.label = labelOf(m, textOf(rec, "name"));
        // A substring test on lowered text, so the word is found in any case and among other
        // properties.
        r.disabled = lower(textOf(rec, "textproperties")).find("nonpublishable") != std::string::npos;
        rows.push_back(std::move(r));
    }
    // Length goes first so that numbered markers keep their order: "q2" comes before "q10", which
    // plain text order would reverse.
    std::stable_sort(rows.begin(), rows.end(), [](const StyleRow& a, const StyleRow& b) {
        return a.marker.size() != b.marker.size() ? a.marker.size() < b.marker.size() : a.marker < b.marker;
    });
    return rows;
}

void fillStyleList(GtkViewModel& m)
{
    GtkTreeStore* store = storeOf(m);
    if (!store)
        return;
    // The selected marker stays selected.
    std::string selected;
    GtkWidget* tv = m.widget("tv_Styles");
    GtkTreeSelection* sel = tv && GTK_IS_TREE_VIEW(tv) ? gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)) : nullptr;
    GtkTreeModel* tm = nullptr;
    GtkTreeIter it;
    // The marker is copied out before the clear below, which drops the row and its selection.
    if (sel && gtk_tree_selection_get_selected(sel, &tm, &it)) {
        gchar* key = nullptr;
        gtk_tree_model_get(tm, &it, kKey, &key, -1);
        selected = key ? key : "";
        g_free(key);
    }
    // Cleared before the editor check, so without an editor the list is empty rather than stale.
    gtk_tree_store_clear(store);
    if (!m.styleEditor)
        return;
    for (const StyleRow& r : styleRows(*m.styleEditor)) {
        gtk_tree_store_append(store, &it, nullptr);
        gtk_tree_store_set(store, &it, kKey, r.marker.c_str(), kLabel, r.label.c_str(), kIsMarker, TRUE, kDisabled,
                           r.disabled, -1);
        if (sel && r.marker == selected)
            gtk_tree_selection_select_iter(sel, &it);
    }
}

bool selectStyleMarker(GtkViewModel& m, const std::string& marker)
{
    fillStyleList(m);
    GtkTreeStore* store = storeOf(m);
    GtkWidget* tv = m.widget("tv_Styles");
    if (!store || !tv || !GTK_IS_TREE_VIEW(tv))
        return false;
    GtkTreeModel* tm = GTK_TREE_MODEL(store);
    GtkTreeIter it;
    // Walking the top level is enough, because fillStyleList appends its rows without a parent.
    for (bool ok = gtk_tree_model_get_iter_first(tm, &it); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
        gchar* key = nullptr;
        gtk_tree_model_get(tm, &it, kKey, &key, -1);
        const bool hit = key && marker == key;
        g_free(key);
        if (!hit)
            continue;
        GtkTreePath* path = gtk_tree_model_get_path(tm, &it);
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(tv), path);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), path);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tv), path, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(path);
        return true;
    }
    return false;
}

void showMainPage(GtkViewModel& m, const std::string& id)
{
    GtkWidget* nb = m.widget("nbk_Main");
    GtkWidget* page = m.widget(id);
    if (nb && GTK_IS_NOTEBOOK(nb) && page) {
        // A notebook does not turn to a hidden page: the level that shows
        // it comes first.
        if (!gtk_widget_get_visible(page)) {
            // With level 4 and a need of 2 nothing is set, so the level is not lowered; a need of
            // 6 is passed on whatever the current level.
            const int need = levelFor(id);
            if (need == 6 || need > m.uilevel)
                m.set_uiChangeLevel(std::to_string(need));
        }
        // The number is -1 when the page is not a direct child of the notebook; the current page
        // then stays.
        const int n = gtk_notebook_page_num(GTK_NOTEBOOK(nb), page);
        if (n >= 0)
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), n);
    }
    if (m.mw)
        gtk_window_present(GTK_WINDOW(m.mw));
}

bool showStyle(GtkViewModel& m, const std::string& marker)
{
    showMainPage(m, "tb_StyleEditor");
    const bool found = selectStyleMarker(m, marker);
    // Runs even when the marker has no row; the result alone tells the caller.
    m.wiggleCurrentTabLabel();
    return found;
}

} // namespace qs::window
