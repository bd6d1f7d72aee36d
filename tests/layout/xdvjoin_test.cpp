// XDV files joined page after page: fonts numbered anew and shared, the
// postamble's figures, and parts typeset apart that make the one run's PDF.
#include "../core/tempdir.h"
#include "layout/xdv/xdv.h"
#include "layout/xdv/xdvjoin.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "xdvfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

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
        return call({"pdftotext", "-bbox", (tmp.path / pdf).string(), "-"}).output;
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
