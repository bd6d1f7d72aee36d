/*
 * Converts, formats and escapes short texts; no function keeps state between calls. The list and
 * count phrases are built with fillTemplate, which fills "{}" marks. The TeX helpers start with
 * unescapeU, so that escaping and the handling of "://" see the decoded characters.
 * dropInvalidUtf8 and printableText step through text with decodeUtf8 and tell a bad byte from a
 * real U+FFFD by looking at the source bytes. boundLines and regex_localiser scan once and carry a
 * flag, for an open comment and an open bracket class.
 */
#include "services/utils.h"

#include "inkstave/text.h"
#include "inkstave/xmlutils.h"

#if defined(__GLIBC__)
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qs {

// Fixed notation with trailing zeros cut: 2.50 gives "2.5" and 3.00 gives "3". At least one
// decimal is used, so dp 0 acts as 1, and infinities and NaN give "0".
std::string f2s(double x, int dp)
{
    if (dp < 1)
        dp = 1;
    if (!std::isfinite(x))
        return "0";
    // The longest double has 309 digits before the point, so with sign and point there is room for
    // up to 89 decimals; dp must stay within that.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, dp);
    std::string s(buf, r.ptr);
    const auto dot = s.find('.');
    if (dot != std::string::npos) {
        auto last = s.find_last_not_of('0');
        if (last == dot)
            --last;
        s.erase(last + 1);
    }
    // A small negative value rounds to this: -0.001 with dp 2 is "-0.00" before the zeros go.
    if (s == "-0")
        s = "0";
    return s.empty() ? "0" : s;
}

double asfloat(std::string_view v, double d)
{
    v = inkstave::trim(v, " \t\r\n\f\v");
    // from_chars accepts a minus sign but no plus sign.
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    double x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    // The whole text must be a number: "12pt" gives d, as does a value out of range.
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
        return d;
    return x;
}

double asfloat(const std::optional<std::string>& v, double d)
{
    return v ? asfloat(*v, d) : d;
}

// Empty text counts as false, while an unknown word gives nullopt, so a caller can tell "off" from
// "not understood". strtobool gives up that difference and returns false for both.
std::optional<bool> readTruth(std::string_view s)
{
    static const std::string_view offWords[] = {"", "false", "0", "off", "no"};
    static const std::string_view onWords[] = {"true", "1", "on", "yes", "t"};
    const std::string t = inkstave::asciiLower(inkstave::trim(s));
    if (std::find(std::begin(offWords), std::end(offWords), t) != std::end(offWords))
        return false;
    if (std::find(std::begin(onWords), std::end(onWords), t) != std::end(onWords))
        return true;
    return std::nullopt;
}

bool strtobool(std::string_view s)
{
    return readTruth(s).value_or(false);
}

// Swaps an ending of the base name and the extension. "a/x-in.txt" with "-in", "txt", "-out" and
// ".pdf" gives "a/x-out.pdf". An extension that does not match ext stays, and withext follows it:
// "x.txt" becomes "x.txt.pdf". withext must bring its own point.
std::string swapext(std::string_view s, std::string_view pref, std::string_view ext, std::string_view withpref,
                    std::string_view withext)
{
    const auto slash = s.find_last_of('/');
    const auto dot = s.rfind('.');
    // A point before the last slash belongs to a folder name, as in "a.b/c".
    const bool hasExt = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    // A leading point of a component ("dir/.hidden") starts no extension.
    const bool leading = hasExt && (dot == 0 || (slash != std::string_view::npos && dot == slash + 1));
    std::string base(hasExt && !leading ? s.substr(0, dot) : s);
    std::string e(hasExt && !leading ? s.substr(dot) : std::string_view{});
    if (!pref.empty() && inkstave::endsWith(base, pref))
        base.erase(base.size() - pref.size());
    base += withpref;
    // ext may be given with or without its point.
    if (!ext.empty() && (e == ext || (!e.empty() && std::string_view(e).substr(1) == ext)))
        e.clear();
    e += withext;
    return base + e;
}

std::string groupedNumber(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in "1234567" before the 2
        // (six left) and before the 5 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string fillTemplate(std::string_view templ, const std::vector<std::string>& args)
{
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        // Inserted arguments are not scanned again, so a "{}" inside one stays. Marks beyond the
        // last argument stay as well, and surplus arguments are ignored.
        if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && n < args.size()) {
            out += args[n++];
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}

std::string pluralstr(const std::map<std::string, std::string>& s, std::vector<std::string> l)
{
    if (l.empty())
        return {};
    if (l.size() == 1)
        return l.front();
    // A template for the exact count wins over the assembled form.
    if (auto it = s.find(std::to_string(l.size())); it != s.end())
        return fillTemplate(it->second, l);
    auto end = s.find("end");
    auto middle = s.find("middle");
    auto start = s.find("start");
    if (end == s.end())
        return inkstave::join(l, ", ");
    // Built from the right, since each template joins one element to the text so far. With a, b,
    // c, d and "{} and {}" as "end", cur is "c and d", then "middle" adds b and "start" adds a. At
    // least two elements are left here, so both indexes are valid.
    std::string cur = fillTemplate(end->second, {l[l.size() - 2], l.back()});
    l.resize(l.size() - 2);
    if (l.empty())
        return cur;
    const std::string mid = middle != s.end() ? middle->second : std::string("{}, {}");
    while (l.size() > 1) {
        cur = fillTemplate(mid, {l.back(), cur});
        l.pop_back();
    }
    return fillTemplate(start != s.end() ? start->second : mid, {l.front(), cur});
}

std::string multstr(const std::map<std::string, std::string>& templ, int num, std::string_view text,
                    std::string_view addon)
{
    std::string res;
    // A template for the exact number comes first, and "mult" serves only numbers above 1. When
    // neither applies, text is left out and only the addon can appear.
    if (auto it = templ.find(std::to_string(num)); it != templ.end())
        res = fillTemplate(it->second, {std::string(text)});
    else if (auto m = templ.find("mult"); num > 1 && m != templ.end())
        res = fillTemplate(m->second, {std::string(text)});
    if (!addon.empty())
        res += " " + std::string(addon);
    return res;
}

std::string htmlprotect(std::string_view s)
{
    return inkstave::usfmToUsxEscapes(s);
}

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Replaces \u followed by four and \U followed by bigU hexadecimal digits.
std::string unescapeU(std::string_view s, int bigU)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
            // bigU sets how many digits \U takes: ustr passes 4 and reads "\U0041" as "A", while
            // the TeX helpers pass 8 and leave that text as it is.
            const std::size_t n = s[i + 1] == 'u' ? 4 : static_cast<std::size_t>(bigU);
            if (i + 2 + n <= s.size()) {
                bool ok = true;
                for (std::size_t k = 0; k < n; ++k)
                    ok = ok && isHex(s[i + 2 + k]);
                unsigned long cp = 0;
                if (ok) {
                    std::from_chars(s.data() + i + 2, s.data() + i + 2 + n, cp, 16);
                    // Surrogates and values above 0x10FFFF are no characters, so such an escape
                    // stays as written.
                    if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                        inkstave::appendUtf8(out, static_cast<char32_t>(cp));
                        // The loop adds one more, which makes the 2 + n characters of the escape.
                        i += 1 + n;
                        continue;
                    }
                }
            }
        }
        out += s[i];
    }
    return out;
}

} // namespace

