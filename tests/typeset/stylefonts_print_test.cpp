// The fonts that the style sheets give markers (\FontName, with their
// features), printed through the program itself and measured on the page:
// a marker's text is set in its family, the body's text in the body font,
// and a family that is not installed is named and left to the body font.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "inkstave/text.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using qs::testing::TempDir;

namespace {

// The width of a word's letters, each: a monospaced family gives every
// word of a line the same.
double perLetter(const qs::testing::WordBox& w)
{
    return (w.xMax - w.xMin) / static_cast<double>(inkstave::cpLength(w.text));
}

// The words of the first line that holds `word` (on its page, at its height,
// in its column: the other column's lines stand on the same grid).
std::vector<qs::testing::WordBox> lineOf(const std::vector<qs::testing::WordBox>& words, const std::string& word,
                                         double pageWidth)
{
    std::vector<qs::testing::WordBox> out;
    const auto it = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text == word; });
    if (it == words.end())
        return out;
    const bool left = it->xMax < pageWidth / 2;
    for (const auto& w : words)
        if (w.page == it->page && std::abs(w.yMax - it->yMax) < 0.5 && (w.xMax < pageWidth / 2) == left)
            out.push_back(w);
    return out;
}

// Whether the letters of these words are all as wide (within 2 %): true of
// a monospaced family, not of the body's serif.
bool evenLetters(const std::vector<qs::testing::WordBox>& words)
{
    if (words.size() < 2)
        return false;
    double lo = 1e9, hi = 0;
    for (const auto& w : words) {
        lo = std::min(lo, perLetter(w));
        hi = std::max(hi, perLetter(w));
    }
    return hi / lo < 1.02;
}

} // namespace

TEST(StyleFontsPrint, AStylesFontNameSetsItsMarkersTextInThatFamily)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    const fs::path cfg = tree / "BSB/shared/quireset/Default";
    // A heading style (bold) and a character style in a monospaced family,
    // the references under the headings in a family that is not installed;
    // "great city" is marked as a word of the glossary (\w).
    tmp.write(cfg / "quireset.sty", "\\Marker s1\n\\FontName DejaVu Sans Mono\n\n"
                                    "\\Marker w\n\\FontName DejaVu Sans Mono\n\\ztexFontFeatures :language=en\n\n"
                                    "\\Marker r\n\\FontName Gentium Plus\n");
    tmp.write(cfg / "changes.txt", "'great city' > '\\\\w great city\\\\w*'\n");
    const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, {"c_useProofsheetChanges=True"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("marker r: \\FontName 'Gentium Plus' names a font that is not installed; its text keeps "
                            "its earlier font (the body font"),
              std::string::npos)
        << r.output;
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    const std::string fonts = qs::call({"pdffonts", pdf.string()}).output;
    // the heading's bold face of the family, the marked words' regular one
    EXPECT_NE(fonts.find("DejaVuSansMono-Bold "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSansMono "), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("Gentium"), std::string::npos) << fonts;

    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    const auto heading = lineOf(words, "Flees", width); // "Jonah Flees from the LORD"
    ASSERT_GE(heading.size(), 4u);
    EXPECT_TRUE(evenLetters(heading)) << "the heading is not monospaced";
    std::vector<qs::testing::WordBox> greatCity;
    for (const auto& w : words)
        if ((w.text == "great" || w.text == "city") && greatCity.size() < 2)
            greatCity.push_back(w);
    ASSERT_EQ(greatCity.size(), 2u);
    EXPECT_TRUE(evenLetters(greatCity)) << "the marked words are not monospaced";
    // The body's words keep the body's serif.
    EXPECT_FALSE(evenLetters(lineOf(words, "Amittai,", width))) << "the body is monospaced";
}
