/*
 * Checks the text and number conversions behind the border, picture and colophon settings: style
 * words to side bits and back, which controls a border kind enables, preview sizes, motif paths,
 * picture codes and the default colophon. Nearly all cases pass literals to a function and compare
 * the result, often in both directions so that reading and writing stay in step. The ornament test
 * also reads ornaments.tex from the data directory, so it fails where that file cannot be found.
 * The tests share no state and can run in any order.
 */
#include "mainwindow/layout/borderstyle.h"
#include "mainwindow/layout/sidebardialogs.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/files/fileio.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qs::window;

TEST(BorderStyle, SidesReadAndWrittenBack)
{
    EXPECT_EQ(bordersFromStyle("None"), 0u) << "no border: a fresh one";
    EXPECT_EQ(bordersFromStyle("All"), unsigned(Top | Bottom | Left | Right));
    // Case and extra spaces do not matter, and an unknown word adds no bit while the known words
    // around it still count.
    EXPECT_EQ(bordersFromStyle("top  LEFT wobbly"), unsigned(Top | Left));
    EXPECT_EQ(bordersFromStyle(""), 0u);
    // Two different masks are written as "All"; other masks list their names, and no side at all
    // gives "None" rather than an empty text.
    const std::pair<unsigned, const char*> writes[] = {
        {Top | Bottom | Inner | Outer, "All"},
        {Top | Bottom | Left | Right, "All"},
        {0, "None"},
        {Top | Left, "Top Left"},
        {Bottom | Outer, "Bottom Outer"},
    };
    for (const auto& [sides, text] : writes)
        EXPECT_EQ(borderToStyle(sides), text) << sides;
    // A box on top, bottom, inner and outer reads back as the four plain sides.
    EXPECT_EQ(bordersFromStyle(borderToStyle(Top | Bottom | Inner | Outer)), unsigned(Top | Bottom | Left | Right));
}

// The number picks a group of controls, named by the message where there is one. An unknown kind
// such as "wobbly" leaves group 7 disabled, just as "none" does.
TEST(BorderStyle, KindsEnableTheirControls)
{
    EXPECT_FALSE(borderControlSensitive("plain", 4)) << "ornament list";
    EXPECT_FALSE(borderControlSensitive("plain", 6)) << "line width and fill colour";
    EXPECT_TRUE(borderControlSensitive("plain", 7));
    EXPECT_TRUE(borderControlSensitive("ornaments", 6));
    EXPECT_FALSE(borderControlSensitive("none", 7)) << "sides, paddings and preview";
    EXPECT_FALSE(borderControlSensitive("wobbly", 7));
}

TEST(BorderStyle, PreviewSizesNeverNegativeAndSidesKeptApart)
{
    // Thickness 2: a box padding of -5 on the left overhangs by 3, -1 by nothing.
    BorderPreview p = borderPreview(2, {1, 1, -5, -1}, {0, 0, 0, 0});
    // Only the part of a negative padding beyond the line thickness overhangs: 5 - 2 = 3, while 1
    // - 2 falls below zero and is held at 0.
    EXPECT_EQ(p.overhang[2], 3);
    EXPECT_EQ(p.overhang[3], 0);
    EXPECT_EQ(p.padding[2], 0) << "a negative padding is no negative size";
    EXPECT_EQ(p.padding[0], 1);
    // Height from the top paddings, width from the left ones.
    p = borderPreview(1, {4, 0, 10, 0}, {6, 0, 2, 0});
    // The second list counts in full and the first by half, giving 8 here and 7 for the width.
    // Halves are exact in binary, so plain equality is enough.
    EXPECT_EQ(p.boxHeight, 6 + 4 / 2.0);
    EXPECT_EQ(p.boxWidth, 2 + 10 / 2.0);
    // Without the clamp the height would be -2 + -8 / 2 = -6.
    p = borderPreview(-3, {-8, 0, -8, 0}, {-2, 0, -2, 0});
    EXPECT_EQ(p.line, 0);
    EXPECT_EQ(p.boxHeight, 0);
    EXPECT_EQ(p.boxWidth, 0);
}

