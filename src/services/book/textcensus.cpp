#include "services/book/textcensus.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QS_CENSUS_AVX2 1
#endif

namespace qs {

namespace {

constexpr const std::array<bool, 256>& kNameChars = kMarkerNameChars;

// The end of the name after the backslash at `at` (the first byte that is
// not part of it), with its first eight bytes packed into key.
inline std::size_t readName(const unsigned char* p, std::size_t n, std::size_t at, std::uint64_t& key)
{
    std::size_t e = at + 1;
    key = 0;
    while (e < n && kNameChars[p[e]]) {
        if (e - at <= 8)
            key |= std::uint64_t(p[e]) << (8 * (e - at - 1));
        ++e;
    }
    return e;
}

// The first two bytes of a name as one number: a byte after the name
// counts as none, an empty name is 0.
inline std::size_t nameStartOf(unsigned char first, unsigned char second)
{
    if (!kNameChars[first])
        return 0;
    return std::size_t(first) << 8 | (kNameChars[second] ? second : 0);
}

inline std::size_t nameStartOf(std::string_view name)
{
    return nameStartOf(name.empty() ? 0 : static_cast<unsigned char>(name[0]),
                       name.size() < 2 ? 0 : static_cast<unsigned char>(name[1]));
}

// The name start of the marker whose backslash is at `at`.
inline std::size_t nameStartAt(const unsigned char* p, std::size_t n, std::size_t at)
{
    return nameStartOf(at + 1 < n ? p[at + 1] : 0, at + 2 < n ? p[at + 2] : 0);
}

constexpr std::size_t kNameStarts = 1 << 16;

using SeqPlaces = std::array<std::vector<std::uint32_t>, TextCensus::kSeqs>;

// The bytes of TextCensus::Seq::TexSpecial.
constexpr std::string_view kTexSpecials = "*%#$&^";

} // namespace

bool TextCensus::has(unsigned char byte) const
{
    if (!has_[byte])
        has_[byte] = std::memchr(text_.data(), byte, text_.size()) ? 1 : -1;
    return has_[byte] > 0;
}

namespace {

#ifdef QS_CENSUS_AVX2
// Whether the processor has the 32-byte instructions: the scans below then
// look at 32 places at a time.
bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// eachBackslash, 32 bytes at a time; gives where it stopped.
template <class Fn> __attribute__((target("avx2"))) std::size_t eachBackslash32(std::string_view text, Fn& fn)
{
    const char* base = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    const __m256i bs = _mm256_set1_epi8('\\');
    for (; i + 32 <= n; i += 32)
        for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                 _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i)), bs)));
             mask; mask &= mask - 1)
            fn(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    return i;
}

// A set of ASCII bytes as two tables of 32 bytes for looking a byte up by
// its two halves: a byte is in the set when the table of its low half at
// that half and the table of its high half at that half share a bit.
struct AsciiSet {
    explicit AsciiSet(const std::array<bool, 256>& in)
    {
        for (std::size_t c = 0; c < 128; ++c)
            if (in[c])
                low[c & 15] = low[16 + (c & 15)] |= static_cast<std::uint8_t>(1u << (c >> 4));
        for (std::size_t h = 0; h < 8; ++h)
            high[h] = high[16 + h] = static_cast<std::uint8_t>(1u << h);
    }
    alignas(32) std::array<std::uint8_t, 32> low{}, high{};
};

// eachBackslash, 32 bytes at a time, for the backslashes only whose next
// byte is one of the ASCII bytes of `next` (each a byte below 0x80): the
// set is looked up by the byte's two halves. Gives where it stopped.
template <class Fn>
__attribute__((target("avx2"))) std::size_t eachBackslashBefore32(std::string_view text,
                                                                  const std::array<bool, 256>& next, Fn& fn)
{
    const AsciiSet set(next);
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(set.low.data()));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(set.high.data()));
    const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256(), bs = _mm256_set1_epi8('\\');
    const char* base = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 33 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i));
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, bs)));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + 1));
        const __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(b, nibble)),
                                            _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble)));
        mask &= ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, zero)));
        for (; mask; mask &= mask - 1)
            fn(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
    return i;
}

// The places of 32 bytes that are in an ASCII set (its two tables), one bit each.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t inSet32(__m256i v, __m256i lo, __m256i hi)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble)),
                                           _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble))),
                          _mm256_setzero_si256())));
}

