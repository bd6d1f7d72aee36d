// Interface levels in the window: which controls a level shows, the level
// menu, and the level a highlighted widget needs. The lists and the plan of
// a level are in leveltables.cpp.
#include "core/options.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gladegen.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/pictures/picedit.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"

#include <set>

namespace qs {

namespace {

constexpr auto llog = &logging::named<"window">;

// A container counts as shown while some child of it is.
bool showsSomething(GtkWidget* w)
{
    if (!gtk_widget_get_visible(w))
        return false;
    if (!GTK_IS_BOX(w))
        return true;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    bool any = false;
    for (GList* k = kids; k && !any; k = k->next)
        any = gtk_widget_get_visible(GTK_WIDGET(k->data));
    g_list_free(kids);
    return any;
}

// An answer of a dialog (a button of its action area): every level shows
// it, so that a dialog never opens without a way to answer it.
bool isAnswerButton(GtkWidget* w)
{
    GtkWidget* top = gtk_widget_get_toplevel(w);
    return top && GTK_IS_DIALOG(top) && gtk_dialog_get_response_for_widget(GTK_DIALOG(top), w) != GTK_RESPONSE_NONE;
}

// A hidden dialog keeps the size it had when it was last shown; the level
// shows or hides its controls, and shown again it would be laid out once in
// that old size, which may be less than its controls now need. Taken off
// the screen, it is sized anew from what it holds at its next showing.
void forgetHiddenWindowSizes(GtkBuilder* builder, GtkWidget* mw)
{
    GSList* all = builder ? gtk_builder_get_objects(builder) : nullptr;
    for (GSList* l = all; l; l = l->next)
        if (GTK_IS_WINDOW(l->data) && GTK_WIDGET(l->data) != mw && !gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            gtk_widget_get_realized(GTK_WIDGET(l->data)))
            gtk_widget_unrealize(GTK_WIDGET(l->data));
    g_slist_free(all);
}

} // namespace

void GtkViewModel::toggleUIdetails(const std::string& id, bool state)
{
    GtkWidget* w = widget(id);
    if (!w)
        return;
    if (window::uiNoToggleVisible().count(id))
        gtk_widget_set_sensitive(w, state);
    else
        gtk_widget_set_visible(w, state);
}

void GtkViewModel::popdownMainMenu()
{
    if (GtkWidget* m = widget("menu_main"); m && GTK_IS_POPOVER(m))
        gtk_popover_popdown(GTK_POPOVER(m));
}

void GtkViewModel::hideEveryControl()
{
    for (const std::string& id : allControls)
        if (GObject* o = object(id);
            o && !window::isLayoutOnly(id) && !(GTK_IS_WIDGET(o) && isAnswerButton(GTK_WIDGET(o))))
            toggleUIdetails(id, false);
}

std::optional<bool> GtkViewModel::set_uiChangeLevel(const std::string& ui)
{
    if (loadingConfig || !builder)
        return std::nullopt;
    popdownMainMenu();
    bool unreadable = false;
    const int level = window::parseLevel(ui, &unreadable);
    // An empty level (none stored yet) is the default, without a word.
    if (unreadable && !inkstave::trim(ui).empty())
        QS_LOG(llog(), logging::WARNING) << "Unexpected ui value of " << ui;
    GtkWidget* main = widget("nbk_Main");
    const int page = main ? gtk_notebook_get_current_page(GTK_NOTEBOOK(main)) : -1;
    uilevel = level;
    if (userconfig)
        userconfig->set("init", "userinterface", std::to_string(level));
    set("l_menu_level", Value(_("View Level")), -1, false, false);
    initialize_uiLevel_menu();

    std::map<std::string, bool> switches;
    for (const auto& [sw, pages] : window::showActiveTabs())
        switches[sw] = get(sw).isSet();
    const window::LevelPlan plan = window::levelPlan(level, allControls, switches, args && (args->experimental & 1));
    if (plan.hideAllFirst)
        hideEveryControl();
    for (const std::string& id : plan.showSwitchedPages)
        toggleUIdetails(id, true);
    for (const std::string& id : plan.show)
        if (!window::isLayoutOnly(id))
            toggleUIdetails(id, true);
    for (const char* nb : {"nbk_fnxr", "nbk_PicList"})
        if (GtkWidget* n = widget(nb); n && GTK_IS_NOTEBOOK(n))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(n), 0);
    for (const std::string& d : window::dialogButtonNames())
        for (const char* end : {"_ok", "_cancel"})
            toggleUIdetails("btn_" + d + end, true);
    // The label beside a settings widget shows while the widget does; a tab
    // label while its page does.
    // A text field's frame (the scrolled window round its text view) shows
    // while the text view does: a field shows with its text or not at all.
    for (const auto& [w, label] : rowLabels_) {
        if (GTK_IS_SCROLLED_WINDOW(w))
            if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(w)))
                gtk_widget_set_visible(w, gtk_widget_get_visible(inner));
        gtk_widget_set_visible(label, showsSomething(w));
    }
    for (const auto& [name, pages] : notebooks)
        if (GtkWidget* nb = widget("nbk_" + name); nb && GTK_IS_NOTEBOOK(nb))
            for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb)); ++i) {
                GtkWidget* p = gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), i);
                if (GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(nb), p))
                    gtk_widget_set_visible(tab, gtk_widget_get_visible(p));
            }
    // The picture's credit field shows as the picture's series says, at
    // levels that show it at all.
    if (picListView) {
        GtkWidget* entry = widget("t_plCopyright");
        GtkWidget* label = widget("l_autoCopyAttrib");
        if ((entry && gtk_widget_get_visible(entry)) || (label && gtk_widget_get_visible(label)))
            picListView->showCreditField();
    }
    // The secondary text's print button shows only while the window edits
    // a secondary diglot text, whatever the level.
    if (GtkWidget* b = widget("b_print2ndDiglotText"))
        gtk_widget_set_visible(b, otherDiglot.has_value());
    noInternetClicked(nullptr); // web links only while online
    if (GtkWidget* b = widget("btn_download_update"))
        gtk_widget_hide(b);
    if (plan.hideAllFirst) {
        showPathsToShownControls();
        hideEmptyGroups();
    }
    // The status line's bar keeps its room at every level (its message shows
    // or not as before).
    if (GtkWidget* bar = widget("bx_statusMsgBar"))
        gtk_widget_show(bar);
    checkUpdates();
    // The level made sensitive what its lists name; what the settings grey
    // stays grey, however the level was reached.
    reapplyOptionRules();
    forgetHiddenWindowSizes(builder, mw);
    if (main && page >= 0)
        gtk_notebook_set_current_page(GTK_NOTEBOOK(main), page);
    return true;
}

