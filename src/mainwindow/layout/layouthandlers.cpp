/*
 * Turns one layout setting's change into the changes it forces on others, and keeps that
 * arithmetic apart from the widgets. The first three functions are pure calculations; the handlers
 * read the settings through the GtkViewModel, call them where needed and write the results back
 * through it. connectLayoutHandlers ties handlers to widgets by id and builds the few widgets
 * placed at run time. Many handlers return at once while loadingConfig is set, so that loading a
 * saved configuration does not let one setting overwrite another. The font size and line spacing
 * handlers also share a flag per model that stops them from triggering one another.
 */
#include "mainwindow/layout/layouthandlers.h"

#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/layout/thumbtabs.h"
#include "mainwindow/settings/texttools.h"
#include "services/book/scriptsnippet.h"
#include "services/i18n.h"
#include "typeset/texmodel.h"
#include "ui/minidialog.h"

#include <gtk/gtk.h>

#include <cmath>
#include <map>

namespace qs::window {

// Both lengths are in millimetres, while current is in the unit of the setting being changed. The
// result moves the text area, or the spacing, by the smallest amount that gives a whole count of
// lines.
std::optional<double> wholeLinesValue(const std::string& kind, double textHeight, double lineSpacing, double current)
{
    // The negated comparison also turns away a NaN spacing, which a plain test for <= 0 would let
    // through to the division.
    if (!(lineSpacing > 0) || !std::isfinite(textHeight))
        return std::nullopt;
    double lines = textHeight / lineSpacing;
    if (lines < 1)
        return std::nullopt;
    double extra = std::floor(lines) - lines; // in (-1, 0]
    if (extra < -0.5) {
        extra += 1;
        lines += 1;
    }
    // A negative space means room to give back. With 150 mm at 4 mm it is -2, so a margin grows by
    // 2 mm and leaves 148 mm, exactly 37 lines; with 151 mm it is 1, so the margin shrinks by 1 mm
    // and 152 mm hold 38 lines.
    const double space = extra * lineSpacing; // millimetres to take away
    // The spacing absorbs the difference instead of the margin: it is converted from millimetres
    // to points (72.27 to the inch of 25.4 mm) and shared among the target lines. In the 151 mm
    // case 1 mm is about 2.85 points, so each of 38 lines loses about 0.075.
    if (kind == "spacing")
        return current - space * 72.27 / 25.4 / std::floor(lines);
    if (kind == "top" || kind == "bottom")
        return current - space;
    return std::nullopt;
}

// Keeps the maximum at least 4 above the whole part of the minimum, with 40 as the ceiling.
NoteSpacing maxNoteSpacing(double minimum, double currentMax)
{
    // A minimum of 7.5 gives the range 11 to 40.
    NoteSpacing ns{std::floor(minimum) + 4, 40, 0};
    const double kept = std::floor(currentMax);
    // A maximum already in range is only rounded down; one outside is first raised by 4 and then
    // clamped. With the range 11 to 40, 12.6 becomes 12, 9 becomes 13, 5 becomes 9 and then 11,
    // and 40 becomes 44 and then 40 again.
    ns.value = (kept >= ns.lower && kept < ns.upper) ? kept : kept + 4;
    ns.value = std::min(std::max(ns.value, ns.lower), ns.upper);
    return ns;
}

std::string questionsExample(bool overview, bool numbered, bool refs)
{
    const struct {
        const char *number, *ref, *text;
    } lines[] = {{"12", "1:46-56", "What did Mary say that God had done?"},
                 {"13", "3:25", "What does it means to bless someone?"},
                 {"14", "4:6", "What do you know about the high priest?"}};
    std::string out;
    for (const auto& l : lines) {
        // The loop variable is a reference into the array, so comparing addresses picks out the
        // first row; a copy would never match.
        if (!overview && &l == &lines[0])
            continue;
        // The reference stands in brackets only when a number precedes it: row 13 starts with "13.
        // (3:25) ", "13. ", "3:25 " or nothing.
        std::string line = numbered && refs ? std::string(l.number) + ". (" + l.ref + ") "
                           : numbered       ? std::string(l.number) + ". "
                           : refs           ? std::string(l.ref) + " "
                                            : std::string();
        line += _(l.text);
        // The line break goes before every line but the first one kept, so leaving out the
        // overview question leaves no empty line at the top.
        out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

namespace {

// Set while one of the size and spacing handlers writes the other value.
bool& noUpdate(GtkViewModel& m)
{
    static std::map<GtkViewModel*, bool> flags;
    return flags[&m];
}

// Serves all three whole-lines buttons. The part of the button's id after its last underscore is
// the kind that wholeLinesValue expects, so "btn_adjust_top" gives "top" and changes s_topmargin;
// the ids must keep that ending.
void onMagicAdjustClicked(GtkButton* b, GtkViewModel* m)
{
    const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(b));
    const std::string kind = id.substr(id.rfind('_') + 1);
    const char* target = kind == "spacing" ? "s_linespacing" : kind == "top" ? "s_topmargin" : "s_bottommargin";
    // Tested before anything is calculated, and the user is told why the click had no effect.
    if (m->configLocked()) {
        m->doStatus(_("The configuration is locked: the layout was not changed."));
        return;
    }
    double height = 0, spacing = 0;
    try {
        std::tie(height, spacing) = m->calcBodyHeight();
    } catch (const std::exception&) {
        // When the body height cannot be worked out, the layout is left as it was, without a
        // message.
        return;
    }
    // Without a value the setting is not touched, so an area shorter than one line changes
    // nothing. A current setting that is not a number counts as 0.
    if (const auto v = wholeLinesValue(kind, height, spacing, m->get(target).tryNumber().value_or(0)))
        m->set(target, Value(*v));
}

// The ratio is font size divided by line spacing. While it is locked the spacing follows the font
// size: at a ratio of 0.8, a size of 12 gives a spacing of 15. Unlocked, or with no positive ratio
// yet, the ratio is taken anew from the two values instead.
void onBaseFontSizeChanged(GtkSpinButton*, GtkViewModel* m)
{
    if (m->loadingConfig || noUpdate(*m))
        return;
    // Set before the write, because changing s_linespacing can fire onBaseLineSpacingChanged,
    // which would calculate the font size back from a spacing the field may have rounded.
    noUpdate(*m) = true;
    if (m->get("c_lockFontSize2Baseline").isSet() && m->font2baselineRatio > 0)
        m->set("s_linespacing", Value(m->get("s_fontsize").number() / m->font2baselineRatio));
    else
        m->updateFont2BaselineRatio();
    noUpdate(*m) = false;
}

// The reverse of onBaseFontSizeChanged: here the spacing leads and is multiplied by the ratio, so
// 15 at 0.8 gives a font size of 12. The same flag covers both directions.
void onBaseLineSpacingChanged(GtkSpinButton*, GtkViewModel* m)
{
    if (m->loadingConfig || noUpdate(*m))
        return;
    noUpdate(*m) = true;
    if (m->get("c_lockFontSize2Baseline").isSet() && m->font2baselineRatio > 0)
        m->set("s_fontsize", Value(m->get("s_linespacing").number() * m->font2baselineRatio));
    else
        m->updateFont2BaselineRatio();
    noUpdate(*m) = false;
}

// Turning the lock on records the ratio of the values now shown, so the next change of either
// field scales from them. Turning it off needs nothing, since the two handlers above read the
// switch themselves.
void onLockRatioClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (!m->loadingConfig && gtk_toggle_button_get_active(t))
        m->updateFont2BaselineRatio();
}

void onNoteSpacingChanged(GtkSpinButton*, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    GObject* o = m->object("s_notespacingmax");
    if (!o || !GTK_IS_SPIN_BUTTON(o))
        return;
    // The old maximum is read before the range changes, because GTK clamps a spin button's value
    // as soon as a new range excludes it, and maxNoteSpacing needs the value as it was.
    const NoteSpacing ns =
        maxNoteSpacing(m->get("s_notespacingmin").number(), gtk_spin_button_get_value(GTK_SPIN_BUTTON(o)));
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(o), ns.lower, ns.upper);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(o), ns.value);
    m->changed();
}

