#include "inkstave/usfmgenerate.h"
#include "inkstave/usfmparser.h"
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {

struct Parsed {
    ElementPtr root;
    std::vector<Problem> errors;
    std::string ref;
    std::string xml() const
    {
        std::string s;
        serialise(s, *root);
        return s;
    }
};

Parsed parse(const std::string& text, bool strict = false)
{
    ParserOptions o;
    o.strict = strict;
    USFMParser p(text, o);
    Parsed r;
    r.root = p.parse();
    r.errors = p.errors;
    r.ref = p.cvref();
    return r;
}

std::string problems(const Parsed& p)
{
    std::string s;
    for (const auto& e : p.errors)
        s += e.message + " @" + e.pos.str() + " [" + e.ref + "]\n";
    return s;
}

} // namespace

TEST(UsfmParser, BuildsTheTreeOfABookAsWritten)
{
    auto p = parse("\\id GEN Genesis\n\\c 1\n\\p\n\\v 1 In the beginning\n\\v 2 And\n");
    EXPECT_EQ(p.xml(), "<usx version=\"3.0\"><book style=\"id\" code=\"GEN\">Genesis</book>"
                       "<chapter style=\"c\" number=\"1\" /><para style=\"p\"><verse style=\"v\" number=\"1\" />"
                       "In the beginning\n<verse style=\"v\" number=\"2\" />And\n</para></usx>");
    EXPECT_TRUE(p.errors.empty());
    EXPECT_EQ(p.ref, "GEN 1:2");
    // Source positions of elements and of their text.
    const ParentElement& para = (*p.root)[2];
    EXPECT_EQ(para.pos, Pos(2, 1));
    EXPECT_EQ(para[0].pos, Pos(3, 1));
    EXPECT_EQ(para[0].tailpos, TextPos(3, 5));
    EXPECT_EQ((*p.root)[0].textpos, TextPos(0, 8));
}

