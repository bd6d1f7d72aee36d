// The validating (grammar-driven) USFM reader: any bytes are either refused
// with a parse failure that says where, or read into a tree. Oracle: what
// the grammar reads, it describes (the tree validates), and what every
// writer writes reads back the same (fuzz_writers.h): the grammar-driven
// writer (with both readers), the fast USFM writer, USX and USJ. No crash,
// hang or runaway memory (the reader has a time-out here).
#include "fuzz_writers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace inkstave;
    using namespace fuzzwriters;
    std::string text(reinterpret_cast<const char*>(data), size);
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar();
    ro.timeout = 5.0;
    std::unique_ptr<USX> doc;
    try {
        doc = USX::fromUsfmText(text, ro);
    } catch (const validating::NoParseError& e) {
        FUZZ_CHECK(e.line() > 0 && !e.msg().empty(), std::string("a refusal says what and where: ") + e.what());
        return 0;
    } catch (const validating::ParseTimeout&) {
        return 0;
    }
    FUZZ_CHECK(doc && doc->xml && doc->xml->tag == "usx", "a book read has a usx root");
    validating::Validation v = validating::validateTree(*doc->xml, *grammar()->doc);
    FUZZ_CHECK(v.ok, "the tree the grammar read fits the grammar: " + v.report());
    grammarWriterReadsBack(*doc, grammar());
    usfmReadsBack(*doc, false);
    usxReadsBack(*doc);
    usjReadsBack(*doc);
    return 0;
}
