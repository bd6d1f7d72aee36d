// The border and image dialogs of the box styles (see sidebardialogs.h) and
// the handlers of the window that open and drive them.
#include "mainwindow/layout/sidebardialogs.h"

#include "core/picrights.h"
#include "core/value.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/layout/borderstyle.h"
#include "mainwindow/styles/styleform.h"
#include "mainwindow/styles/stylelist.h"
#include "services/base/datadir.h"
#include "services/colours.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/styles/styleditor.h"
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <set>

namespace qs::window {

namespace {

// The open border controller of each window (from filling its dialog until
// the dialog closes): the preview handlers reach it only then.
std::map<GtkViewModel*, BorderStyle*>& openBorders()
{
    // The values are borrowed pointers: BorderStyle::run adds its entry after filling the dialog
    // and must erase it before returning, because the controller usually lives on the stack of
    // sidebarBorderDialog and the handlers would otherwise reach a dead object.
    static std::map<GtkViewModel*, BorderStyle*> m;
    return m;
}

// Declared ahead because connectSidebarDialogs connects it, while its body stands further down
// with the other handlers.
void copyrightTextBufferChanged(GtkTextBuffer*, GtkViewModel* m);

// Set while a dialog is filled: the side checks then clear nothing.
bool filling = false;

// One check button per bit of BorderStyle::sides. run sets the checks from the bits and later
// builds the bits from the checks with this same table, so a side added here is both loaded and
// saved.
const std::array<std::pair<const char*, unsigned>, 6> kSideChecks{{{"c_sbBorder_top", Top},
                                                                   {"c_sbBorder_bot", Bottom},
                                                                   {"c_sbBorder_lhs", Left},
                                                                   {"c_sbBorder_rhs", Right},
                                                                   {"c_sbBorder_inn", Inner},
                                                                   {"c_sbBorder_out", Outer}}};

// The text of a style key, or nothing both when the key has no value and when it is explicitly
// unset, so callers need a single test for "no value of its own".
std::optional<std::string> styleText(const StyleEditor& se, const std::string& mkr, const std::string& key)
{
    const auto v = se.getval(mkr, key, std::nullopt, false, true);
    if (!v || std::holds_alternative<StyleUnset>(*v))
        return std::nullopt;
    return styleValueText(*v);
}

// Writes a widget without marking the configuration changed.
void put(GtkViewModel& m, const char* id, const Value& v)
{
    // An id the interface lacks is skipped, so the dialogs can fill their fields without testing
    // each widget.
    if (m.object(id))
        m.set(id, v, -1, false, false);
}

// A number's text as a spin button takes it.
Value numberValue(const std::string& text)
{
    // Text that is not a number is passed on as it stands instead of being replaced by zero.
    if (const auto d = parseNumber(text))
        return Value(*d);
    return Value(text);
}

// A missing or unreadable number counts as 0, which lets the preview calculate without testing
// every field.
double number(GtkViewModel& m, const char* id)
{
    return m.get(id).tryNumber().value_or(0);
}

bool checked(GtkViewModel& m, const char* id)
{
    GObject* o = m.object(id);
    // A missing widget counts as unchecked. Radio buttons pass the type test too, since
    // GtkRadioButton derives from GtkToggleButton, and the placement code relies on that.
    return o && GTK_IS_TOGGLE_BUTTON(o) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(o));
}

void setChecked(GtkViewModel& m, const char* id, bool on)
{
    if (GObject* o = m.object(id); o && GTK_IS_TOGGLE_BUTTON(o))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(o), on);
}

std::string activeId(GtkViewModel& m, const std::string& id)
{
    GObject* o = m.object(id);
    // GTK returns null when no row is active; the callers get "" for that, the same as for a
    // missing combo.
    const char* a = o && GTK_IS_COMBO_BOX(o) ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(o)) : nullptr;
    return a ? a : "";
}

// Chooses a combo's row by id; an id it lacks leaves no row chosen.
void setActiveId(GtkViewModel& m, const std::string& id, const std::optional<std::string>& row)
{
    GObject* o = m.object(id);
    if (!o || !GTK_IS_COMBO_BOX(o))
        return;
    // When no row has the id, GTK reports failure and leaves the active row alone, so the row has
    // to be cleared by hand; otherwise the choice of the previously edited style would still show.
    if (!row || !gtk_combo_box_set_active_id(GTK_COMBO_BOX(o), row->c_str()))
        gtk_combo_box_set_active(GTK_COMBO_BOX(o), -1);
}

// The id of a combo's first row ("" when it has none).
std::string firstRowId(GtkViewModel& m, const std::string& id)
{
    GObject* o = m.object(id);
    GtkTreeModel* model = o && GTK_IS_COMBO_BOX(o) ? gtk_combo_box_get_model(GTK_COMBO_BOX(o)) : nullptr;
    GtkTreeIter it;
    if (!model || !gtk_tree_model_get_iter_first(model, &it))
        return {};
    gchar* v = nullptr;
    // The model hands out a newly allocated copy of the string, which is why it is copied into r
    // and then freed.
    gtk_tree_model_get(model, &it, gtk_combo_box_get_id_column(GTK_COMBO_BOX(o)), &v, -1);
    std::string r = v ? v : "";
    g_free(v);
    return r;
}

// A style value the dialog did not have shows as its combo's first row (the
// macros' own choice without one); it stays unwritten unless another row is
// chosen.
std::optional<std::string> chosenRow(GtkViewModel& m, const std::string& id, const std::optional<std::string>& had)
{
    // With a first row "a": a style that had no value and still shows "a" gives nothing, so no key
    // is written; a style that had "b" and now shows "a" gives "a", since that is a real change. A
    // combo with no active row gives nothing in either case.
    const std::string a = activeId(m, id);
    if (a.empty() || (!had && a == firstRowId(m, id)))
        return std::nullopt;
    return a;
}

// Whole pixels of a size in points: never negative; a line that has a
// thickness shows at least one pixel wide.
int pixels(double v, bool line = false)
{
    // Written as a negated comparison so that a NaN also ends up as 0, together with zero and
    // negative sizes.
    if (!(v > 0))
        return 0;
    const int px = static_cast<int>(std::lround(v));
    // A size of 0.3 rounds to 0 and stays 0 for a padding, but becomes 1 for a line; 2.5 rounds up
    // to 3 for both. A line of thickness 0 has already returned 0 above.
    return line ? std::max(px, 1) : px;
}

// One colour rule per preview part, replaced at each update.
void paint(GtkWidget* w, const std::string& colour)
{
    // The provider is kept on the widget under this key, so a later update reloads it instead of
    // stacking one more provider at every change of the preview.
    auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(w), "qs-paint"));
    if (!css) {
        css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The widget's data takes over the reference made by gtk_css_provider_new and drops it
        // when the widget goes; the style context holds a reference of its own.
        g_object_set_data_full(G_OBJECT(w), "qs-paint", css, g_object_unref);
    }
    // The provider is attached to this widget's style context alone, so the "*" does not colour
    // its children. The colour must be in a form CSS accepts.
    const std::string rule = "* { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
}

// The motifs of the borders of ornaments, as the macros print them.
const std::map<std::string, MotifPath>& ornamentMotifs()
{
    // Read once, at the first drawing or lookup, and kept as long as the program runs. A file that
    // cannot be read leaves the text empty, and it is not tried again later.
    static const std::map<std::string, MotifPath> m = [] {
        std::string text;
        try {
            text = readFileBytes(dataDir() / "qsx2pdf" / "ornaments.tex");
        } catch (const std::exception&) {
        }
        return readOrnamentMotifs(text);
    }();
    return m;
}

