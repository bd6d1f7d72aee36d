/*
 * Reads and writes the values of widgets of many kinds through one pair of functions, getWidgetVal
 * and setWidgetVal, which pick the widget's kind by the prefix of its id. The prefix mostly
 * decides the cast as well, so an id has to fit its widget. Combo boxes go through comboCell,
 * comboSet and chooseRow. Font buttons keep their value as data attached to the button, apart from
 * the label they show, and spin buttons have their typed text committed before they are read.
 */
#include "ui/widgetvalue.h"

#include "inkstave/text.h"
#include "services/utils.h"
#include "ui/fontlabel.h"

#include <cmath>

namespace qs {

namespace {

// The key under which setFontButton stores the font and fontButtonValue finds it.
const char* const kFontInfo = "font_info";

bool has(const std::string& wid, const char* prefix)
{
    return inkstave::startsWith(wid, prefix);
}

// Names the widget in error messages: its builder name when it has one, otherwise its type name.
std::string widgetName(GObject* w)
{
    if (GTK_IS_BUILDABLE(w))
        if (const char* n = gtk_buildable_get_name(GTK_BUILDABLE(w)))
            return n;
    return G_OBJECT_TYPE_NAME(w);
}

// The text of a combo's active row in a column (the entry-text column when
// col is below 0), or nothing.
std::optional<std::string> comboCell(GtkComboBox* cb, int col)
{
    GtkTreeModel* model = gtk_combo_box_get_model(cb);
    GtkTreeIter it;
    // Without an active row a combo with an entry still has a value, the text typed into it,
    // whatever column was asked for.
    if (!gtk_combo_box_get_active_iter(cb, &it)) {
        if (gtk_combo_box_get_has_entry(cb))
            return std::string(gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(cb)))));
        return std::nullopt;
    }
    if (!model)
        return std::nullopt;
    if (col < 0)
        col = gtk_combo_box_get_entry_text_column(cb);
    // The entry-text column is itself -1 when none was set, so the lower bound is checked after
    // the replacement too.
    if (col < 0 || col >= gtk_tree_model_get_n_columns(model))
        return std::nullopt;
    GValue v = G_VALUE_INIT;
    gtk_tree_model_get_value(model, &it, col, &v);
    std::optional<std::string> out;
    // A null string reads as "", and a whole number as its digits; a column of another type gives
    // nothing.
    if (G_VALUE_HOLDS_STRING(&v))
        out = std::string(g_value_get_string(&v) ? g_value_get_string(&v) : "");
    else if (G_VALUE_HOLDS_INT(&v))
        out = std::to_string(g_value_get_int(&v));
    g_value_unset(&v);
    return out;
}

// Makes the first row whose text equals the value the active one, so of equal rows the upper one
// wins. Without a match the value goes into the entry; a combo that has none keeps its row. Number
// columns, which comboCell can read, never match here.
void comboSet(GtkComboBox* cb, int col, const std::string& value)
{
    GtkTreeModel* model = gtk_combo_box_get_model(cb);
    if (col < 0)
        col = gtk_combo_box_get_entry_text_column(cb);
    GtkTreeIter it;
    if (model && col >= 0 && col < gtk_tree_model_get_n_columns(model) && gtk_tree_model_get_iter_first(model, &it))
        do {
            GValue v = G_VALUE_INIT;
            gtk_tree_model_get_value(model, &it, col, &v);
            // The comparison has to come before g_value_unset, which frees the string it looks at.
            const bool match = G_VALUE_HOLDS_STRING(&v) && g_value_get_string(&v) && value == g_value_get_string(&v);
            g_value_unset(&v);
            if (match) {
                gtk_combo_box_set_active_iter(cb, &it);
                return;
            }
        } while (gtk_tree_model_iter_next(model, &it));
    if (gtk_combo_box_get_has_entry(cb))
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(cb))), value.c_str());
}

std::string textOf(const Value& v)
{
    return v.absent() ? std::string() : v.text();
}

// Chooses the row of a value; a missing value chooses the row that stands
// for none (the id ""), or no row when the list has none.
void chooseRow(GtkComboBox* cb, const Value& value)
{
    // When no row has this id the call changes nothing, and the earlier row stays active.
    if (!value.absent())
        gtk_combo_box_set_active_id(cb, value.text().c_str());
    else if (!gtk_combo_box_set_active_id(cb, ""))
        gtk_combo_box_set_active(cb, -1);
}

} // namespace

