/*
 * Turns Unicode character data into the compact serialised database that UCD loads. A reader,
 * chosen by the kind of source, fills a UcdSource, a column table with one entry per code point,
 * mostly by passing property names and text values to setField. serialiseUcd then shares equal
 * records, writes positions as gaps from the previous entry and leaves out what can be derived for
 * Hangul syllables. Later settings overwrite earlier ones, so the text-file readers depend on
 * their order: defaults first, then the core fields, then the files that refine them. Failures are
 * thrown as UnicodeError, with a file or line position where one is known.
 */
#include "services/unicode/ucdbuild.h"

#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/error.h"
#include "services/unicode/detail/ucdformat.h"
#include "services/unicode/ucd.h"
#include "services/unicode/unicodeerror.h"

#include <bzlib.h>
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qs {

namespace fs = std::filesystem;

namespace {

// Reads one to six hexadecimal digits as a code point and throws on anything else.
char32_t parseHexCp(std::string_view h)
{
    // The digit check comes first because stoul would accept leading blanks, a sign or "0x", and
    // would stop quietly at trailing text. Six digits cannot overflow it, but can still reach
    // FFFFFF, hence the range check afterwards.
    if (h.empty() || h.size() > 6 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        throw UnicodeError("bad code point '" + std::string(h) + "'");
    const auto cp = static_cast<char32_t>(std::stoul(std::string(h), nullptr, 16));
    if (cp > 0x10FFFF)
        throw UnicodeError("code point out of range '" + std::string(h) + "'");
    return cp;
}

// "0041 030A" gives two characters. Blank text gives an empty sequence, which setField takes as
// "no value".
std::u32string parseCodepoints(std::string_view text)
{
    std::u32string out;
    for (const auto& w : inkstave::splitWs(text))
        out.push_back(parseHexCp(w));
    return out;
}

} // namespace

// ---------------------------------------------------------------- column table

UcdSource::UcdSource() : defined(kCodeSpace, 0), bin(kCodeSpace, 0)
{
    // Interning the empty text first in each field is what gives it id 0, so the zero-filled
    // columns read as "absent" until a source sets them.
    for (int f = 0; f < static_cast<int>(ev.size()); ++f) {
        intern(f, ""); // id 0: the field is absent
        ev[f].assign(kCodeSpace, 0);
    }
}

// Returns the id of a value within one field, adding the value when it is new. Ids are dense and
// index both evNames and evFirstSet, so the two must grow together. A first-set stamp of
// UINT64_MAX means that no code point range has been given the value yet.
uint16_t UcdSource::intern(int field, std::string_view value)
{
    auto& ids = evIds[field];
    auto it = ids.find(std::string(value));
    if (it != ids.end())
        return it->second;
    // The highest id handed out is 0xFFFE, so ids always fit the 16-bit columns.
    if (evNames[field].size() >= 0xFFFF)
        throw UnicodeError("too many values for " + std::string(ucdfields::kEnum[field]));
    const auto id = static_cast<uint16_t>(evNames[field].size());
    evNames[field].emplace_back(value);
    evFirstSet[field].push_back(UINT64_MAX);
    ids.emplace(std::string(value), id);
    return id;
}

// Both ends of the range are inclusive, and the range must already have been checked against the
// code space, as setField does. The first use of a value takes the next setCount stamp, by which
// serialiseUcd later orders the value names.
void UcdSource::setEnum(char32_t first, char32_t last, int field, std::string_view value)
{
    const uint16_t id = intern(field, value);
    if (evFirstSet[field][id] == UINT64_MAX)
        evFirstSet[field][id] = setCount++;
    std::fill(ev[field].begin() + first, ev[field].begin() + last + 1, id);
}

// Dispatches on the short property name: name, enumerated, code-point, then binary field. A name
// in none of these groups is ignored, which lets onStart pass on attributes such as "cp"
// unfiltered.
void UcdSource::setField(char32_t first, char32_t last, std::string_view name, std::string_view value)
{
    if (last < first || last >= kCodeSpace)
        throw UnicodeError("bad code point range");
    // A name is stored once for its whole range, keyed by the first code point. A later name with
    // the same start replaces it, but ranges that overlap otherwise are not split.
    if (name == "na") {
        names[first] = {last, std::string(value)};
        return;
    }
    if (int e = ucdfields::enumIndex(name); e >= 0) {
        setEnum(first, last, e, value);
        return;
    }
    if (int c = ucdfields::codepointIndex(name); c >= 0) {
        // Both "#" and blank text mean no stored sequence: an earlier entry is erased rather than
        // replaced by an empty one.
        const std::u32string cps = value == "#" ? std::u32string() : parseCodepoints(value);
        for (char32_t cp = first; cp <= last; ++cp) {
            if (cps.empty())
                cpf[c].erase(cp);
            else
                cpf[c][cp] = cps;
        }
        return;
    }
    if (int b = ucdfields::binaryIndex(name); b >= 0) {
        // The position in kBinary is the bit number, and its 61 names fit the 64-bit word. Any
        // value but "Y" clears the bit.
        const uint64_t bit = uint64_t(1) << b;
        for (char32_t cp = first; cp <= last; ++cp)
            bin[cp] = value == "Y" ? (bin[cp] | bit) : (bin[cp] & ~bit);
    }
}

// ---------------------------------------------------------------- writer

std::string serialiseUcd(const UcdSource& src)
{
    using ucdformat::putFixed;
    using ucdformat::putVar;
    // One past the last defined code point, or 0 for an empty source. Nothing at or above it is
    // written.
    char32_t limit = 0;
    for (char32_t cp = 0; cp < UcdSource::kCodeSpace; ++cp)
        if (src.defined[cp])
            limit = cp + 1;
    std::string out(ucdformat::kMagic);
    putVar(out, limit);

    // Value names numbered in order of first appearance: the values that the
    // characters use, in the order the source set them (a value never set,
    // the absent one, by code point).
    const size_t nf = src.ev.size();
    // Per field, the source's value id to the number written in its place, with -1 for values that
    // no defined code point uses.
    std::vector<std::vector<int>> remap(nf);
    for (size_t f = 0; f < nf; ++f) {
        std::vector<uint16_t> used;
        std::vector<bool> seen(src.evNames[f].size());
        for (char32_t cp = 0; cp < limit; ++cp) {
            if (src.defined[cp] && !seen[src.ev[f][cp]]) {
                seen[src.ev[f][cp]] = true;
                used.push_back(src.ev[f][cp]);
            }
        }
        // Values never set carry UINT64_MAX and so go last. With ids 5 and 2 met in that order but
        // first set as 9th and 3rd, the order becomes 2, 5, and remap turns id 2 into 0 and id 5
        // into 1.
        std::stable_sort(used.begin(), used.end(),
                         [&](uint16_t a, uint16_t b) { return src.evFirstSet[f][a] < src.evFirstSet[f][b]; });
        remap[f].assign(src.evNames[f].size(), -1);
        putVar(out, used.size());
        for (size_t i = 0; i < used.size(); ++i) {
            remap[f][used[i]] = static_cast<int>(i);
            const std::string& n = src.evNames[f][used[i]];
            putVar(out, n.size());
            out.append(n);
        }
    }

    // Records, shared by every code point with the same values.
    std::unordered_map<std::string, uint32_t> recIds;
    std::vector<uint32_t> recOf(limit, UINT32_MAX);
    std::string records;
    for (char32_t cp = 0; cp < limit; ++cp) {
        if (!src.defined[cp])
            continue;
        // The key is the record exactly as written: 8 bytes of binary properties and 2 for each
        // enumerated field, 54 bytes with the 23 fields of kEnum. No -1 can get in, since the
        // values of all defined code points were numbered above.
        std::string key;
        putFixed(key, src.bin[cp], 8);
        for (size_t f = 0; f < nf; ++f)
            putFixed(key, static_cast<uint64_t>(remap[f][src.ev[f][cp]]), 2);
        // A new record takes the current count as its number and is appended at once, so numbers
        // match positions in the records block.
        auto [it, added] = recIds.emplace(key, static_cast<uint32_t>(recIds.size()));
        if (added)
            records += key;
        recOf[cp] = it->second;
    }
    // The loaded table keeps the record index plus one in 16 bits, with 0 for undefined, so 0xFFFF
    // records is the most it can address. The same limit holds for the rows further down.
    if (recIds.size() > 0xFFFF)
        throw UnicodeError("too many distinct records");
    putVar(out, recIds.size());
    out += records;

    struct Run {
        char32_t first, last;
        uint32_t rec;
    };
    std::vector<Run> runs;
    for (char32_t cp = 0; cp < limit; ++cp) {
        if (recOf[cp] == UINT32_MAX)
            continue;
        // An undefined code point was skipped above, so it breaks the run even when both
        // neighbours share a record.
        if (!runs.empty() && runs.back().last + 1 == cp && runs.back().rec == recOf[cp])
            runs.back().last = cp;
        else
            runs.push_back({cp, cp, recOf[cp]});
    }
    putVar(out, runs.size());
    // Starts are written as the gap since the end of the previous run. Runs 20..7E and A0..AC give
    // gaps 20 and 21 (A0 - 7F) and lengths less one of 5E and C, all hexadecimal.
    char32_t next = 0;
    for (const auto& r : runs) {
        putVar(out, r.first - next);
        putVar(out, r.last - r.first);
        putVar(out, r.rec);
        next = r.last + 1;
    }

    // Hangul syllables: decompositions and names that follow the arithmetic
    // of the standard are left out (the loader derives them).
    const int dmField = ucdfields::codepointIndex("dm"), jsnField = ucdfields::enumIndex("JSN");
    // The full decomposition of a syllable, which s must be. For D55C, i is 10588: 10588 / 588 =
    // 18 gives 1112, the remainder 4 / 28 = 0 gives 1161, and 4 % 28 = 4 gives 11AB. A remainder
    // of 0 means there is no trailing consonant, and the result has two characters.
    auto hangulDm = [](char32_t s) {
        const int i = static_cast<int>(s - hangul::SBase);
        std::u32string dm{static_cast<char32_t>(hangul::LBase + i / hangul::NCount),
                          static_cast<char32_t>(hangul::VBase + (i % hangul::NCount) / hangul::TCount)};
        if (i % hangul::TCount)
            dm.push_back(hangul::TBase + i % hangul::TCount);
        return dm;
    };
    // Only a decomposition equal to the computed one is dropped. If a source gives a syllable some
    // other sequence, that is kept as an ordinary row.
    auto derived = [&](char32_t cp, size_t c, const std::u32string& cps) {
        return c == static_cast<size_t>(dmField) && hangul::isSyllable(cp) && cps == hangulDm(cp);
    };
    // Gathers the per-field maps into one row per code point. The map's ascending order is needed
    // because rows are written as gaps too, and the pointers refer to strings owned by src.
    std::map<char32_t, std::array<const std::u32string*, 13>> rows;
    for (size_t c = 0; c < src.cpf.size(); ++c)
        for (const auto& [cp, cps] : src.cpf[c])
            if (cp < limit && src.defined[cp] && !cps.empty() && !derived(cp, c, cps))
                rows[cp][c] = &cps; // a new row starts value-initialised (all empty)
    if (rows.size() > 0xFFFF)
        throw UnicodeError("too many code points with code-point values");
    putVar(out, rows.size());
    next = 0;
    for (const auto& [cp, row] : rows) {
        putVar(out, cp - next);
        // Bit c says that field c of kCodepoint follows, and the values come in the same order. A
        // row with only "dm" (1) and "lc" (3) has mask 2 + 8 = 10.
        uint64_t mask = 0;
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c])
                mask |= uint64_t(1) << c;
        putVar(out, mask);
        for (size_t c = 0; c < row.size(); ++c) {
            if (!row[c])
                continue;
            // The loaded row packs offset and length into 32 bits with 6 bits for the length, so
            // 63 characters is the longest value it can hold.
            if (row[c]->size() >= 64)
                throw UnicodeError("code-point value too long at " + cpHex(cp));
            putVar(out, row[c]->size());
            for (char32_t x : *row[c])
                putVar(out, x);
        }
        next = cp + 1;
    }

    // Names, front-coded against the previous one.
    std::vector<std::pair<char32_t, std::pair<char32_t, std::string>>> names;
    // Builds the name from the "JSN" values of the syllable's jamo, so it matches only if the
    // source has set them. With H, A and N for its three jamo, D55C becomes "HANGUL SYLLABLE HAN".
    auto hangulName = [&](char32_t s) {
        std::string n = "HANGUL SYLLABLE ";
        for (char32_t j : hangulDm(s))
            n += src.evNames[jsnField][src.ev[jsnField][j]];
        return n;
    };
    // Joining neighbours and writing gaps both rely on the names arriving in ascending order of
    // first code point. Empty names, as stored for control characters, are not written.
    for (const auto& [first, v] : src.names)
        if (first < limit && !v.second.empty()) {
            // Only a single-character entry can be dropped as derivable; a range starting at a
            // syllable is kept.
            if (first == v.first && hangul::isSyllable(first) && v.second == hangulName(first))
                continue;
            // Adjoining entries become one range only when their shared name is a "#" pattern,
            // which stands for a different name at each code point. Equal names without "#" stay
            // separate.
            if (!names.empty() && names.back().second.first + 1 == first && names.back().second.second == v.second &&
                v.second.find('#') != std::string::npos)
                names.back().second.first = v.first;
            else
                names.push_back({first, v});
        }
    putVar(out, names.size());
    next = 0;
    std::string_view prev;
    for (const auto& [first, v] : names) {
        const auto& [last, name] = v;
        // After "LATIN SMALL LETTER A", the name "LATIN SMALL LETTER B" is written as prefix 19,
        // length 1 and "B". The first name has nothing before it, so its prefix is 0.
        size_t prefix = 0;
        while (prefix < prev.size() && prefix < name.size() && prev[prefix] == name[prefix])
            ++prefix;
        putVar(out, first - next);
        putVar(out, last - first);
        putVar(out, prefix);
        putVar(out, name.size() - prefix);
        // For a std::string argument the second parameter is the starting position, so this
        // appends the tail after the shared prefix.
        out.append(name, prefix);
        prev = name;
        next = last + 1;
    }
    return out;
}

