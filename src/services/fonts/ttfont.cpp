/*
 * Opens font files or font bytes and gathers their names, Graphite and OpenType features,
 * languages and metrics, and answers questions about characters and glyphs through FreeType. The
 * open functions fill a TTFont by readfont, which walks the table directory and hands the tables
 * to the specialised readers. Names must be read first, because feature labels and tooltips are
 * resolved through them. Fonts opened by family or by file enter a process-wide registry under its
 * own mutex. Table reading and FreeType use are guarded by two further mutexes per font, and the
 * FreeType face is opened at the first question that needs it.
 */
#include "services/fonts/ttfont.h"

#include "services/fonts/fontcache.h"
#include "services/fonts/ottables.h"
#include "services/serviceserror.h"
#include "services/utils.h"

#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/logging.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unicode/uchar.h>

#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace qs {

// ---- file source --------------------------------------------------------

FileFontSource::FileFontSource(const std::string& path) : path_(path), in_(path, std::ios::binary)
{
    // The three checks here leave an object whose size_ is known, which read relies on for its
    // bounds.
    if (!in_)
        throw ServicesError("cannot open font file " + path);
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    if (end < 0)
        throw ServicesError("cannot read font file " + path);
    size_ = static_cast<std::uint64_t>(end);
}

FontBytes FileFontSource::read(std::uint64_t off, std::uint64_t len, const std::string& what)
{
    // The order of the two tests matters: once off <= size_ holds, size_ - off cannot wrap,
    // whereas off + len could overflow. With size 100, off 90 and len 20, 20 > 10 throws. This
    // also happens before the buffer is allocated, so a huge length in a font cannot ask for huge
    // memory.
    if (off > size_ || len > size_ - off)
        throw FontFormatError(path_ + ": " + what + " lies outside the file (" + std::to_string(len) + " bytes at " +
                              std::to_string(off) + ", file has " + std::to_string(size_) + ")");
    std::string buf(len, '\0');
    // A failed earlier read leaves the stream's error flags set, and seekg would then fail as
    // well.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(off));
    if (len && !in_.read(buf.data(), static_cast<std::streamsize>(len)))
        throw ServicesError(path_ + ": cannot read " + what);
    return FontBytes(std::move(buf), path_ + ": " + what);
}

// ---- helpers -------------------------------------------------------------

namespace {

// Turns big-endian UTF-16, as name tables store it, into UTF-8. Unpaired surrogates become the
// replacement character, and an odd last byte is dropped.
std::string utf16beToUtf8(std::string_view b)
{
    std::string out;
    out.reserve(b.size());
    auto unit = [&](std::size_t i) {
        return static_cast<char32_t>((static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]));
    };
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of i skips the low half just used.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // Only the high half is replaced; the following unit is read again in the next
                // round, as it may be a valid character.
                c = inkstave::kReplacementChar;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = inkstave::kReplacementChar;
        }
        inkstave::appendUtf8(out, c);
    }
    return out;
}

// Guards registry(). It must be held for each access to the map but not while a font is read, so
// that a slow file does not block other lookups.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

// Maps "family|style" to the shared font. A font may sit under two keys, the names asked for and
// the names found in the file. The map holds shared pointers, so registered fonts stay alive with
// it.
std::map<std::string, TTFont::Ptr>& registry()
{
    static std::map<std::string, TTFont::Ptr> r;
    return r;
}

} // namespace

// Owns the FreeType handles of one font. The face is released before the library, because
// FT_Done_FreeType destroys the faces that are still open and the face handle would then dangle.
struct TTFont::Ft {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool unicode = false;
    ~Ft()
    {
        if (face)
            FT_Done_Face(face);
        if (lib)
            FT_Done_FreeType(lib);
    }
};

// Defined here because destroying ft_ needs the complete Ft type.
TTFont::~TTFont() = default;

// Small numbers are written in decimal and larger ones as tag characters: 1024 gives "1024",
// 0x6B65726E gives "kern". Zero bytes are left out, so a zero-padded tag comes out shorter, while
// padding spaces stay. The result is sanitised because the bytes come straight from the font.
std::string TTFont::num2tag(std::uint32_t n)
{
    if (n < 0x200000)
        return std::to_string(n);
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((n >> shift) & 0xFF);
        if (c != '\0')
            s += c;
    }
    return inkstave::sanitizeUtf8(s);
}

