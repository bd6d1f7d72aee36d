// What aligned texts and study Bibles hold (attribute values, the
// separators between aligned words, markers the reader does not know, markers
// out of place) goes through every writer: the fast USFM writer, USX, USJ and
// the grammar-driven writer, and reads back the same.
#include "inkstave/converter.h"
#include "inkstave/usjproc.h"
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"
#include "inkstave/validating/validating.h"
#include "support/sametree.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

using namespace inkstave;
using qs::testing::readFaithfully;
using qs::testing::treeDifference;

namespace {

const std::shared_ptr<const validating::ValidatingGrammar>& grammar()
{
    static const std::shared_ptr<const validating::ValidatingGrammar> g = validating::loadGrammar();
    return g;
}

// The book read by the validating reader.
std::unique_ptr<USX> readThroughGrammar(const std::string& usfm)
{
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar();
    return USX::fromUsfmText(usfm, ro);
}

std::string book(const std::string& verse)
{
    return "\\id GEN test\n\\c 1\n\\p\n\\v 1 " + verse + "\n\\v 2 end.\n";
}

// The book's tree written by each writer, as read and in canonical form,
// reads back to the same tree; the second round writes the same text; the
// USFM written from USX and from USJ is the USFM written from the tree.
// Returns the USFM the fast writer writes as read.
std::string throughEveryWriter(const std::string& usfm)
{
    auto doc = USX::fromUsfmText(usfm);
    EXPECT_TRUE(readFaithfully(*doc->errors)) << doc->errors->front().message;
    // What the grammar reads, it reads as the ordinary reader does.
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar();
    try {
        auto alt = USX::fromUsfmText(usfm, ro);
        EXPECT_EQ(treeDifference(*doc->xml, *alt->xml), "") << "the grammar's reading";
    } catch (const validating::NoParseError&) {
        // (what the ordinary reader reads as a slip or an unknown marker)
    }
    std::string asRead;
    for (bool canonical : {false, true}) {
        SCOPED_TRACE(canonical ? "canonical" : "as read");
        auto tree = doc->copy();
        if (canonical)
            tree->canonicalise();
        const std::string out = tree->outUsfm();
        if (!canonical)
            asRead = out;
        auto again = USX::fromUsfmText(out);
        EXPECT_TRUE(readFaithfully(*again->errors)) << out;
        EXPECT_EQ(treeDifference(*tree->xml, *again->xml), "") << out;
        EXPECT_EQ(again->outUsfm(), out);

        auto viaUsx = USX::fromUsx(tree->copy()->outUsx());
        EXPECT_TRUE(viaUsx);
        if (!viaUsx)
            continue;
        EXPECT_EQ(treeDifference(*tree->xml, *viaUsx->xml), "");
        EXPECT_EQ(viaUsx->outUsfm(), out);

        auto viaUsj = USX::fromUsjText(tree->outUsjText());
        EXPECT_EQ(treeDifference(*tree->xml, *viaUsj->xml), "") << tree->outUsjText();
        EXPECT_EQ(viaUsj->outUsfm(), out);
        EXPECT_EQ(USX::fromUsjText(viaUsj->outUsjText())->outUsjText(), viaUsj->outUsjText());

        if (validating::validateTree(*tree->xml, *grammar()->doc).ok) {
            const std::optional<std::string> alt = tree->outUsfmAlt(*grammar()->doc);
            EXPECT_TRUE(alt);
            if (!alt)
                continue;
            auto fromAlt = USX::fromUsfmText(*alt);
            EXPECT_EQ(treeDifference(*tree->xml, *fromAlt->xml), "") << *alt;
            // and the grammar reads what its own writer wrote
            try {
                EXPECT_EQ(treeDifference(*tree->xml, *readThroughGrammar(*alt)->xml), "") << *alt;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the grammar's reader refuses its writer's USFM: " << e.what() << "\n" << *alt;
            }
        }
    }
    return asRead;
}

struct Row {
    const char* usfm;    // the verse's text
    const char* usx;     // what the USX holds (a part of it)
    const char* written; // what the fast writer writes (a part of it); null: the verse as it stands
};

void checkRows(const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        SCOPED_TRACE(r.usfm);
        const std::string text = book(r.usfm);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find(r.usx), std::string::npos) << usx;
        const std::string written = throughEveryWriter(text);
        EXPECT_NE(written.find(r.written ? r.written : r.usfm), std::string::npos) << written;
    }
}

} // namespace

// A marker the reader does not know keeps the text it was given: a span
// stays a span, a closing marker with nothing to close stays one; a bare
// value of a marker without a default attribute is written back bare (and
// reported); a plain marker ends a note's span, a "+" marker nests.
TEST(EveryWriter, UnknownAndNewerMarkersKeepTheText)
{
    checkRows({
        {"John wore \\zcloth camel hair|kind=\"wool\"\\zcloth* daily.",
         "<char style=\"zcloth\" kind=\"wool\">camel hair</char> daily.", nullptr},
        {"a \\zspan b \\+zin c\\+zin* d\\zspan* e", "<char style=\"zspan\">b <char style=\"zin\">c</char> d</char> e",
         nullptr},
        {"a \\zq \\w word|lemma=\"x\"\\w* \\zq* b",
         "<char style=\"zq\"><char style=\"w\" lemma=\"x\">word</char> </char>", "\\zq \\+w word|x\\+w* \\zq* b"},
        // attributes after a span nested in it are the unknown marker's
        {"\\zcloth camel \\+w hair\\+w*|kind=\"wool\"\\zcloth* daily.",
         "<char style=\"zcloth\" kind=\"wool\">camel <char style=\"w\">hair</char></char>", nullptr},
        {"\\zcloth camel \\+nd hair\\+nd*|k\\zcloth* daily.",
         "<char style=\"zcloth\" _unknown_=\"k\">camel <char style=\"nd\">hair</char></char>", nullptr},
        {"a \\zq\\zq* b", "<char style=\"zq\" />", "a \\zq \\zq* b"},
        {"a \\zq |x=\"1\"\\zq* b", "<char style=\"zq\" x=\"1\" />", "a \\zq |x=\"1\"\\zq* b"},
        {"a \\zend* b", "<ms style=\"zend*\" />", nullptr},
        {"a \\zaln-s |x-occurrence=\"1\"\\*\\w word\\w*\\zaln-e\\* b", "<ms style=\"zaln-s\" x-occurrence=\"1\" />",
         "\\zaln-s|x-occurrence=\"1\"\\*\\w word\\w*\\zaln-e"},
        {"\\tl shalom|he\\tl* and", "<char style=\"tl\" _unknown_=\"he\">shalom</char>", nullptr},
        {"\\x - \\xo 1:4 \\em see also\\em*\\x*", "<char style=\"xo\">1:4 </char><char style=\"em\">see also</char>",
         nullptr},
        {"\\f + \\fr 1:3 \\ft see \\em also\\em* more\\f*",
         "<char style=\"ft\">see </char><char style=\"em\">also</char> more</note>", nullptr},
        {"\\f + \\fr 1:3 \\ft see \\+em also\\+em* more\\f*",
         "<char style=\"ft\">see <char style=\"em\">also</char> more</char>", nullptr},
        {"\\f + \\fr 1:3 \\ft a \\+fq b\\+fq* c\\f*", "<char style=\"ft\">a <char style=\"fq\">b</char> c</char>",
         nullptr},
    });
    // \ipc is an introduction paragraph, as the base style sheet has it.
    auto doc = USX::fromUsfmText("\\id GEN test\n\\ipc Centred\n\\c 1\n\\p \\v 1 a\n");
    EXPECT_TRUE(doc->errors->empty());
    EXPECT_NE(doc->outUsx().find("<para style=\"ipc\">Centred</para>"), std::string::npos);
    // The bare value of a known marker without a default attribute is
    // reported with its place; an unknown marker's is not reported twice.
    doc = USX::fromUsfmText(book("\\tl shalom|he\\tl* \\zq x|y\\zq*"));
    ASSERT_EQ(doc->errors->size(), 2u);
    EXPECT_EQ((*doc->errors)[0].message, "No default attribute for '\\tl': the bare value 'he' is kept as it stands");
    EXPECT_EQ((*doc->errors)[0].ref, "GEN 1:1");
    EXPECT_EQ((*doc->errors)[1].message.rfind("Unknown tag 'zq'", 0), 0u);
}

// A value the bare form would not read back (it holds "=", a quote or a
// line end, or begins or ends with a blank) is written with its name, by
// every marker that has a default attribute and in milestones.
TEST(EveryWriter, DefaultAttributeValuesThatWouldNotReadBackBareAreNamed)
{
    checkRows({
        {"The \\w love|lemma=\"a=b c\"\\w* of", "lemma=\"a=b c\"", nullptr},
        {"\\rb 漢字|gloss=\"kan=ji\"\\rb* x", "gloss=\"kan=ji\"", nullptr},
        {"\\w q|lemma=\"x=\\\"y\\\"\"\\w* x", "lemma=\"x=&quot;y&quot;\"", nullptr},
        {"\\jmp here|href=\"a=b\"\\jmp* x", "href=\"a=b\"", nullptr},
        {"\\k Lord|key=\"k=1\"\\k* x", "key=\"k=1\"", nullptr},
        {"\\w a|lemma=\" lead\"\\w* x", "lemma=\" lead\"", nullptr},
        {"\\w a|lemma=\"trail \"\\w* x", "lemma=\"trail \"", nullptr},
        {"\\w a|lemma=\"bar | and \\\\ back\"\\w* x", "lemma=\"bar | and \\ back\"", "\\w a|bar \\| and \\\\ back\\w*"},
        {"\\w a|lemma=\"\\\\u0041\"\\w* x", "lemma=\"\\u0041\"", "\\w a|\\\\u0041\\w*"},
        {"\\w a|lemma=\"plain\"\\w* x", "lemma=\"plain\"", "\\w a|plain\\w*"},
        {"\\xt Gen 1|\"\\xt* x", "href=\"&quot;\"", "\\xt Gen 1|href=\"\\\"\"\\xt*"},
        {"\\qt-s |who=\"a=b\"\\*x\\qt-e\\* y", "who=\"a=b\"", "\\qt-s|who=\"a=b\"\\*"},
        {"\\zaln-s |x-lemma=\"a=b\"\\*\\w x\\w*\\zaln-e\\* y", "x-lemma=\"a=b\"", "\\zaln-s|x-lemma=\"a=b\"\\*"},
        {"\\k-s |key=\"a=b\"\\*word\\k-e\\* y", "key=\"a=b\"", "\\k-s|key=\"a=b\"\\*"},
        {"\\f + \\fr 1:1 \\ft see \\xt Gen 1|href=\"GEN 1:1=x\"\\xt*\\f* x", "href=\"GEN 1:1=x\"",
         "Gen 1|href=\"GEN 1:1=x\""},
    });
    // A line end in a value stays in it (the reader says it is unusual).
    auto doc = USX::fromUsfmText(book("\\w le|lemma=\"line\n  end\"\\w* x"));
    EXPECT_NE(doc->outUsx().find("lemma=\"line&#10;  end\""), std::string::npos) << doc->outUsx();
    throughEveryWriter(book("\\w le|lemma=\"line\n  end\"\\w* x"));
    // From USX: the value the reader would split is named.
    auto fromUsx = USX::fromUsx("<usx version=\"3.0\"><book style=\"id\" code=\"GEN\"/><para style=\"p\">"
                                "<char style=\"w\" lemma=\"x=&quot;y&quot;\">word1</char></para></usx>");
    EXPECT_NE(fromUsx->outUsfm().find("\\w word1|lemma=\"x=\\\"y\\\"\"\\w*"), std::string::npos) << fromUsx->outUsfm();
}

