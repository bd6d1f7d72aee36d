/*
 * Reads lengths written as text and converts them, Dimension into TeX points through unitFactor,
 * convert2mm and lengthInMm into millimetres with factors of their own. The first two throw
 * std::invalid_argument for a text they cannot read, while lengthInMm returns nothing, which suits
 * checking a setting.
 */
#include "services/dimension.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/utils.h"

#include <cmath>
#include <limits>

namespace qs {

double unitFactor(std::string_view units)
{
    if (units == "in")
        return 72.27;
    if (units == "mm")
        return 72.27 / 25.4;
    return 1.0;
}

Dimension::Dimension(std::string_view text, const std::optional<std::string>& units)
{
    static const inkstave::Regex re(R"(^(-?[0-9]+(?:\.[0-9]+)?)\s*(\S*)$)");
    const std::string t(inkstave::trim(text));
    if (auto m = re.fullmatch(t)) {
        const double n = asfloat(m->group(1), 0.0);
        const std::string_view u = m->group(2);
        // A unit in the text wins over the units argument, and points come last: "1in" gives 72.27
        // even when units is "mm".
        val = n * unitFactor(!u.empty() ? u : units ? std::string_view(*units) : std::string_view("pt"));
        return;
    }
    // A text the pattern rejects gets a second try as a bare number, with NaN telling failure
    // apart from a real 0.
    const double n = asfloat(t, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(n))
        throw std::invalid_argument("Invalid length \"" + std::string(text) +
                                    "\": expected a number optionally followed by a unit (pt, in, mm)");
    val = n * unitFactor(units ? *units : "pt");
}

Dimension::Dimension(double v, const std::optional<std::string>& units) : val(v * unitFactor(units ? *units : "pt")) {}

double convert2mm(std::string_view measure)
{
    std::string_view s = inkstave::ltrim(measure, " ");
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    // Remembering where the digits should begin lets a lone sign be refused below. The loop takes
    // any run of digits and dots and leaves judging it to asfloat.
    const std::size_t numStart = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.'))
        ++i;
    const double n = asfloat(s.substr(0, i), std::numeric_limits<double>::quiet_NaN());
    if (i == numStart || std::isnan(n))
        throw std::invalid_argument("Invalid measure \"" + std::string(measure) + "\": expected a number first");
    const std::string_view unit = inkstave::trim(s.substr(i), " ");
    if (unit == "cm")
        return n * 10;
    if (unit == "in" || unit == "\"")
        return n * 25.4;
    return n;
}

std::optional<double> lengthInMm(std::string_view text)
{
    static const inkstave::Regex re(R"(^\s*([-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))\s*(mm|cm|in|pt)?\s*$)");
    // (a unit in any letter case, as the page size takes it: "12MM")
    const std::string lower = inkstave::asciiLower(text);
    const auto m = re.fullmatch(lower);
    if (!m)
        return std::nullopt;
    const double n = asfloat(m->group(1), std::numeric_limits<double>::quiet_NaN());
    // A run of digits too long for a double must not come out as an infinite length.
    if (!std::isfinite(n))
        return std::nullopt;
    const std::string_view u = m->group(2);
    if (u == "cm")
        return n * 10;
    if (u == "in")
        return n * 25.4;
    // An inch is 72.27 TeX points, so "72.27pt" gives 25.4.
    if (u == "pt")
        return n * 25.4 / 72.27;
    return n;
}

} // namespace qs
