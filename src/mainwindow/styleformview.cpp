// The widgets of the style form (see styleform.h): made from the key map,
// filled for the selected marker, and storing each change of a field.
#include "inkstave/text.h"
#include "mainwindow/gtkview.h"
#include "mainwindow/styleform.h"
#include "mainwindow/stylelist.h"
#include "services/colours.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "ui/widgetvalue.h"

#include <gtk/gtk.h>

#include <iostream>

namespace qs::window {

namespace {

// What a signal handler needs to find its field again. Each connection owns its own copy and
// deletes it when the closure goes, but the view is only pointed to and must outlive the widgets.
// For reset buttons the widget member holds the id of the marked label, not that of the field.
struct FieldSignal {
    GtkViewModel* m;
    std::string key, widget;
};

// One flag for each view, false at first use. While it is true, itemChanged ignores signals, so
// filling the form does not store the shown values as edits. The reference stays valid when other
// views are added, because map nodes do not move.
bool& loading(GtkViewModel& m)
{
    static std::map<GtkViewModel*, bool> flags;
    return flags[&m];
}

void expose(GtkViewModel& m, GtkWidget* w, const std::string& id)
{
    gtk_buildable_set_name(GTK_BUILDABLE(w), id.c_str());
    gtk_builder_expose_object(m.builder, id.c_str(), G_OBJECT(w));
}

void setMark(GtkViewModel& m, const std::string& id, bool on)
{
    // Fields without a marked id pass an empty string, which ends here without a lookup.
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
    // The colour is expected as one leading character and six digits: xFF8000 becomes #ff8000.
    // Text of another length is shown as black.
    std::string hex = "#" + (tex.size() == 7 ? tex.substr(1) : std::string("000000"));
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return _("Color:") + "\n" + hex;
}

// The pair spins' captions by their choice.
void pairCaption(GtkViewModel& m, const std::string& key, bool on)
{
    // Both the stored field and its underscore switch lead to the same caption; any other key is
    // taken as line spacing.
    if (key == "FontSize" || key == "_fontsize")
        m.set("l_styFontSize", Value(on ? _("Font Scale:") : _("Font Size\nFactor:")), -1, false, false);
    else
        m.set("l_styLineSpacing", Value(on ? _("Baseline:") : _("Line Spacing\nFactor:")), -1, false, false);
}

std::string widgetText(GtkViewModel& m, const std::string& id)
{
    GObject* o = m.object(id);
    if (!o)
        return "";
    // Check boxes are turned into the words True and False, the form in which the rest of this
    // code compares them. A missing object gives an empty text.
    const Value v = getWidgetVal(id, o, Value(""));
    if (inkstave::startsWith(id, "c_"))
        return v.isSet() ? "True" : "False";
    return v.text();
}

void showField(GtkViewModel& m, const StyleFormEntry& e, const FormValue& fv)
{
    GObject* o = m.object(e.widget);
    if (!o) {
        std::cerr << "Can't find widget " << e.widget << "\n";
        return;
    }
    std::optional<std::string> value = fv.value;
    // The shown value is the marker's own, else that of marker p, else the default of the key map.
    // Switches with an underscore key and the marker name do not take p's value, since they
    // describe the selected marker itself.
    if (!value && m.styleEditor && e.key[0] != '_' && e.key != "Marker")
        value = formValue(*m.styleEditor, "p", e).value;
    if (!value && !e.dflt.empty())
        value = e.dflt;
    try {
        // The font is read from the style editor directly, because the button needs a FontRef and
        // not its text. The editor and its marker must be set here; editMarker checks both before
        // it calls.
        if (e.key == "font") {
            const auto f = m.styleEditor->getval(*m.styleEditor->marker, "font");
            setFontButton(GTK_WIDGET(o), f && std::holds_alternative<FontRef>(*f)
                                             ? std::optional<FontRef>(std::get<FontRef>(*f))
                                             : std::nullopt);
        } else if (inkstave::startsWith(e.widget, "col_")) {
            const std::string tex = value ? *value : "x000000";
            setWidgetVal(e.widget, o, Value(textocol(tex)));
            if (e.key == "Color")
                m.set("l_styColor", Value(colourLabel(tex)), -1, false, false);
        } else if (inkstave::startsWith(e.widget, "fcb_")) {
            const std::string id = value.value_or("");
            // A stored id that the list does not offer is appended and then selected. Otherwise
            // the box could not show it, and the field would hide what the style contains.
            if (GTK_IS_COMBO_BOX_TEXT(o) && !id.empty() && !gtk_combo_box_set_active_id(GTK_COMBO_BOX(o), id.c_str())) {
                gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(o), id.c_str(), id.c_str());
                gtk_combo_box_set_active_id(GTK_COMBO_BOX(o), id.c_str());
            } else
                setWidgetVal(e.widget, o, Value(id));
        } else
            setWidgetVal(e.widget, o, value ? Value(*value) : Value(""));
    } catch (const std::exception& ex) {
        // A value that a widget cannot take is logged and the remaining fields are still filled.
        std::cerr << ex.what() << "\n";
    }
    // The mark rests on the marker's own value and its base, not on the fallback shown above, so a
    // value borrowed from p or from the defaults does not count as a change by itself.
    setMark(m, e.marked, formDiffers(fv.base, fv.value));
}

// True (with the status message) when the configuration is locked.
bool refusedWhileLocked(GtkViewModel& m)
{
    // The message is shown only when something is refused, so callers ask this last, after their
    // own checks for a selected marker.
    if (!m.configLocked())
        return false;
    m.doStatus(_("The configuration is locked: the style was not changed."));
    return true;
}

void itemChanged(GtkViewModel& m, const std::string& key, const std::string& wid)
{
    // Signals raised while editMarker fills the form end here, as do those that arrive before a
    // marker is selected.
    if (loading(m) || !m.styleEditor || !m.styleEditor->marker)
        return;
    StyleEditor& se = *m.styleEditor;
    // Copied, because editMarker can assign se.marker anew while this function still runs.
    const std::string marker = *se.marker;
    // A locked configuration keeps its styles: the form shows them again.
    if (refusedWhileLocked(m)) {
        editMarker(m);
        return;
    }
    const std::string value = widgetText(m, wid);
    // Size and line spacing are each stored according to a switch beside them, so the switch is
    // read together with the number. For other keys the flag is false and has no meaning.
    const bool pairOn = key == "FontSize"      ? m.get("c_styFontScale").isSet()
                        : key == "LineSpacing" ? m.get("c_styAbsoluteLineSpacing").isSet()
                                               : false;
    storeFormValue(se, marker, key, value, pairOn, m.get("s_linespacing").tryNumber().value_or(0));
    // These switches affect more than their own field, such as the captions of the number fields,
    // so the whole form is filled again. That also refreshes the marks, which is why the function
    // returns before the single mark below.
    if (key == "_publishable" || key == "_fontsize" || key == "_linespacing") {
        if (key == "_publishable")
            if (GtkWidget* tv = m.widget("tv_Styles")) {
                // The row's strike-through follows.
                GtkTreeModel* tm = nullptr;
                GtkTreeIter it;
                GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(tv));
                if (gtk_tree_selection_get_selected(sel, &tm, &it) && GTK_IS_TREE_MODEL_FILTER(tm)) {
                    GtkTreeIter child;
                    // The view shows a filtered model, but only the store beneath it can be
                    // written, so the row's position must first be translated to the store.
                    gtk_tree_model_filter_convert_iter_to_child_iter(GTK_TREE_MODEL_FILTER(tm), &child, &it);
                    // Column 3 holds the opposite of the switch: a marker that is not publishable
                    // gets true.
                    gtk_tree_store_set(GTK_TREE_STORE(gtk_tree_model_filter_get_model(GTK_TREE_MODEL_FILTER(tm))),
                                       &child, 3, value != "True", -1);
                }
            }
        editMarker(m);
        return;
    }
    if (key == "Color") {
        const std::string tex = coltotex(value);
        m.set("l_styColor", Value(colourLabel(tex)), -1, false, false);
        // Coloured text needs the colour option on.
        if (tex != "x000000" && !m.get("c_colorfonts").isSet()) {
            m.set("c_colorfonts", Value(true));
            m.doStatus(_("'Enable Colored Text' has now been turned on. (See Fonts+Script tab for details.)"));
        }
    }
    if (const StyleFormEntry* e = formEntryForKey(key))
        setMark(m, e->marked, formDiffers(formValue(se, marker, *e).base, formValue(se, marker, *e).value));
}

