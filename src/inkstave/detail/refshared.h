// Helpers shared by the reference sources (reference.cpp, refparse.cpp,
// ref.cpp, refrange.cpp, refitems.cpp, reflist.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace inkstave {

class Regex;

namespace detail {

inline bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII letters: the first of a run upper case, the rest lower case.
std::string titleCase(std::string_view s);

// Absent fields match anything.
template <typename T> bool laxEq(const std::optional<T>& a, const std::optional<T>& b)
{
    return !a || !b || *a == *b;
}

inline void hashMix(std::size_t& h, std::size_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

template <typename T> void hashOpt(std::size_t& h, const std::optional<T>& v)
{
    if (!v) {
        hashMix(h, 0x51ed270b);
        return;
    }
    hashMix(h, std::hash<T>{}(*v) + 1);
}

// The mark between the two ends of a range: "-" with optional direction marks
// around it, anchored (refparse.cpp).
const Regex& rangeMark();

} // namespace detail
} // namespace inkstave
