// Any byte sequence given as a USFM book yields a tree and a list of
// problems: no crash, hang or runaway memory. Oracle: what every writer
// writes reads back the same (fuzz_writers.h). The tree written as USX and
// as USJ reads again to the same tree; only a book read with problems may
// hold a value the USX reader refuses (a verse without a number). The tree
// of a book read faithfully (its only problems unknown markers, bare values
// of markers without a default attribute, line ends in attribute values,
// invalid UTF-8) written as USFM reads again to the same tree that writes
// the same USFM again, both as read and in the canonical form the converter
// writes by default; when the grammar describes it, so does what the
// grammar-driven writer writes. The strict parser only ever raises its own
// error.
#include "fuzz_writers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace fuzzwriters;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = inkstave::USX::fromUsfmText(text);
    FUZZ_CHECK(doc && doc->xml && doc->errors, "reading USFM gives a document with a problem list");
    for (const auto& p : *doc->errors)
        FUZZ_CHECK(!p.message.empty(), "every problem has a message (at " + p.ref + ")");

    const std::string why = unwritable(*doc->xml);
    FUZZ_CHECK(why.empty() || !doc->errors->empty(), "a value USFM cannot carry was read without a problem: " + why);
    if (why.empty()) {
        usxReadsBack(*doc);
        usjReadsBack(*doc);
    } else {
        // The USX written is well-formed; the reader may refuse the value.
        auto tree = doc->copy();
        dropNonXml(*tree->xml);
        const std::string usx = tree->outUsx();
        try {
            inkstave::parsexml(usx);
        } catch (const inkstave::XmlError& e) {
            FUZZ_CHECK(false, std::string("the USX written is well-formed: ") + e.what() + "\n" + visible(usx));
        }
    }

    // The writer's promise holds for what was read faithfully; where the
    // reader had to guess (an attribute list that does not end, text where
    // none may stand), it may not.
    if (readFaithfully(*doc->errors)) {
        FUZZ_CHECK(why.empty(), "a book read faithfully holds a value USFM cannot carry: " + why);
        usfmReadsBack(*doc, false);
        usfmReadsBack(*doc, true);
        if (fitsGrammar(*doc, *grammar()))
            grammarWriterReadsBack(*doc, grammar());
    }

    auto again = inkstave::USX::fromUsfmText(doc->outUsfm());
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
