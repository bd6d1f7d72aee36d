// The colour step on small PDFs: colour operators, images and annotations
// for each colour target.
#include "layout/detail/contentrewrite.h"
#include "layout/detail/pdfimage.h"
#include "layout/pdf/fixcol.h"
#include "pdffixture.h"
#include "services/logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using QOH = QPDFObjectHandle;
using qs::PdfDoc;

struct Image {
    std::string colorspace; // a PDF object text
    int w = 4, h = 4, bits = 8;
    std::string data;
    std::string filter; // "" raw
};

// One page drawing content, with the images as /Im0, /Im1 ... and one
// annotation coloured red.
PdfDoc onePage(const std::string& content, const std::vector<Image>& images = {})
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    QOH page = pdf->makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
    page.replaceKey("/Contents", QOH::newStream(pdf.get(), content));
    QOH xobjs = QOH::newDictionary();
    for (std::size_t i = 0; i < images.size(); ++i) {
        QOH s = QOH::newStream(pdf.get(), images[i].data);
        QOH d = s.getDict();
        d.replaceKey("/Type", QOH::newName("/XObject"));
        d.replaceKey("/Subtype", QOH::newName("/Image"));
        d.replaceKey("/Width", QOH::newInteger(images[i].w));
        d.replaceKey("/Height", QOH::newInteger(images[i].h));
        d.replaceKey("/BitsPerComponent", QOH::newInteger(images[i].bits));
        d.replaceKey("/ColorSpace", QOH::parse(images[i].colorspace));
        if (!images[i].filter.empty())
            d.replaceKey("/Filter", QOH::newName(images[i].filter));
        xobjs.replaceKey("/Im" + std::to_string(i), s);
    }
    QOH res = QOH::newDictionary();
    res.replaceKey("/XObject", xobjs);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Annots", QOH::parse("[ << /Type /Annot /Subtype /Link /Rect [0 0 10 10] /C [1 0 0] >> ]"));
    // An output intent, as every print has one.
    QOH intent = QOH::parse("<< /Type /OutputIntent /S /GTS_PDFX >>");
    intent.replaceKey("/DestOutputProfile", QOH::newStream(pdf.get(), std::string("old")));
    pdf->getRoot().replaceKey("/OutputIntents", QOH::newArray({intent}));
    QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
    return pdf;
}

QOH firstPage(const PdfDoc& pdf)
{
    return QPDFPageDocumentHelper(*pdf).getAllPages().front().getObjectHandle();
}

std::string contentOf(const PdfDoc& pdf)
{
    auto b = firstPage(pdf).getKey("/Contents").getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

QOH image(const PdfDoc& pdf, int i)
{
    return firstPage(pdf).getKey("/Resources").getKey("/XObject").getKey("/Im" + std::to_string(i));
}

std::string spaceOf(QOH img)
{
    QOH cs = img.getDict().getKey("/ColorSpace");
    return cs.isName() ? cs.getName() : cs.isArray() ? cs.getArrayItem(0).getName() : "";
}

std::string pixels(int n, std::initializer_list<int> px)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        for (int v : px)
            s += static_cast<char>(v);
    return s;
}

struct OpCase {
    const char* target;
    const char* in;
    const char* out;
};

class ColourOperators : public ::testing::TestWithParam<OpCase> {};

TEST_P(ColourOperators, AreRewritten)
{
    const auto& c = GetParam();
    auto pdf = qs::fixpdffile(onePage(c.in), c.target);
    EXPECT_EQ(contentOf(pdf), c.out);
}

INSTANTIATE_TEST_SUITE_P(Targets, ColourOperators,
                         ::testing::Values(
                             // CMYK: colours to four inks, grey to black ink alone (no grey left).
                             OpCase{"cmyk", "1 0 0 rg", "0 1 1 0 k"}, OpCase{"cmyk", "0.5 0.5 0.3 rg", "0 0 0 0.50 k"},
                             OpCase{"cmyk", "1 1 1 RG", "0 0 0 0.00 K"},
                             OpCase{"cmyk", "0.5 g 0 0 0 1 k", "0 0 0 0.50 k\n0 0 0 1 k"},
                             OpCase{"cmyk", "/DeviceRGB cs 0 0 1 sc", "/DeviceCMYK cs\n1 1 0 0 k"},
                             // Grey by luminance: pure red stays visible, not white.
                             OpCase{"gray", "1 0 0 rg BT /F1 10 Tf (x) Tj ET", "0.30 g\nBT\n/F1 10 Tf\n(x) Tj\nET"},
                             OpCase{"gray", "0 0 0 1 K", "0.00 G"},
                             // RGB: every colour in the page's calibrated space.
                             OpCase{"rgbx4", "0.2 g", "/CS0 cs 0.2 0.2 0.2 scn"},
                             OpCase{"rgbx4", "1 0 0 RG", "/CS0 CS 1 0 0 SCN"},
                             // Nothing to change: the stream stays byte for byte.
                             OpCase{"cmyk", "0 0 0 1 k  (a) Tj", "0 0 0 1 k  (a) Tj"}),
                         [](const auto& info) { return std::string(info.param.target) + std::to_string(info.index); });

