// Scripture references: one reference (Ref), one step of a marker path inside
// a verse (MarkerRef), the conventions for writing references (Environment),
// contiguous ranges (RefRange) with their verse walk (RefRangeIter) and
// ordered lists (RefList) read from and written to text.
//
// Equality of references is lax: a field that either side lacks matches
// anything, so GEN 1 == GEN 1:1 and GEN 1 == GEN 1:2 while GEN 1:1 != GEN 1:2.
// The hash uses the fields exactly. The order is not a strict weak order
// either (a chapter is "less or equal" to its verses both ways). Therefore:
//  - never sort references with std::sort; use sortRefs (a stable merge sort
//    that only calls the reference "less than");
//  - key hash containers by RefHash with RefIdentical, never by ==.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace inkstave {

class Versification;
class Ref;
class RefRange;
class RefList;

// Reference text that cannot be read.
class RefSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Well-formed but impossible values (a range whose last is before its first).
class RefValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Asking a range or list for a field it cannot answer.
class RefFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "end" (any case) -> -1, absent or empty -> absent, else a decimal number
// (a leading "+" allowed); anything else raises RefSyntaxError.
std::optional<int> intend(std::optional<std::string_view> s);
// -1 -> "end", else the decimal form.
std::string strend(int v);
// "5a" -> (5, "a"); absent -> (absent, absent); text not starting with digits
// raises RefSyntaxError "Badly structured verse: {s}".
std::pair<std::optional<int>, std::optional<std::string>> parseverse(std::optional<std::string_view> s);
// "3+4" -> (3, 4); "end" -> (-1, absent).
std::pair<int, std::optional<int>> parse_wordref(std::string_view s);

// One step of a path from a verse into its paragraph and character markers.
struct MarkerRef {
    std::string mrkr;
    std::optional<int> index; // occurrence from 1; absent or 0 mean the first
    std::optional<int> word;  // -1: the last
    std::optional<int> chr;   // character position inside the word

    bool operator==(const MarkerRef&) const = default;
    int getword(int def = 0) const { return word && *word != 0 ? *word : def; }
    int getchar(int def = 0) const { return chr && *chr != 0 ? *chr : def; }
    void setword(int v) { word = v; }
    void setchar(int v) { chr = v; }
    // Written against an optional context step; the plain form is force 1.
    std::string str(const MarkerRef* context = nullptr, int force = 1) const;
};
using MarkerPath = std::vector<MarkerRef>;

// Splits the first marker step text and the further steps text at "!" into
// steps; absent when there is none. Raises RefSyntaxError for a piece that
// is not a marker name.
std::optional<MarkerPath> asmarkers(std::string_view first, std::string_view rest);

// Overrides for Environment::copy.
struct EnvOverrides {
    std::optional<std::string> booksep, chapsep, versesep, cvsep, bookspace, rangemk, sep, verseid, end;
    std::optional<bool> nobook, nochap;
};

// The conventions for writing references. A derived class (a project's own
// environment) may replace localbook, parsebook and copy and add fields; it
// overrides makeEmpty so that copy builds its own class.
class Environment {
public:
    std::string booksep = "; ";
    std::string chapsep = "; ";
    std::string versesep = ",";
    std::string cvsep = ":";
    std::string bookspace = " ";
    std::string rangemk = "-";
    std::string sep = "\u200B";
    std::string verseid = "v";
    std::string end = "end";
    bool nobook = false;
    bool nochap = false;
    bool titlecase = false;

    virtual ~Environment() = default;
    virtual std::string localbook(const std::string& code, int level = -1) const;
    virtual std::string localchapter(int chapter) const;
    virtual std::string localverse(int verse) const;
    // Book text as read -> book code; the base refuses a text that is not a
    // book-code shape (RefSyntaxError "Illegal book name: {bk}").
    virtual std::string parsebook(const std::string& text) const;
    // A new environment of the receiver's class with the eleven writing
    // fields carried over or overridden (titlecase is not carried over).
    virtual std::shared_ptr<Environment> copy(const EnvOverrides& o = {}) const;

protected:
    virtual std::shared_ptr<Environment> makeEmpty() const { return std::make_shared<Environment>(); }
};

// Whether text is a book-code shape: three upper-case characters, a letter
// and two letters or digits, or a digit and two characters not both digits.
bool isBookCodeShape(std::string_view text);

using RefItem = std::variant<Ref, RefRange>;

// Options of reading references from text.
struct RefReadOptions {
    bool strict = false;                          // strict book pattern and book-code shape check
    bool single = true;                           // "PHM 3" is PHM 1:3
    std::shared_ptr<const Environment> env;       // its parsebook replaces the book check
    const Versification* versification = nullptr; // given to every reference read
    bool bookranges = false;                      // lists: keep ranges across books whole
    std::string sep;                              // lists: separator characters (see RefList::parse)
};

