// The serialised character database: a byte string of little-endian
// variable-length numbers, shared by the writer (UcdBuilder) and the loader.
//   magic "QSUCDB1\n", limit (one past the last code point with data)
//   per enumerated field: count, then each value name (length, bytes)
//   records: count, then each as 8 bytes of binary properties and one 16-bit
//     value index per enumerated field
//   record runs: count, then (gap from the previous run's end, length - 1,
//     record index)
//   code-point fields: count of code points, then (gap, 13-bit mask of the
//     fields present, per present field its length and code points)
//   names: count, then (gap, length - 1, length of the prefix shared with the
//     previous name, suffix length, suffix bytes); "#" stands for the code
//     point in hexadecimal
#pragma once

#include "services/base/error.h"
#include "services/unicode/unicodeerror.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qs::ucdformat {

inline constexpr std::string_view kMagic = "QSUCDB1\n";

inline void putVar(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

inline void putFixed(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    explicit Reader(std::string_view s) : p(reinterpret_cast<const unsigned char*>(s.data())), end(p + s.size()) {}
    [[noreturn]] static void damaged() { throw UnicodeError("damaged character database"); }
    uint64_t var()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end)
                damaged();
            unsigned char b = *p++;
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        damaged();
    }
    uint64_t fixed(int bytes)
    {
        if (end - p < bytes)
            damaged();
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(*p++) << (8 * i);
        return v;
    }
    std::string_view bytes(size_t n)
    {
        if (static_cast<size_t>(end - p) < n)
            damaged();
        std::string_view s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s;
    }
};

} // namespace qs::ucdformat
