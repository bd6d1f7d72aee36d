// The grammar compiler and its builder: small annotated grammars compiled
// and run over short inputs.
#include "inkstave/validating/usfmgrammar.h"
#include "inkstave/validating/validating.h"

#include <gtest/gtest.h>

using namespace inkstave;
using namespace inkstave::validating;

namespace {

const std::string kOpen = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" "
                          "xmlns:usfm=\"http://quireset.invalid/parse/2023\">";

ElementPtr doc(const std::string& body)
{
    return readGrammar(kOpen + body + "</grammar>");
}

// Parses text with the definition S of the grammar body; the value's form.
std::string parse(const std::string& body, const std::string& text)
{
    ElementPtr d = doc(body);
    CompiledParser p = compileGrammar(*d, "S");
    return parseusfm(text, *p.root).repr();
}

bool fits(const std::string& body, const std::string& text)
{
    try {
        parse(body, text);
        return true;
    } catch (const NoParseError&) {
        return false;
    }
}

} // namespace

TEST(ValidatingGrammar, ChildrenCompileInTheirOrder)
{
    const std::string g = R"(<define name="S">
        <usfm:match match="'c'" usfm:order="2"/>
        <usfm:match match="'a'"/>
        <optional><group usfm:order="1"><usfm:match match="'b'"/></group></optional>
        <usfm:match match="'d'" usfm:order="2"/>
      </define>)";
    EXPECT_EQ(parse(g, "abcd"), "[\"a\", \"b\", \"c\", \"d\"]");
}

TEST(ValidatingGrammar, MatchValuesAreLiteralsExpressionsOrTerminals)
{
    struct Case {
        const char* match;
        const char* input;
        const char* value;
    };
    const Case cases[] = {
        {"abc", "abc", "\"abc\""},      // lower case: a literal
        {"'a.c'", "a.c", "\"a.c\""},    // quoted: a literal, dot included
        {"/[0-9]+/", "123", "\"123\""}, // slashes: an expression
        {"UNDECLAREDNAME", "", "\"\""}, // capitals: a terminal; undeclared, it matches nothing
        {"=", "", "\"\""},              // no letters: a terminal name too
        {"'\\\\v'", "\\v", "\"\\v\""},  // an escaped backslash in a literal
    };
    for (const Case& c : cases) {
        const std::string g = std::string("<define name=\"S\"><usfm:match match=\"") + c.match + "\"/></define>";
        EXPECT_EQ(parse(g, c.input), c.value == std::string("\"\"") ? "None" : c.value) << c.match;
    }
    EXPECT_FALSE(fits("<define name=\"S\"><usfm:match match=\"abc\"/></define>", "a.c"));
}

TEST(ValidatingGrammar, MatchWrapsTheSiblingsAfterIt)
{
    // In an attribute only matches compile; a match without content takes in
    // the choice that follows it, once.
    const std::string g = R"(<define name="S"><element><name>e</name>
        <attribute><name>k</name>
          <usfm:match before="'['" after="']'"/>
          <choice><value>x</value><value>y</value></choice>
        </attribute>
      </element></define>)";
    EXPECT_EQ(parse(g, "[y]"), "e<{k: \"y\"}>");
    EXPECT_FALSE(fits(g, "[z]"));
    EXPECT_FALSE(fits(g, "[x]x"));
}

TEST(ValidatingGrammar, ClosingMarkerRepeatsTheOpeningOne)
{
    const std::string g = R"(<define name="S"><element><name>e</name>
        <usfm:match before="'&lt;'" matchid="t" match="/[a-z]+/" after="'&gt;'" dump="true"/>
        <usfm:match match="/[^&lt;]*/"/>
        <usfm:match before="'&lt;/'" matchref="t" after="'&gt;'" dump="true"/>
      </element></define>)";
    EXPECT_TRUE(fits(g, "<ab>text</ab>"));
    EXPECT_FALSE(fits(g, "<ab>text</ac>"));
}

