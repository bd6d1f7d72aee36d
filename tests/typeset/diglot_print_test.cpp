// Diglot and polyglot prints: the sample project with derived second and
// third texts (tests/typeset/data/diglot, made by scripts/gen-diglot-text.py)
// printed side by side. Every verse of every side is printed, in order, in
// its own column, and the two sides of a merged group start on one line.
#include "../core/tempdir.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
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

// Prints the sample's RUT and JON with the given secondary texts.
struct DiglotPrint {
    TempDir tmp;
    int status = -1;
    std::string output;
    fs::path pdf;
    std::vector<fs::path> merged;
};

// With intros, each text has an introductions book with one peripheral,
// and section introductions are on.
void printDiglot(DiglotPrint& p, const std::vector<std::string>& sides, const std::string& mode,
                 const std::string& books = "RUT JON", bool intros = false)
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
    cfg.write(cfgfile);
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
// the text block, by the column their middle lies in.
std::vector<std::vector<Word>> versesByColumn(const std::vector<Word>& words, std::size_t columns)
{
    std::vector<double> heights;
    double left = 1e9, right = 0, pageH = 0;
    for (const auto& w : words) {
        heights.push_back(w.y1 - w.y0);
        left = std::min(left, w.x0);
        right = std::max(right, w.x1);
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

void checkPrint(const DiglotPrint& p, const std::vector<std::string>& keys, bool checkStarts)
{
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_FALSE(p.pdf.empty()) << p.output;
    ASSERT_EQ(p.merged.size(), 2u) << p.output;
    const Expected e = expectedOf(p.merged);
    const auto cols = versesByColumn(wordsOf(p.pdf), keys.size());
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
    std::size_t checked = 0;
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
        if (at.size() != keys.size())
            continue;
        ++checked;
        for (std::size_t c = 1; c < at.size(); ++c) {
            EXPECT_EQ(at[c]->page, at[0]->page)
                << g.begin()->second.book << " " << g.begin()->second.chapter << ":" << g.begin()->second.verse;
            EXPECT_NEAR(at[c]->y1, at[0]->y1, 1.5)
                << g.begin()->second.book << " " << g.begin()->second.chapter << ":" << g.begin()->second.verse;
        }
    }
    EXPECT_GT(checked, 20u);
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
    printDiglot(p, {"R"}, "doc", "RUT", true);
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
    // lines at most a line apart.
    const auto words = wordsOf(p.pdf);
    const auto find = [&](const std::string& w) {
        return std::find_if(words.begin(), words.end(), [&](const Word& x) { return x.text == w; });
    };
    const auto wa = find("Alphaintro"), wb = find("Betaintro");
    ASSERT_TRUE(wa != words.end() && wb != words.end());
    EXPECT_EQ(wa->page, wb->page);
    EXPECT_LT(wa->x1, wb->x0);
    EXPECT_NEAR(wa->y1, wb->y1, 16.0);
}
