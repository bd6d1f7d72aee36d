/*
 * Feeds short USFM strings to the Lexer and checks the tokens, problems, line lengths and
 * positions that come out. Host answers the lexer's question about the version and collects its
 * messages, while tokens() runs a text to its end and flattens each token so that whole lists can
 * be compared. Tests of positions, readLine and reset drive the Lexer themselves, where the order
 * of calls matters because next() moves it forward.
 */
#include "inkstave/usfmlexer.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {

struct Host : LexerHost {
    // 99 stands for a text that has not stated its version; though above 3.2, it leaves the 3.2
    // text escapes off.
    Version v{99};
    std::vector<std::string> errors;
    const Version& version() const override { return v; }
    void error(const std::string& msg, const Pos& pos) override { errors.push_back(msg + " @" + pos.str()); }
};

// Tokens as short texts: M:marker T:text A:name=value D:default B (break).
std::vector<std::string> tokens(const std::string& text, Version v = {99}, Host* hostOut = nullptr)
{
    Host h;
    h.v = std::move(v);
    Lexer lx(text, &h);
    std::vector<std::string> out;
    Token t;
    while (lx.next(t)) {
        switch (t.kind) {
        case Token::Marker:
            out.push_back("M:" + t.tag->str());
            break;
        case Token::Text:
            out.push_back("T:" + t.text);
            break;
        case Token::AttribList: {
            std::string s = "A:";
            // A name given twice keeps its first place and takes the last value: x="1", y, x="2"
            // comes out as x=2 before y.
            for (const auto& [k, val] : t.attribs)
                s += k + "=" + val + ";";
            out.push_back(s);
            break;
        }
        case Token::AttribText:
            out.push_back("D:" + t.text);
            break;
        case Token::OptBreak:
            out.push_back("B");
            break;
        }
    }
    // Copied after the loop, so the caller gets the errors of the whole run; its own Host is
    // overwritten, version included.
    if (hostOut)
        *hostOut = h;
    return out;
}

using V = std::vector<std::string>;

} // namespace

// A run of text ends at the first byte that may end it wherever it stands
// (runs are scanned eight bytes a step), and only there.
TEST(UsfmLexer, TextRunsEndWhereverTheStopStands)
{
    const std::string text = "In the beginning God created";
    // Offsets 1 to 17 put the stop at each place within two eight-byte steps and just past them.
    // Zero is left out, as an empty a gives no text token.
    for (std::size_t at = 1; at <= 17; ++at) {
        const std::string a = text.substr(0, at), b = text.substr(at);
        EXPECT_EQ(tokens(a + "\\bd " + b), (V{"T:" + a, "M:bd", "T: " + b})) << at;
        EXPECT_EQ(tokens(a + "//" + b), (V{"T:" + a, "B", "T:" + b})) << at;
        for (const char* plain : {"\t", "/", "\x01", "\xE2\x80\x99"})
            EXPECT_EQ(tokens(a + plain + b), (V{"T:" + a + plain + b})) << at;
        EXPECT_EQ(tokens(a + "\r\n" + b), (V{"T:" + a + "\n" + b})) << at;
    }
}

