// RefRange and its iterator over verses.
#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/detail/refshared.h"
#include "inkstave/text.h"
#include "inkstave/versification.h"

#include <algorithm>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// RefRangeIter

RefRangeIter::RefRangeIter(const Ref& first, const Ref& last) : cur_(first), last_(last) {}

std::optional<Ref> RefRangeIter::next()
{
    if (!cur_)
        return std::nullopt;
    Ref item = *cur_;
    if (item >= last_)
        cur_.reset();
    else
        cur_ = item.nextverse();
    return item;
}

// ---------------------------------------------------------------------------
// RefRange

RefRange::RefRange(Ref f, Ref l, bool strict_, std::optional<std::string> sep_)
    : first(std::move(f)), last(std::move(l)), strict(strict_), sep(std::move(sep_))
{
    if (!last.book)
        last.book = first.book;
    if (last < first)
        throw RefValueError("first=" + first.repr() + " is after last=" + last.repr());
}

RefItem RefRange::make(Ref f, Ref l, bool strict, std::optional<std::string> sep)
{
    if (!l.book)
        l.book = f.book;
    if (f.identical(l))
        return f;
    return RefRange(std::move(f), std::move(l), strict, std::move(sep));
}

RefItem RefRange::make(const RefItem& a, const RefItem& b, bool strict, std::optional<std::string> sep)
{
    return make(itemFirst(a), itemLast(b), strict, std::move(sep));
}

RefRange RefRange::fromRef(const Ref& r)
{
    return RefRange(r, r.end());
}

