// The kinds and ranges of the values that files users edit by hand bring
// (the picture list, the style sheets), read from a table of the data
// folder: one key a line, then, separated by tabs, its kind and, where the
// kind has them, its argument and a description. A value that breaks its
// rule is reported and left out, so that what reads it next (the TeX
// macros) never meets it.
//
// Kinds and their arguments:
//   text       anything (listed so that the table names every key)
//   number     MIN..MAX: a decimal number as TeX reads one ("-3", "1.5",
//              ".5"; no exponent) within the range
//   length     MIN..MAX: such a number with an optional unit (pt, in, mm,
//              em or ex), within the range as written
//   choice     a|b|c: one of the words, in any letter case, or the empty
//              text (the reader's default)
//   words      a|b|c: blank-separated words, each one of these (or none)
//   pattern    REGEX, then what a value must be (for the message): the
//              whole value matches REGEX
//   colour     a whole number from 0 to 16777215, or "x" and six
//              hexadecimal digits
//   rgb        "x" and six hexadecimal digits, or three numbers from 0 to 1
//   anycolour  any of the two above
//   name       a name: not empty, without blanks
#pragma once

#include "inkstave/regex.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct ValueRule {
    enum class Kind { Text, Number, Length, Choice, Words, Pattern, Colour, Rgb, AnyColour, Name };
    std::string key; // lower case
    Kind kind = Kind::Text;
    double lower = 0, upper = 0;      // number, length
    std::vector<std::string> words;   // choice, words
    std::string pattern, description; // pattern
    std::shared_ptr<const inkstave::Regex> regex;

    // What the value must be ("a number from 1.2 to 120"); empty for text.
    std::string expected() const;
    // Whether value keeps the rule.
    bool fits(std::string_view value) const;
};

class ValueRules {
public:
    // Reads a table; throws ServicesError naming origin and line for a row
    // that does not read (an unknown kind, a range that is no range, a
    // pattern that does not compile, a key that stands twice).
    static ValueRules parse(std::string_view text, const std::string& origin);
    // The table of that name in the data folder, read once.
    static const ValueRules& named(const std::string& file);

    const std::vector<ValueRule>& rules() const { return rules_; }
    // The rule of a key, matched without regard to letter case.
    const ValueRule* find(std::string_view key) const;
    // What is wrong with a value of key ("'abc' is not a number from 1.2 to
    // 120"); nothing when it fits or the key has no rule.
    std::optional<std::string> problem(std::string_view key, std::string_view value) const;

private:
    std::vector<ValueRule> rules_;
    std::map<std::string, std::size_t, std::less<>> byKey_;
};

} // namespace qs