// eachBackslash and the short sequences at once, 32 bytes at a time: fn is
// given the backslashes (when Filtered, only those whose next byte is one
// of the ASCII bytes of next), the sequences' places go into seqs. Gives
// where it stopped.
template <bool Filtered, class Fn>
__attribute__((target("avx2"))) std::size_t
eachBackslashAndSeq32(std::string_view text, const std::array<bool, 256>& next, Fn& fn, SeqPlaces& seqs)
{
    const AsciiSet names(next);
    std::array<bool, 256> special{};
    for (const char c : kTexSpecials)
        special[static_cast<unsigned char>(c)] = true;
    const AsciiSet specials(special);
    const __m256i nlo = _mm256_load_si256(reinterpret_cast<const __m256i*>(names.low.data()));
    const __m256i nhi = _mm256_load_si256(reinterpret_cast<const __m256i*>(names.high.data()));
    const __m256i slo = _mm256_load_si256(reinterpret_cast<const __m256i*>(specials.low.data()));
    const __m256i shi = _mm256_load_si256(reinterpret_cast<const __m256i*>(specials.high.data()));
    const __m256i bs = _mm256_set1_epi8('\\'), sp = _mm256_set1_epi8(' '), cc = _mm256_set1_epi8('c'),
                  vv = _mm256_set1_epi8('v'), e2 = _mm256_set1_epi8(static_cast<char>(0xE2)),
                  x80 = _mm256_set1_epi8(static_cast<char>(0x80));
    const char* base = text.data();
    const std::size_t n = text.size();
    // The masks of a stretch of blocks are found first, then handed on:
    // the loop that finds them calls nothing, so that its constants stay
    // in registers.
    constexpr std::size_t kBlocks = 64;
    std::array<std::array<std::uint32_t, kBlocks>, 1 + TextCensus::kSeqs> masks;
    std::array<std::uint8_t, kBlocks> found; // the blocks with something in them
    std::size_t i = 0;
    while (i + 34 <= n) {
        const std::size_t blocks = std::min(kBlocks, (n - 2 - i) / 32);
        std::size_t nfound = 0;
        for (std::size_t k = 0; k < blocks; ++k) {
            const char* p = base + i + 32 * k;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
            const __m256i backslash = _mm256_cmpeq_epi8(a, bs);
            auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(backslash));
            if constexpr (Filtered)
                mask &= inSet32(b, nlo, nhi);
            masks[0][k] = mask;
            masks[1][k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_and_si256(backslash, _mm256_cmpeq_epi8(c, sp)),
                                 _mm256_or_si256(_mm256_cmpeq_epi8(b, cc), _mm256_cmpeq_epi8(b, vv)))));
            masks[2][k] = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, sp), _mm256_cmpeq_epi8(b, sp))));
            masks[3][k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
                _mm256_cmpeq_epi8(a, e2), _mm256_and_si256(_mm256_cmpeq_epi8(b, x80), _mm256_cmpeq_epi8(c, x80)))));
            masks[4][k] = inSet32(a, slo, shi);
            found[nfound] = static_cast<std::uint8_t>(k);
            nfound += (masks[0][k] | masks[1][k] | masks[2][k] | masks[3][k] | masks[4][k]) != 0;
        }
        auto put = [&seqs](std::size_t s, std::size_t at, std::uint32_t m) {
            for (; m; m &= m - 1)
                seqs[s].push_back(static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(m))));
        };
        for (std::size_t f = 0; f < nfound; ++f) {
            const std::size_t k = found[f], at = i + 32 * k;
            for (std::uint32_t m = masks[0][k]; m; m &= m - 1)
                fn(at + static_cast<std::size_t>(__builtin_ctz(m)));
            put(0, at, masks[1][k]);
            put(1, at, masks[2][k]);
            put(2, at, masks[3][k]);
            put(3, at, masks[4][k]);
        }
        i += 32 * blocks;
    }
    return i;
}

// findLiteral, 32 places at a time: where the literal was found (found is
// set), or where the search stopped.
__attribute__((target("avx2"))) std::size_t find32(std::string_view text, std::string_view literal, std::size_t from,
                                                   bool& found)
{
    const std::size_t m = literal.size();
    const char* base = text.data();
    const __m256i first = _mm256_set1_epi8(literal[0]), last = _mm256_set1_epi8(literal[m - 1]);
    std::size_t i = from;
    for (; i + m - 1 + 32 <= text.size(); i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + m - 1));
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        for (; mask; mask &= mask - 1)
            if (std::memcmp(base + i + static_cast<std::size_t>(__builtin_ctz(mask)), literal.data(), m) == 0) {
                found = true;
                return i + static_cast<std::size_t>(__builtin_ctz(mask));
            }
    }
    return i;
}

// The number of times byte stands in text, 32 places at a time.
__attribute__((target("avx2"))) std::size_t count32(std::string_view text, unsigned char byte, std::size_t& done)
{
    const char* base = text.data();
    const __m256i b = _mm256_set1_epi8(static_cast<char>(byte));
    std::size_t n = 0, i = 0;
    for (; i + 32 <= text.size(); i += 32)
        n += static_cast<std::size_t>(__builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i)), b)))));
    done = i;
    return n;
}
#endif

