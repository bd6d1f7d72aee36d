// Diglot and polyglot prints: the sample project with derived second and
// third texts (tests/typeset/data/diglot, made by scripts/gen-diglot-text.py)
// printed side by side. Every verse of every side is printed, in order, in
// its own column, and the two sides of a merged group start on one line.
#include "../core/tempdir.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/pagedraws.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::TempDir;

namespace {

struct Word {
    int page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
};

// The words of a PDF with their boxes (pdftotext -bbox-layout).
std::vector<Word> wordsOf(const fs::path& pdf)
{
    const std::string xml = qs::call({"pdftotext", "-bbox-layout", pdf.string(), "-"}).output;
    std::vector<Word> words;
    int page = 0;
    static const std::regex wordRe(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (const auto& line : inkstave::split(xml, "\n")) {
        if (line.find("<page ") != std::string::npos)
            ++page;
        std::smatch m;
        if (std::regex_search(line, m, wordRe))
            words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return words;
}

// A verse of one side as the merged books give it.
struct VerseAt {
    std::string book, chapter, verse;
};

// Per side key, the verses the merged books print (verse one of a chapter
// stands under its chapter number and is not printed), and the groups
// whose blocks all open with a paragraph beginning with a verse.
struct Expected {
    std::map<std::string, std::vector<VerseAt>> verses;
    std::vector<std::map<std::string, VerseAt>> groupStarts;
};

Expected expectedOf(const std::vector<fs::path>& merged)
{
    Expected e;
    static const std::regex tok(R"(\\(id|c|v) ([0-9A-Z][0-9a-z-]*))");
    static const std::regex start(R"(^\s*\\p \\v ([0-9]+) )");
    std::map<std::string, std::string> chap;
    for (const auto& f : merged) {
        const std::string book = f.filename().string().substr(2, 3);
        std::string key;
        std::map<std::string, std::string> blocks;
        auto endGroup = [&] {
            std::map<std::string, VerseAt> starts;
            for (const auto& [k, text] : blocks) {
                std::smatch m;
                if (std::regex_search(text, m, start) && m[1] != "1")
                    starts[k] = {book, chap[k], m[1]};
            }
            if (starts.size() == blocks.size() && starts.size() > 1)
                e.groupStarts.push_back(starts);
            blocks.clear();
        };
        for (const auto& line : inkstave::split(qs::readFileBytes(f), "\n")) {
            if (inkstave::startsWith(line, "\\polyglotcolumn ")) {
                key = line.substr(16);
                continue;
            }
            if (line == "\\polyglotendcols") {
                endGroup();
                continue;
            }
            blocks[key] += line + "\n";
            for (std::sregex_iterator m(line.begin(), line.end(), tok), end; m != end; ++m) {
                if ((*m)[1] == "id")
                    chap[key] = "0";
                else if ((*m)[1] == "c")
                    chap[key] = (*m)[2];
                else if ((*m)[2] != "1")
                    e.verses[key].push_back({book, chap[key], (*m)[2]});
            }
        }
    }
    return e;
}

// Sets one option of the BSR text's configuration in a tree.
void setInSecondary(const fs::path& tree, const std::string& section, const std::string& option,
                    const std::string& value)
{
    const fs::path cfgfile = tree / "BSR/shared/quireset/Default/quireset.cfg";
    qs::IniFile cfg;
    cfg.readFile(cfgfile);
    cfg.set(section, option, value);
    cfg.write(cfgfile);
}

// Prints the sample's RUT and JON with the given secondary texts.
struct DiglotPrint {
    TempDir tmp;
    int status = -1;
    std::string output;
    fs::path pdf;
    std::vector<fs::path> merged;
};

// A setting of the main configuration: section, option, value.
struct Setting {
    std::string section, option, value;
};

// With intros, each text has an introductions book with one peripheral,
// and section introductions are on.
void printDiglot(DiglotPrint& p, const std::vector<std::string>& sides, const std::string& mode,
                 const std::string& books = "RUT JON", const std::vector<Setting>& settings = {},
                 const std::function<void(const fs::path&)>& prepare = {}, bool intros = false)
{
    const fs::path tree = p.tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    const fs::path cfgfile = tree / "BSB/shared/quireset/Default/quireset.cfg";
    qs::IniFile cfg;
    cfg.readFile(cfgfile);
    cfg.set("document", "ifdiglot", "True");
    cfg.set("document", "diglotmergemode", mode);
    cfg.set("notes", "includefootnotes", "False");
    cfg.set("notes", "includexrefs", "False");
    if (intros) {
        cfg.set("project", "sectintros", "True");
        qs::writeFileAtomic(tree / "BSB/A7INTBSB.SFM",
                            "\\id INT\n\\periph Introduction to the Old Testament|id=\"intot\"\n"
                            "\\ip Alphaintro of the main text.\n");
    }
    for (const auto& code : sides) {
        const std::string prj = code == "R" ? "BSR" : "BSS";
        fs::copy(fs::path(QS_TESTDATA) / "diglot" / prj, tree / prj, fs::copy_options::recursive);
        fs::copy_file(tree / "BSB/eng.vrs", tree / prj / "eng.vrs"); // the same numbering as the main text
        if (intros) // its introduction without an id: the known title gives it
            qs::writeFileAtomic(tree / prj / "INT.usfm", "\\id INT\n\\periph Old Testament Introduction\n"
                                                         "\\ip Betaintro of the " +
                                                             prj + " text.\n");
        fs::create_directories(tree / prj / "shared/quireset/Default");
        cfg.write(tree / prj / "shared/quireset/Default/quireset.cfg");
        const std::string section = "diglot_" + code;
        cfg.set(section, "code", code);
        cfg.set(section, "projectid", prj);
        cfg.set(section, "config", "Default");
    }
    for (const auto& st : settings)
        cfg.set(st.section, st.option, st.value);
    cfg.write(cfgfile);
    if (prepare)
        prepare(tree);
    fs::create_directories(p.tmp.path / "home");
    qs::RunOptions o;
    o.cwd = p.tmp.path;
    o.env["HOME"] = (p.tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    const auto r = qs::call(
        {std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-R", "3", "-b", books, "BSB"}, o);
    p.status = r.status;
    p.output = r.output;
    const fs::path print = tree / "BSB/local/quireset";
    if (!fs::exists(print))
        return;
    for (const auto& e : fs::directory_iterator(print))
        if (e.path().extension() == ".pdf")
            p.pdf = e.path();
    for (const char* b : {"08RUT", "32JON"})
        for (const auto& e : fs::directory_iterator(print / "Default"))
            if (inkstave::startsWith(e.path().filename().string(), b) &&
                e.path().filename().string().find("-diglot") != std::string::npos)
                p.merged.push_back(e.path());
}

// The printed verse numbers of each column: small all-digit words inside
// the text block, by the column their middle lies in. pageH: the lowest
// word of the whole print (0: of these words).
std::vector<std::vector<Word>> versesByColumn(const std::vector<Word>& words, std::size_t columns, double pageH = 0)
{
    std::vector<double> heights;
    double left = 1e9, right = 0;
    const bool findH = pageH <= 0;
    for (const auto& w : words) {
        heights.push_back(w.y1 - w.y0);
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
        if (findH)
            pageH = std::max(pageH, w.y1);
    }
    std::sort(heights.begin(), heights.end());
    const double median = heights.empty() ? 0 : heights[heights.size() / 2];
    static const std::regex number("^[0-9]+(-[0-9]+)?$");
    std::vector<std::vector<Word>> cols(columns);
    for (const auto& w : words) {
        if (!std::regex_match(w.text, number) || w.y1 - w.y0 > 0.85 * median || w.text == "1")
            continue;
        if (w.y1 < 0.05 * pageH || w.y0 > 0.97 * pageH) // running heads and folios
            continue;
        const double mid = (w.x0 + w.x1) / 2;
        const auto c = static_cast<std::size_t>(
            std::clamp((mid - left) / ((right - left) / columns), 0.0, static_cast<double>(columns) - 1));
        cols[c].push_back(w);
    }
    // reading order within a column: page, then line
    for (auto& col : cols)
        std::stable_sort(col.begin(), col.end(), [](const Word& a, const Word& b) {
            return a.page != b.page ? a.page < b.page : (std::abs(a.y0 - b.y0) > 2 ? a.y0 < b.y0 : a.x0 < b.x0);
        });
    return cols;
}

// On facing pages: the first side's verses on the left-hand (even) pages,
// the second side's on the right-hand ones.
std::vector<std::vector<Word>> versesByPage(const std::vector<Word>& words)
{
    std::vector<std::vector<Word>> cols(2);
    double pageH = 0; // (a folio may stand on one kind of page only)
    for (const auto& w : words)
        pageH = std::max(pageH, w.y1);
    for (int side = 0; side < 2; ++side) {
        std::vector<Word> these;
        for (const auto& w : words)
            if ((w.page % 2 == 0) == (side == 0))
                these.push_back(w);
        cols[side] = versesByColumn(these, 1, pageH)[0];
    }
    return cols;
}

enum class Layout { SideBySide, Facing };

// The printed verse numbers of each column, in the layout's order.
std::vector<std::vector<Word>> printedVerses(const DiglotPrint& p, std::size_t columns, Layout layout)
{
    return layout == Layout::Facing ? versesByPage(wordsOf(p.pdf)) : versesByColumn(wordsOf(p.pdf), columns);
}

// The printed verse numbers opening each side's block of the groups whose
// blocks all open with one (one word per side key, in the keys' order),
// with the group's "book chapter:verse".
struct GroupStart {
    std::string ref;
    std::vector<const Word*> words;
};

std::vector<GroupStart> groupStartWords(const Expected& e, const std::vector<std::vector<Word>>& cols,
                                        const std::vector<std::string>& keys)
{
    std::vector<GroupStart> starts;
    for (const auto& g : e.groupStarts) {
        std::vector<const Word*> at;
        for (std::size_t c = 0; c < keys.size(); ++c) {
            const auto it = g.find(keys[c]);
            if (it == g.end())
                break;
            const auto& want = e.verses.at(keys[c]);
            std::size_t idx = 0;
            while (idx < want.size() &&
                   !(want[idx].book == it->second.book && want[idx].chapter == it->second.chapter &&
                     want[idx].verse == it->second.verse))
                ++idx;
            if (idx >= cols[c].size())
                break;
            at.push_back(&cols[c][idx]);
        }
        if (at.size() == keys.size()) {
            const VerseAt& v = g.begin()->second;
            starts.push_back({v.book + " " + v.chapter + ":" + v.verse, at});
        }
    }
    return starts;
}

// books: how many merged books the print has (RUT and JON).
void checkPrint(const DiglotPrint& p, const std::vector<std::string>& keys, bool checkStarts,
                Layout layout = Layout::SideBySide, std::size_t books = 2)
{
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    ASSERT_EQ(p.merged.size(), books) << p.output;
    const Expected e = expectedOf(p.merged);
    const auto cols = printedVerses(p, keys.size(), layout);
    for (std::size_t c = 0; c < keys.size(); ++c) {
        const auto& want = e.verses.at(keys[c]);
        std::vector<std::string> got, exp;
        for (const auto& w : cols[c])
            got.push_back(w.text);
        for (const auto& v : want)
            exp.push_back(v.verse);
        EXPECT_EQ(inkstave::join(got, " "), inkstave::join(exp, " ")) << "column " << keys[c];
    }
    if (!checkStarts)
        return;
    // The verse opening each side's block of a group stands on one line.
    const auto starts = groupStartWords(e, cols, keys);
    for (const auto& [ref, at] : starts)
        for (std::size_t c = 1; c < at.size(); ++c) {
            EXPECT_EQ(at[c]->page, at[0]->page + (layout == Layout::Facing ? static_cast<int>(c) : 0)) << ref;
            EXPECT_NEAR(at[c]->y1, at[0]->y1, 1.5) << ref;
        }
    EXPECT_GT(starts.size(), 20u);
}

} // namespace

TEST(DiglotPrint, TwoTextsSideBySide)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc");
    checkPrint(p, {"L", "R"}, true);
}

TEST(DiglotPrint, ThreeTextsInThreeColumns)
{
    DiglotPrint p;
    printDiglot(p, {"R", "S"}, "scores-verse");
    checkPrint(p, {"L", "R", "S"}, true);
}

// The doc merge takes two texts: three end the print with its reason and a
// status that says so, instead of a print of the main text alone.
TEST(DiglotPrint, ThreeTextsInTheDocMergeAreRefused)
{
    DiglotPrint p;
    printDiglot(p, {"R", "S"}, "doc");
    EXPECT_EQ(p.status, 10) << p.output;
    EXPECT_NE(p.output.find("The doc merge needs two texts, not 3"), std::string::npos) << p.output;
    EXPECT_TRUE(p.pdf.empty());
}

// A font of the second text that is not installed is named with the text
// and its setting before XeTeX runs; so is a page larger than a PDF holds.
TEST(DiglotPrint, WhatASecondTextCannotPrintIsNamedFirst)
{
    DiglotPrint fonts;
    printDiglot(fonts, {"R"}, "doc", "RUT", {}, [](const fs::path& tree) {
        setInSecondary(tree, "document", "fontregular", "Gentium Plus||false|false");
    });
    EXPECT_EQ(fonts.status, 10) << fonts.output;
    EXPECT_NE(fonts.output.find("'Gentium Plus' (text R: fontregular (bl_fontR)) is not installed"), std::string::npos)
        << fonts.output;
    EXPECT_TRUE(fonts.pdf.empty());
    DiglotPrint page;
    printDiglot(page, {"R"}, "doc", "RUT", {{"paper", "pagesize", "148mm, 300in"}});
    EXPECT_EQ(page.status, 10) << page.output;
    EXPECT_NE(page.output.find("The page would be 7620 mm high, more than a page can be set"), std::string::npos)
        << page.output;
    EXPECT_TRUE(page.pdf.empty());
}

// What the check of the second text's style sheet leaves out (a font that
// is not installed, a size TeX cannot take) does not reach TeX through the
// sheet of its differences from the main text's styles; the rest does.
TEST(DiglotPrint, ASecondTextsStyleValuesLeftOutStayOut)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {}, [](const fs::path& tree) {
        qs::writeFileAtomic(tree / "BSR/shared/quireset/Default/quireset.sty",
                            "\\Marker s1\n\\FontName No Side Head\n\\FontSize 9999\n"
                            "\\Marker p\n\\FontName DejaVu Sans\n");
    });
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_NE(p.output.find("\\FontName 'No Side Head' names a font that is not installed"), std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("\\FontSize '9999' is not a number"), std::string::npos) << p.output;
    EXPECT_EQ(p.output.find("not loadable"), std::string::npos) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    const auto fonts = qs::call({"pdffonts", p.pdf.string()});
    EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
}

// Three texts side by side within 30 mm margins would be columns of under
// seven ems: the print is refused before XeTeX runs, naming the texts'
// columns and the settings, and no PDF is made.
TEST(DiglotPrint, ColumnsOfTextTooNarrowAreRefused)
{
    DiglotPrint p;
    printDiglot(p, {"R", "S"}, "scores-verse", "RUT",
                {{"document", "diglotlayout", "LRS"}, {"paper", "margins", "30"}});
    EXPECT_EQ(p.status, 10) << p.output;
    EXPECT_NE(p.output.find("The column of text L would be 26.8 mm wide, less than 10 ems"), std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("the layout of the texts (LRS)"), std::string::npos) << p.output;
    EXPECT_TRUE(p.pdf.empty());
}

// Three texts side by side, each given half the page (the third's width
// left as it came): the print is refused with the widths and what to
// change, and no PDF is made.
TEST(DiglotPrint, WidthsOverTheWholeAreRefused)
{
    DiglotPrint p;
    printDiglot(p, {"R", "S"}, "scores-verse", "RUT",
                {{"document", "diglotlayout", "LRS"},
                 {"poly", "fraction", "50"},
                 {"diglot_L", "fraction", "50"},
                 {"diglot_R", "fraction", "50"},
                 {"diglot_S", "fraction", "50"}});
    EXPECT_EQ(p.status, 10) << p.output;
    EXPECT_NE(p.output.find("The widths of the texts side by side on the page add up to 150 % (L 50 %, R 50 %, S "
                            "50 %), more than the page: give them widths that add up to 100 %"),
              std::string::npos)
        << p.output;
    EXPECT_TRUE(p.pdf.empty());
}

TEST(DiglotPrint, BooksTheSecondaryTextLacksStopTheJob)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT MRK");
    EXPECT_NE(p.output.find("These books are not available in the secondary diglot project"), std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("MRK"), std::string::npos) << p.output;
    EXPECT_TRUE(p.pdf.empty());
}

// Each side's introductions are written for the job and printed: the main
// text's before the other's, both before the first book.
TEST(DiglotPrint, SideIntroductionsAreWrittenAndPrinted)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {}, {}, true);
    ASSERT_EQ(p.status, 0) << p.output;
    const fs::path dir = p.pdf.parent_path() / "Default";
    std::string job;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tex")
            job = e.path().stem().string();
    ASSERT_FALSE(job.empty());
    for (const char* f : {"_INT.SFM", "_INTR.SFM"})
        EXPECT_TRUE(fs::exists(dir / (job + f))) << f;
    EXPECT_NE(qs::readFileBytes(dir / (job + "_INTR.SFM")).find("|id=\"intot\""), std::string::npos);
    const std::string tex = qs::readFileBytes(dir / (job + ".tex"));
    EXPECT_NE(tex.find("\\Introductions{\\diglottrue\\zglot|L\\*\\qsxfile{" + job + "_INT.SFM}\\zglot|R\\*\\qsxfile{" +
                       job + "_INTR.SFM}\\zglot|\\*}"),
              std::string::npos)
        << tex;
    const auto text = qs::call({"pdftotext", "-raw", p.pdf.string(), "-"});
    ASSERT_EQ(text.status, 0);
    const auto a = text.output.find("Alphaintro"), b = text.output.find("Betaintro of the BSR");
    const auto ruth = text.output.find("judges");
    ASSERT_NE(a, std::string::npos) << text.output.substr(0, 800);
    ASSERT_NE(b, std::string::npos) << text.output.substr(0, 800);
    EXPECT_LT(b, ruth);
    // The two introductions stand side by side on one page, their first
    // lines on one baseline (the main text's block starts with records
    // that set nothing, its bookmark and contents line, which once took a
    // row of their own and put its first line a line lower).
    const auto words = wordsOf(p.pdf);
    const auto find = [&](const std::string& w) {
        return std::find_if(words.begin(), words.end(), [&](const Word& x) { return x.text == w; });
    };
    const auto wa = find("Alphaintro"), wb = find("Betaintro");
    ASSERT_TRUE(wa != words.end() && wb != words.end());
    EXPECT_EQ(wa->page, wb->page);
    EXPECT_LT(wa->x1, wb->x0);
    EXPECT_NEAR(wa->y0, wb->y0, 0.5);
    EXPECT_NEAR(wa->y1, wb->y1, 0.5);
}

