// A whole print of the sample with pictures of its picture list in several
// positions, front matter from the project's FRT book, the picture credits
// and the table of contents (XeTeX and xdvipdfmx included). The pictures
// are drawn by qs_samplepics into the project copy.
#include "core/maps.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "pictureproject.h"
#include "services/files/runner.h"
#include "services/valuerules.h"
#include "support/pagedraws.h"
#include "support/printrun.h"
#include "support/tempdir.h"
#include "support/wordboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;
using qs::testing::Drawn;

namespace {

struct PicturePrint {
    qs::testing::TempDir tmp;
    fs::path tree, prj, cfg, printdir;
    static constexpr const char* kList =
        "RUT 1.1 Naomi and her daughters-in-law|src=\"ab00001.jpg\" copy=\"ab\" size=\"span\" pgpos=\"t\" "
        "ref=\"1:1\"\n"
        "RUT 1.16 Ruth clings to Naomi|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"tr\" ref=\"1:16\"\n"
        "RUT 2.10 Ruth in the field|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"bl\" ref=\"2:10\"\n"
        "RUT 3.5 The threshing floor|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"hl\" ref=\"3:5\"\n"
        "JON 1.17 The great fish|src=\"lb00005.jpg\" copy=\"lb\" size=\"span\" pgpos=\"b\" ref=\"1:17\"\n"
        "JON 2.1 Jonah prays|src=\"mh00006.png\" copy=\"mh\" size=\"span\" pgpos=\"p\" ref=\"2:1\"\n"
        "JON 3.1 Nineveh|src=\"zz99999.jpg\" size=\"col\" pgpos=\"t\" ref=\"3:1\"\n";
    explicit PicturePrint(const std::string& piclist = kList)
    {
        tree = tmp.path / "tree";
        prj = tree / "BSB";
        cfg = prj / "shared/quireset/Default";
        printdir = prj / "local/quireset/Default";
        fs::create_directories(tmp.path / "home");
        qs::testing::makePictureProject(tmp, prj, piclist);
    }
    qs::RunResult print(int runs = 0, const std::string& books = "RUT JON")
    {
        std::vector<std::string> cmd{
            std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-b", books, "BSB"};
        if (runs > 0)
            cmd.insert(cmd.end() - 1, {"-R", std::to_string(runs)});
        qs::RunOptions o;
        o.cwd = tmp.path;
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = qs::RunOptions::Errors::Merge;
        return qs::call(cmd, o);
    }
};

// After the passes no cut-out of the job runs past the foot of its column:
// the last paragraph recorded for each (the one it hangs beside) had room,
// give or take `slack` (in sp).
void expectCutOutsFit(const fs::path& job, size_t count, long long slack = 0)
{
    const std::string cuts = inkstave::readTextFile(job.string() + ".cutouts");
    std::map<std::string, std::array<long long, 3>> placed;
    for (const auto& m :
         inkstave::Regex(R"(\\pic@cutpar\{(\d+)\}\{\d+\}\{(-?\d+)\}\{(-?\d+)\}\{(\d+)\})").findAll(cuts))
        placed[std::string(m.group(1))] = {std::stoll(std::string(m.group(2))), std::stoll(std::string(m.group(3))),
                                           std::stoll(std::string(m.group(4)))};
    ASSERT_EQ(placed.size(), count) << cuts;
    for (const auto& [n, v] : placed)
        EXPECT_GE(v[0] - v[2] + slack, v[1]) << "cut-out " << n << "\n" << cuts;
}

// Every body line of both columns of each two-column page stands a whole
// number of lines below the page's first; the number of such pages.
int expectTwoColumnPagesOnGrid(const fs::path& pdf)
{
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    // the body's word height and line step
    std::map<long, int> heights;
    for (const auto& w : words)
        ++heights[std::lround((w.yMax - w.yMin) * 10)];
    const double body =
        std::max_element(heights.begin(), heights.end(), [](auto& a, auto& b) { return a.second < b.second; })->first /
        10.0;
    const double step = 13.5 * 72 / 72.27;
    std::map<int, std::array<std::set<long>, 2>> lines; // page -> left, right: feet in 1/100 bp
    for (const auto& w : words) {
        if (std::abs(w.yMax - w.yMin - body) > 0.25 || (w.xMin < width / 2 - 2 && w.xMax > width / 2 + 2))
            continue;
        lines[w.page][w.xMax <= width / 2 + 2 ? 0 : 1].insert(std::lround(w.yMax * 100));
    }
    int twoColumn = 0;
    for (const auto& [page, cols] : lines) {
        if (cols[0].size() < 5 || cols[1].size() < 5)
            continue;
        ++twoColumn;
        const double first = std::min(*cols[0].begin(), *cols[1].begin()) / 100.0;
        for (const auto& col : cols)
            for (const long y : col) {
                const double n = (y / 100.0 - first) / step;
                EXPECT_LT(std::abs(n - std::round(n)) * step, 0.3)
                    << "page " << page << ": a line at " << y / 100.0 << " is off the grid";
            }
    }
    return twoColumn;
}

// A picture set in the text as the job recorded it (.parlocs), in PDF
// points from the page's top left, with what stands beside it: the lines
// of its column beside the picture, whether the column goes on below it,
// and the words that lie on it.
struct InText {
    std::string src;
    int page = 0;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    int beside = 0;
    bool textBelow = false;
    std::vector<std::string> covered;
};
std::vector<InText> picturesInText(const fs::path& job, const fs::path& pdf, bool oneColumn,
                                   const std::set<std::string>& ownWords = {})
{
    constexpr double bp = 72 / 72.27;
    std::vector<InText> pics;
    double pageh = 0, pagew = 0;
    int page = 0;
    const inkstave::Regex rec(R"(\\@pgstart\{(\d+)\}\{[^}]*\}\{([\d.]+)pt\}\{([\d.]+)pt\}|)"
                              R"(\\@parpicstart\{[^}]*\}\{([^}]*)\}\{(-?\d+)\}\{(-?\d+)\}\s*)"
                              R"(\\@parpicsize\{([\d.]+)pt\}\{([\d.]+)pt\})");
    const std::string locs = inkstave::readTextFile(job.string() + ".parlocs");
    for (const auto& m : rec.findAll(locs)) {
        if (!std::string(m.group(1)).empty()) {
            page = std::stoi(std::string(m.group(1)));
            pagew = std::stod(std::string(m.group(2))) * bp;
            pageh = std::stod(std::string(m.group(3))) * bp;
            continue;
        }
        InText p;
        p.src = std::string(m.group(4));
        p.page = page;
        p.x0 = std::stod(std::string(m.group(5))) / 65536 * bp;
        p.top = pageh - std::stod(std::string(m.group(6))) / 65536 * bp;
        p.x1 = p.x0 + std::stod(std::string(m.group(7))) * bp;
        p.bottom = p.top + std::stod(std::string(m.group(8))) * bp;
        pics.push_back(p);
    }
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    for (auto& p : pics) {
        // the picture's column (the page's half that holds its middle)
        double left = 0, right = pagew;
        if (!oneColumn)
            ((p.x0 + p.x1) / 2 < pagew / 2 ? right : left) = pagew / 2;
        std::set<long> lines;
        for (const auto& w : words) {
            if (w.page != p.page || w.xMin < left - 2 || w.xMax > right + 2)
                continue;
            const bool across = w.xMin < p.x1 - 1 && w.xMax > p.x0 + 1;
            if (across && w.yMin < p.bottom - 1 && w.yMax > p.top + 1) {
                if (!ownWords.count(w.text))
                    p.covered.push_back(w.text);
            } else if (!across && w.yMin < p.bottom && w.yMax > p.top + 2)
                lines.insert(std::lround(w.yMax));
            else if (w.yMin > p.bottom + 20)
                p.textBelow = true;
        }
        p.beside = static_cast<int>(lines.size());
    }
    return pics;
}

// Copies a book of the shared texts into the project, under the project's
// file name, up to the chapter `upto` (the whole book when 0).
void addBook(qs::testing::TempDir& tmp, const fs::path& prj, const std::string& file, const std::string& book,
             int upto = 0)
{
    std::string text = inkstave::readTextFile(fs::path(QS_SHARED_BSB) / (book + ".usfm"));
    if (upto > 0)
        if (const auto p = text.find("\\c " + std::to_string(upto + 1) + "\n"); p != std::string::npos)
            text.erase(p);
    tmp.write(prj / file, text);
}

} // namespace

TEST(PicturesPrint, PicturesFrontMatterCreditsAndContents)
{
    PicturePrint p;
    auto r = p.print();
    ASSERT_EQ(r.status, 0) << r.output;
    // The missing picture is reported and the print goes on.
    EXPECT_NE(r.output.find("Missing Pictures: zz99999.jpg"), std::string::npos) << r.output;
    const fs::path job = p.printdir / "BSB_Default_RUT-JON_quir";
    // PNG and TIFF became JPEG; the JPEGs were fitted or copied.
    for (const char* f : {"ab00001.jpg", "cn00002.jpg", "dy00003.jpg", "hk00004.jpg", "lb00005.jpg", "mh00006.jpg"})
        EXPECT_TRUE(fs::exists(p.printdir / "tmpPics" / f)) << f;
    const std::string list = inkstave::readTextFile(job.string() + ".piclist");
    EXPECT_NE(list.find("src=\"dy00003.jpg\""), std::string::npos) << list;
    // Every found picture was placed: one record each in .picpages.
    const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
    EXPECT_EQ(inkstave::Regex(R"(\\figonpage\{)").findAll(pages).size(), 6u) << pages;
    const auto pageOf = [&](const std::string& src) {
        const auto m = inkstave::Regex(R"(\\figonpage\{(\d+)\}\{\d+\}\{)" + src).search(pages);
        return m ? std::stoi(std::string(m->group(1))) : -1;
    };
    EXPECT_LT(pageOf("ab00001"), pageOf("cn00002"));
    EXPECT_LT(pageOf("lb00005"), pageOf("mh00006") + 1);

    // The second print has the credits of the first one's pages.
    r = p.print();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tex = inkstave::readTextFile(job.string() + ".tex");
    EXPECT_NE(tex.find("\\def\\zimagecopyrightsen{%"), std::string::npos);
    EXPECT_NE(tex.find("All other illustrations are"), std::string::npos);
    // The table of contents: the macros' own kept, the variants written.
    EXPECT_TRUE(fs::exists(job.string() + "_org.toc"));
    const std::string toc = inkstave::readTextFile(job.string() + ".toc");
    EXPECT_NE(toc.find("\\defTOC\uFDEEot\uFDEF\uFDEE"), std::string::npos) << toc;
    EXPECT_NE(toc.find("\\defTOC\uFDEEsorta\uFDEF\uFDEE"), std::string::npos);

    const auto text =
        qs::call({"pdftotext", "-raw", (p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf").string(), "-"});
    ASSERT_EQ(text.status, 0);
    const std::string& t = text.output;
    // Front matter first: title, publication data, credits and contents.
    const auto title = t.find("The Sample Scriptures"), credit = t.find("All other illustrations are");
    const auto contents = t.find("Contents"), ruth = t.find("Naomi");
    ASSERT_NE(title, std::string::npos) << t;
    EXPECT_NE(t.find("Printed by the test."), std::string::npos);
    EXPECT_NE(credit, std::string::npos) << t;
    ASSERT_NE(contents, std::string::npos);
    EXPECT_LT(title, ruth);
    EXPECT_LT(contents, ruth);
    // Every book with its page in the contents, in order.
    const std::string fromContents = t.substr(contents);
    const auto m = inkstave::Regex(R"(Ruth\s*\.*\s*(\d+)\s+Jonah\s*\.*\s*(\d+))").search(fromContents);
    ASSERT_TRUE(m) << fromContents.substr(0, 400);
    EXPECT_LT(std::stoi(std::string(m->group(1))), std::stoi(std::string(m->group(2))));
}

// Credits drawn over the pictures, mirroring, extra picture options and
// cut-outs: one that starts two lines into its paragraph, and cut-outs
// that would run past the foot of their column wait for a later paragraph.
TEST(PicturesPrint, CreditOverlaysMirroringOptionsAndCutOuts)
{
    PicturePrint p("RUT 1.1 Naomi|src=\"ab00001.jpg\" copy=\"ab\" size=\"span\" pgpos=\"t\" mirror=\"both\"\n"
                   "RUT 1.16 Ruth|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"tr\" mirror=\"odd\"\n"
                   "RUT 2.10 Field|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"bl\" x-xetex=\"rotated 180\"\n"
                   "RUT 2.17 Gleaning|src=\"lb00005.jpg\" copy=\"lb\" size=\"col\" pgpos=\"cr2\" scale=\"0.8\"\n"
                   "RUT 3.5 Threshing floor|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"hl\"\n");
    p.tmp.write(p.prj / "shared/quireset/picInfo.txt", "[ab00001]\npiccredit = Drawn by AB\npiccreditbox = tr,0,box\n"
                                                       "[cn00002]\npiccredit = Turned CN\npiccreditbox = bo,90,None\n");
    auto r = p.print();
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path job = p.printdir / "BSB_Default_RUT-JON_quir";
    const std::string list = inkstave::readTextFile(job.string() + ".piclist");
    EXPECT_NE(list.find("x-credit=\"Drawn by AB\""), std::string::npos) << list;
    // The credit is on the page; the mirrored picture and the turned credit
    // are drawn in the job's output.
    const auto text =
        qs::call({"pdftotext", "-raw", (p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf").string(), "-"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("Drawn by AB"), std::string::npos) << text.output.substr(0, 600);
    std::ifstream in(job.string() + ".xdv", std::ios::binary);
    const std::string xdv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xdv.find("x:scale -1 1"), std::string::npos);
    EXPECT_NE(xdv.find("x:rotate 90"), std::string::npos);
    // The picture with "rotated 180" was set (a bad option would have
    // stopped XeTeX) and every picture is on a page.
    const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
    EXPECT_EQ(inkstave::Regex(R"(\\figonpage\{)").findAll(pages).size(), 5u) << pages;
    // Both cut-outs were set, and after the passes none runs past the
    // foot of its column: the last paragraph recorded for each (the one it
    // hangs beside) had room for it.
    expectCutOutsFit(job, 2);
}

// Pictures after their paragraph (the number counts paragraphs), a
// page-sized picture on a page of its own, and cut-outs in a single quick
// pass: without a previous pass, a cut-out that would run past the foot of
// its column still waits for a paragraph with room. Here the notes of the
// threshing-floor picture's page come after its room was guessed, so it
// runs past the foot in the first pass, and the run takes further passes
// until it has moved on.
TEST(PicturesPrint, AfterParagraphOwnPageAndSinglePassCutOuts)
{
    PicturePrint p("RUT 1.3 After|src=\"ab00001.jpg\" copy=\"ab\" size=\"col\" pgpos=\"pr2\" mirror=\"odd\"\n"
                   "RUT 1.19 Page|src=\"cn00002.png\" copy=\"cn\" size=\"page\" pgpos=\"P\"\n"
                   "RUT 2.10 Cut|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"cl\"\n"
                   "RUT 2.17 Gleaning|src=\"lb00005.jpg\" copy=\"lb\" size=\"col\" pgpos=\"cr2\" scale=\"0.8\"\n"
                   "RUT 3.5 Threshing floor|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"cr\"\n"
                   "RUT 4.13 Obed|src=\"mh00006.png\" copy=\"mh\" size=\"col\" pgpos=\"cl1\"\n");
    auto r = p.print(1);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path job = p.printdir / "BSB_Default_RUT-JON_quir";
    const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
    EXPECT_EQ(inkstave::Regex(R"(\\figonpage\{)").findAll(pages).size(), 6u) << pages;
    // No cut-out runs past the foot of its column, give or take the half
    // point the positions are rounded to.
    expectCutOutsFit(job, 4, 65536 / 2);
    // The page-sized picture's page holds no text of the book.
    const auto m = inkstave::Regex(R"(\\figonpage\{(\d+)\}\{\d+\}\{cn00002)").search(pages);
    ASSERT_TRUE(m) << pages;
    const std::string pg(m->group(1));
    const auto text = qs::call({"pdftotext", "-raw", "-f", pg, "-l", pg,
                                (p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf").string(), "-"});
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.output.find("Naomi"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("Boaz"), std::string::npos) << text.output;
}

// A picture set in the text of a column (here, after a paragraph, beside a
// cut-out) takes its own room: no word of the page lies inside the
// picture's box, in either column. Jonah 2:1's picture falls in the right
// column, where it was once drawn over the lines before it.
TEST(PicturesPrint, PicturesInColumnsCoverNoText)
{
    PicturePrint p("RUT 1.8 Here|src=\"ab00001.jpg\" copy=\"ab\" size=\"col\" pgpos=\"h\"\n"
                   "RUT 2.17 Cut|src=\"lb00005.jpg\" copy=\"lb\" size=\"col\" pgpos=\"cr2\" scale=\"0.8\"\n"
                   "RUT 3.5 Here again|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"h\"\n"
                   "JON 1.17 The great fish|src=\"cn00002.png\" copy=\"cn\" size=\"span\" pgpos=\"b\"\n"
                   "JON 2.1 Jonah prays|src=\"mh00006.png\" copy=\"mh\" size=\"col\" pgpos=\"po2\" mirror=\"odd\"\n"
                   "JON 3.3 Nineveh|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"h\"\n");
    auto r = p.print();
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path job = p.printdir / "BSB_Default_RUT-JON_quir";
    const std::string locs = inkstave::readTextFile(job.string() + ".parlocs");
    struct Pic {
        std::string page, src;
        double x, y, w, h, pageh;
    };
    std::vector<Pic> pics;
    std::string page;
    double pageh = 0;
    const inkstave::Regex rec(R"(\\@pgstart\{(\d+)\}\{[^}]*\}\{[\d.]+pt\}\{([\d.]+)pt\}|)"
                              R"(\\@parpicstart\{[^}]*\}\{([^}]*)\}\{(-?\d+)\}\{(-?\d+)\}\s*)"
                              R"(\\@parpicsize\{([\d.]+)pt\}\{([\d.]+)pt\})");
    for (const auto& m : rec.findAll(locs)) {
        if (!std::string(m.group(1)).empty()) {
            page = std::string(m.group(1));
            pageh = std::stod(std::string(m.group(2)));
            continue;
        }
        pics.push_back({page, std::string(m.group(3)), std::stod(std::string(m.group(4))) / 65536,
                        std::stod(std::string(m.group(5))) / 65536, std::stod(std::string(m.group(6))),
                        std::stod(std::string(m.group(7))), pageh});
    }
    ASSERT_GE(pics.size(), 6u) << locs;
    const std::string pdf = (p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf").string();
    const inkstave::Regex word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (const auto& pic : pics) {
        const auto bbox = qs::call({"pdftotext", "-bbox", "-f", pic.page, "-l", pic.page, pdf, "-"});
        ASSERT_EQ(bbox.status, 0);
        // the picture's box from the page's top, less a point of tolerance
        const double top = pic.pageh - pic.y + 1, bottom = pic.pageh - pic.y + pic.h - 1;
        for (const auto& m : word.findAll(bbox.output)) {
            const double x0 = std::stod(std::string(m.group(1))), y0 = std::stod(std::string(m.group(2)));
            const double x1 = std::stod(std::string(m.group(3))), y1 = std::stod(std::string(m.group(4)));
            EXPECT_FALSE(x0 < pic.x + pic.w - 1 && x1 > pic.x + 1 && y0 < bottom && y1 > top)
                << pic.src << " on page " << pic.page << " covers \"" << m.group(5) << "\"";
        }
    }
}

// Rows of the list that cannot be printed are named with their lines, in
// the run's messages and in the report: an anchor that is no verse of its
// book, a line whose attributes stand after no "|". A cut-out asking for
// more lines before it than a column holds is refused that number and set
// beside its paragraph; one that fits keeps it; both stand on their page.
// A verse written with a colon anchors as the verse.
TEST(PicturesPrint, RowsThatCannotBePrintedAreNamedWithTheirLines)
{
    PicturePrint p("JON 1.3 Flees|src=\"ab00001.jpg\" copy=\"ab\" size=\"col\" pgpos=\"cr99\"\n"
                   "JON 1:17 The great fish|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"t\"\n"
                   "JON 99.99 Too far|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"t\"\n"
                   "JON 1.x Letters|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"t\"\n"
                   "JON 2.1 No bar src=\"mh00006.png\" size=\"col\" pgpos=\"t\"\n"
                   "JON 3.1 Nineveh|src=\"lb00005.jpg\" copy=\"lb\" size=\"col\" pgpos=\"cr12\"\n");
    const auto r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* named : {
             "BSB-Default.piclist:1: JON 1.3: pgpos 'cr99' asks for 99 lines of the paragraph before the picture, "
             "more than a column leaves beside it",
             "Pictures of the list that were not printed (3):",
             "BSB-Default.piclist:5: JON 2.1: the line has no \"|\" before the picture's attributes",
             "BSB-Default.piclist:3: JON 99.99 (dy00003.tif): the book has no verse 99:99; the picture is not printed",
             "BSB-Default.piclist:4: JON 1.x (hk00004.jpg): '1.x' is no verse of the book",
         })
        EXPECT_NE(r.output.find(named), std::string::npos) << named << "\n" << r.output;
    const fs::path job = p.printdir / "BSB_Default_JON_quir";
    const std::string html = inkstave::readTextFile(job.string() + ".html");
    // (each row named by its file, in full, and line)
    for (const char* row : {"BSB-Default.piclist:3: JON 99.99", "BSB-Default.piclist:5: JON 2.1"})
        EXPECT_TRUE(
            inkstave::Regex(std::string("Not printed: [^<]*") + inkstave::Regex::escape(row)).search(html).has_value())
            << row;
    // Three pictures printed, each within its page.
    const std::string images =
        qs::call({"pdfimages", "-list", (p.prj / "local/quireset/BSB_Default_JON_quir.pdf").string()}).output;
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 3) << images;
    const std::string locs = inkstave::readTextFile(job.string() + ".parlocs");
    const inkstave::Regex rec(R"(\\@pgstart\{(\d+)\}\{[^}]*\}\{[\d.]+pt\}\{([\d.]+)pt\}|)"
                              R"(\\@parpicstart\{[^}]*\}\{([^}]*)\}\{(-?\d+)\}\{(-?\d+)\}\s*)"
                              R"(\\@parpicsize\{([\d.]+)pt\}\{([\d.]+)pt\})");
    double pageh = 0;
    int pictures = 0;
    for (const auto& m : rec.findAll(locs)) {
        if (!std::string(m.group(1)).empty()) {
            pageh = std::stod(std::string(m.group(2)));
            continue;
        }
        ++pictures;
        const double y = std::stod(std::string(m.group(5))) / 65536, h = std::stod(std::string(m.group(7)));
        EXPECT_GE(y - h, 0) << m.group(3) << " runs below its page";
        EXPECT_LE(y, pageh) << m.group(3) << " stands above its page";
    }
    EXPECT_EQ(pictures, 3) << locs;
}

// A row's book code in another letter case prints as the book's; control
// characters in a caption or reference never reach TeX and are named with
// the row's line.
TEST(PicturesPrint, RowsInAnyCaseAndWithControlCharacters)
{
    PicturePrint p("jon 1.6 Lower case|src=\"ab00001.jpg\" copy=\"ab\" size=\"col\" pgpos=\"t\"\n"
                   "Jon  2:1 Mixed case|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"t\"\n"
                   "JON 3.1 Nine\x07veh\x1b[31m|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"t\" "
                   "ref=\"3\x0c:1\"\n");
    const auto r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* named : {"BSB-Default.piclist:3: JON 3.1: caption: U+0007, U+001B (control characters)",
                              "BSB-Default.piclist:3: JON 3.1: ref: U+000C (control characters)"})
        EXPECT_NE(r.output.find(named), std::string::npos) << named << "\n" << r.output;
    EXPECT_EQ(r.output.find("not printed"), std::string::npos) << r.output;
    const std::string images =
        qs::call({"pdfimages", "-list", (p.prj / "local/quireset/BSB_Default_JON_quir.pdf").string()}).output;
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 3) << images;
    const std::string list = inkstave::readTextFile(p.printdir / "BSB_Default_JON_quir.piclist");
    EXPECT_NE(list.find("Nineveh[31m"), std::string::npos) << list;
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](char c) { return c != '\n' && c > 0 && c < 0x20; }), 0)
        << list;
    const std::string text =
        qs::call({"pdftotext", (p.prj / "local/quireset/BSB_Default_JON_quir.pdf").string(), "-"}).output;
    EXPECT_NE(text.find("Lower case"), std::string::npos);
    EXPECT_NE(text.find("Mixed case"), std::string::npos);
}

// The XeTeX passes a print took.
int passesOf(const std::string& output)
{
    return static_cast<int>(inkstave::Regex(R"(; xetex \S+ -> )").findAll(output).size());
}

// Pictures that the books' own \fig markers bring (no picture list yet)
// stand where they stood in the print before: the list harvested from the
// books is the same every time (and kept), so an unchanged re-print sets
// the same page in one pass.
TEST(PicturesPrint, HarvestedPicturesStayWhereTheyWere)
{
    PicturePrint p;
    fs::remove(p.cfg / "BSB-Default.piclist");
    std::string jon = inkstave::readTextFile(p.prj / "32JONBSB.SFM");
    jon = inkstave::Regex(R"(\\v 3 Jonah)")
              .sub(R"(\\fig The storm|src="ab00001.jpg" size="col" ref="1:2"\\fig* \\v 3 Jonah)", jon, 1);
    jon = inkstave::Regex(R"(\\v 5 The sailors)")
              .sub(R"(\\fig The sailors|src="cn00002.png" size="col" ref="1:4"\\fig* \\v 5 The sailors)", jon, 1);
    p.tmp.write(p.prj / "32JONBSB.SFM", jon);
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON_quir.pdf";
    // the captions' places, and the pictures'
    auto places = [&] {
        double w = 0;
        std::vector<std::string> out;
        for (const auto& b : qs::testing::wordBoxes(pdf, w))
            if (b.text == "(1:2)" || b.text == "(1:4)")
                out.push_back(b.text + " " + std::to_string(b.page) + " " + std::to_string(b.xMin) + " " +
                              std::to_string(b.yMin));
        for (const auto& d : qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image))
            out.push_back(std::to_string(d.page) + " " + std::to_string(d.x0) + " " + std::to_string(d.y0));
        return out;
    };
    auto r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto first = places();
    ASSERT_EQ(first.size(), 4u) << r.output;
    r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(places(), first);
    EXPECT_EQ(passesOf(r.output), 1) << r.output;
    // The harvest itself gives the same positions: without the kept list
    // the page is the same again.
    fs::remove(p.cfg / "BSB-Default.piclist");
    r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(places(), first);
}

// Two pictures that go to the same place of a column (its top or its
// foot) stand one under the other: neither covers the other or the other's
// caption.
TEST(PicturesPrint, PicturesInOnePlaceNeverCoverEachOther)
{
    for (const char* pos : {"br", "tl"}) {
        PicturePrint p(std::string("JON 1.2 The storm|src=\"ab00001.jpg\" size=\"col\" pgpos=\"") + pos +
                       "\" ref=\"1:2\"\nJON 1.4 The sailors|src=\"dy00003.tif\" size=\"col\" pgpos=\"" + pos +
                       "\" ref=\"1:4\"\n");
        auto r = p.print(0, "JON");
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON_quir.pdf";
        const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image);
        ASSERT_EQ(images.size(), 2u) << pos;
        EXPECT_EQ(images[0].page, images[1].page) << pos;
        EXPECT_FALSE(images[0].overlaps(images[1])) << pos << ": " << images[0].y0 << " " << images[1].y0;
        // each caption lies under its own picture and in no picture
        const auto heights = qs::testing::pageHeights(pdf);
        double w = 0;
        int captions = 0;
        for (const auto& b : qs::testing::wordBoxes(pdf, w)) {
            if (b.text != "(1:2)" && b.text != "(1:4)")
                continue;
            ++captions;
            const double h = heights.at(b.page - 1);
            const qs::testing::Drawn word{qs::testing::Drawn::Fill, b.page, b.xMin, h - b.yMax, b.xMax, h - b.yMin, ""};
            for (const auto& img : images)
                EXPECT_FALSE(word.overlaps(img)) << pos << ": " << b.text << " under a picture";
        }
        EXPECT_EQ(captions, 2) << pos;
    }
}

// Pictures keep the page on the grid: on every two-column page the lines
// of both columns stand a whole number of lines below the page's first
// line (a cut-out at the top of a column once moved its column's lines off
// it); and a column whose room a picture takes, at its top or foot or
// below the paragraph a cut-out hangs beside, is not reported as short of
// text.
TEST(PicturesPrint, PicturesKeepTheGridAndTheirRoomIsNoUnderfill)
{
    PicturePrint p("RUT 1.1 Naomi|src=\"ab00001.jpg\" copy=\"ab\" size=\"span\" pgpos=\"t\" ref=\"1:1\"\n"
                   "RUT 1.16 Ruth clings|src=\"cn00002.png\" copy=\"cn\" size=\"col\" pgpos=\"tr\" ref=\"1:16\"\n"
                   "RUT 2.10 Ruth in the field|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"bl\"\n"
                   "RUT 2.17 Gleaning|src=\"wa00007.tif\" copy=\"wa\" size=\"col\" pgpos=\"cr2\" scale=\"0.8\"\n"
                   "RUT 3.5 The threshing floor|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"hl\"\n"
                   "JON 1.17 The great fish|src=\"lb00005.jpg\" copy=\"lb\" size=\"span\" pgpos=\"b\"\n"
                   "JON 2.1 Jonah prays|src=\"mh00006.png\" copy=\"mh\" size=\"col\" pgpos=\"po2\"\n");
    fs::remove(p.cfg / "FRTlocal.sfm");
    auto r = p.print();
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf";
    EXPECT_GE(expectTwoColumnPagesOnGrid(pdf), 8);
    // No page that holds a picture in a column is reported short of text.
    const fs::path job = p.printdir / "BSB_Default_RUT-JON_quir";
    const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
    const std::string log = inkstave::readTextFile(job.string() + ".log");
    std::set<std::string> picturePages;
    for (const auto& m : inkstave::Regex(R"(\\figonpage\{(\d+)\}\{\d+\}\{[^}]*\}\{col\})").findAll(pages))
        picturePages.insert(std::string(m.group(1)));
    EXPECT_GE(picturePages.size(), 4u) << pages;
    for (const auto& m : inkstave::Regex(R"(Underfill\[[AB]\]: \[(\d+)\] [^\n]*)").findAll(log))
        EXPECT_FALSE(picturePages.count(std::string(m.group(1)))) << m.group(0);
}

// Pictures set after their paragraph, one at the foot of a column or at
// the top of the next (the space above it gone with the break), keep the
// lines of both columns on the grid.
TEST(PicturesPrint, PicturesAfterTheirParagraphKeepTheGrid)
{
    std::string list;
    const char* files[] = {"ab00001.jpg", "cn00002.png", "dy00003.tif", "hk00004.jpg", "lb00005.jpg"};
    int i = 0;
    for (const char* v : {"1.1", "1.4", "1.7", "1.12", "2.1", "2.5", "3.1", "3.5", "4.1", "4.6"})
        list += std::string("JON ") + v + " Picture|src=\"" + files[i++ % 5] + "\" size=\"col\" pgpos=\"p\"\n";
    PicturePrint p(list);
    fs::remove(p.cfg / "FRTlocal.sfm");
    const auto r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON_quir.pdf";
    EXPECT_EQ(qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image).size(), 10u);
    EXPECT_GE(expectTwoColumnPagesOnGrid(pdf), 4);
}