// For each byte, the sequences that may start with it, one bit each.
constexpr std::array<unsigned char, 256> kSeqStarts = [] {
    std::array<unsigned char, 256> t{};
    t['\\'] = TextCensus::bit(TextCensus::Seq::ChapterOrVerse);
    t[' '] = TextCensus::bit(TextCensus::Seq::TwoSpaces);
    t[0xE2] = TextCensus::bit(TextCensus::Seq::EnQuad);
    for (const char c : kTexSpecials)
        t[static_cast<unsigned char>(c)] = TextCensus::bit(TextCensus::Seq::TexSpecial);
    return t;
}();

// The sequences that stand at byte i of text, one bit each.
inline unsigned seqsAt(std::string_view t, std::size_t i)
{
    const unsigned may = kSeqStarts[static_cast<unsigned char>(t[i])];
    if (!may || may == TextCensus::bit(TextCensus::Seq::TexSpecial))
        return may;
    const std::size_t n = t.size();
    const unsigned char b = i + 1 < n ? static_cast<unsigned char>(t[i + 1]) : 0;
    const unsigned char d = i + 2 < n ? static_cast<unsigned char>(t[i + 2]) : 0;
    switch (static_cast<TextCensus::Seq>(std::countr_zero(may))) {
    case TextCensus::Seq::ChapterOrVerse:
        return (b == 'c' || b == 'v') && d == ' ' ? may : 0u;
    case TextCensus::Seq::TwoSpaces:
        return b == ' ' ? may : 0u;
    default: // U+2000
        return b == 0x80 && d == 0x80 ? may : 0u;
    }
}

// The places of the sequences in text[from, to), one byte at a time.
void seqsIn(std::string_view t, std::size_t from, std::size_t to, SeqPlaces& seqs)
{
    for (std::size_t i = from; i < to; ++i)
        if (const unsigned m = seqsAt(t, i))
            for (std::size_t k = 0; k < TextCensus::kSeqs; ++k)
                if (m >> k & 1)
                    seqs[k].push_back(static_cast<std::uint32_t>(i));
}

// Calls fn with the offset of every backslash of text, in order (a marker
// name never holds one, so each starts a marker); when next is given, fn
// may be spared backslashes whose next byte is not one of it. With seqs,
// the places of the short sequences are found as well.
template <class Fn>
void eachBackslash(std::string_view text, Fn fn, const std::array<bool, 256>* next = nullptr, SeqPlaces* seqs = nullptr)
{
    const char* base = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#ifdef QS_CENSUS_AVX2
    const bool asciiNext = next && std::none_of(next->begin() + 128, next->end(), [](bool b) { return b; });
    if (seqs && hasAvx2())
        i = asciiNext ? eachBackslashAndSeq32<true>(text, *next, fn, *seqs)
                      : eachBackslashAndSeq32<false>(text, std::array<bool, 256>{}, fn, *seqs);
    else if (asciiNext && hasAvx2())
        i = eachBackslashBefore32(text, *next, fn);
    else if (hasAvx2())
        i = eachBackslash32(text, fn);
#endif
    if (seqs)
        seqsIn(text, i, n, *seqs);
#ifdef __SSE2__
    const __m128i bs = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16)
        for (auto mask = static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), bs)));
             mask; mask &= mask - 1)
            fn(i + static_cast<std::size_t>(__builtin_ctz(mask)));
#endif
    for (; i < n; ++i) {
        const void* q = std::memchr(base + i, '\\', n - i);
        if (!q)
            return;
        i = static_cast<std::size_t>(static_cast<const char*>(q) - base);
        fn(i);
    }
}

} // namespace

std::size_t TextCensus::count(unsigned char byte) const
{
    if (!countsInit_) {
        count_.fill(-1);
        countsInit_ = true;
    }
    if (count_[byte] < 0) {
        std::int64_t n = 0;
        const char* p = text_.data();
        const char* end = p + text_.size();
#ifdef QS_CENSUS_AVX2
        if (hasAvx2()) {
            std::size_t done = 0;
            n = static_cast<std::int64_t>(count32(text_, byte, done));
            p += done;
        }
#endif
        while (p < end && (p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p))))) {
            ++n;
            ++p;
        }
        count_[byte] = n;
        has_[byte] = n ? 1 : -1;
    }
    return static_cast<std::size_t>(count_[byte]);
}

