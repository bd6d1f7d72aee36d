/*
 * Keeps a table of picture rows, the list that shows them and the form that edits them in step.
 * Rows come in from a Piclist through load; selecting rows fills the form from the first of them;
 * a change in the form goes through fieldChanged into the selected rows and their lines in the
 * list, and marks them in dirty_. writeBack then copies just the marked rows into the pictures.
 * quiet_ counts nested stretches in which the code itself sets widgets, so that the handlers do
 * not take this for user input; each raise needs its matching drop.
 */
#include "mainwindow/pictures/picedit.h"

#include "core/value.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/locpreview.h"
#include "services/i18n.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"
#include "ui/widgetvalue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace fs = std::filesystem;

namespace qs::window {

namespace {

// The data of one form signal: whom to tell, and which field changed. Signals hold its bare
// address, so it must not move.
struct Binding {
    PicEditor* ed;
    std::string field;
};

// One list shared by the editors. It holds pointers, so growing the vector moves the pointers and
// not the bindings whose addresses the signals keep.
std::vector<std::unique_ptr<Binding>>& bindings()
{
    static std::vector<std::unique_ptr<Binding>> b;
    return b;
}

// The form: widget id -> field (a column name, or a part of one).
const std::vector<std::pair<const char*, const char*>> kForm = {
    {"t_plAnchor", "anchor"},  {"t_plCaption", "caption"}, {"t_plFilename", "src"}, {"fcb_plSize", "size"},
    {"s_plScale", "scale"},    {"fcb_plPgPos", "pgpos"},   {"t_plRef", "ref"},      {"t_plAltText", "alt"},
    {"t_plCopyright", "copy"}, {"fcb_plMirror", "mirror"}, {"fcb_plHoriz", "hpos"}, {"s_plLines", "nlines"},
    {"c_plMediaP", "medP"},    {"c_plMediaA", "medA"},     {"c_plMediaW", "medW"},  {"t_picXetex", "x-xetex"}};

// Several widgets can feed one column: hpos and nlines are parts of the position code, and medP,
// medA and medW are letters of the media column. Callers treat a negative result as no column.
int fieldColumn(const std::string& f)
{
    if (f == "hpos" || f == "nlines")
        return pcPgpos;
    if (f.starts_with("med"))
        return pcMedia;
    return picColumn(f);
}

// A missing widget and a combo box with nothing chosen both give an empty string.
std::string comboId(GtkWidget* w)
{
    const char* id = w ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(w)) : nullptr;
    return id ? id : "";
}

std::string entryText(GtkWidget* w)
{
    return w ? gtk_entry_get_text(GTK_ENTRY(w)) : "";
}

// Equal text is left alone, so the cursor keeps its place in an entry the user is typing in.
void setEntry(GtkWidget* w, const std::string& s)
{
    if (w && entryText(w) != s)
        gtk_entry_set_text(GTK_ENTRY(w), s.c_str());
}

// The picture file of a name in the list's search folders (the per-user
// image sets: below each set's "images"), or an empty path.
fs::path findPicture(Piclist& list, const std::string& src)
{
    if (src.empty())
        return {};
    // The search folders are built at the first lookup and reused from then on.
    if (list.srchlist().empty())
        list.build_searchlist();
    std::error_code ec;
    std::vector<fs::path> dirs = list.srchlist();
    if (!list.imagesetsDir.empty())
        for (const auto& e : fs::directory_iterator(list.imagesetsDir, ec))
            dirs.push_back(e.path() / "images");
    // Each folder is tried in full before the next: first the exact name, then the stem with each
    // extension. With src "map.tif", a "map.jpg" in the first folder therefore wins over a
    // "map.tif" in the second.
    const std::string stem = fs::path(src).stem().string();
    for (const fs::path& d : dirs) {
        if (fs::is_regular_file(d / src, ec))
            return d / src;
        for (const char* ext : {".jpg", ".png", ".tif", ".jpeg", ".tiff", ".JPG", ".PNG", ".TIF"})
            if (fs::is_regular_file(d / (stem + ext), ec))
                return d / (stem + ext);
    }
    return {};
}

} // namespace

GtkWidget* PicEditor::w(const char* id) const
{
    return m_.widget(id);
}