TEST(UsfmParser, StructureCases)
{
    struct Case {
        const char* usfm;
        const char* xml;
    } cases[] = {
        // implicit paragraphs after a chapter
        {"\\c 1\n\\v 1 text", "<usx version=\"3.0\"><chapter style=\"c\" number=\"1\" /><para style=\"p\">"
                              "<verse style=\"v\" number=\"1\" />text</para></usx>"},
        {"\\c 2 Text\n",
         "<usx version=\"3.0\"><chapter style=\"c\" number=\"2\" /><para style=\"p\">Text\n</para></usx>"},
        // published verse number
        {"\\p \\v 1 \\vp 1a\\vp* text", "<usx version=\"3.0\"><para style=\"p\"><verse style=\"v\" number=\"1\" "
                                        "pubnumber=\"1a\" />text</para></usx>"},
        // a footnote: the caller, fr keeps its blank, ft closed by the note's end
        {"\\p \\f + \\fr 1.2 \\ft note\\f*", "<usx version=\"3.0\"><para style=\"p\"><note style=\"f\" caller=\"+\">"
                                             "<char style=\"fr\">1.2 </char><char style=\"ft\">note</char></note>"
                                             "</para></usx>"},
        // one table of two rows, closed by a paragraph
        {"\\tr \\tc1 a\\tc2 b\n\\tr \\tc1 c\n\\p x",
         "<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tc1\">a</cell><cell style=\"tc2\">b\n</cell>"
         "</row><row style=\"tr\"><cell style=\"tc1\">c\n</cell></row></table><para style=\"p\">x</para></usx>"},
        // milestone with attributes closed by the bare end marker
        {"\\p \\qt-s |who=\"Pilate\"\\*said",
         "<usx version=\"3.0\"><para style=\"p\"><ms style=\"qt-s\" who=\"Pilate\" />"
         "said</para></usx>"},
        // nested character markers
        {"\\p \\bd a \\+nd x\\+nd*\\bd*", "<usx version=\"3.0\"><para style=\"p\"><char style=\"bd\">a <char "
                                          "style=\"nd\">x</char></char></para></usx>"},
        // default attribute of a word, named attributes, an optional break
        {"\\p \\w grace|gracious\\w* a//b", "<usx version=\"3.0\"><para style=\"p\"><char style=\"w\" "
                                            "lemma=\"gracious\">grace</char> a<optbreak />b</para></usx>"},
        // an empty book
        {"", "<usx version=\"3.0\" />"},
        // cross reference text link
        {"\\p \\x - \\xo 1:1 \\xt Gen 1:1\\x*", "<usx version=\"3.0\"><para style=\"p\"><note style=\"x\" "
                                                "caller=\"-\"><char style=\"xo\">1:1 </char><char style=\"xt\">Gen "
                                                "1:1</char></note></para></usx>"},
        // a note's span outside a note: a span in the paragraph, which stays open
        {"\\p a \\ft b\\ft* \\xq c\n\\v 2 d",
         "<usx version=\"3.0\"><para style=\"p\">a <char style=\"ft\">b</char> "
         "<char style=\"xq\">c\n<verse style=\"v\" number=\"2\" />d</char></para></usx>"},
        // without a \usfm line a remark is an ordinary paragraph
        {"\\rem note \\c 1\n\\p x", "<usx version=\"3.0\"><para style=\"rem\">note</para><chapter style=\"c\" "
                                    "number=\"1\" /><para style=\"p\">x</para></usx>"},
        // an unknown character marker closed by its name is a span, with its
        // own attributes
        {"\\p \\ta color|a-uk=\"colour\"\\ta* x",
         "<usx version=\"3.0\"><para style=\"p\"><char style=\"ta\" a-uk=\"colour\">color</char> x</para></usx>"},
        // a verse identifier hands on every attribute
        {"\\vid|h=\"Mark\" ref=\"MRK 4:26\"\\*\n\\p a",
         "<usx version=\"3.0\"><para style=\"p\" h=\"Mark\" vid=\"MRK 4:26\">a</para></usx>"},
        // a second book line ends the first book
        {"\\id GEN\n\\p a \\id EXO Exodus\n\\p b",
         "<usx version=\"3.0\"><book style=\"id\" code=\"GEN\" /><para style=\"p\">a</para><book style=\"id\" "
         "code=\"EXO\">Exodus</book><para style=\"p\">b</para></usx>"},
        // attribute values without quotes
        {"\\p \\w x |lemma=y strong=\"l\"\\w*", "<usx version=\"3.0\"><para style=\"p\"><char style=\"w\" "
                                                "lemma=\"y\" strong=\"l\">x </char></para></usx>"},
        // a published chapter number before the alternative one: both kept
        {"\\c 1\n\\cp A\n\\ca 2\\ca*\n\\p x", "<usx version=\"3.0\"><chapter style=\"c\" number=\"1\" pubnumber=\"A\" "
                                              "altnumber=\"2\" /><para style=\"p\">x</para></usx>"},
        // an empty value without quotes is empty, and the next attribute is read
        {"\\p \\w word|lemma= strong=\"l\" x-morph=\"M\"\\w*",
         "<usx version=\"3.0\"><para style=\"p\"><char style=\"w\" lemma=\"\" strong=\"l\" x-morph=\"M\">word</char>"
         "</para></usx>"},
        {"\\p \\w word|lemma=\\w*", "<usx version=\"3.0\"><para style=\"p\"><char style=\"w\" lemma=\"\">word</char>"
                                    "</para></usx>"},
        // a book line ends at its first marker, the first and a second alike
        {"\\id GEN\\p \\v 1 a\n\\id MAT\\p \\v 2 b",
         "<usx version=\"3.0\"><book style=\"id\" code=\"GEN\" /><para style=\"p\"><verse style=\"v\" number=\"1\" />"
         "a</para><book style=\"id\" code=\"MAT\" /><para style=\"p\"><verse style=\"v\" number=\"2\" "
         "/>b</para></usx>"},
        // an alternative verse number away from its verse stays a span where it stands
        {"\\c 1\n\\p \\v 1 a \\va 4\\va* b",
         "<usx version=\"3.0\"><chapter style=\"c\" number=\"1\" /><para style=\"p\"><verse style=\"v\" number=\"1\" />"
         "a <char style=\"va\">4</char> b</para></usx>"},
        // book codes are upper case
        {"\\id php x\n", "<usx version=\"3.0\"><book style=\"id\" code=\"PHP\">x</book></usx>"},
        // line ends are line feeds, whatever the file had
        {"\\p a\r\n\\f + \\ft b\r\nc\\f* d\r\ne\re", "<usx version=\"3.0\"><para style=\"p\">a\n<note style=\"f\" "
                                                     "caller=\"+\"><char style=\"ft\">b\nc</char></note>"
                                                     " d\ne\ne</para></usx>"},
        // a bar that follows no marker taking attributes is text: in verse
        // text, a paragraph, a note's text, a cell
        {"\\p \\v 1 He said: either | or, the rest \\v 2 next",
         "<usx version=\"3.0\"><para style=\"p\"><verse style=\"v\" number=\"1\" />He said: either | or, the rest "
         "<verse style=\"v\" number=\"2\" />next</para></usx>"},
        {"\\p a | b\n\\q1 c|d", "<usx version=\"3.0\"><para style=\"p\">a | b</para><para style=\"q1\">c|d</para>"
                                "</usx>"},
        {"\\p \\f + a | b\\f*", "<usx version=\"3.0\"><para style=\"p\"><note style=\"f\" caller=\"+\">a | b</note>"
                                "</para></usx>"},
        {"\\tr \\tc1 a | b\\tc2 c", "<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tc1\">a | b</cell>"
                                    "<cell style=\"tc2\">c</cell></row></table></usx>"},
        // ... and starts one after a span's text, and right after a marker
        {"\\p \\bd a | b\\bd* \\p |x=\"1\"| c",
         "<usx version=\"3.0\"><para style=\"p\"><char style=\"bd\" _unknown_=\" b\">a </char></para><para "
         "style=\"p\" x=\"1\">c</para></usx>"},
        // a milestone holds nothing: what opens after it stands beside it
        {"\\p \\qt-s |who=\"X\" \\w a\\w*", "<usx version=\"3.0\"><para style=\"p\"><ms style=\"qt-s\" "
                                            "who=\"X\" /><char style=\"w\">a</char></para></usx>"},
        // a sidebar left open ends at the next chapter
        {"\\esb \\p a\n\\c 2\n\\p b", "<usx version=\"3.0\"><sidebar style=\"esb\"><para style=\"p\">a</para>"
                                      "</sidebar><chapter style=\"c\" number=\"2\" /><para style=\"p\">b</para></usx>"},
        // sidebar and periph
        {"\\esb \\p a\\esbe \\periph Title Page|id=\"title\"\n\\p b",
         "<usx version=\"3.0\"><sidebar style=\"esb\"><para style=\"p\">a</para></sidebar> <periph alt=\"Title "
         "Page\" id=\"title\"><para style=\"p\">b</para></periph></usx>"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.usfm);
        EXPECT_EQ(p.xml(), c.xml) << c.usfm << "\n" << problems(p);
    }
}

