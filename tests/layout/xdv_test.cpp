// The XDV reader, positioned reader, writer, filter and file lister on small
// files made by the writer itself.
#include "../core/tempdir.h"
#include "layout/xdv/colouring.h"
#include "layout/xdv/getfiles.h"
#include "layout/xdv/xdv.h"
#include "services/files/fileio.h"
#include "xdvfixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::nativeFont;
using qs::testing::op;
using qs::testing::TempDir;

namespace {

// pre, one page made by body, post, post_post.
std::string makeXdv(const fs::path& p, const std::function<void(XdvWriter&)>& body)
{
    {
        // The inner block destroys the writer before the bytes are read back.
        XdvWriter w(p);
        // 25400000 / 473628672 in units of 1e-7 m is one scaled point, 1/65536 of a point of
        // 1/72.27 inch, and magnification 1000 leaves it unscaled. The ratio expected of the
        // positioned reader rests on these operands.
        XdvCommand pre = op(247, {7, 25400000, 473628672, 1000, 0});
        pre.text = "test";
        w.write(pre);
        // Ten counts and the back-pointer. The pointer goes in as 0, and the writer puts the real
        // one in its place: the first test reads it back as 0xFFFFFFFF, which is -1 taken as
        // unsigned.
        std::vector<std::int64_t> bop(11, 0);
        bop[0] = 1;
        w.write(op(139, bop));
        body(w);
        w.write(op(140));
        // The last operand is the page count, 1 because body fills a single page.
        w.write(op(248, {0, 25400000, 473628672, 1000, 100, 100, 3, 1}));
        w.write(op(249, {0, 7}));
        w.finish();
    }
    return readFileBytes(p);
}

// Returns the commands in file order, so with a file of makeXdv index 0 is pre, 1 is bop and 2 is
// the first command of body. The tests index by this. An XdvError from the parse passes through to
// the caller.
std::vector<XdvCommand> readAll(const std::string& bytes)
{
    XdvReader r(bytes, "mem");
    std::vector<XdvCommand> out;
    r.parse([&](const XdvCommand& c) { out.push_back(c); });
    return out;
}

} // namespace

TEST(Xdv, ThreeByteOperandsAndLargeGlyphIds)
{
    TempDir tmp;
    const std::string bytes = makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        // -40000 does not fit two signed bytes. In three bytes it is 0x1000000 - 0x9C40 =
        // 0xFF63C0, the bytes looked for below after opcode 0x91 (145).
        w.write(op(145, {-40000}));
        w.write(op(145, {16}));
        w.xglyphs(true, 100, {{0, 0}}, {40000}, {});
    });
    EXPECT_NE(bytes.find(std::string("\x91\xFF\x63\xC0", 4)), std::string::npos);
    // The explicit length is needed because the literal holds zero bytes: without it the string
    // would end after 0x91 and match far too easily.
    EXPECT_NE(bytes.find(std::string("\x91\x00\x00\x10", 4)), std::string::npos);
    const auto cmds = readAll(bytes);
    ASSERT_GE(cmds.size(), 5u);
    EXPECT_EQ(cmds[2].values[0], -40000);
    EXPECT_EQ(cmds[3].values[0], 16);
    // 40000 is above 32767, so a glyph id read as signed 16 bits would come back as -25536.
    EXPECT_EQ(cmds[4].glyphs[0], 40000);
    // Back-pointers: first bop -1, post's p at the bop, post_post's q at post;
    // padding of 4 to 7 bytes of 223 to a multiple of 4.
    EXPECT_EQ(cmds[1].values[10], 0xFFFFFFFF);
    EXPECT_EQ(bytes.size() % 4, 0u);
    // The last byte before the padding is the 7 of post_post, not 223 (0xDF), so tail is the index
    // of that 7 and size - tail - 1 counts the padding alone.
    const auto tail = bytes.find_last_not_of('\xDF');
    EXPECT_GE(bytes.size() - tail - 1, 4u);
    EXPECT_LE(bytes.size() - tail - 1, 7u);
}

