// The content preview's right-click editing: the menus of a paragraph and of
// a picture, their edits of the adjustment list and the picture list, and
// the automatic print after a quiet time.
#include "core/view.h"
#include "inkstave/text.h"
#include "layout/adjlist.h"
#include "layout/parlocs.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/detail/previewshared.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/preview/previewmenumodel.h"
#include "mainwindow/styles/stylelist.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <set>

namespace qs {

using window::flagOf;
using window::numberOf;
using window::setQuietly;

namespace {

// What one menu's actions work on.
struct MenuTarget {
    PDFContentViewer* viewer = nullptr;
    // Points into the viewer's layout data and is not owned. contextMenuAt builds no menu without
    // an item, so the actions may use it unchecked.
    ParItem* item = nullptr;
    int page = 0;
    // Stays null for a picture, and for a paragraph whose book has no adjustment list.
    AdjList* list = nullptr;
    std::optional<AdjList::Info> info;
    std::string mrk;
    // Set only for a figure whose anchor was found in the picture list, so each picture action
    // tests it.
    Picture* pic = nullptr;
    preview::FigPos figpos;
};

// Declared early because onActivate calls it, while its body needs the helpers that follow.
void runAction(MenuTarget& t, const std::string& action);

// GTK calls this from C code, so exceptions are caught here and reported instead of leaving the
// callback.
void onActivate(GtkMenuItem* mi, gpointer data)
{
    auto* t = static_cast<MenuTarget*>(data);
    const char* a = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "action"));
    try {
        runAction(*t, a ? a : "");
    } catch (const std::exception& e) {
        t->viewer->model.doSysError(e.what(), typeid(e).name());
    }
}

// Calls itself for submenus. The items at every depth share the one target, which must therefore
// live as long as the outermost menu. An entry that has a submenu gets no handler, even if it
// names an action.
GtkWidget* buildMenu(const std::vector<preview::MenuEntry>& entries, MenuTarget* t)
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : entries) {
        GtkWidget* mi = nullptr;
        if (e.separator)
            mi = gtk_separator_menu_item_new();
        else {
            mi = gtk_menu_item_new_with_label(e.label.c_str());
            gtk_widget_set_sensitive(mi, e.sensitive);
            if (!e.sub.empty())
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), buildMenu(e.sub, t));
            else if (!e.action.empty()) {
                // The item keeps its own copy of the action and frees it with itself, because the
                // entries are gone by the time the user picks one.
                g_object_set_data_full(G_OBJECT(mi), "action", g_strdup(e.action.c_str()), g_free);
                g_signal_connect(mi, "activate", G_CALLBACK(onActivate), t);
            }
        }
        gtk_widget_show(mi);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    return menu;
}

// Reads the signed line count of an adjustment: "+2" gives 2 and "-1" gives -1. Empty or
// unreadable text makes stoi throw and counts as 0.
int stretchOf(const std::string& s)
{
    try {
        return std::stoi(s[0] == '+' ? s.substr(1) : s);
    } catch (const std::exception&) {
        return 0;
    }
}

void resetAdjustments(MenuTarget& t, const std::string& scope)
{
    if (!t.list || !t.viewer->parlocs)
        return;
    Paragraphs& p = *t.viewer->parlocs;
    // Works in two passes: first the paragraphs of the scope are gathered as reference and
    // paragraph number, then the matching rows are deleted. An empty number stands for an item
    // without one.
    std::vector<std::pair<std::string, std::string>> pairs;
    auto add = [&](const ParItem* it) {
        if (!it || it->figure)
            return;
        std::pair<std::string, std::string> pr{it->ref, it->parnum ? std::to_string(*it->parnum) : std::string()};
        // One paragraph can be reported several times, for instance when it runs over two columns,
        // but is wanted once.
        if (std::find(pairs.begin(), pairs.end(), pr) == pairs.end())
            pairs.push_back(pr);
    };
    if (scope == "para")
        add(t.item);
    else if (scope == "col") {
        // The search starts on the first page the paragraph has a rectangle on, which may come
        // before the page clicked.
        int first = t.page;
        for (const auto& r : t.item->rects)
            if (r.pagenum > 0) {
                first = r.pagenum;
                break;
            }
        for (auto [it, r] : p.getParasByColumnOrParref(first, t.item))
            add(it);
    } else if (scope == "page") {
        for (auto [it, r] : p.getParas(t.page))
            add(it);
    } else if (scope == "sprd") {
        for (int pg : t.viewer->get_spread(t.page))
            for (auto [it, r] : p.getParas(pg))
                add(it);
    }
    // Past page 1, the first of several gathered paragraphs is left out, and its rows survive the
    // reset. A single one is always kept, so resetting just the clicked paragraph works on any
    // page.
    if (t.page > 1 && pairs.size() > 1)
        pairs.erase(pairs.begin());
    Liststore& rows = t.list->rows();
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (std::size_t i = rows.size(); i-- > 0;) {
        const AdjRow& r = rows[i];
        const std::string ref = r.book + r.reference;
        // A pair without a number matches rows for paragraph 0 or 1, while one with "2" matches
        // only paragraph 2. r refers to the removed row, so the loop must be left straight after
        // the removal.
        for (const auto& [pref, pnum] : pairs)
            if (ref == pref && (pnum.empty() ? r.paragraph <= 1 : std::to_string(r.paragraph) == pnum)) {
                rows.remove(i);
                t.list->changed = true;
                break;
            }
    }
}

