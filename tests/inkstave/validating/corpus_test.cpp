// The validating path on real books: the grammar-driven reader against the
// ordinary parser, the validator, and the grammar-driven writer against the
// ordinary writer, over the 66 shared books and a book with the markers they
// do not use.
#include "inkstave/reference.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/utils.h"
#include "inkstave/validating/validating.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace inkstave;
using namespace inkstave::validating;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<const ValidatingGrammar> grammar()
{
    static std::shared_ptr<const ValidatingGrammar> g = loadGrammar();
    return g;
}

std::string differences(const ParentElement& a, const ParentElement& b)
{
    std::string diff;
    if (etCmp(a, b, true, false, [&](const std::string& s) { diff += s + "\n"; }))
        return {};
    return diff.empty() ? "differ" : diff;
}

// The three checks of one book: read both ways to the same tree; the tree
// fits the grammar; the grammar-driven writer's USFM reads back to the tree
// that the ordinary writer's USFM reads back to.
void checkBook(const std::string& text)
{
    auto ordinary = USX::fromUsfmText(text);
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar();
    std::unique_ptr<USX> alt;
    try {
        alt = USX::fromUsfmText(text, ro);
    } catch (const std::exception& e) {
        FAIL() << "validating reader: " << e.what();
    }
    EXPECT_FALSE(alt->errors);
    EXPECT_EQ(differences(*ordinary->xml, *alt->xml), "");
    EXPECT_EQ(alt->outUsx(), ordinary->outUsx());

    Validation v = validateTree(*ordinary->xml, *grammar()->doc);
    EXPECT_TRUE(v.ok) << v.report();

    ordinary->canonicalise();
    Failure why;
    std::optional<std::string> usfm = ordinary->outUsfmAlt(*grammar()->doc, std::nullopt, &why);
    ASSERT_TRUE(usfm) << describePlace(*ordinary->xml, why.where) << ": " << why.message();
    auto back = USX::fromUsfmText(*usfm);
    // No problem but those the book had (a marker of the user's own).
    std::vector<std::string> had, has;
    for (const auto& p : *ordinary->errors)
        had.push_back(p.message);
    for (const auto& p : *back->errors)
        has.push_back(p.message);
    EXPECT_EQ(has, had);
    auto viaOrdinary = USX::fromUsfmText(ordinary->outUsfm());
    EXPECT_EQ(differences(*viaOrdinary->xml, *back->xml), "");
}

} // namespace

TEST(ValidatingCorpus, EveryBookOfTheSharedScripture)
{
    const std::vector<fs::path> books = qs::testing::usfmBooksIn(QS_SHARED_BSB);
    ASSERT_EQ(books.size(), 66u);
    for (const auto& p : books) {
        SCOPED_TRACE(p.filename().string());
        checkBook(readTextFile(p));
    }
}

TEST(ValidatingCorpus, BookWithManyKindsOfMarkers)
{
    // Intro, tables, sidebar, figure, milestones, attributes, both kinds of
    // note, published and alternative numbers and a periph.
    checkBook(readTextFile(fs::path(QS_TESTDATA) / "constructs.usfm"));
}

// Small books of the kinds the shared books lack: the validating reader
// reads each as the ordinary parser does, to the same USX.
TEST(ValidatingCorpus, VariedBooksReadAsTheOrdinaryParserReadsThem)
{
    const std::string head = "\\id GEN x\n\\c 1\n\\p\n";
    const struct {
        const char* what;
        std::string usfm;
    } books[] = {
        {"CR LF line ends", "\\id GEN x\r\n\\c 1\r\n\\p\r\n\\v 1 In the beginning\r\n\\v 2 God made\r\n"},
        {"lone CR line ends", "\\id GEN x\r\\c 1\r\\p\r\\v 1 a\r\rb\r\\q1 \\v 2 c\r"},
        {"blanks the parser drops", "\\id GEN x  y \t\n\\c 1\n\\p\n\\v 1  \\add Dear\\add* friend \n"
                                    "\\v 2 \t\n two\n\\p\n\\v 3 end \n"},
        {"a milestone of the user's own", head + "\\v 1 a \\zms\\* b \\zqt |who=\"A\"\\*c\n"},
        {"a milestone after a chapter", "\\id GEN x\n\\c 1\n\\ts\\*\n\\p\n\\v 1 a\n\\c 2\n\\ts-s |sid=\"t1\"\\*\n\\p\n"
                                        "\\v 1 b\n"},
        {"a cross-reference in text",
         head + "\\v 1 see \\xt Gen 2:6|GEN 2:6\\xt* there \\bd and \\xt Exo 1:1\\xt*\\bd*\n"},
        {"a cross-reference nested in a note", head + "\\v 1 a\\f + \\fr 1:1 \\ft see \\+xt Gen 2:6|GEN 2:6\\+xt* "
                                                      "and \\xt Gen 2:7\\xt*\\f* b \\bd c \\+xt Exo 1:1\\+xt*\\bd*\n"},
        {"a table that continues a verse", head + "\\v 1 These are the names:\n\\tr \\tc1 Aaron \\tc2 Moses\n"
                                                  "\\tr \\tc1 \\v 2 Miriam \\tc2 more\n\\p\n\\v 3 after\n"},
        {"a verse identifier line", "\\id GEN x\n\\vid|GEN 1:2\\*\n\\p \\v 2 b\n\\vid|ref=\"GEN 1:3\"\\*\n\\q1 c\n"},
    };
    for (const auto& b : books) {
        SCOPED_TRACE(b.what);
        checkBook(b.usfm);
    }
}

