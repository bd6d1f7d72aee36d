// The settings search in the window: the search entry, the results popup,
// and bringing a widget into view with a mark. The scoring is in
// leveltables.cpp.
#include "inkstave/text.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "services/i18n.h"

#include <algorithm>

namespace qs {

namespace {

// Gives the widget's builder id, or an empty string for null or an unnamed widget, so callers can
// test prefixes without a null check.
std::string idOf(GtkWidget* w)
{
    const char* n = w ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    return n ? n : "";
}

// Adding a class already present, or removing one that is absent, has no effect in GTK, so marks
// can be set or cleared repeatedly.
void addClass(GtkWidget* w, const char* cls, bool on)
{
    GtkStyleContext* sc = gtk_widget_get_style_context(w);
    on ? gtk_style_context_add_class(sc, cls) : gtk_style_context_remove_class(sc, cls);
}

// Scrolls every scrolled window around the widget so that it shows.
gboolean scrollIntoView(gpointer data)
{
    // Runs once as an idle callback and owns one reference to the widget, taken by highlightwidget
    // and released at the end.
    GtkWidget* w = GTK_WIDGET(data);
    for (GtkWidget* a = gtk_widget_get_parent(w); a; a = gtk_widget_get_parent(a)) {
        if (!GTK_IS_SCROLLED_WINDOW(a))
            continue;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(a));
        // A viewport's child moves as it scrolls. Measuring against that child, not the viewport,
        // gives a y in the same scale as the adjustment's value.
        if (content && GTK_IS_VIEWPORT(content) && gtk_bin_get_child(GTK_BIN(content)))
            content = gtk_bin_get_child(GTK_BIN(content));
        int x = 0, y = 0;
        if (!content || !gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y))
            continue;
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(a));
        const double page = gtk_adjustment_get_page_size(adj);
        const double value = gtk_adjustment_get_value(adj);
        // Moves only if the widget is partly or wholly outside the visible page, and then puts its
        // top a third of the way down. With page 300, value 0, y 500 and height 30, 530 exceeds
        // 300, so the value becomes 400. Near the top, y 50 would give -50, hence the floor at 0.
        if (y < value || y + gtk_widget_get_allocated_height(w) > value + page)
            gtk_adjustment_set_value(adj, std::max(0.0, y - page / 3));
    }
    g_object_unref(w);
    return G_SOURCE_REMOVE;
}

} // namespace

void GtkViewModel::onFindActivate(GtkWidget* entry)
{
    onFindClicked(entry, GTK_ENTRY_ICON_PRIMARY);
}

bool GtkViewModel::onFindKey(GtkWidget* entry, GdkEventKey* ev)
{
    if (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter) {
        onFindClicked(entry, GTK_ENTRY_ICON_PRIMARY);
        return true;
    }
    if (ev->keyval == GDK_KEY_Escape) {
        onFindClicked(entry, GTK_ENTRY_ICON_SECONDARY);
        return true;
    }
    return false;
}

void GtkViewModel::onFindClicked(GtkWidget* entry, GtkEntryIconPosition pos)
{
    if (pos == GTK_ENTRY_ICON_SECONDARY)
        doFind(std::nullopt);
    else
        doFind(inkstave::asciiLower(gtk_entry_get_text(GTK_ENTRY(entry))));
}

// Without a text this only clears the last search; with one it clears and then searches. Old marks
// must go before searchWidget is emptied, since that list is the only record here of what was
// marked. The loop may iterate over it because highlightwidget appends only when switching a mark
// on.
void GtkViewModel::doFind(const std::optional<std::string>& txt)
{
    for (const std::string& id : searchWidget)
        highlightwidget(id, false);
    searchWidget.clear();
    findResults.clear();
    if (GtkWidget* e = widget("t_find"); e && GTK_IS_ENTRY(e)) {
        // The flag makes onFindTyped return early if setting the text triggers it, so the rewrite
        // does not open suggestions.
        findSetting_ = true;
        gtk_entry_set_text(GTK_ENTRY(e), txt.value_or("").c_str());
        findSetting_ = false;
    }
    if (findPopover) {
        gtk_widget_destroy(findPopover);
        findPopover = nullptr;
    }
    if (!txt)
        return;
    // Text that is exactly a widget's id skips the popup and goes straight to that widget.
    if (GObject* o = object(*txt); o && GTK_IS_WIDGET(o)) {
        highlightwidget(*txt);
        return;
    }
    makeFindPopup(foundSettings(*txt));
}

