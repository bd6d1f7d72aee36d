/*
 * Reads PDF images into float pixels in a device colour family, recolours them, and writes them
 * back as image XObjects. The constructor checks the filters, reads the colour space, decodes the
 * samples, and then applies the colour-key mask, /Decode and /Matte in that order before toDevice
 * converts what is left. The recolouring methods work on img and keep colorspace and cs in step
 * with it; duotone instead fills spotb and spotc, which asXobj prefers to img. An image that is
 * not handled leaves a reason in why and no pixels, while data that cannot be read throws
 * PdfValueError.
 */
#include "layout/detail/pdfimage.h"

#include "layout/detail/imagecodecs.h"
#include "layout/detail/pdffunction.h"
#include "layout/pdf/pdfdoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

namespace qs::pdfimg {

namespace {

// Copies the bytes, so the string stays valid after the qpdf buffer is released.
std::string bytesOf(const std::shared_ptr<Buffer>& b)
{
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

double clip01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

} // namespace

// Hue, saturation and value, each as a fraction of 1. Hue sectors start at red 0, green 1/3 and
// blue 2/3. The small 0.0001 terms keep the divisors above zero, at the cost of a fully saturated
// colour scoring just under 1.
std::array<double, 3> hsv(double r, double g, double b)
{
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double v = mx;
    // Greys leave early with hue 0 and saturation 0, so a hue of 0 alone does not mean red.
    if (mx == mn)
        return {0, 0, v};
    const double s = (mx - mn) / (mx + 0.0001);
    const double d = mx - mn + 0.0001;
    const double dr = (mx - r) / d, dg = (mx - g) / d, db = (mx - b) / d;
    // Starts from the case where blue is largest; the tests below override it for red and then for
    // green. On a tie the later test wins: yellow (1, 1, 0) ends in the green case with 2 + 0 -
    // 0.9999, a hue of about 1/6.
    double h = 4 + dg - dr;
    if (r == mx)
        h = db - dg;
    if (g == mx)
        h = 2 + dr - db;
    // fmod keeps the sign of its argument, so a red leaning to blue comes out negative here and is
    // wrapped: (1, 0, 0.5) gives about -0.083 and then 0.917.
    h = std::fmod(h / 6, 1.0);
    if (h < 0)
        h += 1;
    return {h, s, v};
}

double luminance(double r, double g, double b)
{
    return clip01(0.299 * r + 0.587 * g + 0.114 * b);
}

// Takes out as much black as possible, then holds total ink to maxsat by scaling C, M and Y
// together, which keeps their proportions. A maxsat of 1 or less means no limit. For (0, 0, 0.5)
// with maxsat 2, k is 0.5 and c and m are 1; their sum 2 exceeds 1.5, so both become 0.75 and the
// total is 2.
std::array<double, 4> rgbToCmyk(double r, double g, double b, double maxsat)
{
    const double k = 1 - std::max({r, g, b});
    // Pure black must leave here, since the divisions below are by 1 - k.
    if (k >= 1)
        return {0, 0, 0, 1};
    double c = (1 - r - k) / (1 - k), m = (1 - g - k) / (1 - k), y = (1 - b - k) / (1 - k);
    if (maxsat > 1.0) {
        const double s = c + m + y, x = maxsat - k;
        if (s > x && s > 0) {
            c *= x / s;
            m *= x / s;
            y *= x / s;
        }
    }
    return {c, m, y, k};
}

// ---------------------------------------------------------------- PdfImage

namespace {

using QOH = QPDFObjectHandle;

// The most pixels an image is decoded to (a full page at 1,200 dpi and more).
constexpr double kMaxPixels = 8000.0 * 8000;

// A colour space as an image's samples are read in it.
struct Space {
    // The kind says how samples convert, not what the file called the space: ICC-based spaces are
    // read as Gray, RGB or CMYK by their component count, and Ink covers both Separation and
    // DeviceN.
    enum Kind { Gray, RGB, CMYK, CalGray, CalRGB, Lab, Indexed, Ink, Unknown };
    Kind kind = Unknown;
    int comps = 0;
    std::string family;                          // "/DeviceRGB", "/ICCBased", "/Separation" ...
    // Holds two entries per component, so component c runs from range[2 * c] to range[2 * c + 1].
    // It stays empty for Indexed, whose range depends on the sample depth.
    std::vector<double> range;                   // each component's natural range: min, max ...
    QOH params;                                  // of CalGray, CalRGB and Lab
    std::shared_ptr<Space> sub;                  // Indexed: the base; Ink: the alternate space
    QOH object;                                  // the space itself (what the pixels are in for the device kinds)
    std::string table;                           // Indexed: the lookup table
    // The highest valid index, so the palette has hival + 1 entries.
    int hival = 0;                               // Indexed
    std::shared_ptr<const pdffn::Function> tint; // Ink
    std::string why;                             // Unknown
};

std::vector<double> unitRanges(int n)
{
    std::vector<double> r;
    for (int i = 0; i < n; ++i)
        r.insert(r.end(), {0.0, 1.0});
    return r;
}

// Numbers of an array entry of a dictionary, or dflt when the entry is not
// an array of that many numbers.
std::vector<double> numbersOf(QOH a, std::vector<double> dflt)
{
    // The length of dflt also sets how many numbers are required. One bad or non-finite entry
    // discards the whole array, so callers can index the result up to that length without checking
    // again.
    if (!a.isArray() || a.getArrayNItems() != static_cast<int>(dflt.size()))
        return dflt;
    std::vector<double> out;
    for (auto& i : a.aitems()) {
        if (!i.isNumber() || !std::isfinite(i.getNumericValue()))
            return dflt;
        out.push_back(i.getNumericValue());
    }
    return out;
}

// A Space that could not be read: kind stays Unknown and why carries the message the constructor
// passes on.
Space unknown(const std::string& why)
{
    Space s;
    s.why = why;
    return s;
}

// Meant for Gray, RGB and CMYK only, as every kind other than the first two gets four components.
Space device(Space::Kind k, QOH object, const std::string& family)
{
    Space s;
    s.kind = k;
    s.comps = k == Space::Gray ? 1 : k == Space::RGB ? 3 : 4;
    s.family = family;
    s.range = unitRanges(s.comps);
    s.object = object;
    return s;
}

// Turns a colour space object into a Space, calling itself for an Indexed base and for the
// alternate space of inks. It reports spaces it does not handle through kind Unknown and why, so
// callers must test kind before using the other fields.
Space readSpace(QOH cs, int depth = 0)
{
    // Bounds the recursion, which also ends it when a damaged file has a space that refers back to
    // itself.
    if (depth > 4)
        return unknown("its colour space nests too deeply");
    if (cs.isName()) {
        const std::string n = cs.getName();
        static const std::vector<std::pair<std::string, Space::Kind>> names{
            {"/DeviceGray", Space::Gray},  {"/DefaultGray", Space::Gray}, {"/CalGray", Space::Gray},
            {"/G", Space::Gray},           {"/DeviceRGB", Space::RGB},    {"/DefaultRGB", Space::RGB},
            {"/CalRGB", Space::RGB},       {"/RGB", Space::RGB},          {"/DeviceCMYK", Space::CMYK},
            {"/DefaultCMYK", Space::CMYK}, {"/CalCMYK", Space::CMYK},     {"/CMYK", Space::CMYK}};
        for (const auto& [name, k] : names)
            if (name == n) {
                // Short and calibrated names collapse to the matching device space, while family
                // keeps the name as written: /G gives the object /DeviceGray and the family /G.
                const char* dev = k == Space::Gray ? "/DeviceGray" : k == Space::RGB ? "/DeviceRGB" : "/DeviceCMYK";
                return device(k, QOH::newName(dev), n);
            }
        return unknown("its colour space " + n + " is not one the colour step knows");
    }
    // The first item has to be a name before getName is called on it below; every family test
    // after this relies on that.
    if (!cs.isArray() || cs.getArrayNItems() == 0 || !cs.getArrayItem(0).isName())
        return unknown(cs.isNull() ? "it has no colour space" : "its colour space is not a name or an array");
    const std::string fam = cs.getArrayItem(0).getName();
    QOH arg = cs.getArrayNItems() > 1 ? cs.getArrayItem(1) : QOH::newNull();
    if (fam == "/ICCBased") {
        QOH d = arg.isStream() ? arg.getDict() : QOH::newNull();
        // Anything but an integer /N in a stream's dictionary counts as 0 and is turned down by
        // the next test.
        const long long n = d.isDictionary() && d.getKey("/N").isInteger() ? d.getKey("/N").getIntValue() : 0;
        if (n != 1 && n != 3 && n != 4)
            return unknown("its ICC-based colour space has no /N of 1, 3 or 4");
        // Passes the whole array cs as the object, so converted pixels stay tagged with their ICC
        // profile rather than with a plain device space.
        Space s = device(n == 1 ? Space::Gray : n == 3 ? Space::RGB : Space::CMYK, cs, fam);
        s.range = numbersOf(d.getKey("/Range"), s.range);
        return s;
    }
    if (fam == "/CalGray" || fam == "/CalRGB") {
        Space s;
        s.kind = fam == "/CalGray" ? Space::CalGray : Space::CalRGB;
        s.comps = fam == "/CalGray" ? 1 : 3;
        s.family = fam;
        s.range = unitRanges(s.comps);
        s.params = arg;
        return s;
    }
    if (fam == "/CalCMYK")
        return device(Space::CMYK, QOH::newName("/DeviceCMYK"), fam);
    if (fam == "/Lab") {
        Space s;
        s.kind = Space::Lab;
        s.comps = 3;
        s.family = fam;
        s.params = arg;
        const auto r = numbersOf(arg.isDictionary() ? arg.getKey("/Range") : QOH::newNull(), {-100, 100, -100, 100});
        // L runs from 0 to 100 by definition; only the a and b ranges come from /Range, each -100
        // to 100 when it is missing or malformed.
        s.range = {0, 100, r[0], r[1], r[2], r[3]};
        return s;
    }
    if ((fam == "/Indexed" || fam == "/I") && cs.getArrayNItems() >= 4) {
        Space s;
        s.kind = Space::Indexed;
        s.comps = 1;
        s.family = "/Indexed";
        s.sub = std::make_shared<Space>(readSpace(arg, depth + 1));
        // A palette over another palette is refused, so toDevice never has to look up an index
        // twice. An Ink base is allowed.
        if (s.sub->kind == Space::Unknown || s.sub->kind == Space::Indexed)
            return unknown("its indexed colour space has a base it cannot read");
        QOH hival = cs.getArrayItem(2), lookup = cs.getArrayItem(3);
        // Clamping to 0..255 keeps the palette allocation in toDevice small whatever the file
        // claims. A value that is not an integer leaves one entry.
        s.hival = hival.isInteger() ? static_cast<int>(std::clamp<long long>(hival.getIntValue(), 0, 255)) : 0;
        try {
            // The table may be a stream or a string. Its length is not checked here, because
            // toDevice reads bytes beyond its end as 0.
            if (lookup.isStream())
                s.table = bytesOf(lookup.getStreamData(qpdf_dl_specialized));
            else if (lookup.isString())
                s.table = lookup.getStringValue();
        } catch (const std::exception& e) {
            return unknown(std::string("its palette cannot be read: ") + e.what());
        }
        return s;
    }
    if ((fam == "/Separation" && cs.getArrayNItems() >= 4) || (fam == "/DeviceN" && cs.getArrayNItems() >= 4)) {
        Space s;
        s.kind = Space::Ink;
        s.family = fam;
        // A Separation names one colorant, whereas DeviceN lists them in an array whose length is
        // the component count. An argument that is not an array gives 0 and is refused below.
        s.comps = fam == "/Separation" ? 1 : arg.isArray() ? arg.getArrayNItems() : 0;
        if (s.comps < 1 || s.comps > 32)
            return unknown("its DeviceN colour space names no colorants");
        s.range = unitRanges(s.comps);
        s.sub = std::make_shared<Space>(readSpace(cs.getArrayItem(2), depth + 1));
        if (s.sub->kind == Space::Unknown || s.sub->kind == Space::Indexed || s.sub->kind == Space::Ink)
            return unknown("the alternate space of its " + fam.substr(1) + " colour space cannot be read");
        try {
            s.tint = pdffn::read(cs.getArrayItem(3));
        } catch (const PdfValueError& e) {
            return unknown(std::string("its tint transform cannot be read: ") + e.what());
        }
        // toDevice passes comps inputs and reads sub->comps outputs without bounds checks, so the
        // function has to fit here. Extra outputs do no harm, as they are not read.
        if (s.tint->inputs() != static_cast<std::size_t>(s.comps) ||
            s.tint->outputs() < static_cast<std::size_t>(s.sub->comps))
            return unknown("its tint transform does not fit its colour space");
        return s;
    }
    return unknown("its colour space " + fam + " is not one the colour step reads");
}

// Calibrated colours to device RGB through XYZ; v holds comps values a pixel.
std::vector<float> calibratedToRgb(const std::vector<float>& v, std::size_t n, QOH params, bool gray)
{
    auto nums = [&](const char* key, std::vector<double> dflt) {
        return numbersOf(params.isDictionary() ? params.getKey(key) : QOH::newNull(), std::move(dflt));
    };
    // The PDF dictionaries are optional in effect: a missing or malformed entry falls back to
    // these values on its own, without affecting the others.
    const auto white = nums("/WhitePoint", {0.9505, 1.0, 1.089});
    const std::vector<double> gam = gray ? std::vector<double>{} : nums("/Gamma", {1, 1, 1});
    // /Gamma is a single number for CalGray but an array of three for CalRGB, hence the two
    // separate reads.
    const double ggam = gray && params.isDictionary() && params.getKey("/Gamma").isNumber()
                            ? params.getKey("/Gamma").getNumericValue()
                            : 1.0;
    const auto mat = nums("/Matrix", {1, 0, 0, 0, 1, 0, 0, 0, 1});
    std::vector<float> out(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        double xyz[3];
        if (gray) {
            // Clamping before pow keeps the base from going negative, which would give NaN with a
            // fractional gamma.
            const double g = std::pow(clip01(v[i]), ggam);
            for (int k = 0; k < 3; ++k)
                xyz[k] = white[k] * g;
        } else {
            const double a = std::pow(clip01(v[i * 3]), gam[0]), b = std::pow(clip01(v[i * 3 + 1]), gam[1]),
                         c = std::pow(clip01(v[i * 3 + 2]), gam[2]);
            // /Matrix lists X, Y and Z for the first component, then for the second and the third,
            // so each output sums every third entry.
            for (int k = 0; k < 3; ++k)
                xyz[k] = mat[k] * a + mat[3 + k] * b + mat[6 + k] * c;
        }
        for (int r = 0; r < 3; ++r) {
            const double x = kXyzToRgb[r][0] * xyz[0] + kXyzToRgb[r][1] * xyz[1] + kXyzToRgb[r][2] * xyz[2];
            // Held as 8-bit samples.
            out[i * 3 + r] = std::floor(clip01(x) * 255) / 255.0f;
        }
    }
    return out;
}

std::vector<float> labToRgb(const std::vector<float>& v, std::size_t n, QOH params)
{
    const auto white =
        numbersOf(params.isDictionary() ? params.getKey("/WhitePoint") : QOH::newNull(), {0.9505, 1.0, 1.089});
    std::vector<float> out(n * 3);
    // The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below it, so dark
    // values do not collapse.
    auto g = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    for (std::size_t i = 0; i < n; ++i) {
        // For L 100 with a and b 0, all three terms are 1 and the result is the white point
        // itself.
        const double fy = (v[i * 3] + 16) / 116, fx = fy + v[i * 3 + 1] / 500, fz = fy - v[i * 3 + 2] / 200;
        const double xyz[3] = {white[0] * g(fx), white[1] * g(fy), white[2] * g(fz)};
        for (int r = 0; r < 3; ++r)
            out[i * 3 + r] = static_cast<float>(
                clip01(kXyzToRgb[r][0] * xyz[0] + kXyzToRgb[r][1] * xyz[1] + kXyzToRgb[r][2] * xyz[2]));
    }
    return out;
}

// n pixels of s (comps values each, in their natural ranges) as pixels of
// a device family; object is set to the device space they are in.
Pixels toDevice(const Space& s, std::vector<float> v, std::size_t n, QOH& object)
{
    // Width and height stay unset in the result, since only the pixel count is known here; the
    // constructor fills them in afterwards.
    Pixels px;
    switch (s.kind) {
    case Space::Gray:
    case Space::RGB:
    case Space::CMYK:
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::size_t c = i % s.comps;
            const double lo = s.range[2 * c], hi = s.range[2 * c + 1];
            // Maps the natural range to 0..1: with a range of -1 to 1, a sample of 0 becomes 0.5.
            // An empty or reversed range gives 0 and avoids dividing by zero.
            v[i] = static_cast<float>(hi > lo ? clip01((v[i] - lo) / (hi - lo)) : 0);
        }
        px.channels = s.comps;
        px.mode = s.kind == Space::Gray ? "L" : s.kind == Space::RGB ? "RGB" : "CMYK";
        px.v = std::move(v);
        object = s.object;
        return px;
    case Space::CalGray:
    case Space::CalRGB:
        px.v = calibratedToRgb(v, n, s.params, s.kind == Space::CalGray);
        break;
    case Space::Lab:
        px.v = labToRgb(v, n, s.params);
        break;
    case Space::Indexed: {
        // The palette taken to device colours once, then looked up.
        const Space& base = *s.sub;
        const std::size_t entries = static_cast<std::size_t>(s.hival) + 1;
        std::vector<float> pal(entries * base.comps);
        for (std::size_t e = 0; e < entries; ++e)
            for (int c = 0; c < base.comps; ++c) {
                const std::size_t at = e * base.comps + c;
                const double b = at < s.table.size() ? static_cast<unsigned char>(s.table[at]) / 255.0 : 0.0;
                // Palette bytes span the base's natural range, not 0..1. For a Lab base a byte of
                // 255 in the first component means L 100, which is the form the recursive call
                // expects.
                pal[at] = static_cast<float>(base.range[2 * c] + b * (base.range[2 * c + 1] - base.range[2 * c]));
            }
        // The palette goes through as if it were a small image of entries pixels, so a costly base
        // such as a tint transform runs at most 256 times.
        const Pixels dev = toDevice(base, std::move(pal), entries, object);
        px.channels = dev.channels;
        px.mode = dev.mode;
        px.v.resize(n * dev.channels);
        for (std::size_t i = 0; i < n; ++i) {
            // v holds indices here because /Decode has already been applied. Rounding undoes float
            // error, and clamping sends an index above hival to the last entry, which keeps the
            // copy inside the palette.
            const auto e = static_cast<std::size_t>(std::clamp(std::lround(v[i]), 0L, static_cast<long>(s.hival)));
            std::copy_n(&dev.v[e * dev.channels], dev.channels, &px.v[i * dev.channels]);
        }
        return px;
    }
    case Space::Ink: {
        // Through the tint transform into the alternate space; each tint
        // (or set of tints) is evaluated once.
        const Space& alt = *s.sub;
        std::vector<float> out(n * alt.comps);
        std::map<std::vector<float>, std::vector<double>> seen;
        std::vector<float> key(s.comps);
        for (std::size_t i = 0; i < n; ++i) {
            std::copy_n(&v[i * s.comps], s.comps, key.begin());
            auto it = seen.find(key);
            if (it == seen.end()) {
                // Caps the memory used by an image with very many distinct tints. Emptying the map
                // costs only repeated evaluations, and it happens before the insertion below, so
                // the iterator in use stays valid.
                if (seen.size() > 65536)
                    seen.clear();
                it = seen.emplace(key, (*s.tint)(std::vector<double>(key.begin(), key.end()))).first;
            }
            for (int c = 0; c < alt.comps; ++c)
                out[i * alt.comps + c] = static_cast<float>(it->second[c]);
        }
        // The tint results are in the alternate space's own ranges; this call normalises or
        // converts them and also sets object.
        return toDevice(alt, std::move(out), n, object);
    }
    case Space::Unknown:
        break;
    }
    // Reached by CalGray, CalRGB and Lab, whose values are now three-channel RGB, so even a
    // CalGray image leaves here with three channels.
    px.channels = 3;
    px.mode = "RGB";
    object = QOH::newName("/DeviceRGB");
    return px;
}

// The lossless filters, under their full and abbreviated names, that qpdf can undo by itself.
// CCITT fax and the image codecs are not among them.
bool genericFilter(const std::string& f)
{
    static const char* const names[] = {"/FlateDecode",   "/Fl",  "/LZWDecode",      "/LZW", "/RunLengthDecode", "/RL",
                                        "/ASCII85Decode", "/A85", "/ASCIIHexDecode", "/AHx"};
    for (const char* n : names)
        if (f == n)
            return true;
    return false;
}

// One sample of bits at index i of a row (most significant bit first).
unsigned sampleAt(const unsigned char* row, std::size_t i, int bits)
{
    if (bits == 8)
        return row[i];
    // Sixteen-bit samples are stored with the high byte first.
    if (bits == 16)
        return (row[2 * i] << 8) | row[2 * i + 1];
    const std::size_t bit = i * bits;
    // Depths of 1, 2 and 4 divide 8, so a sample never crosses a byte. With 2 bits and i = 5, bit
    // is 10: byte 1 is shifted right by 4 and masked with 3, which picks its second pair.
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// RGB pixels of a CMYK or grey image (grey stacked into three channels).
std::vector<float> asRgb(const Pixels& px)
{
    // Uses the size stored in px, so width and height must be set and must agree with v before
    // this is called.
    const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
    std::vector<float> out(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (px.channels == 4) {
            const float c = px.v[i * 4], m = px.v[i * 4 + 1], y = px.v[i * 4 + 2], k = px.v[i * 4 + 3];
            // Each ink and the black multiply the light that is left: c 0.5 with k 0.5 gives a red
            // of 0.25.
            out[i * 3] = (1 - c) * (1 - k);
            out[i * 3 + 1] = (1 - m) * (1 - k);
            out[i * 3 + 2] = (1 - y) * (1 - k);
        } else if (px.channels == 3) {
            std::copy_n(&px.v[i * 3], 3, &out[i * 3]);
        } else {
            out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = px.v[i];
        }
    }
    return out;
}

} // namespace

// Leaves img unset and gives a reason in why when the image is of a kind not handled, but throws
// PdfValueError when the data itself cannot be read. Callers have to deal with both outcomes.
PdfImage::PdfImage(QPDFObjectHandle image) : original_(image)
{
    QPDFObjectHandle dict = image.getDict();
    colorspace = dict.getKey("/ColorSpace");
    if (colorspace.isArray() && colorspace.getArrayNItems() > 0 && colorspace.getArrayItem(0).isName())
        cs = colorspace.getArrayItem(0).getName();
    else if (colorspace.isName())
        cs = colorspace.getName();
    auto intOf = [&](const char* key, int dflt) {
        QPDFObjectHandle v = dict.getKey(key);
        // Limits the 64-bit value before it is narrowed to int. Negative sizes become -1 and are
        // refused by the check on width and height.
        return v.isInteger() ? static_cast<int>(std::clamp<long long>(v.getIntValue(), -1, 1 << 30)) : dflt;
    };
    width = intOf("/Width", 0);
    height = intOf("/Height", 0);
    bits = intOf("/BitsPerComponent", 8);
    // The filters, the last of which may be an image codec.
    std::vector<std::string> filters;
    std::vector<QPDFObjectHandle> parms;
    QPDFObjectHandle f = dict.getKey("/Filter"), p = dict.getKey("/DecodeParms");
    if (f.isName()) {
        filters.push_back(f.getName());
        parms.push_back(p);
    } else if (f.isArray()) {
        for (int i = 0; i < f.getArrayNItems(); ++i) {
            // An entry that is not a name is recorded as "?", which matches no known filter and so
            // makes the image unhandled. parms is filled alongside, so both lists share indices.
            filters.push_back(f.getArrayItem(i).isName() ? f.getArrayItem(i).getName() : "?");
            parms.push_back(p.isArray() && i < p.getArrayNItems() ? p.getArrayItem(i) : QPDFObjectHandle::newNull());
        }
    } else if (!f.isNull()) {
        filters.push_back(f.unparse());
        parms.push_back(p);
    }
    // asXobj later looks at this last filter to decide between JPEG and lossless output.
    filt = filters.empty() ? "" : filters.back();
    if (filt == "/DCT")
        filt = "/DCTDecode";
    const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    if (mask) {
        why = "it is a stencil mask, painted in the colour in force";
        return;
    }
    if (width <= 0 || height <= 0) {
        why = "it has no width or height";
        return;
    }
    // Multiplies as doubles, because two clamped sizes can overflow an int. The limit is tested
    // before any pixel buffer is allocated.
    if (static_cast<double>(width) * height > kMaxPixels) {
        why = "it has more than 64 million pixels";
        return;
    }
    const bool jpx = filt == "/JPXDecode";
    const bool codec = filt == "/DCTDecode" || jpx;
    // With a codec at the end, the last filter is left out of the check: for /FlateDecode then
    // /DCTDecode only the first is tested. Without one, all must be generic.
    for (std::size_t i = 0; i + (codec ? 1 : 0) < filters.size(); ++i)
        if (!genericFilter(filters[i])) {
            if (filters[i] == "/CCITTFaxDecode" || filters[i] == "/CCF")
                std::cerr << "No CCITTFaxDecode support yet\n";
            why = "its filter " + filters[i] + " is not one the colour step reads";
            return;
        }
    Space sp = readSpace(colorspace);
    // JPEG 2000 data may come without a /ColorSpace; the space is then chosen from the decoded
    // channel count further down.
    if (sp.kind == Space::Unknown && !(jpx && colorspace.isNull())) {
        why = sp.why;
        return;
    }
    if (sp.kind == Space::Indexed && bits > 8 && !codec) {
        why = "an indexed image of more than 8 bits is not one a PDF image can be";
        return;
    }
    // The samples as fractions 0..1, and the integer samples a colour-key
    // mask compares.
    std::vector<float> frac;
    int depth = bits;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    QPDFObjectHandle keys = dict.getKey("/Mask");
    std::vector<long long> key;
    // Only an array is a colour-key mask; a stream /Mask leaves key empty and is carried over by
    // asXobj. Entries that are not numbers become -1, which keeps the positions of the others.
    if (keys.isArray())
        for (auto& k : keys.aitems())
            key.push_back(k.isNumber() ? std::llround(k.getNumericValue()) : -1);
    try {
        if (codec) {
            std::string data;
            if (filters.size() == 1) {
                data = bytesOf(image.getRawStreamData());
            } else {
                // The generic filters before the codec undone on their own.
                QPDF* owner = image.getOwningQPDF();
                if (!owner) {
                    why = "its data cannot be reached";
                    return;
                }
                // The temporary stream lists only the filters before the codec, so decoding it
                // stops at the codec's own bytes, ready for decodeJpx or decodeJpeg.
                QPDFObjectHandle tmp = QPDFObjectHandle::newStream(owner, bytesOf(image.getRawStreamData()));
                std::vector<QPDFObjectHandle> fs, ps;
                for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
                    fs.push_back(QPDFObjectHandle::newName(filters[i]));
                    ps.push_back(parms[i]);
                }
                // The dictionary has to be replaced first, since replaceStreamData writes the
                // filters and their parameters into it.
                tmp.replaceDict(QPDFObjectHandle::newDictionary());
                tmp.replaceStreamData(bytesOf(image.getRawStreamData()), QPDFObjectHandle::newArray(fs),
                                      QPDFObjectHandle::newArray(ps));
                data = bytesOf(tmp.getStreamData(qpdf_dl_specialized));
            }
            std::vector<float> alpha;
            Pixels d = jpx ? decodeJpx(data, &alpha) : decodeJpeg(data);
            if (jpx && colorspace.isNull()) {
                sp = readSpace(QPDFObjectHandle::newName(d.channels == 4   ? "/DeviceCMYK"
                                                         : d.channels == 3 ? "/DeviceRGB"
                                                                           : "/DeviceGray"));
                cs = sp.family;
            }
            // The code from here on steps through frac by sp.comps, so a mismatch would mix up the
            // components of neighbouring pixels.
            if (d.channels != sp.comps) {
                why = "its image data has " + std::to_string(d.channels) + " components where its colour space has " +
                      std::to_string(sp.comps);
                return;
            }
            // The size in the codec's data wins over the one in the dictionary. Later steps
            // therefore compute the pixel count afresh from width and height instead of using n.
            width = d.width;
            height = d.height;
            depth = 8;
            QPDFObjectHandle inData = dict.getKey("/SMaskInData");
            // Transparency stored in the JPEG 2000 data counts only when /SMaskInData asks for it
            // and no separate /SMask is present.
            if (jpx && !dict.hasKey("/SMask") && inData.isNumber() && inData.getNumericValue() != 0)
                alpha_ = std::move(alpha);
            frac = std::move(d.v);
        } else {
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
                why = "a depth of " + std::to_string(bits) + " bits is not one a PDF image has";
                return;
            }
            // The specialized level is needed for run-length data, which qpdf does not decode at
            // its generalized level.
            const std::string raw = bytesOf(image.getStreamData(qpdf_dl_specialized));
            // Rows are padded to whole bytes: 5 pixels of 3 one-bit components are 15 bits, hence
            // 2 bytes. Data longer than needed is accepted and its tail ignored.
            const std::size_t rowBytes = (static_cast<std::size_t>(width) * sp.comps * bits + 7) / 8;
            if (raw.size() < rowBytes * height)
                throw PdfValueError("Image data shorter than its size asks for (" + std::to_string(width) + " x " +
                                    std::to_string(height) + ", " + std::to_string(sp.comps) + " components of " +
                                    std::to_string(bits) + " bits: " + std::to_string(raw.size()) + " of " +
                                    std::to_string(rowBytes * height) + " bytes)");
            const double maxv = std::ldexp(1.0, bits) - 1;
            frac.resize(n * sp.comps);
            std::size_t at = 0;
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const unsigned char*>(raw.data()) + rowBytes * y;
                for (std::size_t i = 0; i < static_cast<std::size_t>(width) * sp.comps; ++i)
                    frac[at++] = static_cast<float>(sampleAt(row, i, bits) / maxv);
            }
        }
    } catch (const PdfValueError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfValueError(std::string("Cannot read an image's data: ") + e.what());
    }
    // A colour-key mask: the pixels whose every sample lies in its range.
    if (key.size() == 2 * static_cast<std::size_t>(sp.comps)) {
        const double maxv = std::ldexp(1.0, depth) - 1;
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        keyMask_.assign(rowBytes * height, '\0');
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                bool in = true;
                for (int c = 0; c < sp.comps && in; ++c) {
                    // Recovers the stored integer from its fraction: an 8-bit 200 was kept as 200
                    // / 255 and rounds back to 200.
                    const long long s = std::llround(frac[i * sp.comps + c] * maxv);
                    in = s >= key[2 * c] && s <= key[2 * c + 1];
                }
                // A set bit hides the pixel, as in a PDF stencil used as a mask. Bits run from the
                // left: x = 10 sets 0x20 in byte 1 of the row.
                if (in)
                    keyMask_[rowBytes * y + x / 8] =
                        static_cast<char>(keyMask_[rowBytes * y + x / 8] | (0x80 >> (x % 8)));
            }
    }
    // The samples in their components' ranges, through /Decode.
    const std::vector<double> dflt =
        sp.kind == Space::Indexed ? std::vector<double>{0.0, std::ldexp(1.0, depth) - 1} : sp.range;
    // The default for Indexed turns fractions back into indices: a 4-bit 7 is 7 / 15, and times 15
    // is 7 again. A one-component /Decode of 1 0 inverts the image.
    const std::vector<double> dec = numbersOf(dict.getKey("/Decode"), dflt);
    for (std::size_t i = 0; i < frac.size(); ++i) {
        const std::size_t c = i % sp.comps;
        frac[i] = static_cast<float>(dec[2 * c] + frac[i] * (dec[2 * c + 1] - dec[2 * c]));
    }
    // Has to run after /Decode and before toDevice, because /Matte is given in the image's own
    // colour space. Indexed images pass 0 components and are skipped, as arithmetic on indices
    // would mean nothing.
    unmatte(dict.getKey("/SMask"), sp.kind == Space::Indexed ? 0 : sp.comps, frac);
    QPDFObjectHandle space;
    Pixels px = toDevice(sp, std::move(frac), static_cast<std::size_t>(width) * height, space);
    px.width = width;
    px.height = height;
    // From here on colorspace describes the converted pixels, not the space the file gave.
    colorspace = space;
    // Records that the colours came through a tint transform, directly or as a palette's base,
    // which the device pixels no longer show.
    inks = sp.kind == Space::Ink || (sp.kind == Space::Indexed && sp.sub->kind == Space::Ink);
    img = std::move(px);
}

