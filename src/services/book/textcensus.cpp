#include "services/book/textcensus.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qs {

namespace {

constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
    return t;
}();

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

// The markers' numbers by name: a name of up to eight bytes is found by its
// packed bytes, longer ones by comparing; when the table is full, among all.
class NameIndex {
public:
    // The number of the name, or -1 when it has none yet.
    std::int32_t find(std::uint64_t key, std::string_view name, const std::vector<TextCensus::Marker>& markers,
                      std::size_t& slot) const
    {
        const auto len = static_cast<std::uint32_t>(name.size());
        std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 55) ^ len;
        for (std::size_t probe = 0; probe < table_.size(); ++probe, h = (h + 1) % table_.size()) {
            const Entry& en = table_[h];
            if (en.id < 0) {
                slot = h;
                return -1;
            }
            if (en.key == key && en.len == len &&
                (len <= 8 || markers[static_cast<std::size_t>(en.id)].name == name))
                return en.id;
        }
        slot = table_.size();
        for (std::size_t k = 0; k < markers.size(); ++k)
            if (markers[k].name == name)
                return static_cast<std::int32_t>(k);
        return -1;
    }
    void add(std::size_t slot, std::uint64_t key, std::size_t len, std::size_t id)
    {
        if (slot < table_.size())
            table_[slot] = {key, static_cast<std::uint32_t>(len), static_cast<std::int32_t>(id)};
    }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t len = 0;
        std::int32_t id = -1;
    };
    std::array<Entry, 512> table_{};
};

} // namespace

bool isMarkerNameChar(unsigned char c)
{
    return kNameChars[c];
}

bool TextCensus::has(unsigned char byte) const
{
    if (!has_[byte])
        has_[byte] = std::memchr(text_.data(), byte, text_.size()) ? 1 : -1;
    return has_[byte] > 0;
}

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
        while (p < end && (p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p))))) {
            ++n;
            ++p;
        }
        count_[byte] = n;
        has_[byte] = n ? 1 : -1;
    }
    return static_cast<std::size_t>(count_[byte]);
}

namespace {

// Calls fn with the offset of every backslash of text, in order; fn returns
// the offset to go on after (at least the one it was given).
template <class Fn> void eachBackslash(std::string_view text, Fn fn)
{
    const char* base = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i bs = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), bs)));
        const std::size_t block = i;
        i += 16;
        while (mask) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(mask));
            const std::size_t next = fn(at) + 1;
            if (next > i) { // the name ran past the block
                i = next;
                break;
            }
            mask &= mask - 1;
            mask &= ~0u << (next - block); // backslashes inside the name are part of nothing
        }
    }
#endif
    while (i < n) {
        const void* q = std::memchr(base + i, '\\', n - i);
        if (!q)
            return;
        i = fn(static_cast<std::size_t>(static_cast<const char*>(q) - base)) + 1;
    }
}

} // namespace

