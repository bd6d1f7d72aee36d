/*
 * Turns lists of cross-references into USFM notes tied to the verse where they stand, and writes
 * the notes of a book as a file of triggers. A reader is first loaded by readFile, through a
 * per-user cache, and sorts its keys by book into data. Its process then gathers the keys of
 * bridged verses if a document is given, filters and renders the references and adds the notes to
 * a TriggerMap, from which outtriggers writes one book. The lists count as numbered by the "eng"
 * versification, and revrsf moves them to the project's as a note is made. Gathering changes data,
 * so a reader keeps the bridges of the document it was run with.
 */
#include "typeset/xrefs.h"
#include "typeset/bidinotes.h"
#include "typeset/detail/texshared.h"

#include "inkstave/books.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"
#include "services/book/usfm.h"
#include "services/files/cache.h"
#include "services/files/projectxml.h"
#include "services/logging.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using inkstave::Ref;
using inkstave::RefItem;
using inkstave::RefList;
using inkstave::RefRange;

namespace qs {

namespace {

constexpr auto log = &logging::named<"xrefs">;

// The text form serves as identity wherever references are looked up here, in the trigger map and
// for verse bridges alike.
std::string keyOf(const RefItem& r)
{
    return inkstave::itemRepr(r);
}

// Verse 5 with subverse "a" gives "5a". Without a verse the result is empty, even if a subverse is
// set.
std::string verseText(const Ref& r)
{
    return r.verse ? std::to_string(*r.verse) + r.subverse.value_or("") : std::string();
}

bool isOneChapter(const std::string& bk)
{
    const auto& one = inkstave::oneChbooks();
    return std::find(one.begin(), one.end(), bk) != one.end();
}

} // namespace

// ---- trigger map ----

void TriggerMap::add(const RefItem& ref, const std::string& note)
{
    const std::string k = keyOf(ref);
    auto it = index_.find(k);
    // A second note at the same reference is appended to the first, so one reference has one
    // entry, at the place where it first came.
    if (it != index_.end()) {
        entries_[it->second].text += note;
        return;
    }
    // The index holds positions, not pointers, because entries_ moves its elements as it grows.
    // The size before the push is the position of the new entry.
    index_.emplace(k, entries_.size());
    entries_.push_back({ref, note});
}

// The pointer leads into entries_, so it must not be kept across an add that puts in a new entry.
// An unknown reference gives null.
const std::string* TriggerMap::find(const RefItem& ref) const
{
    auto it = index_.find(keyOf(ref));
    return it == index_.end() ? nullptr : &entries_[it->second].text;
}

// Writes the reference as \AddTrigger has it: GEN 1:5 becomes "GEN1.5", GEN 1:5-7 "GEN1.5-7" and
// GEN 1:31-2:3 "GEN1.31-2.3". In a one-chapter book the chapter is left out, so Jude 5 is "JUD5".
// A missing chapter counts as 1.
std::string triggerRef(const RefItem& r)
{
    const Ref& a = inkstave::itemFirst(r);
    const Ref& b = inkstave::itemLast(r);
    const std::string bk = a.book.value_or("");
    const bool one = isOneChapter(bk);
    std::string s = bk;
    if (!one)
        s += std::to_string(a.chapter.value_or(1)) + ".";
    s += verseText(a);
    if (std::holds_alternative<RefRange>(r)) {
        s += "-";
        if (b.chapter != a.chapter && !one)
            s += std::to_string(b.chapter.value_or(1)) + ".";
        s += verseText(b);
    }
    return s;
}

// Takes the entries whose first reference lies in bk, in the order of first verse and then of last
// verse, whatever order they were added in. A book without triggers still has its file written.
void outtriggers(const TriggerMap& triggers, const std::string& bk, const fs::path& outpath)
{
    std::vector<RefItem> refs;
    std::vector<const TriggerMap::Entry*> byref;
    for (const auto& e : triggers.entries())
        if (inkstave::itemFirst(e.ref).book == bk)
            byref.push_back(&e);
    // Pointers are sorted, which leaves the map's own order as it was.
    std::stable_sort(byref.begin(), byref.end(), [](const auto* a, const auto* b) {
        const auto ka = inkstave::itemFirst(a->ref).bcv(), kb = inkstave::itemFirst(b->ref).bcv();
        if (ka != kb)
            return ka < kb;
        return inkstave::itemLast(a->ref).bcv() < inkstave::itemLast(b->ref).bcv();
    });
    std::string out;
    for (const auto* e : byref)
        out += "\n\\AddTrigger " + triggerRef(e->ref) + "\n" + e->text + "\n\\EndTrigger\n";
    inkstave::writeFileAtomic(outpath, texdetail::usfmForMacros(out));
}

// ---- re-versification ----

RefItem revrsf(const RefItem& r, const inkstave::Versification* vrs)
{
    // Without a versification the reference keeps its numbering; so it does below when "eng"
    // cannot be had or is the target itself.
    if (!vrs)
        return r;
    const inkstave::Versification* eng = inkstave::cached_versification("eng");
    if (!eng || eng == vrs)
        return r;
    // Goes by way of an intermediate numbering: the mapping of "eng" leads to base, and that of
    // vrs leads from there to the project's numbers.
    RefItem base = eng->remap(r);
    return vrs->remap(base, nullptr, true);
}

// Items are moved one by one, so a range stays a single item of the list.
RefList revrsf(const RefList& r, const inkstave::Versification* vrs)
{
    if (!vrs)
        return r;
    RefList out;
    for (const auto& i : r)
        out.append(revrsf(i, vrs));
    return out;
}

namespace {

// The plain form of the program's own lists ("GEN 1:1; EXO 2:3"), read
// without the general reader; nothing when the text has any other form.
std::optional<RefList> plainRefs(std::string_view t)
{
    RefList out;
    std::size_t i = 0;
    // Reads at most four digits, so the int cannot overflow, and refuses 0. A fifth digit is left
    // standing where ":" or "; " is expected, and the whole text is then refused.
    auto num = [&](int& v) {
        const std::size_t s = i;
        v = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - s < 4)
            v = v * 10 + (t[i++] - '0');
        return i > s && v > 0;
    };
    while (true) {
        // Three letters and a blank must still be there, which also refuses an empty text.
        if (i + 4 > t.size())
            return std::nullopt;
        const std::string_view bk = t.substr(i, 3);
        if (!inkstave::isBookCodeShape(bk))
            return std::nullopt;
        i += 3;
        if (t[i++] != ' ')
            return std::nullopt;
        int c = 0, v = 0;
        if (!num(c) || i >= t.size() || t[i++] != ':' || !num(v))
            return std::nullopt;
        out.append(Ref(std::string(bk), c, v));
        // The list may end right after a verse and nowhere else. "GEN 1:1-3" and "GEN 1:1;" give
        // nothing here and go to the general reader.
        if (i == t.size())
            return out;
        if (t.substr(i, 2) != "; ")
            return std::nullopt;
        i += 2;
    }
}

// ---- the cached form of a list ----
// A reference is [book, chapter, verse, subverse, word, char] (null for a
// field it does not say), a range {"f": first, "l": last}, a list an array
// of both.

using nlohmann::json;

template <typename T> json optJ(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}
template <typename T> std::optional<T> optFrom(const json& j)
{
    if (j.is_null())
        return std::nullopt;
    return j.get<T>();
}

json refJ(const Ref& r)
{
    // Refused rather than dropped: a list read back from the cache has to equal the one read from
    // the file.
    if (r.product || r.mrkrs)
        throw std::invalid_argument("reference with fields a list does not keep: " + r.str());
    return json::array({optJ(r.book), optJ(r.chapter), optJ(r.verse), optJ(r.subverse), optJ(r.word), optJ(r.chr)});
}
Ref refFrom(const json& j)
{
    // The order and number of the fields must match refJ. Any other shape throws, which the cache
    // check in readThroughCache turns into "not usable".
    if (!j.is_array() || j.size() != 6)
        throw std::invalid_argument("not a cached reference");
    Ref r;
    r.book = optFrom<std::string>(j[0]);
    r.chapter = optFrom<int>(j[1]);
    r.verse = optFrom<int>(j[2]);
    r.subverse = optFrom<std::string>(j[3]);
    r.word = optFrom<int>(j[4]);
    r.chr = optFrom<int>(j[5]);
    return r;
}
json itemJ(const RefItem& i)
{
    // A range keeps its separator as "s" too, so that it comes back as it was read.
    if (const auto* r = std::get_if<RefRange>(&i))
        return json{{"f", refJ(r->first)}, {"l", refJ(r->last)}, {"s", optJ(r->sep)}};
    return refJ(std::get<Ref>(i));
}
RefItem itemFrom(const json& j)
{
    // An object is a range and anything else goes to refFrom, which refuses what is not an array
    // of six.
    if (j.is_object())
        return RefRange(refFrom(j.at("f")), refFrom(j.at("l")), false, optFrom<std::string>(j.at("s")));
    return refFrom(j);
}
json listJ(const RefList& l)
{
    json out = json::array();
    for (const auto& i : l)
        out.push_back(itemJ(i));
    return out;
}
RefList listFrom(const json& j)
{
    RefList out;
    // get_ref throws on a value that is not an array, so a damaged cache is refused instead of
    // being read as an empty list.
    for (const auto& i : j.get_ref<const json::array_t&>())
        out.append(itemFrom(i));
    return out;
}
// Calls itself for the entries of a group. The letters are n for the number, s for the style, g
// for the group flag, r for the references and i for the nested items; entryFrom reads the same
// ones.
json entryJ(const XrefEntry& e)
{
    json items = json::array();
    for (const auto& i : e.items)
        items.push_back(entryJ(i));
    return json{{"n", optJ(e.num)}, {"s", optJ(e.style)}, {"g", e.group}, {"r", listJ(e.refs)}, {"i", items}};
}
XrefEntry entryFrom(const json& j)
{
    XrefEntry e;
    e.num = optFrom<std::string>(j.at("n"));
    e.style = optFrom<std::string>(j.at("s"));
    e.group = j.at("g").get<bool>();
    e.refs = listFrom(j.at("r"));
    for (const auto& i : j.at("i").get_ref<const json::array_t&>())
        e.items.push_back(entryFrom(i));
    return e;
}

// Reads a list file into a reader through the per-user cache. fill reads
// the text into the (empty) reader; clear empties it. A cache that cannot
// be used at all (no folder, no room) leaves the file read directly.
template <typename Reader>
void readThroughCache(Reader& r, const fs::path& file, const std::optional<fs::path>& cacheDir,
                      const std::function<void(const std::string&)>& fill, const std::function<void()>& clear)
{
    // Clears first because an attempt to load the cached form may have come before. The reader is
    // left filled, and the JSON returned is what the cache stores.
    auto parse = [&](const std::string& text) {
        clear();
        fill(text);
        return r.toJson();
    };
    // Tests a cached form by loading it, so success leaves the reader filled. A form that does not
    // load empties the reader again and is reported as not usable.
    auto usable = [&](const json& j) {
        try {
            clear();
            r.fromJson(j);
            return true;
        } catch (const std::exception& e) {
            QS_LOG(log(), logging::DEBUG) << "Cached list of " << file.string() << " not used: " << e.what();
            clear();
            return false;
        }
    };
    try {
        // The returned value is not needed: the reader is filled as a side effect of parse or
        // usable.
        cachedData(file, parse, cacheDir ? *cacheDir : userCacheDir(), usable);
    } catch (const fs::filesystem_error& e) {
        QS_LOG(log(), logging::DEBUG) << "List cache not used for " << file.string() << ": " << e.what();
        // Either callback may have run before the failure, so what it left is removed before the
        // file is read directly; otherwise the keys would stand twice.
        clear();
        fill(inkstave::readTextFile(file));
    }
}

} // namespace