TEST(ColourConversion, CmykLeavesNoRgbOrGreyImages)
{
    std::vector<Image> imgs{
        {"/DeviceRGB", 4, 4, 8, pixels(16, {255, 0, 0}), ""},  // coloured
        {"/DeviceRGB", 4, 4, 8, pixels(16, {90, 90, 90}), ""}, // neutral
        {"/DeviceGray", 4, 4, 1, std::string(4, '\xA0'), ""},  // 1-bit grey
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", 4, 4, 8, pixels(16, {1}), ""},
        {"/DeviceCMYK", 4, 4, 8, pixels(16, {0, 0, 0, 255}), ""}, // stays
    };
    auto pdf = qs::fixpdffile(onePage("q /Im0 Do Q", imgs), "cmyk");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(spaceOf(image(pdf, i)), "/DeviceCMYK") << i;
    // The red image: c 0, m 1, y 1, k 0 in its raw samples.
    auto data = image(pdf, 0).getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(data->getSize(), 64u);
    EXPECT_EQ(data->getBuffer()[0], 0);
    EXPECT_GE(data->getBuffer()[1], 254);
    EXPECT_EQ(data->getBuffer()[3], 0);
    // The neutral one is black ink alone.
    data = image(pdf, 1).getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(data->getBuffer()[0], 0);
    EXPECT_NEAR(data->getBuffer()[3], 255 - 90, 1);
    // Annotation colours become CMYK.
    EXPECT_EQ(firstPage(pdf).getKey("/Annots").getArrayItem(0).getKey("/C").unparse(), "[ 0 1 1 0 ]");
}

TEST(ColourConversion, JpegImagesAreDecodedAndRecoded)
{
    qs::pdfimg::Pixels px{50, 50, "RGB", 3, std::vector<float>(50 * 50 * 3)};
    for (std::size_t i = 0; i < px.v.size(); i += 3)
        px.v[i] = 1.0f; // red
    const std::string jpeg = qs::pdfimg::encodeJpeg(px);
    auto pdf = qs::fixpdffile(onePage("", {{"/DeviceRGB", 50, 50, 8, jpeg, "/DCTDecode"}}), "gray");
    QOH img = image(pdf, 0);
    EXPECT_EQ(spaceOf(img), "/DeviceGray");
    // Grey by luminance: red is a dark grey, not white.
    auto back = qs::pdfimg::decodeJpeg(std::string(reinterpret_cast<const char*>(img.getRawStreamData()->getBuffer()),
                                                   img.getRawStreamData()->getSize()));
    EXPECT_NEAR(back.v[0], 0.3, 0.05);
}

// Images a damaged file describes: a JPEG whose header claims far more
// pixels than its data holds is refused before memory is taken for it, and an
// image of a bit depth no PDF has keeps its colours (no shift past a byte).
TEST(ColourConversion, DamagedImagesAreRefusedOrLeftAsTheyAre)
{
    qs::pdfimg::Pixels px{8, 8, "RGB", 3, std::vector<float>(8 * 8 * 3, 0.5f)};
    std::string jpeg = qs::pdfimg::encodeJpeg(px);
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, "\xEA\x60\xEA\x60"); // 60000 x 60000
    EXPECT_THROW(qs::pdfimg::decodeJpeg(jpeg), qs::PdfValueError);

    auto pdf = qs::fixpdffile(onePage("", {{"/DeviceRGB", 2, 1, 6, std::string(2, '\xFF'), ""}}), "gray");
    EXPECT_EQ(spaceOf(image(pdf, 0)), "/DeviceRGB");
}

TEST(ColourConversion, SpotColourTakesTheColouredText)
{
    qs::ColourSettings s;
    s.color = {1, 0, 0};
    s.range = 0.01;
    auto pdf = qs::fixpdffile(onePage("1 0 0 rg (red) Tj 0 0 1 rg (blue) Tj 0.5 g"), "spot", s);
    const std::string c = contentOf(pdf);
    EXPECT_EQ(c, "/CS1 cs 0.00 1.00 scn\n(red) Tj\n0.11 g\n(blue) Tj\n0.5 g");
    QOH spaces = firstPage(pdf).getKey("/Resources").getKey("/ColorSpace");
    ASSERT_TRUE(spaces.isDictionary());
    EXPECT_EQ(spaces.getKey("/CS0").getArrayItem(0).getName(), "/Separation");
    EXPECT_EQ(spaces.getKey("/CS1").getArrayItem(0).getName(), "/DeviceN");
    // The spot colour's name carries its hue, saturation and value.
    EXPECT_EQ(spaces.getKey("/CS0").getArrayItem(1).getName(), "/hsv00FEFF");
}