// The maps book, as the maps dialog writes it (a page break and an anchor
// for each map), prints its maps whether the other pictures are included or
// not: each map on a page of its own after the book's title, no blank page
// between or after them, and its picture anchors are no parse errors.
TEST(PicturesPrint, MapsBookPrintsItsMaps)
{
    for (const char* pictures : {"False", "True"}) {
        PicturePrint p("RUT 1.1 Naomi|src=\"ab00001.jpg\" size=\"col\" pgpos=\"tl\"\n"
                       "XXM map01 The journey|src=\"cn00002.png\" size=\"page\" pgpos=\"Pc\" sync=\"true\"\n"
                       "XXM map02 The return|src=\"dy00003.tif\" size=\"full\" pgpos=\"F\" sync=\"true\"\n");
        fs::remove(p.cfg / "FRTlocal.sfm");
        const std::string c = inkstave::readTextFile(p.cfg / "quireset.cfg");
        p.tmp.write(p.cfg / "quireset.cfg",
                    inkstave::Regex(R"(ifinclfigs = True)").sub(std::string("ifinclfigs = ") + pictures, c));
        qs::writeMapsBook(p.prj / "101XXMBSB.SFM", "XXM",
                          {qs::mapPiece("map01", "The journey"), qs::mapPiece("map02", "The return")});
        auto r = p.print(0, "JON XXM");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Parse errors"), std::string::npos) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON-XXM_quir.pdf";
        ASSERT_TRUE(fs::exists(pdf)) << pictures << "\n" << r.output;
        const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image);
        const int pages = static_cast<int>(qs::testing::pageHeights(pdf).size());
        // the maps' pages are the last two, and the title's the one before
        ASSERT_EQ(images.size(), 2u) << pictures << "\n" << r.output;
        EXPECT_EQ(images[0].page, pages - 1) << pictures;
        EXPECT_EQ(images[1].page, pages) << pictures;
        const auto title = qs::call(
            {"pdftotext", "-f", std::to_string(pages - 2), "-l", std::to_string(pages - 2), pdf.string(), "-"});
        EXPECT_NE(title.output.find("Maps"), std::string::npos) << pictures << ": " << title.output;
        EXPECT_EQ(title.output.find("Jonah"), std::string::npos) << pictures << ": " << title.output;
    }
}

