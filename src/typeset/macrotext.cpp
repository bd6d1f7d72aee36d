// The text of books and notes as the macros are to read it: every character
// reaches TeX as text (texdetail::usfmForMacros).
#include "inkstave/text.h"
#include "services/logging.h"
#include "typeset/detail/texshared.h"

#include <unicode/uchar.h>

#include <cctype>
#include <cstdio>
#include <vector>

namespace qs::texdetail {

namespace {

// At most this many places are named for one text; the rest are counted.
constexpr std::size_t kNamed = 20;

std::string codeName(char32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Whether a backslash followed by c starts a marker as the macros read one:
// a letter, "+" (a nested character style) or "*" (the end of a milestone).
bool startsMarker(char32_t c)
{
    return c == '+' || c == '*' || (c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : u_isalpha(UChar32(c)));
}

} // namespace

std::string usfmForMacros(std::string_view text, const std::string& what)
{
    std::string out;
    out.reserve(text.size());
    std::string book = what, chapter, verse;
    std::vector<std::string> named;
    std::size_t more = 0;
    auto leftOut = [&](const std::string& thing) {
        if (named.size() >= kNamed) {
            ++more;
            return;
        }
        std::string where = book;
        if (!chapter.empty())
            where += " " + chapter + (verse.empty() ? "" : ":" + verse);
        named.push_back(where + ": " + thing);
    };
    // The number after "\c" or "\v" at i (blanks first), as far as it goes.
    auto numberAt = [&](std::size_t i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) > ' ' && text[j] != '\\' && j - i < 12)
            ++j;
        return std::string(text.substr(i, j - i));
    };
    bool attributes = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const char32_t c = inkstave::decodeUtf8(text, next);
        if (c == '\n') {
            attributes = false;
            out += '\n';
        } else if (c == '\t' || c == '\r') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            leftOut(codeName(c) + " (a control character) cannot be printed; it is left out");
        } else if (c == 0xFDEE || c == 0xFDEF) {
            leftOut(codeName(c) + " (a character of no text) is left out");
        } else if (c == '\\') {
            std::size_t after = next;
            const char32_t n = next < text.size() ? inkstave::decodeUtf8(text, after) : 0;
            if (attributes && (n == '\\' || n == '"' || n == '|')) {
                out.append(text.substr(i, after - i));
                next = after;
            } else if (n && startsMarker(n)) {
                attributes = false;
                // The marker's name, and the chapter or verse it starts.
                std::size_t e = next;
                while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '-'))
                    ++e;
                const std::string_view name = text.substr(next, e - next);
                if (name == "c") {
                    chapter = numberAt(e);
                    verse.clear();
                } else if (name == "v")
                    verse = numberAt(e);
                else if (name == "id" && what.empty())
                    book = numberAt(e).substr(0, 3);
                out += '\\';
            } else if (n == '\\') {
                leftOut("\"\\\\\" is no marker and cannot be printed; it is left out");
                next = after;
            } else
                leftOut("a \"\\\" that starts no marker cannot be printed; it is left out");
        } else {
            if (c == '|')
                attributes = true;
            out.append(text.substr(i, next - i));
        }
        i = next;
    }
    if (!named.empty()) {
        auto& log = logging::getLogger("typeset");
        for (const auto& n : named)
            QS_LOG(log, logging::WARNING) << n;
        if (more)
            QS_LOG(log, logging::WARNING) << (book.empty() ? std::string("The text") : book) << ": " << more
                                          << " more characters that cannot be printed were left out";
    }
    return out;
}

} // namespace qs::texdetail
