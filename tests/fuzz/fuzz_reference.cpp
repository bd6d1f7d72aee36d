// The reference reader: any text read as a reference list (plain, strict,
// and keeping ranges across books) and as one reference or range either
// gives a result or raises the reader's own RefSyntaxError or RefValueError.
//
// Oracle, for a list of well-formed references (see wellFormed): its string
// reads back to it (item by item, every field identical), and so does the
// string of the simplified list; and, for a list of one level (see
// uniform), simplifying twice changes nothing the second time.
// Lists with product prefixes or marker paths, and ranges that cannot be
// written (see writableRanges), are left out.
#include "fuzz_check.h"

#include "inkstave/books.h"
#include "inkstave/reference.h"

#include <array>
#include <cctype>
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

bool oneChapterBook(const inkstave::Ref& r)
{
    return r.book && inkstave::isOneChapterBook(*r.book);
}

// Whether the string form of r holds a chapter or a verse: the chapter of a
// one-chapter book is never written, so JUD 1 writes as the whole book.
bool writesChapter(const inkstave::Ref& r)
{
    return r.verse || (r.chapter && !oneChapterBook(r));
}

// Every field present above one that is, word and marker path only inside a
// verse, a character only inside a word, no word or character 0 (which
// stand for none), and a subverse in lower case: a lax list may read
// "GEN 1e" as the book and then a verse 1e without a chapter; "JHN 1!p" is
// a marker path in a chapter, which simplifying widens to an odd range
// JHN 1!p-JHN 1; "GEN 1:3T" keeps its "T", but a "3T" written after a
// context reads as a book; and a one-chapter book is read as its chapter 1
// ("JUD" is JUD 1, "JUD 3" JUD 1:3), so only its verses read back. In a
// book of the book order, chapter and verse lie inside its counts (a range
// from past a book's end splits oddly).
bool wellFormed(const inkstave::Ref& r)
{
    const bool lowerSubverse = !r.subverse || (r.subverse->size() == 1 && std::islower((*r.subverse)[0]));
    return (!r.chapter || r.book) && (!r.verse || r.chapter) && (!r.subverse || r.verse) &&
           (!(r.word || r.chr || r.mrkrs) || r.verse) && (!r.chr || r.word) && r.word != 0 && r.chr != 0 &&
           lowerSubverse && (!r.chapter || writesChapter(r)) && (!oneChapterBook(r) || (r.verse && *r.chapter == 1)) &&
           (!knownBook(r) || inRange(r));
}

// Every reference gives the same levels (chapter, verse, word, character,
// marker path) and lies in a book of the book order. Simplifying follows
// the plain order of references, in which a chapter is "less or equal" to
// its verses both ways and books outside the order do not order among
// themselves; so it need not be settled after one pass when levels mix
// (GEN 3 with GEN 3:8!2+1 gives the range GEN 3-3:8!2+1, which then widens
// to GEN 3-3) or unknown books interleave.
bool uniform(const inkstave::RefList& l)
{
    auto levels = [](const inkstave::Ref& r) {
        return std::array<bool, 5>{bool(r.chapter), bool(r.verse), bool(r.word), bool(r.chr), bool(r.mrkrs)};
    };
    if (l.empty())
        return true;
    for (const auto& i : l)
        for (const auto* r : {&inkstave::itemFirst(i), &inkstave::itemLast(i)})
            if (!knownBook(*r))
                return false;
    const auto first = levels(inkstave::itemFirst(l[0]));
    for (const auto& i : l)
        if (levels(inkstave::itemFirst(i)) != first || levels(inkstave::itemLast(i)) != first)
            return false;
    return true;
}

// A range with a whole book at one end (simplifying makes one of "GEN" and
// "GEN 2:3") cannot be written: the reader refuses a range mark after a
// reference without chapter, and a last end "GEN" orders before GEN 1:1.
// Nor can a range with identical ends (simplifying widens a chapter "GEN 1"
// to the range GEN 1-1), which reads back as the one reference.
bool writableRanges(const inkstave::RefList& l)
{
    for (const auto& i : l) {
        if (!std::holds_alternative<inkstave::RefRange>(i))
            continue;
        const auto& first = inkstave::itemFirst(i);
        const auto& last = inkstave::itemLast(i);
        if (!writesChapter(first) || !writesChapter(last) || first.identical(last))
            return false;
    }
    return true;
}

// A product prefix is read with its "+" marks but written followed by ".";
// a marker path is written relative to the one before it ("GEN 1:1!p,!q"),
// which does not read on its own.
bool hasProductOrPath(const inkstave::RefList& l)
{
    for (const auto& i : l)
        for (const auto* r : {&inkstave::itemFirst(i), &inkstave::itemLast(i)})
            if (r->product || r->mrkrs)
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
        if (!list || hasProductOrPath(*list) || !writableRanges(*list) || !wellFormed(*list, opts.strict))
            continue;
        const std::string written = list->str(withMarkers);
        auto again = readList(written, opts);
        FUZZ_CHECK(again && identical(*again, *list), "the string '" + written + "' of a list reads back to it: " +
                                                          shown(*list) + " -> " + (again ? shown(*again) : "error"));

        inkstave::RefList simple = *list;
        simple.simplify(true, opts.bookranges);
        if (!writableRanges(simple) || !wellFormed(simple, opts.strict))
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
