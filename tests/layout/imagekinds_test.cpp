// Every kind of image an included PDF may hold, through every colour target:
// each is made here (its samples packed as the PDF holds them), drawn from a
// form that two pages share (as an included PDF is drawn on every page), and
// the converted image read back sample by sample against the colours the
// original shows.
#include "layout/detail/pdfimage.h"
#include "layout/pdf/fixcol.h"
#include "pdffixture.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

using QOH = QPDFObjectHandle;
using Rgb = std::array<double, 3>;

const Rgb kRed{1, 0, 0}, kBlue{0, 0, 1}, kWhite{1, 1, 1}, kBlack{0, 0, 0}, kGrey{0.4, 0.4, 0.4}, kGreen{0, 0.6, 0},
    kPureGreen{0, 1, 0};

std::string deflate(const std::string& s)
{
    uLongf n = compressBound(s.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

std::string hex(const std::string& s)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out + ">";
}

struct ImageCase {
    const char* name;
    std::string space; // the /ColorSpace, as PDF text ("ICC3", "ICC4": an ICC-based space of that many components)
    int bits;
    std::vector<unsigned> samples; // 4 x 2 pixels
    std::vector<Rgb> shows;        // what each pixel shows
    std::string extra = {};        // more of the image dictionary (/Decode, /Mask ...)
    std::string coding = {};       // "" raw; "flate", "png" (Flate with a predictor), "hexflate", "hexrle"
    bool inks = false;             // a separation: kept by the targets that keep inks
};

// The soft mask of the masked cases: opaque, half, clear.
const char kAlpha[] = "\xFF\x80\x00\xFF\xFF\x80\x00\xFF";

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int kW = 4, kH = 2;

// Two pages, each drawing the form /Fm0, which draws the image /Im0 (and
// for a masked image its /SMask).
std::shared_ptr<QPDF> twoPages(const ImageCase& c)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    std::string data = qs::testing::packSamples(
        c.samples, c.bits,
        kW * (c.space.find("Indexed") != std::string::npos || c.space.find("Separation") != std::string::npos ||
                      c.space.find("DeviceGray") != std::string::npos
                  ? 1
              : c.space.find("DeviceN") != std::string::npos                   ? 2
              : c.space.find("CMYK") != std::string::npos || c.space == "ICC4" ? 4
                                                                               : 3));
    std::string filter;
    if (c.coding == "flate") {
        data = deflate(data);
        filter = "/Filter /FlateDecode";
    } else if (c.coding == "png") {
        // PNG rows, each with its filter byte (0: none).
        std::string rows;
        const std::size_t rowBytes = data.size() / kH;
        for (int y = 0; y < kH; ++y)
            rows += '\0' + data.substr(y * rowBytes, rowBytes);
        data = deflate(rows);
        filter = "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 4 /BitsPerComponent " +
                 std::to_string(c.bits) + " >>";
    } else if (c.coding == "hexflate") {
        data = hex(deflate(data));
        filter = "/Filter [/ASCIIHexDecode /FlateDecode]";
    } else if (c.coding == "hexrle") {
        // Run-length coded: each byte a literal run of one, then the end.
        std::string rle;
        for (char b : data)
            rle += std::string(1, '\0') + b;
        data = hex(rle + '\x80');
        filter = "/Filter [/ASCIIHexDecode /RunLengthDecode]";
    }
    QOH img = QOH::newStream(pdf.get(), data);
    QOH d =
        QOH::parse("<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent " + std::to_string(c.bits) +
                   " " + filter + " " + (c.extra.find("/SMask") == 0 ? "" : c.extra) + " >>");
    if (c.space == "ICC3" || c.space == "ICC4") {
        QOH icc = QOH::newStream(pdf.get(), std::string("profile"));
        icc.getDict().replaceKey("/N", QOH::newInteger(c.space == "ICC3" ? 3 : 4));
        d.replaceKey("/ColorSpace", QOH::newArray({QOH::newName("/ICCBased"), icc}));
    } else {
        d.replaceKey("/ColorSpace", QOH::parse(c.space));
    }
    if (c.extra.find("/SMask") != std::string::npos) {
        QOH sm = QOH::newStream(pdf.get(), std::string(kAlpha, 8));
        if (c.extra == "/SMaskMatte")
            sm.getDict().replaceKey("/Matte", QOH::parse("[1 1 1]"));
        sm.getDict().replaceKey("/Type", QOH::newName("/XObject"));
        sm.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
        sm.getDict().replaceKey("/Width", QOH::newInteger(4));
        sm.getDict().replaceKey("/Height", QOH::newInteger(2));
        sm.getDict().replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
        sm.getDict().replaceKey("/BitsPerComponent", QOH::newInteger(8));
        d.replaceKey("/SMask", sm);
    }
    for (const auto& k : d.getKeys())
        img.getDict().replaceKey(k, d.getKey(k));
    QOH form = QOH::newStream(pdf.get(), std::string("q 40 0 0 20 0 0 cm /Im0 Do Q"));
    form.getDict().replaceKey("/Type", QOH::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    form.getDict().replaceKey("/BBox", QOH::parse("[0 0 40 20]"));
    QOH formRes = QOH::newDictionary();
    formRes.replaceKey("/XObject", QOH::newDictionary());
    formRes.getKey("/XObject").replaceKey("/Im0", img);
    form.getDict().replaceKey("/Resources", formRes);
    for (int p = 0; p < 2; ++p) {
        QOH page = pdf->makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
        page.replaceKey("/Contents", QOH::newStream(pdf.get(), std::string("/Fm0 Do")));
        QOH res = QOH::newDictionary();
        res.replaceKey("/XObject", QOH::newDictionary());
        res.getKey("/XObject").replaceKey("/Fm0", form);
        page.replaceKey("/Resources", res);
        QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
    }
    // An output intent, as every print has one.
    QOH intent = QOH::parse("<< /Type /OutputIntent /S /GTS_PDFX >>");
    intent.replaceKey("/DestOutputProfile", QOH::newStream(pdf.get(), std::string("old")));
    pdf->getRoot().replaceKey("/OutputIntents", QOH::newArray({intent}));
    return pdf;
}

QOH imageOn(QPDF& pdf, int page)
{
    return QPDFPageDocumentHelper(pdf)
        .getAllPages()
        .at(page)
        .getObjectHandle()
        .getKey("/Resources")
        .getKey("/XObject")
        .getKey("/Fm0")
        .getDict()
        .getKey("/Resources")
        .getKey("/XObject")
        .getKey("/Im0");
}

std::string family(QOH img)
{
    QOH cs = img.getDict().getKey("/ColorSpace");
    return cs.isName() ? cs.getName() : cs.isArray() ? cs.getArrayItem(0).getName() : "";
}

std::vector<double> samplesOf(QOH img)
{
    QOH f = img.getDict().getKey("/Filter");
    if (f.isName() && f.getName() == "/DCTDecode") {
        auto raw = img.getRawStreamData();
        const auto px =
            qs::pdfimg::decodeJpeg(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
        return std::vector<double>(px.v.begin(), px.v.end());
    }
    auto b = img.getStreamData(qpdf_dl_generalized);
    std::vector<double> v;
    for (std::size_t i = 0; i < b->getSize(); ++i)
        v.push_back(b->getBuffer()[i] / 255.0);
    return v;
}

double lum(const Rgb& c)
{
    return qs::pdfimg::luminance(c[0], c[1], c[2]);
}

// The samples of colours in RGB, CMYK or grey (its red), at depth bits, the
// samples inverted when inverted is set (for /Decode [1 0 ...]).
std::vector<unsigned> samplesFor(const std::vector<Rgb>& colours, int comps, int bits, bool inverted = false)
{
    const double top = std::ldexp(1.0, bits) - 1;
    std::vector<unsigned> out;
    for (const auto& c : colours) {
        std::vector<double> v(c.begin(), c.end());
        if (comps == 4) {
            const auto k = qs::pdfimg::rgbToCmyk(c[0], c[1], c[2]);
            v.assign(k.begin(), k.end());
        } else if (comps == 1) {
            v = {c[0]};
        }
        for (double x : v)
            out.push_back(static_cast<unsigned>(std::lround((inverted ? 1 - x : x) * top)));
    }
    return out;
}

// The cases: colours shown, whatever the samples that hold them.
std::vector<ImageCase> cases()
{
    const std::vector<Rgb> rb{kRed, kBlue, kBlue, kRed, kBlue, kRed, kRed, kBlue},
        six{kRed, kBlue, kGrey, kGreen, kWhite, kBlack, kRed, kBlue},
        four{kRed, kBlue, kWhite, kBlack, kRed, kBlue, kWhite, kBlack},
        greys{kWhite, kGrey, kBlack, kGrey, kWhite, kBlack, kGrey, kWhite};
    const std::string palette2 = "<FF0000 0000FF FFFFFF 666666>";
    // Lab (D65) of white, black and pure green (linear RGB), 16 bits over
    // the ranges L 0..100, a and b -128..127.
    const unsigned lw[] = {65535, 32897, 32897}, lk[] = {0, 32897, 32897}, lg[] = {57494, 10748, 54273};
    std::vector<unsigned> lab;
    for (const unsigned* px : {lg, lw, lk, lg, lw, lk, lg, lw})
        lab.insert(lab.end(), px, px + 3);
    std::vector<unsigned> matted;
    std::vector<Rgb> mattedShows = six;
    for (std::size_t i = 0; i < six.size(); ++i) {
        const double a = static_cast<unsigned char>(kAlpha[i]) / 255.0;
        if (a == 0)
            mattedShows[i] = kWhite;
        for (double c : mattedShows[i])
            matted.push_back(static_cast<unsigned>(std::lround((1 + a * (c - 1)) * 255)));
    }
    std::vector<ImageCase> v{
        {"Indexed1", "[/Indexed /DeviceRGB 1 <FF00000000FF>]", 1, {0, 1, 1, 0, 1, 0, 0, 1}, rb},
        {"Indexed2",
         "[/Indexed /DeviceRGB 3 " + palette2 + "]",
         2,
         {0, 1, 2, 3, 3, 2, 1, 0},
         {kRed, kBlue, kWhite, kGrey, kGrey, kWhite, kBlue, kRed}},
        {"Indexed4",
         "[/Indexed /DeviceRGB 15 <FF00000000FFFFFFFF666666000000009900" + std::string(60, '0') + ">]",
         4,
         {0, 1, 2, 3, 4, 5, 0, 1},
         {kRed, kBlue, kWhite, kGrey, kBlack, kGreen, kRed, kBlue}},
        {"Indexed8", "[/Indexed /DeviceRGB 1 <FF00000000FF>]", 8, {0, 1, 1, 0, 1, 0, 0, 1}, rb, "", "flate"},
        // /Decode [255 0] reads sample s as index 255 - s.
        {"Indexed8Decoded",
         "[/Indexed /DeviceRGB 255 <FF0000" + std::string(253 * 6, '0') + "0000FF666666>]",
         8,
         {255, 1, 1, 255, 0, 255, 255, 1},
         {kRed, kBlue, kBlue, kRed, kGrey, kRed, kRed, kBlue},
         "/Decode [255 0]"},
        {"IndexedColourKey", "[/Indexed /DeviceRGB 1 <FF00000000FF>]", 8, {0, 1, 1, 0, 1, 0, 0, 1}, rb, "/Mask [1 1]"},
        {"Rgb16", "/DeviceRGB", 16, samplesFor(six, 3, 16), six},
        {"Rgb16Decoded", "/DeviceRGB", 16, samplesFor(six, 3, 16, true), six, "/Decode [1 0 1 0 1 0]", "hexflate"},
        {"Rgb8Png", "/DeviceRGB", 8, samplesFor(six, 3, 8), six, "", "png"},
        {"Rgb8RunLength", "/DeviceRGB", 8, samplesFor(six, 3, 8), six, "", "hexrle"},
        {"Rgb8SoftMask", "/DeviceRGB", 8, samplesFor(six, 3, 8), six, "/SMask"},
        // Colours premultiplied with a white matte by the soft mask's alpha
        // (where it is clear the matte shows).
        {"Rgb8Matte", "/DeviceRGB", 8, matted, mattedShows, "/SMaskMatte"},
        {"Grey1Decoded",
         "/DeviceGray",
         1,
         {0, 1, 1, 0, 1, 0, 0, 1},
         {kWhite, kBlack, kBlack, kWhite, kBlack, kWhite, kWhite, kBlack},
         "/Decode [1 0]"},
        {"Grey4", "/DeviceGray", 4, samplesFor(greys, 1, 4), greys},
        {"Cmyk8Decoded", "/DeviceCMYK", 8, samplesFor(four, 4, 8, true), four, "/Decode [1 0 1 0 1 0 1 0]"},
        {"IccRgb", "ICC3", 8, samplesFor(six, 3, 8), six},
        {"IccCmyk", "ICC4", 8, samplesFor(four, 4, 8), four},
        {"Lab16",
         "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]",
         16,
         lab,
         {kPureGreen, kWhite, kBlack, kPureGreen, kWhite, kBlack, kPureGreen, kWhite}},
        // The matrix of linear sRGB: the same colours back.
        {"CalRgb",
         "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 "
         "0.9505] >>]",
         8,
         samplesFor({kGreen, kBlue, kWhite, kBlack, kGreen, kBlue, kWhite, kBlack}, 3, 8),
         {kGreen, kBlue, kWhite, kBlack, kGreen, kBlue, kWhite, kBlack}},
        // An ink of its own, yellow with some magenta, at three tints.
        {"Separation",
         "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 1 0] /N 1 >>]",
         8,
         {255, 0, 128, 255, 0, 255, 128, 0},
         {{1, 0.8, 0}, kWhite, {1, 0.9, 0.5}, {1, 0.8, 0}, kWhite, {1, 0.8, 0}, {1, 0.9, 0.5}, kWhite},
         "",
         "",
         true},
        // Two inks whose alternate is RGB: (a, b) shows (1 - a, 1 - b, 1).
        {"DeviceN",
         "[/DeviceN [/Cyan2 /Magenta2] /DeviceRGB null]",
         8,
         {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255},
         {{0, 1, 1}, {1, 0, 1}, kWhite, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, kWhite, {0, 0, 1}},
         "",
         "",
         true},
    };
    return v;
}

class ImageKinds : public ::testing::TestWithParam<std::tuple<ImageCase, const char*>> {};

TEST_P(ImageKinds, AreReadAndConvertedOnce)
{
    const auto& [c, target] = GetParam();
    auto pdf = twoPages(c);
    if (c.space.find("DeviceN") != std::string::npos) {
        // The DeviceN's tint transform, a calculator program.
        QOH fn = QOH::newStream(pdf.get(), std::string("{ 1 exch sub exch 1 exch sub exch 1 }"));
        fn.getDict().replaceKey("/FunctionType", QOH::newInteger(4));
        fn.getDict().replaceKey("/Domain", QOH::parse("[0 1 0 1]"));
        fn.getDict().replaceKey("/Range", QOH::parse("[0 1 0 1 0 1]"));
        QOH cs = imageOn(*pdf, 0).getDict().getKey("/ColorSpace");
        cs.setArrayItem(3, fn);
    }
    const QOH before = imageOn(*pdf, 0);
    const QPDFObjGen original = before.getObjGen();
    qs::ColourSettings s;
    s.color = {1, 0, 0};
    s.range = 0.01;
    ASSERT_NO_THROW(qs::fixpdffile(pdf, target, s));
    QOH img = imageOn(*pdf, 0);
    // Converted once: both pages draw the same image.
    EXPECT_EQ(imageOn(*pdf, 1).getObjGen(), img.getObjGen());
    const std::string t = target;
    const bool cmykSource = c.space.find("CMYK") != std::string::npos || c.space == "ICC4";
    const bool kept = (c.inks && (t == "cmyk" || t == "rgbx4")) || (t == "rgbx4" && !cmykSource) ||
                      (t == "cmyk" && c.space == "/DeviceCMYK");
    if (kept) {
        EXPECT_EQ(img.getObjGen(), original);
        return;
    }
    EXPECT_NE(img.getObjGen(), original);
    // The masks go with the image: a soft mask as it was, a colour key as a
    // stencil of the pixels it hid (the second, third, fifth and eighth).
    if (c.extra.find("/SMask") == 0) {
        EXPECT_TRUE(img.getDict().getKey("/SMask").isStream());
        EXPECT_FALSE(img.getDict().getKey("/SMask").getDict().hasKey("/Matte"));
    }
    if (c.extra.find("/Mask [") != std::string::npos) {
        QOH m = img.getDict().getKey("/Mask");
        ASSERT_TRUE(m.isStream());
        EXPECT_TRUE(m.getDict().getKey("/ImageMask").getBoolValue());
        EXPECT_EQ(samplesOf(m), (std::vector<double>{0x60 / 255.0, 0x90 / 255.0}));
    }
    const auto v = samplesOf(img);
    const std::string fam = family(img);
    bool anyRed = false;
    for (const auto& w : c.shows)
        anyRed = anyRed || w == kRed;
    if (t == "rgbx4") {
        // CMYK to RGB through the colour profiles: not the simple formula.
        EXPECT_EQ(fam, "/DeviceRGB");
        return;
    }
    for (std::size_t i = 0; i < c.shows.size(); ++i) {
        SCOPED_TRACE("pixel " + std::to_string(i));
        const Rgb& want = c.shows[i];
        if (t == "cmyk") {
            ASSERT_EQ(fam, "/DeviceCMYK");
            ASSERT_EQ(v.size(), 4 * c.shows.size());
            const double k = v[i * 4 + 3];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR((1 - v[i * 4 + ch]) * (1 - k), want[ch], 0.03);
        } else if (t == "gray") {
            ASSERT_EQ(fam, "/DeviceGray");
            ASSERT_EQ(v.size(), c.shows.size());
            EXPECT_NEAR(v[i], lum(want), 0.03);
        } else if (t == "spot" && !anyRed) {
            // No colour of the spot's hue: grey.
            ASSERT_EQ(fam, "/DeviceGray");
            EXPECT_NEAR(v[i], lum(want), 0.03);
        } else if (t == "spot") {
            // Red to the spot ink alone; every other colour to black ink by
            // its lightness.
            ASSERT_EQ(fam, "/DeviceN");
            ASSERT_EQ(v.size(), 2 * c.shows.size());
            const auto h = qs::pdfimg::hsv(want[0], want[1], want[2]);
            const bool red = h[0] <= 0.01 && h[1] > 0.01;
            EXPECT_NEAR(v[i * 2], red ? 1 - h[2] : 1 - lum(want), 0.03);
            EXPECT_NEAR(v[i * 2 + 1], red ? h[1] : 0, 0.03);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageKinds,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values("cmyk", "gray", "spot", "rgbx4")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// A JPEG 2000 file (JP2) of RGB pixels with an alpha channel, lossless.
std::string encodeJp2(int w, int h, const std::vector<std::array<int, 4>>& rgba)
{
    std::vector<opj_image_cmptparm_t> parms(4);
    for (auto& p : parms) {
        p = {};
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(w);
        p.h = static_cast<OPJ_UINT32>(h);
        p.prec = 8;
    }
    opj_image_t* img = opj_image_create(4, parms.data(), OPJ_CLRSPC_SRGB);
    img->x1 = static_cast<OPJ_UINT32>(w);
    img->y1 = static_cast<OPJ_UINT32>(h);
    img->comps[3].alpha = 1;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        for (int c = 0; c < 4; ++c)
            img->comps[c].data[i] = rgba[i][c];
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = 0; // lossless
    cp.cp_disto_alloc = 1;
    cp.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &cp, img);
    struct Sink {
        std::string data;
        std::size_t pos = 0;
    } sink;
    opj_stream_t* st = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(st, &sink, nullptr);
    opj_stream_set_write_function(st, [](void* buf, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* k = static_cast<Sink*>(u);
        if (k->data.size() < k->pos + n)
            k->data.resize(k->pos + n);
        std::memcpy(k->data.data() + k->pos, buf, n);
        k->pos += n;
        return n;
    });
    opj_stream_set_skip_function(st, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        auto* k = static_cast<Sink*>(u);
        k->pos += static_cast<std::size_t>(n);
        return n;
    });
    opj_stream_set_seek_function(st, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
        static_cast<Sink*>(u)->pos = static_cast<std::size_t>(n);
        return OPJ_TRUE;
    });
    const bool ok = opj_start_compress(codec, img, st) && opj_encode(codec, st) && opj_end_compress(codec, st);
    opj_stream_destroy(st);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    EXPECT_TRUE(ok);
    return sink.data;
}

// A JPEG 2000 image in a colour space of its own, whose alpha channel makes
// its soft mask (/SMaskInData): its colours convert and its alpha becomes a
// /SMask of the new image.
TEST(ImageKinds, JpegTwoThousandWithItsOwnAlpha)
{
    const std::vector<std::array<int, 4>> px{{255, 0, 0, 255}, {0, 0, 255, 128}, {255, 255, 255, 0}, {0, 0, 0, 255}};
    const std::string jp2 = encodeJp2(2, 2, px);
    ASSERT_FALSE(jp2.empty());
    for (const char* target : {"cmyk", "gray"}) {
        SCOPED_TRACE(target);
        auto pdf = twoPages({"Jpx", "/DeviceRGB", 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}});
        QOH img = imageOn(*pdf, 0);
        img.replaceStreamData(jp2, QOH::newName("/JPXDecode"), QOH::newNull());
        img.getDict().removeKey("/ColorSpace");
        img.getDict().replaceKey("/Width", QOH::newInteger(2));
        img.getDict().replaceKey("/Height", QOH::newInteger(2));
        img.getDict().replaceKey("/SMaskInData", QOH::newInteger(1));
        qs::fixpdffile(pdf, target);
        QOH out = imageOn(*pdf, 0);
        ASSERT_NE(out.getObjGen(), img.getObjGen());
        const auto v = samplesOf(out);
        const std::vector<Rgb> want{kRed, kBlue, kWhite, kBlack};
        if (std::string(target) == "cmyk") {
            ASSERT_EQ(v.size(), 16u);
            for (std::size_t i = 0; i < 4; ++i)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR((1 - v[i * 4 + ch]) * (1 - v[i * 4 + 3]), want[i][ch], 0.03) << i;
        } else {
            // (pixels from JPEG data go back as JPEG, which blurs four
            // pixels of such contrast)
            ASSERT_EQ(v.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(v[i], lum(want[i]), 0.15) << i;
        }
        QOH sm = out.getDict().getKey("/SMask");
        ASSERT_TRUE(sm.isStream());
        EXPECT_EQ(samplesOf(sm), (std::vector<double>{1, 128 / 255.0, 0, 1}));
    }
}

} // namespace