// One motif in the square of side t with its top left corner at x, y.
void drawMotif(cairo_t* cr, const MotifPath& path, double x, double y, double t)
{
    cairo_save(cr);
    // The origin moves to the square's bottom left corner before the flip, so a motif drawn in a
    // unit square lands upright. With x = 10, y = 0 and t = 8, the motif's point (0, 0) falls on
    // (10, 8) and its point (1, 1) on (18, 0).
    cairo_translate(cr, x, y + t);
    cairo_scale(cr, t, -t); // the motif's y runs up
    for (const PathOp& o : path) {
        const auto& a = o.args;
        // The operators are the path letters of PDF; 'm' and 'l' use two arguments and 'c' six, so
        // the reader of the motifs must have supplied that many. Other letters are passed over.
        switch (o.op) {
        case 'm':
            cairo_move_to(cr, a[0], a[1]);
            break;
        case 'l':
            cairo_line_to(cr, a[0], a[1]);
            break;
        case 'c':
            cairo_curve_to(cr, a[0], a[1], a[2], a[3], a[4], a[5]);
            break;
        case 'h':
            cairo_close_path(cr);
            break;
        case 'f':
        case '*':
            // cairo_fill also clears the current path, so a motif with several fills paints each
            // group of outlines by itself, with its own fill rule.
            cairo_set_fill_rule(cr, o.op == '*' ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
            break;
        }
    }
    // Brings back the scale, the origin and the fill rule, so that the next motif starts from the
    // widget's own coordinates.
    cairo_restore(cr);
}

// A side of the preview's border of ornaments: its band in the fill colour,
// then as many whole motifs as fit, spread evenly along it, with the corner
// motif at the ends of the top and bottom where a left or right side meets
// them. The side's widget carries the motif's id ("qs-motif"), the colours
// and the corner flags; without an id it is drawn as a plain line.
gboolean drawOrnamentSide(GtkWidget* w, cairo_t* cr, gpointer)
{
    // The return value decides who draws: FALSE lets GTK go on to the widget's normal drawing,
    // which shows the background colour set by paint, while TRUE ends the drawing here.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qs-motif"));
    if (!id)
        return FALSE;
    const auto& motifs = ornamentMotifs();
    // An id without a motif falls back to motif "1"; when that is missing as well, the side stays
    // a plain line.
    auto found = motifs.find(id);
    if (found == motifs.end())
        found = motifs.find("1");
    if (found == motifs.end())
        return FALSE;
    const double W = gtk_widget_get_allocated_width(w), H = gtk_widget_get_allocated_height(w);
    // The direction is taken from the shape: a side of 100 by 8 pixels runs across with motifs 8
    // pixels square along a length of 100, and one of 8 by 100 runs down.
    const bool across = W >= H;
    const double t = across ? H : W, len = across ? W : H;
    if (t <= 0)
        return TRUE;
    // White and black stand ready before the parsing. ornamentSide stores both colour strings
    // whenever it stores an id, so neither lookup gives null at this point.
    GdkRGBA fill{1, 1, 1, 1}, ink{0, 0, 0, 1};
    gdk_rgba_parse(&fill, static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qs-fill")));
    gdk_rgba_parse(&ink, static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qs-ink")));
    gdk_cairo_set_source_rgba(cr, &fill);
    // The band is filled first because the motifs are painted over it in the ink colour; the other
    // way round the fill would cover them.
    cairo_paint(cr);
    gdk_cairo_set_source_rgba(cr, &ink);
    // Corners belong to the top and bottom sides alone, so a corner is not drawn a second time by
    // the upright side that meets it. Any non-null pointer counts as a set flag.
    const bool startCorner = across && g_object_get_data(G_OBJECT(w), "qs-corner-start");
    const bool endCorner = across && g_object_get_data(G_OBJECT(w), "qs-corner-end");
    // The motifs share what the corners leave free. For a length of 100, t = 8 and both corners, a
    // is 8 and b is 92, so 84 / 8 gives n = 10 whole motifs. The step is then 8.4, each motif is
    // centred in its step, and the first one starts at 8.2.
    const double a = startCorner ? t : 0, b = len - (endCorner ? t : 0);
    const int n = static_cast<int>(std::floor((b - a) / t));
    const auto corner = motifs.find("corner");
    // The corner squares are taken off the length whether or not a corner motif exists; without
    // one they show just the fill colour.
    if (corner != motifs.end()) {
        if (startCorner)
            drawMotif(cr, corner->second, 0, 0, t);
        if (endCorner)
            drawMotif(cr, corner->second, len - t, 0, t);
    }
    // The band is too short for a whole motif. The fill and the corners are already drawn, so the
    // drawing counts as done, and the division by n below is avoided.
    if (n <= 0)
        return TRUE;
    const double step = (b - a) / n;
    for (int i = 0; i < n; ++i) {
        const double at = a + i * step + (step - t) / 2;
        drawMotif(cr, found->second, across ? at : 0, across ? 0 : at, t);
    }
    return TRUE;
}

// Marks a side of the preview as drawn with ornaments (id not empty) or as
// a plain line, and redraws it.
void ornamentSide(GtkWidget* w, const std::string& id, const std::string& ink, const std::string& fill,
                  bool startCorner, bool endCorner)
{
    // The preview calls this at each refresh, so the mark makes sure the draw handler is connected
    // once per widget rather than once more every time.
    if (!g_object_get_data(G_OBJECT(w), "qs-ornament-draw")) {
        g_signal_connect(w, "draw", G_CALLBACK(drawOrnamentSide), nullptr);
        g_object_set_data(G_OBJECT(w), "qs-ornament-draw", w);
    }
    // Storing null removes the key and frees the earlier copy. This is how a side returns to a
    // plain line when the border kind changes away from ornaments.
    g_object_set_data_full(G_OBJECT(w), "qs-motif", id.empty() ? nullptr : g_strdup(id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(w), "qs-ink", g_strdup(ink.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(w), "qs-fill", g_strdup(fill.c_str()), g_free);
    // The widget's own pointer serves merely as a non-null flag; it is not owned, so no free
    // function goes with it.
    g_object_set_data(G_OBJECT(w), "qs-corner-start", startCorner ? w : nullptr);
    g_object_set_data(G_OBJECT(w), "qs-corner-end", endCorner ? w : nullptr);
    gtk_widget_queue_draw(w);
}

// Both the test and the message: a true result means the user has been told in the status line and
// the caller must leave the style alone.
bool refusedWhileLocked(GtkViewModel& m)
{
    if (!m.configLocked())
        return false;
    m.doStatus(_("The configuration is locked: the style was not changed."));
    return true;
}

// Shows every part of a dialog, whatever the interface level hid.
void showContent(GtkWidget* dlg)
{
    // This reaches all descendants, so parts that must stay hidden have to be hidden after this
    // call, as ImageStyle::run does with its frames and the border preview with its lines.
    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dlg)));
}

} // namespace

// The style keys of a border and the widgets that edit them. The prefix of the widget id picks the
// treatment in run: "col_" goes through the colour conversions, "fcb_" is a combo chosen by row
// id, and the rest are numbers. A new field needs one of these forms.
const std::array<BorderField, 14>& borderFields()
{
    static const std::array<BorderField, 14> f{{{"BorderStyle", "fcb_sbBorderStyle"},
                                                {"BorderRef", "fcb_sbBorderOrnament"},
                                                {"BorderWidth", "s_sbBorderWidth"},
                                                {"BorderLineWidth", "s_sbBorderLineWidth"},
                                                {"BoxTPadding", "s_sbBoxPadT"},
                                                {"BoxBPadding", "s_sbBoxPadB"},
                                                {"BoxLPadding", "s_sbBoxPadL"},
                                                {"BoxRPadding", "s_sbBoxPadR"},
                                                {"BorderTPadding", "s_sbBdrPadT"},
                                                {"BorderBPadding", "s_sbBdrPadB"},
                                                {"BorderLPadding", "s_sbBdrPadL"},
                                                {"BorderRPadding", "s_sbBdrPadR"},
                                                {"BorderColor", "col_sbBorderColor"},
                                                {"BorderFillColor", "col_sbBorderFillColor"}}};
    return f;
}

std::optional<BorderStyle> borderStyleFromStyle(const StyleEditor& se, const std::string& mkr)
{
    // Without a drawn side there is no border to load, and the caller starts from a default
    // BorderStyle instead.
    const unsigned sides = bordersFromStyle(styleText(se, mkr, "Border").value_or(""));
    if (!sides)
        return std::nullopt;
    BorderStyle b;
    b.sides = sides;
    // Every key gets an entry, an unset one holding nothing, so run can tell a value of the style
    // from a default shown by a combo.
    for (const auto& f : borderFields())
        b.fields[f.key] = styleText(se, mkr, f.key);
    return b;
}

// Fills the dialog from the fields, shows it, and takes the widgets back into the fields on OK. A
// cancelled dialog leaves fields and sides as they were and returns false, as does an interface
// without the dialog. The style itself is written later by toStyle.
bool BorderStyle::run(GtkViewModel& v)
{
    // The preview and padding methods work through this pointer and do nothing while it is null,
    // so it is set before anything can call them.
    view = &v;
    GtkWidget* dlg = v.widget("dlg_borders");
    if (!dlg)
        return false;
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    showContent(dlg);
    filling = true;
    for (const auto& f : borderFields()) {
        // A key that is absent and a key that holds nothing both mean the style has no value.
        const auto it = fields.find(f.key);
        std::optional<std::string> val = it == fields.end() ? std::nullopt : it->second;
        // A border the style does not draw yet starts as the macros draw
        // one: a plain black line round an unfilled (white) box.
        if (!val && f.key == std::string("BorderStyle") && activeId(v, f.widget).empty())
            val = "plain";
        // Colours are converted from the style's notation to the widget's. They are written even
        // when the style has none, white for the fill and black for the line, so that the colour
        // of the style edited before does not remain.
        if (inkstave::startsWith(f.widget, "col_"))
            put(v, f.widget,
                Value(textocol(val.value_or(f.key == std::string("BorderFillColor") ? "xFFFFFF" : "x000000"))));
        else if (inkstave::startsWith(f.widget, "fcb_")) {
            // Only BorderStyle can arrive here without a value and with a row already showing, and
            // that row is kept. The other combos show their first row, which chosenRow later reads
            // as "nothing chosen".
            if (val)
                setActiveId(v, f.widget, val);
            else if (f.key != std::string("BorderStyle"))
                setActiveId(v, f.widget, firstRowId(v, f.widget));
        } else if (val)
            put(v, f.widget, numberValue(*val));
    }
    // The filling flag must still be up here: with sides of Left and Inner, checking Inner would
    // otherwise make onBorderLineClicked clear Left again.
    for (const auto& [id, bit] : kSideChecks)
        setChecked(v, id, (sides & bit) != 0);
    filling = false;
    // Entered after the filling, so signals of half-filled widgets find no controller; the call
    // that follows then draws the preview once from the complete values.
    openBorders()[&v] = this;
    onSBborderSettingsChanged();
    // The dialog runs its own loop here. Meanwhile the widget handlers find this object through
    // openBorder and keep the preview up to date.
    const bool ok = ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK;
    if (ok) {
        for (const auto& f : borderFields()) {
            if (inkstave::startsWith(f.widget, "col_"))
                fields[f.key] = coltotex(v.get(f.widget).text());
            else if (inkstave::startsWith(f.widget, "fcb_")) {
                // The earlier value lets chosenRow tell a default first row from a chosen one. For
                // BorderStyle a present but empty text is passed, so that its first row is
                // returned like any other.
                const auto it = fields.find(f.key);
                const std::optional<std::string> had = it == fields.end() ? std::nullopt : it->second;
                // The border style is always written: a new border is drawn.
                fields[f.key] =
                    chosenRow(v, f.widget, f.key == std::string("BorderStyle") ? std::optional<std::string>("") : had);
            } else
                fields[f.key] = v.get(f.widget).text();
        }
        // Rebuilt from zero, so a side unchecked in the dialog loses its bit.
        sides = 0;
        for (const auto& [id, bit] : kSideChecks)
            if (checked(v, id))
                sides |= bit;
    }
    // Done for OK and cancel alike, before the object can go out of scope in the caller.
    openBorders().erase(&v);
    gtk_window_set_keep_above(GTK_WINDOW(dlg), FALSE);
    gtk_widget_hide(dlg);
    return ok;
}

// Fields without a value are passed over, which leaves the style's inherited values in force. The
// sides are written in any case, so unchecking all of them is stored too.
void BorderStyle::toStyle(StyleEditor& se, const std::string& mkr) const
{
    for (const auto& f : borderFields())
        if (const auto it = fields.find(f.key); it != fields.end() && it->second)
            se.setval(mkr, f.key, StyleValue(*it->second), false, std::nullopt, true);
    se.setval(mkr, "Border", StyleValue(borderToStyle(sides)));
}

// Redraws the preview from the widgets, not from the fields, which still hold the old values until
// OK. The steps depend on each other: the symmetrical paddings are evened out first, then read,
// then turned into sizes, and the colours and motifs come last.
void BorderStyle::onSBborderSettingsChanged()
{
    if (!view)
        return;
    GtkViewModel& m = *view;
    const std::string kind = activeId(m, "fcb_sbBorderStyle");
    // Controls with the same mask become usable together: 4 is the ornament chooser, 6 the inner
    // line and the fill colour, 7 the controls common to the border. borderControlSensitive
    // compares the mask with the chosen kind; the fill of the text box below uses 6 as well.
    static const std::pair<const char*, unsigned> masks[] = {
        {"lb_sbOrnamentsCatalog", 4}, {"fcb_sbBorderOrnament", 4}, {"lb_sbBorderWidth", 7},
        {"s_sbBorderWidth", 7},       {"lb_sbBorderColor", 7},     {"col_sbBorderColor", 7},
        {"lb_sbBorderLineWidth", 6},  {"s_sbBorderLineWidth", 6},  {"lb_sbBorderFillColor", 6},
        {"col_sbBorderFillColor", 6}, {"gr_bdrSides", 7},          {"fr_padding", 7},
        {"fr_previewBorder", 7}};
    for (const auto& [id, mask] : masks)
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_sensitive(w, borderControlSensitive(kind, mask));
    const double thickness = number(m, "s_sbBorderWidth");
    // The four values stand in the order top, bottom, left, right throughout: in the id lists, in
    // the call of borderPreview and in the overhang and padding it returns.
    std::array<double, 4> box{}, border{};
    const char* boxIds[] = {"s_sbBoxPadT", "s_sbBoxPadB", "s_sbBoxPadL", "s_sbBoxPadR"};
    const char* bdrIds[] = {"s_sbBdrPadT", "s_sbBdrPadB", "s_sbBdrPadL", "s_sbBdrPadR"};
    for (auto [ids, check, out] :
         {std::tuple{boxIds, "c_boxPadSymmetrical", &box}, std::tuple{bdrIds, "c_bdrPadSymmetrical", &border}}) {
        // With the check on, paddings of 6, 2, 4, 4 become 6, 6, 6, 6. Values that already agree
        // are not written, because a write can set off this same method through the spin button's
        // signal, and the comparison is what ends that chain.
        if (checked(m, check))
            for (int i = 1; i < 4; ++i)
                if (number(m, ids[i]) != number(m, ids[0]))
                    put(m, ids[i], Value(number(m, ids[0])));
        // Read after the evening out, so the preview shows the values that OK would save.
        for (int i = 0; i < 4; ++i)
            (*out)[i] = number(m, ids[i]);
    }
    const BorderPreview p = borderPreview(thickness, box, border);
    const bool top = checked(m, "c_sbBorder_top"), bottom = checked(m, "c_sbBorder_bot");
    // The preview shows a single box, so the inner side is drawn at its left and the outer side at
    // its right.
    const bool left = checked(m, "c_sbBorder_lhs") || checked(m, "c_sbBorder_inn");
    const bool right = checked(m, "c_sbBorder_rhs") || checked(m, "c_sbBorder_out");
    const bool dbl = kind == "double";
    // A band of ornaments thinner than a motif can be drawn in shows its
    // motif all the same (at 0.5 pt it would be a plain line).
    constexpr int kSmallestMotif = 8;
    // For ornaments a line of 3 pixels becomes 8 while one of 12 stays 12. Other kinds take the
    // rounded thickness, at least one pixel when it is above 0.
    const int line = kind == "ornaments" ? std::max(pixels(p.line, true), kSmallestMotif) : pixels(p.line, true);
    const int inner = pixels(number(m, "s_sbBorderLineWidth"), true);
    const std::string colour = m.get("col_sbBorderColor").text();
    // A part of no size is hidden (a shown one takes a pixel at least).
    auto size = [&](const char* id, int w, int h, std::optional<bool> shown = std::nullopt) {
        // A size of -1 means the widget's natural size in that direction and counts as "not zero"
        // in the test: (-1, 5) is shown and (-1, 0) hidden, unless the caller says outright
        // whether the part shows.
        if (GtkWidget* x = m.widget(id)) {
            gtk_widget_set_size_request(x, w, h);
            gtk_widget_set_visible(x, shown ? *shown : w != 0 && h != 0);
        }
    };
    // Lines: the box's sides; a double border's inner lines inside them.
    size("oT", -1, line, top);
    size("oB", -1, line, bottom);
    size("oL", line, -1, left);
    size("oR", line, -1, right);
    // The inner lines need both a double border and the side's own check, so an unchecked side
    // shows neither of its two lines.
    size("iT", -1, inner, dbl && top);
    size("iB", -1, inner, dbl && bottom);
    size("iL", inner, -1, dbl && left);
    size("iR", inner, -1, dbl && right);
    // The overhang of a negative box padding, the paddings, the text box.
    size("xT", -1, pixels(p.overhang[0]));
    size("xB", -1, pixels(p.overhang[1]));
    size("xL", pixels(p.overhang[2]), -1);
    size("xR", pixels(p.overhang[3]), -1);
    size("tT", -1, pixels(p.padding[0]));
    size("tB", -1, pixels(p.padding[1]));
    size("tL", pixels(p.padding[2]), -1);
    size("tR", pixels(p.padding[3]), -1);
    // Shown even when it has no size, because it is the part the others surround.
    size("e_box", pixels(p.boxWidth), pixels(p.boxHeight), true);
    // The inner lines stand the border paddings away from the outer ones.
    const int bT = pixels(border[0]), bB = pixels(border[1]), bL = pixels(border[2]), bR = pixels(border[3]);
    for (const char* id : {"oT", "oL", "oR", "oB"})
        if (GtkWidget* w = m.widget(id)) {
            gtk_widget_set_margin_top(w, 0);
            gtk_widget_set_margin_bottom(w, 0);
        }
    if (GtkWidget* w = m.widget("oL"))
        gtk_widget_set_margin_start(w, 0);
    if (GtkWidget* w = m.widget("oR"))
        gtk_widget_set_margin_end(w, 0);
    // The upright inner lines take the top margin too, so with bT = 4 all three begin 4 pixels
    // down. The bottom is handled alike, and pixels has already turned negative paddings into the
    // 0 that GTK margins need at least.
    for (const char* id : {"iT", "iL", "iR"})
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_margin_top(w, bT);
    for (const char* id : {"iB", "iL", "iR"})
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_margin_bottom(w, bB);
    if (GtkWidget* w = m.widget("iL"))
        gtk_widget_set_margin_start(w, bL);
    if (GtkWidget* w = m.widget("iR"))
        gtk_widget_set_margin_end(w, bR);
    for (const char* id : {"oT", "oB", "oL", "oR", "iT", "iB", "iL", "iR"})
        if (GtkWidget* w = m.widget(id))
            paint(w, colour);
    // A border of ornaments: its sides drawn with the chosen motif over the
    // fill colour, as the page shows them.
    const std::string motif = kind == "ornaments" ? activeId(m, "fcb_sbBorderOrnament") : "";
    const std::string fill = m.get("col_sbBorderFillColor").text();
    for (const char* id : {"oT", "oB", "oL", "oR"})
        if (GtkWidget* w = m.widget(id)) {
            // The second letter of the id gives the direction. The corner flags are set where an
            // upright side is shown, so a top line without a left side runs to its end with
            // ordinary motifs.
            const bool across = id[1] == 'T' || id[1] == 'B';
            // An empty id makes the side plain again for other kinds of border; for ornaments with
            // no row chosen, motif "1" stands in.
            ornamentSide(w, kind == "ornaments" ? (motif.empty() ? "1" : motif) : "", colour,
                         fill.empty() ? "rgb(255,255,255)" : fill, across && left, across && right);
        }
    // The fill colour shows in the box only for the kinds whose fill control is usable; for the
    // others the box stays white whatever colour the button holds.
    if (GtkWidget* w = m.widget("e_box"))
        paint(w, borderControlSensitive(kind, 6) ? m.get("col_sbBorderFillColor").text() : "rgb(255,255,255)");
    // Set explicitly so that the paper is white under a dark desktop theme as well.
    if (GtkWidget* w = m.widget("eb_sbPreviewPaper"))
        paint(w, "rgb(255,255,255)");
}

namespace {

// A set of paddings made symmetrical: while its check is on, the bottom,
// left and right paddings take the top one's value and cannot be changed.
void uniformPaddings(BorderStyle& b, const char* check, const std::array<const char*, 4>& ids)
{
    // The view is used without a test here, so callers must check it first, as the two methods
    // below do.
    GtkViewModel& m = *b.view;
    m.sensiVisible(check);
    const bool on = checked(m, check);
    // Starts at 1 because the top padding leads the others and stays editable. The values are
    // copied here at the click; later changes of the top one are carried over by
    // onSBborderSettingsChanged.
    for (int i = 1; i < 4; ++i) {
        if (GtkWidget* w = m.widget(ids[i]))
            gtk_widget_set_sensitive(w, !on);
        if (on)
            put(m, ids[i], Value(number(m, ids[0])));
    }
    b.onSBborderSettingsChanged();
}

} // namespace

void BorderStyle::boxPaddingUniformClicked()
{
    if (view)
        uniformPaddings(*this, "c_boxPadSymmetrical", {"s_sbBoxPadT", "s_sbBoxPadB", "s_sbBoxPadL", "s_sbBoxPadR"});
}

void BorderStyle::bdrPaddingUniformClicked()
{
    if (view)
        uniformPaddings(*this, "c_bdrPadSymmetrical", {"s_sbBdrPadT", "s_sbBdrPadB", "s_sbBdrPadL", "s_sbBdrPadR"});
}

// ---- Images ---------------------------------------------------------------------------------------

namespace {

// These words are at once the stored placement and the endings of the radio button and list ids,
// so they must match the interface. The first one is also the default.
const char* const kPlacements[] = {"above", "beside", "cutout"};

// Only the chosen placement's list (and a cut-out's line count) is in use.
void placementSensitivity(GtkViewModel& v)
{
    // With "cutout" chosen, its own list and the line count can be used, while the lists of
    // "above" and "beside" are greyed.
    for (const char* p : kPlacements)
        if (GtkWidget* c = v.widget(std::string("fcb_sbi_posn_") + p))
            gtk_widget_set_sensitive(c, checked(v, (std::string("r_sbiPosn_") + p).c_str()));
    for (const char* id : {"s_sbiCutoutLines", "l_sbiCutoutLines"})
        if (GtkWidget* n = v.widget(id))
            gtk_widget_set_sensitive(n, checked(v, "r_sbiPosn_cutout"));
}

// The background fields: field, widget, style key.
struct BgField {
    // A pointer to the member lets one table serve the loading, filling, reading back, writing and
    // removing of these fields.
    std::optional<std::string> ImageStyle::*field;
    const char* widget;
    const char* key;
};
const std::array<BgField, 5>& bgFields()
{
    // As with the borders, the prefix of the widget decides the treatment, except that the colour
    // is picked out by its member because it needs converting on the way in and out.
    static const std::array<BgField, 5> f{{{&ImageStyle::color, "col_sbiBgColor", "BgImageColor"},
                                           {&ImageStyle::alpha, "s_sbiAlpha", "BgImageAlpha"},
                                           {&ImageStyle::low, "fcb_sbiLayerOrder", "BgImageLow"},
                                           {&ImageStyle::scaleto, "fcb_sbiScaleTo", "BgImageScaleto"},
                                           {&ImageStyle::oversize, "fcb_sbiOversize", "BgImageOversize"}}};
    return f;
}

} // namespace

std::optional<ImageStyle> imageStyleFromStyle(const StyleEditor& se, const std::string& mkr, bool isbg)
{
    const std::string key = isbg ? "BgImage" : "FgImage";
    // Having the image key is what makes an image; position, scale and background keys alone do
    // not count.
    if (!se.haskey(mkr, key))
        return std::nullopt;
    ImageStyle im(isbg);
    im.filename = styleText(se, mkr, key);
    if (isbg)
        for (const auto& f : bgFields())
            im.*f.field = styleText(se, mkr, f.key);
    else {
        // A foreground image without a position is read as "t". The line count is taken over for a
        // cut-out alone and otherwise stays unset.
        const ImagePosition p = readImagePosition(styleText(se, mkr, "FgImagePos").value_or("t"), mkr);
        im.position = p.placement;
        im.pos = p.pos;
        if (p.placement == "cutout")
            im.lines = p.lines;
    }
    const auto [w, h] = readImageScale(styleText(se, mkr, key + "Scale").value_or(""));
    im.width = w;
    im.height = h;
    // The style has no key for the lock: it is derived from the two sizes, so an image whose width
    // and height are equal opens with the ratio kept.
    im.lockratio = w == h;
    return im;
}

// Fills the dialog for a background or a foreground image, runs it and reads the widgets back on
// OK. A cancel returns false with the fields unchanged; writing or removing the style keys is left
// to the caller.
bool ImageStyle::run(GtkViewModel& v)
{
    GtkWidget* dlg = v.widget("dlg_SBimage");
    if (!dlg)
        return false;
    showContent(dlg);
    // The frames are set after showContent, which has just made both visible, so that only the one
    // for this kind of image remains.
    if (GtkWidget* w = v.widget("fr_sbBackground"))
        gtk_widget_set_visible(w, isbg);
    if (GtkWidget* w = v.widget("fr_sbForeground"))
        gtk_widget_set_visible(w, !isbg);
    put(v, "l_sbFGorBG", Value(isbg ? "Sidebar Background" : "Sidebar Foreground"));
    // While this is up, a change of the width does not copy itself into the height, so the two
    // sizes of the style arrive in the widgets as they are, even with the lock still on from an
    // earlier image.
    filling = true;
    if (filename)
        put(v, "lb_sbFilename", Value(*filename));
    if (width)
        put(v, "s_sbi_scaleWidth", numberValue(*width));
    if (height)
        put(v, "s_sbi_scaleHeight", numberValue(*height));
    if (lockratio)
        setChecked(v, "c_sbi_lockRatio", *lockratio);
    if (isbg) {
        put(v, "col_sbiBgColor", Value(textocol(color.value_or("x000000"))));
        // The colour was put in above through its conversion, so it is left out here. A combo
        // without a value shows its first row, which chosenRow recognises again on OK.
        for (const auto& f : bgFields())
            if (inkstave::startsWith(f.widget, "fcb_"))
                setActiveId(v, f.widget, this->*f.field ? this->*f.field : firstRowId(v, f.widget));
            else if (f.field != &ImageStyle::color && this->*f.field)
                put(v, f.widget, numberValue(*(this->*f.field)));
    } else {
        const std::string placement = position.value_or("above");
        setChecked(v, ("r_sbiPosn_" + placement).c_str(), true);
        // An image without a position inside its placement leaves the list with no row chosen, and
        // that comes back as no position.
        setActiveId(v, "fcb_sbi_posn_" + placement, pos);
        if (placement == "cutout")
            put(v, "s_sbiCutoutLines", numberValue(lines.value_or("2")));
        // Called directly because a radio button that was already active emits no signal, and the
        // lists would then keep the state of an earlier image.
        placementSensitivity(v);
    }
    filling = false;
    const bool ok = ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK;
    if (ok) {
        filename = v.get("lb_sbFilename").text();
        width = v.get("s_sbi_scaleWidth").text();
        height = v.get("s_sbi_scaleHeight").text();
        lockratio = checked(v, "c_sbi_lockRatio");
        // A kept ratio saves the width for both sizes, and imageStyleFromStyle recognises the lock
        // by just that equality.
        if (*lockratio)
            height = width;
        if (isbg) {
            for (const auto& f : bgFields()) {
                if (inkstave::startsWith(f.widget, "fcb_"))
                    this->*f.field = chosenRow(v, f.widget, this->*f.field);
                else
                    this->*f.field = v.get(f.widget).text();
            }
            // The loop has stored the widget's own colour text, so the field is sure to hold a
            // value here, and it still has to be turned into the style's notation.
            color = coltotex(*color);
        } else {
            // The default stands if no radio button is active; otherwise the active one replaces
            // it.
            position = "above";
            for (const char* p : kPlacements)
                if (checked(v, (std::string("r_sbiPosn_") + p).c_str()))
                    position = p;
            // Each placement has its own list, so the placement has to be settled before the
            // position can be read from the right one.
            const std::string id = activeId(v, "fcb_sbi_posn_" + *position);
            pos = id.empty() ? std::nullopt : std::optional<std::string>(id);
            if (*position == "cutout")
                lines = std::to_string(static_cast<int>(number(v, "s_sbiCutoutLines")));
        }
    }
    gtk_widget_hide(dlg);
    return ok;
}

void ImageStyle::toStyle(StyleEditor& se, const std::string& mkr) const
{
    // Without a file name nothing is written, not even the position or scale; sidebarImageDialog
    // calls removeStyle in that case.
    if (!filename || filename->empty())
        return;
    const std::string key = isbg ? "BgImage" : "FgImage";
    if (isbg) {
        for (const auto& f : bgFields())
            if (this->*f.field)
                se.setval(mkr, f.key, StyleValue(*(this->*f.field)), false, std::nullopt, true);
    } else {
        const std::string placement = position.value_or("above");
        // A cut-out without a chosen corner is cut at the left.
        const std::string p = pos ? *pos : placement == "cutout" ? "cl" : "";
        // No line count means 2, while a count that cannot be read as a number becomes 0; a
        // fraction is cut off.
        const int n = lines ? static_cast<int>(parseNumber(*lines).value_or(0)) : 2;
        se.setval(mkr, "FgImagePos", StyleValue(imagePositionCode(placement, p, n)));
    }
    se.setval(mkr, key, StyleValue(*filename), false, std::nullopt, true);
    const double w = width ? parseNumber(*width).value_or(0) : 0;
    const double h = height ? parseNumber(*height).value_or(0) : 0;
    // Missing or unreadable sizes go in as 0. When imageScaleText returns an empty text, the scale
    // key is left untouched rather than blanked.
    if (const std::string scale = imageScaleText(w, h); !scale.empty())
        se.setval(mkr, key + "Scale", StyleValue(scale));
}

// Unsets every key that toStyle can write for this kind of image. A key added there has to be
// added here too, or it would outlive the image.
void ImageStyle::removeStyle(StyleEditor& se, const std::string& mkr) const
{
    const std::string key = isbg ? "BgImage" : "FgImage";
    se.setval(mkr, key, std::nullopt);
    se.setval(mkr, key + "Scale", std::nullopt);
    if (isbg)
        for (const auto& f : bgFields())
            se.setval(mkr, f.key, std::nullopt);
    else
        se.setval(mkr, "FgImagePos", std::nullopt);
}

// ---- The style editor's dialogs ------------------------------------------------------------------

bool sidebarBorderDialog(GtkViewModel& m, const std::string& mkr)
{
    // The lock is tested last, so its message appears only when there is a style that could have
    // been changed.
    if (!m.styleEditor || mkr.empty() || refusedWhileLocked(m))
        return false;
    std::optional<BorderStyle> found = borderStyleFromStyle(*m.styleEditor, mkr);
    // A style without a border starts from the defaults, and run fills in what the macros would
    // draw.
    BorderStyle b = found ? *found : BorderStyle{};
    // A cancel ends here, before the style is touched.
    if (!b.run(m))
        return false;
    b.toStyle(*m.styleEditor, mkr);
    editMarker(m);
    return true;
}

bool sidebarImageDialog(GtkViewModel& m, const std::string& mkr, bool isbg)
{
    if (!m.styleEditor || mkr.empty() || refusedWhileLocked(m))
        return false;
    std::optional<ImageStyle> found = imageStyleFromStyle(*m.styleEditor, mkr, isbg);
    ImageStyle im = found ? *found : ImageStyle(isbg);
    if (!im.run(m))
        return false;
    // OK with an empty file name means the image was taken away, so its keys are removed instead
    // of written.
    if (im.filename && !im.filename->empty())
        im.toStyle(*m.styleEditor, mkr);
    else
        im.removeStyle(*m.styleEditor, mkr);
    editMarker(m);
    return true;
}

void connectSidebarDialogs(GtkViewModel& m)
{
    if (GObject* b = m.object("btn_textBorderDia"); b && GTK_IS_BUTTON(b))
        gtk_button_set_label(GTK_BUTTON(b), _("Border...").c_str());
    if (GObject* b = m.object("txbf_copyright"); b && GTK_IS_TEXT_BUFFER(b))
        g_signal_connect(b, "changed", G_CALLBACK(copyrightTextBufferChanged), &m);
}

// ---- Boxes printed by page options ----------------------------------------------------------------

namespace {

// Stores in a box's style whether it is printed, and selects that style in the editor on the way.
// It returns false without a style editor, for a marker the styles lack, or when the lock prevents
// a needed change.
bool setPublishable(GtkViewModel& m, const std::string& mkr, bool printed)
{
    if (!m.styleEditor || !m.styleEditor->allStyles().count(mkr))
        return false;
    StyleEditor& se = *m.styleEditor;
    se.marker = mkr;
    selectStyleMarker(m, mkr);
    const std::string value = printed ? "publishable verse" : "nonpublishable verse";
    // A style that already has the right value succeeds even while locked, since nothing has to be
    // written; an unset property differs from both texts and is therefore written.
    if (styleText(se, mkr, "TextProperties") != value) {
        if (refusedWhileLocked(m))
            return false;
        se.setval(mkr, "TextProperties", StyleValue(value), false, std::nullopt, true);
    }
    if (GObject* c = m.object("c_styTextProperties"); c && GTK_IS_TOGGLE_BUTTON(c))
        editMarker(m); // the form's publishable check follows
    return true;
}

} // namespace

bool setPublishableTextBorder(GtkViewModel& m)
{
    // All three must hold: ornaments in use, the page border switched on, and its kind set to
    // "text". Switching any of them off makes the box unprinted.
    const bool on =
        m.get("c_useOrnaments").isSet() && m.get("c_inclPageBorder").isSet() && m.get("r_border").text() == "text";
    return setPublishable(m, "textborder", on);
}

bool setPublishableSectionBorder(GtkViewModel& m)
{
    const bool on = m.get("c_useOrnaments").isSet() && m.get("c_inclSectionHeader").isSet() &&
                    m.get("r_sectHead").text() == "dynamic";
    return setPublishable(m, "cat:headingsbox|esb", on);
}

bool setPublishableTitleBorder(GtkViewModel& m)
{
    const bool on = m.get("c_useOrnaments").isSet() && m.get("c_inclTitleBorders").isSet();
    return setPublishable(m, "cat:titlebox|esb", on);
}

std::string defaultColophon(bool diglot, const std::string& lang)
{
    std::string text = diglot ? "\\usediglot\\empty\\pc \\zcopyright\n\\pc \\zlicense\n"
                                "\\usediglot R \\pc \\zcopyrightR\\usediglot\\empty\n\\b \n\\pc \\zimagecopyrights\n"
                              : "\\pc \\zcopyright\n\\pc \\zlicense\n\\b \n\\pc \\zimagecopyrights\n";
    // For these two languages the picture credits come from a macro with the language as its
    // ending, so "\zimagecopyrights" becomes "\zimagecopyrightsfr". The search resumes two
    // characters further on, the length of either code, past the text just inserted.
    if (lang == "fr" || lang == "es") {
        const std::string macro = "\\zimagecopyrights";
        for (auto at = text.find(macro); at != std::string::npos; at = text.find(macro, at + macro.size() + 2))
            text.insert(at + macro.size(), lang);
    }
    return text;
}

// ---- Handlers --------------------------------------------------------------------------------------

namespace {

std::string idOf(GtkWidget* w)
{
    // A widget that did not come from the interface file may have no name, which gives "".
    const char* n = w && GTK_IS_BUILDABLE(w) ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    return n ? n : "";
}

void localizeDefColophon(GtkViewModel& m)
{
    // Replaces whatever text is there. onColophonClicked therefore calls this for an empty
    // colophon only, while the reset button calls it regardless.
    m.set("txbf_colophon", Value(defaultColophon(m.get("c_diglot").isSet(), m.lang)), -1, false, true);
}

// The copyright text is kept tidy as it is typed: the tidied text is put
// back once the buffer's own change is over (its iterators stay valid),
// through the buffer alone, so a window closed meanwhile is never reached.
std::string bufferText(GtkTextBuffer* b)
{
    GtkTextIter from, to;
    gtk_text_buffer_get_bounds(b, &from, &to);
    gchar* t = gtk_text_buffer_get_text(b, &from, &to, TRUE);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

void copyrightTextBufferChanged(GtkTextBuffer* b, GtkViewModel* m)
{
    // Text that is already tidy ends the matter, so an ordinary keystroke costs a comparison and
    // queues nothing. Loading a configuration is not treated as typing.
    if (m->loadingConfig || autoCorrectTidyUp(bufferText(b)) == bufferText(b))
        return;
    // Marked now, while the window is known to exist; the idle function below has no access to it.
    m->changed();
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
            auto* buf = GTK_TEXT_BUFFER(p);
            // Read again rather than carried over, because more may have been typed before the
            // idle call runs. If several calls are queued, the later ones find tidy text and do
            // nothing.
            const std::string text = bufferText(buf), tidy = autoCorrectTidyUp(text);
            if (tidy != text) {
                // Matched by function alone, since the window that was connected as data is not
                // known here. Without the block, putting the text back would call the handler
                // again.
                g_signal_handlers_block_matched(buf, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                reinterpret_cast<gpointer>(copyrightTextBufferChanged), nullptr);
                gtk_text_buffer_set_text(buf, tidy.c_str(), -1);
                g_signal_handlers_unblock_matched(buf, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                  reinterpret_cast<gpointer>(copyrightTextBufferChanged), nullptr);
            }
            // One run per queued call; the buffer's reference, taken below so that it cannot
            // vanish while waiting, is then given back.
            return G_SOURCE_REMOVE;
        },
        g_object_ref(b), g_object_unref);
}

// A copyright entry: tidied as it is typed; the picture credit also turns the
// illustration holder's short code into the holder's name.
void copyrightEntryChanged(GtkEditable* e, GtkViewModel* m)
{
    if (m->loadingConfig || !GTK_IS_ENTRY(e))
        return;
    // Copied, because the text belongs to the entry and is replaced further down.
    const std::string text = gtk_entry_get_text(GTK_ENTRY(e));
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(e));
    const std::string tidy = id && std::string_view(id) == "t_plCreditText"
                                 ? tidyCreditText(text, m->get("c_sensitive").isSet(), rightsSettings())
                                 : autoCorrectTidyUp(text);
    if (tidy == text)
        return;
    // Setting the text emits "changed" again, so this handler is blocked for as long as the entry
    // is rewritten.
    g_signal_handlers_block_matched(e, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                    reinterpret_cast<gpointer>(copyrightEntryChanged), nullptr);
    gtk_entry_set_text(GTK_ENTRY(e), tidy.c_str());
    // Replacing the text moves the cursor to the front; -1 puts it at the end, where typing can
    // continue.
    gtk_editable_set_position(e, -1);
    g_signal_handlers_unblock_matched(e, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(copyrightEntryChanged), nullptr);
    m->changed();
}

