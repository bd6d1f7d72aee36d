// The USJ reader: any bytes either read as an element tree or raise the
// JSON parser's error (parse_error, out_of_range for a number beyond a
// double) or UsjError. Oracle: the tree written back as USJ reads again to
// an equal tree (etCmp) that writes the same JSON value again; it writes as
// well-formed USX, and as USFM or the USFM writer's own error.
#include "fuzz_check.h"

#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
    const std::string usj = doc->outUsjText();
    std::unique_ptr<inkstave::USX> back;
    try {
        back = inkstave::USX::fromUsjText(usj);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the USJ written reads again: ") + e.what() + "\n" + usj);
    }
    std::string diff;
    FUZZ_CHECK(inkstave::etCmp(*doc->xml, *back->xml, true, false, [&](const std::string& s) { diff += s + "\n"; }),
               "the USJ written reads to an equal tree:\n" + diff + usj);
    // The same JSON value (a version the input lacked is added after the
    // content the first time, and read back as the root's first attribute).
    const std::string again = back->outUsjText();
    FUZZ_CHECK(nlohmann::json::parse(again) == nlohmann::json::parse(usj),
               "writing the tree read again gives the same USJ:\n" + usj + "\n" + again);
    const std::string usx = doc->outUsx();
    try {
        inkstave::parsexml(usx);
    } catch (const inkstave::XmlError& e) {
        FUZZ_CHECK(false, std::string("the USX written is well-formed: ") + e.what() + "\n" + usx);
    }
    try {
        doc->outUsfm();
    } catch (const inkstave::UsfmWriteError&) {
        // An element USFM has no marker for.
    }
    return 0;
}
