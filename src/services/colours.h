// Colours in the notations that meet in the program: "rgb(r,g,b)" texts of
// the colour buttons, TeX colours ("x" and six hexadecimal digits), "#" and
// six hexadecimal digits, three fractions separated by spaces, and the
// style-sheet integer (lowest byte red).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// "rgb(255,128,0)" -> "xFF8000": the first three comma-separated components
// between the first "(" and the last character, truncated to integers (and
// kept within 0-255). Empty text when a component is not a number.
std::string coltotex(std::string_view s);

// Three fractions: components of a text with commas divided by 256, the
// space-separated numbers of a text with a space as they stand, or the
// hexadecimal pairs of "#RRGGBB" divided by 256; 0.8 each for anything else.
std::array<double, 3> coltoonemax(std::string_view s);

// To "rgb(r,g,b)": from "x"/"#" and hexadecimal pairs, space-separated
// fractions (times 255), a text holding "rgb" (components kept as written
// numbers), or a non-negative integer split into bytes from the lowest.
std::string textocol(const std::optional<std::string>& s);

} // namespace qs
