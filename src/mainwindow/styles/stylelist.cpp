/*
 * Fills the tree of markers, keeps its selection in step with the style form, and searches and
 * filters it. Rows are written to the tree store, but the view shows a filter model over it, so an
 * iterator or path of one must be converted before use with the other. The state is made on first
 * use by stateOf, which also connects the signals. Selecting a marker row makes it current and
 * fills the form; a request for a marker from code walks the store and selects the row, which
 * leads into the same handler. The last functions turn the window to a page.
 */
#include "mainwindow/styles/stylelist.h"

#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/styles/styleform.h"
#include "mainwindow/styles/styletree.h"
#include "services/book/usfm.h"
#include "services/i18n.h"
#include "services/styles/styleditor.h"
#include "ui/loopsource.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

namespace qs::window {

namespace {

// The order is that of the columns in the store ts_styles. styleformview.cpp writes kDisabled as a
// plain 3, so a change here must be made there too.
enum Column { kKey, kLabel, kIsMarker, kDisabled };

// What the page keeps per window: the filter model over the store, the
// filter's state, the last search's matches and the pending search.
struct TreeState {
    // The state holds its own reference, given back when the state is deleted.
    GtkTreeModel* filter = nullptr;
    bool filterOn = false;
    std::set<std::string> markers;
    // Path strings such as "2:0", the first row of the third category. They go stale when rows
    // appear or vanish, so filterStyles empties the set.
    std::set<std::string> matches; // paths in the filter model
    ui::LoopSource search;
};

GtkTreeStore* storeOf(GtkViewModel& m)
{
    GObject* o = m.object("ts_styles");
    return o && GTK_IS_TREE_STORE(o) ? GTK_TREE_STORE(o) : nullptr;
}

GtkTreeView* viewOf(GtkViewModel& m)
{
    GtkWidget* tv = m.widget("tv_Styles");
    return tv && GTK_IS_TREE_VIEW(tv) ? GTK_TREE_VIEW(tv) : nullptr;
}

// The model hands out a copy of the string, which must be freed; a null cell reads as an empty
// text.
std::string keyAt(GtkTreeModel* tm, GtkTreeIter* it, int col = kKey)
{
    gchar* key = nullptr;
    gtk_tree_model_get(tm, it, col, &key, -1);
    std::string out = key ? key : "";
    g_free(key);
    return out;
}

// Depth-first walk; stops when f returns true.
bool walk(GtkTreeModel* tm, GtkTreeIter* parent, const std::function<bool(GtkTreeIter*)>& f)
{
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_iter_children(tm, &it, parent); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
        // A row is visited before its children, and a true result ends the walk on all levels. The
        // iterator belongs to this loop, so a caller that wants to keep the row copies it.
        if (f(&it) || walk(tm, &it, f))
            return true;
    }
    return false;
}

void onSelected(GtkTreeSelection* sel, GtkViewModel* m);

// Returns the state attached to the view, making it and wiring the page the first time. Later
// calls only look it up, so the handlers are connected once.
TreeState& stateOf(GtkViewModel& m)
{
    GtkTreeView* tv = viewOf(m);
    auto* st = static_cast<TreeState*>(tv ? g_object_get_data(G_OBJECT(tv), "qs-style-tree") : nullptr);
    if (st || !tv) {
        // Without a view there is nothing to attach a state to. Callers get a shared empty one,
        // whose null filter makes them stop at their own check.
        static TreeState none;
        return st ? *st : none;
    }
    st = new TreeState;
    // The view owns the state and deletes it when it is destroyed itself. The filter and the cell
    // function below keep plain pointers to it.
    g_object_set_data_full(G_OBJECT(tv), "qs-style-tree", st, [](gpointer p) {
        auto* s = static_cast<TreeState*>(p);
        if (s->filter)
            g_object_unref(s->filter);
        delete s;
    });
    // The view shows the filter, not the store.
    if (GtkTreeStore* store = storeOf(m)) {
        st->filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(store), nullptr);
        gtk_tree_model_filter_set_visible_func(
            GTK_TREE_MODEL_FILTER(st->filter),
            [](GtkTreeModel* tm, GtkTreeIter* it, gpointer data) -> gboolean {
                auto* s = static_cast<TreeState*>(data);
                if (!s->filterOn)
                    return TRUE;
                // The function is given rows of the store, not of the filter. Categories stay
                // visible even when none of their markers pass.
                GtkTreeIter parent;
                if (!gtk_tree_model_iter_parent(tm, &parent, it))
                    return TRUE; // a category row
                return s->markers.count(keyAt(tm, it)) > 0;
            },
            st, nullptr);
        gtk_tree_view_set_model(tv, st->filter);
    }
    gtk_tree_view_set_search_entry(tv, nullptr);
    // Category rows bold and blue, search matches on a light background.
    if (GtkTreeViewColumn* col = gtk_tree_view_get_column(tv, 0)) {
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
        if (cells)
            gtk_tree_view_column_set_cell_data_func(
                col, GTK_CELL_RENDERER(cells->data),
                [](GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* tm, GtkTreeIter* it, gpointer data) {
                    auto* s = static_cast<TreeState*>(data);
                    GtkTreeIter parent;
                    const bool top = !gtk_tree_model_iter_parent(tm, &parent, it);
                    gchar* path = gtk_tree_model_get_string_from_iter(tm, it);
                    const bool hit = path && s->matches.count(path);
                    g_free(path);
                    // One renderer draws every row, so each property is set both ways; a null
                    // clears the colour that the row drawn before left behind.
                    g_object_set(cell, "weight", top ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, "foreground",
                                 top ? "#72729f9fcfcf" : nullptr, "background", hit ? "#fce8d9" : nullptr, nullptr);
                },
                st, nullptr);
        g_list_free(cells);
    }
    g_signal_connect(gtk_tree_view_get_selection(tv), "changed", G_CALLBACK(onSelected), &m);
    if (GObject* e = m.object("t_styleSearch"); e && GTK_IS_SEARCH_ENTRY(e))
        g_signal_connect(e, "search-changed", G_CALLBACK(+[](GtkSearchEntry* entry, GtkViewModel* v) {
                             TreeState& s = stateOf(*v);
                             // Each change drops the pending search and starts a new wait, so a
                             // search runs 500 ms after the last keystroke.
                             s.search.stop();
                             // Blank text takes the highlights away at once instead of after the
                             // wait.
                             if (std::string(gtk_entry_get_text(GTK_ENTRY(entry))).find_first_not_of(" \t") ==
                                 std::string::npos) {
                                 s.matches.clear();
                                 if (GtkTreeView* t = viewOf(*v))
                                     gtk_widget_queue_draw(GTK_WIDGET(t));
                             }
                             // The text is read when the wait ends, not when it starts.
                             s.search.after(500, [v] { searchStyles(*v, v->get("t_styleSearch", Value("")).text()); });
                         }),
                         &m);
    if (GObject* b = m.object("btn_styFilter"); b && GTK_IS_TOGGLE_BUTTON(b))
        g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, GtkViewModel* v) {
                             onStyleFilter(*v, gtk_toggle_button_get_active(t));
                         }),
                         &m);
    return *st;
}

