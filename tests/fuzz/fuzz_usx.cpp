// The USX reader: any bytes either read as an element tree or raise
// XmlError. Oracle: the tree written back as USX reads again to an equal
// tree (etCmp) that writes the same text again; it writes as USJ, and as
// USFM or the USFM writer's own error.
#include "fuzz_check.h"

#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/xmlutils.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    inkstave::ElementPtr root;
    try {
        root = inkstave::parsexml(text);
    } catch (const inkstave::XmlError&) {
        return 0;
    }
    FUZZ_CHECK(root != nullptr, "a document that reads has a root");
    inkstave::USX doc(std::move(root));
    const std::string usx = doc.outUsx();
    inkstave::ElementPtr back;
    try {
        back = inkstave::parsexml(usx);
    } catch (const inkstave::XmlError& e) {
        FUZZ_CHECK(false, std::string("the USX written reads again: ") + e.what() + "\n" + usx);
    }
    std::string diff;
    FUZZ_CHECK(inkstave::etCmp(*doc.xml, *back, true, false, [&](const std::string& s) { diff += s + "\n"; }),
               "the USX written reads to an equal tree:\n" + diff + usx);
    inkstave::USX again(std::move(back));
    FUZZ_CHECK(again.outUsx() == usx, "writing the tree read again gives the same USX:\n" + usx);
    try {
        doc.outUsfm();
    } catch (const inkstave::UsfmWriteError&) {
        // An element USFM has no marker for.
    }
    doc.outUsjText();
    return 0;
}
