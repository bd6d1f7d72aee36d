// What the window refreshes after a switch, without a display: the
// questions option, the copyright text, the lines on a page, the editing
// font's style rule, the Settings pages' history and the margin diagram.
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/layout/margindiagram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace qs::window;

TEST(RefreshRules, QuestionFilesNeedTheNestedFolder)
{
    qs::testing::TempDir t;
    EXPECT_FALSE(hasQuestionFiles(t.path));
    EXPECT_FALSE(hasQuestionFiles(""));
    fs::create_directories(t.path / "pluginData" / "Querent");
    EXPECT_FALSE(hasQuestionFiles(t.path));
    // A file of that name is no folder of questions.
    std::ofstream(t.path / "pluginData" / "Querent" / "Querent") << "x";
    EXPECT_FALSE(hasQuestionFiles(t.path));
    fs::remove(t.path / "pluginData" / "Querent" / "Querent");
    fs::create_directories(t.path / "pluginData" / "Querent" / "Querent");
    EXPECT_TRUE(hasQuestionFiles(t.path));
}

TEST(RefreshRules, CopyrightIsTidied)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<p>(c) 2024 Society</p>", "\u00A9 2024 Society"},
        {"(C) A (r) B (R) C", "\u00A9 A \u00AE B \u00AE C"},
        {"Name(TM), Name(tm), Name(tM), Name(Tm)", "Name\u2122, Name\u2122, Name\u2122, Name\u2122"},
        {"(t) (tmx) (", "(t) (tmx) ("},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(autoCorrectTidyUp(in), want) << in;
}

TEST(RefreshRules, LinesOnPage)
{
    EXPECT_EQ(linesOnPageText(185, 5), "37.0");
    EXPECT_EQ(linesOnPageText(186.5, 5), "37.3");
    EXPECT_EQ(linesOnPageText(188.5, 5), "37.7");
    // A spacing of nothing shows nothing rather than infinity.
    EXPECT_EQ(linesOnPageText(185, 0), "");
    EXPECT_EQ(linesOnPageText(185, -2), "");
    // Less than one line: no count (and no whole-lines buttons).
    EXPECT_EQ(linesOnPageText(4.9, 5), "");
    EXPECT_EQ(linesOnPageText(-3, 5), "");
    EXPECT_TRUE(wholeLines("37.0"));
    EXPECT_TRUE(wholeLines("38"));
    EXPECT_FALSE(wholeLines("37.3"));
    EXPECT_FALSE(wholeLines(""));
    EXPECT_FALSE(wholeLines("abc"));
    EXPECT_FALSE(wholeLines("37.0x"));
}

TEST(RefreshRules, EditingFontRule)
{
    const std::string css = editFontCss("Charis SIL,Source Code Pro Bold Italic 12");
    EXPECT_NE(css.find("font-family: \"Charis SIL\", \"Source Code Pro\";"), std::string::npos) << css;
    EXPECT_NE(css.find("font-size: 12pt;"), std::string::npos) << css;
    EXPECT_NE(css.find("font-weight: 700;"), std::string::npos) << css;
    EXPECT_NE(css.find("font-style: italic;"), std::string::npos) << css;
    const std::string plain = editFontCss("Gentium 10.5");
    EXPECT_NE(plain.find("font-size: 10.5pt;"), std::string::npos) << plain;
    EXPECT_NE(plain.find("font-weight: 400;"), std::string::npos) << plain;
    EXPECT_NE(plain.find("font-style: normal;"), std::string::npos) << plain;
    // A quote in a family name stays inside its string.
    EXPECT_NE(editFontCss("Odd\"Name 12").find("\"Odd\\\"Name\""), std::string::npos);
    EXPECT_EQ(editFontCss("  "), "");
    EXPECT_EQ(editFontWidgets().size(), 21u);
}

TEST(RefreshRules, SettingsPagesKeepAHistoryOfThree)
{
    std::vector<std::string> pages;
    EXPECT_EQ(openOnSettingsPages(pages, "a"), 0);
    EXPECT_EQ(openOnSettingsPages(pages, "b"), 0);
    EXPECT_EQ(openOnSettingsPages(pages, "c"), 0);
    EXPECT_EQ(pages, (std::vector<std::string>{"c", "b", "a"}));
    // A file already shown keeps its page and the order.
    EXPECT_EQ(openOnSettingsPages(pages, "b"), 1);
    EXPECT_EQ(pages, (std::vector<std::string>{"c", "b", "a"}));
    // A fourth drops the oldest.
    EXPECT_EQ(openOnSettingsPages(pages, "d"), 0);
    EXPECT_EQ(pages, (std::vector<std::string>{"d", "c", "b"}));
}

