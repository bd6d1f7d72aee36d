/*
 * Checks the UTF-8 helpers, the small string parsers and the atomic file writer. The text tests
 * compare fixed inputs with exact results, while the file test works in a temporary directory and
 * inspects what is left on disk.
 */
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

using namespace inkstave;
using qs::testing::readFile;
using qs::testing::TempDir;

TEST(Text, DecodesAndCountsCodePoints)
{
    // The characters take 1, 2, 3 and 4 bytes, so they start at bytes 0, 1, 3 and 6.
    const std::string s = "a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(cpLength(s), 4u);
    EXPECT_EQ(cpToByte(s, 2), 3u);
    EXPECT_EQ(byteToCp(s, 6), 3u);
    EXPECT_EQ(fromU32(toU32(s)), s);
}

TEST(Text, InvalidBytesReadAsReplacementCharacter)
{
    // Every undecodable byte yields its own U+FFFD: a three-byte overlong form gives three, not
    // one.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xffz", "a\uFFFDz"},
        {"\xc3", "\uFFFD"},                     // truncated
        {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"}, // overlong
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, // surrogate
        {"ok", "ok"},
        // within runs of ASCII read eight bytes at a time
        {"abcde\u00e9fghijklmn\xffopqrstuv", "abcde\u00e9fghijklmn\uFFFDopqrstuv"},
        {"abcdefg\u4e2dhijklmnop\xe2\x80", "abcdefg\u4e2dhijklmnop\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
        // Input counts as valid exactly when sanitizing leaves it unchanged, which here holds for
        // "ok" alone.
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
    }
}

TEST(Text, SplitTrimAndNumbers)
{
    EXPECT_EQ(split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
    // The third argument limits the splits, not the pieces: one split leaves two pieces.
    EXPECT_EQ(split("a,b,c", ",", 1), (std::vector<std::string>{"a", "b,c"}));
    EXPECT_EQ(splitWs("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(trim("  x y \n"), "x y");
    EXPECT_EQ(leadingInt("5-7"), 5);
    EXPECT_EQ(leadingInt("12a"), 12);
    EXPECT_EQ(leadingInt("junk", -1), -1);
    // A number too large gives the fallback, just as text without leading digits does.
    EXPECT_EQ(leadingInt("99999999999999", -1), -1);
}

// Both ways of replacing a file: the new content in place of the old, the
// old file's permissions kept, and no temporary file left beside it.
TEST(WriteFileAtomic, ReplacesTheFileWithOrWithoutFlushing)
{
    TempDir dir;
    for (const Flush flush : {Flush::Now, Flush::Later}) {
        const std::filesystem::path file = dir.path / (flush == Flush::Now ? "now.txt" : "later.txt");
        writeFileAtomic(file, "old\n", flush);
        // Set between the two writes, so the second one has existing permissions to carry over.
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        writeFileAtomic(file, "new\n", flush);
        EXPECT_EQ(readFile(file), "new\n");
        EXPECT_EQ(std::filesystem::status(file).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // One file for each flush mode; a leftover temporary would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 2);
}
