#include "layout/pdf/fixcol.h"

#include "pdffixture.h"

#include <random>

using namespace qs::testing;

namespace {

std::string raw(QPDFObjectHandle s)
{
    auto b = s.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string decoded(QPDFObjectHandle s)
{
    auto b = s.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

} // namespace

TEST(Compress, StreamsByFilterAndGain)
{
    QPDF pdf;
    pdf.emptyPDF();
    const std::string text(2000, 'a');
    std::string noise(100 * 1024, '\0');
    std::mt19937 gen(7);
    for (auto& c : noise)
        c = static_cast<char>(gen());

    auto plain = QPDFObjectHandle::newStream(&pdf, text);
    plain.getDict().replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    plain.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    auto random = QPDFObjectHandle::newStream(&pdf, noise);
    random.getDict().replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    auto filtered = QPDFObjectHandle::newStream(&pdf, "0123456789");
    filtered.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/ASCIIHexDecode"));
    auto emptyFilter = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta/>");
    emptyFilter.getDict().replaceKey("/Filter", QPDFObjectHandle::newArray());
    auto dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());

    qs::compress({plain, random, filtered, emptyFilter, dict});

    EXPECT_EQ(plain.getDict().getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_FALSE(plain.getDict().hasKey("/Binary"));
    EXPECT_FALSE(plain.getDict().hasKey("/DecodeParms"));
    EXPECT_LT(raw(plain).size(), 100u);
    EXPECT_EQ(decoded(plain), text);

    // Compression would make it longer by 30 bytes or more: kept as it is.
    EXPECT_FALSE(random.getDict().hasKey("/Filter"));
    EXPECT_TRUE(random.getDict().getKey("/Binary").getBoolValue());
    EXPECT_EQ(raw(random), noise);

    EXPECT_EQ(filtered.getDict().getKey("/Filter").getName(), "/ASCIIHexDecode");
    EXPECT_EQ(raw(filtered), "0123456789");
    EXPECT_FALSE(emptyFilter.getDict().hasKey("/Filter"));
    EXPECT_EQ(raw(emptyFilter), "<x:xmpmeta/>");
}

TEST(Outpdf, RewritesTheFileItReadsWithMetadataUncompressed)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    const auto file = dir / "book.pdf";
    makeFixturePdf(file, {.pages = {"", "", ""}, .group = 2});
    const auto before = fs::status(file).permissions();

    {
        qs::PdfDoc doc = qs::readpdf(file);
        qs::outpdf(*doc, file); // over the file that doc still reads from
    }
    expectQpdfCheckPasses(file);
    EXPECT_EQ(pageNumbers(file), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(fs::status(file).permissions(), before);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"book.pdf"}); // no temporary file left behind

    QPDF pdf;
    pdf.processFile(file.c_str());
    auto page = pdf.getAllPages()[1];
    EXPECT_EQ(page.getKey("/Contents").getDict().getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_EQ(decoded(page.getKey("/Contents")), "0 0 m 20 100 l S % page 2");
    auto md = pdf.getRoot().getKey("/Metadata");
    EXPECT_FALSE(md.getDict().hasKey("/Filter"));
    EXPECT_NE(raw(md).find("xmpmeta"), std::string::npos);
}

TEST(Outpdf, FailureLeavesTheTargetAlone)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "a.pdf", {.pages = {""}});
    qs::PdfDoc doc = qs::readpdf(dir / "a.pdf");
    EXPECT_THROW(qs::outpdf(*doc, dir / "missing" / "b.pdf"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}