TEST(UsfmParser, ProblemsWithMessagesAndPositions)
{
    struct Case {
        const char* usfm;
        const char* problems;
    } cases[] = {
        {"\\p a \\bd b \\it c\\bd* d\\it* e",
         "Closing 'it' with no corresponding opening @0:27 [ :]\n"
         "Unexpected extra text ' e' following ' d' following element char[bd] @0:6 [ :]\n"},
        {"\\id GEN\n\\p \\zq x", "Unknown tag 'zq' in 'p' @1:4 [GEN :]\n"},
        {"\\zq x", "Unknown tag 'zq' in 'usx' @0:1 [ :]\n"},
        {"\\p \\va 2\\va*", "Attrib marker 'va' found after 'p' but may only follow 'v' @0:4 [ :]\n"},
        {"\\c 1\n\\p \\v \\p x",
         "Bad verse or chapter number: '' @1:6 [ 1:]\nMissing number argument in 'v' @1:4 [ 1:]\n"},
        {"\\c 1\n\\p \\v\\p x", "Missing number argument in 'v' @1:4 [ 1:]\n"},
        {"\\c x\n\\p", "Bad verse or chapter number: 'x' @0:3 [ :]\n"},
        {"\\p \\w a|x=\"1\ny\"\\w*", "Newlines not allowed in attributes: 'x=\"1\ny\"' @0:6 [ :]\n"},
        {"\\p \\w a|b c", "Bad end of attributes @0:6 [ :]\n"},
        {"\\id GEN\n\\c 1\n\\p \\v 1 a\n\\p extra\\v 2 b\\v 3\n\\c 2\n\\p x\\ca 3\\ca*",
         "Attrib marker 'ca' found after 'p' but may only follow 'c' @5:5 [GEN 2:3]\n"},
        {"\\f + \\fr 1 \\ft a\\f* \\f*", "Closing 'f' with no corresponding opening @0:24 [ :]\n"},
        {"\\id GEN\n\\c 1\n\\p \\v 1 a \\fk b", "Note marker 'fk' outside a note @2:11 [GEN 1:1]\n"},
        {"\\id GEN\n\\p a\n\\id EXO", "A second '\\id' at line 3 ends the book begun before it @2:1 [GEN :]\n"},
        {"\\p \\w x|lemma=y\\w*", "Attribute value without quotes: 'lemma=y' @0:8 [ :]\n"},
        {"\\p \\w x|lemma= strong=\"l\"\\w*", "Attribute value without quotes: 'lemma=' @0:8 [ :]\n"},
        {"\\id php\n", "Book code 'php' read as 'PHP' @0:4 [PHP :]\n"},
        {"\\id G?N\n", "Book code 'G?N' is not three letters or digits @0:4 [ :]\n"},
        {"\\c 1\n\\cp A\n\\ca 2\\ca*\n", ""},
        {"\\c 1a\n\\p", "Bad verse or chapter number: '1a' @0:3 [ :]\n"},
        {"\\c 1\n\\p \\v", "Missing number argument in 'v' @1:4 [ 1:]\n"},
        {"\\c 1\n\\p \\v 1 either | or", ""},
        {"\\c 1\n\\esb \\p a\n\\c 2\n\\p b",
         "Sidebar '\\esb' begun at line 2 is not closed by '\\esbe': it ends at this chapter @2:1 [ 1:]\n"},
        {"\\c 1\n\\esb \\p a\n\\p \\v 1 b",
         "Sidebar '\\esb' begun at line 2 is not closed by '\\esbe' before the end of the book @1:1 [ 1:1]\n"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.usfm);
        EXPECT_EQ(problems(p), c.problems) << c.usfm;
    }
}