// Gives the default whenever v stays empty: for an unknown prefix, a combo without a usable row, a
// missing tooltip or a font button without a font. No prefix in the chain is the beginning of
// another, since each ends in its underscore, so the order of the tests does not matter.
Value getWidgetVal(const std::string& wid, GObject* w, const Value& dflt, bool, int sub)
{
    std::optional<Value> v;
    if (has(wid, "ecb_")) {
        if (auto s = comboCell(GTK_COMBO_BOX(w), sub))
            v = Value(*s);
    } else if (has(wid, "fcb_")) {
        // From 0 on, sub names a model column to read; below 0 the value is the active row's id.
        if (sub >= 0) {
            if (auto s = comboCell(GTK_COMBO_BOX(w), sub))
                v = Value(*s);
        } else if (const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(w)))
            v = Value(std::string(id));
    } else if (has(wid, "t_"))
        v = Value(std::string(gtk_entry_get_text(GTK_ENTRY(w))));
    else if (has(wid, "txbf_")) {
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(w), &a, &b);
        char* t = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(w), &a, &b, TRUE);
        v = Value(std::string(t));
        g_free(t);
    } else if (has(wid, "f_"))
        v.reset();
    else if (has(wid, "c_"))
        v = Value(static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))));
    else if (has(wid, "s_")) {
        // A number typed and not yet committed (no Return, the focus still
        // in the field) is the field's value for whoever reads it.
        if (GTK_IS_SPIN_BUTTON(w))
            commitSpinButton(GTK_SPIN_BUTTON(w));
        // The prefix "s_" covers both spin buttons and ranges such as sliders, so the type is
        // checked here.
        const double x =
            GTK_IS_SPIN_BUTTON(w) ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(w)) : gtk_range_get_value(GTK_RANGE(w));
        v = Value(f2s(x));
    } else if (has(wid, "btn_")) {
        // The value of such a button is its tooltip text, the same place setWidgetVal writes it
        // to. GTK returns a new string, which has to be freed.
        if (char* t = gtk_widget_get_tooltip_text(GTK_WIDGET(w))) {
            v = Value(std::string(t));
            g_free(t);
        }
    } else if (has(wid, "bl_")) {
        if (auto f = fontButtonValue(GTK_WIDGET(w)))
            v = Value(*f);
    } else if (has(wid, "lb_")) {
        // Takes the label as it was set, with any markup or mnemonic underscores, whereas "l_"
        // below takes the text as displayed.
        if (GTK_IS_LABEL(w))
            v = Value(std::string(gtk_label_get_label(GTK_LABEL(w))));
        else if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)))
            v = Value(std::string(gtk_button_get_label(GTK_BUTTON(w))));
    } else if (has(wid, "l_"))
        v = Value(std::string(gtk_label_get_text(GTK_LABEL(w))));
    else if (has(wid, "col_")) {
        GdkRGBA c;
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(w), &c);
        char* t = gdk_rgba_to_string(&c);
        v = Value(std::string(t));
        g_free(t);
    } else if (has(wid, "nbk_"))
        v = Value(gtk_notebook_get_current_page(GTK_NOTEBOOK(w)));
    return v ? *v : dflt;
}

