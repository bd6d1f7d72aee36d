/*
 * Pins the book tables and the functions that turn a reference such as "MAT 5:3a" into a key that
 * sorts. The same book has several numbers that must not be mixed: LAO is 124 in books, "C3" in
 * bookcodes, 133 in booknumbers, 60 in the canonical order and 125 in a RefKey. The table tests
 * fix those values, and the refKey and refSort tests then rely on the positions in books, plus
 * one. A change to the order of allbooks therefore shows up in nearly all of these tests.
 */
#include "services/book/books.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using qs::bookTables;
using qs::RefKey;

TEST(BookTables, Counts)
{
    const auto& t = bookTables();
    // Of the 125 slots 22 hold the filler ZZZ, which leaves 103, the size of bookcodes and
    // canonical. The books table is three smaller, since FRT, XXM and XXS are not in it, and chaps
    // is one larger because it has an entry for ZZZ.
    EXPECT_EQ(t.allbooks.size(), 125u);
    EXPECT_EQ(t.books.size(), 100u);
    EXPECT_EQ(t.bookcodes.size(), 103u);
    EXPECT_EQ(t.endBkCodes.size(), 13u);
    EXPECT_EQ(t.chaps.size(), 104u);
    EXPECT_EQ(t.canonical.size(), 103u);
    EXPECT_EQ(t.canonicalIndex.size(), 103u);
    EXPECT_EQ(t.hebOrder.size(), 39u);
    EXPECT_EQ(t.nonScriptureBooks.size(), 17u);
    EXPECT_EQ(t.bookCategories.size(), 13u);
    EXPECT_EQ(t.categoryColors.size(), 14u);
    EXPECT_EQ(t.rtlScripts.size(), 18u);
    EXPECT_EQ(t.nonSpacingScripts.size(), 4u);
    EXPECT_EQ(std::count(t.allbooks.begin(), t.allbooks.end(), "ZZZ"), 22);
    EXPECT_EQ(t.oneChbooks, (std::vector<std::string>{"OBA", "PHM", "2JN", "3JN", "JUD", "LJE", "S3Y", "SUS", "BEL",
                                                      "MAN", "PS2", "LAO"}));
    // Every code with a category is in exactly one, and the Hebrew order is a
    // permutation of the first 39 slots.
    std::size_t ncat = 0;
    // A code listed under two categories would count twice in this sum but have one entry in
    // bookToCategory, so the two numbers would differ.
    for (const auto& [name, codes] : t.bookCategories)
        ncat += codes.size();
    EXPECT_EQ(ncat, t.bookToCategory.size());
    // Both lists are sorted as copies, so the comparison ignores order and finds a missing,
    // doubled or foreign code.
    auto heb = t.hebOrder;
    std::vector<std::string> ot(t.allbooks.begin(), t.allbooks.begin() + 39);
    std::sort(heb.begin(), heb.end());
    std::sort(ot.begin(), ot.end());
    EXPECT_EQ(heb, ot);
}