void editPicture(MenuTarget& t, const std::string& field, const std::string& value)
{
    if (!t.pic)
        return;
    // The edit goes straight into the picture's record. hitPrint then schedules a print if
    // automatic updates are on.
    t.pic->set(field, value);
    t.viewer->hitPrint();
}

void adjustFigSize(MenuTarget& t, double change)
{
    if (!t.pic || !t.item)
        return;
    const double h = t.item->size.second;
    // The height is divided by below. Without one there is no way to turn a change in height into
    // a scale.
    if (h == 0)
        return;
    double scale = 1;
    try {
        scale = std::stod(t.pic->get("scale", "1"));
    } catch (const std::exception&) {
        scale = 1;
    }
    // The change is an absolute height, turned into a factor on the present scale: at height 120
    // and scale 1, a change of 12 gives 1.1. A result outside 0.05 to 2.0 is dropped, not clamped,
    // so the picture keeps its size.
    const double ns = scale * (1 + change / h);
    if (ns < 0.05 || ns > 2.0)
        return;
    t.pic->set("scale", f2s(ns));
    t.viewer->hitPrint();
}

void showPage(GtkViewModel& m, const char* page)
{
    window::showMainPage(m, page);
}

// The word field of the slice dialog in the body font at 12 points.
void setSliceWordFont(GtkViewModel& m)
{
    GtkWidget* w = m.widget("t_sliceWord");
    if (!w)
        return;
    std::string family = m.getText("bl_fontR");
    // Only the part before the first bar is the family. Without a bar, find returns npos and the
    // whole text is taken.
    family = family.substr(0, family.find('|'));
    // The provider is kept on the widget, so later calls reload it instead of stacking another one
    // on the style context.
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(w), "qs-font"));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The widget takes over the reference made by gtk_css_provider_new and drops it when it is
        // destroyed.
        g_object_set_data_full(G_OBJECT(w), "qs-font", provider, g_object_unref);
    }
    // The family goes into a CSS string: quotes and backslashes escaped,
    // line ends dropped.
    std::string quoted;
    for (char c : family) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c != '\n' && c != '\r')
            quoted += c;
    }
    const std::string css = family.empty() ? std::string("entry { font-size: 12pt; }")
                                           : "entry { font-family: \"" + quoted + "\"; font-size: 12pt; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

// The interface levels below the highest hide the controls they do not list,
// those of these dialogs among them; the dialogs open from the preview at
// every level, so their controls are shown whenever they run.
void showControls(GtkViewModel& m, std::initializer_list<const char*> ids)
{
    for (const char* id : ids)
        if (GtkWidget* w = m.widget(id)) {
            gtk_widget_show(w);
            // The label in front of it in its row.
            GtkWidget* grid = gtk_widget_get_parent(w);
            if (grid && GTK_IS_GRID(grid)) {
                int left = 0, top = 0;
                gtk_container_child_get(GTK_CONTAINER(grid), w, "left-attach", &left, "top-attach", &top, nullptr);
                // A control in column 0 has nothing in front of it; the lookup would only find the
                // control itself.
                if (left > 0)
                    if (GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), 0, top))
                        gtk_widget_show(label);
            }
        }
}

