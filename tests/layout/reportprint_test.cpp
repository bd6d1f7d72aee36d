// The layout report of a real print: Philemon from a copy of the sample,
// with a paragraph made to have a white river (the same words on every
// line, spread wide) and one made to have glyphs of one line reach into
// the line above; the river search may chain spaces 0.7 em apart. The print writes the report beside its files; it
// lists both oddities, the checks and the log analysis, is well-formed XHTML, and headless Chromium renders it.
#include "../core/tempdir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

const char* kJob = "BSB_Default_PHM_quir";

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct ReportPrint {
    TempDir tmp;
    fs::path tree, printdir, html;
    int status = -1;
    std::string output;

    ReportPrint()
    {
        tree = tmp.path / "tree";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
        const fs::path book = tree / "BSB/58PHMBSB.SFM";
        std::string text = readFileBytes(book);
        // A river: three words a line, the same words on every line, then a
        // heading and another widely spaced paragraph below it (a river
        // ends at the first line with spaces that lies too far below it).
        const auto at = text.find("\\p \\v 13 ");
        text.insert(at, "\\p " + repeat("Bethphage ", 21) + "\n\\s1 Refresh My Heart\n\\p " + repeat("Bethphage ", 9) +
                            "\n");
        // Collisions: capitals in a large character style under words with
        // descenders (the line spacing stays that of the paragraph).
        text += "\\p\n\\v 26 " + repeat("gypsy jumping \\bd \u00c5\u00c9\u00ce\\bd* quaggy ", 12) + "\n";
        writeFileAtomic(book, text);
        writeFileAtomic(tree / "BSB/shared/quireset/Default/quireset.sty", "\\Marker bd\n\\FontSize 30\n");
        printdir = tree / "BSB/local/quireset/Default";
        html = printdir / (std::string(kJob) + ".html");
        RunOptions o;
        o.cwd = tmp.path;
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = RunOptions::Errors::Merge;
        const auto r = call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-D",
                             "c_hyphenate=False", "-b", "PHM", "BSB"},
                            o);
        status = r.status;
        output = r.output;
    }
};

ReportPrint& print()
{
    static ReportPrint p;
    return p;
}

std::string xmlError(const std::string& doc)
{
    XML_Parser p = XML_ParserCreate("UTF-8");
    std::string err;
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
        err = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(p));
    XML_ParserFree(p);
    return err;
}

} // namespace

TEST(ReportPrint, WritesTheReportBesideTheJobWithOdditiesChecksAndLog)
{
    auto& p = print();
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_TRUE(fs::exists(p.html)) << p.output;
    const std::string page = readFileBytes(p.html);
    EXPECT_EQ(xmlError(page), "");
    EXPECT_NE(page.find("<title>Quireset report on BSB/Default</title>"), std::string::npos);
    // The oddities of the typeset lines, with the references of the verses
    // made to have them.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(page, m, std::regex("Line collisions \\[padding= 0.5 em\\]<br/> (\\d+)/(\\d+):([^<]*)")))
        << page;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_NE(m[3].str().find("PHM.1:26"), std::string::npos) << m[3];
    ASSERT_TRUE(std::regex_search(page, m, std::regex("Rivers \\(([\\d.]+)\\): ([^<]*)"))) << page;
    // A one-chapter book's reference is written without its chapter.
    EXPECT_NE(m[2].str().find("PHM 12"), std::string::npos) << m[2];
    // (found with the shipped settings: the river finder's own line gap)
    EXPECT_NE(page.find("Whitespace rivers [min_verticalgap= 0.7,"), std::string::npos);
    // The checks and the log analysis.
    EXPECT_NE(page.find("Lines on page ("), std::string::npos);
    EXPECT_NE(page.find("Books passed: PHM"), std::string::npos);
    EXPECT_NE(page.find("Script Code: "), std::string::npos);
    EXPECT_NE(page.find(">Log File Analysis</h1>"), std::string::npos);
    EXPECT_NE(page.find("<b>TeX Engine:</b> XeTeX Version"), std::string::npos);
    EXPECT_NE(page.find("<b>Total Pages Output:</b> "), std::string::npos);
    // The page spread with the sample's A5 page in two columns.
    EXPECT_NE(page.find("<b>Page Size (per page):</b> 148.00mm x 210.00mm"), std::string::npos);
    EXPECT_NE(page.find("Double<br/>Column<br/>Text Block"), std::string::npos);
}

