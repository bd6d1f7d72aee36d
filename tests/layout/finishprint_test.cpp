// The finishing steps on real prints: Jonah from a copy of the sample (one
// verse marked as words of Jesus, printed red), printed by the program with
// an output format or an imposition set on the command line, and the
// finished file read back.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "layout/detail/contentrewrite.h"
#include "layout/detail/pdfdiff.h"
#include "layout/pdf/fixcol.h"
#include "pdffixture.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;
using QOH = QPDFObjectHandle;

namespace {

// A copy of the sample whose Jonah has one verse in red.
struct Tree {
    qs::testing::TempDir tmp;
    fs::path root = tmp.path / "tree";
    fs::path book = root / "BSB/32JONBSB.SFM";
    fs::path printdir = root / "BSB/local/quireset";
    explicit Tree(bool redVerse = true)
    {
        fs::create_directories(root);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", root / "BSB", fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
        if (redVerse)
            replaceInBook("Get up! Go to the great city of Nineveh and preach",
                          "\\wj Get up! Go to the great city of Nineveh\\wj* and preach");
    }
    void replaceInBook(const std::string& from, const std::string& to) { replaceIn(book, from, to); }
    static void replaceIn(const fs::path& file, const std::string& from, const std::string& to)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        const auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        in.close();
        std::ofstream(file, std::ios::binary) << s;
    }
    // Prints Jonah with the settings in one pass (the finishing steps do
    // not look at how the pages were set); the program's output.
    std::string print(const std::vector<std::string>& defines, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"-R", "1", "-b", "JON"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = qs::testing::printProject(tmp.path, root, args, defines);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
    fs::path pdf(const std::string& suffix = "") const { return printdir / ("BSB_Default_JON_quir" + suffix + ".pdf"); }
};

// Every colour operator of the pages and of the forms they draw, with its
// operands, and the colour spaces of every image.
struct Colours {
    std::multiset<std::string> ops;          // "rg", "k", "cs /DeviceRGB" ...
    std::vector<std::vector<double>> values; // operands of each colour-setting operator, op last
    std::vector<std::string> opOf;           // the operator of each values entry
    std::set<std::string> imageSpaces;
    std::set<std::string> pageSpaces; // names of colour spaces in page resources, by family
};

Colours scan(const fs::path& file)
{
    Colours c;
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::set<QPDFObjGen> seen;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::vector<QOH> streams, res{ph.getObjectHandle().getKey("/Resources")};
        QOH contents = ph.getObjectHandle().getKey("/Contents");
        if (contents.isStream())
            streams.push_back(contents);
        else
            for (auto& s : contents.aitems())
                streams.push_back(s);
        for (std::size_t i = 0; i < res.size(); ++i) {
            if (!res[i].isDictionary())
                continue;
            QOH spaces = res[i].getKey("/ColorSpace");
            if (spaces.isDictionary())
                for (const auto& k : spaces.getKeys())
                    if (spaces.getKey(k).isArray())
                        c.pageSpaces.insert(spaces.getKey(k).getArrayItem(0).getName());
            QOH x = res[i].getKey("/XObject");
            if (!x.isDictionary())
                continue;
            for (const auto& k : x.getKeys()) {
                QOH o = x.getKey(k);
                if (!o.isStream() || (o.isIndirect() && !seen.insert(o.getObjGen()).second))
                    continue;
                const std::string sub = o.getDict().getKey("/Subtype").getName();
                if (sub == "/Form") {
                    streams.push_back(o);
                    res.push_back(o.getDict().getKey("/Resources"));
                } else if (sub == "/Image") {
                    QOH cs = o.getDict().getKey("/ColorSpace");
                    c.imageSpaces.insert(cs.isName() ? cs.getName() : cs.getArrayItem(0).getName());
                }
            }
        }
        for (auto& s : streams)
            qs::content::scanStream(s, [&](const qs::content::Operation& op) {
                static const std::set<std::string> colourOps{"rg", "RG", "g",   "G",   "k",  "K",
                                                             "sc", "SC", "scn", "SCN", "cs", "CS"};
                if (!colourOps.count(op.op))
                    return;
                std::string key = op.op;
                if ((op.op == "cs" || op.op == "CS") && !op.operands.empty() && op.operands.back().isName())
                    key += " " + op.operands.back().getName();
                c.ops.insert(key);
                std::vector<double> v;
                for (auto& o : op.operands)
                    if (o.isNumber())
                        v.push_back(o.getNumericValue());
                c.values.push_back(v);
                c.opOf.push_back(op.op);
            });
    }
    return c;
}