// The markers' numbers by name: a name of up to eight bytes is found by its
// packed bytes, longer ones by comparing; when the table is full, among all.
class TextCensus::NameIndex {
public:
    // The number of the name, or -1 when it has none yet; slot is where a
    // new one goes.
    std::int64_t find(std::uint64_t key, std::string_view name, const std::vector<Name>& names, std::size_t& slot) const
    {
        const auto len = static_cast<std::uint32_t>(name.size());
        std::size_t h = (static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 57) ^ len) % kSlots;
        for (std::size_t probe = 0; probe < table_.size(); ++probe, h = (h + 1) % table_.size()) {
            const Entry& en = table_[h];
            if (en.id < 0) {
                slot = h;
                return -1;
            }
            if (en.key == key && en.len == len && (len <= 8 || names[static_cast<std::size_t>(en.id)].name == name))
                return en.id;
        }
        slot = table_.size();
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k].name == name)
                return static_cast<std::int64_t>(k);
        return -1;
    }
    void add(std::size_t slot, std::uint64_t key, std::size_t len, std::size_t id)
    {
        if (slot < table_.size())
            table_[slot] = {key, static_cast<std::uint32_t>(len), static_cast<std::int64_t>(id)};
    }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t len = 0;
        std::int64_t id = -1;
    };
    static constexpr std::size_t kSlots = 128;
    std::array<Entry, kSlots> table_{};
};

TextCensus::TextCensus(std::string_view text) : text_(text) {}
TextCensus::~TextCensus() = default;

std::uint32_t TextCensus::nameAt(std::string_view text, std::size_t at, std::size_t& end) const
{
    std::uint64_t key;
    end = readName(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, key);
    const std::string_view name = text.substr(at + 1, end - at - 1);
    std::size_t slot;
    std::int64_t id = index_->find(key, name, names_, slot);
    if (id < 0) {
        id = static_cast<std::int64_t>(names_.size());
        index_->add(slot, key, name.size(), names_.size());
        names_.push_back({std::string(name), 0, 0});
    }
    return static_cast<std::uint32_t>(id);
}

TextCensus::MarkerFilter::MarkerFilter(const std::vector<std::string_view>& names, bool seqs)
    : bits_(kNameStarts / 64), seqs_(seqs)
{
    for (const std::string_view name : names) {
        const std::size_t k = nameStartOf(name);
        bits_[k >> 6] |= std::uint64_t(1) << (k & 63);
        if (!name.empty() && kNameChars[static_cast<unsigned char>(name[0])])
            first_[static_cast<unsigned char>(name[0])] = true;
    }
    if (reads(0)) // an empty name: every byte that is no name's
        for (int c = 0; c < 256; ++c)
            if (!kNameChars[c])
                first_[static_cast<std::size_t>(c)] = true;
}

void TextCensus::readOnly(std::shared_ptr<const MarkerFilter> filter)
{
    if (!markersTaken_)
        only_ = std::move(filter);
}

void TextCensus::readAll() const
{
    if (!only_)
        return;
    only_.reset();
    if (!markersTaken_)
        return;
    markersTaken_ = false;
    at_.clear();
    id_.clear();
    names_.clear();
    index_.reset();
    grouped_ = askedOnce_ = markersKnown_ = false;
    markerStars_ = 0;
}

void TextCensus::needName(std::string_view name) const
{
    if (only_ && !reads(nameStartOf(name)))
        readAll();
}

void TextCensus::needPrefix(std::string_view prefix) const
{
    if (!only_)
        return;
    if (prefix.size() >= 2) {
        needName(prefix);
        return;
    }
    // every name that starts with the one byte, or every name at all
    if (prefix.empty() || !kNameChars[static_cast<unsigned char>(prefix[0])] ||
        !reads(nameStartOf(static_cast<unsigned char>(prefix[0]), 0)))
        return readAll();
    for (int c = 0; c < 256; ++c)
        if (kNameChars[c] && !reads(nameStartOf(static_cast<unsigned char>(prefix[0]), static_cast<unsigned char>(c))))
            return readAll();
}

std::int64_t TextCensus::numberOf(std::string_view name) const
{
    needName(name);
    takeMarkers();
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i)
        key |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    std::size_t slot;
    return index_->find(key, name, names_, slot);
}

