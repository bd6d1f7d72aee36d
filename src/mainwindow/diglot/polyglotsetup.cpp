/*
 * Shows the texts of a polyglot as an editable table, one row per text, and keeps the stored
 * records, the texts' own settings and the page layout string in step with it. The rows in rows_
 * are the working data; the list store is rebuilt from them for display. An edit in a cell or the
 * menu changes a row, goes through updateRow to the record and the view, and then comes back to
 * the screen through refresh or afterChange. Row 0 stands for the primary text, whose settings
 * live in the main window itself. The records have to be in place before load, which builds the
 * rows from them.
 */
#include "mainwindow/diglot/polyglotsetup.h"

#include "core/project.h"
#include "core/viewconfig.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/i18n.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

namespace qs {

using polyglot::Row;

namespace {
// Marks a text for translation where it is defined; translated where shown.
constexpr const char* N_(const char* s)
{
    return s;
}
} // namespace

// These codes double as the swatches' widget names and as the values handed to setColour. The grid
// in chooseColour is laid out for sixteen of them.
const std::vector<std::pair<const char*, const char*>>& pastelColours()
{
    static const std::vector<std::pair<const char*, const char*>> c = {
        {"#F2F0F0", "Light Gray"},  {"#ECE5F5", "Soft Lilac"},    {"#F1E8F4", "Light Mauve"},
        {"#F4E7F2", "Pastel Pink"}, {"#F9E4E9", "Pale Rose"},     {"#F8ECE8", "Creamy Beige"},
        {"#FCE8D9", "Soft Peach"},  {"#FFF3E0", "Light Apricot"}, {"#FDF7D6", "Pale Yellow"},
        {"#F5FAD8", "Mint Cream"},  {"#EAF8E3", "Light Mint"},    {"#E4F6EA", "Pale Green"},
        {"#E2F5F5", "Light Cyan"},  {"#E9EEFA", "Pale Lavender"}, {"#E6F3FA", "Baby Blue"},
        {"#FFFFFF", "None"},
    };
    return c;
}

namespace {

// The first nine fields stand in the same order as the table's columns, because the column number
// is used directly as the store field. The types given to gtk_list_store_new and the titles and
// widths below follow that order too.
enum StoreField {
    F_code,
    F_pg,
    F_prj,
    F_cfg,
    F_captions,
    F_fontsize,
    F_baseline,
    F_fraction,
    F_weight,
    F_color,
    F_prjguid,
    F_tooltip,
    F_widcol,
    F_bold,
    F_count
};

const char* const kTitles[] = {"Code",      "1|2",     "Project", "Configuration", "Captions",
                               "Font Size", "Spacing", "% Width", "Weight"};
const int kWidths[] = {50, 40, 80, 110, 50, 60, 60, 60, 60};

// The column has to be one of the nine shown; the index is not checked.
const char* tooltipOf(int col)
{
    static const char* const t[] = {
        N_("Unique identifier for the text/glot (L, R, A, B, C, ... G)\nRight-click to change background color."),
        N_("Specify whether the should be on the left (1) or right (2) page."),
        N_("The (Versanto) project code."),
        N_("The configuration settings to be applied for the selected project."),
        N_("Whether to show captions for this text."),
        N_("The font size for this text."),
        N_("The line spacing (baseline) for this text."),
        N_("The page width (as %) that this text should occupy.\nIf the values are red, this indicates that the "
           "total doesn't\nadd to 100%, so adjust the values.\nUse right-click menu option to distribute width "
           "evenly between columns."),
        N_("The relative weight (as %) of this text when merging with other texts."),
    };
    return t[col];
}

// Accepts a text that is a finite number from end to end and rounds it to two decimals: "33.337"
// gives 33.34. "12pt", "12,5", an empty text and "inf" give no value. The decimal sign is a point
// whatever the locale.
std::optional<double> readNumber(const std::string& text)
{
    double d = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return std::round(d * 100) / 100;
}

// Falls back to the default when the setting is unset or is not a number.
double viewNumber(ViewModel* v, const char* id, double dflt)
{
    const Value x = v->get(id, Value(dflt));
    try {
        return x.isSet() ? x.number() : dflt;
    } catch (const std::exception&) {
        return dflt;
    }
}

// Draws a number with two decimals; the field to read comes in through the callback's data
// pointer. A value that is not finite shows as an empty cell.
void numberCell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it, gpointer field)
{
    double d = 0;
    gtk_tree_model_get(model, it, GPOINTER_TO_INT(field), &d, -1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", d);
    g_object_set(cell, "text", std::isfinite(d) ? buf : "", nullptr);
}

// A closure for a signal: the function lives as long as the object.
template <typename F> void onSignal(gpointer obj, const char* signal, F fn)
{
    auto* f = new std::function<void()>(std::move(fn));
    g_signal_connect_data(
        obj, signal, G_CALLBACK(+[](gpointer, std::function<void()>* f) { (*f)(); }), f,
        +[](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); }, G_CONNECT_DEFAULT);
}

// Tells a cell's signal handler which table and column it serves. One is made per column and freed
// with it.
struct CellEdit {
    PolyglotSetup* table;
    PolyglotSetup::Column col;
};

} // namespace