// What the toolkit writes, its validator accepts: books given their
// milestones (verse ends in tables among them) and passages cut from a book.
TEST(ValidatingCorpus, TheToolkitsOwnOutputValidates)
{
    const char* const tables[] = {
        "\\id EXO x\n\\c 1\n\\p\n\\v 1 These are the names:\n\\tr \\tc1 Aaron \\tc2 Moses\n\\p\n\\v 2 after\n",
        "\\id EXO x\n\\c 1\n\\p\n\\v 1 These are the names:\n\\tr \\tc1 \\v 2 Miriam \\tc2 more\n\\tr \\tc1 again\n"
        "\\tr \\tc1 x \\tc2 \\v 3 three\n",
    };
    for (const char* t : tables) {
        SCOPED_TRACE(t);
        auto doc = USX::fromUsfmText(t);
        doc->addesids();
        Validation v = validateTree(*doc->xml, *grammar()->doc);
        EXPECT_TRUE(v.ok) << v.report();
        Failure why;
        EXPECT_TRUE(doc->outUsfmAlt(*grammar()->doc, std::nullopt, &why)) << why.message();
    }
    auto ruth = USX::fromUsfmText(readTextFile(fs::path(QS_SHARED_BSB) / "RUT.usfm"));
    for (const char* refs : {"RUT 1:2-3", "RUT 1:2!2+1-1:2!4", "RUT 2:3-4"}) {
        SCOPED_TRACE(refs);
        USX::RefsOptions o;
        o.headers = true;
        auto part = ruth->getrefs(RefList(refs).items, o);
        checkBook(part->outUsfm());
        part->addesids();
        Validation v = validateTree(*part->xml, *grammar()->doc);
        EXPECT_TRUE(v.ok) << v.report();
    }
}

TEST(ValidatingCorpus, WriterTakesTreesReadFromUsx)
{
    // Indented USX (white space between blocks, none lost inside paragraphs).
    auto doc = USX::fromUsfm(readTextFile(fs::path(QS_SHARED_BSB) / "RUT.usfm"));
    const std::string usx = doc->outUsx();
    auto fromXml = USX::fromUsx(usx);
    ASSERT_TRUE(fromXml);
    std::optional<std::string> usfm = fromXml->outUsfmAlt(*grammar()->doc);
    ASSERT_TRUE(usfm);
    EXPECT_EQ(differences(*doc->xml, *USX::fromUsfmText(*usfm)->xml), "");
}