void TextCensus::takeMarkers() const
{
    if (markersTaken_)
        return;
    markersTaken_ = true;
    index_ = std::make_unique<NameIndex>();
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    at_.reserve(n / 32 + 16);
    id_.reserve(n / 32 + 16);
    // Names of up to eight bytes seen before are found in a small cache by
    // their packed bytes and length.
    struct Seen {
        std::uint64_t key = ~0ull;
        std::size_t len = 0;
        std::uint32_t id = 0;
    };
    std::array<Seen, 64> seen{};
    // The short sequences in the same scan, when the rules ask for them.
    SeqPlaces* seqs = only_ && only_->seqs() && !seqsKnown_ ? &seqs_ : nullptr;
    if (seqs) {
        seqsKnown_ = true;
        for (auto& v : seqs_)
            v.clear();
    }
    eachBackslash(
        text_,
        [&](std::size_t at) __attribute__((always_inline)) {
            if (only_ && (!only_->firstBytes()[at + 1 < n ? p[at + 1] : 0] || !reads(nameStartAt(p, n, at))))
                return;
            std::uint64_t key;
            std::size_t e = readName(p, n, at, key);
            const std::size_t len = e - at - 1;
            Seen& s = seen[((key + len) * 0x9E3779B97F4A7C15ull) >> 58];
            std::uint32_t id = s.id;
            if (s.key != key || s.len != len || len > 8) {
                id = nameAt(text_, at, e);
                s = {key, len, id};
            }
            Name& nm = names_[id];
            ++nm.count;
            if (e < n && p[e] == '*') {
                ++nm.starred;
                ++markerStars_;
            }
            at_.push_back(static_cast<std::uint32_t>(at));
            id_.push_back(id);
        },
        only_ ? &only_->firstBytes() : nullptr, seqs);
}

const std::vector<std::uint32_t>& TextCensus::placesOf(Seq seq) const
{
    if (!(seqsWanted_ >> static_cast<unsigned>(seq) & 1)) { // (not followed: found again)
        seqsWanted_ = (1u << kSeqs) - 1;
        seqsKnown_ = false;
    }
    if (!seqsKnown_ && !markersTaken_ && only_ && only_->seqs())
        takeMarkers(); // one scan for both
    if (!seqsKnown_) {
        seqsKnown_ = true;
        for (auto& v : seqs_)
            v.clear();
        static const std::array<bool, 256> none{};
        eachBackslash(
            text_, [](std::size_t) {}, &none, &seqs_);
    }
    return seqs_[static_cast<std::size_t>(seq)];
}

void TextCensus::followSeqs(std::string_view newText, const std::vector<Edit>& edits)
{
    // A sequence is three bytes at most: those that start up to two bytes
    // before an edit, or in it, are found again in the new text; the
    // runs of others between edits move together by the edits before them.
    thread_local SeqPlaces fresh;
    std::array<std::size_t, kSeqs> k{};
    for (std::size_t s = 0; s < kSeqs; ++s) {
        fresh[s].clear();
        if (seqsWanted_ >> s & 1)
            fresh[s].reserve(seqs_[s].size() + 8);
    }
    std::ptrdiff_t shift = 0;
    // The places of the sequences followed before `to` move by shift.
    auto moveRuns = [&](std::size_t to) {
        const auto d = static_cast<std::uint32_t>(shift); // (wraps for a shift back)
        for (std::size_t s = 0; s < kSeqs; ++s) {
            if (!(seqsWanted_ >> s & 1))
                continue;
            const std::vector<std::uint32_t>& old = seqs_[s];
            std::size_t e = k[s]; // (the runs are short: a search by halves costs more)
            while (e < old.size() && old[e] < to)
                ++e;
            std::vector<std::uint32_t>& out = fresh[s];
            const std::size_t base = out.size();
            out.resize(base + (e - k[s]));
            for (std::size_t j = k[s]; j < e; ++j)
                out[base + (j - k[s])] = old[j] + d;
            k[s] = e;
        }
    };
    std::size_t prevEnd = 0;
    for (const Edit& e : edits) {
        const std::size_t lo = std::max(prevEnd, e.start >= 2 ? e.start - 2 : 0);
        moveRuns(lo);
        for (std::size_t s = 0; s < kSeqs; ++s)
            while (k[s] < seqs_[s].size() && seqs_[s][k[s]] < e.end)
                ++k[s];
        const auto from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lo) + shift);
        shift += static_cast<std::ptrdiff_t>(e.size) - static_cast<std::ptrdiff_t>(e.end - e.start);
        const auto to = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.end) + shift);
        for (std::size_t q = from; q < to; ++q)
            for (unsigned m = seqsAt(newText, q) & seqsWanted_; m; m &= m - 1)
                fresh[static_cast<std::size_t>(std::countr_zero(m))].push_back(static_cast<std::uint32_t>(q));
        prevEnd = e.end;
    }
    moveRuns(std::numeric_limits<std::uint32_t>::max());
    for (std::size_t s = 0; s < kSeqs; ++s)
        std::swap(seqs_[s], fresh[s]);
}

