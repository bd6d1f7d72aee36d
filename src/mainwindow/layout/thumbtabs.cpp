/*
 * Keeps a four-label preview of a thumb tab in step with the tab options. connectThumbTabs builds
 * the preview strip, hooks the option widgets to the handlers and then runs a first refresh. Three
 * refreshers work independently: onRotateTabsChanged sets the angles, onThumbColorChange the text
 * and colours, and tabsHorizVert which labels show. Each reads the current widget values through
 * GtkViewModel, so they can run in any order once the strip is in place.
 */
#include "mainwindow/layout/thumbtabs.h"

#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/colours.h"
#include "services/i18n.h"
#include "services/styles/styleditor.h"

#include <gtk/gtk.h>

namespace qs::window {

// GTK measures a label's angle counter-clockwise, so 90 reads from bottom to top and 270 from top
// to bottom. The codes are compared as text.
std::pair<int, int> verticalTabAngles(const std::string& rotation)
{
    if (rotation == "2")
        return {90, 270};
    if (rotation == "3")
        return {90, 90};
    if (rotation == "4")
        return {270, 270};
    return {270, 90};
}

// The strings go into the Pango markup as they are, so the word must already be valid markup and
// the colours in a form Pango reads, such as "#rrggbb".
std::string thumbTabMarkup(const std::string& word, const std::string& back, const std::string& fore, bool bold,
                           bool italic)
{
    return "<span background=\"" + back + "\" foreground=\"" + fore + "\" weight=\"" + (bold ? "bold" : "normal") +
           "\" style=\"" + (italic ? "italic" : "normal") + "\">  " + word + "  </span>";
}

namespace {

// The order must match shown[] in tabsHorizVert. onThumbColorChange also cuts the label word out
// of these ids, so each needs the seven-character prefix and a single side letter at the end.
const char* const kLabels[] = {"l_thumbVerticalL", "l_thumbVerticalR", "l_thumbHorizontalL", "l_thumbHorizontalR"};

// "rgb(r,g,b)" or "x" and hexadecimal digits as "#" and six lower-case ones.
std::string hashColour(const std::string& colour)
{
    std::string hex = coltotex(textocol(colour));
    // Anything but one leading character and six digits falls back to black, so the markup gets a
    // full-length colour.
    if (hex.size() != 7)
        hex = "x000000";
    hex[0] = '#';
    return inkstave::asciiLower(hex);
}

// A style flag: set when the style has it as true (or the empty text, the
// style sheet's form of a set flag).
bool styleFlag(GtkViewModel& m, const std::string& style, const char* key)
{
    if (!m.styleEditor)
        return false;
    const auto v = m.styleEditor->getval(style, key);
    if (!v)
        return false;
    // A value held as a real bool answers directly. Other kinds are judged by their text, where
    // only the empty text, "True" and "1" count as set.
    if (const bool* b = std::get_if<bool>(&*v))
        return *b;
    const std::string t = styleValueText(*v);
    return t.empty() || t == "True" || t == "1";
}

void onRotateTabsChanged(GtkViewModel& m)
{
    const auto [left, right] = verticalTabAngles(m.get("fcb_rotateTabs").text());
    if (GtkWidget* l = m.widget("l_thumbVerticalL"))
        gtk_label_set_angle(GTK_LABEL(l), left);
    if (GtkWidget* r = m.widget("l_thumbVerticalR"))
        gtk_label_set_angle(GTK_LABEL(r), right);
}

// Which of the four labels show: vertical ones for turned text (the left
// one only when even pages have tabs), horizontal ones otherwise.
void tabsHorizVert(GtkViewModel& m)
{
    const bool on = m.get("c_thumbtabs").isSet(), turned = m.get("c_thumbrotate").isSet(),
               oddOnly = m.get("c_tabsOddOnly").isSet();
    // Same order as kLabels. With tabs on, turned and on odd pages only, this gives false, true,
    // false, false: just the right vertical label shows.
    const bool shown[] = {on && turned && !oddOnly, on && turned, on && !turned && !oddOnly, on && !turned};
    for (int i = 0; i < 4; ++i)
        if (GtkWidget* l = m.widget(kLabels[i]))
            gtk_widget_set_visible(l, shown[i]);
}

void onNumTabsChanged(GtkViewModel& m)
{
    if (!m.onNumTabsChanged())
        return; // a configuration is loading
    if (m.get("c_thumbtabs").isSet()) {
        m.updateThumbLines();
        onThumbColorChange(m);
    }
    // Runs even with tabs switched off, since that is what hides the labels.
    tabsHorizVert(m);
}

void onTabsClicked(GtkViewModel& m)
{
    if (m.loadingConfig)
        return;
    onNumTabsChanged(m);
    const bool toc3 = m.get("c_usetoc3").isSet();
    // Without c_usetoc3 the tab text style is fixed to zthumbtab, and the loop below greys out
    // both radio buttons. With it, the choice is left to the user.
    if (m.get("c_thumbtabs").isSet() && !toc3)
        m.set("r_thumbText", Value("zthumbtab"));
    for (const char* id : {"r_thumbText_toc3", "r_thumbText_zthumbtab"})
        if (GtkWidget* w = m.widget(id))
            gtk_widget_set_sensitive(w, toc3);
}

// The preview below the tab options: a strip with the four labels.
void placePreview(GtkViewModel& m)
{
    // In the grid that holds the groups' row (the thumb-tab group's, not
    // the page's).
    GtkWidget* after = m.widget("t_thumbgroups");
    GtkWidget* grid = after ? gtk_widget_get_parent(after) : nullptr;
    // The strip is registered under this name further down, so a second call stops here rather
    // than adding another row.
    if (!grid || !GTK_IS_GRID(grid) || m.object("bx_thumbPreview"))
        return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_buildable_set_name(GTK_BUILDABLE(box), "bx_thumbPreview");
    gtk_builder_expose_object(m.builder, "bx_thumbPreview", G_OBJECT(box));
    for (const char* id : kLabels)
        if (GtkWidget* l = m.widget(id)) {
            // Removing a label from its parent drops the parent's reference, which could be the
            // last one. This extra reference keeps the label alive until the new box holds it.
            g_object_ref(l);
            if (GtkWidget* parent = gtk_widget_get_parent(l))
                gtk_container_remove(GTK_CONTAINER(parent), l);
            gtk_widget_set_valign(l, GTK_ALIGN_CENTER);
            gtk_widget_set_no_show_all(l, TRUE); // shown as the options say
            gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
            g_object_unref(l);
        }
    gint row = 0;
    gtk_container_child_get(GTK_CONTAINER(grid), after, "top-attach", &row, nullptr);
    // Inserting pushes later rows down, so nothing is overlaid: with t_thumbgroups in row 4, the
    // preview takes row 5 and the old row 5 becomes row 6.
    gtk_grid_insert_row(GTK_GRID(grid), row + 1);
    GtkWidget* caption = gtk_label_new(_("Thumb tab preview").c_str());
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_grid_attach(GTK_GRID(grid), caption, 0, row + 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), box, 1, row + 1, 1, 1);
    // Starts empty; onThumbColorChange writes the tab colour's hexadecimal text into it.
    GtkWidget* value = gtk_label_new("");
    gtk_buildable_set_name(GTK_BUILDABLE(value), "l_thumbbackValue");
    gtk_builder_expose_object(m.builder, "l_thumbbackValue", G_OBJECT(value));
    gtk_box_pack_end(GTK_BOX(box), value, FALSE, FALSE, 0);
    gtk_widget_show(caption);
    gtk_widget_show(box);
    gtk_widget_show(value);
}

// Handlers run after the signal's default handler, and an id without an object is skipped. The
// model's address is the callback data, so the model must outlive the connections.
template <typename F> void connectAfter(GtkViewModel& m, const char* id, const char* signal, F f)
{
    if (GObject* o = m.object(id))
        g_signal_connect_after(o, signal, G_CALLBACK(f), &m);
}

} // namespace

