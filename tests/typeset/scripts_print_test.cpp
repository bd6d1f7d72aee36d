// Books in scripts other than the Latin one, printed through the program
// itself (quireset -P) and measured on the page by their word boxes: a
// Chinese book breaks its lines inside the column, an Arabic one keeps its
// dropped chapter numbers inside their columns; books with break points
// (tests/typeset/data/scripts: Jonah in Thai, Myanmar, Malayalam and
// Chinese, with notes, names and chapter labels) print their names and
// labels whole and their notes inside the page, and lines too wide are
// named in the print's summary; margin notes of right-to-left text (Jonah
// in Hebrew letters) stand on their lines. QS_KEEP_PRINT=<file> keeps the PDF to look
// at.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "inkstave/text.h"
#include "services/files/runner.h"
#include "services/unicode/ucd.h"
#include "typeset/texlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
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

// Prints Jonah's file holding the book with the settings (with contents, a
// front matter that holds the table of contents); the PDF, empty when none
// was made (the program's output in output).
fs::path printBook(const TempDir& tmp, const std::string& usfm, const std::vector<std::string>& defines,
                   std::string& output, bool contents = false)
{
    const fs::path tree = projectWith(tmp, usfm);
    if (contents) {
        const fs::path cfg = tree / "BSB/shared/quireset/Default";
        std::string c = readAll(cfg / "quireset.cfg");
        c.replace(c.find("[project]\n"), 10, "[project]\niffrontmatter = True\n");
        std::ofstream(cfg / "quireset.cfg", std::ios::binary) << c;
        std::ofstream(cfg / "FRTlocal.sfm", std::ios::binary) << "\\id FRT\n\\mt1 Contents\n\\ztoc|main\\*\n";
    }
    output = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, defines).output;
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_JON_quir.pdf";
    if (!fs::exists(pdf))
        return {};
    if (const char* k = std::getenv("QS_KEEP_PRINT"))
        fs::copy_file(pdf, k, fs::copy_options::overwrite_existing);
    return pdf;
}

constexpr double kMm = 72.0 / 25.4;

// A fixture book of tests/typeset/data/scripts.
std::string fixture(const std::string& name)
{
    return readAll(fs::path(QS_TESTDATA) / "scripts" / (name + ".usfm"));
}

// The settings that print a fixture: its font on all four faces and its
// script.
std::vector<std::string> scriptSettings(const std::string& font, const std::string& script,
                                        std::vector<std::string> more)
{
    std::vector<std::string> d{"bl_fontR=" + font + "||false|false",
                               "bl_fontB=" + font + "||true|false",
                               "bl_fontI=" + font + "||false|true",
                               "bl_fontBI=" + font + "||true|true",
                               "fcb_script=" + script,
                               "c_hyphenate=False"};
    d.insert(d.end(), more.begin(), more.end());
    return d;
}

// Text compared as read back from a page: without blanks, and with the
// marks over a letter in their canonical order (the text layer may give
// them in the order they are drawn).
std::string asReadBack(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return qs::normal_ucd(s, "NFD");
}

// The fixtures with their settings: the names the contents file holds
// (\toc1 and \toc2, whole and without break marks), and text that the
// page shows whole (blanks aside): the contents entry where the text reads
// back as printed, and the chapter labels.
struct ScriptBook {
    const char* name;
    std::vector<std::string> settings;
    std::vector<std::string> tocNames, onPage;
};

const std::vector<ScriptBook>& scriptBooks()
{
    static const std::vector<ScriptBook> books{
        {"thai",
         scriptSettings("Loma", "Thai", {"c_linebreakon=True", "t_linebreaklocale=th"}),
         {"หนังสือผู้เผยพระวจนะโยนาห์", "โยนาห์"},
         {"หนังสือผู้เผยพระวจนะโยนาห์", "บทที่1", "บทที่2"}},
        {"mymr", scriptSettings("Padauk", "Mymr", {}), {"ယောနာပရောဖက်ကျမ်း"}, {"ပထမအခန်း"}},
        {"mlym",
         scriptSettings("Lohit Malayalam", "Mlym", {"c_scrindicSyllable=True"}),
         {"യോനാപ്രവാചകന്റെ പുസ്തകം", "വിരോധമായി"},
         {"അദ്ധ്യായഭാഗം1", "അദ്ധ്യായഭാഗം2"}},
        // (the break mark a soft hyphen)
        {"mlym",
         scriptSettings("Lohit Malayalam", "Mlym", {"c_scrindicSyllable=True", "c_scrindicshowhyphen=True"}),
         {"യോനാപ്രവാചകന്റെ പുസ്തകം", "വിരോധമായി"},
         {"അദ്ധ്യായഭാഗം1"}},
    };
    return books;
}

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