void TextCensus::takeMarkers() const
{
    if (markersTaken_)
        return;
    markersTaken_ = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    // First the places and a number for each distinct name, then each
    // name's list, made at its full size.
    NameIndex index;
    std::vector<std::size_t> places;
    std::vector<std::uint32_t> ids;
    places.reserve(n / 16 + 16);
    ids.reserve(n / 16 + 16);
    std::vector<std::size_t> counts;
    std::uint64_t lastKey = ~0ull;
    std::size_t lastLen = 0;
    std::int32_t lastId = -1;
    eachBackslash(text_, [&](std::size_t at) {
        std::uint64_t key;
        const std::size_t e = readName(p, n, at, key);
        const std::size_t len = e - at - 1;
        std::int32_t id = lastId;
        if (key != lastKey || len != lastLen || len > 8) {
            const std::string_view name = text_.substr(at + 1, len);
            std::size_t slot;
            id = index.find(key, name, markers_, slot);
            if (id < 0) {
                id = static_cast<std::int32_t>(markers_.size());
                index.add(slot, key, len, markers_.size());
                markers_.push_back({std::string(name), 0, at, 0, {}});
                counts.push_back(0);
            }
            lastKey = key;
            lastLen = len;
            lastId = id;
        }
        const bool star = e < n && p[e] == '*';
        Marker& m = markers_[static_cast<std::size_t>(id)];
        m.starred += star;
        markerStars_ += star;
        ++counts[static_cast<std::size_t>(id)];
        places.push_back(at);
        ids.push_back(static_cast<std::uint32_t>(id));
        return e - 1;
    });
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        markers_[k].count = counts[k];
        markers_[k].at.reserve(counts[k]);
    }
    for (std::size_t i = 0; i < places.size(); ++i)
        markers_[ids[i]].at.push_back(places[i]);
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
    for (Marker& m : markers_) {
        std::size_t j = 0, w = 0;
        for (const std::size_t p : m.at) {
            if (j < ws.size() && ws[j].end <= p) // the windows passed, found by halving
                j = static_cast<std::size_t>(std::partition_point(ws.begin() + static_cast<std::ptrdiff_t>(j), ws.end(),
                                                                  [p](const Window& w) { return w.end <= p; }) -
                                             ws.begin());
            if (j < ws.size() && p >= ws[j].a) { // read again below
                const std::size_t e = p + 1 + m.name.size();
                m.starred -= e < old.size() && old[e] == '*';
                continue;
            }
            m.at[w++] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + (j ? ws[j - 1].shift : 0));
        }
        m.at.resize(w);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(newText.data());
    const std::size_t n = newText.size();
    std::vector<std::vector<std::size_t>> added(markers_.size()); // per marker, in order
    NameIndex index;
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        std::uint64_t key;
        const std::string& name = markers_[k].name;
        std::string probe = "\\" + name;
        readName(reinterpret_cast<const unsigned char*>(probe.data()), probe.size(), 0, key);
        std::size_t slot;
        if (index.find(key, name, markers_, slot) < 0)
            index.add(slot, key, name.size(), k);
    }
    for (const Window& win : ws)
        for (std::size_t at = newText.find('\\', win.aNew); at < win.endNew && at != std::string_view::npos;
             at = newText.find('\\', at + 1)) {
            std::uint64_t key;
            const std::size_t e = readName(p, n, at, key);
            const std::string_view name = newText.substr(at + 1, e - at - 1);
            std::size_t slot;
            std::int32_t id = index.find(key, name, markers_, slot);
            if (id < 0) {
                id = static_cast<std::int32_t>(markers_.size());
                index.add(slot, key, name.size(), markers_.size());
                markers_.push_back({std::string(name), 0, 0, 0, {}});
                added.emplace_back();
            }
            const auto k = static_cast<std::size_t>(id);
            markers_[k].starred += e < n && p[e] == '*';
            added[k].push_back(at);
            at = e - 1;
        }
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        if (added[k].empty())
            continue;
        std::vector<std::size_t>& v = markers_[k].at;
        std::vector<std::size_t> merged(v.size() + added[k].size());
        std::merge(v.begin(), v.end(), added[k].begin(), added[k].end(), merged.begin());
        v = std::move(merged);
    }
    std::erase_if(markers_, [](const Marker& m) { return m.at.empty(); });
    markerStars_ = 0;
    for (Marker& m : markers_) {
        m.count = m.at.size();
        m.first = m.at.front();
        markerStars_ += m.starred;
    }
    std::sort(markers_.begin(), markers_.end(), [](const Marker& x, const Marker& y) { return x.first < y.first; });
}

const std::vector<TextCensus::Marker>& TextCensus::markers() const
{
    takeMarkers();
    return markers_;
}

std::size_t TextCensus::markerStars() const
{
    takeMarkers();
    return markerStars_;
}

bool TextCensus::hasMarkerPrefix(std::string_view prefix) const
{
    for (const auto& m : markers())
        if (std::string_view(m.name).starts_with(prefix))
            return true;
    return false;
}

std::vector<std::size_t> TextCensus::markerPositions(const std::vector<std::string>& names) const
{
    std::vector<std::size_t> out;
    std::size_t lists = 0;
    for (const auto& m : markers())
        if (std::find(names.begin(), names.end(), m.name) != names.end()) {
            out.insert(out.end(), m.at.begin(), m.at.end());
            ++lists;
        }
    if (lists > 1)
        std::sort(out.begin(), out.end());
    return out;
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
    if (from > text.size())
        return false;
    const std::size_t m = literal.size();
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
                    return true;
        }
        from = i;
    }
#endif
    return ::memmem(text.data() + from, text.size() - from, literal.data(), m) != nullptr;
}

} // namespace

bool TextCensus::mayHold(std::string_view literal) const
{
    for (const char c : literal)
        if (!has(static_cast<unsigned char>(c)))
            return false;
    if (literal.empty() || literal[0] != '\\')
        return true;
    return hasMarkerPrefix(nameOf(literal));
}

bool TextCensus::holds(std::string_view literal) const
{
    if (!mayHold(literal))
        return false;
    if (literal.empty() || literal[0] != '\\')
        return contains(text_, literal, 0);
    const std::string_view prefix = nameOf(literal);
    // Only markers whose name starts with the literal's name part can begin
    // it, and when a character that ends a name follows that part, only the
    // marker of that very name: the literal is looked for where they stand.
    const bool whole = prefix.size() + 1 < literal.size();
    for (const auto& m : markers_) {
        if (whole ? m.name != prefix : !std::string_view(m.name).starts_with(prefix))
            continue;
        if (!whole)
            return true; // its backslash and name are the literal
        for (const std::size_t at : m.at)
            if (text_.compare(at, literal.size(), literal) == 0)
                return true;
    }
    return false;
}

} // namespace qs
