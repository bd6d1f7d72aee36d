/*
 * Keeps linked layout settings consistent as the user edits them: font size with line spacing, the
 * note spacing limits, and switches that imply or exclude one another. connectLayoutHandlers
 * attaches the handlers, which read and write widgets through GtkViewModel. The arithmetic sits in
 * wholeLinesValue and maxNoteSpacing, which touch no widgets. The spin and toggle handlers do
 * nothing while a configuration loads, so stored values aren't altered by these rules.
 */
#include "mainwindow/layouthandlers.h"

#include "mainwindow/gtkview.h"
#include "services/i18n.h"

#include <gtk/gtk.h>

#include <cmath>
#include <map>

namespace qs::window {

std::optional<double> wholeLinesValue(const std::string& kind, double textHeight, double lineSpacing,
                                      double current)
{
    // Written as a negation so that a NaN spacing is refused too.
    if (!(lineSpacing > 0) || !std::isfinite(textHeight))
        return std::nullopt;
    double lines = textHeight / lineSpacing;
    // Also keeps the divisor floor(lines) below at 1 or more.
    if (lines < 1)
        return std::nullopt;
    double extra = std::floor(lines) - lines; // in (-1, 0]
    // Past the half, it rounds up instead: 202 / 6 is 33.67 lines, extra turns from -0.67 to 0.33,
    // and a margin shrinks by 2 for 34 lines. Exactly half a line rounds down.
    if (extra < -0.5) {
        extra += 1;
        lines += 1;
    }
    const double space = extra * lineSpacing; // millimetres to take away
    // The surplus is shared among the lines and converted from millimetres to TeX points, 72.27 to
    // the inch.
    if (kind == "spacing")
        return current - space * 72.27 / 25.4 / std::floor(lines);
    if (kind == "top" || kind == "bottom")
        return current - space;
    return std::nullopt;
}

// The maximum stays at least 4 above the whole part of the minimum and at most 40. A minimum of
// 7.5 gives a lower limit of 11; a current maximum of 9 is then raised to 13, while 20 would be
// kept.
NoteSpacing maxNoteSpacing(double minimum, double currentMax)
{
    NoteSpacing ns{std::floor(minimum) + 4, 40, 0};
    const double kept = std::floor(currentMax);
    ns.value = (kept >= ns.lower && kept < ns.upper) ? kept : kept + 4;
    ns.value = std::min(std::max(ns.value, ns.lower), ns.upper);
    return ns;
}

namespace {

// Set while one of the size and spacing handlers writes the other value.
bool& noUpdate(GtkViewModel& m)
{
    // One flag for each model, false on first use.
    static std::map<GtkViewModel*, bool> flags;
    return flags[&m];
}

void onMagicAdjustClicked(GtkButton* b, GtkViewModel* m)
{
    const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(b));
    // The last part of the button's id picks the setting: "btn_adjust_top" gives "top" and so
    // s_topmargin.
    const std::string kind = id.substr(id.rfind('_') + 1);
    const char* target = kind == "spacing" ? "s_linespacing" : kind == "top" ? "s_topmargin" : "s_bottommargin";
    if (m->configLocked()) {
        m->doStatus(_("The configuration is locked: the layout was not changed."));
        return;
    }
    double height = 0, spacing = 0;
    try {
        std::tie(height, spacing) = m->calcBodyHeight();
    } catch (const std::exception&) {
        // If the body height can't be worked out, the layout stays as it is.
        return;
    }
    if (const auto v = wholeLinesValue(kind, height, spacing, m->get(target).tryNumber().value_or(0)))
        m->set(target, Value(*v));
}

void onBaseFontSizeChanged(GtkSpinButton*, GtkViewModel* m)
{
    if (m->loadingConfig || noUpdate(*m))
        return;
    // Without the flag, writing the line spacing would set off onBaseLineSpacingChanged, which
    // would write the font size back.
    noUpdate(*m) = true;
    // The ratio is font size over line spacing: size 11 at ratio 0.8 gives 13.75. The test above
    // zero guards the division. When unlocked, the ratio is refreshed instead.
    if (m->get("c_lockFontSize2Baseline").isSet() && m->font2baselineRatio > 0)
        m->set("s_linespacing", Value(m->get("s_fontsize").number() / m->font2baselineRatio));
    else
        m->updateFont2BaselineRatio();
    noUpdate(*m) = false;
}

void onBaseLineSpacingChanged(GtkSpinButton*, GtkViewModel* m)
{
    if (m->loadingConfig || noUpdate(*m))
        return;
    noUpdate(*m) = true;
    // The inverse of onBaseFontSizeChanged: spacing 15 at ratio 0.8 gives size 12.
    if (m->get("c_lockFontSize2Baseline").isSet() && m->font2baselineRatio > 0)
        m->set("s_fontsize", Value(m->get("s_linespacing").number() * m->font2baselineRatio));
    else
        m->updateFont2BaselineRatio();
    noUpdate(*m) = false;
}

void onLockRatioClicked(GtkToggleButton* t, GtkViewModel* m)
{
    // Only ticking refreshes the ratio, so the lock starts from the current pair of values.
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
    // The old maximum is read before the range changes, because GTK clamps the value as soon as a
    // new range is set.
    const NoteSpacing ns =
        maxNoteSpacing(m->get("s_notespacingmin").number(), gtk_spin_button_get_value(GTK_SPIN_BUTTON(o)));
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(o), ns.lower, ns.upper);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(o), ns.value);
    m->changed();
}