TEST(UsfmParser, AttributeMarkersSetAttributes)
{
    auto p = parse("\\p \\va 2\\va*");
    EXPECT_FALSE((*p.root)[0].attrib.has("altnumber")); // a paragraph has none
    EXPECT_EQ((*p.root)[0][0].get("style"), "va");
    p = parse("\\c 1 \\ca 2\\ca* \\cp A\n\\p");
    EXPECT_EQ((*p.root)[0].display(), "chapter[@style=\"c\" @number=\"1\" @altnumber=\"2\" @pubnumber=\"A\"]");
    EXPECT_TRUE(p.errors.empty()) << problems(p);
}

// A backslash given by its code point reads as one escaped with a backslash
// (the tree keeps the escape, which the model undoes), so it is not lost.
TEST(UsfmParser, AttributeCodePointsStayLiteral)
{
    auto p = parse(R"(\p \w a|lemma="x\u005Cy \u0022q\u0022 z\\w"\w*)");
    ASSERT_EQ((*p.root)[0].size(), 1u) << p.xml();
    EXPECT_EQ((*p.root)[0][0].get("lemma"), R"(x\\y "q" z\\w)") << p.xml();
    EXPECT_TRUE(p.errors.empty()) << problems(p);
    inkstave::cleanup(*p.root);
    EXPECT_EQ((*p.root)[0][0].get("lemma"), R"(x\y "q" z\w)") << p.xml();
}

