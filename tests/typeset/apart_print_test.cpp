// Books typeset in parts side by side give the PDF one run gives: the
// sample's three books with front matter (the contents, the picture
// credits) and pictures, printed in one run and in parts (QUIRESET_PARTS),
// compared page by page; a part that fails fails the print.
#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "pictureproject.h"
#include "services/files/runner.h"
#include "support/printrun.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kBooks = "RUT JON MRK";
constexpr const char* kPdf = "BSB_Default_RUT-MRK_quir.pdf";

// The sample with pictures in the first and the last book.
struct PrintTree {
    qs::testing::TempDir tmp;
    fs::path tree, prj;
    PrintTree()
    {
        tree = tmp.path / "tree";
        prj = tree / "BSB";
        qs::testing::makePictureProject(
            tmp, prj,
            "RUT 1.16 Ruth clings to Naomi|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"tr\" ref=\"1:16\"\n"
            "JON 1.17 The great fish|src=\"lb00005.jpg\" copy=\"lb\" size=\"span\" pgpos=\"b\" ref=\"1:17\"\n"
            "MRK 2.1 The paralytic|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"bl\" ref=\"2:1\"\n"
            "MRK 6.30 Five loaves|src=\"mh00006.png\" copy=\"mh\" size=\"span\" pgpos=\"t\" ref=\"6:30\"\n");
    }
    // parts: QUIRESET_PARTS, "1" for one run.
    qs::RunResult print(const std::string& parts, const std::vector<std::string>& defines = {}) const
    {
        return qs::testing::printProject(tmp.path, tree, {"-b", kBooks}, defines, "BSB",
                                         {"env", "QUIRESET_PARTS=" + parts});
    }
    fs::path pdf() const { return prj / "local/quireset" / kPdf; }
};

// The words of each page with their places (to a tenth of a point): the
// text, the running heads and page numbers, the contents and the credits.
std::map<int, std::string> pageWords(const fs::path& pdf)
{
    const std::string html = qs::call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    static const inkstave::Regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="[0-9.]+">([^<]*)</word>)re");
    std::map<int, std::string> pages;
    int page = 0;
    std::istringstream in(html);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<page ") != std::string::npos)
            ++page;
        else if (const auto m = word.search(line)) {
            std::ostringstream w;
            w << std::lround(std::stod(std::string(m->group(1))) * 10) << ','
              << std::lround(std::stod(std::string(m->group(2))) * 10) << ' ' << m->group(3) << '\n';
            pages[page] += w.str();
        }
    }
    return pages;
}

std::string bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string destinations(const fs::path& pdf)
{
    return qs::call({"pdfinfo", "-dests", pdf.string()}).output;
}

} // namespace

TEST(ApartPrint, PartsGiveTheOneRunsPages)
{
    PrintTree one, apart;
    const auto r1 = one.print("1");
    ASSERT_EQ(r1.status, 0) << r1.output;
    EXPECT_EQ(r1.output.find("-part2.tex"), std::string::npos) << r1.output;
    const auto r2 = apart.print("3");
    ASSERT_EQ(r2.status, 0) << r2.output;
    EXPECT_NE(r2.output.find("-part2.tex -> 0"), std::string::npos) << "typeset in parts\n" << r2.output;

    const auto a = pageWords(one.pdf()), b = pageWords(apart.pdf());
    ASSERT_GT(a.size(), 30u);
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [page, words] : a) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_EQ(words, b.count(page) ? b.at(page) : std::string());
    }
    EXPECT_EQ(destinations(one.pdf()), destinations(apart.pdf()));
    // The log (and so the layout report) tells the job's output, not the
    // last part's.
    const auto written = [](const PrintTree& t) {
        const std::string log = inkstave::readTextFile(t.prj / "local/quireset/Default/BSB_Default_RUT-MRK_quir.log");
        const auto m = inkstave::Regex(R"(Output written on (\S+) \((\d+) pages)").search(log);
        return m ? std::string(m->group(1)) + " " + std::string(m->group(2)) : std::string("none");
    };
    EXPECT_EQ(written(apart), written(one));
    // What the front matter took from the last part: Mark's page in the
    // contents and the credit of its picture.
    const std::string front = qs::call({"pdftotext", "-layout", "-l", "3", apart.pdf().string(), "-"}).output;
    EXPECT_TRUE(inkstave::Regex(R"(Mark\W*[1-9]\d)").search(front)) << front;
    EXPECT_TRUE(inkstave::Regex(R"(page [1-9]\d is © Dune and Yarrow)").search(front)) << front;

    // The re-print knows the parts' first pages: one pass, the same pages.
    const auto again = apart.print("3");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(inkstave::Regex("-part2.tex -> ").findAll(again.output).size(), 1u) << again.output;
    EXPECT_EQ(pageWords(apart.pdf()), a);

    // Ruth grown by two pages moves the last part's pages: the same as one
    // run again.
    std::string grown;
    for (int i = 0; i < 120; ++i)
        grown += " and she went on gleaning in the field until evening";
    for (const PrintTree* t : {&one, &apart}) {
        std::string ruth = inkstave::readTextFile(t->prj / "08RUTBSB.SFM");
        ruth.insert(ruth.find("\\v 4 ", ruth.find("\\c 2")), "\\p" + grown + "\n");
        t->tmp.write(t->prj / "08RUTBSB.SFM", ruth);
    }
    ASSERT_EQ(one.print("1").status, 0);
    const auto moved = apart.print("3");
    ASSERT_EQ(moved.status, 0) << moved.output;
    EXPECT_NE(moved.output.find("first page numbers changed"), std::string::npos) << moved.output;
    const auto c = pageWords(one.pdf());
    EXPECT_GT(c.size(), a.size());
    EXPECT_EQ(pageWords(apart.pdf()), c);
    EXPECT_EQ(destinations(one.pdf()), destinations(apart.pdf()));
}

// A part whose XeTeX fails ends the print with the failure's message and a
// failing status; the PDF printed before stays.
TEST(ApartPrint, AFailingPartFailsThePrint)
{
    PrintTree t;
    ASSERT_EQ(t.print("3").status, 0);
    const std::string before = bytes(t.pdf());
    std::string book = inkstave::readTextFile(t.prj / "42MRKBSB.SFM");
    std::string note = "\\f + \\fr 3:5 \\ft";
    for (int i = 0; i < 1300; ++i)
        note += " A cat and a dog sat on a mat by a box.";
    book.insert(book.find("\\v 6 ", book.find("\\c 3")), note + "\\f* ");
    t.tmp.write(t.prj / "42MRKBSB.SFM", book);
    const auto r = t.print("3");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("-part2.tex -> "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("The note at MRK 3:5 is too long to print"), std::string::npos) << r.output;
    EXPECT_TRUE(bytes(t.pdf()) == before) << "the PDF printed before stays";
}

// Callers counted on from book to book tie the books together (as do books
// sharing a page and endnotes gathered at the end): set in the TeX of the
// configuration's own changes, they still print the one run's pages.
TEST(ApartPrint, BooksTiedTogetherPrintInOneRun)
{
    PrintTree one, apart;
    const std::vector<std::string> mods{"c_useModsTex=True"};
    for (const PrintTree* t : {&one, &apart})
        t->tmp.write(t->prj / "shared/quireset/Default/quireset-mods.tex", "\\bookresetcallersfalse\n");
    ASSERT_EQ(one.print("1", mods).status, 0);
    const auto r = apart.print("3", mods);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("typeset in one run"), std::string::npos) << r.output;
    EXPECT_EQ(pageWords(apart.pdf()), pageWords(one.pdf()));
}