void PdfImage::unmatte(QPDFObjectHandle smask, int comps, std::vector<float>& v)
{
    // Colours premultiplied with the soft mask's /Matte colour are taken
    // back to the image's own (c = m + (c' - m) / a where a > 0), so that
    // they convert as colours; the new image's soft mask has no /Matte.
    QPDFObjectHandle matte = smask.isStream() ? smask.getDict().getKey("/Matte") : QPDFObjectHandle::newNull();
    // /Matte needs one number per component; otherwise the samples stay as they are and unmatted_
    // is not set.
    if (comps == 0 || !matte.isArray() || matte.getArrayNItems() != comps)
        return;
    const auto m = numbersOf(matte, std::vector<double>(static_cast<std::size_t>(comps), -1.0));
    // Decodes the soft mask with this same class, so its own /Decode is honoured. If its data
    // cannot be read, the PdfValueError passes through to whoever is constructing the outer image.
    PdfImage a(smask);
    // The -1 entries are the fallback from numbersOf and mark a /Matte with unusable numbers. The
    // mask must also match pixel for pixel, since both are walked with one index.
    if (m[0] < -0.5 || !a.usable() || a.width != width || a.height != height || a.img->channels != 1)
        return;
    for (std::size_t i = 0; i < a.img->v.size(); ++i) {
        const double alpha = a.img->v[i];
        // A fully transparent pixel has lost its colour and would divide by zero, so it keeps its
        // stored value.
        if (alpha <= 0)
            continue;
        for (int c = 0; c < comps; ++c) {
            float& x = v[i * comps + c];
            // With a matte of 1, a stored 0.8 and an alpha of 0.5, the result is 1 - 0.2 / 0.5 =
            // 0.6.
            x = static_cast<float>(m[c] + (x - m[c]) / alpha);
        }
    }
    // Tells asXobj to drop /Matte from the mask; otherwise a viewer would undo the
    // premultiplication a second time.
    unmatted_ = true;
}