// Gives style names one spelling so they can be compared and used in registry keys. "semi-bold
// ITALIC" becomes "Semi-Bold Italic": a letter after a non-letter is raised, the others are
// lowered, and runs of blanks shrink to one.
std::string TTFont::normaliseStyle(std::string_view style)
{
    std::vector<std::string> words;
    for (const auto& w : inkstave::splitWs(style)) {
        std::string out;
        bool inLetters = false;
        std::size_t i = 0;
        while (i < w.size()) {
            char32_t c = inkstave::decodeUtf8(w, i);
            if (u_isalpha(static_cast<UChar32>(c))) {
                c = static_cast<char32_t>(inLetters ? u_tolower(static_cast<UChar32>(c))
                                                    : u_toupper(static_cast<UChar32>(c)));
                inLetters = true;
            } else {
                inLetters = false;
            }
            inkstave::appendUtf8(out, c);
        }
        words.push_back(out);
    }
    std::string res = inkstave::join(words, " ");
    // Only a style that is "Regular" as a whole becomes empty; in "Regular Condensed" the word
    // stays.
    return res == "Regular" ? std::string() : res;
}

// ---- construction and the shared registry --------------------------------

TTFont::Ptr TTFont::open(const std::string& family, const std::string& style)
{
    // The key uses the style exactly as asked, not normalised, so different spellings have their
    // own entries.
    const std::string key = family + "|" + style;
    {
        std::lock_guard lk(registryMutex());
        if (auto it = registry().find(key); it != registry().end())
            return it->second;
    }
    // The font is read without the registry lock. Two threads may therefore read the same font at
    // once; emplace in register_ keeps the first, and the lookup at the end hands both callers
    // that one.
    Ptr f(new TTFont());
    f->family = f->askedFamily_ = family;
    f->style = f->askedStyle_ = style;
    // When the cache has no such font, the object is still registered, with no filename and
    // nothing read. Callers tell this case by the empty filename.
    if (auto path = getfontcache().get(family, style)) {
        f->filename = *path;
        f->readfont();
    }
    f->register_(f, key);
    std::lock_guard lk(registryMutex());
    return registry().at(key);
}

TTFont::Ptr TTFont::openFile(const std::string& filename, std::optional<int> ttcindex)
{
    Ptr f(new TTFont());
    f->filename = filename;
    f->readfont(false, ttcindex);
    // Registered under the names found in the file. If that key is already taken the older entry
    // stays, yet the caller still gets the font just read.
    f->register_(f, "");
    return f;
}

std::unique_ptr<TTFont> TTFont::fromBytes(std::string bytes, const std::string& family, std::optional<int> ttcindex)
{
    std::unique_ptr<TTFont> f(new TTFont());
    f->family = f->askedFamily_ = family;
    // Must be set before readfont, because source() picks the memory source when there is one.
    // Such a font does not enter the registry and belongs to the caller alone.
    f->memory_ = std::make_unique<MemoryFontSource>(std::move(bytes));
    f->readfont(false, ttcindex);
    return f;
}

void TTFont::register_(const Ptr& self, const std::string& askedKey)
{
    std::lock_guard lk(registryMutex());
    // emplace does not replace an existing entry, so pointers handed out earlier and later lookups
    // keep meaning the same font.
    registry().emplace(family + "|" + style, self);
    if (!askedKey.empty())
        registry().emplace(askedKey, self);
}

// ---- reading -------------------------------------------------------------

FontSource& TTFont::source()
{
    if (memory_)
        return *memory_;
    // The file is opened on first use and kept for the following tables; readfont closes it again
    // when it ends. A filename must be set here.
    if (!openSource_)
        openSource_ = std::make_unique<FileFontSource>(*filename);
    return *openSource_;
}

TTFont::Directory TTFont::readDirectory(FontSource& src, std::uint64_t at)
{
    const FontBytes head = src.read(at, 12, "font header");
    const unsigned n = head.u16(4);
    const FontBytes recs = src.read(at + 12, std::uint64_t(n) * 16, "table directory");
    Directory dir;
    for (unsigned i = 0; i < n; ++i) {
        const std::string_view tag = recs.bytes(i * 16, 4);
        bool ascii = true;
        for (char c : tag)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // Tags with bytes outside ASCII are skipped, so the keys are plain text and can go into
        // messages. If a tag occurs twice, the later record wins.
        if (!ascii)
            continue;
        dir[std::string(tag)] = Table{recs.u32(i * 16 + 8), recs.u32(i * 16 + 12)};
    }
    return dir;
}

