/*
 * Fills the gr_texoptions grid with one row for each option of the TeXpert table that has no
 * widget elsewhere, grouped under expanders, and marks the label of an option whose value differs
 * from its default. The widgets of a row are exposed to the view's builder under ids built from
 * the option, and the handlers use those ids to get from a widget back to its option and label.
 * The file-wide building flag and the view's loadingConfig keep changes made by the program from
 * being reported as edits.
 */
#include "mainwindow/settings/detail/texpertpage.h"

#include "core/texpert.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/preview/previewcontrol.h"

#include <gtk/gtk.h>

#include <map>

namespace qs::window {

namespace {

// Searches the table by widget id. Null means that no option uses the id, so callers must test the
// result.
const TeXpert::O* optionOf(const std::string& widgetId)
{
    for (const TeXpert::Entry& e : TeXpert::opts())
        if (e.widget == widgetId)
            return e.opt;
    return nullptr;
}

std::string defaultText(const TeXpert::O& o)
{
    // A number shows its whole tuple, not the default alone: entries 5, 1 and 9 give "(5, 1, 9)".
    // A choice shows the id of its first entry, the one its combo box starts with.
    switch (o.kind) {
    case TeXpert::Kind::Check:
        return o.checkDefault ? "True" : "False";
    case TeXpert::Kind::Number: {
        std::string out = "(";
        for (std::size_t i = 0; i < o.numbers.size(); ++i)
            out += (i ? ", " : "") + o.numbers[i];
        return out + ")";
    }
    case TeXpert::Kind::Choice:
        return o.choices.empty() ? "" : o.choices.front().first;
    }
    return "";
}

bool sameValue(const TeXpert::O& o, const Value& a, const Value& b)
{
    // Numbers are compared after parsing, so 12 and 12.0 are equal. If either side does not parse,
    // the values count as different.
    if (o.kind == TeXpert::Kind::Number) {
        const auto x = a.tryNumber(), y = b.tryNumber();
        return x && y && *x == *y;
    }
    if (o.kind == TeXpert::Kind::Check)
        return a.isSet() == b.isSet();
    return a.text() == b.text();
}

void addClass(GtkWidget* w, const char* cls, bool on)
{
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    if (on)
        gtk_style_context_add_class(ctx, cls);
    else
        gtk_style_context_remove_class(ctx, cls);
}

// Set while the page is built: showing a stored value changes nothing.
bool building = false;

void onOptionChanged(GtkWidget* w, GtkViewModel* m)
{
    // The label is updated even during loading, so that its mark fits the loaded value; only a
    // change outside loading and building is reported to the view.
    const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(w));
    changeTeXLabel(*m, id);
    if (!m->loadingConfig && !building)
        m->changed();
}

// A click on a changed number's label sets the number back to its default.
gboolean onLabelReleased(GtkWidget* box, GdkEventButton*, GtkViewModel* m)
{
    // Only the prefix changes: evb_abc gives s_abc here and l_abc below, so the three widgets of a
    // number must share one ident.
    const std::string id = "s_" + std::string(gtk_buildable_get_name(GTK_BUILDABLE(box))).substr(4);
    GtkWidget* label = m->widget("l_" + id.substr(2));
    GtkWidget* spin = m->widget(id);
    const TeXpert::O* o = optionOf(id);
    if (!label || !spin || !o || !gtk_widget_get_sensitive(spin) ||
        !gtk_style_context_has_class(gtk_widget_get_style_context(label), "changed"))
        return FALSE;
    // This emits value-changed, so onOptionChanged clears the mark and reports the change; neither
    // has to be done here.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), o->defaultNumber());
    return TRUE;
}

void expose(GtkViewModel& m, const std::string& id, GtkWidget* w)
{
    // The buildable name lets a handler read the id from the widget, and exposing it lets the
    // builder find the widget by that id. Both directions are used.
    gtk_buildable_set_name(GTK_BUILDABLE(w), id.c_str());
    gtk_builder_expose_object(m.builder, id.c_str(), G_OBJECT(w));
}

} // namespace

void changeTeXLabel(GtkViewModel& m, const std::string& widgetId)
{
    const TeXpert::O* o = optionOf(widgetId);
    // The part up to the first underscore is replaced, so s_abc leads to l_abc. An id without an
    // underscore is taken whole, because npos + 1 wraps to 0.
    GtkWidget* label = m.widget("l_" + widgetId.substr(widgetId.find('_') + 1));
    if (!o || !label)
        return;
    addClass(label, "changed", !sameValue(*o, m.get(widgetId), o->defaultValue()));
}