// "Screen" gives an empty suffix, which is not the same as nullopt for an unknown format. Names
// are compared with case.
std::optional<std::string> outputPDFsuffix(std::string_view format)
{
    static const std::pair<const char*, const char*> types[] = {
        {"Screen", ""},   {"Digital", "RGB"}, {"Transparent", "CMYK-Transparent"},
        {"CMYK", "CMYK"}, {"Gray", "BW"},     {"Spot", "Spot"},
    };
    for (const auto& [name, suffix] : types)
        if (format == name)
            return std::string(suffix);
    return std::nullopt;
}

std::string lineFeedEnds(std::string_view s)
{
    std::string out(s);
    // Only a carriage return on its own changes: "a\rb\r\n" becomes "a\nb\r\n", and the length
    // stays the same.
    for (std::size_t i = out.find('\r'); i != std::string::npos; i = out.find('\r', i + 1))
        if (i + 1 == out.size() || out[i + 1] != '\n')
            out[i] = '\n';
    return out;
}

std::string dropInvalidUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        // decodeUtf8 must move i forward on bad input too, or this loop would not end.
        const char32_t c = inkstave::decodeUtf8(s, i);
        // A real U+FFFD in the text is kept.
        if (c == inkstave::kReplacementChar && s.compare(start, 3, "\xEF\xBF\xBD") != 0)
            continue;
        out.append(s.substr(start, i - start));
    }
    return out;
}

