// Any byte sequence given as a USFM book yields a tree and a list of
// problems: no crash, hang or runaway memory, and the tree writes back as
// USFM and USX that read again.
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = inkstave::USX::fromUsfmText(text);
    if (!doc || !doc->xml || !doc->errors)
        __builtin_trap();
    for (const auto& p : *doc->errors)
        if (p.message.empty())
            __builtin_trap();
    std::string usfm = doc->outUsfm();
    auto again = inkstave::USX::fromUsfmText(usfm);
    if (!again || !again->xml)
        __builtin_trap();
    std::string usx = doc->outUsx();
    auto fromXml = inkstave::USX::fromUsx(usx);
    if (!fromXml)
        __builtin_trap(); // what the writer makes must be well-formed XML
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
