// The widgets of the style form (see styleform.h): made from the key map,
// filled for the selected marker, and storing each change of a field.
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/styleform.h"
#include "mainwindow/styles/stylelist.h"
#include "services/colours.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "ui/dialogs.h"
#include "ui/widgetvalue.h"

#include <gtk/gtk.h>

#include <iostream>
#include <set>

namespace qs::window {

namespace {

// Travels to a signal handler as its user data. The connection owns the heap copy: its destroy
// notify deletes it when the handler is disconnected or the widget goes, so it must not be freed
// elsewhere. In wire the last string is the widget's id, but a reset button puts the entry's
// marked id there instead.
struct FieldSignal {
    GtkViewModel* m;
    std::string key, widget;
};

// One flag for each window, false until editMarker raises it. While it is up, itemChanged ignores
// signals, since the fields are then being filled from the style and not edited by the user. The
// returned reference stays valid when other windows add their flags, because a std::map does not
// move its elements.
bool& loading(GtkViewModel& m)
{
    static std::map<GtkViewModel*, bool> flags;
    return flags[&m];
}

// Gives a widget made in code the same standing as one from the builder's description: later
// lookups by id find it. The string is copied by both calls, so a temporary id is fine.
void expose(GtkViewModel& m, GtkWidget* w, const std::string& id)
{
    gtk_buildable_set_name(GTK_BUILDABLE(w), id.c_str());
    gtk_builder_expose_object(m.builder, id.c_str(), G_OBJECT(w));
}

void setMark(GtkViewModel& m, const std::string& id, bool on)
{
    // An entry without a marked id arrives here as an empty string and is passed over.
    GtkWidget* w = id.empty() ? nullptr : m.widget(id);
    if (!w)
        return;
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    if (on)
        gtk_style_context_add_class(ctx, "changed");
    else
        gtk_style_context_remove_class(ctx, "changed");
}

std::string colourLabel(const std::string& tex)
{
    // A style colour is one letter and six hex digits, so seven characters: "xFF8000" loses its
    // first letter and becomes "#ff8000". A text of any other length shows as "#000000".
    std::string hex = "#" + (tex.size() == 7 ? tex.substr(1) : std::string("000000"));
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return _("Color:") + "\n" + hex;
}

// The pair spins' captions by their choice.
void pairCaption(GtkViewModel& m, const std::string& key, bool on)
{
    // Takes the key of the number field or that of its check. Any key other than the two for the
    // font size is treated as line spacing, so call it with the keys of these two pairs only.
    if (key == "FontSize" || key == "_fontsize")
        m.set("l_styFontSize", Value(on ? _("Font Scale:") : _("Font Size\nFactor:")), -1, false, false);
    else
        m.set("l_styLineSpacing", Value(on ? _("Baseline:") : _("Line Spacing\nFactor:")), -1, false, false);
}

// Reads a field as the text that storeFormValue takes. A check becomes "True" or "False", the
// spelling that editMarker and the strike-through step compare with; an id without an object gives
// an empty text.
std::string widgetText(GtkViewModel& m, const std::string& id)
{
    GObject* o = m.object(id);
    if (!o)
        return "";
    const Value v = getWidgetVal(id, o, Value(""));
    if (inkstave::startsWith(id, "c_"))
        return v.isSet() ? "True" : "False";
    return v.text();
}

// Fills one field and sets its mark. It writes to the widget, which may fire its change signal, so
// editMarker calls it with the loading flag up.
void showField(GtkViewModel& m, const StyleFormEntry& e, const FormValue& fv)
{
    GObject* o = m.object(e.widget);
    if (!o) {
        std::cerr << "Can't find widget " << e.widget << "\n";
        return;
    }
    // What is shown is the first of three: the marker's own value, the value of "p", the entry's
    // default. Keys that begin with an underscore, and the marker itself, skip the step over "p".
    // The fallback is for display: the mark at the end still compares fv.value, so a borrowed
    // value does not make a field look changed.
    std::optional<std::string> value = fv.value;
    if (!value && m.styleEditor && e.key[0] != '_' && e.key != "Marker")
        value = formValue(*m.styleEditor, "p", e).value;
    if (!value && !e.dflt.empty())
        value = e.dflt;
    try {
        // The font button needs the font reference itself and not a text form of it, so it is read
        // from the style again. A value of another kind counts as no font. The marker is
        // dereferenced without a test here, since editMarker has made sure of it.
        if (e.key == "font") {
            const auto f = m.styleEditor->getval(*m.styleEditor->marker, "font");
            setFontButton(GTK_WIDGET(o), f && std::holds_alternative<FontRef>(*f)
                                             ? std::optional<FontRef>(std::get<FontRef>(*f))
                                             : std::nullopt);
        } else if (inkstave::startsWith(e.widget, "col_")) {
            // No colour from the style, "p" or the default means black.
            const std::string tex = value ? *value : "x000000";
            setWidgetVal(e.widget, o, Value(textocol(tex)));
            if (e.key == "Color")
                m.set("l_styColor", Value(colourLabel(tex)), -1, false, false);
        } else if (inkstave::startsWith(e.widget, "fcb_")) {
            const std::string id = value.value_or("");
            // Setting an id fails when the list has no such row. The value is then appended as a
            // new row and chosen, so that a style holding an unlisted value shows it instead of an
            // empty box. The added row stays for the markers shown later. An empty value goes to
            // setWidgetVal instead.
            if (GTK_IS_COMBO_BOX_TEXT(o) && !id.empty() && !gtk_combo_box_set_active_id(GTK_COMBO_BOX(o), id.c_str())) {
                gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(o), id.c_str(), id.c_str());
                gtk_combo_box_set_active_id(GTK_COMBO_BOX(o), id.c_str());
            } else
                setWidgetVal(e.widget, o, Value(id));
        } else
            setWidgetVal(e.widget, o, value ? Value(*value) : Value(""));
    } catch (const std::exception& ex) {
        // A value that cannot be shown is logged and ends here, so that editMarker's loop still
        // fills the other fields.
        std::cerr << ex.what() << "\n";
    }
    // Both sides come from fv as it was read, before the fallbacks above.
    setMark(m, e.marked, formDiffers(fv.base, fv.value));
}

// True (with the status message) when the configuration is locked.
bool refusedWhileLocked(GtkViewModel& m)
{
    if (!m.configLocked())
        return false;
    m.doStatus(_("The configuration is locked: the style was not changed."));
    return true;
}

// Stores one edit by the user and brings the rest of the form in line with it. It runs from the
// signals connected in wire, and resetStyleField calls it directly for colours.
void itemChanged(GtkViewModel& m, const std::string& key, const std::string& wid)
{
    // Without the loading test, filling the form for a marker would store each shown value,
    // borrowed ones included, as an edit of that marker.
    if (loading(m) || !m.styleEditor || !m.styleEditor->marker)
        return;
    StyleEditor& se = *m.styleEditor;
    // A copy, because editMarker assigns to se.marker.
    const std::string marker = *se.marker;
    // A locked configuration keeps its styles: the form shows them again.
    if (refusedWhileLocked(m)) {
        editMarker(m);
        return;
    }
    const std::string value = widgetText(m, wid);
    // The number in these two fields has two meanings, chosen by the check beside it, so the state
    // of that check is stored along with the number. Other keys have no such partner and pass
    // false.
    const bool pairOn = key == "FontSize"      ? m.get("c_styFontScale").isSet()
                        : key == "LineSpacing" ? m.get("c_styAbsoluteLineSpacing").isSet()
                                               : false;
    // The document's line spacing goes along as a number, with 0 standing in when the field does
    // not hold one.
    storeFormValue(se, marker, key, value, pairOn, m.get("s_linespacing").tryNumber().value_or(0));
    // These checks bear on more than their own field, so the whole form is filled again. That also
    // renews the captions of the pairs and the marks, which is why the steps below are skipped.
    if (key == "_publishable" || key == "_fontsize" || key == "_linespacing") {
        if (key == "_publishable")
            if (GtkWidget* tv = m.widget("tv_Styles")) {
                // The row's strike-through follows.
                GtkTreeModel* tm = nullptr;
                GtkTreeIter it;
                GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(tv));
                // The view shows a filter model, so the selected iterator belongs to the filter.
                // It must be turned into one of the store before the store can be written; using
                // it there directly would be invalid.
                if (gtk_tree_selection_get_selected(sel, &tm, &it) && GTK_IS_TREE_MODEL_FILTER(tm)) {
                    GtkTreeIter child;
                    gtk_tree_model_filter_convert_iter_to_child_iter(GTK_TREE_MODEL_FILTER(tm), &child, &it);
                    // Column 3 is kDisabled in stylelist.cpp, whose enum is private to that file:
                    // the number here must change with it. An unticked check gives "False", so the
                    // row becomes disabled.
                    gtk_tree_store_set(GTK_TREE_STORE(gtk_tree_model_filter_get_model(GTK_TREE_MODEL_FILTER(tm))),
                                       &child, 3, value != "True", -1);
                }
            }
        editMarker(m);
        return;
    }
    if (key == "Color") {
        // The button's colour is turned into the style's own notation, the form that colourLabel
        // and the test against black expect.
        const std::string tex = coltotex(value);
        m.set("l_styColor", Value(colourLabel(tex)), -1, false, false);
        // Coloured text needs the colour option on.
        if (tex != "x000000" && !m.get("c_colorfonts").isSet()) {
            m.set("c_colorfonts", Value(true));
            m.doStatus(_("'Enable Colored Text' has now been turned on. (See Fonts+Script tab for details.)"));
        }
    }
    // The value is read again after storing, so the mark tells what the style now holds and not
    // what was typed. An edit that ends up equal to the base thus clears it.
    if (const StyleFormEntry* e = formEntryForKey(key))
        setMark(m, e->marked, formDiffers(formValue(se, marker, *e).base, formValue(se, marker, *e).value));
}