PolyglotSetup::PolyglotSetup(GtkViewModel& view) : view_(view)
{
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    // Takes a reference of its own, so the box outlives its removal from the parent in the
    // destructor.
    g_object_ref_sink(box_);
    store_ = gtk_list_store_new(F_count, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN,
                                G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    treeview_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_)));
    gtk_widget_set_name(GTK_WIDGET(treeview_), "tv_polyglot");
    gtk_tree_view_set_reorderable(treeview_, FALSE);
    // The combos of a column share one choice list. The free codes are renewed by refresh, the
    // configurations when a cell is opened.
    codeChoices_ = gtk_list_store_new(1, G_TYPE_STRING);
    pageChoices_ = gtk_list_store_new(1, G_TYPE_STRING);
    configChoices_ = gtk_list_store_new(1, G_TYPE_STRING);
    for (const char* p : {"1", "2"})
        gtk_list_store_insert_with_values(pageChoices_, nullptr, -1, 0, p, -1);
    // The Project column offers projects only (not the list's "Import...").
    GtkTreeModel* projects = nullptr;
    if (GObject* o = view_.object("ls_projects"); o && GTK_IS_TREE_MODEL(o))
        projects = window::projectsOnly(GTK_TREE_MODEL(o));

    // The column number serves as store field, as index for titles and widths, and as the Column
    // value passed back on an edit.
    for (int col = Code; col <= Weight; ++col) {
        GtkCellRenderer* cell = nullptr;
        GtkTreeViewColumn* column = gtk_tree_view_column_new();
        gtk_tree_view_column_set_title(column, kTitles[col]);
        auto* edit = new CellEdit{this, static_cast<Column>(col)};
        if (col <= Config) {
            cell = gtk_cell_renderer_combo_new();
            GtkTreeModel* m = col == Code      ? GTK_TREE_MODEL(codeChoices_)
                              : col == Page    ? GTK_TREE_MODEL(pageChoices_)
                              : col == Project ? projects
                                               : GTK_TREE_MODEL(configChoices_);
            // No typed entry: a value can only be picked from the list.
            g_object_set(cell, "model", m, "text-column", 0, "has-entry", FALSE, "editable", TRUE, nullptr);
            gtk_tree_view_column_pack_start(column, cell, TRUE);
            gtk_tree_view_column_add_attribute(column, cell, "text", col);
            if (col == Code)
                gtk_tree_view_column_add_attribute(column, cell, "cell-background", F_color);
            g_signal_connect(cell, "edited",
                             G_CALLBACK(+[](GtkCellRendererText*, gchar* path, gchar* text, CellEdit* e) {
                                 // In a flat list the path is the row number as text, so "2" means
                                 // rows_[2].
                                 e->table->chooseInCombo(std::stoul(path), e->col, text ? text : "");
                             }),
                             edit);
            if (col == Config)
                // The row's own configuration list.
                g_signal_connect(cell, "editing-started",
                                 G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable*, gchar* path, CellEdit* e) {
                                     // Runs before the drop-down opens. The list is shared, so it
                                     // would otherwise still show the configurations of the row
                                     // edited before.
                                     const auto i = std::stoul(path);
                                     if (i < e->table->rows().size())
                                         e->table->fillConfigChoices(i);
                                 }),
                                 edit);
            if (col == Project)
                g_signal_connect(
                    cell, "editing-started", G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* ed, gchar*, gpointer m) {
                        if (!GTK_IS_COMBO_BOX(ed) || !m)
                            return;
                        const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(m), nullptr);
                        // Long project lists are spread over several columns: 40 projects give 40
                        // / 16 + 1 = 3, 15 give 2, and up to 14 stay in one.
                        gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(ed), n > 14 ? std::max(1, n / 16) + 1 : 1);
                    }),
                    projects);
        } else if (col == Captions) {
            cell = gtk_cell_renderer_toggle_new();
            gtk_tree_view_column_pack_start(column, cell, TRUE);
            gtk_tree_view_column_add_attribute(column, cell, "active", F_captions);
            g_signal_connect(cell, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, CellEdit* e) {
                                 e->table->toggleCaptions(std::stoul(path));
                             }),
                             edit);
        } else {
            cell = gtk_cell_renderer_text_new();
            g_object_set(cell, "editable", TRUE, "xalign", 1.0, nullptr);
            gtk_tree_view_column_pack_start(column, cell, TRUE);
            const int field = col; // the store field of the column: Font Size -> F_fontsize, ...
            gtk_tree_view_column_set_cell_data_func(column, cell, numberCell, GINT_TO_POINTER(field), nullptr);
            // Colour and weight come from the store, where refresh sets red and bold for a row
            // whose width is marked wrong.
            if (col == Width) {
                gtk_tree_view_column_add_attribute(column, cell, "foreground", F_widcol);
                gtk_tree_view_column_add_attribute(column, cell, "weight", F_bold);
            }
            g_signal_connect(cell, "edited",
                             G_CALLBACK(+[](GtkCellRendererText*, gchar* path, gchar* text, CellEdit* e) {
                                 e->table->editNumber(std::stoul(path), e->col, text ? text : "");
                             }),
                             edit);
        }
        if (col == Code || col == Page || col == Captions)
            g_object_set(cell, "xalign", 0.5, nullptr);
        // Gives the column ownership of the edit data, which the cell's handlers use as long as
        // the column exists.
        g_object_set_data_full(
            G_OBJECT(column), "qs-edit", edit, +[](gpointer p) { delete static_cast<CellEdit*>(p); });
        // At least the width given, and never narrower than the title.
        gtk_tree_view_column_set_min_width(column, kWidths[col]);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_column_set_expand(column, col > Config);
        // Read by the tooltip handler, which gets a column object and needs its number.
        g_object_set_data(G_OBJECT(column), "qs-col", GINT_TO_POINTER(col));
        gtk_tree_view_append_column(treeview_, column);
    }

    gtk_widget_set_has_tooltip(GTK_WIDGET(treeview_), TRUE);
    g_signal_connect(treeview_, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* w, gint x, gint y, gboolean kb, GtkTooltip* tip, gpointer) -> gboolean {
                         GtkTreeView* tv = GTK_TREE_VIEW(w);
                         int bx = 0;
                         int by = 0;
                         // The signal reports positions in the whole widget, header included,
                         // while the lookup wants them relative to the rows.
                         gtk_tree_view_convert_widget_to_bin_window_coords(tv, x, y, &bx, &by);
                         GtkTreePath* path = nullptr;
                         GtkTreeViewColumn* col = nullptr;
                         // A tooltip asked for by keyboard has no pointer position to look up, so
                         // none is shown; the same goes for a place without a row.
                         if (kb || !gtk_tree_view_get_path_at_pos(tv, bx, by, &path, &col, nullptr, nullptr))
                             return FALSE;
                         gtk_tree_path_free(path);
                         gtk_tooltip_set_text(
                             tip, _(tooltipOf(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "qs-col")))).c_str());
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(treeview_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, PolyglotSetup* t) -> gboolean {
                         if (ev->type != GDK_BUTTON_PRESS || ev->button != 3)
                             return FALSE;
                         GtkTreePath* path = nullptr;
                         std::optional<std::size_t> row;
                         if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<int>(ev->x),
                                                           static_cast<int>(ev->y), &path, nullptr, nullptr, nullptr)) {
                             row = static_cast<std::size_t>(gtk_tree_path_get_indices(path)[0]);
                             // The clicked row is made the selected one, because the menu's
                             // actions work on the selection at the time an item is chosen.
                             gtk_tree_view_set_cursor(GTK_TREE_VIEW(w), path, nullptr, FALSE);
                             gtk_tree_path_free(path);
                         }
                         GtkWidget* menu = t->buildMenu(row);
                         gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(ev));
                         // Lets the tree view handle the press as well.
                         return FALSE;
                     }),
                     this);
    if (projects)
        g_object_unref(projects); // the Project column's renderer holds it

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(treeview_));
    gtk_box_pack_start(GTK_BOX(box_), scroll, TRUE, TRUE, 0);
    gtk_widget_show_all(box_);
    // No rows exist yet, but this fills the list of free codes.
    refresh();
}

