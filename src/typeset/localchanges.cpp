// The change rules the program generates from the settings for each book
// (TexModel::makelocalChanges): material switched off goes, words are bound
// with no-break spaces and joiners, Hebrew and Greek runs are marked, TeX
// special characters become control words, a slice of a book is cut out for
// a quick proof. They run after the user's "default" pass and before the
// "final" pass. User texts (slice word, chapter label, glossary keywords)
// go into patterns and templates as literal text.
#include "core/value.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"
#include "services/viewapi.h"
#include "typeset/scriptsnippets.h"
#include "typeset/texmodel.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qs {

using inkstave::Regex;

namespace {

constexpr unsigned M = Regex::Multiline;
constexpr unsigned S = Regex::DotAll;

// A text as it must stand in a replacement template to come out unchanged.
std::string templateLiteral(std::string_view s)
{
    return inkstave::replaceAll(std::string(s), "\\", "\\\\");
}

const std::map<std::string, std::string>& glossaryMarkup()
{
    static const std::map<std::string, std::string> m{
        {"ai", R"(\1)"},
        {"no", R"(\1)"},
        {"bd", R"(\\+bd \1\\+bd*)"},
        {"it", R"(\\+it \1\\+it*)"},
        {"bi", R"(\\+bdit \1\\+bdit*)"},
        {"em", R"(\\+em \1\\+em*)"},
        {"ww", R"(\\+w \1\\+w*)"},
        {"fb", R"(\\+zglm \u2E24\\+zglm*\1\\+zglm \u2E25\\+zglm*)"},
        {"fc", R"(\\+zglm \u230a\\+zglm*\1\\+zglm \u230b\\+zglm*)"},
        {"cc", R"(\\+zglm \u231e\\+zglm*\1\\+zglm \u231f\\+zglm*)"},
        {"sb", R"(*\1)"},
        {"sa", R"(\1*)"},
        {"cb", R"(^\1)"},
        {"ca", R"(\1^)"},
        {"gb", R"(\u2020\1)"},
        {"ga", R"(\1\u2020)"},
        {"db", R"(\u2021\1)"},
        {"da", R"(\1\u2021)"},
    };
    return m;
}

const std::map<char, std::string>& specialChars()
{
    static const std::map<char, std::string> m{{'*', "asterisk"}, {'%', "percent"},   {'#', "hash"},
                                               {'$', "dollar"},   {'&', "ampersand"}, {'^', "circumflex"}};
    return m;
}

// A quick test that lets a rule run only on a text that may hold one of
// the literals its pattern needs.
struct HoldsTest {
    std::vector<std::string> literals;
    bool operator()(std::string_view, const TextCensus& census) const
    {
        for (const auto& l : literals)
            if (census.holds(l))
                return true;
        return false;
    }
};

MayChangeFn whenHolds(std::vector<std::string> literals)
{
    return HoldsTest{std::move(literals)};
}

// A quick test made of a scan that finds the places where a rule's pattern
// may change the text (the scan may find too much, never too little): most
// books give most rules nothing to do. asks names the markers it asks the
// census about.
struct FoundTest {
    bool (*mayChange)(std::string_view, const TextCensus&);
    std::vector<std::string> asks;
    unsigned seqs = 0; // the short sequences it asks the census about
    bool operator()(std::string_view text, const TextCensus& census) const { return mayChange(text, census); }
};

MayChangeFn whenFound(bool (*mayChange)(std::string_view, const TextCensus&), std::vector<std::string> asks = {},
                      unsigned seqs = 0)
{
    return FoundTest{mayChange, std::move(asks), seqs};
}

// The marker names a quick test asks the census about.
std::vector<std::string> askedBy(const MayChangeFn& test)
{
    std::vector<std::string> names;
    if (const auto* h = test.target<HoldsTest>()) {
        for (const auto& l : h->literals)
            if (!l.empty() && l[0] == '\\') {
                std::size_t e = 1;
                while (e < l.size() && isMarkerNameChar(static_cast<unsigned char>(l[e])))
                    ++e;
                names.push_back(l.substr(1, e - 1));
            }
    } else if (const auto* f = test.target<FoundTest>())
        names = f->asks;
    return names;
}

bool asciiBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// "\c N\" or "\v N\": a number run straight into a marker, as the
// rule's pattern finds it: the chapter or verse marker, one blank, bytes up
// to a blank, a line end or a backslash, and that byte a backslash.
bool numberBeforeMarker(std::string_view t, const TextCensus& census)
{
    for (const std::size_t p : census.placesOf(TextCensus::Seq::ChapterOrVerse)) {
        std::size_t j = p + 3;
        while (j < t.size() && t[j] != ' ' && t[j] != '\\' && t[j] != '\r' && t[j] != '\n')
            ++j;
        if (j > p + 3 && j < t.size() && t[j] == '\\')
            return true;
    }
    return false;
}

bool holdsEnQuad(std::string_view, const TextCensus& census)
{
    return !census.placesOf(TextCensus::Seq::EnQuad).empty();
}

// A TeX special character that may stand outside a marker (a "*" closing a
// marker, as in "\w*" or "\f*", is passed over).
bool specialAt(std::string_view t, std::size_t i)
{
    const char c = t[i];
    if (c == '%' || c == '#' || c == '$' || c == '&' || c == '^')
        return true;
    if (c != '*')
        return false;
    std::size_t j = i;
    while (j > 0 && t[j - 1] != '\\' && !asciiBlank(t[j - 1]) && static_cast<unsigned char>(t[j - 1]) < 0x80)
        --j;
    return j == 0 || t[j - 1] != '\\';
}

// The backslash of the marker before i, passing over the escaped
// backslashes, quotes and bars of attribute values ("\\\\", "\\\"", "\\|");
// npos when there is none.
std::size_t markerBefore(std::string_view t, std::size_t i)
{
    std::size_t pos = i;
    while (pos > 0) {
        const std::size_t back = t.rfind('\\', pos - 1);
        if (back == std::string_view::npos)
            return back;
        std::size_t first = back;
        while (first > 0 && t[first - 1] == '\\')
            --first;
        const char next = back + 1 < t.size() ? t[back + 1] : '\0';
        if ((back - first) % 2 == 0 && next != '"' && next != '|')
            return back;
        pos = first;
    }
    return std::string_view::npos;
}

// The rule for TeX special characters sees only the pieces of text around
// them: from the marker before each one (all its look-behind needs) to the
// character after it. Pieces that meet are joined.
Pieces aroundSpecials(std::string_view t, const TextCensus& census)
{
    Pieces pieces;
    for (const std::size_t i : census.placesOf(TextCensus::Seq::TexSpecial)) {
        if (!specialAt(t, i))
            continue;
        const std::size_t back = markerBefore(t, i);
        const std::size_t a = back == std::string_view::npos ? 0 : back;
        std::size_t b = i + 1;
        if (b < t.size()) { // the whole character after it
            const auto c = static_cast<unsigned char>(t[b]);
            b += c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        }
        b = std::min(b, t.size());
        if (!pieces.empty() && a <= pieces.back().second)
            pieces.back().second = std::max(pieces.back().second, b);
        else
            pieces.emplace_back(a, b);
    }
    return pieces;
}

// Blanks from a line start up to an "\id": without them the rule that
// removes them matches nothing but empty strings.
bool blanksBeforeId(std::string_view t, const TextCensus& census)
{
    auto blank = [](unsigned char c) { return asciiBlank(c) || c >= 0x80; };
    // Where each "\id" stands: at the markers whose names begin with "id".
    const std::vector<std::size_t> at = census.markerPositions(census.namesWithPrefix("id"));
    std::size_t next = 0;
    auto nextId = [&](std::size_t from) {
        while (next < at.size() && at[next] < from)
            ++next;
        return next < at.size() ? at[next] : std::string_view::npos;
    };
    for (std::size_t p = nextId(0); p != std::string_view::npos; p = nextId(p + 1)) {
        std::size_t q = p;
        while (q > 0 && blank(static_cast<unsigned char>(t[q - 1])))
            --q;
        if (q == p)
            continue;
        if (q == 0)
            return true;
        for (std::size_t k = q - 1; k + 1 < p; ++k) // a line start within the blanks
            if (t[k] == '\n' || t[k] == '\r' || static_cast<unsigned char>(t[k]) >= 0x80)
                return true;
    }
    return false;
}

// A lone decimal digit followed by a blank and a letter (or a digit beyond
// ASCII): where a lone digit may be bound to the word after it. Bytes
// beyond ASCII around an ASCII digit are taken as a blank or a letter.
bool digitBeforeBlank(std::string_view t)
{
    auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c >= '0' && c <= '9') {
            if ((i > 0 && alnum(static_cast<unsigned char>(t[i - 1]))) || i + 1 >= t.size())
                continue;
            const auto b = static_cast<unsigned char>(t[i + 1]);
            if (b >= 0x80)
                return true;
            if (!asciiBlank(b) || i + 2 >= t.size())
                continue;
            const auto a = static_cast<unsigned char>(t[i + 2]);
            if (a >= 0x80 || ((a | 0x20) >= 'a' && (a | 0x20) <= 'z'))
                return true;
        } else if (c >= 0x80) {
            int32_t k = static_cast<int32_t>(i);
            UChar32 cp;
            U8_NEXT(t.data(), k, static_cast<int32_t>(t.size()), cp);
            if (cp >= 0 && u_charType(cp) == U_DECIMAL_DIGIT_NUMBER)
                return true;
            i = static_cast<std::size_t>(k) - 1;
        }
    }
    return false;
}