// Picks the change signal by the prefix of the widget's id. "c_" does not catch the colour
// buttons, as the second character of "col_" is an "o".
void wire(GtkViewModel& m, GObject* o, const StyleFormEntry& e)
{
    const char* signal = inkstave::startsWith(e.widget, "s_")     ? "value-changed"
                         : inkstave::startsWith(e.widget, "c_")   ? "toggled"
                         : inkstave::startsWith(e.widget, "col_") ? "color-set"
                         : (inkstave::startsWith(e.widget, "t_") || inkstave::startsWith(e.widget, "fcb_")) ? "changed"
                                                                                                            : nullptr;
    // Labels and plain buttons have no change to store, and the marker is shown in the form but
    // not edited there.
    if (!signal || e.key == "Marker")
        return;
    g_signal_connect_data(
        o, signal, G_CALLBACK(+[](GObject*, FieldSignal* f) { itemChanged(*f->m, f->key, f->widget); }),
        new FieldSignal{&m, e.key, e.widget}, [](gpointer p, GClosure*) { delete static_cast<FieldSignal*>(p); },
        G_CONNECT_DEFAULT);
}

// Makes the widget that an id's prefix calls for; an id with none of the known prefixes becomes a
// wrapping label. The result carries a floating reference, which the container it is packed into
// takes over, so the caller must place it.
GtkWidget* makeWidget(const StyleFormEntry& e)
{
    const std::string& id = e.widget;
    if (inkstave::startsWith(id, "s_")) {
        GtkWidget* s = makeSpinButton(e.lo, e.hi, 0, e.step, e.step * 10);
        gtk_spin_button_set_digits(GTK_SPIN_BUTTON(s), static_cast<guint>(e.digits));
        return s;
    }
    if (inkstave::startsWith(id, "c_"))
        return gtk_check_button_new_with_label(_(e.caption).c_str());
    if (inkstave::startsWith(id, "col_"))
        return gtk_color_button_new();
    if (inkstave::startsWith(id, "t_"))
        return gtk_entry_new();
    if (inkstave::startsWith(id, "bl_"))
        return gtk_button_new_with_label("");
    if (inkstave::startsWith(id, "fcb_")) {
        GtkWidget* c = gtk_combo_box_text_new();
        // These words serve as the row ids, and showField looks rows up by them. They stay
        // untranslated; only the visible text goes through the translation, so the interface
        // language does not alter which row a value finds.
        const std::vector<std::string> ids =
            id == "fcb_styType" ? std::vector<std::string>{"Paragraph", "Character", "Note", "Milestone", "Standalone"}
                                : std::vector<std::string>{"Justified", "Left", "Center", "Right"};
        for (const auto& s : ids)
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(c), s.c_str(), _(s).c_str());
        return c;
    }
    GtkWidget* l = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    return l;
}

} // namespace

