/*
 * Pins how Value reads texts as numbers and flags, and how numbers are rounded and turned back
 * into text. Other code compares and stores these texts, so a changed digit matters.
 */
#include "core/value.h"

#include <gtest/gtest.h>

using namespace qs;

TEST(Value, SetAndNumber)
{
    EXPECT_FALSE(Value().isSet());
    EXPECT_FALSE(Value("").isSet());
    EXPECT_FALSE(Value(false).isSet());
    EXPECT_FALSE(Value(0.0).isSet());
    // Text counts as set unless it is empty, so "0" is set while the number 0.0 is not.
    EXPECT_TRUE(Value("0").isSet());
    EXPECT_TRUE(Value(-1).isSet());

    EXPECT_EQ(Value(" 12.5 ").number(), 12.5);
    EXPECT_EQ(Value("+1e3").number(), 1000.0);
    EXPECT_EQ(Value(true).number(), 1.0);
    // Apart from surrounding blanks the whole text must be one decimal number with at most one
    // sign; nothing is read up to the first bad character.
    for (const char* bad : {"", "abc", "1.2.3", "--1", "+-1", "12pt", "0x10"})
        EXPECT_THROW(Value(bad).number(), ConversionError) << bad;
    EXPECT_THROW(Value().number(), ConversionError);
}

TEST(Value, DecimalTexts)
{
    EXPECT_EQ(reprDouble(12.0), "12.0");
    EXPECT_EQ(reprDouble(0.05), "0.05");
    EXPECT_EQ(reprDouble(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(reprDouble(100000.0), "100000.0");
    EXPECT_EQ(reprDouble(-0.5), "-0.5");
    // The exponent form starts at 1e16 and below 0.0001; whole numbers under that keep their ".0".
    EXPECT_EQ(reprDouble(1e16), "1e+16");
    EXPECT_EQ(reprDouble(1.5e-5), "1.5e-05");
    EXPECT_EQ(reprDouble(0.0001), "0.0001");
    EXPECT_EQ(reprDouble(123456.789), "123456.789");
    EXPECT_EQ(Value(0.25).text(), "0.25");
    EXPECT_EQ(Value(7).text(), "7");
    EXPECT_EQ(Value(false).text(), "false");

    // ties go to the even neighbour, judged on the exact binary value
    EXPECT_EQ(roundHalfEven(2.5), 2.0);
    EXPECT_EQ(roundHalfEven(3.5), 4.0);
    EXPECT_EQ(roundHalfEven(-2.5), -2.0);
    EXPECT_EQ(roundHalfEven(12.345, 2), 12.34);
    EXPECT_EQ(roundHalfEven(0.125, 2), 0.12);
    EXPECT_EQ(fixedText(1.25, 1), "1.2");
    EXPECT_EQ(fixedText(2, 1), "2.0");
    EXPECT_EQ(fixedText(0.15, 1), "0.2");
    EXPECT_EQ(fixedText(0.05, 1), "0.0");
    EXPECT_EQ(fixedText(9.96, 1), "10.0");
    // A value that rounds to zero loses its minus sign.
    EXPECT_EQ(fixedText(-0.04, 1), "0.0");
    EXPECT_EQ(fixedText(-2.75, 1), "-2.8");
    EXPECT_EQ(fixedText(0.0006, 3), "0.001");
    EXPECT_EQ(fixedText(1e-7, 3), "0.000");
    EXPECT_EQ(fixedText(123.456, 0), "123");
    EXPECT_EQ(fixedText(1e20, 1), "100000000000000000000.0");

    EXPECT_TRUE(strToBool(Value("TRUE")));
    EXPECT_TRUE(strToBool(Value("t")));
    EXPECT_TRUE(strToBool(Value("1")));
    EXPECT_TRUE(strToBool(Value("yes")));
    EXPECT_FALSE(strToBool(Value("no")));
    EXPECT_TRUE(strToBool(Value(true)));
}
