// Builds small font files in memory for the font tests: just the tables the
// reader looks at, laid out as a font file or a collection of faces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fontfixture {

// Keeps the low 16 bits, high byte first, and drops the rest without notice: 0x12345 becomes the
// bytes 23 45.
inline std::string be16(unsigned v)
{
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}
inline std::string be32(std::uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}
// Reads t[0] to t[3], so the text needs four characters. The unsigned casts keep a byte above 0x7F
// from spreading its sign.
inline std::uint32_t tag(const char* t)
{
    return (std::uint32_t((unsigned char)t[0]) << 24) | (std::uint32_t((unsigned char)t[1]) << 16) |
           (std::uint32_t((unsigned char)t[2]) << 8) | std::uint32_t((unsigned char)t[3]);
}

inline std::string utf16be(const std::string& ascii)
{
    std::string s;
    for (char c : ascii)
        s += be16((unsigned char)c);
    return s;
}

// A name table of Windows English (3, 1, 0x409) records.
inline std::string nameTable(const std::map<int, std::string>& names)
{
    std::string recs, store;
    for (const auto& [id, text] : names) {
        const std::string s = utf16be(text);
        recs += be16(3) + be16(1) + be16(0x409) + be16(id) + be16(s.size()) + be16(store.size());
        store += s;
    }
    // Each record takes 12 bytes, so with two names the strings start at 6 + 24 = 30. The offsets
    // in the records count from there.
    return be16(0) + be16(names.size()) + be16(6 + recs.size()) + recs + store;
}

inline std::string hhea(unsigned ascent = 800, int descent = -200, unsigned nmetrics = 0)
{
    std::string t = be32(0x00010000) + be16(ascent) + be16(std::uint16_t(descent));
    // The zeros put nmetrics in bytes 34 and 35.
    t.resize(34, '\0');
    return t + be16(nmetrics);
}

inline std::string head(unsigned upem = 1000, int locFormat = 0)
{
    std::string t(18, '\0');
    t += be16(upem);
    t.resize(50, '\0');
    return t + be16(std::uint16_t(locFormat)) + be16(0);
}

struct GsubFeature {
    std::string tag;
    std::string params; // feature parameters, empty for none
};

// A GSUB or GPOS table with one script holding the given language systems
// and the given features.
inline std::string layoutTable(const std::vector<std::string>& langTags, const std::vector<GsubFeature>& features)
{
    // script list
    std::string script = be16(0) + be16(langTags.size());
    for (std::size_t i = 0; i < langTags.size(); ++i) {
        // Pads a short tag with blanks, since tag() reads four characters.
        std::string t = (langTags[i] + "    ").substr(0, 4);
        script += be32(tag(t.c_str())) + be16(0);
    }
    std::string scriptList = be16(1) + be32(tag("latn")) + be16(8) + script;
    // feature list
    std::string recs, bodies;
    // Offsets count from the start of the feature list. With two features the bodies begin at 2 +
    // 12 = 14; a first body without parameters takes 4 bytes and puts the second at 18.
    const std::size_t recEnd = 2 + 6 * features.size();
    for (const auto& f : features) {
        const std::size_t off = recEnd + bodies.size();
        recs += be32(tag(f.tag.c_str())) + be16(off);
        bodies += be16(f.params.empty() ? 0 : 4) + be16(0) + f.params;
    }
    std::string featureList = be16(features.size()) + recs + bodies;
    const std::size_t sl = 10, fl = sl + scriptList.size();
    return be32(0x00010000) + be16(sl) + be16(fl) + be16(0) + scriptList + featureList;
}

inline std::string cvParams(unsigned label, unsigned tip, unsigned sample, unsigned n, unsigned first)
{
    return be16(0) + be16(label) + be16(tip) + be16(sample) + be16(n) + be16(first) + be16(0);
}

// Holds one face as raw tables, to be added or replaced before build(). Keys must be four bytes
// long, because build() copies them unchanged into 16-byte directory entries.
class Font {
public:
    Font()
    {
        tables["hhea"] = hhea();
        tables["head"] = head();
    }
    std::map<std::string, std::string> tables;

    // The face's bytes when it starts at `base` in its file.
    std::string build(std::size_t base = 0) const
    {
        std::string dir = be32(0x00010000) + be16(tables.size()) + be16(0) + be16(0) + be16(0);
        std::string body;
        // Table offsets count from the start of the whole file, hence base. With the two default
        // tables and base 0, head starts at 12 + 32 = 44; its 54 bytes are padded to 56, so hhea
        // starts at 100.
        const std::size_t start = base + 12 + 16 * tables.size();
        for (const auto& [t, data] : tables) {
            dir += t + be32(0) + be32(start + body.size()) + be32(data.size());
            body += data;
            body.resize((body.size() + 3) & ~std::size_t(3), '\0');
        }
        return dir + body;
    }
};

inline std::string collection(const std::vector<Font>& faces)
{
    std::string head = "ttcf" + be32(0x00010000) + be32(faces.size());
    std::size_t at = head.size() + 4 * faces.size();
    std::string offs, body;
    for (const auto& f : faces) {
        // build() must get the same position that is written here, or the face's table offsets
        // would point elsewhere. Two default faces of 136 bytes start at 20 and 156.
        offs += be32(at + body.size());
        body += f.build(at + body.size());
    }
    return head + offs + body;
}

} // namespace fontfixture

namespace fontfixture {

struct GrFeature {
    std::uint32_t id;
    unsigned label;
    std::vector<std::pair<unsigned, unsigned>> settings; // value, label
};

// A version 2 Graphite feature table.
inline std::string featTable(const std::vector<GrFeature>& feats)
{
    std::string recs, settings;
    // Setting offsets count from the start of the table: a single feature has its settings at 28.
    const std::size_t start = 12 + 16 * feats.size();
    for (const auto& f : feats) {
        recs +=
            be32(f.id) + be16(f.settings.size()) + be16(0) + be32(start + settings.size()) + be16(0) + be16(f.label);
        for (const auto& [v, l] : f.settings)
            settings += be16(v) + be16(l);
    }
    return be32(0x00020000) + be16(feats.size()) + be16(0) + be32(0) + recs + settings;
}

struct GrLang {
    std::uint32_t code;
    std::vector<std::pair<std::uint32_t, unsigned>> settings; // feature id, value
};

inline std::string sillTable(const std::vector<GrLang>& langs)
{
    std::string recs, settings;
    // The offsets built on this are written in 16 bits, so they would wrap past 65535.
    const std::size_t start = 12 + 8 * langs.size();
    for (const auto& l : langs) {
        recs += be32(l.code) + be16(l.settings.size()) + be16(start + settings.size());
        for (const auto& [id, v] : l.settings)
            settings += be32(id) + be16(v) + be16(0);
    }
    return be32(0x00010000) + be16(langs.size()) + be16(0) + be16(0) + be16(0) + recs + settings;
}

} // namespace fontfixture
