/*
 * Checks that text lengths become numbers, in points for Dimension and in millimetres for
 * convert2mm, and that unreadable text throws.
 */
#include "services/dimension.h"

#include <gtest/gtest.h>

TEST(Dimension, UnitsAndText)
{
    EXPECT_DOUBLE_EQ(qs::Dimension("12").val, 12);
    EXPECT_DOUBLE_EQ(qs::Dimension("1in").val, 72.27);
    EXPECT_DOUBLE_EQ(qs::Dimension("10mm").asunits("mm"), 10);
    EXPECT_DOUBLE_EQ(qs::Dimension("5", "mm").asunits("mm"), 5);
    // Dimension has no factor for cm and keeps the bare 3, whereas convert2mm below does convert
    // cm.
    EXPECT_DOUBLE_EQ(qs::Dimension("3cm").val, 3);
    EXPECT_DOUBLE_EQ(qs::Dimension("-2.5 in").val, -2.5 * 72.27);
    EXPECT_DOUBLE_EQ(qs::Dimension(1e-5).val, 1e-5);
    EXPECT_DOUBLE_EQ(qs::Dimension(2.0, "in").asunits("in"), 2);
    EXPECT_THROW(qs::Dimension("wide"), std::invalid_argument);
    EXPECT_THROW(qs::Dimension("12 p t"), std::invalid_argument);
}

TEST(Convert2mm, Units)
{
    EXPECT_DOUBLE_EQ(qs::convert2mm("6in"), 152.4);
    EXPECT_DOUBLE_EQ(qs::convert2mm("6.0in"), 152.4);
    EXPECT_DOUBLE_EQ(qs::convert2mm("15cm"), 150);
    EXPECT_DOUBLE_EQ(qs::convert2mm("2.5cm"), 25);
    EXPECT_DOUBLE_EQ(qs::convert2mm(" 148 mm"), 148);
    EXPECT_DOUBLE_EQ(qs::convert2mm("148"), 148);
    // A double quote after the number means inches.
    EXPECT_DOUBLE_EQ(qs::convert2mm("1\""), 25.4);
    EXPECT_THROW(qs::convert2mm("in6"), std::invalid_argument);
    EXPECT_THROW(qs::convert2mm(""), std::invalid_argument);
}
