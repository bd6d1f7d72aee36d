/*
 * Backs the viewer pane with three pieces: stateless text helpers, an editable table over an
 * AdjList, and a dialog that builds tatweel rules from clipboard text. The table keeps a
 * GtkListStore in the same row order as the list, so a tree path doubles as a list index; cell
 * edits write both sides, while deletions change the list and rebuild the store. The dialog polls
 * the clipboard while open, puts new text in its entry, and on each change composes the rule
 * through the helpers. GTK signals drive both widgets, with the object itself as handler data.
 */
#include "mainwindow/viewer/viewertools.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "layout/adjlist.h"
#include "mainwindow/frame/gtkview.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace qs {

// Flattens category > group > array of records into one vector. Malformed JSON throws from the
// parser to the caller, whereas valid JSON of the wrong shape is skipped at the level where it
// goes wrong, so one bad group doesn't cost the others.
std::vector<Codelet> parseCodelets(const std::string& text)
{
    std::vector<Codelet> out;
    const auto j = nlohmann::json::parse(text);
    if (!j.is_object())
        return out;
    for (const auto& [cat, groups] : j.items()) {
        if (!groups.is_object())
            continue;
        for (const auto& [group, recs] : groups.items()) {
            if (!recs.is_array())
                continue;
            for (const auto& r : recs) {
                if (!r.is_object() || !r.contains("Label") || !r.contains("Description") || !r.contains("Type"))
                    continue;
                // A missing or non-string value becomes an empty string, so a record without
                // CodeSnippet is still kept; only the three fields tested above have to be
                // present.
                auto str = [&](const char* k) {
                    return r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : std::string();
                };
                out.push_back({cat, group, str("Label"), str("Description"), str("Type"), str("CodeSnippet")});
            }
        }
    }
    return out;
}