RefList readRefsLenient(std::string_view text, const inkstave::RefReadOptions& opts)
{
    // The quick reader knows neither book names of an environment nor a versification, so it is
    // tried when the caller gave neither.
    if (!opts.env && !opts.versification)
        if (auto quick = plainRefs(text))
            return std::move(*quick);
    RefList rl;
    try {
        // If the text cannot be read, the whole list is empty, including the references before the
        // bad spot. Callers treat this as "no references here".
        rl.parse(text, opts);
    } catch (const std::exception& e) {
        QS_LOG(log(), logging::DEBUG) << "References not read: " << std::string(text) << ": " << e.what();
        return {};
    }
    return rl;
}

// ---- base ----

BaseXrefs::BaseXrefs(std::shared_ptr<inkstave::Environment> env_, bool rtl_, bool shortrefs_)
    : env(std::move(env_)), rtl(rtl_), shortrefs(shortrefs_)
{
    // From here on env is not null; origin copies from it without a test.
    if (!env)
        env = std::make_shared<inkstave::Environment>();
}

// The caller "-" asks for a note without a caller in USFM. The no-break space keeps the origin and
// the first reference on one line.
std::string BaseXrefs::note(const std::string& origin, const std::string& refs)
{
    return "\\x - \\cat strongs\\cat*\\xo " + origin + "\u00A0\\xt " + refs + "\\x*";
}