TEST(ValidatingGrammar, IgnoredManyAndAlternatives)
{
    EXPECT_TRUE(fits(R"(<define name="S"><usfm:match match="'a'"/><usfm:match match="'b'" usfm:ignore="true"/>
                       <usfm:match match="'c'" usfm:ignore="1"/></define>)",
                     "a"));
    EXPECT_TRUE(fits(R"(<define name="S"><usfm:match match="'a'"/><usfm:match match="'b'" usfm:ignore="yes"/>
                       </define>)",
                     "ab"));
    // From the child with usfm:many on, the siblings repeat together.
    const std::string many = R"(<define name="S"><usfm:match match="'x'"/>
        <usfm:match match="'a'" usfm:many="*"/><usfm:match match="'b'"/><usfm:match match="'c'"/></define>)";
    EXPECT_TRUE(fits(many, "abcabc"));
    EXPECT_FALSE(fits(many, "xabc")); // the group that usfm:many opened is the parser
    // usfm:alt on a reference tries the alternative first; on a group, the
    // group's own content first.
    const std::string defs = R"(<define name="A"><usfm:match match="'ab'"/></define>
                                <define name="B"><usfm:match match="'a'"/></define>)";
    EXPECT_EQ(
        parse(defs + R"(<define name="S"><ref name="B" usfm:alt="A"/><usfm:match match="/.*/"/></define>)", "abc"),
        "[\"ab\", \"c\"]");
    EXPECT_EQ(parse(defs + R"(<define name="S"><group usfm:alt="A"><usfm:match match="'a'"/></group>
                                <usfm:match match="/.*/"/></define>)",
                    "abc"),
              "[\"a\", \"bc\"]");
}

TEST(ValidatingGrammar, DefaultAttributeFromTheStyle)
{
    const std::string g = R"(<define name="S"><element><name>char</name>
        <attribute><name>style</name><usfm:match before="'\\'" after="' '"/>
          <choice><value usfm:propval="lemma">w</value><value>wj</value></choice></attribute>
        <usfm:match match="/[a-z]+/"/>
        <usfm:match match="'|'" dump="true"/>
        <attribute usfm:fallback-from="style"><usfm:matchpair fallback="/[a-z]+\Z/"
            first="/[a-z]+/" between="'=&quot;'" second="/[^&quot;]*/" after="'&quot;'"/></attribute>
      </element></define>)";
    EXPECT_EQ(parse(g, "\\w word|grace"), "char<{style: \"w\", lemma: \"grace\"}>\"word\"");
    EXPECT_EQ(parse(g, "\\w word|strong=\"H1\""), "char<{style: \"w\", strong: \"H1\"}>\"word\"");
}

TEST(ValidatingGrammar, VariablesAndDefinitions)
{
    EXPECT_TRUE(fits(R"(<usfm:terminal name="LETTERX" value="/[a-z]/"/>
                       <usfm:terminal name="WORDX" value="/${LETTERX}+-${NOVAR}/"/>
                       <define name="S"><usfm:match match="WORDX"/></define>)",
                     "abc-NOVAR"));
    ElementPtr d =
        doc(R"(<usfm:terminal name="Q1" value="'${X}'"/><define name="S"><ref name="A"/><ref name="A"/></define>
                          <define name="A"><usfm:match match="'a'"/></define>)");
    UsfmParserBackend b;
    UsfmGrammarParser raw(*d, b, false);
    EXPECT_EQ(raw.expandvars(std::string("${X}y")), "${X}y");
    // A definition referenced twice is one group.
    UsfmGrammarParser p(*d, b);
    auto* top = dynamic_cast<Group*>(p.parseRef("S"));
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->children.size(), 2u);
    EXPECT_EQ(top->children[0], top->children[1]);
    try {
        p.parseRef("Missing");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Missing not in grammar");
    }
}

