// Ref: packed numbers and the default versification, the string form,
// equality, hash, order and containment, start, end and stepping.
#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/detail/refshared.h"
#include "inkstave/text.h"
#include "inkstave/versification.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// Packed numbers and the default versification

std::optional<Ref> Ref::fromBCV(std::int64_t packed)
{
    // The packed form is book * 1000000 + chapter * 1000 + verse: 1002003 is book 1, chapter 2,
    // verse 3. Only the book number is checked; chapter and verse are taken as they stand.
    std::int64_t bk = packed / 1000000;
    const auto& all = allbooks();
    if (bk <= 0 || bk > static_cast<std::int64_t>(all.size()))
        return std::nullopt;
    return Ref(all[bk - 1], static_cast<int>((packed / 1000) % 1000), static_cast<int>(packed % 1000));
}

std::int64_t Ref::bcv() const
{
    if (!book || !chapter || !verse)
        throw RefValueError("bcv needs book, chapter and verse: " + repr());
    return (static_cast<std::int64_t>(bookIndex(*book)) * 1000 + *chapter) * 1000 + *verse;
}

namespace {

// Loaded means that a load has ended, well or not. After a failure g_vrs is null and the state
// stays Loaded, so defaultVersification does not try again.
enum class VrsState { Absent, Loading, Loaded };
std::atomic<VrsState> g_vrsState{VrsState::Absent};
std::atomic<const Versification*> g_vrs{nullptr};

} // namespace

const Versification* Ref::loadversification(const std::string& path)
{
    // defaultVersification calls this with the same mutex held, so it has to be a mutex that its
    // own thread can lock again.
    std::lock_guard lock(detail::versificationMutex());
    // While the state is Loading, a call of defaultVersification from inside the load gets null
    // instead of starting another load.
    g_vrsState = VrsState::Loading;
    const Versification* v = nullptr;
    try {
        v = cached_versification(path.empty() ? toolkitDataDir() + "/org.vrs" : path);
    } catch (...) {
        g_vrs = nullptr;
        g_vrsState = VrsState::Loaded;
        throw;
    }
    // The pointer goes in before the state, because defaultVersification reads both without the
    // lock: a thread that sees Loaded must find the pointer in place.
    g_vrs = v;
    g_vrsState = VrsState::Loaded;
    return v;
}

const Versification* Ref::defaultVersification()
{
    if (g_vrsState.load() == VrsState::Loaded)
        return g_vrs.load();
    std::lock_guard lock(detail::versificationMutex());
    if (g_vrsState.load() == VrsState::Absent) {
        try {
            loadversification();
        } catch (const std::exception& e) {
            std::cerr << "inkstave: cannot read the base versification: " << e.what() << "\n";
        }
    }
    return g_vrsState.load() == VrsState::Loaded ? g_vrs.load() : nullptr;
}

const Versification* Ref::effectiveVersification() const
{
    return versification ? versification : defaultVersification();
}

const std::vector<int>* Ref::bookCounts() const
{
    if (!book)
        return nullptr;
    const Versification* v = effectiveVersification();
    return v ? (*v)[*book] : nullptr;
}

int Ref::maxverse(std::optional<int> ch) const
{
    if (!ch)
        return 200;
    const std::vector<int>* counts = bookCounts();
    if (!counts)
        return 200;
    // The counts are cumulative and start with an entry for chapter 0, so the last chapter is size
    // - 1. With {0, 31, 56}, chapter 2 has 56 - 31 = 25 verses, -1 means chapter 2 as well, and
    // chapter 3 gives -1.
    int n = static_cast<int>(counts->size());
    int c = *ch == -1 ? n - 1 : *ch;
    if (c < 0 || c >= n)
        return -1;
    if (c == 0)
        return 0;
    return (*counts)[c] - (*counts)[c - 1];
}

// ---------------------------------------------------------------------------
// Ref: string form

std::string Ref::str(const Ref& context, std::string start) const
{
    RefStrOptions o;
    o.context = &context;
    o.start = std::move(start);
    return str(o);
}