// Every field of the picture list and every key of the style sheets that
// has a kind gets a value that does not fit it (one TeX would fail on): the
// print goes on with the defaults, each value is reported with its file,
// line and key, and TeX meets none of them.
TEST(PicturesPrint, ValuesThatDoNotFitAreReportedAndNeverReachTex)
{
    auto badFor = [](const qs::ValueRule& r) -> std::optional<std::string> {
        using K = qs::ValueRule::Kind;
        switch (r.kind) {
        case K::Text:
            return std::nullopt;
        case K::Number:
        case K::Length:
            return "abc";
        case K::Choice:
        case K::Words:
            return "bogus";
        case K::Pattern:
            return "?!";
        case K::Colour:
        case K::Rgb:
        case K::AnyColour:
            return "notacolour";
        case K::Name:
            return "";
        }
        return std::nullopt;
    };
    std::string line = "RUT 1.1 Naomi|src=\"ab00001.jpg\"";
    std::vector<std::string> picKeys;
    for (const auto& r : qs::ValueRules::named("picvalues.tsv").rules())
        if (const auto bad = badFor(r)) {
            line += " " + r.key + "=\"" + *bad + "\"";
            picKeys.push_back(r.key + " '" + *bad + "'");
        }
    PicturePrint p(line + "\n");
    std::string sheet = "\\Marker p\n";
    std::vector<std::string> styKeys;
    for (const auto& r : qs::ValueRules::named("stylevalues.tsv").rules())
        if (const auto bad = badFor(r); bad && r.key != "marker") {
            sheet += "\\" + r.key + " " + *bad + "\n";
            styKeys.push_back("\\" + r.key + (bad->empty() ? " is empty" : " '" + *bad + "'"));
        }
    sheet += "\\Marker\n\\FontSize 12\n";
    styKeys.push_back("\\Marker is empty");
    p.tmp.write(p.cfg / "quireset.sty", sheet);
    ASSERT_GE(picKeys.size(), 7u);
    ASSERT_GE(styKeys.size(), 30u);

    const auto r = p.print(1);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(p.prj / "local/quireset/BSB_Default_RUT-JON_quir.pdf"));
    const std::string log = inkstave::readTextFile(p.printdir / "BSB_Default_RUT-JON_quir.log");
    EXPECT_FALSE(inkstave::Regex(R"((?m)^! )").search(log)) << "a TeX error";
    for (const auto& k : picKeys)
        EXPECT_NE(r.output.find("BSB-Default.piclist:1: RUT 1.1: " + k), std::string::npos) << k << "\n" << r.output;
    for (const auto& k : styKeys)
        EXPECT_NE(r.output.find(k), std::string::npos) << k << "\n" << r.output;
    EXPECT_NE(r.output.find("quireset.sty:2: marker p: \\"), std::string::npos) << r.output;
    // TeX read the checked copy, the user's sheet stays as written.
    EXPECT_EQ(inkstave::readTextFile(p.cfg / "quireset.sty"), sheet);
    EXPECT_TRUE(fs::exists(p.printdir / "BSB_Default_RUT-JON_quir-quireset.sty"));
    EXPECT_NE(inkstave::readTextFile(p.printdir / "BSB_Default_RUT-JON_quir.tex").find("quir-quireset.sty}"),
              std::string::npos);
}

