// The hyphenation readers: the project's word list ("hyphenatedWords.txt",
// any encoding) turned into the TeX list, and that TeX list read back.
// Oracle: the list made from the word list reads back from the TeX file it
// wrote to the same words, what is read of any file is words without a TeX
// special or a blank, and hyphenating a line with it ends.
#include "fuzz_check.h"

#include "../services/fakeview.h"
#include "services/book/hyphen.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("hyphen");
    scratch.fresh();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    scratch.write("hyphenatedWords.txt", text);
    qs::testing::FakeView view;
    for (bool strict : {false, true}) {
        const qs::Hyphenation made = qs::Hyphenation::fromQSXFile(view, "TST", scratch.path(), false, false, strict);
        const qs::Hyphenation back = qs::Hyphenation::fromTeXFile("TST", scratch.path());
        if (!made.empty())
            FUZZ_CHECK(back.wordlist == made.wordlist, "the TeX list made reads back to the same words");
        back.hyphenate("a line of text with some words in it", "-");
    }
    // The TeX list itself, as a user may have edited it.
    scratch.write("shared/quireset/hyphen-TST.tex", text);
    const qs::Hyphenation tex = qs::Hyphenation::fromTeXFile("TST", scratch.path());
    for (const auto& [k, w] : tex.wordlist) {
        // (the job writes these words for TeX as they stand)
        FUZZ_CHECK(w.find_first_of("\\{}%#$^&_~ \t\r\n") == std::string::npos, "only words are read: " + w);
        tex.hyphenate(k + " " + w, "\u00AD");
    }
    return 0;
}