// The preview draws the motifs the macros print: every ornament the dialog
// offers and the corner are read from them, and a path the preview cannot
// draw is left out rather than drawn wrong.
TEST(BorderStyle, OrnamentMotifsReadFromThePrintingMacros)
{
    const auto motifs = readOrnamentMotifs(qs::readFileBytes(qs::dataDir() / "qsx2pdf" / "ornaments.tex"));
    for (const char* id : {"1", "2", "3", "4", "5", "6", "7", "8", "corner"}) {
        const auto it = motifs.find(id);
        // ASSERT leaves the test here, since the lines below dereference the iterator.
        ASSERT_NE(it, motifs.end()) << id;
        EXPECT_EQ(it->second.front().op, 'm') << id;
        EXPECT_TRUE(it->second.back().op == 'f' || it->second.back().op == '*') << id;
        for (const PathOp& o : it->second)
            for (double x : o.args)
                EXPECT_TRUE(x >= 0 && x <= 1) << id << ": a motif stays in its square";
    }
    EXPECT_EQ(motifs.at("corner").back().op, '*') << "the corner's hole is cut by the even-odd rule";
    // Each operator counts as one step and carries its numbers along, so m, l, l, h, f make 5. One
    // error empties the whole path, including the valid steps before it.
    const std::pair<const char*, size_t> paths[] = {
        {"0 0 m 1 0 l 1 1 l h f", 5},
        {"0 0 m 1 0 0 1 1 1 c h f*", 4},
        {"0 0 m 1 l h f", 0},       // a line to one number
        {"0 0 m 1 1 l h S", 0},     // an operator the preview does not draw
        {"0 0 m 1 1 l h f 0.5", 0}, // numbers left over
        {"", 0},
    };
    for (const auto& [text, ops] : paths)
        EXPECT_EQ(parseMotifPath(text).size(), ops) << text;
}

TEST(BorderStyle, ImagePositionAndScaleReadAndWrittenBack)
{
    struct Case {
        const char* code;
        const char* placement;
        const char* pos;
        const char* lines;
    };
    // Trailing digits are the line count, of any length as "cl12" shows, and "0" stands for none.
    // An empty code falls back to "above" at "t".
    const Case reads[] = {
        {"c", "cutout", "c", "0"},  {"cr2", "cutout", "cr", "2"}, {"cl12", "cutout", "cl", "12"},
        {"tl", "above", "tl", "0"}, {"br", "above", "br", "0"},   {"sr", "beside", "sr", "0"},
        {"", "above", "t", "0"},
    };
    for (const auto& c : reads) {
        const ImagePosition p = readImagePosition(c.code, "esb");
        EXPECT_EQ(p.placement, c.placement) << c.code;
        EXPECT_EQ(p.pos, c.pos) << c.code;
        EXPECT_EQ(p.lines, c.lines) << c.code;
    }
    EXPECT_THROW(readImagePosition("zl", "esb"), qs::Error);
    try {
        readImagePosition("x", "cat:x|esb");
    } catch (const qs::Error& e) {
        // The second argument only has to reach the message unchanged, bar included.
        EXPECT_STREQ(e.what(), "Unknown FgImagePos for cat:x|esb");
    }
    // Zero lines add no digit, which matches "c" being read back as "0" lines.
    EXPECT_EQ(imagePositionCode("cutout", "c", 0), "c");
    EXPECT_EQ(imagePositionCode("cutout", "cl", 3), "cl3");
    EXPECT_EQ(imagePositionCode("above", "", 3), "tl") << "lines count only for a cut-out";

    // A missing factor on either side of the "x" reads as "1.0".
    EXPECT_EQ(readImageScale("0.5"), std::make_pair(std::string("0.5"), std::string("1.0")));
    EXPECT_EQ(readImageScale("0.7x0.7"), std::make_pair(std::string("0.7"), std::string("0.7")));
    EXPECT_EQ(readImageScale("x0.8"), std::make_pair(std::string("1.0"), std::string("0.8")));
    EXPECT_EQ(readImageScale(""), std::make_pair(std::string("1.0"), std::string("1.0")));
    // Writing drops a factor of 1, so 1 and 1 give an empty text, which reads back as the same
    // pair. A second factor of 0 is dropped too.
    EXPECT_EQ(imageScaleText(0.5, 1), "0.5");
    EXPECT_EQ(imageScaleText(1, 0.8), "x0.8");
    EXPECT_EQ(imageScaleText(0.5, 0.5), "0.5x0.5");
    EXPECT_EQ(imageScaleText(2, 0), "2.0");
    EXPECT_EQ(imageScaleText(1, 1), "");
}

// The default colophon: the picture credits in the interface language where
// a localised macro exists; a diglot's five lines.
TEST(Colophon, DefaultByLanguageAndDiglot)
{
    // German gets the macro without a language suffix, unlike "fr" and "es" below.
    EXPECT_EQ(qs::window::defaultColophon(false, "de"),
              "\\pc \\zcopyright\n\\pc \\zlicense\n\\b \n\\pc \\zimagecopyrights\n");
    const std::string fr = qs::window::defaultColophon(false, "fr");
    EXPECT_NE(fr.find("\\pc \\zimagecopyrightsfr\n"), std::string::npos) << fr;
    const std::string dig = qs::window::defaultColophon(true, "es");
    // Counting newlines gives the number of lines only because the last line ends in one too.
    EXPECT_EQ(std::count(dig.begin(), dig.end(), '\n'), 5);
    EXPECT_EQ(dig.find("\\usediglot\\empty\\pc \\zcopyright\n"), 0u);
    EXPECT_NE(dig.find("\\zimagecopyrightses\n"), std::string::npos) << dig;
}
