/*
 * Reads versification files into verse counts and two verse maps, one to the base numbering and
 * one back, and renumbers references with them. Text goes line by line from readText to readLine,
 * which stores counts, exclusions and segments directly and sends mappings through addMapping, so
 * both maps are filled together. To go from one versification to another, remap looks a reference
 * up in its own map and then takes the base reference through the other's opposite map. Files
 * loaded by name are shared through a cache guarded by a mutex. The last functions turn
 * command-line arguments into pairs of input and output paths.
 */
#include "inkstave/versification.h"

#include "inkstave/books.h"
#include "inkstave/datadir.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace inkstave {

VersificationError::VersificationError(std::string source, int line, const std::string& msg)
    : Error(source + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + msg), source_(std::move(source)),
      line_(line)
{
}

std::string toolkitDataDir()
{
    return dataDir().string();
}

std::unique_ptr<Versification> Versification::fromFile(const std::string& path)
{
    auto v = std::make_unique<Versification>();
    v->readFile(path);
    return v;
}

std::unique_ptr<Versification> Versification::fromText(std::string_view text, const std::string& source)
{
    auto v = std::make_unique<Versification>();
    v->readText(text, source);
    return v;
}

void Versification::readFile(const std::string& path)
{
    std::string text;
    try {
        text = readFileBytes(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw VersificationError(path, 0, "cannot read the file: " + e.code().message());
    }
    readText(text, path);
}

// Entries from lines before a failing one stay in the object; the factory functions discard it
// when the exception passes through them.
void Versification::readText(std::string_view text, const std::string& source)
{
    static const Regex nameRe(R"re(#\s+versification\s*"([^"]*)")re", Regex::IgnoreCase | Regex::Anchored);
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Past the last line pos becomes size + 1, which ends the loop. Empty text, or text ending
        // in a line feed, therefore still gives one last empty line, which readLine ignores.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        std::string_view line = trim(raw);
        // A UTF-8 byte order mark would keep the anchored name pattern, or a book code, from
        // matching on the first line.
        if (lineNo == 1 && startsWith(line, "\xEF\xBB\xBF"))
            line = trim(line.substr(3));
        // Only the first matching header names the versification; later ones fall through to
        // readLine and are dropped there as comments.
        if (!name) {
            if (auto m = nameRe.match(line)) {
                name = std::string(m->group(1));
                continue;
            }
        }
        // readLine knows neither source nor line number, so its errors are wrapped here with both.
        try {
            readLine(line);
        } catch (const std::exception& e) {
            throw VersificationError(source, lineNo, e.what());
        }
    }
}

// The order of the tests matters: a line with '=' is a mapping whatever it starts with, then '-'
// and '*' are tried, and what is left can only be a book's verse counts.
void Versification::readLine(std::string_view rawLine)
{
    static const Regex bangRe(R"(#!\s*)");
    static const Regex commentRe(R"(\s*#.*$)", Regex::DotAll);
    // The "#!" marker has to go first: "#! GEN 1:1 = GEN 1:2" then survives as a live mapping,
    // whereas the comment pattern would otherwise remove all of it.
    std::string line = commentRe.sub("", bangRe.sub("", rawLine));
    std::string_view l = trim(line);
    if (l.empty())
        return;
    if (l.find('=') != std::string_view::npos) {
        bool many = l[0] == '&';
        if (many)
            l.remove_prefix(1);
        auto parts = split(l, "=");
        if (trim(parts[0]).empty() || trim(parts[1]).empty())
            throw Error("expected a reference on each side of '='");
        RefReadOptions mine;
        mine.versification = this;
        RefItem left = parseRef(trim(parts[0]), nullptr, mine);
        // The right side is numbered in the base versification, so its verse
        // walk counts with the base file's counts.
        RefItem right = parseRef(trim(parts[1]), nullptr, RefReadOptions{});
        // A mapping leads from a book to a book.
        for (const RefItem* side : {&left, &right})
            if (!itemFirst(*side).book || !itemLast(*side).book)
                throw std::runtime_error("expected a book on each side of '=', found '" + std::string(l.substr(0, 80)) +
                                         "'");
        bool leftSingle = itemFirst(left) == itemLast(left);
        if (many && leftSingle) {
            // "&GEN 1:1 = GEN 1:2-4" calls addMapping three times: toorg grows from 1:2 to 1:2-3
            // to 1:2-4 under the one key, while fromorg gets three keys that all lead to 1:1.
            itemForEachVerse(right, [&](const Ref& v) { addMapping(left, v); });
        } else if (many) {
            // The mirror case: each verse on the left gets its own key leading to the whole right
            // side.
            itemForEachVerse(left, [&](const Ref& v) { addMapping(v, right); });
        } else if (std::holds_alternative<Ref>(left) && std::holds_alternative<Ref>(right)) {
            addMapping(left, right);
        } else {
            // Spells a range out as single verses so that both sides can be paired by position.
            // The range must stay within one chapter, and a side without usable verse numbers
            // counts as its first reference alone.
            auto verseList = [](const RefItem& side) {
                const Ref& f = itemFirst(side);
                const Ref& la = itemLast(side);
                if (f.book != la.book || f.chapter != la.chapter)
                    throw RefValueError("incompatible range: " + itemStr(side));
                std::vector<Ref> out;
                if (!f.verse || !la.verse || *f.verse < 0 || *la.verse < 0) {
                    out.push_back(f);
                    return out;
                }
                for (int v = *f.verse; v <= *la.verse; ++v) {
                    Ref r = f;
                    r.verse = v;
                    out.push_back(std::move(r));
                }
                return out;
            };
            auto lv = verseList(left);
            auto rv = verseList(right);
            // GEN 1:3-5 = GEN 1:4-6 stores 3 to 4, 4 to 5 and 5 to 6. Pairing stops at the end of
            // the shorter side.
            for (std::size_t i = 0; i < lv.size() && i < rv.size(); ++i)
                addMapping(lv[i], rv[i]);
        }
        return;
    }
    // The reference is kept as trimmed text, not parsed.
    if (l[0] == '-') {
        exclusions.insert(std::string(trim(l.substr(1))));
        return;
    }
    if (l[0] == '*') {
        auto items = split(l.substr(1), ",");
        std::vector<std::string> rest;
        // Items containing '-' are left out: "*GEN 1:2,-,a,b" stores a and b under "GEN 1:2". A
        // later line for the same verse replaces the list.
        for (std::size_t i = 1; i < items.size(); ++i)
            if (items[i].find('-') == std::string::npos)
                rest.emplace_back(trim(items[i]));
        segments[std::string(trim(items[0]))] = std::move(rest);
        return;
    }
    // (Trimming and splitting at blanks need not agree on what a blank is:
    // a line of only other blanks gives no items.)
    auto items = splitWs(l);
    // A line that does not start with a known book code is skipped without an error.
    if (items.empty() || bookIndex(items[0]) < 0)
        return;
    // Running totals with a leading 0, so that a chapter's count is a difference of neighbours:
    // "GEN 1:31 2:25" gives {0, 31, 56}. Chapters are taken by position; the number before the
    // colon is not read.
    std::vector<int> counts{0};
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto colon = items[i].find(':');
        if (colon == std::string::npos)
            throw Error("expected chapter:verses, found '" + items[i] + "'");
        std::string_view n = std::string_view(items[i]).substr(colon + 1);
        // At most six digits are let through, so a single count always fits an int.
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string_view::npos)
            throw Error("expected a verse count after ':' in '" + items[i] + "'");
        counts.push_back(counts.back() + leadingInt(n));
    }
    vnums[items[0]] = std::move(counts);
}

