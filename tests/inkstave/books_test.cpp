/*
 * Pins the fixed tables of Bible books: how many entries each table has, where chosen books stand,
 * their chapter counts, and their numbers and codes. The expected values are literals, so adding,
 * dropping or moving a book shows up here. A book's slot, index, number and canonical position are
 * separate scales, and the tests check them apart.
 */
#include "inkstave/books.h"

#include <gtest/gtest.h>

using namespace inkstave;

// LAO shows the scales differ: it is the last of 124 slots (position 123) but has index 99. An
// unindexed code gives -1, and an index past the end gives an empty string.
TEST(Books, TableSizesAndOrder)
{
    EXPECT_EQ(bookSlots().size(), 124u);
    EXPECT_EQ(allbooks().size(), 102u);
    EXPECT_EQ(books().size(), 100u);
    EXPECT_EQ(bookIndex("GEN"), 0);
    EXPECT_EQ(bookIndex("MAL"), 38);
    EXPECT_EQ(bookIndex("MAT"), 39);
    EXPECT_EQ(bookIndex("PS2"), 83);
    EXPECT_EQ(bookIndex("XXG"), 90);
    EXPECT_EQ(bookIndex("BAK"), 91);
    EXPECT_EQ(bookIndex("LAO"), 99);
    EXPECT_EQ(bookIndex("FRT"), -1);
    EXPECT_EQ(bookIndex("XXS"), -1);
    EXPECT_EQ(bookIndex("ZZZ"), -1);
    EXPECT_EQ(bookAt(100), "");
    EXPECT_EQ(allbooks().front(), "GEN");
    EXPECT_EQ(allbooks().back(), "LAO");
    EXPECT_EQ(bookSlots()[123].code, "LAO");
}

TEST(Books, ChapterCounts)
{
    EXPECT_EQ(chaps("PSA"), 150);
    EXPECT_EQ(chaps("DAG"), 14);
    EXPECT_EQ(chaps("XXA"), 999);
    for (const char* c : {"FRT", "XXS", "ZZZ", "QQQ"})
        EXPECT_EQ(chaps(c), 0) << c;
    std::vector<std::string> one = {"OBA", "PHM", "2JN", "3JN", "JUD", "LJE", "S3Y", "SUS", "BEL", "MAN", "PS2", "LAO"};
    EXPECT_EQ(oneChbooks(), one);
}

TEST(Books, NumbersAndCodes)
{
    struct Case {
        const char* text;
        int num;
    };
    // A letter stands for tens above 100: C3 is 100 + 3 * 10 + 3 = 133. Plain digits are read as
    // decimal, and empty text gives 0.
    for (auto [text, num] : {Case{"A0", 110}, {"C3", 133}, {"", 0}, {"B2", 122}, {"07", 7}, {"101", 101}})
        EXPECT_EQ(booknum(text), num) << text;
    EXPECT_EQ(bookcodes().size(), 102u);
    EXPECT_EQ(bookcodes().at("GEN"), "01");
    // MAT has index 39 but code 41, so a code can't be computed as index plus one.
    EXPECT_EQ(bookcodes().at("MAT"), "41");
    EXPECT_EQ(bookcodes().at("XXF"), "99");
    EXPECT_EQ(bookcodes().at("XXG"), "100");
    EXPECT_EQ(booknumbers().at("XXS"), 101);
    EXPECT_EQ(booknumbers().at("FRT"), 110);
    EXPECT_EQ(booknumbers().at("LAO"), 133);
    EXPECT_EQ(booknumbers().at("PS2"), 85);
}

TEST(Books, FixedLists)
{
    EXPECT_EQ(canonicalOrder().size(), 103u);
    EXPECT_EQ(canonicalOrder()[0], "FRT");
    EXPECT_EQ(canonicalIndex().at("GEN"), 2);
    EXPECT_EQ(canonicalIndex().at("TOB"), 41);
    EXPECT_EQ(canonicalIndex().at("MAT"), 61);
    EXPECT_EQ(canonicalOrder().back(), "BAK");
    EXPECT_EQ(hebOrder().size(), 39u);
    EXPECT_EQ(hebOrder()[7], "1SA");
    EXPECT_EQ(nonScriptureBooks().size(), 17u);
}
