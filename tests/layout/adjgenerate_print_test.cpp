// The adjustment-list generator on a real print, in the sample's own layout
// (A5, two columns). The fixture is a small book written at run time: eight
// copies of one paragraph whose last line holds a word or two, so that each
// can be set a line shorter, and which together run a few lines onto a
// second page. The generated list marks every one of them as able to lose a
// line; taken in by one line each, as a user does with those rows, they
// take away the loose lines of the last page and with them the page.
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

const char* const kParagraph =
    "Grace and peace to you from God our Father and the Lord Jesus Christ. I always thank my God as I "
    "remember you in my prayers, because I hear about your faith in the Lord Jesus and your love for all "
    "the saints. I pray that your partnership in the faith may become effective as you fully acknowledge "
    "every good thing that is ours in Christ.";
constexpr int kCopies = 8;

struct Printed {
    int pages = 0;
    std::vector<std::size_t> lines; // text lines of each page, both columns, without the running head
};

// Lines are told by the baseline of their words and the column they stand
// in; an A5 page is 420 pt wide and 595 pt high, its running head stands
// above 40 pt.
Printed measure(const fs::path& pdf)
{
    const auto words = call({"pdftotext", "-bbox", pdf.string(), "-"}, {}).output;
    Printed p;
    std::set<std::pair<bool, long>> page;
    const std::regex item("<page |<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(words.begin(), words.end(), item); it != std::sregex_iterator(); ++it) {
        if (!(*it)[1].matched) {
            if (p.pages++ > 0)
                p.lines.push_back(page.size());
            page.clear();
            continue;
        }
        const long y = std::lround(std::stod((*it)[2]));
        if (y > 40)
            page.insert({std::stod((*it)[1]) > 210, y});
    }
    if (p.pages > 0)
        p.lines.push_back(page.size());
    return p;
}

std::size_t total(const Printed& p)
{
    std::size_t n = 0;
    for (auto l : p.lines)
        n += l;
    return n;
}

TEST(AdjGeneratePrint, ShrinkableRowsTakeAwayTheLastPage)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    std::string book = "\\id PHM fixture\n\\h Fixture\n\\mt1 Fixture\n\\c 1\n";
    for (int i = 0; i < kCopies; ++i)
        book += std::string("\\p ") + (i == 0 ? "\\v 1 " : "") + kParagraph + "\n";
    writeFileAtomic(tree / "BSB/58PHMBSB.SFM", book);
    const fs::path cfg = tree / "BSB/shared/quireset/Default/quireset.cfg";
    writeFileAtomic(cfg, std::regex_replace(readFileBytes(cfg), std::regex("booklist = [^\n]*"), "booklist = PHM"));
    RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const std::string exe = std::string(QS_BINDIR) + "/src/app/quireset";
    const fs::path pdf = tree / "BSB/local/quireset/BSB_Default_PHM_quir.pdf";
    auto print = [&] {
        const auto r = call({exe, "-p", tree.string(), "-P", "-b", "PHM", "BSB"}, o);
        EXPECT_EQ(r.status, 0) << r.output;
        return measure(pdf);
    };
    const Printed before = print();
    ASSERT_EQ(before.pages, 2);
    ASSERT_GE(before.lines.back(), 1u);
    ASSERT_LE(before.lines.back(), 8u); // a few loose lines

    // The generator's runs leave the user's print as it was: the PDF, the
    // job's files that the preview and the report read, the report and the
    // kept versions.
    const fs::path job = tree / "BSB/local/quireset/Default/BSB_Default_PHM_quir";
    const std::vector<fs::path> mine{pdf, job.string() + ".parlocs", job.string() + ".xdv", job.string() + ".log",
                                     job.string() + ".html"};
    std::vector<std::string> was;
    for (const auto& f : mine)
        was.push_back(readFileBytes(f));
    const auto gen = call({exe, "-p", tree.string(), "-A", "generateAdjList", "-D", "s_keepVersions=2", "BSB"}, o);
    ASSERT_EQ(gen.status, 0) << gen.output;
    for (std::size_t i = 0; i < mine.size(); ++i)
        EXPECT_TRUE(readFileBytes(mine[i]) == was[i]) << mine[i] << " changed";
    EXPECT_FALSE(fs::exists(tree / "BSB/local/quireset/BSB_Default_PHM_quir_1.pdf"));
    EXPECT_EQ(measure(pdf).pages, 2);
    const fs::path adj = tree / "BSB/shared/quireset/Default/AdjLists/58PHMBSB-Default.SFM.adj";
    const std::string list = readFileBytes(adj);
    // What a user does with the rows: take in by a line every paragraph
    // that can lose one.
    const std::regex shrinkable(" \\+?-0(\\[| )");
    const auto rows = std::distance(std::sregex_iterator(list.begin(), list.end(), shrinkable), std::sregex_iterator());
    EXPECT_EQ(rows, kCopies) << list;
    writeFileAtomic(adj, std::regex_replace(list, shrinkable, " -1$1"));

    const Printed after = print();
    EXPECT_EQ(after.pages, 1) << readFileBytes(adj);
    EXPECT_EQ(total(before) - total(after), static_cast<std::size_t>(rows)); // one line less for each row
}

} // namespace
