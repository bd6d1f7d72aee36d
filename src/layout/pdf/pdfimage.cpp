#include "layout/detail/pdfimage.h"

#include "layout/detail/imagecodecs.h"

#include "layout/pdf/pdfdoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

namespace qs::pdfimg {

namespace {

std::string bytesOf(const std::shared_ptr<Buffer>& b)
{
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

int channelsOf(const std::string& mode)
{
    return mode == "CMYK" ? 4 : (mode == "RGB" || mode == "LAB") ? 3 : 1;
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

double clip01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

} // namespace

std::string modeOf(QPDFObjectHandle cs, int bits)
{
    std::string name;
    if (cs.isArray() && cs.getArrayNItems() > 0) {
        QPDFObjectHandle fam = cs.getArrayItem(0);
        name = fam.isName() ? fam.getName() : "";
        if (name == "/ICCBased" && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isStream()) {
            const int n = cs.getArrayItem(1).getDict().getKey("/N").isInteger()
                              ? static_cast<int>(cs.getArrayItem(1).getDict().getKey("/N").getIntValue())
                              : 3;
            return n == 1 ? (bits == 1 ? "1" : "L") : n == 4 ? "CMYK" : "RGB";
        }
    } else if (cs.isName()) {
        name = cs.getName();
    }
    static const std::vector<std::pair<std::string, std::string>> table{
        {"/DeviceRGB", "RGB"},    {"/DefaultRGB", "RGB"}, {"/CalRGB", "RGB"},   {"/DeviceCMYK", "CMYK"},
        {"/DefaultCMYK", "CMYK"}, {"/CalCMYK", "CMYK"},   {"/DeviceGray", "L"}, {"/DefaultGray", "L"},
        {"/CalGray", "L"},        {"/Lab", "LAB"},        {"/LAB", "LAB"},      {"/Indexed", "P"}};
    std::string mode;
    for (const auto& [n, m] : table)
        if (n == name)
            mode = m;
    if (mode.empty())
        mode = lower(name).find("rgb") != std::string::npos ? "RGB" : "CMYK";
    if (mode == "L" && bits == 1)
        mode = "1";
    return mode;
}

std::array<double, 3> hsv(double r, double g, double b)
{
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double v = mx;
    if (mx == mn)
        return {0, 0, v};
    const double s = (mx - mn) / (mx + 0.0001);
    const double d = mx - mn + 0.0001;
    const double dr = (mx - r) / d, dg = (mx - g) / d, db = (mx - b) / d;
    double h = 4 + dg - dr;
    if (r == mx)
        h = db - dg;
    if (g == mx)
        h = 2 + dr - db;
    h = std::fmod(h / 6, 1.0);
    if (h < 0)
        h += 1;
    return {h, s, v};
}

double luminance(double r, double g, double b)
{
    return clip01(0.299 * r + 0.587 * g + 0.114 * b);
}

std::array<double, 4> rgbToCmyk(double r, double g, double b, double maxsat)
{
    const double k = 1 - std::max({r, g, b});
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

// Samples of bits each, MSB first, every row starting on a byte.
std::vector<float> unpack(const std::string& raw, int width, int height, int comps, int bits, bool& shortData)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * comps * bits + 7) / 8;
    shortData = raw.size() < rowBytes * height;
    std::vector<float> out;
    if (shortData)
        return out;
    out.resize(static_cast<std::size_t>(width) * height * comps);
    const double maxv = (1u << std::min(bits, 16)) - 1;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(raw.data()) + rowBytes * y;
        if (bits == 8) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(width) * comps; ++i)
                out[at++] = row[i] / 255.0f;
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * comps; ++i) {
            unsigned v;
            if (bits == 16) {
                v = (row[2 * i] << 8) | row[2 * i + 1];
            } else {
                const std::size_t bit = i * bits;
                v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            }
            out[at++] = static_cast<float>(v / maxv);
        }
    }
    return out;
}

