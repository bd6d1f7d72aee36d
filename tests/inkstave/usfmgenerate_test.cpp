/*
 * Checks the USFM text that usx2usfm produces from USX, mostly against exact strings, so blanks
 * and line ends count. The write helper parses an XML string, sets the grammar and returns the
 * writer's output. Where attributes must survive a round trip, the tests read USFM with
 * USX::fromUsfmText and write it again with outUsfm. Some tests set UsfmWriteOptions to change the
 * version, the escapes, the identifier lines or the emitter.
 */
#include "inkstave/usfmgenerate.h"
#include "inkstave/usx.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {
std::string write(const std::string& xml, const Grammar* g = &defaultGrammar(), UsfmWriteOptions o = {})
{
    auto root = parsexml(xml);
    // The g argument replaces any grammar already set in o, and a null one is passed on as it is.
    o.grammar = g;
    std::string out;
    usx2usfm(out, *root, o);
    return out;
}
} // namespace

TEST(UsfmWriter, BookLineAndVersion)
{
    const char* book = "<book style=\"id\" code=\"GEN\">Genesis </book>";
    EXPECT_EQ(write(std::string("<usx version=\"3.0\">") + book + "</usx>"), "\\id GEN Genesis\n\n");
    EXPECT_EQ(write(std::string("<usx version=\"3.1\">") + book + "</usx>"), "\\id GEN Genesis\n\n\\usfm 3.1\n");
    UsfmWriteOptions o;
    // The root states no version here. The 3.0 in the options still brings out a version line,
    // reading 3.1, although a root that says 3.0 itself brings out none.
    o.version = Version{3, 0};
    EXPECT_EQ(write(std::string("<usx>") + book + "</usx>", &defaultGrammar(), o), "\\id GEN Genesis\n\n\\usfm 3.1\n");
}