// Switches that imply or exclude others.
void onMarginalVersesClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (!m->loadingConfig && gtk_toggle_button_get_active(t))
        m->set("c_hangpoetry", Value(false));
}

// Works in both directions, unlike the marginal verses switch: verse numbers are on exactly when
// this switch is off.
void onMoveEndOfAyahClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (!m->loadingConfig)
        m->set("c_verseNumbers", Value(!gtk_toggle_button_get_active(t)));
}

// Both gutter switches and the column of line settings follow this one on and off. The gutter
// width changes only on the way on, and only below 30: 25 becomes 40, while 35 stays. Turning the
// lines off leaves the width as it is.
void onNoteLinesClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    const bool on = gtk_toggle_button_get_active(t);
    m->set("c_pagegutter", Value(on));
    m->set("c_outerGutter", Value(on));
    if (GtkWidget* col = m->widget("col_noteLines"))
        gtk_widget_set_visible(col, on);
    // Lines for notes need room in the outer margin.
    if (on && m->get("s_pagegutter").tryNumber().value_or(0) < 30)
        m->set("s_pagegutter", Value(40.0));
}

// Acts only when interlinear goes on while letter spacing is on, so the message appears only if
// something was in fact switched off.
void onInterlinearClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig || !gtk_toggle_button_get_active(t) || !m->get("c_letterSpacing").isSet())
        return;
    m->set("c_letterSpacing", Value(false));
    m->doError(_("FYI: This Interlinear option is not compatible with the") + "\n" +
                   _("'Spacing Adjustments Between Letters' on the Fonts+Script page.") + "\n" +
                   _("So that option has just been disabled."),
               std::nullopt);
}