namespace {

// The fields of a note style: they stand in the expander ex_styNote.
bool isNoteField(const std::string& key)
{
    static const std::set<std::string> keys = {"CallerStyle", "NoteCallerStyle", "NoteBlendInto", "CallerRaise",
                                               "NoteCallerRaise"};
    return keys.count(key) > 0;
}

} // namespace

// The marker is tested before the type, so a box stays closed even when its type says note. With
// type "Note", marker "f" gives true, while "cat:sidebar|esb" and "textborder" give false. The
// type's case does not matter, and a longer type that begins with "note" counts too.
bool noteExpanded(const std::string& marker, const std::string& type)
{
    const bool box =
        (inkstave::startsWith(marker, "cat:") && inkstave::endsWith(marker, "esb")) || marker == "textborder";
    return !box && inkstave::startsWith(inkstave::asciiLower(type), "note");
}

// Lays the form out from the key map, connects its signals and places the action buttons below.
// Widgets already in the builder are moved in; the others are made here. It fills in no style
// values: that is left to editMarker.
void buildStyleForm(GtkViewModel& m)
{
    GtkWidget* formGrid = m.widget("gr_styForm");
    // The font size spin is the sign that the form exists. A second call stops here, which keeps
    // the signals from being connected twice; editMarker uses the same sign to tell that there is
    // a form to fill.
    if (!formGrid || !GTK_IS_GRID(formGrid) || m.object("s_styFontSize"))
        return;
    // The note fields' expander, in the form where the first of them stands.
    GtkWidget* noteGrid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(noteGrid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(noteGrid), 12);
    gtk_widget_set_margin_start(noteGrid, 12);
    GtkWidget* noteExpander = gtk_expander_new(_("Notes and their callers").c_str());
    gtk_container_add(GTK_CONTAINER(noteExpander), noteGrid);
    expose(m, noteExpander, "ex_styNote");
    m.allControls.push_back("ex_styNote");
    // The publishable check stands above the scrolled settings that it greys.
    GtkWidget* scroller = m.widget("scr_styleSettings");
    GtkWidget* column = scroller ? gtk_widget_get_parent(scroller) : nullptr;
    // The form and the expander's grid count their rows apart, since fields of both kinds can
    // follow each other in the map.
    int row = 0, noteRow = 0;
    for (const StyleFormEntry& e : styleFormMap()) {
        const bool note = isNoteField(e.key);
        GtkWidget* grid = note ? noteGrid : formGrid;
        // A reference, so that the increment at the end of the loop advances the counter of the
        // grid this field went into.
        int& at = note ? noteRow : row;
        // The first note field finds noteRow at 0 and gives the expander one row of the form,
        // three columns wide. That field then raises noteRow to 1, so the expander is attached
        // once.
        if (note && noteRow == 0)
            gtk_grid_attach(GTK_GRID(formGrid), noteExpander, 0, row++, 3, 1);
        GObject* existing = m.object(e.widget);
        GtkWidget* w = existing ? GTK_WIDGET(existing) : makeWidget(e);
        if (existing) {
            // A widget of the description moves into the form.
            g_object_ref(w);
            // Removing a widget drops the reference of its old parent, which may be the last. The
            // one taken just above keeps it alive until its new parent holds it, and is then given
            // back.
            if (GtkWidget* parent = gtk_widget_get_parent(w))
                gtk_container_remove(GTK_CONTAINER(parent), w);
        } else
            expose(m, w, e.widget);
        // The check goes to the top of the box around the scroller and uses no grid row, hence the
        // continue before the counter moves. Without such a box it is laid out in the grid like
        // any other field.
        if (e.key == "_publishable" && column && GTK_IS_BOX(column)) {
            gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0);
            gtk_box_reorder_child(GTK_BOX(column), w, 0);
            // It stands outside the form's grid, so the show_all at the end does not reach it.
            gtk_widget_show(w);
            if (existing)
                g_object_unref(w);
            // Connected before the sensitivity handler below. Handlers run in the order they were
            // connected, so the new value is stored and the form refilled before the settings are
            // greyed or freed.
            wire(m, G_OBJECT(w), e);
            // The settings of a style that is not printed stand grey.
            g_signal_connect(
                w, "toggled",
                G_CALLBACK(+[](GtkToggleButton*, GtkViewModel* v) { v->sensiVisible("c_styTextProperties"); }), &m);
            continue;
        }
        // A check button carries its own caption, so its first column stays empty.
        if (!inkstave::startsWith(e.widget, "c_")) {
            GtkWidget* caption = gtk_label_new(_(e.caption).c_str());
            gtk_label_set_xalign(GTK_LABEL(caption), 1);
            // The caption takes the marked id, and setMark then styles the caption. Where the
            // marked id is the widget's own, the widget itself is styled, and giving the id to the
            // caption as well would hide the widget from lookups.
            if (!e.marked.empty() && e.marked != e.widget)
                expose(m, caption, e.marked);
            gtk_grid_attach(GTK_GRID(grid), caption, 0, at, 1, 1);
        }
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), w, 1, at, 1, 1);
        if (!e.marked.empty()) {
            // Beside a field that can differ from the base: back to the base.
            GtkWidget* reset = gtk_button_new_from_icon_name("edit-undo-symbolic", GTK_ICON_SIZE_BUTTON);
            gtk_widget_set_tooltip_text(reset, _("Reset to the base style's value").c_str());
            expose(m, reset, "btn_styReset_" + e.key);
            g_signal_connect_data(
                reset, "clicked", G_CALLBACK(+[](GtkButton*, FieldSignal* f) {
                    // The string called widget holds the marked id here, because resetStyleField
                    // searches the map by that id.
                    resetStyleField(*f->m, f->widget);
                    f->m->changed();
                }),
                new FieldSignal{&m, e.key, e.marked},
                [](gpointer p, GClosure*) { delete static_cast<FieldSignal*>(p); }, G_CONNECT_DEFAULT);
            gtk_grid_attach(GTK_GRID(grid), reset, 2, at, 1, 1);
        }
        ++at;
        if (existing)
            g_object_unref(w);
        wire(m, G_OBJECT(w), e);
    }
    // The delete and refresh buttons of the description go below the form,
    // two a row across its columns, so that they never widen the form
    // beyond the page (its reset buttons out of sight).
    GtkWidget* buttons = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(buttons), 6);
    gtk_grid_set_column_spacing(GTK_GRID(buttons), 6);
    gtk_grid_set_column_homogeneous(GTK_GRID(buttons), TRUE);
    // Counts the buttons found, not the entries tried, so an absent one leaves no gap. Counts 0,
    // 1, 2 and 3 give column and row (0,0), (1,0), (0,1) and (1,1).
    int placed = 0;
    const std::pair<const char*, const char*> actions[] = {{"btn_styAdd", "Add Marker..."},
                                                           {"btn_styEdit", "Edit Marker..."},
                                                           {"btn_styDel", "Delete Marker"},
                                                           {"btn_styReset", "Drop Changes"}};
    for (const auto& [id, label] : actions)
        if (GtkWidget* b = m.widget(id)) {
            g_object_ref(b);
            if (GtkWidget* parent = gtk_widget_get_parent(b))
                gtk_container_remove(GTK_CONTAINER(parent), b);
            gtk_button_set_label(GTK_BUTTON(b), _(label).c_str());
            gtk_grid_attach(GTK_GRID(buttons), b, placed % 2, placed / 2, 1, 1);
            ++placed;
            g_object_unref(b);
        }
    if (GObject* b = m.object("btn_styAdd"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { markerDialog(*v, true); }), &m);
    if (GObject* b = m.object("btn_styEdit"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { markerDialog(*v, false); }), &m);
    if (GObject* b = m.object("btn_styDel"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onStyleDel(*v); }), &m);
    if (GObject* b = m.object("btn_styReset"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onStyleRefresh(*v); }), &m);
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(formGrid), buttons, 0, row++, 3, 1);
    gtk_widget_show_all(formGrid);
}