std::vector<std::string> GtkViewModel::foundSettings(const std::string& txt) const
{
    std::vector<std::pair<std::string, std::pair<std::string, int>>> index(finddata.begin(), finddata.end());
    std::vector<std::string> ids;
    for (const window::FindHit& h : window::findWidgets(txt, index, widgetnames))
        ids.push_back(h.id);
    return ids;
}

void GtkViewModel::onFindTyped()
{
    GtkWidget* entry = widget("t_find");
    if (findSetting_ || !entry)
        return;
    // Typed: the entry is its window's keyboard focus (the window itself need
    // not be the active one).
    GtkWidget* top = gtk_widget_get_toplevel(entry);
    if (!GTK_IS_WINDOW(top) || gtk_window_get_focus(GTK_WINDOW(top)) != entry)
        return;
    const std::string txt = inkstave::asciiLower(inkstave::trim(gtk_entry_get_text(GTK_ENTRY(entry))));
    // The length is in bytes, not characters: "ab" closes the popup, while an accented letter of
    // two bytes plus one plain letter already searches.
    if (txt.size() < 3) {
        if (findPopover) {
            gtk_widget_destroy(findPopover);
            findPopover = nullptr;
        }
        return;
    }
    const std::vector<std::string> ids = foundSettings(txt);
    // Nothing found yet is no message while the word is still being typed.
    if (ids.empty()) {
        if (findPopover) {
            gtk_widget_destroy(findPopover);
            findPopover = nullptr;
        }
        return;
    }
    // Suggesting keeps the popover non-modal; doFind leaves the flag at its default instead.
    makeFindPopup(ids, true);
}

void GtkViewModel::makeFindPopup(const std::vector<std::string>& ids, bool suggesting)
{
    GtkWidget* entry = widget("t_find");
    if (!entry)
        return;
    if (findPopover) {
        gtk_widget_destroy(findPopover);
        findPopover = nullptr;
    }
    // With no match, the message row carries the id t_find, so activating it leads highlightwidget
    // to put the focus back in the entry.
    findResults = ids.empty() ? std::vector<std::string>{"t_find"} : ids;
    // Column 0 is the text shown; column 1 is the widget id, which has no view column and is read
    // back on activation.
    GtkListStore* ls = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    if (ids.empty())
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, _("No matches found - try another search term").c_str(),
                                          1, "t_find", -1);
    for (const std::string& id : ids) {
        auto n = widgetnames.find(id);
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, n == widgetnames.end() ? id.c_str() : n->second.c_str(),
                                          1, id.c_str(), -1);
    }
    GtkWidget* tv = gtk_tree_view_new_with_model(GTK_TREE_MODEL(ls));
    // The tree view holds its own reference, so dropping this one lets the model go with the view.
    g_object_unref(ls);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tv), FALSE);
    gtk_tree_view_set_activate_on_single_click(GTK_TREE_VIEW(tv), TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tv), gtk_tree_view_column_new_with_attributes(
                                                       "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
    g_signal_connect(tv, "row-activated",
                     G_CALLBACK(+[](GtkTreeView* t, GtkTreePath* path, GtkTreeViewColumn*, GtkViewModel* v) {
                         GtkTreeIter it;
                         GtkTreeModel* m = gtk_tree_view_get_model(t);
                         if (!gtk_tree_model_get_iter(m, &it, path))
                             return;
                         gchar* id = nullptr;
                         gtk_tree_model_get(m, &it, 1, &id, -1);
                         // The id is copied out before the popover is destroyed, because the tree
                         // view and its model go with it.
                         const std::string wid = id ? id : "";
                         g_free(id);
                         if (v->findPopover) {
                             gtk_widget_destroy(v->findPopover);
                             v->findPopover = nullptr;
                         }
                         v->highlightwidget(wid);
                     }),
                     this);
    GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Room for 30 pixels a row, up to seven rows: 3 hits ask for 90, 20 hits for 210 and the rest
    // scroll.
    if (!ids.empty())
        gtk_widget_set_size_request(sw, 400, 30 * static_cast<int>(std::min<std::size_t>(ids.size(), 7)));
    gtk_container_add(GTK_CONTAINER(sw), tv);
    findPopover = gtk_popover_new(entry);
    gtk_popover_set_position(GTK_POPOVER(findPopover), GTK_POS_BOTTOM);
    // Suggestions leave the keys with the entry, so the typing goes on.
    gtk_popover_set_modal(GTK_POPOVER(findPopover), !suggesting);
    gtk_container_add(GTK_CONTAINER(findPopover), sw);
    gtk_widget_show_all(sw);
    gtk_popover_popup(GTK_POPOVER(findPopover));
}

