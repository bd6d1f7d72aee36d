/*
 * Loads a serialised character database into packed tables and answers property look-ups, reverse
 * searches and Unicode normalisation from them. A code point leads through small index arrays to a
 * shared property record and, where it has one, to a row of text fields held in a common pool.
 * Whatever the source format, loading passes through fromSerialised, which checks the data and
 * then calls finish to derive the composition maps and cached indices that normalisation relies
 * on. Normalising decomposes first, orders the marks, then recomposes if the form asks for it. The
 * free functions at the end work on one shared table.
 */
#include "services/unicode/ucd.h"

#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/unicode/detail/ucdformat.h"
#include "services/unicode/ucdbuild.h"
#include "services/unicode/unicodeerror.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace qs {

namespace fs = std::filesystem;

std::string ucdValueText(const UcdValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<int>(&v))
        return std::to_string(*i);
    return std::get<bool>(v) ? "Y" : "N";
}

namespace ucdfields {
// The position returned is also the storage slot: it selects the list in enums_ and the entry of a
// record's e, the column of a row, or the bit in bin. Reordering the name arrays therefore changes
// how existing serialised data is read.
template <size_t N> static int indexIn(const std::array<std::string_view, N>& a, std::string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (a[i] == name)
            return static_cast<int>(i);
    return -1;
}
int enumIndex(std::string_view name)
{
    return indexIn(kEnum, name);
}
int codepointIndex(std::string_view name)
{
    return indexIn(kCodepoint, name);
}
int binaryIndex(std::string_view name)
{
    return indexIn(kBinary, name);
}
} // namespace ucdfields

// Pads to at least four digits: 0x41 gives "0041", 0x1F600 gives "1F600".
std::string cpHex(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
    return buf;
}

std::string struni(std::string_view text)
{
    std::string out;
    // The loop has no increment of its own; decodeUtf8 moves i past the character it read.
    for (size_t i = 0; i < text.size();) {
        char32_t c = inkstave::decodeUtf8(text, i);
        if (!out.empty())
            out += ' ';
        out += cpHex(c);
    }
    return out;
}

namespace {

const std::vector<std::string> kNoNames;

} // namespace

// Starts an empty table without looking for a file, which fromSerialised needs because it fills
// the members itself.
UCD::UCD(int) {}
UCD::UCD(UCD&&) noexcept = default;
UCD& UCD::operator=(UCD&&) noexcept = default;
UCD::~UCD() = default;

std::string UCD::defaultFile()
{
    return generatedDataFile("unicode/ucd.ucdb.bz2").string();
}

// A path that is not a regular file, or has none of the four endings, leaves the table empty
// instead of throwing; property look-ups then report undefined code points. XML and zip sources
// are serialised in memory first, so they go through the same checks as a prebuilt file.
UCD::UCD(const std::string& localfile)
{
    const std::string path = localfile.empty() ? defaultFile() : localfile;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return;
    if (inkstave::endsWith(path, ".bz2"))
        *this = fromSerialised(bz2Decompress(inkstave::readFileBytes(path)));
    else if (inkstave::endsWith(path, ".ucdb"))
        *this = fromSerialised(inkstave::readFileBytes(path));
    else if (inkstave::endsWith(path, ".xml"))
        *this = fromSerialised(serialiseUcd(readUcdXml(inkstave::readFileBytes(path))));
    else if (inkstave::endsWith(path, ".zip"))
        *this = fromSerialised(serialiseUcd(readUcdZip(path)));
}

