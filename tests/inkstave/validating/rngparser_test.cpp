// The parser engine and its text layer: groups of every mode, captures and
// back-references, merging of adjacent expressions, result shaping and the
// conversion of results into an element tree.
#include "inkstave/validating/usfmparser.h"

#include <gtest/gtest.h>

using namespace inkstave;
using namespace inkstave::validating;

namespace {

// Parsers come out of the graph as raw pointers that the tests never delete. Each Build therefore
// stays in scope for as long as its parsers run, and nodes are combined only with others from the
// same Build.
struct Build {
    Graph g;
    // With dump set, the expression must still match and consume its text but adds nothing to the
    // value. In "\wj x" the dumped backslash and space are used up, and only "wj" comes back.
    String* s(const std::string& e, bool dump = false)
    {
        ParserArgs a;
        a.dump = dump;
        return g.make<String>(e, a);
    }
    // Mode selects how the children combine: "&" in sequence, "|" first fit, "?" optional, "*" and
    // "+" repeated, "|+" in any order. A capture number stores the text the group matched, for a
    // Reference with the same number to repeat.
    Group* grp(const std::string& mode, std::vector<Parser*> kids, std::optional<int> capture = {})
    {
        ParserArgs a;
        a.mode = mode;
        a.capture = capture;
        return g.make<UsfmGroup>(std::move(kids), a);
    }
    // A literal in a sequence of its own, so that it merges with nothing.
    Group* one(const std::string& e) { return grp("&", {s(e)}); }
};

struct Tried {
    bool ok;
    std::string value;
    std::size_t end;
    std::string error;
};

// Starts at offset 0 through run() rather than parse(), so input left over is no failure and the
// caller reads from end how far the match got. The message is copied out of ts.err before the
// local TextState goes away.
Tried run(Parser& p, const std::string& text)
{
    TextState ts(text);
    Outcome o = p.run(ts, 0);
    return {o.ok, o.value.repr(), o.end, o.ok ? std::string() : ts.err.message()};
}

} // namespace

TEST(ValidatingEngine, EmptyGroupSucceedsWithNothingInEveryMode)
{
    for (const char* mode : {"&", "|", "?", "*", "+", "|+"}) {
        Build b;
        Tried r = run(*b.grp(mode, {}), "abc");
        EXPECT_TRUE(r.ok) << mode;
        EXPECT_EQ(r.value, "None") << mode;
        EXPECT_EQ(r.end, 0u) << mode;
    }
}

TEST(ValidatingEngine, GroupModes)
{
    struct Case {
        const char* what;
        const char* mode;
        std::vector<const char*> kids;
        const char* input;
        bool ok;
        std::size_t end;
        // On success this is the repr() of the value, with strings quoted and passes as nested
        // lists. On failure it is the start of the message, and the row's end is not compared.
        const char* value; // or the error
    };
    // For "abax" the first pass takes a and b up to offset 2. The second takes a, then b fails on
    // x, so the pass is kept as ["a"] and the end is 3. On "ax" that partial pass is the first
    // one: "*" and "?" would keep it, "+" must not.
    const Case cases[] = {
        {"a choice takes its first fitting child", "|", {"a", "ab"}, "abc", true, 1, "\"a\""},
        {"a choice whose children all fail has the last one's error",
         "|",
         {"x", "y"},
         "abc",
         false,
         0,
         "String ((y)) not found"},
        {"an option of A then B keeps A when B fails", "?", {"a", "b"}, "ax", true, 1, "\"a\""},
        {"zero or more takes whole and partial passes", "*", {"a", "b"}, "abax", true, 3, "[[\"a\", \"b\"], [\"a\"]]"},
        {"one or more fails on a partial first pass", "+", {"a", "b"}, "ax", false, 0, "String ((b)) not found"},
        {"one or more keeps a partial later pass", "+", {"a", "b"}, "abax", true, 3, "[[\"a\", \"b\"], [\"a\"]]"},
        {"an interleave takes its children in any order", "|+", {"a", "b"}, "ba", true, 2, "[[\"b\"], [\"a\"]]"},
        {"an interleave refuses a child twice", "|+", {"a", "b"}, "aab", false, 0, "Interleave multiply matched"},
        {"a sequence fails at its first failing child",
         "&",
         {"a", "b", "c"},
         "abx",
         false,
         0,
         "String ((c)) not found"},
    };
    for (const Case& c : cases) {
        Build b;
        std::vector<Parser*> kids;
        // Each literal gets a group of its own, because bare strings would be merged while the
        // group is built: a choice of "x" and "y" would become one expression, and the per-child
        // error expected above could not appear.
        for (const char* k : c.kids)
            kids.push_back(b.one(k));
        Tried r = run(*b.grp(c.mode, kids), c.input);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(r.end, c.end) << c.what;
            EXPECT_EQ(r.value, c.value) << c.what;
        } else {
            // Only as many characters as the expected cause has are compared, so anything the
            // message adds after it does not matter. The full message is printed when the check
            // fails.
            EXPECT_EQ(r.error.substr(0, std::string(c.value).size()), c.value) << c.what << ": " << r.error;
        }
    }
}