TEST(UsfmParser, RemarkLineIsRawFromVersion32)
{
    auto p30 = parse("\\usfm 3.0\n\\rem a \\bd b\\bd*\n");
    // (the paragraph is still open at the end, so its line end stays)
    EXPECT_EQ(p30.xml(), "<usx version=\"3.0\"><para style=\"rem\">a <char style=\"bd\">b</char>\n</para></usx>");
    auto p32 = parse("\\usfm 3.2\n\\rem a \\bd b\\bd*\n\\p c");
    EXPECT_EQ(p32.xml(),
              "<usx version=\"3.2\"><para style=\"rem\">a \\bd b\\bd*</para><para style=\"p\">c</para></usx>");
    // A book that does not say its version reads by the 3.0 rules.
    auto none = parse("\\rem a \\bd b\\bd*\n");
    EXPECT_EQ(none.xml(), p30.xml());
}

TEST(UsfmParser, StrictParserStopsAtTheFirstProblem)
{
    ParserOptions o;
    o.strict = true;
    USFMParser p("\\id GEN\n\\c 1\n\\p \\v 1 a\\bd*", o);
    try {
        p.parse();
        FAIL() << "no error";
    } catch (const UsfmError& e) {
        EXPECT_EQ(std::string(e.what()), "GEN 1:1: Closing 'bd' with no corresponding opening at line 3, char 15");
    }
    EXPECT_EQ(p.errors.size(), 1u);
}

TEST(UsfmParser, ByteOrderMarkAndLoneCarriageReturns)
{
    // A byte-order mark is not text of the book.
    auto bom = parse("\xEF\xBB\xBF\\id GEN x\n\\p a");
    EXPECT_FALSE(bom.root->text.has_value());
    EXPECT_EQ((*bom.root)[0].get("code"), "GEN");
    // Old-style line ends: the whole book is read, line by line.
    USFMParser cr("\\id GEN x\r\\c 1\r\\p\r\\v 1 a\r\\v 2 b\r\\v 3 c", {});
    auto root = cr.parse();
    std::string s;
    serialise(s, *root);
    EXPECT_NE(s.find("number=\"3\" />c</para>"), std::string::npos) << s;
    EXPECT_EQ(cr.lexer.lengths, (std::vector<int>{10, 5, 3, 7, 7}));
    EXPECT_EQ((*root)[2][2].pos, Pos(5, 1));
    // Bytes that are not UTF-8 read as U+FFFD, and the first is reported.
    auto bad = parse("\\p a\n\\p \u00e9\xff\xfe b");
    EXPECT_EQ(problems(bad), "Invalid UTF-8 text read as U+FFFD @1:4 [ :]\n");
    EXPECT_EQ((*bad.root)[1].text, "\u00e9\uFFFD\uFFFD b");
}

TEST(UsfmParser, OddNumbersAndHostileInputNeverCrash)
{
    const char* inputs[] = {
        "\\c 5-7\n\\p \\v 5a text \\v 6-7 more \\v junk x \\v 99999999999999999999 y",
        "\\c\n\\v\n\\c \\v \\ca \\va \\cp \\vp",
        "\\p |||| \\w |\\w* \\* \\\\ \\+* \\",
        "\\tr \\tc1-x a \\tc-2 b \\th2-1 c",
        "\\fig a|b|c|d|e|f|g|h\\fig*\\fig|src=\"x\"\\fig*",
        "\\vid|GEN x:y\\* \\p a \\vid \\* \\vid|\\*",
        "\\periph\\periph|x\\esbe\\esb\\esb\\esbe\\esbe",
        "\\xt \\x \\xt*\\xt*\\ref x\\ref*\\rem\\usfm x\\usfm 3.2\\rem a\\u12",
        "\x80\xff\\p \xc3 \\v 1 \xed\xa0\x80",
    };
    for (const char* in : inputs) {
        auto doc = USX::fromUsfmText(in);
        ASSERT_TRUE(doc && doc->xml) << in;
        std::string out;
        EXPECT_NO_THROW(out = doc->outUsfm()) << in;
        EXPECT_NO_THROW(doc->outUsx()) << in;
        auto again = USX::fromUsfmText(out);
        EXPECT_TRUE(again && again->xml) << in;
    }
    // Deep nesting is bounded and reported.
    std::string deep = "\\p ";
    for (int i = 0; i < 5000; ++i)
        deep += "\\+bd x";
    auto d = USX::fromUsfmText(deep);
    ASSERT_FALSE(d->errors->empty());
    EXPECT_EQ(d->errors->front().message, "Markers nested too deeply at '+bd'");
    EXPECT_NO_THROW(d->outUsfm());
}