// Reads the sections in their stored order: value names, records, code point runs, text rows,
// character names. Later sections are checked against counts from earlier ones, so the order
// cannot change. Indices are validated here because the look-ups use them without checking again.
UCD UCD::fromSerialised(std::string_view blob)
{
    using ucdformat::Reader;
    UCD u(0);
    Reader r(blob);
    if (r.bytes(ucdformat::kMagic.size()) != ucdformat::kMagic)
        throw UnicodeError("not a character database");
    // One past the highest code point covered, so 0x110000 is the largest possible value.
    const uint64_t limit = r.var();
    if (limit > 0x110000)
        Reader::damaged();
    u.enums_.resize(ucdfields::kEnum.size());
    for (auto& names : u.enums_) {
        names.resize(r.var());
        for (auto& n : names)
            n = r.bytes(r.var());
    }
    // recOf_ holds the record number plus one in 16 bits, with 0 for undefined, so at most 0xFFFF
    // records fit.
    const uint64_t nrec = r.var();
    if (nrec > limit + 1 || nrec > 0xFFFF)
        Reader::damaged();
    u.records_.resize(nrec);
    for (auto& rec : u.records_) {
        rec.bin = r.fixed(8);
        for (size_t f = 0; f < rec.e.size(); ++f) {
            rec.e[f] = static_cast<uint16_t>(r.fixed(2));
            if (rec.e[f] >= u.enums_[f].size())
                Reader::damaged();
        }
    }
    u.recOf_.assign(limit, 0);
    uint64_t next = 0;
    // Runs are stored as gap, extra length and record. Starting with next at 0, the values 65, 25,
    // 3 cover 65 to 90, store 4 in recOf_ and set next to 91. Gaps are unsigned, which keeps the
    // runs ascending.
    for (uint64_t n = r.var(); n--;) {
        uint64_t first = next + r.var(), last = first + r.var(), rec = r.var();
        if (last >= limit || rec >= nrec)
            Reader::damaged();
        std::fill(u.recOf_.begin() + first, u.recOf_.begin() + last + 1, static_cast<uint16_t>(rec + 1));
        next = last + 1;
    }
    u.rowOf_.assign(limit, 0);
    next = 0;
    const uint64_t nrows = r.var();
    if (nrows > 0xFFFF)
        Reader::damaged();
    u.rows_.resize(nrows);
    u.rowCp_.resize(nrows);
    for (auto& row : u.rows_) {
        // The mask has one bit per field; a field whose bit is clear keeps the value 0, which
        // reads back as an empty text.
        uint64_t cp = next + r.var(), mask = r.var();
        if (cp >= limit)
            Reader::damaged();
        row.fill(0);
        for (size_t f = 0; f < row.size(); ++f) {
            if (!(mask >> f & 1))
                continue;
            uint64_t len = r.var();
            if (len >= 64)
                Reader::damaged();
            // Packs the pool offset above a six-bit length, hence the limit of 63 characters.
            // Offset 100 with length 2 is stored as 6402; cpField gets them back as 6402 >> 6 =
            // 100 and 6402 & 63 = 2.
            row[f] = static_cast<uint32_t>(u.pool_.size() << 6 | len);
            for (uint64_t i = 0; i < len; ++i) {
                uint64_t c = r.var();
                if (c > 0x10FFFF)
                    Reader::damaged();
                u.pool_.push_back(static_cast<char32_t>(c));
            }
        }
        u.rowOf_[cp] = static_cast<uint16_t>(&row - u.rows_.data() + 1);
        u.rowCp_[&row - u.rows_.data()] = static_cast<char32_t>(cp);
        next = cp + 1;
    }
    next = 0;
    std::string_view prev;
    u.names_.resize(r.var());
    for (auto& nr : u.names_) {
        nr.first = static_cast<char32_t>(next + r.var());
        nr.last = static_cast<char32_t>(nr.first + r.var());
        // Names are front-coded: prefix counts the characters shared with the previous name. After
        // "LATIN SMALL LETTER A", prefix 19 and suffix "B" give "LATIN SMALL LETTER B".
        uint64_t prefix = r.var();
        std::string_view suffix = r.bytes(r.var());
        if (prefix > prev.size() || nr.last > 0x10FFFF)
            Reader::damaged();
        nr.off = static_cast<uint32_t>(u.namePool_.size());
        nr.len = static_cast<uint32_t>(prefix + suffix.size());
        u.namePool_.append(prev.substr(0, prefix));
        u.namePool_.append(suffix);
        // The view is taken again after both appends, since growing the pool may move its storage.
        prev = std::string_view(u.namePool_).substr(nr.off, nr.len);
        next = nr.last + 1;
    }
    u.finish();
    return u;
}

