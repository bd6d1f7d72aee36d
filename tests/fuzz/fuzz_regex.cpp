// The change-rule pattern flavour: translation into PCRE2 syntax and
// compilation, then matching a small subject.
//
// Input: one flag byte (bits: ignore case, multi-line, dot-all, verbose),
// the pattern, and after the first NUL byte the subject (a fixed sample text
// when there is none; cut to 256 bytes).
//
// Oracle: a pattern either compiles or raises RegexError whose offset lies
// inside the pattern (in code points); matching ends, with a match or with
// RegexError (the match limit); every match and group lies inside the
// subject, matches come in order without overlapping, replacing every match
// with itself gives the subject back, and an escaped text matches exactly
// itself.
#include "fuzz_check.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

const char* const kSample = "In the beginning God created the heavens and the earth.\n"
                            "Straße ﬁnal İstanbul ΣΊΣΥΦΟΣ 12:3-4 \\v 5 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";

void checkMatch(const inkstave::Match& m, std::string_view subject, std::size_t from, const std::string& pattern)
{
    FUZZ_CHECK(m.start() <= m.end() && m.end() <= subject.size() && m.start() >= from,
               "match of /" + pattern + "/ lies inside the subject after the start");
    for (std::size_t g = 1; g <= m.groupCount(); ++g)
        if (m.matched(g))
            FUZZ_CHECK(m.start(g) <= m.end(g) && m.end(g) <= subject.size(),
                       "group " + std::to_string(g) + " of /" + pattern + "/ lies inside the subject");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned flags = data[0] & 0x0F;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string pattern(rest.substr(0, nul));
    std::string subject = nul == std::string_view::npos ? kSample : std::string(rest.substr(nul + 1));
    if (subject.size() > 256)
        subject.resize(256);

    std::optional<inkstave::Regex> re;
    try {
        re.emplace(pattern, flags);
    } catch (const inkstave::RegexError& e) {
        FUZZ_CHECK(e.offset() <= inkstave::cpLength(pattern),
                   "error offset " + std::to_string(e.offset()) + " inside /" + pattern + "/: " + e.what());
        return 0;
    }
    FUZZ_CHECK(re->valid(), "a pattern that compiles is valid: /" + pattern + "/");
    FUZZ_CHECK(re->groupNumber("\x01") == -1, "no group has an impossible name");

    try {
        if (auto m = re->search(subject))
            checkMatch(*m, subject, 0, pattern);
        if (auto m = re->match(subject))
            FUZZ_CHECK(m->start() == 0 || re->pattern().find("\\K") != std::string::npos,
                       "an anchored match of /" + pattern + "/ starts at the start");
        if (auto m = re->fullmatch(subject))
            FUZZ_CHECK(m->end() == subject.size(), "a full match of /" + pattern + "/ ends at the end");
        std::size_t last = 0;
        for (const auto& m : re->findAll(subject)) {
            checkMatch(m, subject, last, pattern);
            last = m.end();
        }
        FUZZ_CHECK(re->sub("\\g<0>", subject) == subject,
                   "replacing every match of /" + pattern + "/ with itself keeps the subject");
        re->split(subject);
    } catch (const inkstave::RegexError&) {
        // The match limit, or a subject that is not UTF-8.
    }

    if (!subject.empty() && inkstave::isValidUtf8(subject)) {
        const inkstave::Regex lit(inkstave::Regex::escape(subject));
        auto m = lit.fullmatch(subject);
        FUZZ_CHECK(m.has_value(), "an escaped text matches itself: " + subject);
    }
    return 0;
}
