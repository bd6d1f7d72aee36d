// The pattern flavour of change files and generated rules, case by case:
// each case gives the subject, every match (left to right, as findAll
// reports them) and the result of replacing them all with a template.
// Many cases are ones where PCRE2 taken as it stands would silently give
// another answer (noted in the case name).
#include <gtest/gtest.h>

#include "inkstave/regex.h"

using namespace inkstave;

namespace {

// One row of the table is checked twice against a single compiled pattern: findAll has to return
// exactly the listed texts, and sub has to turn the subject into the expected string. Rows are
// filled by position, so a new field or a changed order affects the whole table.
struct Case {
    const char* name;
    const char* pattern;
    // Passed to the Regex constructor as it stands. Rows that test inline flags such as (?i) leave
    // it 0, so the pattern text alone decides; a few rows set it to test the constructor's own
    // flags.
    unsigned flags;
    std::string subject;
    // Holds whole-match texts, not groups. Empty matches count as entries, so {""} means one match
    // of no length, while {} means no match, and then the replaced text equals the subject.
    std::vector<std::string> matches;
    // The template has escapes of its own, apart from those of C++. "\\n" reaches sub as a
    // backslash and an n, and the \Z row shows it coming out as a line end: "x\n" becomes "x\n\n".
    const char* templ;
    std::string replaced;
};

// Hands out a reference to one table that lives until the program ends, so the test can loop over
// it without a copy.
const std::vector<Case>& cases()
{
    // A function-local static is built on the first call, not at program start, and is const
    // afterwards. Rows don't depend on one another, so one can be added under the heading that
    // suits it.
    static const std::vector<Case> c = {
        // groups, back-references and templates
        {"named group and (?P=name)", R"((?P<w>\w+) (?P=w))", 0, "the the cat", {"the the"}, R"(\g<w>)", "the cat"},
        {"numbered back-reference, \\g<n>", R"((a)(b)\2)", 0, "abb ab", {"abb"}, R"(\2\g<1>)", "ba ab"},
        {"\\g<name> in the pattern", R"((?P<q>['"])x\g<q>)", 0, "'x' \"x'", {"'x'"}, "Q", "Q \"x'"},
        {"recursion (?P>name)", R"((?P<p>\((?:[^()]|(?P>p))*\)))", 0, "(a(b)c) (", {"(a(b)c)"}, "P", "P ("},
        {"conditional group", R"((<)?a(?(1)>))", 0, "<a> a", {"<a>", "a"}, "[\\1]", "[<] []"},
        {"unicode group name", "(?P<wört>b+)", 0, "abba", {"bb"}, "<\\g<wört>>", "a<bb>a"},
        // quantifiers
        {"lazy quantifier", "<.+?>", 0, "<a><b>", {"<a>", "<b>"}, "[]", "[][]"},
        {"{,n} means {0,n} (PCRE2: literal)", "a{,2}", 0, "aaa", {"aa", "a", ""}, "-", "---"},
        {"{ that is no quantifier is literal", "a{b", 0, "a{b", {"a{b"}, "x", "x"},
        {"possessive and atomic", "(?>a+)b|c++", 0, "aab ccc", {"aab", "ccc"}, "-", "- -"},
        // flags
        {"(?m) anchors at lines", R"((?m)^\w)", 0, "ab\ncd", {"a", "c"}, "X", "Xb\nXd"},
        {"(?s) dot takes line ends", "(?s)a.b", 0, "a\nb", {"a\nb"}, "-", "-"},
        {"dot without (?s)", "a.b", 0, "a\nb axb", {"axb"}, "-", "a\nb -"},
        {"scoped (?i:...)", "(?i:a)b", 0, "ab aB Ab", {"ab", "Ab"}, "-", "- aB -"},
        {"flag to the end of its group", "(a(?i)b)c", 0, "aBc aBC", {"aBc"}, "-", "- aBC"},
        {"verbose (?x)", "(?x) a  b # comment\n c", 0, "abc a b c", {"abc"}, "-", "- a b c"},
        {"Multiline flag", R"(^x$)", Regex::Multiline, "x\ny\nx", {"x", "x"}, "-", "-\ny\n-"},
        // anchors
        {"$ before a final line end", "b$", 0, "ab\n", {"b"}, "-", "a-\n"},
        {"\\Z is the very end (PCRE2: before a final line end)", R"(b\Z)", 0, "ab\n", {}, "-", "ab\n"},
        {"\\Z at the very end", R"(b\Z)", 0, "ab", {"b"}, "-", "a-"},
        {"\\Z as a replacement point", R"(\Z)", 0, "x\n", {""}, "\\n", "x\n\n"},
        {"\\m and \\M word start and end", R"(\m\w|\w\M)", 0, "ab cd", {"a", "b", "c", "d"}, "-", "-- --"},
        // Unicode
        {"\\p{L}", R"(\p{L}+)", 0, "12 \u05e9\u05dc\u05d5\u05dd!", {"\u05e9\u05dc\u05d5\u05dd"}, "W", "12 W!"},
        {"\\p{Letter} long name (PCRE2: unknown)", R"(\p{Letter}+)", 0, "ab1", {"ab"}, "-", "-1"},
        {"\\p{sc=Hebr} and \\P{..}", R"(\p{sc=Hebr}+\P{L})", 0, "a\u05e9\u05dc, b", {"\u05e9\u05dc,"}, "-", "a- b"},
        {"\\p{^Lu}, \\pL, \\p{Greek}",
         R"(\p{^Lu}\pL\p{Greek})",
         0,
         "AB\u03b1 ab\u03b1",
         {"ab\u03b1"},
         "-",
         "AB\u03b1 -"},
        {"block \\p{InHebrew} (PCRE2: no blocks)",
         R"(\p{InHebrew}+)",
         0,
         "x\u05d0\u05f4y",
         {"\u05d0\u05f4"},
         "-",
         "x-y"},
        {"\\w takes combining marks (PCRE2 10.42: splits)",
         R"(\w+)",
         0,
         "\u0939\u093f\u0928\u094d\u0926\u0940 x",
         {"\u0939\u093f\u0928\u094d\u0926\u0940", "x"},
         "W",
         "W W"},
        {"\\b does not fall inside a word with marks",
         R"(\b\u0928)",
         0,
         "\u0939\u093f\u0928\u094d\u0926\u0940",
         {},
         "-",
         "\u0939\u093f\u0928\u094d\u0926\u0940"},
        {"\\d takes any decimal digit", R"(\d+)", 0, "a\u0663\u0664b", {"\u0663\u0664"}, "#", "a#b"},
        {"\\s takes the no-break space and U+2000", R"(\s)", 0, "a\u00a0b\u2000c", {"\u00a0", "\u2000"}, "_", "a_b_c"},
        {"character escapes",
         R"(\N{EM DASH}\u2014\U0001F600\x41\x{42}\101)",
         0,
         "\u2014\u2014\U0001F600ABA",
         {"\u2014\u2014\U0001F600ABA"},
         "ok",
         "ok"},
        // set operations
        {"difference --", R"([[a-z]--[aeiou]]+)", 0, "banana", {"b", "n", "n"}, "-", "-a-a-a"},
        {"difference with properties and an escape",
         R"([\p{sc=Hebr}\p{P}--\\]+)",
         0,
         "\\\u05e9\u05dc,\\x",
         {"\u05e9\u05dc,"},
         "H",
         "\\H\\x"},
        {"intersection &&", R"([\p{L}&&[^a-z]]+)", 0, "abCD\u00e9", {"CD\u00e9"}, "-", "ab-"},
        {"union || and symmetric difference ~~", R"([[a-c]~~[b-d]||x])", 0, "abcdxy", {"a", "d", "x"}, "-", "-bc--y"},
        {"negated set with an operation", R"([^[a-z]--[b]]+)", 0, "abc", {"b"}, "-", "a-c"},
        {"\\W inside a set", R"([\W\d]+)", 0, "ab, 12cd", {", 12"}, "-", "ab-cd"},
        {"POSIX classes",
         R"([[:alpha:]]+|[[:digit:]]+|[[:punct:]]+)",
         0,
         "ab1\u0663!$",
         {"ab", "1", "!$"},
         "-",
         "--\u0663-"},
        {"POSIX graph, print, blank and control",
         R"([[:graph:]]+|[[:blank:]]|[[:cntrl:]])",
         0,
         "a\u00ad! \t\u0001\u0378",
         {"a\u00ad!", " ", "\t", "\u0001"},
         "-",
         "----\u0378"},
        {"(?i) case properties take every cased letter (PCRE2: case kept)",
         R"((?i)\p{Lu}+ \P{Ll})",
         0,
         "AbC 1 ab x",
         {"AbC 1"},
         "-",
         "- ab x"},
        // \K
        {"\\K keeps what came before", R"(foo\Kbar)", 0, "foobar", {"bar"}, "X", "fooX"},
        {"\\K in a verse context",
         R"((?s)\\c 2\D(?:(?!\\c\s).)*?\K\\v 3\D.*?(?=\\[cv]\s|\Z))",
         0,
         "\\c 1 \\v 3 a \\c 2 \\v 2 b \\v 3 c \\v 4 d",
         {"\\v 3 c "},
         "V",
         "\\c 1 \\v 3 a \\c 2 \\v 2 b V\\v 4 d"},
        // look-behind of any length (PCRE2 10.42: fixed length only)
        {"unbounded look-behind", R"((?<=\\v \d+ )\w+)", 0, "\\v 12 In the", {"In"}, "X", "\\v 12 X the"},
        {"negative unbounded look-behind of a generated rule",
         R"((?<!\\\S+)\s?\u2000\s?)",
         0,
         "a \u2000 b \\zx\u2000 c",
         {" \u2000 "},
         "\u2000",
         "a\u2000b \\zx\u2000 c"},
        {"look-behind with a class and a run",
         R"((?<=\\[^ctm][^\\]+)x)",
         0,
         "\\p abx \\c 1x \\q x",
         {"x", "x"},
         "-",
         "\\p ab- \\c 1x \\q -"},
        {"look-behind with alternatives of differing length",
         R"((?<!\\(?:f|x|ef|fe)\s)((?<=\s)-|-(?=\s)))",
         0,
         "a - b \\f - c \\ef - d",
         {"-"},
         "\u2011",
         "a \u2011 b \\f - c \\ef - d"},
        {"look-behind with alternatives, special characters",
         R"((?<!\\\S*|\\[fx][^\\]*)([*%$&^])(\s?))",
         0,
         "a*b 5$ each \\f + c*d\\f*",
         {"*", "$ "},
         "<\\1|\\2>",
         "a<*|>b 5<$| >each \\f + c*d\\f*"},
        {"Hebrew runs not already marked (a generated rule)",
         R"((?<!\\[+]?wh[^\\]*)(\s+)([\p{sc=Hebr}\p{P}\p{sc=Zinh}\p{sc=Zyyy}--\\])"
         R"([\s\p{sc=Hebr}\p{P}\p{sc=Zinh}\p{sc=Zyyy}--\\]*[\p{sc=Hebr}])"
         R"([\s\p{sc=Hebr}\p{P}\p{sc=Zinh}\p{sc=Zyyy}--\\]*\b))",
         0,
         "a \u05d0\u05d1 \\+wh \u05d2\\+wh*",
         {" \u05d0\u05d1"},
         R"(\1\+wh \2\+wh*)",
         "a \\+wh \u05d0\u05d1\\+wh* \\+wh \u05d2\\+wh*"},
        {"opening look-behind with branches of any length",
         R"((?<=ab+|c\d+)x)",
         0,
         "abbbx cx c12x ax",
         {"x", "x"},
         "-",
         "abbb- cx c12- ax"},
        {"look-behind of any length in mid-pattern",
         R"(x(?<=\\\w+)y)",
         0,
         "\\px y xy \\axy",
         {"xy"},
         "-",
         "\\px y xy \\a-"},
        {"look-ahead inside a look-behind", R"((?<=a(?=b)\w+)c)", 0, "abxc axxc", {"c"}, "-", "abx- axxc"},
        {"variable look-ahead inside a look-behind",
         R"((?<=a(?=b+x)\w+)c)",
         0,
         "abbxc abbyc",
         {"c"},
         "-",
         "abbx- abbyc"},
        {"look-behind inside a look-behind", R"((?<=(?<!q)a\w+)c)", 0, "zabc qabc", {"c"}, "-", "zab- qabc"},
        {"anchors inside a look-behind",
         R"((?<=^\w+ )x|(?<=(?m)^ab)y)",
         0,
         "ab x x\naby",
         {"x", "y"},
         "-",
         "ab - x\nab-"},
        {"look-behind sees text before the search start", R"((?<=\w+ )\w)", 0, "ab c", {"c"}, "-", "ab -"},
        // full case folding (PCRE2: simple folding only)
        {"(?i) ß and SS",
         "(?i)stra\u00dfe",
         0,
         "STRASSE Stra\u00dfe strasse",
         {"STRASSE", "Stra\u00dfe", "strasse"},
         "-",
         "- - -"},
        {"(?i) ss matches ß", "(?i)strasse", 0, "Stra\u00dfe", {"Stra\u00dfe"}, "-", "-"},
        {"(?i) ligature fi", "(?i)\ufb01le file", 0, "FILE \ufb01le", {"FILE \ufb01le"}, "-", "-"},
        {"(?i) dotted capital I", "(?i)\u0130", 0, "i\u0307 \u0130 i", {"i\u0307", "\u0130"}, "-", "- - i"},
        {"(?i) final sigma", "(?i)\u03c3", 0, "\u03a3\u03c2", {"\u03a3", "\u03c2"}, "-", "--"},
        {"(?i) quantified ß", "(?i)\u00df+", 0, "ssSS\u00df", {"ssSS\u00df"}, "-", "-"},
        {"full folding inside a look-behind",
         R"((?i)(?<=stra(?-i)sse )\w+)",
         0,
         "STRA\u00dfe x Strasse y",
         {"y"},
         "-",
         "STRA\u00dfe x Strasse -"},
        {"IgnoreCase flag folds fully", "\u00df", Regex::IgnoreCase, "SS", {"SS"}, "-", "-"},
        // replacement templates
        {"template escapes", "b", 0, "abc", {"b"}, R"(\u2000\n\\\t\x41\g<0>\N{EM DASH})", "a\u2000\n\\\tAb\u2014c"},
        {"unmatched group is empty", "(x)?b", 0, "ab", {"b"}, "[\\1]", "a[]"},
    };
    return c;
}

} // namespace