// Fills the form from the current marker. Whoever changes the marker, or changes a style other
// than through a field, calls this to bring the form up to date.
void editMarker(GtkViewModel& m)
{
    if (!m.styleEditor || !m.styleEditor->marker || !m.object("s_styFontSize"))
        return;
    StyleEditor& se = *m.styleEditor;
    // The result is written back, so that later edits are stored under the same marker that the
    // form shows.
    se.marker = formMarker(se, *se.marker);
    const std::string marker = *se.marker;
    bool& flag = loading(m);
    // The old state is put back at the end instead of plain false: a call made during another fill
    // must not let the outer one's signals through.
    const bool was = flag;
    flag = true;
    for (const StyleFormEntry& e : styleFormMap()) {
        const FormValue fv = formValue(se, marker, e);
        showField(m, e, fv);
        // The captions follow the checks' stored values, because itemChanged is silent during the
        // fill and does not set them.
        if (e.key == "_fontsize" || e.key == "_linespacing")
            pairCaption(m, e.key, fv.value == "True");
    }
    // The note fields open for a note style; a box style has none.
    if (GtkWidget* ex = m.widget("ex_styNote"); ex && GTK_IS_EXPANDER(ex)) {
        const auto st = se.getval(marker, "StyleType", std::nullopt, false, true);
        // A type that is explicitly unset closes the expander just as no type does.
        const bool open = st && !std::holds_alternative<StyleUnset>(*st) && noteExpanded(marker, styleValueText(*st));
        gtk_expander_set_expanded(GTK_EXPANDER(ex), open);
    }
    // The same widgets serve all markers, so they are set both ways: greyed for "p" and freed
    // again for the next marker.
    const bool editable = marker != "p";
    for (const char* id : {"s_styFontSize", "s_styLineSpacing", "c_styAbsoluteLineSpacing"})
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_sensitive(w, editable);
    flag = was;
}