// Runs of two blanks or more, each handed to the rule that makes them one,
// the text between them kept as it is.
Pieces spaceRuns(std::string_view t, const TextCensus& census)
{
    Pieces runs;
    for (const std::size_t p : census.placesOf(TextCensus::Seq::TwoSpaces)) {
        if (!runs.empty() && p < runs.back().second)
            continue; // within the run before
        std::size_t e = t.find_first_not_of(' ', p);
        if (e == std::string_view::npos)
            e = t.size();
        runs.emplace_back(p, e);
    }
    return runs;
}

// Every match of the rule begins with one of these markers: it is tried
// only where the census finds them.
void startsAt(ChangeRule* r, std::vector<std::string> names)
{
    if (r)
        r->startsAt = std::move(names);
}

// The same, with a test of each place.
void startsAt(ChangeRule* r, std::vector<std::string> names, ChangeRule::PlaceFn keep)
{
    if (r) {
        r->startsAt = std::move(names);
        r->startsAtKeep = keep;
    }
}

// What the lone-digit rule's pattern sees in a character: a decimal digit,
// a letter, a blank ("\s": a separator, or a horizontal or vertical
// space), or else.
enum class CharKind : unsigned char { Other, Digit, Letter, Blank };
CharKind kindOf(UChar32 cp);

// Whether a note without text may begin at p, the backslash of its opening
// marker: not when a word after its caller, outside a "\xo" or "\fr" part,
// stands before the note's closing marker (nor when the marker is a
// closing one, or the note is never closed). Blanks are ASCII ones here,
// so a note is never turned down for a blank the pattern would not see;
// where a word would begin, a blank beyond ASCII counts as one, as it does
// to the pattern.
bool mayBeNoteWithoutText(std::string_view t, std::size_t p)
{
    const std::size_t n = t.size();
    const char* s = t.data();
    auto blank = [s](std::size_t k) { return asciiBlank(static_cast<unsigned char>(s[k])); };
    std::size_t i = p + 1;
    while (i < n && isMarkerNameChar(static_cast<unsigned char>(s[i])))
        ++i;
    const std::size_t nameLen = i - p - 1;
    if (i >= n || (static_cast<unsigned char>(s[i]) < 0x80 && !blank(i)))
        return false; // a closing marker, or a name run on
    while (i < n && blank(i))
        ++i;
    while (i < n && !blank(i) && s[i] != '\\')
        ++i; // the caller
    while (i < n) {
        if (s[i] == '\\') {
            if (i + nameLen + 1 < n && s[i + nameLen + 1] == '*' && std::memcmp(s + i + 1, s + p + 1, nameLen) == 0)
                return true; // closed with no word outside an origin part
            if (i + 2 < n && ((s[i + 1] == 'x' && s[i + 2] == 'o') || (s[i + 1] == 'f' && s[i + 2] == 'r'))) {
                // an origin part: on to the next backslash
                const void* q = std::memchr(s + i + 1, '\\', n - i - 1);
                if (!q)
                    return false;
                i = static_cast<std::size_t>(static_cast<const char*>(q) - s);
                continue;
            }
        } else if (i > 0 && blank(i - 1) && !blank(i)) {
            // (a blank beyond ASCII is one to the pattern, too)
            auto at = static_cast<int32_t>(i);
            UChar32 cp = static_cast<unsigned char>(s[i]);
            if (cp >= 0x80)
                U8_NEXT(s, at, static_cast<int32_t>(n), cp);
            if (cp < 0)
                return true; // (not UTF-8: the pattern tells)
            if (cp < 0x80 || kindOf(cp) != CharKind::Blank)
                return false;
            i = static_cast<std::size_t>(at);
            continue;
        }
        ++i;
    }
    return false;
}