// Needs enums_, records_, rows_ and rowCp_ complete, so it runs last in loading. It clears what it
// derives before filling it again.
void UCD::finish()
{
    using namespace ucdfields;
    const auto& cccNames = enums_[enumIndex("ccc")];
    cccValue_.clear();
    // Keeps the numeric class at the same position as its name, so ccc needs no text parsing per
    // character.
    for (const auto& n : cccNames)
        cccValue_.push_back(inkstave::leadingInt(n, 0));
    static constexpr std::string_view qc[4] = {"NFC_QC", "NFD_QC", "NFKC_QC", "NFKD_QC"};
    for (int i = 0; i < 4; ++i) {
        const auto& names = enums_[enumIndex(qc[i])];
        auto it = std::find(names.begin(), names.end(), "Y");
        // The -1 for a missing "Y" matches no record's index, so isnormalized then fails on the
        // first defined character.
        qcYes_[i] = it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }
    const auto& dt = enums_[enumIndex("dt")];
    auto it = std::find(dt.begin(), dt.end(), "can");
    dtCanonical_ = it == dt.end() ? -1 : static_cast<int>(it - dt.begin());
    compEx_ = binaryIndex("Comp_Ex");
    const int dmField = codepointIndex("dm"), dtField = enumIndex("dt");
    comps_.clear();
    komps_.clear();
    prim_.clear();
    // Code points come in ascending order, so when several share a mapping the highest one stays
    // in the map.
    for (char32_t cp : rowCp_) {
        std::u32string_view dm = cpField(cp, dmField);
        const Record* rec = record(cp);
        if (dm.empty() || !rec)
            continue;
        if (rec->e[dtField] == dtCanonical_) {
            comps_[std::u32string(dm)] = cp;
            // Only canonical pairs not excluded from composition may be recomposed.
            // Single-character mappings stay out, so nfc does not turn their targets back into
            // them.
            if (dm.size() == 2 && !(rec->bin >> compEx_ & 1))
                prim_[static_cast<uint64_t>(dm[0]) << 32 | dm[1]] = cp;
        } else {
            komps_[std::u32string(dm)] = cp;
        }
    }
}

const UCD::Record* UCD::record(char32_t cp) const
{
    if (cp >= recOf_.size() || !recOf_[cp])
        return nullptr;
    return &records_[recOf_[cp] - 1];
}

// An empty view means no row or an empty field. The view points into pool_, so it must not outlive
// the table's contents.
std::u32string_view UCD::cpField(char32_t cp, int field) const
{
    if (cp >= rowOf_.size() || !rowOf_[cp])
        return {};
    uint32_t v = rows_[rowOf_[cp] - 1][field];
    return std::u32string_view(pool_).substr(v >> 6, v & 63);
}

std::string UCD::name(char32_t cp) const
{
    // upper_bound finds the first run starting after cp, so the run before it is the one
    // candidate. This relies on names_ being sorted, which the gap coding ensures.
    auto it =
        std::upper_bound(names_.begin(), names_.end(), cp, [](char32_t c, const NameRun& nr) { return c < nr.first; });
    if (it != names_.begin() && cp <= (it - 1)->last) {
        --it;
        return namePool_.substr(it->off, it->len);
    }
    if (!hangul::isSyllable(cp))
        return {};
    // Syllable names are built from the short names of their jamo: U+AC00 splits into U+1100 "G"
    // and U+1161 "A", giving "HANGUL SYLLABLE GA".
    std::string n = "HANGUL SYLLABLE ";
    for (char32_t j : cpText(cp, ucdfields::codepointIndex("dm")))
        n += ucdValueText(get(j, "JSN"));
    return n;
}