// Finds the entry by its marked id and puts the base value into its widget. A field without a base
// value is left as it is.
void resetStyleField(GtkViewModel& m, const std::string& markedId)
{
    if (!m.styleEditor || !m.styleEditor->marker)
        return;
    for (const StyleFormEntry& e : styleFormMap())
        if (e.marked == markedId) {
            const FormValue fv = formValue(*m.styleEditor, *m.styleEditor->marker, e);
            // The widget's own change signal stores the base value, and the
            // model drops an override equal to it.
            if (GObject* o = m.object(e.widget); o && fv.base) {
                const bool colour = inkstave::startsWith(e.widget, "col_");
                setWidgetVal(e.widget, o, colour ? Value(textocol(*fv.base)) : Value(*fv.base));
                if (colour) // a colour button signals the user's choices only
                    itemChanged(m, e.key, e.widget);
            }
            return;
        }
}

void onStyleDel(GtkViewModel& m)
{
    if (!m.styleEditor || !m.styleEditor->marker || refusedWhileLocked(m))
        return;
    // The style model decides whether the marker may go; on a refusal the list and the form stay
    // untouched.
    if (!deleteMarker(*m.styleEditor, *m.styleEditor->marker)) {
        m.doStatus(_("Only a marker this configuration added can be deleted."));
        return;
    }
    // This comes before the refill, because fillStyleList selects the row of the current marker
    // and the deleted one no longer has a row.
    m.styleEditor->marker = "p";
    fillStyleList(m);
    editMarker(m);
}