// Takes the box out of the window before giving up the references, as the box's handlers point to
// this object. The menu goes first: its destroy handler writes to menu_, which has to exist at
// that moment.
PolyglotSetup::~PolyglotSetup()
{
    if (menu_)
        gtk_widget_destroy(menu_);
    if (GtkWidget* parent = gtk_widget_get_parent(box_))
        gtk_container_remove(GTK_CONTAINER(parent), box_);
    g_object_unref(box_);
    g_object_unref(store_);
    g_object_unref(codeChoices_);
    g_object_unref(pageChoices_);
    g_object_unref(configChoices_);
}

void PolyglotSetup::status(const std::string& msg)
{
    view_.doStatus(msg);
}

// The row has to exist; the caller checks the index.
void PolyglotSetup::fillConfigChoices(std::size_t i)
{
    gtk_list_store_clear(configChoices_);
    for (const auto& c : rows_[i].configs)
        gtk_list_store_insert_with_values(configChoices_, nullptr, -1, 0, c.c_str(), -1);
}

// Rebuilds the whole display from rows_. The selection is lost with the old store rows, so a
// caller that needs it has to select again. The list of free codes is renewed too, since it
// depends on the codes in use.
void PolyglotSetup::refresh()
{
    gtk_list_store_clear(store_);
    for (const auto& r : rows_) {
        // A cell always needs some background, so a row without colour is drawn white while the
        // row itself keeps its "no colour" value.
        const std::string bg = polyglot::isNoColour(r.color) ? "#FFFFFF" : r.color;
        gtk_list_store_insert_with_values(
            store_, nullptr, -1, F_code, r.code.c_str(), F_pg, r.pg.c_str(), F_prj, r.prj.c_str(), F_cfg, r.cfg.c_str(),
            F_captions, r.captions, F_fontsize, r.fontsize, F_baseline, r.baseline, F_fraction, r.fraction, F_weight,
            r.weight, F_color, bg.c_str(), F_prjguid, r.prjguid.c_str(), F_tooltip, "Tooltips", F_widcol,
            r.widthWrong ? "#FF0000" : "#000000", F_bold, r.widthWrong ? 700 : 400, -1);
    }
    gtk_list_store_clear(codeChoices_);
    for (const auto& c : polyglot::freeCodes(rows_))
        gtk_list_store_insert_with_values(codeChoices_, nullptr, -1, 0, c.c_str(), -1);
}

// The common end of most edits. The widths are checked before refresh, which draws the red marks
// from the result; the merge types and the title then follow the new set of rows.
void PolyglotSetup::afterChange()
{
    polyglot::checkWidths(rows_);
    refresh();
    view_.update_diglot_polyglot_UI();
    view_.updateDialogTitle();
}

void PolyglotSetup::clear()
{
    // An empty table returns before the layout is rewritten, so t_layout keeps its value.
    if (rows_.empty())
        return;
    rows_.clear();
    updateLayoutString(true);
    refresh();
}

namespace {

// What the project tree knows of a project. With known false the other two members are empty.
struct Found {
    std::string guid;
    std::vector<std::string> configs;
    bool known = false;
};

// An empty id and the "(Select)" entry count as no project.
Found lookupProject(ViewModel& v, const std::string& prjid)
{
    Found f;
    if (!v.prjTree || prjid.empty() || prjid == "(Select)")
        return f;
    std::optional<Project> p = v.prjTree->findProject(prjid);
    if (!p)
        return f;
    f.known = true;
    f.guid = p->guid;
    for (const auto& [name, dir] : p->configs)
        f.configs.push_back(name);
    // A known project therefore has at least one configuration, which chooseInCombo relies on when
    // it takes the first.
    if (f.configs.empty())
        f.configs.push_back("Default");
    return f;
}

} // namespace

