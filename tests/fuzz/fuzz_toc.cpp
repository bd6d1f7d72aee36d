// The table-of-contents reader (a ".toc" file that TeX wrote from the
// project's book names). Oracle: the variants are made of the entries read
// ("main" holds them all, in page order), and the TeX written from "main"
// (the names escaped) reads back to as many entries. The same bytes
// as a book's text give the first pass's table: one entry, page "0", no
// line break in a name.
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
    qs::TOC back;
    back.read(qs::TOC::generateTex({{"main", variants.at("main")}}));
    FUZZ_CHECK(back.entries.size() == toc.entries.size(), "the written table reads back");
    qs::TOC seed;
    seed.readBooks({{"GEN", std::string(reinterpret_cast<const char*>(data), size)}});
    FUZZ_CHECK(seed.entries.size() == 1 && seed.entries[0][4] == "0", "one entry of the book");
    for (const auto& c : seed.entries[0])
        FUZZ_CHECK(c.find_first_of("\r\n") == std::string::npos, "a name holds no line break");
    return 0;
}