void onStyleRefresh(GtkViewModel& m)
{
    if (!m.styleEditor || !m.styleEditor->marker || refusedWhileLocked(m))
        return;
    // The form is filled again only when the model reports that it dropped something.
    if (refreshMarker(*m.styleEditor, *m.styleEditor->marker))
        editMarker(m);
}

namespace {

// The marker dialog, made once per window; its fields are entered into the
// builder by id, so the view's get and set reach them.
GtkWidget* markerDialogOf(GtkViewModel& m)
{
    if (GObject* d = m.object("dlg_styModsdialog"))
        return GTK_WIDGET(d);
    GtkWidget* dlg =
        gtk_dialog_new_with_buttons(_("Marker").c_str(), GTK_WINDOW(m.mw), GTK_DIALOG_MODAL, _("_Cancel").c_str(),
                                    GTK_RESPONSE_CANCEL, _("_OK").c_str(), GTK_RESPONSE_OK, nullptr);
    expose(m, dlg, "dlg_styModsdialog");
    gtk_widget_set_name(dlg, "dlg_styModsdialog");
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    // Closing the window would otherwise destroy the dialog. It has to survive, since the builder
    // keeps its ids and the next call takes the same dialog again.
    g_signal_connect(dlg, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dlg))), grid, TRUE, TRUE, 0);
    int row = 0;
    // Adds a captioned row and moves the row counter on. An empty id leaves the widget out of the
    // builder, as for the scrolled window, whose text is reached through its buffer.
    auto add = [&](const char* caption, GtkWidget* w, const std::string& id) {
        GtkWidget* l = gtk_label_new(_(caption).c_str());
        gtk_label_set_xalign(GTK_LABEL(l), 1);
        gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
        gtk_widget_set_hexpand(w, TRUE);
        gtk_grid_attach(GTK_GRID(grid), w, 1, row++, 1, 1);
        if (!id.empty())
            expose(m, w, id);
    };
    GtkWidget* marker = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(marker), TRUE);
    add("Marker:", marker, "t_styMarker");
    add("End Marker:", gtk_entry_new(), "t_styEndMarker");
    add("Name:", gtk_entry_new(), "t_styName");
    GtkTextBuffer* desc = gtk_text_buffer_new(nullptr);
    // The buffer is what holds the text, so it gets the id. It is no widget and is therefore
    // entered directly, not through expose.
    gtk_builder_expose_object(m.builder, "txbf_styDesc", G_OBJECT(desc));
    GtkWidget* tv = gtk_text_view_new_with_buffer(desc);
    // The builder and the text view hold references of their own, so the one from its creation can
    // go.
    g_object_unref(desc);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(tv), GTK_WRAP_WORD);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll, 320, 80);
    gtk_container_add(GTK_CONTAINER(scroll), tv);
    add("Description:", scroll, "");
    // The marker types the style model turns into style and text types.
    GtkWidget* type = gtk_combo_box_text_new();
    for (const char* t : {"sectionpara", "versepara", "otherpara", "title", "header", "introduction", "list", "char",
                          "introchar", "listchar", "footnotechar", "crossreferencechar", "cell", "footnote",
                          "crossreference", "milestone", "standalone"})
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(type), t, t);
    add("Type:", type, "fcb_styModsType");
    GtkWidget* msg = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(msg), 0);
    gtk_grid_attach(GTK_GRID(grid), msg, 0, row++, 2, 1);
    expose(m, msg, "l_styModsMessage");
    // The name follows a typed marker; a key that cannot be taken is told
    // at once and OK waits for a good one.
    g_signal_connect(
        marker, "changed", G_CALLBACK(+[](GtkEditable* e, GtkViewModel* v) {
            const std::string typed = gtk_entry_get_text(GTK_ENTRY(e));
            const std::string key = markerKey(typed);
            // The entry's sensitivity carries the mode: markerDialog enables it for adding and
            // disables it for editing, and must do so before it sets the marker's text.
            const bool adding = gtk_widget_get_sensitive(GTK_WIDGET(e));
            if (adding && !key.empty())
                v->set("t_styName", Value(nameForTypedMarker(v->get("t_styName").text(), key)), -1, false, false);
            // An empty key shows no message, as nothing has been typed yet, but the test below
            // still keeps OK disabled.
            const std::string problem =
                key.empty() || !v->styleEditor ? "" : markerKeyProblem(*v->styleEditor, key, adding);
            v->set("l_styModsMessage", Value(problem), -1, false, false);
            if (GtkWidget* d = v->widget("dlg_styModsdialog"))
                gtk_dialog_set_response_sensitive(GTK_DIALOG(d), GTK_RESPONSE_OK, problem.empty() && !key.empty());
        }),
        &m);
    // Shows the contents and not the dialog, which stays hidden until it is run.
    gtk_widget_show_all(grid);
    return dlg;
}

} // namespace