void onThumbColorChange(GtkViewModel& m, bool mark)
{
    const std::string back = hashColour(m.get("col_thumbback").text());
    m.set("l_thumbbackValue", Value(back), -1, false, false);
    // Any choice other than zthumbtab is drawn with the toc3 style. If there is no style editor or
    // the style has no Color, the text stays black.
    const std::string style = m.get("r_thumbText").text() == "zthumbtab" ? "zthumbtab" : "toc3";
    std::string fore = "#000000";
    if (m.styleEditor)
        if (const auto c = m.styleEditor->getval(style, "Color"))
            fore = hashColour(styleValueText(*c));
    const bool bold = styleFlag(m, style, "Bold"), italic = styleFlag(m, style, "Italic");
    for (const char* id : kLabels)
        if (GtkWidget* l = m.widget(id)) {
            // "l_thumbVerticalL" becomes "VerticalL" here and "Vertical" after pop_back; that word
            // is then translated.
            std::string word = std::string(id).substr(7); // after "l_thumb"
            word.pop_back();                              // the side letter
            gtk_label_set_markup(GTK_LABEL(l), thumbTabMarkup(_(word), back, fore, bold, italic).c_str());
        }
    if (mark && !m.loadingConfig)
        m.changed();
}

void connectThumbTabs(GtkViewModel& m)
{
    // Must come first: the "map" connection below looks up bx_thumbPreview, which placePreview
    // creates.
    placePreview(m);
    connectAfter(
        m, "c_thumbtabs", "toggled", +[](GtkWidget*, GtkViewModel* v) { onTabsClicked(*v); });
    for (const char* id : {"s_thumblength", "s_thumbheight"})
        connectAfter(
            m, id, "value-changed", +[](GtkWidget*, GtkViewModel* v) { onNumTabsChanged(*v); });
    for (const char* id : {"c_thumbrotate", "c_tabsOddOnly", "c_usetoc3"})
        connectAfter(
            m, id, "toggled", +[](GtkWidget*, GtkViewModel* v) { onNumTabsChanged(*v); });
    connectAfter(
        m, "col_thumbback", "color-set", +[](GtkWidget*, GtkViewModel* v) { onThumbColorChange(*v); });
    for (const char* id : {"r_thumbText_toc3", "r_thumbText_zthumbtab"})
        connectAfter(
            m, id, "toggled", +[](GtkWidget*, GtkViewModel* v) {
                // Loading a configuration can flip these buttons, and redrawing then is needless
                // because the "map" handler refreshes the preview when it is shown.
                if (!v->loadingConfig)
                    onThumbColorChange(*v);
            });
    connectAfter(
        m, "fcb_rotateTabs", "changed", +[](GtkWidget*, GtkViewModel* v) { onRotateTabsChanged(*v); });
    // A configuration read or a style changed since: the page shows its
    // tabs when it comes into view.
    connectAfter(
        m, "bx_thumbPreview", "map", +[](GtkWidget*, GtkViewModel* v) {
            onRotateTabsChanged(*v);
            onThumbColorChange(*v, false);
            tabsHorizVert(*v);
        });
    // The first refresh passes false for mark, so merely setting up the window doesn't count as an
    // edit.
    onRotateTabsChanged(m);
    onThumbColorChange(m, false);
    tabsHorizVert(m);
}

} // namespace qs::window