// The margin notes of a print (its marginal verse numbers), page by page
// from the top, with how far each stands above the foot of the line beside
// it, by the boxes the text layer gives them (a box's foot lies a font's
// descent under its baseline).
struct MarginNote {
    int page;
    double foot;
    std::string text;
    double rise;
};
std::vector<MarginNote> marginNotes(const fs::path& pdf)
{
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    const double left = 12 * kMm, right = width - 12 * kMm;
    std::vector<MarginNote> notes;
    for (const auto& n : ws) {
        const bool margin = n.xMax <= left + 0.5 || n.xMin >= right - 0.5;
        if (!margin || n.yMin < 40 || n.text.find_first_not_of("0123456789") != std::string::npos)
            continue; // (the running heads' numbers)
        // The line beside it: the words of the text beside the note, by the
        // foot most of them have (a note caller or small capitals have
        // another).
        std::vector<double> feet;
        for (const auto& w : ws)
            if (w.page == n.page && w.xMin > left - 0.5 && w.xMax < right + 0.5 && w.yMin < n.yMax && w.yMax > n.yMin)
                feet.push_back(w.yMax);
        if (feet.empty()) {
            ADD_FAILURE() << "note " << n.text << " on page " << n.page << " stands beside no line";
            continue;
        }
        std::sort(feet.begin(), feet.end());
        notes.push_back({n.page, n.yMax, n.text, feet[feet.size() / 2] - n.yMax});
    }
    std::sort(notes.begin(), notes.end(), [](const MarginNote& a, const MarginNote& b) {
        return std::tie(a.page, a.foot) < std::tie(b.page, b.foot);
    });
    return notes;
}

// Margin notes in right-to-left text stand where they stand in the same
// text set left to right: on the baseline of their line (beside lines with
// descenders and without them alike), moved apart where they meet, from
// the first pass that knows their anchors (a quick print takes that pass
// too). Jonah in Hebrew letters and in Latin ones, its verse numbers in the
// margin.
TEST(ScriptPrint, RightToLeftMarginNotesStandOnTheirLines)
{
    struct Case {
        const char* name;
        std::string usfm;
        std::vector<std::string> settings;
    };
    const std::vector<std::string> margin{"c_marginalverses=True", "c_doublecolumn=False", "c_hyphenate=False"};
    const std::vector<Case> cases{
        {"Hebrew", fixture("hebr"), scriptSettings("Liberation Serif", "Hebr", margin)},
        {"Latin", readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM"), margin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto print = [&](const std::vector<std::string>& more) {
            TempDir tmp;
            std::string output;
            auto s = c.settings;
            s.insert(s.end(), more.begin(), more.end());
            const fs::path pdf = printBook(tmp, c.usfm, s, output);
            EXPECT_FALSE(pdf.empty()) << output;
            return pdf.empty() ? std::vector<MarginNote>{} : marginNotes(pdf);
        };
        const auto ltr = print({"fcb_textDirection=ltr"});
        ASSERT_GT(ltr.size(), 30u);
        for (const bool quick : {false, true}) {
            SCOPED_TRACE(quick ? "quick" : "full");
            const auto rtl = print(quick ? std::vector<std::string>{"fcb_textDirection=rtl", "c_quickRun=True"}
                                         : std::vector<std::string>{"fcb_textDirection=rtl"});
            ASSERT_EQ(rtl.size(), ltr.size());
            for (std::size_t i = 0; i < rtl.size(); ++i) {
                EXPECT_EQ(rtl[i].text, ltr[i].text) << "note " << i + 1 << " on page " << rtl[i].page;
                EXPECT_NEAR(rtl[i].rise, ltr[i].rise, 0.3) << "note " << rtl[i].text << " on page " << rtl[i].page;
            }
        }
    }
}

