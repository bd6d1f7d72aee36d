/*
 * Puts direction isolates around left-to-right text inside the notes of a USFM book.
 * isolateNotesLeftToRight walks the bytes once, copies what lies outside notes, and cuts each note
 * into markers, attributes and plain stretches. Each plain stretch goes to isolateLeftToRight,
 * which lets ICU find the runs and works in UTF-16 units, not bytes.
 */
#include "typeset/bidinotes.h"

#include "services/logging.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/unistr.h>

namespace qs {

namespace {

constexpr auto log = &logging::named<"bidinotes">;

bool isMarkerChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// The note marker that starts at s[i] ("\\f ", "\\x ", "\\fe ", "\\ef ",
// "\\ex "): its name, or "".
std::string_view noteAt(std::string_view s, std::size_t i)
{
    // The blank required after the name keeps \fr, \ft and the closing \f* from being taken for
    // the opener \f.
    for (std::string_view m : {"fe", "ef", "ex", "f", "x"})
        if (s.compare(i + 1, m.size(), m) == 0 && i + 1 + m.size() < s.size() &&
            (s[i + 1 + m.size()] == ' ' || s[i + 1 + m.size()] == '\t'))
            return m;
    return {};
}

} // namespace

std::string isolateLeftToRight(const std::string& text)
{
    if (text.find("\u2066") != std::string::npos || text.find("\u2067") != std::string::npos ||
        text.find("\u2068") != std::string::npos)
        return text;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(u.length(), 0, &err);
    // The right-to-left level is given rather than detected, since a stretch of Latin words alone
    // would otherwise set its own direction. ICU refers to the buffer without copying it, so u
    // must outlive bidi.
    if (U_SUCCESS(err))
        ubidi_setPara(bidi, u.getBuffer(), u.length(), UBIDI_RTL, nullptr, &err);
    const int32_t runs = U_SUCCESS(err) ? ubidi_countRuns(bidi, &err) : 0;
    if (U_FAILURE(err)) {
        QS_LOG(log(), logging::DEBUG) << "Text kept as it is, its directions not found: " << text;
        if (bidi)
            ubidi_close(bidi);
        return text;
    }
    // The runs in the order they are written, each with its direction.
    // (a blank or a zero-width space at a run's edge stays outside it)
    auto edge = [&](int32_t at) { return u[at] == u' ' || u[at] == 0x200B || u[at] == 0xA0; };
    std::vector<std::pair<int32_t, int32_t>> ltr;
    for (int32_t i = 0; i < runs; ++i) {
        int32_t start = 0, length = 0;
        if (ubidi_getVisualRun(bidi, i, &start, &length) != UBIDI_LTR)
            continue;
        // A run of nothing but blanks shrinks to length 0 and is dropped.
        while (length > 0 && edge(start))
            ++start, --length;
        while (length > 0 && edge(start + length - 1))
            --length;
        if (length > 0)
            ltr.emplace_back(start, length);
    }
    ubidi_close(bidi);
    // ICU hands the runs over in visual order, while the copying below needs rising start
    // positions.
    std::sort(ltr.begin(), ltr.end());
    std::string out;
    int32_t at = 0;
    // With X for a Hebrew letter, "XX Ru 2:11 XX" has the run (3, 7): units 0 to 2 are copied, the
    // 7 units are wrapped, and at becomes 10.
    for (const auto& [start, length] : ltr) {
        u.tempSubString(at, start - at).toUTF8String(out);
        out += "\u2066";
        u.tempSubString(start, length).toUTF8String(out);
        out += "\u2069";
        at = start + length;
    }
    u.tempSubString(at).toUTF8String(out);
    return out;
}

std::string isolateNotesLeftToRight(std::string_view usfm)
{
    std::string out;
    out.reserve(usfm.size() + usfm.size() / 16);
    std::size_t i = 0;
    while (i < usfm.size()) {
        const std::size_t open = usfm.find('\\', i);
        const std::string_view note = open == std::string_view::npos ? std::string_view() : noteAt(usfm, open);
        if (note.empty()) {
            // Copying the backslash too moves the next search past it.
            const std::size_t to = open == std::string_view::npos ? usfm.size() : open + 1;
            out.append(usfm.substr(i, to - i));
            i = to;
            continue;
        }
        // The opener and its caller stay; the note's text up to its end
        // marker (or the line's end) goes stretch by stretch.
        out.append(usfm.substr(i, open - i));
        // In "\f + \ft see" j goes from 3, the caller, to 4, the blank after it. A note without a
        // caller stops at once on the next backslash.
        std::size_t j = open + 1 + note.size() + 1;
        while (j < usfm.size() && (usfm[j] == ' ' || usfm[j] == '\t'))
            ++j;
        while (j < usfm.size() && usfm[j] != ' ' && usfm[j] != '\\' && usfm[j] != '\n')
            ++j;
        out.append(usfm.substr(open, j - open));
        const std::string close = "\\" + std::string(note) + "*";
        std::size_t end = usfm.find(close, j);
        const std::size_t line = usfm.find('\n', j);
        // A note not closed on its own line ends there, so a forgotten end marker cannot draw the
        // following lines into the note.
        if (end == std::string_view::npos || (line != std::string_view::npos && line < end))
            end = line == std::string_view::npos ? usfm.size() : line;
        std::string text;
        auto flush = [&] {
            out += isolateLeftToRight(text);
            text.clear();
        };
        while (j < end) {
            // Testing single bytes is sound in UTF-8: a backslash or a bar never occurs inside a
            // longer character.
            const char c = usfm[j];
            if (c == '\\') { // a marker, with the blank after it
                flush();
                // Even a backslash with no name after it is copied, so j always advances. The star
                // or one blank belongs to the marker; further blanks count as text.
                std::size_t k = j + 1;
                while (k < end && isMarkerChar(usfm[k]))
                    ++k;
                if (k < end && usfm[k] == '*')
                    ++k;
                else if (k < end && usfm[k] == ' ')
                    ++k;
                out.append(usfm.substr(j, k - j));
                j = k;
            } else if (c == '|') { // attributes, up to the next marker
                flush();
                const std::size_t k = std::min(usfm.find('\\', j), end);
                out.append(usfm.substr(j, k - j));
                j = k;
            } else
                text += usfm[j++];
        }
        flush();
        // The end marker is left to the outer loop, which copies it as ordinary text.
        i = end;
    }
    return out;
}

} // namespace qs
