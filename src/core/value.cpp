#include "core/value.h"

#include "inkstave/text.h"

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

double Value::number() const
{
    if (auto n = tryNumber())
        return *n;
    if (absent())
        throw ConversionError("a number is needed but the value is absent");
    throw ConversionError("could not convert to a number: '" + text() + "'");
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

std::string reprDouble(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string fixedText(double x, int dp)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", dp < 0 ? 0 : dp, x);
    return buf;
}

double roundHalfEven(double x, int dp)
{
    if (!std::isfinite(x))
        return x;
    return std::strtod(fixedText(x, dp).c_str(), nullptr);
}

bool strToBool(const Value& v)
{
    if (v.isBool())
        return v.asBool();
    if (!v.isText())
        return false;
    const auto t = inkstave::asciiLower(v.asText());
    return t == "true" || t == "1" || t == "t";
}

} // namespace qs