// The credits and the sides of the pictures follow the pages the pictures
// are printed on, not those of the print before: here a page-sized picture
// of the first print is left out of the second, and every later picture
// moves a page back (to a page of the other side). The credits name the new
// pages, and the credit drawn on the outer side of an after-paragraph
// picture stands on the outer side of the page it now stands on.
TEST(PicturesPrint, CreditsAndSidesFollowThePagesPrinted)
{
    const std::string later = "RUT 2.10 Field|src=\"dy00003.tif\" copy=\"dy\" size=\"col\" pgpos=\"tl\"\n"
                              "RUT 3.5 Threshing|src=\"hk00004.jpg\" copy=\"hk\" size=\"col\" pgpos=\"pc\"\n"
                              "RUT 4.13 Obed|src=\"mh00006.png\" copy=\"hk\" size=\"col\" pgpos=\"tr\"\n";
    PicturePrint p("RUT 1.3 Page|src=\"cn00002.png\" copy=\"cn\" size=\"page\" pgpos=\"P\"\n" + later);
    p.tmp.write(p.prj / "shared/quireset/picInfo.txt", "[hk00004]\npiccredit = Outerhk\npiccreditbox = bo,0,None\n");
    const fs::path job = p.printdir / "BSB_Default_RUT_quir";
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_RUT_quir.pdf";
    auto pageOf = [&](const std::string& src) {
        const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
        const auto m = inkstave::Regex(R"(\\figonpage\{(\d+)\}\{\d+\}\{)" + src).search(pages);
        return m ? std::stoi(std::string(m->group(1))) : -1;
    };
    auto r = p.print(0, "RUT");
    ASSERT_EQ(r.status, 0) << r.output;
    const int dyBefore = pageOf("dy00003"), hkBefore = pageOf("hk00004");
    ASSERT_GT(dyBefore, 0);

    p.tmp.write(p.cfg / "BSB-Default.piclist", later);
    r = p.print(0, "RUT");
    ASSERT_EQ(r.status, 0) << r.output;
    const int dy = pageOf("dy00003"), hk = pageOf("hk00004");
    EXPECT_EQ(dy, dyBefore - 1);
    EXPECT_EQ(hk, hkBefore - 1);
    // The credits name the page printed (dy's own line; hk has the most).
    const auto text = qs::call({"pdftotext", "-raw", pdf.string(), "-"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("The illustration on page " + std::to_string(dy) + " is"), std::string::npos)
        << "dy on page " << dy << "\n"
        << text.output.substr(0, 800);
    // The outer credit: right of the picture's middle on an odd page, left
    // of it on an even one.
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    const auto credit = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "Outerhk"; });
    ASSERT_NE(credit, words.end());
    EXPECT_EQ(credit->page, hk);
    const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image, credit->page);
    ASSERT_EQ(images.size(), 1u);
    const double middle = (images[0].x0 + images[0].x1) / 2, at = (credit->xMin + credit->xMax) / 2;
    if (hk % 2 == 1)
        EXPECT_GT(at, middle) << "page " << hk;
    else
        EXPECT_LT(at, middle) << "page " << hk;
}

