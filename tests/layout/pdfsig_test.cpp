// Imposition: page order on the sheets, sheet geometry, crop marks and the
// links that must still reach their pages.
#include "layout/pdf/fixcol.h"
#include "layout/pdf/pdfsig.h"
#include "pdffixture.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

using QOH = QPDFObjectHandle;
using qs::testing::TempDir;

// n pages of 200 x 300 points (or the media box given), page i drawing its
// number; a named destination "p<i>" per page, a link on page 1 to "p5" and
// one on page 2 going to page 6 directly, an outline entry to page 3.
qs::PdfDoc numberedPages(int n, const std::string& mediabox = "[0 0 200 300]")
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    std::vector<QOH> pages;
    for (int i = 1; i <= n; ++i) {
        QOH page = pdf->makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox " + mediabox + " >>"));
        page.replaceKey("/Contents",
                        QOH::newStream(pdf.get(), "BT /F1 24 Tf 80 150 Td (" + std::to_string(i) + ") Tj ET"));
        page.replaceKey("/Resources",
                        QOH::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
        QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
        pages.push_back(page);
    }
    std::vector<QOH> names;
    for (int i = 1; i <= n; ++i) {
        names.push_back(QOH::newString("p" + std::to_string(i)));
        names.push_back(QOH::newArray(
            {pages[i - 1], QOH::newName("/XYZ"), QOH::newInteger(10), QOH::newInteger(20), QOH::newNull()}));
    }
    QOH tree = QOH::newDictionary();
    tree.replaceKey("/Names", QOH::newArray(names));
    QOH dests = QOH::newDictionary();
    dests.replaceKey("/Dests", pdf->makeIndirectObject(tree));
    pdf->getRoot().replaceKey("/Names", dests);
    if (n >= 6) {
        pages[0].replaceKey("/Annots",
                            QOH::parse("[ << /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest (p5) >> ]"));
        QOH link = QOH::parse("<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /A << /S /GoTo >> >>");
        link.getKey("/A").replaceKey("/D", QOH::newArray({pages[5], QOH::newName("/Fit")}));
        pages[1].replaceKey("/Annots", QOH::newArray({pdf->makeIndirectObject(link)}));
        QOH outlines = pdf->makeIndirectObject(QOH::parse("<< /Type /Outlines /Count 1 >>"));
        QOH item = pdf->makeIndirectObject(QOH::parse("<< /Title (Three) >>"));
        item.replaceKey("/Parent", outlines);
        item.replaceKey("/Dest", QOH::newArray({pages[2], QOH::newName("/Fit")}));
        outlines.replaceKey("/First", item);
        outlines.replaceKey("/Last", item);
        pdf->getRoot().replaceKey("/Outlines", outlines);
    }
    return pdf;
}

std::vector<QOH> sheetsOf(const qs::PdfDoc& pdf)
{
    std::vector<QOH> out;
    for (auto& p : QPDFPageDocumentHelper(*pdf).getAllPages())
        out.push_back(p.getObjectHandle());
    return out;
}

// The source pages placed on each sheet side, in ascending order.
std::vector<std::vector<int>> placedPages(const qs::PdfDoc& pdf)
{
    std::vector<std::vector<int>> out;
    for (auto& s : sheetsOf(pdf)) {
        std::vector<int> nums;
        for (const auto& k : s.getKey("/Resources").getKey("/XObject").getKeys())
            nums.push_back(std::stoi(k.substr(2)));
        std::sort(nums.begin(), nums.end());
        out.push_back(nums);
    }
    return out;
}

// The sheet side that holds source page n (from 1), or -1.
int sideOf(const qs::PdfDoc& pdf, int n)
{
    const auto placed = placedPages(pdf);
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (std::count(placed[i].begin(), placed[i].end(), n))
            return static_cast<int>(i);
    return -1;
}

int sideOfObject(const qs::PdfDoc& pdf, QOH page)
{
    const auto sheets = sheetsOf(pdf);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].getObjGen() == page.getObjGen())
            return static_cast<int>(i);
    return -1;
}

qs::SignatureSettings settings(int perSide, double w, double h)
{
    qs::SignatureSettings s;
    s.pgsperspread = perSide;
    s.sheetwidth = w;
    s.sheetheight = h;
    return s;
}

TEST(PageOrder, SignaturesGiveTheBookInOrder)
{
    // 8 pages, 2 to a side, one signature: sheet one carries 1 and 8 on the
    // front and 2 and 7 on the back, sheet two 3 and 6, then 4 and 5.
    std::vector<int> page(8);
    for (int i = 0; i < 8; ++i)
        page[i] = qs::pagenum(i, 8, 2, 0, false, true).page;
    EXPECT_EQ(page, (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0}));
    // One sheet per signature: 1, 4 | 2, 3 | 5, 8 | 6, 7.
    for (int i = 0; i < 8; ++i)
        page[i] = qs::pagenum(i, 8, 2, 1, false, true).page;
    EXPECT_EQ(page, (std::vector<int>{0, 1, 1, 0, 2, 3, 3, 2}));
    // Right to left: page 1 goes where page 8 would.
    EXPECT_EQ(qs::pagenum(0, 8, 2, 0, true, true).cell, 3);
}