// The name dialog of the lists: a question with an entry, where Enter
// answers OK; the text typed, or none when cancelled.
std::optional<std::string> askName(const std::string& text)
{
    // The text is passed as an argument of "%s", so a percent sign in it is not read as a format.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s",
                                          text.c_str());
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), entry, FALSE, FALSE, 0);
    // Packing a widget does not show it, and the dialog is run without a show_all.
    gtk_widget_show(entry);
    std::optional<std::string> out;
    if (ui::runDialog(GTK_DIALOG(d)) == GTK_RESPONSE_OK)
        out = gtk_entry_get_text(GTK_ENTRY(entry));
    // Destroyed after the entry's text was copied into out, because the dialog owns the entry and
    // its text.
    gtk_widget_destroy(d);
    return out;
}

GtkListStore* catList(GtkViewModel& m)
{
    GObject* o = m.object("ls_sbCatList");
    return o && GTK_IS_LIST_STORE(o) ? GTK_LIST_STORE(o) : nullptr;
}

void addCategory(GtkListStore* ls, const std::string& name)
{
    GtkTreeIter it;
    gtk_list_store_append(ls, &it);
    // Column 0 is the name; columns 1 and 2 are the two checks that toggleCategory flips, both on
    // for a new row. The -1 ends the list of values.
    gtk_list_store_set(ls, &it, 0, name.c_str(), 1, TRUE, 2, TRUE, -1);
}