std::u32string UCD::cpText(char32_t cp, int field) const
{
    std::u32string_view v = cpField(cp, field);
    // Syllables without a stored mapping get theirs by arithmetic, so a "dm" look-up still answers
    // for them.
    if (v.empty() && hangul::isSyllable(cp) && field == ucdfields::codepointIndex("dm")) {
        std::u32string out;
        decompose(cp, false, out);
        return out;
    }
    return std::u32string(v);
}

int UCD::ccc(char32_t cp) const
{
    // The index depends on the fixed name arrays and not on this object, so one static serves all
    // tables.
    static const int cccField = ucdfields::enumIndex("ccc");
    const Record* rec = record(cp);
    return rec ? cccValue_[rec->e[cccField]] : 0;
}

// An unknown property is reported before an undefined code point. With noenum, an enumerated
// property comes back as its index, which enumstr can turn into text again.
UcdValue UCD::get(char32_t cp, std::string_view prop, bool noenum) const
{
    using namespace ucdfields;
    const int e = enumIndex(prop), c = codepointIndex(prop), b = binaryIndex(prop);
    if (e < 0 && c < 0 && b < 0 && prop != "na")
        throw UcdLookupError("Unknown key: " + std::string(prop));
    const Record* rec = record(cp);
    if (!rec)
        throw UcdLookupError("Undefined codepoint " + cpHex(cp));
    if (e >= 0) {
        if (noenum)
            return static_cast<int>(rec->e[e]);
        return enums_[e][rec->e[e]];
    }
    if (c >= 0)
        return inkstave::fromU32(cpText(cp, c));
    if (b >= 0)
        return static_cast<bool>(rec->bin >> b & 1);
    // A run of characters can share one name with "#" in place of the code: a name ending "-#"
    // ends "-3400" for U+3400.
    return inkstave::replaceAll(name(cp), "#", cpHex(cp));
}

// Scans the whole table in ascending order and skips undefined code points, so searching for a
// false flag does not list them. Enumerated values are resolved to an index once and compared as
// numbers.
std::vector<char32_t> UCD::findall(std::string_view prop, std::string_view value) const
{
    using namespace ucdfields;
    std::vector<char32_t> out;
    const int e = enumIndex(prop), c = codepointIndex(prop), b = binaryIndex(prop);
    if (e < 0 && c < 0 && b < 0 && prop != "na")
        throw UcdLookupError("Unknown key: " + std::string(prop));
    if (e >= 0) {
        if (enums_.empty())
            return out;
        const auto& names = enums_[e];
        auto it = std::find(names.begin(), names.end(), value);
        if (it == names.end())
            return out;
        const auto idx = static_cast<uint16_t>(it - names.begin());
        for (char32_t cp = 0; cp < recOf_.size(); ++cp)
            if (recOf_[cp] && records_[recOf_[cp] - 1].e[e] == idx)
                out.push_back(cp);
        return out;
    }
    if (b >= 0) {
        // Every other spelling, the empty string included, asks for the characters without the
        // property.
        const bool want = value == "Y" || value == "Yes" || value == "T" || value == "True" || value == "true";
        for (char32_t cp = 0; cp < recOf_.size(); ++cp)
            if (recOf_[cp] && static_cast<bool>(records_[recOf_[cp] - 1].bin >> b & 1) == want)
                out.push_back(cp);
        return out;
    }
    if (c >= 0) {
        const std::u32string want = inkstave::toU32(value);
        // Goes through cpText and not cpField, so Hangul syllables are also found by their
        // computed mapping.
        for (char32_t cp = 0; cp < recOf_.size(); ++cp)
            if (recOf_[cp] && cpText(cp, c) == want)
                out.push_back(cp);
        return out;
    }
    for (char32_t cp = 0; cp < recOf_.size(); ++cp)
        if (recOf_[cp] && std::get<std::string>(get(cp, "na")) == value)
            out.push_back(cp);
    return out;
}

