// Any byte sequence given to the validating (grammar-driven) USFM reader
// either is refused with a parse failure or the time-out, or yields a tree
// that fits the grammar, that the grammar-driven writer writes, and whose
// USFM the ordinary reader reads again: no crash, hang or runaway memory.
#include "inkstave/usx.h"
#include "inkstave/validating/validating.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace inkstave;
    static const std::shared_ptr<const validating::ValidatingGrammar> grammar = validating::loadGrammar();
    std::string text(reinterpret_cast<const char*>(data), size);
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar;
    ro.timeout = 5.0;
    std::unique_ptr<USX> doc;
    try {
        doc = USX::fromUsfmText(text, ro);
    } catch (const validating::NoParseError& e) {
        if (std::string(e.what()).empty())
            __builtin_trap(); // a refusal says why
        return 0;
    } catch (const validating::ParseTimeout&) {
        return 0;
    }
    if (!doc || !doc->xml || doc->xml->tag != "usx")
        __builtin_trap();
    validating::Validation v = validating::validateTree(*doc->xml, *grammar->doc);
    if (!v.ok)
        __builtin_trap(); // what the grammar reads, it describes
    std::optional<std::string> usfm = doc->outUsfmAlt(*grammar->doc);
    if (!usfm)
        __builtin_trap();
    auto again = USX::fromUsfmText(*usfm);
    if (!again || !again->xml)
        __builtin_trap();
    return 0;
}