TEST(ColourConversion, SpotPictureKeepsOtherHuesDark)
{
    qs::ColourSettings s;
    s.color = {1, 0, 0};
    s.range = 0.01;
    // Eight red pixels, then eight blue ones.
    auto pdf = qs::fixpdffile(
        onePage("q /Im0 Do Q", {{"/DeviceRGB", 4, 4, 8, pixels(8, {255, 0, 0}) + pixels(8, {0, 0, 255}), ""}}), "spot",
        s);
    QOH img = image(pdf, 0);
    ASSERT_EQ(spaceOf(img), "/DeviceN");
    auto data = img.getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(data->getSize(), 32u); // black and spot tints
    const unsigned char* b = data->getBuffer();
    EXPECT_EQ(b[0], 0);    // red: no black,
    EXPECT_GE(b[1], 254);  // all spot
    EXPECT_GE(b[16], 200); // blue: a dark grey, not white
    EXPECT_EQ(b[17], 0);
}

TEST(ColourConversion, BlackOrWhiteSpotGivesGrey)
{
    qs::ColourSettings s;
    s.color = {0, 0, 0};
    auto pdf = qs::fixpdffile(onePage("1 0 0 rg"), "spot", s);
    EXPECT_EQ(contentOf(pdf), "0.30 g");
}

TEST(ColourConversion, ANumberThatDoesNotParseIsAValueFault)
{
    EXPECT_THROW(qs::fixpdffile(onePage("1 /x 0 rg"), "cmyk"), qs::PdfValueError);
    // Raw image data shorter than the image.
    EXPECT_THROW(qs::fixpdffile(onePage("", {{"/DeviceRGB", 4, 4, 8, "abc", ""}}), "cmyk"), qs::PdfValueError);
}

TEST(ColourConversion, OutputIntentTakesTheTargetProfile)
{
    auto pdf = onePage("1 0 0 rg");
    qs::fixpdffile(pdf, "rgbx4");
    QOH p = pdf->getRoot().getKey("/OutputIntents").getArrayItem(0).getKey("/DestOutputProfile");
    EXPECT_EQ(p.getDict().getKey("/N").getIntValue(), 3);
    EXPECT_GT(p.getStreamData(qpdf_dl_generalized)->getSize(), 100u); // the installed sRGB profile
    EXPECT_TRUE(contentOf(pdf).rfind("/CS0 cs 1 0 0 scn", 0) == 0);
}

