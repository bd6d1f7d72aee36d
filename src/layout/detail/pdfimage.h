// Image objects of a PDF decoded into pixels, recoded for a colour target
// and encoded back into image objects (used by the colour conversion).
#pragma once

#include "layout/detail/imagecodecs.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs::pdfimg {

// The pixel mode of a PDF colour space (a name or an array): "RGB", "CMYK",
// "L", "LAB" or "P"; ICC-based spaces by the /N of their profile.
std::string modeOf(QPDFObjectHandle colorspace, int bits = 8);

// Hue, saturation and value of one colour (fractions); see rgbToHsv below.
std::array<double, 3> hsv(double r, double g, double b);
// Luminance of a colour (fractions): the grey that keeps its lightness.
double luminance(double r, double g, double b);
// [c, m, y, k] of an RGB colour; maxsat above 1 limits the total ink.
std::array<double, 4> rgbToCmyk(double r, double g, double b, double maxsat = 0);

// XYZ (D65) to linear RGB.
inline constexpr double kXyzToRgb[3][3] = {
    {3.2404542, -1.5371385, -0.4985314}, {-0.969266, 1.8760108, 0.041556}, {0.0556434, -0.2040259, 1.0572252}};

// One image object being recoded.
class PdfImage {
public:
    // Decodes image. Throws PdfValueError for raw data shorter than the
    // image needs. An unsupported filter or a missing colour space leaves
    // the image without pixels (usable() false).
    explicit PdfImage(QPDFObjectHandle image);

    bool usable() const { return img.has_value(); }

    QPDFObjectHandle colorspace; // the colour space of the current pixels
    std::string cs;              // its family name ("/DeviceRGB", "/ICCBased" ...)
    int width = 0, height = 0, bits = 8;
    std::string filt; // "" unfiltered
    std::optional<Pixels> img;
    std::vector<float> spotb, spotc; // duotone tints

    // A new image object in pdf for the current pixels (the /SMask of the
    // original stays).
    QPDFObjectHandle asXobj(QPDF& pdf) const;
    // Largest saturation and value of the pixels within hrange of hue.
    std::optional<std::array<double, 2>> analyse(double hue, double hrange) const;
    // Recodes as black + spot duotone or as grey; true when the spot is used.
    bool duotone(bool hashue, const std::array<double, 3>& ref, double hrange, QPDFObjectHandle spotcspace,
                 QPDFObjectHandle blackcspace);
    void rgb_cmyk(double maxsat = 0);
    // Neutral colour images become grey; true when it did.
    bool rgb_black();
    bool cmyk_black();
    void cmyk_maxsat(double maxsat);
    // A neutral image (r = g = b) as a CMYK image of black ink alone.
    void grey_to_k();
    // Converts CMYK pixels to RGB (/DeviceRGB).
    void cmyk_rgb();

private:
    QPDFObjectHandle original_;
};

} // namespace qs::pdfimg