namespace {

// A key seen again widens its value instead of replacing it: 3 and then 5 become the range 3-5,
// and a later 4 lies inside and changes nothing.
void addOneMapping(std::unordered_map<std::string, RefItem>& map, const std::string& key, const RefItem& value)
{
    auto it = map.find(key);
    if (it == map.end()) {
        map.emplace(key, value);
        return;
    }
    RefItem& cur = it->second;
    if (auto* r = std::get_if<RefRange>(&cur)) {
        if (itemLast(value) < r->first)
            r->first = itemFirst(value);
        else if (itemFirst(value) > r->last)
            r->last = itemLast(value);
        return;
    }
    Ref old = std::get<Ref>(cur);
    if (itemLast(value) < old)
        cur = RefRange::make(itemFirst(value), old);
    else
        cur = RefRange::make(old, itemLast(value));
}

void setVersification(RefItem& i, const Versification* v)
{
    itemFirst(i).versification = v;
    itemLast(i).versification = v;
}

const RefItem* lookup(const std::unordered_map<std::string, RefItem>& map, const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

// Both maps are keyed by the printed form of a reference, so lookups must print theirs the same
// way. This keeps the two maps inverse to each other.
void Versification::addMapping(const RefItem& left, const RefItem& right)
{
    addOneMapping(toorg, itemStr(left), right);
    addOneMapping(fromorg, itemStr(right), left);
}

const std::vector<int>* Versification::operator[](std::string_view book) const
{
    auto it = vnums.find(std::string(book));
    return it == vnums.end() ? nullptr : &it->second;
}

int Versification::chapterCount(std::string_view book) const
{
    const auto* c = (*this)[book];
    // The leading 0 in the totals is not a chapter, hence the minus one.
    return c ? static_cast<int>(c->size()) - 1 : 0;
}

// Gives -1 for an unknown book or chapter, which keeps it apart from a chapter listed with 0
// verses. With totals {0, 31, 56}, chapter 2 has 56 - 31 = 25.
int Versification::verseCount(std::string_view book, int chapter) const
{
    const auto* c = (*this)[book];
    if (!c || chapter < 1 || chapter >= static_cast<int>(c->size()))
        return -1;
    return (*c)[chapter] - (*c)[chapter - 1];
}

// With reverse set, the roles of toorg and fromorg are swapped on both sides. A reference found in
// no map passes through with its numbering unchanged.
RefItem Versification::remap(const RefItem& r, const Versification* other, bool reverse) const
{
    // Only the two ends are mapped. An end may itself map to a range, so the outermost references
    // are taken: the first of one and the last of the other.
    if (const auto* range = std::get_if<RefRange>(&r)) {
        RefItem a = remap(range->first, other, reverse);
        RefItem b = remap(range->last, other, reverse);
        return RefRange::make(itemFirst(a), itemLast(b), range->strict, range->sep);
    }
    const Ref& ref = std::get<Ref>(r);
    const auto& into = reverse ? fromorg : toorg;
    const std::string key = ref.str();
    const RefItem* found = lookup(into, key);
    RefItem base = found ? *found : RefItem(ref);
    RefItem res;
    if (!other) {
        res = base;
    } else {
        const auto& ointo = reverse ? other->fromorg : other->toorg;
        const auto& oout = reverse ? other->toorg : other->fromorg;
        const RefItem* ofound = lookup(ointo, key);
        RefItem obase = ofound ? *ofound : RefItem(ref);
        // A base verse that the other versification numbers differently is
        // taken through its map even when neither side maps this label.
        const RefItem* back = lookup(oout, itemStr(base));
        // If this side maps PSA 3:1 to PSA 3:2 and the other's fromorg leads PSA 3:2 to PSA 3:0,
        // the result is PSA 3:0. Without such an entry the label stays when both sides give it the
        // same base verse, except in ESG, and otherwise the base reference is the answer.
        if (back)
            res = *back;
        else if (ref.book != "ESG" && itemEqual(base, obase))
            res = ref;
        else
            res = base;
    }
    // A value copied from a map may carry a different versification, so both ends are stamped
    // anew.
    setVersification(res, other ? other : this);
    return res;
}

// Equal names settle it without looking at the maps. Otherwise both maps must agree entry by
// entry; verse counts, exclusions and segments are not compared.
bool Versification::issame_map(const Versification& other) const
{
    if (name && other.name == name)
        return true;
    if (toorg.size() != other.toorg.size() || fromorg.size() != other.fromorg.size())
        return false;
    for (const auto* maps : {&toorg, &fromorg}) {
        const auto& theirs = maps == &toorg ? other.toorg : other.fromorg;
        for (const auto& [key, value] : *maps) {
            const RefItem* o = lookup(theirs, key);
            if (!o || !itemEqual(value, *o))
                return false;
        }
    }
    return true;
}

// Recursive, so a thread that already holds it can still call cached_versification. The local
// static is created on first use, whatever the order in which other statics are set up.
std::recursive_mutex& detail::versificationMutex()
{
    static std::recursive_mutex m;
    return m;
}

// The cache owns the result and never drops an entry, so callers may keep the pointer but must not
// delete it. An unknown name gives null and is not remembered, so a file added later is found; a
// file that fails to parse throws and is not stored either.
const Versification* cached_versification(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Versification>> cache;
    if (name.empty())
        return nullptr;
    std::lock_guard lock(detail::versificationMutex());
    if (auto it = cache.find(name); it != cache.end())
        return it->second.get();
    std::error_code ec;
    std::string path;
    fs::path inData = fs::path(toolkitDataDir()) / (name + ".vrs");
    // A file in the data folder wins over a path of the same name; a name with a slash is tried
    // only as a path.
    if (name.find('/') == std::string::npos && fs::is_regular_file(inData, ec))
        path = inData.string();
    else if (fs::is_regular_file(name, ec))
        path = name;
    else
        return nullptr;
    auto v = Versification::fromFile(path);
    const Versification* p = v.get();
    cache[name] = std::move(v);
    return p;
}

VrsConvArgs parseVrsConvArgs(const std::vector<std::string>& args)
{
    VrsConvArgs a;
    // Moves the caller's index on, so that the loop does not read the value again as an option or
    // input. The value is taken as it stands, even if it starts with '-'.
    auto value = [&](std::size_t& i, const std::string& opt) {
        if (i + 1 >= args.size())
            throw std::invalid_argument("option " + opt + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "-o" || s == "--outfile")
            a.outfile = value(i, s);
        else if (s == "-f" || s == "--from")
            a.from = value(i, s);
        else if (s == "-t" || s == "--to")
            a.to = value(i, s);
        else if (s == "-k" || s == "--keep")
            a.keep = true;
        else if (s == "-C" || s == "--withcnums")
            a.withcnums = true;
        else if (startsWith(s, "-") && s.size() > 1)
            throw std::invalid_argument("unknown option " + s);
        else
            a.infiles.push_back(s);
    }
    if (a.infiles.empty())
        throw std::invalid_argument("no input files given");
    return a;
}

std::vector<VrsConvJob> planVrsConvJobs(const VrsConvArgs& args)
{
    std::vector<std::string> inputs;
    std::error_code ec;
    for (const auto& in : args.infiles) {
        if (fs::is_directory(in, ec)) {
            std::vector<std::string> found;
            // Looks at the folder itself, not its subfolders; the ending "sfm" also covers "usfm",
            // in either case. A folder that cannot be opened adds no inputs.
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file(ec) && endsWith(asciiLower(e.path().filename().string()), "sfm"))
                    found.push_back(e.path().string());
            // Directory order is unspecified, so sorting makes the job order repeatable. Inputs
            // named directly keep the order they were given in.
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.push_back(in);
        }
    }
    // Several inputs need an existing folder as outfile, where each keeps its file name: in/a.sfm
    // with outfile "out" is written to out/a.sfm. Otherwise outfile itself is the target.
    bool outIsDir = fs::is_directory(args.outfile, ec);
    if (inputs.size() > 1 && !outIsDir)
        throw std::invalid_argument("Can't map multiples files onto one");
    std::vector<VrsConvJob> jobs;
    for (const auto& in : inputs)
        jobs.push_back({in, outIsDir ? (fs::path(args.outfile) / fs::path(in).filename()).string() : args.outfile});
    return jobs;
}

} // namespace inkstave