// Switches that imply or exclude others.
void onMarginalVersesClicked(GtkToggleButton* t, GtkViewModel* m)
{
    // One way only: unticking doesn't bring c_hangpoetry back.
    if (!m->loadingConfig && gtk_toggle_button_get_active(t))
        m->set("c_hangpoetry", Value(false));
}

void onMoveEndOfAyahClicked(GtkToggleButton* t, GtkViewModel* m)
{
    // Works both ways: c_verseNumbers is always set to the opposite of this switch.
    if (!m->loadingConfig)
        m->set("c_verseNumbers", Value(!gtk_toggle_button_get_active(t)));
}

void onNoteLinesClicked(GtkToggleButton* t, GtkViewModel* m)
{
    if (m->loadingConfig)
        return;
    // Both gutter switches follow this one, on and off. The width is only ever raised: 25 or an
    // unreadable value becomes 40, 35 stays, and switching off doesn't restore it.
    const bool on = gtk_toggle_button_get_active(t);
    m->set("c_pagegutter", Value(on));
    m->set("c_outerGutter", Value(on));
    if (GtkWidget* col = m->widget("col_noteLines"))
        gtk_widget_set_visible(col, on);
    // Lines for notes need room in the outer margin.
    if (on && m->get("s_pagegutter").tryNumber().value_or(0) < 30)
        m->set("s_pagegutter", Value(40.0));
}

void onInterlinearClicked(GtkToggleButton* t, GtkViewModel* m)
{
    // The message appears only when letter spacing was on and is really being switched off.
    if (m->loadingConfig || !gtk_toggle_button_get_active(t) || !m->get("c_letterSpacing").isSet())
        return;
    m->set("c_letterSpacing", Value(false));
    m->doError(_("FYI: This Interlinear option is not compatible with the") + "\n" +
                   _("'Spacing Adjustments Between Letters' on the Fonts+Script page.") + "\n" +
                   _("So that option has just been disabled."),
               std::nullopt);
}

template <typename F> void connectAfter(GtkViewModel& m, const char* id, const char* signal, F f)
{
    if (GObject* o = m.object(id))
        g_signal_connect_after(o, signal, G_CALLBACK(f), &m);
}

} // namespace

// Call once for each model; a second call would connect every handler again and run it twice.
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
}

} // namespace qs::window