// Marks a widget and makes it reachable by walking up its parents: notebook pages are turned,
// expanders opened and, for a widget in a dialog, the dialog's handler is called. With highlight
// false it takes the mark off again. An unknown id does nothing.
void GtkViewModel::highlightwidget(const std::string& wid, bool highlight)
{
    GObject* o = object(wid);
    if (!o || !GTK_IS_WIDGET(o))
        return;
    GtkWidget* w = GTK_WIDGET(o);
    if (highlight) {
        searchWidget.push_back(wid);
        const int need = window::levelFor(wid);
        // A level below the current one changes nothing, but 6 is always applied. At uilevel 4 a
        // need of 2 is ignored; at uilevel 2 a need of 4 switches to 4.
        if (need == 6 || need > uilevel)
            set_uiChangeLevel(std::to_string(need));
    }
    bool marked = false;
    for (GtkWidget* a = gtk_widget_get_parent(w); a; a = gtk_widget_get_parent(a)) {
        const std::string aid = idOf(a);
        if (inkstave::startsWith(aid, "tb_")) {
            // The mark goes on the widget itself, not on the page found. Clearing can stop here,
            // as no page has to be turned.
            addClass(w, "highlighted", highlight);
            if (!highlight)
                break;
            marked = true;
            std::string inNotebook;
            for (const auto& [name, pages] : notebooks)
                for (std::size_t i = 0; i < pages.size(); ++i)
                    if (pages[i] == aid)
                        if (GtkWidget* nb = widget("nbk_" + name); nb && GTK_IS_NOTEBOOK(nb)) {
                            // The page number is asked of the notebook rather than taken from i,
                            // so the position in the pages list need not match.
                            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), gtk_notebook_page_num(GTK_NOTEBOOK(nb), a));
                            inNotebook = name;
                        }
            // Main ends the walk. For a page in another notebook it goes on, so that the pages
            // enclosing that notebook are turned too.
            if (inNotebook == "Main")
                break;
        } else if (inkstave::startsWith(aid, "ex_") && GTK_IS_EXPANDER(a))
            gtk_expander_set_expanded(GTK_EXPANDER(a), TRUE);
        else if (auto t = window::dialogTriggers().find(aid); t != window::dialogTriggers().end()) {
            addClass(w, "highlighted", highlight);
            // The handler is called directly with a null widget, so every handler named in
            // dialogTriggers must accept null and have exactly this signature.
            if (highlight)
                if (GCallback cb = window::findHandler(t->second))
                    reinterpret_cast<void (*)(GtkWidget*, GtkViewModel*)>(cb)(nullptr, this);
            break;
        }
    }
    // Scrolling waits for the idle loop because pages just turned and expanders just opened have
    // yet to be laid out. The added reference keeps the widget alive until scrollIntoView drops
    // it.
    if (highlight && marked)
        g_idle_add(scrollIntoView, g_object_ref(w));
    if (highlight && wid == "t_find")
        gtk_widget_grab_focus(w);
}

// Ctrl with a click toggles a mark of its own, separate from the search's "highlighted" class, so
// a new search leaves it in place. Other clicks return false as unhandled.
bool GtkViewModel::button_release_callback(GtkWidget* w, GdkEventButton* ev)
{
    if (!(ev->state & GDK_CONTROL_MASK))
        return false;
    GtkStyleContext* sc = gtk_widget_get_style_context(w);
    addClass(w, "yellowlighted", !gtk_style_context_has_class(sc, "yellowlighted"));
    return true;
}

} // namespace qs
