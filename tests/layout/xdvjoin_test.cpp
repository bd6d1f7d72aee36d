// XDV files joined page after page: fonts numbered anew and shared, the
// postamble's figures, and parts typeset apart that make the one run's PDF.
#include "../core/tempdir.h"
#include "layout/xdv/xdv.h"
#include "layout/xdv/xdvjoin.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "support/printrun.h"
#include "typeset/apartjob.h"
#include "typeset/runjob.h"
#include "xdvfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::nativeFont;
using qs::testing::op;
using qs::testing::TempDir;

namespace {

// pre, one page a body, post (largest height h), post_post.
void makeXdv(const fs::path& p, std::int64_t h, const std::vector<std::function<void(XdvWriter&)>>& pages)
{
    XdvWriter w(p);
    XdvCommand pre = op(247, {7, 25400000, 473628672, 1000, 0});
    pre.text = "part";
    w.write(pre);
    for (const auto& body : pages) {
        w.write(op(139, std::vector<std::int64_t>(11, 0)));
        body(w);
        w.write(op(140));
    }
    w.write(op(248, {0, 25400000, 473628672, 1000, h, 100, 3, static_cast<std::int64_t>(pages.size())}));
    w.write(op(249, {0, 7}));
    w.finish();
}

} // namespace

TEST(XdvJoin, PagesFollowEachOtherWithTheirFontsNumberedAnew)
{
    TempDir tmp;
    // The first part numbers the serif 0; the second the sans 0 and the
    // serif 5: both sets of pages select the one serif of the joined file.
    makeXdv(tmp.path / "a.xdv", 200, {[](XdvWriter& w) {
                w.write(nativeFont(0, "/f/serif.ttf"));
                w.write(op(171));
                w.xglyphs(true, 10, {{0, 0}}, {1}, {});
            }});
    makeXdv(tmp.path / "b.xdv", 100,
            {[](XdvWriter& w) {
                 w.write(nativeFont(0, "/f/sans.ttf"));
                 w.write(nativeFont(5, "/f/serif.ttf"));
                 w.write(op(176));
                 w.xglyphs(true, 10, {{0, 0}}, {2}, {});
                 w.write(op(171));
             },
             [](XdvWriter& w) { w.write(op(176)); }});
    joinXdv({tmp.path / "a.xdv", tmp.path / "b.xdv"}, tmp.path / "ab.xdv");

    XdvReader r(tmp.path / "ab.xdv");
    int pres = 0, pages = 0, bodyDefs = 0, postDefs = 0;
    bool inpost = false;
    std::map<std::int32_t, std::string> defined;
    std::vector<std::string> selected; // the font of each selection, by page
    std::vector<std::int64_t> post;
    r.parse([&](const XdvCommand& c) {
        if (c.opcode == 247)
            ++pres;
        if (c.opcode == 139)
            ++pages;
        if (c.opcode == 248) {
            inpost = true;
            post = c.values;
        }
        if (c.handler == XdvHandler::xfontdef) {
            ++(inpost ? postDefs : bodyDefs);
            EXPECT_TRUE(!defined.count(c.fontnum) || defined[c.fontnum] == c.font.name);
            defined[c.fontnum] = c.font.name;
        }
        if (c.handler == XdvHandler::font) {
            ASSERT_TRUE(defined.count(c.fontnum)) << "font " << c.fontnum << " selected before its definition";
            selected.push_back(std::to_string(pages) + ":" + defined[c.fontnum]);
        }
    });
    EXPECT_EQ(pres, 1);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(bodyDefs, 2);
    EXPECT_EQ(postDefs, 2);
    EXPECT_EQ(selected,
              (std::vector<std::string>{"1:/f/serif.ttf", "2:/f/serif.ttf", "2:/f/sans.ttf", "3:/f/serif.ttf"}));
    ASSERT_EQ(post.size(), 8u);
    EXPECT_EQ(post[4], 200); // the tallest page of the parts
    EXPECT_EQ(post[7], 3);
}