// Builds a new image stream from the current pixels and carries over those entries of the original
// that still apply. Samples are written with 8 bits whatever depth was read, and the original
// object is left unchanged.
QPDFObjectHandle PdfImage::asXobj(QPDF& pdf) const
{
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    d.replaceKey("/ColorSpace", colorspace);
    QPDFObjectHandle orig = original_;
    QPDFObjectHandle od = orig.getDict();
    for (const char* key : {"/SMask", "/Interpolate", "/Intent", "/OC", "/StructParent"})
        if (od.hasKey(key))
            d.replaceKey(key, od.getKey(key));
    // A colour-key array is not copied, because it refers to sample values that no longer exist
    // after conversion; keyMask_ takes its place below.
    if (od.getKey("/Mask").isStream())
        d.replaceKey("/Mask", od.getKey("/Mask"));
    if (unmatted_) {
        // Works on a copy, so the original image's soft mask keeps its /Matte.
        QPDFObjectHandle sm = od.getKey("/SMask").copyStream();
        sm.getDict().removeKey("/Matte");
        d.replaceKey("/SMask", sm);
    }
    if (!keyMask_.empty())
        d.replaceKey("/Mask", maskImage(pdf, keyMask_, width, height, true));
    // An explicit /SMask, copied above, takes precedence over transparency found in the codec
    // data.
    if (!alpha_.empty() && !d.hasKey("/SMask")) {
        std::string a(alpha_.size(), '\0');
        for (std::size_t i = 0; i < alpha_.size(); ++i)
            a[i] = static_cast<char>(static_cast<unsigned char>(clip01(alpha_[i]) * 255));
        d.replaceKey("/SMask", maskImage(pdf, a, width, height, false));
    }
    std::string data;
    bool binary = false, jpeg = false;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Pixels that came from JPEG data go back as JPEG; the others, which
    // may be line art or a palette's flat colours, are kept without loss.
    const bool lossy = filt == "/DCTDecode" || filt == "/JPXDecode";
    auto raw = [&](const std::vector<float>& v) {
        std::string out(v.size(), '\0');
        for (std::size_t i = 0; i < v.size(); ++i)
            out[i] = static_cast<char>(static_cast<unsigned char>(clip01(v[i]) * 255));
        return out;
    };
    // The order of these branches matters. A filled spotc means two channels, spotb alone means
    // the grey made by duotone, and only without either is img written.
    if (!spotc.empty()) {
        data.resize(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            // Black comes first and the spot ink second in each pair, so the space given to
            // duotone has to list its colorants in that order.
            data[2 * i] = static_cast<char>(static_cast<unsigned char>(clip01(spotb[i]) * 255));
            data[2 * i + 1] = static_cast<char>(static_cast<unsigned char>(clip01(spotc[i]) * 255));
        }
        binary = true;
    } else if (!spotb.empty() && lossy) {
        Pixels g{width, height, "L", 1, std::vector<float>(spotb.begin(), spotb.end())};
        data = encodeJpeg(g);
        jpeg = true;
    } else if (!spotb.empty()) {
        data = raw(spotb);
        binary = true;
    } else if (img && (img->mode == "CMYK" || !lossy)) {
        data = raw(img->v);
        binary = true;
    } else if (img) {
        data = encodeJpeg(*img);
        jpeg = true;
    }
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle sd = s.getDict();
    // Merged key by key rather than replacing the dictionary, so entries that qpdf set when it
    // made the stream survive.
    for (auto& [k, v] : d.ditems())
        sd.replaceKey(k, v);
    if (jpeg)
        sd.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    if (binary)
        sd.replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    return s;
}