namespace viewer {

// Maps a key name to an action for the given page; a default Shortcut means the key isn't handled
// there. On page 6, "comma" gives Comment with marker "%" and "0" gives "#"; on page 0 both give
// "\rem"; on page 3 "d" gives nothing, but "equal" still gives Larger.
Shortcut shortcutFor(int page, const std::string& key)
{
    // Page 0 front matter, 2-4 view-only pages, 5-7 settings files; the
    // adjustment-list table (1) has no text view.
    const bool frt = page == 0, settings = page >= 5 && page <= 7, viewonly = page >= 2 && page <= 4;
    if (!frt && !settings && !viewonly)
        return {};
    struct Row {
        const char* key;
        Action action;
        bool onViewOnly;
    };
    static const Row rows[] = {
        {"0", Action::Comment, false},    {"comma", Action::Comment, false}, {"grave", Action::Tatweel, false},
        {"d", Action::Duplicate, false},  {"Up", Action::MoveUp, false},     {"Down", Action::MoveDown, false},
        {"minus", Action::Smaller, true}, {"equal", Action::Larger, true},   {"l", Action::RemoveLine, false},
        {"x", Action::CodePoints, true},
    };
    for (const auto& r : rows)
        if (key == r.key) {
            if (viewonly && !r.onViewOnly)
                return {};
            Shortcut s{r.action, {}};
            if (r.action == Action::Comment)
                s.marker = frt ? "\\rem" : key == "0" ? "#" : "%";
            return s;
        }
    return {};
}

// The marker counts only at the very start of the line, so an indented one gets a second marker in
// front. Removal also eats the blanks after the marker, so toggling twice can change spacing: "#
// x" becomes "x", then "# x".
std::string toggleComment(const std::string& line, const std::string& marker)
{
    if (line.starts_with(marker)) {
        std::size_t at = marker.size();
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        return line.substr(at);
    }
    return marker + " " + line;
}

std::string codePoints(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    // Stops after 20 characters, counted as decoded code points rather than bytes; decodeUtf8
    // moves i forward.
    for (int n = 0; n < 20 && i < text.size(); ++n) {
        const char32_t c = inkstave::decodeUtf8(text, i);
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// Applies a "pattern > replacement" snippet once, or with repeat until a pass changes nothing.
// Returns nullopt if the separator is missing, the regex fails, or repetition doesn't settle, so
// the caller can leave its text alone.
std::optional<std::string> applySnippet(const std::string& text, const std::string& snippet, bool repeat, int maxPasses)
{
    // Splits at the first " > ", so the replacement may contain that sequence but the pattern
    // can't.
    const auto cut = snippet.find(" > ");
    if (cut == std::string::npos)
        return std::nullopt;
    try {
        const inkstave::Regex re(snippet.substr(0, cut));
        const std::string repl = snippet.substr(cut + 3);
        std::string cur = re.sub(repl, text);
        if (!repeat)
            return cur;
        // Guards against rules that feed themselves: replacing "a" with "aa" doubles the text each
        // pass. The cap is 4096 bytes for short texts and eight times the input beyond 512 bytes,
        // so 1000 bytes may grow to 8000.
        const std::size_t limit = std::max<std::size_t>(4096, 8 * text.size());
        // Counting starts at 1 because the substitution above was the first pass. Success needs
        // one further pass that confirms nothing changed, so repeat with maxPasses of 1 yields
        // nullopt.
        for (int n = 1; n < maxPasses && cur.size() <= limit; ++n) {
            std::string next = re.sub(repl, cur);
            if (next == cur)
                return cur;
            cur = std::move(next);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("window"), logging::WARNING) << "Snippet not applied: " << e.what();
        return std::nullopt;
    }
}

std::string tatweelRule(const std::string& ref, const std::string& from, const std::string& to)
{
    auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\'' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "'";
    };
    const std::string r = std::string(inkstave::trim(ref));
    return "at " + (r.empty() ? std::string("???") : r) + " " + quoted(from) + " > " +
           quoted(std::string(inkstave::trim(to)));
}

std::string tooltipOf(GtkWidget* w)
{
    std::string t;
    if (w)
        if (char* s = gtk_widget_get_tooltip_text(w)) {
            t = s;
            g_free(s);
        }
    return t;
}

std::string bufferText(GtkWidget* view)
{
    if (!view || !GTK_IS_TEXT_VIEW(view))
        return "";
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    // FALSE leaves out text hidden by invisible tags.
    gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// Every Latin-1 byte equals its Unicode code point, so bytes from 0x80 up need exactly two UTF-8
// bytes: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        if (c < 0x80)
            out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    return out;
}

} // namespace viewer

// ---- The adjustment-list table ---------------------------------------------------

namespace {

// Indexed by store column; the order must match the column types in the constructor, the values
// set in refill and the switch in edited.
const char* const kAdjTitles[] = {"Book", "C.V", "Para", "Stretch", "Marker", "Expand", "Comment"};

// Exceptions from edited, such as text that is no number in a numeric column, are turned into an
// error message here because they must not unwind through GTK's C frames.
void onCellEdited(GtkCellRendererText* r, gchar* path, gchar* text, AdjListView* v)
{
    const int col = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r), "column"));
    try {
        v->edited(col, path, text);
    } catch (const std::exception& e) {
        v->parent.doSysError(e.what(), "ValueError");
    }
}

gboolean onTableKey(GtkWidget*, GdkEventKey* ev, AdjListView* v)
{
    if (ev->keyval == GDK_KEY_Delete)
        v->deleteSelected();
    return FALSE;
}

gboolean onTableButton(GtkWidget* w, GdkEventButton* ev, AdjListView* v)
{
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 3)
        return FALSE;
    GtkTreePath* path = nullptr;
    if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<int>(ev->x), static_cast<int>(ev->y), &path,
                                      nullptr, nullptr, nullptr)) {
        // In multiple-selection mode this adds the clicked row to the selection, so the menu acts
        // on the earlier rows as well.
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), path);
        gtk_tree_path_free(path);
        gtk_widget_show_all(v->menu);
        gtk_menu_popup_at_pointer(GTK_MENU(v->menu), reinterpret_cast<GdkEvent*>(ev));
    }
    // Stops GTK's default handling, which would reduce the selection to the clicked row before the
    // menu item is used.
    return TRUE;
}

} // namespace