// An index outside the list comes back as decimal text instead of failing.
std::string UCD::enumstr(std::string_view field, int index) const
{
    const auto& names = enums(field);
    if (index < 0 || static_cast<size_t>(index) >= names.size())
        return std::to_string(index);
    return names[index];
}

const std::vector<std::string>& UCD::enums(std::string_view field) const
{
    int e = ucdfields::enumIndex(field);
    if (e < 0 || enums_.empty())
        return kNoNames;
    return enums_[e];
}

// ---------------------------------------------------------------- normalisation

void UCD::decompose(char32_t c, bool compat, std::u32string& out) const
{
    using namespace hangul;
    // No character below U+00A0 has a decomposition, so plain ASCII skips the table.
    if (c < 0xA0) {
        out.push_back(c);
        return;
    }
    if (isSyllable(c)) {
        // For U+D55C, s is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
        // U+1161, and 10588 % 28 = 4 gives U+11AB. A zero last remainder means no final consonant.
        const int s = static_cast<int>(c - SBase);
        out.push_back(LBase + s / NCount);
        out.push_back(VBase + (s % NCount) / TCount);
        if (s % TCount)
            out.push_back(TBase + s % TCount);
        return;
    }
    static const int dmField = ucdfields::codepointIndex("dm"), dtField = ucdfields::enumIndex("dt");
    std::u32string_view dm = cpField(c, dmField);
    // Without compat, a character whose mapping is not canonical stands for itself.
    if (dm.empty() || (!compat && record(c)->e[dtField] != dtCanonical_)) {
        out.push_back(c);
        return;
    }
    // Stored mappings may themselves decompose, hence the recursion: U+1E69 gives U+1E63 U+0307,
    // and U+1E63 gives U+0073 U+0323.
    for (char32_t d : dm)
        decompose(d, compat, out);
}

std::u32string UCD::nfd(std::u32string_view text, bool compat) const
{
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text)
        decompose(c, compat, out);
    // Canonical ordering: a mark moves back past marks of a higher class.
    for (size_t i = 1; i < out.size(); ++i) {
        const int cc = ccc(out[i]);
        if (cc == 0)
            continue;
        size_t j = i;
        // The strict comparison keeps marks of equal class in their order, and a starter, with
        // class 0, stops the move. U+0061 U+0301 U+0323 (classes 230 and 220) becomes U+0061
        // U+0323 U+0301.
        while (j > 0 && ccc(out[j - 1]) > cc) {
            std::swap(out[j - 1], out[j]);
            --j;
        }
    }
    return out;
}

// Returns 0 when the pair has no composite. Hangul is computed in two steps: U+1112 and U+1161
// give U+D558, and adding U+11AB gives U+D55C. TBase itself is excluded because it stands for no
// final consonant.
char32_t UCD::compose(char32_t a, char32_t b) const
{
    using namespace hangul;
    if (a >= LBase && a < LBase + LCount && b >= VBase && b < VBase + VCount)
        return SBase + ((a - LBase) * VCount + (b - VBase)) * TCount;
    if (isSyllable(a) && (a - SBase) % TCount == 0 && b > TBase && b < TBase + TCount)
        return a + (b - TBase);
    auto it = prim_.find(static_cast<uint64_t>(a) << 32 | b);
    return it == prim_.end() ? 0 : it->second;
}

std::u32string UCD::nfc(std::u32string_view text, bool compat) const
{
    std::u32string d = nfd(text, compat);
    std::u32string out;
    out.reserve(d.size());
    // npos until the first starter is seen; marks before it are copied unchanged.
    size_t starter = std::u32string::npos;
    int lastCc = 0;
    for (char32_t c : d) {
        const int cc = ccc(c);
        if (starter != std::u32string::npos) {
            const bool adjacent = out.size() - 1 == starter;
            // A character may join the starter if it directly follows it, or if the last mark kept
            // has a lower non-zero class. An equal class blocks it, as does a kept mark in front
            // of another starter.
            if (adjacent || (lastCc != 0 && lastCc < cc)) {
                if (char32_t comp = compose(out[starter], c)) {
                    out[starter] = comp;
                    // The joined character is not put in out, so lastCc must go on describing the
                    // last one that was.
                    continue;
                }
            }
        }
        if (cc == 0)
            starter = out.size();
        lastCc = cc;
        out.push_back(c);
    }
    return out;
}