std::map<int, std::string> TTFont::readNames(FontSource& src, const Directory& dir)
{
    std::map<int, std::string> out;
    auto it = dir.find("name");
    if (it == dir.end())
        return out;
    const FontBytes t = src.read(it->second.offset, it->second.length, "name table");
    const unsigned count = t.u16(2);
    const unsigned storage = t.u16(4);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t r = 6 + std::uint64_t(i) * 12;
        const unsigned platform = t.u16(r), encoding = t.u16(r + 2), language = t.u16(r + 4);
        const int nameId = t.u16(r + 6);
        const unsigned len = t.u16(r + 8), off = t.u16(r + 10);
        // Keeps Unicode-platform names with language 0 and Windows names in US English, whose text
        // is UTF-16. If several kept records share an id, the last one in the table wins.
        const bool keep = (platform == 0 && language == 0) ||
                          (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10) && language == 0x409);
        // The string offset counts from the storage area, which itself counts from the start of
        // the name table.
        if (keep)
            out[nameId] = utf16beToUtf8(t.bytes(std::uint64_t(storage) + off, len));
    }
    return out;
}

// Limits the total work of one readfont call. Counts and offsets in a font can point many entries
// at the same bytes, so a small file could otherwise demand a very long run.
void TTFont::spend()
{
    if (budget_ == 0)
        throw FontFormatError("font tables refer to more entries than the file can hold");
    --budget_;
}

// Expects the tag to be in tables_; callers check has() first, otherwise at() throws
// std::out_of_range.
FontBytes TTFont::table(const std::string& tag)
{
    const Table& t = tables_.at(tag);
    return source().read(t.offset, t.length, "table " + tag);
}

std::string TTFont::nameOr(int id, const std::string& fallback) const
{
    auto it = names.find(id);
    return it == names.end() ? fallback : it->second;
}

// Fills the font from its source, replacing names and features from an earlier reading. An object
// with neither bytes nor filename is left as it is and counts as success. Without ttcindex, a
// collection is searched for the family asked for.
bool TTFont::readfont(bool withglyphs, std::optional<int> ttcindex)
{
    std::lock_guard lk(readMutex_);
    // Closes the font file on each way out, exceptions included, so that registered fonts do not
    // hold files open. It is declared after the lock and thus runs while the lock is still held.
    struct Closer {
        TTFont* f;
        ~Closer() { f->openSource_.reset(); }
    } closer{this};
    if (!memory_ && !filename)
        return true;
    FontSource& src = source();
    // The budget is the source size plus 1048576 steps, so a 1000-byte font may spend 1049576
    // before spend() throws.
    budget_ = src.size() + (std::uint64_t(1) << 20);
    tables_.clear();
    const FontBytes head = src.read(0, 12, "font header");
    if (head.bytes(0, 4) == "ttcf") {
        const std::uint32_t nfaces = head.u32(8);
        // Checked in 64 bits, since a 32-bit product could wrap and let a false count through.
        if (std::uint64_t(nfaces) * 4 > src.size())
            throw FontFormatError("collection claims " + std::to_string(nfaces) + " faces, more than the file holds");
        const FontBytes offs = src.read(12, std::uint64_t(nfaces) * 4, "collection face offsets");
        bool found = false;
        // An explicit index is binding: one outside the collection throws instead of falling back
        // to another face.
        if (ttcindex) {
            if (*ttcindex < 0 || std::uint32_t(*ttcindex) >= nfaces)
                throw FontFormatError("collection has no face " + std::to_string(*ttcindex));
            tables_ = readDirectory(src, offs.u32(std::uint64_t(*ttcindex) * 4));
            names = readNames(src, tables_);
            faceIndex_ = *ttcindex;
            found = true;
        } else {
            std::unordered_set<std::uint32_t> seen;
            for (std::uint32_t i = 0; i < nfaces && !found; ++i) {
                const std::uint32_t at = offs.u32(std::uint64_t(i) * 4);
                // Faces may share one directory offset; looking at it again would give the same
                // names.
                if (!seen.insert(at).second)
                    continue;
                Directory dir = readDirectory(src, at);
                auto nm = readNames(src, dir);
                auto id1 = nm.find(1);
                // Matches the family name only, not the style, so the first face of that family is
                // taken. tables_, names and faceIndex_ are set together because FreeType must
                // later open the same face.
                if (!askedFamily_.empty() && id1 != nm.end() && id1->second == askedFamily_) {
                    tables_ = std::move(dir);
                    names = std::move(nm);
                    faceIndex_ = static_cast<int>(i);
                    found = true;
                }
            }
        }
        if (!found) { // no face of the family asked for: the first face
            if (nfaces == 0)
                throw FontFormatError("collection has no faces");
            tables_ = readDirectory(src, offs.u32(0));
            names = readNames(src, tables_);
            faceIndex_ = 0;
        }
    } else {
        tables_ = readDirectory(src, 0);
        names = readNames(src, tables_);
    }
    // This must come before the feature readers, because makeTooltip puts family into its markup.
    family = nameOr(1, askedFamily_);
    if (family.empty() && filename) { // a nameless file: its base name
        std::string base = *filename;
        base = base.substr(base.find_last_of('/') + 1);
        // For "/fonts/Some.Face.ttf" this gives "Some.Face": only the last extension is cut off.
        family = base.substr(0, base.rfind('.'));
    }
    style = normaliseStyle(nameOr(2, askedStyle_));

    // The readers below add to these containers, so leftovers from an earlier reading would mix
    // with the new entries.
    feats.clear(), featnames.clear(), featvals.clear(), featvalnames.clear(), featdefaults.clear();
    grLangs.clear(), langfeats.clear(), otFeats.clear(), otVals.clear(), tipFeats.clear(), otLangs.clear();
    if (has("Feat"))
        readFeat();
    if (has("Sill"))
        readSill();
    // GSUB goes before GPOS, so for a feature in both tables the entry from GPOS is the one that
    // remains.
    for (const char* t : {"GSUB", "GPOS"})
        if (has(t))
            readOTFeatures(t);
    for (const char* t : {"GSUB", "GPOS"})
        if (has(t))
            readOTLangs(t);
    readMetrics(withglyphs);
    isGraphite = has("Silf");
    return true;
}