TEST(BookTables, Entries)
{
    const auto& t = bookTables();
    const std::pair<const char*, int> positions[] = {
        {"GEN", 0},   {"MAL", 38},  {"MAT", 40},  {"REV", 66},  {"TOB", 67},  {"PS2", 84},
        {"XXA", 93},  {"XXG", 99},  {"BAK", 101}, {"OTH", 102}, {"INT", 108}, {"CNC", 109},
        {"GLO", 110}, {"TDX", 111}, {"NDX", 112}, {"DAG", 113}, {"LAO", 124}};
    for (const auto& [code, pos] : positions)
        EXPECT_EQ(t.books.at(code), pos) << code;
    // These codes do have entries in other tables, FRT in bookcodes for example, so a code known
    // there may still be missing here.
    for (const char* absent : {"FRT", "XXM", "XXS", "ZZZ"})
        EXPECT_FALSE(t.books.contains(absent)) << absent;

    // Codes are text: two digits up to 99, then "100", then a letter with a digit. Up to XXG the
    // number is the position in books plus one.
    const std::pair<const char*, const char*> codes[] = {{"GEN", "01"},  {"MAL", "39"}, {"MAT", "41"}, {"REV", "67"},
                                                         {"TOB", "68"},  {"PS2", "85"}, {"XXA", "94"}, {"XXF", "99"},
                                                         {"XXG", "100"}, {"FRT", "A0"}, {"DAG", "B2"}, {"LAO", "C3"}};
    for (const auto& [code, num] : codes)
        EXPECT_EQ(t.bookcodes.at(code), num) << code;

    // Where both tables are checked, these are the bookcodes as booknum reads them: FRT has "A0"
    // and 110, DAG "B2" and 122.
    const std::pair<const char*, int> numbers[] = {
        {"GEN", 1},   {"XXF", 99},  {"XXG", 100}, {"XXM", 101}, {"XXS", 102}, {"FRT", 110}, {"BAK", 111}, {"OTH", 112},
        {"INT", 117}, {"CNC", 118}, {"GLO", 119}, {"TDX", 120}, {"NDX", 121}, {"DAG", 122}, {"LAO", 133}};
    for (const auto& [code, n] : numbers)
        EXPECT_EQ(t.booknumbers.at(code), n) << code;

    EXPECT_EQ(t.chaps.at("PSA"), "150");
    EXPECT_EQ(t.chaps.at("ZZZ"), "0");
    EXPECT_EQ(t.chaps.at("XXA"), "999");

    // This order differs from the slots: TOB to LAO stand between MAL and MAT, whereas in books
    // TOB follows REV.
    const std::pair<const char*, int> canon[] = {
        {"FRT", 0},  {"INT", 1},  {"GEN", 2},  {"MAL", 40}, {"TOB", 41}, {"PS2", 58}, {"DAG", 59},  {"LAO", 60},
        {"MAT", 61}, {"REV", 87}, {"XXA", 88}, {"XXG", 94}, {"XXS", 95}, {"XXM", 96}, {"CNC", 100}, {"BAK", 102}};
    for (const auto& [code, i] : canon)
        EXPECT_EQ(qs::canonicalIndex(code), i) << code;
    // An unknown code gives -1 here, so the result must be checked before it is used as an index;
    // bookColors falls back to a default set instead.
    EXPECT_EQ(qs::canonicalIndex("ZZZ"), -1);

    EXPECT_EQ(t.bookToCategory.at("LAO"), "Deuterocanon");
    EXPECT_EQ(qs::bookColors("ACT").checked, "#B2EBF2");
    EXPECT_EQ(qs::bookColors("ZZZ").checked, "#EAEAEA");
    EXPECT_EQ(qs::bookColors("ZZZ").text, "#000000");
}

// The letter stands for a block of ten that starts at 110: A9 is 110 + 9 = 119, B2 is 120 + 2 and
// C3 is 130 + 3. Empty text gives 0.
TEST(Booknum, Forms)
{
    const std::pair<const char*, int> cases[] = {{"", 0},   {"A0", 110},  {"B2", 122}, {"C3", 133},
                                                 {"07", 7}, {"100", 100}, {"99", 99},  {"A9", 119}};
    for (const auto& [s, n] : cases)
        EXPECT_EQ(qs::booknum(s), n) << s;
}

TEST(IsScriptureBook, CanonOnly)
{
    for (const char* bk : {"GEN", "MAL", "MAT", "REV"})
        EXPECT_TRUE(qs::isScriptureBook(bk)) << bk;
    // Codes are compared with case, so "gen" fails, and unknown or empty text gives false and no
    // error.
    for (const char* bk : {"FRT", "INT", "GLO", "XXA", "BAK", "", "gen", "NOP"})
        EXPECT_FALSE(qs::isScriptureBook(bk)) << bk;
}