// The component count of spaces whose samples are colour values themselves. Palettes, inks and
// unreadable spaces give 0.
int directComponents(QOH cs)
{
    const Space s = readSpace(cs);
    switch (s.kind) {
    case Space::Gray:
    case Space::RGB:
    case Space::CMYK:
    case Space::CalGray:
    case Space::CalRGB:
    case Space::Lab:
        return s.comps;
    default:
        return 0;
    }
}

// Wraps mask data in an image stream without checking its length. A stencil needs one bit per
// pixel with rows padded to bytes, as keyMask_ is built; otherwise data holds one byte per pixel.
QPDFObjectHandle maskImage(QPDF& pdf, const std::string& data, int width, int height, bool stencil)
{
    QPDFObjectHandle m = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle md = m.getDict();
    md.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    md.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    md.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    md.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    if (stencil) {
        md.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        md.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
    } else {
        md.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        md.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    }
    md.replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    return m;
}

// Changes only the label, not the samples, so the new space must have as many components as the
// old one. The copy protects the original's dictionary.
QPDFObjectHandle PdfImage::retagged(QPDFObjectHandle space) const
{
    QPDFObjectHandle orig = original_;
    QPDFObjectHandle copy = orig.copyStream();
    copy.getDict().replaceKey("/ColorSpace", space);
    return copy;
}

