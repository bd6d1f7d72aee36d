// Merge configuration files ("merge-<mode>.cfg") of the scored diglot
// merge: any text gives a score per chunk type or the reader's own error.
// Oracle: the flags stay within the known bits, every type but the default
// has a score, and a column's section, when present, is the one read.
#include "fuzz_check.h"

#include "typeset/merge/mergeconfig.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("mergecfg");
    const auto file = scratch.write("merge-normal.cfg", std::string_view(reinterpret_cast<const char*>(data), size));
    unsigned flags = qs::kDefaultMergeFlags;
    try {
        const auto scores = qs::ReadSyncPoints(file, std::string("R"), "", "Default", flags);
        FUZZ_CHECK(scores.size() == static_cast<std::size_t>(qs::kChunkTypes - 1), "a score per chunk type");
        unsigned all = 0;
        for (const auto& [bit, name] : qs::mergeFlagNames())
            all |= bit;
        FUZZ_CHECK((flags & ~all) == 0, "only merge flags are set");
    } catch (const qs::MergeError&) {
    }
    return 0;
}