// The version decides where published numbers go: verse 1 with pubnumber 1a becomes
// \v|pubnumber="1a"| 1 in 3.2 but \v 1 \vp 1a\vp* in 3.1. A reference marked gen="true" leaves
// just its text, and a colspan of 2 on tc1 gives the range tc1-2.
TEST(UsfmWriter, Cases)
{
    struct Case {
        const char* xml;
        const char* usfm;
        // False passes a null grammar. The two note cases show the difference: with the grammar,
        // fr and ft stay open until \f* ends them; without it each gets its own end marker.
        bool grammar;
    } cases[] = {
        {"<usx version=\"3.1\"><chapter style=\"c\" number=\"1\"/><para style=\"p\"> <verse style=\"v\" number=\"1\"/>"
         "a\n</para><para style=\"q1\">b</para></usx>",
         "\\c 1\n\\p \\v 1 a\n\\q1 b\n", true},
        {"<usx><para style=\"p\">x<note style=\"f\" caller=\"+\"><char style=\"fr\">1:1 </char><char style=\"ft\">t"
         "</char></note> y</para></usx>",
         "\\p x\\f + \\fr 1:1 \\ft t\\f* y\n", true},
        {"<usx><para style=\"p\">x<note style=\"f\" caller=\"+\"><char style=\"fr\">1:1 </char><char style=\"ft\">t"
         "</char></note> y</para></usx>",
         "\\p x\\f + \\fr 1:1 \\fr*\\ft t\\ft*\\f* y\n", false},
        // a bare milestone is closed where its tail would run on into its
        // name (a blank there would be read back as part of the tail)
        {"<usx><para style=\"p\"><ms style=\"ts\"/>Text</para></usx>", "\\p \\ts\\*Text\n", false},
        {"<usx><para style=\"p\"><ms style=\"ts\"/> Text</para></usx>", "\\p \\ts Text\n", false},
        {"<usx><para style=\"p\"><ms style=\"ts\"/>Text</para></usx>", "\\p \\ts\\*Text\n", true},
        {"<usx><para style=\"p\">a\\b|c//d///e <char style=\"w\" lemma=\"x|y\">w</char></para></usx>",
         "\\p a\\\\b\\|c\\//d\\//\\/e \\w w|x\\|y\\w*\n", true},
        {"<usx><para style=\"p\"><ref loc=\"GEN 1:1\" gen=\"true\">Gen 1:1</ref> <ref loc=\"GEN 2:1\">Gen 2:1</ref>"
         "</para></usx>",
         "\\p Gen 1:1 \\ref Gen 2:1|GEN 2:1\\ref*\n", true},
        {"<usx version=\"3.2\"><para style=\"p\"><ref loc=\"GEN 2:1\">Gen 2:1</ref></para><periph alt=\"Title Page\" "
         "id=\"title\"><para style=\"p\">x</para></periph></usx>",
         "\\usfm 3.2\n\\p \\ref |loc=\"GEN 2:1\"|Gen 2:1\\ref*\n\\periph Title Page|id=\"title\"\n\\p x\n", true},
        {"<usx version=\"3.2\"><chapter style=\"c\" number=\"2\" sid=\"GEN 2\"/><para style=\"p\" vid=\"GEN 2:1\">"
         "<verse style=\"v\" number=\"1\" pubnumber=\"1a\"/>x</para></usx>",
         "\\usfm 3.2\n\\c|sid=\"GEN 2\"| 2\n\\p |vid=\"GEN 2:1\"|\\v|pubnumber=\"1a\"| 1 x\n", true},
        {"<usx version=\"3.1\"><chapter style=\"c\" number=\"2\" altnumber=\"3\" pubnumber=\"B\"/><para style=\"p\">"
         "<verse style=\"v\" number=\"1\" pubnumber=\"1a\"/>x</para></usx>",
         "\\c 2 \\ca 3\\ca* \\cp B\n\n\\p \\v 1 \\vp 1a\\vp* x\n", true},
        {"<usx><table><row style=\"tr\"><cell style=\"tc1\" colspan=\"2\" align=\"start\">a</cell></row></table>"
         "<sidebar style=\"esb\" category=\"x\"><para style=\"p\">s</para></sidebar></usx>",
         "\\tr \\tc1-2 a\n\\esb\n\\cat x\\cat*\\p s\n\n\n\\esbe\n", true},
        {"<usx><para style=\"p\"><figure style=\"fig\" file=\"a.jpg\" size=\"col\">cap</figure></para></usx>",
         "\\p \\fig cap|size=\"col\" src=\"a.jpg\"\\fig*\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write(c.xml, c.grammar ? &defaultGrammar() : nullptr), c.usfm) << c.xml;
}

TEST(UsfmWriter, VerseIdentifierLines)
{
    // The first paragraph has reached verse 12 when the second one, which carries the identifier
    // under test, begins.
    auto doc = [](const char* vid) {
        return std::string("<usx version=\"3.1\"><chapter style=\"c\" number=\"1\"/><para style=\"p\">"
                           "<verse style=\"v\" number=\"12\"/>a</para><para style=\"p\" vid=\"") +
               vid + "\">b</para></usx>";
    };
    // An identifier gets its line when it names the verse reached, 12, or the next, 13. Verses 11
    // and 14 and text that is no reference get none.
    EXPECT_EQ(write(doc("GEN 1:12")), "\\c 1\n\\p \\v 12 a\n\\vid|GEN 1:12\\*\n\\p b\n");
    EXPECT_EQ(write(doc("GEN 1:13")), "\\c 1\n\\p \\v 12 a\n\\vid|GEN 1:13\\*\n\\p b\n");
    EXPECT_EQ(write(doc("GEN 1:11")), "\\c 1\n\\p \\v 12 a\n\\p b\n");
    EXPECT_EQ(write(doc("GEN 1:14")), "\\c 1\n\\p \\v 12 a\n\\p b\n");
    EXPECT_EQ(write(doc("junk")), "\\c 1\n\\p \\v 12 a\n\\p b\n");
    UsfmWriteOptions o;
    o.forcevid = true;
    EXPECT_EQ(write(doc("GEN 1:14"), &defaultGrammar(), o), "\\c 1\n\\p \\v 12 a\n\\vid|GEN 1:14\\*\n\\p b\n");
    // The identifier line reads back into the paragraph's vid.
    auto again = USX::fromUsfmText(write(doc("GEN 1:13")));
    // Index 2 is the second paragraph, after the chapter and the first paragraph: the identifier
    // line adds no element of its own.
    EXPECT_EQ((*again->xml)[2].get("vid"), "GEN 1:13");
    // So does its h attribute, both ways.
    const std::string withH = "\\c 1\n\\p \\v 12 a\n\\vid|h=\"Mark\" ref=\"GEN 1:13\"\\*\n\\p b\n";
    auto h = USX::fromUsfmText(withH);
    EXPECT_EQ((*h->xml)[2].get("h"), "Mark");
    EXPECT_EQ(h->outUsfm(), withH);
    // An identifier with an h is written wherever it stands (before a
    // heading, away from the verse reached), so that the h is not lost.
    const std::string beforeHeading = "\\c 1\n\\p \\v 12 a\n\\vid|h=\"Mark\" ref=\"GEN 5:3\"\\*\n\\s1 Head\n";
    EXPECT_EQ(USX::fromUsfmText(beforeHeading)->outUsfm(), beforeHeading);
}

TEST(UsfmWriter, CodePointEscapesOnlyIn32Text)
{
    const std::string xml = "<usx version=\"3.2\"><para style=\"p\">a\u200Db<char style=\"w\" lemma=\"x\u200Dy\">"
                            "w</char></para></usx>";
    UsfmWriteOptions o;
    // The joiner U+200D in the text is written as an escape, while the one inside lemma stays as
    // it is.
    o.escapes = "\u200D";
    // (without a book line, the version line first: the escape reads as
    // one from 3.2 only)
    EXPECT_EQ(write(xml, &defaultGrammar(), o), "\\usfm 3.2\n\\p a\\u200Db\\w |lemma=\"x\u200Dy\"|w\\w*\n");
    const std::string v31 = "<usx version=\"3.1\"><para style=\"p\">a\u200Db</para></usx>";
    EXPECT_EQ(write(v31, &defaultGrammar(), o), "\\p a\u200Db\n");
}

TEST(UsfmWriter, UnknownElementRaisesWithItsTag)
{
    try {
        write("<usx><para style=\"p\"><blob/></para></usx>");
        // Without this, a write that accepts the element would pass the test silently.
        FAIL();
    } catch (const UsfmWriteError& e) {
        EXPECT_STREQ(e.what(), "blob");
    }
}

TEST(UsfmWriter, EmitterSubtypeWritesOpeningMarkers)
{
    // Adds the stretch value to the opening marker; an element without a style gets no marker at
    // all.
    struct Stretch : Emitter {
        using Emitter::Emitter;
        void tag(const ParentElement& el, std::string_view sep) override
        {
            const std::string* st = el.style();
            if (!st)
                return;
            std::string s = "\\" + *st;
            // The value must come before the separator, or the blank would end the marker at \p
            // and leave ^95 in the text.
            if (el.attrib.has("stretch"))
                s += "^" + el.get("stretch");
            (*this)(s + std::string(sep));
        }
    };
    UsfmWriteOptions o;
    o.emitter = [](std::string& out, const std::string& esc) { return std::make_unique<Stretch>(out, esc); };
    EXPECT_EQ(write("<usx><para style=\"p\" stretch=\"95\">a</para></usx>", &defaultGrammar(), o), "\\p^95 a\n");
}

TEST(UsfmWriter, LinkedNoteCharactersAreClosedToKeepTheirAttributes)
{
    // An xt inside a cross reference is left open, unless it carries
    // attributes: then it is closed after them, so the link survives.
    auto doc = USX::fromUsfmText("\\id GEN\n\\usfm 3.1\n\\c 1\n\\p \\v 1 a\\x - \\xo 1:1 \\xt Gen 2:3|href=\"GEN 2:3\""
                                 "\\x* b \\x - \\xo 1:2 \\xt Ex 1:1\\x*\n");
    const std::string usfm = doc->outUsfm(&defaultGrammar());
    // The attribute comes back as a bare value, without href=, so the search is for the short
    // form.
    EXPECT_NE(usfm.find("\\xt Gen 2:3|GEN 2:3\\xt*\\x*"), std::string::npos) << usfm;
    EXPECT_NE(usfm.find("\\xt Ex 1:1\\x*"), std::string::npos) << usfm;
    auto again = USX::fromUsfmText(usfm);
    // Comparing USX shows that the content survived even where the USFM is spelled differently
    // from the source.
    EXPECT_EQ(again->outUsx(), doc->outUsx());
}
