/*
 * Checks how annotation rectangles, one for each line of text, become finished highlights and
 * background fills. Records read from a .parlocs file give the exact start and end of a marked
 * passage, and these trim the first and last rectangle that share a /Ref. Highlights merge into
 * one annotation with a quadrilateral per line, while backgrounds turn into a path drawn in the
 * page content. The tests cover the parsing of records, a mixed page written out and read back,
 * and a page that loses its whole annotation list.
 */
#include "layout/pdf/highlights.h"

#include "layout/pdf/fixcol.h"
#include "pdffixture.h"
#include "services/files/fileio.h"

using namespace qs::testing;

namespace {

// Converts points to TeX's scaled points, 65536 to the point: 110 gives "7208960sp". A fraction of
// a scaled point is cut off.
std::string sp(double pt)
{
    return std::to_string(static_cast<long long>(pt * 65536)) + "sp";
}

std::string contentText(QPDFObjectHandle s)
{
    auto b = s.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

} // namespace

TEST(AnnotRecords, StartSetsBothEndsEndOnlyTheEnd)
{
    // Five lines leave two records. The \parlocs line is skipped, and "bad" is dropped because its
    // x is not a number. The coordinates of "lonely" have no unit and still count as scaled
    // points, so 131072 reads as 2.
    const auto recs = qs::readAnnotRecords("\\startannot{a}{" + sp(110) + "}{" + sp(505) +
                                           "}{1}\n"
                                           "\\parlocs{whatever}\n"
                                           "\\endannot{a}{" +
                                           sp(180) + "}{" + sp(494) +
                                           "}{2}\n"
                                           "\\endannot{lonely}{65536}{131072}{3}\n"
                                           "\\startannot{bad}{x}{1}{1}\n");
    // Stops the test here if a record is missing, before at() would throw.
    ASSERT_EQ(recs.size(), 2u);
    const auto& a = recs.at("a");
    ASSERT_TRUE(a.start && a.end);
    EXPECT_DOUBLE_EQ(a.start->x, 110);
    EXPECT_DOUBLE_EQ(a.start->y, 505);
    EXPECT_EQ(a.start->page, 1);
    EXPECT_DOUBLE_EQ(a.end->x, 180);
    EXPECT_EQ(a.end->page, 2);
    const auto& lonely = recs.at("lonely");
    EXPECT_FALSE(lonely.start);
    ASSERT_TRUE(lonely.end);
    EXPECT_DOUBLE_EQ(lonely.end->y, 2);
}

TEST(FixHighlights, LinesMergeIntoHighlightsAndSteppedFills)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "in.pdf", {.pages = {"", ""}, .outlinesAndNames = false, .metadata = false});
    qs::PdfDoc pdf = qs::readpdf(dir / "in.pdf");
    auto pages = pdf->getAllPages();
    auto annot = [&](const std::string& text) { return pdf->makeIndirectObject(QPDFObjectHandle::parse(text)); };
    // Two highlight lines share (a) and three background lines share (b), with other annotations
    // between them. Only the first line of (b) carries the colour and margin for the group. Its
    // last rectangle has its x values reversed, 150 before 72, and must be put in order.
    pages[0].replaceKey(
        "/Annots",
        QPDFObjectHandle::newArray({
            annot("<< /Type /Annot /Subtype /Highlight /Ref (a) /Rect [100 500 300 512] >>"),
            annot("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >>"),
            annot("<< /Type /Annot /Subtype /Highlight /Rect [1 1 2 2] >>"),
            annot("<< /Type /Annot /Subtype /Highlight /Ref (a) /Rect [72 488 200 500] >>"),
            annot("<< /Type /Annot /Subtype /Highlight /Rect [1 1 2 2] /QuadPoints [1 1 2 1 1 2 2 2] >>"),
            annot("<< /Type /Annot /Subtype /Background /Ref (b) /Margin 2 /C [1 0.5 0] /Rect [72 400 300 412] >>"),
            annot("<< /Type /Annot /Subtype /Background /Ref (b) /Rect [72 388 250 400] >>"),
            annot("<< /Type /Annot /Subtype /Background /Ref (b) /Rect [150 376 72 388] >>"),
        }));
    // The highlight's start record lies on page 1: on page 2 its first line
    // keeps its own left edge.
    pages[1].replaceKey(
        "/Annots",
        QPDFObjectHandle::newArray({annot("<< /Type /Annot /Subtype /Highlight /Ref (a) /Rect [50 600 90 610] >>")}));
    // The start (110, 505) falls within the first line, y 500 to 512, and moves its left edge from
    // 100 to 110. The end (180, 494) falls within the second, y 488 to 500, and moves its right
    // edge from 200 to 180.
    qs::writeFileAtomic(dir / "job.parlocs", "\\startannot{a}{" + sp(110) + "}{" + sp(505) + "}{1}\n\\endannot{a}{" +
                                                 sp(180) + "}{" + sp(494) + "}{1}\n");

    qs::fixhighlights(*pdf, dir / "job.parlocs");
    qs::outpdf(*pdf, dir / "out.pdf");
    expectQpdfCheckPasses(dir / "out.pdf");

    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    auto p1 = out.getAllPages()[0];
    auto annots = p1.getKey("/Annots");
    // Eight become three: the merged highlight, the link, and the highlight that already had
    // /QuadPoints. The one with neither /Ref nor /QuadPoints is dropped, and the backgrounds move
    // into the content.
    ASSERT_EQ(annots.getArrayNItems(), 3);
    auto hl = annots.getArrayItem(0);
    // Each line gives four corners in the order bottom left, bottom right, top left, top right.
    EXPECT_EQ(hl.getKey("/QuadPoints").unparse(), "[ 110 500 300 500 110 512 300 512 72 488 180 488 72 500 180 500 ]");
    EXPECT_EQ(hl.getKey("/Rect").unparse(), "[ 72 488 300 512 ]");
    EXPECT_FALSE(hl.hasKey("/Ref"));
    EXPECT_EQ(annots.getArrayItem(1).getKey("/Subtype").getName(), "/Link");
    EXPECT_EQ(annots.getArrayItem(2).getKey("/QuadPoints").unparse(), "[ 1 1 2 1 1 2 2 2 ]");

    auto contents = p1.getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // The fill comes first in the array, so the page's own content is painted over it.
    ASSERT_EQ(contents.getArrayNItems(), 2);
    // One outline runs down the stepped right side and back up the left. The margin of 2 widens
    // only x: right edges 300, 250 and 150 become 302, 252 and 152, and left edge 72 becomes 70.
    // The q and Q keep the colour from reaching the content that follows.
    EXPECT_EQ(contentText(contents.getArrayItem(0)), "q\n1 0.5 0 rg\n302 412 m\n302 400 l\n252 400 l\n252 388 l\n"
                                                     "152 388 l\n152 376 l\n70 376 l\n70 412 l\nh f\nQ\n");
    EXPECT_EQ(contentText(contents.getArrayItem(1)), "0 0 m 10 100 l S % page 1");

    auto p2 = out.getAllPages()[1];
    EXPECT_EQ(p2.getKey("/Annots").getArrayItem(0).getKey("/QuadPoints").unparse(), "[ 50 600 90 600 50 610 90 610 ]");
    EXPECT_TRUE(p2.getKey("/Contents").isStream()); // no fill, content untouched
}

TEST(FixHighlights, AllAnnotationsMergedAwayRemovesAnnots)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "in.pdf", {.pages = {""}, .outlinesAndNames = false, .metadata = false});
    qs::PdfDoc pdf = qs::readpdf(dir / "in.pdf");
    auto page = pdf->getAllPages()[0];
    // Here /Ref is a number instead of a string, and the annotations are direct objects in the
    // array. Without /Margin the fill keeps the exact corners of the rectangle, 0 to 5.
    page.replaceKey("/Annots", QPDFObjectHandle::parse("[ << /Subtype /Background /Ref 7 /C [0 0 1] /Rect [0 0 5 5] >> "
                                                       "<< /Subtype /Highlight /Rect [0 0 1 1] >> ]"));
    qs::fixhighlights(*pdf, dir / "missing.parlocs"); // no records: the rectangles' own edges
    // The key itself goes, so no empty array remains. The handle shares its object with the
    // document, so the change shows without writing the file.
    EXPECT_FALSE(page.hasKey("/Annots"));
    auto contents = page.getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    EXPECT_EQ(contentText(contents.getArrayItem(0)), "q\n0 0 1 rg\n5 5 m\n5 0 l\n0 0 l\n0 5 l\nh f\nQ\n");
}