// Builds the list and its columns, fills the fixed choices, sets the ranges and connects the
// signals. Widgets missing from the window are skipped one by one, but without the tree view
// nothing is set up at all.
PicEditor::PicEditor(GtkViewModel& m) : m_(m)
{
    tree_ = GTK_TREE_VIEW(m.object("tv_picListEdit"));
    if (!tree_)
        return;
    // The store has one text column for each column of a PicRow, with the same index, which is
    // what lets storeRow copy a row in a plain loop.
    std::vector<GType> types(pcCount, G_TYPE_STRING);
    // This reference belongs to the editor and is dropped in the destructor; the tree view takes
    // its own.
    store_ = gtk_list_store_newv(pcCount, types.data());
    gtk_tree_view_set_model(tree_, GTK_TREE_MODEL(store_));
    // The columns a reader scans the list by, under the form's own names.
    struct Shown {
        int column;
        const char* name;
        const char* title;
    };
    // The names are the keys of columns_, which showPage and columnShown look up; they are not the
    // field names of the form.
    const Shown shownColumns[] = {{pcAnchor, "anchor", "Anchor"}, {pcCaption, "caption", "Caption"},
                                  {pcSrc, "file", "File"},        {pcSize, "frame", "Size"},
                                  {pcScale, "scale", "Scale %"},  {pcPgpos, "posn", "Position"},
                                  {pcAlt, "desc", "Description"}, {pcMedia, "media", "Media"}};
    for (const auto& [c, name, title] : shownColumns) {
        GtkCellRenderer* r = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(_(title).c_str(), r, "text", c, nullptr);
        gtk_tree_view_column_set_resizable(col, TRUE);
        if (c == pcCaption || c == pcAlt) {
            g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            gtk_tree_view_column_set_expand(col, TRUE);
        }
        gtk_tree_view_append_column(tree_, col);
        columns_[name] = col;
    }
    GtkTreeSelection* sel = gtk_tree_view_get_selection(tree_);
    // Several rows can be selected at once, and an edit in the form then applies to all of them.
    gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
    g_signal_connect(sel, "changed", G_CALLBACK(+[](GtkTreeSelection*, PicEditor* ed) { ed->selectionChanged(); }),
                     this);

    if (GtkWidget* size = w("fcb_plSize"))
        for (const char* id : {"col", "span", "page", "full"})
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(size), id, id);
    if (GtkWidget* mir = w("fcb_plMirror"))
        for (const auto& [id, name] :
             {std::pair{"None", "None"}, {"both", "Both"}, {"odd", "Odd pages"}, {"even", "Even pages"}})
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(mir), id, name);
    // Setting a value outside the range is pulled to its nearest end, so the box can show a scale
    // that differs from the one in the row.
    if (GtkWidget* s = w("s_plScale")) {
        gtk_spin_button_set_range(GTK_SPIN_BUTTON(s), 10, 300);
        gtk_spin_button_set_increments(GTK_SPIN_BUTTON(s), 1, 10);
    }
    if (GtkWidget* s = w("s_plLines")) {
        gtk_spin_button_set_range(GTK_SPIN_BUTTON(s), -20, 20);
        gtk_spin_button_set_increments(GTK_SPIN_BUTTON(s), 1, 2);
    }
    for (const auto& [id, field] : kForm) {
        GtkWidget* wd = w(id);
        if (!wd)
            continue;
        auto& b = bindings().emplace_back(std::make_unique<Binding>(Binding{this, field}));
        // The order of the tests matters: in GTK 3 a spin button is also an entry, and tested
        // later it would report each keystroke instead of each new value. The last case serves the
        // combo boxes.
        const char* signal = GTK_IS_SPIN_BUTTON(wd)     ? "value-changed"
                             : GTK_IS_ENTRY(wd)         ? "changed"
                             : GTK_IS_TOGGLE_BUTTON(wd) ? "toggled"
                                                        : "changed";
        g_signal_connect(wd, signal, G_CALLBACK(+[](GtkWidget*, Binding* bd) { bd->ed->fieldChanged(bd->field); }),
                         b.get());
    }
    // The anchor is tidied when the field is left.
    if (GtkWidget* a = w("t_plAnchor"))
        g_signal_connect(a, "focus-out-event", G_CALLBACK(+[](GtkWidget* e, GdkEvent*, PicEditor*) -> gboolean {
                             // Setting the tidied text raises "changed", so the new anchor reaches
                             // the rows through fieldChanged like typed text.
                             const std::string t = normaliseAnchor(gtk_entry_get_text(GTK_ENTRY(e)));
                             setEntry(e, t);
                             // FALSE passes the event on; the entry needs it for its own focus
                             // handling.
                             return FALSE;
                         }),
                         this);
    if (GtkWidget* loc = w("r_image_location"))
        g_signal_connect(loc, "toggled", G_CALLBACK(+[](GtkWidget*, PicEditor* ed) { ed->showPreview(); }), this);
    // The list is shown afresh whenever its page comes into view.
    if (GObject* page = m.object("tb_Pictures"))
        g_signal_connect(page, "map", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
                             v->showPicList();
                             v->onPLpageChanged(-1);
                         }),
                         &m);
    if (GObject* nb = m.object("nbk_PicList"); nb && GTK_IS_NOTEBOOK(nb))
        g_signal_connect_after(
            nb, "switch-page",
            G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint n, GtkViewModel* v) { v->onPLpageChanged(int(n)); }), &m);
    clear();
}

