// The handlers of the layout settings that change other settings: the three
// buttons that make the lines on a page a whole number, the locked ratio of
// font size to line spacing, the range of the maximum note spacing, and the
// switches that imply or exclude others. The arithmetic works without a
// display; connectLayoutHandlers wires it to the window's widgets.
#pragma once

#include <optional>
#include <string>

namespace qs {

class GtkViewModel;

namespace window {

// The new value of the setting a whole-lines button changes ("spacing": the
// line spacing in points; "top", "bottom": that margin in millimetres) for
// a text area of textHeight mm on lineSpacing mm: the page then holds the
// nearest whole number of lines. Nothing when the area holds less than one
// line (there is no whole number to reach) or the kind is unknown.
std::optional<double> wholeLinesValue(const std::string& kind, double textHeight, double lineSpacing, double current);

// The maximum note spacing field's range and value after the minimum
// changed to minimum: (lower, upper, value).
struct NoteSpacing {
    double lower, upper, value;
};
NoteSpacing maxNoteSpacing(double minimum, double currentMax);

// The sample of the translated questions as the three switches set it:
// with the overview a line for the overview question first, each line
// numbered ("12. ") and/or with its reference ("(1:46-56) ", or "1:46-56 "
// unnumbered).
std::string questionsExample(bool overview, bool numbered, bool refs);

// Connects the layout handlers to the window's widgets (once).
void connectLayoutHandlers(GtkViewModel& m);

} // namespace window
} // namespace qs