// ---------------------------------------------------------------- XML

namespace {

// Carries the target table and the first error between readUcdXml and the expat callback. A
// non-empty error also means that parsing has been given up.
struct XmlState {
    UcdSource* src;
    XML_Parser parser;
    std::string error;
};

// Handles elements whose name ends in "char", for one code point or a range. Properties are taken
// from the element's own attributes only, so a value given just on an enclosing element is not
// picked up.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts)
{
    auto* st = static_cast<XmlState*>(data);
    // Expat may still deliver callbacks after XML_StopParser, so once an error is recorded the
    // rest are ignored and the first message survives.
    if (!st->error.empty() || !inkstave::endsWith(name, "char"))
        return;
    try {
        // Attributes come as alternating names and values ending in a null pointer, in any order.
        // The code point must therefore be found in a first pass before the second pass can set
        // properties.
        std::string_view cp, firstCp, lastCp;
        for (const XML_Char** a = atts; *a; a += 2) {
            std::string_view k = a[0];
            if (k == "cp")
                cp = a[1];
            else if (k == "first-cp")
                firstCp = a[1];
            else if (k == "last-cp")
                lastCp = a[1];
        }
        char32_t first, last;
        if (!cp.empty()) {
            first = last = parseHexCp(cp);
        } else if (!firstCp.empty() && !lastCp.empty()) {
            first = parseHexCp(firstCp);
            last = parseHexCp(lastCp);
        } else {
            return;
        }
        if (last < first || last >= UcdSource::kCodeSpace)
            throw UnicodeError("code point out of range");
        std::fill(st->src->defined.begin() + first, st->src->defined.begin() + last + 1, 1);
        for (const XML_Char** a = atts; *a; a += 2)
            st->src->setField(first, last, a[0], a[1]);
    } catch (const std::exception& e) {
        // An exception must not unwind through expat's C code, so it is turned into text here and
        // rethrown by readUcdXml. The line number has to be taken now, while the parser stands at
        // the offending element.
        st->error = "line " + std::to_string(XML_GetCurrentLineNumber(st->parser)) + ": " + e.what();
        XML_StopParser(st->parser, XML_FALSE);
    }
}

} // namespace