// The pages share a single list: this picks the columns for the page and moves the list, scrolled
// window and all, into the page's holder.
void PicEditor::showPage(const std::string& page)
{
    if (!tree_)
        return;
    // The columns each page reads by; the list of pictures with its form
    // shows them all.
    static const std::map<std::string, std::set<std::string>> shownOn = {
        {"settings", {"anchor", "caption", "desc"}},
        {"checklist", {"anchor", "caption", "file", "desc"}},
    };
    const auto cols = shownOn.find(page);
    // A page without an entry in shownOn gets every column.
    for (const auto& [name, col] : columns_)
        gtk_tree_view_column_set_visible(col, cols == shownOn.end() || cols->second.count(name));
    GObject* holder = m_.object("plListHolder_" + page);
    GtkWidget* list = gtk_widget_get_parent(GTK_WIDGET(tree_)); // its scrolled window
    if (!holder || !GTK_IS_CONTAINER(holder) || !list || gtk_widget_get_parent(list) == GTK_WIDGET(holder))
        return;
    // Removing the list drops the reference its old parent held. Without one of our own it could
    // be destroyed before it reaches the new holder.
    g_object_ref(list);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(list)), list);
    gtk_box_pack_start(GTK_BOX(holder), list, TRUE, TRUE, 0);
    g_object_unref(list);
}

bool PicEditor::columnShown(const std::string& name) const
{
    const auto it = columns_.find(name);
    return it != columns_.end() && gtk_tree_view_column_get_visible(it->second);
}

PicEditor::~PicEditor()
{
    auto& b = bindings();
    // The bindings of other editors stay; only those that point here are removed.
    b.erase(std::remove_if(b.begin(), b.end(), [this](const auto& x) { return x->ed == this; }), b.end());
    if (store_)
        g_object_unref(store_);
}

// Replaces the rows with those of picinfo for the given books and selects the first. The marks in
// dirty_ are dropped as well, so edits that should survive have to go through writeBack before
// this.
void PicEditor::load(const Piclist* picinfo, const std::optional<std::vector<std::string>>& bks)
{
    picinfo_ = picinfo;
    // Set before the rows are loaded, so that the filter of the picture checks is in place when
    // they are built.
    rows_.visible = [this](const PicRow& r) { return m_.picCheckShown(r[pcSrc]); };
    rows_.load(picinfo, bks.value_or(std::vector<std::string>{}),
               [this](const std::string& src) { return m_.picMedia(src); });
    dirty_.clear();
    refillStore();
    // With no rows nothing gets selected, and fillForm returns early on an empty selection; the
    // old picture's values would stay in the form.
    if (rows_.rows().empty())
        resetForm();
    selectRows(rows_.rows().empty() ? std::vector<int>{} : std::vector<int>{0});
}

void PicEditor::clear()
{
    picinfo_ = nullptr;
    rows_.clear();
    dirty_.clear();
    refillStore();
    resetForm();
    if (GtkWidget* img = w("img_picPreview"))
        gtk_image_clear(GTK_IMAGE(img));
}

