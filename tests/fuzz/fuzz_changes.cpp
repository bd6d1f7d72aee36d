// The change-rule reader ("changes.txt" and the files it includes, in a
// project or a configuration): any bytes read as rules grouped by pass, with
// faulty patterns, reference lists and lines reported through the error
// functions. Oracle: every rule read runs over a small book, a faulty one
// reported and skipped, and no other exception escapes.
#include "fuzz_check.h"

#include "services/book/changes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kBook = "\\id MAT\n\\c 1\n\\s1 Head\n\\p\n\\v 1 one \\f + \\fr 1:1 \\ft note\\f* a\n\\v 2-3 two a\n"
                          "\\c 2\n\\p\n\\v 1 \\w word|lemma\\w* end.\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("changes");
    const auto file = scratch.write("changes.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    qs::ChangesOptions opts;
    opts.doError = [](const std::string&) {};
    opts.warn = [](const std::string&) {};
    for (const char* bk : {"", "MAT"}) {
        const qs::ChangesByPass rules = qs::readChanges(file, bk, opts);
        for (const auto& [pass, list] : rules)
            qs::runChanges(list, bk, kBook, [](const std::string&) {});
    }
    return 0;
}