AdjListView::AdjListView(GtkViewModel& p) : parent(p)
{
    store = gtk_list_store_new(7, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT,
                               G_TYPE_STRING);
    view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // Sinking the floating reference makes this object an owner of the view, matched by the unref
    // in the destructor; the menu is treated the same way.
    g_object_ref_sink(view);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
    for (int i = 0; i < 7; ++i) {
        GtkCellRenderer* r = gtk_cell_renderer_text_new();
        g_object_set(r, "editable", TRUE, nullptr);
        // All seven renderers share one handler, so each carries its column number for
        // onCellEdited to read back.
        g_object_set_data(G_OBJECT(r), "column", GINT_TO_POINTER(i));
        g_signal_connect(r, "edited", G_CALLBACK(onCellEdited), this);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                    gtk_tree_view_column_new_with_attributes(kAdjTitles[i], r, "text", i, nullptr));
    }
    g_signal_connect(view, "key-press-event", G_CALLBACK(onTableKey), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onTableButton), this);
    menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkWidget* item = gtk_menu_item_new_with_label(_("Delete Row(s)").c_str());
    g_signal_connect_swapped(item, "activate", G_CALLBACK(+[](AdjListView* v) { v->deleteSelected(); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

AdjListView::~AdjListView()
{
    g_object_unref(menu);
    g_object_unref(view);
    g_object_unref(store);
}

// Rebuilds the store from the list in list order, which is what lets edited and deleteSelected use
// store positions as list indexes. With no current list the table ends up empty.
void AdjListView::refill()
{
    gtk_list_store_clear(store);
    if (!current())
        return;
    for (const auto& r : adjlist->rows()) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, 0, r.book.c_str(), 1, r.reference.c_str(), 2, r.paragraph, 3, r.stretch.c_str(),
                           4, r.marker.c_str(), 5, r.expansion, 6, r.comment.c_str(), -1);
    }
}

// Compares addresses only and doesn't touch the old list, which may already be destroyed. Call
// this before using adjlist; a stale pointer is cleared on the way.
AdjList* AdjListView::current()
{
    // The view drops its lists when the project or configuration changes:
    // a list no longer among them is gone.
    for (const auto& [bk, l] : parent.adjlists)
        if (l.get() == adjlist)
            return adjlist;
    adjlist = nullptr;
    return nullptr;
}

// Switches the table to another list, or empties it for null. The new list must already be among
// parent.adjlists, otherwise refill finds no current list and drops it.
void AdjListView::set_model(AdjList* list, bool save)
{
    // The outgoing list is saved before the pointer changes, and only if the parent still holds
    // it.
    if (current() && save)
        adjlist->save();
    edits = false;
    adjlist = list;
    if (adjlist)
        adjlist->changed = true;
    refill();
}

void AdjListView::edited(int column, const std::string& path, const std::string& text)
{
    if (!current())
        return;
    // The model is flat, so the path is just the row number in decimal: "3" is row 3.
    const std::size_t row = static_cast<std::size_t>(std::stoul(path));
    if (row >= adjlist->size())
        return;
    AdjRow& r = adjlist->rows()[row];
    int number = 0;
    // Numbers are parsed before anything is written, so a rejected entry leaves both row and store
    // as they were. " 12 " is accepted; "12a" parses two of its three characters and is refused.
    if (column == 2 || column == 5) {
        std::size_t used = 0;
        number = std::stoi(std::string(inkstave::trim(text)), &used); // throws on text that is no number
        if (used != std::string(inkstave::trim(text)).size())
            throw std::invalid_argument("not a whole number: " + text);
    }
    switch (column) {
    case 0:
        r.book = text;
        break;
    case 1:
        r.reference = text;
        break;
    case 2:
        r.paragraph = number;
        break;
    case 3:
        r.stretch = text;
        break;
    case 4:
        r.marker = text;
        break;
    case 5:
        r.expansion = number;
        break;
    default:
        r.comment = text;
        break;
    }
    adjlist->changed = true;
    edits = true;
    GtkTreeIter it;
    if (gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store), &it, path.c_str())) {
        // The store's value is passed through varargs, so its C type must match the column: int
        // for 2 and 5, string for the rest.
        if (column == 2 || column == 5)
            gtk_list_store_set(store, &it, column, number, -1);
        else
            gtk_list_store_set(store, &it, column, text.c_str(), -1);
    }
}

