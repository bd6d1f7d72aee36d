// The versification reader (".vrs" files of a project): any text either
// reads or raises VersificationError naming its source. Oracle: verse counts
// are cumulative (entry 0 is 0, never decreasing), and every mapping read
// leads to a reference or range.
#include "fuzz_check.h"

#include "inkstave/versification.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<inkstave::Versification> v;
    try {
        v = inkstave::Versification::fromText(text, "fuzz.vrs");
    } catch (const inkstave::VersificationError& e) {
        FUZZ_CHECK(e.source() == "fuzz.vrs", std::string("the error names the file: ") + e.what());
        return 0;
    }
    FUZZ_CHECK(v != nullptr, "a text that reads gives a versification");
    for (const auto& [book, counts] : v->vnums) {
        FUZZ_CHECK(!counts.empty() && counts[0] == 0, book + ": the counts start at 0");
        for (std::size_t c = 1; c < counts.size(); ++c)
            FUZZ_CHECK(counts[c] >= counts[c - 1], book + " " + std::to_string(c) + ": the counts never decrease");
    }
    for (const auto* map : {&v->toorg, &v->fromorg})
        for (const auto& [key, item] : *map)
            FUZZ_CHECK(inkstave::itemFirst(item).book.has_value(), "a mapping of " + key + " leads to a book");
    return 0;
}