// Where the text of the note marker at `at` starts: after its name and one
// ASCII blank; npos when the marker has no blank after its name, or
// kAskPattern when what follows the name is beyond ASCII.
std::size_t noteTextStart(std::string_view t, std::size_t at)
{
    const std::size_t n = t.size();
    std::size_t i = at + 1;
    while (i < n && isMarkerNameChar(static_cast<unsigned char>(t[i])))
        ++i;
    if (i >= n)
        return std::string_view::npos;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80)
        return kAskPattern;
    return asciiBlank(c) ? i + 1 : std::string_view::npos;
}

// Where a note text that the pattern "\\NAME\s[^\\STOP]+" matches at the
// marker at `at` ends: after the marker's name one blank, then at least one
// byte up to the next backslash (or stop). A blank or text that is not
// ASCII is left to the pattern, unless it is valid UTF-8 text.
template <char Stop> std::size_t noteTextEnd(std::string_view t, std::size_t at)
{
    const std::size_t n = t.size();
    const std::size_t j = noteTextStart(t, at);
    if (j == std::string_view::npos || j == kAskPattern)
        return j;
    std::size_t e = t.find('\\', j);
    if (e == std::string_view::npos)
        e = n;
    if constexpr (Stop != '\\')
        if (const void* s = std::memchr(t.data() + j, Stop, e - j))
            e = static_cast<std::size_t>(static_cast<const char*>(s) - t.data());
    if (e == j)
        return std::string_view::npos;
    if (!inkstave::isValidUtf8(t.substr(j, e - j)))
        return kAskPattern;
    return e;
}

// The rule's matches at its markers told by rewrite where it can.
void rewriteAt(ChangeRule* r, ChangeRule::PlaceRewriteFn rewrite)
{
    if (r)
        r->rewriteAt = rewrite;
}

// A note's origin reference ("\\xo" or "\\fr" at p, blanks, its text, blanks,
// the next backslash) as its rule rewrites it: the blanks after the text
// become one no-break space before the backslash (a text that is blanks
// only keeps them and gets the space after them). Text that is not ASCII is
// left to the pattern.
bool originWithNoBreak(std::string_view t, std::size_t p, std::size_t& end, std::string& rep, bool& ask)
{
    const std::size_t i = p + 3; // after the two-letter name
    const std::size_t b = t.find('\\', i);
    if (b == std::string_view::npos || i >= b)
        return false;
    for (std::size_t k = i; k < b; ++k)
        if (static_cast<unsigned char>(t[k]) >= 0x80) {
            ask = true;
            return false;
        }
    if (!asciiBlank(static_cast<unsigned char>(t[i])))
        return false;
    std::size_t te = b; // after the text's last byte that is no blank
    while (te > i && asciiBlank(static_cast<unsigned char>(t[te - 1])))
        --te;
    std::size_t keep = te;
    if (te == i) { // blanks only: all but the last are the blanks, the last the text
        if (b - i < 2)
            return false;
        keep = b;
    }
    end = b + 1;
    rep.assign(t.substr(p, keep - p));
    rep += "\u00a0\\";
    return true;
}

constexpr std::array<CharKind, 128> kAsciiKinds = [] {
    std::array<CharKind, 128> k{};
    for (int c = 0; c < 128; ++c)
        k[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'                     ? CharKind::Digit
                                         : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? CharKind::Letter
                                         : c == ' ' || (c >= '\t' && c <= '\r')   ? CharKind::Blank
                                                                                  : CharKind::Other;
    return k;
}();

CharKind kindOf(UChar32 cp)
{
    if (cp < 0x80)
        return kAsciiKinds[static_cast<std::size_t>(cp)];
    switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
        return CharKind::Digit;
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return CharKind::Letter;
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return CharKind::Blank;
    default: // the space that is no separator (U+180E is no space to it)
        return cp == 0x85 ? CharKind::Blank : CharKind::Other;
    }
}

// The kind of the character of t at `at` (up to end), at moved past it;
// false for bytes that are not valid UTF-8.
bool kindAt(std::string_view t, int32_t& at, int32_t end, CharKind& kind)
{
    const auto c = static_cast<unsigned char>(t[static_cast<std::size_t>(at)]);
    if (c < 0x80) {
        kind = kAsciiKinds[c];
        ++at;
        return true;
    }
    UChar32 cp;
    U8_NEXT(t.data(), at, end, cp);
    kind = cp < 0 ? CharKind::Other : kindOf(cp);
    return cp >= 0;
}

