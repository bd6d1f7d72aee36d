// The adjustment-list generator on a real print: Ruth from a copy of the
// sample, in the sample's own layout. The paragraphs the generated list
// marks as able to lose a line, taken in by one line each, leave fewer
// lines on the book's last page (or take the last page away). A page of
// this layout is 148 mm (420 pt) wide: its right column starts past 210 pt.
#include "../core/tempdir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

struct Printed {
    int pages = 0;
    std::size_t lastPageLines = 0; // text lines of the last page, both columns
};

TEST(AdjGeneratePrint, ShrinkableRowsShortenTheBook)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    const fs::path cfg = tree / "BSB/shared/quireset/Default/quireset.cfg";
    writeFileAtomic(cfg, std::regex_replace(readFileBytes(cfg), std::regex("booklist = [^\n]*"), "booklist = RUT"));
    RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const std::string exe = std::string(QS_BINDIR) + "/src/app/quireset";
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_RUT_quir.pdf";
    auto print = [&] {
        const auto r = call({exe, "-p", tree.string(), "-P", "-b", "RUT", "BSB"}, o);
        EXPECT_EQ(r.status, 0) << r.output;
        Printed p;
        const auto info = call({"pdfinfo", pdf.string()}, o).output;
        std::smatch m;
        if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")))
            p.pages = std::stoi(m[1]);
        const auto n = std::to_string(p.pages);
        const auto words = call({"pdftotext", "-f", n, "-l", n, "-bbox", pdf.string(), "-"}, o).output;
        const std::regex word("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"");
        std::set<std::pair<bool, long>> lines; // (right column, line top)
        for (auto it = std::sregex_iterator(words.begin(), words.end(), word); it != std::sregex_iterator(); ++it)
            lines.insert({std::stod((*it)[1]) > 210, std::lround(std::stod((*it)[2]))});
        p.lastPageLines = lines.size();
        return p;
    };
    const Printed before = print();
    ASSERT_GT(before.lastPageLines, 20u);

    const auto gen = call({exe, "-p", tree.string(), "-A", "generateAdjList", "BSB"}, o);
    ASSERT_EQ(gen.status, 0) << gen.output;
    const fs::path adj = tree / "BSB/shared/quireset/Default/AdjLists/08RUTBSB-Default.SFM.adj";
    std::string list = readFileBytes(adj);
    // What a user does with the rows: take in by a line every paragraph
    // that can lose one.
    const std::regex shrinkable(" \\+?-0(\\[| )");
    ASSERT_TRUE(std::regex_search(list, shrinkable)) << list;
    writeFileAtomic(adj, std::regex_replace(list, shrinkable, " -1$1"));

    const Printed after = print();
    ASSERT_GT(after.pages, 0);
    if (after.pages == before.pages)
        EXPECT_LT(after.lastPageLines, before.lastPageLines) << list;
    else
        EXPECT_LT(after.pages, before.pages);
}

} // namespace
