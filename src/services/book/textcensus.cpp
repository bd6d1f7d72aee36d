#include "services/book/textcensus.h"

#include <algorithm>
#include <cstring>

namespace qs {

bool isMarkerNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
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

void TextCensus::takeMarkers() const
{
    if (markersTaken_)
        return;
    markersTaken_ = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    // A small table from a hash of the name to its entry spares comparing
    // every marker with every name seen so far.
    std::array<std::int16_t, 256> slot;
    slot.fill(-1);
    for (std::size_t at = text_.find('\\'); at != std::string_view::npos; at = text_.find('\\', at + 1)) {
        std::size_t e = at + 1;
        unsigned h = 0;
        while (e < n && isMarkerNameChar(p[e]))
            h = h * 31 + p[e++];
        const std::string_view name = text_.substr(at + 1, e - at - 1);
        const bool star = e < n && p[e] == '*';
        markerStars_ += star;
        Marker* m = nullptr;
        std::int16_t& s = slot[(h ^ (h >> 8)) & 0xff];
        if (s >= 0 && markers_[static_cast<std::size_t>(s)].name == name) {
            m = &markers_[static_cast<std::size_t>(s)];
        } else {
            for (auto& k : markers_)
                if (k.name == name) {
                    m = &k;
                    break;
                }
            if (!m) {
                markers_.push_back({std::string(name), 0, at, 0});
                m = &markers_.back();
            }
            if (markers_.size() < 0x7fff)
                s = static_cast<std::int16_t>(m - markers_.data());
        }
        ++m->count;
        m->starred += star;
        at = e - 1;
    }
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
    return ::memmem(text.data() + from, text.size() - from, literal.data(), literal.size()) != nullptr;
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
    std::size_t from = std::string_view::npos;
    for (const auto& m : markers_) {
        if (!std::string_view(m.name).starts_with(prefix))
            continue;
        // A marker that stands once is looked at where it stands.
        if (m.count == 1) {
            if (text_.substr(m.first).starts_with(literal))
                return true;
        } else {
            from = std::min(from, m.first);
        }
    }
    return from != std::string_view::npos && contains(text_, literal, from);
}

} // namespace qs