// A control that a level shows is on the screen only while the containers
// around it are: a box, grid or frame of the description that the level's
// lists leave out is shown again when it holds a shown control (a page
// follows its own place in the lists, and a kept-hidden container stays
// hidden: other rules show it).
void GtkViewModel::showPathsToShownControls()
{
    const std::set<std::string> controls(allControls.begin(), allControls.end());
    for (const std::string& id : allControls) {
        GObject* o = object(id);
        if (!o || !GTK_IS_WIDGET(o) || !gtk_widget_get_visible(GTK_WIDGET(o)) || window::isLayoutOnly(id))
            continue;
        for (GtkWidget* p = gtk_widget_get_parent(GTK_WIDGET(o)); p; p = gtk_widget_get_parent(p)) {
            const char* n = GTK_IS_BUILDABLE(p) ? gtk_buildable_get_name(GTK_BUILDABLE(p)) : nullptr;
            const std::string pid = n ? n : "";
            if (!controls.count(pid))
                continue;
            if (inkstave::startsWith(pid, "tb_") || window::uiKeepHidden().count(pid))
                break;
            if (!gtk_widget_get_visible(p))
                gtk_widget_show(p);
        }
    }
}

// A group of settings that the level left without a shown setting is not
// shown as an empty frame (a group inside one counted first).
void GtkViewModel::hideEmptyGroups()
{
    for (bool again = true; again;) {
        again = false;
        for (const window::SettingsGroup& g : window::settingsGroups()) {
            GtkWidget* group = widget(g.id);
            GObject* grid = object(inkstave::startsWith(g.id, "gr_") ? g.id : "gr_settings_" + g.id);
            if (!group || !gtk_widget_get_visible(group) || !grid || !GTK_IS_CONTAINER(grid))
                continue;
            bool any = false;
            GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
            for (GList* k = kids; k && !any; k = k->next)
                any = showsSomething(GTK_WIDGET(k->data));
            g_list_free(kids);
            if (!any) {
                gtk_widget_hide(group);
                again = true;
            }
        }
    }
}

void GtkViewModel::initialize_uiLevel_menu()
{
    GtkListStore* ls = GTK_LIST_STORE(object("ls_uiLevel"));
    GtkWidget* btn = widget("btn_menu_level");
    if (!ls || !btn || !GTK_IS_MENU_BUTTON(btn))
        return;
    GtkWidget* menu = gtk_menu_new();
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(ls), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(ls), &it)) {
        gchar *name = nullptr, *num = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &name, 1, &num, -1);
        const int level = window::parseLevel(num ? num : "");
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        if (level == uilevel) {
            gchar* m = g_markup_printf_escaped("<span weight=\"bold\" foreground=\"#0000CD\">%s</span>", name);
            gtk_label_set_markup(GTK_LABEL(label), m);
            g_free(m);
        } else
            gtk_label_set_text(GTK_LABEL(label), name ? name : "");
        gtk_container_add(GTK_CONTAINER(item), label);
        g_object_set_data(G_OBJECT(item), "uilevel", GINT_TO_POINTER(level));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, GtkViewModel* v) {
                             const int l = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "uilevel"));
                             // The menu is rebuilt by the level change: after this call.
                             v->onIdle([v, l] { v->setUIlevel(l); });
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_free(name);
        g_free(num);
    }
    gtk_widget_show_all(menu);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(btn), menu);
}

} // namespace qs
