// The reference reader: any text read as a reference list (plain, strict,
// and keeping ranges across books) and as one reference or range either
// gives a result or raises the reader's own RefSyntaxError or RefValueError.
//
// Oracle: the string form (with marker paths) of a list that reads, reads
// again. For a list of well-formed references (see wellFormed), the string
// of the simplified list reads back to it (item by item, every field
// identical), and, for a list of one level (see uniform), simplifying twice
// changes nothing the second time.
// An unsimplified list is not promised to read back to itself (a repeated
// item writes as nothing), nor is a product prefix (read with its "+"
// marks, written followed by ".").
#include "fuzz_check.h"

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

// Every field present above one that is, and word, character and marker
// path only inside a verse: a lax list may read "GEN 1e" as the book and
// then a verse 1e without a chapter, and "JHN 1!p" is a marker path in a
// chapter, which simplifying widens to an odd range JHN 1!p-JHN 1.
bool wellFormed(const inkstave::Ref& r)
{
    return (!r.chapter || r.book) && (!r.verse || r.chapter) && (!r.subverse || r.verse) &&
           (!(r.word || r.chr || r.mrkrs) || r.verse);
}

// Every reference gives the same levels (chapter, verse, word, character,
// marker path). Simplifying a list that mixes levels follows the plain
// order of references, in which a chapter is "less or equal" to its verses
// both ways, and need not be settled after one pass (GEN 3 with GEN 3:8!2+1
// gives the range GEN 3-3:8!2+1, which then widens to GEN 3-3).
bool uniform(const inkstave::RefList& l)
{
    auto levels = [](const inkstave::Ref& r) {
        return std::array<bool, 5>{bool(r.chapter), bool(r.verse), bool(r.word), bool(r.chr), bool(r.mrkrs)};
    };
    if (l.empty())
        return true;
    const auto first = levels(inkstave::itemFirst(l[0]));
    for (const auto& i : l)
        if (levels(inkstave::itemFirst(i)) != first || levels(inkstave::itemLast(i)) != first)
            return false;
    return true;
}

bool hasProduct(const inkstave::RefList& l)
{
    for (const auto& i : l)
        if (inkstave::itemFirst(i).product || inkstave::itemLast(i).product)
            return true;
    return false;
}

bool wellFormed(const inkstave::RefList& l)
{
    for (const auto& i : l)
        if (!wellFormed(inkstave::itemFirst(i)) || !wellFormed(inkstave::itemLast(i)))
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
        if (!list || hasProduct(*list))
            continue;
        const std::string written = list->str(withMarkers);
        FUZZ_CHECK(readList(written, opts).has_value(),
                   "the string of a list reads: '" + written + "' from " + shown(*list));

        if (!wellFormed(*list))
            continue;
        inkstave::RefList simple = *list;
        simple.simplify(true, opts.bookranges);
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