TEST(ReportPrint, ChromiumRendersTheReport)
{
    auto& p = print();
    ASSERT_TRUE(fs::exists(p.html)) << p.output;
    const fs::path png = p.tmp.path / "report.png";
    const fs::path pdf = p.tmp.path / "report.pdf";
    RunOptions o;
    o.cwd = p.tmp.path;
    o.env["HOME"] = (p.tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const std::vector<std::string> common{"chromium",
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--user-data-dir=" + (p.tmp.path / "chromium").string(),
                                          "--allow-file-access-from-files"};
    auto with = [&](std::vector<std::string> extra) {
        auto args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("file://" + p.html.string());
        return call(args, o);
    };
    // The DOM Chromium built: the page's structure and the style sheet's
    // rules arrived (a parse error would truncate or reorder it).
    const auto dom = with({"--dump-dom"});
    ASSERT_EQ(dom.status, 0) << dom.output;
    EXPECT_NE(dom.output.find("class=\"page-spread-visualization\""), std::string::npos);
    EXPECT_NE(dom.output.find("Log File Analysis"), std::string::npos);
    EXPECT_EQ(dom.output.find("parsererror"), std::string::npos);
    const auto shot = with({"--window-size=1100,2200", "--hide-scrollbars", "--screenshot=" + png.string()});
    ASSERT_EQ(shot.status, 0) << shot.output;
    ASSERT_TRUE(fs::exists(png)) << shot.output;
    EXPECT_GT(fs::file_size(png), 20000u) << "a page with content, not a blank one";
    const auto printed = with({"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()});
    ASSERT_EQ(printed.status, 0) << printed.output;
    const auto info = call({"pdfinfo", pdf.string()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.output, m, std::regex("Pages:\\s+(\\d+)"))) << info.output;
    EXPECT_GE(std::stoi(m[1]), 2);
    // Keep the renderings for a look when asked.
    if (const char* keep = std::getenv("QS_KEEP_REPORT")) {
        fs::copy_file(png, fs::path(keep) / "report.png", fs::copy_options::overwrite_existing);
        fs::copy_file(pdf, fs::path(keep) / "report.pdf", fs::copy_options::overwrite_existing);
        fs::copy_file(p.html, fs::path(keep) / "report.html", fs::copy_options::overwrite_existing);
    }
}

// A print whose TeX breaks still writes its report: the log analysis lists
// the TeX error, and the project's copyright text, markup and all, is shown
// as text.
TEST(ReportPrint, FailedPrintWritesTheReportWithTheLogsErrors)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    writeFileAtomic(tree / "BSB/shared/quireset/Default/quireset-mods.tex", "\\undefinedcontrolsequencezz<x>\n");
    RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const auto r =
        call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-D", "c_useModsTex=true", "-D",
              "txbf_copyright=(c) <script>alert(1)</script></td>", "-b", "JUD", "BSB"},
             o);
    ASSERT_NE(r.status, 0) << r.output;
    const fs::path html = tree / "BSB/local/quireset/Default/BSB_Default_JUD_quir.html";
    ASSERT_TRUE(fs::exists(html)) << r.output;
    const std::string page = readFileBytes(html);
    EXPECT_EQ(xmlError(page), "");
    EXPECT_NE(page.find(">B. Critical Errors</h2>"), std::string::npos);
    EXPECT_NE(page.find("! Undefined control sequence."), std::string::npos) << page;
    EXPECT_NE(page.find("Copyright: (c) &lt;script&gt;alert(1)&lt;/script&gt;&lt;/td&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

// The configuration's report on request (-A runReport): written to the
// project's "local/quireset" under the PDF's name (the configuration's own
// book list: -A takes no book choice), with the configuration's checks.
TEST(ReportPrint, ViewReportOnRequest)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const auto r =
        call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-A", "runReport", "BSB"}, o);
    const fs::path html = tree / "BSB/local/quireset/BSB_Default_RUT-JUD_quir.html";
    ASSERT_NE(r.output.find(html.string()), std::string::npos) << r.output;
    ASSERT_TRUE(fs::exists(html)) << r.output;
    const std::string page = readFileBytes(html);
    EXPECT_EQ(xmlError(page), "");
    EXPECT_NE(page.find("Books passed: RUT JON MRK PHM JUD"), std::string::npos);
    EXPECT_NE(page.find("<b>Page Size (per page):</b> 148.00mm x 210.00mm"), std::string::npos);
}

// A column cut short (here the left one, where a stack of headings with the
// lines they keep does not fit at its foot) reaches the job's summary and
// the report's log analysis, as the macros name it in the log.
TEST(ReportPrint, ShortColumnsReachTheSummaryAndTheReport)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    std::string book = "\\id PHM short columns\n\\h Philemon\n\\mt1 Philemon\n\\c 1\n";
    for (int v = 1; v <= 13 * 12; ++v) {
        book += "\\q1 \\v " + std::to_string(v) + " Line " + std::to_string(v) + " of the song\n";
        if (v % 13 == 0)
            book += "\\ms Part Two\n\\mr (Psalms 42–72)\n\\s1 A Heading\n\\r (Jonah 1:1)\n";
    }
    writeFileAtomic(tree / "BSB/58PHMBSB.SFM", book);
    RunOptions o;
    o.cwd = tmp.path;
    o.env["HOME"] = (tmp.path / "home").string();
    o.errors = RunOptions::Errors::Merge;
    const auto r =
        call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-b", "PHM", "BSB"}, o);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path dir = tree / "BSB/local/quireset/Default";
    const std::string log = readFileBytes(dir / (std::string(kJob) + ".log"));
    const std::regex line(R"(Underfill\[([AB])\]: \[(\d+)\] [\d.]+pt [\d.]+pt)");
    std::set<std::string> pages, left;
    int lines = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it, ++lines) {
        pages.insert((*it)[2]);
        if ((*it)[1] == "A")
            left.insert((*it)[2]);
    }
    ASSERT_FALSE(left.empty()) << log;
    EXPECT_NE(r.output.find(std::to_string(pages.size()) + " underfilled pages: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("underfilled pages: " + *left.begin()), std::string::npos) << r.output;
    const std::string html = readFileBytes(dir / (std::string(kJob) + ".html"));
    const auto section = html.find("F. Underfilled Pages");
    ASSERT_NE(section, std::string::npos) << html;
    EXPECT_LT(html.find(std::to_string(lines) + " issue(s) found.", section),
              html.find("G. Quireset Specific Messages", section))
        << html;
}