void AdjListView::deleteSelected()
{
    if (!current())
        return;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), nullptr);
    std::vector<int> idx;
    for (GList* l = rows; l; l = l->next)
        idx.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(l->data))[0]);
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    // Deletes from the highest index down so the remaining indexes stay valid. With rows 1 and 3
    // selected, removing 1 first would shift the old row 4 into position 3.
    std::sort(idx.rbegin(), idx.rend());
    for (int i : idx)
        if (static_cast<std::size_t>(i) < adjlist->size())
            adjlist->rows().remove(static_cast<std::size_t>(i));
    adjlist->changed = true;
    edits = !idx.empty() || edits;
    refill();
}

// ---- The tatweel dialog ---------------------------------------------------------------

namespace {

// Gives null for an id the builder doesn't have, which is why callers test the result before using
// it.
GtkWidget* bw(GtkBuilder* b, const char* id)
{
    return GTK_WIDGET(gtk_builder_get_object(b, id));
}

std::string entryText(GtkBuilder* b, const char* id)
{
    GtkWidget* w = bw(b, id);
    return w ? gtk_entry_get_text(GTK_ENTRY(w)) : "";
}

} // namespace

// Wires up whichever widgets the builder provides, then shows the dialog at once. The handlers
// hold a plain pointer to this object.
TatweelDialog::TatweelDialog(GtkBuilder* b, const std::optional<std::string>& font) : builder(b)
{
    dialog = bw(b, "dlg_makeTatweelRule");
    if (GtkWidget* w = bw(b, "t_tatweelText"))
        g_signal_connect(w, "notify::cursor-position", G_CALLBACK(+[](GObject* o, GParamSpec*, TatweelDialog* d) {
                             gint pos = 0;
                             g_object_get(o, "cursor-position", &pos, nullptr);
                             d->last_cursor_pos = pos;
                         }),
                         this);
    if (GtkWidget* w = bw(b, "t_tatweelText"))
        g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, TatweelDialog* d) {
                             if ((ev->state & GDK_CONTROL_MASK) && ev->keyval == GDK_KEY_grave) {
                                 d->insertTatweels();
                                 return gboolean(TRUE);
                             }
                             return gboolean(FALSE);
                         }),
                         this);
    for (const char* id : {"s_tatweelLength", "t_tatweelRef", "t_tatweelText"})
        if (GtkWidget* w = bw(b, id))
            g_signal_connect_swapped(w, "changed", G_CALLBACK(+[](TatweelDialog* d) { d->refreshPreview(); }), this);
    if (GtkWidget* w = bw(b, "btn_tatweel_close"))
        g_signal_connect_swapped(w, "clicked", G_CALLBACK(+[](TatweelDialog* d) { d->close(); }), this);
    // Returning TRUE keeps the window manager's close from destroying the window; it is only
    // hidden and can be shown again.
    if (dialog)
        g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, TatweelDialog* d) {
                             d->close();
                             return gboolean(TRUE);
                         }),
                         this);
    show(font);
}