// Hyphenation and spacing between letters do not go together.
void onHyphenateClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig || !gtk_toggle_button_get_active(t) || !m->get("c_letterSpacing").isSet())
        return;
    m->set("c_letterSpacing", Value(false));
    m->highlightwidget("c_letterSpacing");
    m->doStatus(_("The Between Letters Spacing Adjustments have been disabled due to Hyphenate being enabled."));
}

// There is no loadingConfig test here, so the sample also follows the switches while a
// configuration loads. The widget argument is unused, which lets connectLayoutHandlers call this
// with a null one for the first fill.
void onQrnOptionsChanged(GtkWidget*, GtkViewModel* m)
{
    m->set("l_qrnExample",
           Value(questionsExample(m->get("c_qrnQuestionsOverview").isSet(), m->get("c_qrnQuestionsNumbered").isSet(),
                                  m->get("c_qrnQuestionsRefs").isSet())),
           -1, true, false);
}

// The writing system's own settings, when it has any.
void onScrSettingsClicked(GtkButton*, GtkViewModel* m)
{
    // The lookup uses the script code in lower case, while the dialog's title keeps the text as
    // the combo box holds it. A script without a snippet, or whose snippet offers no items, opens
    // no dialog.
    const std::string code = inkstave::asciiLower(m->get("fcb_script").text());
    if (!hasScriptSnippet(code))
        return;
    const auto& items = scriptSnippetFor(code).dialogstruct();
    if (items.empty())
        return;
    ui::MiniDialog dlg(*m, miniListOf(items), m->get("fcb_script").text() + _(" Script Settings"));
    dlg.run();
}

// An id without a widget is passed over, so callers can list ids without checking them first.
void setSensitive(GtkViewModel& m, const char* id, bool on)
{
    if (GtkWidget* w = m.widget(id))
        gtk_widget_set_sensitive(w, on);
}

// A rag that is empty or not a number counts as 0, that is, as no rag.
bool twoColumnsWithoutRag(GtkViewModel& m)
{
    return m.get("c_doublecolumn").isSet() && m.get("s_bottomrag").tryNumber().value_or(0) == 0;
}