// Finds the highest saturation and the highest value among pixels within hrange of hue. The two
// are tracked separately and may come from different pixels: (0.9, 0.3) and (0.2, 0.8) give {0.9,
// 0.8}. The result is empty when there are no pixels or none matches.
std::optional<std::array<double, 2>> PdfImage::analyse(double hue, double hrange) const
{
    if (!img)
        return std::nullopt;
    const auto rgb = asRgb(*img);
    std::optional<std::array<double, 2>> best;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const auto h = hsv(rgb[i], rgb[i + 1], rgb[i + 2]);
        if (std::abs(h[0] - hue) > hrange || !hasHue(h))
            continue;
        if (!best)
            best = std::array<double, 2>{h[1], h[2]};
        else
            *best = {std::max((*best)[0], h[1]), std::max((*best)[1], h[2])};
    }
    return best;
}

// Splits the image into black and one spot ink, with ref as the hue, saturation and value that
// stand for full ink. It returns true for a two-ink result in spotcspace and false for a grey one
// in blackcspace. Note that spotb holds ink in the first case, where 1 is black, but brightness in
// the second, where 1 is white.
bool PdfImage::duotone(bool hashue, const std::array<double, 3>& ref, double hrange, QPDFObjectHandle spotcspace,
                       QPDFObjectHandle blackcspace)
{
    if (!img)
        return false;
    const auto rgb = asRgb(*img);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::array<double, 3>> h(n);
    double maxS = 0, maxV = 0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        h[i] = hsv(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
        maxS = std::max(maxS, h[i][1]);
        maxV = std::max(maxV, h[i][2]);
        any = any || (std::abs(h[i][0] - ref[0]) <= hrange && hasHue(h[i]));
    }
    spotb.assign(n, 0);
    // Without a matching pixel, or with a reference saturation of 0, there is nothing to put on
    // the spot plate. Leaving here also protects the division by ref[1] below.
    if (maxS == 0 || maxV == 0 || !hashue || ref[1] == 0 || !any) {
        // Grey by luminance, so that saturated colours keep their weight.
        for (std::size_t i = 0; i < n; ++i)
            spotb[i] = static_cast<float>(luminance(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]));
        // asXobj tells the two results apart by whether spotc is empty, so values from an earlier
        // call have to go.
        spotc.clear();
        colorspace = blackcspace;
        cs = "/DeviceGray";
        return false;
    }
    spotc.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(h[i][0] - ref[0]) <= hrange && hasHue(h[i])) {
            // Black makes up what the pixel lacks in brightness, and the spot follows its share of
            // the saturation. With a reference saturation of 0.8 and value of 0.9, a pixel of 0.4
            // and 0.6 gets black 0.3 and spot 0.5.
            spotb[i] = static_cast<float>(clip01(ref[2] - h[i][2]));
            spotc[i] = static_cast<float>(clip01(h[i][1] / ref[1]));
        } else {
            // Other hues in grey by luminance, as the page's vector colours:
            // by the largest component a pure blue would print white.
            spotb[i] = static_cast<float>(1 - luminance(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]));
            spotc[i] = 0;
        }
    }
    colorspace = spotcspace;
    cs = "/DeviceN";
    return true;
}