// Returns the index of the row with this code, adding the row at the end if there is none, or -1
// when the table is full. The index holds until a row is moved or erased.
int PolyglotSetup::findOrCreateRow(const std::string& code, bool save)
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].code == code)
            return static_cast<int>(i);
    if (rows_.size() >= polyglot::kMaxRows) {
        status(_("Maximum of 9 rows reached. Cannot add more."));
        return -1;
    }
    Row r = polyglot::newRow(code);
    // The first "L" row is the window's own text, so its identity comes from the window. Other new
    // rows start as polyglot::newRow makes them.
    if (code == "L" && rows_.empty()) {
        r.prj = view_.prjid();
        r.prjguid = view_.guid();
        r.cfg = view_.cfgid();
        r.configs = lookupProject(view_, r.prj).configs;
    }
    rows_.push_back(std::move(r));
    const int i = static_cast<int>(rows_.size()) - 1;
    // A row without a configuration is not written to the records yet; that happens when its
    // project is chosen.
    if (save && !rows_.back().cfg.empty())
        updateRow(static_cast<std::size_t>(i));
    return i;
}

// Finds the view that holds a text's settings: the window itself for "L", otherwise the stored
// view, made now if needed. Null means that it could not be made. The caller does not own the
// result.
ViewModel* PolyglotSetup::getView(const std::string& code)
{
    if (code == "L")
        return &view_;
    if (auto it = view_.diglotViews.find(code); it != view_.diglotViews.end() && it->second)
        return it->second.get();
    try {
        return view_.createDiglotView(code);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Fills the gaps of a row from its view. Zero stands for "not set" in the two sizes, so values
// that came from the record stay. To take everything anew, as chooseInCombo does, set them to zero
// and the colour to none first.
void PolyglotSetup::takeViewValues(std::size_t i, ViewModel* v)
{
    Row& r = rows_[i];
    if (r.fontsize == 0)
        r.fontsize = viewNumber(v, "s_fontsize", 11.0);
    if (r.baseline == 0)
        r.baseline = viewNumber(v, "s_linespacing", 15.0);
    if (polyglot::isNoColour(r.color)) {
        const std::string c = v->get("_dibackcol", Value("#FFFFFF")).text();
        // A colour text that cannot be read counts as no colour.
        r.color = polyglot::normaliseColour(c).value_or(polyglot::kNoColour);
    }
}

void PolyglotSetup::load()
{
    // Made first and in this order, so that "L" is row 0 and "R" row 1 even with no records; other
    // methods count on those places.
    findOrCreateRow("L");
    findOrCreateRow("R");
    for (const auto& code : polyglot::codes()) {
        auto rec = view_.polyglots.find(code);
        if (rec == view_.polyglots.end())
            continue;
        const int i = findOrCreateRow(code);
        if (i < 0)
            continue;
        Row r = polyglot::rowFromRecord(rec->second);
        const Found f = lookupProject(view_, r.prj);
        // The project's id and configurations are looked up afresh, and the record gets the id
        // found, which is empty for a project the tree does not know.
        r.prjguid = f.guid;
        r.configs = f.configs;
        rec->second.prjguid = f.guid;
        if (code == "L")
            r.fontsize = r.baseline = 0;
        rows_[static_cast<std::size_t>(i)] = r;
        ViewModel* v = nullptr;
        if (code == "L")
            v = &view_;
        else if (auto it = view_.diglotViews.find(code); it != view_.diglotViews.end() && it->second)
            v = it->second.get();
        else {
            if (!f.known || r.cfg.empty()) {
                // Without a known project and a configuration no view can be made, so the row is
                // left out. Its record stays in polyglots. Rows after it move up, which does no
                // harm, as the index is looked up again for each code.
                rows_.erase(rows_.begin() + i);
                continue;
            }
            try {
                v = view_.createDiglotView(code);
            } catch (const std::exception&) {
                // The row stays in the table with the values of its record, though the view could
                // not be opened.
                v = nullptr;
            }
        }
        if (v)
            takeViewValues(static_cast<std::size_t>(i), v);
        if (code == "L")
            updateRow(static_cast<std::size_t>(i));
    }
    // Not forced, so a layout at least as long as the generated one survives loading.
    updateLayoutString(false);
    afterChange();
}

// Writes a row to its record, making the record if there is none. Row 0 also goes to the window's
// own settings, unless noUpdate is set; for another row the view is just marked as changed.
void PolyglotSetup::updateRow(std::size_t i)
{
    if (i >= rows_.size())
        return;
    const Row& r = rows_[i];
    auto& rec = view_.polyglots[r.code];
    polyglot::rowToRecord(r, rec);
    if (i == 0) {
        if (!noUpdate) {
            view_.set("s_fontsize", Value(r.fontsize), -1);
            view_.set("s_linespacing", Value(r.baseline), -1);
            view_.set("polyfraction_", Value(r.fraction), -1, true);
            view_.set("_dibackcol", Value(r.color), -1, true);
            view_.changed();
        }
    } else if (auto it = view_.diglotViews.find(r.code); it != view_.diglotViews.end() && it->second)
        it->second->changed();
}

// Applies a choice from one of the four combo columns. Returns false, with the row untouched, when
// the choice is refused. All checks come before the first assignment for that reason.
bool PolyglotSetup::chooseInCombo(std::size_t i, Column col, const std::string& text)
{
    if (i >= rows_.size())
        return false;
    Row& r = rows_[i];
    // The primary's code, project and configuration belong to the window; only its page can be
    // chosen here.
    if (i == 0 && col != Page) {
        status(_("Cannot edit that value for 'L' row"));
        return false;
    }
    if (col == Code) {
        for (const auto& o : rows_)
            if (o.code == text) {
                status(_("Duplicate Code not allowed"));
                return false;
            }
    }
    std::string newPrj = r.prj, newCfg = r.cfg;
    Found f;
    if (col == Project) {
        f = lookupProject(view_, text);
        if (!f.known)
            return false;
        newPrj = text;
        // The configuration is kept if the new project has one of the same name; otherwise the
        // project's first is taken. Changing from a project with "Draft" to one without it moves
        // the row to that first entry.
        newCfg = std::find(f.configs.begin(), f.configs.end(), r.cfg) != f.configs.end() ? r.cfg : f.configs.front();
    } else if (col == Config)
        newCfg = text;
    if (col == Project || col == Config) {
        // The same project and configuration cannot serve two texts, as both rows would then edit
        // the same settings.
        for (std::size_t k = 0; k < rows_.size(); ++k)
            if (k != i && rows_[k].prj == newPrj && rows_[k].cfg == newCfg) {
                status(_("Duplicate Project+Configuration not allowed)"));
                return false;
            }
        if (col == Project) {
            r.prjguid = f.guid;
            r.configs = f.configs;
        }
        r.prj = newPrj;
        r.cfg = newCfg;
        // The text's record (made here for a row whose project is chosen
        // for the first time) and its view, whose values the row takes.
        {
            // Written before getView, which may make a view for this code, so that the record
            // already names the new project and configuration.
            polyglot::rowToRecord(r, view_.polyglots[r.code]);
            ViewModel* v = nullptr;
            if (r.code == "L")
                v = &view_;
            else {
                // A new project or configuration needs a view of its own.
                view_.diglotViews.erase(r.code);
                v = getView(r.code);
            }
            if (v) {
                // Clears what came from the old configuration, so that takeViewValues reads all
                // three from the new view. If no view could be made, the row keeps its old values.
                r.fontsize = r.baseline = 0;
                r.color = polyglot::kNoColour;
                takeViewValues(i, v);
            }
        }
    }
    const std::string oldCode = r.code;
    if (col == Code)
        r.code = text;
    else if (col == Page)
        r.pg = text;
    // Comes before updateRow, which looks up both record and view under the new code.
    if (col == Code && view_.polyglots.count(oldCode))
        view_.moveDiglot(oldCode, text);
    updateRow(i);
    // A text that changes sides makes the old layout wrong whatever its length, so it is replaced.
    if (col == Page)
        updateLayoutString(true);
    afterChange();
    return true;
}

// Applies a typed number to the row, its record and the text's own setting. Returns false for a
// text that is not a number or a column that holds none.
bool PolyglotSetup::editNumber(std::size_t i, Column col, const std::string& text)
{
    if (i >= rows_.size())
        return false;
    const auto x = readNumber(text);
    if (!x) {
        status(_("Invalid input: ") + text);
        return false;
    }
    Row& r = rows_[i];
    // The setting that mirrors the column. It stays null for the weight, which is kept in the row
    // and its record alone.
    const char* key = nullptr;
    switch (col) {
    case FontSize:
        r.fontsize = *x;
        key = "s_fontsize";
        break;
    case Spacing:
        r.baseline = *x;
        key = "s_linespacing";
        break;
    case Width:
        r.fraction = *x;
        key = "polyfraction_";
        break;
    case Weight:
        r.weight = *x;
        break;
    default:
        return false;
    }
    updateRow(i);
    // Row 0 was already written to the window by updateRow. For other rows the value is set in the
    // text's own view, which is opened if it was not yet.
    if (key && i > 0)
        if (ViewModel* v = getView(r.code)) {
            v->set(key, Value(*x), -1, true);
            v->changed();
        }
    updateLayoutString(false);
    afterChange();
    return true;
}

// The primary's captions stay as they are and the user is told why. Widths and merge types do not
// depend on captions, so refresh is enough in place of afterChange.
void PolyglotSetup::toggleCaptions(std::size_t i)
{
    if (i >= rows_.size())
        return;
    if (i == 0)
        status(_("You cannot disable captions for the primary 'L' project in a diglot."));
    else
        rows_[i].captions = !rows_[i].captions;
    updateRow(i);
    updateLayoutString(false);
    refresh();
}

// The table's order is that of rows_, so the path's number is the row index. No value is returned
// when nothing is selected.
std::optional<std::size_t> PolyglotSetup::selectedRow() const
{
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(treeview_), &m, &it))
        return std::nullopt;
    GtkTreePath* p = gtk_tree_model_get_path(m, &it);
    const auto i = static_cast<std::size_t>(gtk_tree_path_get_indices(p)[0]);
    gtk_tree_path_free(p);
    return i;
}