// Puts the form back to its defaults: size col, position t, alignment l, scale 100, no mirroring.
// The source name is shown and also decides the media, which fall back to "paw" when picMedia
// gives no default.
void PicEditor::resetForm(const std::string& src)
{
    ++quiet_;
    for (const char* id : {"t_plAnchor", "t_plCaption", "t_plRef", "t_plAltText", "t_plCopyright", "t_picXetex"})
        setEntry(w(id), "");
    setEntry(w("t_plFilename"), src);
    if (GtkWidget* s = w("fcb_plSize"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(s), "col");
    // Filling a choice list empties it first, so it has to come before the choice is made, and the
    // size has to be known before both.
    fillPosChoices("col");
    if (GtkWidget* v = w("fcb_plPgPos"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v), "t");
    fillHorizChoices("col", "t", "l");
    if (GtkWidget* n = w("s_plLines"))
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(n), 0);
    if (GtkWidget* s = w("s_plScale"))
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), 100);
    if (GtkWidget* mir = w("fcb_plMirror"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(mir), "None");
    const auto [dflt, limit] = m_.picMedia(src);
    const std::string media = dflt.empty() ? "paw" : dflt;
    showMedia(media, limit);
    --quiet_;
}

// Rebuilds the list from the rows. Clearing the store loses the selection, so callers select
// afterwards; quiet_ keeps that loss from reaching selectionChanged.
void PicEditor::refillStore()
{
    if (!store_)
        return;
    ++quiet_;
    gtk_list_store_clear(store_);
    for (std::size_t r = 0; r < rows_.rows().size(); ++r) {
        GtkTreeIter it;
        gtk_list_store_append(store_, &it);
        storeRow(static_cast<int>(r));
    }
    --quiet_;
}

// Copies one row into the list line with the same index. That line must already exist; otherwise
// nothing is written.
void PicEditor::storeRow(int r)
{
    GtkTreeIter it;
    if (!store_ || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, r))
        return;
    const PicRow& row = rows_.rows()[r];
    for (int c = 0; c < pcCount; ++c)
        gtk_list_store_set(store_, &it, c, row[c].c_str(), -1);
}

void PicEditor::selectRows(const std::vector<int>& rows)
{
    if (!tree_)
        return;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(tree_);
    // Clearing and selecting row by row would raise a signal for each step. They are silenced, and
    // selectionChanged runs once at the end with the whole selection.
    ++quiet_;
    gtk_tree_selection_unselect_all(sel);
    for (int r : rows) {
        GtkTreePath* p = gtk_tree_path_new_from_indices(r, -1);
        gtk_tree_selection_select_path(sel, p);
        if (r == rows.front())
            gtk_tree_view_scroll_to_cell(tree_, p, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(p);
    }
    --quiet_;
    selectionChanged();
}

// Looks for the picture's key first and for its anchor if no row has that key. Returns false, with
// the selection untouched, when neither is found.
bool PicEditor::selectPicture(const Picture& pic)
{
    const auto& rows = rows_.rows();
    int row = -1;
    for (std::size_t i = 0; i < rows.size() && row < 0; ++i)
        if (!pic.key().empty() && rows[i][pcKey] == pic.key())
            row = static_cast<int>(i);
    if (row < 0)
        row = rows_.find(pic.get("anchor", ""));
    if (row < 0 || !tree_)
        return false;
    selectRows({row});
    GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
    // Unlike the scroll in selectRows, this one asks for an alignment: 0.5 puts the row halfway
    // down the view.
    gtk_tree_view_scroll_to_cell(tree_, p, nullptr, TRUE, 0.5, 0);
    gtk_tree_path_free(p);
    return true;
}

// Takes the tree's selection over into rows_ and fills the form from it. The spin buttons are
// committed first because fieldChanged writes to the rows rows_ still has selected; after select()
// the number would land in the wrong picture.
void PicEditor::selectionChanged()
{
    if (quiet_ || !tree_)
        return;
    // A value being typed into a spin button belongs to the rows it was
    // typed for; a value only shown (a scale of 33.3 shown as 33) is no
    // value typed, and the row keeps its own.
    for (const char* id : {"s_plScale", "s_plLines"})
        if (GtkWidget* s = w(id))
            commitSpinButton(GTK_SPIN_BUTTON(s));
    std::vector<int> chosen;
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tree_), nullptr);
    for (GList* l = paths; l; l = l->next)
        chosen.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(l->data))[0]);
    // The list and the paths in it belong to the caller, so both are freed.
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    // select() can refuse the change, and then selected() still names the earlier rows. This
    // happens when the row being left has no anchor.
    if (!rows_.select(chosen)) {
        // The tree view goes back to the rows the form still edits.
        if (GtkWidget* a = w("t_plAnchor"))
            gtk_style_context_add_class(gtk_widget_get_style_context(a), "highlighted");
        selectRows(rows_.selected());
        m_.doError("Missing: 'Anchor Ref'",
                   std::string("You must provide a Book Ch.Vs reference as an anchor for the picture. "
                               "For example: GEN 14.19"));
        return;
    }
    if (GtkWidget* a = w("t_plAnchor"))
        gtk_style_context_remove_class(gtk_widget_get_style_context(a), "highlighted");
    // The checks of the picture left behind are kept; the new one's shown.
    if (!rows_.selected().empty()) {
        const std::string src = rows_.rows()[rows_.selected().front()][pcSrc];
        // Checks go by picture file, so moving between two rows that show the same file neither
        // saves nor reloads them.
        if (src != checksSrc_) {
            m_.savePicChecks();
            m_.updatePicChecks(src);
            checksSrc_ = src;
        }
    }
    fillForm();
}

