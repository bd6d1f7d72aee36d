// Text helpers. All text is UTF-8 in std::string; positions that users see
// count code points, so the helpers here convert between code-point and byte
// offsets and decode leniently (an invalid byte reads as U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inkstave {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at byte offset i and advances i past it. An invalid
// or truncated sequence yields U+FFFD and advances by one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i);
void appendUtf8(std::string& out, char32_t cp);
std::string toUtf8(char32_t cp);

bool isValidUtf8(std::string_view s);
// Replaces every invalid byte by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

std::u32string toU32(std::string_view s);
std::string fromU32(std::u32string_view s);

// Number of code points in s.
std::size_t cpLength(std::string_view s);
// Byte offset of the code point with index cp (s.size() when past the end).
std::size_t cpToByte(std::string_view s, std::size_t cp);
// Code-point index of byte offset b.
std::size_t byteToCp(std::string_view s, std::size_t b);

// White space of the USFM reader: tab, line feed, carriage return and space.
inline bool isUsfmSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s, std::string_view chars = " \t\r\n");
std::string_view ltrim(std::string_view s, std::string_view chars = " \t\r\n");
std::string_view rtrim(std::string_view s, std::string_view chars = " \t\r\n");
// Splits on any run of white space, dropping empty pieces.
std::vector<std::string> splitWs(std::string_view s);
// Splits on each occurrence of sep (empty pieces kept). maxsplit < 0: no limit.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
inline bool startsWith(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}
inline bool endsWith(std::string_view s, std::string_view p)
{
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// Leading decimal digits of s as a number; fallback when there are none or
// the number does not fit an int.
int leadingInt(std::string_view s, int fallback = 0);

} // namespace inkstave
