// The USJ reader: any bytes either read as an element tree or raise the
// JSON parser's error (parse_error, out_of_range for a number beyond a
// double) or UsjError (a value or element USFM cannot carry is refused with
// its place). Oracle: what every writer writes reads back the same
// (fuzz_writers.h): USJ and USX always; when the grammar describes the tree,
// the fast USFM writer (as read and in canonical form) and the
// grammar-driven writer too. Otherwise USFM is written or refused with the
// writer's own error.
#include "fuzz_writers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace fuzzwriters;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<inkstave::USX> doc;
    try {
        doc = inkstave::USX::fromUsjText(text);
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    } catch (const nlohmann::json::out_of_range&) {
        return 0; // a number beyond a double
    } catch (const inkstave::UsjError&) {
        return 0;
    }
    FUZZ_CHECK(doc && doc->xml, "a document that reads has a root");
    usjReadsBack(*doc);
    usxReadsBack(*doc);
    if (fitsGrammar(*doc, *grammar())) {
        usfmReadsBack(*doc, false);
        usfmReadsBack(*doc, true);
        grammarWriterReadsBack(*doc, grammar());
    } else {
        try {
            doc->outUsfm();
        } catch (const inkstave::UsfmWriteError&) {
        }
    }
    return 0;
}