// Works from the widest field down. A field that differs from the context is written, and once the
// book or the verse is out, force rises to 2 so that the narrower fields follow even where they
// match the context. callerForce keeps the requested value for the points where that ends.
std::string Ref::str(const RefStrOptions& o) const
{
    static const Ref emptyRef;
    const Ref& ctx = o.context ? *o.context : emptyRef;
    const Environment* e = o.env ? o.env.get() : env.get();
    const int callerForce = o.force;
    int force = o.force;
    std::string start = o.start;
    std::string res;
    std::string sep;
    auto differs = [&](const auto& mine, const auto& theirs, const char* name) {
        return mine && (!theirs || *mine != *theirs || start == name);
    };
    bool nobook = e && e->nobook;
    // The product prefix is written as it reads: with its "+" marks, and
    // followed by the book.
    const bool productWritten = !nobook && differs(product, ctx.product, "product");
    if (productWritten)
        res += !product->empty() && product->back() == '+' ? *product : *product + "+";
    bool bookWritten = false;
    if (!nobook && book && (force == 2 || productWritten || differs(book, ctx.book, "book"))) {
        bookWritten = true;
        res += e ? e->localbook(*book, o.level) : *book;
        sep = e ? e->bookspace : " ";
        force = std::max(force, 2);
    }
    // The chapter of a one-chapter book is left out ("JUD 3" is JUD 1:3),
    // except before a verse with a subverse written just after the book:
    // "JUD 3z" would read as the whole book and then a verse 3z.
    // (Another chapter of such a book is written, as it is read: "JUD 2:3".)
    const bool oneChapter = book && isOneChapterBook(*book) && (!chapter || *chapter == 1) &&
                            !(bookWritten && verse && subverse) && (bookWritten || !ctx.chapter || *ctx.chapter == 1);
    if (!(e && e->nochap) && !oneChapter && chapter && (force == 2 || differs(chapter, ctx.chapter, "chapter"))) {
        if (!res.empty())
            res += sep;
        res += e ? e->localchapter(*chapter) : inkstave::strend(*chapter);
        sep = e ? e->cvsep : ":";
        // After a written chapter the verse is written even when the context has the same one: GEN
        // 2:1 against GEN 1:1 gives "2:1", as "2" alone would name the whole chapter.
        start = "verse";
    }
    // sep holds what the last written level left behind: the book space when the chapter was
    // skipped ("JUD 3"), else the chapter separator. A verse that opens the string gets the
    // environment's verse mark only when start is "verse".
    if (verse && (force == 2 || differs(verse, ctx.verse, "verse") || (subverse && subverse != ctx.subverse))) {
        if (!res.empty())
            res += sep;
        else if (start == "verse" && e)
            res += e->verseid;
        res += e ? e->localverse(*verse) : inkstave::strend(*verse);
        if (subverse)
            res += *subverse;
        force = std::max(force, 2);
    }
    if (word && (force == 2 || (ctx.word && *word != *ctx.word))) {
        if (!res.empty())
            res += "!";
        res += inkstave::strend(*word);
        // Word 0 counts as not given, as in getword, so it does not pull the character position
        // out with it.
        force = *word == 0 ? callerForce : std::max(force, 2);
    } else {
        force = callerForce;
    }
    if (chr && (force == 2 || (ctx.chr && *chr != *ctx.chr))) {
        if (!res.empty())
            res += "+";
        res += inkstave::strend(*chr);
        force = std::max(force, 2);
    } else {
        // The raised force ends here. With force 0 and no path in the context, a marker path is
        // therefore left out unless a character position was written just before it.
        force = callerForce;
    }
    if (mrkrs) {
        // After a level written here the path is written whole: a step
        // written against the context's path reads only right after it.
        const bool relative = res.empty();
        for (std::size_t i = 0; i < mrkrs->size(); ++i) {
            const MarkerRef& step = (*mrkrs)[i];
            std::string piece;
            // A step equal to the context's at the same depth adds nothing, and a differing one is
            // written against it: p!5 after p!3 becomes "!5". Steps deeper than the context's path
            // need a force other than 0.
            if (force < 2 && relative && ctx.mrkrs && i < ctx.mrkrs->size()) {
                if (step != (*ctx.mrkrs)[i])
                    piece = step.str(&(*ctx.mrkrs)[i], force);
            } else if (force != 0) {
                piece = step.str(nullptr, force);
            }
            res += piece;
        }
    }
    return res;
}

std::string Ref::repr() const
{
    RefStrOptions o;
    o.force = 2;
    return "Ref('" + str(o) + "')";
}

// ---------------------------------------------------------------------------
// Ref: equality, hash, order, containment

bool Ref::empty() const
{
    return !product && !book && !chapter && !verse && !subverse && !word && !chr && !mrkrs;
}

