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

namespace {

// A note as the macros write it: set beside the line whose baseline is at
// base, its height above it, lowered by the offset in force (ypos is where
// its top was set).
std::string lineNote(const std::string& ref, const std::string& hpos, double base, double height, double yoffset,
                     int page)
{
    char b[400];
    std::snprintf(b, sizeof b, "\\@marginnote{%s}{v}{%s}{inline}{2pt}{8pt}{%.5fpt}{0pt}{0pt}{%.5fpt}{%d}{%ld}{%ld}\n",
                  ref.c_str(), hpos.c_str(), height, yoffset, page, static_cast<long>(480 * 65536),
                  static_cast<long>((base + height - yoffset) * 65536));
    return b;
}

// The refs of a page's notes from the top of the margin down, as placed.
std::vector<std::string> topDown(MarginNotes& m, int page)
{
    std::vector<MarginNote*> v;
    for (auto& n : m.pages[page])
        v.push_back(&n);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->ymax() + a->yshift > b->ymax() + b->yshift; });
    std::vector<std::string> refs;
    for (auto* n : v)
        refs.push_back(n->ref);
    return refs;
}

} // namespace

// A list of short verses: several numbers beside one line, the taller
// digits ("8", "0") among them, then the next line's. They stand in the
// margin in the order of the text, whichever margin, in the pass that
// first places them and in the next one, which sets them where the first
// moved them.
TEST(MarginNotes, NumbersOfOneLineKeepTheOrderOfTheText)
{
    const std::vector<std::pair<const char*, double>> line1{{"1CH 1:23", 6.60}, {"1CH 1:24", 6.60}, {"1CH 1:25", 6.60},
                                                            {"1CH 1:26", 6.62}, {"1CH 1:27", 6.60}, {"1CH 1:28", 6.78}},
        line2{{"1CH 1:29", 6.60}, {"1CH 1:30", 6.82}, {"1CH 1:31", 6.60}};
    std::vector<std::string> order;
    for (const auto* l : {&line1, &line2})
        for (const auto& [ref, h] : *l)
            order.push_back(ref);
    for (const char* hpos : {"left", "right", "inner", "outer"})
        for (int page : {1, 2}) {
            SCOPED_TRACE(std::string(hpos) + " page " + std::to_string(page));
            TempDir tmp;
            std::map<std::string, double> offset;
            for (int pass = 1; pass <= 2; ++pass) {
                std::string text;
                for (const auto& [ref, h] : line1)
                    text += lineNote(ref, hpos, 500, h, offset[ref], page);
                for (const auto& [ref, h] : line2)
                    text += lineNote(ref, hpos, 487, h, offset[ref], page);
                const auto f = tmp.write("a.marginnotes", text);
                MarginNotes m(f, 800, 700, 50);
                m.processpages();
                EXPECT_EQ(topDown(m, page - 1), order) << "pass " << pass;
                for (const auto& n : m.pages[page - 1])
                    offset[n.ref] = n.yoffset - n.yshift;
            }
        }
}

// A margin holding more numbers than its text block (a list of names, a
// verse a line near the page's foot): every number stays on the page, in
// the order of the text; where they fit, none overlaps another.
TEST(MarginNotes, AnOverfullMarginKeepsEveryNoteOnThePageInOrder)
{
    struct Case {
        const char* what;
        int lines, perLine;
        double firstBase, step;
        bool fits;
    };
    for (const Case& c :
         {Case{"crowded at the foot", 30, 3, 480, 14, true}, Case{"more than the page holds", 40, 4, 690, 16, false}}) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string text;
        std::vector<std::string> order;
        for (int l = 0; l < c.lines; ++l)
            for (int k = 0; k < c.perLine; ++k) {
                order.push_back("1CH 1:" + std::to_string(l * c.perLine + k + 1));
                text += lineNote(order.back(), "right", c.firstBase - l * c.step, k == 1 ? 6.8 : 6.6, 0, 1);
            }
        MarginNotes m(tmp.write("a.marginnotes", text), 800, 700, 50);
        m.processpages();
        EXPECT_EQ(topDown(m, 0), order);
        std::vector<const MarginNote*> placed;
        for (const auto& n : m.pages[0]) {
            EXPECT_LE(n.ymax() + n.yshift, 700.01) << n.ref;
            EXPECT_GE(n.ymin() + n.yshift, 49.99) << n.ref;
            placed.push_back(&n);
        }
        if (!c.fits)
            continue;
        for (std::size_t i = 1; i < placed.size(); ++i)
            EXPECT_LE(placed[i]->ymax() + placed[i]->yshift, placed[i - 1]->ymin() + placed[i - 1]->yshift + 0.01)
                << placed[i]->ref;
    }
}
