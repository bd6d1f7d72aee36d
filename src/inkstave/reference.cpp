// References: the number helpers, marker steps, the environment, JSON.
#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/detail/refshared.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// Small helpers

std::optional<int> intend(std::optional<std::string_view> s)
{
    if (!s || s->empty())
        return std::nullopt;
    std::string_view t = *s;
    if (asciiLower(t) == "end")
        return -1;
    std::string_view digits = t;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    bool neg = false;
    // The look at t[0] refuses "+-3": only one sign may stand before the digits.
    if (!digits.empty() && digits[0] == '-' && t[0] != '+') {
        neg = true;
        digits.remove_prefix(1);
    }
    // Nine digits at most, so that the value fits an int. A sign with nothing after it is refused
    // here as well.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw RefSyntaxError("Bad number in reference: " + std::string(t));
    int v = leadingInt(digits);
    return neg ? -v : v;
}

std::string strend(int v)
{
    return v == -1 ? std::string("end") : std::to_string(v);
}

std::pair<std::optional<int>, std::optional<std::string>> parseverse(std::optional<std::string_view> s)
{
    if (!s)
        return {std::nullopt, std::nullopt};
    std::string_view t = trim(*s);
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9')
        ++n;
    bool ok = n > 0 && n <= 9;
    // What follows the digits becomes the subverse, as long as it holds no white space: "5a" gives
    // 5 and "a". For a bare "5" the subverse is present but empty, not absent.
    for (std::size_t i = n; ok && i < t.size(); ++i)
        ok = !isUsfmSpace(t[i]) && t[i] != '\f' && t[i] != '\v';
    if (!ok)
        throw RefSyntaxError("Badly structured verse: " + std::string(*s));
    return {leadingInt(t.substr(0, n)), std::string(t.substr(n))};
}

std::pair<int, std::optional<int>> parse_wordref(std::string_view s)
{
    auto plus = s.find('+');
    std::string_view w = plus == std::string_view::npos ? s : s.substr(0, plus);
    // An empty word part, as in "+4", gives word 0.
    int word = intend(w).value_or(0);
    if (plus == std::string_view::npos)
        return {word, std::nullopt};
    std::string_view c = s.substr(plus + 1);
    // Plus signs at the end are dropped, so "3+4+" reads as (3, 4), and "3+" as word 3 with no
    // character position.
    while (!c.empty() && c.back() == '+')
        c.remove_suffix(1);
    return {word, intend(c)};
}

namespace detail {

// A letter is upper case only when no letter stands directly before it, so a digit starts anew:
// GEN becomes Gen and 1CO becomes 1Co.
std::string titleCase(std::string_view s)
{
    std::string out;
    bool prevLetter = false;
    for (char c : s) {
        if (isAsciiLetter(c)) {
            out += prevLetter ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            prevLetter = true;
        } else {
            out += c;
            prevLetter = false;
        }
    }
    return out;
}

} // namespace detail

bool isBookCodeShape(std::string_view t)
{
    static const Regex re("(?:[A-Z][A-Z0-9]{2}|[0-9](?:[A-Z]{2}|[0-9][A-Z]|[A-Z][0-9]))");
    return re.fullmatch(t).has_value();
}

// ---------------------------------------------------------------------------
// Marker steps

std::string MarkerRef::str(const MarkerRef* context, int force) const
{
    std::string res;
    // Name and index are written together when either differs from the context. An index of 0 or 1
    // is left out, since it means the first occurrence; a full step reads "!p[2]!3+4".
    if (force == 2 || !context || mrkr != context->mrkr || index != context->index) {
        res += "!" + mrkr;
        if (index && *index > 1)
            res += "[" + std::to_string(*index) + "]";
    }
    if (word && (force == 2 || !context || word != context->word)) {
        res += "!";
        res += inkstave::strend(*word);
    }
    if (chr && (force == 2 || !context || chr != context->chr)) {
        res += "+";
        res += inkstave::strend(*chr);
    }
    return res;
}

