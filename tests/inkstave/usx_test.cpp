#include "inkstave/usx.h"
#include "inkstave/utils.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace inkstave;
namespace fs = std::filesystem;

namespace {
using qs::testing::TempDir;
const char* kBook = "\\id GEN Genesis\n\\usfm 3.1\n\\c 1\n\\p \\v 1 In the beginning \\f + \\ft note\\f*\n";
} // namespace

TEST(UsxDocument, ReadsByExtension)
{
    TempDir d;
    auto sfm = readFile(d.write("GEN.SFM", kBook));
    ASSERT_TRUE(sfm);
    ASSERT_TRUE(sfm->errors);
    EXPECT_TRUE(sfm->errors->empty());
    EXPECT_EQ(sfm->book(), "GEN");
    EXPECT_EQ(readFile(d.write("notes.txt", kBook)), nullptr);
    auto usx = readFile(d.write("GEN.xml", "\xEF\xBB\xBF<usx version=\"3.0\"><book code=\"GEN\"/></usx>"));
    ASSERT_TRUE(usx);
    EXPECT_FALSE(usx->errors);
    EXPECT_THROW(readFile(d.write("BAD.usx", "<usx>")), XmlError);
    EXPECT_THROW(readFile(d.path / "MISSING.usx"), std::runtime_error);
    EXPECT_THROW(readFile(d.path / "MISSING.usfm"), std::runtime_error);
    EXPECT_EQ(USX::fromUsx("<usx><para></usx>"), nullptr);
    ReadOptions keep;
    keep.keepparser = true;
    auto kept = readFile(d.path / "GEN.SFM", keep);
    ASSERT_TRUE(kept->parser);
    EXPECT_EQ(kept->parser->lexer.lengths.size(), 4u);
}

TEST(UsxDocument, WritesUsxInItsDefinedForm)
{
    auto doc = USX::fromUsfmText(kBook);
    EXPECT_EQ(doc->outUsx(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<usx version=\"3.1\"><book style=\"id\" code=\"GEN\">Genesis</book>\n"
              "  <chapter style=\"c\" number=\"1\" />\n"
              "  <para style=\"p\"><verse style=\"v\" number=\"1\" />In the beginning <note style=\"f\" caller=\"+\">"
              "<char style=\"ft\">note</char></note></para></usx>\n");
}

TEST(UsxDocument, SaveAsByExtension)
{
    TempDir d;
    auto doc = USX::fromUsfmText(kBook);
    EXPECT_TRUE(doc->saveAs(d.path / "out.sfm"));
    EXPECT_EQ(readTextFile(d.path / "out.sfm"), std::string(kBook).insert(16, "\n"));
    EXPECT_TRUE(doc->saveAs(d.path / "out.xml"));
    EXPECT_EQ(readTextFile(d.path / "out.xml").substr(0, 44), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<usx ");
    EXPECT_THROW(doc->saveAs(d.path / "out.doc"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(d.path / "out.doc"));
    // A failed write leaves the earlier file whole and no stray temporary file.
    doc->xml->append(std::make_unique<ParentElement>("blob"));
    EXPECT_THROW(doc->saveAs(d.path / "out.sfm"), UsfmWriteError);
    EXPECT_EQ(readTextFile(d.path / "out.sfm"), std::string(kBook).insert(16, "\n"));
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.path))
        ++files;
    EXPECT_EQ(files, 2);
}

TEST(UsxDocument, VersionAndBook)
{
    auto doc = USX::fromUsx("<usx version=\"3.0\"><para style=\"p\"/></usx>");
    EXPECT_EQ(doc->book(), std::nullopt);
    EXPECT_EQ(doc->version(), (Version{3, 0}));
    doc->setVersion(Version{3, 1});
    EXPECT_EQ(doc->xml->get("version"), "3.1");
    EXPECT_EQ(doc->version(), (Version{3, 1}));
    EXPECT_EQ(doc->outUsfm(), "\\p \n");
}

// Values that the USFM writer puts into marker syntax as they are (a style,
// a number) are refused on reading, with their place, rather than written
// as other markers.
TEST(UsxDocument, RefusesValuesUsfmCannotCarry)
{
    TempDir d;
    struct Case {
        const char* usx;
        const char* error; // empty: reads
    } cases[] = {
        {"<usx version=\"3.0\">\n<para style=\"p x\">a</para></usx>",
         "para style 'p x' cannot be written in USFM: it is not a marker name: line 2, column 1"},
        {"<usx version=\"3.0\"><para style=\"p\"><verse style=\"v\" number=\"1 \\v 9\"/>a</para></usx>",
         "verse number '1 \\v 9' cannot be written in USFM: it holds a blank or a line end: line 1, column 36"},
        // Without a number the text after the marker would be read as one.
        {"<usx version=\"3.0\"><para style=\"p\"><verse style=\"v\"/>Text of the verse</para></usx>",
         "verse without a number cannot be written in USFM: the text after it would be read as its number: line 1, "
         "column 36"},
        {"<usx version=\"3.0\"><chapter style=\"c\"/><para style=\"p\">a</para></usx>",
         "chapter without a number cannot be written in USFM: the text after it would be read as its number: line 1, "
         "column 20"},
        {"<usx version=\"3.0\"><chapter style=\"c\" number=\"abc\"/></usx>",
         "chapter number 'abc' cannot be written in USFM: a chapter number is a whole number: line 1, column 20"},
        {"<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tc\" colspan=\"2\">a</cell></row></table>"
         "</usx>",
         "cell colspan '2' cannot be written in USFM: the cell's style names no column for the span to start at: "
         "line 1, column 43"},
        {"<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tc2\" colspan=\"0\">a</cell></row></table>"
         "</usx>",
         "cell colspan '0' cannot be written in USFM: it is not a number of columns: line 1, column 43"},
        // A bridge or a part is a number.
        {"<usx version=\"3.0\"><para style=\"p\"><verse style=\"v\" number=\"1-2\" altnumber=\"1b\"/>a"
         "<verse style=\"v\" number=\"3a\"/>b</para></usx>",
         ""},
        // A span starting past the first column keeps its columns.
        {"<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tc2\" colspan=\"2\" align=\"start\">a</cell>"
         "<cell style=\"tcr4\" align=\"end\">b</cell></row></table></usx>",
         ""},
        // A backslash, bar or double slash is escaped as in text, and reads back.
        {"<usx version=\"3.0\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" number=\"1\" "
         "altnumber=\"2 \\ca*\" pubnumber=\"A|B\"/><para style=\"p\"><verse style=\"v\" number=\"1//2\"/>a"
         "<note style=\"f\" caller=\"a\\b\" category=\"c|d\"><char style=\"ft\">n</char></note></para>"
         "<periph alt=\"Title \\c 2\"><para style=\"p\">x</para></periph></usx>",
         ""},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            auto doc = readFile(d.write("BOOK.usx", c.usx));
            ASSERT_TRUE(doc && doc->xml);
            auto back = USX::fromUsfmText(doc->outUsfm());
            EXPECT_EQ(back->outUsx(), doc->outUsx()) << c.usx;
        } catch (const XmlError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.usx;
    }
    // Literal text that is refused reads as nothing, as malformed text does.
    EXPECT_EQ(USX::fromUsx(cases[0].usx), nullptr);
}
