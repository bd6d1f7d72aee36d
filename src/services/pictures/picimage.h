// Picture files of a print job: reading a picture's size and pixels (JPEG,
// PNG, TIFF, BMP ... through GdkPixbuf, which needs no display), the pixel
// steps the job applies (dark border cropped, padding to a width ratio on
// white, RGB to CMYK with black generated) and writing JPEG (RGB or CMYK,
// libjpeg).
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// A picture that cannot be read or written; the message names the file.
class PicImageError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// 8-bit pixels, interleaved rows without padding.
struct PicImage {
    enum class Mode { Grey, RGB, RGBA, CMYK };
    int width = 0, height = 0;
    Mode mode = Mode::RGB;
    std::vector<std::uint8_t> px;

    int channels() const { return mode == Mode::Grey ? 1 : mode == Mode::RGB ? 3 : 4; }
    std::uint8_t* at(int x, int y) { return px.data() + (std::size_t(y) * width + x) * channels(); }
    const std::uint8_t* at(int x, int y) const { return px.data() + (std::size_t(y) * width + x) * channels(); }
};

// (width, height) from the file's header, or nullopt when it cannot be
// read or a side is not above 0.
std::optional<std::pair<int, int>> pictureSize(const std::filesystem::path& file);
// Decodes a picture held in memory (name: for messages). Throws
// PicImageError.
PicImage decodePicture(std::string_view bytes, const std::string& name);
// Converts between modes: RGB to CMYK is the plain complement with no black,
// RGBA drops its alpha (composited onto white when going to an opaque mode).
PicImage toMode(const PicImage& img, PicImage::Mode mode);
// A copy of the picture on an opaque white canvas newWidth wide and as
// tall, the picture centred across (left offset (newWidth - width) / 2) and
// composited over its alpha.
PicImage padOnWhite(const PicImage& img, int newWidth);

// The bounding box (left, top, right, bottom; right and bottom exclusive) of
// the picture's non-zero grey content; nullopt when it has none.
struct PicBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<PicBox> contentBox(const PicImage& grey);
// One side of a dark border: walking the columns (vertical) or rows from
// start towards end (inclusive, either direction), the first line whose grey
// values across the box's other extent average above 8; the last line walked
// when none does.
int getBorder(const PicImage& grey, const PicBox& box, int start, int end, bool vertical);
// The picture without its dark border (the first and last lines whose mean
// grey is above 8 are kept); unchanged when it has none or no content.
PicImage cropBorder(const PicImage& img);

// The black generation of one CMYK pixel: the common part d of C, M and Y
// moves into K (K saturating at 255, d then limited to 255 - K).
void _cmytocmyk(std::uint8_t& c, std::uint8_t& m, std::uint8_t& y, std::uint8_t& k);
// Every pixel of a CMYK picture through _cmytocmyk.
PicImage cmytocmyk(PicImage img);

// Writes the picture as JPEG (grey, RGB or CMYK; RGBA loses its alpha
// against white) under a temporary name renamed to target (a scratch copy:
// not synced to the disk). Throws PicImageError.
void saveJpeg(const PicImage& img, const std::filesystem::path& target, int quality = 90);

} // namespace qs