UcdSource readUcdXml(std::string_view xml)
{
    UcdSource src;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XmlState st{&src, p, {}};
    XML_SetUserData(p, &st);
    XML_SetStartElementHandler(p, onStart);
    const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    // The callback's message takes precedence, because after a stop expat itself reports only that
    // parsing was aborted.
    std::string err = st.error;
    if (!ok && err.empty())
        err = "line " + std::to_string(XML_GetCurrentLineNumber(p)) + ": " + XML_ErrorString(XML_GetErrorCode(p));
    // The parser is freed before the throw, but only after the line number and error code have
    // been read from it.
    XML_ParserFree(p);
    if (!err.empty())
        throw UnicodeError("character database XML: " + err);
    return src;
}

// Reads member 0 as XML and ignores any others.
UcdSource readUcdZip(const std::string& path)
{
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z)
        throw UnicodeError("cannot open zip " + path);
    std::string data;
    zip_stat_t st;
    zip_file_t* f = nullptr;
    if (zip_get_num_entries(z, 0) > 0 && zip_stat_index(z, 0, 0, &st) == 0 && (f = zip_fopen_index(z, 0, 0))) {
        data.resize(st.size);
        zip_int64_t n = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // A short or failed read is treated like a missing member: the data is cleared, so the
        // archive is closed first and the one check below throws.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
            data.clear();
    }
    zip_close(z);
    if (data.empty())
        throw UnicodeError("no readable member in " + path);
    return readUcdXml(data);
}