TEST(UsfmLexer, Tokens)
{
    struct Case {
        const char* in;
        V out;
    } cases[] = {
        {"\\p a\\\\b", {"M:p", "T: a\\\\b"}},
        {"a\\|b", {"T:a\\|b"}},
        {"a\\/b", {"T:a/b"}},
        {"a\\//b", {"T:a//b"}},
        {"a//b", {"T:a", "B", "T:b"}},
        {"\\w grace|lemma=\"gracious\"\\w*", {"M:w", "T: grace", "A:lemma=gracious;", "M:w*"}},
        {"\\w grace|gracious\\w*", {"M:w", "T: grace", "D:gracious", "M:w*"}},
        {"\\w grace|\\w*", {"M:w", "T: grace", "M:w*"}},
        {"\\qt-s |who=\"Pilate\"\\*", {"M:qt-s", "T: ", "A:who=Pilate;", "M:*"}},
        {"\\+nd x\\+nd*", {"M:+nd", "T: x", "M:+nd*"}},
        {"\\w a|x=\"1\" y=\"\\u00E9\\\"\" x=\"2\"\\w*", {"M:w", "T: a", "A:x=2;y=\u00e9\\\";", "M:w*"}},
        {"a \\1 b\\", {"T:a 1 b"}},
        {"a\\\nb", {"T:a\\\nb"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.in), c.out) << c.in;
}

TEST(UsfmLexer, CodePointEscapesFollowTheVersion)
{
    EXPECT_EQ(tokens("\\u00E9t\\U0001F600", {3, 2}), (V{"T:\u00e9t\U0001F600"}));
    // Before a version is stated the text is 3.0, as its root says.
    for (Version v : {Version{3, 0}, Version{3, 1}, Version{99}})
        EXPECT_EQ(tokens("\\u00E9", v), (V{"M:u00E9"}));
    // From 3.2 a bar may end the attributes that stand before the content.
    EXPECT_EQ(tokens("\\p |vid=\"GEN 1:1\"| text", {3, 2}), (V{"M:p", "T: ", "A:vid=GEN 1:1;", "T:text"}));
    Host h;
    // Only the errors matter here: one at the first bar, column 3, and one at column 18, right
    // after the second bar.
    tokens("\\p |vid=\"GEN 1:1\"| text", {3, 1}, &h);
    EXPECT_EQ(h.errors, (V{"Bad end of attributes @0:3", "Bad end of attributes @0:18"}));
}

TEST(UsfmLexer, LineLengthsAndPositions)
{
    Host h;
    Lexer lx("ab\r\ncde\n\\v 1 \u00e9\u00e9 \\w x\\w*", &h);
    Token t;
    std::vector<std::string> pos;
    while (lx.next(t))
        pos.push_back(t.pos.str());
    // A length includes the line end: ab with \r\n makes 4, and so does cde with \n. The last line
    // has no end and adds no entry.
    EXPECT_EQ(lx.lengths, (std::vector<int>{4, 4}));
    // Columns count code points, not bytes.
    EXPECT_EQ(pos, (V{"0:0", "2:1", "2:2", "2:9", "2:10", "2:13"}));
    // A lone carriage return ends a line instead of the scan; in the text
    // every line end is a line feed.
    Lexer cr("a\rb\rc", &h);
    V texts;
    while (cr.next(t))
        texts.push_back(t.text);
    EXPECT_EQ(texts, (V{"a\nb\nc"}));
    EXPECT_EQ(cr.lengths, (std::vector<int>{2, 2}));
}

TEST(UsfmLexer, ReadLineTakesTheRawRestOfTheLineWithItsPosition)
{
    Host h;
    Lexer lx("\\id GEN Genesis\n\\c 1", &h);
    Token t;
    ASSERT_TRUE(lx.next(t));
    EXPECT_EQ(t.tag->str(), "id");
    // Called right after the \id marker, so the next token is the rest of that line, leading blank
    // kept and line end dropped.
    lx.readLine();
    ASSERT_TRUE(lx.next(t));
    EXPECT_EQ(t.text, " GEN Genesis");
    EXPECT_EQ(t.pos, Pos(0, 3));
    EXPECT_EQ(lx.lengths, (std::vector<int>{16}));
    ASSERT_TRUE(lx.next(t));
    EXPECT_EQ(t.tag->str(), "c");
    EXPECT_EQ(t.pos, Pos(1, 1));
    // Iterating again starts over.
    lx.reset();
    ASSERT_TRUE(lx.next(t));
    EXPECT_EQ(t.tag->str(), "id");
    EXPECT_TRUE(lx.lengths.empty());
}

TEST(UsfmLexer, TaggerMakesTheMarkerTokens)
{
    struct Stretch : Tag {
        Stretch(std::string_view text, int l, int c) : Tag(text, l, c)
        {
            auto k = name.find('^');
            if (k != std::string::npos) {
                // The value is taken before the name is cut, since resize drops it: p^95 gives 95,
                // then p.
                attribs = Attribs{{"stretch", name.substr(k + 1)}};
                name.resize(k);
            }
        }
    };
    Host h;
    Lexer lx("\\p^95 a", &h, false,
             [](std::string_view s, int l, int c) { return std::make_unique<Stretch>(s, l, c); });
    Token t;
    ASSERT_TRUE(lx.next(t));
    EXPECT_EQ(t.tag->name, "p");
    EXPECT_EQ(t.tag->attribs->get("stretch"), "95");
}