TEST(Xdv, WriterNormalisesSpecialsFontsAndKeepsFontFlags)
{
    TempDir tmp;
    XdvCommand f = nativeFont(70, "/fonts/x.ttf");
    f.font.color = 0xFF0000FF;
    f.font.variations = {1, 2};
    f.font.slant = 100;
    f.font.vertical = true;
    const std::string bytes = makeXdv(tmp.path / "a.xdv", [&](XdvWriter& w) {
        w.write(f);
        w.write(op(235, {70})); // fnt1 70
        w.write(op(235, {5}));  // fnt1 5 is written as fnt_num_5
        // 255 is the longest text whose length fits one byte, so it keeps opcode 239; one byte
        // more needs the wider length of opcode 240.
        w.xxx(std::string(255, 'a'));
        w.xxx(std::string(256, 'b'));
    });
    const auto cmds = readAll(bytes);
    ASSERT_GE(cmds.size(), 7u);
    const XdvFont& got = cmds[2].font;
    // nativeFont leaves the flags operand 0, so these four bits can only come from the font fields
    // set above: the writer derives the flags from them.
    EXPECT_EQ(cmds[2].values[2], kXdvFontVertical | kXdvFontColored | kXdvFontVariations | kXdvFontSlant);
    EXPECT_EQ(got.variations, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(got.vertical);
    // The short form reaches only fonts 0 to 63 (opcodes 171 to 234), so font 70 keeps fnt1 while
    // font 5 becomes opcode 176.
    EXPECT_EQ(cmds[3].opcode, 235);
    EXPECT_EQ(cmds[4].opcode, 171 + 5);
    EXPECT_EQ(cmds[5].opcode, 239);
    EXPECT_EQ(cmds[6].opcode, 240);
}

TEST(Xdv, PositionedReaderFollowsRegisters)
{
    TempDir tmp;
    const std::string bytes = makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        w.write(op(141));
        w.write(op(145, {-40000}));
        w.write(op(142));
        w.xglyphs(true, 65536 * 10, {}, {}, {});
    });
    XdvPositionedReader r(bytes, "mem");
    std::vector<double> hs;
    // h is read inside the callback, when the command has already been applied: entry 3, for the
    // move right, shows the moved position.
    r.parse([&](const XdvCommand&) { hs.push_back(r.h); });
    const double ratio = 72 / 72.27 / 65536;
    EXPECT_NEAR(r.dviratio, ratio, 1e-15);
    // The page starts at 72, one inch in PDF points, as DVI puts its origin one inch in.
    EXPECT_DOUBLE_EQ(hs[2], 72); // after push
    // 40000 scaled points are about 0.608 PDF points, so h is about 71.392 here. The glyph run
    // below advances by its width of 10 TeX points, about 9.963, to 81.963.
    EXPECT_NEAR(hs[3], 72 - 40000 * ratio, 1e-9);
    EXPECT_DOUBLE_EQ(hs[4], 72); // pop
    EXPECT_NEAR(hs[5], 72 + 65536 * 10 * ratio, 1e-9);
}

TEST(Xdv, TruncatedFilesAreErrorsAtEveryLength)
{
    TempDir tmp;
    const std::string bytes = makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        w.write(nativeFont(1, "/f.ttf"));
        w.xglyphs(false, 10, {{1, 2}}, {3}, u"x");
        w.xxx("pdf:image bbox 0 0 1 1 (my pic.jpg)");
    });
    // The longest cut tried is size - 9 bytes. The padding is at most 7, so each cut loses at
    // least two bytes that matter. Length 0, the empty file, must throw too.
    for (std::size_t n = 0; n + 8 < bytes.size(); ++n) // the padding is never read
        EXPECT_THROW(readAll(bytes.substr(0, n)), XdvError) << n;
    const auto [fonts, pics] = procxdv(tmp.path / "a.xdv");
    EXPECT_EQ(fonts, std::set<std::string>{"/f.ttf"});
    EXPECT_EQ(pics, std::set<std::string>{"my pic.jpg"});
    // The temporary stream is closed at the end of this statement, before procxdv opens the file.
    // The preamble takes 19 bytes, so 30 end inside the bop, ahead of the font definition: procxdv
    // gives an empty set here where readAll throws.
    std::ofstream(tmp.path / "b.xdv", std::ios::binary) << bytes.substr(0, 30);
    EXPECT_TRUE(procxdv(tmp.path / "b.xdv").first.empty());
}

