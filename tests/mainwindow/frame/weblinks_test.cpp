// Help links and the update check's timing, without a display.
#include "mainwindow/frame/detail/weblinks.h"

#include <gtest/gtest.h>

using namespace qs::window;

TEST(HelpLinkForm, LanguagesAndTheProxyForm)
{
    EXPECT_EQ(helpLinkLanguage("fr", false), "fr");
    EXPECT_EQ(helpLinkLanguage("ar_SA", false), "ar_SA");
    EXPECT_EQ(helpLinkLanguage("fr", true), std::nullopt);     // English links chosen
    EXPECT_EQ(helpLinkLanguage("fr_FR", false), std::nullopt); // compared whole
    EXPECT_EQ(helpLinkLanguage("en", false), std::nullopt);
    // The dots of the host become dashes, the slash at the end of the path goes, and the language
    // lands in _x_tr_tl.
    EXPECT_EQ(translatedLink("https://docs.example.org/help/faq/", "fr"),
              "https://docs-example-org.translate.goog/help/faq?_x_tr_sl=en&_x_tr_tl=fr&_x_tr_hl=en&_x_tr_pto=wapp&"
              "_x_tr_hist=true");
    const std::string once = translatedLink("https://example.org/", "ko");
    EXPECT_EQ(translatedLink(once, "ko"), once); // never twice
    EXPECT_EQ(translatedLink("https://example.org/code/tree/main", "ko"), "https://example.org/code/tree/main");
}

TEST(UpdateCheck, NotSoonAfterStartNorTwiceADay)
{
    const double start = 1'000'000;
    // The wait after the start ends at exactly 300: 299 is too soon.
    EXPECT_FALSE(updateCheckDue(start + 299, start, 0));
    EXPECT_TRUE(updateCheckDue(start + 300, start, 0)); // 0: never checked
    // The last check counts as well as the start: 90'000 - 10'000 is 80'000, less than the 86'400
    // seconds of a day.
    EXPECT_FALSE(updateCheckDue(start + 90'000, start, start + 10'000));
    // 96'400 - 10'000 is exactly 86'400, and the full day is enough.
    EXPECT_TRUE(updateCheckDue(start + 96'400, start, start + 10'000));
}
