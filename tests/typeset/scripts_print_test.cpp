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
#include <map>
#include <set>
#include <sstream>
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
// more: further books of the project (file name, text); books: the books
// printed.
fs::path printBook(const TempDir& tmp, const std::string& usfm, const std::vector<std::string>& defines,
                   std::string& output, bool contents = false,
                   const std::vector<std::pair<std::string, std::string>>& more = {}, const std::string& books = "JON")
{
    const fs::path tree = projectWith(tmp, usfm);
    for (const auto& [file, text] : more)
        std::ofstream(tree / "BSB" / file, std::ios::binary) << text;
    if (contents) {
        const fs::path cfg = tree / "BSB/shared/quireset/Default";
        std::string c = readAll(cfg / "quireset.cfg");
        c.replace(c.find("[project]\n"), 10, "[project]\niffrontmatter = True\n");
        std::ofstream(cfg / "quireset.cfg", std::ios::binary) << c;
        std::ofstream(cfg / "FRTlocal.sfm", std::ios::binary) << "\\id FRT\n\\mt1 Contents\n\\ztoc|main\\*\n";
    }
    output = qs::testing::printProject(tmp.path, tree, {"-b", books}, defines).output;
    const fs::path pdf =
        tree / "BSB/local/quireset" / ("BSB_Default_" + inkstave::replaceAll(books, " ", "-") + "_quir.pdf");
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

// A page rendered in grey at dpi (no pixels when it could not be).
struct GrayPage {
    int w = 0, h = 0;
    std::vector<unsigned char> px; // row by row, 0 black
};
GrayPage grayPage(const fs::path& pdf, int page, int dpi)
{
    const std::string pg = std::to_string(page);
    std::istringstream in(
        qs::call({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", pg, "-l", pg, pdf.string()}).output);
    std::string magic;
    GrayPage out;
    int max = 0;
    in >> magic >> out.w >> out.h >> max;
    in.get();
    if (magic != "P5" || out.w <= 0 || out.h <= 0)
        return {};
    out.px.resize(static_cast<std::size_t>(out.w) * out.h);
    in.read(reinterpret_cast<char*>(out.px.data()), static_cast<std::streamsize>(out.px.size()));
    return out;
}

// The top and bottom, in points, of the tallest run of page rows that hold
// ink between the word's sides (a little inside them) and within its box.
std::pair<double, double> inkRows(const fs::path& pdf, const WordBox& word)
{
    constexpr int kDpi = 144;
    const double px = kDpi / 72.0;
    const GrayPage page = grayPage(pdf, word.page, kDpi);
    const int w = page.w, h = page.h;
    const std::vector<unsigned char>& pixels = page.px;
    if (w == 0)
        return {0, 0};
    const int x0 = std::max(0, static_cast<int>((word.xMin + 1) * px)),
              x1 = std::min(w, static_cast<int>((word.xMax - 1) * px));
    const int y0 = std::max(0, static_cast<int>(word.yMin * px)), y1 = std::min(h, static_cast<int>(word.yMax * px));
    int best = 0, bestTop = 0, run = 0;
    for (int y = y0; y < y1; ++y) {
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x)
            ink = pixels[static_cast<std::size_t>(y) * w + x] < 128;
        run = ink ? run + 1 : 0;
        if (run > best)
            best = run, bestTop = y - run + 1;
    }
    return {bestTop / px, (bestTop + best) / px};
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
    for (auto& n : numbers) {
        // The text layer gives a word the height of its font's whole box (an
        // Arabic font's is several lines tall at a chapter number's size): the
        // number stands where its ink does, the run of rows of the page with
        // ink between its sides within that box.
        const auto [top, bottom] = inkRows(pdf, n);
        ASSERT_LT(top, bottom) << n.text;
        n.yMin = top;
        n.yMax = bottom;
        // Inside the text block, and within one column.
        EXPECT_GE(n.xMin, left - 1) << n.text;
        EXPECT_LE(n.xMax, right + 1) << n.text;
        EXPECT_TRUE(n.xMax <= middle || n.xMin >= middle) << n.text;
        // Over no word of the lines beside it (a line is beside the number
        // by its middle).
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
        // (the break marks the names keep are break points, not text)
        std::string toc = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.toc");
        for (const char* mark : {"\u200B", "\u00AD"})
            toc = inkstave::replaceAll(toc, mark, "");
        for (const auto& n : b.tocNames)
            EXPECT_NE(toc.find("\uFDEE" + n + "\uFDEF"), std::string::npos) << n << "\n" << toc;
        const std::string text = asReadBack(qs::call({"pdftotext", pdf.string(), "-"}).output);
        for (const auto& t : b.onPage)
            EXPECT_NE(text.find(asReadBack(t)), std::string::npos) << t << "\n" << text;
    }
}

// A contents name longer than its line wraps inside the text block, at its
// blanks or its break marks, and its page number stands on its last line at
// the far edge (the left one right to left); nothing is overfull. Ruth's
// long name in English, Myanmar names joined by break marks, Malayalam
// ones by blanks, Arabic ones right to left.
TEST(ScriptPrint, LongContentsNamesWrapWithTheirPageNumber)
{
    auto withName = [](std::string usfm, const std::string& name) {
        const auto at = usfm.find("\\toc1 ");
        usfm.replace(at, usfm.find('\n', at) - at, "\\toc1 " + name);
        return usfm;
    };
    auto repeat = [](const std::string& s, const std::string& sep, int n) {
        std::string out = s;
        for (int i = 1; i < n; ++i)
            out += sep + s;
        return out;
    };
    struct Case {
        const char* name;
        std::string usfm;
        std::vector<std::string> settings;
        bool rtl;
        // (the text itself runs over: only the contents are measured)
        bool textRunsOver = false;
    };
    const std::vector<Case> cases{
        {"English",
         withName(readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM"),
                  "The Book of Jonah the Son of Amittai who Went Down to Joppa and Fled from the Presence of the "
                  "Lord to Tarshish"),
         {},
         false},
        // (one word longer than any line: broken where the lines end)
        {"One word",
         withName(readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM"),
                  "Jonah_the_Son_of_Amittai_Who_Went_Down_to_Joppa_and_Found_a_Ship_Going_to_Tarshish"),
         {},
         false},
        // (a word a line cannot hold, too short to be broken in the text:
        // unhyphenated English, Malayalam without syllable breaks)
        {"Unhyphenated word",
         withName(readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM"),
                  "The Book of JonahTheSonOfAmittaiWhoWentDownToJoppaAndFoundAShipGoingToTa Prophet"),
         {"c_hyphenate=False"},
         false},
        {"Malayalam word", withName(fixture("mlym"), "പുസ്തകം " + repeat("യോനാപ്രവാചകന്റെ", "", 5)),
         scriptSettings("Lohit Malayalam", "Mlym", {}), false, true},
        {"Myanmar", withName(fixture("mymr"), repeat("ယောနာ/ပရောဖက်/ကျမ်း", "/", 5)),
         scriptSettings("Padauk", "Mymr", {}), false},
        {"Malayalam", withName(fixture("mlym"), repeat("യോനാപ്രവാചകന്റെ പുസ്തകം", " ", 4)),
         scriptSettings("Lohit Malayalam", "Mlym", {"c_scrindicSyllable=True"}), false},
        {"Arabic", withName(fixture("arab"), repeat("سفر يونان النبي الذي أرسله الرب إلى نينوى", " ", 3)),
         scriptSettings("Scheherazade", "Arab", {"fcb_textDirection=rtl"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string output;
        const fs::path pdf = printBook(tmp, c.usfm, c.settings, output, true);
        ASSERT_FALSE(pdf.empty()) << output;
        const std::string log = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
        if (!c.textRunsOver) {
            EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << log;
            EXPECT_EQ(output.find("overfull"), std::string::npos) << output;
        }
        double width = 0;
        const auto ws = wordBoxes(pdf, width);
        const double left = 12 * kMm, right = width - 12 * kMm;
        // The contents page: the title, then the entry; the folio at the foot.
        std::vector<WordBox> entry;
        for (const auto& w : ws)
            if (w.page == 1 && w.text != "Contents" && w.yMax < 400)
                entry.push_back(w);
        ASSERT_FALSE(entry.empty()) << output;
        std::set<long> lines;
        const WordBox* number = nullptr;
        for (const auto& w : entry) {
            EXPECT_GE(w.xMin, left - 1) << w.text;
            EXPECT_LE(w.xMax, right + 1) << w.text;
            if (w.text.find_first_not_of("0123456789") == std::string::npos)
                number = &w;
            else
                lines.insert(std::lround(w.yMax));
        }
        ASSERT_NE(number, nullptr) << "no page number";
        EXPECT_GE(lines.size(), 2u) << "the name did not wrap";
        // On the name's last line, at the far edge.
        EXPECT_NEAR(number->yMax, static_cast<double>(*lines.rbegin()), 1.5);
        if (c.rtl)
            EXPECT_NEAR(number->xMin, left, 1);
        else
            EXPECT_NEAR(number->xMax, right, 1);
    }
}

// A book's names hold its names alone: character markup in them keeps its
// text and a note in them is left out, so the contents entry and the head
// print the whole name, and nothing of the names falls into the text.
TEST(ScriptPrint, NamesWithMarkupPrintWholeAndStayOutOfTheText)
{
    std::string jonah = readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM");
    for (const auto& [marker, name] : std::vector<std::pair<std::string, std::string>>{
             {"\\toc1 ", "The Book of \\it Jonah\\it* Son\\f + \\fr 1:1 \\ft Noted.\\f* of "
                         "\\+w Amittai|lemma=\"x\"\\+w* Prophet"},
             {"\\h ", "Jonah \\bd Bold\\bd*head"}}) {
        const auto at = jonah.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        jonah.replace(at, jonah.find('\n', at) - at, marker + name);
    }
    TempDir tmp;
    std::string output;
    const fs::path pdf = printBook(tmp, jonah, {}, output, true);
    ASSERT_FALSE(pdf.empty()) << output;
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    std::string contents, heads, text;
    for (const auto& w : ws)
        (w.page == 1 ? contents : w.yMax < 40 ? heads : text) += w.text + " ";
    EXPECT_NE(contents.find("The Book of Jonah Son of Amittai Prophet "), std::string::npos) << contents;
    EXPECT_NE(heads.find("Jonah Boldhead"), std::string::npos) << heads;
    for (const char* t : {"Amittai Prophet", "Noted", "Boldhead", "lemma"})
        EXPECT_EQ(text.find(t), std::string::npos) << t << " in the text:\n" << text;
    for (const char* t : {"Noted", "lemma"})
        EXPECT_EQ(contents.find(t), std::string::npos) << t << " in the contents:\n" << contents;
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

namespace {

// The sample's configuration with the four faces of the body font set to
// font with the font features feats ("mapping=..."), as a file for
// printBook's further files.
std::pair<std::string, std::string> configWithFont(const std::string& font, const std::string& feats)
{
    std::string cfg = readAll(fs::path(QS_DATADIR) / "sample/BSB/shared/quireset/Default/quireset.cfg");
    static const std::regex faces(R"((fontregular|fontbold|fontitalic|fontbolditalic) = [^\n]*)");
    cfg = std::regex_replace(cfg, faces, "$1 = " + font + "||false|false|" + feats);
    return {"shared/quireset/Default/quireset.cfg", cfg};
}

} // namespace

// The font dialog's digit mappings print the script's own digits: verse
// numbers in Arabic-Indic and Myanmar digits, and in Hebrew letters (15 as
// 9 and 6, 16 as 9 and 7: Jonah's first chapter in a font with Hebrew
// letters); a mapping that is not there is named in the print's summary and
// the digits print as they stand.
TEST(ScriptPrint, DigitMappingsPrintTheScriptsDigits)
{
    struct Case {
        std::string usfm, font, mapping;
        std::vector<std::string> settings, onPage;
        bool missing;
    };
    const std::vector<Case> cases{
        {fixture("arab"),
         "Scheherazade",
         "arabic-indicdigits",
         {"fcb_script=Arab", "fcb_textDirection=rtl"},
         {"\u0663", "\u0664", "\u0665"},
         false},
        {fixture("mymr"), "Padauk", "myanmardigits", {"fcb_script=Mymr"}, {"\u1043", "\u1044", "\u1045"}, false},
        {readAll(fs::path(QS_DATADIR) / "sample" / "BSB" / "32JONBSB.SFM"),
         "DejaVu Sans",
         "hebrewdigits",
         {},
         // 15, 16, 17 (read back in either order)
         {"\u05D8\u05D5", "\u05D8\u05D6", "\u05D9\u05D6"},
         false},
        {fixture("arab"),
         "Scheherazade",
         "nonesuchdigits",
         {"fcb_script=Arab", "fcb_textDirection=rtl"},
         {"3", "4"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapping);
        TempDir tmp;
        std::string output;
        auto settings = c.settings;
        settings.push_back("c_hyphenate=False");
        const fs::path pdf =
            printBook(tmp, c.usfm, settings, output, false, {configWithFont(c.font, "mapping=mappings/" + c.mapping)});
        ASSERT_FALSE(pdf.empty()) << output;
        const std::string text = asReadBack(qs::call({"pdftotext", pdf.string(), "-"}).output);
        std::string back = text;
        {
            std::u32string u = inkstave::toU32(back);
            std::reverse(u.begin(), u.end());
            back = inkstave::fromU32(u);
        }
        for (const auto& t : c.onPage)
            EXPECT_TRUE(text.find(t) != std::string::npos || back.find(t) != std::string::npos) << t << "\n" << text;
        const std::string named = "the font mapping mappings/" + c.mapping + " of the font " + c.font;
        EXPECT_EQ(output.find(named) != std::string::npos, c.missing) << output;
    }
}

// Right to left, a cross-reference's origin and its references stay apart
// and read as written: each origin a word of its own, right of the
// references it introduces (Arabic-script Ruth and Jonah with the list's
// references), and Latin words in a footnote read left to right; the note
// rule stands at the right, where the notes' lines start.
TEST(ScriptPrint, RightToLeftCrossReferencesReadAsWritten)
{
    TempDir tmp;
    std::string output;
    std::string jonah = fixture("arab");
    jonah.replace(jonah.find("\\v 2 "), 0,
                  "\\f + \\fr 1:1 \\ft \u0643\u0645\u0627 see Ru 2:11 and Gen 3:4 \u0647\u0646\u0627\\f* ");
    const fs::path pdf = printBook(tmp, jonah,
                                   scriptSettings("Scheherazade", "Arab",
                                                  {"fcb_textDirection=rtl", "c_useXrefList=True",
                                                   "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True"}),
                                   output, false, {{"08RUTBSB.SFM", fixture("arab-rut")}}, "RUT JON");
    ASSERT_FALSE(pdf.empty()) << output;
    // The notes' origins, from Ruth's trigger file (Jonah's fixture lacks
    // most of the verses its list names).
    std::vector<std::string> origins;
    for (const char* f : {"08RUTBSB-Default.SFM.triggers"}) {
        const std::string t = readAll(pdf.parent_path() / "Default" / f);
        static const std::regex xo("\\\\xo \u2066([0-9:]+)\u2069");
        for (std::sregex_iterator m(t.begin(), t.end(), xo), end; m != end; ++m)
            origins.push_back((*m)[1]);
    }
    ASSERT_GT(origins.size(), 6u);
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    static const std::regex two(R"(\d+:\d+\D*\d+:\d+)");
    std::size_t found = 0;
    for (const auto& o : origins) {
        // the origin alone, with a reference (a chapter and verse) left of
        // it on its line
        bool refLeft = false;
        for (const auto& at : ws)
            if (at.text == o)
                for (const auto& w : ws)
                    if (w.page == at.page && std::abs(w.yMax - at.yMax) < 1 && w.xMax < at.xMin &&
                        std::regex_search(w.text, std::regex(R"(\d+:\d+)")))
                        refLeft = true;
        EXPECT_TRUE(refLeft) << "the origin " << o << " is no word of its own, right of its references";
        found += refLeft;
    }
    EXPECT_EQ(found, origins.size());
    for (const auto& w : ws)
        EXPECT_FALSE(std::regex_search(w.text, two)) << w.text << " on page " << w.page;
    // The footnote's Latin words in their order, left to right.
    std::map<std::string, const WordBox*> latin;
    for (const auto& w : ws)
        if (w.text == "see" || w.text == "and" || w.text == "Gen")
            latin[w.text] = &w;
    ASSERT_EQ(latin.size(), 3u);
    EXPECT_LT(latin["see"]->xMin, latin["and"]->xMin);
    EXPECT_LT(latin["and"]->xMin, latin["Gen"]->xMin);
    // The note rule: the darkest short row above the notes, at the right.
    const GrayPage page2 = grayPage(pdf, 2, 72);
    ASSERT_GT(page2.w, 0);
    const int w = page2.w, h = page2.h;
    const std::vector<unsigned char>& px = page2.px;
    int ruleRow = -1, ruleLeft = 0, ruleRight = 0;
    for (int y = h / 2; y < h && ruleRow < 0; ++y) {
        int run = 0, best = 0, end = 0;
        for (int x = 0; x < w; ++x) {
            run = px[static_cast<std::size_t>(y) * w + x] < 128 ? run + 1 : 0;
            if (run > best)
                best = run, end = x;
        }
        // (25 % of the text width by default, a thin line: white above and
        // below its middle)
        const int mid = end - best / 2;
        if (best > w / 8 && y > 2 && y + 2 < h && px[static_cast<std::size_t>(y - 2) * w + mid] >= 128 &&
            px[static_cast<std::size_t>(y + 2) * w + mid] >= 128)
            ruleRow = y, ruleLeft = end - best + 1, ruleRight = end;
    }
    ASSERT_GE(ruleRow, 0) << "no note rule on page 2";
    EXPECT_NEAR(ruleRight, w - 12 * 72 / 25.4, 2);
    EXPECT_GT(ruleLeft, w / 2);
}

// Text broken at zero-width spaces alone (Lao with break marks, blanks
// only after commas) stays inside its columns: a line without a blank is
// spread at its breaks, none runs over.
TEST(ScriptPrint, LinesBrokenAtZeroWidthSpacesStayInTheirColumns)
{
    TempDir tmp;
    std::string output;
    const fs::path pdf = printBook(tmp, fixture("laoo"), scriptSettings("DejaVu Sans", "Laoo", {}), output);
    ASSERT_FALSE(pdf.empty()) << output;
    const std::string log = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
    EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << output;
    EXPECT_EQ(output.find("overfull"), std::string::npos) << output;
    double width = 0;
    const auto ws = wordBoxes(pdf, width);
    ASSERT_GT(ws.size(), 100u);
    for (const auto& w : ws) {
        EXPECT_GE(w.xMin, 12 * kMm - 1) << w.text << " on page " << w.page;
        EXPECT_LE(w.xMax, width - 12 * kMm + 1) << w.text << " on page " << w.page;
    }
}

// Right to left, brackets around a reference (a character style in a font
// of its own) are mirrored as they are around plain text: the line of
// parallel passages reads "(" at its left end and ")" at its right, in
// Hebrew and in Arabic letters.
TEST(ScriptPrint, RightToLeftBracketsAroundReferencesAreMirrored)
{
    std::string arab = fixture("arab");
    const auto s1 = arab.find("\\s1 ");
    arab.insert(arab.find('\n', s1) + 1, "\\r (\\ref \u064A\u0648\u0646 1:1\u201315|JON 1:1-15\\ref*)\n");
    struct Case {
        const char* name;
        std::string usfm;
        std::vector<std::string> settings;
    };
    const std::vector<Case> cases{
        {"Hebrew", fixture("hebr"), scriptSettings("DejaVu Sans", "Hebr", {"fcb_textDirection=rtl"})},
        {"Arabic", arab, scriptSettings("Scheherazade", "Arab", {"fcb_textDirection=rtl"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string output;
        const fs::path pdf = printBook(tmp, c.usfm, c.settings, output);
        ASSERT_FALSE(pdf.empty()) << output;
        double width = 0;
        const auto ws = wordBoxes(pdf, width);
        const auto at = std::find_if(ws.begin(), ws.end(),
                                     [](const WordBox& w) { return w.text.find("1:1\u201315") != std::string::npos; });
        ASSERT_NE(at, ws.end()) << "no reference 1:1-15 on the pages";
        // (the words of its line in its column: no wide gap between them)
        std::vector<WordBox> row;
        for (const auto& w : ws)
            if (w.page == at->page && std::abs(w.yMax - at->yMax) < 3)
                row.push_back(w);
        std::sort(row.begin(), row.end(), [](const WordBox& a, const WordBox& b) { return a.xMin < b.xMin; });
        std::size_t from = 0, to = 0;
        while (row[from].xMin != at->xMin)
            ++from;
        to = from;
        while (from > 0 && row[from].xMin - row[from - 1].xMax < 12)
            --from;
        while (to + 1 < row.size() && row[to + 1].xMin - row[to].xMax < 12)
            ++to;
        const std::vector<WordBox> line(row.begin() + static_cast<std::ptrdiff_t>(from),
                                        row.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        std::string read;
        for (const auto& w : line)
            read += w.text + " ";
        EXPECT_EQ(line.front().text.front(), '(') << read;
        EXPECT_EQ(line.back().text.back(), ')') << read;
    }
}

// Break points end a word's run: with syllable breaking on (and with the
// translators' break marks alone) no Myanmar word is "longer than a line
// can hold"; and characters a font lacks are named as they show on the page
// (Lohit Malayalam's missing punctuation as boxes).
TEST(ScriptPrint, BreakPointsMakeNoLongWordsAndMissingLettersShowAsTheyPrint)
{
    struct Case {
        const char* fixture;
        std::vector<std::string> settings;
        const char* shown; // how its font shows a missing character; null: none missing
    };
    const std::vector<Case> cases{
        {"mymr", scriptSettings("Padauk", "Mymr", {"c_scrmymrSyllable=True"}), nullptr},
        {"mymr", scriptSettings("Padauk", "Mymr", {}), nullptr},
        {"mlym", scriptSettings("Lohit Malayalam", "Mlym", {"c_scrindicSyllable=True"}), "printed as a box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + inkstave::join(c.settings, " "));
        TempDir tmp;
        std::string output;
        const fs::path pdf = printBook(tmp, fixture(c.fixture), c.settings, output);
        ASSERT_FALSE(pdf.empty()) << output;
        EXPECT_EQ(output.find("longer than a line can hold"), std::string::npos) << output;
        if (!c.shown)
            continue;
        EXPECT_NE(output.find("missing from the font Lohit Malayalam (" + std::string(c.shown) + ")"),
                  std::string::npos)
            << output;
        const std::string report = readAll(pdf.parent_path() / "Default/BSB_Default_JON_quir.html");
        EXPECT_NE(report.find("in font Lohit Malayalam, " + std::string(c.shown)), std::string::npos);
        EXPECT_EQ(report.find("printed as nothing"), std::string::npos);
    }
}