// USJ keeps a line end between inline elements, as USX does: the words on
// either side of it stay apart.
TEST(EveryWriter, LineEndAfterAMilestoneSeparatesWordsInUsj)
{
    const char* rows[] = {
        "He \\w said|x-a=\"1\"\\w*\\qt-e\\*\n\\w the|lemma=\"b\"\\w* word",
        "\\zaln-s |x-occurrence=\"1\"\\*\\w servant\\w*\\zaln-e\\*\n\\zaln-s |x-occurrence=\"1\"\\*\\w "
        "of\\w*\\zaln-e\\* God",
        "\\k-s |key=\"k\"\\*\\w a\\w*\\k-e\\*\n\\w b\\w*",
        "\\w a\\w*\\ts\\*\n\\w b\\w*",
        "\\w a\\w*\n\\w b\\w*",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const std::string text = book(row);
        throughEveryWriter(text);
        auto doc = USX::fromUsfmText(text);
        auto viaUsj = USX::fromUsjText(doc->outUsjText());
        const std::string plain = viaUsj->gettext({parseRef("GEN 1:1")});
        EXPECT_EQ(plain.find("saidthe"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("servantof"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("ab"), std::string::npos) << plain;
    }
}

// An empty value is a value: written with its name, through every writer.
TEST(EveryWriter, EmptyAttributeValuesSurvive)
{
    checkRows({
        {"\\w empty|lemma=\"\"\\w* x", "<char style=\"w\" lemma=\"\">empty</char>", nullptr},
        {"\\w e|lemma=\"\" strong=\"H1\"\\w* x", "lemma=\"\" strong=\"H1\"", nullptr},
        {"\\rb x|gloss=\"\"\\rb* y", "gloss=\"\"", nullptr},
        {"\\jmp a|href=\"\"\\jmp* y", "href=\"\"", nullptr},
        {"\\qt-s |who=\"\"\\*a\\qt-e\\* y", "who=\"\"", "\\qt-s|who=\"\"\\*"},
        {"\\zaln-s |x-lemma=\"\"\\*\\w a\\w*\\zaln-e\\* y", "x-lemma=\"\"", "\\zaln-s|x-lemma=\"\"\\*"},
        {"\\k-s |key=\"\"\\*a\\k-e\\* y", "key=\"\"", "\\k-s|key=\"\"\\*"},
    });
}

// At 3.1 a linked xt that says more than its target (a title, an id, a
// target other than its reference's) keeps its attributes; one that says
// only its target becomes the bare reference.
TEST(EveryWriter, XtAttributesSurviveAt31)
{
    struct Case {
        const char* xt;
        const char* canonical; // what the canonical 3.1 USX holds
    } cases[] = {
        {"\\xt Gen 1|link-href=\"GEN 1:1\" link-title=\"Gen 1\"\\xt*",
         "<char style=\"xt\" link-href=\"GEN 1:1\" link-title=\"Gen 1\"><ref loc=\"GEN 1:1\" gen=\"true\">"},
        {"\\xt Ex 2|href=\"EXO 2:1\" link-id=\"a1\"\\xt*", "link-id=\"a1\""},
        {"\\xt Gen 3|GEN 3:1\\xt*", "<ref loc=\"GEN 3:1\">Gen 3</ref>"},
        {"\\xt Gen 3|link-href=\"GEN 3:1\"\\xt*", "<ref loc=\"GEN 3:1\">Gen 3</ref>"},
    };
    for (const auto& c : cases) {
        for (const std::string& where :
             {std::string("See ") + c.xt + " x", std::string("n\\x - \\xo 1:2 ") + c.xt + "\\x* x"}) {
            SCOPED_TRACE(where);
            const std::string text = "\\id GEN t\n\\usfm 3.1\n\\c 1\n\\p\n\\v 1 " + where + "\n";
            throughEveryWriter(text);
            auto doc = USX::fromUsfmText(text);
            doc->canonicalise();
            EXPECT_NE(doc->copy()->outUsx().find(c.canonical), std::string::npos) << doc->copy()->outUsx();
        }
    }
}

// A marker out of place is read for what it says and reported (a strict
// reader refuses it); a USX or USJ element that USFM cannot hold where it
// stands is refused with its place.
TEST(EveryWriter, MisplacedMarkersAreReported)
{
    struct Case {
        const char* usfm;
        const char* ref; // as far as read
        const char* says;
        const char* usx; // what the tree holds
    } cases[] = {
        {"\\id GEN t\n\\ide UTF-8\n\\usfm 3.1\n\\c 1\n\\p \\v 1 a\n", "GEN",
         "'\\usfm' after '\\ide' belongs right after the book line", "<usx version=\"3.1\">"},
        {"\\id GEN t\n\\h Genesis\n\\usfm 3.0\n\\c 1\n\\p \\v 1 a\n", "GEN", "'\\usfm' after '\\h'",
         "<usx version=\"3.0\">"},
        {"\\id GEN t\n\\c 1\n\\p \\v 1 a \\tc1 x \\tc2 y\n\\p b\n", "GEN 1:1",
         "Table cell '\\tc1' outside a table row: a row begins here",
         "<row style=\"tr\"><cell style=\"tc1\" align=\"start\">x </cell><cell style=\"tc2\" align=\"start\">y</cell>"},
        {"\\id GEN t\n\\c 1\n\\tc1 x\n", "GEN 1", "Table cell '\\tc1' outside a table row",
         "<table><row style=\"tr\">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usfm);
        auto doc = USX::fromUsfmText(c.usfm);
        ASSERT_EQ(doc->errors->size(), 1u);
        EXPECT_EQ((*doc->errors)[0].message.find(c.says), 0u) << (*doc->errors)[0].message;
        EXPECT_NE(doc->outUsx().find(c.usx), std::string::npos) << doc->outUsx();
        throughEveryWriter(c.usfm);
        ReadOptions strict;
        strict.strict = true;
        try {
            USX::fromUsfmText(c.usfm, strict);
            ADD_FAILURE() << "read";
        } catch (const UsfmError& e) {
            // The reference as far as read, the message and the place.
            EXPECT_EQ(std::string(e.what()).find(std::string(c.ref) + ": " + c.says), 0u) << e.what();
        }
    }
    // The version travels to what is written.
    EXPECT_NE(USX::fromUsfmText(cases[0].usfm)->outUsfm().find("\\id GEN t\n\n\\usfm 3.1\n"), std::string::npos);
}

// A division's title is text as it stands on its line: "//" and quotes in
// it stay, through every writer.
TEST(EveryWriter, DivisionTitlesKeepTheirText)
{
    for (const std::string title : {"Tit//le", "Title \"quoted\"", "a // b \"", "Title"}) {
        SCOPED_TRACE(title);
        const std::string usfm = "\\id FRT x\n\\usfm 3.1\n\\periph " + title + "|id=\"title\"\n\\mt1 T\n";
        auto doc = USX::fromUsfmText(usfm);
        const ParentElement* periph = doc->getroot()->child(1);
        ASSERT_TRUE(periph && periph->tag == "periph") << doc->outUsx();
        EXPECT_EQ(periph->get("alt"), title);
        EXPECT_EQ(periph->get("id"), "title");
        throughEveryWriter(usfm);
    }
}

// A text without a book line keeps its version, where the reading depends
// on it: \u001Da is a marker before 3.2, a code point escape from it. The
// version is the \usfm line's own; text on the lines after it is text, and
// is written where it reads back as such.
TEST(EveryWriter, VersionWithoutABookLine)
{
    const struct {
        const char* usfm;
        const char* version; // as read
        const char* start;   // of what the fast writer writes
    } cases[] = {
        {"\\usfm 2.2\n\\c 1\n\\p a \\u001Da\\* b\n", "2.2", "\\usfm 2.2\n"},
        {"\\zq\\usfm 3.2\n\\c 1\n\\p \\w a\\w*\\u000Da\n", "3.2", "\\usfm 3.2\n"},
        {"\\zq\\usfm 3.1.2\n\\c 1\n\\p \\w a\\w*\\u00D0a\n", "3.1.2", "\\usfm 3.1.2\n"},
        {"GEN x\n\\usfm 2.2\n\\c 1\n\\p a\n", "2.2", "\\usfm 2.2\nGEN x\n"},
        {"\\usfm 2.2\nstray text\n\\c 1\n\\p a\n", "2.2", "\\usfm 2.2\nstray text\n"},
        {"\\id GEN x\n\\usfm 3.0\nstray text\n\\c 1\n\\p a\n", "3.0", "\\id GEN x\n\n\\usfm 3.0\nstray text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usfm);
        auto doc = USX::fromUsfmText(c.usfm);
        EXPECT_EQ(doc->getroot()->get("version"), c.version);
        const std::string out = doc->outUsfm();
        EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
        auto again = USX::fromUsfmText(out);
        EXPECT_EQ(treeDifference(*doc->xml, *again->xml), "") << out;
        EXPECT_EQ(again->outUsfm(), out);
        EXPECT_EQ(again->getroot()->get("version"), c.version);
    }
    // A version line the reader reads in part is written as it stands, and
    // read again as it was: "3m.2" is 3, where \u000D is no escape.
    auto part = USX::fromUsfmText("\\usfm 3m.2\n\\c 1\n\\p \\w a\\w*\\u000Da\n");
    const std::string out = part->outUsfm();
    EXPECT_EQ(out.rfind("\\usfm 3m.2\n", 0), 0u) << out;
    EXPECT_EQ(treeDifference(*part->xml, *USX::fromUsfmText(out)->xml), "") << out;
    EXPECT_EQ(USX::fromUsfmText(out)->getroot()->get("version"), "3m.2");
}

// The blanks between a verse number and its text are its separator, however
// many there are: a verse's text that begins with blanks or a line end reads
// back from USFM as the same tree. Blanks elsewhere still count.
TEST(EveryWriter, BlanksBeforeAVersesTextAreItsSeparator)
{
    for (const char* body : {"x<verse style=\"v\" number=\"1\"/> by God", "<verse style=\"v\" number=\"1\"/>  two",
                             "<verse style=\"v\" number=\"1\"/>\na <char style=\"w\">b</char> c",
                             "<verse style=\"v\" number=\"1\"/>a<verse style=\"v\" number=\"2\"/> b."}) {
        SCOPED_TRACE(body);
        auto doc = USX::fromUsx(std::string("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter "
                                            "style=\"c\" number=\"1\"/><para style=\"p\">") +
                                body + "</para><para style=\"q2\">z</para></usx>");
        ASSERT_TRUE(doc);
        for (const std::string& usfm : {doc->outUsfm(), *doc->outUsfmAlt(*grammar()->doc)}) {
            EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(usfm)->xml), "") << usfm;
            EXPECT_EQ(treeDifference(*doc->xml, *readThroughGrammar(usfm)->xml), "") << usfm;
        }
        EXPECT_EQ(USX::fromUsfmText(doc->outUsfm())->outUsfm(), doc->outUsfm());
    }
    auto a = USX::fromUsx("<usx version=\"3.1\"><para style=\"p\">a <char style=\"w\">b</char> c</para></usx>");
    auto b = USX::fromUsx("<usx version=\"3.1\"><para style=\"p\">a <char style=\"w\">b</char>c</para></usx>");
    EXPECT_NE(treeDifference(*a->xml, *b->xml), "");
}

// Code-point escapes are read from 3.2 and in a book without a version line
// (or with one that cannot be read); after \usfm 3.0 or 3.1 they are
// markers. A carriage return read so is written as its escape where the
// USFM written reads escapes, so it survives every writer.
TEST(EveryWriter, CodePointEscapesFollowTheVersion)
{
    const struct {
        const char* head;
        const char* verse;
        const char* usx;
    } rows[] = {
        {"", "a \\u000D b", "a &#13; b"},
        {"", "a\\u000Da", "a&#13;a"},
        {"", "caf\\u00E9 \\U0001F600", "caf\u00e9 \U0001F600"},
        {"\\usfm x\n", "a \\u000D b caf\\u00E9", "a &#13; b caf\u00e9"},
        {"\\usfm 3.0\n", "caf\\u00E9 x", "style=\"u00E9\""},
        {"\\usfm 3.1\n", "a\\u000Da", "style=\"u000Da\""},
    };
    for (const auto& r : rows) {
        const std::string text = std::string("\\id GEN test\n") + r.head + "\\c 1\n\\p\n\\v 1 " + r.verse + "\n";
        SCOPED_TRACE(text);
        auto doc = USX::fromUsfmText(text);
        const std::string usx = doc->outUsx();
        EXPECT_NE(usx.find(r.usx), std::string::npos) << usx;
        throughEveryWriter(text);
    }
    // A versionless book's carriage return: the second round is the first.
    const std::string book = "\\id GEN test\n\\c 1\n\\p\n\\v 1 a \\u000D b\n";
    auto doc = USX::fromUsfmText(book);
    EXPECT_EQ(doc->getroot()->get("version"), "3.0");
    const std::string once = doc->outUsfm();
    EXPECT_NE(once.find("a \\u000D b"), std::string::npos) << once;
    EXPECT_EQ(USX::fromUsfmText(once)->outUsfm(), once);
    // From 3.2 they are the characters they name, those the model reads
    // otherwise (a backslash, a tilde that ends a paragraph) too.
    const struct {
        const char* verse;
        const char* usx;
    } v32[] = {
        {"a\\u000Db caf\\u00E9", "a&#13;b caf\u00e9"},
        {"a\\u007E", "a~</para>"},
        {"a\\u005C\\u007Eb\\u007E", "a\\~b~</para>"},
        {"a\\u005C\\u005Cb \\w c|x=\"\\u005C\"\\w*", "a\\\\b <char style=\"w\" x=\"\\\">c</char>"},
        {"a\\u002F\\u002Fb\\u007C", "a//b|</para>"},
    };
    for (const auto& c : v32) {
        const std::string text = std::string("\\id GEN test\n\\usfm 3.2\n\\c 1\n\\p\n\\v 1 ") + c.verse + "\n";
        SCOPED_TRACE(text);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find(c.usx), std::string::npos) << usx;
        throughEveryWriter(text);
    }
}

// Malformed USX or USJ (an element without its marker, one USFM has no form
// for, a cell outside a row) is refused with its place, never written as
// stray text.
TEST(EveryWriter, MalformedUsxIsRefusedWithItsPlace)
{
    struct Case {
        const char* usx;
        const char* usj;
        const char* says;
    } cases[] = {
        {"<char>x</char>", R"({"type":"char","content":["x"]})", "char without a style"},
        {"<char style=\"\">x</char>", R"({"type":"char","marker":"bd","content":[{"type":"char","content":[]}]})",
         "char without a style"},
        {"<note caller=\"+\">n</note>", R"({"type":"note","caller":"+","content":["n"]})", "note without a style"},
        {"<ms/>", R"({"type":"ms"})", "ms without a style"},
        {"<unknownthing>y</unknownthing>", R"({"type":"unknownthing","content":["y"]})",
         "element 'unknownthing' has no USFM form"},
        {"<cell style=\"tc1\">x</cell>", R"({"type":"table:cell","marker":"tc1","content":["x"]})",
         "cell outside a table row"},
        {"<row style=\"tr\"/>", R"({"type":"table:row","marker":"tr"})", "row outside a table"},
        {"<note style=\"f\">n</note>", R"({"type":"note","marker":"f","content":["n"]})", "note without a caller"},
        {"<book style=\"i^\" code=\"EXO\"/>", R"({"type":"book","marker":"i^","code":"EXO"})",
         "book style 'i^' cannot be written in USFM: a book line is \\id"},
        {"<ref style=\"v\" loc=\"GEN 1:1\">x</ref>", R"({"type":"ref","marker":"v","loc":"GEN 1:1","content":["x"]})",
         "ref style 'v' cannot be written in USFM: a reference is \\ref"},
        {"<book style=\"id\" code=\"GEN\">a\nb</book>",
         R"({"type":"book","marker":"id","code":"GEN","content":["a\nb"]})", "the book line ends at its line end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usx);
        const std::string usx = std::string("<usx version=\"3.0\"><book style=\"id\" code=\"GEN\">t</book>\n") +
                                "<para style=\"p\">a </para>" + c.usx + "</usx>";
        try {
            parsexml(usx, ParentElement::factory(), unwritableValue);
            ADD_FAILURE() << "read";
        } catch (const XmlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("line 2, column 26"), std::string::npos) << e.what();
        }
        const std::string usj = std::string(R"({"type":"USJ","version":"3.0","content":[)") +
                                R"({"type":"book","marker":"id","code":"GEN","content":["t"]},)" +
                                R"({"type":"chapter","marker":"c","number":"1"},)" + c.usj + "]}";
        try {
            USX::fromUsjText(usj);
            ADD_FAILURE() << "read";
        } catch (const UsjError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("after GEN 1"), std::string::npos) << e.what();
        }
    }
    // An empty style names no marker: a verse would be written "\ 2", and
    // USJ cannot carry it.
    for (const char* el : {"<verse number=\"2\" style=\"\"/>", "<chapter number=\"2\" style=\"\"/>",
                           "<ref loc=\"GEN 1:1\" style=\"\">x</ref>"}) {
        SCOPED_TRACE(el);
        try {
            parsexml(std::string("<usx version=\"3.0\"><book style=\"id\" code=\"GEN\">t</book>\n") + el + "</usx>",
                     ParentElement::factory(), unwritableValue);
            ADD_FAILURE() << "read";
        } catch (const XmlError& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "with an empty style cannot be written in USFM: it names no marker: line 2, column 1"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A tilde in text is a tilde (a bare one in USFM is a no-break space): the
// writers escape it, and the readers read the escape back, at the end of a
// paragraph too.
TEST(EveryWriter, TildesInTextStayTildes)
{
    auto doc = USX::fromUsx("<usx version=\"3.0\"><book style=\"id\" code=\"GEN\"/><para style=\"p\">a~b "
                            "<char style=\"w\">c~</char> d~</para></usx>");
    ASSERT_TRUE(doc);
    const std::string usfm = doc->outUsfm();
    EXPECT_NE(usfm.find("\\p a\\~b \\w c\\~\\w* d\\~"), std::string::npos) << usfm;
    EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(usfm)->xml), "");
    const std::optional<std::string> alt = doc->outUsfmAlt(*grammar()->doc);
    ASSERT_TRUE(alt);
    EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(*alt)->xml), "") << *alt;
    ReadOptions ro;
    ro.altparser = true;
    ro.altgrammar = grammar();
    EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(*alt, ro)->xml), "") << *alt;
    // A bare tilde ending a paragraph is still a no-break space.
    EXPECT_NE(USX::fromUsfmText("\\id GEN\n\\p a~\n")->outUsx().find("a\u00A0</para>"), std::string::npos);
}

