// The Unicode character database: one record of properties per code point,
// loaded once per process from the serialised database in the data folder's
// "unicode" folder, and the four normalisation forms computed over it.
#pragma once

#include "services/base/error.h"
#include "services/unicode/unicodeerror.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qs {

// A lookup failure: an undefined code point or an unknown property name.
class UcdLookupError : public UnicodeError {
public:
    using UnicodeError::UnicodeError;
};

// A property value: the text of an enumerated, code-point or name field, the
// index of an enumerated value (when asked for), or a binary property.
using UcdValue = std::variant<std::string, int, bool>;
// The value as text: binary properties give "Y" or "N", indexes their decimal.
std::string ucdValueText(const UcdValue& v);

namespace ucdfields {
// Enumerated fields kept in a record, in slot order.
inline constexpr std::array<std::string_view, 23> kEnum = {
    "age", "JSN", "gc",  "ccc",  "dt",   "nt", "nv",  "bc",     "bpt",    "jt",      "jg",     "ea",
    "lb",  "sc",  "scx", "InSC", "InPC", "vo", "blk", "NFC_QC", "NFD_QC", "NFKC_QC", "NFKD_QC"};
// Fields whose value is a sequence of code points.
inline constexpr std::array<std::string_view, 13> kCodepoint = {"cf",  "dm",  "FC_NFKC", "lc", "NFKC_CF", "scf", "slc",
                                                                "stc", "suc", "tc",      "uc", "bmg",     "bpb"};
// Binary properties, in bit order.
inline constexpr std::array<std::string_view, 61> kBinary = {
    "AHex",  "Alpha",  "Bidi_C",  "Bidi_M",  "Cased",   "CE",     "CI",     "Comp_Ex", "CWCF",    "CWCM",    "CWKCF",
    "CWL",   "CWT",    "CWU",     "Dash",    "Dep",     "DI",     "Dia",    "Ext",     "Gr_Base", "Gr_Ext",  "Gr_Link",
    "Hex",   "Hyphen", "IDC",     "Ideo",    "IDS",     "IDSB",   "IDST",   "Join_C",  "LOE",     "Lower",   "Math",
    "NChar", "OAlpha", "ODI",     "OGr_Ext", "OIDC",    "OIDS",   "OLower", "OMath",   "OUpper",  "Pat_Syn", "Pat_WS",
    "PCM",   "QMark",  "Radical", "RI",      "SD",      "STerm",  "Term",   "UIdeo",   "Upper",   "VS",      "WSpace",
    "XIDC",  "XIDS",   "XO_NFC",  "XO_NFD",  "XO_NFKC", "XO_NFKD"};
// Enumerated fields read from a source but not kept.
inline constexpr std::array<std::string_view, 4> kDropped = {"hst", "GCB", "SB", "WB"};

int enumIndex(std::string_view name);      // -1 when not an enumerated field
int codepointIndex(std::string_view name); // -1 when not a code-point field
int binaryIndex(std::string_view name);    // -1 when not a binary property
} // namespace ucdfields

// Hangul syllable constants of the Unicode Standard, section 3.12.
namespace hangul {
inline constexpr char32_t SBase = 0xAC00, LBase = 0x1100, VBase = 0x1161, TBase = 0x11A7;
inline constexpr int LCount = 19, VCount = 21, TCount = 28, NCount = VCount * TCount, SCount = LCount * NCount;
inline bool isSyllable(char32_t c)
{
    return c >= SBase && c < SBase + SCount;
}
} // namespace hangul

class UCD {
public:
    // Hangul syllables keep neither their names nor their decompositions in the
    // serialised form: both are derived (from the jamo short names "JSN").
    //
    // The table from a file: the serialised database (".bz2" compressed, or
    // the uncompressed ".ucdb"), the database in XML (".xml", or the first
    // member of a ".zip"). No path: the default file. A missing file or an
    // unknown kind gives an empty table. A damaged file throws runtime_error.
    explicit UCD(const std::string& localfile = {});
    UCD(UCD&&) noexcept;
    UCD& operator=(UCD&&) noexcept;
    ~UCD();

    // The default database file, "unicode/ucd.ucdb.bz2": in the data folder
    // (an installed copy), else in the build folder that generated it.
    static std::string defaultFile();

