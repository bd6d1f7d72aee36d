// The grammar validator and the grammar-driven writer: the toolkit's USX
// grammar on invalid documents, and small grammars for the walk and the
// annotations.
#include "inkstave/usx.h"
#include "inkstave/validating/validating.h"

#include <gtest/gtest.h>

using namespace inkstave;
using namespace inkstave::validating;

namespace {

// The root element is left open so that a body and the closing tag can be appended. Since the
// start refers to S, a body has to define S.
const std::string kOpen = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" "
                          "xmlns:usfm=\"http://quireset.invalid/parse/2023\"><start><ref name=\"S\"/></start>";

// The USFM a small grammar writes for a tree, or "FAIL: " and the cause.
std::string write(const std::string& body, const std::string& usx, std::optional<std::string> outversion = {})
{
    // The body is parsed together with the usfm namespace declared in kOpen, so annotations inside
    // it need no declaration of their own.
    ElementPtr g = readGrammar(kOpen + body + "</grammar>");
    ElementPtr t = parsexml(usx);
    ConvertResult r = usxtousfm(*t, *g, std::move(outversion));
    // A document that does not fit comes back as a result, not as an exception. The failure
    // pointer is tested before use, and without one the answer is just the prefix.
    return r.ok ? r.usfm : "FAIL: " + (r.failure ? r.failure->message() : std::string());
}

// The grammar is loaded on the first call and shared by the tests after it. The static pointer
// keeps it alive, which is what makes returning a reference sound.
const ValidatingGrammar& toolkitGrammar()
{
    static std::shared_ptr<const ValidatingGrammar> g = loadGrammar();
    return *g;
}

} // namespace

// Documents that do not fit the toolkit's grammar: the cause is named with
// its place, also when the failure that ends the walk is an enclosing one.
TEST(ValidatingGrammarFile, InvalidDocumentsAreReportedWithTheirPlace)
{
    // The usx element stays open here, and each case that uses this head closes it. Book and
    // chapter come first, so the place in a report starts with "GEN 1".
    const std::string head =
        "<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><chapter style=\"c\" number=\"1\"/>";
    struct Case {
        const char* what;
        std::string usx;
        const char* report;
    };
    // Positions count text and elements in turn: 0 is the text before the first child, 1 the first
    // child, 2 its tail. After book at 1 and chapter at 3, the stray verse is at 5. The leading
    // place covers only what came before the failing element: a chapter 2 inside a paragraph is
    // reported under "GEN" alone, and a chapter before the book has no place.
    const Case cases[] = {
        {"a verse outside a paragraph", head + "<verse style=\"v\" number=\"1\"/>text</usx>",
         "GEN 1 verse[@style=\"v\" @number=\"1\"]: Unexpected verse at 5 in usx"},
        {"a note inside a note",
         head +
             "<para style=\"p\"><verse style=\"v\" number=\"1\"/>a<note style=\"f\" caller=\"+\"><char style=\"ft\">x"
             "<note style=\"x\" caller=\"-\"><char style=\"xt\">y</char></note></char></note></para></usx>",
         "GEN 1:1 note[@style=\"x\" @caller=\"-\"]: Unexpected note at 1 in char"},
        {"an unknown paragraph style", head + "<para style=\"zz\">a</para></usx>",
         "GEN 1 para[@style=\"zz\"]: choice failed in zz at 0 in para/@style"},
        {"an unknown character style",
         head + "<para style=\"p\"><verse style=\"v\" number=\"2\"/><char style=\"zq\">a</char></para></usx>",
         "GEN 1:2 char[@style=\"zq\"]: choice failed in zq at 0 in char/@style"},
        {"a chapter inside a paragraph",
         "<usx version=\"3.1\"><book style=\"id\" code=\"GEN\"/><para style=\"p\">a<chapter style=\"c\" "
         "number=\"2\"/></para></usx>",
         "GEN chapter[@style=\"c\" @number=\"2\"]: Unexpected chapter at 1 in para"},
        {"a chapter before the book", "<usx version=\"3.1\"><chapter style=\"c\" number=\"1\"/></usx>",
         "chapter[@style=\"c\" @number=\"1\"]: Bad element name of chapter in chapter at 1 in usx"},
        {"an attribute the grammar does not know", head + "<para style=\"p\" colour=\"red\">a</para></usx>",
         "GEN 1 para[@style=\"p\" @colour=\"red\"]: Unexpected attribute colour=\"red\" in para"},
        // A span takes the attributes it takes in USFM, not any name.
        {"an attribute a span does not take",
         head + "<para style=\"p\"><verse style=\"v\" number=\"1\"/><char style=\"w\" lemma=\"g\" "
                "colour=\"red\">a</char></para></usx>",
         "GEN 1:1 char[@style=\"w\" @lemma=\"g\" @colour=\"red\"]: Unexpected attribute colour=\"red\" in char"},
        {"an attribute a nested span does not take",
         head + "<para style=\"p\"><verse style=\"v\" number=\"1\"/><char style=\"bd\">a<char style=\"w\" "
                "strong=\"H1\" xnote=\"y\">b</char></char></para></usx>",
         "GEN 1:1 char[@style=\"w\" @strong=\"H1\" @xnote=\"y\"]: Unexpected attribute xnote=\"y\" in char"},
        {"a verse number that is no number", head + "<para style=\"p\"><verse style=\"v\" number=\"x\"/>a</para></usx>",
         "GEN 1 verse[@style=\"v\" @number=\"x\"]: Faulty string value x at x at 0 in verse/@number"},
    };
    for (const Case& c : cases) {
        ElementPtr t = parsexml(c.usx);
        Validation v = validateTree(*t, *toolkitGrammar().doc);
        EXPECT_FALSE(v.ok) << c.what;
        // The report is compared whole, so a change to its wording, to the order of the attributes
        // or to the position shows up here.
        EXPECT_EQ(v.report(), c.report) << c.what;
    }
    // The listed attributes and the user's own (x-...) fit.
    ElementPtr ok = parsexml(head + "<para style=\"p\"><verse style=\"v\" number=\"1\"/><char style=\"w\" "
                                    "lemma=\"g\" strong=\"H1\" x-note=\"y\">a</char></para></usx>");
    EXPECT_TRUE(validateTree(*ok, *toolkitGrammar().doc).ok);
}