// A lone digit, a blank and a letter in a note text: the blank becomes a
// no-break space, as the rule's pattern gives it. Text that is not valid
// UTF-8 is left to the pattern.
std::optional<std::string> loneDigitNoBreak(std::string_view t)
{
    const auto n = static_cast<int32_t>(t.size());
    std::string out;
    std::size_t done = 0;
    // Each character's kind and where it starts, three at a time.
    CharKind before = CharKind::Other;
    int32_t i = 0;
    auto next = [&](int32_t& at, CharKind& kind) { return kindAt(t, at, n, kind); };
    while (i < n) {
        CharKind k;
        int32_t j = i;
        if (!next(j, k))
            return std::nullopt;
        if (k == CharKind::Digit && before != CharKind::Digit && before != CharKind::Letter && j < n) {
            CharKind k2, k3 = CharKind::Other;
            int32_t j2 = j, j3;
            if (!next(j2, k2))
                return std::nullopt;
            if (k2 == CharKind::Blank && j2 < n) {
                j3 = j2;
                if (!next(j3, k3))
                    return std::nullopt;
                if (k3 == CharKind::Letter) {
                    out.append(t.substr(done, static_cast<std::size_t>(j) - done));
                    out += "\u00a0";
                    done = static_cast<std::size_t>(j2);
                    before = CharKind::Letter;
                    i = j3;
                    continue;
                }
            }
        }
        before = k;
        i = j;
    }
    if (done == 0)
        return std::string(t);
    out.append(t.substr(done));
    return out;
}

// The lone-digit rule's changes in the note text of the marker at `at`,
// told without its pattern: each blank between a lone digit and a letter
// becomes a no-break space. Gives where the text ends (npos, too, for a
// text the rule leaves as it is; kAskPattern for one after a blank beyond
// ASCII, or one that is not valid UTF-8). The text is read once, 32 bytes
// at a time, for its end, for bytes beyond ASCII and for the places where
// a lone digit may stand before a blank; only those are looked at.
std::size_t loneDigitEdits(std::string_view t, std::size_t at, std::vector<SpanEdit>& edits)
{
    const std::size_t j = noteTextStart(t, at);
    if (j == std::string_view::npos || j == kAskPattern)
        return j;
    bool wide = false;
    thread_local std::vector<std::size_t> digits;
    const std::size_t e = scanToBackslash(t, j, wide, digits);
    if (e == j)
        return std::string_view::npos;
    if (wide && !inkstave::isValidUtf8(t.substr(j, e - j)))
        return kAskPattern;
    if (digits.empty())
        return std::string_view::npos;
    const auto end = static_cast<int32_t>(e);
    // (the text is valid UTF-8 up to e)
    auto next = [&](int32_t& k) {
        CharKind kind;
        kindAt(t, k, end, kind);
        return kind;
    };
    const std::size_t had = edits.size();
    std::size_t from = j; // after the last match
    for (const std::size_t i : digits) {
        if (i < from)
            continue;
        auto k = static_cast<int32_t>(i);
        if (next(k) != CharKind::Digit || k >= end)
            continue;
        // the character before it: a digit or a letter makes it no lone one
        const auto p = static_cast<unsigned char>(t[i - 1]);
        if (p < 0x80) {
            if (kAsciiKinds[p] == CharKind::Digit || kAsciiKinds[p] == CharKind::Letter)
                continue;
        } else {
            auto q = static_cast<int32_t>(i);
            UChar32 cp;
            U8_PREV(t.data(), 0, q, cp);
            const CharKind before = kindOf(cp);
            if (before == CharKind::Digit || before == CharKind::Letter)
                continue;
        }
        const int32_t blank = k;
        if (next(k) != CharKind::Blank || k >= end)
            continue;
        const int32_t letter = k;
        if (next(k) != CharKind::Letter)
            continue;
        edits.push_back({static_cast<std::size_t>(blank), static_cast<std::size_t>(letter), "\u00a0"});
        from = static_cast<std::size_t>(k); // on after the letter
    }
    return edits.size() == had ? std::string_view::npos : e;
}

// The rule's context only spares work.
void shortcut(ChangeRule* r)
{
    if (r)
        r->shortcutContext = true;
}

} // namespace

ChangeRule* TexModel::addLocalChange(const std::string& setting, std::string_view pattern,
                                     std::variant<std::string, ReplaceFn> to, unsigned flags,
                                     std::optional<ContextFn> context, CallerPlace where)
{
    return addLocalChange(setting, pattern, std::move(to), flags, MayChangeFn(), std::move(context), where);
}

ChangeRule* TexModel::addLocalChange(const std::string& setting, std::string_view pattern,
                                     std::variant<std::string, ReplaceFn> to, unsigned flags, MayChangeFn mayChange,
                                     std::optional<ContextFn> context, CallerPlace where)
{
    try {
        ChangeRule r = makeChange(pattern, "", flags, std::move(context), where);
        r.asks = askedBy(mayChange);
        if (const auto* f = mayChange.target<FoundTest>())
            r.seqs = f->seqs;
        r.mayChange = std::move(mayChange);
        if (const auto* t = std::get_if<std::string>(&to))
            r.pattern.checkTemplate(*t);
        r.replacement = std::move(to);
        localChanges.push_back(std::move(r));
        return &localChanges.back();
    } catch (const inkstave::RegexError& e) {
        reportRule(setting, e.what());
    }
    return nullptr;
}

void TexModel::reportRule(const std::string& setting, const std::string& why)
{
    // Reported once per job and setting, with the setting the rule came from.
    const std::string msg =
        _("A rule made from the setting ") + setting + _(" cannot be built and is left out: ") + why;
    if (!reportedRules_.insert(setting).second)
        return;
    if (ViewApi* api = reportTo_ ? reportTo_ : dynamic_cast<ViewApi*>(&view_))
        api->doError(msg);
    else
        logging::getLogger("changes").log(logging::WARNING, msg);
}

bool TexModel::shownUnlessOff(const std::string& key, const char* widget) const
{
    // A check box that shows scripture text counts as on until the
    // configuration says otherwise: a configuration that never stored it
    // (written by hand, or older) loses no text.
    return asBool(key) || view_.get(widget).absent();
}

const ChangeList& TexModel::jobLocalChanges(ViewApi* printer, const std::string& bk, const ChapRange* range)
{
    // The rules differ from book to book only for the glossary book, for
    // books that are not scripture (their pictures' anchors name the book)
    // and for chapter labels given to some books: those are built each
    // time, all others once per job.
    if (bk == "GLO" || !isScriptureBook(bk))
        return makelocalChanges(printer, bk, range);
    std::pair<const void*, int> key{printer, 0};
    if (text("document/ifchaplabels") == "%" && !text("document/clabel").empty() &&
        !inkstave::trim(text("document/clabelbooks")).empty()) {
        const auto books = inkstave::split(text("document/clabelbooks"), " ");
        key.second = std::find(books.begin(), books.end(), bk) != books.end() ? 1 : 2;
    }
    auto it = jobChanges_.find(key);
    if (it == jobChanges_.end())
        it = jobChanges_.emplace(key, makelocalChanges(printer, bk, range)).first;
    lastJobKey_ = key;
    return it->second;
}

