// How far a page border's art reaches into the margins, measured on the
// border drawn at the page's size.
#include "layout/pdf/borderinsets.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using qs::BorderFrame;
using qs::measureBorderInsets;

namespace {

// A one-page PDF of w x h points whose page draws content.
void writePdf(const fs::path& file, int w, int h, const std::string& content)
{
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offs;
    auto obj = [&](const std::string& body) {
        offs.push_back(out.size());
        out += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
        "] /Contents 4 0 R >>");
    obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const std::size_t xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f \n";
    for (auto o : offs) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(file, std::ios::binary) << out;
}

} // namespace

TEST(BorderInsets, TheDefaultBorderEndsAtItsInnerRule)
{
    // The data folder's border: a rule 18 pt in, a thin one 23 pt in (0.6 pt
    // wide) and diamonds at the corners, outside the text's width.
    const BorderFrame a5{419.53, 595.28, 34, 385.5, 47.9, 595.28 - 28.3};
    const auto in = measureBorderInsets(fs::path(QS_DATADIR) / "A5 page border.pdf", a5);
    ASSERT_TRUE(in);
    EXPECT_NEAR(in->top, 23.3, 0.6);
    EXPECT_NEAR(in->bottom, 23.3, 0.6);
    // Drawn on a page twice as tall, it reaches twice as far.
    BorderFrame tall = a5;
    tall.height *= 2;
    tall.textTop *= 2;
    tall.textBottom = tall.height - 60;
    const auto in2 = measureBorderInsets(fs::path(QS_DATADIR) / "A5 page border.pdf", tall);
    ASSERT_TRUE(in2);
    EXPECT_NEAR(in2->top, 46.6, 1.2);
}

TEST(BorderInsets, ArtOnlyWhereItIsCounts)
{
    qs::testing::TempDir tmp;
    // A band across the top 30 to 40 pt down, a mark in the corner that the
    // text's width does not reach, and art behind the text block itself.
    const fs::path pdf = tmp.path / "band.pdf";
    writePdf(pdf, 400, 600, "0 0 0 rg 0 560 400 10 re f 0 0 5 5 re f 100 200 50 50 re f");
    const auto in = measureBorderInsets(pdf, BorderFrame{400, 600, 40, 360, 60, 540});
    ASSERT_TRUE(in);
    EXPECT_NEAR(in->top, 40, 0.6);
    EXPECT_EQ(in->bottom, 0);
    // Not a PDF, or no page size: nothing to tell.
    std::ofstream(tmp.path / "not.pdf") << "text";
    EXPECT_FALSE(measureBorderInsets(tmp.path / "not.pdf", BorderFrame{400, 600, 40, 360, 60, 540}));
    EXPECT_FALSE(measureBorderInsets(pdf, BorderFrame{0, 600, 40, 360, 60, 540}));
}