// A bar right after a closing marker, where no span is open, is text: it
// gives the paragraph no attribute (which USFM before 3.2 cannot write). In
// an open span it still begins the span's attributes.
TEST(EveryWriter, BarAfterAClosingMarkerOutsideASpanIsText)
{
    const char* asText[] = {
        "\\w w\\w*|b",
        "\\w w\\w* |b c",
        "a \\+w w\\+w*|b",
        "\\zaln-s |x-occurrence=\"1\"\\*\\+w w\\+w*|b\\zaln-e\\* c",
        "\\k-s |key=\"k\"\\*\\w w\\w*|lemma=\"x\"\\k-e\\* c",
        "a\\f + \\fr 1:1 \\ft n\\f*|b",
        "a \\qt-s\\* b \\+w w\\+w*|c\\qt-e\\*",
    };
    for (const char* version : {"3.0", "3.1", "3.2"}) {
        for (const char* verse : asText) {
            SCOPED_TRACE(std::string(version) + ": " + verse);
            const std::string text =
                std::string("\\id GEN t\n\\usfm ") + version + "\n\\c 1\n\\p\n\\v 1 " + verse + "\n";
            auto doc = USX::fromUsfmText(text);
            const std::string usx = doc->outUsx();
            EXPECT_NE(usx.find("<para style=\"p\">"), std::string::npos) << usx;
            EXPECT_EQ(usx.find("_unknown_"), std::string::npos) << usx;
            EXPECT_NE(doc->gettext({parseRef("GEN 1:1")}).find("|"), std::string::npos) << usx;
            throughEveryWriter(text);
        }
    }
    checkRows({
        {"\\bd a \\+w w\\+w*|b\\bd* c", "<char style=\"bd\" _unknown_=\"b\">", nullptr},
        {"\\zq a \\+w w\\+w*|b\\zq* c", "<char style=\"zq\" _unknown_=\"b\">", nullptr},
        {"\\zq a \\+w w\\+w* x|b\\zq* c", "<char style=\"zq\" _unknown_=\"b\">", nullptr},
    });
}