TEST(RegexFlavour, CasesMatchAndReplace)
{
    // The checks inside are EXPECT, so a wrong row doesn't stop the later ones. A pattern that
    // fails to compile does: the exception leaves the loop and ends the test.
    for (const auto& c : cases()) {
        // Lasts for one pass of the loop and puts the row's name on a failure, which would
        // otherwise show only the shared line number and the pattern.
        SCOPED_TRACE(c.name);
        Regex re(c.pattern, c.flags);
        std::vector<std::string> got;
        // Only the text of the whole match is kept, so a row can't tell where a match was found;
        // the replacement check below covers position.
        for (const auto& m : re.findAll(c.subject))
            got.emplace_back(m.group());
        // The comparison includes count and order. For a{,2} on "aaa" the list is "aa", "a" and
        // then "", because an empty match is still found at the end of the text, right after a
        // non-empty one.
        EXPECT_EQ(got, c.matches) << c.pattern;
        // Replacing has to walk the same matches as findAll: the three found in "aaa" give "---".
        // Groups are filled afresh per match, so "[\1]" on "<a> a" gives "[<] []", with nothing
        // carried over from the first match.
        EXPECT_EQ(re.sub(c.templ, c.subject), c.replaced) << c.pattern;
    }
}

TEST(RegexFlavour, SearchAtAnOffsetAndAnchoredMatch)
{
    // A look-behind of any length still sees the text before the start.
    Regex re(R"((?<=\\v \d+ )\w+)");
    // Offset 6 is the "I" of "In". The look-behind needs "\v 12 ", which lies wholly in offsets 0
    // to 5, before the place where matching starts.
    auto m = re.match("\\v 12 In the", 6);
    // An ASSERT, because the next line dereferences m and must not run when there is no match.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "In");
    // At offset 9 stands "the", but the text just before it is "In ", and the look-behind has to
    // end exactly at the match position, so the earlier "\v 12 " doesn't count.
    EXPECT_FALSE(re.match("\\v 12 In the", 9));
    // The search starts at the digit 1, which has only "\v " before it and fails. The "a" at
    // offset 5 matches, with a look-behind that begins at offset 0, before the start.
    EXPECT_EQ(re.search("\\v 1 a \\v 2 b", 3)->group(), "a");
    EXPECT_TRUE(Regex(R"((?<=a\w*)b)").match("acb", 2));
    // With the whole text being "b", nothing precedes it, so the look-behind finds no "a" and must
    // fail at the start of the text.
    EXPECT_FALSE(Regex(R"((?<=a\w*)b)").fullmatch("b"));
    // Here the look-behind stands after \w+, so it reads what the match itself has taken: from
    // offset 1 that is "ab", which holds the needed "a". In the next line "xb" holds none, however
    // much \w+ gives back.
    EXPECT_TRUE(Regex(R"(\w+(?<=a\w*))", Regex::Anchored).search("xab", 1));
    EXPECT_FALSE(Regex(R"(\w+(?<=a\w*))", Regex::Anchored).search("xxb", 1));
    EXPECT_EQ(Regex("(?P<a>x)(?P<b>y)").groupNames(), (std::vector<std::string>{"a", "b"}));
    // Numbers count from 1, since 0 is the whole match, so the second group is 2.
    EXPECT_EQ(Regex("(?P<a>x)(?P<b>y)").groupNumber("b"), 2);
}