// A book's names, chapter labels and peripheral titles are read to the end
// of their line, break marks and all: the contents entry and the labels
// print whole, in the book's font (nothing falls to the engine's default
// font), and the contents file holds the names whole.
TEST(ScriptPrint, NamesAndLabelsWithBreakPointsPrintWhole)
{
    for (const auto& b : scriptBooks()) {
        SCOPED_TRACE(std::string(b.name) + " with " + inkstave::join(b.settings, " "));
        TempDir tmp;
        std::string output;
        const fs::path pdf = printBook(tmp, fixture(b.name), b.settings, output, true);
        ASSERT_FALSE(pdf.empty()) << output;
        EXPECT_EQ(output.find("cmr10"), std::string::npos) << output;
        const std::string toc = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.toc");
        for (const auto& n : b.tocNames)
            EXPECT_NE(toc.find("\uFDEE" + n + "\uFDEF"), std::string::npos) << n << "\n" << toc;
        const std::string text = asReadBack(qs::call({"pdftotext", pdf.string(), "-"}).output);
        for (const auto& t : b.onPage)
            EXPECT_NE(text.find(asReadBack(t)), std::string::npos) << t << "\n" << text;
    }
}

// Notes break as the body does: between the characters of a script written
// without spaces (the line-breaking language) and at break marks; no note
// line reaches past the side margin.
TEST(ScriptPrint, NotesBreakInsideThePage)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> books;
    for (const auto& b : scriptBooks())
        books.emplace_back(b.name, b.settings);
    books.emplace_back("hans",
                       scriptSettings("WenQuanYi Micro Hei", "Hans", {"c_linebreakon=True", "t_linebreaklocale=zh"}));
    for (const auto& [name, settings] : books) {
        SCOPED_TRACE(name);
        TempDir tmp;
        std::string output;
        const fs::path pdf = printBook(tmp, fixture(name), settings, output);
        ASSERT_FALSE(pdf.empty()) << output;
        const std::string log = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
        EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << log;
        double width = 0;
        const auto ws = wordBoxes(pdf, width);
        // Every note is at the foot: their references (the colon a
        // replacement character where the font has none).
        const std::string text = qs::call({"pdftotext", pdf.string(), "-"}).output;
        for (const std::string ref : {"1:1", "1:3", "2:1"})
            EXPECT_TRUE(text.find(ref) != std::string::npos ||
                        text.find(ref.substr(0, 1) + "\uFFFD" + ref.substr(2)) != std::string::npos)
                << ref << "\n"
                << text;
        for (const auto& w : ws)
            EXPECT_LE(w.xMax, width - 12 * kMm + 1) << w.text << " on page " << w.page;
    }
}

// Lines that cannot break (Myanmar without its break marks) are named in
// the print's summary: their count and the pages they stand on.
TEST(ScriptPrint, OverfullLinesAreReported)
{
    std::string book = fixture("mymr");
    book.erase(std::remove(book.begin(), book.end(), '/'), book.end());
    TempDir tmp;
    std::string output;
    // (after two pages of front matter)
    const fs::path pdf = printBook(tmp, book, scriptSettings("Padauk", "Mymr", {}), output, true);
    ASSERT_FALSE(pdf.empty()) << output;
    const std::string log = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
    const auto over = qs::overfullLines(log);
    ASSERT_GE(over.size(), 5u) << log;
    std::smatch m;
    const std::regex line(
        R"(Warning: (\d+) overfull lines, up to [0-9.]+pt too wide, (?:on page|worst on pages) ([^\n]*))");
    ASSERT_TRUE(std::regex_search(output, m, line)) << output;
    EXPECT_EQ(std::stoul(m[1]), over.size());
    // The pages named are those with words past the side margin.
    std::set<int> named;
    const std::string pages = m[2];
    static const std::regex page(R"((\d+)(?: \(|$))");
    for (auto it = std::sregex_iterator(pages.begin(), pages.end(), page); it != std::sregex_iterator(); ++it)
        named.insert(std::stoi((*it)[1]));
    double width = 0;
    std::set<int> wide;
    for (const auto& w : wordBoxes(pdf, width))
        if (w.xMax > width - 12 * kMm + 1)
            wide.insert(w.page);
    EXPECT_EQ(named, wide) << pages;
    EXPECT_NE(output.find("XeTeX Log Summary"), std::string::npos) << output;
}

} // namespace