TEST(DiglotPrint, FacingPagesKeepTheTextsInStep)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT JON", {{"document", "diglotlayout", "L,R"}});
    checkPrint(p, {"L", "R"}, true, Layout::Facing);
}

// A right-hand page carries the running heads of its own texts, and the
// blank page that brings the first left-hand page to an even number holds
// none of that page's notes.
TEST(DiglotPrint, FacingPagesHaveTheirOwnHeadsAndNoNotesOnTheBlankPage)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {{"document", "diglotlayout", "L,R"}, {"notes", "includefootnotes", "True"}});
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    const auto pages = inkstave::split(qs::call({"pdftotext", "-layout", p.pdf.string(), "-"}).output, "\f");
    ASSERT_GT(pages.size(), 6u);
    // the blank first page: its folio alone
    EXPECT_TRUE(std::regex_match(pages[0], std::regex("\\s*1\\s*"))) << pages[0];
    // the heads of a spread: "Ruth c:v – c:v" on both pages, not always alike
    static const std::regex head(R"(Ruth \d+:\d+ \S+ [0-9:]+)");
    int spreads = 0, differing = 0;
    for (std::size_t i = 1; i + 1 < pages.size(); i += 2) {
        std::smatch l, r;
        const std::string left = pages[i].substr(0, pages[i].find('\n'));
        const std::string right = pages[i + 1].substr(0, pages[i + 1].find('\n'));
        if (!std::regex_search(left, l, head) || !std::regex_search(right, r, head))
            continue;
        ++spreads;
        if (l.str(0) != r.str(0))
            ++differing;
    }
    EXPECT_GT(spreads, 4);
    EXPECT_GT(differing, 0);
}

namespace {

// Every footnote and cross-reference of a book replaced by one of the test's
// own: a token in the text before its caller ("Lcall3", side L, note 3) and
// the same number in its text ("Lnote3"), then `words` filler words.
void markNotes(const fs::path& file, const std::string& side, int words)
{
    const std::string text = qs::readFileBytes(file);
    static const std::regex note(R"(\\(f|x) \+ .*?\\(f|x)\*)");
    std::string out;
    auto from = text.cbegin();
    int n = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), note), end; m != end; ++m) {
        out.append(from, (*m)[0].first);
        from = (*m)[0].second;
        const std::string id = std::to_string(++n), cls = n % 3 == 0 ? "x" : "f";
        out += " " + side + "call" + id + "\\" + cls + " + \\" + cls + "t " + side + "note" + id;
        for (int i = 0; i < words; ++i)
            out += " filler";
        out += "\\" + cls + "*";
    }
    out.append(from, text.cend());
    qs::writeFileAtomic(file, out);
}

} // namespace

