// Image codecs of the colour step: JPEG and JPEG 2000 data to pixels and
// pixels to JPEG (libjpeg, openjpeg). No PDF objects here.
#pragma once

#include <string>
#include <vector>

namespace qs::pdfimg {

// Pixels as fractions 0..1, row by row, channels interleaved. mode is "L",
// "RGB" or "CMYK" once decoded ("1" and "P" are read into "L" and "RGB").
struct Pixels {
    int width = 0, height = 0;
    std::string mode;
    int channels = 0;
    std::vector<float> v;
};

// JPEG data (baseline or progressive) to pixels; throws PdfValueError on
// data it cannot decode.
Pixels decodeJpeg(const std::string& data);
// JPEG 2000 data (a codestream or a JP2 file) to pixels: grey, RGB (YCC
// taken to RGB) or CMYK; its alpha channel, when it has one, goes to alpha
// (one fraction per pixel).
Pixels decodeJpx(const std::string& data, std::vector<float>* alpha = nullptr);
// Pixels ("L" or "RGB") as JPEG with the library's default quality.
std::string encodeJpeg(const Pixels& px);

} // namespace qs::pdfimg
