// The values of a style sheet checked as the TeX macros will read them: a
// field line ("\Key value") whose value does not fit its key's kind
// ("stylevalues.tsv" of the data folder: numbers within their ranges,
// colours, choices, marker names) is left out, so that TeX never meets it
// and the style keeps what the sheets before it set. So is a BorderWidth of
// 0 in the record of a border of ornaments (BorderStyle ornaments), which
// would give its motifs no size.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct CheckedSheet {
    // The sheet as TeX is to read it: the lines that fit as they stand, a
    // typed value's trailing "#" comment (which the style model drops and
    // TeX would read as part of the value) removed.
    std::string text;
    // One line per value left out: "origin:line: marker M: \Key 'value' is
    // not ...; the style keeps its earlier value".
    std::vector<std::string> problems;
    // Whether text differs from the sheet read.
    bool changed = false;
};

// Checks the text of a sheet; origin names it in the problems. A \Marker
// line that names no marker is left out with the lines of its record (up to
// the next \Marker or \Category line), which would otherwise join the
// record before it.
// With fontInstalled, a \FontName whose family it does not know is left
// out the same way (its text is set in the font the sheets before give it,
// the body font unless one names another), so that TeX never asks for it.
CheckedSheet checkStyleSheet(std::string_view text, const std::string& origin,
                             const std::function<bool(const std::string& family)>& fontInstalled = nullptr);

} // namespace qs