// Makes a new menu for each right click, since what is allowed depends on the row. The table keeps
// the menu until the next one replaces it.
GtkWidget* PolyglotSetup::buildMenu(std::optional<std::size_t> row)
{
    // The destroy handler connected below sets menu_ to null during this call.
    if (menu_)
        gtk_widget_destroy(menu_);
    menu_ = gtk_menu_new();
    // Tied to the table: it opens on the table's screen and goes with it.
    gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(treeview_), nullptr);
    g_signal_connect(menu_, "destroy", G_CALLBACK(+[](GtkWidget*, GtkWidget** held) { *held = nullptr; }), &menu_);
    // The first two rows are fixed in place, so moving and deleting are greyed for them, and also
    // for a click beside the rows.
    const bool firstTwo = !row || *row < 2;
    struct Item {
        const char* label;
        std::function<void(std::size_t)> act;
        bool sensitive;
        bool needsRow;
    };
    const std::vector<Item> items = {
        {N_("Add a row/text"), [this](std::size_t) { addRow(); }, rows_.size() < polyglot::kMaxRows, false},
        {N_("Move Up"), [this](std::size_t i) { moveRow(i, -1); }, !firstTwo, true},
        {N_("Move Down"), [this](std::size_t i) { moveRow(i, 1); }, !firstTwo, true},
        {N_("Copy Font Size to All"), [this](std::size_t i) { copyFontSize(i); }, true, true},
        {N_("Copy Spacing to All"), [this](std::size_t i) { copySpacing(i); }, true, true},
        {N_("Distribute Widths"), [this](std::size_t i) { distributeWidths(i); }, true, true},
        {N_("Delete Row"), [this](std::size_t i) { deleteRow(i); }, !firstTwo, true},
        {N_("Edit Settings..."), [this](std::size_t i) { editOtherConfig(i); }, row && *row != 0, true},
        {N_("Set Color..."), [this](std::size_t i) { chooseColour(i); }, true, true},
        {N_("Remove All Colors"), [this](std::size_t) { removeColours(); }, true, false},
    };
    for (const auto& item : items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(_(item.label).c_str());
        // The untranslated label serves as the widget's name, so the item can be found by the same
        // name in every language.
        gtk_widget_set_name(mi, item.label);
        gtk_widget_set_sensitive(mi, item.sensitive);
        // The item is copied into the handler, because the list of items ends with this method
        // while the menu lives on.
        onSignal(mi, "activate", [this, item] {
            const auto sel = selectedRow();
            // A click beside the rows leaves the earlier selection in place, and the actions then
            // apply to that one; with no selection, those that need a row do nothing.
            if (item.needsRow && !sel)
                return;
            item.act(sel.value_or(0));
        });
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), mi);
    }
    gtk_widget_show_all(menu_);
    return menu_;
}