std::optional<MarkerPath> asmarkers(std::string_view first, std::string_view rest)
{
    static const Regex stepRe(R"(([a-z0-9_-]+)(?:\[(\d+)\])?)", Regex::Anchored);
    std::vector<std::string> pieces;
    // Empty pieces are dropped, so a leading or doubled "!" adds no step, and the look at a
    // piece's first character below stays in range.
    for (auto text : {first, rest})
        for (auto& p : split(text, "!"))
            if (!p.empty())
                pieces.push_back(p);
    MarkerPath path;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto m = stepRe.match(pieces[i]);
        if (!m)
            throw RefSyntaxError("Badly formed marker reference [" + join(pieces, ", ") + "] in " + std::string(first));
        MarkerRef step;
        step.mrkr = std::string(m->group(1));
        if (m->matched(2))
            step.index = leadingInt(m->group(2));
        // A piece that starts with a digit or "end" belongs to the step before it and is used up
        // with it. "p[2]!3+4!f" gives two steps: p with index 2, word 3 and chr 4, then f.
        if (i + 1 < pieces.size() && (isAsciiDigit(pieces[i + 1][0]) || startsWith(pieces[i + 1], "end"))) {
            auto [w, c] = parse_wordref(pieces[i + 1]);
            step.word = w;
            step.chr = c;
            ++i;
        }
        path.push_back(std::move(step));
    }
    // No steps gives an absent path, not an empty one, because Ref::identical and Ref::hash tell
    // the two apart.
    if (path.empty())
        return std::nullopt;
    return path;
}

// ---------------------------------------------------------------------------
// Environment

std::string Environment::localbook(const std::string& code, int) const
{
    return titlecase ? titleCase(code) : code;
}

std::string Environment::localchapter(int chapter) const
{
    return chapter < 0 ? end : std::to_string(chapter);
}

std::string Environment::localverse(int verse) const
{
    // 200 is the last verse where nothing counts the chapter (see Ref::maxverse), so it is written
    // as the end too.
    return verse < 0 || verse >= 200 ? end : std::to_string(verse);
}

std::string Environment::parsebook(const std::string& text) const
{
    if (!isBookCodeShape(text))
        throw RefSyntaxError("Illegal book name: " + text);
    return text;
}

std::shared_ptr<Environment> Environment::copy(const EnvOverrides& o) const
{
    // makeEmpty is virtual, so the copy has the receiver's class. An override that is present wins
    // even when it is empty or false. A writing field added to Environment has to be added here
    // too, or the copy falls back to its default.
    auto e = makeEmpty();
    e->booksep = o.booksep.value_or(booksep);
    e->chapsep = o.chapsep.value_or(chapsep);
    e->versesep = o.versesep.value_or(versesep);
    e->cvsep = o.cvsep.value_or(cvsep);
    e->bookspace = o.bookspace.value_or(bookspace);
    e->rangemk = o.rangemk.value_or(rangemk);
    e->sep = o.sep.value_or(sep);
    e->verseid = o.verseid.value_or(verseid);
    e->end = o.end.value_or(end);
    e->nobook = o.nobook.value_or(nobook);
    e->nochap = o.nochap.value_or(nochap);
    return e;
}

// ---------------------------------------------------------------------------
// JSON

void to_json(nlohmann::json& j, const Ref& r)
{
    // The default force of 0 applies, so a marker path is left out unless a character position was
    // written before it.
    j = r.str();
}
void to_json(nlohmann::json& j, const RefRange& r)
{
    j = r.str();
}
void to_json(nlohmann::json& j, const RefItem& r)
{
    j = itemStr(r);
}
void to_json(nlohmann::json& j, const RefList& r)
{
    j = r.str();
}

nlohmann::json refSetToJson(std::vector<RefItem> members)
{
    sortRefs(members);
    // Starting from an array makes an empty set come out as [] and not as null.
    nlohmann::json j = nlohmann::json::array();
    for (const auto& m : members)
        j.push_back(itemStr(m));
    return j;
}

} // namespace inkstave
