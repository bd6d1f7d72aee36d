// Every book of the shared scripture goes USFM -> tree -> USFM -> tree and
// USFM -> USX -> tree -> USFM without change.
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/utils.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace inkstave;
namespace fs = std::filesystem;

TEST(RoundTrip, EveryBookOfTheSharedScripture)
{
    const std::vector<fs::path> books = qs::testing::usfmBooksIn(QS_SHARED_BSB);
    ASSERT_EQ(books.size(), 66u);
    for (const auto& p : books) {
        SCOPED_TRACE(p.filename().string());
        auto doc = readFile(p);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->errors && doc->errors->empty());
        const std::string usfm = doc->outUsfm();
        EXPECT_EQ(usfm, readTextFile(p)); // the books are already in the writer's form

        auto again = USX::fromUsfmText(usfm);
        std::string diff;
        EXPECT_TRUE(etCmp(*doc->xml, *again->xml, true, false, [&](const std::string& s) { diff += s + "\n"; }))
            << diff;
        EXPECT_EQ(again->outUsfm(), usfm);

        const fs::path usxFile = fs::temp_directory_path() / ("inkstave_rt_" + p.stem().string() + ".usx");
        ASSERT_TRUE(doc->saveAs(usxFile));
        auto viaUsx = readFile(usxFile);
        fs::remove(usxFile);
        ASSERT_TRUE(viaUsx);
        EXPECT_EQ(viaUsx->outUsfm(), usfm);
    }
}

// A small book with the markers the shared scripture does not use: intro,
// tables, sidebars, figures, milestones, attributes, notes and a periph.
TEST(RoundTrip, BookWithManyKindsOfMarkers)
{
    auto doc = readFile(fs::path(QS_TESTDATA) / "constructs.usfm");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->errors->empty());
    const std::string usfm = doc->outUsfm();
    auto again = USX::fromUsfmText(usfm);
    std::string diff;
    EXPECT_TRUE(etCmp(*doc->xml, *again->xml, true, false, [&](const std::string& s) { diff += s + "\n"; })) << diff;
    EXPECT_EQ(again->outUsfm(), usfm);
    auto viaUsx = USX::fromUsx(doc->outUsx());
    ASSERT_TRUE(viaUsx);
    EXPECT_EQ(viaUsx->outUsfm(), usfm);
    // The periph is a division of its own, not part of the paragraph before it.
    EXPECT_EQ(doc->xml->lastChild()->tag, "periph");
}

// What the writer writes at 3.2 (attribute lists in front of the content)
// reads back to the same tree, for every marker with a default attribute.
TEST(RoundTrip, AttributesInFrontAt32)
{
    const char* rows[] = {
        "\\w grace|gracious\\w*",
        "\\k Lord|key\\k*",
        "\\jmp here|href=\"x\"\\jmp*",
        "\\ref Gen 1:1|GEN 1:1\\ref*",
        "\\rb 漢字|かんじ\\rb*",
        "\\w grace|lemma=\"gracious\" strong=\"H1\"\\w*",
        "\\f + \\fr 1:1 \\ft see \\xt Gen 2:3|GEN 2:3\\xt*\\f*",
        "\\fig Caption|src=\"a.jpg\"\\fig*",
        "\\fig Caption|src=\"a.jpg\" size=\"col\"\\fig*",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        auto doc = USX::fromUsfmText(std::string("\\id GEN\n\\c 1\n\\p \\v 1 a ") + row + " b\n");
        ASSERT_TRUE(doc && doc->errors->empty());
        doc->setVersion("3.2");
        const std::string usfm = doc->outUsfm(&defaultGrammar());
        auto again = USX::fromUsfmText(usfm);
        EXPECT_TRUE(again->errors->empty()) << usfm;
        std::string diff;
        EXPECT_TRUE(etCmp(*doc->xml, *again->xml, true, false, [&](const std::string& s) { diff += s + "\n"; }))
            << usfm << diff;
        EXPECT_EQ(again->outUsfm(&defaultGrammar()), usfm);
    }
}

// Tables and sidebars: writing what was read gives the same text again, in
// USFM and in USX, pass after pass.
TEST(RoundTrip, TablesAndSidebarsAreAFixedPoint)
{
    const std::string book = "\\id GEN\n\\c 1\n\\p \\v 1 a\n\\tr \\th1 A \\th2 B\n\\tr \\tc1 x \\tcr2 y\n"
                             "\\esb \\cat People\\cat*\n\\ms Title\n\\p side \\bd text\\bd*\n\\tr \\tc1 z\n\\esbe\n"
                             "\\p \\v 2 b\n";
    for (const char* version : {"3.0", "3.2"}) {
        SCOPED_TRACE(version);
        auto doc = USX::fromUsfmText(book);
        doc->setVersion(version);
        const std::string usfm = doc->outUsfm(&defaultGrammar());
        const std::string usx = doc->outUsx();
        std::string u = usfm, x = usx;
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            u = USX::fromUsx(x)->outUsfm(&defaultGrammar());
            EXPECT_EQ(u, usfm);
            x = USX::fromUsfmText(u)->outUsx();
            EXPECT_EQ(x, usx);
        }
        // No line end kept in a row's last cell, no blank line after a row.
        EXPECT_EQ(usfm.find("\n\n\\tr"), std::string::npos) << usfm;
        EXPECT_EQ(usx.find("\n</cell>"), std::string::npos) << usx;
    }
}