// The reference at the head of a note. With shortrefs it is the verse alone, "5" or "5-7";
// otherwise the environment's form without the book name.
std::string BaseXrefs::origin(const RefItem& key) const
{
    const Ref& a = inkstave::itemFirst(key);
    const Ref& b = inkstave::itemLast(key);
    if (shortrefs) {
        std::string s = verseText(a);
        if (std::holds_alternative<RefRange>(key))
            s += "-" + verseText(b);
        // In a right-to-left text the digits and the dash are isolated, or the ends of a range
        // could appear swapped.
        return rtl ? isolateLeftToRight(s) : s;
    }
    inkstave::RefStrOptions o;
    inkstave::EnvOverrides nb;
    nb.nobook = true;
    // The book name is switched off in a copy, because env is shared with writeRefs, which needs
    // it.
    o.env = env->copy(nb);
    const std::string s = inkstave::itemStr(key, o);
    return rtl ? isolateLeftToRight(s) : s;
}

std::string BaseXrefs::writeRefs(const RefList& refs, const Ref* context, const std::string& start) const
{
    inkstave::RefStrOptions o;
    o.env = env;
    o.level = 2;
    o.context = context;
    o.start = start;
    const std::string s = refs.str(o);
    return rtl ? isolateLeftToRight(s) : s;
}

