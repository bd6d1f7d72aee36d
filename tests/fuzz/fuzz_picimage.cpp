// The picture reader of the job (JPEG, PNG, TIFF, BMP ... files of the
// project's figure folders). Oracle: a picture with pixels for every
// position, or the reader's own error; cropping and padding keep within
// its bounds.
#include "fuzz_check.h"

#include "services/pictures/picimage.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qs::PicImage img;
    try {
        img = qs::decodePicture(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const qs::PicImageError&) {
        return 0;
    }
    FUZZ_CHECK(img.width > 0 && img.height > 0, "a picture has pixels");
    FUZZ_CHECK(img.px.size() == std::size_t(img.width) * img.height * img.channels(), "every pixel is there");
    const qs::PicImage cropped = qs::cropBorder(img);
    FUZZ_CHECK(cropped.width <= img.width && cropped.height <= img.height && cropped.width > 0 && cropped.height > 0,
               "cropping stays inside");
    const qs::PicImage padded = qs::padOnWhite(img, img.width + 3);
    FUZZ_CHECK(padded.width == img.width + 3 && padded.height == img.height, "padding widens only");
    return 0;
}