// Every spelling xdvipdfmx takes of a special that reads a file or sets its
// options is seen: blanks before the module and the command, letter case,
// a file named by a hexadecimal string.
TEST(XdvFiles, SpecialsAreReadAsXdvipdfmxReadsThem)
{
    using K = SpecialReads::Kind;
    struct Case {
        const char* special;
        K kind;
        const char* file;
    };
    // For refused and none the expected file is empty, so a special that is turned down must not
    // report a name either.
    const Case cases[] = {
        {"pdf:fstream @x (/s.txt)", K::stream, "/s.txt"},
        {"pdf: fstream @x (/s.txt)", K::stream, "/s.txt"},
        {" \t PDF:  FStream @x (/a\\(b\\).txt) << /F 1 >>", K::stream, "/a(b).txt"},
        {"pdf:fstream @x <2F732E747874>", K::stream, "/s.txt"},
        {"pdf:image width 2cm (/home/u/p.png)", K::picture, "/home/u/p.png"},
        {"pdf:image matrix 1 0 0 1 0 0 page 1 pagebox cropbox (tmpPics/a b.jpg)", K::picture, "tmpPics/a b.jpg"},
        {"pdf: img (p.png)", K::picture, "p.png"},
        {"pdf:epdf (d.pdf)", K::picture, "d.pdf"},
        {"dvipdfmx:config C 0x10", K::refused, ""},
        {"x: fontmapfile /etc/x.map", K::refused, ""},
        {"pdf:mapline f f.ttf", K::refused, ""},
        {"pdf: tounicode (/x.cmap)", K::refused, ""},
        {"psfile=/etc/passwd", K::refused, ""},
        {"PSfile=/x.eps", K::refused, ""},
        {"header=/x.pro", K::refused, ""},
        {"ps: plotfile /x.ps", K::refused, ""},
        {"html:<img src=\"/x.png\">", K::refused, ""},
        {"pdf:dest (JON.1:1) [@thispage /XYZ @xpos @ypos null]", K::none, ""},
        {"pdf:put @thispage << /TrimBox [0 0 1 1] >>", K::none, ""},
        {"x:gsave", K::none, ""},
        {"color push rgb 1 0 0", K::none, ""},
        {"ps: 1 0 0 setrgbcolor", K::none, ""},
    };
    for (const auto& c : cases) {
        const SpecialReads r = specialReads(c.special);
        EXPECT_EQ(r.kind, c.kind) << c.special;
        EXPECT_EQ(r.file, c.file) << c.special;
    }
}

// What xdvipdfmx may read lies in the job's folders or is a file a setting
// names; a link out of them counts where it leads.
TEST(XdvFiles, ReadScopeHoldsTheJobsFoldersAndFilesOnly)
{
    TempDir tmp;
    // print lies three folders below prj: "../../../" from it leads to prj, and a fourth step up
    // leads to tmp.path, where home lies outside the scope.
    const fs::path prj = tmp.path / "prj", print = prj / "local/quireset/C", other = tmp.path / "home";
    fs::create_directories(print / "tmpPics");
    fs::create_directories(other);
    tmp.write(print / "tmpPics/a.jpg", "a");
    tmp.write(prj / "figures/b.jpg", "b");
    tmp.write(other / "private.png", "p");
    tmp.write(other / "chosen.pdf", "c");
    fs::create_symlink(other / "private.png", prj / "figures/link.png");
    // Relative names are resolved from print, the first member. chosen.pdf is listed as a single
    // file, which must not open its folder: private.png beside it stays out.
    const XdvReadScope scope{print, {prj, print}, {other / "chosen.pdf"}};
    EXPECT_TRUE(scope.holds("tmpPics/a.jpg"));
    EXPECT_TRUE(scope.holds("../../../figures/b.jpg"));
    EXPECT_TRUE(scope.holds((prj / "figures/b.jpg").string()));
    EXPECT_TRUE(scope.holds((other / "chosen.pdf").string()));
    // A bare name that does not exist in print is still held, unlike the missing file below whose
    // path climbs out of the folders.
    EXPECT_TRUE(scope.holds("found-on-the-search-path.pdf"));
    EXPECT_FALSE(scope.holds((other / "private.png").string()));
    EXPECT_FALSE(scope.holds("../../../../home/private.png"));
    EXPECT_FALSE(scope.holds("../../../../nowhere/x.png"));
    EXPECT_FALSE(scope.holds((prj / "figures/link.png").string()));
    // The file search expands these to the home folder, whatever lies here.
    tmp.write(print / "~/private.png", "p");
    // The first name exists below print and the last begins in an allowed folder, yet both must
    // fail: the "~" or "$" in the name decides, not what is on the disk.
    for (const char* home :
         {"~/private.png", "~u/private.png", "$HOME/private.png", "${HOME}/private.png", "tmpPics/$X.jpg"})
        EXPECT_FALSE(scope.holds(home)) << home;

    const std::string bytes = makeXdv(tmp.path / "a.xdv", [&](XdvWriter& w) {
        w.xxx("pdf:image (tmpPics/a.jpg)");
        w.xxx("pdf:image (" + (other / "private.png").string() + ")");
        w.xxx(" pdf: fstream @s (" + (other / "private.png").string() + ")");
        w.xxx("dvipdfmx:config z 0");
    });
    // The order is not that of the file: the stream, written third, comes before the picture, and
    // the refused special is last. The allowed tmpPics/a.jpg is left out, and the stream's stray
    // blanks are gone from its entry.
    EXPECT_EQ(unaskedReads(tmp.path / "a.xdv", scope),
              (std::vector<std::string>{"pdf:fstream (" + (other / "private.png").string() + ")",
                                        "the picture " + (other / "private.png").string(), "'dvipdfmx:config z 0'"}));
}

