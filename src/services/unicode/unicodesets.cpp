/*
 * Turns set patterns into lists of UnicodeSet, enumerates their texts and writes texts back in the
 * same syntax. parse works in two passes: prepare decodes hexadecimal escapes and drops unescaped
 * blanks, then Parser walks the result with one cursor and builds a set per top-level item. The
 * order matters, because Parser itself knows neither hexadecimal escapes nor blanks. flatten and
 * us2list start from parse. struni works on text outside the parser and shares only the escape
 * helpers with it.
 */
#include "services/unicode/unicodesets.h"

#include "inkstave/text.h"
#include "services/unicode/ucd.h"

#include <cstdio>

namespace qs::unicodesets {

namespace {

// escapechar and prepare both put a backslash before these, so a change here alters what is
// written and also how decoded escapes reach Parser.
constexpr std::u32string_view kSyntax = U"[]{}\\&-|^$:";

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The number of hexadecimal digits at s[i], at most max.
size_t hexRun(std::u32string_view s, size_t i, size_t max)
{
    size_t n = 0;
    while (i + n < s.size() && n < max && isHexDigit(s[i + n]))
        ++n;
    return n;
}

// The caller must have checked the digits with hexRun. Setting bit 0x20 folds A-F onto a-f, so
// "1F" gives 1 * 16 + 15 = 31; eight digits just fill the 32 bits.
char32_t hexOf(std::u32string_view s)
{
    char32_t v = 0;
    for (char32_t c : s)
        v = v * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

// A hexadecimal escape at s[i] (a backslash): the code points and the length
// of the escape, or an empty result.
std::pair<std::u32string, size_t> hexEscape(std::u32string_view s, size_t i)
{
    if (i + 1 >= s.size())
        return {};
    const char32_t k = s[i + 1];
    if ((k == 'x' || k == 'u') && i + 2 < s.size() && s[i + 2] == '{') {
        const size_t close = s.find('}', i + 3);
        if (close == std::u32string_view::npos)
            return {};
        std::u32string cps;
        std::string inner = inkstave::fromU32(s.substr(i + 3, close - i - 3));
        for (const auto& w : inkstave::splitWs(inner)) {
            std::u32string h = inkstave::toU32(w);
            if (h.empty() || h.size() > 6 || hexRun(h, 0, 6) != h.size())
                return {};
            cps.push_back(hexOf(h));
        }
        if (cps.empty() || (k == 'x' && cps.size() > 1))
            return {};
        return {cps, close - i + 1};
    }
    size_t want = k == 'u' ? 4 : k == 'U' ? 8 : k == 'x' ? 2 : 0;
    if (want && hexRun(s, i + 2, want) == want)
        return {std::u32string(1, hexOf(s.substr(i + 2, want))), want + 2};
    return {};
}

char32_t simpleEscape(char32_t c)
{
    switch (c) {
    case 'a':
        return 0x07;
    case 'b':
        return 0x08;
    case 't':
        return 0x09;
    case 'n':
        return 0x0A;
    case 'v':
        return 0x0B;
    case 'f':
        return 0x0C;
    case 'r':
        return 0x0D;
    default:
        return c;
    }
}

// One operand of a pattern. ch counts only while single is true; combining clears single, so a
// result cannot serve as a range end again.
struct Item {
    std::set<std::string> members;
    bool single = false; // one character, usable as a range end
    char32_t ch = 0;
};

class Parser {
public:
    explicit Parser(std::u32string s) : s_(std::move(s)) {}

    std::vector<UnicodeSet> run()
    {
        // Sets without members, such as "[]" or "{}", are dropped here; flatten relies on this
        // when it reads the first member of each set.
        std::vector<UnicodeSet> out;
        while (i_ < s_.size()) {
            UnicodeSet us;
            if (s_[i_] == '[') {
                us.isclass = true;
                readClass(us);
            } else {
                us.members = readItem().members;
            }
            if (!us.members.empty())
                out.push_back(std::move(us));
        }
        return out;
    }

private:
    Item one(char32_t c)
    {
        Item it;
        it.members.insert(inkstave::toUtf8(c));
        it.single = true;
        it.ch = c;
        return it;
    }

    // Must be called with i_ inside the text. It then moves on by at least one character, which
    // keeps the loops of run and readClass finite.
    Item readItem()
    {
        const char32_t c = s_[i_];
        if (c == '{') {
            std::u32string text;
            size_t j = i_ + 1;
            while (j < s_.size() && s_[j] != '}') {
                // The backslash takes the next character with it, so "\}" puts a brace into the
                // text instead of ending it.
                if (s_[j] == '\\' && j + 1 < s_.size()) {
                    text.push_back(simpleEscape(s_[j + 1]));
                    j += 2;
                } else {
                    text.push_back(s_[j++]);
                }
            }
            i_ = std::min(j + 1, s_.size());
            Item it;
            if (!text.empty())
                it.members.insert(inkstave::fromU32(text));
            return it;
        }
        if (c == '\\' && i_ + 1 < s_.size()) {
            const char32_t k = s_[i_ + 1];
            i_ += 2;
            // A group reference stays as the two-character member "\1", the form struni replaces,
            // and cannot bound a range.
            if (k >= '0' && k <= '9') {
                Item it;
                it.members.insert("\\" + inkstave::toUtf8(k));
                return it;
            }
            return one(k == '\\' ? k : simpleEscape(k));
        }
        ++i_;
        return one(c);
    }

    bool atOperand() const { return i_ < s_.size() && s_[i_] != ']'; }

    void readClass(UnicodeSet& us)
    {
        ++i_; // "["
        if (i_ < s_.size() && s_[i_] == '^') {
            us.negative = true;
            ++i_;
        }
        // Items stay apart until the end because an operator acts on the item just before it, not
        // on the class so far: "[a-z&m]" first makes a to z one item, then cuts that item to m.
        std::vector<Item> items;
        while (i_ < s_.size() && s_[i_] != ']') {
            const char32_t c = s_[i_];
            // An operator at the start or right before "]" lacks an operand and is read as a
            // literal, like the "-" in "[a-]".
            if ((c == '|' || c == '&' || c == '-') && !items.empty() && i_ + 1 < s_.size() && s_[i_ + 1] != ']') {
                ++i_;
                Item next = readItem();
                Item& prev = items.back();
                if (c == '|') {
                    prev.members.insert(next.members.begin(), next.members.end());
                    prev.single = false;
                } else if (c == '&') {
                    std::set<std::string> both;
                    for (const auto& m : prev.members)
                        if (next.members.count(m))
                            both.insert(m);
                    prev.members = std::move(both);
                    prev.single = false;
                } else if (prev.single && next.single) {
                    // prev already holds its own character, so "a-c" adds only b and c.
                    for (char32_t x = prev.ch + 1; x <= next.ch; ++x)
                        prev.members.insert(inkstave::toUtf8(x));
                    prev.single = false;
                } else {
                    // A range needs two single characters; otherwise the hyphen is a member, so
                    // "[a-c-e]" holds a, b, c, "-" and e.
                    items.push_back(one('-'));
                    items.push_back(std::move(next));
                }
                continue;
            }
            items.push_back(readItem());
        }
        if (i_ < s_.size())
            ++i_; // "]"
        for (auto& it : items)
            us.members.insert(it.members.begin(), it.members.end());
    }

    std::u32string s_;
    size_t i_ = 0;
};

// Escapes first, then blanks removed (escaped characters kept).
std::u32string prepare(std::string_view pattern)
{
    const std::u32string s = inkstave::toU32(pattern);
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            if (!isBlank(s[i]))
                out.push_back(s[i]);
            continue;
        }
        auto [cps, len] = hexEscape(s, i);
        if (len == 0) {
            out.push_back('\\');
            if (i + 1 < s.size())
                out.push_back(s[++i]);
            continue;
        }
        // A decoded syntax character or blank gets a backslash again; without it "\x5B" would open
        // a class in Parser.
        auto put = [&](char32_t c) {
            if (isBlank(c) || kSyntax.find(c) != std::u32string_view::npos)
                out.push_back('\\');
            out.push_back(c);
        };
        if (cps.size() > 1)
            out.push_back('{');
        for (char32_t c : cps)
            put(c);
        if (cps.size() > 1)
            out.push_back('}');
        i += len - 1;
    }
    return out;
}

} // namespace

