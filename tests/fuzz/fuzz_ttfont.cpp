// Feeds arbitrary bytes to the font-file reader, as a single font and as a
// collection asked for a face: every outcome must be a font or the reader's
// own error (FontFormatError, or a runtime error it documents), never a
// crash, a hang, a sanitizer report or another kind of exception.
#include "fuzz_check.h"

#include "services/fonts/fontbytes.h"
#include "services/fonts/ttfont.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int mode = 0; mode < 2; ++mode) {
        try {
            auto f = mode == 0 ? qs::TTFont::fromBytes(bytes) : qs::TTFont::fromBytes(bytes, "Face", 1);
            f->readfont(true);
            FUZZ_CHECK(f->upem > 0, "a font that reads has units per em");
            FUZZ_CHECK(f->glyphs.size() <= 65536 && f->advances.size() <= 65536, "at most 65536 glyphs");
            f->testcmap("Aa \xe4\xb8\x80");
            f->getgids({U'A', 0x4E00}, {"A", ".notdef"}, {1});
        } catch (const qs::FontFormatError&) {
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