TEST(UsfmParser, LongHostileInputsStayLinear)
{
    // Each of these once grew a message, a rescan or an attribute search with
    // the length of the input.
    std::vector<std::string> inputs(4);
    inputs[0] = "\\p \\bd a\\bd* b";
    inputs[1] = "\\p ";
    inputs[2] = "\\p \\w a";
    inputs[3] = "\\id GEN\n";
    for (int i = 0; i < 20000; ++i) {
        inputs[0] += "\\bd* c";                           // stray end markers, text added to a growing tail
        inputs[1] += "\\w x|a=\"1\" b\\w* ";              // attribute errors far along one long line
        inputs[2] += "|k" + std::to_string(i) + "=\"v\""; // ever more attributes on one element
        inputs[3] += "foo|a ";                            // text after the book line
    }
    for (const auto& in : inputs) {
        auto d = USX::fromUsfmText(in);
        ASSERT_TRUE(d->xml);
        for (const auto& e : *d->errors)
            ASSERT_LT(e.message.size(), 300u) << e.message.substr(0, 300);
        EXPECT_FALSE(d->outUsfm().empty());
    }
    auto cols = USX::fromUsfmText(inputs[1]);
    EXPECT_EQ(cols->errors->back().pos.l, 0);
    EXPECT_GT(cols->errors->back().pos.c, 200000);
}

TEST(UsfmParser, MilestoneAttributesBelongToTheMilestone)
{
    // Word-alignment milestones (unknown to the grammar) and known ones, start
    // and end: the attributes go on the milestone, the bare "\*" closes it.
    const std::string book =
        "\\id ROM\n\\c 1\n\\p \\v 1 \\zaln-s |x-strong=\"G39720\" x-lemma=\"Παῦλος\"\\*\\w Paul|x-occurrence=\"1\"\\w*"
        "\\zaln-e\\*, a \\zaln-s |x-strong=\"G14010\"\\*\\w servant\\w*\\zaln-e\\* \\qt-s |who=\"Paul\"\\*of"
        "\\qt-e |eid=\"q1\"\\* \\zdef|dv\\*end\\zx\n";
    auto doc = USX::fromUsfmText(book);
    for (const auto& p : *doc->errors)
        EXPECT_EQ(p.message.find("Closing"), std::string::npos) << p.message;
    const ParentElement& para = (*doc->xml)[2];
    EXPECT_EQ(para.attrib.size(), 1u); // style alone
    std::vector<std::string> ms;
    doc->xml->iter([&](ParentElement& e) {
        if (e.tag != "ms")
            return;
        std::string s = e.get("style");
        for (const auto& [k, v] : e.attrib)
            if (k != "style")
                s += " " + k + "=" + v;
        ms.push_back(s);
    });
    EXPECT_EQ(ms, (std::vector<std::string>{"zaln-s x-strong=G39720 x-lemma=Παῦλος", "zaln-e", "zaln-s x-strong=G14010",
                                            "zaln-e", "qt-s who=Paul", "qt-e eid=q1", "zdef _unknown_=dv", "zx"}));
    // The text around the milestones is where it was.
    EXPECT_EQ(doc->gettext(RefList("ROM 1:1").items), "Paul, a servant of end");

    // USFM, USX and USJ and back keep every attribute.
    const std::string usfm = doc->outUsfm(&defaultGrammar());
    auto viaUsfm = USX::fromUsfmText(usfm);
    auto viaUsx = USX::fromUsx(doc->outUsx());
    auto viaUsj = USX::fromUsjText(doc->outUsjText());
    for (USX* d : {viaUsfm.get(), viaUsx.get(), viaUsj.get()})
        EXPECT_EQ(d->outUsfm(&defaultGrammar()), usfm);
}
