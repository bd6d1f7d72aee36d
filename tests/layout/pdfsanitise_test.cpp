/*
 * Checks that marked pages are taken out of a PDF by category and that incomplete or damaged files
 * are repaired. The split tests write a fixture, load it with readpdf and let split_pages change
 * that document in memory while handing back the removed pages. Pages are told apart by the
 * /TestNo they got when built, which stays the same when their position changes. The sanitise test
 * goes from file to file, and results written to disk are also put through qpdf's own check.
 */
#include "layout/detail/pdfsanitise.h"

#include "layout/pdf/fixcol.h"
#include "pdffixture.h"

#include <fstream>

using namespace qs::testing;

namespace {

// Works on page handles in memory, so it can also read pages already taken out of the tree;
// pageNumbers needs a file.
std::vector<int> numbers(const std::vector<QPDFObjectHandle>& pages)
{
    std::vector<int> out;
    for (auto p : pages)
        out.push_back(p.getKey("/TestNo").getIntValueAsInt());
    return out;
}

} // namespace

TEST(SplitPages, CategoriesInOrderOfFirstPageAndTreeRepaired)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    // Groups of two: the second node holds only marked pages and must go.
    makeFixturePdf(dir / "in.pdf", {.pages = {"", "map", "cover", "cover", "", "map", ""}, .group = 2});
    qs::PdfDoc pdf = qs::readpdf(dir / "in.pdf");
    const auto split = qs::split_pages(*pdf);

    // Stops the test here on a wrong size, since the lines below index into split.
    ASSERT_EQ(split.size(), 2u);
    // Page 2 (map) comes before page 3 (cover), so map leads although cover sorts first by name.
    EXPECT_EQ(split[0].first, "map");
    EXPECT_EQ(numbers(split[0].second), (std::vector<int>{2, 6}));
    EXPECT_EQ(split[1].first, "cover");
    EXPECT_EQ(numbers(split[1].second), (std::vector<int>{3, 4}));
    EXPECT_EQ(numbers(pdf->getAllPages()), (std::vector<int>{1, 5, 7}));

    // Reads the raw tree, because getAllPages lists only leaves and would not show an empty node
    // left behind.
    QPDFObjectHandle root = pdf->getRoot().getKey("/Pages");
    // /Count is of leaf pages, 7 less the 4 taken; that the root also has 3 kids is a coincidence
    // of this layout.
    EXPECT_EQ(root.getKey("/Count").getIntValue(), 3);
    EXPECT_EQ(root.getKey("/Kids").getArrayNItems(), 3); // nodes of pages 1-2, 5-6 and 7; 3-4 gone
    // The first node held pages 1 and 2 and lost page 2, so its own count must drop from 2 to 1.
    EXPECT_EQ(root.getKey("/Kids").getArrayItem(0).getKey("/Count").getIntValue(), 1);

    qs::outpdf(*pdf, dir / "out.pdf");
    expectQpdfCheckPasses(dir / "out.pdf");
    EXPECT_EQ(pageNumbers(dir / "out.pdf"), (std::vector<int>{1, 5, 7}));
}

TEST(SplitPages, OnlyTakenCategoriesLeave)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "in.pdf", {.pages = {"cover", "", "map"}});
    qs::PdfDoc pdf = qs::readpdf(dir / "in.pdf");
    const auto split = qs::split_pages(*pdf, [](const std::string& c) { return c == "cover"; });
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].first, "cover");
    EXPECT_EQ(numbers(pdf->getAllPages()), (std::vector<int>{2, 3}));
    // Page 3 now stands at index 1 and keeps its mark, as the predicate turned its category down.
    EXPECT_EQ(qs::pageCategory(pdf->getAllPages()[1]), "map");
    EXPECT_EQ(qs::pageCategory(pdf->getAllPages()[0]), std::nullopt);
}

TEST(PageCategory, NeedsTheWholeChain)
{
    auto page = [](const std::string& pieceInfo) {
        return QPDFObjectHandle::parse("<< /Type /Page /PieceInfo " + pieceInfo + " >>");
    };
    EXPECT_EQ(qs::pageCategory(page("<< /quireset << /Private << /Insertion /cover >> >> >>")), "cover");
    EXPECT_EQ(qs::pageCategory(page("<< /quireset << /Private << >> >> >>")), std::nullopt);
    EXPECT_EQ(qs::pageCategory(page("<< /other << /Private << /Insertion /cover >> >> >>")), std::nullopt);
    // A PDF string in place of a name does not count as a category.
    EXPECT_EQ(qs::pageCategory(page("<< /quireset << /Private << /Insertion (cover) >> >> >>")), std::nullopt);
    EXPECT_EQ(qs::pageCategory(QPDFObjectHandle::parse("<< /Type /Page >>")), std::nullopt);
}

TEST(Sanitise, PagesWithoutContentGetAnEmptyStream)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    {
        // Built by hand because makeFixturePdf gives every page /Contents and /Resources, the two
        // keys that must be absent here.
        QPDF pdf;
        pdf.emptyPDF();
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>"));
        auto pages = pdf.getRoot().getKey("/Pages");
        pages.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        page.replaceKey("/Parent", pages);
        QPDFWriter w(pdf, (dir / "bare.pdf").c_str());
        w.write();
    }
    makeFixturePdf(dir / "whole.pdf", {.pages = {""}});

    EXPECT_TRUE(qs::sanitise(dir / "bare.pdf", dir / "fixed.pdf", false));
    expectQpdfCheckPasses(dir / "fixed.pdf");
    QPDF fixed;
    fixed.processFile((dir / "fixed.pdf").c_str());
    auto page = fixed.getAllPages()[0];
    EXPECT_TRUE(page.getKey("/Contents").isStream());
    EXPECT_TRUE(page.getKey("/Resources").isDictionary());

    // Nothing to repair: written only when forced.
    EXPECT_FALSE(qs::sanitise(dir / "whole.pdf", dir / "unforced.pdf", false));
    EXPECT_FALSE(fs::exists(dir / "unforced.pdf"));
    // The result tells whether something was repaired, not whether a file was written: a forced
    // copy still gives false.
    EXPECT_FALSE(qs::sanitise(dir / "whole.pdf", dir / "forced.pdf", true));
    EXPECT_TRUE(fs::exists(dir / "forced.pdf"));

    // A damaged file (no cross-reference table, a trailer without /Size) is
    // repaired into a sound one.
    std::ofstream(dir / "damaged.pdf") << "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                          "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                                          "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>> endobj\n"
                                          "trailer <</Root 1 0 R>>\n%%EOF\n";
    // The unnamed ofstream closes at the end of its statement, so the bytes are in the file before
    // it is read here.
    EXPECT_TRUE(qs::sanitise(dir / "damaged.pdf", dir / "undamaged.pdf", false));
    expectQpdfCheckPasses(dir / "undamaged.pdf");
}
