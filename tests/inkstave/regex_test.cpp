/*
 * Pins the Regex wrapper to Python's conventions for templates, empty matches, splitting and
 * anchored matching, with Unicode subjects mixed in. Bad patterns and bad templates must surface
 * as RegexError, and runaway ones as RegexLimitError once a RegexTimeLimit is in force. Each test
 * builds its own patterns, so no state passes between them.
 */
#include "inkstave/regex.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace inkstave;

TEST(Regex, PythonStyleGroupsAndTemplates)
{
    Regex re(R"((?P<word>\w+)\s+(?P=word))");
    auto m = re.search("it is is here");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group("word"), "is");
    // The template is a raw string, so sub itself must turn backslash-n into a line feed.
    EXPECT_EQ(Regex(R"((\w+) (\w+))").sub(R"(\2 \g<1>\n)", "ab cd"), "cd ab\n");
    EXPECT_EQ(Regex(R"((?P<x>a))").sub(R"([\g<x>])", "banana"), "b[a]n[a]n[a]");
    EXPECT_THROW(Regex("(a)").sub(R"(\2)", "a"), RegexError);
    EXPECT_THROW(Regex("(a)").sub(R"(\g<nope>)", "a"), RegexError);
}

TEST(Regex, UnicodeAndResetStart)
{
    EXPECT_EQ(Regex(R"(\p{L}+)").search("12 \u05e9\u05dc\u05d5\u05dd!")->group(), "\u05e9\u05dc\u05d5\u05dd");
    EXPECT_EQ(Regex(R"(foo\Kbar)").sub("X", "foobar"), "fooX");
    EXPECT_TRUE(Regex("(?i)\u00c9T\u00c9").search("\u00e9t\u00e9"));
}

TEST(Regex, EmptyMatchesAndSplitFollowPythonRules)
{
    // Empty matches fall before a, before b, right after the replaced x and at the end, hence two
    // dashes between b and d.
    EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
    EXPECT_EQ(Regex(",\\s*").split("a, b,c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Regex("\u00e9?").findAll("\u00e9a").size(), 3u);
}

TEST(Regex, AnchoringAndErrors)
{
    Regex re("b+");
    EXPECT_FALSE(re.match("abb"));
    EXPECT_TRUE(re.match("abb", 1));
    EXPECT_FALSE(re.fullmatch("bba"));
    EXPECT_TRUE(Regex("(?<=a)b").match("ab", 1)); // look-behind sees before start
    try {
        Regex bad("a(b");
        FAIL();
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("position"), std::string::npos);
    }
    // The nested plus can divide 40 letters in 2^39 ways before the $ fails.
    EXPECT_THROW(Regex("(a+)+$").search(std::string(40, 'a') + "b"), RegexError) << "runaway is reported";
}

TEST(Regex, EscapeRoundTrips)
{
    const std::string s = "a.b*c(d)[e]{f}\\g^$|+? \n";
    EXPECT_TRUE(Regex(Regex::escape(s)).fullmatch(s));
}

// A pattern that runs away raises RegexLimitError,
// however it runs away: recursion that never consumes text, backtracking
// past the step limit, or (under a time limit) many matches that each take
// long. A sound pattern under the same limit is not affected.
TEST(Regex, RunawayPatternsStopWithinASecond)
{
    std::string book, slow;
    for (int v = 1; v <= 3000; ++v)
        book += "\\v " + std::to_string(v) + " In the beginning God created the heavens and the earth.\n";
    // Each run fails at "!b" after heavy backtracking, then c matches, so the cost recurs for
    // every match.
    for (int k = 0; k < 3000; ++k)
        slow += "aaaaaaaaaaaaaaaaaaaaaa!c";
    struct Row {
        const char* pattern;
        const std::string& subject;
    };
    for (const Row& row :
         {Row{"(|(?1))", book}, Row{"((?1)|)", book}, Row{"(a+)+!b|c", slow}, Row{"(?:(a|aa)+)+!b|c", slow}}) {
        // Constructed inside the loop so that each pattern gets its own second.
        RegexTimeLimit limit(std::chrono::seconds(1));
        EXPECT_THROW(Regex(row.pattern).sub("x", row.subject), RegexLimitError) << row.pattern;
    }
    RegexTimeLimit limit(std::chrono::seconds(1));
    // 3000 lines, each with one God and one earth.
    EXPECT_EQ(Regex("(?:God|earth)").findAll(book).size(), 6000u);
    EXPECT_EQ(Regex("(a|b)*!").findAll(std::string(200000, 'a') + "!").size(), 1u) << "deep but sound";
}
