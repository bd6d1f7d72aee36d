#include "inkstave/utils.h"

#include "inkstave/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace inkstave {

std::string readTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
    std::string s;
    in.seekg(0, std::ios::end);
    auto n = in.tellg();
    if (n > 0) {
        s.resize(static_cast<std::size_t>(n));
        in.seekg(0);
        in.read(s.data(), n);
        s.resize(static_cast<std::size_t>(in.gcount()));
    }
    return decodeText(std::move(s));
}

namespace {

enum class Wide { None, Utf16le, Utf16be, Utf32le, Utf32be };

// The encoding of a text that is not UTF-8, and the length of its mark.
std::pair<Wide, std::size_t> wideEncoding(std::string_view b)
{
    auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
        return {Wide::Utf32le, 4};
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        return {Wide::Utf32be, 4};
    if (at(0) == 0xFF && at(1) == 0xFE)
        return {Wide::Utf16le, 2};
    if (at(0) == 0xFE && at(1) == 0xFF)
        return {Wide::Utf16be, 2};
    // No mark: UTF-8 text has no zero bytes, while UTF-16 text has them on
    // one side of its pairs (every ASCII character, markers included).
    std::size_t pairs = std::min<std::size_t>(b.size() / 2, 4096), even = 0, odd = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        even += b[2 * i] == 0;
        odd += b[2 * i + 1] == 0;
    }
    if (pairs >= 2 && odd * 16 >= pairs && even == 0)
        return {Wide::Utf16le, 0};
    if (pairs >= 2 && even * 16 >= pairs && odd == 0)
        return {Wide::Utf16be, 0};
    return {Wide::None, 0};
}

} // namespace

std::string decodeText(std::string bytes)
{
    const auto [enc, mark] = wideEncoding(bytes);
    if (enc == Wide::None)
        return bytes;
    const std::size_t unit = enc == Wide::Utf32le || enc == Wide::Utf32be ? 4 : 2;
    const bool le = enc == Wide::Utf16le || enc == Wide::Utf32le;
    auto read = [&](std::size_t i) {
        char32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const char32_t byte = static_cast<unsigned char>(bytes[i + (le ? unit - 1 - k : k)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = mark;
    while (i + unit <= bytes.size()) {
        char32_t c = read(i);
        i += unit;
        if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 <= bytes.size()) {
            const char32_t lo = read(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    if (i < bytes.size())
        appendUtf8(out, 0xFFFD); // a unit cut short at the end
    return out;
}

std::string readsrc(std::string_view src)
{
    if (src.find('\n') == std::string_view::npos && cpLength(src) < 128) {
        std::error_code ec;
        std::filesystem::path p{std::string(src)};
        if (std::filesystem::is_regular_file(p, ec))
            return readTextFile(p);
        throw std::runtime_error("file not found: " + std::string(src));
    }
    return std::string(src);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data)
{
    std::filesystem::path dir = path.parent_path();
    std::random_device rd;
    std::filesystem::path tmp = (dir.empty() ? std::filesystem::path(".") : dir) /
                                ("." + path.filename().string() + ".tmp" + std::to_string(rd() & 0xffffff));
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("Cannot write " + path.string());
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("Cannot replace " + path.string() + ": " + ec.message());
    }
}

} // namespace inkstave