RefList BaseXrefs::filtered(const RefList& refs) const
{
    // An empty filter means no filter. Otherwise a reference stays if its book is listed, a range
    // being judged by the book of its first verse.
    if (filter.empty())
        return refs;
    RefList out;
    for (const auto& i : refs)
        if (filter.count(inkstave::itemFirst(i).book.value_or("")))
            out.append(i);
    return out;
}

// ---- ".xrf" and ".xre" lists ----

XrefFileXrefs::XrefFileXrefs(std::shared_ptr<inkstave::Environment> env_, int size, bool rtl_, bool shortrefs_)
    : BaseXrefs(std::move(env_), rtl_, shortrefs_), listsize(size)
{
}

void XrefFileXrefs::addKey(RefItem key, std::vector<RefList> entries)
{
    // A note stands at a verse: a key without one ("ZEC 9" read as a book)
    // has no place.
    const inkstave::Ref& first = inkstave::itemFirst(key);
    // A copy, not a reference: first points into key, which is moved away below.
    const std::string bk = first.book.value_or("");
    if (bk.empty() || !first.chapter || !first.verse)
        return;
    data[bk].push_back({std::move(key), std::move(entries)});
}

void XrefFileXrefs::readdat(const std::string& text)
{
    for (const auto& rawline : inkstave::split(text, "\n")) {
        std::string_view line = inkstave::trim(rawline);
        if (line.empty())
            continue;
        if (auto eq = line.find('='); eq != std::string_view::npos) {
            const std::string key = inkstave::asciiLower(inkstave::trim(line.substr(0, eq)));
            if (key == "attribution" || key == "copyright")
                xrefcopyright = std::string(inkstave::trim(line.substr(eq + 1)));
            continue;
        }
        std::string clean;
        // Braces are dropped wherever they stand, before the line is cut at its blanks.
        for (char c : line)
            if (c != '{' && c != '}')
                clean += c;
        RefList all;
        // A piece has no blanks of its own and marks them with points, so "GEN.1:5" is read as
        // "GEN 1:5". A piece that cannot be read adds nothing.
        for (const auto& piece : inkstave::splitWs(clean))
            all.extend(readRefsLenient(inkstave::replaceAll(piece, ".", " ")));
        if (all.empty())
            continue;
        // The first reference is the key. Each one after it becomes an entry of its own, so
        // listsize counts single references in this form of list.
        RefItem key = all[0];
        std::vector<RefList> entries;
        for (std::size_t i = 1; i < all.size(); ++i)
            entries.push_back(RefList(std::vector<RefItem>{all[i]}));
        addKey(std::move(key), std::move(entries));
    }
}

// The kind keeps this form apart from that of the XML lists, and fromJson checks it. The gathered
// flag is stored as well, since process depends on it.
json XrefFileXrefs::toJson() const
{
    json books = json::object();
    for (const auto& [bk, keys] : data) {
        json ks = json::array();
        for (const auto& k : keys) {
            json entries = json::array();
            for (const auto& e : k.entries)
                entries.push_back(listJ(e));
            ks.push_back(json{{"k", itemJ(k.key)}, {"e", entries}, {"g", k.gathered}});
        }
        books[bk] = ks;
    }
    return json{{"kind", "xrefs-list"}, {"copyright", xrefcopyright}, {"books", books}};
}

