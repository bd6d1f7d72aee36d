// The TeX log reader (the log of a typesetting run, written by TeX from the
// project's text): any text gives a summary and, for a failed run, an
// excerpt with help. Oracle: the counts are never negative, the underfilled
// pages are sorted and distinct, and the help is never empty.
#include "fuzz_check.h"

#include "typeset/texlog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qs::TexLogSummary sum = qs::summarizeTexLog(text);
    for (const auto& [cat, n] : sum.counts)
        FUZZ_CHECK(n >= 0, "a count is never negative: " + cat);
    FUZZ_CHECK(std::is_sorted(sum.underfilled.begin(), sum.underfilled.end()) &&
                   std::adjacent_find(sum.underfilled.begin(), sum.underfilled.end()) == sum.underfilled.end(),
               "underfilled pages are sorted and distinct");
    qs::shorten_ranges(sum.underfilled);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    const auto help = qs::parseLogLines(lines, "TST");
    FUZZ_CHECK(!help.empty(), "a failed run always gets some help");
    return 0;
}