// A book that is not recognised gets 100, and so does XXG by its own position, 99 + 1; the number
// alone cannot tell them apart. A letter right after the code goes to the fourth field, a verse
// suffix such as "a" or "-7" to the sixth and the rest to the last. Text with two line breaks is
// not parsed at all: it lands whole in the fourth field.
TEST(RefKey, Fields)
{
    struct Case {
        const char* text;
        RefKey want;
    } cases[] = {
        {"GEN 1:1", {1, 1, 1, "", "i", "", ""}},
        {"MAT 5:3a", {41, 5, 3, "", "i", "a", ""}},
        {"MAT 5:3-7", {41, 5, 3, "", "i", "-7", ""}},
        {"GENL 3:4", {1, 3, 4, "L", "i", "", ""}},
        {"1SA 3.4 note", {9, 3, 4, "", "i", "", " note"}},
        {"1:1", {100, 1, 1, "", "i", "", ""}},
        {"GEN", {1, 0, 0, "", "i", "", ""}},
        {"LAO 1:1", {125, 1, 1, "", "i", "", ""}},
        {"INT 1", {109, 1, 0, "", "i", "", ""}},
        {"FRT 1", {100, 1, 0, "", "i", "", ""}},
        {"XXG 1", {100, 1, 0, "", "i", "", ""}},
        {"gen 1:1", {100, 1, 1, "", "i", "", ""}},
        {"GEN 1:1\nx", {1, 1, 1, "", "i", "", "\nx"}},
        {"GEN 1:1\nx\ny", {100, 0, 0, "GEN 1:1\nx\ny", "i", "", ""}},
        // Arabic-Indic digits count with their values.
        {"GEN \u0661\u0662:\u0663", {1, 12, 3, "", "i", "", ""}},
        // Codes with a digit in second or third place are recognised too.
        {"S3Y 1:5", {75, 1, 5, "", "i", "", ""}},
        {"PS2 1:1", {85, 1, 1, "", "i", "", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs::refKey(c.text, "i"), c.want) << c.text;
}

// Words in place of a chapter turn the book number into 100, which puts "GEN intro" behind REV
// with its 67. Verses compare as numbers, so 9 comes before 10.
TEST(RefSort, AnchorsWithWordsSortLast)
{
    EXPECT_EQ(qs::refSort("GEN intro"), (RefKey{100, 0, 0, "", "", "intro", ""}));
    EXPECT_EQ(qs::refSort("GEN"), (RefKey{1, 0, 0, "", "", "", ""}));
    EXPECT_LT(qs::refSort("REV 22:21"), qs::refSort("GEN intro"));
    EXPECT_LT(qs::refSort("MAT 5:3"), qs::refSort("MAT 5:3a"));
    EXPECT_LT(qs::refSort("MAT 5:9"), qs::refSort("MAT 5:10"));
}

TEST(RefSort, OrdersEveryBookByItsSlot)
{
    const auto& t = bookTables();
    std::vector<std::string> expected;
    for (const auto& code : t.allbooks)
        if (t.books.contains(code))
            expected.push_back(code + " 1:1");
    auto refs = expected;
    // The fixed seed repeats the same shuffle on each run, so a failure can be reproduced.
    std::mt19937 rng(42);
    std::shuffle(refs.begin(), refs.end(), rng);
    // Books with equal keys would keep their shuffled order under a stable sort and so break the
    // comparison.
    std::stable_sort(refs.begin(), refs.end(),
                     [](const std::string& a, const std::string& b) { return qs::refSort(a) < qs::refSort(b); });
    EXPECT_EQ(refs, expected);
}

// The letter is dropped when it follows a three-character code, digits included, as in 1SAR; text
// without one comes back unchanged.
TEST(Dediglotref, DropsSideLetter)
{
    EXPECT_EQ(qs::dediglotref("GENL 1:1"), "GEN 1:1");
    EXPECT_EQ(qs::dediglotref("1SAR 2:3"), "1SA 2:3");
    EXPECT_EQ(qs::dediglotref("GEN 1:1"), "GEN 1:1");
    EXPECT_EQ(qs::dediglotref("Gen"), "Gen");
}