void wire(GtkViewModel& m, GObject* o, const StyleFormEntry& e)
{
    // The id prefix decides the signal. Fields with other prefixes, such as bl_ buttons and
    // labels, are not wired here, and the marker name is left out even if its prefix has a signal.
    const char* signal = inkstave::startsWith(e.widget, "s_")     ? "value-changed"
                         : inkstave::startsWith(e.widget, "c_")   ? "toggled"
                         : inkstave::startsWith(e.widget, "col_") ? "color-set"
                         : (inkstave::startsWith(e.widget, "t_") || inkstave::startsWith(e.widget, "fcb_")) ? "changed"
                                                                                                            : nullptr;
    if (!signal || e.key == "Marker")
        return;
    g_signal_connect_data(
        o, signal, G_CALLBACK(+[](GObject*, FieldSignal* f) { itemChanged(*f->m, f->key, f->widget); }),
        new FieldSignal{&m, e.key, e.widget}, [](gpointer p, GClosure*) { delete static_cast<FieldSignal*>(p); },
        G_CONNECT_DEFAULT);
}

// The prefix of the id decides the kind of widget, and the same prefixes drive wire, widgetText
// and showField. A new prefix must be added in each of them; here it falls through to a wrapping
// label.
GtkWidget* makeWidget(const StyleFormEntry& e)
{
    const std::string& id = e.widget;
    if (inkstave::startsWith(id, "s_")) {
        GtkWidget* s = makeSpinButton(e.lo, e.hi, 0, e.step, e.step * 10);
        // The decimals come from the key map and not from the step, so a field can show more or
        // fewer than its step suggests.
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
        const std::vector<std::string> ids =
            id == "fcb_styType" ? std::vector<std::string>{"Paragraph", "Character", "Note", "Milestone", "Standalone"}
                                : std::vector<std::string>{"Justified", "Left", "Center", "Right"};
        // The id stays the untranslated word, which is what gets stored; only the shown text is
        // translated.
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

void buildStyleForm(GtkViewModel& m)
{
    GtkWidget* grid = m.widget("gr_styForm");
    // The size field serves as the sign that the form exists, so a second call adds no rows and no
    // second set of handlers.
    if (!grid || !GTK_IS_GRID(grid) || m.object("s_styFontSize"))
        return;
    int row = 0;
    for (const StyleFormEntry& e : styleFormMap()) {
        GObject* existing = m.object(e.widget);
        GtkWidget* w = existing ? GTK_WIDGET(existing) : makeWidget(e);
        if (existing) {
            // A widget of the description moves into the form.
            g_object_ref(w);
            if (GtkWidget* parent = gtk_widget_get_parent(w))
                gtk_container_remove(GTK_CONTAINER(parent), w);
        } else
            expose(m, w, e.widget);
        // A check box carries its caption itself, so its row has nothing in the first column.
        if (!inkstave::startsWith(e.widget, "c_")) {
            GtkWidget* caption = gtk_label_new(_(e.caption).c_str());
            gtk_label_set_xalign(GTK_LABEL(caption), 1);
            // The caption takes the id that setMark looks up, so a changed field is marked on its
            // caption. If the field is marked itself, the id already belongs to the widget and
            // must not be given twice.
            if (!e.marked.empty() && e.marked != e.widget)
                expose(m, caption, e.marked);
            gtk_grid_attach(GTK_GRID(grid), caption, 0, row, 1, 1);
        }
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), w, 1, row, 1, 1);
        if (!e.marked.empty()) {
            // Beside a field that can differ from the base: back to the base.
            GtkWidget* reset = gtk_button_new_from_icon_name("edit-undo-symbolic", GTK_ICON_SIZE_BUTTON);
            gtk_widget_set_tooltip_text(reset, _("Reset to the base style's value").c_str());
            expose(m, reset, "btn_styReset_" + e.key);
            g_signal_connect_data(
                reset, "clicked", G_CALLBACK(+[](GtkButton*, FieldSignal* f) {
                    // The record carries the marked id, by which resetStyleField finds the entry
                    // again.
                    resetStyleField(*f->m, f->widget);
                    f->m->changed();
                }),
                new FieldSignal{&m, e.key, e.marked},
                [](gpointer p, GClosure*) { delete static_cast<FieldSignal*>(p); }, G_CONNECT_DEFAULT);
            gtk_grid_attach(GTK_GRID(grid), reset, 2, row, 1, 1);
        }
        ++row;
        if (existing)
            g_object_unref(w);
        wire(m, G_OBJECT(w), e);
    }
    // The delete and refresh buttons of the description go below the form.
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    const std::pair<const char*, const char*> actions[] = {{"btn_styDel", "Delete Marker"},
                                                           {"btn_styReset", "Drop Changes"}};
    for (const auto& [id, label] : actions)
        if (GtkWidget* b = m.widget(id)) {
            // The same care as above: the reference keeps the button alive between its old parent
            // and the new box.
            g_object_ref(b);
            if (GtkWidget* parent = gtk_widget_get_parent(b))
                gtk_container_remove(GTK_CONTAINER(parent), b);
            gtk_button_set_label(GTK_BUTTON(b), _(label).c_str());
            gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
            g_object_unref(b);
        }
    if (GObject* b = m.object("btn_styDel"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onStyleDel(*v); }), &m);
    if (GObject* b = m.object("btn_styReset"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onStyleRefresh(*v); }), &m);
    gtk_grid_attach(GTK_GRID(grid), buttons, 1, row++, 1, 1);
    gtk_widget_show_all(grid);
}