void TTFont::readFeat()
{
    const FontBytes t = table("Feat");
    const unsigned version = t.u16(0);
    const unsigned n = t.u16(4);
    // From version 2 on, ids have 32 bits instead of 16 and the records grow from 12 to 16 bytes,
    // which moves the other fields.
    const unsigned recSize = version >= 2 ? 16 : 12;
    for (unsigned i = 0; i < n; ++i) {
        spend();
        const std::uint64_t r = 12 + std::uint64_t(i) * recSize;
        std::uint32_t id;
        unsigned nsettings, label;
        std::uint32_t settings;
        if (version >= 2) {
            id = t.u32(r), nsettings = t.u16(r + 4), settings = t.u32(r + 8), label = t.u16(r + 14);
        } else {
            id = t.u16(r), nsettings = t.u16(r + 2), settings = t.u32(r + 4), label = t.u16(r + 10);
        }
        // A feature without settings offers no choice and is left out.
        if (nsettings == 0)
            continue;
        const std::string key = num2tag(id);
        const std::string name = nameOr(static_cast<int>(label), "");
        feats[key] = name;
        // The reverse maps hold one entry per label, so of two features or settings with the same
        // label the later one is found.
        featnames[name] = key;
        auto& vals = featvals[key];
        auto& valnames = featvalnames[key];
        for (unsigned k = 0; k < nsettings; ++k) {
            spend();
            const std::uint64_t s = std::uint64_t(settings) + std::uint64_t(k) * 4;
            const int value = t.u16(s);
            const std::string vname = nameOr(t.u16(s + 2), "");
            vals[value] = vname;
            valnames[vname] = value;
            // The first setting listed is taken as the feature's default, whatever its value.
            if (k == 0)
                featdefaults[key] = value;
        }
    }
}

