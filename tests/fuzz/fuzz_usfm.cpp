// Any byte sequence given as a USFM book yields a tree and a list of
// problems: no crash, hang or runaway memory, and the tree writes back as
// USFM and USX that read again. The strict parser only ever raises its own
// error.
#include "fuzz_check.h"

#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = inkstave::USX::fromUsfmText(text);
    FUZZ_CHECK(doc && doc->xml && doc->errors, "reading USFM gives a document with a problem list");
    for (const auto& p : *doc->errors)
        FUZZ_CHECK(!p.message.empty(), "every problem has a message (at " + p.ref + ")");
    std::string usfm = doc->outUsfm();
    auto again = inkstave::USX::fromUsfmText(usfm);
    FUZZ_CHECK(again && again->xml, "the USFM written reads again");
    std::string usx = doc->outUsx();
    FUZZ_CHECK(inkstave::USX::fromUsx(usx) != nullptr, "the USX written is well-formed XML");
    inkstave::canonicalise(*again->xml);
    inkstave::regularise(*again->xml);
    inkstave::clear_empties(*again->xml);
    inkstave::ParserOptions strict;
    strict.strict = true;
    try {
        inkstave::USFMParser(text, strict).parse();
    } catch (const inkstave::UsfmError&) {
    }
    return 0;
}