TEST(ImageRecoding, HueSaturationValueAndCmyk)
{
    const auto red = qs::pdfimg::hsv(1, 0, 0);
    EXPECT_DOUBLE_EQ(red[0], 0);
    EXPECT_NEAR(red[1], 0.9999, 1e-4);
    EXPECT_DOUBLE_EQ(red[2], 1);
    const auto black = qs::pdfimg::hsv(0, 0, 0);
    EXPECT_EQ(black[0] + black[1], 0);
    EXPECT_EQ(qs::pdfimg::rgbToCmyk(1, 1, 1), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(qs::pdfimg::rgbToCmyk(0, 0, 0), (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(qs::content::simplefloat(0.5), "0.5");
    EXPECT_EQ(qs::content::simplefloat(1.0), "1");
    EXPECT_EQ(qs::content::simplefloat(0.0004), "0");
}

// ------------------------------------------- named spaces and inline images

// The page's colour spaces by name: device, ICC-based, calibrated, indexed,
// Lab and a separation (whose colours stay).
void addSpaces(const PdfDoc& pdf, QOH res)
{
    QOH spaces = QOH::parse("<< /RGB0 /DeviceRGB /Cal [/CalRGB << /WhitePoint [0.9505 1 1.089] >>]"
                            " /Idx [/Indexed /DeviceRGB 1 <FF000000FF00>]"
                            " /Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>]"
                            " /Sep [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1]"
                            " /C0 [0 0 0 0] /C1 [0 0.2 0.8 0] /N 1 >>] >>");
    for (auto [name, n] : {std::pair{"/ICCrgb", 3}, std::pair{"/ICCg", 1}}) {
        QOH icc = QOH::newStream(pdf.get(), std::string("profile"));
        icc.getDict().replaceKey("/N", QOH::newInteger(n));
        spaces.replaceKey(name, QOH::newArray({QOH::newName("/ICCBased"), icc}));
    }
    res.replaceKey("/ColorSpace", spaces);
}

PdfDoc namedPage(const std::string& content)
{
    auto pdf = onePage(content);
    addSpaces(pdf, firstPage(pdf).getKey("/Resources"));
    return pdf;
}

void expectChecks(const PdfDoc& pdf, const std::string& name)
{
    qs::testing::TempDir tmp;
    const auto file = tmp.path / (name + ".pdf");
    qs::outpdf(*pdf, file);
    qs::testing::expectQpdfCheckPasses(file);
}

class NamedSpaces : public ::testing::TestWithParam<OpCase> {};

TEST_P(NamedSpaces, AreResolvedAndConverted)
{
    const auto& c = GetParam();
    auto pdf = qs::fixpdffile(namedPage(c.in), c.target);
    EXPECT_EQ(contentOf(pdf), c.out);
    expectChecks(pdf, c.target);
}

INSTANTIATE_TEST_SUITE_P(Targets, NamedSpaces,
                         ::testing::Values(OpCase{"cmyk", "/RGB0 cs 1 0 0 scn", "/DeviceCMYK cs\n0 1 1 0 k"},
                                           OpCase{"cmyk", "/ICCrgb CS 0 0 1 SCN", "/DeviceCMYK CS\n1 1 0 0 K"},
                                           OpCase{"cmyk", "/ICCg cs 0.25 sc", "/DeviceCMYK cs\n0 0 0 0.75 k"},
                                           OpCase{"cmyk", "/Cal cs 1 1 1 sc", "/DeviceCMYK cs\n0 0 0 0.00 k"},
                                           OpCase{"cmyk", "/Idx cs 1 sc", "/DeviceCMYK cs\n1 0 1 0 k"},
                                           OpCase{"cmyk", "/Lab cs 100 0 0 sc", "/DeviceCMYK cs\n0 0 0 0.00 k"},
                                           // The space in force comes back with the graphics state.
                                           OpCase{"cmyk", "q /RGB0 cs Q 0.5 sc", "q\n/DeviceCMYK cs\nQ\n0 0 0 0.50 k"},
                                           // A separation keeps its ink.
                                           OpCase{"cmyk", "/Sep cs 1 sc", "/Sep cs 1 sc"},
                                           OpCase{"gray", "/RGB0 cs 1 0 0 sc", "/DeviceGray cs\n0.30 g"},
                                           OpCase{"gray", "/Idx CS 0 SC", "/DeviceGray CS\n0.30 G"},
                                           OpCase{"gray", "/ICCrgb cs 0 0 1 scn", "/DeviceGray cs\n0.11 g"},
                                           OpCase{"gray", "/ICCg cs 0.25 sc", "/ICCg cs 0.25 sc"},
                                           // A grey print has one ink: a separation goes to grey
                                           // through its tint transform.
                                           OpCase{"gray", "/Sep cs 1 sc", "/DeviceGray cs\n0.79 g"}),
                         [](const auto& info) { return std::string(info.param.target) + std::to_string(info.index); });

TEST(ColourConversion, FormsAndPatternsResolveTheirOwnSpaces)
{
    auto pdf = onePage("/Fm0 Do /Pattern cs /P0 scn 0 0 10 10 re f");
    QOH res = firstPage(pdf).getKey("/Resources");
    QOH form = QOH::newStream(pdf.get(), std::string("/CS0 cs 0 1 0 sc"));
    form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    form.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
    form.getDict().replaceKey("/Resources", QOH::parse("<< /ColorSpace << /CS0 /DeviceRGB >> >>"));
    res.getKey("/XObject").replaceKey("/Fm0", form);
    QOH pattern = QOH::newStream(pdf.get(), std::string("/CS0 CS 1 0 0 SC"));
    pattern.getDict().replaceKey("/Resources",
                                 QOH::parse("<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <FF0000>] >> >>"));
    for (const char* kv : {"/PatternType 1", "/PaintType 1", "/TilingType 1", "/XStep 10", "/YStep 10"}) {
        const std::string t = kv;
        pattern.getDict().replaceKey(t.substr(0, t.find(' ')), QOH::parse(t.substr(t.find(' ') + 1)));
    }
    pattern.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
    res.replaceKey("/Pattern", QOH::parse("<< >>"));
    res.getKey("/Pattern").replaceKey("/P0", pattern);
    qs::fixpdffile(pdf, "cmyk");
    auto text = [](QOH s) {
        auto b = s.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    };
    EXPECT_EQ(text(res.getKey("/XObject").getKey("/Fm0")), "/DeviceCMYK cs\n1 0 1 0 k");
    EXPECT_EQ(text(res.getKey("/Pattern").getKey("/P0")), "/DeviceCMYK CS\n0 1 1 0 K");
    EXPECT_EQ(contentOf(pdf), "/Fm0 Do /Pattern cs /P0 scn 0 0 10 10 re f");
    expectChecks(pdf, "forms");
}

struct InlineCase {
    const char* target;
    std::string image;  // BI ... EI
    std::string expect; // text the converted content holds
    std::string gone;   // text it no longer holds
};

class InlineImages : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineImages, AreRecoded)
{
    const auto& c = GetParam();
    auto pdf = qs::fixpdffile(namedPage("q 10 0 0 10 0 0 cm " + c.image + " Q"), c.target);
    const std::string out = contentOf(pdf);
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    if (!c.gone.empty()) {
        EXPECT_EQ(out.find(c.gone), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\nQ"), std::string::npos) << out; // what follows the image is intact
    expectChecks(pdf, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, InlineImages,
    ::testing::Values(
        // Red to magenta and yellow ink; grey to black ink.
        InlineCase{"cmyk", "BI /W 2 /H 1 /CS /RGB /BPC 8 ID\n" + std::string("\xFF\0\0\xFF\0\0", 6) + "\nEI",
                   "BI /W 2 /H 1 /BPC 8 /CS /DeviceCMYK /F [/AHx] ID\n00FEFE0000FEFE00>\nEI", "/RGB"},
        InlineCase{"cmyk", "BI /W 2 /H 1 /CS /G /BPC 8 ID\n\x40\x40\nEI", "/CS /DeviceCMYK /F [/AHx] ID\n000000",
                   "/CS /G"},
        // Filtered data and a colour space named in the resources.
        InlineCase{"cmyk", "BI /W 2 /H 1 /CS /RGB0 /BPC 8 /F /AHx ID\nFF0000FF0000>\nEI",
                   "/CS /DeviceCMYK /F [/AHx] ID\n00FEFE00", "/RGB0"},
        InlineCase{"cmyk", "BI /W 2 /H 1 /CS /Idx /BPC 8 ID\n\x01\x01\nEI", "/CS /DeviceCMYK", "/Idx"},
        // Lossless pixels stay lossless: red by its luminance.
        InlineCase{"gray", "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID\nFF0000FF0000>\nEI",
                   "/CS /DeviceGray /F [/AHx] ID\n4C4C>", "/RGB"},
        InlineCase{"gray", "BI /W 2 /H 1 /CS /CMYK /BPC 8 /F /AHx ID\n00FFFF0000FFFF00>\nEI", "/CS /DeviceGray",
                   "/CMYK"},
        // What cannot be read stays as it was.
        InlineCase{"cmyk", "BI /W 8 /H 1 /IM true ID\n\xAA\nEI", "BI /W 8 /H 1 /IM true ID\n\xAA\nEI", ""}),
    [](const auto& info) { return std::string(info.param.target) + std::to_string(info.index); });

} // namespace

namespace {

std::string bytesOf(QOH s)
{
    auto b = s.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::vector<int> samplesOf(QOH s)
{
    std::vector<int> v;
    for (char c : bytesOf(s))
        v.push_back(static_cast<unsigned char>(c));
    return v;
}

std::string name(QOH o)
{
    return o.isName() ? o.getName() : "";
}

// The numbers of an array entry, as written, joined by blanks.
std::string colourOfKey(QOH d, const char* key)
{
    std::string s;
    QOH a = d.getKey(key);
    if (a.isArray())
        for (auto& i : a.aitems())
            s += (s.empty() ? "" : " ") + i.unparse();
    return s;
}

// The page's shading /Sh0: axial, from t = 0 to 1, through function.
QOH addShading(const PdfDoc& pdf, QOH function)
{
    QOH sh = pdf->makeIndirectObject(
        QOH::parse("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Background [0 1 0] >>"));
    sh.replaceKey("/Function", function);
    firstPage(pdf).getKey("/Resources").replaceKey("/Shading", QOH::newDictionary());
    firstPage(pdf).getKey("/Resources").getKey("/Shading").replaceKey("/Sh0", sh);
    return sh;
}

// The whole file as written, uncompressed.
std::string fileText(const PdfDoc& pdf)
{
    QPDFWriter w(*pdf);
    w.setOutputMemory();
    w.setCompressStreams(false);
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

} // namespace

// A CMYK print leaves no RGB colour in the forms a page draws besides its
// content: the glyphs of a Type 3 font, the appearance of an annotation, an
// axial shading (drawn with sh and as a pattern; its function sampled again
// in CMYK) and a mesh of triangles (each vertex's colour rewritten). For
// grey the shading becomes grey.
TEST(Shadings, GlyphsAndAppearancesAreConverted)
{
    for (const std::string target : {"cmyk", "gray"}) {
        SCOPED_TRACE(target);
        auto pdf = onePage("BT /F0 10 Tf (a) Tj ET /Sh0 sh /Pattern cs /P0 scn 0 0 10 10 re f /Sh1 sh");
        QOH res = firstPage(pdf).getKey("/Resources");
        QOH glyph = QOH::newStream(pdf.get(), std::string("10 0 d0 1 0 0 rg 0 0 10 10 re f"));
        QOH font = QOH::parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0]"
                              " /FirstChar 97 /LastChar 97 /Widths [10] /Encoding << /Differences [97 /a] >> >>");
        font.replaceKey("/CharProcs", QOH::newDictionary());
        font.getKey("/CharProcs").replaceKey("/a", glyph);
        res.replaceKey("/Font", QOH::newDictionary());
        res.getKey("/Font").replaceKey("/F0", pdf->makeIndirectObject(font));
        QOH look = QOH::newStream(pdf.get(), std::string("0 0 1 rg 0 0 10 10 re f"));
        look.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
        look.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
        QOH annot = firstPage(pdf).getKey("/Annots").getArrayItem(0);
        annot.replaceKey("/AP", QOH::newDictionary());
        annot.getKey("/AP").replaceKey("/N", look);
        QOH sh = addShading(pdf, QOH::parse("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"));
        res.replaceKey("/Pattern", QOH::newDictionary());
        res.getKey("/Pattern").replaceKey("/P0", QOH::parse("<< /PatternType 2 >>"));
        res.getKey("/Pattern").getKey("/P0").replaceKey("/Shading", sh);
        // three vertices: red, green, blue (flag, x, y, r, g, b; a byte each)
        QOH mesh = QOH::newStream(pdf.get(), std::string("\0\0\0\xff\0\0\0\x64\0\0\xff\0\0\0\x64\0\0\xff", 18));
        for (const char* kv : {"/ShadingType 4", "/ColorSpace /DeviceRGB", "/BitsPerCoordinate 8",
                               "/BitsPerComponent 8", "/BitsPerFlag 8", "/Decode [0 100 0 100 0 1 0 1 0 1]"}) {
            const std::string t = kv;
            mesh.getDict().replaceKey(t.substr(0, t.find(' ')), QOH::parse(t.substr(t.find(' ') + 1)));
        }
        res.getKey("/Shading").replaceKey("/Sh1", mesh);

        qs::fixpdffile(pdf, target);
        const bool cmyk = target == "cmyk";
        for (const auto& [form, colour] :
             {std::pair{glyph, cmyk ? "0 1 1 0 k" : "0.30 g"}, std::pair{look, cmyk ? "1 1 0 0 k" : "0.11 g"}}) {
            EXPECT_NE(bytesOf(form).find(colour), std::string::npos) << bytesOf(form);
            EXPECT_EQ(bytesOf(form).find("rg"), std::string::npos) << bytesOf(form);
        }
        // The shading, as sh draws it and as the pattern does.
        for (QOH s : {res.getKey("/Shading").getKey("/Sh0"), res.getKey("/Pattern").getKey("/P0").getKey("/Shading")}) {
            EXPECT_EQ(name(s.getKey("/ColorSpace")), cmyk ? "/DeviceCMYK" : "/DeviceGray");
            QOH fn = s.getKey("/Function");
            ASSERT_TRUE(fn.isStream());
            EXPECT_EQ(fn.getDict().getKey("/FunctionType").getIntValue(), 0);
            const auto v = samplesOf(fn);
            const std::size_t n = cmyk ? 4 : 1;
            ASSERT_EQ(v.size(), 256 * n);
            // red at the start, blue at the end, purple half way
            if (cmyk) {
                EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 4), (std::vector<int>{0, 255, 255, 0}));
                EXPECT_EQ(std::vector<int>(v.end() - 4, v.end()), (std::vector<int>{255, 255, 0, 0}));
                EXPECT_NEAR(v[128 * 4 + 1], 255, 1); // magenta all the way
                EXPECT_NEAR(v[128 * 4 + 3], 127, 2); // black half
            } else {
                EXPECT_NEAR(v.front(), 0.299 * 255, 1);
                EXPECT_NEAR(v.back(), 0.114 * 255, 1);
            }
            EXPECT_EQ(colourOfKey(s, "/Background"), cmyk ? "1 0 1 0" : "0.587");
        }
        EXPECT_EQ(name(mesh.getDict().getKey("/ColorSpace")), cmyk ? "/DeviceCMYK" : "/DeviceGray");
        if (cmyk) {
            EXPECT_EQ(samplesOf(mesh), (std::vector<int>{0, 0,   0, 0, 255, 255, 0,   0,   100, 0, 255,
                                                         0, 255, 0, 0, 0,   100, 255, 255, 0,   0}));
            EXPECT_EQ(mesh.getDict().getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 0 1 0 1 0 1 ]");
        } else {
            EXPECT_EQ(samplesOf(mesh).size(), 12u);
        }
        // Nothing in the file is RGB any more.
        const std::string file = fileText(pdf);
        EXPECT_EQ(file.find("/DeviceRGB"), std::string::npos);
        EXPECT_EQ(file.find(" rg"), std::string::npos);
    }
}

// A shading whose function is a calculator program is sampled by running
// the program; one whose program cannot be read goes to one flat colour,
// its background's, so that no RGB is left.
TEST(ColourConversion, CalculatorShadingsAreConvertedOrMadeFlat)
{
    struct Case {
        const char* program;
        bool converted;
    };
    const Case cases[] = {
        {"{ dup 1 exch sub exch 0 exch }", true},        // red to blue
        {"{ 0.5 lt { 1 0 0 } { 0 0 1 } ifelse }", true}, // red, then blue
        {"{ % red to blue\n dup 1 exch sub 0 3 -1 roll }", true},
        {"{ dup frobnicate }", false}, // an unknown operator
        {"{ 1 0 0", false},            // no closing brace
        {"{ if }", false},             // an if with no procedure
        {"{ 1 0 0 } 7", false},        // something after the program
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto pdf = onePage("/Sh0 sh");
        QOH fn = QOH::newStream(pdf.get(), std::string(c.program));
        fn.getDict().replaceKey("/FunctionType", QOH::newInteger(4));
        fn.getDict().replaceKey("/Domain", QOH::parse("[0 1]"));
        fn.getDict().replaceKey("/Range", QOH::parse("[0 1 0 1 0 1]"));
        QOH sh = addShading(pdf, fn);
        qs::fixpdffile(pdf, "cmyk");
        if (!c.converted) {
            EXPECT_EQ(name(sh.getKey("/ColorSpace")), "/DeviceCMYK");
            EXPECT_EQ(sh.getKey("/Function").getKey("/C0").unparse(), "[ 1 0 1 0 ]");
            EXPECT_EQ(sh.getKey("/Function").getKey("/C1").unparse(), "[ 1 0 1 0 ]");
            EXPECT_EQ(colourOfKey(sh, "/Background"), "1 0 1 0");
            continue;
        }
        EXPECT_EQ(name(sh.getKey("/ColorSpace")), "/DeviceCMYK");
        const auto v = samplesOf(sh.getKey("/Function"));
        ASSERT_EQ(v.size(), 256u * 4);
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 4), (std::vector<int>{0, 255, 255, 0}));
        EXPECT_EQ(std::vector<int>(v.end() - 4, v.end()), (std::vector<int>{255, 255, 0, 0}));
    }
}

