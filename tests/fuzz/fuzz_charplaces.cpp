// The layout report's reading of a book's text for the places of the
// characters the fonts lack. Oracle: whatever the book holds, every place
// stands within its verse (a share from 0 to 1), no more places are kept
// than asked for, every one is counted, and each place's line is
// well-formed markup.
#include "fuzz_check.h"

#include "layout/report/report.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The characters looked for: the first one of the input, and two
    // that books hold.
    const std::string first = text.substr(0, 1);
    const auto places = qs::findInUsfm(text, {first, "\xEA\x99\xAE", "<"}, 3);
    qs::Paragraphs none;
    for (const auto& [ch, p] : places) {
        FUZZ_CHECK(p.first.size() <= 3 && p.first.size() <= p.total, "the places kept are counted");
        for (const auto& t : p.first)
            FUZZ_CHECK(t.share >= 0 && t.share <= 1, "a place stands within its verse");
        FUZZ_CHECK(qs::wellFormedFragment(qs::missingCharLine({ch, "", "Serif", 1, 1, {1}}, p, &none)),
                   "the line is well-formed markup");
    }
    return 0;
}