void PolyglotSetup::addRow()
{
    if (rows_.size() >= polyglot::kMaxRows) {
        status(_("Maximum of 9 rows reached. Cannot add more."));
        return;
    }
    // Takes the first code not in use. The layout is then forced, so that the new text appears in
    // it at once.
    findOrCreateRow(polyglot::freeCodes(rows_).front(), true);
    updateLayoutString(true);
    afterChange();
}

void PolyglotSetup::deleteRow(std::size_t i)
{
    // The first two rows cannot be deleted; a diglot needs both.
    if (i < 2 || i >= rows_.size()) {
        view_.updateDialogTitle();
        return;
    }
    // Has to come before the erase, which takes the row's code away.
    view_.removeDiglotView(rows_[i].code);
    rows_.erase(rows_.begin() + static_cast<long>(i));
    updateLayoutString(true);
    afterChange();
}

// The order of the rows is changed by polyglot::moveRow, which gives the new index, or no value if
// the move is not possible.
void PolyglotSetup::moveRow(std::size_t i, int by)
{
    if (const auto to = polyglot::moveRow(rows_, i, by)) {
        refresh();
        GtkTreePath* p = gtk_tree_path_new_from_indices(static_cast<int>(*to), -1);
        // Selects the moved row again, since refresh dropped the selection; the next move then
        // applies to the same text.
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(treeview_), p);
        gtk_tree_path_free(p);
        updateLayoutString(false);
    }
    view_.updateDialogTitle();
}

// The field is passed as a pointer to a member, so font size and spacing share one loop. The
// source row is among those written, which leaves its value as it was.
void PolyglotSetup::copyToAll(std::size_t i, double polyglot::Row::*field)
{
    if (i >= rows_.size())
        return;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        rows_[k].*field = rows_[i].*field;
        updateRow(k);
    }
    refresh();
}

void PolyglotSetup::copyFontSize(std::size_t i)
{
    copyToAll(i, &polyglot::Row::fontsize);
}

void PolyglotSetup::copySpacing(std::size_t i)
{
    copyToAll(i, &polyglot::Row::baseline);
}

void PolyglotSetup::distributeWidths(std::size_t i)
{
    if (i >= rows_.size())
        return;
    // Shares the width among the texts on the same page as the chosen row; the call returns the
    // indices of the rows to write back.
    for (std::size_t k : polyglot::distributeWidths(rows_, rows_[i].pg)) {
        updateRow(k);
        // For row 0 updateRow has already set the window's own fraction.
        if (k > 0)
            if (auto it = view_.diglotViews.find(rows_[k].code); it != view_.diglotViews.end() && it->second)
                it->second->set("polyfraction_", Value(rows_[k].fraction), -1, true);
    }
    updateLayoutString(false);
    afterChange();
}

// Row 0 is the text the window already shows, so there is nothing to switch to.
void PolyglotSetup::editOtherConfig(std::size_t i)
{
    if (i == 0 || i >= rows_.size())
        return;
    // A text whose settings were never read (its project chosen before the
    // record existed, or a view dropped) is opened now.
    if (!getView(rows_[i].code) || !view_.switchToDiglot(rows_[i].code))
        status(inkstave::replaceAll(_("The settings of text {} cannot be opened: choose its project and "
                                      "configuration first."),
                                    "{}", rows_[i].code));
}

// Takes a colour in any form that polyglot::normaliseColour can read and returns false for others.
// The layout preview is redrawn as well, because it paints the texts in these colours.
bool PolyglotSetup::setColour(std::size_t i, const std::string& colour)
{
    const auto c = polyglot::normaliseColour(colour);
    if (i >= rows_.size() || !c)
        return false;
    rows_[i].color = *c;
    updateRow(i);
    updateLayoutString(false);
    refresh();
    return true;
}