TEST(RefreshRules, AnEmptyScopeFallsBackToTheFirstBook)
{
    const std::vector<std::string> books = {"GEN", "MAT", "JHN"};
    struct Case {
        const char* scope;
        bool hasBooks;
        std::vector<std::string> project;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"single", false, books, "GEN"},
        {"multiple", false, books, "GEN"},
        {"single", true, books, std::nullopt},
        {"multiple", true, books, std::nullopt},
        // A module or an unknown scope is left as it is.
        {"module", false, books, std::nullopt},
        {"", false, books, std::nullopt},
        // A project without books has nothing to fall back to.
        {"single", false, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emptyScopeBook(c.scope, c.hasBooks, c.project), c.want) << c.scope << " " << c.hasBooks;
}

TEST(MarginDiagram, WhatShowsForALayout)
{
    struct Case {
        MarginLayout layout;
        std::vector<std::string> shown, hidden;
    };
    const std::vector<Case> cases = {
        {{false, false, false, false},
         {"img_topgrid", "img_top1col", "img_botgrid", "img_bot1col", "img_botred", "img_toporange"},
         {"img_top2col", "img_bot2col", "img_topvrule", "img_nibotgrid", "img_nibotred", "img_tophrule"}},
        // The column rule needs two columns.
        {{false, true, false, false}, {"img_top1col"}, {"img_topvrule", "img_botvrule"}},
        {{true, true, false, true},
         {"img_top2col", "img_bot2col", "img_topvrule", "img_botvrule", "img_tophrule"},
         {"img_top1col", "img_bot1col", "img_nibotvrule"}},
        // No ink in the margin: the other bottom half and its arrows.
        {{true, false, true, false},
         {"img_nibotgrid", "img_nibot2col", "img_nibotred", "img_nibotpurple", "img_nibotblue", "img_topred"},
         {"img_botgrid", "img_bot2col", "img_botred", "img_botpurple", "img_botblue", "img_nibotvrule"}},
    };
    for (const auto& c : cases) {
        const auto shows = marginDiagram(c.layout);
        EXPECT_EQ(shows.size(), diagramImages().size());
        for (const auto& id : c.shown)
            EXPECT_TRUE(shows.at(id)) << id;
        for (const auto& id : c.hidden)
            EXPECT_FALSE(shows.at(id)) << id;
    }
    // Hiding the arrows hides both forms of the bottom ones.
    for (const auto& [id, on] : arrowVisibility(false, true))
        EXPECT_FALSE(on) << id;
    EXPECT_EQ(arrowVisibility(false, true).size(), 11u);
    EXPECT_EQ(arrowForControl("s_bottommargin", true), "img_nibotred");
    EXPECT_EQ(arrowForControl("s_bottommargin", false), "img_botred");
    EXPECT_EQ(arrowForControl("s_margins", true), "img_toporange");
    EXPECT_EQ(arrowForControl("l_footer2edge", false), "img_botblue");
    EXPECT_FALSE(arrowForControl("s_fontsize", false));
    EXPECT_FALSE(arrowForControl("s", false));
}

TEST(MarginDiagram, EveryImageDraws)
{
    auto draw = [](const std::string& id, bool* ok) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDiagramWidth, kDiagramHeight);
        cairo_t* cr = cairo_create(s);
        *ok = drawDiagramImage(cr, id);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        return s;
    };
    auto alphaAt = [](cairo_surface_t* s, int x, int y) {
        const unsigned char* p = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
        return static_cast<int>(reinterpret_cast<const std::uint32_t*>(p)[0] >> 24);
    };
    for (const std::string& id : diagramImages()) {
        bool ok = false;
        cairo_surface_t* s = draw(id, &ok);
        EXPECT_TRUE(ok) << id;
        int painted = 0;
        for (int y = 0; y < kDiagramHeight; ++y)
            for (int x = 0; x < kDiagramWidth; ++x)
                painted += alphaAt(s, x, y) > 0;
        EXPECT_GT(painted, 10) << id;
        // Nothing outside the page's half a rule belongs to.
        cairo_surface_destroy(s);
    }
    // Two columns leave the middle free; one column does not.
    bool ok = false;
    cairo_surface_t* one = draw("img_top1col", &ok);
    cairo_surface_t* two = draw("img_top2col", &ok);
    const int mid = kDiagramWidth / 2, y = 40;
    EXPECT_GT(alphaAt(one, mid, y), 0);
    EXPECT_EQ(alphaAt(two, mid, y), 0);
    EXPECT_GT(alphaAt(two, mid - 12, y), 0);
    cairo_surface_destroy(one);
    cairo_surface_destroy(two);
    cairo_surface_t* none = draw("img_nothing", &ok);
    EXPECT_FALSE(ok);
    cairo_surface_destroy(none);
    draw("img_nitoporange", &ok);
    EXPECT_FALSE(ok);
}
