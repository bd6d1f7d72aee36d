// The arithmetic of the layout handlers: the whole-lines buttons and the
// range of the maximum note spacing.
#include "mainwindow/layout/layouthandlers.h"

#include <gtest/gtest.h>

using qs::window::maxNoteSpacing;
using qs::window::wholeLinesValue;

TEST(LayoutHandlers, WholeLinesButtonsReachTheNearestWholeNumber)
{
    const double pt = 72.27 / 25.4;
    // 37.3 lines of 5 mm: grow the spacing or a margin until 37 fill the page.
    const double spacing = *wholeLinesValue("spacing", 186.5, 5, 5 * pt);
    EXPECT_NEAR(186.5 / (spacing / pt), 37.0, 1e-9);
    EXPECT_NEAR(*wholeLinesValue("top", 186.5, 5, 20), 21.5, 1e-9);
    EXPECT_NEAR(*wholeLinesValue("bottom", 186.5, 5, 20), 21.5, 1e-9);
    // 37.7 lines: shrink to fit 38.
    EXPECT_NEAR(188.5 / (*wholeLinesValue("spacing", 188.5, 5, 5 * pt) / pt), 38.0, 1e-9);
    EXPECT_NEAR(*wholeLinesValue("top", 188.5, 5, 20), 18.5, 1e-9);
    // Whole already: nothing moves.
    EXPECT_NEAR(*wholeLinesValue("spacing", 185, 5, 14.2), 14.2, 1e-12);
    // Less than one line (or a spacing of nothing): no whole number to reach.
    EXPECT_FALSE(wholeLinesValue("spacing", 4.9, 5, 14));
    EXPECT_FALSE(wholeLinesValue("spacing", 2, 5, 14));
    EXPECT_FALSE(wholeLinesValue("top", 185, 0, 14));
    EXPECT_FALSE(wholeLinesValue("sideways", 185, 5, 14));
}

TEST(LayoutHandlers, MaximumNoteSpacingFollowsTheMinimum)
{
    const struct {
        double min, max, lower, value;
    } cases[] = {
        {8, 10, 12, 14},  // out of the new range: moved up by 4
        {7, 27, 11, 27},  // inside: kept
        {7, 40, 11, 40},  // 40 counts as out, becomes 44, held at 40
        {8.5, 12, 12, 12} // the minimum counts rounded down
    };
    for (const auto& c : cases) {
        const auto ns = maxNoteSpacing(c.min, c.max);
        EXPECT_EQ(ns.lower, c.lower) << c.min << " " << c.max;
        EXPECT_EQ(ns.upper, 40);
        EXPECT_EQ(ns.value, c.value) << c.min << " " << c.max;
    }
}

// The sample of the translated questions follows the three switches.
TEST(LayoutHandlers, QuestionsExampleAsTheSwitchesSetIt)
{
    using qs::window::questionsExample;
    EXPECT_EQ(questionsExample(true, true, true), "12. (1:46-56) What did Mary say that God had done?\n"
                                                  "13. (3:25) What does it means to bless someone?\n"
                                                  "14. (4:6) What do you know about the high priest?");
    EXPECT_EQ(questionsExample(false, true, false),
              "13. What does it means to bless someone?\n14. What do you know about the high priest?");
    EXPECT_EQ(questionsExample(false, false, true),
              "3:25 What does it means to bless someone?\n4:6 What do you know about the high priest?");
    EXPECT_EQ(questionsExample(true, false, false), "What did Mary say that God had done?\n"
                                                    "What does it means to bless someone?\n"
                                                    "What do you know about the high priest?");
}