// On facing pages each page carries the notes of its own text at its foot,
// under its own text, and the spread stays in step; the right-hand text's
// notes are the longer ones, so its pages' notes blocks are the taller.
TEST(DiglotPrint, FacingPagesSetTheNotesOfEachPagesTextAtItsFoot)
{
    DiglotPrint p;
    printDiglot(
        p, {"R"}, "doc", "RUT JON",
        {{"document", "diglotlayout", "L,R"}, {"notes", "includefootnotes", "True"}, {"notes", "includexrefs", "True"}},
        [](const fs::path& tree) {
            // the second text's own configuration prints its notes
            const fs::path side = tree / "BSR/shared/quireset/Default/quireset.cfg";
            qs::IniFile cfg;
            cfg.readFile(side);
            cfg.set("notes", "includefootnotes", "True");
            cfg.set("notes", "includexrefs", "True");
            cfg.write(side);
            for (const char* b : {"08RUTBSB.SFM", "32JONBSB.SFM"})
                markNotes(tree / "BSB" / b, "L", 4);
            for (const char* b : {"RUT.usfm", "JON.usfm"})
                markNotes(tree / "BSR" / b, "R", 40);
        });
    checkPrint(p, {"L", "R"}, true, Layout::Facing);
    const auto words = wordsOf(p.pdf);
    std::map<std::string, const Word*> calls, notes;
    static const std::regex token("^([LR])(call|note)([0-9]+)");
    double pageH = 0;
    for (const auto& w : words) {
        pageH = std::max(pageH, w.y1);
        std::smatch m;
        if (std::regex_search(w.text, m, token))
            (m[2] == "call" ? calls : notes)[m[1].str() + m[3].str()] = &w;
    }
    ASSERT_GT(calls.size(), 25u);
    EXPECT_EQ(notes.size(), calls.size());
    std::map<int, double> notesTop;
    for (const auto& [id, call] : calls) {
        const auto note = notes.find(id);
        ASSERT_NE(note, notes.end()) << id;
        EXPECT_EQ(note->second->page, call->page) << id;
        EXPECT_EQ(call->page % 2, id[0] == 'L' ? 0 : 1) << id; // left-hand pages are even
        auto& top = notesTop.try_emplace(note->second->page, 1e9).first->second;
        top = std::min(top, note->second->y0);
    }
    // the text of a page (the words of the text's size, not the folio) ends
    // above its notes
    for (const auto& [page, top] : notesTop)
        for (const auto& w : words)
            if (w.page == page && w.y1 > top && w.y0 < 0.95 * pageH && w.y1 - w.y0 > 11 &&
                !std::regex_search(w.text, std::regex("note|filler")))
                ADD_FAILURE() << "page " << page << ": \"" << w.text << "\" over the notes";
}

// On facing pages each page counts its own callers (both texts' first
// notes are called "a"), and a note too long for the right-hand page goes
// on over the right-hand pages after it, every word of it printed, none
// over that page's text.
TEST(DiglotPrint, FacingPagesCountTheirOwnCallersAndSplitLongNotes)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {{"document", "diglotlayout", "L,R"}, {"notes", "includefootnotes", "True"}},
                [](const fs::path& tree) {
                    const fs::path side = tree / "BSR/shared/quireset/Default/quireset.cfg";
                    qs::IniFile cfg;
                    cfg.readFile(side);
                    cfg.set("notes", "includefootnotes", "True");
                    cfg.write(side);
                    markNotes(tree / "BSB/08RUTBSB.SFM", "L", 4);
                    markNotes(tree / "BSR/RUT.usfm", "R", 4);
                    // the right-hand text's first note: 900 numbered words
                    const fs::path rut = tree / "BSR/RUT.usfm";
                    std::string text = qs::readFileBytes(rut);
                    std::string words;
                    for (int i = 0; i < 900; ++i)
                        words += " w" + std::to_string(i);
                    const auto at = text.find(" Rnote1 ");
                    ASSERT_NE(at, std::string::npos);
                    text.insert(at + 7, words);
                    qs::writeFileAtomic(rut, text);
                });
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    const auto words = wordsOf(p.pdf);
    double pageH = 0;
    for (const auto& w : words)
        pageH = std::max(pageH, w.y1);
    // the caller before each text's first note
    for (const std::string side : {"L", "R"}) {
        const auto note =
            std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == side + "note1"; });
        ASSERT_NE(note, words.end()) << side;
        ASSERT_NE(note, words.begin());
        EXPECT_EQ(std::prev(note)->text, "a") << side;
    }
    // every word of the long note, in order, on right-hand pages, none over
    // the text of its page
    std::map<int, double> textFoot; // the foot of each page's text
    for (const auto& w : words)
        if (w.y1 - w.y0 > 9 && w.y0 < 0.95 * pageH)
            textFoot[w.page] = std::max(textFoot[w.page], w.y1);
    std::size_t from = 0;
    std::set<int> pages;
    for (int i = 0; i < 900; ++i) {
        const std::string want = "w" + std::to_string(i);
        while (from < words.size() && words[from].text != want)
            ++from;
        ASSERT_LT(from, words.size()) << want << " not printed";
        const Word& w = words[from];
        EXPECT_EQ(w.page % 2, 1) << want;
        EXPECT_GT(w.y0, textFoot[w.page]) << want << " over the text of page " << w.page;
        pages.insert(w.page);
    }
    EXPECT_GT(pages.size(), 1u);
}

// A book that starts on the page where the book before ends (its title
// across the left-hand page) keeps the spread in step: the two pages of
// every spread start with the same verse (or one verse apart, where a
// group was cut at the foot of the spread before).
TEST(DiglotPrint, FacingPagesStayInStepWhereABookStartsMidPage)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT JON",
                {{"document", "diglotlayout", "L,R"},
                 {"texpert", "bookstartpage", "multi"},
                 {"texpert", "pagefullfactor", "0.9"},
                 // (spaced freely Ruth ends mid-page; on the grid it fills its last page)
                 {"document", "nogrid", "True"}});
    checkPrint(p, {"L", "R"}, true, Layout::Facing);
    const auto words = wordsOf(p.pdf);
    // Jonah's title stands on the page where Ruth ends
    int ruthEnds = 0, jonahStarts = 0;
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        // Ruth's last line ("and Jesse was the father of David.") on its left-hand page
        if (words[i].page % 2 == 0 && words[i].text == "Jesse" && words[i + 1].text == "was" &&
            words[i + 2].text == "the")
            ruthEnds = words[i].page;
        // the title, larger than the text
        if (words[i].text == "Jonah" && jonahStarts == 0 && words[i].y1 - words[i].y0 > 12)
            jonahStarts = words[i].page;
    }
    ASSERT_GT(ruthEnds, 0);
    EXPECT_EQ(jonahStarts, ruthEnds);
    // the first verse of each page that both texts have (a verse of one
    // text alone can stand before it)
    const Expected e = expectedOf(p.merged);
    const auto cols = versesByPage(words);
    std::map<int, std::string> first;
    // per text: the page each shared verse starts on, and the shared verse after it
    std::map<std::string, int> startsOn[2];
    std::map<std::string, std::string> nextOf[2];
    std::set<std::string> keys[2];
    const std::string sides[2] = {"L", "R"};
    auto key = [](const VerseAt& v) { return v.book + " " + v.chapter + ":" + v.verse; };
    for (int s = 0; s < 2; ++s)
        for (const auto& v : e.verses.at(sides[s]))
            keys[s].insert(key(v));
    for (int s = 0; s < 2; ++s) {
        const auto& verses = e.verses.at(sides[s]);
        ASSERT_EQ(cols[s].size(), verses.size());
        std::string before;
        for (std::size_t i = 0; i < verses.size(); ++i)
            if (keys[1 - s].count(key(verses[i]))) {
                first.try_emplace(cols[s][i].page, key(verses[i]));
                startsOn[s][key(verses[i])] = cols[s][i].page;
                if (!before.empty())
                    nextOf[s][before] = key(verses[i]);
                before = key(verses[i]);
            }
    }
    // A group of verses cut at the foot of a page goes on at the top of the
    // next one; a verse of it that one text had room for before the cut
    // starts the other text's page, and that page starts one verse on. Such
    // a spread holds the rest of the same group and is still in step.
    auto cutBefore = [&](int s, const std::string& verse, const std::string& on, int page) {
        return nextOf[s][verse] == on && startsOn[s][verse] == page - 2;
    };
    int spreads = 0;
    for (const auto& [page, verse] : first)
        if (page % 2 == 0 && first.count(page + 1)) {
            ++spreads;
            const std::string& right = first.at(page + 1);
            if (cutBefore(1, verse, right, page + 1) || cutBefore(0, right, verse, page))
                continue;
            EXPECT_EQ(right, verse) << "pages " << page << " and " << page + 1;
        }
    EXPECT_GT(spreads, 5);
}