// Offers the positions that suit a size. Nothing is chosen afterwards, so the caller has to set
// the active entry. A "span" picture has no horizontal choice, and that box is greyed out with its
// label.
void PicEditor::fillPosChoices(const std::string& size)
{
    GtkWidget* v = w("fcb_plPgPos");
    if (!v)
        return;
    ++quiet_;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(v));
    for (const auto& c : pgPosChoices(size, false))
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(v), c.code.c_str(), c.name.c_str());
    const bool span = size == "span";
    for (const char* id : {"fcb_plHoriz", "l_plHoriz"})
        if (GtkWidget* x = w(id))
            gtk_widget_set_sensitive(x, !span);
    --quiet_;
}

// Offers the alignments for a size and a vertical position. The code in keep stays chosen if it is
// still on offer; otherwise the first entry is taken.
void PicEditor::fillHorizChoices(const std::string& size, const std::string& vert, const std::string& keep)
{
    GtkWidget* h = w("fcb_plHoriz");
    if (!h)
        return;
    ++quiet_;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(h));
    bool kept = false;
    for (const auto& c : horizChoices(size, vert)) {
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(h), c.code.c_str(), c.name.c_str());
        kept = kept || c.code == keep;
    }
    if (kept)
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(h), keep.c_str());
    else
        gtk_combo_box_set_active(GTK_COMBO_BOX(h), 0);
    --quiet_;
}

// Shows the first selected row in the form, even when several are selected. All of it runs under
// quiet_, since values that the widgets round or limit must not be written back to the row.
void PicEditor::fillForm()
{
    const auto& sel = rows_.selected();
    if (sel.empty())
        return;
    const PicRow& r = rows_.rows()[sel.front()];
    ++quiet_;
    setEntry(w("t_plAnchor"), r[pcAnchor]);
    setEntry(w("t_plCaption"), r[pcCaption]);
    setEntry(w("t_plFilename"), r[pcSrc]);
    setEntry(w("t_plRef"), r[pcRef]);
    setEntry(w("t_plAltText"), r[pcAlt]);
    setEntry(w("t_plCopyright"), r[pcCopy]);
    setEntry(w("t_picXetex"), r[pcXetex]);
    const PicPosForm pos = readPgpos(r[pcPgpos], r[pcSize]);
    // The position code can read as a span while the row itself says col; the row's own size then
    // wins.
    const std::string size = pos.size == "span" && r[pcSize] == "col" ? "col" : pos.size;
    if (GtkWidget* s = w("fcb_plSize"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(s), size.c_str());
    fillPosChoices(size);
    if (GtkWidget* v = w("fcb_plPgPos"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(v), pos.vert.c_str());
    // Of a two-letter vertical code only the second letter decides the alignments: "Pc" would pass
    // "c", while "t" is passed as it is. An empty alignment is looked up as "-".
    fillHorizChoices(size, pos.vert.size() == 2 ? pos.vert.substr(1) : pos.vert, pos.horiz.empty() ? "-" : pos.horiz);
    if (GtkWidget* n = w("s_plLines")) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(n), pos.lines);
        // The number has a meaning for two positions only, p and c; for others the box and its
        // label are greyed out.
        const bool counts = pos.vert == "p" || pos.vert == "c";
        gtk_widget_set_sensitive(n, counts);
        if (GtkWidget* l = w("l_plOffsetNum"))
            gtk_widget_set_sensitive(l, counts);
    }
    if (GtkWidget* s = w("s_plScale"))
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), std::atof(r[pcScale].c_str()));
    if (GtkWidget* mir = w("fcb_plMirror"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(mir), r[pcMirror].empty() ? "None" : r[pcMirror].c_str());
    const std::string media = r[pcMedia].empty() ? "paw" : r[pcMedia];
    const auto [dflt, limit] = m_.picMedia(r[pcSrc]);
    showMedia(media, limit);
    showCreditField();
    const bool one = sel.size() == 1;
    for (const char* id : {"t_plAnchor", "t_plCaption", "t_plFilename", "t_plRef", "t_plAltText", "t_picXetex"})
        if (GtkWidget* e = w(id))
            gtk_widget_set_sensitive(e, one);
    --quiet_;
    showPreview();
}