// The message for an anchor that already has a picture.
std::string occupiedAnchorMessage()
{
    std::string msg = _("There is a picture at that verse.{}Choose a different verse as anchor.");
    if (const auto at = msg.find("{}"); at != std::string::npos)
        msg.replace(at, 2, "\n");
    return msg;
}

// Runs the new-anchor dialog for a picture; true when a new anchor was set.
bool changeAnchor(MenuTarget& t)
{
    PDFContentViewer& v = *t.viewer;
    GtkViewModel& m = v.model;
    GtkWidget* d = m.widget("dlg_newAnchor");
    if (!t.pic || !d)
        return false;
    setQuietly(m, "t_newAnchor", Value(t.pic->get("anchor", "")));
    setQuietly(m, "l_newAnchorMsg", Value(""));
    // OK starts disabled, and onAnchorKeyRelease enables it once a valid, free anchor has been
    // typed.
    if (GtkWidget* ok = m.widget("btn_anc_ok"))
        gtk_widget_set_sensitive(ok, FALSE);
    showControls(m, {"t_newAnchor", "l_newAnchorMsg", "btn_anc_ok", "btn_anc_cancel"});
    const int r = ui::runDialog(GTK_DIALOG(d));
    gtk_widget_hide(d);
    if (r != GTK_RESPONSE_OK)
        return false;
    // Checked again: OK may have come some other way than through a text the
    // dialog accepted.
    const preview::AnchorCheck c = preview::checkAnchor(m.getText("t_newAnchor"));
    if (!c.valid) {
        m.doStatus(_("Invalid Anchor; use format: JHN 3.16"));
        return false;
    }
    // Must come before the search below, which would find this very picture under its own anchor
    // and report it as occupied.
    if (c.text == t.pic->get("anchor", ""))
        return false;
    if (m.picinfos && !m.picinfos->find({{"anchor", c.text}}).empty()) {
        m.doStatus(occupiedAnchorMessage());
        return false;
    }
    t.pic->set("anchor", c.text);
    // The layout item still carries the old anchor until new layout data is loaded. contextMenuAt
    // looks the picture up by this reference, so without the update the next menu on the figure
    // would miss it.
    t.item->ref = preview::figRef(c.text, t.item->ref);
    v.hitPrint();
    return true;
}

