// The style form of the Styles page: one row per style key of the selected
// marker (the key map), each value compared with the base style sheets
// (a differing one marks its label "changed"), and every change of a field
// written into the configuration's editable style sheet. The values logic
// works on the style model alone; the widgets are made from the key map into
// the page's grid "gr_styForm" and entered into the window's builder by id.
#pragma once

#include "services/styles/styleditor.h"

#include <optional>
#include <string>
#include <vector>

namespace qs {

class GtkViewModel;

namespace window {

// One entry of the key map.
struct StyleFormEntry {
    std::string key;     // style key ("FontSize"), or "_fontsize", "_linespacing", "_publishable"
    std::string widget;  // the widget that shows the value
    std::string marked;  // the widget marked "changed" (empty: none)
    std::string dflt;    // the default value as text (empty: none)
    std::string caption; // the row's caption
    double lo = 0, hi = 0, step = 0;
    int digits = 0;
};
const std::vector<StyleFormEntry>& styleFormMap();
// The entry of a key ("BaseLine" and "FontScale" stand for their pairs);
// null for a key without one.
const StyleFormEntry* formEntryForKey(const std::string& key);

// The marker the form shows for a marker (q shows as q1).
std::string formMarker(const StyleEditor& se, const std::string& marker);
// The value and the base value of an entry as text (empty: none), in the
// form the widget takes ("x" colours stay "x" colours).
struct FormValue {
    std::optional<std::string> base, value;
    bool choice = false, baseChoice = false; // the pair choice (_fontsize, _linespacing)
};
FormValue formValue(const StyleEditor& se, const std::string& marker, const StyleFormEntry& e);
// Whether a value differs from its base for the "changed" mark: numbers
// differ by more than 0.001, other values when unequal; no base: no mark.
bool formDiffers(const std::optional<std::string>& base, const std::optional<std::string>& value);

// Stores a field's widget value (as text: numbers as read, checks "1" or
// "", colours "x" and six hexadecimal digits) into the marker's overrides,
// as the form does. pairOn is the state of the pair's check for the spins
// FontSize and LineSpacing. bodyLineSpacing converts LineSpacing and
// BaseLine when the check of that pair changes.
void storeFormValue(StyleEditor& se, const std::string& marker, const std::string& key, const std::string& value,
                    bool pairOn, double bodyLineSpacing);

// Removes a marker the configuration added (its override record holds
// " deletable"); false for any other marker.
bool deleteMarker(StyleEditor& se, const std::string& marker);
// Drops every style value of a marker's override record, keeping its
// identity (marker, end marker, name, description, type); false when the
// marker has no override record.
bool refreshMarker(StyleEditor& se, const std::string& marker);

// ---- The marker dialog ----------------------------------------------------------------------------
// The identity fields of the dialog that adds a marker or changes one.
struct MarkerFields {
    std::string marker, endMarker, name, description, type;
};
// The category the toolkit's marker table gives a marker (none: not there).
std::optional<std::string> toolkitCategory(const std::string& marker);
// The fields for the shown marker: adding leaves the marker field empty; the
// type is the marker's own, else its category in the toolkit's table.
MarkerFields markerFields(const StyleEditor& se, const std::string& shown, bool adding);
// The key of a typed marker: outer blanks and one leading backslash go,
// further backslashes become "|"; empty when nothing is left.
std::string markerKey(const std::string& typed);
// Why a key cannot be taken (empty: it can): white space or "*" inside, or,
// when adding, a marker the styles have already.
std::string markerKeyProblem(const StyleEditor& se, const std::string& key, bool adding);
// Applies an answered dialog: a marker the styles lack is added (filed by
// its name's category, "Other" for a name that fits no pattern) with every
// style value of the shown marker; then the end marker, name, description
// and (for a marker outside the toolkit's table) type are stored, a
// character or note marker ends in its key and "*", a milestone keeps no
// end marker of its own, and the style and text types follow the type.
// Gives the key (empty: nothing done).
std::string applyMarkerFields(StyleEditor& se, const std::string& shown, const MarkerFields& f, bool adding);
// The name field after a marker is typed: its beginning up to and with the
// first "-" becomes the marker, a blank and "-" (no "-": unchanged).
std::string nameForTypedMarker(const std::string& name, const std::string& marker);

// ---- The widgets ---------------------------------------------------------------------------------
// Makes the form's widgets (once) and wires their change signals.
void buildStyleForm(GtkViewModel& m);
// Whether the style form's note fields stand open for a marker of a style
// type (its StyleType, any case): for a note style, never for a box style.
bool noteExpanded(const std::string& marker, const std::string& type);
// Refills the form for the style editor's current marker.
void editMarker(GtkViewModel& m);
// Shows the base value of the entry whose marked widget has that id again.
void resetStyleField(GtkViewModel& m, const std::string& markedId);
// The page's delete and refresh buttons on the shown marker (refused, with
// a status message, while the configuration is locked).
void onStyleDel(GtkViewModel& m);
void onStyleRefresh(GtkViewModel& m);
// The page's add and edit buttons: the marker dialog for a new marker or
// the shown one (refused while the configuration is locked); on OK the
// styles change and the tree selects the marker.
void markerDialog(GtkViewModel& m, bool adding);

} // namespace window
} // namespace qs
