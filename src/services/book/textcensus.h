// What a book's text holds, found out once for all the rules that ask:
// which bytes occur and how often, and which markers stand in it and where
// (every backslash starts one: its name is the run of name characters after
// it, maybe empty). Rules use it for quick tests that let them pass over a
// text they cannot change, and to find the few places they may change.
// Each fact is found on the first question that needs it; the text must
// stay as it is while the census is in use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class TextCensus {
public:
    explicit TextCensus(std::string_view text);
    ~TextCensus();
    TextCensus(const TextCensus&) = delete;
    TextCensus& operator=(const TextCensus&) = delete;

    struct Marker {
        std::string name;        // after the backslash: letters, digits, "+" and "-"
        std::size_t count = 0;   // how often it stands in the text
        std::size_t first = 0;   // byte offset of its first backslash
        std::size_t starred = 0; // how often a "*" follows the name at once
    };

    bool has(unsigned char byte) const;
    std::size_t count(unsigned char byte) const;
    // The distinct markers, in the order of their first appearance.
    const std::vector<Marker>& markers() const;
    // "*" bytes right after a marker name ("\w*", "\f*", "\+w*").
    std::size_t markerStars() const;
    // Whether some marker's name starts with prefix.
    bool hasMarkerPrefix(std::string_view prefix) const;
    // Where the markers of these names (the whole name after the backslash)
    // stand: byte offsets of their backslashes, in order.
    std::vector<std::size_t> markerPositions(const std::vector<std::string>& names) const;
    // The names of the markers that begin with prefix, as they stand.
    std::vector<std::string> namesWithPrefix(std::string_view prefix) const;
    // Whether the text may hold literal: never false when it does. A
    // literal that starts with a backslash needs a marker whose name starts
    // with the name part of the literal; every byte of it must occur.
    bool mayHold(std::string_view literal) const;
    // Whether the text holds literal: the census answers where it can, the
    // text is searched only from the first marker the literal may start at.
    bool holds(std::string_view literal) const;

    // One replacement in the text: bytes [start, end) became size bytes.
    struct Edit {
        std::size_t start = 0, end = 0, size = 0;
    };
    // Follows a change of the text, from the text the census was taken of
    // to newText, made of these edits (in order and apart): the markers are
    // kept and moved, only those near an edit are read again; the byte
    // facts are found anew when asked. The old text must still be there.
    void edited(std::string_view newText, const std::vector<Edit>& edits);
    // The same text, now kept elsewhere.
    void rebase(std::string_view sameText) { text_ = sameText; }
    // Short byte sequences that rules look for all over a text: found in
    // the census's one scan and followed through edits like the markers.
    enum class Seq : unsigned char {
        ChapterOrVerse, // "\c " or "\v ", at its backslash
        TwoSpaces,      // two spaces, at the first
        EnQuad,         // U+2000, at its first byte
        TexSpecial,     // one of the bytes "*%#$&^"
    };
    static constexpr std::size_t kSeqs = 4;
    // A sequence's bit in a set of them.
    static constexpr unsigned bit(Seq seq) { return 1u << static_cast<unsigned>(seq); }
    // Where a sequence stands in the text, in order (the places of
    // overlapping ones each).
    const std::vector<std::uint32_t>& placesOf(Seq seq) const;
    // From now on only these sequences (one bit each, in the order of Seq)
    // will be asked about: the others need not be followed through edits
    // (one asked all the same is found again).
    void onlySeqs(unsigned wanted) { seqsWanted_ &= wanted; }

    // The markers a census need read: those whose names begin as one of
    // the given names does (in their first two bytes); with seqs, the scan
    // that reads them finds the short sequences too.
    class MarkerFilter {
    public:
        explicit MarkerFilter(const std::vector<std::string_view>& names, bool seqs = false);
        bool reads(std::size_t start) const { return (bits_[start >> 6] >> (start & 63)) & 1; }
        // Whether some name read begins with this byte.
        const std::array<bool, 256>& firstBytes() const { return first_; }
        bool seqs() const { return seqs_; }

    private:
        std::vector<std::uint64_t> bits_;
        std::array<bool, 256> first_{};
        bool seqs_ = false;
    };
    // Before the markers are read: only the markers the filter names need
    // be read. A question about other names, or about all markers, has
    // them all read: this only spares work.
    void readOnly(std::shared_ptr<const MarkerFilter> filter);
    void readOnly(const std::vector<std::string_view>& names) { readOnly(std::make_shared<const MarkerFilter>(names)); }

private:
    class NameIndex;
    struct Name {
        std::string name;
        std::size_t count = 0, starred = 0;
    };
    void takeMarkers() const;
    // Whether the markers read answer for this name, or for every name with
    // this prefix; if not, all markers are read from then on.
    void needName(std::string_view name) const;
    void needPrefix(std::string_view prefix) const;
    void readAll() const;
    bool reads(std::size_t pair) const { return !only_ || only_->reads(pair); }
    // The number of the name of the marker whose backslash is at `at` of
    // text (a new name gets one); end is set past the name.
    std::uint32_t nameAt(std::string_view text, std::size_t at, std::size_t& end) const;
    // The number of a name, or -1 when no marker of the text had it.
    std::int64_t numberOf(std::string_view name) const;
    // The places grouped by name, made when first asked for the text as it
    // stands: name k's places are byName_[nameStart_[k], nameStart_[k + 1]).
    void groupByName() const;

    std::string_view text_;
    mutable std::array<std::int8_t, 256> has_{};    // 0 not known, 1 yes, -1 no
    mutable std::array<std::int64_t, 256> count_{}; // -1 not known
    mutable bool countsInit_ = false;
    mutable bool markersTaken_ = false;
    // Every marker in the order of the text: its backslash and its name.
    mutable std::vector<std::uint32_t> at_;
    mutable std::vector<std::uint32_t> id_;
    mutable std::vector<Name> names_;
    mutable std::unique_ptr<NameIndex> index_;
    mutable std::vector<std::uint32_t> byName_, nameStart_;
    mutable bool grouped_ = false, askedOnce_ = false;
    mutable std::vector<Marker> markers_; // made from the lists when asked
    mutable bool markersKnown_ = false;
    mutable std::size_t markerStars_ = 0;
    // With readOnly: the markers read; none: all are.
    mutable std::shared_ptr<const MarkerFilter> only_;
    // The places of the short sequences, when found.
    mutable std::array<std::vector<std::uint32_t>, kSeqs> seqs_;
    mutable bool seqsKnown_ = false;
    mutable unsigned seqsWanted_ = (1u << kSeqs) - 1;
    void followSeqs(std::string_view newText, const std::vector<Edit>& edits);
};

// Where literal first stands in text at or after from (npos: nowhere): a
// search for short literals of common bytes, such as two blanks.
std::size_t findLiteral(std::string_view text, std::string_view literal, std::size_t from = 0);

// The next backslash of text at or after from (the text's end when none),
// with whether a byte beyond ASCII stands before it (wide) and the places
// before it where a lone digit may stand before a blank (digits, in
// order): an ASCII digit followed by an ASCII blank or by a byte beyond
// ASCII, or a lead byte that may start a digit beyond ASCII (any from 0xC4
// on but 0xE2, the lead byte of punctuation and symbols).
std::size_t scanToBackslash(std::string_view text, std::size_t from, bool& wide, std::vector<std::size_t>& digits);

// The characters of a marker name, as the census reads them: letters,
// digits, "+" and "-".
inline constexpr std::array<bool, 256> kMarkerNameChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
    return t;
}();
inline bool isMarkerNameChar(unsigned char c)
{
    return kMarkerNameChars[c];
}

} // namespace qs
