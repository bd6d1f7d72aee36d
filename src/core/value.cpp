/*
 * Converts setting values between truth values, numbers and text, and rounds decimals as they are
 * written rather than as they are stored in binary. reprDouble and fixedText both start from
 * decompose, which yields the shortest digits and the place of the point, and then work on
 * characters alone. roundHalfEven reads fixedText's result back, so the two cannot round
 * differently. Both formatters deal with nan and infinity before decompose, which needs a finite
 * number.
 */
#include "core/value.h"

#include "inkstave/text.h"
#include "services/utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qs {

bool Value::isSet() const
{
    if (isBool())
        return asBool();
    if (isInt())
        return asInt() != 0;
    if (isDouble())
        return asDouble() != 0.0;
    if (isText())
        return !asText().empty();
    return false;
}

std::optional<double> Value::tryNumber() const
{
    if (isBool())
        return asBool() ? 1.0 : 0.0;
    if (isInt())
        return static_cast<double>(asInt());
    if (isDouble())
        return asDouble();
    if (isText())
        return parseNumber(asText());
    return std::nullopt;
}

// Goes through tryNumber, so both accept the same values; the two messages tell an absent value
// from text that is no number.
double Value::number() const
{
    if (auto n = tryNumber())
        return *n;
    if (absent())
        throw ConversionError("a number is needed but the value is absent");
    throw ConversionError("could not convert to a number: " + quoteShort(text()));
}

std::string Value::text() const
{
    if (isBool())
        return asBool() ? "true" : "false";
    if (isInt())
        return std::to_string(asInt());
    if (isDouble())
        return reprDouble(asDouble());
    if (isText())
        return asText();
    return {};
}

// from_chars accepts neither blanks nor a leading plus, so both are taken off first. After a plus
// no second sign may follow, or "+-5" would read as -5. Trailing characters ("12pt") and numbers
// out of a double's range ("1e999") give nothing.
std::optional<double> parseNumber(std::string_view s)
{
    s = inkstave::trim(s, " \t\r\n\f\v");
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+'))
            return std::nullopt;
    }
    if (s.empty())
        return std::nullopt;
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return d;
}

namespace {

// The shortest decimal digits that read back as |d|, and the position of the
// decimal point: |d| = 0.DIGITS x 10^point.
struct Decimal {
    bool negative = false;
    std::string digits;
    int point = 0;
};

// Takes the scientific form apart: 12.5 is written "1.25e+01", giving digits "125" and point 2.
// The 1 is added because the point stands before the first digit here, not after it. Zero keeps
// its single digit "0".
Decimal decompose(double d)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    Decimal out;
    if (!s.empty() && s.front() == '-') {
        out.negative = true;
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.')
            out.digits += c;
    out.point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    return out;
}

} // namespace

std::string reprDouble(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    const Decimal dec = decompose(d);
    const int exp10 = dec.point - 1;
    std::string out = dec.negative ? "-" : "";
    // Numbers below 0.0001 or from 1e16 up get an exponent: 0.00001 gives "1e-05", while 0.0001
    // stays as it is.
    if (exp10 < -4 || exp10 >= 16) {
        out += dec.digits.substr(0, 1);
        if (dec.digits.size() > 1)
            out += "." + dec.digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        return out + e;
    }
    // 0.05 has digits "5" and point -1, so one zero goes between the point and the digits.
    if (dec.point <= 0)
        return out + "0." + std::string(static_cast<std::size_t>(-dec.point), '0') + dec.digits;
    std::string digits = dec.digits;
    // Whole numbers are filled up with zeros to the point: 1200 has digits "12" and point 4 and
    // gives "1200.0".
    if (digits.size() <= static_cast<std::size_t>(dec.point))
        return out + digits + std::string(static_cast<std::size_t>(dec.point) - digits.size(), '0') + ".0";
    return out + digits.substr(0, dec.point) + "." + digits.substr(dec.point);
}

std::string fixedText(double x, int dp)
{
    if (dp < 0)
        dp = 0;
    if (!std::isfinite(x))
        return reprDouble(x);
    const Decimal dec = decompose(x);
    // Digits of the integer part and of dp decimals, with the rest dropped
    // after rounding half to even on the decimal digits.
    std::string digits = dec.digits;
    int point = dec.point;
    if (point < 0) { // make the point fall inside or at the front of the digits
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    // The number of digits that stay. The string is padded to at least this length, so the cuts at
    // point further down stay inside it.
    const std::size_t keep = static_cast<std::size_t>(point + dp);
    if (digits.size() < keep)
        digits.append(keep - digits.size(), '0');
    // 12.345 with two decimals keeps 4 of the digits "12345"; the next digit is a 5 with nothing
    // after it and the 4 before it is even, so it rounds down to 12.34. With keep at 0 there is no
    // digit before, which counts as even: 0.5 gives 0.
    if (digits.size() > keep) {
        const char next = digits[keep];
        const bool restNonZero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
        const bool prevOdd = keep > 0 && (digits[keep - 1] - '0') % 2 == 1;
        const bool up = next > '5' || (next == '5' && (restNonZero || prevOdd));
        digits.resize(keep);
        if (up) {
            std::size_t i = keep;
            // The carry runs left over nines. 9.96 with one decimal keeps "99", which becomes
            // "00"; a 1 is put in front and the point moves along, giving "10.0".
            while (i > 0 && digits[i - 1] == '9')
                digits[--i] = '0';
            if (i == 0) {
                digits.insert(0, "1");
                ++point;
            } else {
                ++digits[i - 1];
            }
        }
    }
    std::string intPart = digits.substr(0, static_cast<std::size_t>(point));
    std::string frac = digits.substr(static_cast<std::size_t>(point));
    // For an all-zero part find_first_not_of gives npos; min limits it to the length, and the part
    // is emptied and then set to "0".
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
    if (intPart.empty())
        intPart = "0";
    // A negative number that rounds to zero loses its sign: -0.04 with one decimal gives "0.0".
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    std::string out = (dec.negative && !zero) ? "-" : "";
    out += intPart;
    if (dp > 0)
        out += "." + frac;
    return out;
}

double roundHalfEven(double x, int dp)
{
    if (!std::isfinite(x))
        return x;
    return std::strtod(fixedText(x, dp).c_str(), nullptr);
}

// Numbers are false here whatever their value: the text "1" is true, the whole number 1 is not.
bool strToBool(const Value& v)
{
    if (v.isBool())
        return v.asBool();
    if (!v.isText())
        return false;
    return strtobool(v.asText());
}

} // namespace qs
