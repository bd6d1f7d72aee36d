// The polyglot table's rows: widths, colours, layout strings and row moves.
#include "core/polyglotrows.h"
#include "core/viewconfig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qs::polyglot;

namespace {

// Makes one row for each character, which is that row's page. Codes are handed out in the order of
// codes(), so "112" gives L and R on page 1 and A on page 2.
std::vector<Row> rowsOnPages(const std::string& pages)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        rows.push_back(newRow(codes()[i]));
        rows.back().pg = std::string(1, pages[i]);
    }
    return rows;
}

} // namespace

TEST(PolyglotRows, DistributedWidthsAddUpToExactlyOneHundred)
{
    // Equal shares rounded to two places need not add up: three times 33.33 is 99.99. Every count
    // from one to nine must still reach 100.
    for (std::size_t n = 1; n <= 9; ++n) {
        auto rows = rowsOnPages(std::string(n, '1'));
        distributeWidths(rows, "1");
        long hundredths = 0;
        for (const auto& r : rows) {
            // Summing whole hundredths keeps floating-point error out of the comparison.
            hundredths += std::lround(r.fraction * 100);
            EXPECT_FALSE(r.widthWrong) << n;
        }
        EXPECT_EQ(hundredths, 10000) << n;
    }
    auto seven = rowsOnPages("1111111");
    distributeWidths(seven, "1");
    // Six shares of 14.29 make 85.74, so the last row takes the remaining 14.26.
    EXPECT_DOUBLE_EQ(seven[0].fraction, 14.29);
    EXPECT_DOUBLE_EQ(seven[6].fraction, 14.26);
}

TEST(PolyglotRows, WidthCheckMarksOnlyTheWrongPage)
{
    // Page 1 adds up to 100, while page 2 reaches just 66.66 and is marked.
    auto rows = rowsOnPages("1122");
    rows[0].fraction = 60;
    rows[1].fraction = 40;
    rows[2].fraction = 33.33;
    rows[3].fraction = 33.33;
    checkWidths(rows);
    EXPECT_FALSE(rows[0].widthWrong);
    EXPECT_TRUE(rows[2].widthWrong);
    // Distributing one page mends it and leaves the other page's widths.
    distributeWidths(rows, "2");
    EXPECT_FALSE(rows[3].widthWrong);
    EXPECT_DOUBLE_EQ(rows[0].fraction, 60);
}

TEST(PolyglotRows, ColoursAreKeptExactly)
{
    // The alpha part is dropped. A component above 255, a missing "#" and a missing component each
    // give no colour instead of a guess.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"#F2F0F0", "#F2F0F0"},          {"#f2f0f0", "#F2F0F0"},
        {"rgb(242,240,240)", "#F2F0F0"}, {"rgba(255,255,255,0.5)", "#FFFFFF"},
        {"rgb(300,0,0)", std::nullopt},  {"x123456", std::nullopt},
        {"rgb(1,2)", std::nullopt},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normaliseColour(in), out) << in;
    EXPECT_TRUE(isNoColour("#FFFFFF"));
    // A shade one step from white also counts as no colour, but light grey does not.
    EXPECT_TRUE(isNoColour("#fffffe"));
    EXPECT_FALSE(isNoColour("#F2F0F0"));
}

TEST(PolyglotRows, LayoutStringsAndTheirChecks)
{
    auto rows = rowsOnPages("112");
    EXPECT_EQ(layoutOf(rows), "LR,A");
    EXPECT_EQ(layoutOf(rowsOnPages("111")), "LRA");
    // An empty message means that the layout is accepted. The comma is the page break, so the
    // codes before it must belong to page 1 rows, though their order is free: "RL,A" passes.
    // "LA,R" fails because A is on page 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LR,A", ""},
        {"RL,A", ""},
        {"LR A", "Spaces not allowed"},
        {"L/R,A", "Complex layouts are not yet supported"},
        {"LRA", "Comma required for\nmulti-page spread"},
        {"LA,R", "Codes on left must \nbe assigned to page '1'"},
        {"L,A", "L or R missing"},
    };
    for (const auto& [layout, msg] : cases)
        EXPECT_EQ(checkLayout(layout, rows), msg) << layout;
    // With both rows on page 1 a comma is wrong, since it would put R on page 2.
    const auto onePage = rowsOnPages("11");
    EXPECT_EQ(checkLayout("L,R", onePage), "Codes on right must \nbe assigned to page '2'");
    EXPECT_EQ(checkLayout("L-R", onePage), "Invalid codes used");
    EXPECT_EQ(checkLayout("LR", rowsOnPages("111")), "Missing: A");
}

TEST(PolyglotRows, RowMovesAndCodes)
{
    auto rows = rowsOnPages("1122");
    EXPECT_EQ(moveRow(rows, 2, -1), 1u); // the third row moves above R
    EXPECT_EQ(rows[1].code, "A");
    // The first row refuses to move down even with a row below it; the last row has nowhere to go.
    EXPECT_EQ(moveRow(rows, 0, 1), std::nullopt);
    EXPECT_EQ(moveRow(rows, 3, 1), std::nullopt);
    EXPECT_EQ(freeCodes(rows).front(), "C");
    // Given a row index, that row's own code counts as free, so L is offered again.
    EXPECT_EQ(freeCodes(rows, 0).front(), "L");
    EXPECT_EQ(mergeTypes(2).size(), 5u);
    EXPECT_EQ(mergeTypes(3).front().first, "scores");
}

TEST(PolyglotRows, RecordsRoundTripAndKeepTheirOtherOptions)
{
    qs::DiglotText d;
    d.code = "R";
    // "extra" stands for an option that a Row has no field for, and the colour is in lower case to
    // show that reading normalises it.
    d.options = {{"projectid", "ZZZ"}, {"config", "Other"},      {"page", "2"},    {"fraction", "45.5"},
                 {"captions", "True"}, {"backcolor", "#f2f0f0"}, {"extra", "kept"}};
    d.prj = "ZZZ";
    d.cfg = "Other";
    Row r = rowFromRecord(d);
    EXPECT_EQ(r.pg, "2");
    EXPECT_DOUBLE_EQ(r.fraction, 45.5);
    EXPECT_DOUBLE_EQ(r.fontsize, 11.0); // absent: the default
    EXPECT_TRUE(r.captions);
    EXPECT_EQ(r.color, "#F2F0F0");
    r.fraction = 14.29;
    // Writing updates the existing record in place, which is how "extra" survives. "True" was read
    // as a flag and comes back as "true".
    rowToRecord(r, d);
    // Returns "-" for an absent key, so a lost option shows up in the failure message.
    const auto opt = [&](const std::string& k) {
        for (const auto& [key, v] : d.options)
            if (key == k)
                return v;
        return std::string("-");
    };
    EXPECT_EQ(opt("fraction"), "14.29");
    EXPECT_EQ(opt("extra"), "kept");
    EXPECT_EQ(opt("captions"), "true");
    EXPECT_EQ(rowFromRecord(d).cfg, "Other");
}
