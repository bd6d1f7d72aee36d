/*
 * Checks how the language is set and that texts without a translation come back unchanged. The
 * language is state shared by the whole process, so each test calls setup_i18n before it reads it,
 * and the last one sets "C" again.
 */
#include "services/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(I18n, UntranslatedTextsAndLabels)
{
    qs::setup_i18n("C");
    EXPECT_EQ(qs::currentLang(), "C");
    EXPECT_EQ(qs::_("Print"), "Print");
    EXPECT_EQ(qs::local2globalhdr("Page Number"), "Page Number");
    EXPECT_EQ(qs::local2globalhdr("not a label"), "not a label");
    EXPECT_EQ(qs::global2localhdr("-empty-"), "-empty-");
    EXPECT_EQ(qs::localhdrmappings().size(), 10u);
    EXPECT_EQ(qs::localhdrmappings()[8].second, "Printed\\ on\\ \\isodate");
}

TEST(I18n, UnknownLocaleKeepsLanguage)
{
    qs::setup_i18n("C");
    EXPECT_THROW(qs::setup_i18n("xx_YY"), qs::LocaleError);
    EXPECT_EQ(qs::currentLang(), "C");
    // A language named with its encoding, as LANG names it, is that language.
    EXPECT_NO_THROW(qs::setup_i18n("C.UTF-8"));
    EXPECT_EQ(qs::currentLang(), "C");
}

TEST(I18n, LanguageFromTheEnvironment)
{
    const char* old = std::getenv("LANG");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old
    // only tells whether LANG was set at all.
    const std::string saved = old ? old : "";
    ::setenv("LANG", "fr_CA.UTF-8", 1);
    qs::setup_i18n();
    EXPECT_EQ(qs::currentLang(), "fr");
    EXPECT_EQ(qs::getlang(), std::vector<std::string>{"fr"});
    if (old)
        ::setenv("LANG", saved.c_str(), 1);
    else
        ::unsetenv("LANG");
    qs::setup_i18n("C");
}
