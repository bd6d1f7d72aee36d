/*
 * Loads what is known about one project folder and fills the gaps by looking at its book files.
 * The constructor does the work in a fixed order: settings file, books present, language data,
 * inferred values, book names, versification, and last the collation and reference environment
 * built from them. Values live in settings_, which later steps both read and extend. Lesser faults
 * are collected through note, while an unreadable main settings file makes construction fail. When
 * a guid had to be made, saveme tells the caller to keep it with saveAs.
 */
#include "core/projectsettings.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/fileio.h"
#include "services/files/textfile.h"
#include "services/logging.h"
#include "services/utils.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

namespace fs = std::filesystem;

namespace qs {

namespace {

// A project's XML file as the editing application may leave it: control
// characters (other than tab and line ends), which XML does not allow and
// no name or setting holds, are left out of an 8-bit file before it is read
// (a UTF-16 or UTF-32 file is read as it stands); how many, is said.
std::unique_ptr<XmlNode> parseProjectXml(const fs::path& file, std::string* dropped)
{
    std::string bytes = readFileBytes(file);
    // Wide text shows itself in its first two bytes, by a byte-order mark or by a NUL, as in 3C 00
    // for an opening bracket. Removing control bytes from such a file would take away halves of
    // its characters.
    const bool wide = bytes.size() >= 2 &&
                      (bytes[0] == '\0' || bytes[1] == '\0' ||
                       (static_cast<unsigned char>(bytes[0]) >= 0xFE && static_cast<unsigned char>(bytes[1]) >= 0xFE));
    if (!wide) {
        const auto n = std::erase_if(bytes, [](char c) {
            const auto u = static_cast<unsigned char>(c);
            // Working byte by byte does no harm to UTF-8, where the bytes of multi-byte characters
            // are all 0x80 or above.
            return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
        });
        if (n > 0 && dropped)
            *dropped = file.string() + ": " + std::to_string(n) +
                       " control character(s) that no name or setting can hold were left out";
    }
    return parseXml(bytes, file.string());
}

// Reference-environment attribute -> settings key.
const std::pair<const char*, const char*> kRefSepKeys[] = {
    {"booksep", "BookSequenceSeparator"},
    {"chapsep", "ChapterNumberSeparator"},
    {"cvsep", "ChapterVerseSeparator"},
    {"rangemk", "RangeIndicator"},
};

// Versification number -> file stem.
const char* const kVersifications[] = {"", "", "lxx", "vul", "eng", "rsc", "rso"};

// get_ldml replaces {length} and {num} before the path is searched.
const char* const kLdmlMonthPath = "dates/calendars/calendar[@type=\"gregorian\"]/months/"
                                   "monthContext[@type=\"format\"]/monthWidth[@type=\"{length}\"]/"
                                   "month[@type=\"{num}\"]";
const char* const kLdmlDayPath = "dates/calendars/calendar[@type=\"gregorian\"]/days/"
                                 "dayContext[@type=\"format\"]/dayWidth[@type=\"{length}\"]/"
                                 "day[@type=\"{num}\"]";
// Days are looked up under these names themselves, so their order does not matter. Months are
// looked up by number, worked out from the position in the list below, so that order must stay.
const char* const kLdmlDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kLdmlMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

std::string ldmlLength(std::string_view letter)
{
    if (letter == "a")
        return "short";
    if (letter == "l")
        return "wide";
    return "abbreviated";
}

// No dot is asked for, so ".usfm" files pass as well as ".SFM" ones.
bool endsWithSfm(std::string_view name)
{
    return name.size() >= 3 && inkstave::asciiLower(name.substr(name.size() - 3)) == "sfm";
}

bool isFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// UTF-8 text with undecodable bytes dropped.
std::string dropInvalidUtf8(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t cp = inkstave::decodeUtf8(s, i);
        // U+FFFD may stand for bytes that could not be decoded or be really written in the text.
        // The source bytes tell the two apart, and only the written one is kept.
        if (cp == 0xFFFD && s.substr(start, 3) != "\xEF\xBF\xBD")
            continue;
        out.append(s.substr(start, i - start));
    }
    return out;
}

// The first line of a book file. Read as UTF-8 with undecodable bytes
// dropped; a file that starts with a UTF-16 byte-order mark or holds NUL
// bytes at its start is read as UTF-16 instead, so that UTF-16 projects
// without settings still show their books.
std::string firstLine(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // One block is enough for an id line. A shorter file makes read fail at its end, but gcount
    // still tells how many bytes arrived.
    std::string buf(4096, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    std::string text;
    bool utf16 =
        (buf.size() >= 2 && ((buf[0] == '\xFF' && buf[1] == '\xFE') || (buf[0] == '\xFE' && buf[1] == '\xFF'))) ||
        buf.substr(0, 64).find('\0') != std::string::npos;
    if (utf16) {
        // UTF-16 comes in units of two bytes, so an odd last byte is cut off: 4095 bytes become
        // 4094.
        std::string even = buf.substr(0, buf.size() & ~std::size_t(1));
        // Cut before a trailing high surrogate, whose pair was cut off.
        for (int tries = 0; tries < 2 && !even.empty(); ++tries) {
            try {
                text = decodeText(even, "UTF-16");
                break;
            } catch (const std::exception&) {
                even.resize(even.size() - 2);
            }
        }
    } else {
        text = dropInvalidUtf8(buf);
    }
    auto eol = text.find_first_of("\r\n");
    return eol == std::string::npos ? text : text.substr(0, eol);
}

// Uses ICU because book names may hold letters outside ASCII, which a byte-wise conversion would
// leave as they are.
std::string lowerText(std::string_view s)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

} // namespace

// Turns colons into hyphens and drops each hyphen that is followed by another or ends the code, so
// empty parts vanish: "en::US:" becomes "en--US-" and then "en-US".
std::string ldmlLangId(std::string_view isocode)
{
    std::string s = inkstave::replaceAll(isocode, ":", "-");
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-' && (i + 1 == s.size() || s[i + 1] == '-'))
            continue;
        out += s[i];
    }
    return out;
}