void onSelected(GtkTreeSelection* sel, GtkViewModel* m)
{
    // Clearing a selection also sends this signal; the current marker then stays as it was.
    if (gtk_tree_selection_count_selected_rows(sel) != 1 || !m->styleEditor)
        return;
    GtkTreeModel* tm = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(sel, &tm, &it))
        return;
    gboolean isMarker = FALSE;
    gtk_tree_model_get(tm, &it, kIsMarker, &isMarker, -1);
    // A category row has no style of its own, so the form keeps the last marker.
    if (!isMarker)
        return;
    m->styleEditor->marker = keyAt(tm, &it);
    editMarker(*m);
}

// Appends the nodes in order, then each node's children below its new row.
void fillLevel(GtkTreeStore* store, GtkTreeIter* parent, const std::vector<StyleNode>& nodes)
{
    for (const StyleNode& n : nodes) {
        GtkTreeIter it;
        gtk_tree_store_append(store, &it, parent);
        gtk_tree_store_set(store, &it, kKey, n.key.c_str(), kLabel, n.label.c_str(), kIsMarker, n.isMarker, kDisabled,
                           n.disabled, -1);
        fillLevel(store, &it, n.children);
    }
}

// Expands the view down to a store row, selects it and scrolls to it.
void showRow(GtkViewModel& m, GtkTreeIter* storeIter)
{
    GtkTreeView* tv = viewOf(m);
    TreeState& st = stateOf(m);
    if (!tv || !st.filter)
        return;
    GtkTreeIter fit;
    // The conversion fails for a row that the filter hides; the selection then stays where it is.
    if (!gtk_tree_model_filter_convert_child_iter_to_iter(GTK_TREE_MODEL_FILTER(st.filter), &fit, storeIter))
        return; // filtered out
    GtkTreePath* path = gtk_tree_model_get_path(st.filter, &fit);
    gtk_tree_view_expand_to_path(tv, path);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tv), path);
    gtk_tree_view_scroll_to_cell(tv, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

} // namespace