// Free line spacing: variable spacing is only possible without the grid,
// and unbalanced columns go with it.
void onGridSettingChanged(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    const bool on = gtk_toggle_button_get_active(t);
    setSensitive(*m, "c_variableLineSpacing", on);
    m->set("c_variableLineSpacing", Value(on));
    m->set("c_allowUnbalanced", Value(on));
    if (on && twoColumnsWithoutRag(*m))
        m->highlightwidget("c_allowUnbalanced");
}

// Unbalanced columns need a ragged bottom to take effect.
void onAllowUnbalancedClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    // Only a rag of 0 in two columns is replaced, so a rag the user has chosen is kept. The 3
    // stays when the switch goes off again; just the highlight is removed.
    if (gtk_toggle_button_get_active(t) && twoColumnsWithoutRag(*m)) {
        m->highlightwidget("c_allowUnbalanced");
        m->set("s_bottomrag", Value(3.0));
    } else
        m->highlightwidget("c_allowUnbalanced", false);
}

// Cross-references cannot sit below or among footnotes that are not printed.
void onFootnotesClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig || gtk_toggle_button_get_active(t))
        return;
    // Only the two positions tied to footnotes are moved: to "centre" when the cross-reference
    // list is in use, otherwise to "normal". Turning footnotes on again does not restore the old
    // position.
    const std::string xr = m->get("r_xrpos").text();
    if (xr == "below" || xr == "blend")
        m->set("r_xrpos", Value(m->get("c_useXrefList").isSet() ? "centre" : "normal"));
}

// Connected to the list switch and to the position radio buttons. A change of radio button fires
// "toggled" for the button left and the one chosen; running twice does no harm, as the state is
// read afresh and only applied.
void updateColxrefSetting(GtkWidget*, GtkViewModel* m)
{
    setSensitive(*m, "fr_colXrefs", m->get("r_xrpos").text() == "centre");
    if (GtkWidget* ex = m->widget("ex_xrListSettings"); ex && GTK_IS_EXPANDER(ex))
        gtk_expander_set_expanded(GTK_EXPANDER(ex), m->get("c_useXrefList").isSet());
}

// The rule pictures show whether a rule is drawn above the notes.
void onNoteRuleClicked(GtkToggleButton* t, GtkViewModel* m)
{
    // One handler serves both rule switches, so the id of the sender decides which picture to
    // show; anything but c_footnoterule means the cross-reference rule.
    const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(t));
    if (GtkWidget* rule = m->widget(id == "c_footnoterule" ? "rule_footnote" : "rule_xref"))
        gtk_widget_set_visible(rule, gtk_toggle_button_get_active(t));
}

// The sheet settings only matter when several pages go on a sheet side.
void onPagesPerSpreadChanged(GtkComboBox*, GtkViewModel* m)
{
    m->colorTabs();
    const bool many = m->get("fcb_pagesPerSpread").text() != "1";
    for (const char* id : {"s_sheetsPerSignature", "ecb_sheetSize", "s_foldCutMargin", "c_foldFirst",
                           "l_sheetsPerSignature", "l_sheetSize", "l_foldCutMargin"})
        setSensitive(*m, id, many);
}

// Locking the layout to the macros' interface version of today.
void onLockXeTeXLayoutClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    m->set("s_qsxversion",
           Value(gtk_toggle_button_get_active(t) ? std::to_string(TexModel::qsxversion) : std::string("0")));
}