// Every column's cell marker is a cell, as the grammar has it (a table may
// have more than twelve columns), through every writer and both readers.
TEST(EveryWriter, CellsOfAnyColumnAreCells)
{
    for (const std::string cell : {"th0", "tc0", "th13", "tc20", "tcr10", "thr12", "tcc15", "th01"}) {
        SCOPED_TRACE(cell);
        const std::string text =
            "\\id GEN t\n\\c 1\n\\tr \\th1 a \\" + cell + " b\n\\tr \\tc1 c \\" + cell + " d\n\\p \\v 1 x\n";
        auto doc = USX::fromUsfmText(text);
        EXPECT_TRUE(doc->errors->empty()) << doc->errors->front().message;
        EXPECT_NE(doc->outUsx().find("<cell style=\"" + cell + "\""), std::string::npos) << doc->outUsx();
        throughEveryWriter(text);
        // From USX, through the grammar-driven writer.
        const char* align = cell[2] == 'r' ? "end" : cell[2] == 'c' ? "center" : "start";
        auto fromUsx = USX::fromUsx("<usx version=\"3.0\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" "
                                    "number=\"1\"/><table><row style=\"tr\"><cell style=\"" +
                                    cell + "\" align=\"" + align + "\">b</cell></row></table></usx>");
        ASSERT_TRUE(fromUsx);
        const std::optional<std::string> alt = fromUsx->outUsfmAlt(*grammar()->doc);
        ASSERT_TRUE(alt);
        EXPECT_EQ(treeDifference(*fromUsx->xml, *USX::fromUsfmText(*alt)->xml), "") << *alt;
    }
}

// The root's attributes travel through USJ, its marker too; a document
// whose root is not usx is refused with its place, as USJ cannot say so.
TEST(EveryWriter, RootAttributesSurviveUsj)
{
    auto doc = USX::fromUsx("<usx version=\"3.0\" style=\"id\" code=\"GEN\"><book style=\"id\" code=\"GEN\">t</book>"
                            "</usx>");
    ASSERT_TRUE(doc);
    auto back = USX::fromUsjText(doc->outUsjText());
    EXPECT_EQ(treeDifference(*doc->xml, *back->xml), "") << doc->outUsjText();
    EXPECT_EQ(back->getroot()->get("style"), "id");
    for (const char* root : {"<book style=\"id\" code=\"GEN\">t</book>", "<para style=\"p\">a</para>"}) {
        SCOPED_TRACE(root);
        try {
            parsexml(std::string("<?xml version=\"1.0\"?>\n") + root, ParentElement::factory(), unwritableValue);
            ADD_FAILURE() << "read";
        } catch (const XmlError& e) {
            EXPECT_NE(std::string(e.what()).find("line 2, column 1"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("root"), std::string::npos) << e.what();
        }
    }
}

// A USX book as the editing application writes it (chapter and verse ends
// marked) is written without a blank line at each chapter's end, so the
// USFM written from it is the USFM written again after a round.
TEST(EveryWriter, ChapterEndsWriteNoBlankLines)
{
    for (const char* block : {"<para style=\"p\">b</para>",
                              "<table><row style=\"tr\"><cell style=\"tc1\" "
                              "align=\"start\">b</cell></row></table>",
                              "<sidebar style=\"esb\"><para style=\"p\">b</para></sidebar>"}) {
        for (const char* version : {"3.0", "3.1", "3.2"}) {
            SCOPED_TRACE(std::string(version) + ": " + block);
            auto doc = USX::fromUsx(std::string("<usx version=\"") + version +
                                    "\">\n  <book code=\"GEN\" style=\"id\">t</book>\n"
                                    "  <chapter number=\"1\" style=\"c\" sid=\"GEN 1\" />\n  <para style=\"p\">\n"
                                    "    <verse number=\"1\" style=\"v\" sid=\"GEN 1:1\" />a<verse eid=\"GEN 1:1\" />"
                                    "</para>\n  <chapter eid=\"GEN 1\" />\n"
                                    "  <chapter number=\"2\" style=\"c\" sid=\"GEN 2\" />\n  " +
                                    block + "\n  <chapter eid=\"GEN 2\" />\n</usx>");
            ASSERT_TRUE(doc);
            const std::string usfm = doc->outUsfm();
            EXPECT_EQ(usfm.find("\n\n\\c", usfm.find("\\c 1")), std::string::npos) << usfm;
            EXPECT_NE(usfm.substr(usfm.size() - 2), "\n\n") << usfm;
            EXPECT_EQ(USX::fromUsfmText(usfm)->outUsfm(), usfm);
        }
    }
}

// The canonical form gathers what stands in a note outside the note's own
// spans into them without moving text: a plain span before the first of
// them keeps its place, and nothing goes into a milestone.
TEST(EveryWriter, CanonicalNotesKeepTheirTextInOrder)
{
    struct Case {
        const char* note;
        const char* words[3]; // in the order they stand
    } cases[] = {
        {"\\f + \\w word\\w* \\ft rest\\f*", {"word", "rest", nullptr}},
        {"\\x - \\w one\\w*\\xt Gen 1\\x*", {"one", "Gen 1", nullptr}},
        {"\\f + \\bd B\\bd* \\fr 1:1 \\ft t \\bd C\\bd* more\\f*", {"B", "1:1", "C"}},
        {"\\f\\zp\\zp\\f*", {nullptr, nullptr, nullptr}},
        {"\\f + \\zp\\* a \\zq\\* \\ft b\\f*", {"a", "b", nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const std::string text = book(std::string("a") + c.note + " b");
        auto doc = USX::fromUsfmText(text);
        doc->canonicalise();
        const std::string usx = doc->copy()->outUsx();
        std::size_t at = 0;
        for (const char* w : c.words) {
            if (!w)
                break;
            const std::size_t found = usx.find(w, at);
            EXPECT_NE(found, std::string::npos) << w << " in order in " << usx;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_EQ(usx.find("<ms style=\"zp\"><"), std::string::npos) << usx;
        throughEveryWriter(text);
    }
}

// A published chapter number away from its chapter is a paragraph of its
// own: it ends the paragraph and the spans open, whose attributes stay
// theirs through every writer.
TEST(EveryWriter, PublishedChapterNumberAwayFromItsChapterIsAParagraph)
{
    for (const char* body : {"\\p \\bd b|x=\"t\" \\cp 1\n\\p c\n", "\\p \\fq b|id=\"t\" \\cp 1\n\\p c\n",
                             "\\p a\n\\cp B\n\\p c\n", "\\p \\w a|lemma=\"l\"\\w* \\k b \\cp 2\n"}) {
        SCOPED_TRACE(body);
        const std::string text = std::string("\\id GEN x\n\\c 1\n") + body;
        auto doc = USX::fromUsfmText(text);
        const std::string usx = doc->outUsx();
        EXPECT_NE(usx.find("</para>\n  <para style=\"cp\">"), std::string::npos) << usx;
        throughEveryWriter(text);
    }
}

// An optional break right after a chapter or verse number stands after the
// number, as text there does (a chapter's in a paragraph of its own): a
// milestone holds nothing.
TEST(EveryWriter, BreakAfterANumberStandsAfterIt)
{
    const struct {
        const char* body;
        const char* usx;
    } cases[] = {
        {"\\p\n\\v 3 //x\n", "<verse style=\"v\" number=\"3\" /><optbreak />x</para>"},
        {"\\p\n\\v 3a ///.//x\n", "<verse style=\"v\" number=\"3a\" /><optbreak />/.<optbreak />x</para>"},
        {"\\c 2 //x\n", "<chapter style=\"c\" number=\"2\" />\n  <para style=\"p\"><optbreak />x</para>"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("\\id GEN t\n\\c 1\n") + c.body;
        SCOPED_TRACE(text);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find(c.usx), std::string::npos) << usx;
        throughEveryWriter(text);
    }
}

// A run of slashes in text stays text through both USFM writers and both
// readers: no two of them are read back as an optional break, nor a slash
// that ends a text with the break written after it.
TEST(EveryWriter, SlashRunsStayText)
{
    for (const std::string text :
         {"a///b c", "a/////b c", "///x c", "x/// c", "a//b c", "a /<optbreak/>b", "a/<optbreak/><optbreak/>b",
          "a //<optbreak/>b", "a ////<optbreak/><optbreak/>/b", "a<optbreak/>/b",
          "a <char style=\"w\">/</char><optbreak/>b", "a <char style=\"w\">b/<optbreak/></char> c"}) {
        SCOPED_TRACE(text);
        auto doc = USX::fromUsx("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" "
                                "number=\"1\"/><para style=\"p\"><verse style=\"v\" number=\"1\"/>" +
                                text + "</para></usx>");
        ASSERT_TRUE(doc);
        const std::optional<std::string> alt = doc->outUsfmAlt(*grammar()->doc);
        ASSERT_TRUE(alt);
        ReadOptions ro;
        ro.altparser = true;
        ro.altgrammar = grammar();
        for (const std::string& usfm : {doc->outUsfm(), *alt}) {
            EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(usfm)->xml), "") << usfm;
            EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(usfm, ro)->xml), "") << usfm;
        }
    }
}