void XrefFileXrefs::fromJson(const json& j)
{
    if (j.at("kind").get<std::string>() != "xrefs-list")
        throw std::invalid_argument("not a cross-reference list");
    // Collected apart and put into the members at the end, after the last step that can throw on a
    // wrong form, so a failure leaves the reader unchanged.
    std::map<std::string, std::vector<Key>> out;
    for (const auto& [bk, ks] : j.at("books").items())
        for (const auto& k : ks.get_ref<const json::array_t&>()) {
            Key key{itemFrom(k.at("k")), {}, k.at("g").get<bool>()};
            for (const auto& e : k.at("e").get_ref<const json::array_t&>())
                key.entries.push_back(listFrom(e));
            out[bk].push_back(std::move(key));
        }
    xrefcopyright = j.at("copyright").get<std::string>();
    data = std::move(out);
}

void XrefFileXrefs::readFile(const fs::path& file, const std::optional<fs::path>& cacheDir)
{
    readThroughCache(
        *this, file, cacheDir, [this](const std::string& text) { readdat(text); },
        [this] {
            data.clear();
            xrefcopyright.clear();
        });
}

// One line is one key, its fields parted by "|". The first field gives the key, and each further
// field is one entry that may hold several references, so listsize counts fields here.
void StandardXrefs::readdat(const std::string& text)
{
    for (const auto& rawline : inkstave::split(text, "\n")) {
        std::string_view line = inkstave::trim(rawline);
        if (line.empty())
            continue;
        auto fields = inkstave::split(line, "|");
        RefList first = readRefsLenient(fields[0]);
        std::vector<RefList> entries;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            RefList e = readRefsLenient(fields[i]);
            if (!e.empty())
                entries.push_back(std::move(e));
        }
        // When the first field cannot be read, the first readable field takes its place: with the
        // fields "?", "GEN 1:1" and "EXO 2:3" the key becomes GEN 1:1 and EXO 2:3 its one entry.
        if (first.empty()) {
            if (entries.empty())
                continue;
            first = entries.front();
            entries.erase(entries.begin());
        }
        addKey(first[0], std::move(entries));
    }
}

// Replaces the keys of single verses inside a bridge by one key for the bridge, placed where the
// first of them stood. With listsize 2 and three entries at each of verses 3 and 4, the bridge 3-4
// gets four entries. Keys that are ranges already, and verses outside a bridge, pass unchanged.
void XrefFileXrefs::_addranges(const std::string& bk, Usfm& doc)
{
    auto it = data.find(bk);
    if (it == data.end() || doc.bridges.empty())
        return;
    auto& keys = it->second;
    // bridge (by repr) -> index of its gathered key
    std::map<std::string, std::size_t> gathered;
    std::vector<Key> out;
    for (auto& k : keys) {
        const Ref& f = inkstave::itemFirst(k.key);
        if (std::holds_alternative<Ref>(k.key)) {
            // Built without the subverse, so a key at 5a finds the bridge that holds verse 5.
            Ref v(bk, f.chapter, f.verse);
            auto b = doc.bridges.find(v);
            if (b != doc.bridges.end()) {
                RefItem bridge = b->second;
                const std::string bkey = keyOf(bridge);
                // Each verse gives as many entries as a note takes.
                const std::size_t n = listsize <= 1 ? 1 : static_cast<std::size_t>(listsize);
                auto first = k.entries.begin(), last = k.entries.begin() + std::min(n, k.entries.size());
                // A key gathered before already holds the share of several verses and is not cut
                // again.
                if (k.gathered)
                    last = k.entries.end();
                auto g = gathered.find(bkey);
                if (g == gathered.end()) {
                    // The index is kept because out may move its elements while it grows.
                    gathered.emplace(bkey, out.size());
                    // The flag true tells process to take all the entries; its cut to listsize
                    // would leave just the share of the first verse.
                    out.push_back({bridge, std::vector<RefList>(first, last), true});
                } else {
                    auto& e = out[g->second].entries;
                    e.insert(e.end(), first, last);
                }
                continue;
            }
        }
        out.push_back(std::move(k));
    }
    keys = std::move(out);
}