// Ticks a box for each letter in media and locks the boxes whose letter is not in limit; an empty
// limit locks none. With media "pa" and limit "pa", W is both unticked and locked.
void PicEditor::showMedia(const std::string& media, const std::string& limit)
{
    // Through the view's quiet write: the boxes are check buttons of the
    // window, whose own handler would take showing a row for a change of
    // the configuration.
    for (const auto& [id, letter] : {std::pair{"c_plMediaP", 'p'}, {"c_plMediaA", 'a'}, {"c_plMediaW", 'w'}})
        if (GtkWidget* c = w(id)) {
            m_.set(id, Value(media.find(letter) != std::string::npos), -1, true, false);
            gtk_widget_set_sensitive(c, limit.empty() || limit.find(letter) != std::string::npos);
        }
}

void PicEditor::showCreditField()
{
    GtkWidget* entry = w("t_plCopyright");
    GtkWidget* label = w("l_autoCopyAttrib");
    if (!entry || !label)
        return;
    const auto& sel = rows_.selected();
    const bool series = !sel.empty() && hasSeriesCredit(rows_.rows()[sel.front()][pcSrc]);
    gtk_widget_set_visible(entry, !series);
    gtk_widget_set_visible(label, series);
}

// Reads a field from its widgets in the form the row's column stores it. A field that is part of a
// column gives the whole column: "hpos" and "nlines" both return the full position code.
std::string PicEditor::fieldValue(const std::string& field) const
{
    const int col = fieldColumn(field);
    switch (col) {
    case pcSize:
        return comboId(w("fcb_plSize"));
    case pcMirror:
        return comboId(w("fcb_plMirror"));
    case pcScale:
        return w("s_plScale") ? f2s(gtk_spin_button_get_value(GTK_SPIN_BUTTON(w("s_plScale")))) : "100";
    case pcPgpos: {
        const double lines = w("s_plLines") ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(w("s_plLines"))) : 0;
        return composePgpos(comboId(w("fcb_plPgPos")), comboId(w("fcb_plHoriz")), lines);
    }
    case pcMedia: {
        std::string s;
        for (const auto& [id, letter] : {std::pair{"c_plMediaP", 'p'}, {"c_plMediaA", 'a'}, {"c_plMediaW", 'w'}})
            if (w(id) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(id))))
                s += letter;
        // No box ticked is stored as "x", because fillForm reads an empty column as "paw" and
        // would tick all three again.
        return s.empty() ? "x" : s;
    }
    default:
        for (const auto& [id, f] : kForm)
            if (field == f)
                return entryText(w(id));
    }
    return {};
}