bool Ref::operator==(const Ref& o) const
{
    return laxEq(product, o.product) && laxEq(book, o.book) && laxEq(chapter, o.chapter) && laxEq(verse, o.verse) &&
           laxEq(subverse, o.subverse) && laxEq(word, o.word) && laxEq(chr, o.chr) && laxEq(mrkrs, o.mrkrs);
}

bool Ref::identical(const Ref& o) const
{
    return product == o.product && book == o.book && chapter == o.chapter && verse == o.verse &&
           subverse == o.subverse && word == o.word && chr == o.chr && mrkrs == o.mrkrs;
}

// Covers the same eight fields as identical, so identical references hash alike, while references
// equal only by == may not. versification, env, strict and strend stay out of both.
std::size_t Ref::hash() const
{
    std::size_t h = 0;
    hashOpt(h, product);
    hashOpt(h, book);
    hashOpt(h, chapter);
    hashOpt(h, verse);
    hashOpt(h, subverse);
    hashOpt(h, word);
    hashOpt(h, chr);
    if (!mrkrs) {
        hashMix(h, 0x51ed270b);
    } else {
        for (const auto& m : *mrkrs) {
            hashMix(h, std::hash<std::string>{}(m.mrkr));
            hashOpt(h, m.index);
            hashOpt(h, m.word);
            hashOpt(h, m.chr);
        }
    }
    return h;
}

bool Ref::contains(const Ref& o) const
{
    if (book != o.book)
        return false;
    auto has = [](const auto& mine, const auto& theirs) { return !mine || mine == theirs; };
    return has(product, o.product) && has(chapter, o.chapter) && has(verse, o.verse) && has(subverse, o.subverse) &&
           has(word, o.word) && has(chr, o.chr) && has(mrkrs, o.mrkrs);
}

bool Ref::contains(const RefRange& o) const
{
    // The last is held against the resolved end of this reference. For a GEN 1 of 31 verses, GEN
    // 1:2-5 is inside, while GEN 1:30-2:2 is not, because 2:2 comes after 1:31.
    return o.first >= *this && o.last <= end();
}

bool Ref::operator<(const Ref& o) const
{
    if (book != o.book) {
        // Absent and unknown books both rank as 200, behind the known ones as long as their
        // indexes stay below that. Two different unknown codes are not ordered: neither is less.
        int a = book ? bookIndex(*book) : -1;
        int b = o.book ? bookIndex(*o.book) : -1;
        if (a < 0)
            a = 200;
        if (b < 0)
            b = 200;
        if (a != b)
            return a < b;
        if (a == 200)
            return false;
    }
    if (chapter != o.chapter) {
        // The end value -1 is settled before the plain comparison, which would put it first
        // instead of last. An absent chapter counts as 0, so GEN comes before GEN 1.
        if (chapter == -1)
            return false;
        if (o.chapter == -1)
            return true;
        int a = chapter.value_or(0), b = o.chapter.value_or(0);
        if (a != b)
            return a < b;
    }
    if (verse != o.verse) {
        if (verse == -1)
            return false;
        if (o.verse == -1)
            return true;
        int a = verse.value_or(0), b = o.verse.value_or(0);
        if (a != b)
            return a < b;
    }
    if (subverse != o.subverse) {
        if (!subverse)
            return true;
        if (!o.subverse)
            return false;
        return *subverse < *o.subverse;
    }
    // Gives no answer on a tie, so that the next field decides. Unlike an absent verse, an absent
    // word does not come first: of GEN 1:1 and GEN 1:1!3 neither is less, and that false ends the
    // comparison before chr is looked at.
    auto position = [](const std::optional<int>& a, const std::optional<int>& b) -> std::optional<bool> {
        if (a == b)
            return std::nullopt;
        if (!a)
            return false;
        if (*a == -1)
            return false;
        if (b == -1)
            return true;
        int x = *a, y = b.value_or(0);
        if (x == y)
            return std::nullopt;
        return x < y;
    };
    if (auto w = position(word, o.word))
        return *w;
    if (auto c = position(chr, o.chr))
        return *c;
    // The product and the marker path take no part in the order.
    return false;
}

bool Ref::operator<=(const Ref& o) const
{
    return *this < o || o.contains(*this);
}
bool Ref::operator>(const Ref& o) const
{
    return !(*this <= o);
}
bool Ref::operator>=(const Ref& o) const
{
    return *this > o || o.contains(*this);
}