TEST(XdvJoin, APartThatSelectsAFontItNeverDefinedIsAnError)
{
    TempDir tmp;
    makeXdv(tmp.path / "a.xdv", 100, {[](XdvWriter& w) { w.write(op(172)); }});
    EXPECT_THROW(joinXdv({tmp.path / "a.xdv"}, tmp.path / "out.xdv"), XdvError);
    EXPECT_THROW(joinXdv({}, tmp.path / "out.xdv"), XdvError);
    writeFileAtomic(tmp.path / "cut.xdv", readFileBytes(tmp.path / "a.xdv").substr(0, 20));
    EXPECT_THROW(joinXdv({tmp.path / "cut.xdv"}, tmp.path / "out.xdv"), XdvError);
}

// The page count and the last page's number come from the postamble; a
// file without one is an error.
TEST(XdvJoin, PagesAndTheLastPagesNumber)
{
    TempDir tmp;
    XdvWriter w(tmp.path / "p.xdv");
    XdvCommand pre = op(247, {7, 25400000, 473628672, 1000, 0});
    w.write(pre);
    for (std::int64_t folio : {17, 18, 19}) {
        std::vector<std::int64_t> counts(11, 0);
        counts[0] = folio;
        w.write(op(139, counts));
        w.write(op(140));
    }
    w.write(op(248, {0, 25400000, 473628672, 1000, 100, 100, 3, 3}));
    w.write(op(249, {0, 7}));
    w.finish();
    const XdvPages p = xdvPages(tmp.path / "p.xdv");
    EXPECT_EQ(p.pages, 3u);
    EXPECT_EQ(p.last, 19);
    writeFileAtomic(tmp.path / "cut.xdv", readFileBytes(tmp.path / "p.xdv").substr(0, 40));
    EXPECT_THROW(xdvPages(tmp.path / "cut.xdv"), XdvError);
    EXPECT_THROW(xdvPages(tmp.path / "none.xdv"), XdvError);
}

// Books typeset apart, the later ones from their first page number, and
// their XDV files joined give the PDF of one run: the same pages, each with
// its words where the one run sets them, and every named destination.
TEST(XdvJoin, BooksTypesetApartMakeTheOneRunsPdf)
{
    TempDir tmp;
    const auto put = [&](const std::string& name, const std::string& text) { writeFileAtomic(tmp.path / name, text); };
    const std::string dest = "\\special{pdf:dest (%) [@thispage /XYZ @xpos @ypos null]}";
    const auto book = [&](const std::string& code, const std::string& font, int pages) {
        std::string t = "\\font\\b=\"" + font + "\" at 11pt \\b ";
        for (int p = 1; p <= pages; ++p)
            t += std::regex_replace(dest, std::regex("%"), code + "." + std::to_string(p) + ":1") + code + " chapter " +
                 std::to_string(p) + " starts on this page.\\par\\vfill\\eject\n";
        return t;
    };
    put("gen.tex", book("GEN", "Liberation Serif", 3));
    put("exo.tex", book("EXO", "Liberation Sans", 2));
    put("lev.tex", book("LEV", "Liberation Serif/B", 2));
    put("whole.tex", "\\input gen \\input exo \\input lev \\end\n");
    put("part1.tex", "\\input gen \\end\n");
    put("part2.tex", "\\pageno=4 \\input exo \\end\n");
    put("part3.tex", "\\pageno=6 \\input lev \\end\n");
    RunOptions o;
    o.cwd = tmp.path;
    o.errors = RunOptions::Errors::Merge;
    for (const char* job : {"whole", "part1", "part2", "part3"}) {
        const auto r = call({"xetex", "-interaction=nonstopmode", "-halt-on-error", "-no-pdf", job}, o);
        ASSERT_EQ(r.status, 0) << job << ": " << r.output;
    }
    joinXdv({tmp.path / "part1.xdv", tmp.path / "part2.xdv", tmp.path / "part3.xdv"}, tmp.path / "joined.xdv");
    // (as the print runs it: destinations kept whether or not a link names them)
    for (const char* job : {"whole", "joined"}) {
        const auto r =
            call({"xdvipdfmx", "-q", "-C", "16", "-o", std::string(job) + ".pdf", std::string(job) + ".xdv"}, o);
        ASSERT_EQ(r.status, 0) << job << ": " << r.output;
    }
    const auto words = [&](const char* pdf) {
        // (the pages: the head names the minute XeTeX ran)
        const std::string out = call({"pdftotext", "-bbox", (tmp.path / pdf).string(), "-"}).output;
        return out.substr(std::min(out.find("<doc>"), out.size()));
    };
    const std::string one = words("whole.pdf"), joined = words("joined.pdf");
    EXPECT_NE(one.find("LEV"), std::string::npos);
    EXPECT_EQ(joined, one);
    const auto dests = [&](const char* pdf) { return call({"pdfinfo", "-dests", (tmp.path / pdf).string()}).output; };
    const std::string d = dests("joined.pdf");
    EXPECT_EQ(d, dests("whole.pdf"));
    for (const char* name : {"GEN.1:1", "GEN.3:1", "EXO.2:1", "LEV.1:1"})
        EXPECT_NE(d.find(name), std::string::npos) << name;
    const auto info = call({"pdfinfo", (tmp.path / "joined.pdf").string()}).output;
    EXPECT_NE(info.find("Pages:           7"), std::string::npos) << info;
}

