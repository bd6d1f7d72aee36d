/*
 * Checks the conversions between colours written as "rgb(...)", as hex digits and as fractions,
 * where unreadable text gives a fixed fallback and no exception.
 */
#include "services/colours.h"

#include <gtest/gtest.h>

TEST(Colours, Coltotex)
{
    EXPECT_EQ(qs::coltotex("rgb(255,128,0)"), "xFF8000");
    EXPECT_EQ(qs::coltotex("rgba(10.9, 0, 255, 0.5)"), "x0A00FF");
    EXPECT_EQ(qs::coltotex("rgb(300,-4,0)"), "xFF0000");
    EXPECT_EQ(qs::coltotex("rgb(a,0,0)"), "");
    EXPECT_EQ(qs::coltotex("red"), "");
}

TEST(Colours, Coltoonemax)
{
    using A = std::array<double, 3>;
    // Parts are divided by 256, so 255 gives 0.99609375 and white never reaches 1.
    EXPECT_EQ(qs::coltoonemax("#FFFFFF"), (A{0.99609375, 0.99609375, 0.99609375}));
    EXPECT_EQ(qs::coltoonemax("rgb(128,0,64)"), (A{0.5, 0, 0.25}));
    EXPECT_EQ(qs::coltoonemax("0.5 0 1"), (A{0.5, 0, 1}));
    EXPECT_EQ(qs::coltoonemax("blue"), (A{0.8, 0.8, 0.8}));
    EXPECT_EQ(qs::coltoonemax("#GG0000"), (A{0.8, 0.8, 0.8}));
    EXPECT_EQ(qs::coltoonemax("rgb(x,1,2)"), (A{0.8, 0.8, 0.8}));
}

TEST(Colours, Textocol)
{
    EXPECT_EQ(qs::textocol("x00FF00"), "rgb(0,255,0)");
    EXPECT_EQ(qs::textocol("#0000ff"), "rgb(0,0,255)");
    EXPECT_EQ(qs::textocol("0.5 0 1"), "rgb(127,0,255)");
    EXPECT_EQ(qs::textocol(""), "rgb(0,0,0)");
    EXPECT_EQ(qs::textocol(std::nullopt), "rgb(0,0,0)");
    EXPECT_EQ(qs::textocol("rgb(255,0,0)"), "rgb(255.0,0.0,0.0)");
    EXPECT_EQ(qs::textocol("255"), "rgb(255,0,0)");
    // A plain number holds red in its lowest byte: 16711680 is FF0000 in hex, so the FF lands in
    // blue.
    EXPECT_EQ(qs::textocol("16711680"), "rgb(0,0,255)");
    EXPECT_EQ(qs::textocol("xZZ0000"), "rgb(0,0,0)");
}