namespace {

// A shading from its dictionary text; a mesh (a stream) when data is given.
QOH shadingOf(const PdfDoc& pdf, const std::string& dict, const std::string& data = {}, bool mesh = false)
{
    if (!mesh)
        return pdf->makeIndirectObject(QOH::parse(dict));
    QOH s = QOH::newStream(pdf.get(), data);
    QOH parsed = QOH::parse(dict);
    for (const auto& key : parsed.getKeys())
        s.getDict().replaceKey(key, parsed.getKey(key));
    return s;
}

// The page's shadings as /Sh0, /Sh1 ..., each drawn with sh.
PdfDoc pageOfShadings(const std::vector<std::pair<std::string, std::string>>& dictAndMesh)
{
    std::string content;
    for (std::size_t i = 0; i < dictAndMesh.size(); ++i)
        content += "/Sh" + std::to_string(i) + " sh ";
    auto pdf = onePage(content);
    QOH shadings = QOH::newDictionary();
    for (std::size_t i = 0; i < dictAndMesh.size(); ++i) {
        const auto& [dict, mesh] = dictAndMesh[i];
        shadings.replaceKey("/Sh" + std::to_string(i),
                            shadingOf(pdf, dict, mesh, dict.find("/ShadingType 4") != std::string::npos));
    }
    firstPage(pdf).getKey("/Resources").replaceKey("/Shading", shadings);
    return pdf;
}

QOH shadingAt(const PdfDoc& pdf, int i)
{
    return firstPage(pdf).getKey("/Resources").getKey("/Shading").getKey("/Sh" + std::to_string(i));
}

const char* kAxial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] ";

} // namespace