// The categories the project's books name (\cat ...\cat*), sorted.
void onReScanCatList(GtkViewModel& m)
{
    GtkListStore* ls = catList(m);
    if (!ls)
        return;
    // A set keeps each name once, however many books or passages use it, and gives the sorted
    // order.
    std::set<std::string> cats;
    for (const auto& [book, path] : m.getAllBooks()) {
        std::string text;
        try {
            text = readFileBytes(path);
        } catch (const std::exception&) {
            // A book that cannot be read is passed over, and the other books still count.
            continue;
        }
        for (auto at = text.find("\\cat"); at != std::string::npos; at = text.find("\\cat", at + 4)) {
            const std::size_t from = at + 4;
            if (from >= text.size() || !std::isspace(static_cast<unsigned char>(text[from])))
                continue; // \cat* or another marker
            const auto end = text.find("\\cat*", from);
            // With no closing marker after this point, no later category in the book can be
            // complete either, so the book is done.
            if (end == std::string::npos)
                break;
            // In "\cat People\cat*" the text starts at 4 and the closing marker at 11, which gives
            // " People" and, trimmed, "People". The next search starts after the "\cat" of the
            // closing marker.
            const std::string name(inkstave::trim(text.substr(from, end - from)));
            if (!name.empty())
                cats.insert(name);
            at = end;
        }
    }
    // Cleared once all books have been read. Rows come back with both checks on, so earlier
    // choices in those columns are not kept.
    gtk_list_store_clear(ls);
    for (const std::string& c : cats)
        addCategory(ls, c);
}