// Fills the reused dialog, runs it and applies the answer. Each field must be set on every call,
// since it still holds what the last use left in it.
void markerDialog(GtkViewModel& m, bool adding)
{
    if (!m.styleEditor || refusedWhileLocked(m))
        return;
    StyleEditor& se = *m.styleEditor;
    const std::string shown = se.marker.value_or("p");
    GtkWidget* dlg = markerDialogOf(m);
    const MarkerFields f = markerFields(se, shown, adding);
    gtk_window_set_title(GTK_WINDOW(dlg), (adding ? _("Add a Marker") : _("Edit the Marker")).c_str());
    gtk_widget_set_sensitive(m.widget("t_styMarker"), adding);
    m.set("t_styEndMarker", Value(f.endMarker), -1, false, false);
    m.set("t_styName", Value(f.name), -1, false, false);
    m.set("txbf_styDesc", Value(f.description), -1, false, false);
    GtkComboBox* type = GTK_COMBO_BOX(m.widget("fcb_styModsType"));
    // A type outside the list gets a row of its own, as in showField, so that pressing OK does not
    // lose it. An empty type clears the choice left from the last use.
    if (!f.type.empty() && !gtk_combo_box_set_active_id(type, f.type.c_str())) {
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(type), f.type.c_str(), f.type.c_str());
        gtk_combo_box_set_active_id(type, f.type.c_str());
    } else if (f.type.empty())
        gtk_combo_box_set_active(type, -1);
    gtk_widget_set_sensitive(GTK_WIDGET(type), adding || !toolkitCategory(shown));
    // Set after the entry's sensitivity and the name, both of which its change handler reads.
    m.set("t_styMarker", Value(f.marker), -1, false, false);
    m.set("l_styModsMessage", Value(""), -1, false, false);
    // Comes after the marker's text, whose handler also sets this state. Adding starts with OK
    // disabled until a usable marker is typed; editing starts with a marker that exists.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dlg), GTK_RESPONSE_OK, !adding);
    const int response = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    if (response != GTK_RESPONSE_OK)
        return;
    MarkerFields answer;
    // When editing, the marker is the one the dialog was opened for, not the text of the disabled
    // entry.
    answer.marker = adding ? m.get("t_styMarker").text() : shown;
    answer.endMarker = m.get("t_styEndMarker").text();
    answer.name = m.get("t_styName").text();
    answer.description = m.get("txbf_styDesc").text();
    // Null when no row is chosen, which becomes an empty type.
    const char* t = gtk_combo_box_get_active_id(type);
    answer.type = t ? t : "";
    const std::string key = markerKey(answer.marker);
    if (key.empty())
        return;
    // The typing handler's check is repeated on the final key. The dialog is already hidden, so a
    // problem goes to the status line.
    if (const std::string problem = markerKeyProblem(se, key, adding); !problem.empty()) {
        m.doStatus(problem);
        return;
    }
    if (applyMarkerFields(se, shown, answer, adding).empty())
        return;
    // Made current before the refill, so that fillStyleList looks for the new row.
    se.marker = key;
    fillStyleList(m);
    selectStyleMarker(m, key);
    // Called directly as well, because an active filter can hide the new row; nothing is then
    // selected and no selection signal would fill the form.
    editMarker(m);
}

} // namespace qs::window