void TTFont::readSill()
{
    const FontBytes t = table("Sill");
    const unsigned n = t.u16(4);
    for (unsigned i = 0; i < n; ++i) {
        spend();
        const std::uint64_t r = 12 + std::uint64_t(i) * 8;
        const std::string code = num2tag(t.u32(r));
        const unsigned nsettings = t.u16(r + 4), offset = t.u16(r + 6);
        grLangs.insert(code);
        // Creates the entry even when the language has no settings, so a language in grLangs also
        // has a langfeats entry.
        auto& lf = langfeats[code];
        for (unsigned k = 0; k < nsettings; ++k) {
            spend();
            const std::uint64_t s = std::uint64_t(offset) + std::uint64_t(k) * 8;
            lf[num2tag(t.u32(s))] = t.u16(s + 4);
        }
    }
}

std::string TTFont::makeTooltip(const std::string& tag, int tipId, int sampleId, int n) const
{
    if (tipId == 0 && sampleId == 0)
        return {};
    std::string res = nameOr(tipId, "");
    auto sample = names.find(sampleId);
    if (sample != names.end()) {
        if (!res.empty())
            res += "\n";
        // The samples run from 0 to shown inclusive. With n = 3 and a large enough limit there are
        // four, joined by " -> "; a larger n is cut so that at most kMaxTooltipSamples appear.
        const int shown = std::min(n, kMaxTooltipSamples - 1);
        for (int i = 0; i <= shown; ++i) {
            if (i)
                res += " -> ";
            // The texts come from the font and land in markup, so they go through htmlprotect
            // first.
            res += "<span font_family=\"" + htmlprotect(family) + "\" font_features=\"" + htmlprotect(tag) + "=" +
                   std::to_string(i) + "\">" + htmlprotect(sample->second) + "</span>";
        }
    }
    return res;
}

void TTFont::readOTFeatures(const std::string& tag)
{
    const FontBytes t = table(tag);
    const std::uint64_t list = t.u16(6);
    const unsigned n = t.u16(list);
    for (unsigned i = 0; i < n; ++i) {
        spend();
        const std::uint64_t r = list + 2 + std::uint64_t(i) * 6;
        const std::string ftag = num2tag(t.u32(r));
        if (OTInternalFeats().count(ftag))
            continue;
        // Feature offsets count from the start of the feature list, and the parameter offset in
        // turn from the feature table. A parameter offset of 0 means there are none.
        const std::uint64_t feature = list + t.u16(r + 4);
        const unsigned params = t.u16(feature);
        if (params != 0 && inkstave::startsWith(ftag, "cv")) {
            const std::uint64_t p = feature + params;
            const int label = t.u16(p + 2), tip = t.u16(p + 4), sample = t.u16(p + 6);
            const int count = t.u16(p + 8), first = t.u16(p + 10);
            otFeats[ftag] = nameOr(label, ftag);
            tipFeats[ftag] = makeTooltip(ftag, tip, sample, count);
            auto& vals = otVals[ftag];
            // A tag can occur several times in the list or in both tables; clearing keeps values
            // of a longer earlier entry from lingering.
            vals.clear();
            vals[0] = "Off";
            // The value names have consecutive ids: with count 2 and first 300, value 1 takes name
            // 300 and value 2 name 301. Value 0 is "Off".
            for (int k = 1; k <= count; ++k, spend())
                vals[k] = nameOr(first + k - 1, std::to_string(k - 1));
        } else if (params != 0 && inkstave::startsWith(ftag, "ss")) {
            otFeats[ftag] = nameOr(t.u16(feature + params + 2), ftag);
            tipFeats[ftag] = "";
        } else {
            auto it = OTFeatNames().find(ftag);
            otFeats[ftag] = it == OTFeatNames().end() ? ftag : it->second;
        }
    }
}

void TTFont::readOTLangs(const std::string& tag)
{
    const FontBytes t = table(tag);
    const std::uint64_t list = t.u16(4);
    const unsigned n = t.u16(list);
    // Starts from the languages already found, so the GPOS pass appends only new codes and the
    // order of first appearance is kept.
    std::set<std::string> have(otLangs.begin(), otLangs.end());
    auto add = [&](const std::string& code) {
        if (have.insert(code).second)
            otLangs.push_back(code);
    };
    std::unordered_set<std::uint64_t> seenScripts;
    for (unsigned i = 0; i < n; ++i) {
        spend();
        const std::uint64_t r = list + 2 + std::uint64_t(i) * 6;
        const std::uint64_t script = list + t.u16(r + 4);
        if (!seenScripts.insert(script).second)
            continue; // the same script table again adds nothing new
        const unsigned nlang = t.u16(script + 2);
        for (unsigned k = 0; k < nlang; ++k) {
            spend();
            std::string ltag = num2tag(t.u32(script + 4 + std::uint64_t(k) * 6));
            // Removes the padding, as the language table has tags without it: "ENG " becomes
            // "ENG". For a tag of blanks alone npos + 1 wraps to 0 and the text becomes empty.
            ltag.erase(ltag.find_last_not_of(' ') + 1);
            auto it = OTToLangs().find(ltag);
            if (it == OTToLangs().end()) {
                // A tag with no ISO code is kept in the "hbot-" form instead of being lost.
                add("hbot-" + ltag);
            } else {
                for (const auto& code : it->second)
                    add(code);
            }
        }
    }
}