void fillStyleList(GtkViewModel& m)
{
    GtkTreeStore* store = storeOf(m);
    GtkTreeView* tv = viewOf(m);
    if (!store || !tv)
        return;
    // Called for its effect: the filter must stand over the store before the view can show the
    // rows.
    stateOf(m);
    gtk_tree_store_clear(store);
    if (!m.styleEditor)
        return;
    fillLevel(store, nullptr, styleTree(*m.styleEditor));
    if (m.styleEditor->marker)
        selectStyleMarker(m, *m.styleEditor->marker);
}

bool selectStyleMarker(GtkViewModel& m, const std::string& marker)
{
    GtkTreeStore* store = storeOf(m);
    if (!store || !viewOf(m))
        return false;
    GtkTreeModel* tm = GTK_TREE_MODEL(store);
    GtkTreeIter first;
    // An empty store is filled first, so a caller may ask for a marker before the list was made.
    if (!gtk_tree_model_get_iter_first(tm, &first))
        fillStyleList(m);
    GtkTreeIter found;
    // Walks the store, so a marker that the filter hides is still found. The result then is true
    // although no row gets selected.
    const bool hit = walk(tm, nullptr, [&](GtkTreeIter* it) {
        if (keyAt(tm, it) != marker)
            return false;
        found = *it;
        return true;
    });
    if (!hit)
        return false;
    showRow(m, &found);
    return true;
}

bool searchStyles(GtkViewModel& m, const std::string& text)
{
    GtkTreeView* tv = viewOf(m);
    TreeState& st = stateOf(m);
    if (!tv || !st.filter)
        return false;
    const std::string key = styleSearchKey(std::string(inkstave::trim(text)));
    st.matches.clear();
    if (key.empty()) {
        gtk_widget_queue_draw(GTK_WIDGET(tv));
        return false;
    }
    GtkTreeModel* tm = st.filter;
    auto matches = [&](GtkTreeIter* it) {
        return inkstave::asciiLower(keyAt(tm, it)) == key ||
               inkstave::asciiLower(keyAt(tm, it, kLabel)).find(key) != std::string::npos;
    };
    // Two passes give an exact key precedence: for "q" the row with key "q" wins over an earlier
    // row whose label merely contains that letter.
    GtkTreePath* found = nullptr;
    walk(tm, nullptr, [&](GtkTreeIter* it) {
        if (keyAt(tm, it) != key)
            return false;
        found = gtk_tree_model_get_path(tm, it);
        return true;
    });
    if (!found)
        walk(tm, nullptr, [&](GtkTreeIter* it) {
            if (!matches(it))
                return false;
            found = gtk_tree_model_get_path(tm, it);
            return true;
        });
    if (!found) {
        // The old matches are already cleared, and the redraw removes their background.
        gtk_widget_queue_draw(GTK_WIDGET(tv));
        return false;
    }
    // Returning false throughout keeps the walk going, so that all matches are gathered and not
    // just the first.
    walk(tm, nullptr, [&](GtkTreeIter* it) {
        if (matches(it)) {
            gchar* p = gtk_tree_model_get_string_from_iter(tm, it);
            st.matches.insert(p);
            g_free(p);
        }
        return false;
    });
    // Starts from a closed tree, so that only categories that match, by their own label or by a
    // row within, end up open.
    gtk_tree_view_collapse_all(tv);
    GtkTreeIter cat;
    for (bool ok = gtk_tree_model_get_iter_first(tm, &cat); ok; ok = gtk_tree_model_iter_next(tm, &cat)) {
        bool open = inkstave::asciiLower(keyAt(tm, &cat, kLabel)).find(key) != std::string::npos;
        if (!open)
            open = walk(tm, &cat, matches);
        if (open) {
            GtkTreePath* p = gtk_tree_model_get_path(tm, &cat);
            gtk_tree_view_expand_row(tv, p, FALSE);
            gtk_tree_path_free(p);
        }
    }
    gtk_tree_view_expand_to_path(tv, found);
    gtk_tree_view_scroll_to_cell(tv, found, nullptr, FALSE, 0, 0);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tv), found);
    // The path was handed over by the model and is freed after its last use.
    gtk_tree_path_free(found);
    gtk_widget_queue_draw(GTK_WIDGET(tv));
    return true;
}

