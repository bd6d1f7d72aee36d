// The standards a finished PDF claims, and transparency in it: what only
// looks transparent goes, what stays blends in the print's colour space, and
// a file claims PDF/X-1a or PDF/A-1b only when it keeps none.
#include "../core/tempdir.h"
#include "layout/detail/pdfclaims.h"
#include "layout/detail/transparency.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/procpdf.h"
#include "pdffixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;

namespace {

using QOH = QPDFObjectHandle;

// What an included page keeps of transparency.
enum class Kept { None, OpaqueLooks, Opacity, SoftMask };

QOH imageStream(QPDF& pdf, const std::string& data, const std::string& space, int w, int h)
{
    return qs::testing::imageObject(pdf, w, h, 8, space, data);
}

// A print as xdvipdfmx writes it for a PDF/X-1a format: RGB text, a trim box,
// an output intent for PDF/X and one for PDF/A (CMYK profiles), the claims
// in the document information and the metadata; and an included page (a
// form in a group over RGB) drawing an image and a square as kept says.
std::shared_ptr<QPDF> prepress(Kept kept, const std::string& level = "PDF/X-1a:2003")
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    const bool x4 = level == "PDF/X-4";
    // The square through a graphics state, the image with a soft mask of
    // two levels, of one (opaque) or of many.
    const std::string ca = kept == Kept::Opacity ? "0.5" : "1";
    std::string alpha(16, '\xFF');
    if (kept == Kept::OpaqueLooks)
        for (std::size_t i = 0; i < alpha.size(); i += 3)
            alpha[i] = '\0';
    if (kept == Kept::SoftMask)
        for (std::size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = static_cast<char>(i * 16);
    QOH image = imageStream(*pdf, std::string(48, '\x80'), "/DeviceRGB", 4, 4);
    if (kept != Kept::None)
        image.getDict().replaceKey("/SMask", imageStream(*pdf, alpha, "/DeviceGray", 4, 4));
    QOH form =
        QOH::newStream(pdf.get(), std::string("q /GS1 gs 0 0 1 rg 10 10 50 50 re f Q q 40 0 0 40 0 0 cm /Im1 Do Q"));
    form.getDict().replaceKey("/Type", QOH::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    form.getDict().replaceKey("/BBox", QOH::parse("[0 0 100 100]"));
    if (kept != Kept::None)
        form.getDict().replaceKey("/Group", QOH::parse("<< /S /Transparency /CS /DeviceRGB /I true >>"));
    QOH fres = QOH::parse("<< /ExtGState << /GS1 << /ca " + ca + " /CA " + ca + " >> >> >>");
    fres.replaceKey("/XObject", QOH::newDictionary());
    fres.getKey("/XObject").replaceKey("/Im1", image);
    form.getDict().replaceKey("/Resources", fres);
    QOH page =
        pdf->makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 200 300] /TrimBox [10 10 190 290] >>"));
    page.replaceKey("/Contents", QOH::newStream(pdf.get(), std::string("/Fm0 Do 1 0 0 rg 0 0 5 5 re f")));
    QOH res = QOH::newDictionary();
    res.replaceKey("/XObject", QOH::newDictionary());
    res.getKey("/XObject").replaceKey("/Fm0", form);
    page.replaceKey("/Resources", res);
    QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
    QOH profile = QOH::newStream(pdf.get(), std::string("cmyk profile"));
    profile.getDict().replaceKey("/N", QOH::newInteger(4));
    std::vector<QOH> intents;
    for (const char* s : {"/GTS_PDFX", "/GTS_PDFA1"}) {
        QOH i = QOH::parse(std::string("<< /Type /OutputIntent /S ") + s + " >>");
        i.replaceKey("/DestOutputProfile", profile);
        intents.push_back(i);
        if (x4)
            break;
    }
    pdf->getRoot().replaceKey("/OutputIntents", QOH::newArray(intents));
    QOH info = pdf->makeIndirectObject(QOH::newDictionary());
    info.replaceKey("/GTS_PDFXVersion", QOH::newString(level));
    if (!x4)
        info.replaceKey("/GTS_PDFXConformance", QOH::newString(level));
    pdf->getTrailer().replaceKey("/Info", info);
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n  <rdf:RDF>\n    <rdf:Description rdf:about=\"\">\n"
        "      <pdfxid:GTS_PDFXVersion>" +
        level + "</pdfxid:GTS_PDFXVersion>\n" +
        (x4 ? "" : "      <pdfaid:part>1</pdfaid:part>\n      <pdfaid:conformance>B</pdfaid:conformance>\n") +
        "    </rdf:Description>\n  </rdf:RDF>\n</x:xmpmeta>\n";
    QOH md = QOH::newStream(pdf.get(), xmp);
    md.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
    md.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
    pdf->getRoot().replaceKey("/Metadata", md);
    return pdf;
}

void write(QPDF& pdf, const fs::path& file, const std::string& version = "1.4")
{
    QPDFWriter w(pdf, file.c_str());
    w.setMinimumPDFVersion(version);
    w.write();
}

std::vector<std::string> claimNames(QPDF& pdf)
{
    std::vector<std::string> out;
    for (const auto& c : qs::pdfclaims::check(pdf))
        out.push_back(c.name);
    return out;
}

std::vector<std::string> claimsOf(const fs::path& file)
{
    QPDF pdf;
    pdf.processFile(file.c_str());
    return claimNames(pdf);
}

struct ClaimCase {
    const char* name;
    const char* format;
    Kept kept;
    bool keepsClaims;
    const char* level = "PDF/X-1a:2003";
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

class FinishedClaims : public ::testing::TestWithParam<ClaimCase> {};

// The finished file claims what the typeset file claimed when it meets it,
// else nothing, and says why; the delivered file, which holds the pages as
// typeset, claims no PDF/X-1a beside a finished one.
TEST_P(FinishedClaims, AreKeptOnlyWhenMet)
{
    const auto& c = GetParam();
    qs::testing::TempDir tmp;
    fs::create_directories(tmp.path / "Default");
    const fs::path tex = tmp.path / "Default/prj_Default_JHN_quir.tex", pdfName = tmp.path / "prj_Default_JHN_quir.pdf";
    auto pdf = prepress(c.kept, c.level);
    write(*pdf, tmp.path / "Default/prj_Default_JHN_quir.prepress.pdf",
          std::string(c.level) == "PDF/X-4" ? "1.6" : "1.4");
    std::vector<std::string> notices;
    qs::FinishSettings s;
    s.spotcolor = "rgb(0, 0, 255)";
    qs::FinishSteps steps;
    steps.colour = qs::fixpdffile;
    const auto res = qs::procpdf(
        tex, pdfName, c.format, [](auto&&...) {}, {}, s, steps, [&](const std::string& t) { notices.push_back(t); });
    ASSERT_TRUE(res.count(" Finished")) << (notices.empty() ? "" : notices.front());
    const fs::path finished = res.at(" Finished");
    const std::string all = [&] {
        std::string t;
        for (const auto& n : notices)
            t += n + "\n";
        return t;
    }();
    const std::string x1aOrX4 = c.level;
    if (c.keepsClaims) {
        const std::vector<std::string> want = x1aOrX4 == "PDF/X-4"
                                                  ? std::vector<std::string>{"PDF/X-4"}
                                                  : std::vector<std::string>{"PDF/X-1a:2003", "PDF/A-1b"};
        EXPECT_EQ(claimsOf(finished), want);
        EXPECT_EQ(all.find(finished.filename().string() + " claims no"), std::string::npos) << all;
    } else {
        EXPECT_TRUE(claimsOf(finished).empty());
        EXPECT_NE(all.find(finished.filename().string() + " claims no PDF/X-1a:2003 or PDF/A-1b"), std::string::npos)
            << all;
        EXPECT_NE(all.find("transparency ("), std::string::npos) << all;
    }
    if (x1aOrX4 != "PDF/X-4") {
        EXPECT_TRUE(claimsOf(pdfName).empty());
        EXPECT_NE(all.find("prj_Default_JHN_quir.pdf holds the pages as typeset"), std::string::npos) << all;
    }
    // Whatever stays transparent blends in the print's space.
    QPDF out;
    out.processFile(finished.c_str());
    const std::string blend = std::string(c.format) == "Gray" ? "/DeviceGray" : "/DeviceCMYK";
    int groups = 0;
    for (auto& u : qs::transparency::uses(out))
        groups += u.what.rfind("a transparency group", 0) == 0;
    for (QOH obj : out.getAllObjects())
        if (obj.isStream() && obj.getDict().getKey("/Group").isDictionary() &&
            obj.getDict().getKey("/Subtype").getName() == "/Form") {
            EXPECT_EQ(obj.getDict().getKey("/Group").getKey("/CS").getName(), blend);
            --groups;
        }
    EXPECT_EQ(groups, 0);
    EXPECT_EQ(qs::transparency::uses(out).empty(), c.kept == Kept::None || c.kept == Kept::OpaqueLooks);
}

INSTANTIATE_TEST_SUITE_P(Formats, FinishedClaims,
                         ::testing::Values(ClaimCase{"CmykOpaque", "CMYK", Kept::None, true},
                                           // A group of opaque content, an opaque soft mask and one
                                           // of two levels (a stencil mask now): nothing transparent.
                                           ClaimCase{"CmykLooksTransparent", "CMYK", Kept::OpaqueLooks, true},
                                           ClaimCase{"CmykOpacity", "CMYK", Kept::Opacity, false},
                                           ClaimCase{"CmykSoftMask", "CMYK", Kept::SoftMask, false},
                                           ClaimCase{"GrayOpacity", "Gray", Kept::Opacity, false},
                                           ClaimCase{"SpotSoftMask", "Spot", Kept::SoftMask, false},
                                           ClaimCase{"SpotLooksTransparent", "Spot", Kept::OpaqueLooks, true},
                                           // PDF/X-4 allows transparency.
                                           ClaimCase{"TransparentOpacity", "Transparent", Kept::Opacity, true,
                                                     "PDF/X-4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What else keeps a file from its claims, each named with its place.
TEST(Claims, WhatAFileDoesNotMeetIsNamed)
{
    struct Case {
        const char* what;
        std::function<void(QPDF&)> change;
        const char* reason; // in the PDF/X-1a claim's reasons
        const char* pdfaReason;
    };
    const std::vector<Case> cases{
        {"a font not embedded",
         [](QPDF& pdf) {
             QOH page = pdf.getAllPages().front();
             page.getKey("/Resources")
                 .replaceKey("/Font", QOH::parse("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"));
         },
         "the font Helvetica (page 1) is not embedded", "the font Helvetica"},
        {"no trim box", [](QPDF& pdf) { QOH(pdf.getAllPages().front()).removeKey("/TrimBox"); },
         "page 1 has no trim box", nullptr},
        {"an ICC-based image",
         [](QPDF& pdf) {
             QOH icc = QOH::newStream(&pdf, std::string("p"));
             icc.getDict().replaceKey("/N", QOH::newInteger(3));
             QOH img = imageStream(pdf, std::string(48, '\0'), "/DeviceGray", 4, 4);
             img.getDict().replaceKey("/ColorSpace", QOH::newArray({QOH::newName("/ICCBased"), icc}));
             QOH(pdf.getAllPages().front()).getKey("/Resources").getKey("/XObject").replaceKey("/Im9", img);
         },
         "ICC-based colour (image /Im9 of page 1)", nullptr},
        {"PDF 1.6", nullptr, "it is PDF 1.6, above 1.4", "above 1.4"},
        {"an attached file",
         [](QPDF& pdf) { pdf.getRoot().replaceKey("/Names", QOH::parse("<< /EmbeddedFiles << /Names [] >> >>")); },
         nullptr, "it has attached files"},
    };
    qs::testing::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pdf = prepress(Kept::None);
        // (its content in CMYK, as the colour step leaves it)
        qs::fixpdffile(pdf, "cmyk");
        for (auto& claim : qs::pdfclaims::check(*pdf)) {
            EXPECT_TRUE(claim.unmet.empty()) << claim.name << ": " << claim.unmet.front();
        }
        if (c.change) {
            c.change(*pdf);
        } else {
            write(*pdf, tmp.path / "v.pdf", "1.6");
            pdf = std::make_shared<QPDF>();
            pdf->processFile((tmp.path / "v.pdf").c_str());
        }
        auto claims = qs::pdfclaims::check(*pdf);
        ASSERT_EQ(claims.size(), 2u);
        auto holds = [](qs::pdfclaims::Claim& cl, const char* text) {
            for (const auto& r : cl.unmet)
                if (r.find(text) != std::string::npos)
                    return true;
            return false;
        };
        if (c.reason) {
            EXPECT_TRUE(holds(claims[0], c.reason)) << (claims[0].unmet.empty() ? "" : claims[0].unmet.front());
        } else {
            EXPECT_TRUE(claims[0].unmet.empty());
        }
        if (c.pdfaReason) {
            EXPECT_TRUE(holds(claims[1], c.pdfaReason)) << (claims[1].unmet.empty() ? "" : claims[1].unmet.front());
        }
        // Withdrawn, the claims are gone from the information and the
        // metadata alike.
        qs::pdfclaims::withdraw(*pdf, claims);
        EXPECT_TRUE(claimNames(*pdf).empty());
    }
}

// A luminosity soft mask blends in the print's space too: its group's
// content is converted with the page's, its group's space and its backdrop
// go to the target's.
TEST(Transparency, SoftMaskGroupsAndBackdropsFollowThePrint)
{
    for (auto [target, space, backdrop] :
         {std::tuple{"cmyk", "/DeviceCMYK", "[ 0 1 1 0 ]"}, std::tuple{"gray", "/DeviceGray", "[ 0.299 ]"}}) {
        SCOPED_TRACE(target);
        auto pdf = prepress(Kept::None);
        QOH g = QOH::newStream(pdf.get(), std::string("1 0 0 rg 0 0 10 10 re f"));
        g.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
        g.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
        g.getDict().replaceKey("/Group", QOH::parse("<< /S /Transparency /CS /DeviceRGB >>"));
        QOH gs = QOH::parse("<< /SMask << /S /Luminosity /BC [1 0 0] >> >>");
        gs.getKey("/SMask").replaceKey("/G", g);
        QOH page = pdf->getAllPages().front();
        page.getKey("/Resources").replaceKey("/ExtGState", QOH::newDictionary());
        page.getKey("/Resources").getKey("/ExtGState").replaceKey("/SM", gs);
        page.replaceKey("/Contents", QOH::newStream(pdf.get(), std::string("/SM gs /Fm0 Do")));
        qs::fixpdffile(pdf, target);
        auto b = g.getStreamData(qpdf_dl_generalized);
        const std::string content(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        EXPECT_EQ(content.find(" rg"), std::string::npos) << content;
        EXPECT_EQ(g.getDict().getKey("/Group").getKey("/CS").getName(), space);
        EXPECT_EQ(gs.getKey("/SMask").getKey("/BC").unparse(), backdrop);
        // The soft mask is transparency that stays: so does its group.
        EXPECT_FALSE(qs::transparency::uses(*pdf).empty());
    }
}

} // namespace
