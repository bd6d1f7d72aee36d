// The validating path on real books: the grammar-driven reader against the
// ordinary parser, the validator, and the grammar-driven writer against the
// ordinary writer, over the 66 shared books and a book with the markers they
// do not use.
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

    Validation v = validateTree(*ordinary->xml, *grammar()->doc);
    EXPECT_TRUE(v.ok) << v.report();

    ordinary->canonicalise();
    Failure why;
    std::optional<std::string> usfm = ordinary->outUsfmAlt(*grammar()->doc, std::nullopt, &why);
    ASSERT_TRUE(usfm) << describePlace(*ordinary->xml, why.where) << ": " << why.message();
    auto back = USX::fromUsfmText(*usfm);
    EXPECT_TRUE(back->errors->empty()) << back->errors->front().message;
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
        const char* usfm;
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
    EXPECT_EQ(p[0].tail.value_or(""), "a~b ");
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
