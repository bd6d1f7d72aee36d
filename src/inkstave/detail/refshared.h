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
struct Ref;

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

// The field r starts to be written at after ctx. Written with only what
// differs, r would be misread when it lacks a level ctx has or has one ctx
// lacks: a lone number reads at the finest level of the context, so
// "GEN 3" after GEN 2:3 would read as verse 3 and "GEN 3:8" after GEN 3 as
// chapter 8. Such a reference is written from its chapter (or, lacking
// one, in full), and so is one equal to ctx, which would write nothing
// (refrange.cpp).
std::string startAfter(const Ref& r, const Ref& ctx, const std::string& start);

} // namespace detail
} // namespace inkstave
