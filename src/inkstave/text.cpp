/*
 * Decodes, encodes and checks UTF-8, and provides plain string operations such as trimming,
 * splitting and replacing. Multi-byte sequences are read in decodeUtf8 alone; validation, UTF-32
 * conversion and the offset helpers step through text with it and so agree on where a code point
 * begins, even in malformed input. It advances by at least one byte per call, which ends their
 * loops. appendUtf8 is the writing side. No state is kept; the trim functions return views into
 * the caller's text, which must outlive them, while splitting, joining and case mapping return new
 * strings.
 */
#include "inkstave/text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace inkstave {

// The offset i must be below s.size(), as the first byte is read unchecked.
char32_t decodeUtf8(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // C0 and C1 could only start overlong forms, F5 and above only values past U+10FFFF, and 80 to
    // BF are continuation bytes, so none of them may lead.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return kReplacementChar;
    }
    if (i + len > s.size()) {
        ++i;
        return kReplacementChar;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so E2 41 reads as U+FFFD and then 'A'.
            ++i;
            return kReplacementChar;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacementChar;
    }
    i += len;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    // Surrogates and values out of range are written as U+FFFD, so the bytes appended are
    // well-formed UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits 0x03 go into the lead byte, the lower six, 0x29,
        // into the next.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string toUtf8(char32_t cp)
{
    std::string s;
    appendUtf8(s, cp);
    return s;
}

bool isValidUtf8(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        // Runs of ASCII, eight bytes at a time, on to the first byte beyond.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (const std::uint64_t high = w & 0x8080808080808080ULL) {
                // On a little-endian machine the first byte is the lowest, so the lowest high bit
                // marks the first non-ASCII byte: bit 23 gives 23 / 8 = 2. Elsewhere i stays, and
                // the single-byte step below moves on.
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
                break;
            }
            i += 8;
        }
        if (i < n && static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        if (i >= n)
            break;
        const std::size_t before = i;
        const char32_t cp = decodeUtf8(s, i);
        // A real U+FFFD in the text (EF BF BD) advances by three bytes; only a failed decode
        // yields it after one.
        if (cp == kReplacementChar && i - before == 1 && static_cast<unsigned char>(s[before]) >= 0x80)
            return false;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view s)
{
    if (isValidUtf8(s))
        return std::string(s);
    std::string out;
    // Only a first guess: an invalid byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        appendUtf8(out, decodeUtf8(s, i));
    return out;
}

std::u32string toU32(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        out.push_back(decodeUtf8(s, i));
    return out;
}

std::string fromU32(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        appendUtf8(out, c);
    return out;
}

std::size_t cpLength(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        decodeUtf8(s, i);
    return n;
}

std::size_t cpToByte(std::string_view s, std::size_t cp)
{
    std::size_t i = 0;
    for (std::size_t n = 0; n < cp && i < s.size(); ++n)
        decodeUtf8(s, i);
    return i;
}

// An offset inside a code point counts that code point too: for "éa", offsets 1 and 2 both give 1.
std::size_t byteToCp(std::string_view s, std::size_t b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size() && i < b; ++n)
        decodeUtf8(s, i);
    return n;
}

std::string_view ltrim(std::string_view s, std::string_view chars)
{
    const auto p = s.find_first_not_of(chars);
    return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

std::string_view rtrim(std::string_view s, std::string_view chars)
{
    const auto p = s.find_last_not_of(chars);
    return p == std::string_view::npos ? std::string_view{} : s.substr(0, p + 1);
}

std::string_view trim(std::string_view s, std::string_view chars)
{
    return rtrim(ltrim(s, chars), chars);
}

std::vector<std::string> splitWs(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Form feed and vertical tab separate pieces here, although isUsfmSpace leaves them out.
        while (i < s.size() && (isUsfmSpace(s[i]) || s[i] == '\f' || s[i] == '\v'))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !(isUsfmSpace(s[j]) || s[j] == '\f' || s[j] == '\v'))
            ++j;
        if (j > i)
            out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit)
{
    std::vector<std::string> out;
    // An empty separator would be found at the same place forever.
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    std::size_t start = 0;
    // The pieces so far equal the cuts made: with maxsplit 1, "a,b,c" gives "a" and "b,c". The
    // rest is added after the loop, so the result has at least one piece, even for empty text.
    while (maxsplit < 0 || static_cast<int>(out.size()) < maxsplit) {
        const auto p = s.find(sep, start);
        if (p == std::string_view::npos)
            break;
        out.emplace_back(s.substr(start, p - start));
        start = p + sep.size();
    }
    out.emplace_back(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += sep;
        out += parts[k];
    }
    return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto p = s.find(from, start);
        if (p == std::string_view::npos)
            break;
        out.append(s.substr(start, p - start));
        out.append(to);
        // The search goes on after the match, so inserted text is not searched again: "aaa" with
        // "aa" to "b" gives "ba".
        start = p + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// Bytes of multi-byte characters are outside A to Z and stay as they are, so UTF-8 remains intact.
std::string asciiLower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string asciiUpper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

int leadingInt(std::string_view s, int fallback)
{
    std::size_t n = 0;
    // Counting the digits first keeps from_chars from accepting a minus sign: "12a" gives 12, "-5"
    // the fallback.
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    if (n == 0)
        return fallback;
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + n, v);
    return r.ec == std::errc{} ? v : fallback;
}

} // namespace inkstave