// ---------------------------------------------------------------- text files

namespace {

// The key for comparing names regardless of case, blanks, underscores and hyphens: "Line_Break"
// and "line break" both become "LINEBREAK". Aliases uses it both when storing and when looking up.
std::string loose(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '_' && c != '-')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Calls fn with the ';'-separated, trimmed fields of each data line.
template <class Fn> void forEachLine(const std::string& path, Fn fn)
{
    std::string text = inkstave::readFileBytes(path);
    if (inkstave::endsWith(path, ".bz2"))
        text = bz2Decompress(text);
    // The vector is reused from line to line and its views point into text, so fn must copy
    // whatever it keeps.
    std::vector<std::string_view> fields;
    inkstave::forEachDataLine(text, [&](std::string_view line, int lineNo) {
        fields.clear();
        // There is always at least one field, so callers may use f[0] unchecked. A line ending in
        // ';' yields an empty last field.
        size_t s = 0;
        while (true) {
            size_t e = line.find(';', s);
            fields.push_back(inkstave::trim(line.substr(s, e == std::string_view::npos ? e : e - s)));
            if (e == std::string_view::npos)
                break;
            s = e + 1;
        }
        // Adds the file and line to errors from the callback, so parsers deeper down can throw
        // plain messages.
        try {
            fn(fields);
        } catch (const std::exception& e) {
            throw UnicodeError(path + ":" + std::to_string(lineNo) + ": " + e.what());
        }
    });
}

// "0041..005A" gives both ends, and a lone "0041" gives the same code point twice. The order of
// the ends is left for setField to check.
std::pair<char32_t, char32_t> parseRange(std::string_view r)
{
    auto dots = r.find("..");
    auto hex = [](std::string_view h) { return parseHexCp(h); };
    if (dots == std::string_view::npos)
        return {hex(r), hex(r)};
    return {hex(r.substr(0, dots)), hex(r.substr(dots + 2))};
}

// Maps the long and variant names used in the data files to the short names that ucdfields and the
// stored values use.
struct Aliases {
    std::unordered_map<std::string, std::string> prop;                                   // loose -> short
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> value; // prop -> loose -> short

