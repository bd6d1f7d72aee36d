/*
 * Checks how a file's bytes become UTF-8 text when the encoding is found by inspection or named as
 * a code page. The tests write bytes into a temporary folder, open them with universalopen and
 * compare the text, the encoding name and sometimes the bytes left on disk. One sample text, held
 * in UTF-8 and in code page 1252 and converted to UTF-16 on demand, serves as input and as
 * expected result. Failures come in two kinds: an empty result when no encoding fits, and an
 * exception for bad bytes, a missing file or an unknown code page.
 */
#include "services/files/textfile.h"

#include "inkstave/text.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    // Must stay declared before dir, because members are initialised in declaration order and dir
    // is copied from tmp.path.
    qs::testing::TempDir tmp;
    const fs::path dir = tmp.path;
    fs::path write(const std::string& name, const std::string& bytes) { return tmp.write(name, bytes); }
};

// Builds UTF-16 test bytes by hand, so the reader is not checked against its own converter. For
// U+20AC, big-endian output is 20 AC and little-endian is AC 20.
std::string utf16(const std::string& utf8, bool bigEndian, bool bom)
{
    std::string out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (bom)
        put(0xFEFF);
    for (char32_t c : inkstave::toU32(utf8)) {
        // Characters above U+FFFF need a surrogate pair: for U+1F600 the offset is 0xF600, giving
        // 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The first line ends in CR LF and the second in LF alone, so comparing whole texts also shows
// that line ends are kept as they were.
const std::string kText = "\\id GEN caf\u00e9 \u2013 \u201cquoted\u201d \u20ac5\r\n\\c 1\n";
// The same text in Windows code page 1252.
const std::string kCp1252 = "\\id GEN caf\xe9 \x96 \x93quoted\x94 \x80"
                            "5\r\n\\c 1\n";

} // namespace

TEST_F(TextFileTest, SameTextFromEveryEncoding)
{
    // All rows expect the same kText, so a byte order mark has to be gone from the text, and
    // UTF-16 has to be recognised without one.
    const std::pair<const char*, std::string> files[] = {
        {"utf8", kText},
        {"utf8bom", "\xEF\xBB\xBF" + kText},
        {"utf16le-bom", utf16(kText, false, true)},
        {"utf16be-bom", utf16(kText, true, true)},
        {"utf16le", utf16(kText, false, false)},
        {"utf16be", utf16(kText, true, false)},
        {"cp1252", kCp1252},
    };
    for (const auto& [name, bytes] : files) {
        auto tf = qs::universalopen(write(name, bytes));
        ASSERT_TRUE(tf) << name;
        EXPECT_EQ(tf->text, kText) << name << " read as " << tf->encoding;
    }
    auto direct = qs::universalopen(write("cp", kCp1252), false, "1252");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->encoding, "CP1252");
    EXPECT_EQ(direct->text, kText);
    // Lines keep their own terminators, so joining them gives the text back.
    EXPECT_EQ(direct->lines(),
              (std::vector<std::string>{"\\id GEN caf\u00e9 \u2013 \u201cquoted\u201d \u20ac5\r\n", "\\c 1\n"}));
}