void TextCensus::edited(std::string_view newText, const std::vector<Edit>& edits)
{
    const std::string_view old = text_;
    text_ = newText;
    // The byte facts follow the bytes the edits took out and put in: a
    // count moves by their difference, a byte put in is there, one taken
    // out may be gone, one in neither stays as it was.
    {
        std::array<std::int64_t, 256> delta{};
        std::ptrdiff_t moved = 0;
        for (const Edit& e : edits) {
            for (std::size_t i = e.start; i < e.end; ++i)
                --delta[static_cast<unsigned char>(old[i])];
            const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.start) + moved);
            for (std::size_t i = at; i < at + e.size; ++i)
                ++delta[static_cast<unsigned char>(newText[i])];
            moved += static_cast<std::ptrdiff_t>(e.size) - static_cast<std::ptrdiff_t>(e.end - e.start);
        }
        for (std::size_t b = 0; b < 256; ++b) {
            if (countsInit_ && count_[b] >= 0) {
                count_[b] += delta[b];
                has_[b] = count_[b] ? 1 : -1;
            } else if (delta[b] > 0) {
                has_[b] = 1;
            } else if (delta[b] < 0) {
                has_[b] = 0;
            }
        }
    }
    if (seqsKnown_)
        followSeqs(newText, edits);
    if (!markersTaken_)
        return;
    // Each edit's window: from the backslash of a marker whose name (or the
    // byte after it) reaches the edit, to the edit's end. Markers there are
    // read again from the new text (their names may run on past the
    // window); all others keep their names and move by the edits before them.
    struct Window {
        std::size_t a, end, aNew, endNew;
        std::ptrdiff_t shift; // of the text after the window
    };
    std::vector<Window> ws;
    ws.reserve(edits.size());
    std::ptrdiff_t shift = 0;
    std::size_t prevEnd = 0;
    for (const Edit& e : edits) {
        std::size_t q = e.start;
        while (q > prevEnd && isMarkerNameChar(static_cast<unsigned char>(old[q - 1])))
            --q;
        const std::size_t a = q > prevEnd && old[q - 1] == '\\' ? q - 1 : q;
        const std::size_t aNew = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(a) + shift);
        shift += static_cast<std::ptrdiff_t>(e.size) - static_cast<std::ptrdiff_t>(e.end - e.start);
        ws.push_back({a, e.end, aNew, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.end) + shift), shift});
        prevEnd = e.end;
    }
    const std::size_t n = newText.size();
    std::vector<std::uint32_t> at, id;
    at.reserve(at_.size() + edits.size());
    id.reserve(at_.size() + edits.size());
    auto readWindow = [&](const Window& w) {
        for (std::size_t b = newText.find('\\', w.aNew); b < w.endNew && b != std::string_view::npos;
             b = newText.find('\\', b + 1)) {
            if (only_ && !reads(nameStartAt(reinterpret_cast<const unsigned char*>(newText.data()), n, b)))
                continue;
            std::size_t e;
            const std::uint32_t k = nameAt(newText, b, e);
            ++names_[k].count;
            if (e < n && newText[e] == '*') {
                ++names_[k].starred;
                ++markerStars_;
            }
            at.push_back(static_cast<std::uint32_t>(b));
            id.push_back(k);
            b = e - 1;
        }
    };
    // The markers between windows move together: each run is moved at
    // once.
    std::size_t i = 0;
    std::ptrdiff_t moved = 0;
    auto moveRun = [&](std::size_t to) {
        const std::size_t base = at.size();
        at.resize(base + (to - i));
        for (std::size_t k = i; k < to; ++k)
            at[base + (k - i)] = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(at_[k]) + moved);
        id.insert(id.end(), id_.begin() + static_cast<std::ptrdiff_t>(i),
                  id_.begin() + static_cast<std::ptrdiff_t>(to));
        i = to;
    };
    auto firstAtOrAfter = [&](std::size_t from, std::size_t pos) {
        while (from < at_.size() && at_[from] < pos) // (the runs are short)
            ++from;
        return from;
    };
    for (const Window& w : ws) {
        moveRun(firstAtOrAfter(i, w.a));
        const std::size_t to = firstAtOrAfter(i, w.end);
        for (; i < to; ++i) { // read again with its window
            Name& nm = names_[id_[i]];
            --nm.count;
            const std::size_t e = at_[i] + 1 + nm.name.size();
            if (e < old.size() && old[e] == '*') {
                --nm.starred;
                --markerStars_;
            }
        }
        readWindow(w);
        moved = w.shift;
    }
    moveRun(at_.size());
    at_ = std::move(at);
    id_ = std::move(id);
    markersKnown_ = false;
    grouped_ = false;
    askedOnce_ = false;
}

void TextCensus::groupByName() const
{
    takeMarkers();
    if (grouped_)
        return;
    grouped_ = true;
    nameStart_.assign(names_.size() + 1, 0);
    for (std::size_t k = 0; k < names_.size(); ++k)
        nameStart_[k + 1] = nameStart_[k] + static_cast<std::uint32_t>(names_[k].count);
    byName_.resize(at_.size());
    std::vector<std::uint32_t> next(nameStart_.begin(), nameStart_.end() - 1);
    for (std::size_t i = 0; i < at_.size(); ++i)
        byName_[next[id_[i]]++] = at_[i];
}