    explicit Aliases(const std::string& dir)
    {
        forEachLine(dir + "/PropertyAliases.txt", [&](const auto& f) {
            for (const auto& a : f)
                prop[loose(a)] = std::string(f[0]);
        });
        forEachLine(dir + "/PropertyValueAliases.txt", [&](const auto& f) {
            // Rows read property, short value, then further names. "sc ; Latn ; Latin" files both
            // LATN and LATIN under "sc" with the result "Latn".
            if (f.size() < 3)
                return;
            auto& m = value[std::string(f[0])];
            for (size_t i = 1; i < f.size(); ++i)
                m[loose(f[i])] = std::string(f[1]);
        });
    }
    // An unknown name comes back unchanged, so the caller's own field lookup decides whether to
    // ignore it.
    std::string propShort(std::string_view name) const
    {
        auto it = prop.find(loose(name));
        return it == prop.end() ? std::string(name) : it->second;
    }
    // Here p must be the short property name exactly, while v is matched loosely. A value without
    // an alias is returned as it is.
    std::string valueShort(const std::string& p, std::string_view v) const
    {
        auto pit = value.find(p);
        if (pit == value.end())
            return std::string(v);
        auto it = pit->second.find(loose(v));
        return it == pit->second.end() ? std::string(v) : it->second;
    }
};

// Gives the short "dt" value for the tag between the angle brackets. An unknown tag is an error
// rather than a default, so new data cannot pass unnoticed.
const char* decompositionType(std::string_view tag)
{
    static const std::pair<const char*, const char*> kTags[] = {
        {"compat", "com"}, {"font", "font"}, {"noBreak", "nb"},    {"initial", "init"},
        {"medial", "med"}, {"final", "fin"}, {"isolated", "iso"},  {"circle", "enc"},
        {"super", "sup"},  {"sub", "sub"},   {"vertical", "vert"}, {"wide", "wide"},
        {"narrow", "nar"}, {"small", "sml"}, {"square", "sqr"},    {"fraction", "fra"}};
    for (const auto& [t, s] : kTags)
        if (tag == t)
            return s;
    throw UnicodeError("unknown decomposition tag <" + std::string(tag) + ">");
}

// The fields that the files list only where they differ start with their defaults.
void setFieldDefaults(UcdSource& src)
{
    const char32_t all = UcdSource::kCodeSpace - 1;
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    // These fill the whole code space and would wipe anything set before them. Being set first,
    // each default also sorts ahead of the other values of its field in the serialised names.
    for (auto [name, value] : {std::pair{"JSN", ""},
                               {"bpt", "n"},
                               {"jg", "No_Joining_Group"},
                               {"ea", "N"},
                               {"lb", "XX"},
                               {"sc", "Zzzz"},
                               {"InSC", "Other"},
                               {"InPC", "NA"},
                               {"vo", "R"},
                               {"blk", "NB"},
                               {"NFC_QC", "Y"},
                               {"NFD_QC", "Y"},
                               {"NFKC_QC", "Y"},
                               {"NFKD_QC", "Y"},
                               {"nt", "None"},
                               {"nv", "NaN"},
                               {"dt", "none"},
                               {"age", "unassigned"}})
        set(0, all, name, value);
}

// Jamo.txt: the short names of the conjoining jamo, by code point.
std::unordered_map<char32_t, std::string> readJamo(UcdSource& src, const std::string& dir)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    std::unordered_map<char32_t, std::string> jamo;
    forEachLine(dir + "/Jamo.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        // The short name may be empty. The map serves for building syllable names, while the "JSN"
        // field keeps the same text in the table.
        jamo[a] = std::string(f.size() > 1 ? f[1] : "");
        set(a, b, "JSN", jamo[a]);
    });
    return jamo;
}

