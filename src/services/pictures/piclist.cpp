// Picture records and the picture list: keys, reading and writing ".piclist"
// files, duplicates, positions and look-ups.
#include "services/pictures/piclist.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/cache.h"
#include "services/files/fileio.h"
#include "services/files/textfile.h"
#include "services/pictures/picview.h"
#include "services/utils.h"
#include "services/valuerules.h"
#include "services/viewapi.h"

namespace fs = std::filesystem;
using inkstave::Regex;

namespace qs {

// The attributes outstr() writes, in this order. Apart from the anchor and the caption, which form
// the head of the line, a field that is not listed here is not written.
const std::array<const char*, 17> pos3parms = {
    "src",   "size",     "pgpos",       "ref",         "copy",        "alt",      "x-xetex", "mirror", "scale",
    "media", "x-credit", "x-creditrot", "x-creditbox", "x-creditpos", "captionR", "refR",    "srcref"};
// Index k names part k of a line with seven or more parts, so the order is the file format. Part 0
// is the head of the line and is not looked up here; the reading loop starts at 1.
const std::array<const char*, 10> posparms = {"alt",     "src", "size",    "pgpos",  "copy",
                                              "caption", "ref", "x-xetex", "mirror", "scale"};

namespace {

std::string lowerText(std::string_view s)
{
    // Plain ASCII skips ICU. Other text is lowered with the root locale, so the result does not
    // depend on the user's language, as it would with the Turkish dotted and dotless i.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return inkstave::asciiLower(s);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string seriesAlternation()
{
    return inkstave::join(seriesCodes(), "|");
}

// The file name of a path without its extension.
std::string_view stemOf(std::string_view fpath)
{
    // Both kinds of slash end a folder name. Only the last extension goes, "co00604.b.tif" giving
    // "co00604.b", and a name whose only dot comes first, such as ".tif", stays whole. The result
    // points into fpath.
    const auto slash = fpath.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? fpath : fpath.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

// Leaves out the letter that addpic() puts after the book code, so "JONL 1.17" and "JON 1.17" both
// give "JON". A shorter anchor comes back whole.
std::string firstThree(const std::string& anchor)
{
    return anchor.substr(0, 3);
}

// Default positions by diglot text letter: {col list, span list}.
struct PosRow {
    // The first entry is the one choose() gives when nothing is picked at random, so the order
    // matters and neither list may be empty.
    std::vector<std::string> col;
    std::vector<std::string> span;
};
const PosRow& picposns(const std::string& suffix)
{
    static const PosRow none{{"tl", "tr", "bl", "br"}, {"t", "b"}};
    static const PosRow left{{"tl", "bl"}, {"t", "b"}};
    // The span list is turned round against the left text's: in a layout of several columns,
    // spanning pictures of "L" default to the top and those of "R" to the bottom.
    static const PosRow right{{"tr", "br"}, {"b", "t"}};
    if (suffix == "L")
        return left;
    if (suffix == "R")
        return right;
    return none;
}

// A position "at random" is picked from the list by the picture itself (its
// anchor and file name, FNV-1a): the pictures of a book spread over the
// list, and the same picture gets the same position whenever it is
// harvested, so that an unchanged book prints the same page every time.
const std::string& choose(const std::vector<std::string>& l, bool randomize, const Picture& p)
{
    if (!randomize)
        return l.front();
    std::uint64_t h = 1469598103934665603ull;
    for (const std::string* part : {&p.str("anchor"), &p.str("src")}) {
        for (const unsigned char c : *part)
            h = (h ^ c) * 1099511628211ull;
        // The separator keeps the two fields apart, so that "ab" with "c" does not hash like "a"
        // with "bc". Changing the fields, their order or this mark would move the pictures of
        // unchanged books.
        h = (h ^ '|') * 1099511628211ull;
    }
    return l[h % l.size()];
}

// Shared by all lists of the process and atomic, so that pictures made on different threads still
// get different keys.
std::atomic<std::uint64_t> picCounter{0};

// Gives "p001", "p002" and so on. Three digits are the least, not the most: the thousandth key is
// "p1000".
std::string nextKey()
{
    const auto n = ++picCounter;
    char buf[32];
    std::snprintf(buf, sizeof buf, "p%03llu", static_cast<unsigned long long>(n));
    return buf;
}

} // namespace

// The codes are lower case, as findSeriesCode() and newBase() lower what they matched. They go
// into a regular expression unescaped, so a code must hold letters or digits only.
const std::vector<std::string>& seriesCodes()
{
    static const std::vector<std::string> codes = {"ab", "ba", "bk", "cn", "co", "cy", "dh", "dy",
                                                   "gt", "hk", "ib", "lb", "mh", "mn", "wa"};
    return codes;
}

std::optional<std::string> findSeriesCode(std::string_view name)
{
    // Matches anywhere in the name, unlike newBase(), and ignores what follows the five digits:
    // "my-CO00604b-old.tif" gives "co00604".
    static const Regex re("(" + seriesAlternation() + ")(\\d{5})", Regex::IgnoreCase);
    if (auto m = re.search(name))
        return inkstave::asciiLower(m->group(1)) + std::string(m->group(2));
    return std::nullopt;
}

std::string newBase(std::string_view fpath)
{
    // The series number has to end the stem, with at most one of the letters a, b or c after it.
    // Whatever stands before it is dropped, so "old_CO00604b.tif" and "co00604.jpg" share the base
    // "co00604".
    static const Regex series("_?(" + seriesAlternation() + ")(\\d{5})[abc]?$", Regex::IgnoreCase);
    const std::string_view name = stemOf(fpath);
    if (auto m = series.search(name))
        return inkstave::asciiLower(m->group(1)) + std::string(m->group(2));
    std::string res = lowerText(name);
    // Each mark becomes one underscore, with no runs joined: "My Photo (1).jpg" gives
    // "my_photo__1_". Bytes of non-ASCII letters cannot match any of these marks, so UTF-8 stays
    // whole.
    for (char& c : res)
        if (std::string_view("()&+,.;: -").find(c) != std::string_view::npos)
            c = '_';
    return res;
}

// ---------------------------------------------------------------- Picture

Picture::Picture() : key_(nextKey()) {}

Picture::Picture(Fields fields) : fields_(std::move(fields)), key_(nextKey()) {}

Picture::Picture(std::initializer_list<Fields::value_type> fields) : fields_(fields), key_(nextKey()) {}

// Goes through the constructor that draws a new key, so the copy can stand in the same list as its
// source without the two sharing an index entry.
Picture Picture::copy() const
{
    return Picture(fields_);
}

// A missing field gives nullopt and an empty one an empty string; Piclist::find() relies on that
// difference.
std::optional<std::string> Picture::get(const std::string& name) const
{
    auto it = fields_.find(name);
    if (it == fields_.end())
        return std::nullopt;
    return it->second;
}

std::string Picture::get(const std::string& name, const std::string& dflt) const
{
    auto it = fields_.find(name);
    return it == fields_.end() ? dflt : it->second;
}

// A missing field reads as an empty string and is not added. The reference may point into fields_,
// so do not keep it across a change to that field.
const std::string& Picture::str(const std::string& name) const
{
    static const std::string empty;
    auto it = fields_.find(name);
    return it == fields_.end() ? empty : it->second;
}

bool Picture::isTrue(const std::string& name) const
{
    return strtobool(str(name));
}

// Tells whether other is the same picture, by place and file. The place is srcref where there is
// one, else the anchor. Only with a suffix does this record change: for "R" it takes the other's
// captionR, or its plain caption when that is missing, as its own captionR.
bool Picture::sync(const Picture& other, const std::optional<std::string>& suffix)
{
    auto place = [](const Picture& p) -> const std::string& {
        const std::string& s = p.str("srcref");
        return s.empty() ? p.str("anchor") : s;
    };
    if (place(*this) != place(other) || str("src") != other.str("src"))
        return false;
    if (suffix) {
        auto cap = other.get("caption" + *suffix);
        set("caption" + *suffix, cap ? *cap : other.str("caption"));
    }
    return true;
}

void Picture::set_position(int cols, bool randomize, const std::string& suffix)
{
    const PosRow& row = picposns(suffix);
    const std::string& pgpos = str("pgpos");
    // In one column a left or right side means nothing, so "tl" becomes "t" and "br" becomes "b",
    // while codes such as "h" stay. In several columns a position already given is left alone.
    if (cols <= 1) {
        if (!pgpos.empty()) {
            static const Regex tbside("^([tb])[lr]");
            set("pgpos", tbside.sub("\\1", pgpos, 1));
        } else
            set("pgpos", randomize ? choose(row.span, true, *this) : std::string("t"));
        return;
    }
    if (!pgpos.empty())
        return;
    // A spanning picture has no side to choose either, so it draws from the list of plain "t" and
    // "b".
    const bool span = inkstave::startsWith(str("size"), "span");
    set("pgpos", choose(span ? row.span : row.col, randomize, *this));
}

std::optional<std::string> Picture::anchor_matches(const std::string& src, const std::optional<std::string>& bk) const
{
    if (str("src") != src)
        return std::nullopt;
    // The anchor's first word is its book: "BAK" is not "BAKR".
    const std::string& anchor = str("anchor");
    if (bk && anchor.substr(0, anchor.find(' ')) != *bk)
        return std::nullopt;
    return anchor;
}

void Picture::fixPicinfo()
{
    // Sorts out the position part of a bar-separated line, which may hold media letters, a
    // position code or a free location. "aw" becomes the media, "tl" stays as the position with
    // media "p", and anything else moves to loc.
    static const Regex mediaOnly("[apw]*");
    static const Regex poscode("[tbhpc][lrc]?\\d?");
    static const Regex scaledSize("(col|span|page|full)\\*(\\d+\\.\\d*|\\.\\d+)");
    const std::string pgpos = str("pgpos");
    // Tested before the position codes, so a lone "p" is taken as media although both patterns
    // accept it. An empty value matches as well and is only erased.
    if (mediaOnly.fullmatch(pgpos)) {
        if (!pgpos.empty())
            set("media", pgpos);
        erase("pgpos");
    } else if (poscode.fullmatch(pgpos))
        set("media", "p");
    else {
        set("loc", pgpos);
        erase("pgpos");
    }
    // A copy, not a reference: the match may still point into this text when the scale is read,
    // after the size field has been replaced. "col*1.5" is split into "col" and "1.5"; "col*2" has
    // no decimal point and stays whole.
    const std::string size = str("size");
    if (auto m = scaledSize.fullmatch(size)) {
        set("size", std::string(m->group(1)));
        set("scale", std::string(m->group(2)));
    }
}

// ---------------------------------------------------------------- Piclist

Piclist::Piclist(ViewApi* model, bool diglot) : isdiglot(diglot)
{
    imagesetsDir = userDataDir() / "imagesets";
    clear(model);
}

void Piclist::clear(ViewApi* model)
{
    model_ = model;
    prj_.clear();
    basedir_.clear();
    config_.clear();
    // Without a model or an open project the three values stay empty, and listPath() then gives no
    // path.
    if (model_) {
        if (const ProjectInfo* p = model_->project()) {
            prj_ = p->prjid;
            basedir_ = p->path;
            config_ = model_->cfgid();
        }
    }
    loaded = false;
    srchlist_.clear();
}

// The copied records get new keys, so a key from this list finds nothing in the copy. The copy
// also starts as not loaded.
Piclist Piclist::copy() const
{
    Piclist res(model_, isdiglot);
    res.imagesetsDir = imagesetsDir;
    res.log = log;
    for (const auto& p : order_)
        res.insert(p->copy());
    return res;
}

void Piclist::note(PicLogLevel level, const std::string& msg) const
{
    // Without a log function only warnings are shown, on the standard error stream; messages of
    // other levels are dropped.
    if (log)
        log(level, msg);
    else if (level == PicLogLevel::Warning)
        std::cerr << msg << std::endl;
}

// Does not look for duplicates; callers do. order_ owns the record through a pointer of its own,
// so the address kept in index_ and returned here stays good while the vector grows.
Picture* Piclist::insert(Picture pic)
{
    auto owned = std::make_unique<Picture>(std::move(pic));
    Picture* raw = owned.get();
    index_[raw->key()] = raw;
    order_.push_back(std::move(owned));
    return raw;
}

namespace {

// What makes two records the same picture (see Picture::sync): its place and
// its file.
std::string pictureIdent(const Picture& p)
{
    // Has to choose the place the way Picture::sync() does, or the reader and add_picture() would
    // disagree on what a duplicate is.
    const std::string& place = p.str("srcref").empty() ? p.str("anchor") : p.str("srcref");
    return place + '\x1f' + p.str("src");
}

} // namespace

Piclist::PicFn Piclist::uniqueAdder()
{
    // Held by shared pointer because the returned function can be copied, and all copies must add
    // to one set. It is filled once, from the records present now; records inserted by other ways
    // later are unknown to it. The function also keeps this, so the list must outlive it and stay
    // where it is.
    auto seen = std::make_shared<std::set<std::string>>();
    for (const auto& p : order_)
        seen->insert(pictureIdent(*p));
    return [this, seen](Picture pic) {
        if (seen->insert(pictureIdent(pic)).second)
            insert(std::move(pic));
    };
}

void Piclist::removeIf(const std::function<bool(const Picture&)>& pred)
{
    auto it = std::remove_if(order_.begin(), order_.end(), [&](const std::unique_ptr<Picture>& p) {
        if (!pred(*p))
            return false;
        // The key is taken out of the index while the record is still there. After remove_if the
        // pointers at the tail have been moved from, and their keys could no longer be read.
        index_.erase(p->key());
        return true;
    });
    order_.erase(it, order_.end());
}

// The pointers are borrowed: the list still owns the records, and a pointer ends with the removal
// of its record.
std::vector<Picture*> Piclist::get_pics() const
{
    std::vector<Picture*> res;
    res.reserve(order_.size());
    for (const auto& p : order_)
        res.push_back(p.get());
    return res;
}

Picture* Piclist::get(const std::string& key) const
{
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

bool Piclist::erase(const std::string& key)
{
    if (!index_.count(key))
        return false;
    removeIf([&](const Picture& p) { return p.key() == key; });
    return true;
}

void Piclist::clear_bks(const std::vector<std::string>& bks)
{
    // Book codes are compared by three letters, so "JON" also clears the records at "JONL" and
    // "JONR". A longer code in bks matches nothing.
    const std::set<std::string> set(bks.begin(), bks.end());
    removeIf([&](const Picture& p) { return set.count(firstThree(p.str("anchor"))) > 0; });
}

Picture* Piclist::add_picture(Picture pic, const std::optional<std::string>& suffix, bool sync)
{
    // When a record already held is the same picture, it is returned and pic is dropped; with a
    // suffix, its caption has been taken over by then.
    if (!sync)
        for (const auto& p : order_)
            if (p->sync(pic, suffix))
                return p.get();
    return insert(std::move(pic));
}

Picture* Piclist::addpic(Picture::Fields fields, const std::string& suffix)
{
    auto it = fields.find("anchor");
    // Puts the suffix right after the book code: "JON 1.17" with "L" becomes "JONL 1.17". The min
    // keeps substr from throwing on an anchor shorter than three letters.
    if (it != fields.end() && !suffix.empty())
        it->second = it->second.substr(0, 3) + suffix + it->second.substr(std::min<std::size_t>(3, it->second.size()));
    return add_picture(Picture(std::move(fields)), suffix.empty() ? std::nullopt : std::optional<std::string>(suffix));
}

std::string Piclist::codepage() const
{
    // 65001 is the code page number of UTF-8, used when there is no model or no such setting.
    if (!model_)
        return "65001";
    return model_->projectSetting("Encoding", std::string("65001")).value_or("65001");
}

std::optional<fs::path> Piclist::listPath() const
{
    // Both ids become parts of a path, so they are tested before one is built. A project "ABC"
    // with configuration "Main" gives "ABC-Main.piclist", or "ABC-Main-diglot.piclist" for a
    // diglot list.
    if (basedir_.empty() || !isSafeId(prj_) || !isSafeId(config_))
        return std::nullopt;
    return basedir_ / "shared" / "quireset" / config_ /
           (prj_ + "-" + config_ + (isdiglot ? "-diglot" : "") + ".piclist");
}

// True means that the list was read from its file now or had been loaded before. The call that
// finds no file returns false but still marks the list as loaded, so the next one returns true.
bool Piclist::load_files(bool force)
{
    if (loaded && !force)
        return true;
    const auto path = listPath();
    // loaded stays unset here, so a later call tries again.
    if (inthread || !path)
        return false;
    if (fs::exists(*path)) {
        // The readers only append to these messages; without clearing them a forced reload would
        // list each one twice.
        leftOutLines.clear();
        read_piclist(*path);
        loaded = true;
        return true;
    }
    threadUsfms();
    loaded = true;
    return false;
}

void Piclist::read_piclist(const fs::path& fname)
{
    std::error_code ec;
    if (!fs::exists(fname, ec))
        return;
    if (auto text = openText(fname, "the picture list is in no known encoding"))
        read_piclist_text(*text, fname.string());
}

std::optional<std::string> Piclist::openText(const fs::path& fname, const std::string& undecodable) const
{
    std::optional<TextFile> tf;
    try {
        // Two nested tries, because a handler does not catch what another handler of the same try
        // throws: a decoding error in the second attempt has to reach the outer ones.
        try {
            tf = universalopen(fname, false, codepage());
        } catch (const UnknownEncoding&) {
            tf = universalopen(fname, false, "65001");
        }
    } catch (const DecodeError& e) {
        note(PicLogLevel::Warning, fname.string() + ":" + std::to_string(e.line) + ": " + e.what());
        return std::nullopt;
    } catch (const fs::filesystem_error& e) {
        note(PicLogLevel::Warning, e.what());
        return std::nullopt;
    }
    if (!tf) {
        note(PicLogLevel::Warning, fname.string() + ": " + undecodable);
        return std::nullopt;
    }
    // A member of a local is not moved by a plain return, so the text would be copied without
    // this.
    return std::move(tf->text);
}

void Piclist::read_piclist(std::istream& in, const std::string& name)
{
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A byte order mark would otherwise become part of the first line's book code.
    if (inkstave::startsWith(text, "\xEF\xBB\xBF"))
        text.erase(0, 3);
    read_piclist_text(text, name);
}

namespace {

// The most letters a picture's caption or value may hold: a longer one is
// more than TeX reads on a line.
constexpr std::size_t kMaxFieldLetters = 100000;

// The first field longer than that, with its length in letters.
std::optional<std::pair<std::string, std::size_t>> longestField(const Picture& pic)
{
    for (const auto& [key, value] : pic.fields()) {
        // A letter takes at least one byte, so a value within the limit in bytes needs no
        // counting. 60,000 letters of two bytes pass this line but are then found short enough.
        if (value.size() <= kMaxFieldLetters)
            continue;
        const std::size_t letters = inkstave::cpLength(value);
        if (letters > kMaxFieldLetters)
            return std::pair{key, letters};
    }
    return std::nullopt;
}

} // namespace

// Reads one picture a line, in two forms: seven or more parts between bars are taken by position,
// fewer as name="value" pairs in the last part. A line that fails a test is skipped with a
// message, kept in leftOutLines and passed to note(), and reading goes on.
void Piclist::read_piclist_text(std::string_view text, const std::string& name)
{
    // A value needs at least one character, so ref="" leaves the field missing instead of setting
    // it empty.
    static const Regex attrRe("([^\\s=]+)\\s*=\\s*\"([^\"]+)\"");
    // Knows the records already in the list. Reading the same text again therefore adds nothing,
    // and raises no message about duplicates, since firstLine covers this text only.
    const PicFn add = uniqueAdder();
    std::map<std::string, std::size_t> firstLine; // a picture's first line in this list
    std::size_t lineno = 0;
    std::size_t pos = 0;
    // The equal sign lets a text without a line end at its close finish normally: pos then steps
    // one past the size. After a final "\n" one more, empty line is seen and skipped.
    while (pos <= text.size()) {
        // (a line ends at "\n", "\r\n" or a "\r" alone)
        auto nl = text.find_first_of("\r\n", pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::string_view raw = text.substr(pos, nl - pos);
        pos = nl + (text.substr(nl, 2) == "\r\n" ? 2 : 1);
        ++lineno;
        const std::string_view s = inkstave::trim(raw);
        if (s.empty() || s.front() == '%')
            continue;
        const auto parts = inkstave::split(s, "|");
        // The first part: book code, place and caption, split at blanks
        // (the same blanks the writer splits the anchor at, form feed and
        // vertical tab included, so that a line written reads back alike).
        const std::string_view first = parts[0];
        const auto blank = [](char c) { return inkstave::isUsfmSpace(c) || c == '\f' || c == '\v'; };
        std::vector<std::string> pieces;
        std::size_t i = 0;
        // Takes two words and leaves i behind the second. From "JON 1.17  Jonah prays" the pieces
        // are "JON" and "1.17", and once the next blanks are skipped i is where the caption
        // starts.
        while (pieces.size() < 2) {
            while (i < first.size() && blank(first[i]))
                ++i;
            if (i >= first.size())
                break;
            std::size_t j = i;
            while (j < first.size() && !blank(first[j]))
                ++j;
            pieces.emplace_back(first.substr(i, j - i));
            i = j;
        }
        while (i < first.size() && blank(first[i]))
            ++i;
        if (pieces.size() < 2) {
            leftOutLines.push_back(name + ":" + std::to_string(lineno) +
                                   ": a picture line needs a book code and a place before the caption");
            note(PicLogLevel::Warning, leftOutLines.back());
            continue;
        }
        // A line of a caption alone, its attributes not after a "|", is no
        // picture: what it asks for cannot be told apart from its caption.
        if (parts.size() < 2) {
            leftOutLines.push_back(name + ":" + std::to_string(lineno) + ": " + pieces[0] + " " + pieces[1] +
                                   ": the line has no \"|\" before the picture's attributes; the picture is left out");
            note(PicLogLevel::Warning, leftOutLines.back());
            continue;
        }
        // Book codes are read in any letter case ("jon 1.6").
        std::string bk = inkstave::asciiUpper(pieces[0]);
        // A list for one text has no use for the letter after the book code, so "JONL" is cut to
        // "JON"; a diglot list needs it to tell its texts apart.
        if (!isdiglot)
            bk = bk.substr(0, 3);
        // A verse written with a colon ("JON 1:17") or with leading zeros
        // ("JON 01.017") is the verse "JON 1.17" that anchors are written
        // with.
        static const Regex verseRe(R"(^(\d+)[:.](\d+)([a-z]?)(?:-(\d+)([a-z]?))?$)");
        std::string place = pieces[1];
        if (const auto m = verseRe.match(place)) {
            // Strips leading zeros but keeps one digit, so "017" gives "17" and "000" gives "0".
            auto number = [](std::string_view n) {
                const auto nonzero = n.find_first_not_of('0');
                return std::string(nonzero == std::string_view::npos ? "0" : n.substr(nonzero));
            };
            place = number(m->group(1)) + "." + number(m->group(2)) + std::string(m->group(3));
            if (!m->group(4).empty())
                place += "-" + number(m->group(4)) + std::string(m->group(5));
        }
        Picture pic;
        pic.set("anchor", bk + " " + place);
        // (where it was read, for the messages of a print that leaves it out)
        pic.set(kPlaceField, name + ":" + std::to_string(lineno));
        pic.set("caption", std::string(first.substr(std::min(i, first.size()))));
        if (parts.size() >= 7) {
            // Part 5 is the caption and replaces the one from the head, even when empty. Other
            // empty parts leave their field missing, and parts from index 10 on are ignored.
            for (std::size_t k = 1; k < std::min<std::size_t>(parts.size(), posparms.size()); ++k) {
                if (std::string_view(posparms[k]) == "caption")
                    pic.set("caption", parts[k]);
                else if (!parts[k].empty())
                    pic.set(posparms[k], parts[k]);
            }
            pic.fixPicinfo();
        } else if (parts.size() > 1) {
            // The anchor is the line's head: an attribute of that name
            // (no writer makes one) does not move the picture.
            attrRe.forEach(parts.back(), [&](const inkstave::Match& m) {
                if (m.group(1) != "anchor")
                    pic.set(std::string(m.group(1)), std::string(m.group(2)));
                return true;
            });
        }
        // The order matters: control characters go first, so that the value rules judge the
        // cleaned text, and the length is measured on what is left after both.
        dropControls(pic, name + ":" + std::to_string(lineno));
        dropMisfits(pic, name + ":" + std::to_string(lineno));
        if (const auto tooLong = longestField(pic)) {
            leftOutLines.push_back(fillTemplate("{}: {}: {} is {} letters long, more than TeX takes of one (at "
                                                "most {}); the picture is left out",
                                                {name + ":" + std::to_string(lineno), pic.str("anchor"), tooLong->first,
                                                 groupedNumber(tooLong->second), groupedNumber(kMaxFieldLetters)}));
            note(PicLogLevel::Warning, leftOutLines.back());
            continue;
        }
        // A second line of the same picture at the same place is left out,
        // and said so: the first one is printed.
        if (const auto [first, fresh] = firstLine.emplace(pictureIdent(pic), lineno); !fresh) {
            leftOutLines.push_back(fillTemplate("{}: {} ({}): line {} lists the same picture at the same place; "
                                                "this line is left out",
                                                {name + ":" + std::to_string(lineno), pic.str("anchor"), pic.str("src"),
                                                 std::to_string(first->second)}));
            note(PicLogLevel::Warning, leftOutLines.back());
            continue;
        }
        add(std::move(pic));
    }
    rmdups();
}

std::optional<std::string> picValueProblem(std::string_view key, std::string_view value)
{
    // No result means that the value is accepted. Otherwise the text is a fragment that
    // misfitMessage() places after the field's name.
    return ValueRules::named("picvalues.tsv").problem(key, value);
}

namespace {

std::string misfitMessage(const std::string& where, const std::string& anchor, std::string_view key,
                          const std::string& problem)
{
    return where + ": " + anchor + ": " + std::string(key) + " " + problem + "; the picture keeps its default";
}

} // namespace

void Piclist::dropControls(Picture& pic, const std::string& where) const
{
    // Changes are gathered and applied after the loop, so that fields() is not altered while it is
    // being walked.
    std::vector<std::pair<std::string, std::string>> cleaned;
    for (const auto& [key, value] : pic.fields()) {
        if (key.front() == ' ')
            continue;
        std::string out;
        std::vector<std::string> codes;
        for (std::size_t i = 0; i < value.size();) {
            std::size_t next = i;
            const char32_t c = inkstave::decodeUtf8(value, next);
            // Takes the control characters below the space, except the tab, and those from U+007F
            // to U+009F. The bytes of the other characters are copied as they stand, so "a",
            // U+0007, "b" becomes "ab".
            if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
                // Each code is named once per field, however often it occurs.
                if (std::find(codes.begin(), codes.end(), buf) == codes.end())
                    codes.emplace_back(buf);
            } else
                out.append(value, i, next - i);
            i = next;
        }
        if (!codes.empty()) {
            note(PicLogLevel::Warning, where + ": " + pic.str("anchor") + ": " + key + ": " +
                                           inkstave::join(codes, ", ") +
                                           " (control characters) cannot be printed; they are left out");
            cleaned.emplace_back(key, std::move(out));
        }
    }
    for (auto& [key, value] : cleaned)
        pic.set(key, value);
}

void Piclist::dropMisfits(Picture& pic, const std::string& where) const
{
    std::vector<std::string> bad;
    for (const auto& [key, value] : pic.fields())
        if (key != "anchor" && key != "srcref" && key.front() != ' ')
            if (const auto problem = picValueProblem(key, value)) {
                note(PicLogLevel::Warning, misfitMessage(where, pic.str("anchor"), key, *problem));
                bad.push_back(key);
            }
    for (const auto& key : bad)
        pic.erase(key);
}

std::string checkPiclistValues(std::string_view text, const std::string& origin,
                               const std::function<void(const std::string&)>& report)
{
    // The blanks before a name belong to the match, so an attribute that is cut takes its gap with
    // it. Empty values match here too, although the list reader passes over them.
    static const Regex attrRe("\\s*([^\\s=|]+)\\s*=\\s*\"([^\"]*)\"");
    std::string out;
    std::size_t lineno = 0, pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        // The line keeps its "\n", and a "\r" before it, so a text in which nothing is refused
        // comes back byte for byte.
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        ++lineno;
        const auto bar = line.rfind('|');
        const std::string_view trimmed = inkstave::trim(line);
        // Copied unchanged: lines without attributes, comments, and lines with six or more bars,
        // which are the seven parts that read_piclist_text() takes by position.
        if (bar == std::string_view::npos || trimmed.empty() || trimmed.front() == '%' ||
            std::count(line.begin(), line.end(), '|') >= 6) {
            out.append(line);
            continue;
        }
        const std::string head(line.substr(0, bar + 1));
        const auto words = inkstave::splitWs(head);
        const std::string anchor = words.size() >= 2 ? words[0] + " " + words[1] : std::string(inkstave::trim(head));
        // Only the text after the last bar is searched, as in the reader, so a caption that looks
        // like an attribute is not touched. A refused attribute is replaced by nothing, any other
        // by itself.
        const std::string kept = attrRe.sub(
            [&](const inkstave::Match& m) {
                if (const auto problem = picValueProblem(m.group(1), m.group(2))) {
                    report(misfitMessage(origin + ":" + std::to_string(lineno), anchor, m.group(1), *problem));
                    return std::string();
                }
                return std::string(m.group());
            },
            line.substr(bar + 1));
        out += head + kept;
    }
    return out;
}

void Piclist::rmdups()
{
    std::map<std::pair<std::string, std::string>, bool> seen;
    // Compares the anchor and the file, without srcref, and so is not the same test as
    // pictureIdent(). The first record stays. One that lacks an anchor or a file is kept, as there
    // is too little to compare.
    removeIf([&](const Picture& p) {
        const std::string& anchor = p.str("anchor");
        const std::string& src = p.str("src");
        if (anchor.empty() || src.empty())
            return false;
        return !seen.emplace(std::make_pair(anchor, src), true).second;
    });
}

std::string Piclist::defaultMedia(const std::string& src, const std::optional<std::string>& loc) const
{
    std::string res;
    if (model_)
        res = model_->picMedia(src, loc).first;
    return res.empty() ? std::string("paw") : res;
}

// Gives the picture's line for the list file, or nullopt when opts leave it out by its book, by
// the field named in skipkey or by its media.
std::optional<std::string> Piclist::outstr(const Picture& pic, const PicOutOptions& opts) const
{
    const std::string& anchor = pic.str("anchor");
    if (!opts.bks.empty() && std::find(opts.bks.begin(), opts.bks.end(), firstThree(anchor)) == opts.bks.end())
        return std::nullopt;
    if (opts.skipkey && pic.isTrue(*opts.skipkey))
        return std::nullopt;
    const std::string& src = pic.str("src");
    const std::string dflt = defaultMedia(src);
    std::string mediaval = pic.str("media");
    if (mediaval.empty())
        mediaval = dflt;
    // The media value is a set of letters: asking for "a" accepts "paw" and refuses "pw".
    if (opts.media && mediaval.find(*opts.media) == std::string::npos)
        return std::nullopt;

    // The reader takes two words and then the caption, so any further words of the anchor would
    // come back as part of the caption.
    const auto words = inkstave::splitWs(anchor);
    std::string key;
    for (std::size_t i = 0; i < words.size() && i < 2; ++i)
        key += (i ? " " : "") + words[i];

    CreditSource::Credit credit;
    if (opts.checks)
        credit = opts.checks->getCreditInfo(newBase(src));

    std::vector<std::string> attrs;
    for (const char* cname : pos3parms) {
        const std::string name(cname);
        std::string val;
        if (name == "src" && opts.usedest)
            val = pic.str("destfile");
        else if (name == "media")
            val = mediaval == dflt ? std::string() : mediaval;
        else if (inkstave::startsWith(name, "x-credit")) {
            // The x-credit values come from opts.checks and not from the record. Without checks,
            // or without a box in the answer, none of them is written.
            if (!credit.box)
                continue;
            if (name == "x-credit")
                val = credit.text.value_or("");
            else if (name == "x-creditpos")
                val = (*credit.box)[0];
            else if (name == "x-creditrot")
                val = (*credit.box)[1];
            else
                val = (*credit.box)[2];
        } else
            val = pic.str(name);
        if (val.empty())
            continue;
        // A full scale is the default and is left out. NAN equals nothing, so a scale that cannot
        // be read as a number is still written.
        if (name == "scale" && (val == "1.000" || asfloat(val, NAN) == 1.0))
            continue;
        if (name == "ref" && opts.usedest && opts.hiderefs)
            continue;
        attrs.push_back(name + "=\"" + val + "\"");
    }
    return key + " " + pic.str("caption") + "|" + inkstave::join(attrs, " ");
}

std::vector<std::string> Piclist::out(const std::optional<fs::path>& fpath, const PicOutOptions& opts)
{
    rmdups();
    std::vector<std::pair<RefKey, Picture*>> recs;
    recs.reserve(order_.size());
    for (const auto& p : order_)
        recs.emplace_back(refSort(p->str("anchor")), p.get());
    // Sorted by reference; pictures at the same one keep their order in the list, which a plain
    // sort would not promise.
    std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (const auto& [k, p] : recs)
        if (auto s = outstr(*p, opts))
            lines.push_back(std::move(*s));
    if (!fpath)
        return lines;
    // An empty list leaves no file behind instead of an empty one. A file that was not there is no
    // error.
    if (lines.empty()) {
        std::error_code ec;
        fs::remove(*fpath, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("Cannot remove the empty picture list", *fpath, ec);
    } else
        writeFileAtomic(*fpath, inkstave::join(lines, "\n") + "\n");
    return lines;
}

// Returns whether the file was changed. The file held is read and put through the same writer as
// this list, so other spacing, order or comment lines alone do not cause a rewrite.
bool Piclist::save(const fs::path& fpath)
{
    std::vector<std::string> mine = out(std::nullopt);
    std::error_code ec;
    if (fs::exists(fpath, ec)) {
        Piclist held(model_, isdiglot);
        // A log that does nothing: without one, note() would send the warnings about the old file
        // to the standard error stream.
        held.log = [](PicLogLevel, const std::string&) {};
        held.read_piclist(fpath);
        std::vector<std::string> theirs = held.out(std::nullopt);
        // Both sides are sorted as text, so only the set of lines counts. The file itself is not
        // written from mine; out() builds the lines again in reference order.
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        if (mine == theirs)
            return false;
    } else if (mine.empty())
        return false;
    out(fpath);
    return true;
}

void Piclist::updateView(PicListEditor& view, const std::optional<std::vector<std::string>>& bks, bool filtered) const
{
    // Without filtered the books are ignored and the view is given no book list.
    view.load(this, filtered ? bks : std::nullopt);
}

void Piclist::set_positions(int cols, bool randomize, const std::string& suffix)
{
    for (const auto& p : order_)
        p->set_position(cols, randomize, suffix);
}

std::optional<std::string> Piclist::getAnchor(const std::string& src, const std::optional<std::string>& bk) const
{
    // The first match in list order wins, so a file used at several places gives the anchor of its
    // earliest record.
    for (const auto& p : order_)
        if (auto a = p->anchor_matches(src, bk))
            return a;
    return std::nullopt;
}

std::vector<Picture*> Piclist::find(const std::map<std::string, std::optional<std::string>>& fields) const
{
    std::vector<Picture*> res;
    for (const auto& p : order_) {
        bool ok = true;
        for (const auto& [name, val] : fields)
            if (p->get(name) != val) {
                ok = false;
                break;
            }
        if (ok)
            res.push_back(p.get());
    }
    return res;
}

} // namespace qs