// Carries out one menu entry by its action text. Actions with a value have it after a colon, and
// the substr offsets below are the lengths of those prefixes. Unknown text, such as the empty
// string onActivate passes for a missing action, does nothing.
void runAction(MenuTarget& t, const std::string& action)
{
    PDFContentViewer& v = *t.viewer;
    GtkViewModel& m = v.model;
    auto redraw = [&] {
        v.show_pdf();
        v.hitPrint();
    };
    // Without an entry the expansion counts as 100 and the handle is empty; have then keeps the
    // list from being touched.
    const int E = t.info ? t.info->expansion : 100;
    const AdjList::Target h = t.info ? AdjList::Target(t.info->handle) : AdjList::Target(std::string());
    const bool have = t.list && t.info;
    if (action == "shrinkboth") {
        if (have) {
            // The text shrinks only while it is above the limit, but the line count is dealt with
            // either way.
            if (E > v.shrinkLimit)
                t.list->expand(h, preview::shrinkBothAmount(E, v.shrinkLimit, v.shrinkStep), t.mrk);
            // A stretch of 2 is changed by -3, so any extra lines go and one more is taken off. A
            // stretch that is already negative is left alone.
            const int s = stretchOf(t.info->stretch);
            if (s >= 0)
                t.list->increment(h, -(s + 1));
        }
        redraw();
    } else if (action == "shrinkline" || action == "expandline") {
        if (have)
            t.list->increment(h, action == "shrinkline" ? -1 : 1);
        redraw();
    } else if (action == "shrinktext") {
        // The last step is cut to end on the limit: with 96, a step of 3 and a limit of 95, the
        // change is -1 rather than -3.
        if (have)
            t.list->expand(h, E - v.shrinkStep < v.shrinkLimit ? v.shrinkLimit - E : -v.shrinkStep, t.mrk);
        redraw();
    } else if (action == "expandtext") {
        // The same at the upper end: 104 with a step of 3 and a limit of 105 changes by 1.
        if (have)
            t.list->expand(h, E + v.expandStep > v.expandLimit ? v.expandLimit - E : v.expandStep, t.mrk);
        redraw();
    } else if (action.rfind("reset:", 0) == 0) {
        if (t.list) {
            resetAdjustments(t, action.substr(6));
            redraw();
        }
    } else if (action == "editstyle") {
        // A paragraph of another text of a diglot: its styles are that
        // text's, so the window shows its project and configuration first
        // (and, leaving one such text, returns to the primary).
        const std::string col = preview::bookAndColumn(t.item->ref).second;
        // Column "L" is the primary text and becomes nullopt, the same value styleColumn has when
        // no other text is shown. Equal values mean the right project is already open, so no
        // switch is made.
        const std::optional<std::string> code = col == "L" ? std::nullopt : std::optional<std::string>(col);
        if (code != v.styleColumn) {
            if (v.styleColumn && m.otherDiglot)
                m.onOK();
            if (code && !m.switchToDiglot(*code)) {
                m.doStatus(inkstave::replaceAll(_("No Config found for Diglot [{}]"), "{}", *code));
                // Leaving here keeps styleColumn as it was and shows no style, since the marker
                // would be looked up in the wrong project.
                return;
            }
            v.styleColumn = code;
        }
        window::showStyle(m, t.mrk);
    } else if (action == "speedslice") {
        const std::string ref = preview::sliceRef(t.item->ref);
        // The word belongs to one place in the text, so it is kept only when the dialog opens for
        // the same reference again.
        if (ref != m.getText("t_sliceRef"))
            setQuietly(m, "t_sliceWord", Value(""));
        setQuietly(m, "t_sliceRef", Value(ref));
        // The slice starts as a paragraph of a marker: an empty one would
        // write a bare backslash into the book.
        if (m.getText("t_sliceMkr").empty())
            setQuietly(m, "t_sliceMkr", Value(t.mrk.empty() ? std::string("p") : t.mrk));
        setSliceWordFont(m);
        showControls(m, {"gr_slice4speed", "t_sliceRef", "t_sliceWord", "t_sliceMkr", "s_sliceLength", "btn_slice_ok",
                         "btn_slice_cancel"});
        if (GtkWidget* d = m.widget("dlg_slice4speed")) {
            const int r = ui::runDialog(GTK_DIALOG(d));
            gtk_widget_hide(d);
            if (r != GTK_RESPONSE_OK)
                setQuietly(m, "t_sliceRef", Value(""));
        }
        v.hitPrint();
    } else if (action == "zoomfit") {
        v.set_zoom_fit_to_screen(true);
    } else if (action == "print") {
        // Asks for the print at once, without the quiet time that the edits wait for.
        v.on_update_pdf();
    } else if (action == "anchor") {
        changeAnchor(t);
    } else if (action.rfind("frame:", 0) == 0) {
        const std::string f = action.substr(6);
        if (t.pic) {
            // The old position may not suit the new frame, so the frame's start position is set
            // with it. Both are written before the one hitPrint, so no print is scheduled between
            // them.
            t.pic->set("size", f);
            t.pic->set("pgpos", preview::frameStartPos(f));
            v.hitPrint();
        }
    } else if (action.rfind("vpos:", 0) == 0) {
        if (t.pic)
            editPicture(t, "pgpos", preview::figVpos(t.pic->get("pgpos", "tl"), action.substr(5), t.figpos));
    } else if (action.rfind("hpos:", 0) == 0) {
        if (t.pic)
            editPicture(t, "pgpos", preview::figHpos(t.pic->get("pgpos", "tl"), action.substr(5), t.figpos));
    } else if (action.rfind("mirror:", 0) == 0) {
        editPicture(t, "mirror", action.substr(7));
    } else if (action == "shrinkpic" || action == "growpic") {
        // The size changes by one line spacing of the main text, with 12 assumed when the field
        // holds no number.
        const double ls = numberOf(m, "s_linespacing", 12);
        adjustFigSize(t, action == "shrinkpic" ? -ls : ls);
    } else if (action == "details") {
        // The picture-list editor's page with the picture's row selected.
        // The rows are read afresh from the records: an edit made here in
        // the preview (a new anchor) changed the record only.
        if (!t.pic || !m.picListView)
            return;
        showPage(m, "tb_Pictures");
        if (GtkWidget* nb = m.widget("nbk_PicList"); nb && GTK_IS_NOTEBOOK(nb))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 1);
        // The rows must be filled before selectPicture looks for the picture among them.
        m.showPicList();
        m.wiggleCurrentTabLabel();
        m.picListView->selectPicture(*t.pic);
    } else if (action == "figstyle") {
        window::showStyle(m, "fig");
    }
}

} // namespace