// UnicodeData.txt: the characters, their names and the core fields (Hangul
// syllables' names and decompositions derived from the jamo).
void readUnicodeData(UcdSource& src, const std::string& dir, std::unordered_map<char32_t, std::string>& jamo)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    std::vector<std::string> gcOf(UcdSource::kCodeSpace);
    char32_t rangeStart = 0;
    forEachLine(dir + "/UnicodeData.txt", [&](const auto& f) {
        if (f.size() < 15)
            throw UnicodeError("short line");
        const char32_t cp = parseRange(f[0]).first;
        std::string_view name = f[1];
        char32_t first = cp, last = cp;
        std::string na(name);
        // A large range takes two lines. The First line only leaves its start in rangeStart, and
        // the Last line then applies its fields to the whole range.
        if (inkstave::endsWith(name, ", First>")) {
            rangeStart = cp;
            return;
        }
        if (inkstave::endsWith(name, ", Last>")) {
            first = rangeStart;
            // Returning here leaves surrogates undefined, so they get no record in the output.
            if (name.find("Surrogate") != std::string_view::npos)
                return;
            if (inkstave::startsWith(name, "<CJK Ideograph"))
                na = "CJK UNIFIED IDEOGRAPH-#";
            else if (inkstave::startsWith(name, "<Tangut Ideograph"))
                na = "TANGUT IDEOGRAPH-#";
            else
                na.clear();
        } else if (name == "<control>") {
            na.clear();
        } else if (std::string suffix = "-" + cpHex(cp); inkstave::endsWith(na, suffix)) {
            // Keeps the hyphen and replaces the digits: "CJK COMPATIBILITY IDEOGRAPH-F900" becomes
            // "CJK COMPATIBILITY IDEOGRAPH-#", which lets serialiseUcd join it with its
            // neighbours.
            na.replace(na.size() - suffix.size() + 1, std::string::npos, "#");
        }
        std::fill(src.defined.begin() + first, src.defined.begin() + last + 1, 1);
        const bool hangulRange = inkstave::startsWith(name, "<Hangul Syllable");
        if (hangulRange) {
            // Each syllable gets its own name and decomposition by the same arithmetic as in
            // serialiseUcd, which then recognises and omits them. The jamo map must already be
            // filled, since looking up a missing key yields an empty short name.
            for (char32_t s = first; s <= last; ++s) {
                const int i = static_cast<int>(s - hangul::SBase);
                const char32_t l = hangul::LBase + i / hangul::NCount;
                const char32_t v = hangul::VBase + (i % hangul::NCount) / hangul::TCount;
                const char32_t t = hangul::TBase + i % hangul::TCount;
                std::u32string dm{l, v};
                if (t != hangul::TBase)
                    dm.push_back(t);
                src.cpf[ucdfields::codepointIndex("dm")][s] = dm;
                src.names[s] = {s, "HANGUL SYLLABLE " + jamo[l] + jamo[v] + (t != hangul::TBase ? jamo[t] : "")};
            }
            set(first, last, "dt", "can");
        } else {
            set(first, last, "na", na);
        }
        set(first, last, "gc", f[2]);
        for (char32_t c = first; c <= last; ++c)
            gcOf[c] = std::string(f[2]);
        set(first, last, "ccc", f[3]);
        set(first, last, "bc", f[4]);
        // Hangul syllables already have "can", and their decomposition column is empty, so going
        // through this block would reset them to "none".
        if (!hangulRange) {
            std::string_view d = f[5];
            if (d.empty()) {
                set(first, last, "dt", "none");
            } else if (d[0] == '<') {
                // "<compat> 0020 0308" is split into the tag "compat", stored as "com", and the
                // sequence "0020 0308".
                auto close = d.find('>');
                set(first, last, "dt", decompositionType(d.substr(1, close - 1)));
                set(first, last, "dm", inkstave::trim(d.substr(close + 1)));
            } else {
                set(first, last, "dt", "can");
                set(first, last, "dm", d);
            }
        }
        // A decimal digit fills columns 6 to 8, another digit 7 and 8, and other numbers only 8,
        // so the first filled column decides the type.
        if (!f[6].empty())
            set(first, last, "nt", "De");
        else if (!f[7].empty())
            set(first, last, "nt", "Di");
        else if (!f[8].empty())
            set(first, last, "nt", "Nu");
        if (!f[8].empty())
            set(first, last, "nv", f[8]);
        set(first, last, "Bidi_M", f[9]);
        set(first, last, "suc", f[12]);
        set(first, last, "slc", f[13]);
        set(first, last, "stc", f[14].empty() ? f[12] : f[14]);
        set(first, last, "uc", f[12]);
        set(first, last, "lc", f[13]);
        set(first, last, "tc", f[14].empty() ? f[12] : f[14]);
        // A provisional joining type from the general category; readJoining overwrites it for the
        // characters that ArabicShaping.txt lists.
        const std::string_view gc = f[2];
        set(first, last, "jt", gc == "Mn" || gc == "Me" || gc == "Cf" ? "T" : "U");
    });
}