// ---------------------------------------------------------------------------
// Ref: start, end, validity, stepping

Ref Ref::start(bool verseonly) const
{
    Ref r = *this;
    if (!r.chapter)
        r.chapter = 1;
    if (!r.verse)
        r.verse = 1;
    if (!verseonly) {
        if (!r.word)
            r.word = 1;
        if (!r.chr)
            r.chr = 1;
    }
    return r;
}

Ref Ref::end(bool verseonly) const
{
    Ref r = *this;
    if (!r.chapter)
        r.chapter = -1;
    if (!r.verse)
        r.verse = -1;
    if (!verseonly) {
        if (!r.word)
            r.word = -1;
        if (!r.chr)
            r.chr = -1;
    }
    // A whole book ends at the last verse of its last chapter: with counts {0, 31, 56}, at 2:25.
    // Without counts the chapter stays -1 and maxverse gives 200. Word and chr stay -1, as nothing
    // here counts them.
    if (r.chapter == -1)
        if (const auto* counts = r.bookCounts())
            r.chapter = static_cast<int>(counts->size()) - 1;
    if (r.verse == -1)
        r.verse = r.maxverse(r.chapter);
    return r;
}

RefItem Ref::expand(bool verseonly) const
{
    return RefRange::make(start(verseonly), end(verseonly));
}

bool Ref::isvalid() const
{
    if (!book || bookIndex(*book) < 0 || !chapter || !verse)
        return false;
    const auto* counts = bookCounts();
    if (!counts)
        return false;
    int n = static_cast<int>(counts->size());
    int c = *chapter == -1 ? n - 1 : *chapter;
    if (c <= 0 || c >= n)
        return false;
    return *verse <= maxverse(c);
}

std::optional<Ref> Ref::nextverse(bool after, bool thisbook) const
{
    Ref r = *this;
    const auto* counts = bookCounts();
    // "end" is the last chapter; resolve it before any count look-up.
    if (r.chapter == -1 && counts)
        r.chapter = static_cast<int>(counts->size()) - 1;
    int count = r.maxverse(r.chapter);
    // With after, a missing verse means that the whole chapter is done, so count + 1 is chosen to
    // run into the carry below.
    if (!r.verse)
        r.verse = after ? count + 1 : 1;
    else if (*r.verse == -1)
        r.verse = std::max(count, 0) + 1;
    else
        r.verse = *r.verse + 1;
    // Carries into the next chapter: 1:31 of a 31-verse chapter goes on to 2:1. Past the last
    // chapter count is -1, so the verse carries there too.
    if (*r.verse > count) {
        if (r.chapter == -1)
            r.chapter = 201; // the end of a book no versification counts
        else if (r.chapter)
            r.chapter = *r.chapter + 1;
        else
            r.chapter = after ? (counts ? static_cast<int>(counts->size()) + 1 : 201) : 1;
        r.verse = 1;
        if (!r.book || bookIndex(*r.book) < 0) {
            r.book = "GEN";
            r.chapter = 1;
            return r;
        }
        // The counts start at chapter 0, so a chapter equal to their size is one past the last.
        // With thisbook the reference is left there; otherwise it moves to chapter 1 of the next
        // book, and after the last book there is no next verse.
        if (!thisbook && (!counts || *r.chapter >= static_cast<int>(counts->size()))) {
            const std::string& next = bookAt(bookIndex(*r.book) + 1);
            if (next.empty())
                return std::nullopt;
            r.book = next;
            r.chapter = 1;
        }
    }
    return r;
}

std::vector<RefItem> Ref::allchaps() const
{
    return {*this};
}

int Ref::getword(int def) const
{
    // When there is a marker path, its last step holds the word and the reference's own word is
    // ignored. setword, getchar and setchar choose the place in the same way.
    if (mrkrs && !mrkrs->empty())
        return mrkrs->back().getword(def);
    return word && *word != 0 ? *word : def;
}

void Ref::setword(int v)
{
    if (mrkrs && !mrkrs->empty())
        mrkrs->back().setword(v);
    else
        word = v;
}

int Ref::getchar(int def) const
{
    if (mrkrs && !mrkrs->empty())
        return mrkrs->back().getchar(def);
    return chr && *chr != 0 ? *chr : def;
}

void Ref::setchar(int v)
{
    if (mrkrs && !mrkrs->empty())
        mrkrs->back().setchar(v);
    else
        chr = v;
}

} // namespace inkstave
