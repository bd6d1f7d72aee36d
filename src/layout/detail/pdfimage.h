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

// Hue, saturation and value of one colour (fractions); see rgbToHsv below.
std::array<double, 3> hsv(double r, double g, double b);
// Luminance of a colour (fractions): the grey that keeps its lightness.
double luminance(double r, double g, double b);
// [c, m, y, k] of an RGB colour; maxsat above 1 limits the total ink.
std::array<double, 4> rgbToCmyk(double r, double g, double b, double maxsat = 0);

// A colour of at most this saturation or value (hsv) is neutral or black:
// it has no hue of its own, so a spot colour never takes it (near-white or
// near-black pixels of a hue near the spot's would otherwise print in the
// spot ink).
inline constexpr double kNeutral = 0.01;
inline bool hasHue(const std::array<double, 3>& hsv)
{
    return hsv[1] > kNeutral && hsv[2] > kNeutral;
}

// XYZ (D65) to linear RGB.
inline constexpr double kXyzToRgb[3][3] = {
    {3.2404542, -1.5371385, -0.4985314}, {-0.969266, 1.8760108, 0.041556}, {0.0556434, -0.2040259, 1.0572252}};

// The number of components of a colour space that holds its colours
// directly (a device space, ICC-based, CalGray, CalRGB or Lab); 0 for any
// other, or one that cannot be read.
int directComponents(QPDFObjectHandle cs);

// A mask image in pdf, its data flagged /Binary: a stencil of 1 bit a
// pixel (1: masked, rows on bytes), or a soft mask of 8-bit grey samples.
QPDFObjectHandle maskImage(QPDF& pdf, const std::string& data, int width, int height, bool stencil);

// One image object being recoded.
//
// Decoding reads every colour space an image can have: the device spaces,
// ICC-based ones (by /N), CalGray, CalRGB, Lab, Indexed over any of these
// or over a separation, Separation and DeviceN (through their tint
// transforms into their alternate space); at 1, 2, 4, 8 or 16 bits; with
// its /Decode array; through any chain of the generic filters, Flate with
// predictors, JPEG and JPEG 2000. The pixels are then in one device family
// (grey, RGB or CMYK): calibrated, Lab, indexed and separation images are
// taken to device colours. An image it cannot read (another filter, a
// colour space it does not know, a tint transform that cannot be read) has
// no pixels, and why says what stopped it.
class PdfImage {
public:
    // Decodes image. Throws PdfValueError for data shorter than the image
    // needs.
    explicit PdfImage(QPDFObjectHandle image);

    bool usable() const { return img.has_value(); }

    QPDFObjectHandle colorspace; // the colour space of the current pixels
    std::string cs;              // the family name of the image's own space ("/DeviceRGB", "/ICCBased" ...)
    int width = 0, height = 0, bits = 8;
    std::string filt; // "" unfiltered
    std::optional<Pixels> img;
    std::vector<float> spotb, spotc; // duotone tints
    // Its colours are inks of their own (Separation or DeviceN, or indexed
    // over one): a target that keeps inks keeps the image.
    bool inks = false;
    // Why the image has no pixels.
    std::string why;

    // A new image object in pdf for the current pixels. Its masks follow: a
    // /SMask (without a /Matte, whose premultiplied colours decoding took
    // back) or a stencil /Mask of the original stays, a colour-key /Mask
    // (ranges of the original samples) becomes a stencil of the pixels it
    // masked, and the alpha channel of a JPEG 2000 image a /SMask.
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
    // A copy of the image object with another colour space and its data as
    // it is (CMYK numbers kept under /DeviceCMYK, say).
    QPDFObjectHandle retagged(QPDFObjectHandle space) const;

private:
    void unmatte(QPDFObjectHandle smask, int comps, std::vector<float>& v);
    QPDFObjectHandle original_;
    bool unmatted_ = false;    // colours taken back from the soft mask's /Matte
    std::string keyMask_;      // a colour-key mask as a 1-bit stencil (1: masked), rows on bytes
    std::vector<float> alpha_; // the alpha of a JPEG 2000 image
};

} // namespace qs::pdfimg
