// Layout oddities on lines built by hand: collisions between a line and the
// line above, bad and inter-character spaces, rivers, the pairing walk and
// the document-wide widest spaces.
#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"

#include <gtest/gtest.h>

#include <set>

using namespace qs;

namespace {

// A line at baseline y whose clusters are given as (left, right) spans of
// one glyph each, with ink from y - up to y + down.
Line makeLine(double y, const std::vector<std::pair<double, double>>& spans, double size = 10, double up = 7,
              double down = 2, std::string ref = "GEN.1.1")
{
    Line l;
    l.ref = std::move(ref);
    l.vstart = y;
    l.fontsize = size;
    l.vmin = y - up;
    l.vmax = y + down;
    for (auto [a, b] : spans) {
        GlyphCluster c;
        c.size = size;
        c.glyphs.push_back({a, y - up, b, y + down});
        c.vmin = y - up;
        c.vmax = y + down;
        l.glyph_clusters.push_back(c);
    }
    return l;
}

} // namespace

TEST(Oddities, GlyphBoxesOfFontsWithoutBoxesSitAtTheOrigin)
{
    const Box b = glyphBox(nullptr, 5, 100, 200, 10);
    EXPECT_EQ(b, (Box{100, 200, 100, 200}));
}

TEST(Oddities, CollisionSquareAndPadding)
{
    const Line above = makeLine(100, {{10, 20}}, 10, 7, 2); // ink 93..102
    // Ink extents meet (another glyph reaches up to 101); the glyph under
    // the upper one starts 0.4 pt below its bottom.
    for (auto [gap, collides] : {std::pair{0.4, true}, std::pair{0.6, false}}) {
        Line below = makeLine(110, {{15, 25}, {40, 50}}, 10, 0, 2);
        below.glyph_clusters[0].glyphs[0][1] = 102 + gap;
        below.glyph_clusters[0].vmin = 102 + gap;
        below.glyph_clusters[1].glyphs[0][1] = 101;
        below.glyph_clusters[1].vmin = 101;
        below.vmin = 101;
        below.checkCollisions(above, 0.5);
        ASSERT_EQ(below.collisions.size(), collides ? 1u : 0u) << gap;
        if (collides) {
            // 0.2 x size left of the larger left edge, 0.3 x size above the
            // higher of the meeting edges, 0.8 x size square.
            EXPECT_EQ(below.collisions[0], (Box{15 - 2, 102 - 3, 8, 8}));
            EXPECT_TRUE(below.has_collisions());
        }
    }
    // Lines whose ink extents do not meet are not checked at all.
    Line apart = makeLine(120, {{15, 25}}, 10, 0, 2);
    apart.vmin = 102.1;
    apart.glyph_clusters[0].glyphs[0][1] = 102.1;
    apart.checkCollisions(above, 5);
    EXPECT_TRUE(apart.collisions.empty());
}

TEST(Oddities, SearchCollisionsWalksBothLists)
{
    const std::vector<Box> a{{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}};
    const std::vector<Box> b{{5, 0, 25, 10}, {45, 0, 60, 10}};
    const auto pairs = search_collisions(a, b, 0);
    const std::set<std::pair<std::size_t, std::size_t>> got(pairs.begin(), pairs.end());
    const std::set<std::pair<std::size_t, std::size_t>> want{{0, 0}, {1, 0}, {2, 1}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(search_collisions(a, {}, 0).empty());
}

TEST(Oddities, BadSpaces)
{
    // Two words 50 points apart in a 10-point font: a space of 5 em.
    const Line two = makeLine(100, {{0, 20}, {70, 90}});
    const auto bad = two.has_badspace(1.3);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_DOUBLE_EQ(bad[0].width, 50);
    EXPECT_DOUBLE_EQ(bad[0].ems, 5);
    EXPECT_DOUBLE_EQ(bad[0].x, 20);
    EXPECT_TRUE(makeLine(100, {{0, 20}}).has_badspace(0.1).empty());
    // Five equal gaps of 4 points over 0.3 em: five inter-character spaces;
    // one gap of 8 points among them: none.
    std::vector<std::pair<double, double>> spans;
    for (int i = 0; i < 6; ++i)
        spans.emplace_back(i * 10, i * 10 + 6);
    EXPECT_EQ(makeLine(100, spans).has_badspace(4, 0.3).size(), 5u);
    EXPECT_TRUE(makeLine(100, spans).has_badspace(4, 0).empty());
    for (int i = 3; i < 6; ++i)
        spans[i] = {i * 10 + 4, i * 10 + 10};
    EXPECT_TRUE(makeLine(100, spans).has_badspace(4, 0.3).empty());
}

TEST(Oddities, Rivers)
{
    // Lines 12 points apart (ink 7 up, 2 down: 3 points between lines),
    // each with one wide space at the same place.
    auto lineAt = [](int i) {
        return makeLine(100 + 12 * i, {{0, 40}, {55, 100}}, 10, 7, 2, "GEN.1." + std::to_string(i));
    };
    Rivers rs(0.4, 0.4, std::nullopt, 1, 3);
    for (int i = 0; i < 4; ++i)
        rs.add_line(lineAt(i));
    EXPECT_TRUE(rs.all_rivers().empty()) << "a river still running is not reported";
    // A line without spaces changes nothing; a line with a space far below
    // ends it: four recorded spaces of 15 points, wider than 1 em, 60 in all.
    rs.add_line(makeLine(300, {{0, 100}}));
    rs.add_line(makeLine(300, {{0, 10}, {30, 100}}));
    ASSERT_EQ(rs.all_rivers().size(), 1u);
    const River& r = rs.all_rivers()[0];
    EXPECT_EQ(r.spaces.size(), 4u);
    EXPECT_DOUBLE_EQ(r.width, 60);
    EXPECT_EQ(r.ref, "GEN.1.0");
    // Gaps between spaces are split: each space grows by half of it.
    EXPECT_DOUBLE_EQ(r.spaces[0][1] + r.spaces[0][3], r.spaces[1][1]);

    // Two spaces only never make a river.
    Rivers two(0.4, 0.4, std::nullopt, 1, 3);
    two.add_line(makeLine(100, {{0, 20}, {60, 100}}));
    two.add_line(makeLine(112, {{0, 20}, {60, 100}}));
    two.add_line(makeLine(400, {{0, 10}, {30, 100}}));
    EXPECT_TRUE(two.all_rivers().empty());
}

TEST(Oddities, WidestSpacesOfTheDocument)
{
    Paragraphs p;
    for (int i = 0; i < 25; ++i) {
        auto item = std::make_unique<ParItem>();
        ParRect r;
        r.pagenum = 1 + i / 5;
        // Each line has two spaces: 20 + i and 30 + i points wide.
        r.xdvlines.push_back(
            std::make_shared<Line>(makeLine(100, {{0, 10}, {30 + i, 40 + i}, {70 + 2 * i, 80 + 2 * i}})));
        item->rects.push_back(r);
        p.items.push_back(std::move(item));
    }
    const auto widest = p.getnbadspaces();
    ASSERT_EQ(widest.size(), 20u) << "4 x sqrt(25)";
    for (const auto& b : widest)
        EXPECT_GE(b.width, widest.front().width);
    EXPECT_DOUBLE_EQ(widest.front().width, 40) << "the narrowest of the 20 widest of 50 spaces";
    EXPECT_EQ(p.allxdvlines().size(), 25u);
}