    bool empty() const { return records_.empty(); }
    // One past the last code point with data.
    char32_t size() const { return static_cast<char32_t>(recOf_.size()); }
    bool defined(char32_t cp) const { return cp < recOf_.size() && recOf_[cp] != 0; }

    // A property by its short name. Throws UcdLookupError for an undefined
    // code point ("Undefined codepoint 0378") or an unknown name.
    UcdValue get(char32_t cp, std::string_view prop, bool noenum = false) const;
    // Code points, ascending, whose property has the value (a value name for
    // enumerated fields, "Y"/"N" for binary properties).
    std::vector<char32_t> findall(std::string_view prop, std::string_view value) const;
    // The value name at index of an enumerated field, else the index as text.
    std::string enumstr(std::string_view field, int index) const;
    // The value names of an enumerated field (empty for other names).
    const std::vector<std::string>& enums(std::string_view field) const;
    // Decomposition text to composed character: canonical (comps) and every
    // other decomposition type (komps).
    const std::unordered_map<std::u32string, char32_t>& comps() const { return comps_; }
    const std::unordered_map<std::u32string, char32_t>& komps() const { return komps_; }

    // Fast accessors for the normaliser.
    int ccc(char32_t cp) const;
    bool isnormalized(std::u32string_view text, std::string_view form) const;
    std::u32string nfd(std::u32string_view text, bool compat = false) const;
    std::u32string nfc(std::u32string_view text, bool compat = false) const;
    std::string nfd(std::string_view text, bool compat = false) const;
    std::string nfc(std::string_view text, bool compat = false) const;
    // form: "NFC", "NFD", "NFKC" or "NFKD" in any case; an unknown form gives
    // the text unchanged.
    std::string normalize(std::string_view text, std::string_view form = "NFC") const;
    std::u32string normalize(std::u32string_view text, std::string_view form = "NFC") const;

    // Serialised form (uncompressed), and loading from it.
    static UCD fromSerialised(std::string_view blob);

private:
    struct Record {
        uint64_t bin;
        std::array<uint16_t, 23> e;
    };
    struct NameRun {
        char32_t first, last;
        uint32_t off, len;
    };
    friend class UcdBuilder;
    friend struct UcdLoader;

    UCD(int); // empty table without looking at files
    const Record* record(char32_t cp) const;
    std::u32string_view cpField(char32_t cp, int field) const;
    // A code-point field; the decomposition of a Hangul syllable is derived.
    std::u32string cpText(char32_t cp, int field) const;
    std::string name(char32_t cp) const; // with "#" still in it
    void decompose(char32_t c, bool compat, std::u32string& out) const;
    char32_t compose(char32_t a, char32_t b) const;
    void finish(); // derived tables after loading

    std::vector<std::vector<std::string>> enums_;
    std::vector<Record> records_;
    std::vector<uint16_t> recOf_;                // per code point: record index + 1, 0 for none
    std::vector<uint16_t> rowOf_;                // per code point: code-point field row + 1
    std::vector<std::array<uint32_t, 13>> rows_; // offset << 6 | length in pool_
    std::vector<char32_t> rowCp_;                // the code point of each row
    std::u32string pool_;
    std::vector<NameRun> names_;
    std::string namePool_;
    std::unordered_map<std::u32string, char32_t> comps_, komps_;
    // Primary composites: the two characters of a canonical decomposition
    // (first << 32 | second) to the composed character, exclusions left out.
    std::unordered_map<uint64_t, char32_t> prim_;
    // Derived: combining class per "ccc" value, and the index of "Y" and of
    // "can" in their fields.
    std::vector<int> cccValue_;
    int qcYes_[4] = {-1, -1, -1, -1};
    int dtCanonical_ = -1;
    int compEx_ = -1;
};

// The process-wide table, made from the default file on first use.
const UCD& defaultUcd();
// get on the process-wide table; the empty text when the code point has no
// data or the property name is unknown.
std::string get_ucd(char32_t cp, std::string_view prop);
std::vector<char32_t> find_ucd(std::string_view prop, std::string_view value);
std::string normal_ucd(std::string_view text, std::string_view mode = "NFC");
// Code points as upper-case hexadecimal of at least four digits, blank separated.
std::string struni(std::string_view text);
// A code point as upper-case hexadecimal of at least four digits.
std::string cpHex(char32_t cp);

} // namespace qs