void TatweelDialog::show(const std::optional<std::string>& font)
{
    if (font && !font->empty()) {
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(fd, font->c_str());
        pango_font_description_set_size(fd, 14 * PANGO_SCALE);
        for (const char* id : {"t_tatweelText", "t_tatweelPreview"})
            if (GtkWidget* w = bw(builder, id)) {
                PangoAttrList* attrs = pango_attr_list_new();
                // The attribute copies the font description and the list takes over the attribute,
                // so both local objects can be released once the entry holds its own reference to
                // the list.
                pango_attr_list_insert(attrs, pango_attr_font_desc_new(fd));
                gtk_entry_set_attributes(GTK_ENTRY(w), attrs);
                pango_attr_list_unref(attrs);
            }
        pango_font_description_free(fd);
    }
    // Calling show on an open dialog must not start a second timer.
    if (!polling.pending())
        polling.every(1000, [this] {
            struct Asker {
                TatweelDialog* d;
                std::weak_ptr<const bool> alive;
            };
            // The clipboard answers asynchronously, possibly after the dialog has been destroyed.
            // The request therefore carries a weak reference to alive_, checked before d is used,
            // and the callback frees the Asker in either case.
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                +[](GtkClipboard*, const gchar* text, gpointer p) {
                    std::unique_ptr<Asker> a(static_cast<Asker*>(p));
                    if (!a->alive.expired())
                        a->d->takeClipboardText(text ? std::optional<std::string>(text) : std::nullopt);
                },
                new Asker{this, alive_});
            return true;
        });
    refreshPreview();
    if (dialog)
        gtk_widget_show_all(dialog);
}

void TatweelDialog::close()
{
    polling.stop();
    if (dialog)
        gtk_widget_hide(dialog);
}

void TatweelDialog::takeClipboardText(const std::optional<std::string>& text)
{
    if (!polling.pending())
        return; // closed meanwhile
    // Comparing with the last text taken keeps the one-second poll from overwriting the user's
    // edits while the clipboard stays the same. The limit of 60 counts characters, not bytes, and
    // longer text leaves the previous source in place.
    if (text && !text->empty() && *text != last_clipboard_text && g_utf8_strlen(text->c_str(), -1) <= 60) {
        last_clipboard_text = *text;
        if (GtkWidget* w = bw(builder, "t_tatweelText"))
            gtk_entry_set_text(GTK_ENTRY(w), text->c_str());
        // The editing application tells its reference only on Windows.
    }
    refreshPreview();
}

void TatweelDialog::insertTatweels()
{
    GtkWidget* w = bw(builder, "t_tatweelText");
    if (!w)
        return;
    int count = 1;
    if (GtkWidget* s = bw(builder, "s_tatweelLength"))
        count = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s));
    std::string ins;
    for (int i = 0; i < count; ++i)
        ins += "\u0640";
    const std::string text = gtk_entry_get_text(GTK_ENTRY(w));
    const int len = static_cast<int>(g_utf8_strlen(text.c_str(), -1));
    // The remembered position may lie past the end if the text has since become shorter. It is
    // copied to a local because setting the entry's text moves the cursor, and the notify handler
    // then overwrites last_cursor_pos.
    const int at = std::min(last_cursor_pos, len);
    // Cursor positions count characters while substr needs bytes: in Arabic text with two-byte
    // letters, position 2 is byte 4. Inserting 3 tatweels there leaves the cursor at 5.
    const char* p = g_utf8_offset_to_pointer(text.c_str(), at);
    const std::string out = text.substr(0, static_cast<std::size_t>(p - text.c_str())) + ins +
                            text.substr(static_cast<std::size_t>(p - text.c_str()));
    gtk_entry_set_text(GTK_ENTRY(w), out.c_str());
    gtk_editable_set_position(GTK_EDITABLE(w), at + count);
    last_cursor_pos = at + count;
    refreshPreview();
}

// The clipboard text is the rule's left side and the edited entry its right side. The preview
// entry has no "changed" handler, so writing to it doesn't call back into this method.
void TatweelDialog::refreshPreview()
{
    if (GtkWidget* w = bw(builder, "t_tatweelPreview"))
        gtk_entry_set_text(GTK_ENTRY(w), viewer::tatweelRule(entryText(builder, "t_tatweelRef"), last_clipboard_text,
                                                             entryText(builder, "t_tatweelText"))
                                             .c_str());
}

} // namespace qs