// Carries a change in the form into the selected rows, the list and dirty_. Changes made while
// quiet_ is raised, or with no row selected, are ignored.
void PicEditor::fieldChanged(const std::string& field)
{
    if (quiet_ || rows_.selected().empty())
        return;
    const int col = fieldColumn(field);
    if (col < 0)
        return;
    // edit() returns the rows it touched. Each is marked by key and not by index, so the mark
    // still fits after rows have been added or removed.
    auto apply = [&](int c, const std::string& value) {
        for (int r : rows_.edit(c, value)) {
            dirty_.insert(rows_.rows()[r][pcKey]);
            storeRow(r);
        }
    };
    if (col == pcSize) {
        // A new size offers its own positions; the code follows.
        const std::string size = fieldValue("size");
        // The order counts: the size decides the vertical choices, the vertical choice decides the
        // horizontal ones, and the position code is composed from both at the end.
        fillPosChoices(size);
        ++quiet_;
        if (GtkWidget* v = w("fcb_plPgPos"))
            gtk_combo_box_set_active(GTK_COMBO_BOX(v), defaultPgPosChoice(size));
        const std::string vert = comboId(w("fcb_plPgPos"));
        // A span has no alignment, and a col picture starts at the left. The other sizes keep the
        // current alignment if it is still offered.
        fillHorizChoices(size, vert.size() == 2 ? vert.substr(1) : vert,
                         size == "span" ? "-" : (size == "col" ? "l" : comboId(w("fcb_plHoriz"))));
        --quiet_;
        apply(pcSize, size);
        apply(pcPgpos, fieldValue("pgpos"));
        showPreview();
        return;
    }
    if (field == "pgpos") {
        const std::string v = comboId(w("fcb_plPgPos"));
        const bool counts = v == "p" || v == "c";
        for (const char* id : {"s_plLines", "l_plOffsetNum"})
            if (GtkWidget* x = w(id))
                gtk_widget_set_sensitive(x, counts);
        // After a paragraph counts whole paragraphs; a cut-out lines.
        GtkWidget* n = w("s_plLines");
        GtkWidget* label = w("l_plOffsetNum");
        if (n && counts) {
            // The steps below can change the number in the box. Silenced here, the new number is
            // picked up once by the apply at the end, as part of the position code.
            ++quiet_;
            const bool paras = v == "p";
            if (label)
                gtk_label_set_text(GTK_LABEL(label), paras ? "Number of\nparagraphs:" : "Number of\nlines:");
            gtk_spin_button_set_digits(GTK_SPIN_BUTTON(n), paras ? 0 : 2);
            gtk_spin_button_set_increments(GTK_SPIN_BUTTON(n), paras ? 1 : 0.1, paras ? 2 : 1);
            // A paragraph count has to be whole and is cut towards zero: 2.75 becomes 2, and -1.5
            // becomes -1.
            if (paras)
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(n),
                                          std::trunc(gtk_spin_button_get_value(GTK_SPIN_BUTTON(n))));
            --quiet_;
        }
        // The horizontal choices follow the vertical one.
        fillHorizChoices(comboId(w("fcb_plSize")), v.size() == 2 ? v.substr(1) : v, comboId(w("fcb_plHoriz")));
    }
    // For the alignment or the number this writes the whole position code, since fieldColumn leads
    // both to that column.
    apply(col, fieldValue(field));
    if (col == pcSrc || col == pcPgpos || col == pcMedia)
        showPreview();
}

// Sets size and position directly in the selected rows, without passing through the form's
// widgets; the form and the preview are then refreshed from the rows.
void PicEditor::setPosition(const std::string& size, const std::string& pgpos)
{
    for (const auto& [c, value] : {std::pair{pcSize, size}, {pcPgpos, pgpos}})
        for (int r : rows_.edit(c, value)) {
            dirty_.insert(rows_.rows()[r][pcKey]);
            storeRow(r);
        }
    fillForm();
}

