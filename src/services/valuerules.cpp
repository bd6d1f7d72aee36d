/*
 * Turns the rows of a tab-separated table into rules and tests values against them.
 * ValueRules::parse builds a table, and named keeps one for each file name, shared by later
 * callers. problem joins the parts: find gets the rule, fits judges the value, and expected words
 * the failure. fits and expected each switch over the kinds, so a change to a kind in one needs
 * its match in the other, and in the table of kind names in parse.
 */
#include "services/valuerules.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/serviceserror.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qs {

namespace {

// A decimal number as TeX reads one: an optional sign, digits with an
// optional fraction, or a fraction alone.
std::optional<double> texNumber(std::string_view s)
{
    // The pattern keeps out what std::stod would also take, such as "1e5", "0x10", "inf" or a
    // number with other text after it.
    static const inkstave::Regex re(R"([+-]?(?:\d+(?:\.\d*)?|\.\d+))");
    if (!re.fullmatch(s))
        return std::nullopt;
    std::string t(s);
    if (t.front() == '+')
        t.erase(0, 1);
    // Text that passes the pattern can still be too large for a double, for example a 1 with 400
    // zeros; std::stod then throws and the text counts as no number.
    try {
        return std::stod(t);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Six decimals instead of the default three, so that a bound such as 0.0001 is not shown as "0".
std::string bound(double d)
{
    return f2s(d, 6);
}

bool within(double n, double lower, double upper)
{
    return std::isfinite(n) && n >= lower && n <= upper;
}

std::vector<std::string> blankSplit(std::string_view s)
{
    std::vector<std::string> out;
    for (const auto& w : inkstave::splitWs(s))
        out.push_back(w);
    return out;
}

bool hexColour(std::string_view v)
{
    // The length is tested first, so v[0] is read only when it exists.
    return v.size() == 7 && (v[0] == 'x' || v[0] == 'X') &&
           std::all_of(v.begin() + 1, v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool decimalColour(std::string_view v)
{
    // At most eight digits, which keeps std::stol within a 32-bit long; the comparison then takes
    // 16777215 and refuses 16777216. Leading zeros count towards the eight.
    if (v.empty() || v.size() > 8 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stol(std::string(v)) <= 0xFFFFFF;
}

bool fractionColour(std::string_view v)
{
    const auto parts = blankSplit(v);
    // "0 0.5 1" fits; "0 0.5" has too few parts and "0 0 1.5" leaves the range.
    return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
               const auto n = texNumber(p);
               return n && within(*n, 0, 1);
           });
}

} // namespace

std::string ValueRule::expected() const
{
    switch (kind) {
    case Kind::Text:
        return "";
    case Kind::Number:
        return "a number from " + bound(lower) + " to " + bound(upper);
    case Kind::Length:
        return "a length from " + bound(lower) + " to " + bound(upper) + " (pt, in, mm, em or ex)";
    case Kind::Choice:
        return "one of " + inkstave::join(words, ", ");
    case Kind::Words:
        return "words among " + inkstave::join(words, ", ");
    case Kind::Pattern:
        return description;
    case Kind::Colour:
        return "a colour (a number up to 16777215, or x and six hexadecimal digits)";
    case Kind::Rgb:
        return "a colour (x and six hexadecimal digits, or three numbers from 0 to 1)";
    case Kind::AnyColour:
        return "a colour (a number up to 16777215, x and six hexadecimal digits, or three numbers from 0 to 1)";
    case Kind::Name:
        return "a name without blanks";
    }
    return "";
}

bool ValueRule::fits(std::string_view value) const
{
    const std::string_view v = inkstave::trim(value);
    // Only the value is lowered here, because parse has already stored the words in lower case.
    auto oneOf = [&](std::string_view w) {
        const std::string low = inkstave::asciiLower(std::string(w));
        return std::any_of(words.begin(), words.end(), [&](const std::string& c) { return c == low; });
    };
    switch (kind) {
    case Kind::Text:
        return true;
    case Kind::Number: {
        const auto n = texNumber(v);
        return n && within(*n, lower, upper);
    }
    case Kind::Length: {
        // The unit takes no part in the comparison: with the range 1..10, "2in" and "2 mm" are
        // both tested as 2. Units must be in lower case.
        static const inkstave::Regex re(R"(([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*(pt|in|mm|em|ex)?)");
        const auto m = re.fullmatch(v);
        if (!m)
            return false;
        const auto n = texNumber(m->group(1));
        return n && within(*n, lower, upper);
    }
    case Kind::Choice:
        return v.empty() || oneOf(v);
    case Kind::Words: {
        const auto ws = blankSplit(v);
        // A blank value has no words, so all_of is true and it fits.
        return std::all_of(ws.begin(), ws.end(), oneOf);
    }
    case Kind::Pattern:
        return regex && regex->fullmatch(v).has_value();
    case Kind::Colour:
        return hexColour(v) || decimalColour(v);
    case Kind::Rgb:
        return hexColour(v) || fractionColour(v);
    case Kind::AnyColour:
        return hexColour(v) || decimalColour(v) || fractionColour(v);
    case Kind::Name:
        // Blanks around the name were trimmed above, so only blanks inside it count.
        return !v.empty() && std::none_of(v.begin(), v.end(), [](char c) { return inkstave::isUsfmSpace(c); });
    }
    return true;
}

ValueRules ValueRules::parse(std::string_view text, const std::string& origin)
{
    static const std::map<std::string, ValueRule::Kind, std::less<>> kinds = {
        {"text", ValueRule::Kind::Text},           {"number", ValueRule::Kind::Number},
        {"length", ValueRule::Kind::Length},       {"choice", ValueRule::Kind::Choice},
        {"words", ValueRule::Kind::Words},         {"pattern", ValueRule::Kind::Pattern},
        {"colour", ValueRule::Kind::Colour},       {"rgb", ValueRule::Kind::Rgb},
        {"anycolour", ValueRule::Kind::AnyColour}, {"name", ValueRule::Kind::Name}};
    ValueRules t;
    inkstave::forEachDataLine(text, [&](std::string_view line, int number) {
        const std::string where = origin + ":" + std::to_string(number);
        const auto f = inkstave::split(line, "\t");
        // With fewer than two fields kind becomes end(), and the next test stops before it looks
        // at the key. Kind names must match exactly, in lower case.
        const auto kind = f.size() >= 2 ? kinds.find(f[1]) : kinds.end();
        if (kind == kinds.end() || f[0].empty())
            throw ServicesError(where + ": expected a key and one of the kinds of values");
        ValueRule r;
        r.key = inkstave::asciiLower(f[0]);
        r.kind = kind->second;
        const std::string arg = f.size() > 2 ? f[2] : std::string();
        switch (r.kind) {
        case ValueRule::Kind::Number:
        case ValueRule::Kind::Length: {
            // The first ".." divides the range, so "0...5" reads as 0 to .5. texNumber trims
            // nothing, so a blank beside a bound makes the row fail.
            const auto dots = arg.find("..");
            const auto lo = dots == std::string::npos ? std::nullopt : texNumber(arg.substr(0, dots));
            const auto hi = dots == std::string::npos ? std::nullopt : texNumber(arg.substr(dots + 2));
            if (!lo || !hi || *hi < *lo)
                throw ServicesError(where + ": '" + arg + "' is no range MIN..MAX");
            r.lower = *lo;
            r.upper = *hi;
            break;
        }
        case ValueRule::Kind::Choice:
        case ValueRule::Kind::Words:
            // Empty parts are skipped: "a||b" gives two words, and "|" gives none and is refused
            // below.
            for (const auto& w : inkstave::split(arg, "|"))
                if (!w.empty())
                    r.words.push_back(inkstave::asciiLower(w));
            if (r.words.empty())
                throw ServicesError(where + ": a choice needs its words, a|b|c");
            break;
        case ValueRule::Kind::Pattern:
            r.pattern = arg;
            r.description = f.size() > 3 ? f[3] : std::string();
            if (r.pattern.empty() || r.description.empty())
                throw ServicesError(where + ": a pattern needs its expression and what it stands for");
            // Compiling here reports a bad expression with its row when the table is read, not
            // when a value is first tested.
            try {
                r.regex = std::make_shared<const inkstave::Regex>(r.pattern);
            } catch (const std::exception& e) {
                throw ServicesError(where + ": " + e.what());
            }
            break;
        default:
            break;
        }
        // The size before push_back is the index this rule is about to get, so the two steps must
        // stay in this order. Keys are already lower case, so "Scale" and "scale" collide.
        if (!t.byKey_.emplace(r.key, t.rules_.size()).second)
            throw ServicesError(where + ": " + r.key + " stands twice");
        t.rules_.push_back(std::move(r));
    });
    return t;
}

const ValueRules& ValueRules::named(const std::string& file)
{
    static std::mutex m;
    static std::map<std::string, ValueRules> tables;
    // The lock is held while the file is read, so two threads cannot load the same table at once.
    // The returned reference outlives the lock: a std::map does not move its entries, and nothing
    // here removes or changes them.
    std::lock_guard<std::mutex> lock(m);
    auto it = tables.find(file);
    if (it == tables.end()) {
        const std::string path = (dataDir() / file).string();
        // parse runs before emplace, so a table that throws is not stored and the next call reads
        // the file again.
        it = tables.emplace(file, parse(readFileBytes(path), path)).first;
    }
    return it->second;
}

const ValueRule* ValueRules::find(std::string_view key) const
{
    auto it = byKey_.find(inkstave::asciiLower(std::string(key)));
    // The pointer leads into rules_ and is valid only as long as this table.
    return it == byKey_.end() ? nullptr : &rules_[it->second];
}

std::optional<std::string> ValueRules::problem(std::string_view key, std::string_view value) const
{
    const ValueRule* r = find(key);
    if (!r || r->fits(value))
        return std::nullopt;
    // An empty value gets its own wording, "is empty, not a number from 1.2 to 120", where quoting
    // it would show only a pair of quotes.
    if (inkstave::trim(value).empty())
        return "is empty, not " + r->expected();
    return quoteShort(value) + " is not " + r->expected();
}

} // namespace qs