TEST(ValidatingGrammar, BuilderTerminals)
{
    UsfmParserBackend b;
    Group* seq = b.append_seq(nullptr);
    b.match("'\\\\v'", seq, true);
    b.match("\"\\v\"", seq, true);
    ASSERT_EQ(seq->children.size(), 1u); // two dumped literals merge
    EXPECT_EQ(static_cast<String*>(seq->children[0])->re, "\\\\v\\\\v");
    Group* other = b.append_seq(nullptr);
    b.match("WS", other);
    b.match("NOSUCHTERMINAL", other);
    ASSERT_EQ(other->children.size(), 2u);
    EXPECT_EQ(static_cast<String*>(other->children[0])->re, "([ \\t\\r\\n])");
    EXPECT_NE(dynamic_cast<Skip*>(other->children[1]), nullptr);
    // A declared terminal stays for later builders, looked up in any case.
    b.add_terminal("MRKTEST", "/[a-z]+/");
    UsfmParserBackend later;
    Group* g = later.append_seq(nullptr);
    later.match("mrktest", g);
    EXPECT_EQ(static_cast<String*>(g->children.at(0))->re, "([a-z]+)");
    EXPECT_EQ(later.attrib_start(nullptr, g, "*", std::nullopt)->name, "_default&");
}

TEST(ValidatingGrammar, ExtensionsGoToTheFrontOfTheirEnumeration)
{
    ElementPtr d =
        doc(R"(<define name="Char.char.style.enum"><choice><value>wj</value><value>nd</value></choice></define>)");
    Extensions ext = Extensions::fromText("\\marker zza\n\\category Char\n\\marker zzb\n\\category char\n"
                                          "\\marker nd\n\\category char\n\\marker zzp\n\\category para\n");
    EXPECT_TRUE(ext.applyto(*d));
    std::vector<std::string> values;
    for (const auto& v : (*d)[0][0].children())
        values.push_back(v->text.value_or(""));
    EXPECT_EQ(values, (std::vector<std::string>{"zzb", "zza", "wj", "nd"}));
    EXPECT_FALSE(ext.applyto(*d));
}

TEST(ValidatingGrammar, EntityDeclarationsAreRefusedNotExpanded)
{
    // A grammar read from outside follows the rule of every XML reader: a
    // billion-laughs style declaration stops the read with its reason.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE grammar [<!ENTITY a \"aaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
                             kOpen + "<define name=\"S\"><value>&b;</value></define></grammar>";
    try {
        readGrammar(bomb);
        FAIL() << "an entity declaration was accepted";
    } catch (const XmlError& e) {
        EXPECT_NE(std::string(e.what()).find("entity declarations are not accepted (\"a\")"), std::string::npos)
            << e.what();
    }
}

// A definition that reaches itself through references alone would send the
// validator and the compiler round for ever: the grammar is refused when it
// is read, naming the loop. A loop through an element is a grammar's
// ordinary recursion.
TEST(ValidatingGrammar, LoopsWithoutAnElementAreRefused)
{
    const struct {
        const char* body;
        const char* loop; // empty: the grammar is read
    } rows[] = {
        {"<start><ref name=\"A\"/></start><define name=\"A\"><ref name=\"A\"/></define>", "(A -> A)"},
        {"<start><ref name=\"S\"/></start><define name=\"S\"><element><name>usx</name><ref name=\"A\"/></element>"
         "</define><define name=\"A\"><choice><text/><group><optional><text/></optional><ref name=\"B\"/></group>"
         "</choice></define><define name=\"B\"><zeroOrMore><ref name=\"A\"/></zeroOrMore></define>",
         "(A -> B -> A)"},
        {"<define name=\"A\"><attribute><name>x</name><ref name=\"A\"/></attribute></define>", "(A -> A)"},
        {"<define name=\"A\"><element><name>char</name><optional><ref name=\"A\"/></optional></element></define>"
         "<define name=\"B\"><ref name=\"A\"/><ref name=\"Missing\"/></define>",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        std::string error;
        try {
            doc(row.body);
        } catch (const GrammarError& e) {
            error = e.what();
        }
        if (*row.loop)
            EXPECT_NE(error.find(row.loop), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
    // The toolkit's own grammar has none.
    EXPECT_NO_THROW(readGrammarFile(validating::defaultGrammarFile()));
}