// Converts any image to CMYK by way of RGB, so a CMYK image also has its black worked out anew.
// The formulas differ slightly from rgbToCmyk: 0.001 is added to the divisors, which avoids
// dividing by zero on black.
void PdfImage::rgb_cmyk(double maxsat)
{
    if (!img)
        return;
    const auto rgb = asRgb(*img);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    Pixels out{width, height, "CMYK", 4, std::vector<float>(n * 4)};
    for (std::size_t i = 0; i < n; ++i) {
        const double r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        const double o = std::max({r, g, b});
        double c = (o - r) / (o + 0.001), m = (o - g) / (o + 0.001), y = (o - b) / (o + 0.001);
        if (maxsat > 1.0 && c + m + y > 0) {
            // Black is 1 - o, so maxsat - 1 + o is what remains for the three inks. For (0, 0,
            // 0.5) with maxsat 2 that is 1.5 against a sum of about 2, a factor of about 0.75. The
            // clamp keeps the factor from adding ink.
            const double f = clip01((maxsat - 1 + o) / (c + m + y));
            c *= f;
            m *= f;
            y *= f;
        }
        // Near black the ratios are mostly noise, so such pixels are printed with K alone.
        if (!(o > 0.01))
            c = m = y = 0;
        out.v[i * 4] = static_cast<float>(c);
        out.v[i * 4 + 1] = static_cast<float>(m);
        out.v[i * 4 + 2] = static_cast<float>(y);
        out.v[i * 4 + 3] = static_cast<float>(1 - o);
    }
    img = std::move(out);
    colorspace = QPDFObjectHandle::newName("/DeviceCMYK");
    cs = "/DeviceCMYK";
}

