/*
 * Builds small XDV files byte by byte and checks what the page and font readers make of them. The
 * helpers nest: big-endian numbers go into font definitions, and these into a whole file whose
 * offsets are taken as it grows. The tests then write that file to a temporary folder, whole, cut
 * short or damaged, and read it back. The last test drives the byte cursor directly, in memory.
 */
#include "services/files/xdvinfo.h"

#include "services/detail/binreader.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string be(std::uint32_t v, int n = 4)
{
    std::string s;
    for (int i = n - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The path's length goes into one byte, so path must stay under 256 bytes. The caller matches
// extra to flags: two flag bits go with 8 bytes below.
std::string nativeFont(std::uint32_t k, std::uint16_t flags, const std::string& path, int extra)
{
    std::string d = "\xFC" + be(k) + be(10 << 16) + be(flags, 2) + static_cast<char>(path.size()) + path + be(0);
    d += std::string(static_cast<std::size_t>(extra), '\0');
    return d;
}

// A small XDV file: two pages (the last numbered lastPage) and a postamble
// with the given font definitions.
std::string makeXdv(std::int32_t lastPage, const std::string& fontDefs)
{
    std::string x = "\xF7\x07" + be(25400000) + be(473628672) + be(1000) + std::string(1, '\0');
    const auto p1 = static_cast<std::uint32_t>(x.size());
    // The back pointer 0xFFFFFFFF is -1: no page comes before this one.
    x += "\x8B" + be(1) + std::string(36, '\0') + be(0xFFFFFFFF) + "\x8C";
    const auto p2 = static_cast<std::uint32_t>(x.size());
    x += "\x8B" + be(static_cast<std::uint32_t>(lastPage)) + std::string(36, '\0') + be(p1) + "\x8C";
    const auto q = static_cast<std::uint32_t>(x.size());
    x += "\xF8" + be(p2) + be(25400000) + be(473628672) + be(1000) + be(0) + be(0) + be(2, 2) + be(2, 2);
    x += fontDefs;
    x += "\xF9" + be(q) + "\x07";
    // At least four filler bytes, then more up to a multiple of 4: without fonts, 142 bytes grow
    // to 146, then 148.
    x += std::string(4, '\xDF');
    while (x.size() % 4 != 0)
        x += '\xDF';
    return x;
}

class XdvTest : public ::testing::Test {
protected:
    qs::testing::TempDir tmp;
    // Initialised from tmp, so it must be declared after it.
    const fs::path dir = tmp.path;
    fs::path write(const std::string& name, const std::string& bytes) { return tmp.write(name, bytes); }
};

} // namespace

TEST_F(XdvTest, PagesAndFonts)
{
    // The length byte stands apart from the name because "\x05cmr10" would take the c as a hex
    // digit.
    const std::string tfm = "\xF3" + std::string(1, '\x05') + be(0) + be(10 << 16) + be(10 << 16) +
                            std::string(1, '\0') + std::string(1, '\x05') + "cmr10";
    const std::string defs = nativeFont(1, 0, "/fonts/Charis-R.ttf", 0) +
                             nativeFont(2, 0x0200 | 0x1000, "/fonts/Gentium \xC3\xA9.ttf", 8) + tfm +
                             nativeFont(3, 0, "/fonts/bad\xFF.otf", 0);
    const auto p = write("doc.xdv", makeXdv(17, defs));
    // The last page's own number, not the count of two pages.
    EXPECT_EQ(qs::xdvigetpages(p), 17);
    // The TFM font is left out, and the invalid byte FF is dropped from the path.
    EXPECT_EQ(qs::xdvigetfonts(p),
              (std::set<std::string>{"/fonts/Charis-R.ttf", "/fonts/Gentium \xC3\xA9.ttf", "/fonts/bad.otf"}));
    EXPECT_EQ(qs::xdvigetpages(write("neg.xdv", makeXdv(-3, ""))), -3);
}

TEST_F(XdvTest, TruncatedAndDamagedFiles)
{
    const std::string good = makeXdv(5, nativeFont(1, 0, "/f/A.ttf", 0) + nativeFont(2, 0, "/f/B.ttf", 0));
    // Every cut of the file reads safely: a page count of 0 or the real one.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const auto p = write("cut.xdv", good.substr(0, n));
        const int pages = qs::xdvigetpages(p);
        EXPECT_TRUE(pages == 0 || pages == 5) << n;
        EXPECT_LE(qs::xdvigetfonts(p).size(), 2u) << n;
    }
    // A postamble position past the end of the file.
    std::string bad = good;
    // The last byte before the filler is the id; the four before it hold the postamble's position.
    const std::size_t id = bad.find_last_not_of('\xDF');
    bad.replace(id - 4, 4, be(0x7FFFFFF0));
    EXPECT_EQ(qs::xdvigetpages(write("bad.xdv", bad)), 0);
    EXPECT_TRUE(qs::xdvigetfonts(write("bad.xdv", bad)).empty());
    // A damaged second definition: the first font is still reported.
    std::string broken = makeXdv(5, nativeFont(1, 0, "/f/A.ttf", 0) + "\xFC" + be(2) + be(0) + be(0, 2) + "\xFF");
    // The length byte FF promises 255 path bytes, more than the file has left.
    EXPECT_EQ(qs::xdvigetfonts(write("broken.xdv", broken)), std::set<std::string>{"/f/A.ttf"});
    EXPECT_EQ(qs::xdvigetpages(dir / "missing.xdv"), 0);
}

TEST(ByteCursor, ReadsAreBoundsChecked)
{
    const std::string data("\x01\x02\x03\x04\x05", 5);
    qs::ByteCursor c(data);
    EXPECT_EQ(c.u8(), 1);
    EXPECT_EQ(c.be16(), 0x0203);
    EXPECT_THROW(c.be32(), qs::TruncatedData);
    // The failed read consumed nothing.
    EXPECT_EQ(c.pos(), 3u);
    EXPECT_THROW(c.seek(6), qs::TruncatedData);
    c.seek(1);
    EXPECT_EQ(c.be32(), 0x02030405u);
    EXPECT_EQ(c.remaining(), 0u);
}