// Calibrated colours to device RGB through XYZ.
void calibratedToRgb(Pixels& px, QPDFObjectHandle params, bool gray)
{
    auto nums = [&](const char* key, std::vector<double> dflt) {
        QPDFObjectHandle a = params.isDictionary() ? params.getKey(key) : QPDFObjectHandle::newNull();
        if (a.isArray() && a.getArrayNItems() == static_cast<int>(dflt.size()))
            for (int i = 0; i < a.getArrayNItems(); ++i)
                if (a.getArrayItem(i).isNumber())
                    dflt[i] = a.getArrayItem(i).getNumericValue();
        return dflt;
    };
    const auto white = nums("/WhitePoint", {0.9505, 1.0, 1.089});
    std::vector<float> out(static_cast<std::size_t>(px.width) * px.height * 3);
    const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
    const std::vector<double> gam = gray ? std::vector<double>{} : nums("/Gamma", {1, 1, 1});
    const double ggam = gray && params.isDictionary() && params.getKey("/Gamma").isNumber()
                            ? params.getKey("/Gamma").getNumericValue()
                            : 1.0;
    const auto mat = nums("/Matrix", {1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (std::size_t i = 0; i < n; ++i) {
        double xyz[3];
        if (gray) {
            const double g = std::pow(px.v[i], ggam);
            for (int k = 0; k < 3; ++k)
                xyz[k] = white[k] * g;
        } else {
            const double a = std::pow(px.v[i * 3], gam[0]), b = std::pow(px.v[i * 3 + 1], gam[1]),
                         c = std::pow(px.v[i * 3 + 2], gam[2]);
            for (int k = 0; k < 3; ++k)
                xyz[k] = mat[k] * a + mat[3 + k] * b + mat[6 + k] * c;
        }
        for (int r = 0; r < 3; ++r) {
            const double v = kXyzToRgb[r][0] * xyz[0] + kXyzToRgb[r][1] * xyz[1] + kXyzToRgb[r][2] * xyz[2];
            // Held as 8-bit samples.
            out[i * 3 + r] = std::floor(clip01(v) * 255) / 255.0f;
        }
    }
    px.v = std::move(out);
    px.channels = 3;
    px.mode = "RGB";
}

// RGB pixels of a CMYK or grey image (grey stacked into three channels).
std::vector<float> asRgb(const Pixels& px)
{
    const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
    std::vector<float> out(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (px.channels == 4) {
            const float c = px.v[i * 4], m = px.v[i * 4 + 1], y = px.v[i * 4 + 2], k = px.v[i * 4 + 3];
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
        return v.isInteger() ? static_cast<int>(v.getIntValue()) : dflt;
    };
    width = intOf("/Width", 0);
    height = intOf("/Height", 0);
    bits = intOf("/BitsPerComponent", 8);
    QPDFObjectHandle f = dict.getKey("/Filter");
    if (f.isArray() && f.getArrayNItems() == 1)
        f = f.getArrayItem(0);
    filt = f.isName() ? f.getName() : f.isNull() ? "" : f.unparse();
    const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    if (colorspace.isNull() || mask || width <= 0 || height <= 0)
        return;
    if (filt == "/DCTDecode" || filt == "/JPXDecode") {
        const std::string data = bytesOf(image.getRawStreamData());
        img = filt == "/DCTDecode" ? decodeJpeg(data) : decodeJpx(data);
        return;
    }
    if (filt == "/CCITTFaxDecode") {
        std::cerr << "No CCITTFaxDecode support yet\n";
        return;
    }
    if (!filt.empty() && filt != "/FlateDecode")
        return;
    std::string raw;
    try {
        raw = bytesOf(image.getStreamData(qpdf_dl_generalized));
    } catch (const std::exception& e) {
        throw PdfValueError(std::string("Cannot read an image's data: ") + e.what());
    }
    std::string mode = modeOf(colorspace, bits);
    if (mode == "LAB")
        return; // Lab images keep their colours
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return; // a depth no PDF image has: the image is left as it is
    Pixels px;
    px.width = width;
    px.height = height;
    bool shortData = false;
    if (mode == "P") {
        // [/Indexed base hival lookup]
        if (colorspace.getArrayNItems() < 4)
            return;
        QPDFObjectHandle base = colorspace.getArrayItem(1), lookup = colorspace.getArrayItem(3);
        const std::string baseMode = modeOf(base);
        if (baseMode != "RGB" && baseMode != "L" && baseMode != "CMYK")
            return;
        const std::string table = lookup.isStream()   ? bytesOf(lookup.getStreamData(qpdf_dl_generalized))
                                  : lookup.isString() ? lookup.getStringValue()
                                                      : std::string();
        const int bc = channelsOf(baseMode);
        const auto idx = unpack(raw, width, height, 1, bits, shortData);
        if (shortData)
            throw PdfValueError("Image data shorter than its size asks for");
        const double maxv = (1u << bits) - 1;
        px.channels = bc;
        px.mode = baseMode;
        px.v.resize(idx.size() * bc);
        for (std::size_t i = 0; i < idx.size(); ++i) {
            const std::size_t entry = static_cast<std::size_t>(std::lround(idx[i] * maxv));
            for (int c = 0; c < bc; ++c) {
                const std::size_t at = entry * bc + c;
                px.v[i * bc + c] = at < table.size() ? static_cast<unsigned char>(table[at]) / 255.0f : 0.0f;
            }
        }
        colorspace = base;
        cs = base.isName() ? base.getName() : base.isArray() ? base.getArrayItem(0).getName() : "/DeviceRGB";
        img = std::move(px);
        return;
    }
    px.channels = channelsOf(mode == "1" ? "L" : mode);
    px.mode = mode == "1" ? "L" : mode;
    px.v = unpack(raw, width, height, px.channels, bits, shortData);
    if (shortData)
        throw PdfValueError("Image data shorter than its size asks for");
    // /Decode [1 0] on a grey image inverts it.
    QPDFObjectHandle decode = dict.getKey("/Decode");
    if (px.channels == 1 && decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
        decode.getArrayItem(0).getNumericValue() > 0.5)
        for (auto& v : px.v)
            v = 1 - v;
    if (cs == "/CalRGB" || cs == "/CalGray") {
        calibratedToRgb(px,
                        colorspace.isArray() && colorspace.getArrayNItems() > 1 ? colorspace.getArrayItem(1)
                                                                                : QPDFObjectHandle::newNull(),
                        cs == "/CalGray");
        colorspace = QPDFObjectHandle::newName("/DeviceRGB");
    }
    img = std::move(px);
}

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
    for (const char* key : {"/SMask", "/Interpolate", "/Intent"})
        if (od.hasKey(key))
            d.replaceKey(key, od.getKey(key));
    std::string data;
    bool binary = false, jpeg = false;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    if (!spotc.empty()) {
        data.resize(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            data[2 * i] = static_cast<char>(static_cast<unsigned char>(clip01(spotb[i]) * 255));
            data[2 * i + 1] = static_cast<char>(static_cast<unsigned char>(clip01(spotc[i]) * 255));
        }
        binary = true;
    } else if (!spotb.empty()) {
        Pixels g{width, height, "L", 1, std::vector<float>(spotb.begin(), spotb.end())};
        data = encodeJpeg(g);
        jpeg = true;
    } else if (img && img->mode == "CMYK") {
        data.resize(img->v.size());
        for (std::size_t i = 0; i < img->v.size(); ++i)
            data[i] = static_cast<char>(static_cast<unsigned char>(clip01(img->v[i]) * 255));
        binary = true;
    } else if (img) {
        data = encodeJpeg(*img);
        jpeg = true;
    }
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle sd = s.getDict();
    for (auto& [k, v] : d.ditems())
        sd.replaceKey(k, v);
    if (jpeg)
        sd.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    if (binary)
        sd.replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    return s;
}

std::optional<std::array<double, 2>> PdfImage::analyse(double hue, double hrange) const
{
    if (!img)
        return std::nullopt;
    const auto rgb = asRgb(*img);
    std::optional<std::array<double, 2>> best;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const auto h = hsv(rgb[i], rgb[i + 1], rgb[i + 2]);
        if (std::abs(h[0] - hue) > hrange)
            continue;
        if (!best)
            best = std::array<double, 2>{h[1], h[2]};
        else
            *best = {std::max((*best)[0], h[1]), std::max((*best)[1], h[2])};
    }
    return best;
}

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
        any = any || std::abs(h[i][0] - ref[0]) <= hrange;
    }
    spotb.assign(n, 0);
    if (maxS == 0 || maxV == 0 || !hashue || ref[1] == 0 || !any) {
        // Grey by luminance, so that saturated colours keep their weight.
        for (std::size_t i = 0; i < n; ++i)
            spotb[i] = static_cast<float>(luminance(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]));
        spotc.clear();
        colorspace = blackcspace;
        cs = "/DeviceGray";
        return false;
    }
    spotc.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(h[i][0] - ref[0]) <= hrange) {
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
            const double f = clip01((maxsat - 1 + o) / (c + m + y));
            c *= f;
            m *= f;
            y *= f;
        }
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

void PdfImage::cmyk_maxsat(double maxsat)
{
    if (!img || img->channels != 4)
        return;
    auto& v = img->v;
    for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        const double s = v[i] + v[i + 1] + v[i + 2];
        if (s <= 0)
            continue;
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
    img = Pixels{width, height, "RGB", 3, asRgb(*img)};
    colorspace = QPDFObjectHandle::newName("/DeviceRGB");
    cs = "/DeviceRGB";
}

} // namespace qs::pdfimg
