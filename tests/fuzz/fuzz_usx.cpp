// The USX reader: any bytes either read as an element tree or raise
// XmlError (a value or element USFM cannot carry is refused with its
// place). Oracle: what every writer writes reads back the same
// (fuzz_writers.h): USX and USJ always; when the grammar describes the tree,
// the fast USFM writer (as read and in canonical form) and the
// grammar-driven writer too. Otherwise USFM is written or refused with the
// writer's own error.
#include "fuzz_writers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzzwriters;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    inkstave::ElementPtr root;
    try {
        root = inkstave::parsexml(text, inkstave::ParentElement::factory(), inkstave::unwritableValue);
    } catch (const inkstave::XmlError&) {
        return 0;
    }
    FUZZ_CHECK(root != nullptr, "a document that reads has a root");
    inkstave::USX doc(std::move(root));
    usxReadsBack(doc);
    usjReadsBack(doc);
    if (fitsGrammar(doc, *grammar())) {
        usfmReadsBack(doc, false);
        usfmReadsBack(doc, true);
        grammarWriterReadsBack(doc, grammar());
    } else {
        try {
            doc.outUsfm();
        } catch (const inkstave::UsfmWriteError&) {
        }
    }
    return 0;
}
