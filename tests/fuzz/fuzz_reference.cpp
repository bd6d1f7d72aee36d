// The reference reader: any text read as a reference list (plain, strict,
// and keeping ranges across books) and as one reference or range either
// gives a result or raises the reader's own RefSyntaxError or RefValueError.
//
// Oracle: the string the writer makes of a list reads back to it (item by
// item, every field identical), and so does the string of the simplified
// list; and, for a list of one level (see uniform), simplifying twice
// changes nothing the second time. One-chapter books (their subverses and
// chapters), marker paths, upper-case subverses and chapters or verses
// outside a book's counts are all in. Left out are only what the reference
// text cannot say: fields that need a level above them (see wellFormed),
// ranges with a whole book at an end (see writableRanges) and product
// prefixes (see hasProduct).
#include "fuzz_check.h"

#include "inkstave/books.h"
#include "inkstave/reference.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

std::optional<inkstave::RefList> readList(std::string_view text, const inkstave::RefReadOptions& opts)
{
    try {
        return inkstave::RefList(text, opts);
    } catch (const inkstave::RefSyntaxError&) {
    } catch (const inkstave::RefValueError&) {
    }
    return std::nullopt;
}

std::string shown(const inkstave::RefList& l)
{
    std::string s;
    for (const auto& i : l)
        s += (s.empty() ? "" : " | ") + inkstave::itemRepr(i);
    return s;
}

bool identical(const inkstave::RefList& a, const inkstave::RefList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!inkstave::itemIdentical(a[i], b[i]))
            return false;
    return true;
}

bool knownBook(const inkstave::Ref& r)
{
    return r.book && inkstave::books().count(*r.book) != 0;
}

// Chapter and verse inside the book's counts (chapter 0 and chapters past
// the last have none).
bool inRange(const inkstave::Ref& r)
{
    if (!r.chapter)
        return true;
    const int verses = r.maxverse(r.chapter); // -1 past the last chapter, 0 for chapter 0
    return verses > 0 && (!r.verse || *r.verse == -1 || (*r.verse >= 1 && *r.verse <= verses));
}

// Every field present above one that is: a chapter in a book, a verse in
// a chapter, subverse, word and marker path only inside a verse, a
// character only inside a word, and no word or character 0 (which stand
// for none). A lax list may read "GEN 1e" as the book and then a verse 1e
// without a chapter, which can be written only right after that book.
bool wellFormed(const inkstave::Ref& r)
{
    return (!r.chapter || r.book) && (!r.verse || r.chapter) && (!r.subverse || r.verse) &&
           (!(r.word || r.chr || r.mrkrs) || r.verse) && (!r.chr || r.word) && r.word != 0 && r.chr != 0;
}

// Every reference gives the same levels (chapter, verse, word, character,
// marker path) and lies in a book of the book order. Simplifying follows
// the plain order of references, in which a chapter is "less or equal" to
// its verses both ways and books outside the order do not order among
// themselves; so it need not be settled after one pass when levels mix
// (GEN 3 with GEN 3:8!2+1 gives the range GEN 3-3:8!2+1, which then widens
// to GEN 3-3), unknown books interleave or chapters and verses lie outside
// a book's counts (a range from past a book's end splits oddly).
bool uniform(const inkstave::RefList& l)
{
    auto levels = [](const inkstave::Ref& r) {
        return std::array<bool, 5>{bool(r.chapter), bool(r.verse), bool(r.word), bool(r.chr), bool(r.mrkrs)};
    };
    if (l.empty())
        return true;
    for (const auto& i : l)
        for (const auto* r : {&inkstave::itemFirst(i), &inkstave::itemLast(i)})
            if (!knownBook(*r) || !inRange(*r))
                return false;
    const auto first = levels(inkstave::itemFirst(l[0]));
    for (const auto& i : l)
        if (levels(inkstave::itemFirst(i)) != first || levels(inkstave::itemLast(i)) != first)
            return false;
    return true;
}

// A range with a whole book without chapter at one end (simplifying makes
// one of "GEN" and "GEN 2:3") cannot be written: the reader refuses a range
// mark after a reference without chapter, and a last end "GEN" orders before
// GEN 1:1.
// Nor can a range with identical ends (simplifying widens a chapter "GEN 1"
// to the range GEN 1-1), which reads back as the one reference.
bool writableRanges(const inkstave::RefList& l)
{
    for (const auto& i : l) {
        if (!std::holds_alternative<inkstave::RefRange>(i))
            continue;
        const auto& first = inkstave::itemFirst(i);
        const auto& last = inkstave::itemLast(i);
        if (!first.chapter || !last.chapter || first.identical(last))
            return false;
    }
    return true;
}

// A product prefix is left out: a reference without one after one with a
// prefix reads the prefix from it (fields not given come from the context up
// to the first one given), and a prefix takes in what stands before it up to
// a separator ("1w-2+3UD 5"); no caller sets one.
bool hasProduct(const inkstave::RefList& l)
{
    for (const auto& i : l)
        for (const auto* r : {&inkstave::itemFirst(i), &inkstave::itemLast(i)})
            if (r->product)
                return true;
    return false;
}

// Strict reading wants a chapter after every book, so a whole book (which a
// range across books gives in the middle) reads back only in lax reading.
bool wellFormed(const inkstave::RefList& l, bool strict)
{
    for (const auto& i : l)
        for (const auto* r : {&inkstave::itemFirst(i), &inkstave::itemLast(i)})
            if (!wellFormed(*r) || (strict && !r->chapter))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    inkstave::RefStrOptions withMarkers;
    withMarkers.force = 1;
    for (int mode = 0; mode < 3; ++mode) {
        inkstave::RefReadOptions opts;
        opts.strict = mode == 1;
        opts.bookranges = mode == 2;
        auto list = readList(text, opts);
        if (!list || !writableRanges(*list) || !wellFormed(*list, opts.strict) || hasProduct(*list))
            continue;
        const std::string written = list->str(withMarkers);
        auto again = readList(written, opts);
        FUZZ_CHECK(again && identical(*again, *list), "the string '" + written + "' of a list reads back to it: " +
                                                          shown(*list) + " -> " + (again ? shown(*again) : "error"));

        inkstave::RefList simple = *list;
        simple.simplify(true, opts.bookranges);
        if (!writableRanges(simple) || !wellFormed(simple, opts.strict) || hasProduct(simple))
            continue;
        const std::string simpleText = simple.str(withMarkers);
        auto back = readList(simpleText, opts);
        FUZZ_CHECK(back && identical(*back, simple), "the string '" + simpleText +
                                                         "' of a simplified list reads back to it: " + shown(simple) +
                                                         " -> " + (back ? shown(*back) : "error"));
        if (!uniform(*list))
            continue;
        const std::string once = shown(simple);
        simple.simplify(true, opts.bookranges);
        FUZZ_CHECK(shown(simple) == once, "simplifying twice changes nothing: " + once + " -> " + shown(simple));
    }
    try {
        inkstave::parseRef(text);
    } catch (const inkstave::RefSyntaxError&) {
    } catch (const inkstave::RefValueError&) {
    }
    return 0;
}
