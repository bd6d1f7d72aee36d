// The reference reader: any text read as a reference list (and as one
// reference or range) either gives a list or raises the reader's own
// RefSyntaxError or RefValueError. Oracle: the string of a list that reads
// reads back to an equal list (item by item, every field), and simplifying
// a list twice changes nothing the second time.
#include "fuzz_check.h"

#include "inkstave/reference.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int mode = 0; mode < 3; ++mode) {
        inkstave::RefReadOptions opts;
        opts.strict = mode == 1;
        opts.bookranges = mode == 2;
        auto list = readList(text, opts);
        if (!list)
            continue;
        // A product prefix is read with its "+" marks but written followed by
        // ".": its string form is not meant to read back.
        bool product = false;
        for (const auto& i : *list)
            product = product || inkstave::itemFirst(i).product || inkstave::itemLast(i).product;
        inkstave::RefStrOptions so;
        so.force = 1; // marker paths too
        const std::string written = list->str(so);
        auto back = readList(written, opts);
        if (product)
            continue;
        FUZZ_CHECK(back.has_value(), "the string of a list reads: '" + written + "' from " + shown(*list));
        bool same = back->size() == list->size();
        for (std::size_t i = 0; same && i < list->size(); ++i)
            same = inkstave::itemIdentical((*back)[i], (*list)[i]);
        FUZZ_CHECK(same,
                   "the string '" + written + "' reads back to the same list: " + shown(*list) + " -> " + shown(*back));
        inkstave::RefList simple = *list;
        simple.simplify(true, opts.bookranges);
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
