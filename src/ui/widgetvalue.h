// Reading and writing one widget by the prefix of its id (c_ check button,
// s_ spin button or scale, t_ entry, txbf_ text buffer, ecb_/fcb_ combo
// boxes, btn_ tooltip, bl_ font button, lb_/l_ labels, col_ colour button,
// nbk_ notebook, f_ font-name button); the window's get and set go through
// these. GTK main thread only.
#pragma once

#include "core/value.h"
#include "services/base/error.h"
#include "services/fonts/fontref.h"
#include "ui/uierror.h"

#include <gtk/gtk.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace qs {

// A widget that does not take a value: "Setting <widget>, <reason>".
class WidgetValueError : public UiError {
public:
    using UiError::UiError;
};

// The value of widget w read by the prefix of wid; sub is a model column
// (below 0: none). dflt only when the read gives nothing (false, 0 and ""
// are values). asstr is accepted to match the view's get.
Value getWidgetVal(const std::string& wid, GObject* w, const Value& dflt = {}, bool asstr = false, int sub = -1);
// Writes value into w by the prefix of wid; throws WidgetValueError.
void setWidgetVal(const std::string& wid, GObject* w, const Value& value, bool useMarkup = false, int sub = -1);

// Attaches a font reference to a font button (its "font_info") and writes
// its label; nothing detaches it.
void setFontButton(GtkWidget* btn, const std::optional<FontRef>& font);
// The font reference attached to a font button, in its configuration form.
std::optional<std::string> fontButtonValue(GtkWidget* btn);

// Takes the text typed into a number field as its value (as Return or
// leaving the field would), when the two differ; a text that is no number
// gives the value back. Nothing happens to a field whose text is its value,
// so reading never emits a change of its own.
void commitSpinButton(GtkSpinButton* spin);

// A spin button on a fresh adjustment; its value stays at 0.
GtkWidget* makeSpinButton(double mini, double maxi, double start, double step = 1, double page = 1);

} // namespace qs