std::string escapechar(char32_t c)
{
    std::string out;
    if (kSyntax.find(c) != std::u32string_view::npos)
        out += '\\';
    inkstave::appendUtf8(out, c);
    return out;
}

std::vector<UnicodeSet> parse(std::string_view pattern, std::string_view normal)
{
    std::vector<UnicodeSet> sets = Parser(prepare(pattern)).run();
    if (!normal.empty()) {
        for (auto& us : sets) {
            // Members that become equal in the normal form merge in the new set.
            std::set<std::string> m;
            for (const auto& x : us.members)
                m.insert(normal_ucd(x, normal));
            us.members = std::move(m);
        }
    }
    return sets;
}

void flatten(std::string_view pattern, std::string_view normal, const std::function<bool(const std::string&)>& fn)
{
    // The number of texts is the product of the set sizes, so a false from fn is the way to bound
    // a large pattern.
    std::vector<std::vector<std::string>> items;
    for (auto& us : parse(pattern, normal))
        items.emplace_back(us.members.begin(), us.members.end()); // std::set: code-point order
    if (items.empty())
        return;
    std::vector<size_t> at(items.size(), 0);
    while (true) {
        std::string text;
        for (size_t k = 0; k < items.size(); ++k)
            text += items[k][at[k]];
        if (!fn(text))
            return;
        // Counts like an odometer: "[ab][cd]" gives ac, bc, ad, bd. A position that reaches its
        // end returns to 0 and carries into the next; a carry out of the last one ends the walk.
        size_t k = 0;
        while (k < items.size() && ++at[k] == items[k].size())
            at[k++] = 0;
        if (k == items.size())
            return;
    }
}