// Options of the string form.
struct RefStrOptions {
    const Ref* context = nullptr;           // the last reference of the context
    int force = 0;                          // 2 writes every field present; 1 also marker paths
    std::shared_ptr<const Environment> env; // default: the reference's own
    int level = -1;                         // handed to Environment::localbook
    std::string start = "book";             // field written even when equal to the context's
    bool nosep = true;                      // lists only
};

// One scripture reference. Eight fields in a fixed order; an absent field
// means the reference does not say it. -1 stands for "end"; verse 200 for a
// last verse that no versification counts.
class Ref {
public:
    std::optional<std::string> product;
    std::optional<std::string> book;
    std::optional<int> chapter;
    std::optional<int> verse;
    std::optional<std::string> subverse;
    std::optional<int> word;
    std::optional<int> chr;
    std::optional<MarkerPath> mrkrs;

    // Verse counts come from here; absent: the process-wide default. Not
    // owned: it must outlive the reference (cached ones live for the process).
    const Versification* versification = nullptr;
    std::shared_ptr<const Environment> env;
    bool strict = false;
    std::size_t strend = 0; // position just after the reference in its source text

    Ref() = default;
    explicit Ref(std::string book, std::optional<int> chapter = {}, std::optional<int> verse = {},
                 std::optional<std::string> subverse = {});

    // Reads one reference at byte position start (white space skipped),
    // against the context (the last reference of what came before). With
    // fullmatch, an empty text or text left after it is an error.
    static Ref readAt(std::string_view text, std::size_t start = 0, const Ref* context = nullptr,
                      const RefReadOptions& opts = {}, bool fullmatch = false);
    // Fields given in `fields` (present ones) over a context: fields not given
    // are taken from the context until the first given one.
    static Ref inherit(const Ref& fields, const Ref& context);
    // A verse given as text ("5a") sets verse and, unless one is set, subverse.
    Ref& setVerseText(std::string_view verseText);

    static std::optional<Ref> fromBCV(std::int64_t packed);
    std::int64_t bcv() const;

    // Loads and installs the process-wide default versification (default:
    // the base file in the toolkit's data folder). Null when not found.
    static const Versification* loadversification(const std::string& path = {});
    // The default, loaded on first use; null while it loads or when missing.
    static const Versification* defaultVersification();
    const Versification* effectiveVersification() const;

    std::string str(const RefStrOptions& o = {}) const;
    std::string str(const Ref& context, std::string start = "book") const;
    std::string repr() const;

    bool empty() const;
    bool operator==(const Ref& o) const; // lax
    bool identical(const Ref& o) const;
    std::size_t hash() const;
    // This reference contains o (GEN 1 contains GEN 1:5).
    bool contains(const Ref& o) const;
    bool contains(const RefRange& o) const;
    bool operator<(const Ref& o) const;
    bool operator<=(const Ref& o) const;
    bool operator>(const Ref& o) const;
    bool operator>=(const Ref& o) const;

    const Ref& first() const { return *this; }
    const Ref& last() const { return *this; }
    Ref copy() const { return *this; }

    Ref start(bool verseonly = true) const;
    Ref end(bool verseonly = true) const;
    RefItem expand(bool verseonly = true) const;
    bool isvalid() const;
    std::optional<Ref> nextverse(bool after = false, bool thisbook = false) const;
    std::vector<RefItem> allchaps() const;

    // Verse count of a chapter of this reference's book (200 when unknown,
    // -1 past the last chapter); chapter -1 means the last chapter.
    int maxverse(std::optional<int> chapter) const;
    // Cumulative counts of the book in the effective versification, or null.
    const std::vector<int>* bookCounts() const;

    int getword(int def = 0) const;
    void setword(int v);
    int getchar(int def = 0) const;
    void setchar(int v);
};

// Exact hashing and comparison for hash containers.
struct RefHash {
    std::size_t operator()(const Ref& r) const { return r.hash(); }
};
struct RefIdentical {
    bool operator()(const Ref& a, const Ref& b) const { return a.identical(b); }
};

// A walk over a range verse by verse.
class RefRangeIter {
public:
    RefRangeIter(const Ref& first, const Ref& last);
    std::optional<Ref> next();

private:
    std::optional<Ref> cur_;
    Ref last_;
};

// A contiguous span from first to last, inclusive.
class RefRange {
public:
    Ref first;
    Ref last;
    bool strict = false;
    std::optional<std::string> sep; // the range mark when it was not a plain "-"

    // Checks the ends (RefValueError when last is before first); the last
    // gets the first's book when it has none. Equal ends stay a range: use
    // make to collapse them.
    RefRange(Ref first, Ref last, bool strict = false, std::optional<std::string> sep = {});
    // The range, or the first reference when the two ends are identical.
    static RefItem make(Ref first, Ref last, bool strict = false, std::optional<std::string> sep = {});
    // The range from the first of a to the last of b.
    static RefItem make(const RefItem& a, const RefItem& b, bool strict = false, std::optional<std::string> sep = {});
    static RefRange fromRef(const Ref& r);