// Builds the menu for whatever lies at the point, or returns null when nothing there can be
// edited. On success the caller owns one reference to the menu and must release it; the menu in
// turn owns its MenuTarget.
GtkWidget* PDFContentViewer::contextMenuAt(GtkWidget* pagebox, double x, double y)
{
    // The delay is read again whenever a menu is asked for, so a changed setting applies to the
    // edits made from it.
    autoUpdateDelay = numberOf(model, "s_autoupdatedelay", 3);
    // Opening a menu counts as activity: executePrint measures its quiet time from here and won't
    // print if the delay has not passed since.
    last_click_time = std::chrono::steady_clock::now();
    const Parloc loc = get_parloc(pagebox, x, y);
    if (!loc.item)
        return nullptr;
    auto target = std::make_unique<MenuTarget>();
    target->viewer = this;
    target->item = loc.item;
    target->page = loc.page;
    std::vector<preview::MenuEntry> entries;
    const auto tr = [](const std::string& s) { return _(s); };
    ParItem& it = *loc.item;
    if (!it.figure) {
        // Only later paragraphs of a reference carry a number: paragraph 2 gives "[2]", while the
        // first is looked up by the bare reference.
        const std::string suffix = it.parnum && *it.parnum > 1 ? "[" + std::to_string(*it.parnum) + "]" : "";
        std::string book = it.ref.substr(0, 3);
        for (char& c : book)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The cast gives null when there is no list or it is of another kind. info then stays
        // empty and no menu is built.
        target->list = dynamic_cast<AdjList*>(model.get_adjlist(book));
        if (target->list) {
            adjlist = target->list;
            target->info = target->list->getinfo(AdjList::Target(it.ref + suffix), true);
        }
        target->mrk = it.mrk;
        // A reference without a chapter and verse separator can't be adjusted. The unique_ptr
        // still owns the target here, so leaving early frees it.
        if (!target->info || (it.ref.find('.') == std::string::npos && it.ref.find(':') == std::string::npos))
            return nullptr;
        preview::ParaMenuInput in;
        in.ref = it.ref;
        in.mrk = it.mrk;
        in.lines = it.lines;
        in.parnum = it.parnum;
        in.stretch = target->info->stretch;
        in.expansion = target->info->expansion;
        in.shrinkStep = shrinkStep;
        in.shrinkLimit = shrinkLimit;
        in.expandStep = expandStep;
        in.expandLimit = expandLimit;
        // A spread can also be a single page, as the first page is, so the mode alone does not
        // decide this.
        in.spreadOfTwo = spread_mode && get_spread(loc.page).size() == 2;
        in.doublecolumn = flagOf(model, "c_doublecolumn", true);
        // A window without the slice dialog is treated like a diglot, so the menu model sees one
        // condition for both.
        in.diglot = flagOf(model, "c_diglot") || !model.widget("dlg_slice4speed");
        in.updatePDF = flagOf(model, "c_updatePDF");
        entries = preview::paraMenu(in, tr);
    } else {
        preview::PicMenuInput in;
        in.anchor = preview::figAnchor(it.ref);
        in.haveList = model.picinfos != nullptr;
        if (in.haveList) {
            auto found = model.picinfos->find({{"anchor", in.anchor}});
            in.found = !found.empty();
            if (in.found) {
                // If several pictures share the anchor, the first one found is edited.
                Picture* pic = found.front();
                target->pic = pic;
                in.frame = pic->get("size", "col");
                in.mirror = pic->get("mirror", "");
                in.pgpos = pic->get("pgpos", "tl");
                target->figpos = preview::figCurrentPos(in.frame, in.pgpos);
            }
        }
        in.updatePDF = flagOf(model, "c_updatePDF");
        entries = preview::picMenu(in, tr);
    }
    if (entries.empty())
        return nullptr;
    // From here on the menu owns the target, and the handlers hold the plain pointer. Nothing may
    // return between the release and the g_object_set_data_full below, or the target would leak.
    MenuTarget* t = target.release();
    GtkWidget* menu = buildMenu(entries, t);
    g_object_set_data_full(G_OBJECT(menu), "target", t, [](gpointer p) { delete static_cast<MenuTarget*>(p); });
    // A new menu holds a floating reference. Sinking it gives the caller a real one, which
    // show_context_menu gives back after the menu closes.
    g_object_ref_sink(menu);
    return menu;
}

