/*
 * Checks the pattern functions for character classes in both directions. flatten turns a pattern
 * into the list of texts it matches, parse gives the sets behind it one by one, and list2us writes
 * texts back as a class. escapechar and struni are tested alone as the escaping and unescaping
 * steps. One test sends texts through list2us and then flatten to show that the two agree on
 * escapes and braces.
 */
#include "services/unicode/unicodesets.h"

#include <gtest/gtest.h>

namespace us = qs::unicodesets;
using Strings = std::vector<std::string>;

TEST(UnicodeSets, Flatten)
{
    struct Case {
        const char* pattern;
        Strings want;
    } cases[] = {
        {"[A B C]", {"A", "B", "C"}},
        {"[a-c]", {"a", "b", "c"}},
        {"[ab]{ch}", {"ach", "bch"}},
        {"[{ch} c]", {"c", "ch"}},
        {"[ab][xy]", {"ax", "bx", "ay", "by"}}, // first item changes fastest
        {"[c a b]", {"a", "b", "c"}},
        {"[a\\-c]", {"-", "a", "c"}},
        {"[-a]", {"-", "a"}},
        {"[a-]", {"-", "a"}},
        {"[a|b]", {"a", "b"}},
        {"[ab&b]", {"a", "b"}},
        {"[\\u0041-\\u0043]", {"A", "B", "C"}},
        {"[\\x{5D} \\x41]", {"A", "]"}},
        {"[\\u{41 42} c]", {"AB", "c"}},
        {"[\\U0001F600]", {"\xF0\x9F\x98\x80"}},
        {"[\\u0020]", {" "}},
        {"[\\t]", {"\t"}},
        {"[\\\\]", {"\\"}},
        {"ab", {"ab"}},
        {"[]", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(us::flatten(c.pattern), c.want) << c.pattern;
}

TEST(UnicodeSets, Parse)
{
    // A negated class keeps its three letters in members, but asSet gives an empty set, so callers
    // must look at negative before they trust either one.
    auto sets = us::parse("[^abc]");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].negative);
    EXPECT_TRUE(sets[0].isclass);
    EXPECT_TRUE(sets[0].asSet().empty());
    EXPECT_EQ(sets[0].members.size(), 3u);

    sets = us::parse("x[ab]{cd}\\1");
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_FALSE(sets[0].isclass);
    EXPECT_TRUE(sets[1].isclass);
    EXPECT_EQ(sets[2].members, std::set<std::string>{"cd"});
    EXPECT_EQ(sets[3].members, std::set<std::string>{"\\1"}); // a back-reference stays as text

    // Normalisation of the members.
    sets = us::parse("[\\u00C5]", "NFD");
    // U+00C5 is split by NFD into A and the combining ring U+030A, which stay together as one
    // member of two code points.
    EXPECT_EQ(sets[0].members, std::set<std::string>{"A\xCC\x8A"});
    EXPECT_EQ(us::us2list("[b a] [x]"), (Strings{"a", "b"}));
    EXPECT_TRUE(us::us2list("").empty());
}

TEST(UnicodeSets, List2us)
{
    EXPECT_EQ(us::list2us({"a", "ch", "-", "["}), "[a {ch} \\- \\[]");
    // Marks from U+0300 to U+036F are escaped only when they stand alone, so the bare U+0301
    // becomes an escape while the one after "a" stays literal inside braces. Code points above
    // U+FFFF are escaped in either position.
    auto marks = [](char32_t c, bool isolated) { return (c >= 0x300 && c < 0x370 && isolated) || c > 0xFFFF; };
    EXPECT_EQ(us::list2us({"\xCC\x81", "a\xCC\x81", "\xF0\x9F\x98\x80"}, marks), "[\\u0301 {a\xCC\x81} \\U0001f600]");
    // What list2us writes reads back as the same texts (blanks need an escape).
    const Strings texts = {"a", "ch", "{", "\xCC\x81", "x y"};
    auto back =
        us::flatten(us::list2us(texts, [&](char32_t c, bool isolated) { return c == ' ' || marks(c, isolated); }));
    // Compared as sets, because flatten does not promise the order in which the texts went in.
    EXPECT_EQ(std::set<std::string>(back.begin(), back.end()), std::set<std::string>(texts.begin(), texts.end()));
}

TEST(UnicodeSets, EscapesAndStruni)
{
    EXPECT_EQ(us::escapechar(U'a'), "a");
    // A size of 2 means one backslash and the character itself.
    for (char32_t c : std::u32string(U"[]{}\\&-|^$:"))
        EXPECT_EQ(us::escapechar(c).size(), 2u);
    EXPECT_EQ(us::struni("\\u0041\\x{42}\\t\\["), "AB\t[");
    EXPECT_EQ(us::struni("\\u{41 42}"), "\\u{41 42}");
    const std::vector<std::string> groups = {"one", "two"};
    // Group numbers count from 1, so \2 picks "two". There is no third entry, so \3 stays as text.
    EXPECT_EQ(us::struni("<\\2\\1\\3>", &groups), "<twoone\\3>");
    EXPECT_EQ(us::struni("\\1"), "\\1");
}