TEST(ValidatingReader, MalformedUsfmIsRefusedWithItsPlaceAndCause)
{
    struct Case {
        const char* what;
        std::string_view usfm;
        int line, column;
        const char* cause; // how the message begins
    };
    const Case cases[] = {
        {"an unknown marker", "\\id GEN\n\\c 1\n\\p \\v 1 a \\zz b\\zz*\n", 3, 11, "Unknown marker '\\zz'"},
        {"a span left open", "\\id GEN\n\\c 1\n\\p \\v 1 a \\wj b\n\\p c\n", 3, 11,
         "'\\wj' is not closed: '\\wj*' is expected before '\\p' on line 4"},
        {"a note left open", "\\id GEN\n\\c 1\n\\p \\v 1 a\\f + \\ft b\n\\p c\n", 3, 10,
         "'\\f' is not closed: '\\f*' is expected before '\\p' on line 4"},
        {"a note in a note", "\\id GEN\n\\c 1\n\\p \\v 1 a\\f + \\ft b \\x - \\xt c\\x*\\f*\n", 3, 10,
         "A note inside the note '\\f' on line 3: '\\f*' is expected before '\\x'"},
        {"a verse before any paragraph", "\\id GEN\n\\c 1\n\\v 1 a\n", 3, 1,
         "Verse '\\v' before any paragraph: a paragraph marker such as '\\p' is expected first"},
        {"an attribute the grammar does not list", "\\id GEN\n\\c 1\n\\p \\v 1 \\w a|lemma=\"x\" colour=\"y\"\\w*\n", 3,
         9, "The attributes of '\\w' are not those the grammar lists for it"},
        {"text before any paragraph", "\\id GEN\n\\c 1\ntext\n", 3, 1, ""},
        {"no book line", "\\c 1\n\\p a\n", 1, 1, ""},
        {"a chapter number with letters", "\\id GEN\n\\c 1mark\n\\p a\n", 2, 1, ""},
        // (the ordinary reader names it and leaves it out of the text)
        {"a NUL byte",
         std::string_view("\\id GEN\n\\c 1\n\\p \\v 1 \xC3\xA9"
                          "a\0b\n",
                          27),
         3, 11, "A NUL character (U+0000) in the text"},
        // The ordinary parser makes a span of it; the fixture of the test
        // above has it after the verse number, where it belongs.
        {"a published verse number after text", "\\id GEN\n\\c 1\n\\p \\v 6 alt \\vp 6a\\vp* x\n", 3, 13, ""},
    };
    for (const Case& c : cases) {
        try {
            readUsfm(c.usfm, *grammar());
            ADD_FAILURE() << c.what << " accepted";
        } catch (const NoParseError& e) {
            EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
            EXPECT_EQ(e.column(), c.column) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("(line "), std::string::npos);
            EXPECT_TRUE(startsWith(e.msg(), c.cause)) << c.what << ": " << e.what();
        }
    }
    // A character span's attributes are those listed, and the user's own.
    EXPECT_NO_THROW(
        readUsfm("\\id GEN\n\\c 1\n\\p \\v 1 \\w a|lemma=\"x\" strong=\"H1\" x-note=\"y\"\\w*\n", *grammar()));
}

TEST(ValidatingReader, TreeDetails)
{
    ElementPtr t = readUsfm("\\id GEN x\n\\c 1\n\\p \\v 1 a\\~b \\w c|grace\\w* d\\//e f//g\n", *grammar());
    EXPECT_EQ(t->get("version"), "3.0"); // no \usfm line
    const ParentElement& p = (*t)[2];
    ASSERT_EQ(p.tag, "para");
    EXPECT_EQ(p.pos.l, 2);
    EXPECT_EQ(p.pos.c, 0);
    EXPECT_EQ(p[0].tail.value_or(""), "a\\~b "); // an escaped tilde is kept for the clean-up
    EXPECT_EQ(p[1].get("lemma"), "grace");
    EXPECT_EQ(p[1].tail.value_or(""), " d//e f"); // an escaped break is text
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].tag, "optbreak"); // an element without attributes or content
    EXPECT_EQ(p[2].tail.value_or(""), "g\n");
}

TEST(ValidatingReader, DeadlinePassesThrough)
{
    const std::string text = readTextFile(fs::path(QS_SHARED_BSB) / "PSA.usfm");
    EXPECT_THROW(readUsfm(text, *grammar(), 0.0), ParseTimeout);
}

TEST(ValidatingReader, MarkerExtensionsBesideTheBook)
{
    const fs::path dir = fs::temp_directory_path() / ("inkstave_val_ext_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFileAtomic(dir / "markers.ext", "\\marker zred\n\\category char\n");
    writeFileAtomic(dir / "GEN.usfm", "\\id GEN\n\\c 1\n\\p \\v 1 a \\zred b\\zred* c\n");
    ReadOptions ro;
    ro.altparser = true; // the grammar found beside the toolkit, with the extension file applied
    std::unique_ptr<USX> doc = readFile(dir / "GEN.usfm", ro);
    fs::remove_all(dir);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->altgrammar);
    const ParentElement& p = (*doc->xml)[2];
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].tag, "char");
    EXPECT_EQ(p[1].get("style"), "zred");
}