// Makes one note per key: cuts the entries to listsize, filters them by book, joins what makes a
// range and only then renumbers. A key with nothing left gives no note.
void XrefFileXrefs::process(const std::string& bk, TriggerMap& triggers, Usfm* doc, const inkstave::Versification* vrs)
{
    if (doc)
        _addranges(bk, *doc);
    auto it = data.find(bk);
    if (it == data.end())
        return;
    // Sorting pointers leaves the order in data as the list had it. The stable sort keeps keys at
    // the same verse in that order, which is also the order in which their notes are joined.
    std::vector<const Key*> keys;
    for (const auto& k : it->second)
        keys.push_back(&k);
    std::stable_sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) {
        return inkstave::itemFirst(a->key).bcv() < inkstave::itemFirst(b->key).bcv();
    });
    for (const Key* k : keys) {
        RefList refs;
        // A listsize of 1 or less, negative ones included, gives one entry.
        const std::size_t n = k->gathered ? k->entries.size() : listsize <= 1 ? 1 : static_cast<std::size_t>(listsize);
        for (std::size_t i = 0; i < k->entries.size() && i < n; ++i)
            refs.extend(k->entries[i]);
        // Filtering follows the cut, so an entry whose books are filtered out still uses up its
        // place.
        refs = filtered(refs);
        if (refs.empty())
            continue;
        try {
            refs.simplify();
        } catch (const inkstave::RefValueError& e) {
            // References of unlike precision ("GEC 9" beside "GEC 1:1")
            // make no range: this note is left out, the others stay.
            QS_LOG(log(), logging::WARNING)
                << "The cross-references at " << keyOf(k->key) << " are left out: " << e.what();
            continue;
        }
        if (refs.empty())
            continue;
        // The trigger and the origin take the project's numbering, as do the references on the
        // next line, so the note agrees with the text it stands in.
        const RefItem rkey = revrsf(k->key, vrs);
        const std::string text = note(origin(rkey), writeRefs(revrsf(refs, vrs)));
        triggers.add(rkey, text);
    }
}

// ---- XML lists ----

long strongsValue(const std::string& num)
{
    // Collects the digits and skips the rest: "H0430" and "G430" both give 430, and a text without
    // digits gives 0.
    long v = 0;
    for (char c : num)
        if (c >= '0' && c <= '9')
            v = v * 10 + (c - '0');
    return v;
}

void sortByNumber(XrefEntries& list)
{
    std::stable_sort(list.begin(), list.end(), [](const XrefEntry& a, const XrefEntry& b) {
        // Entries without a number come before the others, and two of them count as equal, so they
        // keep their order.
        if (!a.num || !b.num)
            return !a.num && b.num;
        const long va = strongsValue(*a.num), vb = strongsValue(*b.num);
        if (va != vb)
            return va < vb;
        // With equal numbers the letter decides: G430 comes before H430, while H7 comes before G12
        // by its number.
        return a.num->substr(0, 1) < b.num->substr(0, 1);
    });
}

XMLXrefs::XMLXrefs(std::shared_ptr<inkstave::Environment> env_, bool shownums_, bool rtl_, bool shortrefs_)
    : BaseXrefs(std::move(env_), rtl_, shortrefs_), shownums(shownums_)
{
}

namespace {

// A blank attribute counts as a missing one, so later code need only ask whether there is a value.
std::optional<std::string> optAttr(const XmlNode& n, const char* name)
{
    if (!n.hasAttr(name))
        return std::nullopt;
    std::string v = std::string(inkstave::trim(n.attr(name)));
    if (v.empty())
        return std::nullopt;
    return v;
}

// Follows the nesting of the XML: a "ref" becomes an entry with references, a "refgroup" a group
// with items of its own. Other elements are passed over, and a "ref" whose text cannot be read is
// dropped.
XrefEntries unpack(const XmlNode& n)
{
    XrefEntries out;
    for (const auto& c : n.children) {
        if (c->name == "ref") {
            RefList rl = readRefsLenient(inkstave::trim(c->text));
            if (rl.empty())
                continue;
            XrefEntry e;
            e.num = optAttr(*c, "strongs");
            e.style = optAttr(*c, "style");
            e.refs = std::move(rl);
            out.push_back(std::move(e));
        } else if (c->name == "refgroup") {
            XrefEntry g;
            g.group = true;
            g.num = optAttr(*c, "strongs");
            g.items = unpack(*c);
            out.push_back(std::move(g));
        }
    }
    return out;
}

// Merges b's entry into a list of entries by number (same number: joined).
void mergeInto(XrefEntries& list, const XrefEntry& b)
{
    // Number and kind must both agree. Two entries without a number agree as well and are joined;
    // the entry already in the list keeps its style.
    for (auto& a : list)
        if (a.num == b.num && a.group == b.group) {
            if (a.group)
                a.items.insert(a.items.end(), b.items.begin(), b.items.end());
            else
                a.refs.extend(b.refs);
            return;
        }
    list.push_back(b);
}

} // namespace