TEST_F(TextFileTest, CodePageAliases)
{
    EXPECT_EQ(qs::wincpaliases("cp950"), "BIG5");
    EXPECT_EQ(qs::wincpaliases("cp28592"), "ISO-8859-2");
    EXPECT_EQ(qs::wincpaliases("cp28606"), "ISO-8859-16");
    // An alias is given only where the converter's name differs and is known. No alias is not an
    // error in itself: 1252 has none and still becomes CP1252 below, while 28602 is refused.
    EXPECT_EQ(qs::wincpaliases("cp28602"), std::nullopt);
    EXPECT_EQ(qs::wincpaliases("cp1252"), std::nullopt);
    EXPECT_EQ(qs::codepageEncoding("1252"), "CP1252");
    EXPECT_THROW(qs::codepageEncoding("28602"), qs::UnknownEncoding);
    EXPECT_THROW(qs::codepageEncoding("99999"), qs::UnknownEncoding);
    EXPECT_THROW(qs::codepageEncoding("utf8"), qs::UnknownEncoding);
    // Every alias of the table decodes through the system's converters.
    for (int cp : {950,   10002, 951,  20932, 954,   20866, 20936, 10008, 10000, 10006, 10007, 10029,
                   10079, 10081, 1200, 1201,  12000, 12001, 65000, 65001, 28592, 28605, 28606})
        EXPECT_NO_THROW(qs::decodeText("", qs::codepageEncoding(std::to_string(cp)))) << cp;

    EXPECT_EQ(qs::decodeText("\xE1\xE2", qs::codepageEncoding("10006")), "\u03b1\u03b2"); // Mac Greek
    EXPECT_EQ(qs::decodeText("\xA4", qs::codepageEncoding("28605")), "\u20ac");           // ISO-8859-15
    // The explicit lengths keep the zero bytes, which would otherwise end the string. With a mark
    // the order is read from it; without one these bytes are taken as little-endian.
    EXPECT_EQ(qs::decodeText(std::string("\xFF\xFE\0\0A\0\0\0", 8), "UTF-32"), "A");
    EXPECT_EQ(qs::decodeText(std::string("A\0\0\0", 4), "UTF-32"), "A");
    EXPECT_EQ(qs::decodeText("+AOk-", "UTF-7"), "\u00e9");
}

TEST_F(TextFileTest, UndecodableFiles)
{
    // A valid start decides the encoding; bad bytes further on are an error
    // that names the line.
    std::string big(9000, 'a');
    // C3 opens a two-byte sequence, but 28 is no continuation byte. It stands on the third line,
    // after 9000 valid characters.
    big += "\nline two\nbad \xC3\x28 here\n";
    try {
        qs::universalopen(write("late", big));
        FAIL() << "expected a decode error";
    } catch (const qs::DecodeError& e) {
        EXPECT_EQ(e.line, 3u);
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos);
    }
    // A zero byte in a UTF-8 book, small or large, is a character of its
    // text (which the book's readers name), not a sign of UTF-16.
    for (const std::size_t size : {std::size_t(20), std::size_t(20000)}) {
        const std::string book =
            "\\id GEN\n\\p " + std::string(size, 'w') + std::string("\0", 1) + " \u201cend\u201d\n";
        const auto tf = qs::universalopen(write("nul", book));
        ASSERT_TRUE(tf) << size;
        EXPECT_EQ(tf->encoding, "UTF-8") << size;
        EXPECT_EQ(tf->text, book) << size;
    }
    // Undefined in cp1252 and no UTF-16 either.
    EXPECT_EQ(qs::universalopen(write("none", "\x81\x8D\x8F")), std::nullopt);
    EXPECT_THROW(qs::universalopen(dir / "missing.txt"), fs::filesystem_error);
    EXPECT_THROW(qs::universalopen(write("x", "abc"), false, "28602"), qs::UnknownEncoding);
}

TEST_F(TextFileTest, RewriteStoresUtf8)
{
    const auto p = write("u16", utf16(kText, true, true));
    auto tf = qs::universalopen(p, true);
    ASSERT_TRUE(tf);
    EXPECT_EQ(tf->text, kText);
    // The rewrite replaces the file with UTF-8 without a byte order mark, equal to the text
    // returned.
    EXPECT_EQ(qs::readFileBytes(p), kText);
    // A UTF-8 file is left alone.
    const auto u8 = write("u8", "\xEF\xBB\xBF" + kText);
    ASSERT_TRUE(qs::universalopen(u8, true));
    EXPECT_EQ(qs::readFileBytes(u8), "\xEF\xBB\xBF" + kText);
}

TEST_F(TextFileTest, ProjectCodePageIsNotRewritten)
{
    const auto p = write("cp", kCp1252);
    // Rewriting is asked for here too, but naming the code page keeps the bytes on disk as they
    // are.
    auto tf = qs::universalopen(p, true, "1252");
    ASSERT_TRUE(tf);
    EXPECT_EQ(tf->text, kText);
    EXPECT_EQ(qs::readFileBytes(p), kCp1252);
}