// Shows the palette with the current colour marked. The row is changed only if the dialog ends
// with OK and a colour was picked.
void PolyglotSetup::chooseColour(std::size_t i)
{
    if (i >= rows_.size())
        return;
    GtkWidget* top = gtk_widget_get_toplevel(box_);
    GtkWidget* dlg = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dlg), _("Choose a Color").c_str());
    gtk_widget_set_name(dlg, "dlg_polyglotColour");
    // A box that has not been placed in a window is its own top level, which is not a window,
    // hence the test.
    if (GTK_IS_WINDOW(top))
        gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(top));
    gtk_window_set_default_size(GTK_WINDOW(dlg), 370, 300);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
    // Shared with the handlers, which write the choice into it; it is read after the dialog has
    // closed.
    auto chosen = std::make_shared<std::string>();
    const std::string current = rows_[i].color;
    const auto& colours = pastelColours();
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const auto [code, name] = colours[k];
        GtkWidget* area = gtk_drawing_area_new();
        gtk_widget_set_size_request(area, 80, 80);
        GtkWidget* ev = gtk_event_box_new();
        gtk_widget_set_name(ev, code);
        gtk_container_add(GTK_CONTAINER(ev), area);
        gtk_widget_set_tooltip_text(ev, (std::string(_(name)) + "\n" + code).c_str());
        const bool isCurrent = polyglot::normaliseColour(current) == std::optional<std::string>(code);
        // Belongs to the signal connection below, which deletes it when the swatch is destroyed.
        auto* data = new std::pair<std::string, bool>(code, isCurrent);
        g_signal_connect_data(
            area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, std::pair<std::string, bool>* d) -> gboolean {
                // "#F2F0F0" loses its "#" and is read as one hexadecimal number; the top byte, F2
                // or 242, gives red as 242 / 255 = 0.949, and the two bytes below give green and
                // blue.
                const unsigned v = static_cast<unsigned>(std::stoul(d->first.substr(1), nullptr, 16));
                cairo_set_source_rgb(cr, ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0);
                cairo_rectangle(cr, 0, 0, 80, 80);
                // Keeps the rectangle as the current path, so the stroke can draw its edge. The
                // current colour gets the thicker one.
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                cairo_set_line_width(cr, d->second ? 3 : 1);
                cairo_stroke(cr);
                return FALSE;
            }),
            data, +[](gpointer p, GClosure*) { delete static_cast<std::pair<std::string, bool>*>(p); },
            G_CONNECT_DEFAULT);
        onSignal(ev, "button-press-event", [dlg, chosen, c = std::string(code)] {
            *chosen = c;
            gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
        });
        // Four swatches to a row: number 5 lands in column 1, row 1.
        gtk_grid_attach(GTK_GRID(grid), ev, static_cast<int>(k % 4), static_cast<int>(k / 4), 1, 1);
    }
    GtkWidget* custom = gtk_button_new_with_label(_("Custom...").c_str());
    gtk_widget_set_size_request(custom, 80, 40);
    onSignal(custom, "clicked", [dlg, chosen] {
        GtkWidget* cc = gtk_color_chooser_dialog_new(_("Custom Color").c_str(), GTK_WINDOW(dlg));
        // OK in the inner dialog also closes the palette with OK; cancelling it returns to the
        // palette.
        if (ui::runDialog(GTK_DIALOG(cc)) == GTK_RESPONSE_OK) {
            GdkRGBA rgba;
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(cc), &rgba);
            gchar* s = gdk_rgba_to_string(&rgba);
            *chosen = s;
            g_free(s);
            gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
        }
        gtk_widget_destroy(cc);
    });
    // The swatches fill rows 0 to 3 and (16 + 3) / 4 + 1 = 5 puts the button below them, across
    // all four columns. The 16 is the size of the palette, so a longer palette needs a larger
    // number here.
    gtk_grid_attach(GTK_GRID(grid), custom, 0, (16 + 3) / 4 + 1, 4, 1);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dlg))), grid, TRUE, TRUE, 0);
    gtk_widget_show_all(dlg);
    if (ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK && !chosen->empty())
        setColour(i, *chosen);
    gtk_widget_destroy(dlg);
}

void PolyglotSetup::removeColours()
{
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        rows_[k].color = polyglot::kNoColour;
        updateRow(k);
    }
    refresh();
    // The layout string does not depend on colours, so only its drawing is renewed.
    updateLayoutPreview();
}

void PolyglotSetup::setFraction(double f)
{
    if (rows_.size() < 2)
        return;
    rows_[0].fraction = std::round(f * 10000) / 100;
    rows_[1].fraction = std::round((1 - f) * 10000) / 100;
    view_.set("polyfraction_", Value(f * 100), -1, true);
    if (auto it = view_.diglotViews.find(rows_[1].code); it != view_.diglotViews.end() && it->second)
        it->second->set("polyfraction_", Value((1 - f) * 100), -1, true);
    // Comes after the settings: for the primary, the row's value rounded to two decimals is then
    // what the window holds, unless noUpdate is set.
    updateRow(0);
    updateRow(1);
    polyglot::checkWidths(rows_);
    refresh();
}

// Takes percentages and stores them unchanged, even when they do not add to 100; checkWidths then
// marks the rows. The width search uses it to put the old widths back.
void PolyglotSetup::setWidths(double primary, double secondary)
{
    if (rows_.size() < 2)
        return;
    rows_[0].fraction = primary;
    rows_[1].fraction = secondary;
    view_.set("polyfraction_", Value(primary), -1, true);
    if (auto it = view_.diglotViews.find(rows_[1].code); it != view_.diglotViews.end() && it->second)
        it->second->set("polyfraction_", Value(secondary), -1, true);
    updateRow(0);
    updateRow(1);
    polyglot::checkWidths(rows_);
    refresh();
}

// The primary's percentage as a fraction, 60 giving 0.6, or one half when the table is empty.
double PolyglotSetup::getFraction() const
{
    return rows_.empty() ? 0.5 : rows_[0].fraction / 100;
}