// Source names may carry a variant after an underscore. The part before it, or the whole name
// without one, picks the radio button whose tooltip describes the source, and that text is copied
// to the info button.
void onExtListSourceChanges(GtkComboBox*, GtkViewModel* m)
{
    const std::string s = m->get("fcb_xRefExtListSource").text();
    if (GtkWidget* info = m->widget("btn_infoXrefSource"))
        if (GtkWidget* r = m->widget("r_xrSource_" + s.substr(0, s.find('_')))) {
            // GTK returns a newly allocated string that the caller must free, and setting the
            // tooltip makes its own copy, so freeing it afterwards is right. A null tip clears the
            // tooltip.
            gchar* tip = gtk_widget_get_tooltip_text(r);
            gtk_widget_set_tooltip_text(info, tip);
            g_free(tip);
        }
    m->strongs.reset(); // made for the list source in use
    // Tests for a prefix, so that every variant beginning with "strongs" enables the frame.
    setSensitive(*m, "fr_strongs", s.rfind("strongs", 0) == 0);
    setSensitive(*m, "btn_selectXrFile", s == "custom");
}

// Connecting after the default handler and the ordinary ones lets f see the state they leave
// behind. G_CALLBACK casts away the type, so the compiler cannot check it: f must take the widget
// and then the model, which suits signals without further arguments such as "toggled". The model
// must outlive the widgets' connections.
template <typename F> void connectAfter(GtkViewModel& m, const char* id, const char* signal, F f)
{
    if (GObject* o = m.object(id))
        g_signal_connect_after(o, signal, G_CALLBACK(f), &m);
}

// The Strong's frame under the cross-reference list chooser: the switches
// for Strong's numbers, which only a Strong's list gives (moved here from
// the Peripherals page).
void placeStrongsFrame(GtkViewModel& m)
{
    GtkWidget* after = m.widget("fcb_xRefExtListSource");
    GtkWidget* grid = after ? gtk_widget_get_parent(after) : nullptr;
    // An existing "fr_strongs" ends the call, so the frame is not built twice, nor when the
    // chooser is not in a grid.
    if (!grid || !GTK_IS_GRID(grid) || m.object("fr_strongs"))
        return;
    GtkWidget* frame = gtk_frame_new(_("Strong's numbers").c_str());
    // The name serves gtk_buildable_get_name, and exposing the frame to the builder lets later
    // lookups such as setSensitive find it by id like a widget from the interface file.
    gtk_buildable_set_name(GTK_BUILDABLE(frame), "fr_strongs");
    gtk_builder_expose_object(m.builder, "fr_strongs", G_OBJECT(frame));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(box), 6);
    gtk_container_add(GTK_CONTAINER(frame), box);
    for (const char* id : {"c_strongsShowInText", "c_strongsShowAll", "c_strongsShowNums"})
        if (GtkWidget* w = m.widget(id)) {
            // Removing a widget drops its parent's reference, which may be the last one. The extra
            // reference keeps it alive until the new box holds its own.
            g_object_ref(w);
            if (GtkWidget* parent = gtk_widget_get_parent(w))
                gtk_container_remove(GTK_CONTAINER(parent), w);
            gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
            g_object_unref(w);
        }
    // A row is inserted under the chooser first, so the frame pushes the following rows down
    // instead of overlapping them.
    gint row = 0;
    gtk_container_child_get(GTK_CONTAINER(grid), after, "top-attach", &row, nullptr);
    gtk_grid_insert_row(GTK_GRID(grid), row + 1);
    gtk_grid_attach(GTK_GRID(grid), frame, 0, row + 1, 2, 1);
    gtk_widget_show_all(frame);
    // The state for the current source is set here with the same prefix test as in
    // onExtListSourceChanges, which runs only on a change.
    const std::string s = m.get("fcb_xRefExtListSource").text();
    gtk_widget_set_sensitive(frame, s.rfind("strongs", 0) == 0);
}

