// Image data of a PDF as the colour step decodes it: JPEG and JPEG 2000. The
// first byte chooses the decoder; the rest is the data. Decoding either gives
// pixels of the image's size, fractions 0..1, or a PdfValueError; decoded
// grey and RGB pixels encode again.
#include "fuzz_check.h"
#include "layout/detail/imagecodecs.h"
#include "layout/pdf/pdfdoc.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const auto px = data[0] % 2 == 0 ? qs::pdfimg::decodeJpeg(rest) : qs::pdfimg::decodeJpx(rest);
        FUZZ_CHECK(px.v.size() == static_cast<std::size_t>(px.width) * px.height * px.channels, "pixel count");
        for (float v : px.v)
            FUZZ_CHECK(v >= 0 && v <= 1, "a sample outside 0..1");
        if ((px.channels == 1 || px.channels == 3) && px.width > 0 && px.height > 0 && px.v.size() < (1u << 20))
            FUZZ_CHECK(!qs::pdfimg::encodeJpeg(px).empty(), "re-encoding");
    } catch (const qs::PdfValueError&) {
    }
    return 0;
}