int count(const std::multiset<std::string>& ops, std::initializer_list<const char*> names)
{
    int n = 0;
    for (const char* name : names)
        n += static_cast<int>(ops.count(name));
    return n;
}

Tree& colourTree()
{
    static Tree t;
    return t;
}

TEST(FinishedPrint, CmykHasNoRgbOrGreyLeft)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=CMYK"});
    ASSERT_TRUE(fs::exists(t.pdf("_cmyk")));
    const Colours c = scan(t.pdf("_cmyk"));
    EXPECT_EQ(
        count(c.ops, {"rg", "RG", "g", "G", "cs /DeviceRGB", "CS /DeviceRGB", "cs /DeviceGray", "CS /DeviceGray"}), 0);
    for (const auto& s : c.imageSpaces)
        EXPECT_TRUE(s == "/DeviceCMYK" || s == "/ICCBased") << s;
    // The red verse is magenta and yellow ink.
    bool red = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "k" && c.values[i].size() == 4 && c.values[i][1] > 0.9 && c.values[i][2] > 0.9)
            red = true;
    EXPECT_TRUE(red);
    // The unconverted PDF stays under the delivered name; the file is sound.
    EXPECT_TRUE(fs::exists(t.pdf()));
    EXPECT_EQ(qs::call({"qpdf", "--check", t.pdf("_cmyk").string()}).status, 0);
}

TEST(FinishedPrint, GreyHasOnlyGreyAndTheRedVerseStaysVisible)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=Gray"});
    ASSERT_TRUE(fs::exists(t.pdf("_gray")));
    const Colours c = scan(t.pdf("_gray"));
    EXPECT_EQ(
        count(c.ops, {"rg", "RG", "k", "K", "cs /DeviceRGB", "CS /DeviceRGB", "cs /DeviceCMYK", "CS /DeviceCMYK"}), 0);
    for (const auto& s : c.imageSpaces)
        EXPECT_EQ(s, "/DeviceGray");
    // Red by its luminance: a dark grey, not white.
    bool darkGrey = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "g" && c.values[i].size() == 1 && c.values[i][0] > 0.2 && c.values[i][0] < 0.4)
            darkGrey = true;
    EXPECT_TRUE(darkGrey);
}

TEST(FinishedPrint, SpotPrintUsesTheSpotColourForTheRedText)
{
    Tree& t = colourTree();
    t.print({"fcb_outputFormat=Spot", "col_spotColor=rgb(255, 0, 0)"});
    ASSERT_TRUE(fs::exists(t.pdf("_spot")));
    const Colours c = scan(t.pdf("_spot"));
    EXPECT_GT(count(c.ops, {"cs /CS1"}), 0);
    EXPECT_TRUE(c.pageSpaces.count("/DeviceN"));
    EXPECT_TRUE(c.pageSpaces.count("/Separation"));
    EXPECT_EQ(count(c.ops, {"rg", "RG"}), 0);
    // The spot tint is full where the text was pure red.
    bool full = false;
    for (std::size_t i = 0; i < c.values.size(); ++i)
        if (c.opOf[i] == "scn" && c.values[i].size() == 2 && c.values[i][1] > 0.99)
            full = true;
    EXPECT_TRUE(full);
}

// ------------------------------------------------- included PDFs' images