// Pictures still waiting when the text has run out (two that asked for
// the foot of the last page, too tall to stand there together) stand at the
// foot of the page they are given, not at its top.
TEST(PicturesPrint, APictureWaitingAtTheEndStandsWhereItAsked)
{
    PicturePrint p("JON 4.10 Gourd|src=\"ab00001.jpg\" copy=\"ab\" size=\"span\" pgpos=\"b\"\n"
                   "JON 4.11 Nineveh|src=\"lb00005.jpg\" copy=\"lb\" size=\"span\" pgpos=\"b\"\n");
    const auto r = p.print(0, "JON");
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON_quir.pdf";
    const auto info = qs::call({"pdfinfo", pdf.string()});
    const auto size = inkstave::Regex(R"(Page size:\s+[\d.]+ x ([\d.]+))").search(info.output);
    const auto count = inkstave::Regex(R"(Pages:\s+(\d+))").search(info.output);
    ASSERT_TRUE(size && count) << info.output;
    const double height = std::stod(std::string(size->group(1)));
    const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image);
    ASSERT_EQ(images.size(), 2u);
    // The second waited for the page after the text's last one: that page
    // holds it alone, its foot at the foot of the page's text.
    const int last = std::stoi(std::string(count->group(1)));
    const auto waited = qs::testing::drawnOf(qs::testing::pageDraws(pdf), qs::testing::Drawn::Image, last);
    ASSERT_EQ(waited.size(), 1u) << "no picture waited";
    EXPECT_NE(images[0].page, images[1].page);
    EXPECT_LT(waited[0].y0, height / 4) << "from " << waited[0].y0 << " to " << waited[0].y1 << " of " << height;
}