const ChangeList& TexModel::makelocalChanges(ViewApi* printer, const std::string& bk, const ChapRange*)
{
    localChanges.clear();
    lastJobKey_.reset();
    reportTo_ = printer;
    const std::string script = text("document/script");
    const bool scripture = isScriptureBook(bk);
    // A module (its file, or an "XX" book, which the conversion flattens as
    // one) is made of scripture passages: the chapter numbers they carry
    // are the passages' own.
    const bool module = bk.find_first_of("./\\") != std::string::npos ||
                        (bk.size() >= 2 && inkstave::asciiLower(bk.substr(0, 2)) == "xx");
    // The rules run in the order they are added.
    addScriptRules(script);
    if (bk == "GLO")
        addGlossaryRules(printer);
    addMarkerSpacingRules();
    addSliceRules();
    addChapterLabelRules(bk);
    addOmissionRules(printer, bk);
    addPictureRules(bk, scripture);
    addWordBindingRules(scripture, module);
    addNoteRules();
    addLayoutRules(script, scripture);
    addTidyingRules();
    return localChanges;
}

// 1. The writing system's rules.
void TexModel::addScriptRules(const std::string& script)
{
    auto on = [this](std::string_view wid) { return strToBool(view_.get(wid)); };
    if (script.size() > 8)
        if (const ScriptSnippet* s = findScriptSnippetClass(inkstave::asciiLower(script.substr(8)))) {
            try {
                for (auto& r : s->regexes(on))
                    localChanges.push_back(std::move(r));
            } catch (const inkstave::RegexError& e) {
                reportRule("document/script", e.what());
            }
        }
}

// 2. The glossary: the filter, then keywords with blanks get a key
// without them.
void TexModel::addGlossaryRules(ViewApi* printer)
{
    if (asBool("document/filterglossary") && printer) {
        filterGlossary(*printer);
        convhooks.foundGlosses = found_glosses;
    }
    addLocalChange("glossary", R"(\\k\s+([^|\\]+)\s*(?=\\)\\k\*)", ReplaceFn([](const inkstave::Match& m) {
                       const std::string k(m.group(1)); // (as the pattern takes it: blanks at its end too)
                       if (k.find(' ') == std::string::npos)
                           return "\\k " + k + "\\k*";
                       return "\\k " + k + "|" + inkstave::replaceAll(k, " ", "") + "\\k*";
                   }),
                   S);
}

// 3 to 5. Blanks around chapter and verse numbers, cross-reference links,
// empty running-header lines.
void TexModel::addMarkerSpacingRules()
{
    // 3. A blank between a chapter or verse number and a marker after it.
    startsAt(addLocalChange("always", R"((\\[cv] [^ \\\r\n]+)(\\))", R"(\1 \2)", S,
                            whenFound(numberBeforeMarker, {}, TextCensus::bit(TextCensus::Seq::ChapterOrVerse))),
             {"c", "v"});
    // 4.
    if (asBool("texpert/removextreflinks"))
        addLocalChange("texpert/removextreflinks", R"(\\ref (.+?)\|loc=".+?"\\ref\*)", R"(\1)", S);
    // 5. Empty running-header lines.
    addLocalChange("always", R"((\\h ?\r?\n))", "", S, whenHolds({"\\h\n", "\\h \n", "\\h\r", "\\h \r"}));
    // A book's names (\h, \toc1-3) are read as text up to the line's next
    // marker: a note in them is left out and character markup keeps its
    // text alone, so that the whole name reaches the contents and the head
    // (and nothing of it the page).
    addLocalChange("always", R"(^(\\(?:h|toc[123])[ \t])([^\\\n]*\\[^\n]*))", ReplaceFn([](const inkstave::Match& m) {
                       static const inkstave::Regex notes(R"(\\(f|fe|x|ef|ex)\s.*?(?:\\\1\*|$))");
                       static const inkstave::Regex attribs(R"(\|[^\\]*(?=\\\+?[a-z][a-z0-9]*\*))");
                       static const inkstave::Regex markers(R"(\\\+?[a-z][a-z0-9]*(?:\*| ?))");
                       std::string name = markers.sub("", attribs.sub("", notes.sub("", m.group(2))));
                       return std::string(m.group(1)) + name;
                   }),
                   M, whenHolds({"\\h ", "\\toc1", "\\toc2", "\\toc3"}));
}