namespace {

// The median distance between the baselines of consecutive lines of the
// words whose middle lies between x0 and x1 (text lines, not the folios).
double medianLineGap(const std::vector<Word>& words, double x0, double x1)
{
    std::map<int, std::vector<double>> lines;
    for (const auto& w : words) {
        const double mid = (w.x0 + w.x1) / 2;
        if (mid >= x0 && mid < x1)
            lines[w.page].push_back(w.y1);
    }
    std::vector<double> gaps;
    for (auto& [page, ys] : lines) {
        std::sort(ys.begin(), ys.end());
        for (std::size_t i = 1; i < ys.size(); ++i)
            if (ys[i] - ys[i - 1] > 3)
                gaps.push_back(ys[i] - ys[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? 0 : gaps[gaps.size() / 2];
}

// A binary PPM file's width, height and RGB bytes (none when it does not read).
struct Pixmap {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
};

Pixmap readPpm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    Pixmap p;
    in >> magic >> p.w >> p.h >> max;
    in.get();
    if (magic != "P6" || p.w <= 0 || p.h <= 0)
        return {};
    p.px.resize(static_cast<std::size_t>(p.w) * p.h * 3);
    in.read(reinterpret_cast<char*>(p.px.data()), static_cast<std::streamsize>(p.px.size()));
    return p;
}

// The share of the pixels of page `page` in the left and the right half of
// the page that have the colour r, g, b (rendered at 20 dpi).
std::pair<double, double> colourShare(const fs::path& pdf, int page, int r, int g, int b, const fs::path& dir,
                                      int dpi = 20)
{
    const std::string pg = std::to_string(page);
    qs::call({"pdftoppm", "-r", std::to_string(dpi), "-f", pg, "-l", pg, "-singlefile", pdf.string(),
              (dir / "shade").string()});
    const Pixmap pm = readPpm(dir / "shade.ppm");
    const int w = pm.w, h = pm.h;
    const std::vector<unsigned char>& px = pm.px;
    double left = 0, right = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* c = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            if (std::abs(c[0] - r) < 6 && std::abs(c[1] - g) < 6 && std::abs(c[2] - b) < 6)
                (x < w / 2 ? left : right) += 1;
        }
    const double half = w * h / 2.0;
    return {half > 0 ? left / half : 0, half > 0 ? right / half : 0};
}

// The pages on which the right half's first line of text (its first pixel
// row with dark pixels, below the running head) stands above the first
// pixel row there that is mostly of the colour r, g, b (rendered at 72 dpi):
// "page:text row:colour row" each.
std::vector<std::string> textAboveItsBackground(const fs::path& pdf, int r, int g, int b, const fs::path& dir)
{
    qs::call({"pdftoppm", "-r", "72", pdf.string(), (dir / "top").string()});
    std::vector<std::string> bad;
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(dir))
        if (inkstave::startsWith(e.path().filename().string(), "top-") && e.path().extension() == ".ppm")
            pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    for (const auto& page : pages) {
        const Pixmap pm = readPpm(page);
        const int w = pm.w, h = pm.h;
        const std::vector<unsigned char>& px = pm.px;
        int text = -1, colour = -1;
        for (int y = h / 12; y < h && (text < 0 || colour < 0); ++y) {
            int dark = 0, coloured = 0;
            for (int x = w / 2 + 4; x < w - 8; ++x) {
                const unsigned char* c = &px[(static_cast<std::size_t>(y) * w + x) * 3];
                dark += c[0] + c[1] + c[2] < 300;
                coloured += std::abs(c[0] - r) < 8 && std::abs(c[1] - g) < 8 && std::abs(c[2] - b) < 8;
            }
            if (text < 0 && dark > 2)
                text = y;
            if (colour < 0 && coloured > (w / 2 - 12) * 3 / 10)
                colour = y;
        }
        if (text >= 0 && (colour < 0 || colour > text + 1))
            bad.push_back(page.stem().string().substr(4) + ":" + std::to_string(text) + ":" + std::to_string(colour));
    }
    EXPECT_GT(pages.size(), 10u);
    return bad;
}

} // namespace

TEST(DiglotPrint, ASideKeepsItsOwnLineSpacingAndBackground)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT JON",
                {{"diglot_R", "baseline", "18"}, {"diglot_R", "backcolor", "rgb(220,235,255)"}});
    checkPrint(p, {"L", "R"}, true);
    const auto words = wordsOf(p.pdf);
    double left = 1e9, right = 0;
    for (const auto& w : words) {
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
    }
    const double mid = (left + right) / 2;
    // the main text's 13.5pt and the side's own 18pt
    const double mainGap = medianLineGap(words, left, mid), sideGap = medianLineGap(words, mid, right);
    ASSERT_GT(mainGap, 0);
    EXPECT_NEAR(sideGap / mainGap, 18 / 13.5, 0.02) << mainGap << " " << sideGap;
    const auto [l, r] = colourShare(p.pdf, 2, 220, 235, 255, p.tmp.path);
    EXPECT_LT(l, 0.02);
    EXPECT_GT(r, 0.3);
    // the side's background reaches above its first line on every page,
    // also where a page starts with a line of the side alone
    const auto bare = textAboveItsBackground(p.pdf, 220, 235, 255, p.tmp.path);
    EXPECT_TRUE(bare.empty()) << inkstave::join(bare, " ");
}

namespace {

// The height most words have, in hundredths of a point (the body text's).
long bodyHeight(const std::vector<Word>& words)
{
    std::map<long, int> heights;
    for (const auto& w : words)
        ++heights[std::lround((w.y1 - w.y0) * 100)];
    long body = 0;
    int most = 0;
    for (const auto& [h, n] : heights)
        if (n > most)
            std::tie(body, most) = std::tie(h, n);
    return body;
}

// The leftmost and rightmost edges of the words.
std::pair<double, double> textSpan(const std::vector<Word>& words)
{
    double left = 1e9, right = 0;
    for (const auto& w : words) {
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
    }
    return {left, right};
}

// The lines of body text (words as tall as most, to a hundredth of a point:
// not the headings or their references; within the text block of the A5
// page: not the running head or the folio) of each page that stand
// off the page's grid: their baselines are not a whole number of 13.5pt
// lines from those of most of the page's lines; "page:side:y" each.
std::vector<std::string> offGridLines(const std::vector<Word>& words)
{
    const double step = 13.5 * 72 / 72.27; // in PDF points
    const long body = bodyHeight(words);
    const auto span = textSpan(words);
    const double left = span.first, right = span.second;
    const double mid = (left + right) / 2;
    std::map<int, std::vector<const Word*>> byPage;
    for (const auto& w : words)
        if (std::lround((w.y1 - w.y0) * 100) == body && w.y1 > 60 && w.y1 < 560)
            byPage[w.page].push_back(&w);
    std::vector<std::string> off;
    for (const auto& [page, ws] : byPage) {
        std::map<long, int> residues; // tenths of a point
        for (const Word* w : ws)
            ++residues[std::lround(std::fmod(w->y1, step) * 10) % std::lround(step * 10)];
        long grid = 0;
        int n = 0;
        for (const auto& [r, c] : residues)
            if (c > n)
                std::tie(grid, n) = std::tie(r, c);
        for (const Word* w : ws) {
            const double d = std::abs(std::fmod(w->y1, step) - grid / 10.0);
            if (std::min(d, step - d) > 0.3) {
                const std::string at = std::to_string(page) + ":" + ((w->x0 + w->x1) / 2 < mid ? "L" : "R") + ":" +
                                       std::to_string(std::lround(w->y1));
                if (std::find(off.begin(), off.end(), at) == off.end())
                    off.push_back(at);
            }
        }
    }
    return off;
}

} // namespace

// On the grid (the sample's setting) both sides' lines stand on the page's
// baseline grid, whatever the headings and paragraph spacing of each side;
// spaced freely, the sides keep the spacing of their own text.
TEST(DiglotPrint, TheSidesStandOnThePagesGrid)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT JON");
    checkPrint(p, {"L", "R"}, true);
    const auto off = offGridLines(wordsOf(p.pdf));
    EXPECT_TRUE(off.empty()) << off.size() << " lines off the grid: " << inkstave::join(off, " ");
    DiglotPrint free;
    printDiglot(free, {"R"}, "doc", "RUT JON", {{"document", "nogrid", "True"}});
    checkPrint(free, {"L", "R"}, true);
    EXPECT_FALSE(offGridLines(wordsOf(free.pdf)).empty());
}

namespace {

// Sides of their own line spacing on the page's 13.5pt grid: the lines of
// body text of the main text (the first column) that stand off the grid,
// and the first lines of the groups' blocks (of every column) that do, as
// "page:column:y". A page's grid is where most of its main text's lines
// stand; a block's first line is the word right of the verse number that
// opens it.
struct GridMisses {
    std::vector<std::string> mainLines, groupStarts;
    std::size_t startsChecked = 0;
};

GridMisses gridMisses(const DiglotPrint& p, const std::vector<std::string>& keys)
{
    const double step = 13.5 * 72 / 72.27; // in PDF points
    const auto words = wordsOf(p.pdf);
    const long body = bodyHeight(words);
    const auto span = textSpan(words);
    const double left = span.first, right = span.second;
    auto columnOf = [&](const Word& w) {
        const auto c = static_cast<std::size_t>(((w.x0 + w.x1) / 2 - left) / (right - left) * keys.size());
        return std::min(c, keys.size() - 1);
    };
    auto isBody = [&](const Word& w) { return std::lround((w.y1 - w.y0) * 100) == body && w.y1 > 60 && w.y1 < 560; };
    std::map<int, std::map<long, int>> residues; // tenths of a point, by page
    for (const auto& w : words)
        if (isBody(w) && columnOf(w) == 0)
            ++residues[w.page][std::lround(std::fmod(w.y1, step) * 10) % std::lround(step * 10)];
    std::map<int, double> grid;
    for (const auto& [page, rs] : residues) {
        int n = 0;
        for (const auto& [r, c] : rs)
            if (c > n)
                std::tie(grid[page], n) = std::make_tuple(r / 10.0, c);
    }
    auto onGrid = [&](const Word& w) {
        const double d = std::abs(std::fmod(w.y1, step) - grid[w.page]);
        return std::min(d, step - d) < 0.3;
    };
    auto at = [&](const Word& w) {
        return std::to_string(w.page) + ":" + keys[columnOf(w)] + ":" + std::to_string(std::lround(w.y1));
    };
    GridMisses m;
    for (const auto& w : words)
        if (isBody(w) && columnOf(w) == 0 && !onGrid(w) &&
            std::find(m.mainLines.begin(), m.mainLines.end(), at(w)) == m.mainLines.end())
            m.mainLines.push_back(at(w));
    const auto cols = printedVerses(p, keys.size(), Layout::SideBySide);
    for (const auto& start : groupStartWords(expectedOf(p.merged), cols, keys))
        for (const Word* v : start.words) {
            const Word* first = nullptr;
            for (const auto& w : words)
                if (w.page == v->page && isBody(w) && w.x0 > v->x1 - 1 && w.x0 < v->x1 + 4 && w.y1 > v->y1 &&
                    w.y1 < v->y1 + 8 && (!first || w.x0 < first->x0))
                    first = &w;
            if (!first)
                continue;
            ++m.startsChecked;
            if (!onGrid(*first))
                m.groupStarts.push_back(start.ref + "@" + at(*first));
        }
    return m;
}

} // namespace