// Text runs round a cut-out from its anchor's line (after the lines its
// code lets run full width) on through the paragraphs after its own: no
// column leaves white beside a cut-out while its text goes on below it, and
// no word lies on one. Short paragraphs (Ruth's), a cut-out anchored where
// a paragraph starts (Mark 2:13), one across a chapter's start with its
// heading (Acts 12:25), in poetry after a psalm's title and a blank line
// (Psalm 5:1) and beside a chapter number (Esther 1:1); in one column and
// two, at another size.
TEST(PicturesPrint, TextRunsRoundCutOutsThroughTheParagraphsAfter)
{
    const std::string sample =
        "RUT 2.2 Ruth speaks|src=\"cn00002.png\" size=\"col\" pgpos=\"cl4\" scale=\"0.5\" ref=\"2:2\"\n"
        "RUT 2.17 Gleaning|src=\"lb00005.jpg\" size=\"col\" pgpos=\"cr2\" scale=\"0.8\"\n"
        "RUT 3.10 Boaz blesses|src=\"hk00004.jpg\" size=\"col\" pgpos=\"cr4\" scale=\"0.5\" ref=\"3:10\"\n"
        "MRK 2.13 Jesus by the sea|src=\"ab00001.jpg\" size=\"col\" pgpos=\"cr3\" ref=\"2:13\"\n";
    const std::string others = "ACT 12.25 Return|src=\"hk00004.jpg\" size=\"col\" pgpos=\"cl3\" scale=\"0.7\"\n"
                               "PSA 5.1 Words|src=\"wa00007.tif\" size=\"col\" pgpos=\"cl\"\n"
                               "EST 1.1 Xerxes|src=\"cn00002.png\" size=\"col\" pgpos=\"cr1\"\n";
    struct Case {
        const char* name;
        std::string list, books;
        std::vector<std::string> defines;
        bool oneColumn;
    };
    const Case cases[] = {
        {"the sample, two columns", sample, "RUT MRK", {}, false},
        {"the sample, one column", sample, "RUT MRK", {"c_doublecolumn=False"}, true},
        {"other books at 12 pt", others, "EST PSA ACT", {"s_fontsize=12", "s_linespacing=14.5"}, false},
    };
    for (const auto& c : cases) {
        PicturePrint p(c.list);
        fs::remove(p.cfg / "FRTlocal.sfm");
        addBook(p.tmp, p.prj, "17ESTBSB.SFM", "EST", 2);
        addBook(p.tmp, p.prj, "19PSABSB.SFM", "PSA", 6);
        addBook(p.tmp, p.prj, "45ACTBSB.SFM", "ACT", 13);
        std::vector<std::string> args{"-b", c.books};
        const auto r = qs::testing::printProject(p.tmp.path, p.tree, args, c.defines);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.output;
        // (the job is named after its first and last books)
        const auto books = inkstave::splitWs(c.books);
        const std::string name = "BSB_Default_" + books.front() + "-" + books.back() + "_quir";
        const fs::path job = p.printdir / name, pdf = p.prj / "local/quireset" / (name + ".pdf");
        const double line = (c.defines.empty() || c.oneColumn ? 13.5 : 14.5) * 72 / 72.27;
        const auto pics = picturesInText(job, pdf, c.oneColumn);
        EXPECT_EQ(pics.size(), static_cast<size_t>(std::count(c.list.begin(), c.list.end(), '\n'))) << c.name;
        for (const auto& pic : pics) {
            const std::string at = std::string(c.name) + ": " + pic.src + " on page " + std::to_string(pic.page);
            EXPECT_TRUE(pic.covered.empty()) << at << " lies on \"" << inkstave::join(pic.covered, " ") << "\"";
            // (the lines beside the picture: as many as it is high, give or
            // take the line its top and its foot each cut)
            if (pic.textBelow)
                EXPECT_GE(pic.beside, static_cast<int>((pic.bottom - pic.top) / line) - 1) << at;
        }
        // Mark 2:13's cut-out stands on its anchor's page.
        if (c.books == "RUT MRK") {
            const auto mrk = std::find_if(pics.begin(), pics.end(), [](auto& q) { return q.src == "ab00001.jpg"; });
            ASSERT_NE(mrk, pics.end());
            const auto text = qs::call({"pdftotext", "-f", std::to_string(mrk->page), "-l", std::to_string(mrk->page),
                                        "-raw", pdf.string(), "-"});
            EXPECT_NE(text.output.find("Once again Jesus went out"), std::string::npos) << c.name;
        }
    }
}