void filterStyles(GtkViewModel& m, bool on, const std::set<std::string>& markers)
{
    GtkTreeView* tv = viewOf(m);
    TreeState& st = stateOf(m);
    if (!tv || !st.filter)
        return;
    st.filterOn = on;
    st.markers = markers;
    st.matches.clear();
    // Makes the filter test its rows again, so the state above has to be set first.
    gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(st.filter));
    if (!on) {
        gtk_tree_view_collapse_all(tv);
        return;
    }
    GtkTreeIter cat;
    // With the filter on, few rows remain, and each category is opened to show them.
    for (bool ok = gtk_tree_model_get_iter_first(st.filter, &cat); ok; ok = gtk_tree_model_iter_next(st.filter, &cat)) {
        GtkTreePath* p = gtk_tree_model_get_path(st.filter, &cat);
        gtk_tree_view_expand_row(tv, p, FALSE);
        gtk_tree_path_free(p);
    }
}

void onStyleFilter(GtkViewModel& m, bool on)
{
    // Stays empty when the filter is turned off; the filter does not look at the set then.
    std::set<std::string> used;
    if (on)
        try {
            if (UsfmCollection* u = m.get_usfms()) {
                const auto books = m.getBooks(std::nullopt);
                used = u->get_markers(books ? *books : std::vector<std::string>{});
            }
        } catch (const std::exception& e) {
            std::string detail = _("Syntax error: {}");
            if (const auto at = detail.find("{}"); at != std::string::npos)
                detail.replace(at, 2, e.what());
            m.doError(_("USFM syntax error"), detail);
            // When the books cannot be read the list keeps its present filter.
            return;
        }
    filterStyles(m, on, widenedMarkers(used));
}

void showMainPage(GtkViewModel& m, const std::string& id)
{
    GtkWidget* nb = m.widget("nbk_Main");
    GtkWidget* page = m.widget(id);
    if (nb && GTK_IS_NOTEBOOK(nb) && page) {
        // A notebook does not turn to a hidden page: the level that shows
        // it comes first.
        if (!gtk_widget_get_visible(page)) {
            const int need = levelFor(id);
            // Raises the level when the page needs more than the present one: need 4 at level 2
            // sets "4", need 2 at level 4 changes nothing. A need of 6 is set whatever the level
            // is.
            if (need == 6 || need > m.uilevel)
                m.set_uiChangeLevel(std::to_string(need));
        }
        const int n = gtk_notebook_page_num(GTK_NOTEBOOK(nb), page);
        // The number is -1 when the page is not a direct child of this notebook.
        if (n >= 0)
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), n);
    }
    if (m.mw)
        gtk_window_present(GTK_WINDOW(m.mw));
}

bool showStyle(GtkViewModel& m, const std::string& marker)
{
    // The page is turned to first and stays shown even when the marker is not in the list; the
    // result tells the caller whether it was.
    showMainPage(m, "tb_StyleEditor");
    const bool found = selectStyleMarker(m, marker);
    m.wiggleCurrentTabLabel();
    return found;
}

} // namespace qs::window
