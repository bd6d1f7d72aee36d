// Feeds arbitrary bytes to the font-file reader: every outcome must be a
// font or an exception, never a crash, a hang or a sanitizer report.
#include "services/fonts/ttfont.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int mode = 0; mode < 2; ++mode) {
        try {
            auto f = mode == 0 ? qs::TTFont::fromBytes(bytes) : qs::TTFont::fromBytes(bytes, "Face", 1);
            f->readfont(true);
            f->testcmap("Aa \xe4\xb8\x80");
            f->getgids({U'A', 0x4E00}, {"A", ".notdef"}, {1});
        } catch (const std::exception&) {
        }
    }
    return 0;
}
