/*
 * Translates colour texts between the notations. Each converter chooses a branch by a telling
 * character in the text, so the order of those tests is part of the behaviour. A text that cannot
 * be read gives a fallback instead of an error: empty text from coltotex, grey from coltoonemax,
 * zero components from textocol. NaN serves between the helpers as the mark of a component that is
 * not a number.
 */
#include "services/colours.h"

#include "inkstave/text.h"
#include "services/utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace qs {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The comma-separated components between the first "(" and the last
// character, as numbers (NaN for one that is not a number).
std::vector<double> parenComponents(std::string_view s)
{
    std::vector<double> out;
    const auto open = s.find('(');
    if (open == std::string_view::npos || s.empty())
        return out;
    // The last character is dropped as the closing bracket: "rgb(1,2,3)" has "(" at 3 and size 10,
    // so 5 characters from position 4 remain. When "(" is itself the last character the length is
    // 0, which keeps the unsigned subtraction from wrapping.
    const std::string_view inner = s.substr(open + 1, s.size() - 1 > open ? s.size() - 1 - (open + 1) : 0);
    for (const auto& part : inkstave::split(inner, ","))
        out.push_back(asfloat(part, kNaN));
    return out;
}

// Gives the value of the two hexadecimal digits at the position, or -1 when the text ends too soon
// or from_chars stops before the second digit, as it does for "1G".
int hexPair(std::string_view s, std::size_t at)
{
    if (at + 2 > s.size())
        return -1;
    int v = 0;
    auto r = std::from_chars(s.data() + at, s.data() + at + 2, v, 16);
    return r.ec == std::errc() && r.ptr == s.data() + at + 2 ? v : -1;
}

std::string fmtNumber(double x)
{
    // Written numbers keep a decimal point, as "255.0".
    if (x == std::floor(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x)) + ".0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

} // namespace

std::string coltotex(std::string_view s)
{
    const auto comps = parenComponents(s);
    if (comps.size() < 3)
        return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out = "x";
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(comps[i]))
            return {};
        // The inner clamp works on the double, because casting one outside the range of int is
        // undefined. 300 becomes 256 and then 255; 127.9 is cut to 127, written "7F".
        const int v = std::clamp(static_cast<int>(std::trunc(std::clamp(comps[i], -1.0, 256.0))), 0, 255);
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

std::array<double, 3> coltoonemax(std::string_view s)
{
    const std::array<double, 3> grey = {0.8, 0.8, 0.8};
    std::array<double, 3> out{};
    // Commas are looked for before spaces, so "rgb(255, 128, 0)" is read by its components and not
    // split at its blanks.
    if (s.find(',') != std::string_view::npos) {
        const auto comps = parenComponents(s);
        if (comps.size() < 3)
            return grey;
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(comps[i]))
                return grey;
            // The divisor is 256, so 128 gives exactly 0.5 and 255 gives 0.99609375, just short of
            // 1.
            out[i] = comps[i] / 256.0;
        }
        return out;
    }
    if (s.find(' ') != std::string_view::npos) {
        const auto parts = inkstave::split(s, " ");
        if (parts.size() < 3)
            return grey;
        for (int i = 0; i < 3; ++i) {
            out[i] = asfloat(parts[i], kNaN);
            if (std::isnan(out[i]))
                return grey;
        }
        return out;
    }
    if (!s.empty() && s.front() == '#') {
        for (int i = 0; i < 3; ++i) {
            // The pairs start at 1, 3 and 5, after the "#".
            const int v = hexPair(s, 1 + 2 * i);
            if (v < 0)
                return grey;
            out[i] = v / 256.0;
        }
        return out;
    }
    return grey;
}

std::string textocol(const std::optional<std::string>& sv)
{
    auto rgb = [](const std::string& a, const std::string& b, const std::string& c) {
        return "rgb(" + a + "," + b + "," + c + ")";
    };
    if (!sv)
        return rgb("0", "0", "0");
    const std::string_view s = *sv;
    if (!s.empty() && (s.front() == 'x' || s.front() == '#')) {
        int v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = hexPair(s, 1 + 2 * i);
            if (v[i] < 0)
                return rgb("0", "0", "0");
        }
        return rgb(std::to_string(v[0]), std::to_string(v[1]), std::to_string(v[2]));
    }
    if (s.find(' ') != std::string_view::npos) {
        const auto parts = inkstave::split(s, " ");
        // Components that the text does not supply stay zero.
        std::string c[3] = {"0", "0", "0"};
        for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
            const double f = asfloat(parts[i], 0.0);
            // The product is cut, not rounded: 0.5 gives 127.5 and so 127.
            c[i] = std::to_string(static_cast<long long>(std::trunc(f * 255)));
        }
        return rgb(c[0], c[1], c[2]);
    }
    if (s.find("rgb") != std::string_view::npos) {
        const auto comps = parenComponents(s);
        std::string c[3] = {"0.0", "0.0", "0.0"};
        for (std::size_t i = 0; i < 3 && i < comps.size(); ++i)
            if (!std::isnan(comps[i]))
                c[i] = fmtNumber(comps[i]);
        return rgb(c[0], c[1], c[2]);
    }
    unsigned long long n = 0;
    const auto t = inkstave::trim(s);
    // The whole trimmed text must be digits, otherwise the number counts as 0, which is black.
    // 33023 is 0x80FF and gives "rgb(255,128,0)"; bits above the lowest 24 are ignored.
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        n = 0;
    return rgb(std::to_string(n & 0xFF), std::to_string((n >> 8) & 0xFF), std::to_string((n >> 16) & 0xFF));
}

} // namespace qs
