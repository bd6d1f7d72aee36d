// Lengths with units ("12pt", "1in", "10mm"), held in TeX points.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qs {

// Factor of a unit to TeX points: "pt" 1, "in" 72.27, "mm" 72.27 / 25.4;
// any other unit counts as points.
double unitFactor(std::string_view units);

class Dimension {
public:
    // A number with an optional unit written after it ("12", "1in",
    // "-2.5 mm"), or a plain number in exponent notation. Without a written
    // unit, units applies; without either, points. Any other text throws
    // std::invalid_argument.
    explicit Dimension(std::string_view val = "0", const std::optional<std::string>& units = std::nullopt);
    explicit Dimension(double val, const std::optional<std::string>& units = std::nullopt);

    double val = 0; // in TeX points
    double asunits(std::string_view units = "pt") const { return val / unitFactor(units); }
};

// A measure in millimetres: the text begins with its number (leading spaces
// and a sign allowed); the rest, trimmed, is a unit among "mm", "cm", "in" and
// the double quote, otherwise the number is taken as millimetres. A text
// without a leading number throws std::invalid_argument.
double convert2mm(std::string_view measure);

// A length in millimetres as a length setting is written: a number (a sign
// allowed) with a unit among "mm", "cm", "in" and "pt", or none for
// millimetres; blanks around and between. Nothing when the text is no such
// length (an empty text included).
std::optional<double> lengthInMm(std::string_view text);

} // namespace qs
