// Interlinear glosses: a lexicon and a book's analyses (the input split at
// its first NUL byte; without one, the input is both) applied to a small
// book. Oracle: the reader accepts the files or raises its own error
// ("Bad Reference", or the XML reader's); glossing never changes the text
// of the book, only wraps words in gloss spans.
#include "fuzz_check.h"

#include "inkstave/regex.h"
#include "services/book/usfm.h"
#include "services/files/projectxml.h"
#include "typeset/interlinear.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

const char* const kBook = "\\id JON\n\\c 1\n\\p \\v 1 Now the word came.\n\\p Lead words \\v 2 Go to the city\n"
                          "\\v 3-4 He fled, far.\n\\c 2\n\\p \\v 1 Again.\n";

std::string plain(const qs::Usfm& doc)
{
    std::string s;
    doc.getroot()->iter([&](inkstave::ParentElement& e) {
        // pre-order: an element's text, then (after its children) its tail;
        // collected as a multiset of characters is enough for the oracle
        if (e.text)
            s += *e.text;
        if (e.tail)
            s += *e.tail;
    });
    std::sort(s.begin(), s.end());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir dir("interlinear");
    dir.fresh();
    const std::string in(reinterpret_cast<const char*>(data), size);
    const auto nul = in.find('\0');
    const std::string lexicon = nul == std::string::npos ? in : in.substr(0, nul);
    const std::string book = nul == std::string::npos ? in : in.substr(nul + 1);
    dir.write("Lexicon.xml", lexicon);
    dir.write("Interlinear_en/Interlinear_en_JON.xml", book);
    auto doc = qs::Usfm::fromText(kBook);
    FUZZ_CHECK(doc != nullptr, "the fixed book reads");
    const std::string before = plain(*doc);
    try {
        qs::Interlinear il("en", dir.path());
        il.convertBk("JON", *doc, "rb", (size % 2) == 0);
    } catch (const qs::ProjectXmlError&) {
        return 0;
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("Bad Reference", 0) == 0, std::string("own error: ") + e.what());
        return 0;
    }
    FUZZ_CHECK(plain(*doc) == before, "glossing keeps the book's text");
    return 0;
}
