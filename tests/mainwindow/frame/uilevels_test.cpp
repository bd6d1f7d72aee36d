// Interface levels and the settings search without a display.
#include "mainwindow/frame/leveltables.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qs::window;

namespace {

bool has(const std::vector<std::string>& v, const std::string& id)
{
    // Compares whole ids, so an id that merely contains the wanted one does not count.
    return std::find(v.begin(), v.end(), id) != v.end();
}

} // namespace

TEST(UiLevels, ListsAsGiven)
{
    EXPECT_EQ(uiMinimal().size(), 88u); // scr_previewPDF twice
    // The list may repeat an id, and a set drops the repeat: 88 entries give 87 different ids.
    EXPECT_EQ(std::set<std::string>(uiMinimal().begin(), uiMinimal().end()).size(), 87u);
    EXPECT_EQ(uiBasic().size(), 213u + 30u); // with the picture list's page, its form and buttons
    // The basic list holds just what it adds to the minimal one, so an id found in both fails here
    // under its own name.
    for (const auto& id : uiBasic())
        EXPECT_FALSE(has(uiMinimal(), id)) << id;
    EXPECT_EQ(uiKeepHidden().size(), 32u); // the lock's field among them
    EXPECT_EQ(uiNoToggleVisible().size(), 9u);
    EXPECT_EQ(showActiveTabs().size(), 9u);
    EXPECT_EQ(dialogTriggers().size(), 17u);
    // at() throws on a missing key, which fails the test instead of comparing with an empty name.
    EXPECT_EQ(dialogTriggers().at("dlg_importSettings"), "onImportClicked")
        << "an import setting found opens its dialog";
    EXPECT_EQ(dialogTriggers().at("dlg_gridSettings"), "adjustGridSettings") << "a grid setting found opens its dialog";
    EXPECT_EQ(dialogTriggers().at("dlg_fontChooser"), "getFontNameFace");
    EXPECT_EQ(dialogTriggers().at("dlg_multiProjSelector"), "onChooseTargetProjectsClicked");
}

TEST(UiLevels, LevelTextAndRange)
{
    struct Row {
        const char* text;
        int level;
        bool bad;
    };
    // Blanks around a number are accepted. A whole number outside the range falls back to 4
    // without being reported, so "7" gives 4 and false, while text that is not wholly a number
    // gives 4 and true, as "3x" does.
    for (const Row& r : {Row{"2", 2, false}, Row{" 6 ", 6, false}, Row{"0", 4, false}, Row{"7", 4, false},
                         Row{"-1", 4, false}, Row{"expert", 4, true}, Row{"", 4, true}, Row{"3x", 4, true}}) {
        // Starts false for every row, so a report from an earlier row cannot carry over.
        bool bad = false;
        EXPECT_EQ(parseLevel(r.text, &bad), r.level) << r.text;
        EXPECT_EQ(bad, r.bad) << r.text;
    }
}