// Reduces an RGB image to one grey channel if green and blue stay within 0.01 of red in every
// pixel. It tests the whole image first, so a false result leaves it untouched.
bool PdfImage::rgb_black()
{
    if (!img || img->channels != 3)
        return false;
    const auto& v = img->v;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        if (std::abs(v[i] - v[i + 1]) > 0.01 || std::abs(v[i] - v[i + 2]) > 0.01)
            return false;
    Pixels g{width, height, "L", 1, {}};
    g.v.reserve(v.size() / 3);
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        g.v.push_back(v[i + 2]);
    img = std::move(g);
    colorspace = QPDFObjectHandle::newName("/DeviceGray");
    cs = "/DeviceGray";
    return true;
}

// Accepts an image whose M and Y stay within 0.01 of C and whose K is at most 0.01 throughout;
// otherwise it returns false and changes nothing.
bool PdfImage::cmyk_black()
{
    if (!img || img->channels != 4)
        return false;
    const auto& v = img->v;
    for (std::size_t i = 0; i + 3 < v.size(); i += 4)
        if (std::abs(v[i] - v[i + 1]) > 0.01 || std::abs(v[i] - v[i + 2]) > 0.01 || v[i + 3] > 0.01)
            return false;
    Pixels g{width, height, "L", 1, {}};
    g.v.reserve(v.size() / 4);
    for (std::size_t i = 0; i + 3 < v.size(); i += 4)
        g.v.push_back(1 - std::max(v[i + 2], v[i + 3]));
    img = std::move(g);
    colorspace = QPDFObjectHandle::newName("/DeviceGray");
    cs = "/DeviceGray";
    return true;
}