// On the grid a side with a line spacing of its own keeps it within a group
// of the merged texts, while every group starts on the page's grid: the
// first lines of all the sides' blocks stand on it, and the main text's
// lines all do. Spaced freely, they do not.
TEST(DiglotPrint, SidesOfTheirOwnSpacingStartEveryGroupOnThePagesGrid)
{
    struct Case {
        std::vector<std::string> sides;
        std::string mode;
        std::vector<Setting> settings;
    };
    const std::vector<Case> cases = {
        {{"R"}, "doc", {{"diglot_R", "baseline", "18"}}},
        {{"R"}, "doc", {{"diglot_R", "baseline", "12"}}},
        {{"R", "S"}, "scores-verse", {{"diglot_R", "baseline", "18"}, {"diglot_S", "baseline", "12"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.back().section + " " + c.settings.back().value);
        std::vector<std::string> keys = {"L"};
        keys.insert(keys.end(), c.sides.begin(), c.sides.end());
        DiglotPrint p;
        printDiglot(p, c.sides, c.mode, "RUT JON", c.settings);
        checkPrint(p, keys, true);
        const auto m = gridMisses(p, keys);
        EXPECT_TRUE(m.mainLines.empty()) << m.mainLines.size()
                                         << " lines off the grid: " << inkstave::join(m.mainLines, " ");
        EXPECT_TRUE(m.groupStarts.empty())
            << m.groupStarts.size() << " groups off the grid: " << inkstave::join(m.groupStarts, " ");
        EXPECT_GT(m.startsChecked, 40u * keys.size());
    }
    DiglotPrint free;
    printDiglot(free, {"R"}, "doc", "RUT JON", {{"diglot_R", "baseline", "18"}, {"document", "nogrid", "True"}});
    checkPrint(free, {"L", "R"}, true);
    EXPECT_FALSE(gridMisses(free, {"L", "R"}).mainLines.empty());
}

TEST(DiglotPrint, SerialBooksPrintOneTextAfterTheOther)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT JON", {{"document", "diglotserialbooks", "FRT JON"}});
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_EQ(p.merged.size(), 1u) << p.output; // Ruth only
    const auto words = wordsOf(p.pdf);
    // the page of each text's first heading in Jonah
    auto pageOf = [&](const std::vector<std::string>& phrase) {
        for (std::size_t i = 0; i + phrase.size() <= words.size(); ++i) {
            std::size_t k = 0;
            while (k < phrase.size() && words[i + k].text == phrase[k])
                ++k;
            if (k == phrase.size())
                return words[i].page;
        }
        return 0;
    };
    const int mainStart = pageOf({"Jonah", "Flees", "from", "the", "LORD"});
    const int sideStart = pageOf({"About", "Jonah", "Flees", "from", "the", "Lord"});
    ASSERT_GT(mainStart, 0);
    ASSERT_GT(sideStart, mainStart);
    // the side's book is set across the page, after the whole main text
    double x0 = 1e9, x1 = 0;
    for (const auto& w : words)
        if (w.page == sideStart + 1) {
            x0 = std::min(x0, w.x0);
            x1 = std::max(x1, w.x1);
        }
    // the main text's Jonah ("came to Jonah") before the side's ("travelled to Jonah")
    EXPECT_EQ(pageOf({"came", "to", "Jonah"}), mainStart);
    EXPECT_EQ(pageOf({"travelled", "to", "Jonah"}), sideStart);
    EXPECT_GT(x1 - x0, 250);
}

TEST(DiglotPrint, TheSidesCaptionsStandUnderThePicture)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {{"document", "ifinclfigs", "True"}, {"diglot_R", "captions", "True"}},
                [](const fs::path& tree) {
                    fs::create_directories(tree / "BSB/figures");
                    const auto drawn = qs::call({QS_SAMPLEPICS, (tree / "BSB/figures").string(), "2", "600", "420"});
                    EXPECT_EQ(drawn.status, 0) << drawn.output;
                    const std::string list = "RUT 1.16 Ruth clings to Naomi|src=\"cn00002.png\" copy=\"cn\" "
                                             "size=\"col\" pgpos=\"h\" ref=\"1:16\" "
                                             "captionR=\"Ruth stays with Naomi\" refR=\"1:16\"\n";
                    for (const char* name : {"BSB-Default.piclist", "BSB-Default-diglot.piclist"})
                        qs::writeFileAtomic(tree / "BSB/shared/quireset/Default" / name, list);
                });
    ASSERT_EQ(p.status, 0) << p.output;
    const std::string text = qs::call({"pdftotext", "-layout", p.pdf.string(), "-"}).output;
    const auto main = text.find("Ruth clings to Naomi (1:16)");
    const auto side = text.find("Ruth stays with Naomi (1:16)");
    ASSERT_NE(main, std::string::npos) << text;
    ASSERT_NE(side, std::string::npos) << text;
    EXPECT_LT(main, side);
    EXPECT_EQ(std::count(text.begin() + static_cast<long>(main), text.begin() + static_cast<long>(side), '\n'), 1);
}

// "L/R" sets each group's second text below the first, across the page; a
// layout that leaves a text out still prints it (beside the others).
TEST(DiglotPrint, BandsAndSidesLeftOutOfTheLayoutKeepEveryVerse)
{
    for (const char* layout : {"L/R", "L"}) {
        DiglotPrint p;
        printDiglot(p, {"R"}, "doc", "RUT", {{"document", "diglotlayout", layout}});
        ASSERT_EQ(p.status, 0) << p.output;
        const Expected e = expectedOf(p.merged);
        const auto words = wordsOf(p.pdf);
        const std::size_t want = e.verses.at("L").size() + e.verses.at("R").size();
        EXPECT_EQ(versesByColumn(words, 1)[0].size(), want) << layout;
        if (std::string(layout) == "L/R") {
            // both texts run across the whole text width
            double x0 = 1e9, x1 = 0;
            for (const auto& w : words)
                if (w.text == "Naomi") {
                    x0 = std::min(x0, w.x0);
                    x1 = std::max(x1, w.x1);
                }
            EXPECT_GT(x1 - x0, 200);
        }
    }
}

namespace {

// The images of a PDF (pdfimages -list): page and width and height in points.
struct Image {
    int page = 0;
    double width = 0, height = 0;
};

std::vector<Image> imagesOf(const fs::path& pdf)
{
    std::vector<Image> images;
    for (const auto& line : inkstave::split(qs::call({"pdfimages", "-list", pdf.string()}).output, "\n")) {
        std::istringstream in(line);
        int page = 0, num = 0, w = 0, h = 0;
        std::string type, color, comp, bpc, enc, interp, object, id;
        double xppi = 0, yppi = 0;
        if (in >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >>
                yppi &&
            type == "image" && xppi > 0 && yppi > 0)
            images.push_back({page, w / xppi * 72, h / yppi * 72});
    }
    return images;
}

} // namespace

// Serial books print each text's own pictures with that text: those of the
// main text's list with the main text's copy of the book, those of the
// second text's ("JONR 2.3") with its copy, each on its anchor's page or
// the next.
TEST(DiglotPrint, SerialBooksPrintEachTextsPicturesWithThatText)
{
    struct Pic {
        const char* anchor;
        const char* caption; // one word, found on the page
        const char* size;
        const char* pgpos;
    };
    const std::vector<Pic> pics = {
        {"JON 1.5", "Alphatop", "col", "tl"},    {"JONR 1.12", "Betatop", "col", "t"},
        {"JON 3.4", "Alphahere", "col", "h"},    {"JONR 3.6", "Betahere", "col", "h"},
        {"JONR 4.8", "Betabottom", "span", "b"},
    };
    DiglotPrint p;
    printDiglot(
        p, {"R"}, "doc", "JON", {{"document", "diglotserialbooks", "FRT JON"}, {"document", "ifinclfigs", "True"}},
        [&](const fs::path& tree) {
            fs::create_directories(tree / "BSB/figures");
            const auto drawn = qs::call({QS_SAMPLEPICS, (tree / "BSB/figures").string(), "7", "600", "420"});
            EXPECT_EQ(drawn.status, 0) << drawn.output;
            static const char* files[] = {"ab00001.jpg", "cn00002.png", "dy00003.tif", "lb00005.jpg", "mh00006.png"};
            std::string list;
            for (std::size_t i = 0; i < pics.size(); ++i)
                list += std::string(pics[i].anchor) + " " + pics[i].caption + "|src=\"" + files[i] + "\" size=\"" +
                        pics[i].size + "\" pgpos=\"" + pics[i].pgpos + "\"\n";
            for (const char* name : {"BSB-Default.piclist", "BSB-Default-diglot.piclist"})
                qs::writeFileAtomic(tree / "BSB/shared/quireset/Default" / name, list);
        });
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_TRUE(p.merged.empty()) << p.output;
    const auto words = wordsOf(p.pdf);
    EXPECT_EQ(imagesOf(p.pdf).size(), pics.size());
    // the side's copy starts on the page of its first heading
    int sideStart = 0;
    for (std::size_t i = 0; i + 1 < words.size() && !sideStart; ++i)
        if (words[i].text == "About" && words[i + 1].text == "Jonah")
            sideStart = words[i].page;
    ASSERT_GT(sideStart, 1);
    // each text's verse numbers in reading order, with their chapters (a
    // chapter's first verse is not printed: a smaller number starts the next)
    double pageH = 0;
    for (const auto& w : words)
        pageH = std::max(pageH, w.y1);
    std::map<std::string, int> pageOfVerse[2];
    for (int side = 0; side < 2; ++side) {
        std::vector<Word> these;
        for (const auto& w : words)
            if ((w.page >= sideStart) == (side == 1))
                these.push_back(w);
        int chapter = 1, last = 0;
        const auto cols = versesByColumn(these, 1, pageH);
        for (const auto& w : cols[0]) {
            const int v = std::stoi(w.text);
            if (v < last)
                ++chapter;
            last = v;
            pageOfVerse[side].emplace(std::to_string(chapter) + "." + w.text.substr(0, w.text.find('-')), w.page);
        }
    }
    for (const auto& pic : pics) {
        SCOPED_TRACE(pic.caption);
        const auto cap = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == pic.caption; });
        ASSERT_NE(cap, words.end());
        const std::string anchor = pic.anchor;
        const int side = anchor[3] == 'R' ? 1 : 0;
        const auto at = pageOfVerse[side].find(anchor.substr(anchor.find(' ') + 1));
        ASSERT_NE(at, pageOfVerse[side].end());
        EXPECT_TRUE(cap->page == at->second || cap->page == at->second + 1)
            << "on page " << cap->page << ", anchor on page " << at->second;
        EXPECT_EQ(cap->page >= sideStart, side == 1) << "on page " << cap->page << ", second text from " << sideStart;
    }
}