TEST(ValidatingEngine, ChoiceIsNotRevisitedWhenALaterSiblingFails)
{
    Build b;
    // The order of the children decides the result: the shorter "a" stands first and hides "ab".
    // With "ab" first, "abc" would fit the sequence below.
    Group* choice = b.grp("|", {b.one("a"), b.one("ab")});
    Group* seq = b.grp("&", {choice, b.one("c")});
    EXPECT_FALSE(run(*seq, "abc").ok); // "a" is taken, "c" does not follow, "ab" is never tried
    EXPECT_TRUE(run(*seq, "ac").ok);
}

TEST(ValidatingEngine, InterleaveChildrenThatConsumeNothing)
{
    Build b;
    // No child consumes: the interleave follows its last child.
    EXPECT_TRUE(run(*b.grp("|+", {b.one("x"), b.one("q?")}), "abc").ok);
    // The same two children in the opposite order. "q?" fits at 0 without consuming, then x fails
    // as the last child, and its error becomes the error of the group.
    Tried r = run(*b.grp("|+", {b.one("q?"), b.one("x")}), "abc");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "String ((x)) not found");
}

TEST(ValidatingEngine, BackReferences)
{
    Build b;
    // (\w+) captured, then "-" and the same word again.
    Group* cap = b.grp("&", {b.s("\\w+")}, 1);
    ParserArgs dump;
    dump.dump = true;
    // On "abc-abc" the first group stores "abc" under 1, the dash takes offset 3, and the
    // reference needs "abc" again from offset 4. With "abc-abd" it finds "abd" there and fails.
    Group* seq = b.grp("&", {cap, b.s("-", true), b.g.make<Reference>(1)});
    EXPECT_TRUE(run(*seq, "abc-abc").ok);
    Tried r = run(*seq, "abc-abd");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "String from backref (v) not found");
    // Inside its own capturing group a back-reference sees the empty text, as
    // does one to a number never written.
    Build c;
    // If the reference could already see the "a" matched before it, it would ask for a second one
    // and "ab" would fail.
    Group* inner = c.grp("&", {c.s("a"), c.g.make<Reference>(2)}, 2);
    EXPECT_TRUE(run(*inner, "ab").ok);
    // End 1 shows that the unwritten reference took no input and that "a" alone was matched.
    EXPECT_EQ(run(*c.grp("&", {c.g.make<Reference>(9), c.s("a")}), "a").end, 1u);
}

TEST(ValidatingEngine, AdjacentExpressionsMerge)
{
    Build b;
    Group* seq = b.grp("&", {b.s("\\\\", true), b.s("[a-z]+"), b.s(" ", true)});
    ASSERT_EQ(seq->children.size(), 1u);
    // A retained expression goes into the merged one in parentheses, dumped ones go in bare, so
    // the parentheses mark what reaches the value.
    EXPECT_EQ(static_cast<String*>(seq->children[0])->re, "\\\\([a-z]+) ");
    // The match covers the backslash, "wj" and one space, four characters in all, while the value
    // holds just the two letters.
    Tried r = run(*seq, "\\wj x");
    EXPECT_EQ(r.value, "\"wj\"");
    EXPECT_EQ(r.end, 4u);
    // Two retained expressions stay apart; in a choice strings become one
    // alternation.
    EXPECT_EQ(b.grp("&", {b.s("a"), b.s("b")})->children.size(), 2u);
    Group* alt = b.grp("|", {b.s("a"), b.s("b"), b.s("c")});
    ASSERT_EQ(alt->children.size(), 1u);
    EXPECT_EQ(static_cast<String*>(alt->children[0])->re, "(a|b|c)");
    // Alternations keep to themselves when concatenated.
    Group* cat = b.grp("&", {b.s("x|y", true), b.s("z", true)});
    // Without the non-capturing group the joined expression would read "x|yz", which fits a lone x
    // or "yz" instead of "xz" or "yz".
    EXPECT_EQ(static_cast<String*>(cat->children[0])->re, "(?:x|y)z");
}

TEST(ValidatingEngine, TrailingInputIsReported)
{
    Build b;
    // After "a" the option fails at offset 1 but still lets the sequence succeed, so it is the
    // unread "c" that makes parse() throw.
    Group* seq = b.grp("&", {b.one("a"), b.grp("?", {b.one("b")})});
    TextState ts("ac\nnext line");
    try {
        seq->parse(ts);
        FAIL() << "trailing input accepted";
    } catch (const NoParseError& e) {
        // The option's failure is the last one a group let through.
        EXPECT_EQ(e.msg(), "String ((b)) not found: c");
        // Lines and columns count from 1, so offset 1 is column 2. The message above quotes the
        // unread input only up to the line break.
        EXPECT_EQ(e.line(), 1);
        EXPECT_EQ(e.column(), 2);
    }
    Build c;
    TextState t2("ab");
    try {
        // No group has let a failure through here, so the message falls back to the general
        // wording followed by the unread text.
        c.one("a")->parse(t2);
        FAIL();
    } catch (const NoParseError& e) {
        EXPECT_EQ(e.msg(), "Incomplete match: b");
    }
}