// Limits total ink in place by scaling C, M and Y and leaving K alone. With 0.8 of each, K 0.6 and
// maxsat 2.4, the factor is 1.8 / 2.4 = 0.75, which gives 0.6 each and a total of 2.4.
void PdfImage::cmyk_maxsat(double maxsat)
{
    if (!img || img->channels != 4)
        return;
    auto& v = img->v;
    for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        const double s = v[i] + v[i + 1] + v[i + 2];
        // Pixels without coloured ink have nothing to scale and would divide by zero.
        if (s <= 0)
            continue;
        // The clamp stops light pixels from gaining ink and gives 0, not a negative amount, when K
        // alone exceeds the limit.
        const double f = clip01((maxsat - v[i + 3]) / s);
        for (int c = 0; c < 3; ++c)
            v[i + c] = static_cast<float>(v[i + c] * f);
    }
}

void PdfImage::grey_to_k()
{
    if (!img)
        return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    Pixels out{width, height, "CMYK", 4, std::vector<float>(n * 4, 0.0f)};
    // Brightness becomes ink, so a grey of 0.2 gives K 0.8. For RGB the third component stands for
    // all three, which is right only if the pixels are already grey, the condition rgb_black
    // tests.
    for (std::size_t i = 0; i < n; ++i)
        out.v[i * 4 + 3] = 1 - (img->channels == 1 ? img->v[i] : img->v[i * img->channels + 2]);
    img = std::move(out);
    colorspace = QPDFObjectHandle::newName("/DeviceCMYK");
    cs = "/DeviceCMYK";
}

void PdfImage::cmyk_rgb()
{
    if (!img || img->channels != 4)
        return;
    // The converted pixels are complete before the assignment replaces the ones they were read
    // from.
    img = Pixels{width, height, "RGB", 3, asRgb(*img)};
    colorspace = QPDFObjectHandle::newName("/DeviceRGB");
    cs = "/DeviceRGB";
}

} // namespace qs::pdfimg