// In a spot print a shading with colours of the spot colour's hue goes to
// the DeviceN space of black and the spot ink, each colour as "rg" goes:
// within the hue black (reference value - V) and spot (S / reference
// saturation), any other colour black alone (1 - its grey). A shading of
// other hues goes to grey. The spot colour's reference comes from the
// shadings themselves when no text has that hue.
TEST(Shadings, SpotPrintPutsTheSpotHueIntoBlackAndSpot)
{
    const std::string meshDict = "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8"
                                 " /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >>";
    // vertices: red, dark red (half value), blue (flag, x, y, r, g, b)
    const std::string meshData("\0\0\0\xff\0\0\0\x64\0\x80\0\0\0\0\x64\0\0\xff", 18);
    auto pdf = pageOfShadings({
        {std::string(kAxial) + "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0.5 0 0] /N 1 >>"
                               " /Background [0 1 0] >>",
         ""},
        {std::string(kAxial) + "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 1 0] /N 1 >> >>", ""},
        {std::string(kAxial) + "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]"
                               " /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >>"
                               " << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>] >> >>",
         ""},
        {meshDict, meshData},
    });
    qs::ColourSettings s;
    s.color = {1, 0, 0};
    s.range = 0.01;
    qs::fixpdffile(pdf, "spot", s);

    auto isDuo = [](QOH sh) {
        QOH cs = (sh.isStream() ? sh.getDict() : sh).getKey("/ColorSpace");
        return cs.isArray() && name(cs.getArrayItem(0)) == "/DeviceN" &&
               cs.getArrayItem(1).unparse() == "[ /Black /hsv00FEFF ]";
    };
    // red to dark red: all spot, black from none to half
    QOH red = shadingAt(pdf, 0);
    ASSERT_TRUE(isDuo(red)) << red.unparse();
    auto v = samplesOf(red.getKey("/Function"));
    ASSERT_EQ(v.size(), 256u * 2);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 2), (std::vector<int>{0, 255}));
    EXPECT_EQ(std::vector<int>(v.end() - 2, v.end()), (std::vector<int>{128, 255}));
    EXPECT_EQ(colourOfKey(red, "/Background"), "0.413 0"); // green: black alone
    // blue to green: grey
    QOH other = shadingAt(pdf, 1);
    EXPECT_EQ(name(other.getKey("/ColorSpace")), "/DeviceGray");
    v = samplesOf(other.getKey("/Function"));
    ASSERT_EQ(v.size(), 256u);
    EXPECT_EQ(v.front(), 29);
    EXPECT_EQ(v.back(), 150);
    // red, then blue: spot, then black alone
    QOH mixed = shadingAt(pdf, 2);
    ASSERT_TRUE(isDuo(mixed));
    v = samplesOf(mixed.getKey("/Function"));
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 2), (std::vector<int>{0, 255}));
    EXPECT_EQ(std::vector<int>(v.end() - 2, v.end()), (std::vector<int>{226, 0}));
    // the mesh: each vertex's colour in black and spot
    QOH mesh = shadingAt(pdf, 3);
    ASSERT_TRUE(isDuo(mesh));
    EXPECT_EQ(samplesOf(mesh), (std::vector<int>{0, 0, 0, 0, 255, 0, 100, 0, 127, 255, 0, 0, 100, 226, 0}));
    EXPECT_EQ(mesh.getDict().getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 0 1 ]");

    EXPECT_EQ(fileText(pdf).find("/DeviceRGB"), std::string::npos);
}