// A PDF in the picture list (line art, a map) is drawn as a PDF: at the
// top of a column and as a cut-out the text runs round; every place is
// recorded and the map's own words are in the page.
TEST(PicturesPrint, APdfPictureIsDrawnWhereverItIsPlaced)
{
    PicturePrint p("RUT 1.1 The land of Moab|src=\"map.pdf\" size=\"col\" pgpos=\"tl\" ref=\"1:1\"\n"
                   "RUT 2.3 The field|src=\"map.pdf\" size=\"col\" pgpos=\"cr2\" ref=\"2:3\"\n");
    fs::remove(p.cfg / "FRTlocal.sfm");
    const auto drawn = qs::call({QS_SAMPLEPICS, (p.prj / "figures").string(), "--pdf", "map.pdf"});
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const auto r = p.print(0, "RUT");
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path job = p.printdir / "BSB_Default_RUT_quir";
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_RUT_quir.pdf";
    const std::string pages = inkstave::readTextFile(job.string() + ".picpages");
    EXPECT_EQ(inkstave::Regex(R"(\\figonpage\{\d+\}\{\d+\}\{map\.pdf\})").findAll(pages).size(), 2u) << pages;
    EXPECT_EQ(qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Form).size(), 2u);
    const auto pics = picturesInText(job, pdf, false, {"Bethlehem", "Moab"});
    ASSERT_EQ(pics.size(), 2u);
    for (const auto& pic : pics)
        EXPECT_TRUE(pic.covered.empty()) << pic.src << " lies on " << inkstave::join(pic.covered, " ");
    EXPECT_GE(pics[1].beside, 3) << "the text runs round the cut-out";
    const auto text = qs::call({"pdftotext", "-raw", pdf.string(), "-"});
    EXPECT_EQ(inkstave::Regex("Bethlehem").findAll(text.output).size() >= 2, true);
}

// A picture asked for the foot of the right column, anchored at a book's
// last verse, stands at the foot of the right column of the book's last
// page, the columns balanced round it (not centred under both).
TEST(PicturesPrint, AColumnPictureAtABooksLastVerseStandsInItsColumn)
{
    for (const char* pos : {"br", "bl"}) {
        PicturePrint p(std::string("JON 4.11 Nineveh|src=\"ab00001.jpg\" size=\"col\" pgpos=\"") + pos + "\"\n");
        fs::remove(p.cfg / "FRTlocal.sfm");
        const auto r = p.print(0, "JON");
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_JON_quir.pdf";
        const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image);
        ASSERT_EQ(images.size(), 1u) << pos;
        const auto& img = images[0];
        const int last = static_cast<int>(qs::testing::pageHeights(pdf).size());
        EXPECT_EQ(img.page, last) << pos;
        double width = 0;
        const auto words = qs::testing::wordBoxes(pdf, width);
        const double h = qs::testing::pageHeights(pdf).back();
        const bool right = std::string(pos) == "br";
        // (body text: the notes' words are smaller)
        std::vector<double> heights;
        for (const auto& w : words)
            heights.push_back(w.yMax - w.yMin);
        std::sort(heights.begin(), heights.end());
        const double body = heights[heights.size() / 2];
        // in its column's half of the page
        EXPECT_TRUE(right ? img.x0 > width / 2 : img.x1 < width / 2) << pos << ": " << img.x0 << "-" << img.x1;
        // under its column's last line, and the other column's text reaches
        // below the picture's top
        double otherFoot = 0;
        for (const auto& w : words) {
            if (w.page != last || w.yMax - w.yMin < 0.9 * body || w.yMax < 40) // (the running head)
                continue;
            const bool inRight = w.xMin > width / 2;
            if (inRight == right)
                EXPECT_LT(w.yMax, h - img.y1 + 1) << pos << ": \"" << w.text << "\" under the picture";
            else
                otherFoot = std::max(otherFoot, w.yMax);
        }
        EXPECT_GT(otherFoot, h - img.y1) << pos;
    }
}

// A picture anchored at a book's last verse that does not fit on the last
// page beside the book's balanced columns waits for the page after them:
// the columns never run below the text block with the last page's notes
// pushed off the paper, whatever the picture's size and place, at 11 and
// 12 pt.
TEST(PicturesPrint, APictureAtABooksLastVerseNeverPushesTheColumnsOffThePage)
{
    struct Case {
        const char* size;
        const char* pos;
        const char* font;
        const char* baseline;
    };
    for (const Case& c : {Case{"col", "t", "12", "14.5"}, Case{"col", "bl", "12", "14.5"},
                          Case{"span", "t", "12", "14.5"}, Case{"span", "t", "11", "13.5"}}) {
        const std::string name = std::string(c.size) + " " + c.pos + " at " + c.font + " pt";
        SCOPED_TRACE(name);
        PicturePrint p(std::string("RUT 4.22 End of Ruth|src=\"ab00001.jpg\" size=\"") + c.size + "\" pgpos=\"" +
                       c.pos + "\" ref=\"4:22\"\n");
        fs::remove(p.cfg / "FRTlocal.sfm");
        std::string cfg = inkstave::readTextFile(p.cfg / "quireset.cfg");
        cfg = inkstave::Regex(R"(fontfactor = 11)").sub(std::string("fontfactor = ") + c.font, cfg);
        cfg = inkstave::Regex(R"(linespacing = 13.5)").sub(std::string("linespacing = ") + c.baseline, cfg);
        p.tmp.write(p.cfg / "quireset.cfg", cfg);
        const auto r = p.print(0, "RUT");
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_RUT_quir.pdf";
        EXPECT_EQ(qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image).size(), 1u);
        double width = 0;
        const auto words = qs::testing::wordBoxes(pdf, width);
        const auto heights = qs::testing::pageHeights(pdf);
        // (the foot of the text block: 10 mm above the paper's edge; a
        // descender may reach a little below it; not the title page's folio)
        bool lastNote = false;
        for (const auto& w : words) {
            if (w.text.find_first_not_of("0123456789") == std::string::npos)
                continue;
            EXPECT_LT(w.yMax, heights[static_cast<std::size_t>(w.page - 1)] - 10 * 72 / 25.4 + 3)
                << "\"" << w.text << "\" on page " << w.page;
            lastNote = lastNote || w.text == "4:20";
        }
        EXPECT_TRUE(lastNote) << "the last page's note is not on the page";
    }
}

// A cut-out at a book's last verse whose text ends beside it keeps its
// room below the book's last line: the notes of the last page (a long one
// at that verse) stand clear of it, in one column and two.
TEST(PicturesPrint, ACutOutAtABooksLastVerseKeepsItsRoomAboveTheNotes)
{
    for (const bool oneColumn : {true, false}) {
        SCOPED_TRACE(oneColumn ? "one column" : "two columns");
        PicturePrint p("GAL 6.18 Grace|src=\"lb00005.jpg\" size=\"col\" pgpos=\"cr2\" scale=\"0.5\"\n");
        fs::remove(p.cfg / "FRTlocal.sfm");
        std::string gal = inkstave::readTextFile(fs::path(QS_SHARED_BSB) / "GAL.usfm");
        std::string note = "\\f + \\fr 6:18 \\ft ";
        for (int i = 0; i < 4; ++i)
            note += "A note long enough to run over the whole width of the page and on over several lines. ";
        note += "\\f*";
        const auto verse = gal.find("\\v 18 ", gal.find("\\c 6\n"));
        ASSERT_NE(verse, std::string::npos);
        gal.insert(gal.find(' ', verse + 6), note);
        p.tmp.write(p.prj / "49GALBSB.SFM", gal);
        const auto r = qs::testing::printProject(
            p.tmp.path, p.tree, {"-b", "GAL"},
            oneColumn ? std::vector<std::string>{"c_doublecolumn=False", "s_fontsize=12", "s_linespacing=14.5"}
                      : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_GAL_quir.pdf";
        const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image);
        ASSERT_EQ(images.size(), 1u);
        const auto& img = images[0];
        const double h = qs::testing::pageHeights(pdf).at(img.page - 1);
        double width = 0;
        std::vector<std::string> covered;
        bool noteOnPage = false;
        for (const auto& w : qs::testing::wordBoxes(pdf, width)) {
            if (w.page != img.page)
                continue;
            noteOnPage = noteOnPage || w.text == "6:18";
            if (w.xMin < img.x1 - 1 && w.xMax > img.x0 + 1 && w.yMin < h - img.y0 - 1 && w.yMax > h - img.y1 + 1)
                covered.push_back(w.text);
        }
        EXPECT_TRUE(noteOnPage) << "the note stands on the picture's page";
        EXPECT_TRUE(covered.empty()) << "the picture lies on \"" << inkstave::join(covered, " ") << "\"";
    }
}