TEST(RegexFlavour, SingleSearchesReachFarBack)
{
    // A single search reads the text before its position in growing windows.
    const std::string far(1000, 'a');
    // [^\\]* can run over any length, so the look-behind succeeds only if it gets back to the
    // "\v", here more than 1000 characters before the x.
    Regex marker(R"((?<=\\v[^\\]*)x)");
    EXPECT_TRUE(marker.search("\\v" + far + "x"));
    // Without a marker, the answer "no" is right only once the reading has reached the start of
    // the text.
    EXPECT_FALSE(marker.search(far + "x"));
    // ^ must mean the real start of the text. If the edge of a partly read stretch passed for it,
    // the subject beginning with "b" two lines down would match wrongly.
    Regex fromStart(R"((?<=^a+)x)");
    EXPECT_TRUE(fromStart.search(far + "x"));
    EXPECT_FALSE(fromStart.search("b" + far + "x"));
    // Finding all matches has to agree with the single search above on the same subject.
    EXPECT_EQ(fromStart.findAll(far + "x").size(), 1u);
    // A negative look-behind turns the risk round: stopping too early would report a match. In the
    // first subject \S+ reaches back over 1000 letters to the backslash and forbids it; in the
    // second the space after the backslash breaks the run and allows it.
    Regex notInMarker(R"((?<!\\\S+)\u2000)");
    EXPECT_FALSE(notInMarker.search("\\" + far + "\u2000"));
    EXPECT_TRUE(notInMarker.search("\\ " + far + "\u2000"));
    // The look-ahead inside the look-behind reads the character at the match position, so the text
    // handed to the look-behind can't end there. In "aaab" it sees the b itself; in "aaa b" the
    // run of a's is followed by a space and fails.
    Regex peeks(R"((?<=a+(?=b))b)");
    EXPECT_TRUE(peeks.search("aaab"));
    EXPECT_FALSE(peeks.search("aaa b"));
    // far.size() is 1000, the offset of the b, so the match starts there and everything the
    // look-behind needs comes before it.
    EXPECT_TRUE(peeks.match(far + "b", far.size()));
}