TEST(Imposition, FourUpSheetsInOrderWithMarksAndLinks)
{
    TempDir tmp;
    auto s = settings(4, 2 * 200 + 80, 2 * 300 + 80);
    s.cropmarks = true;
    s.sheetsinsigntr = 2;
    auto pdf = qs::make_signatures(numberedPages(16), s);
    // 16 pages, 8 to a sheet: two sheets, four sides.
    const auto placed = placedPages(pdf);
    ASSERT_EQ(placed.size(), 4u);
    // Cutting first: the front of sheet one has pages 1, 8, 9 and 16.
    EXPECT_EQ(placed[0], (std::vector<int>{1, 8, 9, 16}));
    for (const auto& side : placed)
        EXPECT_EQ(side.size(), 4u);
    // Sheets are the sheet size, not turned for 4 to a side.
    auto sheet = sheetsOf(pdf).front();
    EXPECT_EQ(sheet.getKey("/MediaBox").unparse(), "[ 0.00 0.00 480.00 680.00 ]");
    EXPECT_EQ(sheet.getKey("/TrimBox").unparse(), "[ 0.00 0.00 480.00 680.00 ]"); // PDF/X asks every page for one
    EXPECT_EQ(sheet.getKey("/Rotate").getIntValue(), 0);
    // Two crop marks at each page's trimmed corners.
    auto data = sheet.getKey("/Contents").getStreamData(qpdf_dl_generalized);
    const std::string c(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    int marks = 0;
    for (auto at = c.find("-0.70 0.00 m"); at != std::string::npos; at = c.find("-0.70 0.00 m", at + 1))
        ++marks;
    EXPECT_EQ(marks, 8);
    EXPECT_NE(c.find("0.01 w"), std::string::npos); // 18 pt marks: line width 0.1/18

    // Named destinations, links and the outline reach the sheet of their page.
    QOH names = pdf->getRoot().getKey("/Names").getKey("/Dests").getKey("/Names");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sideOfObject(pdf, names.getArrayItem(2 * i + 1).getArrayItem(0)), sideOf(pdf, i + 1)) << i;
    const int side1 = sideOf(pdf, 1), side2 = sideOf(pdf, 2);
    QOH links1 = sheetsOf(pdf)[side1].getKey("/Annots");
    ASSERT_TRUE(links1.isArray());
    EXPECT_EQ(links1.getArrayItem(0).getKey("/Dest").getStringValue(), "p5");
    bool found = false;
    for (auto& a : sheetsOf(pdf)[side2].getKey("/Annots").aitems())
        if (a.getKey("/A").isDictionary())
            found = sideOfObject(pdf, a.getKey("/A").getKey("/D").getArrayItem(0)) == sideOf(pdf, 6);
    EXPECT_TRUE(found);
    QOH outline = pdf->getRoot().getKey("/Outlines").getKey("/First");
    EXPECT_EQ(sideOfObject(pdf, outline.getKey("/Dest").getArrayItem(0)), sideOf(pdf, 3));

    const auto file = tmp.path / "4up.pdf";
    qs::outpdf(*pdf, file);
    const auto check = qs::call({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(Imposition, EightUpSheetsTurnAndHoldSixteenPages)
{
    TempDir tmp;
    // The sheet is turned: two pages across its width, four down its height.
    auto s = settings(8, 2 * 300 + 40, 4 * 200 + 40);
    s.cropmarks = true;
    auto pdf = qs::make_signatures(numberedPages(20), s);
    const auto placed = placedPages(pdf);
    // 20 pages, 16 to a sheet: two sheets; every page placed once.
    ASSERT_EQ(placed.size(), 4u);
    std::vector<int> all;
    for (const auto& side : placed)
        all.insert(all.end(), side.begin(), side.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(all[i], i + 1);
    EXPECT_EQ(sideOf(pdf, 1), 0);
    EXPECT_EQ(sheetsOf(pdf).front().getKey("/Rotate").getIntValue(), 90);
    QOH names = pdf->getRoot().getKey("/Names").getKey("/Dests").getKey("/Names");
    EXPECT_EQ(sideOfObject(pdf, names.getArrayItem(2 * 9 + 1).getArrayItem(0)), sideOf(pdf, 10));
    const auto file = tmp.path / "8up.pdf";
    qs::outpdf(*pdf, file);
    const auto check = qs::call({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.status, 0) << check.output;
    // Page 1 lies within the sheet.
    const auto text = qs::call({"pdftotext", "-f", "1", "-l", "1", file.string(), "-"}).output;
    EXPECT_NE(text.find('1'), std::string::npos);
}

TEST(Imposition, PagesThatFillTheirCellsExactlyAreImposedWithTrimBoxes)
{
    // A5 pages four to a side on A3: xdvipdfmx writes the page in three
    // decimals (148 x 210 mm), the finishing reads the sheet in millimetres;
    // the cells are the pages to within rounding, and no fold margin is set.
    const double mm = 72.0 / 25.4;
    auto s = settings(4, 297 * mm, 420 * mm);
    s.cropmarks = true;
    qs::PdfDoc pdf;
    ASSERT_NO_THROW(pdf = qs::make_signatures(numberedPages(8, "[0 0 419.528 595.276]"), s));
    ASSERT_EQ(sheetsOf(pdf).size(), 2u);
    // PDF/X asks every page for a trim box: a sheet's is the sheet.
    for (auto& sheet : sheetsOf(pdf))
        EXPECT_EQ(sheet.getKey("/TrimBox").unparse(), sheet.getKey("/MediaBox").unparse());
}

TEST(Imposition, FoldMarginThatDoesNotFitOverflows)
{
    auto s = settings(4, 420, 600); // margins 10 pt wide, 0 pt high
    s.foldmargin = 5 * 72 / 25.4;
    try {
        qs::make_signatures(numberedPages(4), s);
        FAIL() << "no overflow";
    } catch (const qs::SignatureOverflow& e) {
        EXPECT_STREQ(e.what(), "Margin (10.00 pt x 0.00 pt) less than folding margin 14.17 pt");
    }
    EXPECT_THROW(qs::make_signatures(numberedPages(4), settings(3, 400, 600)), qs::SignatureSettingsError);
}

} // namespace