TEST(UiLevels, WhatEachLevelShows)
{
    const std::vector<std::string> all = {"tb_Basic",  "c_doublecolumn", "c_mirrorpages", "c_diglot",
                                          "tb_Diglot", "btn_about",      "tb_Logging",    "c_noGrid"};
    // One switch is on and one is off: at level 6 the pages of c_diglot are expected, and nothing
    // for c_thumbtabs.
    const std::map<std::string, bool> sw = {{"c_diglot", true}, {"c_thumbtabs", false}};
    const LevelPlan l1 = levelPlan(1, all, sw, false);
    EXPECT_TRUE(l1.hideAllFirst);
    EXPECT_TRUE(l1.show.empty());
    // Levels 2 and 3 share one list of shown widgets, as do 4 and 5 below.
    const LevelPlan l2 = levelPlan(2, all, sw, false), l3 = levelPlan(3, all, sw, false);
    EXPECT_EQ(l2.show, l3.show);
    EXPECT_TRUE(has(l2.show, "c_doublecolumn"));
    EXPECT_FALSE(has(l2.show, "c_mirrorpages"));
    const LevelPlan l4 = levelPlan(4, all, sw, false), l5 = levelPlan(5, all, sw, false);
    EXPECT_EQ(l4.show, l5.show);
    EXPECT_TRUE(has(l4.show, "c_mirrorpages"));
    // The switch is on in sw, yet below level 6 neither the check box nor its pages are shown.
    EXPECT_FALSE(has(l4.show, "c_diglot"));
    EXPECT_FALSE(has(l4.show, "btn_about")); // basic, but kept hidden
    EXPECT_TRUE(l4.showSwitchedPages.empty());
    const LevelPlan l6 = levelPlan(6, all, sw, false);
    EXPECT_FALSE(l6.hideAllFirst);
    // The given order is kept. Of the eight ids, btn_about and tb_Logging drop out, which leaves
    // six.
    EXPECT_EQ(l6.show, (std::vector<std::string>{"tb_Basic", "c_doublecolumn", "c_mirrorpages", "c_diglot", "tb_Diglot",
                                                 "c_noGrid"}));
    EXPECT_EQ(l6.showSwitchedPages, (std::vector<std::string>{"tb_Diglot", "fr_diglot"}));
    // Gives the lowest level that shows the widget, in step with the plans above: c_mirrorpages is
    // missing from l2 and present in l4, hence 4.
    EXPECT_EQ(levelFor("c_doublecolumn"), 2);
    EXPECT_EQ(levelFor("c_mirrorpages"), 4);
    EXPECT_EQ(levelFor("c_diglot"), 6);
    EXPECT_TRUE(isLayoutOnly("gr_settingsBasic"));
    EXPECT_TRUE(isLayoutOnly("bx_topBar"));
    EXPECT_TRUE(isLayoutOnly("img_menu_main")) << "the main menu's button shows its image at every level";
    // The gr_ prefix alone does not decide: gr_settingsBasic above is layout, this one is not.
    EXPECT_FALSE(isLayoutOnly("gr_doubleColumn"));
}

TEST(SettingsSearch, ScoresAndOrder)
{
    // Matches may share letters: "aa" starts at 0 and at 1.
    EXPECT_EQ(countOverlapping("aaa", "aa"), 2);
    // An empty needle matches at each position and at the end, so three letters give 3 + 1.
    EXPECT_EQ(countOverlapping("abc", ""), 4);
    EXPECT_EQ(countOverlapping("abc", "x"), 0);
    // Each entry is a text, the widget it leads to and the weight of one match in it. A widget may
    // have several entries.
    const std::vector<std::pair<std::string, std::pair<std::string, int>>> index = {
        {"include footnotes", {"c_includeFootnotes", 4}},
        {"footnote callers", {"t_fncallers", 4}},
        {"the callers of footnotes, footnote by footnote", {"t_fncallers", 1}},
        {"footnote rule", {"c_footnoterule", 4}},
        {"a footnote tooltip of an unnamed widget", {"c_unnamed", 1}},
        {"margins", {"s_margins", 4}}};
    const std::map<std::string, std::string> names = {{"c_includeFootnotes", "Include footnotes"},
                                                      {"t_fncallers", "Footnote callers"},
                                                      {"c_footnoterule", "Footnote rule"},
                                                      {"s_margins", "Margins"}};
    const auto hits = findWidgets("footnote", index, names);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, "t_fncallers");
    // One match at weight 4 in the first entry, plus three at weight 1 in the second. c_unnamed
    // matches too but has no name, so it is left out of the hits.
    EXPECT_EQ(hits[0].score, 4 + 3);
    EXPECT_EQ(hits[1].id, "c_includeFootnotes"); // equal scores: index order
    EXPECT_EQ(hits[2].id, "c_footnoterule");
    EXPECT_TRUE(findWidgets("zebra", index, names).empty());
    // An empty search finds each named widget once: t_fncallers has two entries but gives one hit.
    EXPECT_EQ(findWidgets("", index, names).size(), 4u);
}