TEST(RegexFlavour, FormsThatCannotBeHonouredAreErrorsWithOffsets)
{
    // One pattern that must be refused by the constructor, with what the error has to say and
    // where it has to point.
    struct Bad {
        const char* pattern;
        // Looked for as a part of the error text, so the wording around it may change without
        // breaking the row.
        const char* message;
        // Counted from 0 in characters, not bytes: in the row that begins with é, which takes two
        // bytes in UTF-8, the bad property is at 1. It points at the offending piece, such as the
        // second star of "a**" at 2.
        std::size_t offset;
    };
    const std::vector<Bad> bad = {
        {"a(b", "missing )", 1},
        {"[[a-z]--]", "missing set operand", 8},
        {"x(?<=(a)\\w+)y", "capturing group inside a look-behind", 5},
        {"(a)(?<=\\1\\w+)", "back-reference inside a look-behind", 7},
        {"ab\\q", "bad escape \\q", 2},
        {"(?a)x", "inline flag 'a'", 0},
        {"(?V0)x", "version 1", 0},
        {"\u00e9\\p{Nonsense}", "unknown property", 1},
        {"(?P=nope)(a)", "unknown group name", 0},
        {"\\2(a)", "invalid group reference 2", 0},
        {"a**", "multiple repeat", 2},
        {"*a", "nothing to repeat", 0},
        {"[[:nope:]]", "POSIX class", 1},
        {"[[:alpha:][:bogus:]]", "POSIX class", 10},
        {"(?<=a\\Kb)", "\\K inside a look-around", 5},
        {"(?|a)", "branch reset", 0},
        {"(?P<n>a)(?P<n>b)", "redefinition", 8},
        {"[z-a]", "bad character range", 1},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.pattern);
        try {
            Regex re(b.pattern);
            // Reached only if the constructor didn't throw. Without it, a pattern wrongly accepted
            // would pass unnoticed, as the checks are all in the handler.
            ADD_FAILURE() << "compiled";
        } catch (const RegexError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
            EXPECT_EQ(e.offset(), b.offset) << e.what();
        }
    }
    // Nested symmetric differences would translate to a pattern of
    // exponential size (found by the pattern fuzz target: a 300-byte pattern
    // took seconds to be refused); a few levels still work.
    std::string deep = "[a]";
    // Each round wraps the set once more: [a] becomes [[a]~~[b]], then [[[a]~~[b]]~~[b]], and so
    // on to twenty levels, while the text grows by only seven characters a round.
    for (int i = 0; i < 20; ++i)
        deep = "[" + deep + "~~[b]]";
    try {
        Regex re("x" + deep);
        ADD_FAILURE() << "compiled";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("set operations nested too deeply"), std::string::npos) << e.what();
        // The x put in front moves the set to offset 1, which shows that the error points at the
        // outermost set and not at the level where the limit was met.
        EXPECT_EQ(e.offset(), 1u);
    }
    const Regex sym("[[[[a-c]~~[b-d]]~~[c]]~~[a]]"); // {a,d} then {a,c,d} then {c,d}
    EXPECT_TRUE(sym.fullmatch("d"));
    // The letter a survives the two inner levels but is in both operands of the outermost one, so
    // it cancels out.
    EXPECT_FALSE(sym.fullmatch("a"));
    // Replacement templates: an unknown group or escape is an error.
    for (const char* t : {R"(\g<nope>)", R"(\3)", R"(\q)", R"(\g<5>)"})
        EXPECT_THROW(Regex("(a)(?P<x>b)").sub(t, "ab"), RegexError) << t;
}

TEST(RegexFlavour, RunawayLookBehindIsReported)
{
    // The nested repeats can split a run of 40 a's in 2^39 ways, and the "!" between the x and the
    // run makes all of them fail. Compiling must still succeed, since this line is outside the
    // check for an exception.
    Regex re(R"((?<=x(?:a+)+)b)");
    // The search has to throw instead of returning an empty result, so that a caller can tell a
    // search that was given up from one that found nothing.
    EXPECT_THROW(re.search("x!" + std::string(40, 'a') + "b"), RegexError);
}
