// Reader of one TrueType or OpenType font file (one face of a collection):
// names, vertical metrics, units per em, Graphite features and language
// defaults, OpenType features and language systems, and on request advances
// and glyph boxes. Character maps and glyph ids come from FreeType, opened on
// first need. One shared reader per family and style lives for the process.
#pragma once

#include "services/fonts/fontbytes.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class TTFont {
public:
    using Ptr = std::shared_ptr<TTFont>;

    // The shared reader of a family and style. Unknown to the registry: a new
    // reader, whose file the font cache names (waiting for its listing); a
    // family the cache does not know gives a reader without a file. A file
    // that cannot be read throws.
    static Ptr open(const std::string& family, const std::string& style = "");
    // A new reader of a file (family and style from its name table). It
    // becomes the shared reader of its family and style unless one exists.
    static Ptr openFile(const std::string& filename, std::optional<int> ttcindex = std::nullopt);
    // A reader of bytes in memory; not shared. For a collection, the face
    // whose family is `family` (else the first, or the face `ttcindex`).
    static std::unique_ptr<TTFont> fromBytes(std::string bytes, const std::string& family = "",
                                             std::optional<int> ttcindex = std::nullopt);

    TTFont(const TTFont&) = delete;
    TTFont& operator=(const TTFont&) = delete;
    ~TTFont();

    // Reads (again) the directory, names, feature tables and metrics; with
    // glyphs also advances and glyph boxes. "head", "maxp", "hmtx" and "glyf"
    // are read at most once. Throws FontFormatError or std::runtime_error.
    bool readfont(bool withglyphs = false, std::optional<int> ttcindex = std::nullopt);

    // The characters of text (in order, repeats kept) above U+0020 that the
    // character map lacks.
    std::string testcmap(std::string_view text);
    // The given ids plus those of the code points' glyphs and of the named
    // glyphs the font has.
    std::set<unsigned> getgids(const std::set<char32_t>& codepoints, const std::set<std::string>& glyphnames = {},
                               const std::set<unsigned>& gids = {});

    // Whether a character the font lacks shows: its missing-glyph sign
    // (glyph 0, what XeTeX sets for such a character) has a shape (a box,
    // true) or is empty (false); nothing when that cannot be told.
    std::optional<bool> drawsNotdef();
    // The face a TeX log names by its full name ("Liberation Serif Italic":
    // an installed family and a style), or null.
    static Ptr openByFullName(const std::string& name);

    const std::string& fname() const { return family; }
    bool has(std::string_view tag) const { return tables_.count(std::string(tag)) != 0; }
    // A feature id, language code or tag as text: below 0x200000 its decimal
    // number, else its four bytes without NULs.
    static std::string num2tag(std::uint32_t n);
    // Each word title-cased; "Regular" (any case) becomes "".
    static std::string normaliseStyle(std::string_view style);

    std::string family;
    std::string style;
    std::optional<std::string> filename;
    std::map<int, std::string> names;
    double ascent = 0;
    double descent = 0;
    int upem = 1;
    bool isGraphite = false;
    std::map<std::string, std::string> feats;
    std::map<std::string, std::string> featnames;
    std::map<std::string, std::map<int, std::string>> featvals;
    std::map<std::string, std::map<std::string, int>> featvalnames;
    std::map<std::string, int> featdefaults;
    std::set<std::string> grLangs;
    std::map<std::string, std::map<std::string, int>> langfeats;
    std::map<std::string, std::string> otFeats;
    std::map<std::string, std::map<int, std::string>> otVals;
    std::map<std::string, std::string> tipFeats;
    std::vector<std::string> otLangs; // in order of first appearance
    std::vector<std::array<int, 4>> glyphs;
    std::vector<int> advances;

    // Most spans a feature tooltip shows (a hostile count would otherwise
    // build a huge text).
    static constexpr int kMaxTooltipSamples = 64;

private:
    TTFont() = default;
    struct Table {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    using Directory = std::map<std::string, Table>;

    FontSource& source();
    Directory readDirectory(FontSource& src, std::uint64_t at);
    std::map<int, std::string> readNames(FontSource& src, const Directory& dir);
    FontBytes table(const std::string& tag);
    std::string nameOr(int id, const std::string& fallback) const;
    void readFeat();
    void readSill();
    void readOTFeatures(const std::string& tag);
    void readOTLangs(const std::string& tag);
    std::string makeTooltip(const std::string& tag, int tipId, int sampleId, int n) const;
    void readMetrics(bool withglyphs);
    // Counts one table entry against a budget proportional to the file size:
    // offsets that alias one block many times cannot make reading quadratic.
    void spend();
    void register_(const Ptr& self, const std::string& askedKey);
    struct Ft;
    Ft& ft();

    std::string askedFamily_;
    std::string askedStyle_;
    std::unique_ptr<MemoryFontSource> memory_;
    Directory tables_;
    int locFormat_ = 0;
    int faceIndex_ = 0; // of a collection, for FreeType
    std::uint64_t budget_ = 0;
    int numGlyphs_ = -1;
    int numHMetrics_ = 0;
    bool hmtxRead_ = false;
    bool glyfRead_ = false;
    std::unique_ptr<FontSource> openSource_; // valid during readfont
    std::unique_ptr<Ft> ft_;
    std::mutex readMutex_;
    std::mutex ftMutex_;
};

} // namespace qs