// Concerns the primary text alone, as does setBaseline. An empty table is left empty.
void PolyglotSetup::setFontSize(double size)
{
    if (rows_.empty())
        return;
    rows_[0].fontsize = size;
    updateRow(0);
    refresh();
}

void PolyglotSetup::setBaseline(double spacing)
{
    if (rows_.empty())
        return;
    rows_[0].baseline = spacing;
    updateRow(0);
    refresh();
}

// Keeps the primary's row and record in step with a new configuration name. The title is updated
// even when there are no rows.
void PolyglotSetup::changeConfigName(const std::string& name)
{
    if (!rows_.empty()) {
        rows_[0].cfg = name;
        updateRow(0);
        refresh();
    }
    view_.updateDialogTitle();
}

// A layout the user has arranged is kept as long as it is not shorter than the generated one. With
// "LR" in the control and "L,R" generated, 3 characters beat 2 and it is replaced; "R,L" stays.
// With force it is replaced in any case. The preview is redrawn either way.
void PolyglotSetup::updateLayoutString(bool force)
{
    const std::string generated = polyglot::layoutOf(rows_);
    const std::string current = view_.get("t_layout", Value("")).text();
    if (force || generated.size() > current.size())
        view_.set("t_layout", Value(generated), -1, true);
    updateLayoutPreview();
}

// Draws the pages from t_layout, or an error message if the layout does not suit the rows. It
// starts from an empty box each time.
void PolyglotSetup::updateLayoutPreview()
{
    GObject* o = view_.object("bx_layoutPreview");
    if (!o || !GTK_IS_CONTAINER(o))
        return;
    GtkContainer* box = GTK_CONTAINER(o);
    GList* kids = gtk_container_get_children(box);
    for (GList* k = kids; k; k = k->next)
        gtk_widget_destroy(GTK_WIDGET(k->data));
    // Frees the list itself; the widgets in it were destroyed above.
    g_list_free(kids);
    const std::string layout = view_.get("t_layout", Value("")).text();
    const std::string err = polyglot::checkLayout(layout, rows_);
    if (!err.empty()) {
        GtkWidget* frame = gtk_frame_new(_("Layout Error").c_str());
        gtk_frame_set_label_align(GTK_FRAME(frame), 0.5, 0.5);
        GtkWidget* label = gtk_label_new(nullptr);
        // Escapes the message, so that a "<" or "&" in it is shown as text and does not break the
        // markup.
        gchar* markup = g_markup_printf_escaped("<span foreground=\"#FF0000\">%s</span>", _(err).c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_widget_set_name(label, "lb_polyglotLayoutError");
        gtk_container_add(GTK_CONTAINER(frame), label);
        gtk_container_add(box, frame);
        gtk_widget_show_all(GTK_WIDGET(box));
        return;
    }
    // The comma parts the left page from the right: "LR,A" gives "LR" and "A". Without a comma the
    // whole text is one page, drawn without a title.
    const auto comma = layout.find(',');
    const std::string left = layout.substr(0, comma);
    const std::string right = comma == std::string::npos ? std::string() : layout.substr(comma + 1);
    GtkWidget* spread = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_hexpand(spread, TRUE);
    gtk_widget_set_vexpand(spread, TRUE);
    auto page = [&](const std::string& part, const std::string& title) {
        GtkWidget* frame = gtk_frame_new(title.c_str());
        gtk_frame_set_label_align(GTK_FRAME(frame), 0.5, 0.5);
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
        gtk_widget_set_size_request(frame, 50, -1);
        GtkWidget* codes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
        double total = 0;
        // Adds up the widths of the texts on this page alone, so that the shares below are
        // relative to the page.
        for (const auto& r : rows_)
            if (r.code.size() == 1 && part.find(r.code[0]) != std::string::npos)
                total += r.fraction;
        for (char c : part) {
            const Row* row = nullptr;
            for (const auto& r : rows_)
                if (r.code == std::string(1, c)) {
                    row = &r;
                    break;
                }
            // A page with L at 60 and R at 40 gives shares of 0.6 and 0.4, so minimum widths of 60
            // and 40 pixels. A text alone on its page gets a share of 1 whatever its width. The
            // test of the total avoids a division by zero.
            const double share = row && total > 0 ? row->fraction / total : 0;
            GtkWidget* cf = gtk_frame_new(nullptr);
            gtk_frame_set_shadow_type(GTK_FRAME(cf), GTK_SHADOW_IN);
            GdkRGBA bg;
            // A text without a colour, or a character that is no row's code, is drawn on white.
            gdk_rgba_parse(&bg, row && !polyglot::isNoColour(row->color) ? row->color.c_str() : "#FFFFFF");
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_widget_override_background_color(cf, GTK_STATE_FLAG_NORMAL, &bg);
            G_GNUC_END_IGNORE_DEPRECATIONS
            GtkWidget* l = gtk_label_new(std::string(1, c).c_str());
            gtk_widget_set_hexpand(l, TRUE);
            gtk_container_add(GTK_CONTAINER(cf), l);
            GtkWidget* ev = gtk_event_box_new();
            gtk_widget_set_size_request(ev, static_cast<int>(100 * share), -1);
            gtk_container_add(GTK_CONTAINER(ev), cf);
            gtk_box_pack_start(GTK_BOX(codes), ev, TRUE, TRUE, 0);
        }
        gtk_container_add(GTK_CONTAINER(frame), codes);
        gtk_box_pack_start(GTK_BOX(spread), frame, TRUE, TRUE, 0);
    };
    page(left, right.empty() ? std::string() : _("Left Page (1)"));
    if (!right.empty())
        page(right, _("Right Page (2)"));
    gtk_container_add(box, spread);
    gtk_widget_show_all(GTK_WIDGET(box));
}

} // namespace qs
