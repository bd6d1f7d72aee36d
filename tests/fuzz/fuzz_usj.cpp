// Any byte sequence given as USJ is refused with an error or yields a tree
// that writes back as well-formed USX and as USJ that reads again: no crash,
// hang or runaway memory.
#include "inkstave/usx.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<inkstave::USX> doc;
    try {
        doc = inkstave::USX::fromUsjText(text);
    } catch (const inkstave::UsjError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (!doc || !doc->xml)
        __builtin_trap();
    const std::string usj = doc->outUsjText();
    if (!inkstave::USX::fromUsjText(usj))
        __builtin_trap();
    if (!inkstave::USX::fromUsx(doc->outUsx()))
        __builtin_trap(); // what the writer makes must be well-formed XML
    return 0;
}