void TTFont::readMetrics(bool withglyphs)
{
    if (!has("hhea") || !has("head"))
        throw FontFormatError((filename ? *filename : std::string("font")) + ": no " + (has("hhea") ? "head" : "hhea") +
                              " table");
    const FontBytes hhea = table("hhea");
    ascent = hhea.u16(4);
    descent = hhea.s16(6);
    numHMetrics_ = hhea.u16(34);
    // The head table is read only while upem is still 1; later calls keep the value and locFormat_
    // found then.
    if (upem == 1) {
        const FontBytes head = table("head");
        const int u = head.u16(18);
        if (u == 0)
            throw FontFormatError("head table: units per em is 0");
        locFormat_ = head.s16(50);
        upem = u;
    }
    if (numGlyphs_ < 0 && has("maxp"))
        numGlyphs_ = table("maxp").u16(4);
    if (!withglyphs)
        return;
    if (!hmtxRead_ && has("hmtx")) {
        const FontBytes hmtx = table("hmtx");
        // The flags hmtxRead_ and glyfRead_ are set after their loops have finished, so a reading
        // that throws midway is done afresh next time.
        advances.clear();
        for (int i = 0; i < numHMetrics_; ++i)
            advances.push_back(hmtx.u16(std::uint64_t(i) * 4));
        hmtxRead_ = true;
    }
    if (!glyfRead_ && has("loca") && has("glyf")) {
        if (numGlyphs_ < 0)
            throw FontFormatError("glyph data without a maxp table");
        const FontBytes loca = table("loca");
        const FontBytes glyf = table("glyf");
        std::vector<std::array<int, 4>> boxes;
        boxes.reserve(numGlyphs_);
        auto offset = [&](int i) -> std::uint64_t {
            // The short format stores half the offset, so a stored 50 means byte 100; the long
            // format stores the offset itself.
            return locFormat_ == 0 ? std::uint64_t(loca.u16(std::uint64_t(i) * 2)) * 2 : loca.u32(std::uint64_t(i) * 4);
        };
        std::uint64_t at = offset(0);
        for (int g = 0; g < numGlyphs_; ++g) {
            // A glyph ends where the next begins, so loca is read up to index numGlyphs_, one past
            // the last glyph.
            const std::uint64_t next = offset(g + 1);
            if (next == at) {
                boxes.push_back({0, 0, 0, 0}); // an empty glyph has no outline header
            } else {
                // The box follows the two-byte contour count: smallest x and y, then largest x and
                // y, in font units.
                boxes.push_back({glyf.s16(at + 2), glyf.s16(at + 4), glyf.s16(at + 6), glyf.s16(at + 8)});
            }
            at = next;
        }
        // The boxes are collected apart and moved in at the end, so a throw in the loop leaves
        // glyphs unchanged.
        glyphs = std::move(boxes);
        glyfRead_ = true;
    }
}

// ---- character map through FreeType ---------------------------------------

TTFont::Ft& TTFont::ft()
{
    if (ft_)
        return *ft_;
    auto f = std::make_unique<Ft>();
    if (FT_Init_FreeType(&f->lib) == 0) {
        FT_Error err = 1;
        // FreeType does not copy the buffer, so the bytes in memory_ must stay in place as long as
        // the face is open.
        if (memory_)
            err = FT_New_Memory_Face(f->lib, reinterpret_cast<const FT_Byte*>(memory_->data().data()),
                                     static_cast<FT_Long>(memory_->data().size()), faceIndex_, &f->face);
        else if (filename)
            err = FT_New_Face(f->lib, filename->c_str(), faceIndex_, &f->face);
        if (err)
            f->face = nullptr;
        else
            f->unicode = FT_Select_Charmap(f->face, FT_ENCODING_UNICODE) == 0;
    }
    ft_ = std::move(f);
    return *ft_;
}

