// Books in scripts other than the Latin one, printed through the program
// itself (quireset -P) and measured on the page by their word boxes: a
// Chinese book breaks its lines inside the column, an Arabic one keeps its
// dropped chapter numbers inside their columns. QS_KEEP_PRINT=<file> keeps
// the PDF to look at.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;
using qs::testing::WordBox;
using qs::testing::wordBoxes;

namespace {

// The sample project with Jonah's file holding the given book instead.
fs::path projectWith(const TempDir& tmp, const std::string& usfm)
{
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    std::ofstream(prj / "32JONBSB.SFM", std::ios::binary) << usfm;
    return tree;
}

std::string bookOf(const std::string& verse, int chapters, int verses)
{
    std::string s = "\\id JON test\n\\h Jonah\n\\mt1 Jonah\n";
    for (int c = 1; c <= chapters; ++c) {
        s += "\\c " + std::to_string(c) + "\n\\p\n";
        for (int v = 1; v <= verses; ++v)
            s += "\\v " + std::to_string(v) + " " + verse + "\n";
    }
    return s;
}

// Prints Jonah's file holding the book with the settings; the PDF, empty
// when none was made (the program's output in output).
fs::path printBook(const TempDir& tmp, const std::string& usfm, const std::vector<std::string>& defines,
                   std::string& output)
{
    const fs::path tree = projectWith(tmp, usfm);
    output = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, defines).output;
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    if (!fs::exists(pdf))
        return {};
    if (const char* k = std::getenv("QS_KEEP_PRINT"))
        fs::copy_file(pdf, k, fs::copy_options::overwrite_existing);
    return pdf;
}

constexpr double kMm = 72.0 / 25.4;

TEST(ScriptPrint, ChineseBreaksInsideTheColumn)
{
    TempDir tmp;
    // John 14:6 (Chinese Union Version): no spaces to break at.
    std::string output;
    const fs::path pdf = printBook(tmp,
                                   bookOf("耶稣说：「我就是道路、真理、生命；若不藉着我，没有人能到父那里去。」"
                                          "耶稣说：「我就是道路、真理、生命。」",
                                          2, 8),
                                   {"bl_fontR=WenQuanYi Micro Hei||false|false", "fcb_script=Hans",
                                    "c_linebreakon=True", "t_linebreaklocale=zh", "c_hyphenate=False"},
                                   output);
    ASSERT_FALSE(pdf.empty()) << output;
    const std::string log = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
    EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << log;
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    ASSERT_GT(ws.size(), 20u);
    // The side margins are 12 mm: no word reaches into them.
    for (const auto& w : ws)
        EXPECT_LE(w.xMax, width - 12 * kMm + 1) << w.text << " on page " << w.page;
}

TEST(ScriptPrint, RightToLeftChapterNumbersStandInTheirColumns)
{
    TempDir tmp;
    // Genesis 1:1 (Van Dyck).
    std::string output;
    const fs::path pdf = printBook(tmp, bookOf("فِي الْبَدْءِ خَلَقَ اللهُ السَّمَاوَاتِ وَالأَرْضَ.", 2, 14),
                                   {"bl_fontR=Scheherazade||false|false", "fcb_textDirection=rtl", "fcb_script=Arab",
                                    "c_hyphenate=False", "c_doublecolumn=True"},
                                   output);
    ASSERT_FALSE(pdf.empty()) << output;
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    const double left = 12 * kMm, right = width - 12 * kMm, middle = width / 2;
    // The chapter numbers: the tall "1" and "2".
    std::vector<WordBox> numbers;
    for (const auto& w : ws)
        if ((w.text == "1" || w.text == "2") && w.yMax - w.yMin > 20)
            numbers.push_back(w);
    ASSERT_EQ(numbers.size(), 2u) << output;
    for (const auto& n : numbers) {
        // Inside the text block, and within one column.
        EXPECT_GE(n.xMin, left - 1) << n.text;
        EXPECT_LE(n.xMax, right + 1) << n.text;
        EXPECT_TRUE(n.xMax <= middle || n.xMin >= middle) << n.text;
        // Over no word of the lines beside it (the font's boxes are taller
        // than its lines: a line is beside the number by its middle).
        for (const auto& w : ws) {
            const double mid = (w.yMin + w.yMax) / 2;
            if (w.page == n.page && w.text != n.text && mid > n.yMin && mid < n.yMax) {
                EXPECT_TRUE(w.xMax <= n.xMin + 0.5 || w.xMin >= n.xMax - 0.5) << n.text << " over " << w.text;
            }
        }
    }
}

} // namespace