const std::vector<TextCensus::Marker>& TextCensus::markers() const
{
    readAll();
    takeMarkers();
    if (!markersKnown_) {
        markersKnown_ = true;
        markers_.clear();
        std::vector<std::size_t> first(names_.size(), std::string_view::npos);
        std::size_t left = 0;
        for (const Name& nm : names_)
            left += nm.count > 0;
        for (std::size_t i = 0; i < at_.size() && left; ++i)
            if (first[id_[i]] == std::string_view::npos) {
                first[id_[i]] = at_[i];
                --left;
            }
        for (std::size_t k = 0; k < names_.size(); ++k)
            if (names_[k].count)
                markers_.push_back({names_[k].name, names_[k].count, first[k], names_[k].starred});
        std::sort(markers_.begin(), markers_.end(), [](const Marker& x, const Marker& y) { return x.first < y.first; });
    }
    return markers_;
}

std::size_t TextCensus::markerStars() const
{
    readAll();
    takeMarkers();
    return markerStars_;
}

std::vector<std::string> TextCensus::namesWithPrefix(std::string_view prefix) const
{
    needPrefix(prefix);
    takeMarkers();
    std::vector<std::string> out;
    for (const Name& nm : names_)
        if (nm.count && std::string_view(nm.name).starts_with(prefix))
            out.push_back(nm.name);
    return out;
}

bool TextCensus::hasMarkerPrefix(std::string_view prefix) const
{
    needPrefix(prefix);
    takeMarkers();
    for (const Name& nm : names_)
        if (nm.count && std::string_view(nm.name).starts_with(prefix))
            return true;
    return false;
}

std::vector<std::size_t> TextCensus::markerPositions(const std::vector<std::string>& names) const
{
    for (const auto& name : names)
        needName(name);
    takeMarkers();
    std::vector<std::size_t> out;
    if (!grouped_ && !askedOnce_) {
        // The first question about the text as it stands: the places are
        // picked out of the list; grouping them pays from the second.
        askedOnce_ = true;
        std::vector<char> wanted(names_.size(), 0);
        std::size_t total = 0;
        for (const auto& name : names)
            if (const std::int64_t k = numberOf(name); k >= 0 && !wanted[static_cast<std::size_t>(k)]) {
                wanted[static_cast<std::size_t>(k)] = 1;
                total += names_[static_cast<std::size_t>(k)].count;
            }
        // Every place written, the count moved only for those wanted: no
        // branch to guess.
        out.resize(total + 1);
        std::size_t k = 0;
        for (std::size_t i = 0; i < at_.size() && k < total; ++i) {
            out[k] = at_[i];
            k += static_cast<std::size_t>(wanted[id_[i]]);
        }
        out.resize(total);
        return out;
    }
    std::size_t lists = 0;
    for (std::size_t j = 0; j < names.size(); ++j) {
        const std::int64_t k = numberOf(names[j]);
        if (k < 0 || !names_[static_cast<std::size_t>(k)].count ||
            std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(j), names[j]) !=
                names.begin() + static_cast<std::ptrdiff_t>(j))
            continue;
        groupByName();
        const std::size_t mid = out.size();
        out.insert(out.end(), byName_.begin() + nameStart_[static_cast<std::size_t>(k)],
                   byName_.begin() + nameStart_[static_cast<std::size_t>(k) + 1]);
        if (lists++)
            std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mid), out.end());
    }
    return out;
}

namespace {

#ifdef QS_CENSUS_AVX2
// scanToBackslash, 32 places at a time: true when the backslash was found
// (at is set), else at is where the scan stopped.
__attribute__((target("avx2"))) bool toBackslash32(std::string_view text, std::size_t& at, bool& wide,
                                                   std::vector<std::size_t>& digits)
{
    const char* base = text.data();
    const __m256i bs = _mm256_set1_epi8('\\'), zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9),
                  space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'), four = _mm256_set1_epi8(4),
                  c4 = _mm256_set1_epi8(static_cast<char>(0xC4)), e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
    std::uint32_t hi = 0;
    std::size_t i = at;
    for (; i + 33 <= text.size(); i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + 1));
        const __m256i d = _mm256_sub_epi8(a, zero);
        const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
        const __m256i c = _mm256_sub_epi8(b, tab); // '\t' to '\r', or a space
        const __m256i blank =
            _mm256_or_si256(_mm256_cmpeq_epi8(b, space), _mm256_cmpeq_epi8(_mm256_min_epu8(c, four), c));
        const auto found = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, bs)));
        const std::uint32_t before = found ? (found & (0u - found)) - 1 : ~0u; // places before the backslash
        hi |= static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) & before;
        // a digit before a blank or a byte beyond ASCII, or a lead byte
        // that may start a digit beyond ASCII: any from 0xC4 on but 0xE2
        const auto lead =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a, c4), a))) &
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, e2)));
        for (std::uint32_t m = (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(digit, blank))) |
                                (static_cast<std::uint32_t>(_mm256_movemask_epi8(digit)) &
                                 static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) |
                                lead) &
                               before;
             m; m &= m - 1)
            digits.push_back(i + static_cast<std::size_t>(__builtin_ctz(m)));
        if (found) {
            at = i + static_cast<std::size_t>(__builtin_ctz(found));
            wide = wide || hi;
            return true;
        }
    }
    wide = wide || hi;
    at = i;
    return false;
}
#endif

} // namespace