// A watermark PDF (an A5 page) holding images of the kinds that GIF and PNG
// art become, in rows of tiles: palette images of 4 and 8 bits (the second
// with a colour-key mask), a 16-bit RGB one whose /Decode inverts it, one
// with a soft mask that is opaque or clear, a 1-bit grey one. With
// transparent set, the page also paints a blue square at half opacity in a
// group of its own, over an image whose soft mask fades it in.
void makeWatermark(const fs::path& file, bool transparent)
{
    QPDF pdf;
    pdf.emptyPDF();
    // 4 x 4 tiles of red, blue, green and white.
    auto tiles = [](int bits, const std::vector<unsigned>& colours) {
        std::vector<unsigned> idx;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                idx.push_back(colours[static_cast<std::size_t>((x / 4) + 2 * (y / 4))]);
        return qs::testing::packSamples(idx, bits, 8);
    };
    auto imageOf = [&pdf](int w, int h, int bits, const std::string& space, const std::string& data) {
        return qs::testing::imageObject(pdf, w, h, bits, space, data);
    };
    const std::string palette = "<FF0000 0000FF 00A000 FFFFFF" + std::string(12 * 6, '0') + ">";
    std::vector<QOH> images{
        imageOf(8, 8, 4, "[/Indexed /DeviceRGB 15 " + palette + "]", tiles(4, {0, 1, 2, 3})),
        imageOf(8, 8, 8, "[/Indexed /DeviceRGB 15 " + palette + "]", tiles(8, {0, 1, 2, 3})),
        imageOf(8, 8, 8, "/DeviceRGB", ""),
        imageOf(8, 8, 8, "/DeviceRGB", ""),
        imageOf(8, 8, 1, "/DeviceGray", tiles(1, {0, 1, 0, 1})),
    };
    images[1].getDict().replaceKey("/Mask", QOH::parse("[3 3]"));
    // RGB: 16 bits inverted by /Decode, and 8 bits with a soft mask.
    std::string rgb16, rgb8;
    const unsigned char colours[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 160, 0}, {255, 255, 255}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const unsigned char v = colours[(x / 4) + 2 * (y / 4)][c];
                rgb16 += static_cast<char>(255 - v);
                rgb16 += static_cast<char>(255 - v);
                rgb8 += static_cast<char>(v);
            }
    images[2].getDict().replaceKey("/BitsPerComponent", QOH::newInteger(16));
    images[2].replaceStreamData(rgb16, QOH::newNull(), QOH::newNull());
    images[2].getDict().replaceKey("/Decode", QOH::parse("[1 0 1 0 1 0]"));
    images[3].replaceStreamData(rgb8, QOH::newNull(), QOH::newNull());
    std::string alpha;
    for (int i = 0; i < 64; ++i)
        alpha += (transparent ? static_cast<char>(i * 4) : (i % 8 == 0 ? '\0' : '\xFF'));
    images[3].getDict().replaceKey("/SMask", imageOf(8, 8, 8, "/DeviceGray", alpha));
    std::string content;
    QOH xobjs = QOH::newDictionary();
    for (std::size_t i = 0; i < images.size(); ++i) {
        xobjs.replaceKey("/Im" + std::to_string(i), images[i]);
        content += "q 70 0 0 70 " + std::to_string(30 + 75 * static_cast<int>(i % 5)) + " 420 cm /Im" +
                   std::to_string(i) + " Do Q\n";
    }
    QOH res = QOH::newDictionary();
    if (transparent) {
        QOH square = QOH::newStream(&pdf, std::string("/GS1 gs 0 0 1 rg 40 250 150 100 re f"));
        square.getDict().replaceKey("/Type", QOH::newName("/XObject"));
        square.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
        square.getDict().replaceKey("/BBox", QOH::parse("[0 0 420 595]"));
        square.getDict().replaceKey("/Group", QOH::parse("<< /S /Transparency /CS /DeviceRGB /K true >>"));
        square.getDict().replaceKey("/Resources", QOH::parse("<< /ExtGState << /GS1 << /ca 0.5 /CA 0.5 >> >> >>"));
        xobjs.replaceKey("/Sq", square);
        content += "/Sq Do\n";
    }
    res.replaceKey("/XObject", xobjs);
    QOH page = pdf.makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 420 595] >>"));
    page.replaceKey("/Contents", QOH::newStream(&pdf, content));
    page.replaceKey("/Resources", res);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter w(pdf, file.c_str());
    w.write();
}