void TexModel::addSliceRules()
{
    // 6. A slice of the book.
    if (const std::string ref = text("slice/ref"); !ref.empty()) {
        std::optional<long> endch;
        const long length = static_cast<long>(asfloat(text("slice/length"), 0));
        static const Regex bcvref(R"(([A-Z]{3})\s*(\d+)[.:](\d+(?:-\d+)?))");
        const auto m = bcvref.match(ref);
        const std::string word = text("slice/word");
        // A chapter as a whole number ("02" is chapter 2); nothing for a
        // text that is none, or one too long to be a chapter.
        auto chapter = [](std::string_view t) -> std::optional<long> {
            t = inkstave::trim(t);
            while (t.size() > 1 && t.front() == '0')
                t.remove_prefix(1);
            if (t.empty() || t.size() > 9 ||
                !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                return std::nullopt;
            return std::stol(std::string(t));
        };
        if (const auto ch = m ? chapter(m->group(2)) : std::nullopt; ch && !word.empty()) {
            const std::string b(m->group(1)), c = std::to_string(*ch), v(m->group(3));
            endch = *ch + length;
            addLocalChange("slice/word",
                           R"(\\c )" + c + R"(\s.+?\\v )" + Regex::escape(v) + R"(\s.+?()" + Regex::escape(word) + ")",
                           "\\uFFFF\\n\\\\" + templateLiteral(text("slice/marker")) + " " + templateLiteral(word), S);
            addLocalChange("slice/ref", R"(\\mt\d?\s*.+\uFFFF\n)",
                           R"(\\vid|bkid=")" + b + R"(" chapter=")" + c + R"(" verse=")" + v + R"("\\*\n)", S);
        } else if (const auto sp = ref.find(' '); sp != std::string::npos) {
            if (const auto n = chapter(ref.substr(sp + 1)); n && *n > 0) {
                addLocalChange("slice/ref", R"(\\mt\d?\s*.+(\\c )" + std::to_string(*n) + R"(\s))", R"(\1)", S);
                endch = *n + length;
            }
        }
        if (endch)
            addLocalChange("slice/length", R"(\\c )" + std::to_string(*endch) + R"(\s.+)", "", S);
    }
}

void TexModel::addChapterLabelRules(const std::string& bk)
{
    // 7. Chapter labels.
    if (text("document/ifchaplabels") == "%" && !text("document/clabel").empty()) {
        const auto books = inkstave::split(text("document/clabelbooks"), " ");
        bool listed = true;
        if (!inkstave::trim(text("document/clabelbooks")).empty())
            listed = std::find(books.begin(), books.end(), bk) != books.end();
        if (listed)
            addLocalChange("document/clabel", R"((\\c ))",
                           "\\\\cl " + templateLiteral(text("document/clabel")) + "\\n\\1", S);
    }
}

// 8 to 18. Page breaks, material that does not print or is switched off,
// and the glossary's notes and markup.
void TexModel::addOmissionRules(ViewApi* printer, const std::string& bk)
{
    // 8.
    if (asBool("document/pagebreakallchs"))
        addLocalChange("document/pagebreakallchs", R"(\\c (?!1\D))", R"(\\pb\n\\c )", S);
    // 9. Lines that do not print.
    startsAt(addLocalChange("always", R"(\\(ide|rem|sts|restore|pubinfo)( .*?)?\n(?=\\))", "", M,
                            whenHolds({"\\ide", "\\rem", "\\sts", "\\restore", "\\pubinfo"})),
             {"ide", "rem", "sts", "restore", "pubinfo"});
    // 10. Notes without text.
    startsAt(addLocalChange("always", R"(\\(f|fe|ef|x)\s+\S+?\s*(\\(xo|fr)\s+[^\\]+|\\\S+\s*)*?\\\1\*)", "", M),
             {"f", "fe", "ef", "x"}, mayBeNoteWithoutText);
    // 11, 12. Footnotes and cross-references switched off.
    if (asBool("notes/includefootnotes"))
        startsAt(addLocalChange("notes/includefootnotes", R"(\\f\s+.*?\\f\*)", "", M), {"f"});
    if (asBool("notes/includexrefs"))
        startsAt(addLocalChange("notes/includexrefs", R"(\\x\s+.*?\\x\*)", "", M), {"x"});
    // 13. Sidebars.
    if (!shownUnlessOff("studynotes/includesidebar", "c_sidebars"))
        addLocalChange("studynotes/includesidebar", R"(\\esb.+?\\esbe)", "", S);
    // 14. Extended footnotes.
    if (asBool("studynotes/includextfn")) {
        if (text("studynotes/showcallers") == "%")
            addLocalChange("studynotes/showcallers", R"(\\ef \- )", R"(\\ef + )", S);
        else
            addLocalChange("studynotes/showcallers", R"(\\ef . )", R"(\\ef - )", S);
    } else
        addLocalChange("studynotes/includextfn", R"(\\ef( .*?)\\ef\*)", "", S, whenHolds({"\\ef"}));
    // 15. Extended cross-references.
    if (asBool("notes/showextxrefs"))
        addLocalChange("notes/showextxrefs", R"(\\ex)", R"(\\x)", S);
    else
        addLocalChange("notes/showextxrefs", R"(\\ex( .*?)\\ex\*)", "", S, whenHolds({"\\ex"}));
    // 16. Only the introduction.
    if (!shownUnlessOff("document/ifmainbodytext", "c_mainBodyText"))
        addLocalChange("document/ifmainbodytext", R"(\\c .+)", "", S);
    // 17. Glossary footnotes.
    if (asBool("notes/glossaryfootnotes"))
        makeGlossaryFootnotes(printer, bk);
    // 18. Glossary markup.
    {
        const std::string v = text("document/glossarymarkupstyle");
        const auto& gm = glossaryMarkup();
        if (v != "ai" && gm.count(v))
            addLocalChange("document/glossarymarkupstyle", R"(\\\+?w ((?:[^|\\]|\\xts.*?\\\*)+?)(\|[^|]+?)?\\\+?w\*)",
                           gm.at(v), M);
    }
}

void TexModel::addPictureRules(const std::string& bk, bool scripture)
{
    // 19. Pictures in the text of non-scripture books.
    // A picture anchor written with attributes (the maps book: \zfiga |id="map01"
    // rem="caption"\*, whose caption may hold escapes) is read by its id.
    if (!scripture)
        addLocalChange("document/ifinclfigs",
                       R"x(\\zfiga\s*\|\s*id="([^"\\]*)"(?:\\[uU][0-9A-Fa-f]{4,8}|\\[\\"]|[^\\])*?\\\*)x",
                       R"(\\zfiga|\1\\*)", M);
    if (asBool("document/ifinclfigs") && !scripture) {
        if (asBool("document/iffigexclwebapp"))
            addLocalChange("document/iffigexclwebapp", R"((?i)\\fig [^\\]*\bloc="[aw]+"[^\\]*\\fig\*)", "", M);
        const Piclist* pics = piclist;
        const std::string suffix = diglotSuffix;
        addLocalChange("document/ifinclfigs", R"x(\\fig.*?(?:src|file)="([^"]+?)".*?\\fig\*)x",
                       ReplaceFn([pics, bk, suffix](const inkstave::Match& m) -> std::string {
                           if (!pics)
                               return "";
                           const auto a = pics->getAnchor(std::string(m.group(1)), bk + suffix);
                           if (!a)
                               return "";
                           const auto sp = a->find(' ');
                           const std::string ref = sp == std::string::npos ? std::string() : a->substr(sp + 1);
                           if (ref.empty() || inkstave::startsWith(ref, "k."))
                               return "";
                           return "\\zfiga|" + ref + "\\*";
                       }),
                       M);
        if (asBool("document/iffighiderefs")) {
            addLocalChange("document/iffighiderefs", R"((\\fig [^\\]+?\|)([0-9:.\-,\u2013\u2014]+?)(\\fig\*))",
                           R"(\1\3)", M);
            addLocalChange("document/iffighiderefs",
                           R"x((\\fig .+?)(ref=\"\d+[:.]\d+([-,\u2013\u2014]\d+)?\")(.*?\\fig\*))x", R"(\1\4)", M);
        }
    } else
        addLocalChange("document/ifinclfigs", R"(\\fig[\s|][^\\]+?\\fig\*)", "", M, whenHolds({"\\fig"}));
}

// 20 to 25. Headings switched off, then the words bound to their neighbours.
void TexModel::addWordBindingRules(bool scripture, bool module)
{
    // 20, 21.
    if (!shownUnlessOff("document/sectionheads", "c_sectionHeads"))
        addLocalChange("document/sectionheads", R"(\\[sr]\d? .+)", "", M);
    if (!shownUnlessOff("document/parallelrefs", "c_parallelRefs"))
        addLocalChange("document/parallelrefs", R"(\\r .+)", "", M);
    addOrphanRules();
    // 23. A short first word of a verse binds to what follows.
    if (asBool("document/preventwidows"))
        addLocalChange("document/preventwidows", R"((\\v \d+([-,]\d+)? [\w]{1,3}) )", R"(\1\u00A0)", M);
    // 24. Chapter numbers of other books (not a module's passages).
    if (!asBool("document/showxtrachapnums") && !scripture && !module)
        addLocalChange("document/showxtrachapnums", R"((\\c \d+ ?\r?\n))", "", M);
    // 25. Reduplicated words.
    if (asBool("document/glueredupwords"))
        addLocalChange("document/glueredupwords", R"((?<=[ ])(\w{3,}) \1(?=[\s,.!?]))", R"(\1\u2000\1)", M);
    // An em dash set off by a blank stays with the word before it (a line
    // never holds the dash alone); not after a marker or a verse number.
    addLocalChange("always", R"((?<!\S)([^\\\s]\S*[^\s\d]|[^\\\s\d]) +—)", R"(\1\u2000—)", M);
}

void TexModel::addOrphanRules()
{
    // 22. Orphans: the last short word of a poetry line or paragraph joins
    // the word before it.
    if (asBool("document/preventorphans")) {
        const double ver = asfloat(text("texpert/qsxversion"), 0);
        if (ver > 3 || ver == 0) {
            const std::string n = std::to_string(std::max(
                1L,
                static_cast<long>(asfloat(
                    text("texpert/maxorphanlength").empty() ? std::string("8") : text("texpert/maxorphanlength"), 8))));
            addLocalChange("texpert/maxorphanlength",
                           R"((\\q\d?(\s?\r?\n?\\v)?( \S+)+( (?!\\)[^\\\s]{1,6})) ([\S]{1,)" + n + R"(}\s*\n))",
                           R"(\1\u2000\5)", M);
            addLocalChange(
                "texpert/maxorphanlength",
                R"((?<=\\[^ctm][^\\]+)(\s+[^ 0-9\\\n\u2000\u00A0]{1,6}) ((?:\p{L}\p{M}*|[^ 0-9\\\n\u2000]){1,)" + n +
                    R"(}\n(?:\\[pmqsc]|$)))",
                R"(\1\u2000\2)", S);
        } else {
            addLocalChange("document/preventorphans",
                           R"((\\q\d?(\s?\r?\n?\\v)?( \S+)+( (?!\\)[^\\\s]{1,6})) ([\S]{1,9}\s*\n))", R"(\1\u2000\5)",
                           M);
            addLocalChange(
                "document/preventorphans",
                R"((?<=\\[^ctm][^\\]+)(\s+[^ 0-9\\\n\u2000\u00A0]{1,6}) ([^ 0-9\\\n\u00A0\u2000]{1,8}\n(?:\\[pmqsc]|$)))",
                R"(\1\u2000\2)", S);
        }
    }
}

// 26 to 32. Note texts, origins and callers.
void TexModel::addNoteRules()
{
    // 26.
    if (asBool("notes/addcolon"))
        addLocalChange("notes/addcolon", R"((\\[fx]q .+?):* ?(\\[fx]t))", R"(\1: \2)", M);
    // 27. A lone digit stays with the following word in notes and references.
    // The note texts are found where their markers stand; one without a
    // digit before a blank is passed over.
    if (auto ctx = make_contextsfn("", {cachedRegex(R"((\\(?:[xf]t|ref)\s[^\\]+))", M)}, {"xt", "ft", "ref"},
                                   digitBeforeBlank, nullptr, loneDigitEdits))
        if (ChangeRule* lone =
                addLocalChange("always", R"((?<![\p{Nd}\p{L}])(\p{Nd})\s(\p{L}))", R"(\1\u00A0\2)", M, *ctx))
            lone->rewrite = loneDigitNoBreak;
    // 28. A book name stays with its chapter and verse.
    if (asBool("notes/keepbookwithrefs")) {
        if (auto ctx = make_contextsfn("", {cachedRegex(R"((\\(?:[xf]t|ref)\s[^\\|]+))", M)}, {"xt", "ft", "ref"},
                                       nullptr, noteTextEnd<'|'>))
            addLocalChange("notes/keepbookwithrefs",
                           R"((\p{Nd}?[^\s\p{Nd}\-\\,;]{3,}[^\\\s]*?)\s(\p{Nd}+[:.]\p{Nd}+(-\p{Nd}+)?))",
                           R"(\1\u2000\2)", M, *ctx);
        if (auto ctx =
                make_contextsfn("", {cachedRegex(R"((\\[xf]t\s[^\\]+))", M)}, {"xt", "ft"}, nullptr, noteTextEnd<'\\'>))
            addLocalChange("notes/keepbookwithrefs", R"((\s\S) )", R"(\1\u2000)", M, *ctx);
    }
    // 29. The space after a note's origin reference does not break.
    {
        ChangeRule* origin = addLocalChange("always", R"((\\(xo|fr)\s+[^\\]+?)\s*\\)", R"(\1\u00A0\\)", M);
        startsAt(origin, {"xo", "fr"});
        rewriteAt(origin, originWithNoBreak);
    }
    // 30. Note callers.
    for (const auto& [kind, l] : {std::pair<std::string, std::string>{"fn", "f"}, {"xr", "x"}}) {
        if (asBool("notes/" + kind + "override"))
            addLocalChange("notes/" + kind + "override", R"(\\)" + l + R"( ([^\\\s]+))",
                           R"(\\)" + l + (asBool("notes/if" + kind + "autocallers") ? " +" : " -"), M);
        if (asBool("notes/" + kind + "omitcaller"))
            addLocalChange("notes/" + kind + "omitcaller", R"((\d )(\\[)" + l + R"(] - .*?\\[)" + l + R"(]\*)\s+)",
                           R"(\1\2)", M, whenHolds({"\\" + l + " - "}));
    }
    // 31, 32. Note origins with the verse only.
    if (asBool("notes/frverseonly"))
        startsAt(addLocalChange("notes/frverseonly", R"(\\fr \p{Nd}+[:.](\p{Nd}+))", R"(\\fr \1)", M), {"fr"});
    if (asBool("notes/xrverseonly"))
        startsAt(addLocalChange("notes/xrverseonly", R"(\\xo \p{Nd}+[:.](\p{Nd}+))", R"(\\xo \1)", M), {"xo"});
}

// 33 to 38. Hyphens, table spans, script runs, contents lines, the end of
// the book and the feature switches.
void TexModel::addLayoutRules(const std::string& script, bool scripture)
{
    // 33. Hyphens beside a blank do not break.
    if (asBool("paragraph/ifnbhyphens"))
        addLocalChange("paragraph/ifnbhyphens", R"((?<!\\(?:f|x|ef|fe)\s)((?<=\s)-|-(?=\s)))", R"(\u2011)", M);
    // 34. Table-cell spans, recorded for the TeX file.
    addLocalChange("always", R"(\\(t[hc])([cr]?)(\d+)-(\d+))", ReplaceFn([this](const inkstave::Match& m) {
                       tablespans.insert({std::string(m.group(1)), std::string(m.group(2)), std::string(m.group(3)),
                                          std::string(m.group(4))});
                       return std::string(m.group(0));
                   }),
                   M, whenHolds({"\\th", "\\tc"}));
    addScriptRunRules(script);
    // 36. Table-of-contents lines not chosen.
    if (asBool("document/toc") && asBool("document/multibook"))
        for (int n = 1; n <= 3; ++n)
            if (!asBool("document/usetoc" + std::to_string(n)))
                addLocalChange("document/usetoc" + std::to_string(n), R"((\\toc)" + std::to_string(n) + R"( [^\n]+\n))",
                               "", M | S);
    // 37. A book that ends with a decoration ends with a line break.
    if (asBool("fancy/enableornaments") && asBool("fancy/endofbook") && scripture &&
        inkstave::endsWith(inkstave::asciiLower(text("fancy/endofbookpdf")), ".pdf"))
        addLocalChange("fancy/endofbook", R"(\Z)", R"(\n)", M);
    // 38. The feature snippets' switches, as the TeX file reads them.
    for (const auto& row : snippetTable()) {
        const Value v = view_.get(row.widget);
        if (row.always)
            map_[row.key] = Value(v.text());
        else
            map_[row.key] = Value(strToBool(v) ? "true" : "false");
    }
}

void TexModel::addScriptRunRules(const std::string& script)
{
    // 35. Hebrew and Greek runs get their character styles.
    if (asBool("project/autotaghebgrk")) {
        const std::string code = script.size() > 8 ? inkstave::asciiLower(script.substr(8)) : std::string();
        auto tag = [&](const std::string& sc, const std::string& mk) {
            const std::string set = R"(\p{sc=)" + sc + R"(}\p{P}\p{sc=Zinh}\p{sc=Zyyy}--\\)";
            addLocalChange("project/autotaghebgrk",
                           R"((?<!\\[+]?)" + mk + R"([^\\]*)(\s+)([)" + set + R"(][\s)" + set + R"(]*[\p{sc=)" + sc +
                               R"(}][\s)" + set + R"(]*\b))",
                           R"(\1\\+)" + mk + R"( \2\\+)" + mk + "*", M);
        };
        if (code != "hebr")
            tag("Hebr", "wh");
        if (code != "grek")
            tag("Grek", "wg");
    }
}

void TexModel::addTidyingRules()
{
    // 39 to 43. Tidying and TeX special characters.
    addLocalChange("always", R"((?<!\\\S+)\s?\u2000\s?)", R"(\u2000)", M,
                   whenFound(holdsEnQuad, {}, TextCensus::bit(TextCensus::Seq::EnQuad)));
    // (the pieces' places come from the census's scan: a quick test
    // before them would only ask it again)
    shortcut(addLocalChange("always", R"( {2,})", " ", M,
                            makePiecesContext(spaceRuns, TextCensus::bit(TextCensus::Seq::TwoSpaces))));
    addLocalChange("always", R"(\s+(?=\\ior\*))", "", M, whenHolds({"\\ior*"}));
    shortcut(addLocalChange(
        // (not in a marker's name, nor where the macros read every character
        // as it stands up to the next marker: in attributes, from a bar on,
        // and in the lines of a book's names and headings)
        "always",
        R"((?<!\\\S*|\\[fx][^\\]*|\|(?:[^\\]|\\[\\"|])*|\\(?:h|toc[123]|cl|periph)[ \t][^\\\n]*)([*%#$&^])(\s?))",
        ReplaceFn([](const inkstave::Match& m) {
            const std::string& name = specialChars().at(m.group(1)[0]);
            return "\\" + name + (m.group(2).empty() ? std::string(" ") : "\\space" + std::string(m.group(2)));
        }),
        M, makePiecesContext(aroundSpecials, TextCensus::bit(TextCensus::Seq::TexSpecial))));
    addLocalChange("always", R"(^\s*(?=\\id))", "", M, whenFound(blanksBeforeId, {"id"}));
}

} // namespace qs