// The verse a paragraph continues, holding a quote, a tilde, a bar, a
// backslash or two slashes, is written so that both readers read it back.
TEST(EveryWriter, ContinuedVerseValuesReadBack)
{
    for (const char* vid : {"GEN &apos;:2", "GEN 1~2", "GEN 1//2", "GEN 1|2", "GEN 1\\2", "GEN &quot;1"}) {
        SCOPED_TRACE(vid);
        auto doc = USX::fromUsx(std::string("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter "
                                            "style=\"c\" number=\"1\"/><para style=\"p\" vid=\"") +
                                vid + "\">a</para></usx>");
        ASSERT_TRUE(doc);
        const std::optional<std::string> alt = doc->outUsfmAlt(*grammar()->doc);
        ASSERT_TRUE(alt);
        EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(*alt)->xml), "") << *alt;
        try {
            EXPECT_EQ(treeDifference(*doc->xml, *readThroughGrammar(*alt)->xml), "") << *alt;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the grammar's reader refuses its writer's USFM: " << e.what() << "\n" << *alt;
        }
    }
}

// A milestone of the user's own whose values hold escapes (a backslash, a
// bar, a quote, a tilde, two slashes) is read by the grammar as by the fast
// reader, and so is what the grammar-driven writer writes of it.
TEST(EveryWriter, UserMilestoneValuesWithEscapesReadThroughBothReaders)
{
    for (const char* verse : {"\\zaln-s |x-content=\"a\\\\b\"\\*\\w a\\w*\\zaln-e\\* b",
                              "\\zaln-s |x-content=\"a\\|b\" x-occurrence=\"1\"\\*\\w a\\w*\\zaln-e\\* b",
                              "\\zaln-s |x-content=\"a\\\"b\"\\*\\w a\\w*\\zaln-e\\* b",
                              "\\zaln-s |x-content=\"a~b\"\\*\\w a\\w*\\zaln-e\\* b",
                              "\\zaln-s |x-content=\"a//b/\"\\*\\w a\\w*\\zaln-e\\* b", "\\zms |a\\\\b\\* x"}) {
        for (const char* version : {"", "\\usfm 3.2\n"}) {
            const std::string text = std::string("\\id GEN t\n") + version + "\\c 1\n\\p\n\\v 1 " + verse + "\n";
            SCOPED_TRACE(text);
            try {
                EXPECT_EQ(treeDifference(*USX::fromUsfmText(text)->xml, *readThroughGrammar(text)->xml), "");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the grammar refuses it: " << e.what();
            }
            throughEveryWriter(text);
        }
    }
}

// The attributes a chapter, verse, note or book carries in its marker (a
// number, a caller, a code) are the user's own on any other element, and
// are written as attributes.
TEST(EveryWriter, NumbersCallersAndCodesOfOtherElementsSurvive)
{
    checkRows({
        {"\\w a|lemma=\"l\" number=\"4\"\\w* b", "lemma=\"l\" number=\"4\"", nullptr},
        {"\\ref x|loc=\"GEN 1:1\" number=\"4\"\\ref* b", "number=\"4\"", nullptr},
        {"\\w a|caller=\"+\" code=\"GEN\"\\w* b", "caller=\"+\" code=\"GEN\"", nullptr},
        {"a\\zms |number=\"2\" code=\"x\"\\* b", "number=\"2\" code=\"x\"", "\\zms|number=\"2\" code=\"x\"\\*"},
    });
}

// On a span, a milestone, a figure, a reference or a link every attribute is
// the user's: one named as a derived attribute elsewhere ("title", "status",
// "version", "vid", "closed") or as a USJ object's own key ("marker",
// "content") is written by every writer and keeps the marker.
TEST(EveryWriter, AttributesNamedLikeDerivedOnesOrUsjKeysSurvive)
{
    checkRows({
        {"\\w a|title=\"t\"\\w* b", "<char style=\"w\" title=\"t\">", nullptr},
        {"\\w a|lemma=\"l\" status=\"s\" version=\"v\"\\w* b", "status=\"s\" version=\"v\"", nullptr},
        {"\\w a|lemma=\"l\" vid=\"GEN 1:1\" closed=\"false\"\\w* b", "vid=\"GEN 1:1\" closed=\"false\"", nullptr},
        {"\\w a|lemma=\"l\" marker=\"x\"\\w* b", "<char style=\"w\" lemma=\"l\" marker=\"x\">", nullptr},
        {"\\w a|content=\"c\" type=\"t\"\\w* b", "content=\"c\" type=\"t\"", nullptr},
        {"a\\zaln-s |x-occurrence=\"1\" title=\"t\" marker=\"m\"\\*\\w a\\w*\\zaln-e\\* b", "title=\"t\" marker=\"m\"",
         "\\zaln-s|x-occurrence=\"1\" title=\"t\" marker=\"m\"\\*"},
        {"\\fig cap|src=\"a.jpg\" title=\"t\" content=\"c\"\\fig* b", "title=\"t\" content=\"c\"",
         "\\fig cap|title=\"t\" content=\"c\" src=\"a.jpg\"\\fig*"},
        {"\\ref r|loc=\"GEN 1:1\" status=\"s\" marker=\"m\"\\ref* b", "status=\"s\" marker=\"m\"", nullptr},
        {"a\\f + \\ft n \\+w w|title=\"t\" vid=\"x\"\\+w*\\f* b", "title=\"t\" vid=\"x\"", nullptr},
    });
}