// Shows either the page diagram or the picture itself for the first selected row, as
// r_image_location decides. The old image goes first, so a picture that cannot be found leaves the
// preview empty.
void PicEditor::showPreview()
{
    GtkWidget* img = w("img_picPreview");
    if (!img)
        return;
    gtk_image_clear(GTK_IMAGE(img));
    gtk_widget_set_tooltip_text(img, "");
    if (!m_.picinfos || rows_.selected().empty())
        return;
    if (GtkWidget* loc = w("r_image_location"); loc && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(loc))) {
        // Where the picture lands: on no page when it is not printed.
        const PicRow& r = rows_.rows()[rows_.selected().front()];
        const int cols = strToBool(m_.get("c_doublecolumn")) ? 2 : 1;
        GtkWidget* print = w("c_plMediaP");
        // A picture not meant for print gets the bare number of columns as its key, "1" or "2";
        // otherwise size and position go into the key too.
        const std::string key = print && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(print))
                                    ? std::to_string(cols)
                                    : getLocnKey(cols, r[pcSize], r[pcPgpos]);
        if (GdkPixbuf* pb = dispLocPreview(key)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(img), pb);
            // The image widget holds its own reference, so the new one from dispLocPreview is
            // given back here.
            g_object_unref(pb);
            gtk_widget_set_tooltip_text(img, key.c_str());
        }
        return;
    }
    const fs::path p = findPicture(*m_.picinfos, rows_.rows()[rows_.selected().front()][pcSrc]);
    if (p.empty())
        return;
    // Fits the picture into a square of 240 with its proportions kept: 1200 by 600 becomes 240 by
    // 120.
    if (GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(p.c_str(), 240, 240, TRUE, nullptr)) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(img), pb);
        g_object_unref(pb);
        gtk_widget_set_tooltip_text(img, p.c_str());
    }
}

// Copies the marked rows into the pictures with the same keys and clears the marks. A row whose
// picture is no longer in the list is passed over, since get() finds nothing for it.
void PicEditor::writeBack(Piclist& list)
{
    for (std::size_t i = 0; i < rows_.rows().size(); ++i) {
        const PicRow& r = rows_.rows()[i];
        if (!dirty_.count(r[pcKey]))
            continue;
        if (Picture* p = list.get(r[pcKey]))
            picRowInto(r, *p);
        rows_.setRow(static_cast<int>(i), pcClearDest, "false");
    }
    dirty_.clear();
}

// Adds a picture for src and makes it the one being edited. With a row selected, the new one takes
// over the size, scale, position, mirroring and media now in the form.
void PicEditor::addRow(const std::string& src)
{
    if (!m_.picinfos)
        return;
    // With no row selected the form holds no picture's values: a new one
    // starts from the form's defaults in the series' own media.
    if (rows_.selected().empty())
        resetForm(src);
    PicRow vals{};
    // The column names serve as field names here, so the values come from the widgets just as they
    // would for an edit.
    for (int c : {pcSize, pcScale, pcPgpos, pcMirror, pcMedia})
        vals[c] = fieldValue(picColumnNames[c]);
    if (vals[pcSize].empty())
        vals[pcSize] = "col";
    if (vals[pcPgpos].empty())
        vals[pcPgpos] = "tl";
    // The form shows "None" for no mirroring, while the row keeps that as an empty text.
    if (vals[pcMirror] == "None")
        vals[pcMirror].clear();
    vals[pcSrc] = src;
    const int r = rows_.add(*m_.picinfos, vals);
    dirty_.insert(rows_.rows()[r][pcKey]);
    ++quiet_;
    GtkTreeIter it;
    // storeRow finds its line by index, so the line has to be appended before it can be filled.
    gtk_list_store_append(store_, &it);
    --quiet_;
    storeRow(r);
    // The new row is selected silently and selectionChanged does not run. fillForm below therefore
    // relies on the selection that rows_ holds after add().
    ++quiet_;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(tree_);
    gtk_tree_selection_unselect_all(sel);
    GtkTreePath* p = gtk_tree_path_new_from_indices(r, -1);
    gtk_tree_selection_select_path(sel, p);
    gtk_tree_view_scroll_to_cell(tree_, p, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(p);
    --quiet_;
    fillForm();
}

// Removes the selected rows together with their pictures and selects the row that removeSelected
// names; a negative number means there is none to go to.
void PicEditor::delRows()
{
    if (!m_.picinfos)
        return;
    const int next = rows_.removeSelected(*m_.picinfos);
    if (next >= 0 || rows_.rows().empty())
        m_.changed(); // the list lost pictures that its file still holds
    // The indices after a removed row have shifted, so the list is rebuilt as a whole before a row
    // is selected by number.
    refillStore();
    if (rows_.rows().empty())
        resetForm();
    selectRows(next < 0 ? std::vector<int>{} : std::vector<int>{next});
}

} // namespace qs::window