// Removes the selected rows of a list's tree view, the last selected first
// (so the paths before it stay true); whether any went.
bool removeSelectedRows(GtkWidget* tv)
{
    GtkTreeModel* tm = tv && GTK_IS_TREE_VIEW(tv) ? gtk_tree_view_get_model(GTK_TREE_VIEW(tv)) : nullptr;
    // The paths of the view are used directly on the store, which holds only when the view shows
    // the list store itself and not a sorted or filtered model over it.
    if (!tm || !GTK_IS_LIST_STORE(tm))
        return false;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), nullptr);
    const bool any = rows != nullptr;
    // With rows 1 and 3 selected, removing 3 first leaves 1 where it was; removing 1 first would
    // have moved the other to 2 and the wrong row would go.
    for (GList* r = g_list_last(rows); r; r = r->prev) {
        GtkTreeIter it;
        if (gtk_tree_model_get_iter(tm, &it, static_cast<GtkTreePath*>(r->data)))
            gtk_list_store_remove(GTK_LIST_STORE(tm), &it);
    }
    // GTK gives the caller both the list and the paths in it, so both are freed here.
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return any;
}

void toggleCategory(GtkViewModel& m, const gchar* path, int column)
{
    GtkListStore* ls = catList(m);
    GtkTreeIter it;
    if (!ls || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(ls), &it, path))
        return;
    // The stored value is read and reversed, because the renderer reports the click but does not
    // change the model.
    gboolean on = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, column, &on, -1);
    gtk_list_store_set(ls, &it, column, !on, -1);
}