// The sample's job cut into one part a book by the program's own cut: the
// parts typeset side by side (a pass from page 1, then one from the page
// each starts on in one run) and joined make the PDF the program printed in
// one run, and the document's information, colour profile and metadata are
// written once.
TEST(XdvJoin, AJobCutIntoPartsMakesThePrintedPdf)
{
    TempDir tmp;
    const fs::path root = tmp.path / "tree";
    fs::create_directories(root);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", root / "BSB", fs::copy_options::recursive);
    const auto printed = qs::testing::printProject(tmp.path, root, {"-b", "RUT JON MRK"}, {});
    ASSERT_EQ(printed.status, 0) << printed.output;
    const fs::path dir = root / "BSB/local/quireset/Default";
    const std::string job = "BSB_Default_RUT-MRK_quir";
    const auto cut = readApartJob(readFileBytes(dir / (job + ".tex")));
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->books.size(), 3u);

    RunOptions o;
    o.cwd = dir;
    o.errors = RunOptions::Errors::Merge;
    o.env["TEXINPUTS"] = RunJob::texinputs("", dir, fs::path(QS_DATADIR) / "qsx2pdf");
    for (const char* v : {"openin_any=p", "openout_any=p", "hyph_size=65521", "stack_size=32768", "pool_size=12500000",
                          "max_print_line=32767"}) {
        const std::string kv = v;
        o.env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    std::vector<int> first{1, 1, 1};
    std::vector<fs::path> xdvs;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::thread> side;
        std::vector<RunResult> results(3);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string name = "part" + std::to_string(k);
            writeFileAtomic(dir / (name + ".tex"), partTex(*cut, k, k + 1, first[k]));
            side.emplace_back([&, k, name] {
                results[k] = call({"xetex", "-halt-on-error", "-interaction=nonstopmode", "-no-pdf", name}, o);
            });
        }
        for (auto& t : side)
            t.join();
        for (std::size_t k = 0; k < 3; ++k) {
            ASSERT_EQ(results[k].status, 0) << results[k].output;
            if (k + 1 < 3) {
                std::smatch m;
                const std::string log = readFileBytes(dir / ("part" + std::to_string(k) + ".log"));
                ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\((\d+) pages?)")));
                first[k + 1] = first[k] + std::stoi(m[1]);
            }
        }
    }
    joinXdv({dir / "part0.xdv", dir / "part1.xdv", dir / "part2.xdv"}, dir / "joined.xdv");
    const auto x = call({"xdvipdfmx", "-E", "-C", "16", "-z", "6", "-o", "joined.pdf", "joined.xdv"}, o);
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(x.output.find("already defined"), std::string::npos) << x.output;
    const fs::path one = root / "BSB/local/quireset" / (job + ".pdf");
    const auto words = [&](const fs::path& pdf) {
        const std::string out = call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
        return out.substr(std::min(out.find("<doc>"), out.size()));
    };
    const std::string w = words(dir / "joined.pdf");
    EXPECT_NE(w.find("Nineveh"), std::string::npos);
    EXPECT_EQ(w, words(one));
    const auto dests = [&](const fs::path& pdf) { return call({"pdfinfo", "-dests", pdf.string()}).output; };
    EXPECT_EQ(dests(dir / "joined.pdf"), dests(one));
    const auto info = call({"pdfinfo", (dir / "joined.pdf").string()}).output;
    EXPECT_NE(info.find("Title:           Berean Standard Bible (sample)"), std::string::npos) << info;
}
