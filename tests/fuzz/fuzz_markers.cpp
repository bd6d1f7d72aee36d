// The marker extension reader ("markers.ext" beside a project's style
// sheets): any text reads as records or raises MarkerFileError; merged into a
// grammar it adds markers or raises std::runtime_error and merges nothing.
// Oracle: a repeated marker keeps one record, and a grammar that refused the
// file is unchanged.
#include "fuzz_check.h"

#include "inkstave/extension.h"
#include "inkstave/grammar.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto f = inkstave::SFMFile::fromText(text, "markers.ext");
        std::set<std::string> names;
        for (const auto& [name, rec] : f.markers)
            FUZZ_CHECK(names.insert(name).second, "a marker has one record: " + name);
    } catch (const inkstave::MarkerFileError&) {
    }
    static const inkstave::Grammar base;
    inkstave::Grammar g = base.copy();
    try {
        g.readmrkrsText(text);
    } catch (const std::runtime_error&) {
        FUZZ_CHECK(g.marker_categories == base.marker_categories && g.attribmap == base.attribmap &&
                       g.attributes == base.attributes,
                   "a refused file merges nothing");
    }
    return 0;
}