TEST(ValidatingGrammarFile, PlacesOfABookReadFromUsfmHaveLinesAndColumns)
{
    // The footnote in 1:2 is well formed and must not be reported. The note in 2:1 holds a cross
    // reference inside its \ft span, and that inner note is the one at fault.
    auto doc = USX::fromUsfmText("\\id GEN\n\\c 1\n\\p \\v 1 a\n\\v 2 b \\f + \\fr 1:2 \\ft x \\f*\n\\c 2\n\\p\n"
                                 "\\v 1 c\\f + \\fr 2:1 \\ft y \\x - \\xt z\\x*\\f*\n");
    Validation v = validateTree(*doc->xml, *toolkitGrammar().doc);
    EXPECT_EQ(v.report(), "GEN 2:1 (line 7, column 27) note[@style=\"x\" @caller=\"-\"]: Unexpected note at 1 in char");
}

TEST(ValidatingWalk, LiteralFieldsAndEscapes)
{
    // The fields with "out" are what gets written when they stand beside an expression: beforeout
    // gives "\p " for /x/, and an empty matchout silences /z/. The /y/ in after has no such
    // partner and leaves no trace in the output.
    const std::string g = R"(<define name="S"><element><name>p</name>
        <usfm:match beforeout="'\\p '" before="/x/" match="/z/" matchout="''" after="/y/"/>
        <attribute><name>a</name><usfm:match before="'|a=&quot;'" after="'&quot;'"/></attribute>
        <usfm:match before="'\p'" match="''"/>
        <text><usfm:match match="TEXT"/></text>
      </element></define>)";
    // \\p in single quotes writes \p, \p writes p; the text and the
    // attribute value are escaped; an expression writes nothing.
    EXPECT_EQ(write(g, "<p a='say \"hi\"'>x~y//z\\</p>"), "\\p |a=\"say \\\"hi\\\"\"px\\~y\\//z\\\\");
}

TEST(ValidatingWalk, ClosingMarkersTakeTheOpeningTextBack)
{
    // The opening match stores the style under the id "c" and the closing one writes it back
    // through matchref. S refers to itself, so a nested element uses the same id while the outer
    // one is still open.
    const std::string g = R"(<define name="S"><element><name>c</name>
        <attribute><name>style</name><usfm:match before="'\\'" matchid="c" after="' '"/><text/></attribute>
        <zeroOrMore><choice><text><usfm:match match="TEXT"/></text><ref name="S"/></choice></zeroOrMore>
        <usfm:match before="'\\'" matchref="c" after="'*'"/>
      </element></define>)";
    // The inner element stores "nd" after the outer one stored "wj", yet the last marker is
    // "\wj*": the stored text has to be restored when a nested element ends.
    EXPECT_EQ(write(g, "<c style=\"wj\">a <c style=\"nd\">b</c> c</c>"), "\\wj a \\nd b\\nd* c\\wj*");
}

