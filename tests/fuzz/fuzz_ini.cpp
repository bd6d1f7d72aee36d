// The INI reader (print configurations "quireset.cfg", the program's own
// settings, picture checks): any text reads, faults are reported as
// problems and reading goes on. Oracle: what was read, written again, reads
// with no problem to the same text.
#include "fuzz_check.h"

#include "services/ini.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qs::IniFile ini;
    for (const auto& p : ini.readString(text, "fuzz.cfg"))
        FUZZ_CHECK(p.line >= 1, "a problem names its line: " + p.str());
    const std::string written = ini.str();
    qs::IniFile again;
    const auto problems = again.readString(written, "written.cfg");
    FUZZ_CHECK(problems.empty(), "what is written reads without problems: " + problems.front().str() + "\n" + written);
    FUZZ_CHECK(again.str() == written,
               "what is written reads back to the same text:\n" + written + "\n--\n" + again.str());
    for (const auto& s : ini.sections())
        for (const auto& [k, v] : ini.items(s))
            FUZZ_CHECK(again.get(s, k) == ini.get(s, k), "[" + s + "] " + k + " reads back");
    return 0;
}