// SpecialCasing.txt and CaseFolding.txt: the full case mappings and foldings.
void readCasing(UcdSource& src, const std::string& dir)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    // Replaces the one-character mappings that readUnicodeData put in the full fields, and leaves
    // "slc", "stc" and "suc" alone. For 00DF, "uc" becomes "0053 0053" while "suc" stays empty.
    forEachLine(dir + "/SpecialCasing.txt", [&](const auto& f) {
        // Unconditional lines end in ';' and so have an empty fifth field; only a non-empty one
        // names a condition.
        if (f.size() < 4 || (f.size() > 4 && !f[4].empty()))
            return; // conditional mappings are not part of the full mappings
        auto [a, b] = parseRange(f[0]);
        set(a, b, "lc", f[1]);
        set(a, b, "tc", f[2]);
        set(a, b, "uc", f[3]);
    });
    forEachLine(dir + "/CaseFolding.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        // C lines serve both foldings, S only the simple one and F only the full one. Lines with
        // another status, such as the Turkic T, are ignored.
        if (f[1] == "C" || f[1] == "S")
            set(a, b, "scf", f[2]);
        if (f[1] == "C" || f[1] == "F")
            set(a, b, "cf", f[2]);
    });
}

// DerivedAge.txt, BidiBrackets.txt, BidiMirroring.txt.
void readAgeAndBidi(UcdSource& src, const std::string& dir)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    forEachLine(dir + "/DerivedAge.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "age", f[1]);
    });
    forEachLine(dir + "/BidiBrackets.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "bpb", f[1]);
        set(a, b, "bpt", f[2]);
    });
    forEachLine(dir + "/BidiMirroring.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "bmg", f[1]);
    });
}

// ArabicShaping.txt: joining type and group.
void readJoining(UcdSource& src, const std::string& dir, const Aliases& aliases)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    forEachLine(dir + "/ArabicShaping.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "jt", f[2]);
        set(a, b, "jg", aliases.valueShort("jg", f[3]));
    });
}

// The files of one enumerated property each, then the script extensions
// (defaulting to the script).
void readEnumeratedProperties(UcdSource& src, const std::string& dir, const Aliases& aliases)
{
    const char32_t all = UcdSource::kCodeSpace - 1;
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    // (Plain variables, not a structured binding: clang before 16 cannot
    // capture one in the lambda.)
    for (const auto& fileProp : {std::pair{"EastAsianWidth.txt", "ea"},
                                 {"LineBreak.txt", "lb"},
                                 {"Scripts.txt", "sc"},
                                 {"IndicSyllabicCategory.txt", "InSC"},
                                 {"IndicPositionalCategory.txt", "InPC"},
                                 {"VerticalOrientation.txt", "vo"},
                                 {"Blocks.txt", "blk"}}) {
        const char* file = fileProp.first;
        const char* prop = fileProp.second;
        // Files may use long names where the table keeps short ones: "Basic Latin" in Blocks.txt
        // is stored as "ASCII".
        forEachLine(dir + "/" + file, [&](const auto& f) {
            auto [a, b] = parseRange(f[0]);
            set(a, b, prop, aliases.valueShort(prop, f[1]));
        });
    }
    // Script extensions default to the script.
    {
        // This must come after Scripts.txt has been read and before ScriptExtensions.txt overrides
        // it. The name passed is a view into the "sc" list, which stays valid because setEnum adds
        // only to the "scx" list.
        const int sc = ucdfields::enumIndex("sc");
        for (char32_t c = 0; c <= all; ++c)
            src.setEnum(c, c, ucdfields::enumIndex("scx"), src.evNames[sc][src.ev[sc][c]]);
    }
    // A list of several scripts is kept whole, as one enumerated value.
    forEachLine(dir + "/ScriptExtensions.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "scx", f[1]);
    });
}

// Binary properties and the normalisation fields, and the composition
// exclusions.
void readBinaryProperties(UcdSource& src, const std::string& dir, const Aliases& aliases)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    for (auto file : {"PropList.txt", "DerivedCoreProperties.txt", "DerivedNormalizationProps.txt"}) {
        forEachLine(dir + "/" + file, [&](const auto& f) {
            auto [a, b] = parseRange(f[0]);
            const std::string p = aliases.propShort(f[1]);
            // Two columns mean a binary property that holds, as with "White_Space", stored as
            // "WSpace". Three mean a property with a value, such as "NFC_QC; N". Properties
            // outside the kept fields match neither test and are skipped.
            if (f.size() == 2 && ucdfields::binaryIndex(p) >= 0)
                set(a, b, p, "Y");
            else if (f.size() >= 3 && (ucdfields::enumIndex(p) >= 0 || ucdfields::codepointIndex(p) >= 0))
                set(a, b, p, f[2]);
        });
    }
    forEachLine(dir + "/CompositionExclusions.txt", [&](const auto& f) {
        auto [a, b] = parseRange(f[0]);
        set(a, b, "CE", "Y");
    });
}

