// The layout report's reading of a TeX log (written by TeX from the
// project's text). Oracle: whatever the log holds, every finding is
// well-formed markup (texts taken from the log are escaped) and the page
// built from the analysis is well-formed XHTML.
#include "fuzz_check.h"

#include "layout/report/report.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const qs::LogAnalysis a = qs::analyzeLogContent(text);
    for (const auto* list :
         {&a.errors, &a.warnings, &a.missingImages, &a.overfull, &a.underfilled, &a.programMessages, &a.info})
        for (const auto& item : *list)
            FUZZ_CHECK(qs::wellFormedFragment(item), "a finding is well-formed markup: " + item);
    if (a.xetexVersion)
        FUZZ_CHECK(qs::wellFormedFragment(*a.xetexVersion), "the engine line is well-formed markup");
    qs::Report r;
    for (const auto& item : a.errors)
        r.add("Log File Analysis/B. Critical Errors", item, 50);
    r.add("9. Files/log", text, 0, 0, "pretext");
    r.add("1. Runtime", text, 20, 0, "text");
    r.add("2. Layout", text, 20, 0, "html");
    const std::string page = r.html({{"project/id", text.substr(0, 20)}, {"config/name", "Default"}});
    FUZZ_CHECK(qs::wellFormedFragment(page.substr(page.find("<html"))), "the page is well-formed XHTML");
    return 0;
}
