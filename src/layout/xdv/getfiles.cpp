/*
 * Finds out which files an XDV file names: its fonts, and the pictures and streams that its
 * specials have xdvipdfmx read. While XdvFileReader parses, its callbacks gather the names, with
 * specialReads sorting each special into a kind. procxdv hands back the fonts and pictures, while
 * unaskedReads tests streams and pictures against an XdvReadScope and adds the refused specials
 * whatever the scope. The PDF string helpers serve specialReads, and the path helpers serve
 * XdvReadScope::holds.
 */
#include "layout/xdv/getfiles.h"

#include "inkstave/text.h"
#include "services/utils.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

void XdvFileReader::onXfontdef(XdvCommand& c)
{
    // The base handler runs first, and the name is taken from c.font after it. A font defined
    // twice counts once, as the names form a set.
    XdvReader::onXfontdef(c);
    allfonts.insert(c.font.name);
}

namespace {

// The blanks xdvipdfmx skips before a special's module and command (its
// white space and the NUL byte).
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0';
}

std::string_view skipBlanks(std::string_view t)
{
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    return t;
}

// The command after a module prefix: an identifier, in lower case.
std::string command(std::string_view& t)
{
    // t is the caller's view and is moved past the identifier, so that what remains are the
    // arguments: " Image (a.pdf)" returns "image" and leaves " (a.pdf)". Without an identifier the
    // result is empty.
    t = skipBlanks(t);
    std::size_t n = 0;
    while (n < t.size() && (std::isalnum(static_cast<unsigned char>(t[n])) || t[n] == '_'))
        ++n;
    std::string out = inkstave::asciiLower(t.substr(0, n));
    t.remove_prefix(n);
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A literal PDF string from its "(" on: nested parentheses, backslash
// escapes (the named ones, octal codes, a line break continued).
std::string literalString(std::string_view t, std::size_t open)
{
    std::string out;
    // The opening parenthesis at open is already counted. Inner pairs belong to the text and
    // escaped ones do not count: "(a\(b(c))" gives "a(b(c)". If the string is not closed, what was
    // read so far is returned.
    int depth = 1;
    for (std::size_t i = open + 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\' && i + 1 < t.size()) {
            const char e = t[++i];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case '\r':
                // A carriage return and line feed after the backslash are one line break, so both
                // are dropped.
                if (i + 1 < t.size() && t[i + 1] == '\n')
                    ++i;
                break;
            case '\n':
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // An octal code has at most three digits: \101 is 65, the letter A. The mask
                    // below keeps the low eight bits, so \777 (511) becomes 255.
                    for (int k = 0; k < 2 && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k)
                        v = v * 8 + (t[++i] - '0');
                    out += static_cast<char>(v & 0xFF);
                } else
                    out += e;
            }
            continue;
        }
        // The parenthesis that brings the depth to 0 ends the string and is not added; the others
        // fall through to the append below.
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            break;
        out += c;
    }
    return out;
}

// A hexadecimal PDF string from its "<" on (blanks ignored, an odd last
// digit padded with 0).
std::string hexString(std::string_view t, std::size_t open)
{
    std::string out;
    // Holds the first digit of a pair, with -1 for none waiting. "<48 6>" gives the bytes 0x48 and
    // 0x60, the last one from the padded digit.
    int high = -1;
    for (std::size_t i = open + 1; i < t.size() && t[i] != '>'; ++i) {
        const int v = hexValue(t[i]);
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0)
        out += static_cast<char>(high * 16);
    return out;
}

// The text of the first PDF string in t (dictionaries passed over); nothing
// when there is none.
std::optional<std::string> firstPdfString(std::string_view t)
{
    int dicts = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Tested before the single "<", or a dictionary would be read as a hexadecimal string. The
        // extra step over the second bracket keeps it from being looked at again.
        if (t[i] == '<' && i + 1 < t.size() && t[i + 1] == '<') {
            ++dicts, ++i;
            continue;
        }
        if (t[i] == '>' && i + 1 < t.size() && t[i + 1] == '>') {
            // A stray ">>" must not take the depth below 0, or the next dictionary would count as
            // depth 0 and its strings would be taken for the file name.
            dicts = std::max(0, dicts - 1), ++i;
            continue;
        }
        if (dicts > 0)
            continue;
        if (t[i] == '(')
            return literalString(t, i);
        if (t[i] == '<')
            return hexString(t, i);
    }
    return std::nullopt;
}

// Only the text is lowered, so prefix has to be given in lower case.
bool startsWithLower(std::string_view t, std::string_view prefix)
{
    return t.size() >= prefix.size() && inkstave::asciiLower(t.substr(0, prefix.size())) == prefix;
}

} // namespace