BorderStyle* openBorder(GtkViewModel* v)
{
    // Null outside an open border dialog, which the handlers take as nothing to do.
    const auto it = openBorders().find(v);
    return it == openBorders().end() ? nullptr : it->second;
}

// The border options of the Tabs and Borders page: the rules, the tabs'
// colours, then whether the box is printed.
void borderOption(GtkWidget* w, GtkViewModel* v, bool (*publish)(GtkViewModel&))
{
    // Loading a configuration sets these same controls, and without this test it would alter the
    // box styles.
    if (v->loadingConfig)
        return;
    // A radio button's own handler has run before (it sets the group).
    if (!GTK_IS_RADIO_BUTTON(w))
        v->onSimpleClicked(w);
    v->sensiVisible("c_useOrnaments");
    v->colorTabs();
    // Comes last because it reads the controls just brought up to date. A refusal by the lock has
    // already been reported, so the result is not needed.
    publish(*v);
}

void onBorderLineClicked(GtkWidget* w, GtkViewModel* v)
{
    // Reacts to a side being switched on, not off. The boxes unchecked below call this handler
    // again and return here, so the two pairs cannot keep switching each other.
    if (filling || !GTK_IS_TOGGLE_BUTTON(w) || !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
        return;
    const std::string id = idOf(w);
    const bool innerOuter = id == "c_sbBorder_inn" || id == "c_sbBorder_out";
    const bool leftRight = id == "c_sbBorder_lhs" || id == "c_sbBorder_rhs";
    // Inner and outer exclude left and right as pairs: checking the left side while outer is on
    // clears outer, whereas inner and outer may stand together. Top and bottom are not affected.
    if (innerOuter)
        for (const char* other : {"c_sbBorder_lhs", "c_sbBorder_rhs"})
            setChecked(*v, other, false);
    if (leftRight)
        for (const char* other : {"c_sbBorder_inn", "c_sbBorder_out"})
            setChecked(*v, other, false);
}

} // namespace

