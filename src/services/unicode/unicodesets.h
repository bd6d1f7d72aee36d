// Unicode set patterns as locale data writes them ("[a-z {ch}]"): parsing
// into sets of texts, enumerating the texts a pattern stands for, and
// writing a list of texts back as a pattern.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct UnicodeSet {
    std::set<std::string> members; // single characters or longer texts
    bool negative = false;         // written with "^"
    bool isclass = false;          // written in brackets
    bool startgroup = false;
    bool endgroup = false;
    // The members; the empty set when negative.
    std::set<std::string> asSet() const { return negative ? std::set<std::string>{} : members; }
};

namespace unicodesets {

// One UnicodeSet per top-level item; normal names a normalisation form that
// every member is brought to (empty: none).
std::vector<UnicodeSet> parse(std::string_view pattern, std::string_view normal = {});
// Every text the pattern stands for: one member of each item, joined in item
// order, members taken in code-point order with the first item changing
// fastest. fn returns false to stop.
void flatten(std::string_view pattern, std::string_view normal, const std::function<bool(const std::string&)>& fn);
std::vector<std::string> flatten(std::string_view pattern, std::string_view normal = {});
// The members of the first set of the pattern, in code-point order.
std::vector<std::string> us2list(std::string_view pattern);
// A pattern for the texts. needHexEscape(c, isolated) says whether c is
// written as a hexadecimal escape; c is isolated at the start of a text and
// after a blank.
std::string list2us(const std::vector<std::string>& texts,
                    const std::function<bool(char32_t, bool)>& needHexEscape = nullptr);
// The text with the hexadecimal and simple escapes replaced and, with groups,
// "\n" replaced by the n-th group (counted from 1).
std::string struni(std::string_view text, const std::vector<std::string>* groups = nullptr);
// The character, with a backslash before a syntax character.
std::string escapechar(char32_t c);

} // namespace unicodesets
} // namespace qs