// Sorts a special by what it makes xdvipdfmx read. Picture and stream come with the one file name
// to check; refused stands for specials that are reported whole, without looking for a name.
SpecialReads specialReads(std::string_view special)
{
    using Kind = SpecialReads::Kind;
    std::string_view t = skipBlanks(special);
    // t is captured by reference, so the search starts behind the prefix and command already
    // removed from it. The kind is set only when a string is found; otherwise the result stays as
    // constructed.
    auto named = [&](Kind k) {
        SpecialReads r;
        if (auto f = firstPdfString(t)) {
            r.kind = k;
            r.file = std::move(*f);
        }
        return r;
    };
    const SpecialReads refused{Kind::refused, {}};
    if (startsWithLower(t, "pdf:")) {
        t.remove_prefix(4);
        const std::string cmd = command(t);
        if (cmd == "image" || cmd == "img" || cmd == "epdf")
            return named(Kind::picture);
        if (cmd == "fstream")
            return named(Kind::stream);
        // Font maps name font files to embed; a ToUnicode map is a file;
        // encryption and the PDF version are xdvipdfmx's options.
        for (const char* c : {"mapline", "mapfile", "tounicode", "encrypt", "majorversion", "minorversion"})
            if (cmd == c)
                return refused;
        return {};
    }
    if (startsWithLower(t, "x:")) {
        t.remove_prefix(2);
        const std::string cmd = command(t);
        return cmd == "fontmapline" || cmd == "fontmapfile" ? refused : SpecialReads{};
    }
    // xdvipdfmx's configuration; PostScript files and code run through the
    // outside PostScript converter; pictures of HTML and of the old box
    // specials.
    for (const char* p : {"dvipdfmx:", "header", "psfile", "pst:", "\"", "postscriptbox", "epsfile"})
        if (startsWithLower(t, p))
            return refused;
    if (startsWithLower(t, "ps:")) {
        t.remove_prefix(3);
        // Both "ps:" and "ps::" are accepted, so "ps:plotfile x" and "ps:: plotfile x" reach the
        // same test.
        if (!t.empty() && t.front() == ':')
            t.remove_prefix(1);
        return startsWithLower(skipBlanks(t), "plotfile") ? refused : SpecialReads{};
    }
    // The tag may stand anywhere in the text and in any case, so the whole special is lowered and
    // searched.
    if (startsWithLower(t, "html:"))
        return inkstave::asciiLower(t).find("<img") != std::string::npos ? refused : SpecialReads{};
    return {};
}

void XdvFileReader::onOther(XdvCommand& c)
{
    if (c.handler != XdvHandler::xxx)
        return;
    const SpecialReads r = specialReads(c.text);
    switch (r.kind) {
    case SpecialReads::Kind::picture:
        pics.insert(r.file);
        break;
    case SpecialReads::Kind::stream:
        streams.insert(r.file);
        break;
    case SpecialReads::Kind::refused:
        // No single file name stands for such a special, so its whole text is kept for the
        // message.
        refused.push_back(c.text);
        break;
    case SpecialReads::Kind::none:
        break;
    }
}

std::pair<std::set<std::string>, std::set<std::string>> procxdv(const fs::path& xdv)
{
    XdvFileReader r(xdv);
    try {
        // The callback has nothing to do: the names are gathered by the reader's own handlers
        // during the parse.
        r.parse([](const XdvCommand&) {});
    } catch (const XdvError&) {
        // Names gathered before the error are dropped as well, so the caller gets either the
        // complete sets or two empty ones.
        return {};
    }
    return {std::move(r.allfonts), std::move(r.pics)};
}

namespace {

// Follows symbolic links and removes ".." for the part of the path that exists. If the file system
// reports an error, the path is only made absolute and tidied as text.
fs::path resolved(const fs::path& p)
{
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p).lexically_normal() : r;
}

// Compares path parts, not characters: for the folder /a/b, /a/b/c gives "c" and is inside, while
// /a/bc gives "../bc" and is not. This is done on the text alone, so both paths must have been
// through resolved.
bool within(const fs::path& file, const fs::path& dir)
{
    const fs::path rel = file.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

bool XdvReadScope::holds(const std::string& name) const
{
    if (name.empty())
        return true; // names nothing; xdvipdfmx fails on it
    // "~/x" and "$HOME/x" are the user's home to the file search.
    if (name.front() == '~' || name.find('$') != std::string::npos)
        return false;
    fs::path p(name);
    if (p.is_relative()) {
        std::error_code ec;
        const fs::path here = cwd / p;
        // A relative name not found under cwd is left to the file search and judged by its
        // spelling: "pics/x.pdf" passes, "pics/../x.pdf" does not. One that exists goes on to the
        // comparison below.
        if (!fs::exists(here, ec))
            return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
        p = here;
    }
    // Links are followed on both sides, so a link inside an allowed folder is judged by the place
    // it points to.
    const fs::path real = resolved(p);
    if (std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return resolved(f) == real; }))
        return true;
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& d) { return within(real, resolved(d)); });
}

std::vector<std::string> unaskedReads(const fs::path& xdv, const XdvReadScope& scope)
{
    XdvFileReader r(xdv);
    try {
        r.parse([](const XdvCommand&) {});
    } catch (const XdvError&) {
        return {};
    }
    // The messages come in a fixed order: streams, pictures, then the refused specials, which are
    // listed without asking the scope.
    std::vector<std::string> out;
    for (const auto& f : r.streams)
        if (!scope.holds(f))
            out.push_back("pdf:fstream (" + printableText(f) + ")");
    for (const auto& f : r.pics)
        if (!scope.holds(f))
            out.push_back("the picture " + printableText(f));
    for (const auto& s : r.refused)
        out.push_back(printableText(quoteShort(s)));
    return out;
}

} // namespace qs