// Returns the characters of text that the font has no glyph for, in order and with repeats; an
// empty result means full coverage. Control characters and the space are ignored. Without a face
// or Unicode map the rest counts as not covered, so "a b" gives "ab".
std::string TTFont::testcmap(std::string_view text)
{
    std::lock_guard lk(ftMutex_);
    Ft& f = ft();
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = inkstave::decodeUtf8(text, i);
        if (c <= 0x20)
            continue;
        if (!f.face || !f.unicode || FT_Get_Char_Index(f.face, c) == 0)
            out.append(text.substr(start, i - start));
    }
    return out;
}

// Tells whether glyph 0, shown for characters the font lacks, leaves visible marks. No value means
// that this cannot be told, which callers must keep apart from false.
std::optional<bool> TTFont::drawsNotdef()
{
    std::lock_guard lk(ftMutex_);
    Ft& f = ft();
    // Loading unscaled spares setting a size first, and counting contours needs none. The load
    // overwrites the face's one glyph slot, hence the lock.
    if (!f.face || FT_Load_Glyph(f.face, 0, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return std::nullopt;
    const FT_GlyphSlot g = f.face->glyph;
    if (g->format == FT_GLYPH_FORMAT_OUTLINE)
        return g->outline.n_contours > 0;
    if (g->format == FT_GLYPH_FORMAT_BITMAP)
        return g->bitmap.width > 0 && g->bitmap.rows > 0;
    return std::nullopt;
}

TTFont::Ptr TTFont::openByFullName(const std::string& logName)
{
    // (without the features a log may give after a colon; a font given by
    // its file is in brackets)
    const std::string name(inkstave::trim(logName.substr(0, logName.find(':'))));
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        std::error_code ec;
        const std::string file = name.substr(1, name.size() - 2);
        if (!fs::is_regular_file(file, ec))
            return nullptr;
        try {
            return openFile(file);
        } catch (const std::exception& e) {
            QS_LOG(logging::named<"fonts">(), logging::DEBUG) << "Font " << file << " not read: " << e.what();
            return nullptr;
        }
    }
    // The longest family the name begins with; the rest is the style.
    std::string family;
    getfontcache().wait();
    // For "Noto Serif SemiBold" with families "Noto" and "Noto Serif" the longer one wins and
    // "SemiBold" is left as the style. The added blank makes sure that a family matches whole
    // words only.
    for (const auto& [fam, styles] : getfontcache().cache())
        if (fam.size() > family.size() && (name == fam || inkstave::startsWith(name, fam + " ")))
            family = fam;
    if (family.empty())
        return nullptr;
    const std::string style(inkstave::trim(name.substr(family.size())));
    // Asked before open, which would otherwise register an unread font under this name.
    if (!getfontcache().get(family, style))
        return nullptr;
    try {
        Ptr f = open(family, style);
        // The registry may hold an entry made while the cache did not know the font; without a
        // filename it is of no use here.
        return f && f->filename ? f : nullptr;
    } catch (const std::exception& e) {
        QS_LOG(logging::named<"fonts">(), logging::DEBUG) << "Font " << name << " not read: " << e.what();
        return nullptr;
    }
}

std::set<unsigned> TTFont::getgids(const std::set<char32_t>& codepoints, const std::set<std::string>& glyphnames,
                                   const std::set<unsigned>& gids)
{
    std::lock_guard lk(ftMutex_);
    // The given ids are returned unchecked along with those found, and they are the whole result
    // when no face could be opened.
    std::set<unsigned> out = gids;
    Ft& f = ft();
    if (!f.face)
        return out;
    if (f.unicode)
        for (char32_t c : codepoints)
            if (const FT_UInt g = FT_Get_Char_Index(f.face, c))
                out.insert(g);
    if (FT_HAS_GLYPH_NAMES(f.face))
        for (const auto& n : glyphnames) {
            const FT_UInt g = FT_Get_Name_Index(f.face, n.c_str());
            // FreeType answers 0 both for an unknown name and for glyph 0, so 0 is accepted only
            // when ".notdef" itself was asked for.
            if (g != 0 || n == ".notdef")
                out.insert(g);
        }
    return out;
}

} // namespace qs
