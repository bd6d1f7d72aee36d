#include "services/book/changes.h"
#include "services/book/textcensus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// holds() answers exactly what a plain search answers, whatever the census
// short cuts (markers that stand once, prefixes, bytes that never occur).
TEST(TextCensus, HoldsAgreesWithSearch)
{
    const std::string text = "\\id GEN\n\\ide UTF-8\n\\h Genesis\n\\c 1\n\\p \\v 1 In the beginning\\f + \\fr 1:1 "
                             "\\ft Or 3 days\\f*\\w word\\w*  \xE2\x80\x80 end\n\\rem note\n\\v 2 more";
    const qs::TextCensus c(text);
    for (const std::string lit : {"\\id", "\\ide", "\\h\n", "\\h \n", "\\rem", "\\re", "\\sts", "\\f - ", "\\f + ",
                                  "\\w*", "\\ior*", "  ", "\xE2\x80\x80", "\\v 2", "\\v 3", "%", "\\", "\\ft Or"})
        EXPECT_EQ(c.holds(lit), text.find(lit) != std::string::npos) << lit;
}

TEST(TextCensus, CountsMarkersAndStars)
{
    const std::string text = "\\v 1 a\\f + \\ft x\\f* b \\+w y\\+w* 3*4 \\v 2";
    const qs::TextCensus c(text);
    EXPECT_EQ(c.count('*'), 3u);
    EXPECT_EQ(c.markerStars(), 2u); // "3*4" is no marker's star
    ASSERT_FALSE(c.markers().empty());
    EXPECT_EQ(c.markers()[0].name, "v");
    EXPECT_EQ(c.markers()[0].count, 2u);
    EXPECT_TRUE(c.hasMarkerPrefix("+w"));
    EXPECT_FALSE(c.hasMarkerPrefix("x"));
    EXPECT_FALSE(c.has('%'));
}

// A rule whose quick test turns a text down leaves it as it is; once an
// earlier rule changes the text the census is taken again, so a later rule
// sees what the earlier one wrote.
TEST(TextCensus, RulesSeeTheTextAsChanged)
{
    qs::ChangeList rules(2);
    rules[0].pattern = inkstave::Regex("a");
    rules[0].replacement = std::string("\\\\zz ");
    rules[1].pattern = inkstave::Regex(R"(\\zz )");
    rules[1].replacement = std::string("Z");
    rules[1].mayChange = [](std::string_view, const qs::TextCensus& c) { return c.holds("\\zz"); };
    EXPECT_EQ(qs::runChanges(rules, "GEN", "xax"), "xZx");
    rules[0].pattern = inkstave::Regex("q");
    EXPECT_EQ(qs::runChanges(rules, "GEN", "xax"), "xax");
}

} // namespace