// The copy must match byte for byte, back-pointers and padding included. The base filter also
// keeps the blanks around a special, which QUIRxdviFilter trims.
TEST(Xdv, FilterWithoutChangesCopiesTheFile)
{
    TempDir tmp;
    const std::string bytes = makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        w.write(nativeFont(1, "/f.ttf"));
        // Opcode 172 is 171 + 1 and selects the font 1 defined just before.
        w.write(op(172));
        w.xglyphs(false, 10, {{1, 2}}, {3}, u"x");
        w.xxx(" color push rgb 1 0 0 ");
    });
    {
        XdvReader r(tmp.path / "a.xdv");
        XdvWriter w(tmp.path / "b.xdv");
        XdvFilter(r, w).process();
        w.finish();
    }
    EXPECT_EQ(readFileBytes(tmp.path / "b.xdv"), bytes);
}

// The colouring filter on runs of a font without a file: specials are
// consumed, others trimmed; colour balance per page.
TEST(Colouring, QuirSpecialsAreConsumedAndOthersTrimmed)
{
    TempDir tmp;
    makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        w.xxx("QUIR:DIACOLOUR d rgb 1 0 0");
        w.xxx("quir:diaglyphs d U+0300-036F u+0301 5 /acute bad U+zz");
        w.xxx("quir:diastart d");
        w.xxx("  other special  ");
    });
    XdvReader r(tmp.path / "a.xdv");
    XdvWriter w(tmp.path / "b.xdv");
    QUIRxdviFilter f(r, w);
    f.process();
    w.finish();
    const DiaSet& d = f.diasets.at("d");
    EXPECT_EQ(d.colour, (DiaColour{"rgb", "1", "0", "0"}));
    // U+0300 to U+036F is 0x36F - 0x300 + 1 = 112 characters. u+0301 lies within the range and
    // adds nothing, and the malformed U+zz is dropped without an error.
    EXPECT_EQ(d.unicodes.size(), 112u);
    EXPECT_EQ(d.gids, std::set<unsigned>{5});
    // A name counts with or without its slash, which is not stored; the bare number 5 went to the
    // glyph ids instead.
    EXPECT_EQ(d.gnames, (std::set<std::string>{"acute", "bad"}));
    const auto out = readFileBytes(tmp.path / "b.xdv");
    EXPECT_EQ(out.find("quir"), std::string::npos);
    // 0xEF is opcode 239 and 0x0D the length 13 of the trimmed text. The 0x8C right after it is
    // eop (140), so nothing else was written before the page's end.
    EXPECT_NE(out.find(std::string("\xEF\x0D") + "other special\x8C"), std::string::npos);
}

// The second unpause has no pause to answer and must leave the sets as they are, neither emptied
// nor doubled. Sets a and b are started without ever being defined, and their names are still kept
// in order.
TEST(Colouring, PauseAndUnpauseRestoreTheActiveSets)
{
    TempDir tmp;
    makeXdv(tmp.path / "a.xdv", [](XdvWriter& w) {
        w.xxx("quir:diastart a b");
        w.xxx("quir:pause");
        w.xxx("quir:unpause");
        w.xxx("quir:unpause");
    });
    XdvReader r(tmp.path / "a.xdv");
    XdvWriter w(tmp.path / "b.xdv");
    QUIRxdviFilter f(r, w);
    f.process();
    EXPECT_EQ(f.currdias, (std::vector<std::string>{"a", "b"}));
}