std::string newGuid()
{
    // A version 1 UUID: 60-bit count of 100 ns since 1582-10-15, a random
    // clock sequence and a random node with the multicast bit set.
    static std::mutex mtx;
    // Shared by all callers, which is why the lock is taken before last and rng are used.
    static unsigned long long last = 0;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(mtx);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give the ticks; the constant moves the start from the system
    // clock's 1970 to 1582.
    unsigned long long t =
        static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
        0x01B21DD213814000ULL;
    // Two calls within one tick, or a clock set back, would repeat a time; counting on from the
    // last one keeps the times of this process distinct.
    if (t <= last)
        t = last + 1;
    last = t;
    unsigned long long clockseq = rng() & 0x3FFF;
    unsigned long long node = (rng() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
    unsigned long long timeLow = t & 0xFFFFFFFFULL;
    unsigned long long timeMid = (t >> 32) & 0xFFFF;
    // The upper 12 bits of the time with the version digit 1 in front. In the same way 0x8000
    // below marks the variant before the clock sequence.
    unsigned long long timeHi = ((t >> 48) & 0x0FFF) | 0x1000;
    unsigned long long hi = (timeLow << 32) | (timeMid << 16) | timeHi;
    unsigned long long lo = ((0x8000 | clockseq) << 48) | node;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llX%016llX", hi, lo);
    std::string s(buf);
    // Leading zeros are dropped, so a guid can be shorter than 32 digits; it has no hyphens.
    // "00AB" at the start would become "AB".
    auto nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

// ---------------------------------------------------------------------------

void VersantoSettings::note(std::string msg)
{
    // Some steps run more than once while loading, set_versification for one, and would otherwise
    // report the same thing twice.
    if (std::find(problems.begin(), problems.end(), msg) == problems.end())
        problems.push_back(std::move(msg));
}

VersantoSettings::VersantoSettings(fs::path prjdir) : prjdir_(std::move(prjdir))
{
    fs::path settingsFile;
    for (const char* name : {"Settings.xml", "qsxSettings.xml"}) {
        if (isFile(prjdir_ / name)) {
            settingsFile = prjdir_ / name;
            break;
        }
    }
    if (!settingsFile.empty()) {
        // Not caught here: without readable main settings the object is not made, and ProjectList
        // records the folder as a problem. A fault in the program's own copy below is merely
        // noted.
        readSettingsFile(settingsFile);
        // A guid that the program had to make (the settings file had none,
        // or another project has the same) lives in its own copy and wins,
        // as it does when the project tree is scanned: the project keeps one
        // guid.
        if (settingsFile.filename() == "Settings.xml" && isFile(prjdir_ / "qsxSettings.xml")) {
            try {
                auto own = parseXmlFile(prjdir_ / "qsxSettings.xml");
                // Only the guid is taken from the copy; the other values keep coming from
                // Settings.xml.
                if (auto* g = own->find("Guid"); g && !g->text.empty())
                    settings_["Guid"] = Value(g->text);
            } catch (const ProjectXmlError& e) {
                note(e.what());
            }
        }
        if (settings_.count("FileNameBookNameForm") && !pattern())
            note(settingsFile.string() +
                 ": the book file-name pattern names other folders; the pattern is worked out from "
                 "the book files instead");
        calcbookspresent();
        // Must come before inferValues, which sets an empty DefaultFont when none is known. A font
        // named in the language data replaces the one from the settings file.
        read_ldml();
    }
    inferValues();
    fs::path bookNames = prjdir_ / "BookNames.xml";
    if (isFile(bookNames)) {
        read_bookNames(bookNames);
        hasLocalBookNames = true;
    } else {
        default_bookNames();
        hasLocalBookNames = false;
    }
    set_versification();
    // Made here rather than on first request: the object is then never
    // changed by a reader, so a print job's thread may read it freely.
    collation_ = find_ldml("collations/collation[@type=\"standard\"]/cr");
    // Comes last because it is built from the book names and separators gathered above and is not
    // rebuilt when those change later.
    refenv_ = makeRefEnvironment();
}

void VersantoSettings::readSettingsFile(const fs::path& file)
{
    std::string dropped;
    auto root = parseProjectXml(file, &dropped);
    if (!dropped.empty()) {
        note(dropped);
        QS_LOG(logging::getLogger("project"), logging::WARNING) << dropped;
    }
    for (const auto& child : root->children) {
        // An empty element keeps its key with an absent value, so get treats it as not set while
        // saveAs still writes it. Only the font size becomes a number; other values stay text, so
        // a value such as "007" keeps its zeros. Of repeated elements the last one wins.
        if (child->text.empty())
            settings_[child->name] = Value();
        else if (auto n = parseNumber(child->text); n && child->name == "DefaultFontSize")
            settings_[child->name] = Value(*n);
        else
            settings_[child->name] = Value(child->text);
    }
}

std::optional<std::string> VersantoSettings::get(std::string_view key) const
{
    auto it = settings_.find(key);
    if (it == settings_.end() || it->second.absent())
        return std::nullopt;
    return it->second.text();
}

std::string VersantoSettings::get(std::string_view key, std::string_view dflt) const
{
    auto v = get(key);
    return v ? *v : std::string(dflt);
}

// Differs from get for an empty element: that gives an absent value here, and only a key that is
// missing altogether throws.
const Value& VersantoSettings::operator[](std::string_view key) const
{
    auto it = settings_.find(key);
    if (it == settings_.end())
        throw std::out_of_range("project setting \"" + std::string(key) + "\" is not set in " + prjdir_.string());
    return it->second;
}

std::optional<VersantoSettings::Pattern> VersantoSettings::pattern() const
{
    auto form = get("FileNameBookNameForm");
    if (!form)
        return std::nullopt;
    Pattern p{get("FileNamePrePart", ""), *form, get("FileNamePostPart", "")};
    // The "x" in front lets an empty part through. The parts are checked singly here, and
    // fromPattern checks the joined name again.
    for (const std::string* part : {&p.pre, &p.form, &p.post})
        if (!isSafeId("x" + *part))
            return std::nullopt;
    return p;
}

std::string VersantoSettings::fromPattern(const Pattern& p, std::string_view bookid) const
{
    const auto& codes = bookTables().bookcodes;
    auto it = codes.find(bookid);
    std::string code = it == codes.end() ? "0" : it->second;
    // "MAT" and "41" are the placeholders for book id and book code. With the form "41MAT", the
    // post part "ABC.SFM" and a book GEN of code 01 the name becomes "01GENABC.SFM".
    std::string form = inkstave::replaceAll(inkstave::replaceAll(p.form, "MAT", bookid), "41", code);
    std::string name = p.pre + form + p.post;
    return isSafeId(name) ? name : std::string();
}

// A file actually found for the book comes first. A name worked out from the pattern may belong to
// a file that does not exist, so callers have to check; an empty string means that no name can be
// given.
std::string VersantoSettings::getBookFilename(std::string_view bookid) const
{
    auto it = bookmap.find(std::string(bookid));
    if (it != bookmap.end())
        return it->second;
    auto p = pattern();
    return p ? fromPattern(*p, bookid) : std::string();
}

std::optional<std::string> VersantoSettings::getABook(std::string_view bookid) const
{
    const auto& all = bookTables().allbooks;
    auto it = std::find(all.begin(), all.end(), bookid);
    // The search begins after the given book and does not wrap round to the start; an unknown id
    // searches from the first book.
    std::size_t start = it == all.end() ? 0 : static_cast<std::size_t>(it - all.begin()) + 1;
    for (std::size_t i = start; i < all.size(); ++i) {
        if (all[i] == "ZZZ")
            continue;
        std::string f = getBookFilename(all[i]);
        if (!f.empty() && isFile(prjdir_ / f))
            return all[i];
    }
    return std::nullopt;
}

// Level 0 is the long name, 1 the short one and 2 the abbreviation. An unknown book, a level
// outside this range or an empty name gives the id itself.
std::string VersantoSettings::getLocalBook(std::string_view bookid, int level) const
{
    auto it = bookStrs.find(std::string(bookid));
    if (it == bookStrs.end() || level < 0 || level > 2 || it->second[static_cast<std::size_t>(level)].empty())
        return std::string(bookid);
    return it->second[static_cast<std::size_t>(level)];
}

std::vector<std::string> VersantoSettings::listNames(bool files) const
{
    std::vector<std::string> names;
    // Throws when the folder cannot be listed, which is why inferValues tests for a directory
    // first.
    for (const auto& entry : fs::directory_iterator(prjdir_)) {
        std::error_code ec;
        if (files && !entry.is_regular_file(ec))
            continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the first file, in name order, that shows both where its book id stands and what surrounds
// it, and stores the three parts of the pattern in settings_. Later files are not compared with
// it.
bool VersantoSettings::inferPattern()
{
    const auto& all = bookTables().allbooks;
    for (const std::string& f : listNames(true)) {
        if (!endsWithSfm(f))
            continue;
        std::string book;
        std::size_t numpos = std::string::npos;
        for (std::size_t i = 0; i + 1 < f.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(f[i])) && std::isdigit(static_cast<unsigned char>(f[i + 1]))) {
                // The first pair of digits is read as a position in allbooks counted from 1, so 05
                // means index 4, and 00 means the last entry.
                int num = (f[i] - '0') * 10 + (f[i + 1] - '0');
                book = num == 0 ? all.back() : all[static_cast<std::size_t>(num - 1)];
                numpos = i;
                break;
            }
        }
        if (numpos == std::string::npos) {
            auto e = f.rfind('.');
            if (e == std::string::npos || e == 0)
                continue;
            // Without a digit pair, a book id is looked for in the name before the extension,
            // three characters at a time.
            for (std::size_t i = 0; i + 3 <= e; ++i) {
                std::string w = inkstave::asciiUpper(f.substr(i, 3));
                if (std::find(all.begin(), all.end(), w) != all.end()) {
                    book = w;
                    numpos = i;
                    break;
                }
            }
            if (book.empty())
                continue;
        }
        // A number alone is not enough: the file must also carry the id of that book, otherwise
        // its digits mean something else and the next file is tried.
        auto bookpos = inkstave::asciiUpper(f).find(book);
        if (bookpos == std::string::npos)
            continue;
        std::size_t s = std::min(bookpos, numpos);
        // The form spans both id and number, in either order. If 01 is GEN, "qx01GENa.sfm" has its
        // number at 2 and its id at 4, so s = 2 and e = 7, leaving "qx" in front and "a.sfm"
        // behind.
        std::size_t e = std::max(bookpos + 3, numpos + 2);
        std::string form = f.substr(s, e - s);
        // Both replacements keep the length, so the positions stay right. Without a number both
        // positions are equal, and "MAT" then overwrites the "41" just written, so this order is
        // needed.
        form.replace(numpos - s, 2, "41");
        form.replace(bookpos - s, 3, "MAT");
        settings_["FileNamePrePart"] = Value(f.substr(0, s));
        settings_["FileNameBookNameForm"] = Value(form);
        settings_["FileNamePostPart"] = Value(f.substr(e));
        return true;
    }
    return false;
}

// Sets only what is missing, except that forced works out the file-name pattern anew even when
// there is one.
void VersantoSettings::inferValues(bool forced)
{
    if (forced || (!pattern() && fs::is_directory(prjdir_)))
        inferPattern();
    if (!get("DefaultFont"))
        settings_["DefaultFont"] = Value(std::string());
    if (!get("Encoding"))
        settings_["Encoding"] = Value(65001);
    // Reached without a value when there was no settings file, since the constructor counts the
    // books itself only after reading one.
    if (!get("BooksPresent"))
        calcbookspresent(forced);
    // An absent guid is made in memory and saveme is set; nothing is written here.
    if (!get("Guid"))
        createGuid();
    set_versification();
}

// With a usable pattern, each known book is looked for under its expected name. Without one, or
// when inferred is set, the id line of every book file is read instead, which is slower but does
// not depend on file names.
void VersantoSettings::calcbookspresent(bool inferred, bool forced)
{
    const auto& tables = bookTables();
    bookmap.clear();
    std::string present(kBookSlots, '0');
    auto pat = inferred ? std::nullopt : pattern();
    if (pat) {
        bool found = false;
        for (std::size_t slot = 0; slot < tables.allbooks.size(); ++slot) {
            const std::string& id = tables.allbooks[slot];
            if (!tables.books.count(id))
                continue;
            std::string f = fromPattern(*pat, id);
            if (!f.empty() && isFile(prjdir_ / f)) {
                present[slot] = '1';
                bookmap[id] = f;
                found = true;
            }
        }
        // The pattern matched no file, so it is worked out from the files and tried once more. The
        // second call has forced set and therefore cannot come back here.
        if (!found && !forced) {
            inferValues(true);
            calcbookspresent(false, true);
            return;
        }
    } else {
        // Allows a byte-order mark before the marker and takes the first three characters after it
        // as the book id.
        static const inkstave::Regex idline("^\\uFEFF?\\\\id\\s+(\\S{3})\\s*");
        for (const std::string& f : listNames(true)) {
            if (!endsWithSfm(f) || inkstave::startsWith(inkstave::asciiLower(f), "regexbackup"))
                continue;
            auto m = idline.search(firstLine(prjdir_ / f));
            if (!m)
                continue;
            std::string id = inkstave::asciiUpper(m->group(1));
            // When two files name the same book, the later one in name order is kept.
            bookmap[id] = f;
            auto c = tables.bookcodes.find(id);
            // Codes with letters have no slot here and could not be converted in full by stoi;
            // such a book stays in bookmap alone.
            if (c != tables.bookcodes.end() && !c->second.empty() &&
                std::all_of(c->second.begin(), c->second.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                int v = std::stoi(c->second);
                // Code 41 sets index 40.
                if (v >= 1 && v < static_cast<int>(kBookSlots))
                    present[static_cast<std::size_t>(v - 1)] = '1';
            }
        }
    }
    // Replaces the value from the settings file with what was found on disk.
    settings_["BooksPresent"] = Value(present);
}

void VersantoSettings::read_ldml()
{
    langid = ldmlLangId(get("LanguageIsoCode", "unk"));
    std::string fname = *langid + ".ldml";
    // The code comes from a settings file and becomes part of a path, so one that would lead out
    // of the folder is refused.
    if (!isSafeId(fname)) {
        note(prjdir_.string() + ": the language code \"" + *langid +
             "\" does not name a file in the project folder; no language data read");
        ldml_.reset();
        return;
    }
    fs::path file = prjdir_ / fname;
    if (!isFile(file)) {
        ldml_.reset();
        return;
    }
    ldml_ = parseXmlFile(file);
    const std::string ns = kLdmlPrivateNs;
    for (const char* kind : {"footnotes", "crossrefs"}) {
        auto* e = ldml_->find("characters/special/{" + ns + "}exemplarCharacters[@type=\"" + kind + "\"]");
        if (!e)
            continue;
        std::string_view t = inkstave::trim(e->text);
        // Drops the brackets around the set; "[a b c]" is stored as "a,b,c".
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
            t = t.substr(1, t.size() - 2);
        settings_[kind] = Value(inkstave::join(inkstave::splitWs(t), ","));
    }
    auto fonts = ldml_->findall(".//special/{" + ns + "}external-resources/{" + ns + "}font");
    // Two passes, so that a font marked as default overrides those without a type wherever it
    // stands in the file. Within a pass the last one wins.
    for (bool typed : {false, true}) {
        for (const XmlNode* f : fonts) {
            if (typed ? f->attr("type") != "default" : f->hasAttr("type"))
                continue;
            settings_["DefaultFont"] = Value(f->attr("name"));
            // The size is a factor on 12 points: 1.5 gives 18, and a missing or unreadable one
            // gives 12.
            settings_["DefaultFontSize"] = Value(asfloat(f->attr("size", "1.0"), 1.0) * 12);
        }
    }
    if (auto* o = ldml_->find("layout/orientation/characterOrder"))
        if (inkstave::asciiLower(inkstave::trim(o->text)) == "right-to-left")
            dir = "right";
}

// Looks up a translated day or month name. For length "l" and key "ldml.month.mar" the number is 3
// and the width "wide". A key with fewer than three pieces comes back unchanged, and whatever
// cannot be looked up gives its last piece.
std::string VersantoSettings::get_ldml(std::string_view length, std::string_view key) const
{
    static const inkstave::Regex seps("[.:]");
    auto pieces = seps.split(key);
    if (pieces.size() < 3)
        return std::string(key);
    std::string prefix(inkstave::trim(pieces[0]));
    std::string type = inkstave::asciiLower(inkstave::trim(pieces[1]));
    std::string name(inkstave::trim(pieces[2]));
    if (prefix != "ldml" || !ldml_ || (type != "day" && type != "month"))
        return name;
    std::string lname = inkstave::asciiLower(name);
    std::string num;
    if (type == "month") {
        auto it = std::find(std::begin(kLdmlMonths), std::end(kLdmlMonths), lname);
        if (it == std::end(kLdmlMonths))
            return name;
        num = std::to_string(it - std::begin(kLdmlMonths) + 1);
    } else {
        if (std::find(std::begin(kLdmlDays), std::end(kLdmlDays), lname) == std::end(kLdmlDays))
            return name;
        num = lname;
    }
    std::string path = type == "month" ? kLdmlMonthPath : kLdmlDayPath;
    path = inkstave::replaceAll(path, "{length}", ldmlLength(length));
    path = inkstave::replaceAll(path, "{num}", num);
    auto* e = ldml_->find(path);
    return e && !e->text.empty() ? e->text : name;
}

// The node belongs to the tree in ldml_ and must not be used after that tree is replaced.
const XmlNode* VersantoSettings::find_ldml(std::string_view path) const
{
    return ldml_ ? ldml_->find(path) : nullptr;
}

const XmlNode* VersantoSettings::getCollation() const
{
    return collation_;
}

// Expands the index set into single entries: "[A-C {Ch}]" gives A, B, C and Ch. No such element
// gives nothing at all, which differs from an empty list.
std::optional<std::vector<std::string>> VersantoSettings::getIndexList() const
{
    auto* e = find_ldml("characters/exemplarCharacters[@type=\"index\"]");
    if (!e)
        return std::nullopt;
    // Converted to code points so that ranges and escapes work on whole characters rather than on
    // bytes.
    std::u32string t = inkstave::toU32(inkstave::trim(e->text));
    if (t.size() >= 2 && t.front() == U'[' && t.back() == U']')
        t = t.substr(1, t.size() - 2);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char32_t c = t[i];
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r')
            continue;
        if (c == U'{') {
            // An unclosed brace takes the rest of the text as one entry.
            auto close = t.find(U'}', i);
            if (close == std::u32string::npos)
                close = t.size();
            out.push_back(inkstave::fromU32(t.substr(i + 1, close - i - 1)));
            i = close;
        } else if (c == U'\\' && i + 1 < t.size()) {
            out.push_back(inkstave::toUtf8(t[++i]));
        } else if (i + 2 < t.size() && t[i + 1] == U'-' && t[i + 2] >= c) {
            // Only rising ranges are expanded; in "C-A" the three characters are added one by one.
            for (char32_t x = c; x <= t[i + 2]; ++x)
                out.push_back(inkstave::toUtf8(x));
            i += 2;
        } else {
            out.push_back(inkstave::toUtf8(c));
        }
    }
    return out;
}

void VersantoSettings::read_bookNames(const fs::path& file)
{
    std::string dropped;
    auto root = parseProjectXml(file, &dropped);
    if (!dropped.empty()) {
        note(dropped);
        QS_LOG(logging::getLogger("project"), logging::WARNING) << dropped;
    }
    bookStrs.clear();
    std::map<std::string, std::string> prefixes; // "" marks an ambiguous one
    for (const XmlNode* b : root->descendants("book")) {
        std::string code = b->attr("code");
        // An empty code would look like the mark for an ambiguous prefix.
        if (code.empty())
            continue;
        std::array<std::string, 3> names{b->attr("long"), b->attr("short"), b->attr("abbr")};
        // The order matters: short is filled from the abbreviation first, then long from short, so
        // a book with only an abbreviation has it in all three places.
        if (names[1].empty())
            names[1] = names[2];
        if (names[0].empty())
            names[0] = names[1];
        bookStrs[code] = names;
        for (const auto& n : names) {
            // Only the first word gives prefixes. "1 Samuel" and "1 Kings" both offer "1", which
            // therefore names neither.
            std::u32string word = inkstave::toU32(n.substr(0, n.find(' ')));
            for (std::size_t len = 1; len <= word.size(); ++len) {
                std::string pre = inkstave::fromU32(word.substr(0, len));
                auto [it, added] = prefixes.emplace(pre, code);
                // Once emptied, an entry differs from every code, so a third book cannot claim it
                // either.
                if (!added && it->second != code)
                    it->second.clear();
            }
        }
    }
    bkNames.clear();
    for (auto& [pre, code] : prefixes)
        if (!code.empty())
            bkNames[pre] = code;
}

void VersantoSettings::default_bookNames()
{
    bookStrs.clear();
    bkNames.clear();
    for (const auto& [code, chaps] : bookTables().chaps) {
        int n = inkstave::leadingInt(chaps, 0);
        // Entries with no chapters or with more than 998 get no name.
        if (n >= 1 && n <= 998) {
            bkNames[code] = code;
            bookStrs[code] = {code, code, code};
        }
    }
}

void VersantoSettings::set_versification()
{
    // Runs more than once, so the earlier result is cleared.
    versification.reset();
    std::string v = get("Versification", "");
    // The range check also keeps the index inside the table. A number counts only when its file is
    // in the project folder, so "4" gives "eng.vrs" if that exists; a name is taken without
    // looking for the file.
    if (v.size() == 1 && v[0] >= '0' && v[0] <= '6') {
        std::string cand = std::string(kVersifications[v[0] - '0']) + ".vrs";
        if (isFile(prjdir_ / cand))
            versification = cand;
    } else if (!v.empty()) {
        if (isSafeId(v))
            versification = v;
        else
            note(prjdir_.string() + ": the versification \"" + v +
                 "\" does not name a file in the project folder; it is ignored");
    }
    if (!versification && isFile(prjdir_ / "custom.vrs"))
        versification = "custom.vrs";
}

const VXEnvironment& VersantoSettings::getRefEnvironment() const
{
    // Set at the end of the constructor, so nothing that runs during loading may call this.
    return *refenv_;
}

std::shared_ptr<VXEnvironment> VersantoSettings::makeRefEnvironment() const
{
    auto env = std::make_shared<VXEnvironment>();
    auto names = std::make_shared<VXEnvironment::BookNames>();
    for (const auto& [code, n] : bookStrs)
        (*names)[code] = {n[0], n[1], n[2]};
    // A prefix that two books share once lower-cased names neither.
    std::map<std::string, std::string> lower; // "" marks a clash
    for (const auto& [pre, code] : bkNames) {
        auto [it, added] = lower.emplace(lowerText(pre), code);
        if (!added && it->second != code)
            it->second.clear();
    }
    VXEnvironment::BookStrings strings;
    for (auto& [pre, code] : lower)
        if (!code.empty())
            strings[pre] = code;
    env->setBookNames(std::move(names), strings);
    for (const auto& [attr, key] : kRefSepKeys) {
        auto v = get(key);
        if (!v)
            continue;
        // A setting may list alternatives separated by bars, of which the first is used: ",|;"
        // gives ",". A value without a bar is used whole.
        std::string sep = v->substr(0, v->find('|'));
        std::string_view a(attr);
        if (a == "booksep")
            env->booksep = sep;
        else if (a == "chapsep")
            env->chapsep = sep;
        else if (a == "cvsep")
            env->cvsep = sep;
        else
            env->rangemk = sep;
    }
    if (inkstave::asciiLower(get("NoSpaceBetweenBookAndChapter", "")) == "true")
        env->bookspace = "";
    return env;
}

std::vector<std::pair<fs::path, std::string>> VersantoSettings::getArchiveFiles() const
{
    std::vector<std::pair<fs::path, std::string>> out;
    for (const char* name : {"Settings.xml", "BookNames.xml", "qsxSettings.xml"})
        if (isFile(prjdir_ / name))
            out.emplace_back(prjdir_ / name, name);
    // Checked again because read_ldml stores langid before it refuses an unsuitable one.
    if (langid && isSafeId(*langid + ".ldml") && isFile(prjdir_ / (*langid + ".ldml")))
        out.emplace_back(prjdir_ / (*langid + ".ldml"), *langid + ".ldml");
    return out;
}

// Changes only the object in memory. Unless the caller then uses saveAs, the next load makes a
// different guid.
std::string VersantoSettings::createGuid()
{
    std::string g = newGuid();
    settings_["Guid"] = Value(g);
    saveme = true;
    return g;
}

// Writes all settings, inferred ones included, so the file can stand in for a missing
// Settings.xml. An absent value becomes an empty element, which readSettingsFile reads back as
// absent.
void VersantoSettings::saveAs(const fs::path& file) const
{
    std::string out = "<?xml version='1.0' encoding='utf-8'?>\n<ScriptureText>\n    ";
    std::size_t i = 0;
    for (const auto& [key, value] : settings_) {
        if (value.absent())
            out += "<" + key + " />";
        else
            out += "<" + key + ">" + htmlprotect(value.text()) + "</" + key + ">";
        out += ++i < settings_.size() ? "\n    " : "\n";
    }
    out += "</ScriptureText>\n";
    writeFileAtomic(file, out);
}

} // namespace qs