std::vector<std::string> flatten(std::string_view pattern, std::string_view normal)
{
    std::vector<std::string> out;
    flatten(pattern, normal, [&](const std::string& t) {
        out.push_back(t);
        return true;
    });
    return out;
}

std::vector<std::string> us2list(std::string_view pattern)
{
    auto sets = parse(pattern);
    if (sets.empty())
        return {};
    return {sets[0].members.begin(), sets[0].members.end()};
}

std::string list2us(const std::vector<std::string>& texts, const std::function<bool(char32_t, bool)>& needHexEscape)
{
    std::string out = "[";
    for (size_t n = 0; n < texts.size(); ++n) {
        if (n)
            out += ' ';
        const std::u32string t = inkstave::toU32(texts[n]);
        // Without braces, parse would read the code points as separate members.
        if (t.size() > 1)
            out += '{';
        for (size_t i = 0; i < t.size(); ++i) {
            const bool isolated = i == 0 || t[i - 1] == ' ';
            if (needHexEscape && needHexEscape(t[i], isolated)) {
                char buf[16];
                if (t[i] > 0xFFFF)
                    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(t[i]));
                else
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(t[i]));
                out += buf;
            } else {
                out += escapechar(t[i]);
            }
        }
        if (t.size() > 1)
            out += '}';
    }
    return out + "]";
}

std::string struni(std::string_view text, const std::vector<std::string>* groups)
{
    const std::u32string s = inkstave::toU32(text);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            inkstave::appendUtf8(out, s[i]);
            continue;
        }
        auto [cps, len] = hexEscape(s, i);
        if (len) { // several code points stay as written
            out += cps.size() == 1 ? inkstave::toUtf8(cps[0]) : inkstave::fromU32(s.substr(i, len));
            i += len - 1;
            continue;
        }
        const char32_t k = s[i + 1];
        if (k >= '0' && k <= '9') {
            // The whole run of digits is the number, so "\12" means group 12, not group 1 followed
            // by "2".
            size_t j = i + 1;
            size_t n = 0;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                n = n * 10 + (s[j++] - '0');
            if (groups && n >= 1 && n <= groups->size()) {
                out += (*groups)[n - 1];
                i = j - 1;
            } else {
                // Only the backslash is written here; the digits follow as ordinary characters in
                // the next rounds.
                out += '\\';
            }
            continue;
        }
        inkstave::appendUtf8(out, simpleEscape(k));
        ++i;
    }
    return out;
}

} // namespace qs::unicodesets