void editMarker(GtkViewModel& m)
{
    if (!m.styleEditor || !m.styleEditor->marker || !m.object("s_styFontSize"))
        return;
    StyleEditor& se = *m.styleEditor;
    // The marker is settled first, since formMarker may return another one than was selected; all
    // that follows uses the result.
    se.marker = formMarker(se, *se.marker);
    const std::string marker = *se.marker;
    bool& flag = loading(m);
    // The earlier state is kept and put back at the end, so a call made while the flag is already
    // up does not lower it too soon.
    const bool was = flag;
    flag = true;
    for (const StyleFormEntry& e : styleFormMap()) {
        const FormValue fv = formValue(se, marker, e);
        showField(m, e, fv);
        // An absent value compares unequal to True, so it gives the caption for a factor.
        if (e.key == "_fontsize" || e.key == "_linespacing")
            pairCaption(m, e.key, fv.value == "True");
    }
    // The size and line spacing of p cannot be edited here. The fields are switched back on for
    // every other marker, because the same widgets serve them all.
    const bool editable = marker != "p";
    for (const char* id : {"s_styFontSize", "s_styLineSpacing", "c_styAbsoluteLineSpacing"})
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_sensitive(w, editable);
    flag = was;
}

void resetStyleField(GtkViewModel& m, const std::string& markedId)
{
    if (!m.styleEditor || !m.styleEditor->marker)
        return;
    for (const StyleFormEntry& e : styleFormMap())
        if (e.marked == markedId) {
            // Only the first entry with this marked id is handled. A field without a base value
            // stays as it is.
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
    // The lock is tested last, so its message appears only when there is a marker to delete.
    if (!m.styleEditor || !m.styleEditor->marker || refusedWhileLocked(m))
        return;
    if (!deleteMarker(*m.styleEditor, *m.styleEditor->marker)) {
        m.doStatus(_("Only a marker this configuration added can be deleted."));
        return;
    }
    // The deleted marker must not stay selected, so p takes its place before editMarker reads the
    // selection.
    m.styleEditor->marker = "p";
    fillStyleList(m);
    editMarker(m);
}

void onStyleRefresh(GtkViewModel& m)
{
    if (!m.styleEditor || !m.styleEditor->marker || refusedWhileLocked(m))
        return;
    // The form is filled again only if refreshMarker reports success; otherwise the shown values
    // are left alone.
    if (refreshMarker(*m.styleEditor, *m.styleEditor->marker))
        editMarker(m);
}

} // namespace qs::window