void setupTeXOptions(GtkViewModel& m)
{
    GtkWidget* page = m.widget("gr_texoptions");
    // An existing expander for the first group means the page has been built. The group list must
    // not be empty, since its front is taken unchecked.
    if (!page || !GTK_IS_GRID(page) || m.widget("ex_texpert" + TeXpert::groups().front().code))
        return;
    building = true;
    std::map<std::string, GtkWidget*> grids;
    std::map<std::string, int> rows;
    int pageRow = 0;
    for (const TeXpert::Entry& e : TeXpert::opts()) {
        const TeXpert::O& o = *e.opt;
        // An option whose widget another page already has is set there.
        if (m.object(e.widget))
            continue;
        // The expander is made at the group's first option that gets a row, so a group whose
        // options all stand on other pages leaves no empty expander.
        if (!grids.count(o.group)) {
            // A group code missing from the group list serves as its own title.
            std::string title = o.group;
            for (const auto& g : TeXpert::groups())
                if (g.code == o.group)
                    title = g.title;
            gchar* markup = g_markup_printf_escaped("<span color='cornflower blue'><b>%s</b></span>", title.c_str());
            GtkWidget* head = gtk_label_new(nullptr);
            gtk_label_set_markup(GTK_LABEL(head), markup);
            g_free(markup);
            gtk_widget_set_halign(head, GTK_ALIGN_START);
            gtk_widget_set_margin_top(head, 9);
            gtk_widget_set_margin_bottom(head, 9);
            GtkWidget* ex = gtk_expander_new(nullptr);
            gtk_expander_set_label_widget(GTK_EXPANDER(ex), head);
            gtk_widget_set_hexpand(ex, TRUE);
            gtk_widget_set_vexpand(ex, FALSE);
            GtkWidget* grid = gtk_grid_new();
            gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
            gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
            gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
            gtk_style_context_add_class(gtk_widget_get_style_context(grid), "grid");
            gtk_container_add(GTK_CONTAINER(ex), grid);
            gtk_grid_attach(GTK_GRID(page), ex, 0, pageRow++, 3, 1);
            expose(m, "ex_texpert" + o.group, ex);
            expose(m, "gr_texpert" + o.group, grid);
            grids[o.group] = grid;
        }
        // The tooltip text is also a search key further down, so changing its form changes what a
        // search can match.
        const std::string tip = o.key + ":\t[" + defaultText(o) + "]\n\n" + o.descr;
        GtkWidget* label = gtk_label_new((o.name + ":").c_str());
        gtk_widget_set_halign(label, GTK_ALIGN_END);
        gtk_widget_set_tooltip_text(label, tip.c_str());
        expose(m, "l_" + o.ident, label);
        GtkWidget* labelCell = label;
        GtkWidget* w = nullptr;
        const char* signal = nullptr;
        switch (o.kind) {
        case TeXpert::Kind::Check:
            w = gtk_check_button_new();
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), o.checkDefault);
            signal = "clicked";
            break;
        case TeXpert::Kind::Number: {
            // Entries 1 to 5 are read unchecked as minimum, maximum, step, page step and decimals,
            // so a number option needs six entries. An entry that does not parse counts as 0.
            auto num = [&](int i) { return Value(o.numbers[i]).tryNumber().value_or(0); };
            // GTK requires a step other than zero, so 0 or less becomes 1. Entries 1, 20, 0.5, 2
            // and 1 give a range from 1 to 20 in steps of 0.5, pages of 2 and one decimal.
            w = gtk_spin_button_new_with_range(num(1), num(2), num(3) > 0 ? num(3) : 1);
            gtk_spin_button_set_increments(GTK_SPIN_BUTTON(w), num(3) > 0 ? num(3) : 1, num(4));
            // Comes after the constructor, which derives its own digits from the step. A negative
            // count becomes 0 before the unsigned cast.
            gtk_spin_button_set_digits(GTK_SPIN_BUTTON(w), guint(std::max(0.0, num(5))));
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), o.defaultNumber());
            signal = "value-changed";
            // A label has no window of its own to receive button events, so the event box catches
            // the click for it.
            labelCell = gtk_event_box_new();
            gtk_container_add(GTK_CONTAINER(labelCell), label);
            expose(m, "evb_" + o.ident, labelCell);
            g_signal_connect(labelCell, "button-release-event", G_CALLBACK(onLabelReleased), &m);
            break;
        }
        case TeXpert::Kind::Choice:
            w = gtk_combo_box_text_new();
            for (const auto& [id, text] : o.choices)
                gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), id.c_str(), text.c_str());
            gtk_combo_box_set_active(GTK_COMBO_BOX(w), 0);
            break;
        }
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_widget_set_tooltip_text(w, tip.c_str());
        // A value read before the page existed stands.
        const Value stored = m.get(e.widget, Value(), -1, true);
        expose(m, e.widget, w);
        // Restored before the signal is connected, so onOptionChanged does not run for it; the
        // label is brought up to date by the direct call below.
        if (!stored.absent())
            m.set(e.widget, stored, -1, true, false);
        if (signal)
            g_signal_connect(w, signal, G_CALLBACK(onOptionChanged), &m);
        GtkWidget* grid = grids[o.group];
        const int row = rows[o.group]++;
        gtk_grid_attach(GTK_GRID(grid), labelCell, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), w, 1, row, 1, 1);
        changeTeXLabel(m, e.widget);
        const std::string found = o.kind == TeXpert::Kind::Check ? "l_" + o.ident : e.widget;
        m.finddata[inkstave::asciiLower(tip)] = {found, 1};
        // A later option with the same lower-case name replaces this entry.
        m.finddata[inkstave::asciiLower(o.name)] = {found, 4};
        m.widgetnames[found] = o.name;
        m.allControls.push_back(e.widget);
    }
    building = false;
    // The preview's own options show at once in its overlays, wherever
    // their widget stands (some are on other pages).
    for (const TeXpert::Entry& e : TeXpert::opts())
        if (GObject* w = m.object(e.widget); w && e.opt->group == "PRV" && GTK_IS_SPIN_BUTTON(w))
            g_signal_connect_after(w, "value-changed", G_CALLBACK(+[](GtkSpinButton*, GtkViewModel* v) {
                                       // Tested at each signal, because the preview may be absent
                                       // when the value changes.
                                       if (v->preview)
                                           v->preview->onPreviewOptionChanged();
                                   }),
                                   &m);
    gtk_widget_show_all(page);
}

} // namespace qs::window