// Unihan_NumericValues.txt.bz2, when present: numeric values of ideographs.
void readUnihanNumbers(UcdSource& src, const std::string& dir)
{
    auto set = [&](char32_t a, char32_t b, std::string_view name, std::string_view value) {
        src.setField(a, b, name, value);
    };
    if (fs::exists(dir + "/Unihan_NumericValues.txt.bz2")) {
        forEachLine(dir + "/Unihan_NumericValues.txt.bz2", [&](const auto& f) {
            // These lines have no ';', so the whole line arrives as f[0] and is split at blanks:
            // "U+4E00 kPrimaryNumeric 1" sets "nt" to "Nu" and "nv" to "1".
            auto w = inkstave::splitWs(f[0]);
            if (w.size() < 3 || !inkstave::startsWith(w[0], "U+"))
                return;
            auto [a, b] = parseRange(std::string_view(w[0]).substr(2));
            set(a, b, "nt", "Nu");
            set(a, b, "nv", w[2]);
        });
    }
}

} // namespace

// The jamo are needed for the syllable names in UnicodeData.txt, whose simple mappings and joining
// types are in turn refined by readCasing and readJoining. Moving either of those earlier would
// lose its values.
UcdSource readUcdTextFiles(const std::string& dir)
{
    UcdSource src;
    const Aliases aliases(dir);
    setFieldDefaults(src);
    auto jamo = readJamo(src, dir);
    readUnicodeData(src, dir, jamo);
    readCasing(src, dir);
    readAgeAndBidi(src, dir);
    readJoining(src, dir, aliases);
    readEnumeratedProperties(src, dir, aliases);
    readBinaryProperties(src, dir, aliases);
    readUnihanNumbers(src, dir);
    return src;
}

// ---------------------------------------------------------------- bzip2

std::string bz2Compress(std::string_view data)
{
    // Leaves more room than the worst growth bzip2 documents, 1% plus 600 bytes. The call then
    // replaces size with the length really used.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 1024);
    std::string out(size, '\0');
    int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                      static_cast<unsigned int>(data.size()), 9, 0, 0);
    if (rc != BZ_OK)
        throw UnicodeError("bzip2 compression failed");
    out.resize(size);
    return out;
}

// Accepts several bzip2 streams one after another, with a fresh decompressor for each, and joins
// their output. Empty input gives empty text.
std::string bz2Decompress(std::string_view data)
{
    std::string out;
    out.resize(std::max<size_t>(data.size() * 6, 1 << 16));
    size_t produced = 0, consumed = 0;
    while (consumed < data.size()) {
        bz_stream bz{};
        if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
            throw UnicodeError("bzip2 initialisation failed");
        bz.next_in = const_cast<char*>(data.data() + consumed);
        bz.avail_in = static_cast<unsigned int>(data.size() - consumed);
        int rc;
        do {
            // The buffer may move when it grows, so next_out is worked out again from produced on
            // every pass.
            if (produced == out.size())
                out.resize(out.size() * 2);
            bz.next_out = out.data() + produced;
            bz.avail_out = static_cast<unsigned int>(out.size() - produced);
            rc = BZ2_bzDecompress(&bz);
            produced = out.size() - bz.avail_out;
        } while (rc == BZ_OK && (bz.avail_in > 0 || bz.avail_out == 0));
        // Input left over after the end of a stream is where the next one starts. Truncated data
        // leaves the inner loop with BZ_OK instead of BZ_STREAM_END and is rejected below.
        consumed = data.size() - bz.avail_in;
        BZ2_bzDecompressEnd(&bz);
        if (rc != BZ_STREAM_END)
            throw UnicodeError("damaged bzip2 data");
    }
    out.resize(produced);
    return out;
}

// ---------------------------------------------------------------- build mode

void buildUcdFile(const std::string& source, const std::string& output)
{
    // A directory is read as text files and a ".zip" by its first member; any other path is taken
    // as XML. The output is compressed only when its name ends in ".bz2".
    UcdSource src = fs::is_directory(source)             ? readUcdTextFiles(source)
                    : inkstave::endsWith(source, ".zip") ? readUcdZip(source)
                                                         : readUcdXml(inkstave::readFileBytes(source));
    std::string blob = serialiseUcd(src);
    if (inkstave::endsWith(output, ".bz2"))
        blob = bz2Compress(blob);
    inkstave::writeFileAtomic(output, blob);
}

} // namespace qs