namespace {

struct LogLines : qs::logging::Handler {
    std::vector<std::string> lines;
    void emit(const qs::logging::Record& r) override { lines.push_back(r.message); }
};

} // namespace

// In a spot or grey print a shading whose colours cannot be read goes to
// one flat grey (the grey of its background, else middle grey), a mesh whose
// vertices cannot be read to an empty one: no RGB is left. Each is
// reported with its page and object.
TEST(Shadings, UnreadableOnesGoToGreyInASpotPrint)
{
    struct Case {
        std::string dict, mesh;
        std::string function; // the new function's /C0, or "sampled", or "" for an emptied mesh
    };
    const Case cases[] = {
        // a calculator program with an unknown operator; a green background
        {std::string(kAxial) + "/Function 99 0 R /Background [0 1 0] >>", "", "[ 0.587 ]"},
        {std::string(kAxial) + ">>", "", "[ 0.5 ]"}, // no function
        {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Function 99 0 R >>", "", "sampled"},
        {"<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 7 /BitsPerComponent 8 /BitsPerFlag 8"
         " /Decode [0 100 0 100 0 1 0 1 0 1] >>",
         std::string(18, '\x40'), ""},
    };
    for (const std::string target : {"spot", "gray"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(target + " " + c.dict);
            // red text, so that a spot print has its spot colour
            auto pdf = onePage("1 0 0 rg (a) Tj /Sh0 sh");
            firstPage(pdf).getKey("/Resources").replaceKey("/Shading", QOH::newDictionary());
            // "99 0 R": a program that cannot be read
            QOH program = QOH::newStream(pdf.get(), std::string("{ dup frobnicate }"));
            program.getDict().replaceKey("/FunctionType", QOH::newInteger(4));
            program.getDict().replaceKey(
                "/Domain", QOH::parse(c.dict.find("/ShadingType 1") != std::string::npos ? "[0 1 0 1]" : "[0 1]"));
            program.getDict().replaceKey("/Range", QOH::parse("[0 1 0 1 0 1]"));
            std::string dict = c.dict;
            if (dict.find("99 0 R") != std::string::npos)
                dict.replace(dict.find("99 0 R"), 6, program.getObjGen().unparse(' ') + " R");
            QOH sh = c.mesh.empty() ? pdf->makeIndirectObject(QOH::parse(pdf.get(), dict))
                                    : pdf->makeIndirectObject(shadingOf(pdf, dict, c.mesh, true));
            firstPage(pdf).getKey("/Resources").getKey("/Shading").replaceKey("/Sh0", sh);

            auto log = std::make_shared<LogLines>();
            qs::logging::getLogger("quireset.pdf").addHandler(log);
            qs::ColourSettings s;
            s.color = {1, 0, 0};
            qs::fixpdffile(pdf, target, s);
            qs::logging::getLogger("quireset.pdf").removeHandler(log);

            QOH d = sh.isStream() ? sh.getDict() : sh;
            EXPECT_EQ(name(d.getKey("/ColorSpace")), "/DeviceGray");
            QOH fn = d.getKey("/Function");
            if (c.function == "sampled") {
                EXPECT_EQ(samplesOf(fn), (std::vector<int>{128, 128, 128, 128}));
                EXPECT_EQ(fn.getDict().getKey("/Size").unparse(), "[ 2 2 ]");
            } else if (!c.function.empty()) {
                EXPECT_EQ(fn.getKey("/C0").unparse(), c.function);
                EXPECT_EQ(fn.getKey("/C1").unparse(), c.function);
            } else {
                EXPECT_TRUE(bytesOf(sh).empty());
                EXPECT_EQ(d.getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 ]");
            }
            EXPECT_EQ(fileText(pdf).find("/DeviceRGB"), std::string::npos);
            ASSERT_EQ(log->lines.size(), 1u);
            EXPECT_NE(log->lines[0].find("page 1, object " + sh.getObjGen().unparse(' ')), std::string::npos)
                << log->lines[0];
        }
    }
}