TEST(ValidatingWalk, SkipNamesTheVersionNotWritten)
{
    // The newer form stands first because the choice writes the first alternative that fits. The
    // older one is reached only when the first is skipped.
    const std::string g = R"(<define name="S"><element><name>v</name><choice>
        <usfm:match match="'new'" skip="3.0"/><usfm:match match="'old'"/></choice></element></define>)";
    EXPECT_EQ(write(g, "<v/>"), "new");
    // The requested version equals the value of skip, so the first match does not count as an
    // alternative and the choice moves on to "old". Without a version, as above, nothing is
    // skipped.
    EXPECT_EQ(write(g, "<v/>", "3.0"), "old");
}

TEST(ValidatingWalk, CursorAndPatterns)
{
    struct Case {
        const char* what;
        const char* body;
        const char* usx;
        // An empty string means that the tree fitted and nothing was written. It cannot be
        // confused with a failure, which starts with "FAIL: ".
        const char* result;
    };
    // When a repetition stops, the cursor stands before the element that did not fit: after two
    // a's the third pass meets b, and the next pattern can still take it. Attributes are used up
    // in the same way, so the first any-name pattern writes "x=1 " and the second is left with y
    // and writes "y:2". In the last row the optional takes the a at 1, and the one at 3 remains.
    const Case cases[] = {
        {"empty fits an element holding only white space",
         R"(<define name="S"><element><name>e</name><empty/></element></define>)", "<e>  \n </e>", ""},
        {"a text pattern at the end fails", R"(<define name="S"><element><name>e</name><text/></element></define>)",
         "<e> </e>", "FAIL: At end of parent in  at 1 in e"},
        {"zero or more stops quietly at a pass that fails",
         R"(<define name="S"><element><name>e</name><zeroOrMore><element><name>a</name><empty/></element>
            </zeroOrMore><element><name>b</name><empty/></element></element></define>)",
         "<e><a/><a/><b/></e>", ""},
        {"one or more answers the failure of its first pass",
         R"(<define name="S"><element><name>e</name><oneOrMore><element><name>a</name><empty/></element>
            </oneOrMore></element></define>)",
         "<e><b/></e>", "FAIL: Bad element name of b in b at 1 in e"},
        {"two attribute patterns of any name take the attributes in order",
         R"(<define name="S"><element><name>e</name>
            <attribute><anyName/><usfm:matchpair between="'='" after="' '"/></attribute>
            <attribute><anyName/><usfm:matchpair between="':'"/></attribute></element></define>)",
         "<e x=\"1\" y=\"2\"/>", "x=1 y:2"},
        {"a name class of no namespace", R"(<define name="S"><element><nsName ns=""/><empty/></element></define>)",
         "<e/>", ""},
        {"a reference to a missing definition",
         R"(<define name="S"><element><name>e</name><ref name="Nowhere"/></element></define>)", "<e/>",
         "FAIL: Undefined reference Nowhere at  at 1 in e"},
        {"an interleave takes its children in any order",
         R"(<define name="S"><element><name>e</name><interleave><attribute><name>a</name><text/></attribute>
            <attribute><name>b</name><text/></attribute></interleave></element></define>)",
         "<e b=\"1\" a=\"2\"/>", ""},
        {"white space between spans of text content is written",
         R"(<define name="S"><element><name>p</name><zeroOrMore><choice><text><usfm:text/></text>
            <element><name>c</name><text><usfm:text/></text></element></choice></zeroOrMore></element></define>)",
         "<p><c>a</c> <c>b</c>\n</p>", "a b\n"},
        {"content the patterns leave over does not fit",
         R"(<define name="S"><element><name>e</name><optional><element><name>a</name><empty/></element>
            </optional></element></define>)",
         "<e><a/><a/></e>", "FAIL: Unexpected a at 3 in e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(write(c.body, c.usx), c.result) << c.what;
}

TEST(ValidatingWalk, ThePlainValidatorRefusesAnnotations)
{
    // The annotation stands directly in the element as if it were a pattern. The plain validator
    // does not pass over it but answers with a failure.
    ElementPtr g = readGrammar(kOpen + R"(<define name="S"><element><name>e</name><usfm:text/></element></define>)" +
                               "</grammar>");
    ElementPtr t = parsexml("<e>x</e>");
    RelaxValidator v(*g);
    Answer a = v.parse(*t);
    // An ASSERT is needed because the next statement reads failure(), which has a meaning only for
    // an answer that did not fit.
    ASSERT_FALSE(a);
    EXPECT_EQ(a.failure()->message(),
              "Unknown grammar element {http://quireset.invalid/parse/2023}text in x at 0 in e");
    // The same document with the text pattern taken from the grammar's own namespace. It fits, so
    // the refusal above comes from the namespace and not from the content.
    ElementPtr plain =
        readGrammar(kOpen + R"(<define name="S"><element><name>e</name><text/></element></define>)" + "</grammar>");
    EXPECT_TRUE(RelaxValidator(*plain).parse(*t));
}