std::string printableText(std::string_view s, bool keepLineBreaks)
{
    std::string out;
    out.reserve(s.size());
    char buf[16];
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = inkstave::decodeUtf8(s, i);
        if (c == inkstave::kReplacementChar && s.compare(start, 3, "\xEF\xBF\xBD") != 0) {
            // A byte that is no part of a UTF-8 sequence.
            for (std::size_t b = start; b < i; ++b) {
                // The cast prevents sign extension, which would print byte FF as FFFFFFFF.
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[b]));
                out += buf;
            }
            continue;
        }
        if (keepLineBreaks && (c == '\n' || c == '\t')) {
            out += static_cast<char>(c);
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            std::snprintf(buf, sizeof buf, c < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
            out += buf;
            continue;
        }
        out.append(s.substr(start, i - start));
    }
    return out;
}

std::string quoteShort(std::string_view s, std::size_t head)
{
    if (s.size() <= head + 20)
        return "'" + std::string(s) + "'";
    // Steps back over continuation bytes so that no character is split: with head 10 and a
    // two-byte character at bytes 9 and 10, the cut moves to 9.
    std::size_t cut = head;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return "'" + std::string(s.substr(0, cut)) + "...' (" + std::to_string(s.size()) + " bytes)";
}

namespace {

// Whether a TeX line holds a comment sign that no backslash escapes.
bool opensComment(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Skipping the character after a backslash makes "\%" no comment, while in "\\%" the sign
        // does open one.
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '%')
            return true;
    }
    return false;
}

// Where to break a line longer than limit: a space before a marker in the
// second half of the first limit bytes, else the last space there; npos
// when there is none.
std::size_t breakPoint(std::string_view line, std::size_t limit)
{
    // The line must be longer than limit, and limit at least 2, for these indexes to stay inside
    // it. With limit 10, "abcdef \p xyz" breaks at the space at 6, before the marker, although a
    // later space lies at 9.
    for (std::size_t i = limit; i > limit / 2; --i)
        if (line[i] == '\\' && line[i - 1] == ' ' && line[i - 2] != '\\')
            return i - 1;
    // (An escaped space stays: it is TeX's own.)
    for (std::size_t i = limit; i > 0; --i)
        if (line[i] == ' ' && line[i - 1] != '\\')
            return i;
    return std::string_view::npos;
}

} // namespace

std::string boundLines(std::string_view text, bool texComments, std::size_t limit)
{
    std::string out;
    out.reserve(text.size() + text.size() / limit + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const auto end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        bool comment = false;
        while (line.size() > limit) {
            const auto cut = breakPoint(line, limit);
            if (cut == std::string_view::npos)
                break;
            const auto head = line.substr(0, cut);
            // The flag has to last for the rest of the line, because the remainder no longer holds
            // the sign that opened the comment. Without the "%" on each new line, TeX would read
            // the comment's tail as text.
            comment = comment || (texComments && opensComment(head));
            out.append(head);
            out += comment ? "\n%" : "\n";
            // The space at the break is dropped, as the line end takes its place. A line with no
            // usable space stays long.
            line.remove_prefix(cut + 1);
        }
        out.append(line);
        if (nl != std::string_view::npos)
            out += '\n';
        start = end + 1;
    }
    return out;
}