// The claims of a PDF file: its PDF/X level in the document information
// and in the metadata, and whether the metadata claims PDF/A.
std::string claimsOf(const fs::path& file)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::string out;
    QOH info = pdf.getTrailer().getKey("/Info");
    if (info.isDictionary() && info.getKey("/GTS_PDFXVersion").isString())
        out += info.getKey("/GTS_PDFXVersion").getUTF8Value();
    auto b = pdf.getRoot().getKey("/Metadata").getStreamData(qpdf_dl_generalized);
    const std::string xmp(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    if (xmp.find("<pdfxid:GTS_PDFXVersion>") != std::string::npos)
        out += " xmp";
    if (xmp.find("<pdfaid:part>") != std::string::npos)
        out += " pdfa";
    return out;
}

// The pages of a file rendered (RGB), as poppler shows them.
std::vector<qs::RgbImage> rendered(const fs::path& file)
{
    std::vector<qs::RgbImage> out;
    qs::pdfimages(file, 30, [&](qs::RgbImage&& img) {
        out.push_back(std::move(img));
        return true;
    });
    return out;
}

struct FormatCase {
    const char* format;
    const char* suffix; // "" none
    const char* claims; // of the finished file
};

// Images of every kind a watermark (a page border or a front-matter PDF,
// which take the same route) may hold, through every output format: the
// print finishes, the finished file shows the watermark as the typeset one
// does (CMYK and grey compared pixel by pixel with the screen print), its
// images are in the format's colours, and the finished file claims its
// standard while the delivered one, which holds the pages as typeset,
// claims none it does not meet.
TEST(FinishedPrint, IncludedImagesOfEveryKindInEveryFormat)
{
    Tree t;
    const fs::path wm = t.tmp.path / "watermark.pdf";
    makeWatermark(wm, false);
    const fs::path cfg = t.root / "BSB/shared/quireset/Default/quireset.cfg";
    t.replaceIn(cfg, "[paper]\n", "[paper]\nifwatermark = True\nwatermarkpdf = " + wm.string() + "\n");
    t.print({});
    const auto screen = rendered(t.pdf());
    ASSERT_FALSE(screen.empty());
    const std::vector<FormatCase> formats{{"Digital", "_rgbx4", "PDF/X-4 xmp"},
                                          {"CMYK", "_cmyk", "PDF/X-1a:2003 xmp pdfa"},
                                          {"Gray", "_gray", "PDF/X-1a:2003 xmp pdfa"},
                                          {"Spot", "_spot", "PDF/X-1a:2003 xmp pdfa"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        t.print({std::string("fcb_outputFormat=") + f.format, "col_spotColor=rgb(255, 0, 0)"});
        const fs::path finished = t.pdf(f.suffix);
        ASSERT_TRUE(fs::exists(finished));
        EXPECT_EQ(qs::call({"qpdf", "--check", finished.string()}).status, 0);
        EXPECT_EQ(claimsOf(finished), f.claims);
        EXPECT_EQ(claimsOf(t.pdf()), std::string(f.format) == "Digital" ? "PDF/X-4 xmp" : "");
        const Colours c = scan(finished);
        for (const auto& sp : c.imageSpaces) {
            const std::string fmt = f.format;
            if (fmt == "CMYK") {
                EXPECT_EQ(sp, "/DeviceCMYK");
            } else if (fmt == "Gray") {
                EXPECT_EQ(sp, "/DeviceGray");
            } else if (fmt == "Spot") {
                EXPECT_TRUE(sp == "/DeviceN" || sp == "/DeviceGray") << sp;
            }
        }
        if (std::string(f.format) != "CMYK" && std::string(f.format) != "Gray")
            continue;
        // Pixel by pixel against the screen print (grey: its luminance).
        const auto pages = rendered(finished);
        ASSERT_EQ(pages.size(), screen.size());
        const auto& a = screen.front().rgb;
        const auto& b = pages.front().rgb;
        ASSERT_EQ(a.size(), b.size());
        double sum = 0;
        std::size_t far = 0;
        for (std::size_t i = 0; i + 2 < a.size(); i += 3)
            for (int ch = 0; ch < 3; ++ch) {
                const double want = std::string(f.format) == "Gray" ? 0.299 * a[i] + 0.587 * a[i + 1] + 0.114 * a[i + 2]
                                                                    : a[i + static_cast<std::size_t>(ch)];
                const double d = std::abs(want - b[i + static_cast<std::size_t>(ch)]) / 255.0;
                sum += d;
                far += d > 0.25;
            }
        EXPECT_LT(sum / static_cast<double>(a.size()), 0.02);
        EXPECT_LT(static_cast<double>(far) / static_cast<double>(a.size()), 0.01);
    }
}

// Transparency that stays (a square at half opacity in a group of its own,
// an image faded in by its soft mask): the CMYK file keeps it, blending in
// CMYK, and says that it claims no PDF/X-1a; a Transparent print claims
// PDF/X-4, which allows it.
TEST(FinishedPrint, TransparencyThatStaysIsNeverClaimedAway)
{
    Tree t(false);
    const fs::path wm = t.tmp.path / "watermark.pdf";
    makeWatermark(wm, true);
    const fs::path cfg = t.root / "BSB/shared/quireset/Default/quireset.cfg";
    t.replaceIn(cfg, "[paper]\n", "[paper]\nifwatermark = True\nwatermarkpdf = " + wm.string() + "\n");
    const std::string out = t.print({"fcb_outputFormat=CMYK"});
    EXPECT_NE(out.find("BSB_Default_JON_quir_cmyk.pdf claims no PDF/X-1a:2003 or PDF/A-1b"), std::string::npos) << out;
    EXPECT_NE(out.find("transparency (a soft mask"), std::string::npos) << out;
    EXPECT_EQ(claimsOf(t.pdf("_cmyk")), "");
    EXPECT_EQ(claimsOf(t.pdf()), "");
    QPDF pdf;
    pdf.processFile(t.pdf("_cmyk").c_str());
    int groups = 0;
    for (QOH o : pdf.getAllObjects())
        if (o.isStream() && o.getDict().getKey("/Group").isDictionary()) {
            EXPECT_EQ(o.getDict().getKey("/Group").getKey("/CS").getName(), "/DeviceCMYK");
            ++groups;
        }
    EXPECT_GE(groups, 1);
    t.print({"fcb_outputFormat=Transparent"});
    EXPECT_EQ(claimsOf(t.pdf("_cmyk")), "PDF/X-4 xmp");
}

// The pages of a file, and for each sheet side the source page numbers it
// places (forms named /P<n>).
std::vector<std::set<int>> sides(const fs::path& file, std::vector<QPDFObjGen>* objs = nullptr)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::vector<std::set<int>> out;
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::set<int> nums;
        QOH x = ph.getObjectHandle().getKey("/Resources").getKey("/XObject");
        if (x.isDictionary())
            for (const auto& k : x.getKeys())
                if (k.rfind("/P", 0) == 0)
                    nums.insert(std::stoi(k.substr(2)));
        out.push_back(nums);
        if (objs)
            objs->push_back(ph.getObjectHandle().getObjGen());
    }
    return out;
}