// The rule pictures: a short line beside each rule switch, drawn in its
// grid's third column and shown while the rule is on.
void placeRulePictures(GtkViewModel& m)
{
    for (const auto& [sw, id] : {std::pair{"c_footnoterule", "rule_footnote"}, std::pair{"c_xrefrule", "rule_xref"}}) {
        GtkWidget* check = m.widget(sw);
        GtkWidget* grid = check ? gtk_widget_get_parent(check) : nullptr;
        if (!grid || !GTK_IS_GRID(grid) || m.object(id))
            continue;
        gint row = 0;
        gtk_container_child_get(GTK_CONTAINER(grid), check, "top-attach", &row, nullptr);
        GtkWidget* rule = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_widget_set_size_request(rule, 80, -1);
        gtk_widget_set_valign(rule, GTK_ALIGN_CENTER);
        gtk_widget_set_tooltip_text(rule, _("The rule drawn above the notes").c_str());
        gtk_buildable_set_name(GTK_BUILDABLE(rule), id);
        gtk_builder_expose_object(m.builder, id, G_OBJECT(rule));
        gtk_grid_attach(GTK_GRID(grid), rule, 2, row, 1, 1);
        // Keeps a later gtk_widget_show_all on a parent from revealing the picture of a rule that
        // is off; from here on only the explicit visibility calls count.
        gtk_widget_set_no_show_all(rule, TRUE);
        gtk_widget_set_visible(rule, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
    }
}

} // namespace

// Call once per window: connecting again would run the handlers twice for each signal.
void connectLayoutHandlers(GtkViewModel& m)
{
    for (const char* id : {"btn_adjust_spacing", "btn_adjust_top", "btn_adjust_bottom"})
        connectAfter(m, id, "clicked", onMagicAdjustClicked);
    connectAfter(m, "s_fontsize", "value-changed", onBaseFontSizeChanged);
    connectAfter(m, "s_linespacing", "value-changed", onBaseLineSpacingChanged);
    connectAfter(m, "c_lockFontSize2Baseline", "toggled", onLockRatioClicked);
    connectAfter(m, "s_notespacingmin", "value-changed", onNoteSpacingChanged);
    connectAfter(m, "c_marginalverses", "toggled", onMarginalVersesClicked);
    connectAfter(m, "c_decorator_endayah", "toggled", onMoveEndOfAyahClicked);
    connectAfter(m, "c_noteLines", "toggled", onNoteLinesClicked);
    connectAfter(m, "c_interlinear", "toggled", onInterlinearClicked);
    connectAfter(m, "c_noGrid", "toggled", onGridSettingChanged);
    connectAfter(m, "c_allowUnbalanced", "toggled", onAllowUnbalancedClicked);
    connectAfter(m, "c_includeFootnotes", "toggled", onFootnotesClicked);
    connectAfter(m, "c_useXrefList", "toggled", updateColxrefSetting);
    for (const char* id : {"r_xrpos_below", "r_xrpos_blend", "r_xrpos_centre"})
        connectAfter(m, id, "toggled", updateColxrefSetting);
    connectAfter(m, "c_hyphenate", "toggled", onHyphenateClicked);
    for (const char* id : {"c_qrnQuestionsOverview", "c_qrnQuestionsNumbered", "c_qrnQuestionsRefs"})
        connectAfter(m, id, "toggled", onQrnOptionsChanged);
    // Fills the sample at once; otherwise it would wait for the first click on one of the three
    // switches.
    onQrnOptionsChanged(nullptr, &m);
    connectAfter(m, "btn_scrsettings", "clicked", onScrSettingsClicked);
    placeRulePictures(m);
    placeStrongsFrame(m);
    // Strong's data made with the old verse-only or number display goes.
    for (const char* id : {"c_xoVerseOnly", "c_strongsShowNums"})
        connectAfter(
            m, id, "toggled", +[](GtkWidget*, GtkViewModel* v) { v->strongs.reset(); });
    connectAfter(m, "c_footnoterule", "toggled", onNoteRuleClicked);
    connectAfter(m, "c_xrefrule", "toggled", onNoteRuleClicked);
    connectAfter(m, "fcb_pagesPerSpread", "changed", onPagesPerSpreadChanged);
    connectAfter(m, "c_lockXeTeXLayout", "toggled", onLockXeTeXLayoutClicked);
    connectAfter(m, "fcb_xRefExtListSource", "changed", onExtListSourceChanges);
    connectTextTools(m);
    connectThumbTabs(m);
}

} // namespace qs::window
