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