// Pictures anchored in either text that ask for the top or the bottom of
// the page go there on the page of their anchor (or the next): side by
// side a column picture over its text's column, a spanning one across the
// page; on facing pages on the page of their text. The text of both sides
// stands below or above them, in step, and every verse is printed in order.
TEST(DiglotPrint, TopAndBottomPicturesGoOnTheirAnchorsPage)
{
    struct Pic {
        const char* anchor;
        const char* caption; // one word, found on the page
        const char* size;
        const char* pgpos;
    };
    const std::vector<Pic> pics = {
        {"RUT 1.16", "Alphatop", "col", "tl"},    {"RUTR 1.19", "Betatop", "col", "t"},
        {"RUTR 2.10", "Betabottom", "col", "br"}, {"RUT 2.20", "Alphabottom", "col", "b"},
        {"RUTR 3.8", "Betaspan", "span", "b"},    {"RUT 4.13", "Alphaspan", "span", "t"},
    };
    for (const auto layout : {Layout::SideBySide, Layout::Facing}) {
        const bool facing = layout == Layout::Facing;
        SCOPED_TRACE(facing ? "facing pages" : "side by side");
        DiglotPrint p;
        std::vector<Setting> settings = {{"document", "ifinclfigs", "True"}};
        if (facing)
            settings.push_back({"document", "diglotlayout", "L,R"});
        printDiglot(p, {"R"}, "doc", "RUT", settings, [&](const fs::path& tree) {
            fs::create_directories(tree / "BSB/figures");
            const auto drawn = qs::call({QS_SAMPLEPICS, (tree / "BSB/figures").string(), "7", "600", "420"});
            EXPECT_EQ(drawn.status, 0) << drawn.output;
            // (all as wide as their place allows: not the tall hk00004)
            static const char* files[] = {"ab00001.jpg", "cn00002.png", "dy00003.tif",
                                          "lb00005.jpg", "mh00006.png", "wa00007.tif"};
            std::string list;
            for (std::size_t i = 0; i < pics.size(); ++i)
                list += std::string(pics[i].anchor) + " " + pics[i].caption + "|src=\"" + files[i] + "\" size=\"" +
                        pics[i].size + "\" pgpos=\"" + pics[i].pgpos + "\"\n";
            for (const char* name : {"BSB-Default.piclist", "BSB-Default-diglot.piclist"})
                qs::writeFileAtomic(tree / "BSB/shared/quireset/Default" / name, list);
        });
        checkPrint(p, {"L", "R"}, true, layout, 1);
        if (HasFailure())
            return;
        const auto words = wordsOf(p.pdf);
        const auto images = imagesOf(p.pdf);
        ASSERT_EQ(images.size(), pics.size());
        double left = 1e9, right = 0;
        for (const auto& w : words) {
            left = std::min(left, w.x0);
            right = std::max(right, w.x1);
        }
        const double mid = (left + right) / 2, textWidth = right - left;
        const Expected e = expectedOf(p.merged);
        const auto cols = facing ? versesByPage(words) : versesByColumn(words, 2);
        for (const auto& pic : pics) {
            SCOPED_TRACE(pic.caption);
            const auto cap =
                std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == pic.caption; });
            ASSERT_NE(cap, words.end());
            // the anchor's page: its verse number among its text's verses
            const std::string anchor = pic.anchor;
            const bool second = anchor[3] == 'R';
            const auto space = anchor.find(' '), dot = anchor.find('.');
            const std::string chapter = anchor.substr(space + 1, dot - space - 1), verse = anchor.substr(dot + 1);
            const auto& want = e.verses.at(second ? "R" : "L");
            const auto at = std::find_if(want.begin(), want.end(),
                                         [&](const VerseAt& v) { return v.chapter == chapter && v.verse == verse; });
            ASSERT_NE(at, want.end());
            const auto& col = cols[second ? 1 : 0];
            const auto idx = static_cast<std::size_t>(at - want.begin());
            ASSERT_LT(idx, col.size());
            const int anchorPage = col[idx].page;
            EXPECT_TRUE(cap->page == anchorPage || cap->page == anchorPage + (facing ? 2 : 1))
                << "on page " << cap->page << ", anchor on page " << anchorPage;
            // across: under its text's column, or in the middle of the page
            const bool span = std::string(pic.size) == "span";
            const double cx = (cap->x0 + cap->x1) / 2;
            if (span || facing)
                EXPECT_NEAR(cx, mid, 0.05 * textWidth);
            else if (second)
                EXPECT_GT(cx, mid);
            else
                EXPECT_LT(cx, mid);
            // its width: at most a column's, or more (as the picture's
            // height limit allows)
            const bool wide = span || facing;
            const auto im = std::find_if(images.begin(), images.end(), [&](const Image& i) {
                return i.page == cap->page && (i.width > textWidth / 2 + 2) == wide;
            });
            ASSERT_NE(im, images.end()) << "no picture " << (wide ? "wider" : "narrower") << " than a column on page "
                                        << cap->page;
            // up and down: the verses on its page below a top picture's
            // caption, above a bottom picture (its caption under it)
            const bool top = std::string(pic.pgpos).find('t') != std::string::npos;
            const double picTop = cap->y0 - im->height - 2;
            for (const auto& c : cols)
                for (const auto& w : c)
                    if (w.page == cap->page) {
                        if (top)
                            EXPECT_GT(w.y0, cap->y1) << "verse " << w.text;
                        else
                            EXPECT_LT(w.y1, picTop) << "verse " << w.text;
                    }
        }
    }
}

// The decorations reach each side: verse ornaments and section-head bands
// in both columns; and the second text's hyphenation list is read from
// where the job looks for it.
TEST(DiglotPrint, EachSideHasItsDecorationsAndHyphenationList)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT",
                {{"fancy", "enableornaments", "True"},
                 {"fancy", "versedecorator", "True"},
                 {"fancy", "versedecoratortype", "file"},
                 {"fancy", "sectionheader", "True"},
                 {"fancy", "sectionborder", "legacy"}},
                [](const fs::path& tree) {
                    qs::writeFileAtomic(tree / "BSR/shared/quireset/hyphen-BSR.tex", "\\hyphenation{\nNa-o-mi\n}\n");
                    setInSecondary(tree, "paragraph", "ifhyphenate", "True");
                });
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    // the verse ornament's gold and the band's brown, in both columns
    for (const auto& [r, g, b] : {std::tuple{217, 191, 140}, std::tuple{89, 51, 25}}) {
        const auto [left, right] = colourShare(p.pdf, 1, r, g, b, p.tmp.path, 100);
        EXPECT_GT(left, 0.0002) << r;
        EXPECT_GT(right, 0.0002) << r;
    }
    if (const char* keep = std::getenv("QS_KEEP_PRINT"))
        fs::copy_file(p.pdf, keep, fs::copy_options::overwrite_existing);
}

// The secondary text (BSR) holds a fixture book of tests/typeset/data/scripts
// as its Jonah, printed in the font on all four faces with these settings.
void secondJonahOf(const fs::path& tree, const std::string& fixture, const std::string& font,
                   const std::vector<Setting>& settings)
{
    fs::copy_file(fs::path(QS_TESTDATA) / "scripts" / (fixture + ".usfm"), tree / "BSR/JON.usfm",
                  fs::copy_options::overwrite_existing);
    const fs::path cfgfile = tree / "BSR/shared/quireset/Default/quireset.cfg";
    qs::IniFile cfg;
    cfg.readFile(cfgfile);
    for (const char* face : {"fontregular", "fontbold", "fontitalic", "fontbolditalic"})
        cfg.set("document", face, font + "||false|false");
    for (const auto& st : settings)
        cfg.set(st.section, st.option, st.value);
    cfg.write(cfgfile);
}

// A secondary text whose configuration leaves the script unset prints with
// the script of the book it prints, not the one guessed from its project's
// first book: an Arabic Jonah beside a Ruth still in English is set as
// Arabic (joined, right to left), word for word as when the side's
// configuration names the script.
TEST(DiglotPrint, ASideWithoutAScriptTakesTheScriptOfItsBooks)
{
    auto arabicWords = [](const std::string& script) {
        DiglotPrint p;
        printDiglot(p, {"R"}, "doc", "JON", {}, [&](const fs::path& tree) {
            std::vector<Setting> settings{{"document", "ifrtl", "rtl"}};
            if (!script.empty())
                settings.push_back({"document", "script", script});
            secondJonahOf(tree, "arab", "Scheherazade", settings);
        });
        EXPECT_EQ(p.status, 0) << p.output;
        std::vector<std::string> out;
        // (an Arabic letter, U+0600 to U+06FF, begins with 0xD8 to 0xDB in UTF-8)
        auto arabic = [](const std::string& t) {
            return std::any_of(t.begin(), t.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u >= 0xD8 && u <= 0xDB;
            });
        };
        for (const auto& w : wordsOf(p.pdf))
            if (arabic(w.text))
                out.push_back(std::to_string(w.page) + " " + std::to_string(std::lround(w.x0)) + "-" +
                              std::to_string(std::lround(w.x1)) + " " + w.text);
        const std::string tex = qs::readFileBytes(p.pdf.parent_path() / "Default/BSB_Default_JON_quir.tex");
        EXPECT_NE(tex.find("\\def\\regularR{\"Scheherazade:script=arab\"}"), std::string::npos) << script;
        return out;
    };
    const auto guessed = arabicWords(""), named = arabicWords("Arab");
    ASSERT_GT(named.size(), 20u);
    EXPECT_EQ(guessed, named);
}

// Each side breaks its lines by its own line-breaking language: a Chinese
// text beside an English one breaks between its characters, its lines and
// notes inside its column, whether the sides stand beside each other or on
// facing pages.
TEST(DiglotPrint, EachSideBreaksByItsOwnLanguage)
{
    for (const std::string layout : {"", "L,R"}) {
        SCOPED_TRACE(layout);
        DiglotPrint p;
        std::vector<Setting> settings{{"notes", "includefootnotes", "True"}};
        if (!layout.empty())
            settings.push_back({"document", "diglotlayout", layout});
        printDiglot(p, {"R"}, "doc", "JON", settings, [](const fs::path& tree) {
            secondJonahOf(tree, "hans", "WenQuanYi Micro Hei",
                          {{"document", "script", "Hans"},
                           {"document", "iflinebreakon", "True"},
                           {"document", "linebreaklocale", "zh"},
                           {"notes", "includefootnotes", "True"}});
        });
        ASSERT_EQ(p.status, 0) << p.output;
        const std::string log = qs::readFileBytes(p.pdf.parent_path() / "Default/BSB_Default_JON_quir.log");
        EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << log;
        EXPECT_EQ(p.output.find("overfull"), std::string::npos) << p.output;
        const std::string xml = qs::call({"pdftotext", "-bbox-layout", "-l", "1", p.pdf.string(), "-"}).output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"re(<page width="([0-9.]+)")re"))) << xml;
        const double width = std::stod(m[1]);
        std::size_t chinese = 0;
        for (const auto& w : wordsOf(p.pdf)) {
            EXPECT_LE(w.x1, width - 12 * 72 / 25.4 + 1) << w.text << " on page " << w.page; // (12 mm margins)
            chinese += w.text.find("耶和华") != std::string::npos;
        }
        EXPECT_GT(chinese, 2u);
    }
}

