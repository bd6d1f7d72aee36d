/*
 * Turns two fonts, read from fixed system paths, into feature lists, then turns chosen values back
 * into feature text. The first test covers the OpenType side: row kinds and order, and the same
 * rows whether the font is opened by path or from bytes. The second covers Graphite, where a
 * language brings its own defaults. In both, the list from fontFeatureList is handed on to
 * fontFeatureText.
 */
#include "services/fonts/fontfeatures.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

using qs::FontFeatureList;
using qs::FontFeatureRow;

namespace {

const std::string kCharis = "/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf";
const std::string kPadauk = "/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf";

// The pointer reaches into l.rows, so the list must outlive it. It is null for a tag without a
// row, hence the assertions before it is used.
const FontFeatureRow* row(const FontFeatureList& l, const std::string& tag)
{
    auto it = std::find_if(l.rows.begin(), l.rows.end(), [&](const FontFeatureRow& r) { return r.tag == tag; });
    return it == l.rows.end() ? nullptr : &*it;
}

} // namespace

TEST(FontFeatureList, OpenTypeRowsKindsAndText)
{
    // From the file the shaping library lists the tags; from bytes alone the
    // reader does: both give the same rows.
    auto f = qs::TTFont::openFile(kCharis);
    ASSERT_TRUE(f && f->filename);
    const FontFeatureList l = fontFeatureList(*f, false);
    const FontFeatureList fromBytes = fontFeatureList(*qs::TTFont::fromBytes(qs::testing::readFile(kCharis)), false);
    ASSERT_EQ(l.rows.size(), fromBytes.rows.size());
    // The size check above must stop the test on a mismatch, or this index could run past the
    // shorter list.
    for (std::size_t i = 0; i < l.rows.size(); ++i)
        EXPECT_EQ(l.rows[i].tag + l.rows[i].name, fromBytes.rows[i].tag + fromBytes.rows[i].name);
    ASSERT_TRUE(
        std::is_sorted(l.rows.begin(), l.rows.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; }));
    const FontFeatureRow* smcp = row(l, "smcp");
    ASSERT_TRUE(smcp);
    EXPECT_EQ(smcp->kind, FontFeatureRow::Kind::Check);
    // A character variant with several named values is a choice whose value 0 is "Off".
    auto cv = std::find_if(l.rows.begin(), l.rows.end(),
                           [](const auto& r) { return r.tag.rfind("cv", 0) == 0 && r.values.size() >= 3; });
    ASSERT_NE(cv, l.rows.end());
    EXPECT_EQ(cv->kind, FontFeatureRow::Kind::Choice);
    EXPECT_EQ(cv->values.at(0), "Off");
    EXPECT_FALSE(l.languages.empty());
    EXPECT_TRUE(l.defaults.empty());

    // Features left at 0 are omitted; "aalt" without value names is a number.
    ASSERT_TRUE(row(l, "aalt"));
    EXPECT_EQ(row(l, "aalt")->kind, FontFeatureRow::Kind::Number);
    EXPECT_EQ(fontFeatureText(l, std::nullopt, {{"smcp", 1}, {"liga", 0}, {"aalt", 3}}), "aalt=3, smcp=1");
}

TEST(FontFeatureList, GraphiteLanguageDefaultsAreLeftOut)
{
    auto f = qs::TTFont::fromBytes(qs::testing::readFile(kPadauk));
    ASSERT_TRUE(f->isGraphite);
    const FontFeatureList l = fontFeatureList(*f, true);
    ASSERT_FALSE(l.rows.empty());
    EXPECT_EQ(l.defaults.size(), l.rows.size());
    ASSERT_FALSE(l.languageDefaults.empty());
    const auto& [lang, langDefaults] = *l.languageDefaults.begin();
    // Builds the values of a user who changed nothing: the language's default first, then the
    // font's own, and 0 when neither has the tag.
    std::map<std::string, int> values;
    for (const auto& r : l.rows) {
        const qs::FeatValue* d = langDefaults.find(r.tag);
        if (!d)
            d = l.defaults.find(r.tag);
        values[r.tag] = d ? int(std::get<double>(*d)) : 0;
    }
    EXPECT_EQ(fontFeatureText(l, lang, values), "language=" + lang) << "unchanged features are not written";
    const std::string first = l.rows.front().tag;
    // One step off its default, this feature alone joins the language in the text.
    values[first] += 1;
    EXPECT_EQ(fontFeatureText(l, lang, values),
              "language=" + lang + ", " + first + "=" + std::to_string(values[first]));
    EXPECT_EQ(fontFeatureText(l, std::nullopt, {}), "");
}