const std::map<std::string, GCallback>& sidebarHandlers()
{
    // Maps the handler names used by the interface to functions. The unary plus turns each lambda
    // into a plain function pointer, and G_CALLBACK drops its type, so the compiler cannot check
    // the parameters: they must match what the signal sends, with the window last.
    static const std::map<std::string, GCallback> m = {
        {"onSBborderClicked", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             guarded(v, [&] {
                 if (v->styleEditor && v->styleEditor->marker)
                     sidebarBorderDialog(*v, *v->styleEditor->marker);
                 else
                     v->doStatus(_("Choose a style first."));
             });
         })},
        {"onOpenTextBorderDialog", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             guarded(v, [&] {
                 // The dialog opens only when the style exists and its printed state could be
                 // settled; that step also selects the style whose border is edited.
                 if (setPublishableTextBorder(*v))
                     sidebarBorderDialog(*v, "textborder");
             });
         })},
        {"onBorderLineClicked",
         G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) { guarded(v, [&] { onBorderLineClicked(w, v); }); })},
        {"onSBborderSettingsChanged", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // Besides needing an open dialog, this waits while one is being filled, since run
             // refreshes the preview itself afterwards.
             if (BorderStyle* b = openBorder(v); b && !filling)
                 guarded(v, [&] { b->onSBborderSettingsChanged(); });
         })},
        {"boxPaddingUniformClicked", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             if (BorderStyle* b = openBorder(v))
                 guarded(v, [&] { b->boxPaddingUniformClicked(); });
         })},
        {"bdrPaddingUniformClicked", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             if (BorderStyle* b = openBorder(v))
                 guarded(v, [&] { b->bdrPaddingUniformClicked(); });
         })},
        {"onSBimageClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] {
                 // Emptied first because ImageStyle::run writes the name only for a style that has
                 // an image; otherwise the picture of the style edited before would show, and OK
                 // would store it.
                 put(*v, "lb_sbFilename", Value(""));
                 // One handler serves both buttons: the id "btn_sbBGIDia" asks for the background
                 // image, any other for the foreground.
                 if (v->styleEditor && v->styleEditor->marker)
                     sidebarImageDialog(*v, *v->styleEditor->marker, idOf(w) == "btn_sbBGIDia");
                 else
                     v->doStatus(_("Choose a style first."));
             });
         })},
        {"onSBimageFileChooser", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             guarded(v, [&] {
                 FileFilter images{_("Images"), {"*.jpg", "*.png", "*.pdf"}, "application/image", true};
                 std::optional<std::filesystem::path> start;
                 // The chooser starts in the project's folder when a project is open, and
                 // otherwise gets no starting folder.
                 if (v->project())
                     start = v->project()->path;
                 const auto chosen =
                     v->fileChooser(_("Choose Image"), {images}, false, false, false, start, std::nullopt,
                                    [](GtkFileChooser* fc) -> GdkPixbuf* {
                                        // Newly allocated by GTK and null when there is nothing to
                                        // preview, hence the test and the g_free. The picture is
                                        // fitted into 200 by 300 pixels, and an unreadable file
                                        // gives no preview.
                                        gchar* f = gtk_file_chooser_get_preview_filename(fc);
                                        GdkPixbuf* pb =
                                            f ? gdk_pixbuf_new_from_file_at_size(f, 200, 300, nullptr) : nullptr;
                                        g_free(f);
                                        return pb;
                                    });
                 // A chooser closed without a choice leaves an empty name, which the image dialog
                 // takes on OK as a request to remove the image.
                 v->set("lb_sbFilename", Value(chosen && !chosen->empty() ? chosen->front().string() : ""), -1, false,
                        false);
                 v->changed();
             });
         })},
        {"btn_RemoveSBimage", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // Clears only the name shown; the style keys go when the dialog is answered with OK.
             put(*v, "lb_sbFilename", Value(""));
             v->changed();
         })},
        {"onSBimageScaleChanged", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // A kept ratio: the height follows the width.
             const bool locked = checked(*v, "c_sbi_lockRatio");
             // The height is greyed during filling as well, so it matches the lock from the start;
             // copying the width waits until the filling is over.
             if (GtkWidget* h = v->widget("s_sbi_scaleHeight"))
                 gtk_widget_set_sensitive(h, !locked);
             if (locked && !filling)
                 put(*v, "s_sbi_scaleHeight", Value(number(*v, "s_sbi_scaleWidth")));
         })},
        {"onSBimagePosnChanged", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { placementSensitivity(*v); })},
        {"onColophonClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] {
                 v->onSimpleClicked(w);
                 // The default is put in just for an empty colophon, so a text of the user's own
                 // survives switching the option off and on.
                 if (v->get("c_colophon").isSet() && v->get("txbf_colophon").text().empty())
                     localizeDefColophon(*v);
             });
         })},
        {"onCopyrightStatementChanged", G_CALLBACK(copyrightEntryChanged)},
        {"onColophonResetClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { localizeDefColophon(*v); }); })},
        {"onCatListAdd", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             guarded(v, [&] {
                 const auto name = askName(_("Category Name"));
                 // A cancelled dialog and a name of blanks both add nothing, and blanks round a
                 // real name are dropped.
                 if (GtkListStore* ls = catList(*v); ls && name && !inkstave::trim(*name).empty())
                     addCategory(ls, std::string(inkstave::trim(*name)));
             });
         })},
        {"onCatListDel",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { removeSelectedRows(v->widget("tv_sbCatEdit")); })},
        {"onReScanCatList", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { onReScanCatList(*v); }); })},
        {"onFilterCatsClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] {
                 v->onSimpleClicked(w);
                 GtkListStore* ls = catList(*v);
                 // The books are scanned only for an empty list, which preserves the checks set in
                 // an existing one, and not while a configuration is loading.
                 if (!v->loadingConfig && v->get("c_filterCats").isSet() && ls &&
                     !gtk_tree_model_iter_n_children(GTK_TREE_MODEL(ls), nullptr))
                     onReScanCatList(*v);
             });
         })},
        {"onCatEFtoggled",
         G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, GtkViewModel* v) { toggleCategory(*v, path, 1); })},
        {"onCatSBtoggled",
         G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, GtkViewModel* v) { toggleCategory(*v, path, 2); })},
        {"onvarEdit", G_CALLBACK(+[](GtkCellRendererText*, gchar* path, gchar* text, GtkViewModel* v) {
             GObject* ls = v->object("ls_zvarList");
             GtkTreeIter it;
             if (!ls || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(ls), &it, path))
                 return;
             gchar* name = nullptr;
             // Column 0 holds the variable's name and comes as an allocated copy, freed once it is
             // in key. The new text goes to the variable through setvar, not into the row here.
             gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &name, -1);
             const std::string key = name ? name : "";
             g_free(name);
             v->setvar(key, std::string(inkstave::trim(text ? text : "")));
             v->changed();
         })},
        {"onzvarAdd", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             guarded(v, [&] {
                 const auto name = askName(_("Variable Name"));
                 if (!name || inkstave::trim(*name).empty())
                     return;
                 const std::string key(inkstave::trim(*name));
                 const auto vars = v->allvars();
                 // A name that exists already is left alone, because setting it to "" would wipe
                 // its value.
                 if (std::find(vars.begin(), vars.end(), key) == vars.end())
                     v->setvar(key, "");
             });
         })},
        {"onzvarDel", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // The configuration counts as changed only if a row was selected; a click without a
             // selection marks nothing.
             if (removeSelectedRows(v->widget("tv_zvarEdit")))
                 v->changed();
         })},
        {"onBorderClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] { borderOption(w, v, setPublishableTextBorder); });
         })},
        {"onSectHeadingsBorderClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] { borderOption(w, v, setPublishableSectionBorder); });
         })},
        {"onBookTitleClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             guarded(v, [&] { borderOption(w, v, setPublishableTitleBorder); });
         })},
    };
    return m;
}

} // namespace qs::window