std::string texprotect(std::string_view s)
{
    return inkstave::replaceAll(unescapeU(s, 8), "://", ":/\\ZWNBSP/");
}

std::string texescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    bool afterEscape = false;
    for (const char c : s) {
        const bool special = std::string_view("\\{}$&#^_%~").find(c) != std::string_view::npos;
        // The cast matters where char is signed: UTF-8 bytes above 0x7F would be negative there
        // and turn into blanks.
        const char plain = (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
        // The blank that ends an escape's number is read with it; a blank of
        // the text right after an escape is therefore escaped too.
        if (special || (afterEscape && plain == ' ')) {
            // "a% b" becomes "a\Uchar37 \Uchar32 b": the blank after the sign follows an escape
            // and is written as one itself.
            out += "\\Uchar" + std::to_string(static_cast<int>(special ? c : plain)) + " ";
            afterEscape = true;
        } else {
            out += plain;
            afterEscape = false;
        }
    }
    return out;
}

std::string texprotectText(std::string_view s)
{
    // texescape must run before the replacement, or it would escape the backslash of \ZWNBSP. It
    // leaves ":" and "/" alone, so "://" is still found.
    return inkstave::replaceAll(texescape(unescapeU(s, 8)), "://", ":/\\ZWNBSP/");
}

std::string ustr(std::string_view s)
{
    return unescapeU(s, 4);
}

// The inside of a bracket class without its brackets, so regex_localiser can place it in "[...]",
// in "[^...]" or in a class that is already open.
const char* const wfreg = "\\p{L}\\p{M}\\p{Sk}\\-\\x{200C}\\x{200D}";

std::string regex_localiser(std::string_view r)
{
    const std::string W = wfreg;
    std::string out;
    bool inClass = false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const char c = r[i];
        if (c != '\\') {
            if (c == '[' && !inClass) {
                inClass = true;
                out += c;
                // A "]" (after an optional "^") right at the start is literal.
                if (i + 1 < r.size() && r[i + 1] == '^')
                    out += r[++i];
                if (i + 1 < r.size() && r[i + 1] == ']')
                    out += r[++i];
                continue;
            }
            if (c == ']')
                inClass = false;
            out += c;
            continue;
        }
        // At a final backslash this is an empty view, since substr accepts a start equal to the
        // size.
        const std::string_view two = r.substr(i + 1, 2);
        // The boundary forms become lookarounds, which match a position and use up no text; ^ and
        // $ let the ends of the text count as well.
        if (!inClass && (two == "ba" || two == "BA" || two == "bb" || two == "BB")) {
            if (two == "ba")
                out += "(?=$|[^" + W + "])";
            else if (two == "BA")
                out += "(?=$|[" + W + "])";
            else if (two == "bb")
                out += "(?<=^|[^" + W + "])";
            else
                out += "(?<=^|[" + W + "])";
            i += 2;
        } else if (i + 1 < r.size() && r[i + 1] == 'w') {
            out += inClass ? W : "[" + W + "]";
            ++i;
        } else if (i + 1 < r.size() && r[i + 1] == 'W' && !inClass) {
            // Inside a class "\W" is left as it is, because a negated set cannot be listed among
            // other members.
            out += "[^" + W + "]";
            ++i;
        } else {
            // Other escapes are copied as a pair, so "\[" opens no class and the "w" after an
            // escaped backslash is not replaced.
            out += c;
            if (i + 1 < r.size())
                out += r[++i];
        }
    }
    return out;
}

} // namespace qs
