#include "inkstave/regex.h"

#include <gtest/gtest.h>

using namespace inkstave;

TEST(Regex, PythonStyleGroupsAndTemplates)
{
    Regex re(R"((?P<word>\w+)\s+(?P=word))");
    auto m = re.search("it is is here");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group("word"), "is");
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
    EXPECT_THROW(Regex("(a+)+$").search(std::string(40, 'a') + "b"), RegexError) << "runaway is reported";
}

TEST(Regex, EscapeRoundTrips)
{
    const std::string s = "a.b*c(d)[e]{f}\\g^$|+? \n";
    EXPECT_TRUE(Regex(Regex::escape(s)).fullmatch(s));
}