int pageCount(const fs::path& file)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

struct UpCase {
    int perSide;
    const char* sheet;
};

class Imposed : public ::testing::TestWithParam<UpCase> {};

TEST_P(Imposed, SheetsInOrderWithMarksAndWorkingLinks)
{
    const auto& c = GetParam();
    Tree t;
    t.print({});
    const int pages = pageCount(t.pdf());
    ASSERT_GT(pages, 1);
    const std::string up = "_" + std::to_string(c.perSide) + "up";
    t.print({"fcb_pagesPerSpread=" + std::to_string(c.perSide), std::string("ecb_sheetSize=") + c.sheet,
             "c_cropmarks=True"});
    const fs::path file = t.pdf(up);
    ASSERT_TRUE(fs::exists(file));
    const auto check = qs::call({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.status, 0) << check.output;
    // Two sides per sheet, 4 * perSide pages per sheet.
    const int perSheet = 2 * c.perSide;
    const int sheets = (pages + perSheet - 1) / perSheet;
    std::vector<QPDFObjGen> objs;
    const auto placed = sides(file, &objs);
    EXPECT_EQ(static_cast<int>(placed.size()), 2 * sheets);
    // Every page once; page 1 on the front of the first sheet, page 2 on
    // its back (the first fold).
    std::multiset<int> all;
    for (const auto& s : placed)
        all.insert(s.begin(), s.end());
    EXPECT_EQ(static_cast<int>(all.size()), pages);
    EXPECT_EQ(static_cast<int>(std::set<int>(all.begin(), all.end()).size()), pages);
    EXPECT_TRUE(placed[0].count(1));
    EXPECT_TRUE(placed[1].count(2));
    // Crop marks on the sheets.
    QPDF pdf;
    pdf.processFile(file.c_str());
    auto first = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    auto data = first.getKey("/Contents").getStreamData(qpdf_dl_generalized);
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_NE(content.find("-0.70 0.00 m -0.70 0.39"), std::string::npos);
    // The outline (the book's bookmarks) goes to sheets of the page tree, to
    // the sheet that holds its page.
    std::set<QPDFObjGen> tree(objs.begin(), objs.end());
    QOH item = pdf.getRoot().getKey("/Outlines").getKey("/First");
    int outlined = 0;
    for (int guard = 0; item.isDictionary() && guard < 1000; ++guard, item = item.getKey("/Next")) {
        QOH dest = item.getKey("/Dest");
        if (!dest.isArray() && item.getKey("/A").isDictionary())
            dest = item.getKey("/A").getKey("/D");
        if (dest.isArray()) {
            EXPECT_TRUE(tree.count(dest.getArrayItem(0).getObjGen()));
            ++outlined;
        }
    }
    // The named destinations too.
    QOH names = pdf.getRoot().getKey("/Names");
    int named = 0;
    std::vector<QOH> todo;
    if (names.isDictionary() && names.getKey("/Dests").isDictionary())
        todo.push_back(names.getKey("/Dests"));
    while (!todo.empty()) {
        QOH n = todo.back();
        todo.pop_back();
        if (n.getKey("/Kids").isArray())
            for (auto& k : n.getKey("/Kids").aitems())
                todo.push_back(k);
        if (!n.getKey("/Names").isArray())
            continue;
        for (int i = 1; i < n.getKey("/Names").getArrayNItems(); i += 2) {
            QOH d = n.getKey("/Names").getArrayItem(i);
            if (d.isDictionary())
                d = d.getKey("/D");
            if (d.isArray() && d.getArrayItem(0).isIndirect()) {
                EXPECT_TRUE(tree.count(d.getArrayItem(0).getObjGen()));
                ++named;
            }
        }
    }
    EXPECT_GT(outlined + named, 0);
}

INSTANTIATE_TEST_SUITE_P(Jonah, Imposed, ::testing::Values(UpCase{4, "400mm, 560mm"}, UpCase{8, "560mm, 800mm"}),
                         [](const auto& info) { return std::to_string(info.param.perSide) + "up"; });

// An imposition that cannot be done is refused with the settings, before
// anything is printed; the earlier PDF stays as it was.
TEST(FinishedPrint, ImpossibleImpositionIsRefusedAndKeepsThePdf)
{
    Tree t(false);
    t.print({});
    const auto before = fs::last_write_time(t.pdf());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"fcb_pagesPerSpread=3"}, "'3' is not one of 1, 2, 4, 8"},
        {{"fcb_pagesPerSpread=4", "ecb_sheetSize=210mm"}, "'210mm' is no size"}};
    for (const auto& [defs, reason] : cases) {
        const auto r = qs::testing::printProject(t.tmp.path, t.root, {"-b", "JON"}, defs);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(reason), std::string::npos) << r.output;
        EXPECT_EQ(fs::last_write_time(t.pdf()), before);
    }
}