// Each text keeps its own chapter label ("\cl" before its first chapter):
// the main text's label heads its chapters and the second text's its own,
// and a second text without one takes none of the main text's.
TEST(DiglotPrint, EachSideKeepsItsChapterLabel)
{
    auto label = [](const fs::path& file, const std::string& cl) {
        std::string t = qs::readFileBytes(file);
        t.replace(t.find("\\c 1\n"), 0, "\\cl " + cl + "\n");
        qs::writeFileAtomic(file, t);
    };
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second);
        DiglotPrint p;
        printDiglot(p, {"R"}, "doc", "JON", {}, [&](const fs::path& tree) {
            label(tree / "BSB/32JONBSB.SFM", "Chapter");
            if (second)
                label(tree / "BSR/JON.usfm", "Kapitel");
        });
        ASSERT_EQ(p.status, 0) << p.output;
        const std::string text = qs::call({"pdftotext", p.pdf.string(), "-"}).output;
        auto count = [&](const std::string& s) {
            std::size_t n = 0;
            for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
                ++n;
            return n;
        };
        for (const char* c : {"1", "2", "3", "4"}) {
            EXPECT_EQ(count(std::string("Chapter ") + c), 1u) << c << "\n" << text;
            EXPECT_EQ(count(std::string("Kapitel ") + c), second ? 1u : 0u) << c;
        }
    }
}

// A book that is not scripture is printed from each text's own copy, with
// that text's pictures: each text's picture is found in the diglot's list by
// its own book code ("BAK", "BAKR"), even where both texts use the same
// picture file.
TEST(DiglotPrint, BooksThatAreNotScriptureKeepEachTextsPictures)
{
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT BAK",
                {{"document", "diglotserialbooks", "BAK"}, {"document", "ifinclfigs", "True"}},
                [&](const fs::path& tree) {
                    fs::create_directories(tree / "BSB/figures");
                    const auto drawn = qs::call({QS_SAMPLEPICS, (tree / "BSB/figures").string(), "7", "600", "420"});
                    EXPECT_EQ(drawn.status, 0) << drawn.output;
                    qs::writeFileAtomic(tree / "BSB/A1BAKBSB.SFM",
                                        "\\id BAK Back matter\n\\mt1 Alphaback\n"
                                        "\\p Alphapara one. \\fig Alpha|src=\"ab00001.jpg\" size=\"col\"\\fig*\n"
                                        "\\p Alphapara two.\n");
                    qs::writeFileAtomic(tree / "BSR/BAK.usfm",
                                        "\\id BAK Back matter\n\\mt1 Betaback\n\\p Betapara one.\n"
                                        "\\p Betapara two. \\fig Beta|src=\"ab00001.jpg\" size=\"col\"\\fig*\n");
                    // the second text's picture first: a book code read as a
                    // prefix would give it to the main text too
                    const std::string list = "BAKR p2 Betacap|src=\"ab00001.jpg\" size=\"col\" pgpos=\"h\"\n"
                                             "BAK p1 Alphacap|src=\"ab00001.jpg\" size=\"col\" pgpos=\"h\"\n";
                    for (const char* name : {"BSB-Default.piclist", "BSB-Default-diglot.piclist"})
                        qs::writeFileAtomic(tree / "BSB/shared/quireset/Default" / name, list);
                });
    ASSERT_EQ(p.status, 0) << p.output;
    const auto words = wordsOf(p.pdf);
    auto pageOf = [&](const std::string& word) {
        const auto w = std::find_if(words.begin(), words.end(), [&](const Word& x) { return x.text == word; });
        return w == words.end() ? 0 : w->page;
    };
    EXPECT_EQ(imagesOf(p.pdf).size(), 2u);
    for (const auto& [caption, text] : {std::pair{"Alphacap", "Alphapara"}, std::pair{"Betacap", "Betapara"}}) {
        SCOPED_TRACE(caption);
        ASSERT_GT(pageOf(caption), 0) << p.output;
        EXPECT_EQ(pageOf(caption), pageOf(text));
    }
}

// The section-heading box as the page options write it into the
// configuration's style sheet prints in a diglot as in one text: every
// verse of both sides in its column, the main text's headings in their box
// (its rules above and below them); in the side-by-side and the facing
// layouts.
TEST(DiglotPrint, TheSectionHeadingBoxPrintsInADiglot)
{
    for (const auto layout : {Layout::SideBySide, Layout::Facing}) {
        SCOPED_TRACE(layout == Layout::Facing ? "facing" : "side by side");
        DiglotPrint p;
        std::vector<Setting> settings;
        if (layout == Layout::Facing)
            settings.push_back({"document", "diglotlayout", "L,R"});
        printDiglot(p, {"R"}, "doc", "RUT JON", settings, [](const fs::path& tree) {
            std::ofstream(tree / "BSB/shared/quireset/Default/quireset.sty", std::ios::app)
                << "\n\\Marker cat:headingsbox|esb\n\\TextProperties publishable verse\n";
        });
        checkPrint(p, {"L", "R"}, false, layout);
        // the box's rules (the sheets' brown), one above and one below the
        // main text's first heading
        const auto words = wordsOf(p.pdf);
        // (the main text's heading: the left one of the first page's two)
        const auto head = std::min_element(words.begin(), words.end(), [](const Word& a, const Word& b) {
            return std::tuple(a.text != "Widow", a.page, a.x0) < std::tuple(b.text != "Widow", b.page, b.x0);
        });
        ASSERT_TRUE(head != words.end() && head->text == "Widow");
        const double h = qs::testing::pageHeights(p.pdf).at(head->page - 1);
        int above = 0, below = 0;
        for (const auto& d : qs::testing::pageDraws(p.pdf)) {
            double r = 0, g = 0, b = 0;
            if (d.page != head->page || (d.kind != qs::testing::Drawn::Fill && d.kind != qs::testing::Drawn::Stroke) ||
                std::sscanf(d.colour.c_str(), "%lf %lf %lf", &r, &g, &b) != 3 || std::abs(r - 0x59 / 255.0) > 0.01 ||
                std::abs(g - 0x33 / 255.0) > 0.01 || std::abs(b - 0x1A / 255.0) > 0.01 || d.x0 > head->x0 ||
                d.x1 < head->x1)
                continue;
            above += h - d.y0 < head->y0 && h - d.y0 > head->y0 - 20;
            below += h - d.y1 > head->y1 && h - d.y1 < head->y1 + 30;
        }
        EXPECT_EQ(above, 1);
        EXPECT_EQ(below, 1);
    }
}

namespace {

// The running heads of a print, page by page: the texts within the top
// margin's first part with the family of the font each is drawn in
// (pdftohtml -xml; a subset's prefix taken off).
struct HeadText {
    int page;
    std::string text, family;
};
std::vector<HeadText> headTexts(const fs::path& pdf)
{
    const std::string xml = qs::call({"pdftohtml", "-xml", "-i", "-stdout", pdf.string()}).output;
    static const std::regex pageRe(R"re(<page number="(\d+)"[^>]*height="(\d+)")re");
    static const std::regex fontRe(R"re(<fontspec id="(\d+)"[^>]*family="([^"]*)")re");
    static const std::regex textRe(R"re(<text top="(-?\d+)"[^>]*font="(\d+)">(.*)</text>)re");
    std::map<std::string, std::string> fonts;
    std::vector<HeadText> out;
    int page = 0;
    double height = 0;
    for (const auto& line : inkstave::split(xml, "\n")) {
        std::smatch m;
        if (std::regex_search(line, m, pageRe)) {
            page = std::stoi(m[1]);
            height = std::stod(m[2]);
        } else if (std::regex_search(line, m, fontRe)) {
            std::string f = m[2];
            const auto plus = f.find('+');
            fonts[m[1]] = plus == 6 ? f.substr(7) : f;
        } else if (std::regex_search(line, m, textRe) && std::stod(m[1]) < 0.045 * height) {
            std::string t = std::regex_replace(std::string(m[3]), std::regex("</?[bi]>"), "");
            out.push_back({page, t, fonts[m[2]]});
        }
    }
    return out;
}

// The book name of a book file (its "\h" line).
std::string headName(const fs::path& book)
{
    const std::string t = qs::readFileBytes(book);
    const auto at = t.find("\\h ");
    return at == std::string::npos ? std::string() : t.substr(at + 3, t.find('\n', at) - at - 3);
}

// The text with its characters in the other order (how a right-to-left
// word may read back from the page).
std::string reversed(const std::string& s)
{
    std::u32string u = inkstave::toU32(s);
    std::reverse(u.begin(), u.end());
    return inkstave::fromU32(u);
}

// The letters of a text without the marks on them (a text layer may give a
// syllable's marks in another order, or a sign that joins them).
std::string lettersOf(const std::string& s)
{
    std::u32string out;
    for (const char32_t c : inkstave::toU32(s)) {
        const auto t = u_charType(static_cast<UChar32>(c));
        if (t != U_NON_SPACING_MARK && t != U_COMBINING_SPACING_MARK && t != U_ENCLOSING_MARK)
            out += c;
    }
    return inkstave::fromU32(out);
}

} // namespace

// Each page's running head names its book in its own text's name and font:
// side by side the first text's (the English pages named in English, in
// their own font), or the second text's where the head's item is set to it;
// on facing pages each page its own text's. The second text is in another
// script and direction (Arabic, Hebrew, Thai, Myanmar); the head reads in its
// text's direction, and no character is missing from its fonts. A
// character a head's font does lack is credited to the running head, with
// its page, in the layout report.
TEST(DiglotPrint, RunningHeadsNameEachTextsBookInItsOwnNameAndFont)
{
    struct Case {
        const char* script;
        std::string font, fontName; // (as the PDF names it)
        std::vector<Setting> side;
        bool rtl;
        std::string layout;
        bool secondHead; // side by side, the head's middle item set to the second text
        std::string books;
    };
    const std::vector<Setting> arab{{"document", "script", "Arab"}, {"document", "ifrtl", "rtl"}};
    const std::vector<Case> cases{
        {"arab", "Scheherazade", "Scheherazade", arab, true, "", true, "RUT JON"},
        {"arab", "Scheherazade", "Scheherazade", arab, true, "L,R", false, "RUT JON"},
        {"hebr",
         "DejaVu Sans",
         "DejaVuSans",
         {{"document", "script", "Hebr"}, {"document", "ifrtl", "rtl"}},
         true,
         "",
         false,
         "RUT"},
        {"thai",
         "Loma",
         "Loma",
         {{"document", "script", "Thai"}, {"document", "iflinebreakon", "True"}, {"document", "linebreaklocale", "th"}},
         false,
         "L,R",
         false,
         "RUT"},
        {"mymr", "Padauk", "Padauk", {{"document", "script", "Mymr"}}, false, "", true, "RUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.layout.empty() ? " side by side" : " on facing pages") +
                     (c.secondHead ? ", the head's middle item the second text's" : ""));
        std::vector<Setting> settings;
        if (!c.layout.empty())
            settings.push_back({"document", "diglotlayout", c.layout});
        if (c.secondHead) // (and a character no font has at the head's left)
            settings.insert(settings.end(), {{"header", "hdrcenterside", "Sec"}, {"header", "hdrleft", "\uE000"}});
        DiglotPrint p;
        printDiglot(p, {"R"}, "doc", c.books, settings, [&](const fs::path& tree) {
            const fs::path dir = fs::path(QS_TESTDATA) / "diglot" / "scripts" / c.script;
            for (const char* b : {"RUT", "JON"})
                fs::copy_file(dir / (std::string(b) + ".usfm"), tree / "BSR" / (std::string(b) + ".usfm"),
                              fs::copy_options::overwrite_existing);
            qs::IniFile cfg;
            const fs::path cfgfile = tree / "BSR/shared/quireset/Default/quireset.cfg";
            cfg.readFile(cfgfile);
            for (const char* face : {"fontregular", "fontbold", "fontitalic", "fontbolditalic"})
                cfg.set("document", face, c.font + "||false|false");
            for (const auto& st : c.side)
                cfg.set(st.section, st.option, st.value);
            cfg.write(cfgfile);
        });
        ASSERT_EQ(p.status, 0) << p.output;
        const fs::path dir = fs::path(QS_TESTDATA) / "diglot" / "scripts" / c.script;
        const std::vector<std::string> second{headName(dir / "RUT.usfm"), headName(dir / "JON.usfm")};
        const std::vector<std::string> first{"Ruth", "Jonah"};
        ASSERT_FALSE(second[0].empty());
        // Every head that names a chapter and verse names its text's book.
        static const std::regex ref(R"(\d+:\d+)");
        int named = 0;
        for (const auto& h : headTexts(p.pdf)) {
            if (!std::regex_search(h.text, ref))
                continue;
            const bool secondText = c.layout.empty() ? c.secondHead : h.page % 2 == 1;
            const auto& names = secondText ? second : first;
            const std::string letters = lettersOf(h.text);
            const bool hasName = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                return letters.find(lettersOf(n)) != std::string::npos ||
                       letters.find(reversed(lettersOf(n))) != std::string::npos;
            });
            EXPECT_TRUE(hasName) << "page " << h.page << ": " << h.text;
            if (secondText)
                EXPECT_EQ(h.family.rfind(c.fontName, 0), 0u)
                    << "page " << h.page << ": " << h.text << " in " << h.family;
            else
                EXPECT_EQ(h.family.rfind("LiberationSerif", 0), 0u)
                    << "page " << h.page << ": " << h.text << " in " << h.family;
            ++named;
        }
        EXPECT_GT(named, 4);
        // Right to left the head reads from the right: the book's name
        // stands right of its chapter and verse.
        if (c.rtl && (c.secondHead || !c.layout.empty())) {
            double nameX = -1, refX = -1;
            for (const auto& w : wordsOf(p.pdf))
                if (w.page == 3 && w.y1 < 30) {
                    if (w.text == reversed(second[0]) || w.text == second[0])
                        nameX = w.x0;
                    else if (std::regex_search(w.text, ref) && refX < 0)
                        refX = w.x0;
                }
            EXPECT_GT(nameX, refX);
        }
        const std::string log = qs::readFileBytes(
            p.pdf.parent_path() / "Default" / ("BSB_Default_" + inkstave::replaceAll(c.books, " ", "-") + "_quir.log"));
        static const std::regex missing("Missing character: There is no ([^\n]*)");
        for (std::sregex_iterator m(log.begin(), log.end(), missing), end; m != end; ++m)
            EXPECT_NE((*m)[1].str().find("U+E000"), std::string::npos) << (*m)[0];
        if (c.secondHead) {
            const std::string report =
                qs::readFileBytes(p.pdf.parent_path() / "Default" /
                                  ("BSB_Default_" + inkstave::replaceAll(c.books, " ", "-") + "_quir.html"));
            static const std::regex credited(
                R"(Missing Character: U\+E000 .*? in font Liberation Serif Italic, printed as nothing \(\d+ times in the log\), in the running head or foot line of pages [0-9, -]+<)");
            std::smatch m;
            EXPECT_TRUE(std::regex_search(report, m, credited)) << report;
        }
    }
}