TEST(ValidatingEngine, DeadlineStopsARunawayParse)
{
    Build b;
    Group* star = b.grp("*", {b.one("a")});
    // The second argument leaves no time at all, and the long run of a's gives the repetition
    // thousands of passes in which to notice it. The timeout leaves run() as an exception, not as
    // a failed Outcome.
    TextState ts(std::string(5000, 'a'), 0.0);
    EXPECT_THROW(star->run(ts, 0), ParseTimeout);
}

TEST(ValidatingEngine, TraceLinesAreWrittenOnlyWithASink)
{
    Build b;
    std::vector<std::string> lines;
    setTraceSink(
        [&](std::string_view logger, const std::string& l) { lines.push_back(std::string(logger) + " " + l); });
    run(*b.grp("&", {b.one("a")}, 3), "ab\ncd");
    // The sink holds a reference to lines and must be gone before the first ASSERT, which returns
    // from the test when it fails. A sink left in place would then write into a destroyed vector.
    setTraceSink({});
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("rngparser matching[") == 0; }),
              lines.end());
    // Logger name and text are joined with a space by the sink above. The 3 is the capture number
    // given to grp, and the whole line has to be equal.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sfmparser capture 3 depth 1 = \"a\""), lines.end());
    lines.clear();
    run(*b.one("a"), "a");
    EXPECT_TRUE(lines.empty());
}

TEST(ValidatingResults, ElementsBecomeTrees)
{
    // <p>one <c>two</c> three<c/> four</p>
    auto c1 = std::make_shared<const Element>(Value(std::vector<Value>{Value("two")}), "c");
    auto c2 = std::make_shared<const Element>(Value(), "c");
    auto a = std::make_shared<const Attribute>("style", Value("x"));
    // Order decides where a string lands: before the first child element it becomes the text,
    // after one it becomes that element's tail. Neighbouring strings are joined, so " thr" and
    // "ee" give the tail " three".
    Element p(Value(std::vector<Value>{Value(a), Value("one "), Value(c1), Value(" thr"), Value("ee"), Value(c2),
                                       Value(" four")}),
              "p");
    ElementPtr t = p.asEt();
    EXPECT_EQ(t->tag, "p");
    EXPECT_EQ(t->get("style"), "x");
    EXPECT_EQ(t->text.value_or(""), "one ");
    ASSERT_EQ(t->size(), 2u);
    EXPECT_EQ((*t)[0].text.value_or(""), "two");
    EXPECT_EQ((*t)[0].tail.value_or(""), " three");
    EXPECT_EQ((*t)[1].tail.value_or(""), " four");
}

TEST(ValidatingResults, DefaultAttributeTakesItsNameFromThePropmap)
{
    auto pm = std::make_shared<const Element::PropMap>(Element::PropMap{{"w", "lemma"}});
    auto style = std::make_shared<const Attribute>("style", Value("w"));
    // The third argument names the attribute whose value is looked up in the map: style is "w",
    // the entry for "w" is "lemma", so the value "grace" ends up under lemma.
    auto def = std::make_shared<const Attribute>("_default", Value("grace"), "style");
    Element e(Value(std::vector<Value>{Value(style), Value(def)}), "char", pm);
    ASSERT_NE(e.attribute("lemma"), nullptr);
    EXPECT_EQ(e.attribute("lemma")->text(), "grace");
    // Without an entry for the style the value is kept as the ordinary
    // reader keeps it.
    auto other = std::make_shared<const Attribute>("style", Value("wj"));
    // The same shared attribute goes into both elements, yet it is called lemma in one and
    // _unknown_ in the other, so the naming belongs to the element and leaves the attribute itself
    // alone.
    Element f(Value(std::vector<Value>{Value(other), Value(def)}), "char", pm);
    ASSERT_NE(f.attribute("_unknown_"), nullptr);
    EXPECT_EQ(f.attribute("_unknown_")->text(), "grace");
    // A pair makes the attribute's name and value.
    Attribute pair("_default", Value(std::vector<Value>{Value("strong"), Value("H1")}));
    // The first half of the pair replaces the name passed in, the second half becomes the value.
    EXPECT_EQ(pair.name, "strong");
    EXPECT_EQ(pair.value.text(), "H1");
}

TEST(ValidatingResults, ExpandEscape)
{
    // Once the C++ escapes are read, the input has a doubled backslash, which becomes one, a
    // backslash and n, which become a line break, and a backslash and v, which stay as they are.
    EXPECT_EQ(expandescape("a\\\\b\\nc\\v"), "a\\b\nc\\v");
}
