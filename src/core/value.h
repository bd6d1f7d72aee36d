// A setting's value as the view holds it and as the TeX model receives it:
// absent, a truth value, a whole number, a decimal number or text.
#pragma once

#include "core/coreerror.h"
#include "services/base/error.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace qs {

// A value that should read as a number and does not.
class ConversionError : public CoreError {
public:
    using CoreError::CoreError;
};

class Value {
public:
    Value() = default;
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<long long>(i)) {}
    Value(long long i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}

    bool absent() const { return std::holds_alternative<std::monostate>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInt() const { return std::holds_alternative<long long>(v_); }
    bool isDouble() const { return std::holds_alternative<double>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }

    bool asBool() const { return std::get<bool>(v_); }
    long long asInt() const { return std::get<long long>(v_); }
    double asDouble() const { return std::get<double>(v_); }
    const std::string& asText() const { return std::get<std::string>(v_); }

    // Set: true, a non-empty text or a non-zero number. Absent, false and the
    // empty text are unset; the text "0" is set.
    bool isSet() const;
    // The value read as a decimal number (a truth value reads as 1 or 0).
    // Throws ConversionError when it does not read as one or is absent.
    double number() const;
    // The number, or nothing when the value does not read as one.
    std::optional<double> tryNumber() const;
    // Text form: absent "", truth values "true"/"false", whole numbers in
    // decimal, decimal numbers by reprDouble, text unchanged.
    std::string text() const;

    bool operator==(const Value& o) const = default;

private:
    std::variant<std::monostate, bool, long long, double, std::string> v_;
};

// Parses a decimal number the way settings are written: optional blanks
// around an optional sign, digits, a point and an exponent; "inf" and "nan"
// are accepted. Nothing when the whole text is not such a number.
std::optional<double> parseNumber(std::string_view s);

// The shortest text that reads back as the same double, always with a
// decimal point or exponent ("12.0", "0.05", "0.3333333333333333").
std::string reprDouble(double d);

// x rounded to dp decimals, ties to the even neighbour. Ties are judged on
// the shortest decimal text of x, the number as the user wrote it, so 12.345
// gives 12.34, 2.5 with no decimals gives 2 and 3.5 gives 4.
double roundHalfEven(double x, int dp = 0);

// x written with exactly dp decimals, rounded as roundHalfEven ("1.25" with
// one decimal gives "1.2").
std::string fixedText(double x, int dp);

// The truth of a stored check-box text: "true", "1" or "t" in any letter
// case; a truth value is taken as it is; anything else is false.
bool strToBool(const Value& v);

} // namespace qs