// An attribute named "style" would change the marker the book has, and a
// reference marked generated would lose its marker: such an attribute is left
// out and reported, with its place, and the marker stays.
TEST(EveryWriter, AttributesThatWouldChangeTheMarkerAreReported)
{
    struct Case {
        const char* verse;
        const char* usx;  // what the tree holds
        const char* usfm; // what the fast writer writes
        const char* says = "Attribute 'style' of '\\";
    } cases[] = {
        {"\\w a|lemma=\"l\" style=\"bd\"\\w* b", "<char style=\"w\" lemma=\"l\">a</char>", "\\w a|l\\w* b"},
        {"\\w a|style=\"x\"\\w* b", "<char style=\"w\">a</char>", "\\w a\\w* b"},
        {"a\\qt-s |who=\"x\" style=\"p\"\\*\\w a\\w*\\qt-e\\* b", "<ms style=\"qt-s\" who=\"x\" />", "\\qt-s|x\\*"},
        {"\\fig c|style=\"esb\" src=\"a.jpg\"\\fig* b", "<figure style=\"fig\" file=\"a.jpg\">c</figure>",
         "\\fig c|src=\"a.jpg\"\\fig*"},
        {"a\\f + \\ft n \\+w w|style=\"ft\"\\+w*\\f* b", "<char style=\"w\">w</char>", "\\+w w\\+w*"},
        {"\\ref r|loc=\"GEN 1:1\" gen=\"true\"\\ref* b", "<ref loc=\"GEN 1:1\">r</ref>", "\\ref r|GEN 1:1\\ref* b",
         "Attribute 'gen=\"true\"' of '\\ref'"},
        {"\\ref r|gen=\"True\" loc=\"GEN 1:1\"\\ref* b", "<ref loc=\"GEN 1:1\">r</ref>", "\\ref r|GEN 1:1\\ref* b",
         "Attribute 'gen=\"True\"'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verse);
        auto doc = USX::fromUsfmText(book(c.verse));
        ASSERT_EQ(doc->errors->size(), 1u);
        EXPECT_EQ((*doc->errors)[0].message.find(c.says), 0u) << (*doc->errors)[0].message;
        EXPECT_EQ((*doc->errors)[0].ref, "GEN 1:1");
        EXPECT_NE(doc->outUsx().find(c.usx), std::string::npos) << doc->outUsx();
        EXPECT_NE(doc->outUsfm().find(c.usfm), std::string::npos) << doc->outUsfm();
    }
    // The validating reader, which fails instead of reporting, refuses such a
    // reference with its place.
    for (const char* verse :
         {"\\ref r|loc=\"GEN 1:1\" gen=\"true\"\\ref* b", "a \\ref r|gen=\"TRUE\" loc=\"GEN 1:1\"\\ref*"}) {
        SCOPED_TRACE(verse);
        try {
            readThroughGrammar(book(verse));
            ADD_FAILURE() << "read";
        } catch (const validating::NoParseError& e) {
            EXPECT_NE(std::string(e.what()).find("of '\\ref' cannot be kept"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("(line 4, column "), std::string::npos) << e.what();
        }
    }
    try {
        USX::fromUsjText(R"({"type":"USJ","version":"3.0","content":[{"type":"book","marker":"id","code":"GEN"},)"
                         R"({"type":"para","marker":"p","content":[{"type":"char","marker":"w","style":"bd"}]}]})");
        ADD_FAILURE() << "read";
    } catch (const UsjError& e) {
        EXPECT_NE(std::string(e.what()).find("USJ key 'style' of an element would replace its marker (after GEN"),
                  std::string::npos)
            << e.what();
    }
}

// Before 3.2 a paragraph or a note has no attribute list in USFM: one read is
// kept and reported, since the USFM written at that version cannot carry it.
TEST(EveryWriter, ParagraphAttributesBefore32AreReported)
{
    const struct {
        const char* body;
        const char* usx;
    } cases[] = {
        {"\\p|x=\"t\" \\v 1 a", "<para style=\"p\" x=\"t\">"},
        {"\\p|x \\v 1 a", "<para style=\"p\" _unknown_=\"x \">"},
        {"\\p \\v 1 a\\f|x=\"t\" + \\ft n\\f* b", "<note style=\"f\" caller=\"+\" x=\"t\">"},
    };
    for (const auto& c : cases)
        for (const char* version : {"", "\\usfm 3.1\n", "\\usfm 3.2\n"}) {
            const std::string text = std::string("\\id GEN t\n") + version + "\\c 1\n" + c.body + "\n";
            SCOPED_TRACE(text);
            auto doc = USX::fromUsfmText(text);
            EXPECT_NE(doc->outUsx().find(c.usx), std::string::npos) << doc->outUsx();
            bool said = false;
            for (const auto& p : *doc->errors)
                said = said || p.message.find("need USFM 3.2") != std::string::npos;
            EXPECT_EQ(said, std::string(version).find("3.2") == std::string::npos);
        }
    throughEveryWriter("\\id GEN t\n\\usfm 3.2\n\\c 1\n\\p|x=\"t\" \\v 1 a\n");
}

// The escapes the writers put into values written as marker text (a
// category, an alternative or published number, a caller) read back as the
// characters they stand for, through the fast reader and the grammar's own:
// both read the same tree, and what the grammar-driven writer writes of it.
TEST(EveryWriter, EscapedMarkerValuesReadThroughBothReaders)
{
    const struct {
        const char* body;  // after the chapter line
        const char* value; // the attribute as the USX holds it
    } cases[] = {
        {"\\esb \\cat x\\|y\\cat*\n\\p a\n\\esbe\n", "category=\"x|y\""},
        {"\\esb \\cat x\\\\y\\cat*\n\\p a\n\\esbe\n", "category=\"x\\y\""},
        {"\\esb \\cat x\\~y\\cat*\n\\p a\n\\esbe\n", "category=\"x~y\""},
        {"\\p \\v 1 a\\f + \\cat x\\|y\\\\z\\~w\\cat* \\ft n\\f* b\n", "category=\"x|y\\z~w\""},
        {"\\p \\v 1 a\\f a\\|b \\ft n\\f* b\n", "caller=\"a|b\""},
        {"\\p \\v 1 a\\f \\\\ \\ft n\\f* b\n", "caller=\"\\\""},
        {"\\p \\v 1 \\vp 1\\|a\\vp* b\n", "pubnumber=\"1|a\""},
        {"\\p \\v 1 \\vp \\\\1\\\\\\vp* b\n", "pubnumber=\"\\1\\\""},
        {"\\p \\v 1 \\va 1\\|2\\va* b\n", "altnumber=\"1|2\""},
        {"\\p \\v 1 \\va 1\\~2\\va* \\vp 1\\|a\\vp* b\n", "altnumber=\"1~2\" pubnumber=\"1|a\""},
        {"\\cp A\\|B\n\\p \\v 1 b\n", "pubnumber=\"A|B\""},
        {"\\ca 2\\|3\\ca*\n\\p \\v 1 b\n", "altnumber=\"2|3\""},
        // two slashes, an optional break in text, stay in the value
        {"\\ca 2\\//3\\ca*\n\\p \\v 1 b\n", "altnumber=\"2//3\""},
        {"\\cp A\\//\\/B\n\\p \\v 1 b\n", "pubnumber=\"A///B\""},
        {"\\p \\v 1 \\va 1\\//2\\va* \\vp 1\\//a\\vp* b\n", "altnumber=\"1//2\" pubnumber=\"1//a\""},
        {"\\esb \\cat x\\//y\\cat*\n\\p a\n\\esbe\n", "category=\"x//y\""},
        {"\\p \\v 1 a\\f a\\//b \\ft n\\f* b\n", "caller=\"a//b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = std::string("\\id GEN t\n\\c 1") + (c.body[1] == 'c' ? " " : "\n") + c.body;
        auto fast = USX::fromUsfmText(text);
        const std::string usx = fast->outUsx();
        EXPECT_NE(usx.find(c.value), std::string::npos) << usx;
        EXPECT_EQ(treeDifference(*fast->xml, *readThroughGrammar(text)->xml), "");
        const std::optional<std::string> written = fast->outUsfmAlt(*grammar()->doc);
        ASSERT_TRUE(written);
        EXPECT_EQ(treeDifference(*fast->xml, *readThroughGrammar(*written)->xml), "") << *written;
        EXPECT_EQ(treeDifference(*fast->xml, *USX::fromUsfmText(*written)->xml), "") << *written;
        throughEveryWriter(text);
    }
}

// A link's target, and any value, holding what would end a bare value or
// start a named one ("=", quotes, a bar, a backslash, a tilde, blanks at
// either end, two slashes) reads back whole from every writer, at every
// version: the grammar-driven writer writes a target bare only where it
// reads back so.
TEST(EveryWriter, LinkTargetsAndValuesWithSeparatorsReadBack)
{
    const char* verses[] = {
        "See \\ref 2 Samuel 15:13|2SA 15:13=29\\ref* now.",
        "\\ref x|loc=\"a|b\"\\ref* \\ref y|loc=\"a\\\\b\"\\ref* \\ref z|loc=\"a~b\"\\ref*",
        "\\ref x|loc=\"say \\\"a\\\"\"\\ref* \\ref y|loc=\"it's\"\\ref* \\ref z|loc=\" GEN 1:1 \"\\ref*",
        "\\ref x|loc=\"GEN 1:1//2\"\\ref* \\ref y|GEN 1:1\\ref*",
        "\\jmp here|link-href=\"a=b\" link-title=\"t|u\\\\v\"\\jmp* x",
        "\\xt Gen 1|link-href=\"GEN 1:1=2\" link-id=\"a'b\"\\xt* x",
        "\\w w|lemma=\"a//b\" x-morph=\"c=d\"\\w* \\w v|strong=\"H1|H2\"\\w*",
        "\\fig cap|src=\"a=b.jpg\" size=\"col\" ref=\"1:1=2\"\\fig* x",
    };
    for (const char* version : {"", "\\usfm 3.1\n", "\\usfm 3.2\n"}) {
        for (const char* verse : verses) {
            SCOPED_TRACE(std::string(version) + verse);
            std::string text = book(verse);
            text.insert(text.find('\n') + 1, version);
            throughEveryWriter(text);
        }
    }
    // From USX, the target the grammar-driven writer cannot write bare is
    // named, and the grammar's reader reads it.
    auto doc = USX::fromUsx("<usx version=\"3.0\"><book style=\"id\" code=\"2SA\"/><chapter style=\"c\" "
                            "number=\"1\"/><para style=\"p\"><verse style=\"v\" number=\"1\"/>See <ref "
                            "loc=\"2SA 15:13=29\">2 Samuel 15:13</ref> now.</para></usx>");
    ASSERT_TRUE(doc);
    const std::optional<std::string> alt = doc->outUsfmAlt(*grammar()->doc);
    ASSERT_TRUE(alt);
    EXPECT_NE(alt->find("\\ref 2 Samuel 15:13|loc=\"2SA 15:13=29\"\\ref*"), std::string::npos) << *alt;
    EXPECT_EQ(treeDifference(*doc->xml, *readThroughGrammar(*alt)->xml), "") << *alt;
}

// From 3.2 a chapter's, verse's or note's attributes stand before its
// number or caller in USFM; read back, the number and caller stand where
// they did, so that USX and USJ written from it are the same to the byte.
TEST(EveryWriter, NumbersAndCallersKeepTheirPlaceAfterAttributesAt32)
{
    auto doc = USX::fromUsx("<usx version=\"3.2\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" "
                            "number=\"1\" altnumber=\"2\" pubnumber=\"A\" sid=\"GEN 1\"/><para style=\"p\"><verse "
                            "style=\"v\" number=\"1\" pubnumber=\"1a\"/>a<note style=\"f\" caller=\"+\" "
                            "category=\"c\"><char style=\"ft\">n</char></note></para></usx>");
    ASSERT_TRUE(doc);
    const std::string usfm = doc->outUsfm();
    EXPECT_NE(usfm.find("\\v|pubnumber=\"1a\"| 1"), std::string::npos) << usfm;
    auto back = USX::fromUsfmText(usfm);
    EXPECT_EQ(back->outUsx(), doc->outUsx()) << usfm;
    EXPECT_EQ(back->outUsjText(), doc->outUsjText()) << usfm;
}

// A verse's or chapter's end followed by text: USJ keeps no ends, so the
// text stands with the text before it, in USJ as in what is read back, and
// a second round writes the same USJ.
TEST(EveryWriter, TextAfterAVerseEndKeepsItsPlaceThroughUsj)
{
    const struct {
        const char* content; // of a paragraph after verse 1's start
        const char* usx;     // of the paragraph read back from USJ
    } cases[] = {
        {"a<verse eid=\"GEN 1:1\"/>b", "/>ab</para>"},
        {"a <char style=\"w\">w</char><verse eid=\"GEN 1:1\"/> b", "</char> b</para>"},
        {"a<verse eid=\"GEN 1:1\"/>b<verse style=\"v\" number=\"2\"/>c<verse eid=\"GEN 1:2\"/>",
         "/>ab<verse style=\"v\" number=\"2\" />c</para>"},
        {"a<verse eid=\"GEN 1:1\"/>b<verse eid=\"GEN 1:1\"/>c", "/>abc</para>"},
        {"<note style=\"f\" caller=\"+\"><char style=\"ft\">n</char></note><verse eid=\"GEN 1:1\"/>d",
         "</note>d</para>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto doc = USX::fromUsx(std::string("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter "
                                            "style=\"c\" number=\"1\"/><para style=\"p\"><verse style=\"v\" "
                                            "number=\"1\"/>") +
                                c.content + "</para><chapter eid=\"GEN 1\"/>x</usx>");
        ASSERT_TRUE(doc);
        const std::string usj = doc->outUsjText();
        EXPECT_EQ(usj, usjText(usxtousj(*doc->xml))); // the streamed and the built writer agree
        auto back = USX::fromUsjText(usj);
        EXPECT_EQ(treeDifference(*doc->xml, *back->xml), "") << usj;
        EXPECT_EQ(back->outUsjText(), usj);
        EXPECT_NE(back->outUsx().find(c.usx), std::string::npos) << back->outUsx();
        EXPECT_NE(back->outUsx().find("</para>x</usx>"), std::string::npos) << back->outUsx();
    }
}

// The blank after a milestone closed with "\*" is text, also at a verse's
// start; the blank after a verse number and after its own markers (\va,
// \vp) separates it from its text. Both readers read the same.
TEST(EveryWriter, BlanksAfterMarkersAtAVerseStartReadAlikeInBothReaders)
{
    const struct {
        const char* verse;
        const char* tail; // what follows the verse number's element in the USX
    } cases[] = {
        {"\\qt-s\\* a", "<ms style=\"qt-s\" /> a"},
        {"\\qt-s |who=\"x\"\\* a", "<ms style=\"qt-s\" who=\"x\" /> a"},
        {"\\qt-s\\*a", "<ms style=\"qt-s\" />a"},
        {"\\qt-s\\* \\qt-e\\* a", "<ms style=\"qt-s\" /> <ms style=\"qt-e\" /> a"},
        {"\\w \\w* a", "<char style=\"w\" /> a"},
        {"\\va 2\\va* a", "altnumber=\"2\" />a"},
        {"\\vp 1b\\vp* a", "pubnumber=\"1b\" />a"},
        {"\\va 2\\va* \\vp 1b\\vp*   a", "altnumber=\"2\" pubnumber=\"1b\" />a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verse);
        const std::string text = book(c.verse);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find(c.tail), std::string::npos) << usx;
        EXPECT_EQ(readThroughGrammar(text)->outUsx(), usx);
        throughEveryWriter(text);
    }
}

// A bare value on a milestone's end names the start it ends (eid) in both
// readers.
TEST(EveryWriter, BareValueOfAMilestoneEndIsItsEidInBothReaders)
{
    for (const char* verse : {"\\qt-s |sid=\"q1\" who=\"x\"\\*a\\qt-e |q1\\* b", "\\qt-s |x\\*a\\qt-e |q1\\* b",
                              "\\ts-s |sid=\"t1\"\\*a\\ts-e |t1\\* b"}) {
        SCOPED_TRACE(verse);
        const std::string text = book(verse);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find("-e\" eid=\""), std::string::npos) << usx;
        EXPECT_EQ(readThroughGrammar(text)->outUsx(), usx);
        throughEveryWriter(text);
    }
}

// Attribute names with "." or ":", or letters beyond ASCII (as the grammar
// allows), are names in USFM too; a name USFM cannot carry is refused with its name and place,
// not written as a value. Slashes in the book line, which the reader takes as it
// stands, come back as they were.
TEST(EveryWriter, AttributeNamesAndBookLineSlashesReadBack)
{
    for (const char* verse : {"\\ref John 1|loc:=\"JHN 1:1\"\\ref*", "\\w a|x.y=\"1\" lemma=\"b\"\\w*",
                              "\\zaln-s |x-morph:a=\"1\"\\*\\w a\\w*\\zaln-e\\*",
                              "\\w a|l\xC3\xB3"
                              "c=\"1\" _\xC3\xA9=\"2\"\\w*",
                              "\\w a|\xCE\xBB\xC2\xB7"
                              "b=\"1\"\\w*"}) {
        SCOPED_TRACE(verse);
        const std::string text = book(verse);
        auto doc = USX::fromUsfmText(text);
        EXPECT_EQ(doc->outUsx().find("_unknown_"), std::string::npos) << doc->outUsx();
        EXPECT_EQ(doc->outUsx().find("=\"loc:"), std::string::npos) << doc->outUsx();
        throughEveryWriter(text);
    }
    // A name USX cannot carry (a sign, an invalid byte read as U+FFFD) is no
    // name: what stands there stays in the text, and the USX written reads.
    for (const char* verse : {"\\w a|x\xC3\x97y=\"1\"\\w* b", "\\w a|lemm\xA3\xA3=\"c\" strong=\"H1\"\\w* b"}) {
        SCOPED_TRACE(verse);
        const std::string text = book(verse);
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NO_THROW(parsexml(usx)) << usx;
        throughEveryWriter(text);
    }
    for (const char* name : {":a", ":"}) {
        SCOPED_TRACE(name);
        try {
            parsexml(std::string("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" "
                                 "number=\"1\"/><para style=\"p\"><verse style=\"v\" number=\"1\"/>\n<char "
                                 "style=\"w\" ") +
                         name + "=\"v\">a</char></para></usx>",
                     ParentElement::factory(), unwritableValue);
            ADD_FAILURE() << "read";
        } catch (const XmlError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
    for (const char* title : {"//T// those", "a/b", "a///b"}) {
        SCOPED_TRACE(title);
        auto doc = USX::fromUsx(std::string("<usx version=\"3.1\"><book style=\"id\" code=\"GEN\">") + title +
                                "</book></usx>");
        ASSERT_TRUE(doc);
        for (const std::string& usfm : {doc->outUsfm(), *doc->outUsfmAlt(*grammar()->doc)}) {
            EXPECT_EQ(treeDifference(*doc->xml, *USX::fromUsfmText(usfm)->xml), "") << usfm;
            EXPECT_EQ(treeDifference(*doc->xml, *readThroughGrammar(usfm)->xml), "") << usfm;
        }
    }
}

// The value of \cp, \ca, \vp and \va runs to the next marker, line ends
// and blanks inside it kept, and may be empty: both readers read it so, and
// what a chapter's published number leaves open ends at the next verse.
TEST(EveryWriter, AttributeMarkerValuesEndAtTheNextMarkerInBothReaders)
{
    const struct {
        const char* chapter; // what follows "\c 1"
        const char* usx;
    } cases[] = {
        {"\n\\cp A\nB\n\\p\n", "<chapter style=\"c\" number=\"1\" pubnumber=\"A&#10;B\" />"},
        {"\n\\cp A\r\nB \n\\p\n", "<chapter style=\"c\" number=\"1\" pubnumber=\"A&#10;B\" />"},
        {"\n\\cp\nA\n\\p\n", "<chapter style=\"c\" number=\"1\" pubnumber=\"A\" />"},
        {"\n\\cp A\n\n\\p\n", "<chapter style=\"c\" number=\"1\" pubnumber=\"A\" />"},
        {"\n\\cp\n\\p\n", "<chapter style=\"c\" number=\"1\" pubnumber=\"\" />"},
        {" \\ca 1 2\\ca*\n\\p\n", "<chapter style=\"c\" number=\"1\" altnumber=\"1 2\" />"},
        {"\n\\p\n\\v 1 \\va\n3\\va*\\vp\n4\n\\vp* a\n", "altnumber=\"3\" pubnumber=\"4\" />a"},
        {"\n\\p\n\\v 1 \\vp 1\nb\\vp* a\n", "pubnumber=\"1&#10;b\" />a"},
        {"\n\\p\n\\v 1 \\va \\va* \\vp \\vp* a\n", "altnumber=\"\" pubnumber=\"\" />a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chapter);
        const std::string text = std::string("\\id GEN t\n\\c 1") + c.chapter + "\\v 2 b\n";
        const std::string usx = USX::fromUsfmText(text)->outUsx();
        EXPECT_NE(usx.find(c.usx), std::string::npos) << usx;
        try {
            EXPECT_EQ(readThroughGrammar(text)->outUsx(), usx);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the grammar's reader refuses it: " << e.what();
        }
        throughEveryWriter(text);
    }
}

// \vp (and \cp) is the published number of the verse (chapter) before it
// when only that verse's other attribute markers, open or closed, or a bare
// \vid stand between, and the verse has none yet: what the writer writes
// right after a verse reads back as the verse's. A second one is a span (a
// paragraph) of its own, and a verse after a chapter's published number
// stands in a paragraph.
TEST(EveryWriter, PublishedNumberBelongsToTheNumberBeforeIt)
{
    const struct {
        const char* chapter; // what follows "\c 1"
        const char* usx;
    } cases[] = {
        {"\n\\p \\v 2 \\va 2\\va* \\vid|\\vp 2b\\vp*  b\n", "altnumber=\"2\" pubnumber=\"2b\" />b"},
        {"\n\\p \\v 2 \\va 1\\|2^va* \\vp 1\\|a\\vp* a\n", "altnumber=\"1|2^va*\" pubnumber=\"1|a\" />a"},
        {"\n\\p \\v 2 \\vid|\\vp 2b\\vp* b\n", "number=\"2\" pubnumber=\"2b\" />b"},
        {"\n\\p \\v 2 \\vp A\\vp* \\vp B\\vp* b\n", "pubnumber=\"A\" /><char style=\"vp\">B</char> b"},
        {"\n\\cp A\n\\cp B\n\\p \\v 2 b\n", "pubnumber=\"A\" />\n  <para style=\"cp\">B</para>"},
        {" \\ca 2\n\\cp A\n\\p \\v 2 b\n", "altnumber=\"2\" pubnumber=\"A\" />\n  <para style=\"p\">"},
        {"\n\\cp A\n\\v 2 b\n", "pubnumber=\"A\" />\n  <para style=\"p\"><verse style=\"v\" number=\"2\" />b"},
        {" \\ca 2\\ca*\n\\cp A\n\\v 2 b\n",
         "pubnumber=\"A\" />\n  <para style=\"p\"><verse style=\"v\" number=\"2\" />b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chapter);
        const std::string text = std::string("\\id GEN t\n\\c 1") + c.chapter;
        auto doc = USX::fromUsfmText(text);
        const std::string usx = doc->outUsx();
        EXPECT_NE(usx.find(c.usx), std::string::npos) << usx;
        auto again = USX::fromUsfmText(doc->outUsfm());
        EXPECT_EQ(treeDifference(*doc->xml, *again->xml), "") << doc->outUsfm();
    }
}

// A bare value of a span that has no default attribute, in a note or out of
// one, is read by the grammar as the ordinary reader reads it, and the tree
// it reads fits the grammar.
TEST(EveryWriter, BareValuesOfSpansWithoutADefaultFitTheGrammar)
{
    for (const char* verse :
         {"a\\f + \\ft Forms of a co|enant\\ft .\\f* b", "a\\f + \\fq a|enant\\fq*\\f* b",
          "a\\x - \\xo 1:1|v\\xo*\\x* b", "\\tl shalom|he\\tl* b", "\\tl shalom|_unknown_=\"h e\"\\tl* b"}) {
        SCOPED_TRACE(verse);
        const std::string text = book(verse);
        std::unique_ptr<USX> alt;
        try {
            alt = readThroughGrammar(text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the grammar's reader refuses it: " << e.what();
            continue;
        }
        EXPECT_NE(alt->outUsx().find("_unknown_=\""), std::string::npos) << alt->outUsx();
        const auto fits = validating::validateTree(*alt->xml, *grammar()->doc);
        EXPECT_TRUE(fits.ok) << fits.report();
        throughEveryWriter(text);
    }
    // Namespace declarations are no content only on the root: a paragraph's
    // attribute whose name merely begins so is one USFM 3.1 cannot carry.
    for (const auto& [root, para, fits] :
         {std::tuple{"xmlns:x=\"u\"", "", true}, std::tuple{"", " xmlnsx=\"u\"", false},
          std::tuple{"", " xmlns:x=\"u\"", false}}) {
        SCOPED_TRACE(std::string(root) + para);
        auto doc =
            USX::fromUsx(std::string("<usx version=\"3.1\" ") + root +
                         "><book style=\"id\" code=\"GEN\">t</book><para style=\"p\"" + para + ">a</para></usx>");
        ASSERT_TRUE(doc);
        EXPECT_EQ(validating::validateTree(*doc->xml, *grammar()->doc).ok, fits);
    }
}

// The root's version comes back as it was written through USFM, USX and
// USJ: the version line carries its text as it stands (the reader keeps
// the text), and a USJ without one is the version the USJ writer writes.
TEST(EveryWriter, RootVersionSurvivesEveryWriter)
{
    const struct {
        const char* usj; // the root's version member, or empty
        const char* version;
        const char* line; // the version line written, or null: none
    } cases[] = {
        {"\"version\":\"3.1\",", "3.1", "\\usfm 3.1\n"},
        {"\"version\":\"3.0\",", "3.0", nullptr},
        {"\"version\":\"3.2\",", "3.2", "\\usfm 3.2\n"},
        {"\"version\":\"x\",", "x", "\\usfm x\n"},
        {"\"version\":\"3.1 beta\",", "3.1 beta", "\\usfm 3.1 beta\n"},
        {"\"version\":\"3.0.1\",", "3.0.1", "\\usfm 3.0.1\n"},
        {"\"version\":\"3.0 draft\",", "3.0 draft", "\\usfm 3.0 draft\n"},
        {"\"version\":\"3.1|b/c\",", "3.1|b/c", "\\usfm 3.1\\|b/c\n"},
        {"", "3.1", "\\usfm 3.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usj);
        auto doc = USX::fromUsjText(std::string("{\"type\":\"USJ\",") + c.usj +
                                    "\"content\":[{\"type\":\"book\",\"marker\":\"id\",\"code\":\"GEN\",\"content\":["
                                    "\"t\"]},{\"type\":\"chapter\",\"marker\":\"c\",\"number\":\"1\"},{\"type\":"
                                    "\"para\",\"marker\":\"p\",\"content\":[{\"type\":\"verse\",\"marker\":\"v\","
                                    "\"number\":\"1\"},\"a\"]}]}");
        EXPECT_EQ(doc->getroot()->get("version"), c.version);
        const std::string usfm = doc->outUsfm();
        if (c.line)
            EXPECT_NE(usfm.find(c.line), std::string::npos) << usfm;
        else
            EXPECT_EQ(usfm.find("\\usfm"), std::string::npos) << usfm;
        auto back = USX::fromUsfmText(usfm);
        EXPECT_EQ(back->getroot()->get("version"), c.version) << usfm;
        EXPECT_EQ(USX::fromUsjText(back->outUsjText())->getroot()->get("version"), c.version);
        EXPECT_EQ(USX::fromUsx(back->copy()->outUsx())->getroot()->get("version"), c.version);
        EXPECT_EQ(back->outUsfm(), usfm);
    }
}

// A carriage return in text is written as its code-point escape where the
// USFM written reads escapes (3.0 without a version line, from 3.2); at 3.1,
// whose version line makes escapes markers, USX and USJ holding one are
// refused with the place, never written as a line end.
TEST(EveryWriter, CarriageReturnsReadBackOrAreRefused)
{
    for (const char* version : {"3.0", "3.1", "3.1.2", "3.2", "3.10"}) {
        for (const char* text : {"a&#13;b", "a &#13;&#10;b", "<char style=\"bd\">x</char>&#13;"}) {
            const std::string usx = std::string("<usx version=\"") + version +
                                    "\"><book style=\"id\" code=\"GEN\">t</book><chapter style=\"c\" number=\"1\"/>"
                                    "<para style=\"p\"><verse style=\"v\" number=\"1\"/>" +
                                    text + "</para></usx>";
            SCOPED_TRACE(usx);
            const bool refused = std::string(version).rfind("3.1", 0) == 0 && std::string(version) != "3.10";
            std::unique_ptr<USX> doc;
            try {
                doc = std::make_unique<USX>(parsexml(usx, ParentElement::factory(), unwritableValue));
            } catch (const XmlError& e) {
                EXPECT_TRUE(refused) << e.what();
                EXPECT_NE(std::string(e.what()).find("carriage return"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
                continue;
            }
            ASSERT_TRUE(doc);
            EXPECT_FALSE(refused);
            const std::string usfm = doc->outUsfm();
            auto back = USX::fromUsfmText(usfm);
            EXPECT_EQ(treeDifference(*doc->xml, *back->xml), "") << usfm;
            // and USJ holding the same is refused alike
            if (!refused) {
                auto viaUsj = USX::fromUsjText(doc->outUsjText());
                EXPECT_EQ(treeDifference(*doc->xml, *viaUsj->xml), "");
            }
        }
    }
    EXPECT_THROW(USX::fromUsjText("{\"type\":\"USJ\",\"version\":\"3.1\",\"content\":[{\"type\":\"para\",\"marker\":"
                                  "\"p\",\"content\":[\"a\\rb\"]}]}"),
                 UsjError);
}

// A span in a cross-reference target that links (the reference generated
// from the link holds it) or in a \\ref is written "+", nested: written
// plain it would close the target.
TEST(EveryWriter, SpansInReferencesStayNested)
{
    for (const char* verse : {"a \\x - \\xo 1:2 \\xt Gen 1\\+w word\\+w*|href=\"GEN 1:1\"\\xt*\\x* b",
                              "a \\x - \\xt Gen 1 \\+bd c\\+bd*|link-href=\"GEN 1:1\" link-title=\"t\"\\xt*\\x* b",
                              "see \\ref this \\+it one\\+it*|GEN 2:1\\ref* b"}) {
        SCOPED_TRACE(verse);
        const std::string usfm = throughEveryWriter(book(verse));
        EXPECT_NE(usfm.find("\\+"), std::string::npos) << usfm;
    }
}

// A carriage return inside an attribute's quoted value (alone or before a
// line feed) is the value's own to both readers; outside the quotes it is a
// line end to both.
TEST(EveryWriter, CarriageReturnsInAttributeValuesReadAlikeByBothReaders)
{
    const char* const verses[] = {
        "\\w word|lemma=\"a\rb\"\\w* more",
        "\\w word|lemma=\"a\r\nb\" strong=\"H1\r\"\\w* more",
        "\\zaln-s |x-lemma=\"c\rd\" x-occurrence=\"1\"\\*two\\zaln-e\\* more",
        "\\w say \\| \"so\"\\w*\r\\w word|lemma=\"q\\\"\rr\"\\w*",
    };
    for (const char* verse : verses) {
        SCOPED_TRACE(verse);
        const std::string usfm = book(verse);
        auto fast = USX::fromUsfmText(usfm);
        auto alt = readThroughGrammar(usfm);
        ASSERT_TRUE(fast && alt);
        EXPECT_EQ(treeDifference(*fast->xml, *alt->xml), "");
    }
}

// Attributes after an attribute marker's value have no element to go to:
// they are reported and left out, never put on the root or the chapter
// where no writer writes them. A verse number read inside a note's target
// ends at the next target, which closes the one it stands in.
TEST(EveryWriter, StrayPiecesAfterNumbersAndAttributeMarkers)
{
    for (const char* text :
         {"\\id FRT x\n\\usfm|GEL 1:1*|x\\\n\\\n", "\\id GEN x\n\\c 1\n\\p \\v 1 \\vp|x=\"y\"\\vp* a\n",
          "\\id GEN x\n\\c 2\n\\cp|q\n\\p b\n"}) {
        SCOPED_TRACE(text);
        auto doc = USX::fromUsfmText(text);
        EXPECT_FALSE(doc->errors->empty());
        const std::string usx = doc->outUsx();
        EXPECT_EQ(usx.find("_unknown_"), std::string::npos) << usx;
        EXPECT_EQ(usx.find(" x=\""), std::string::npos) << usx;
        auto again = USX::fromUsfmText(doc->outUsfm());
        EXPECT_EQ(treeDifference(*doc->xml, *again->xml), "") << doc->outUsfm();
    }
    const std::string note = "\\id GEN x\n\\c 1\n\\p a\\x - \\xt \\v 2 \\xt n\\x* b\n";
    const std::string usx = USX::fromUsfmText(note)->outUsx();
    EXPECT_EQ(usx.find("<char style=\"xt\"><char"), std::string::npos) << usx;
    auto doc = USX::fromUsfmText(note);
    doc->canonicalise();
    auto again = USX::fromUsfmText(doc->outUsfm());
    EXPECT_EQ(treeDifference(*doc->xml, *again->xml), "") << doc->outUsfm();
}