// Brings the children of an "xref" into groups. Loose entries go into one group without a number,
// which comes first, and groups of the same number are merged. Two refs H1 and two groups H2 thus
// give an unnumbered group with one entry H1, and one group H2.
XrefEntries XMLXrefs::simplify(XrefEntries items) const
{
    XrefEntries groups;
    XrefEntry top;
    top.group = true;
    for (auto& e : items) {
        if (e.group) {
            bool merged = false;
            // Groups without a number are not merged with one another: the number has to be there
            // as well as equal.
            for (auto& g : groups)
                if (g.num == e.num && g.num) {
                    for (const auto& it : e.items)
                        mergeInto(g.items, it);
                    merged = true;
                    break;
                }
            if (!merged)
                groups.push_back(std::move(e));
        } else if (e.num)
            mergeInto(top.items, e);
        else
            top.items.push_back(std::move(e));
    }
    XrefEntries out;
    if (!top.items.empty())
        out.push_back(std::move(top));
    for (auto& g : groups)
        out.push_back(std::move(g));
    return out;
}

void XMLXrefs::readxml(std::string_view xml, const std::string& name)
{
    auto root = parseXml(xml, name);
    std::vector<const XmlNode*> xrefs;
    // The root is looked at by itself, so a file that consists of a single "xref" is read too.
    if (root->name == "xref")
        xrefs.push_back(root.get());
    for (const XmlNode* x : root->descendants("xref"))
        xrefs.push_back(x);
    for (const XmlNode* x : xrefs) {
        RefList keyl = readRefsLenient(x->attr("ref"));
        if (keyl.empty())
            continue;
        const RefItem key = keyl[0];
        const Ref& f = inkstave::itemFirst(key);
        if (!f.book)
            continue;
        // Stored by the number of the first verse without its subverse. This puts the keys in
        // verse order, and a later "xref" for the same verse replaces the earlier one.
        data[*f.book][Ref(*f.book, f.chapter, f.verse).bcv()] = Key{key, simplify(unpack(*x))};
    }
}

json XMLXrefs::toJson() const
{
    json books = json::object();
    for (const auto& [bk, keys] : data) {
        json ks = json::array();
        for (const auto& [bcv, k] : keys) {
            json list = json::array();
            for (const auto& e : k.list)
                list.push_back(entryJ(e));
            // The map's number is stored beside the key as "v", so that loading need not work it
            // out again.
            ks.push_back(json{{"v", bcv}, {"k", itemJ(k.key)}, {"l", list}});
        }
        books[bk] = ks;
    }
    return json{{"kind", "xrefs-xml"}, {"books", books}};
}

void XMLXrefs::fromJson(const json& j)
{
    if (j.at("kind").get<std::string>() != "xrefs-xml")
        throw std::invalid_argument("not an XML cross-reference list");
    // Filled apart and moved in at the end, so a form that fails halfway leaves data as it was.
    std::map<std::string, std::map<std::int64_t, Key>> out;
    for (const auto& [bk, ks] : j.at("books").items())
        for (const auto& k : ks.get_ref<const json::array_t&>()) {
            Key key{itemFrom(k.at("k")), {}};
            for (const auto& e : k.at("l").get_ref<const json::array_t&>())
                key.list.push_back(entryFrom(e));
            out[bk][k.at("v").get<std::int64_t>()] = std::move(key);
        }
    data = std::move(out);
}

void XMLXrefs::readFile(const fs::path& file, const std::optional<fs::path>& cacheDir)
{
    readThroughCache(
        *this, file, cacheDir, [&](const std::string& text) { readxml(text, file.string()); },
        [this] { data.clear(); });
}

// Adds the entries of another verse to those gathered so far. Groups of the same number have their
// items merged one by one, so a number found in both verses shows once with the references of
// both.
void XMLXrefs::_updatedat(XrefEntries& a, const XrefEntries& b)
{
    if (a.empty()) {
        a = b;
        return;
    }
    for (const auto& bg : b) {
        auto same = std::find_if(a.begin(), a.end(), [&](const XrefEntry& x) { return x.num == bg.num; });
        if (same == a.end()) {
            a.push_back(bg);
            continue;
        }
        // A group and a plain entry cannot be joined. mergeInto looks for one of the same number
        // and kind, and appends the entry if there is none.
        if (!same->group || !bg.group) {
            mergeInto(a, bg);
            continue;
        }
        for (const auto& bi : bg.items)
            mergeInto(same->items, bi);
    }
}

