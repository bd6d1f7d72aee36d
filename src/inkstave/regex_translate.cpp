// Translation of the pattern flavour into PCRE2 syntax: parse, then emit
// (the steps in regex_parse.cpp, regex_emit.cpp and regex_props.cpp).
#include "inkstave/detail/regex_ast.h"

#include "inkstave/regex.h"

namespace inkstave::detail {

// Does not return: callers such as propertySet go on as if the failed case were excluded. The
// position is both in the message and in the exception.
void failAt(const std::string& msg, std::size_t at)
{
    throw RegexError(msg + " at position " + std::to_string(at), at);
}

TranslatedPattern translatePattern(std::string_view pattern, unsigned flags)
{
    // Flags are single bits, so 5 means icase and dotall.
    Flags fl;
    fl.icase = flags & 1u;
    fl.multi = flags & 2u;
    fl.dotall = flags & 4u;
    fl.verbose = flags & 8u;
    ParsedPattern parsed = parsePattern(pattern, fl);
    return emitPattern(parsed);
}

// Length in bytes of the code point at i, which must be below s.size(). A stray, truncated or
// broken sequence counts as one byte: E2 82 AC gives 3, but E2 82 41 gives 1.
std::size_t codePointLength(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    if (i + len > s.size())
        return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return len;
}

// Copies each code point to the mirrored place with its bytes in order: a piece of len bytes at i
// lands at n - i - len, so 61 C3 A9 becomes C3 A9 61.
std::string reverseCodePoints(std::string_view s)
{
    const std::size_t n = s.size();
    std::string r(n, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    auto* out = reinterpret_cast<unsigned char*>(r.data());
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            out[n - 1 - i] = b;
            ++i;
            continue;
        }
        std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        // Cut before the loop below, which would otherwise read past the end.
        if (i + len > n)
            len = 1;
        for (std::size_t k = 1; k < len; ++k)
            if ((in[i + k] & 0xC0) != 0x80) {
                len = 1;
                break;
            }
        // An invalid byte counts as one code point.
        unsigned char* dst = out + (n - i - len);
        for (std::size_t k = 0; k < len; ++k)
            dst[k] = in[i + k];
        i += len;
    }
    return r;
}

} // namespace inkstave::detail