// What the writer writes reads back to the same tree, as read and in the
// canonical form the converter writes, and through USX as a user converts:
// USFM -> USX -> USFM -> tree. Each row once changed on the way.
TEST(RoundTrip, WhatIsWrittenReadsBackTheSame)
{
    const char* rows[] = {
        // a bar in verse text is text
        "\\c 1\n\\p \\v 1 He said: either | or, the rest \\v 2 next\n",
        // a linked xt made a bare reference beside the origin at 3.1
        "\\usfm 3.1\n\\c 1\n\\p \\v 1 Text\\x - \\xo 1:3 \\xt Mat 5:3|link-href=\"MAT 5:3\"\\xt*\\x* more\n",
        "\\usfm 3.1\n\\c 1\n\\p \\v 1 Text\\f + \\fr 1:3 \\ft see \\xt Mat 5:3|href=\"MAT 5:3\"\\xt*\\f* more\n",
        // a note whose marker stands right before another: no caller
        "\\c 1\n\\p \\v 1 a\\f\\fr 1:1 \\ft x\\f* b\n",
        // a closed note span with text after it
        "\\c 1\n\\p \\v 1 a\\f + \\fr 1.2 \\ft text \\fk key\\fk* more\\f* b\n",
        // a span from the second column on
        "\\c 1\n\\tr \\tc1 a\\tc2-3 b\\tcr4 c\n\\tr \\tc1 d\\tcr2-4 e\n",
        // an unknown marker right before a word
        "\\c 1\n\\p \\v 1 a \\zx\\*word b\n",
        // a milestone left open before a span
        "\\c 1\n\\p \\v 1 \\qt-s |who=\"X\"\\w a\\w* b\n",
        // a no-break space before a line end is text
        "\\c 1\n\\p \\v 1 a\u00A0\n\\p b\n",
        // a division title that holds line ends (escaped ones), also at its start
        "\\periph \\\nTitle\\\nPage|id=\"title\"\n\\p text\n",
        "\\usfm 3.2\n\\periph \\\n\\\\|id=\"x\"\n\\p text\n",
        // at 3.2 a carriage return given by its code: in text, and closing a
        // book's last paragraph (as read and canonical, a blank there)
        "\\usfm 3.2\n\\c 1\n\\p \\v 1 a\\u000Db \\w c\\w*\\u000Dd\n\\p e\n",
        "\\usfm 3.2\n\\c 1\n\\p \\v 1 x\n\\q1 a\\u000D",
        "\\usfm 3.2\n\\c 1\n\\p \\v 1 x\n\\p a\\u0020\\u000D\n",
        // ... and before 3.2, where it is written as the line end it reads as
        "\\c 1\n\\p \\v 1 a\\u000D x\n",
        // a version before 3.2 that makes a marker of what reads as a code
        // point without it: the version line is written
        "\\usfm 2.2\n\\c 1\n\\p \\w a\\w*\\u000Da\n",
        "\\usfm 3.0\n\\c 1\n\\p \\w a\\w*\\U0001F600 b\n",
    };
    auto equal = [](const ParentElement& a, const ParentElement& b) {
        std::string diff;
        const bool same = etCmp(a, b, true, false, [&](const std::string& s) { diff += s + "\n"; });
        return same ? std::string() : diff + "\n";
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const std::string book = std::string("\\id MAT\n") + row;
        for (bool canonical : {false, true}) {
            SCOPED_TRACE(canonical ? "canonical" : "as read");
            auto doc = USX::fromUsfmText(book);
            for (const auto& p : *doc->errors)
                EXPECT_EQ(p.message.rfind("Unknown tag", 0), 0u) << p.message;
            if (canonical)
                doc->canonicalise();
            const std::string usfm = doc->outUsfm();
            auto again = USX::fromUsfmText(usfm);
            EXPECT_EQ(again->errors->size(), doc->errors->size()) << usfm;
            EXPECT_EQ(equal(*doc->xml, *again->xml), "") << usfm;
            EXPECT_EQ(again->outUsfm(), usfm);
            auto viaUsx = USX::fromUsx(doc->copy()->outUsx());
            ASSERT_TRUE(viaUsx);
            auto back = USX::fromUsfmText(viaUsx->outUsfm());
            EXPECT_EQ(equal(*doc->xml, *back->xml), "") << viaUsx->outUsfm();
        }
    }
}