void PDFContentViewer::show_context_menu(GtkWidget* w, GdkEventButton* ev)
{
    GtkWidget* menu = contextMenuAt(w, ev->x, ev->y);
    if (!menu)
        return;
    // Attaching ties the menu to the page box, so it goes when the box is destroyed.
    gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(ev));
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m, gpointer) {
                         // GTK may send "deactivate" before the chosen item's "activate".
                         // Releasing the menu right here could free the MenuTarget ahead of the
                         // action, so it waits for the main loop to be idle.
                         g_idle_add(
                             +[](gpointer p) -> gboolean {
                                 // (an edit that showed another project
                                 // took the page box, and the menu with it)
                                 if (gtk_menu_get_attach_widget(GTK_MENU(p)))
                                     gtk_menu_detach(GTK_MENU(p));
                                 // Gives back the reference taken in contextMenuAt. When the last
                                 // one goes, the menu deletes its MenuTarget.
                                 g_object_unref(p);
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
}

void PDFContentViewer::hitPrint()
{
    // With automatic updates off the edit stays in its list or record and no print is scheduled.
    if (!flagOf(model, "c_updatePDF"))
        return;
    last_click_time = std::chrono::steady_clock::now();
    // The delay is in seconds and the timer takes milliseconds: 3 gives 3000. last_click_time is
    // set first, because executePrint compares against it when the timer fires.
    timer_id.after(static_cast<guint>(autoUpdateDelay * 1000), [this] { executePrint(); });
}

// Runs when the quiet time is over, and returns whether a print was requested.
bool PDFContentViewer::executePrint()
{
    timer_id.stop();
    const auto quiet = std::chrono::steady_clock::now() - last_click_time;
    // The timer may fire a little early, so 5 ms are allowed for: with a delay of 3 s, 2.997 s
    // passes and 2.990 s does not. A menu opened since the edit makes the time too short as well.
    if (quiet < std::chrono::duration<double>(autoUpdateDelay) - std::chrono::milliseconds(5))
        return false;
    control.requestPrint();
    updatePageNavigation();
    return true;
}

void PDFContentViewer::onAnchorKeyRelease()
{
    // OK is disabled first and enabled again only in the last branch, so every other outcome, a
    // missing entry included, leaves it off.
    if (GtkWidget* ok = model.widget("btn_anc_ok"))
        gtk_widget_set_sensitive(ok, FALSE);
    GtkWidget* e = model.widget("t_newAnchor");
    if (!e || !GTK_IS_ENTRY(e))
        return;
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(e));
    const preview::AnchorCheck c = preview::checkAnchor(typed);
    std::string msg;
    if (!c.valid)
        msg = _("Invalid Anchor; use format: JHN 3.16");
    else {
        if (c.text != typed) {
            // Setting the text moves the cursor to the start, so its position is saved and put
            // back to let the user type on. Text that is already in the accepted form is not
            // rewritten.
            const int pos = gtk_editable_get_position(GTK_EDITABLE(e));
            gtk_entry_set_text(GTK_ENTRY(e), c.text.c_str());
            gtk_editable_set_position(GTK_EDITABLE(e), pos);
        }
        if (model.picinfos && !model.picinfos->find({{"anchor", c.text}}).empty())
            msg = occupiedAnchorMessage();
        else if (GtkWidget* ok = model.widget("btn_anc_ok"))
            gtk_widget_set_sensitive(ok, TRUE);
    }
    // Written on each key release, so an empty message clears the one before.
    setQuietly(model, "l_newAnchorMsg", Value(msg));
}

// Unlike hitPrint, this neither waits for the delay nor depends on the automatic update option.
void PDFContentViewer::on_update_pdf()
{
    control.requestPrint();
    updatePageNavigation();
}

} // namespace qs