// The whole choice stands inside the try, so that any standard exception, from a conversion or
// from the colour check, reaches the caller as a WidgetValueError that names the widget.
void setWidgetVal(const std::string& wid, GObject* w, const Value& value, bool useMarkup, int sub)
{
    try {
        if (has(wid, "ecb_"))
            comboSet(GTK_COMBO_BOX(w), sub, textOf(value));
        else if (has(wid, "fcb_")) {
            if (sub >= 0)
                comboSet(GTK_COMBO_BOX(w), sub, textOf(value));
            else
                chooseRow(GTK_COMBO_BOX(w), value);
        } else if (has(wid, "t_"))
            gtk_entry_set_text(GTK_ENTRY(w), textOf(value).c_str());
        else if (has(wid, "txbf_")) {
            const std::string t = textOf(value);
            gtk_text_buffer_set_text(GTK_TEXT_BUFFER(w), t.c_str(), static_cast<int>(t.size()));
        } else if (has(wid, "f_"))
            gtk_font_chooser_set_font(GTK_FONT_CHOOSER(w), textOf(value).c_str());
        else if (has(wid, "c_")) {
            // Of the texts only "true" in any letter case switches the button on, so "1" or "yes"
            // switches it off; a value that is no text counts by being set.
            const bool on = value.isText() ? inkstave::asciiLower(value.asText()) == "true" : value.isSet();
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
        } else if (has(wid, "s_")) {
            // A missing value and an empty text both stand for 0; the widget then limits the
            // number to its own range.
            const double x = (value.absent() || (value.isText() && value.asText().empty())) ? 0.0 : value.number();
            if (GTK_IS_SPIN_BUTTON(w))
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), x);
            else
                gtk_range_set_value(GTK_RANGE(w), x);
        } else if (has(wid, "btn_"))
            gtk_widget_set_tooltip_text(GTK_WIDGET(w), textOf(value).c_str());
        else if (has(wid, "bl_")) {
            // A missing or empty value leaves f empty, which clears the stored font and brings
            // back the "Set Font..." label.
            std::optional<FontRef> f;
            if (!value.absent() && !value.text().empty())
                f = FontRef::fromConfig(value.text());
            setFontButton(GTK_WIDGET(w), f);
        } else if (has(wid, "lb_")) {
            if (GTK_IS_LABEL(w))
                gtk_label_set_label(GTK_LABEL(w), textOf(value).c_str());
            else
                gtk_button_set_label(GTK_BUTTON(w), textOf(value).c_str());
        } else if (has(wid, "l_")) {
            // Only this prefix heeds useMarkup; with it the text must be valid Pango markup, so a
            // plain & has to be escaped.
            if (useMarkup)
                gtk_label_set_markup(GTK_LABEL(w), textOf(value).c_str());
            else
                gtk_label_set_text(GTK_LABEL(w), textOf(value).c_str());
        } else if (has(wid, "col_")) {
            GdkRGBA c;
            // The check comes before the widget is touched, so a text that is no colour leaves the
            // old colour in place.
            if (!gdk_rgba_parse(&c, textOf(value).c_str()))
                throw std::invalid_argument("'" + textOf(value) + "' is no colour");
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(w), &c);
        } else if (has(wid, "nbk_"))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(w), static_cast<int>(value.number()));
    } catch (const std::exception& e) {
        throw WidgetValueError("Setting " + widgetName(w) + ", " + e.what());
    }
}

// Sets the stored value and the visible label together, so that they cannot drift apart. The
// button owns the string: the deleter runs when another font replaces it or the button goes away.
void setFontButton(GtkWidget* btn, const std::optional<FontRef>& font)
{
    g_object_set_data_full(G_OBJECT(btn), kFontInfo, font ? new std::string(font->asConfig()) : nullptr,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    gtk_button_set_label(GTK_BUTTON(btn), fontButtonLabel(font).c_str());
}

std::optional<std::string> fontButtonValue(GtkWidget* btn)
{
    // Hands out a copy, so the result stays good after the button gets another font.
    if (auto* s = static_cast<std::string*>(g_object_get_data(G_OBJECT(btn), kFontInfo)))
        return *s;
    return std::nullopt;
}

void commitSpinButton(GtkSpinButton* spin)
{
    if (!spin)
        return;
    // The field shows its value as the toolkit formats it (the locale's
    // own printf form); any other text was typed.
    gchar* shown =
        g_strdup_printf("%0.*f", static_cast<int>(gtk_spin_button_get_digits(spin)), gtk_spin_button_get_value(spin));
    // Untouched fields are left alone because the text may be rounded: 0.126 with two digits shows
    // as 0.13, and an update would store 0.13. A typed "1.5" where "1.50" was shown counts as
    // typed, but its update yields the same value.
    const bool typed = std::string(gtk_entry_get_text(GTK_ENTRY(spin))) != shown;
    g_free(shown);
    if (typed)
        gtk_spin_button_update(spin);
}

GtkWidget* makeSpinButton(double mini, double maxi, double start, double step, double page)
{
    // The last argument, the page size, has to be 0, because GTK takes it off the upper limit and
    // maxi could not be reached otherwise.
    GtkAdjustment* adj = gtk_adjustment_new(0, mini, maxi, step, page, 0);
    (void)start;
    // The step serves as the climb rate too, and 0 digits make the field show whole numbers.
    return gtk_spin_button_new(adj, step, 0);
}

} // namespace qs