// Moves the lists of the verses in a bridge to one key that covers the whole bridge, stored under
// the number of its first verse. process then sets a single note there.
void XMLXrefs::_addranges(const std::string& bk, Usfm& doc)
{
    auto it = data.find(bk);
    if (it == data.end() || doc.bridges.empty())
        return;
    auto& keys = it->second;
    std::set<std::string> done;
    for (const auto& [verse, range] : doc.bridges) {
        // doc.bridges leads from a verse to its bridge, so the same bridge can turn up again under
        // another of its verses; it is handled the first time.
        if (!done.insert(keyOf(RefItem(range))).second)
            continue;
        const std::int64_t first = Ref(bk, range.first.chapter, range.first.verse).bcv();
        auto present = keys.find(first);
        // A range already stored at this verse, from the list itself or from an earlier run, is
        // left as it stands.
        if (present != keys.end() && std::holds_alternative<RefRange>(present->second.key))
            continue;
        XrefEntries merged;
        bool any = false;
        for (const Ref& v : range.verses()) {
            auto k = keys.find(Ref(bk, v.chapter, v.verse).bcv());
            if (k == keys.end())
                continue;
            _updatedat(merged, k->second.list);
            // Erased once its list is merged, since it would otherwise give a second note inside
            // the bridge.
            keys.erase(k);
            any = true;
        }
        // No verse of the bridge had a list, so no empty key is made for it.
        if (!any)
            continue;
        sortByNumber(merged);
        keys[first] = Key{RefItem(range), std::move(merged)};
    }
}

// Gives the text of one entry, calling itself for the items of a group. An empty result means that
// nothing is left to show, and the callers then leave out the separator too.
std::string XMLXrefs::renderEntry(const XrefEntry& e, const RefItem& key, const inkstave::Versification* vrs) const
{
    std::string prefix;
    // The number is written from its first digit on, "H430" as 430; one without digits leaves the
    // attribute empty.
    if (e.num && shownums)
        prefix = "\\xts|strongs=\"" +
                 e.num->substr(e.num->find_first_of("0123456789") == std::string::npos
                                   ? e.num->size()
                                   : e.num->find_first_of("0123456789")) +
                 "\" align=\"r\"\\*\\nobreak\u2006";
    if (!e.group) {
        RefList refs = filtered(e.refs);
        if (refs.empty())
            return {};
        refs.simplify();
        // The context is the last verse of the key, renumbered like the references so that the two
        // can be compared.
        const Ref ctx = inkstave::itemLast(revrsf(key, vrs));
        std::string t = writeRefs(revrsf(refs, vrs), &ctx, "verse");
        if (t.empty())
            return {};
        if (e.style && (*e.style == "backref" || *e.style == "crossref"))
            t = "\\+xti " + t + "\\+xti*";
        return prefix + t;
    }
    // A copy, because the entry is const and the items are put in number order for output only.
    XrefEntries items = e.items;
    sortByNumber(items);
    std::vector<std::string> parts;
    for (const auto& i : items) {
        // An item without a number passes, and without a filter all do.
        if (i.num && strongsfilter && !strongsfilter->count(*i.num))
            continue;
        std::string r = renderEntry(i, key, vrs);
        if (!r.empty())
            parts.push_back(std::move(r));
    }
    if (parts.empty())
        return {};
    // Decided by the items the group has, not by the parts that came out: a group of two with one
    // filtered away keeps its brackets. A single item without a number has none.
    const bool bracket = items.size() > 1 || (items.size() == 1 && items[0].num);
    std::string body = inkstave::join(parts, "\\space ");
    return prefix + (bracket ? "[" + body + "]" : body);
}

// Renders the top level of a key by the rules renderEntry has for a group, but without brackets or
// a number around the whole. The list is copied for sorting, which leaves data unchanged.
std::string XMLXrefs::_procnested(const XrefEntries& list, const RefItem& key, const inkstave::Versification* vrs) const
{
    XrefEntries sorted = list;
    sortByNumber(sorted);
    std::vector<std::string> parts;
    for (const auto& e : sorted) {
        if (e.num && strongsfilter && !strongsfilter->count(*e.num))
            continue;
        std::string r = renderEntry(e, key, vrs);
        if (!r.empty())
            parts.push_back(std::move(r));
    }
    return inkstave::join(parts, "\\space ");
}

void XMLXrefs::process(const std::string& bk, TriggerMap& triggers, Usfm* doc, const inkstave::Versification* vrs)
{
    if (doc)
        _addranges(bk, *doc);
    auto it = data.find(bk);
    if (it == data.end())
        return;
    // The map is ordered by verse, so no sorting is needed here, unlike in the list reader.
    for (const auto& [first, k] : it->second) {
        // The key goes in with its own numbering, because renderEntry renumbers it; passing rkey
        // would move it twice.
        const std::string text = _procnested(k.list, k.key, vrs);
        if (text.empty())
            continue;
        const RefItem rkey = revrsf(k.key, vrs);
        triggers.add(rkey, note(origin(rkey), text));
    }
}

} // namespace qs
