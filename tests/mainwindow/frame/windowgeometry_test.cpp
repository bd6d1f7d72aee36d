// Window places: the stored form, the monitor chosen and the position kept
// on it.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/windowgeometry.h"
#include "services/ini.h"

#include <gtest/gtest.h>

using qs::MonitorRect;
using qs::WindowGeometry;

// Checks plain functions on values made up in each test, so no window is opened and the tests
// share no state. A window's place goes through an ini section under a prefix of its own and comes
// back, then is matched to a monitor and fitted onto it. The other tests cover the cover spine's
// rotation code and preview width, the texts for the cover's parts, and the rule that blocks an
// import until its choices are complete.
TEST(WindowGeometry, StoredPerWindowAndReadBackWithDefaults)
{
    qs::IniFile cfg;
    WindowGeometry g;
    g.x = 120, g.y = 40, g.width = 900, g.height = 700, g.maximized = true;
    g.monitor = 1, g.mon_x = 1920, g.mon_w = 1280, g.mon_h = 1024, g.outer_w = 910, g.dx = -5;
    g.toConfig(cfg, "quireset");
    EXPECT_EQ(cfg.get("geometry", "quireset_maximized"), "True");
    EXPECT_EQ(cfg.get("geometry", "quireset_dx"), "-5");
    const auto back = WindowGeometry::fromConfig(cfg, "quireset");
    EXPECT_EQ(back.x, 120);
    EXPECT_EQ(back.width, 900);
    EXPECT_TRUE(back.maximized);
    EXPECT_EQ(back.mon_x, 1920);
    EXPECT_EQ(back.outer_w, 0); // the frame is not read back
    // Another window's keys, missing and unreadable keys give the defaults.
    cfg.set("geometry", "dlg_preview_width", "wide");
    // Letter case does not matter when a stored flag is read, although toConfig writes "True".
    cfg.set("geometry", "dlg_preview_maximized", "tRuE");
    const auto other = WindowGeometry::fromConfig(cfg, "dlg_preview");
    EXPECT_EQ(other.x, -1);
    EXPECT_EQ(other.width, 800);
    EXPECT_TRUE(other.maximized);
}

TEST(WindowGeometry, MonitorChosenAndPositionKeptOnIt)
{
    const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    WindowGeometry g;
    g.mon_x = 1920, g.mon_w = 1280, g.mon_h = 1024, g.monitor = 0;
    EXPECT_EQ(qs::chooseMonitor(g, two), 1); // the rectangle wins over the index
    // No monitor starts at 5000, so the stored index decides: 0 and 1 are taken as they are, while
    // 7 is past the end of the list and falls back to 0.
    g.mon_x = 5000;
    EXPECT_EQ(qs::chooseMonitor(g, two), 0);
    g.monitor = 1;
    EXPECT_EQ(qs::chooseMonitor(g, two), 1);
    g.monitor = 7;
    EXPECT_EQ(qs::chooseMonitor(g, two), 0);

    WindowGeometry at;
    EXPECT_EQ(qs::clampOnto(at, two[0], 800, 600), std::make_pair(0, 0)); // the default corner
    at.x = 1800, at.y = 900;
    // The far edges limit the position: 1920 - 800 = 1120 and 1080 - 600 = 480.
    EXPECT_EQ(qs::clampOnto(at, two[0], 800, 600), std::make_pair(1120, 480));
    at.x = 100;
    // The right edge wins over the left: 1920 + 1280 - 2000 = 1200, which is left of the monitor's
    // start at 1920. y is still 900 from above and becomes 1024 - 600 = 424.
    EXPECT_EQ(qs::clampOnto(at, two[1], 2000, 600), std::make_pair(1200, 424)); // wider: sticks out left
}

TEST(CoverSpine, RotationAndPreviewWidth)
{
    EXPECT_EQ(qs::window::spineRotation("90"), "l");
    EXPECT_EQ(qs::window::spineRotation("270"), "r");
    EXPECT_EQ(qs::window::spineRotation("-90"), "r");
    EXPECT_EQ(qs::window::spineRotation(""), "F");
    // A 20 mm spine on a 148 mm page: 20 * 180 / 148 pixels.
    EXPECT_EQ(qs::window::spinePreviewWidth(20, "148mm, 210mm (A5)"), 24);
    EXPECT_EQ(qs::window::spinePreviewWidth(20, ""), 24);
    // The width is the number before the first "mm": 20 * 180 / 210 = 17.1, giving 17. An empty or
    // unreadable page size gives the same 24 as a 148 mm page.
    EXPECT_EQ(qs::window::spinePreviewWidth(20, "210mmx297mm"), 17);
    EXPECT_EQ(qs::window::spinePreviewWidth(20, "nonsense"), 24);
}

TEST(CoverSpine, CoverTextsWithAndWithoutTheDiglotGuard)
{
    const auto single = qs::window::coverPeriphs(false);
    ASSERT_EQ(single.size(), 4u);
    EXPECT_EQ(single.at("coverspine"),
              "\n\n\\periph spine|id=\"coverspine\"\n\\mt2 \\zvar|maintitle\\* ~~-~~ \\zvar|subtitle\\*\n\\p");
    // rfind with position 0 looks only at the start, so this tests that the text begins with the
    // closing zglot marker.
    EXPECT_EQ(qs::window::coverPeriphs(true).at("coverwhole").rfind("\n\\zglot|\\*\n\\periph spannedCover", 0), 0u);
}

TEST(ImportChoices, BlockedUntilTheyCanImport)
{
    using qs::window::ImportChoice;
    // The strings fill ImportChoice by position, so a change in the order of its fields would
    // shift every row without a compile error.
    struct Case {
        ImportChoice c;
        bool blocked;
    } cases[] = {
        {{"config", "prjcfg", "", "", "BSB", "Src", "BSB", "Default"}, false},
        {{"config", "prjcfg", "", "", "BSB", "Default", "BSB", "Default"}, true}, // into itself
        {{"config", "prjcfg", "", "", "", "Src", "BSB", "Default"}, true},        // no source project
        {{"config", "prjcfg", "", "", "BSB", "Src", "BSB", ""}, true},            // no target configuration
        {{"pdf", "prjcfg", "", "", "", "", "BSB", "Default"}, true},              // no file
        {{"pdf", "prjcfg", "/x/a.pdf", "", "", "", "BSB", "Default"}, false},
        {{"pdf", "folder", "/x/a.zip", "", "", "", "", ""}, true}, // no folder
        {{"pdf", "folder", "/x/a.zip", "/out", "", "", "", ""}, false},
        {{"config", "folder", "", "/out", "BSB", "Default", "BSB", "Default"}, false}, // exported
    };
    for (const auto& k : cases)
        EXPECT_EQ(qs::window::importBlocked(k.c), k.blocked)
            << k.c.source << " " << k.c.target << " " << k.c.impConfig << " " << k.c.tgtConfig;
}
