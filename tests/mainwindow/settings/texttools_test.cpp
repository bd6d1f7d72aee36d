// The text tools and the thumb-tab preview without a display: the characters
// a font lacks and their escapes, the preview's angles and markup.
#include "mainwindow/layout/thumbtabs.h"
#include "mainwindow/settings/texttools.h"
#include "services/fonts/ttfont.h"

#include <gtest/gtest.h>

using namespace qs::window;

TEST(TextTools, CharactersTheFontLacksOnceEachWithTheirEscapes)
{
    // A Latin font has the letters, not the Myanmar ones; markers never count.
    auto font = qs::TTFont::openFile("/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf");
    ASSERT_TRUE(font);
    const std::string usfm =
        "\\id RUT\n\\p \\v 1 Naomi \xE1\x80\x80\xE1\x80\x81 \\w word\\w* \xE1\x80\x80 \xF0\x9F\x98\x80\n";
    EXPECT_EQ(missingCharacters(*font, usfm), "\xE1\x80\x80 \xE1\x80\x81 \xF0\x9F\x98\x80");
    EXPECT_EQ(missingCharacters(*font, "\\p Plain words.\\f + \\ft note\\f*"), "");

    const struct {
        const char *chars, *escapes;
    } cases[] = {
        {"a ~", "a ~"},        {"\t \\", "\\t \\\\"},       {"\x01", "\\x01"},
        {"\xC3\xA9", "\\xe9"}, {"\xE1\x80\x80", "\\u1000"}, {"\xF0\x9F\x98\x80", "\\U0001f600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characterEscapes(c.chars), c.escapes) << c.chars;
}

TEST(ThumbTabs, PreviewAnglesAndMarkup)
{
    EXPECT_EQ(verticalTabAngles("1"), std::make_pair(270, 90));
    EXPECT_EQ(verticalTabAngles("2"), std::make_pair(90, 270));
    EXPECT_EQ(verticalTabAngles("3"), std::make_pair(90, 90));
    EXPECT_EQ(verticalTabAngles("4"), std::make_pair(270, 270));
    EXPECT_EQ(verticalTabAngles(""), std::make_pair(270, 90));
    EXPECT_EQ(thumbTabMarkup("Vertical", "#cccccc", "#cc0000", true, false),
              "<span background=\"#cccccc\" foreground=\"#cc0000\" weight=\"bold\" style=\"normal\">  Vertical  "
              "</span>");
}