    std::string str(const RefStrOptions& o = {}) const;
    std::string repr() const;
    bool operator==(const RefRange& o) const { return first == o.first && last == o.last; }
    bool identical(const RefRange& o) const { return first.identical(o.first) && last.identical(o.last); }
    std::size_t hash() const;
    bool contains(const Ref& o) const;
    bool contains(const RefRange& o) const;

    RefRange& expand();
    bool isvalid() const;
    RefRangeIter iter() const { return RefRangeIter(first, last); }
    std::vector<Ref> verses() const;
    std::vector<RefItem> allchaps() const;
    std::vector<RefItem> expandBooks() const;

    // Reference fields answered with the first's value; a strict range
    // refuses a field whose ends differ (RefFieldError).
    std::optional<std::string> product() const;
    std::optional<std::string> book() const;
    std::optional<int> chapter() const;
    std::optional<int> verse() const;
    std::optional<std::string> subverse() const;
    std::optional<int> word() const;
    std::optional<int> chr() const;
};

// Comparisons across references and ranges (a reference is its own first
// and last). Not a strict weak order: sort with sortRefs only.
bool itemLess(const RefItem& a, const RefItem& b);
bool itemLessEq(const RefItem& a, const RefItem& b);
bool itemGreater(const RefItem& a, const RefItem& b);
bool itemGreaterEq(const RefItem& a, const RefItem& b);
bool itemContains(const RefItem& outer, const RefItem& inner);
bool itemEqual(const RefItem& a, const RefItem& b);
bool itemIdentical(const RefItem& a, const RefItem& b);
const Ref& itemFirst(const RefItem& i);
const Ref& itemLast(const RefItem& i);
Ref& itemFirst(RefItem& i);
Ref& itemLast(RefItem& i);
std::string itemStr(const RefItem& i, const RefStrOptions& o = {});
std::string itemRepr(const RefItem& i);
void itemForEachVerse(const RefItem& i, const std::function<void(const Ref&)>& fn);
bool operator<(const Ref& r, const RefRange& o);
bool operator<(const RefRange& r, const Ref& o);
bool operator<(const RefRange& r, const RefRange& o);

// Stable merge sort that only asks itemLess(b, a) to decide whether b moves
// before a.
void sortRefs(std::vector<RefItem>& items);
void sortRefs(std::vector<Ref>& refs);

// Reads a whole reference text: a single reference or one contiguous range.
// The empty text gives an empty reference.
RefItem parseRef(std::string_view text, const Ref* context = nullptr, const RefReadOptions& opts = {});

// An ordered list of references and ranges.
class RefList {
public:
    std::vector<RefItem> items;
    bool strict = false;

    RefList() = default;
    explicit RefList(std::vector<RefItem> items, bool strict = false) : items(std::move(items)), strict(strict) {}
    explicit RefList(const Ref& r) : items{r} {}
    explicit RefList(const RefRange& r) : items{r} {}
    // Reads a text (see parse); strict is taken from opts.
    explicit RefList(std::string_view text, const RefReadOptions& opts = {}, const Ref* context = nullptr,
                     std::size_t start = 0);

    // Reads references and ranges separated by the separator characters and
    // appends them (nothing is appended when the reading fails).
    RefList& parse(std::string_view text, const RefReadOptions& opts = {}, const Ref* context = nullptr,
                   std::size_t start = 0);
    std::string str(const RefStrOptions& o = {}) const;
    // Sorted, covered items dropped, touching items merged into ranges.
    RefList& simplify(bool sort = true, bool bookranges = false);
    std::vector<Ref> allrefs() const;
    std::vector<RefItem> allchaps() const;
    void sort() { sortRefs(items); }

    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    RefItem& operator[](std::size_t i) { return items[i]; }
    const RefItem& operator[](std::size_t i) const { return items[i]; }
    void append(RefItem i) { items.push_back(std::move(i)); }
    void extend(const RefList& o) { items.insert(items.end(), o.items.begin(), o.items.end()); }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
    const RefItem* first() const { return items.empty() ? nullptr : &items.front(); }
    const RefItem* last() const { return items.empty() ? nullptr : &items.back(); }
    // The last reference of the list (the context it gives), or null.
    const Ref* lastRef() const { return items.empty() ? nullptr : &itemLast(items.back()); }

    // Reference fields answered with the first item's values; a strict list
    // refuses them (RefFieldError), as does an empty list.
    std::optional<std::string> book() const;
    std::optional<int> chapter() const;
    std::optional<int> verse() const;

private:
    const RefItem& fieldSource(const char* name) const;
};

// JSON: a reference, range or list is written as its plain string form.
void to_json(nlohmann::json& j, const Ref& r);
void to_json(nlohmann::json& j, const RefRange& r);
void to_json(nlohmann::json& j, const RefItem& r);
void to_json(nlohmann::json& j, const RefList& r);
// A set of references written as the sorted list of its members.
nlohmann::json refSetToJson(std::vector<RefItem> members);

} // namespace inkstave