// A cut-out that finds no room beside a book's last paragraphs is set
// after its last line: a page turn before it takes the book's last lines
// along, so the picture never stands alone on a page of its own (one
// column, where the last page before it is nearly full).
TEST(PicturesPrint, ACutOutAfterABooksLastLineNeverStandsAlone)
{
    PicturePrint p("GAL 6.18 Grace|src=\"dy00003.tif\" size=\"col\" pgpos=\"cr\" scale=\"0.7\"\n"
                   "JUD 1.25 Glory|src=\"ab00001.jpg\" size=\"col\" pgpos=\"cl1\" scale=\"0.6\"\n");
    fs::remove(p.cfg / "FRTlocal.sfm");
    addBook(p.tmp, p.prj, "49GALBSB.SFM", "GAL");
    addBook(p.tmp, p.prj, "66JUDBSB.SFM", "JUD");
    const auto r = qs::testing::printProject(p.tmp.path, p.tree, {"-b", "GAL JUD"}, {"c_doublecolumn=False"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path pdf = p.prj / "local/quireset/BSB_Default_GAL-JUD_quir.pdf";
    const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image);
    ASSERT_EQ(images.size(), 2u);
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    std::vector<double> heights;
    for (const auto& w : words)
        heights.push_back(w.yMax - w.yMin);
    std::sort(heights.begin(), heights.end());
    const double body = heights[heights.size() / 2];
    for (const auto& img : images) {
        // (body-size words below the running head)
        int text = 0;
        for (const auto& w : words)
            if (w.page == img.page && std::abs(w.yMax - w.yMin - body) < 0.25 && w.yMin > 40)
                ++text;
        EXPECT_GT(text, 0) << "the picture on page " << img.page << " stands alone";
    }
}

// Cut-outs and column pictures on the inner or outer side (ci, co, hi, ti,
// bo) take the side of the page they stand on: the inner side is the
// binding's (left on odd pages), the outer the other; a cut-out has the
// text beside it.
TEST(PicturesPrint, InnerAndOuterPicturesTakeThePagesSide)
{
    const std::string list = "JHN 1.1 Word|src=\"cn00002.png\" size=\"col\" pgpos=\"ci3\" scale=\"0.6\"\n"
                             "JHN 2.1 Cana|src=\"ab00001.jpg\" size=\"col\" pgpos=\"co\" scale=\"0.6\"\n"
                             "JHN 3.16 Loved|src=\"hk00004.jpg\" size=\"col\" pgpos=\"hi2\" scale=\"0.6\"\n"
                             "JHN 5.1 Pool|src=\"mh00006.png\" size=\"col\" pgpos=\"ti\"\n"
                             "JHN 5.19 Son|src=\"wa00007.tif\" size=\"col\" pgpos=\"bo\"\n";
    const char inner[] = {1, 0, 1, 1, 0}; // (in list order)
    for (const bool oneColumn : {false, true}) {
        SCOPED_TRACE(oneColumn ? "one column" : "two columns");
        PicturePrint p(list);
        fs::remove(p.cfg / "FRTlocal.sfm");
        addBook(p.tmp, p.prj, "44JHNBSB.SFM", "JHN", 5);
        const auto r = qs::testing::printProject(p.tmp.path, p.tree, {"-b", "JHN"},
                                                 oneColumn ? std::vector<std::string>{"c_doublecolumn=False"}
                                                           : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path job = p.printdir / "BSB_Default_JHN_quir";
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_JHN_quir.pdf";
        auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image);
        ASSERT_EQ(images.size(), 5u);
        std::stable_sort(images.begin(), images.end(), [](auto& a, auto& b) { return a.page < b.page; });
        double width = 0;
        qs::testing::wordBoxes(pdf, width);
        for (size_t i = 0; i < images.size(); ++i) {
            const auto& img = images[i];
            // (the picture's column: the page's half that holds its middle)
            double left = 0, right = width;
            if (!oneColumn)
                ((img.x0 + img.x1) / 2 < width / 2 ? right : left) = width / 2;
            if (img.width() > 0.6 * (right - left))
                continue; // (as wide as the text: no side)
            const bool onLeft = (img.x0 + img.x1) / 2 < (left + right) / 2;
            const bool wantLeft = (img.page % 2 == 1) == (inner[i] == 1);
            EXPECT_EQ(onLeft, wantLeft) << "picture " << i + 1 << " on page " << img.page;
        }
        for (const auto& pic : picturesInText(job, pdf, oneColumn))
            if (pic.src != "mh00006.jpg" && pic.src != "wa00007.jpg") {
                EXPECT_TRUE(pic.covered.empty()) << pic.src << " lies on " << inkstave::join(pic.covered, " ");
                EXPECT_GE(pic.beside, 3) << pic.src << ": the text runs round the cut-out";
            }
    }
}

// A picture placed below the notes ("B") stands at the foot of its page,
// under the notes of that page (which stand under the text), not at the
// top: in two columns and one, across the page or in a column.
TEST(PicturesPrint, APictureBelowTheNotesStandsUnderThem)
{
    for (const auto& [size, oneColumn] : {std::pair{"span", false}, {"col", false}, {"span", true}}) {
        SCOPED_TRACE(std::string(size) + (oneColumn ? ", one column" : ", two columns"));
        PicturePrint p(std::string("RUT 3.9 The corner of the garment|src=\"lb00005.jpg\" size=\"") + size +
                       "\" pgpos=\"B\" scale=\"0.6\"\n");
        fs::remove(p.cfg / "FRTlocal.sfm");
        const auto r = qs::testing::printProject(p.tmp.path, p.tree, {"-b", "RUT"},
                                                 oneColumn ? std::vector<std::string>{"c_doublecolumn=False"}
                                                           : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path pdf = p.prj / "local/quireset/BSB_Default_RUT_quir.pdf";
        const auto images = qs::testing::drawnOf(qs::testing::pageDraws(pdf), Drawn::Image);
        ASSERT_EQ(images.size(), 1u);
        const auto& img = images[0];
        const double h = qs::testing::pageHeights(pdf).at(img.page - 1);
        const double top = h - img.y1, bottom = h - img.y0;
        double width = 0;
        bool note = false, anchor = false;
        std::vector<std::string> below;
        for (const auto& w : qs::testing::wordBoxes(pdf, width)) {
            if (w.page != img.page || w.yMin > bottom)
                continue; // (the foot line under the text block)
            note = note || w.text == "vindicates";
            anchor = anchor || w.text == "Spread";
            if (w.yMax > top + 1)
                below.push_back(w.text);
        }
        EXPECT_TRUE(note && anchor) << "the verse and its notes stand on the picture's page " << img.page;
        EXPECT_TRUE(below.empty()) << "under or beside the picture: " << inkstave::join(below, " ");
        EXPECT_GT(top, h / 2) << "the picture stands at the page's foot";
    }
}