std::string detail::startAfter(const Ref& r, const Ref& ctx, const std::string& start)
{
    if (r.book != ctx.book || start == "book")
        return start;
    // An upper-case subverse reads only right after a book ("GEN 1:3T"):
    // after a context "3T" is no reference.
    if (r.subverse && std::any_of(r.subverse->begin(), r.subverse->end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return "book";
    auto differ = [](const auto& a, const auto& b) { return a.has_value() != b.has_value(); };
    const bool coarser = (ctx.chapter && !r.chapter) || (ctx.verse && !r.verse) || (ctx.word && !r.word) ||
                         (ctx.chr && !r.chr) || (ctx.mrkrs && !r.mrkrs);
    const bool same = r.chapter == ctx.chapter && r.verse == ctx.verse && r.subverse == ctx.subverse &&
                      r.word == ctx.word && r.chr == ctx.chr && r.mrkrs == ctx.mrkrs;
    if (coarser || !r.chapter)
        return coarser || same ? "book" : start;
    // Only the marker path differs: written alone it would begin with "!",
    // which reads as nothing, so the verse goes first ("5!q").
    const bool onlyPath = !same && r.mrkrs && ctx.mrkrs && r.chapter == ctx.chapter && r.verse == ctx.verse &&
                          r.subverse == ctx.subverse && r.word == ctx.word && r.chr == ctx.chr;
    if (onlyPath)
        return r.verse ? "verse" : "chapter";
    // (A subverse only one of the two has is a level too: "GEN 1:1" after
    // GEN 1:1w would write nothing.)
    const bool finer = differ(r.verse, ctx.verse) || differ(r.subverse, ctx.subverse) || differ(r.word, ctx.word) ||
                       differ(r.chr, ctx.chr) || differ(r.mrkrs, ctx.mrkrs);
    // A verse written with its word ("8!2") reads as a chapter with a word.
    const bool verseWithWord = r.verse != ctx.verse && r.word;
    if (!(finer || verseWithWord || same))
        return start;
    // The chapter of a one-chapter book is never written, and its book
    // followed by "3z" reads as the whole book: such a reference is written
    // from its verse.
    if (r.book && isOneChapterBook(*r.book))
        return r.verse ? "verse" : "book";
    return "chapter";
}

std::string RefRange::str(const RefStrOptions& o) const
{
    std::string res = first.str(o);
    // A first end written as its book alone (a one-chapter book's chapter),
    // or ending in a marker name, is kept apart from the range mark, which
    // would read as part of the name ("JUD -7", not "JUD-7").
    const bool bareBook = first.book && !first.verse && !first.word && !first.chr && !first.mrkrs &&
                          first.chapter == 1 && isOneChapterBook(*first.book);
    const bool endsInMarker = first.mrkrs && !first.mrkrs->empty() && !first.mrkrs->back().index &&
                              !first.mrkrs->back().word && !first.mrkrs->back().chr;
    if ((bareBook || endsInMarker) && !res.empty() && res.back() != ' ')
        res += ' ';
    const Environment* e = o.env ? o.env.get() : first.env.get();
    res += e ? e->rangemk : sep.value_or("-");
    RefStrOptions lo = o;
    lo.context = &first;
    lo.start = startAfter(last, first, "");
    const std::string lastText = last.str(lo);
    // A product prefix would take the mark into itself ("5-x+GEN 2").
    if (last.product && startsWith(lastText, *last.product))
        res += ' ';
    res += lastText;
    return res;
}

std::string RefRange::repr() const
{
    return "RefRange(" + first.repr() + "-" + last.repr() + ")";
}

std::size_t RefRange::hash() const
{
    std::size_t h = first.hash();
    hashMix(h, last.hash());
    return h;
}

bool RefRange::contains(const Ref& o) const
{
    return o >= first && o <= last;
}
bool RefRange::contains(const RefRange& o) const
{
    return o.first >= first && o.last <= last;
}

RefRange& RefRange::expand()
{
    first = first.start();
    last = last.end();
    return *this;
}

bool RefRange::isvalid() const
{
    return first.isvalid() && last.isvalid();
}

std::vector<Ref> RefRange::verses() const
{
    std::vector<Ref> out;
    RefRangeIter it = iter();
    while (auto r = it.next())
        out.push_back(std::move(*r));
    return out;
}

std::vector<RefItem> RefRange::allchaps() const
{
    if (first.book == last.book && first.chapter == last.chapter)
        return {*this};
    auto resolve = [](const Ref& r) {
        std::optional<int> c = r.chapter;
        if (c == -1)
            if (const auto* counts = r.bookCounts())
                c = static_cast<int>(counts->size()) - 1;
        return c;
    };
    std::optional<int> fc = resolve(first), lc = resolve(last);
    std::vector<RefItem> out;
    if (!first.verse || !fc) {
        Ref whole = first;
        whole.chapter = fc;
        out.push_back(whole);
    } else {
        Ref end = first;
        end.chapter = fc;
        end.verse = first.maxverse(fc);
        if (end < first)
            end = first;
        out.push_back(make(first, end));
    }
    if (fc && lc)
        for (int c = *fc + 1; c < *lc; ++c)
            out.push_back(Ref(first.book.value_or(""), c));
    if (lc && (!fc || *lc > *fc)) {
        if (!last.verse) {
            Ref whole = last;
            whole.chapter = lc;
            out.push_back(whole);
        } else {
            Ref begin(last.book.value_or(""), lc, 1);
            begin.versification = last.versification;
            begin.product = last.product;
            Ref end = last;
            end.chapter = lc;
            out.push_back(begin < end ? make(begin, end) : RefItem(end));
        }
    }
    return out;
}

std::vector<RefItem> RefRange::expandBooks() const
{
    if (!first.book)
        return {*this};
    int fb = bookIndex(*first.book);
    int lb = last.book ? bookIndex(*last.book) : -1;
    // Only a range whose last book follows its first in book order is split;
    // anything else (one book, backwards, unknown codes) stays whole.
    if (fb < 0 || lb <= fb)
        return {*this};
    std::vector<RefItem> out;
    if (!first.chapter) {
        out.push_back(first);
    } else {
        Ref end(*first.book, chaps(*first.book), -1);
        end.versification = first.versification;
        end.product = first.product;
        out.push_back(first < end ? make(first, end, strict, sep) : RefItem(first));
    }
    for (int i = fb + 1; i < lb; ++i) {
        // (A one-chapter book is its chapter 1, as "OBA" reads.)
        Ref whole(bookAt(i));
        if (isOneChapterBook(*whole.book))
            whole.chapter = 1;
        whole.versification = first.versification;
        whole.product = first.product;
        out.push_back(whole);
    }
    if (!last.chapter) {
        out.push_back(last);
    } else {
        Ref begin(*last.book, 1, 1);
        begin.versification = last.versification;
        begin.product = last.product;
        out.push_back(begin < last ? make(begin, last, strict, sep) : RefItem(last));
    }
    return out;
}

namespace {

template <typename T>
std::optional<T> rangeField(const RefRange& r, const char* name, const std::optional<T>& f, const std::optional<T>& l)
{
    if (r.strict && f != l) {
        auto show = [](const std::optional<T>& v) {
            if (!v)
                return std::string("None");
            if constexpr (std::is_same_v<T, std::string>)
                return *v;
            else
                return std::to_string(*v);
        };
        throw RefFieldError(std::string("RefRange unequal values for ") + name + ". " + show(f) + " != " + show(l));
    }
    return f;
}

} // namespace

std::optional<std::string> RefRange::product() const
{
    return rangeField(*this, "product", first.product, last.product);
}
std::optional<std::string> RefRange::book() const
{
    return rangeField(*this, "book", first.book, last.book);
}
std::optional<int> RefRange::chapter() const
{
    return rangeField(*this, "chapter", first.chapter, last.chapter);
}
std::optional<int> RefRange::verse() const
{
    return rangeField(*this, "verse", first.verse, last.verse);
}
std::optional<std::string> RefRange::subverse() const
{
    return rangeField(*this, "subverse", first.subverse, last.subverse);
}
std::optional<int> RefRange::word() const
{
    return rangeField(*this, "word", first.word, last.word);
}
std::optional<int> RefRange::chr() const
{
    return rangeField(*this, "char", first.chr, last.chr);
}

} // namespace inkstave
