// Margin-note placement on small ".marginnotes" files.
#include "../core/tempdir.h"
#include "layout/marginnotes.h"
#include "layout/readpts.h"
#include "services/files/fileio.h"

#include <gtest/gtest.h>

using namespace qs;
using qs::testing::TempDir;

namespace {

// A note whose top is at ypos (points), inline alignment.
std::string rec(const std::string& mkr, const std::string& hpos, double height, double ypos, int page = 1,
                double xpos = 500, const std::string& ref = "GEN 1:1")
{
    return "\\@marginnote{" + ref + "}{" + mkr + "}{" + hpos + "}{inline}{2pt}{20pt}{" + std::to_string(height) +
           "pt}{0pt}{0pt}{0pt}{" + std::to_string(page) + "}{" + std::to_string(long(xpos * 65536)) + "}{" +
           std::to_string(long(ypos * 65536)) + "}\n";
}

} // namespace

TEST(ReadPts, Units)
{
    EXPECT_DOUBLE_EQ(readpts("12.5pt"), 12.5);
    EXPECT_DOUBLE_EQ(readpts("1in"), 72);
    EXPECT_DOUBLE_EQ(readpts("65536sp"), 1);
    EXPECT_DOUBLE_EQ(readpts("131072"), 2);
    EXPECT_DOUBLE_EQ(readpts("3pt plus 1fil"), 0); // fil is no unit: the whole is no number
    EXPECT_DOUBLE_EQ(readpts("3pt plus 1pt minus 2pt"), 3);
    EXPECT_DOUBLE_EQ(readpts("abc"), 0);
}

TEST(MarginNotes, TwoEqualNotesShareTheOverlap)
{
    TempDir tmp;
    // Upper note 300 down to 290; the lower one's top at 294: 4 points over.
    const auto f = tmp.write("a.marginnotes", rec("f", "right", 10, 300) + "junk line\n" + rec("f", "right", 10, 294));
    MarginNotes m(f, 800, 700, 50);
    m.processpages();
    EXPECT_NEAR(m.pages[0][0].yshift, 2, 1e-9);
    EXPECT_NEAR(m.pages[0][1].yshift, -2, 1e-9);
    EXPECT_TRUE(tidymarginnotes(f, 800, 700, 50));
    const std::string out = readFileBytes(f);
    EXPECT_EQ(out.find("junk"), std::string::npos);
    // The upper note rises (a smaller offset), the lower one's grows by 2.
    EXPECT_NE(out.find("{0.00000pt}{-2.00000pt}{1}{32768000}{19660800}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{0.00000pt}{2.00000pt}{1}{32768000}{19267584}\n"), std::string::npos) << out;
}

TEST(MarginNotes, HeavyNotesMoveLittle)
{
    TempDir tmp;
    const auto f = tmp.write("a.marginnotes", rec("v", "right", 10, 300) + rec("f", "right", 10, 300));
    MarginNotes m(f, 800, 700, 50);
    m.processpages();
    EXPECT_NEAR(m.pages[0][0].yshift, 10.0 / 1001, 1e-9);
    EXPECT_NEAR(m.pages[0][1].yshift, -10000.0 / 1001, 1e-9);
}

TEST(MarginNotes, SidesAndMarginsKeepApart)
{
    EXPECT_EQ(MarginNotes::getside(0, "inner"), "left");
    EXPECT_EQ(MarginNotes::getside(1, "inner"), "right");
    EXPECT_EQ(MarginNotes::getside(0, "outer"), "right");
    TempDir tmp;
    const auto f = tmp.write("a.marginnotes", rec("f", "left", 10, 300, 1, 50) + rec("f", "right", 10, 300, 1, 500));
    EXPECT_FALSE(tidymarginnotes(f, 800, 700, 50));
}

TEST(MarginNotes, NoteBelowTheBlockRisesAndOverlargeDimensionsAreZeroed)
{
    TempDir tmp;
    const auto f = tmp.write("a.marginnotes", rec("f", "right", 10, 55));
    MarginNotes m(f, 800, 700, 50);
    m.processpages();
    EXPECT_NEAR(m.pages[0][0].yshift, 5, 1e-9);
    m.pages[0][0].width = 40000;
    m.outfile(f);
    EXPECT_NE(readFileBytes(f).find("{2.00000pt}{0.00000pt}"), std::string::npos);
}

TEST(MarginNotes, ReadAsUtf8)
{
    TempDir tmp;
    const auto f = tmp.write("a.marginnotes", rec("f", "right", 10, 300, 1, 500, "ÉXO 1:1 ñ"));
    tidymarginnotes(f, 800, 700, 50);
    EXPECT_NE(readFileBytes(f).find("{ÉXO 1:1 ñ}"), std::string::npos);
}
