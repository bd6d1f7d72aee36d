// The table-of-contents reader (a ".toc" file that TeX wrote from the
// project's book names). Oracle: the variants are made of the entries read
// ("main" holds them all, in page order), and the TeX written from "main"
// reads back to as many entries when no name holds a brace.
#include "fuzz_check.h"

#include "typeset/toc.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qs::TOC toc;
    toc.read(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto variants = toc.createtocvariants();
    FUZZ_CHECK(variants.at("main").size() == toc.entries.size(), "main holds every entry");
    for (const auto& [name, entries] : variants)
        FUZZ_CHECK(entries.size() <= toc.entries.size(), "a variant holds only entries read: " + name);
    bool braces = false;
    for (const auto& e : toc.entries)
        for (const auto& c : e)
            braces = braces || c.find_first_of("{}\n") != std::string::npos;
    if (!braces) {
        qs::TOC back;
        back.read(qs::TOC::generateTex({{"main", variants.at("main")}}));
        FUZZ_CHECK(back.entries.size() == toc.entries.size(), "the written table reads back");
    }
    return 0;
}