namespace {

// Project prj's Ruth (its file name file) becomes the Hebrew-script
// fixture, set right to left in a font with Hebrew letters.
void useHebrewRuth(const fs::path& prj, const std::string& file)
{
    fs::copy_file(fs::path(QS_TESTDATA) / "diglot" / "scripts" / "hebr" / "RUT.usfm", prj / file,
                  fs::copy_options::overwrite_existing);
    qs::IniFile cfg;
    const fs::path cfgfile = prj / "shared/quireset/Default/quireset.cfg";
    cfg.readFile(cfgfile);
    for (const char* face : {"fontregular", "fontbold", "fontitalic", "fontbolditalic"})
        cfg.set("document", face, "DejaVu Sans||false|false");
    cfg.set("document", "script", "Hebr");
    cfg.set("document", "ifrtl", "rtl");
    cfg.write(cfgfile);
}

} // namespace

// The notes of both texts stand together at the page's foot, set in the
// page's direction: each note still reads its own text's way (a Hebrew
// side's note right to left among the English ones; an English side's
// note left to right under a Hebrew main text). On facing pages the
// right-to-left page's notes start at its right edge.
TEST(DiglotPrint, EachSidesNotesReadInItsOwnDirection)
{
    struct Case {
        const char* name;
        bool mainRtl;       // the main text is the Hebrew one, the second the English
        std::string layout; // (empty: side by side)
        std::string a, b;   // two words of one note, in reading order
        bool rtl;           // the note reads right to left
    };
    const std::string hebrA = "\u05E7\u05D3\u05DB\u05E6\u05D2", hebrB = "\u05E0\u05E9\u05D5\u05DE\u05E8";
    const std::vector<Case> cases{
        {"Hebrew second text", false, "", hebrA, hebrB, true},
        {"Hebrew main text", true, "", "Forms", "Hebrew", false},
        {"Hebrew second text on facing pages", false, "L,R", hebrA, hebrB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Setting> settings{{"notes", "includefootnotes", "True"}};
        if (!c.layout.empty())
            settings.push_back({"document", "diglotlayout", c.layout});
        DiglotPrint p;
        printDiglot(p, {"R"}, "doc", "RUT", settings, [&](const fs::path& tree) {
            useHebrewRuth(c.mainRtl ? tree / "BSB" : tree / "BSR", c.mainRtl ? "08RUTBSB.SFM" : "RUT.usfm");
            qs::IniFile second; // (the second text's notes too)
            second.readFile(tree / "BSR/shared/quireset/Default/quireset.cfg");
            second.set("notes", "includefootnotes", "True");
            second.write(tree / "BSR/shared/quireset/Default/quireset.cfg");
        });
        ASSERT_EQ(p.status, 0) << p.output;
        const auto words = wordsOf(p.pdf);
        auto is = [&](const Word& w, const std::string& t) { return w.text == t || w.text == reversed(t); };
        int pairs = 0;
        for (const auto& a : words)
            for (const auto& b : words)
                if (is(a, c.a) && is(b, c.b) && a.page == b.page && std::abs(a.y1 - b.y1) < 1) {
                    EXPECT_EQ(a.x0 > b.x0, c.rtl)
                        << "page " << a.page << ": " << c.a << " at " << a.x0 << ", " << c.b << " at " << b.x0;
                    ++pairs;
                }
        EXPECT_GT(pairs, 0);
        if (c.layout.empty())
            continue;
        // The right-hand pages' notes: every line, the last one of the
        // notes too, starts at the right edge of the text.
        double right = 0, pageH = 0;
        for (const auto& w : words)
            if (w.page % 2 == 1)
                right = std::max(right, w.x1), pageH = std::max(pageH, w.y1);
        static const std::regex ref(R"(^[0-9]+:[0-9]+$)");
        std::map<int, double> notesStart; // page: the notes' first line
        for (const auto& w : words)
            if (w.page % 2 == 1 && w.y0 > pageH / 2 && std::regex_match(w.text, ref))
                notesStart.emplace(w.page, w.y0 - 1);
        int refs = 0;
        for (const auto& [page, top] : notesStart) {
            std::map<long, double> lineEnds; // line: its rightmost word's end
            std::set<long> folios;           // (lines of a number alone)
            for (const auto& w : words)
                if (w.page == page && w.y0 >= top) {
                    const long y = std::lround(w.y1);
                    if (!lineEnds.count(y) && w.text.find_first_not_of("0123456789") == std::string::npos)
                        folios.insert(y);
                    else if (w.text.find_first_not_of("0123456789") != std::string::npos)
                        folios.erase(y);
                    lineEnds[y] = std::max(lineEnds[y], w.x1);
                }
            for (const long y : folios)
                lineEnds.erase(y);
            for (const auto& [y, end] : lineEnds) {
                EXPECT_GT(end, right - 3) << "page " << page << ": the notes' line at " << y << " ends at " << end;
                ++refs;
            }
        }
        EXPECT_GT(refs, 0);
    }
}

// The contents of a diglot hold each text's entry for a book, in its own
// names; a right-to-left text's entry reads from the right, its page number
// at the left.
TEST(DiglotPrint, ContentsHoldEachTextsEntry)
{
    const fs::path hebr = fs::path(QS_TESTDATA) / "diglot" / "scripts" / "hebr";
    const std::string hebrName = headName(hebr / "RUT.usfm");
    ASSERT_FALSE(hebrName.empty());
    DiglotPrint p;
    printDiglot(p, {"R"}, "doc", "RUT", {{"project", "iffrontmatter", "True"}}, [&](const fs::path& tree) {
        useHebrewRuth(tree / "BSR", "RUT.usfm");
        qs::writeFileAtomic(tree / "BSB/shared/quireset/Default/FRTlocal.sfm",
                            "\\id FRT\n\\mt1 Contents\n\\ztoc|main\\*\n");
    });
    ASSERT_EQ(p.status, 0) << p.output;
    const auto words = wordsOf(p.pdf);
    const Word *ruth = nullptr, *name = nullptr;
    for (const auto& w : words)
        if (w.page == 1 && w.text == "Ruth")
            ruth = &w;
        else if (w.page == 1 && (w.text == hebrName || w.text == reversed(hebrName)))
            name = &w;
    ASSERT_NE(ruth, nullptr) << "no entry of the first text";
    ASSERT_NE(name, nullptr) << "no entry of the second text";
    const Word* number = nullptr;
    for (const auto& w : words)
        if (w.page == 1 && std::abs(w.y1 - name->y1) < 1 && w.text.find_first_not_of("0123456789") == std::string::npos)
            number = &w;
    ASSERT_NE(number, nullptr);
    EXPECT_LT(number->x1, name->x0);
}