// A disk that fills while the finished PDF is written ends the print with
// the finishing status and the reason, and the previous PDFs stay: the
// finished one is never replaced by one cut short, nor the delivered one by
// the unfinished pages. A limit on the size of a file stands in for the full
// disk: the finished file, the largest the print writes, cannot be written
// whole, and its last writes fail (EFBIG) as they would on a full disk.
TEST(FinishedPrint, AFullDiskWhileFinishingKeepsThePreviousPdfs)
{
    Tree t(false);
    const std::vector<std::string> defs{"fcb_outputFormat=CMYK", "c_inclSettingsInPDF=True"};
    t.print(defs);
    const fs::path cmyk = t.pdf("_cmyk");
    std::uintmax_t others = 0;
    for (const fs::path& dir : {t.printdir, t.tmp.path / "home"})
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path() != cmyk)
                others = std::max(others, e.file_size());
    const std::uintmax_t finished = fs::file_size(cmyk);
    if (finished < others + 2048)
        GTEST_SKIP() << "the finished PDF (" << finished << " bytes) is not the largest file of the print (" << others
                     << " bytes)";
    for (const auto& f : {t.pdf(), cmyk})
        std::ofstream(f, std::ios::binary) << "previous";

    const std::string limit = std::to_string((finished + others) / 2);
    const auto r =
        qs::testing::printProject(t.tmp.path, t.root, {"-R", "1", "-b", "JON"}, defs, "BSB",
                                  {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + limit + " \"$@\"", "sh"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("The finished PDF could not be written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
    for (const auto& f : {t.pdf(), cmyk}) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_TRUE(ss.str() == "previous") << f << " was replaced (" << ss.str().size() << " bytes)";
    }
    for (const auto& e : fs::directory_iterator(t.printdir))
        EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary file is left: " << e.path();
}

TEST(FinishedPrint, DifferenceMarksThePageOfTheChangedVerse)
{
    Tree t(false); // black text only: the colours in the result are the changes
    t.print({});
    const fs::path base = t.tmp.path / "base.pdf";
    fs::copy_file(t.pdf(), base);
    // One verse changes, in a way that keeps its line lengths.
    t.replaceInBook("\\v 3 This time Jonah got up", "\\v 3 This time JONAH got up");
    const std::string out = t.print({}, {"-F", base.string(), "--diffdpi", "36"});
    const fs::path diff = t.pdf("_diff");
    ASSERT_TRUE(fs::exists(diff)) << out;
    EXPECT_GE(pageCount(diff), 1);

    // Which page holds verse 3:3, and which pages' text changed (the
    // verse's paragraph may run on to the next page).
    const int pages = pageCount(t.pdf());
    int versePage = -1;
    std::vector<int> changed;
    const auto pageText = [](const fs::path& pdf, int p) {
        return qs::call({"pdftotext", "-f", std::to_string(p), "-l", std::to_string(p), pdf.string(), "-"}).output;
    };
    for (int p = 1; p <= pages; ++p) {
        const auto text = pageText(t.pdf(), p);
        if (versePage < 0 && text.find("JONAH") != std::string::npos)
            versePage = p - 1;
        if (text != pageText(base, p))
            changed.push_back(p - 1);
    }
    ASSERT_GE(versePage, 0);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), versePage);
    // All pages in the result: only the pages the change reaches carry the
    // colours.
    const fs::path all = t.tmp.path / "all_diff.pdf";
    qs::DiffSettings s;
    s.onlydiffs = false;
    s.dpi = 36;
    const auto r = qs::createDiff(t.pdf(), base, all, {}, s);
    ASSERT_TRUE(std::holds_alternative<fs::path>(r));
    std::vector<int> marked;
    int index = 0;
    qs::pdfimages(all, 36, [&](qs::RgbImage&& img) {
        int coloured = 0;
        for (std::size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
            const int r = img.rgb[i], g = img.rgb[i + 1], b = img.rgb[i + 2];
            if (std::abs(r - b) > 80 && g < std::max(r, b) - 60)
                ++coloured;
        }
        if (coloured > 3)
            marked.push_back(index);
        ++index;
        return true;
    });
    EXPECT_EQ(index, pages);
    EXPECT_EQ(marked, changed);

    // Against itself nothing differs: the old difference file goes.
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.pdf(), all, {}, s)), qs::kDiffNone);
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.tmp.path / "none.pdf", all, {}, s)), qs::kDiffNoBase);

    // A print against a base that is not there ends with 2 and says so; it
    // found no differences, for it compared nothing.
    const fs::path gone = t.tmp.path / "gone.pdf";
    const auto missing =
        qs::testing::printProject(t.tmp.path, t.root, {"-R", "1", "-b", "JON", "-F", gone.string()}, {});
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_EQ(missing.output.find("No differences found"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("its base PDF does not exist"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find(gone.string()), std::string::npos) << missing.output;
}

// A one-page PDF of the size given, with a line on it.
void blankPdf(const fs::path& file, int w, int h)
{
    QPDF pdf;
    pdf.emptyPDF();
    QOH page = pdf.makeIndirectObject(
        QOH::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>"));
    page.replaceKey("/Contents", QOH::newStream(&pdf, std::string("0 0 m 100 100 l S")));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter w2(pdf, file.c_str());
    w2.write();
}

// A difference that cannot be made (a base of smaller or larger pages, one
// that is no PDF, one that is not there) ends the print with 2 and says so,
// and the difference PDF of an earlier comparison is gone: beside the new
// PDF it would pass for this one's.
TEST(FinishedPrint, AFailedDifferenceLeavesNoEarlierOne)
{
    Tree t(false);
    t.print({});
    const fs::path base = t.tmp.path / "base.pdf";
    fs::copy_file(t.pdf(), base);
    t.replaceInBook("\\v 3 This time Jonah got up", "\\v 3 This time JONAH got up");
    t.print({}, {"-F", base.string(), "--diffdpi", "36"});
    const fs::path diff = t.pdf("_diff"), earlier = t.tmp.path / "earlier_diff.pdf";
    ASSERT_TRUE(fs::exists(diff));
    fs::copy_file(diff, earlier);
    blankPdf(t.tmp.path / "small.pdf", 200, 300);
    blankPdf(t.tmp.path / "large.pdf", 595, 842);
    std::ofstream(t.tmp.path / "nopdf.pdf") << "not a PDF\n";
    const std::vector<std::pair<std::string, std::string>> bases{{"small.pdf", "Page sizes differ"},
                                                                 {"large.pdf", "Page sizes differ"},
                                                                 {"nopdf.pdf", "could not be read"},
                                                                 {"gone.pdf", "its base PDF does not exist"}};
    for (const auto& [name, why] : bases) {
        SCOPED_TRACE(name);
        fs::copy_file(earlier, diff, fs::copy_options::overwrite_existing);
        const auto r = qs::testing::printProject(
            t.tmp.path, t.root, {"-R", "1", "-b", "JON", "-F", (t.tmp.path / name).string(), "--diffdpi", "36"}, {});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(why), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("The earlier difference PDF was removed: " + diff.string()), std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(diff));
        EXPECT_TRUE(fs::exists(t.pdf()));
    }
    // The difference never removes the PDFs it compares, whatever it is
    // told to write.
    qs::DiffSettings s;
    s.dpi = 36;
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.tmp.path / "gone.pdf", t.pdf(), {}, s)), qs::kDiffNoBase);
    EXPECT_EQ(std::get<int>(qs::createDiff(t.pdf(), t.tmp.path / "small.pdf", t.tmp.path / "small.pdf", {}, s)),
              qs::kDiffPageSizes);
    EXPECT_TRUE(fs::exists(t.pdf()));
    EXPECT_TRUE(fs::exists(t.tmp.path / "small.pdf"));
}

} // namespace
