/*
 * Decodes text files of many encodings into UTF-8 and works out which encoding a file has.
 * codepageEncoding turns a code-page number into an encoding name, and decode picks the decoder
 * for that name: hand-written ones for UTF-8, UTF-16 and UTF-32, ICU for the x-mac names and iconv
 * for the rest. Each decoder returns a Decoded that tells where it stopped. universalopen tries
 * the candidates on the start of the file, then decodes the whole with the one chosen; decodeText
 * turns a fault into a DecodeError.
 */
#include "services/files/textfile.h"

#include "inkstave/text.h"
#include "inkstave/utils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iconv.h>
#include <map>
#include <unicode/ucnv.h>

namespace qs {

namespace {

constexpr std::size_t kProbeBlock = 8192;

std::size_t countLines(std::string_view decoded)
{
    return 1 + std::count(decoded.begin(), decoded.end(), '\n');
}

// The line is counted in the decoded text, because in UTF-16 a 0x0A byte can be half of another
// character. Only "\n" counts, and a fault in the first line gives 1.
[[noreturn]] void badBytes(const std::string& enc, std::size_t offset, std::string_view decodedSoFar)
{
    const std::size_t line = countLines(decodedSoFar);
    throw DecodeError("Text is not valid " + enc + " at line " + std::to_string(line) + " (byte " +
                          std::to_string(offset) + ")",
                      offset, line);
}

// Result of a strict decode: the text, or the offset of the first bad byte.
// With partialEnd, an incomplete sequence at the very end is not a fault (the
// bytes are a cut-off start of a file).
struct Decoded {
    std::string text;
    bool ok = true;
    // Means something only when ok is false. It counts from the start of the bytes the decoder was
    // given, so a caller that cut off a mark adds its length again.
    std::size_t badOffset = 0;
};

Decoded decodeUtf8(std::string_view b, bool partialEnd, bool rejectNul)
{
    Decoded d;
    std::size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            // ASCII text stored as UTF-16 is also valid UTF-8 with zero bytes in it; refusing them
            // lets the caller move on to UTF-16.
            if (c == 0 && rejectNul)
                return {std::move(d.text), false, i};
            d.text += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length the first byte promises: 0xE2 gives 3. A continuation byte (0x80 to 0xBF)
        // cannot start a character and gives 0.
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        std::size_t j = i;
        const char32_t cp = inkstave::decodeUtf8(b, j);
        // U+FFFD marks a failed decode but may also stand in the text itself, as EF BF BD; only
        // the former is a fault.
        if (cp == inkstave::kReplacementChar && b.compare(i, 3, "\xEF\xBF\xBD") != 0) {
            // A truncated sequence at the end of a cut block is no fault.
            if (partialEnd && i + len > b.size() && len) {
                // A block ending in E2 82 holds two bytes of a three-byte character and is
                // accepted without them. One ending in E2 41 is a fault, since 41 is no
                // continuation byte.
                bool prefixOk = true;
                for (std::size_t k = i + 1; k < b.size(); ++k)
                    prefixOk = prefixOk && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80;
                if (prefixOk)
                    break;
            }
            return {std::move(d.text), false, i};
        }
        d.text.append(b.substr(i, j - i));
        i = j;
    }
    return d;
}

Decoded decodeUnits(std::string_view b, int unitSize, bool bigEndian, bool partialEnd)
{
    Decoded d;
    // Seven bytes of UTF-16 give 6 here. The odd byte is a fault at offset 6, unless the block is
    // a cut one.
    const std::size_t whole = b.size() - b.size() % unitSize;
    if (whole != b.size() && !partialEnd)
        return {{}, false, whole};
    // Reads one unit, highest byte first: the little-endian bytes 41 00 are taken as 00, then 41,
    // and give 0x0041.
    auto unit = [&](std::size_t at) {
        char32_t v = 0;
        for (int k = 0; k < unitSize; ++k) {
            const auto byte = static_cast<unsigned char>(b[at + (bigEndian ? k : unitSize - 1 - k)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    std::size_t i = 0;
    while (i < whole) {
        char32_t c = unit(i);
        std::size_t next = i + unitSize;
        if (unitSize == 2 && c >= 0xD800 && c <= 0xDBFF) {
            if (next + 2 > whole) {
                if (partialEnd)
                    break;
                return {std::move(d.text), false, i};
            }
            const char32_t lo = unit(next);
            if (lo < 0xDC00 || lo > 0xDFFF)
                return {std::move(d.text), false, i};
            // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            next += 2;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            // Reached by a low surrogate with no high one before it, by a surrogate in UTF-32 and
            // by values above 0x10FFFF.
            return {std::move(d.text), false, i};
        }
        inkstave::appendUtf8(d.text, c);
        i = next;
    }
    return d;
}

Decoded decodeIconv(std::string_view b, const std::string& enc, bool partialEnd)
{
    iconv_t cd = ::iconv_open("UTF-8", enc.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw UnknownEncoding("Unknown encoding " + enc);
    Decoded d;
    char* in = const_cast<char*>(b.data());
    std::size_t inLeft = b.size();
    char buf[16384];
    while (inLeft > 0) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        // Appended before the result is looked at, because iconv may have converted good text
        // before it stopped.
        d.text.append(buf, static_cast<std::size_t>(out - buf));
        if (rc == static_cast<std::size_t>(-1)) {
            // Only the output buffer is full. iconv has moved in and inLeft forward, so the next
            // round goes on from there.
            if (errno == E2BIG)
                continue;
            // EINVAL means the input ends inside a character, which is to be expected of a cut
            // block.
            if (errno == EINVAL && partialEnd)
                break;
            d.ok = false;
            // iconv stops at the start of the bad sequence: with 100 bytes and 40 left, the fault
            // is at 60.
            d.badOffset = b.size() - inLeft;
            break;
        }
    }
    if (d.ok) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        ::iconv(cd, nullptr, nullptr, &out, &outLeft); // flush a shift state
        d.text.append(buf, static_cast<std::size_t>(out - buf));
    }
    ::iconv_close(cd);
    return d;
}

// Feeds ICU one byte at a time, so the loop index is the offset of a fault. partialEnd has no
// effect, since a one-byte character cannot be cut.
Decoded decodeIcu(std::string_view b, const std::string& enc, bool partialEnd)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cv = ucnv_open(enc.c_str(), &err);
    if (U_FAILURE(err) || !cv)
        throw UnknownEncoding("Unknown encoding " + enc);
    // Without this, ICU would put a substitute character in place of an unmapped byte and report
    // no error.
    ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    Decoded d;
    // These single-byte code pages map each byte on its own.
    for (std::size_t i = 0; i < b.size(); ++i) {
        UChar u[4];
        UChar* t = u;
        const char* s = b.data() + i;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(cv, &t, u + 4, &s, b.data() + i + 1, nullptr, true, &err);
        if (U_FAILURE(err) || t == u) {
            d.ok = false;
            d.badOffset = i;
            break;
        }
        for (UChar* p = u; p < t; ++p)
            inkstave::appendUtf8(d.text, *p);
    }
    ucnv_close(cv);
    (void)partialEnd;
    return d;
}

// Byte order of BOM-less UTF-16 (true: big-endian), as the toolkit tells
// it: nullopt when the bytes are no such text.
std::optional<bool> guessUtf16BigEndian(std::string_view b)
{
    return inkstave::bomlessUtf16(b);
}

// strictText is for telling encodings apart: UTF-8 then refuses zero bytes, and "UTF-16" refuses
// text that has no mark and no recognisable byte order. The other encodings ignore it.
Decoded decode(std::string_view b, const std::string& enc, bool partialEnd, bool strictText)
{
    if (enc == "UTF-8")
        return decodeUtf8(b, partialEnd, strictText);
    if (enc == "UTF-16" || enc == "UTF-16LE" || enc == "UTF-16BE") {
        bool be = enc == "UTF-16BE";
        if (enc == "UTF-16") {
            if (b.starts_with("\xFF\xFE")) {
                auto d = decodeUnits(b.substr(2), 2, false, partialEnd);
                // The decoder counted from after the mark, so its two bytes are added back.
                d.badOffset += 2;
                return d;
            }
            if (b.starts_with("\xFE\xFF")) {
                auto d = decodeUnits(b.substr(2), 2, true, partialEnd);
                d.badOffset += 2;
                return d;
            }
            const auto guess = guessUtf16BigEndian(b);
            if (!guess && strictText)
                return {{}, false, 0};
            be = guess.value_or(false);
        }
        return decodeUnits(b, 2, be, partialEnd);
    }
    if (enc == "UTF-32" || enc == "UTF-32LE" || enc == "UTF-32BE") {
        std::size_t skip = 0;
        bool be = enc == "UTF-32BE";
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end.
        if (enc == "UTF-32" && b.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
            skip = 4;
        } else if (enc == "UTF-32" && b.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
            skip = 4;
            be = true;
        }
        auto d = decodeUnits(b.substr(skip), 4, be, partialEnd);
        d.badOffset += skip;
        return d;
    }
    if (enc.starts_with("x-mac-"))
        return decodeIcu(b, enc, partialEnd);
    return decodeIconv(b, enc, partialEnd);
}

} // namespace

std::optional<std::string> wincpaliases(std::string_view enc)
{
    static const std::map<int, std::string> aliases = {
        {950, "BIG5"},        {10002, "BIG5"},          {951, "BIG5-HKSCS"},     {20932, "EUC-JP"},
        {954, "EUC-JP"},      {20866, "KOI8-R"},        {20936, "GB2312"},       {10008, "GB2312"},
        {10000, "MACINTOSH"}, {10006, "x-mac-greek"},   {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
        {10079, "MAC-IS"},    {10081, "x-mac-turkish"}, {1200, "UTF-16LE"},      {1201, "UTF-16BE"},
        {12000, "UTF-32"},    {12001, "UTF-32BE"},      {65000, "UTF-7"},        {65001, "UTF-8"},
    };
    if (!inkstave::startsWith(enc, "cp"))
        return std::nullopt;
    enc.remove_prefix(2);
    int n = 0;
    auto r = std::from_chars(enc.data(), enc.data() + enc.size(), n);
    // The number must fill the rest of the name, so "cp" and "cp12x" are no aliases.
    if (enc.empty() || r.ec != std::errc() || r.ptr != enc.data() + enc.size())
        return std::nullopt;
    if (auto it = aliases.find(n); it != aliases.end())
        return it->second;
    // 28592 gives ISO-8859-2 and 28605 gives ISO-8859-15. 28602 is left out because there is no
    // ISO-8859-12.
    if (n >= 28592 && n <= 28606 && n != 28602)
        return "ISO-8859-" + std::to_string(n - 28590);
    return std::nullopt;
}

std::string codepageEncoding(std::string_view cp)
{
    const std::string_view t = inkstave::trim(cp);
    int n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    // Empty text, "12x", "0" and negative numbers are all refused.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || n <= 0)
        throw UnknownEncoding("Unknown code page \"" + std::string(cp) + "\"");
    if (auto a = wincpaliases("cp" + std::to_string(n)))
        return *a;
    if (n == 28602 || (n >= 28590 && n <= 28606))
        throw UnknownEncoding("Unknown code page " + std::to_string(n));
    const std::string enc = "CP" + std::to_string(n);
    // Opened only to learn whether iconv knows the name, so that an unknown code page fails here
    // and not in the middle of a decode.
    iconv_t cd = ::iconv_open("UTF-8", enc.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw UnknownEncoding("Unknown code page " + std::to_string(n));
    ::iconv_close(cd);
    return enc;
}

std::string decodeText(std::string_view bytes, const std::string& encoding)
{
    std::string_view b = bytes;
    // decodeUtf8 would keep the mark as a character, so it is cut off here; decode handles the
    // marks of "UTF-16" and "UTF-32" itself.
    if (encoding == "UTF-8" && b.starts_with("\xEF\xBB\xBF"))
        b.remove_prefix(3);
    Decoded d = decode(b, encoding, false, false);
    // The difference in size is 3 when a mark was cut off and 0 otherwise, so the offset counts
    // from the first byte given.
    if (!d.ok)
        badBytes(encoding, d.badOffset + static_cast<std::size_t>(bytes.size() - b.size()), d.text);
    return std::move(d.text);
}

std::vector<std::string> TextFile::lines() const
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            // "\r\n" is one line end; without this step it would give an extra line holding only
            // "\n".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // A last line without a line end still counts, but text that ends in one gets no empty line
    // after it. Empty text gives no lines.
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

std::optional<TextFile> universalopen(const std::filesystem::path& fname, bool rewrite, std::string_view cp)
{
    // Comes before the read, so an unknown code page is reported even when the file is missing.
    const std::string first = codepageEncoding(cp);
    const std::string bytes = readFileBytes(fname);
    // The probe: the first block, extended to the end of the first line.
    std::size_t probeLen = std::min(bytes.size(), kProbeBlock);
    if (probeLen < bytes.size()) {
        // The search begins at the 8 KiB mark, so the probe ends with the line that crosses it, or
        // takes in the whole file if no newline follows.
        const auto nl = bytes.find('\n', probeLen);
        probeLen = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    const std::string_view probe(bytes.data(), probeLen);
    // A cut probe may end inside a character: in little-endian UTF-16 it stops after the 0A of 0A
    // 00. Decoding with partialEnd allows for that.
    const bool cut = probeLen < bytes.size();

    // UTF-16 without a byte-order mark is told from the whole file: zero
    // bytes on one side of the pairs throughout. Otherwise a zero byte is
    // a character of the text (which its readers name), not a sign of it.
    const bool wide =
        bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || inkstave::bomlessUtf16(bytes).has_value();
    std::string chosen;
    // The order matters: CP1252 gives a meaning to nearly every byte, so tried earlier it would
    // claim files of other encodings.
    for (const std::string& enc : {first, std::string("UTF-16"), std::string("CP1252")}) {
        try {
            std::string_view p = probe;
            if (enc == "UTF-8" && p.starts_with("\xEF\xBB\xBF"))
                p.remove_prefix(3);
            // Much ordinary text also decodes as UTF-16, into nonsense, so this candidate needs a
            // sign in the bytes.
            if (enc == "UTF-16" && !wide)
                continue;
            if (decode(p, enc, cut,
                       (enc == "UTF-8" && wide) || (enc != "UTF-8" && enc != "UTF-16LE" && enc != "UTF-16BE" &&
                                                    enc != "UTF-32" && enc != "UTF-32BE"))
                    .ok) {
                chosen = enc;
                break;
            }
        } catch (const UnknownEncoding&) {
            // Only the caller's own code page must be known; a fallback the system lacks is passed
            // over.
            if (enc == first)
                throw;
        }
    }
    if (chosen.empty())
        return std::nullopt;

    TextFile tf;
    tf.encoding = chosen;
    // The project's own code page is read as it is; only a fallback is
    // rewritten.
    if (!rewrite || chosen == first) {
        // Decodes the whole file strictly, so a fault beyond the probe raises DecodeError here.
        tf.text = decodeText(bytes, chosen);
        return tf;
    }
    // Rewrite in UTF-8, dropping what does not decode.
    std::string_view rest = bytes;
    std::size_t consumed = 0;
    for (;;) {
        std::string_view b = rest;
        Decoded d = decode(b, chosen, false, false);
        tf.text += d.text;
        if (d.ok)
            break;
        // Decoding resumes after the bad byte, or in UTF-16 after the whole unit so that the pairs
        // stay aligned: a fault at 6 resumes at 8.
        consumed = d.badOffset + 1;
        if (chosen.starts_with("UTF-16"))
            consumed = d.badOffset + 2 - d.badOffset % 2;
        if (consumed >= rest.size())
            break;
        rest.remove_prefix(consumed);
        // The mark is gone once the start has been cut off, so the byte order is taken from the
        // complete file and fixed in the name for the next rounds.
        if (chosen == "UTF-16")
            chosen =
                (guessUtf16BigEndian(bytes).value_or(false) || bytes.starts_with("\xFE\xFF")) ? "UTF-16BE" : "UTF-16LE";
    }
    writeFileAtomic(fname, tf.text);
    // Names what the file holds now, not the encoding it was read in.
    tf.encoding = "UTF-8";
    return tf;
}

} // namespace qs