std::size_t scanToBackslash(std::string_view text, std::size_t from, bool& wide, std::vector<std::size_t>& digits)
{
    wide = false;
    digits.clear();
    std::size_t i = from;
#ifdef QS_CENSUS_AVX2
    if (hasAvx2() && toBackslash32(text, i, wide, digits))
        return i;
#endif
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (; i < text.size() && text[i] != '\\'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        wide = wide || c >= 0x80;
        if ((digit(c) && (blank(next) || next >= 0x80)) || (c >= 0xC4 && c != 0xE2))
            digits.push_back(i);
    }
    return i;
}

std::size_t findLiteral(std::string_view text, std::string_view literal, std::size_t from)
{
    if (from > text.size())
        return std::string_view::npos;
    const std::size_t m = literal.size();
#ifdef QS_CENSUS_AVX2
    if (m >= 2 && hasAvx2()) {
        bool found = false;
        from = find32(text, literal, from, found);
        if (found)
            return from;
    }
#endif
#ifdef __SSE2__
    // Sixteen places at a time: those where the literal's first and last
    // bytes stand are compared in full (common bytes such as blanks make
    // the library's search slow).
    if (m >= 2) {
        const char* base = text.data();
        const __m128i first = _mm_set1_epi8(literal[0]), last = _mm_set1_epi8(literal[m - 1]);
        std::size_t i = from;
        for (; i + m - 1 + 16 <= text.size(); i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + m - 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            for (; mask; mask &= mask - 1)
                if (std::memcmp(base + i + static_cast<std::size_t>(__builtin_ctz(mask)), literal.data(), m) == 0)
                    return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        from = i;
    }
#endif
    const void* q = ::memmem(text.data() + from, text.size() - from, literal.data(), m);
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - text.data()) : std::string_view::npos;
}

namespace {

std::string_view nameOf(std::string_view literal)
{
    std::size_t e = 1;
    while (e < literal.size() && isMarkerNameChar(static_cast<unsigned char>(literal[e])))
        ++e;
    return literal.substr(1, e - 1);
}

bool contains(std::string_view text, std::string_view literal, std::size_t from)
{
    return findLiteral(text, literal, from) != std::string_view::npos;
}

} // namespace

bool TextCensus::mayHold(std::string_view literal) const
{
    for (const char c : literal)
        if (!has(static_cast<unsigned char>(c)))
            return false;
    if (literal.empty() || literal[0] != '\\')
        return true;
    // A name part that a character ending a name follows is the whole name.
    const std::string_view name = nameOf(literal);
    if (name.size() + 1 < literal.size()) {
        const std::int64_t k = numberOf(name);
        return k >= 0 && names_[static_cast<std::size_t>(k)].count;
    }
    return hasMarkerPrefix(name);
}

bool TextCensus::holds(std::string_view literal) const
{
    if (literal.empty() || literal[0] != '\\')
        return mayHold(literal) && contains(text_, literal, 0);
    // (no byte fact needed: the markers tell)
    const std::string_view prefix = nameOf(literal);
    // Only markers whose name starts with the literal's name part can begin
    // it, and when a character that ends a name follows that part, only the
    // marker of that very name: the literal is looked for where they stand.
    const bool whole = prefix.size() + 1 < literal.size();
    if (!whole)
        return hasMarkerPrefix(prefix); // its backslash and name are the literal
    const std::int64_t k = numberOf(prefix);
    if (k < 0 || !names_[static_cast<std::size_t>(k)].count)
        return false;
    groupByName();
    for (std::size_t i = nameStart_[static_cast<std::size_t>(k)]; i < nameStart_[static_cast<std::size_t>(k) + 1]; ++i)
        if (text_.compare(byName_[i], literal.size(), literal) == 0)
            return true;
    return false;
}

} // namespace qs