std::string UCD::nfd(std::string_view text, bool compat) const
{
    return inkstave::fromU32(nfd(inkstave::toU32(text), compat));
}

std::string UCD::nfc(std::string_view text, bool compat) const
{
    return inkstave::fromU32(nfc(inkstave::toU32(text), compat));
}

namespace {
// The numbers index qcField and the qcYes_ values set in finish, so the three orders must agree.
// Case is ignored, and -1 marks an unknown form.
int formIndex(std::string_view form)
{
    const std::string f = inkstave::asciiUpper(form);
    if (f == "NFC")
        return 0;
    if (f == "NFD")
        return 1;
    if (f == "NFKC")
        return 2;
    if (f == "NFKD")
        return 3;
    return -1;
}
} // namespace

// A quick check: false means that normalising is needed, not that it will change the text, since
// values other than "Y", such as "M", also fail. Undefined characters pass and count as class 0.
// Unknown forms and empty text give true.
bool UCD::isnormalized(std::u32string_view text, std::string_view form) const
{
    static constexpr std::string_view qcField[4] = {"NFC_QC", "NFD_QC", "NFKC_QC", "NFKD_QC"};
    const int f = formIndex(form);
    if (f < 0 || text.empty())
        return true;
    const int field = ucdfields::enumIndex(qcField[f]);
    int prevCc = 0;
    for (char32_t c : text) {
        const Record* rec = record(c);
        if (rec && rec->e[field] != qcYes_[f])
            return false;
        const int cc = rec ? cccValue_[rec->e[ucdfields::enumIndex("ccc")]] : 0;
        // Marks must not fall in class between starters; equal classes are fine.
        if (cc != 0 && prevCc > cc)
            return false;
        prevCc = cc;
    }
    return true;
}

std::u32string UCD::normalize(std::u32string_view text, std::string_view form) const
{
    const int f = formIndex(form);
    if (f < 0 || isnormalized(text, form))
        return std::u32string(text);
    switch (f) {
    case 0:
        return nfc(text);
    case 1:
        return nfd(text);
    case 2:
        return nfc(text, true);
    default:
        return nfd(text, true);
    }
}

// Text that already passes the check is returned with its original bytes, not re-encoded from the
// decoded form.
std::string UCD::normalize(std::string_view text, std::string_view form) const
{
    if (formIndex(form) < 0)
        return std::string(text);
    std::u32string t = inkstave::toU32(text);
    if (isnormalized(t, form))
        return std::string(text);
    return inkstave::fromU32(normalize(std::u32string_view(t), form));
}

// ---------------------------------------------------------------- process-wide

const UCD& defaultUcd()
{
    // Loaded on the first call; the language makes that initialisation thread-safe, and the const
    // table is then shared.
    static const UCD ucd;
    return ucd;
}

// An empty result can mean an unknown property, an undefined code point or an empty value; call
// get directly to tell them apart. Other exceptions, such as one for damaged data on first load,
// still pass through.
std::string get_ucd(char32_t cp, std::string_view prop)
{
    try {
        return ucdValueText(defaultUcd().get(cp, prop));
    } catch (const UcdLookupError&) {
        return {};
    }
}

std::vector<char32_t> find_ucd(std::string_view prop, std::string_view value)
{
    return defaultUcd().findall(prop, value);
}

std::string normal_ucd(std::string_view text, std::string_view mode)
{
    return defaultUcd().normalize(text, mode);
}

} // namespace qs
