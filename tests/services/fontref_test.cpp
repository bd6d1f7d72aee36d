/*
 * Takes font references through their text forms: style words, configuration string, feature text,
 * dialog values, Pango and XeTeX font strings, and style sheet keys. Several forms are written and
 * read back, so a change to a writer can need the matching reader changed too. Tests that depend
 * on known faces call fakeFonts() first, which refills the process-wide cache from a fixed
 * listing. Style sheet keys pass through a MapStyleRecord over a plain map, which the tests then
 * inspect.
 */
#include "services/fonts/fontcache.h"
#include "services/fonts/fontref.h"

#include <gtest/gtest.h>

#include <filesystem>

using qs::FeatMap;
using qs::FontRef;
using qs::FontRefFormatError;

namespace {

const std::string kPadauk = "/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf";

// The process-wide cache, filled (or refreshed) from a fixed listing.
void fakeFonts()
{
    // Answers fc-list alone; another program gets empty output. The /f/ paths are just entries in
    // the listing, while Padauk has a system path because a test below reads its features.
    qs::setFontProgramRunner([](const std::vector<std::string>& argv) {
        if (argv[0] != "fc-list")
            return std::string();
        return std::string("/f/ri.ttf: RI:style=Regular\n/f/ri-i.ttf: RI:style=Italic\n"
                           "/f/rb.ttf: RB:style=Regular\n/f/rb-b.ttf: RB:style=Bold\n"
                           "/f/bo.ttf: BoldOnly:style=Bold\n"
                           "/f/full.ttf: Full:style=Regular\n/f/full-b.ttf: Full:style=Bold\n"
                           "/f/full-i.ttf: Full:style=Italic\n/f/full-bi.ttf: Full:style=Bold Italic\n" +
                           kPadauk + ": Padauk:style=Regular\n");
    });
    qs::getfontcache().wait();
    qs::fccache(); // lists again, should the cache have been made before
    // Withdrawn once the cache is filled, so the fixed answers do not stay in place for later
    // tests.
    qs::setFontProgramRunner(nullptr);
}

// Writes the font into an empty map and returns the resulting keys. The update runs on a copy, so
// the caller's font stays as it was.
std::map<std::string, std::string> record(const FontRef& f, bool noStyles = false, const FontRef* regular = nullptr)
{
    std::map<std::string, std::string> fields;
    qs::MapStyleRecord rec(fields);
    FontRef copy = f;
    copy.updateTeXStyle(rec, regular, false, "", false, noStyles);
    return fields;
}

} // namespace

TEST(FontRefText, ConstructorStyleWords)
{
    // Bold, Italic and Regular are taken out as whole words with exact capitals; the rest stays.
    // So "Condensed Regular Bold" leaves "Condensed" and the bold flag, while "bold" stays a style
    // word and sets nothing.
    struct Case {
        const char* style;
        const char* want;
        bool bold, italic;
    } cases[] = {
        {"Bold Italic", "", true, true},
        {"SemiBold Italic", "SemiBold", false, true},
        {"Bold Oblique", "Oblique", true, false},
        {"bold", "bold", false, false},
        {"Regular", "", false, false},
        {"Condensed Regular Bold", "Condensed", true, false},
    };
    for (const auto& c : cases) {
        FontRef f("F", std::string(c.style));
        EXPECT_EQ(f.style, c.want) << c.style;
        EXPECT_EQ(f.isBold, c.bold) << c.style;
        EXPECT_EQ(f.isItalic, c.italic) << c.style;
    }
    EXPECT_EQ(FontRef("F", std::nullopt).style, "");
}

TEST(FontRefText, ConfigurationString)
{
    EXPECT_EQ(FontRef("Noto Serif", "").asConfig(), "Noto Serif||false|false|");
    FontRef bi("Noto Serif", "Bold Italic", false, false, FeatMap{{"smcp", "1"}}, "en");
    // The fields are name, style, Graphite, contextual spacing, then features and language. The
    // style words have become flags, so they are written in the fixed order Italic, Bold after an
    // empty style, hence the leading blank.
    EXPECT_EQ(bi.asConfig(), "Noto Serif| Italic Bold|false|false|smcp=1|language=en");
    const FontRef cases[] = {
        bi,
        FontRef("Gr Font", "Semibold Italic", true, true, FeatMap{{"1", "2"}, {"embolden", "2"}}),
        FontRef("Plain", ""),
    };
    for (const auto& f : cases) {
        const FontRef back = FontRef::fromConfig(f.asConfig());
        // Equality leaves out the bold, italic and spacing flags, so they are checked one by one.
        EXPECT_EQ(back, f) << f.asConfig();
        EXPECT_EQ(back.isBold, f.isBold);
        EXPECT_EQ(back.isItalic, f.isItalic);
        EXPECT_EQ(back.isCtxtSpace, f.isCtxtSpace);
        EXPECT_EQ(back.asConfig(), f.asConfig());
    }
    // Three fields are enough, and TRUE may be in capitals.
    FontRef three = FontRef::fromConfig("F|Bold|TRUE");
    EXPECT_TRUE(three.isGraphite && three.isBold && three.feats.empty());
    // The fourth field may already be a feature: smcp=1 is kept as one and spacing stays off. A
    // later field without "=", such as junk, is skipped.
    FontRef old = FontRef::fromConfig("F||true|smcp=1|junk|language=de");
    EXPECT_FALSE(old.isCtxtSpace);
    EXPECT_EQ(old.feats, (FeatMap{{"smcp", "1"}}));
    EXPECT_EQ(old.lang, "de");
    // A feature written in the style's field is read as a feature (no style
    // word holds "="); a later field of the same feature wins.
    FontRef inStyle = FontRef::fromConfig("Charis SIL|mapping=mappings/arabic-indicdigits Bold|false|false|smcp=1");
    EXPECT_EQ(inStyle.name, "Charis SIL");
    EXPECT_TRUE(inStyle.isBold);
    EXPECT_EQ(inStyle.style, "");
    EXPECT_EQ(inStyle.feats, (FeatMap{{"mapping", "mappings/arabic-indicdigits"}, {"smcp", "1"}}));
    EXPECT_EQ(inStyle.texFontName(), "Charis SIL");
    EXPECT_EQ(FontRef::fromConfig("Noto Serif|SemiBold language=en|false").texFontName(), "Noto Serif SemiBold");
    EXPECT_EQ(FontRef::fromConfig("Noto Serif|SemiBold language=en|false").lang, "en");
    // A family typed with blanks or tabs around it names the family alone.
    for (const char* typed : {"Noto Serif  ||false|false", " Noto Serif||false|false", "Noto Serif\t|Bold|false|false"})
        EXPECT_EQ(FontRef::fromConfig(typed).texFontName().substr(0, 10), "Noto Serif") << typed;
    EXPECT_EQ(FontRef::fromConfig("Noto Serif \t||false|false").name, "Noto Serif");
    EXPECT_THROW(FontRef::fromConfig("F|Bold"), FontRefFormatError);
    EXPECT_THROW(FontRef::fromConfig("F||false|false|a=b=c"), FontRefFormatError);
    EXPECT_THROW(FontRef::fromConfig("F|a=b=c|false|false"), FontRefFormatError);
}

TEST(FontRefText, FeatureTexts)
{
    auto [lang, feats] = FontRef::parseFeatString("smcp=1, onum=1; language=en");
    EXPECT_EQ(lang, "en");
    EXPECT_EQ(feats, (FeatMap{{"smcp", "1"}, {"onum", "1"}}));
    // A leading blank, a trailing comma, an item without a value and a second "=" each reject the
    // whole text.
    for (const char* bad : {" smcp=1", "smcp=1,", "smcp=1, onum", "a=b=c"})
        EXPECT_THROW(FontRef::parseFeatString(std::string(bad)), FontRefFormatError) << bad;
    // Without any "=", names and values alternate, quotes around a name are dropped and a last
    // name without a value is ignored.
    auto pairs = FontRef::parseFeatString(std::string("\"smcp\" 1 onum 0 odd"));
    EXPECT_EQ(pairs.second, (FeatMap{{"smcp", "1"}, {"onum", "0"}}));
    const FeatMap defaults{{"a", "0"}, {"b", "0"}};
    const std::map<std::string, FeatMap> perLang{{"ksw", FeatMap{{"a", "5"}}}};
    EXPECT_EQ(FontRef::parseFeatString(std::nullopt, defaults).second, defaults);
    EXPECT_EQ(FontRef::parseFeatString(std::string("b=1"), defaults, perLang).second,
              (FeatMap{{"a", "0"}, {"b", "1"}}));
    // With a language named, a is 5 from the defaults of ksw, not 0 from the general ones, and b
    // is 1 from the text.
    EXPECT_EQ(FontRef::parseFeatString(std::string("b=1 Language=ksw"), defaults, perLang).second,
              (FeatMap{{"a", "5"}, {"b", "1"}}));

    FontRef f("F", "", false, false, FeatMap{{"liga", "0"}}, "de");
    // With true the new text is merged into what is there; the later call without it replaces the
    // features and clears the language.
    f.updateFeats("smcp=1", true);
    EXPECT_EQ(f.feats, (FeatMap{{"liga", "0"}, {"smcp", "1"}}));
    EXPECT_EQ(f.lang, "de");
    f.updateFeats("onum=1");
    EXPECT_EQ(f.feats, (FeatMap{{"onum", "1"}}));
    EXPECT_FALSE(f.lang);
}

TEST(FontRefText, DialogValues)
{
    // The pair holds embolden and slant; a slant of 0 is not stored, and neither is an extend of 1
    // below. The mapping's label is stored as a path, which getMapping() turns back.
    FontRef f = FontRef::fromDialog("F", "Regular", false, false, "smcp=1, language=en", std::pair{"2", "0"}, "1.2",
                                    "Arabic-Indic");
    EXPECT_EQ(
        f.feats,
        (FeatMap{{"smcp", "1"}, {"embolden", "2"}, {"extend", "1.2"}, {"mapping", "mappings/arabic-indicdigits"}}));
    EXPECT_EQ(f.getMapping(), "Arabic-Indic");
    EXPECT_EQ(f.asFeatStr(), "smcp=1, language=en");
    EXPECT_EQ(f.getFake("embolden"), "2");
    EXPECT_FALSE(f.getFake("slant"));
    FontRef k = FontRef::fromDialog("F", "", false, false, "", std::nullopt, "1", "khmer");
    EXPECT_EQ(k.getFake("mapping"), "mappings/khmer");
    EXPECT_EQ(k.getMapping(), "khmer");
    EXPECT_FALSE(k.feats.contains("extend"));
    EXPECT_EQ(FontRef::fromDialog("F", "", false, false, "", std::nullopt, "1", "Default").getMapping(), "Default");
}

TEST(FontRefText, PangoEqualityAndCopy)
{
    FontRef f("Noto Serif", "Bold Italic");
    EXPECT_EQ(f.asPango({"Source Code Pro"}, std::string("12")), "Noto Serif,Source Code Pro  Italic Bold 12");
    EXPECT_EQ(FontRef("A", "").asPango({}, std::nullopt), "A ");
    // This switch is shared by all FontRefs: it drops the font's own name and leaves the fallback
    // families. It has to be turned off again, or later calls would see it.
    FontRef::setBadFonts(true);
    EXPECT_EQ(f.asPango({"Source Code Pro"}, std::nullopt), ",Source Code Pro  Italic Bold");
    FontRef::setBadFonts(false);

    FontRef withLang("A", "", false, false, FeatMap{{"smcp", "1"}}, "en");
    EXPECT_FALSE(withLang.copy() == withLang); // the copy carries no language
    FontRef plain("A", "", false, false, FeatMap{{"smcp", "1"}});
    FontRef c = plain.copy();
    c.isBold = true;
    c.isCtxtSpace = true;
    EXPECT_TRUE(c == plain); // bold, italic and spacing are not compared
    c.feats.set("smcp", 1.0);
    EXPECT_FALSE(c == plain); // a number is not its text
    EXPECT_TRUE(FontRef("A", "X").equals(FontRef("A", "Y"), true));
}

TEST(FontRefFaces, FromStyleRealOrFaked)
{
    fakeFonts();
    // A missing face is faked from one that is listed. RI has no bold, so bold alone gives the
    // regular face with embolden 2, and bold italic gives the Italic face with the same. RB has no
    // italic, so slant 0.15 stands in for it. Full has all four faces and fakes nothing.
    struct Case {
        const char* family;
        bool bold, italic;
        std::optional<std::string> style;
        FeatMap feats;
    } cases[] = {
        {"RI", true, false, std::nullopt, FeatMap{{"embolden", 2.0}}},
        {"RI", true, true, "Italic", FeatMap{{"embolden", 2.0}}},
        {"RB", false, true, std::nullopt, FeatMap{{"slant", 0.15}}},
        {"RB", true, true, "Bold", FeatMap{{"slant", 0.15}}},
        {"Full", true, true, "", FeatMap{}},
    };
    for (const auto& c : cases) {
        FontRef reg(c.family, "", false, false, FeatMap{}, "en");
        auto r = reg.fromStyle(c.bold, c.italic);
        ASSERT_TRUE(r) << c.family;
        EXPECT_EQ(r->style, c.style) << c.family << c.bold << c.italic;
        EXPECT_EQ(r->feats, c.feats) << c.family << c.bold << c.italic;
        EXPECT_FALSE(r->lang);
    }
    auto full = FontRef("Full", "").fromStyle(true, true);
    EXPECT_TRUE(full->isBold && full->isItalic);
    // an existing fake value is kept
    FontRef strong("RI", "", false, false, FeatMap{{"embolden", "3"}});
    EXPECT_EQ(strong.fromStyle(true, false)->getFake("embolden"), "3");
    // Only a Bold face is listed here, which does not serve for a plain italic, so the result is
    // empty.
    EXPECT_FALSE(FontRef("BoldOnly", "").fromStyle(false, true));
}

TEST(FontRefTeX, XeTeXFontString)
{
    fakeFonts();
    FontRef f("Noto Serif", "Bold", false, false, FeatMap{{"smcp", "1"}, {"embolden", 2.0}}, "en");
    // The order is fixed: style flags, language, features with "+", then the faked weight, where
    // 2.0 is written as 2.
    EXPECT_EQ(f.asTeXFont(), "Noto Serif/B:language=en:+smcp=1:embolden=2");
    EXPECT_EQ(FontRef("F", "Bold Oblique").asTeXFont(), "F/I/B");
    EXPECT_EQ(FontRef("F", "Semibold", false, false, FeatMap{{"slant", 0.15}}).asTeXFont(), "F Semibold:slant=0.15");
    // Graphite is asked for, yet neither the string nor the flag keeps it, unlike Padauk below,
    // whose reader confirms it.
    FontRef notGr("Noto Serif", "", true);
    EXPECT_EQ(notGr.asTeXFont(), "Noto Serif");
    EXPECT_FALSE(notGr.isGraphite);

    FontRef pad("Padauk", "", true, false, FeatMap{{"hsln", "2"}, {"extend", "1.1"}});
    const auto reader = pad.getTtfont();
    ASSERT_TRUE(reader->isGraphite);
    // The value's name is read from the font, so the test does not depend on its wording.
    const std::string valueName = reader->featvals.at("hsln").at(2);
    EXPECT_EQ(pad.asTeXFont(), "Padauk/GR:Slanted hato=" + valueName + ":extend=1.1");
    // Graphite values are looked up by number, so a word cannot be resolved.
    FontRef badValue("Padauk", "", true, false, FeatMap{{"hsln", "two"}});
    EXPECT_THROW(badValue.asTeXFont(), FontRefFormatError);
}

TEST(FontRefTeX, StyleSheetKeysRoundTrip)
{
    fakeFonts();
    // Graphite, contextual spacing, a feature by name and a language
    FontRef pad("Padauk", "", true, true, FeatMap{{"hsln", 1.0}}, "ksw");
    auto fields = record(pad);
    EXPECT_EQ(fields.at("fontname"), "Padauk/GR");
    EXPECT_EQ(fields.at("ztexfontgrspace"), "2");
    EXPECT_EQ(fields.at("bold"), "false");
    auto back = FontRef::fromTeXStyle(qs::MapStyleRecord(fields));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isGraphite); // kept through the round trip
    EXPECT_TRUE(back->isCtxtSpace);
    // Equality also needs hsln to come back as the number 1.0, since the text "1" would not
    // compare equal.
    EXPECT_EQ(*back, pad);

    // bold and italic, as keys and as flags in the name
    for (bool noStyles : {false, true}) {
        // With noStyles the flags move into the name and the bold key is absent. Reading has to
        // accept both forms.
        FontRef bi("Noto Serif", "Bold Italic", false, false, FeatMap{{"smcp", "1"}});
        auto f = record(bi, noStyles);
        EXPECT_EQ(f.at("fontname"), noStyles ? "Noto Serif/B/I" : "Noto Serif");
        EXPECT_EQ(f.count("bold"), noStyles ? 0u : 1u);
        EXPECT_EQ(f.at("ztexfontfeatures"), ":+smcp=1");
        auto b = FontRef::fromTeXStyle(qs::MapStyleRecord(f));
        EXPECT_TRUE(b->isBold && b->isItalic) << noStyles;
        EXPECT_EQ(b->name, "Noto Serif");
        EXPECT_EQ(b->feats, (FeatMap{{"smcp", "1"}}));
    }
    // a language alone
    EXPECT_EQ(record(FontRef("A", "", false, false, FeatMap{}, "en")).at("ztexfontfeatures"), ":language=en");
    EXPECT_EQ(record(FontRef("A", "")).count("ztexfontfeatures"), 0u);

    std::map<std::string, std::string> none;
    EXPECT_FALSE(FontRef::fromTeXStyle(qs::MapStyleRecord(none)));
}

TEST(FontRefTeX, StyleSheetKeysAgainstTheRegularFont)
{
    fakeFonts();
    const FontRef regular("Noto Serif", "Bold");
    // Starts with keys of another font, to show that updateTeXStyle also removes keys. The same
    // map serves all three calls, so each one works on what the last one left.
    std::map<std::string, std::string> fields = {
        {"fontname", "X"}, {"ztexfontfeatures", ":+a=1"}, {"ztexfontgrspace", "2"}, {"italic", "true"}};
    qs::MapStyleRecord rec(fields);
    FontRef same("Noto Serif", "Italic");
    same.updateTeXStyle(rec, &regular);
    // equal apart from style: the font keys go, Bold and Italic differ
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"bold", "false"}, {"italic", "true"}}));
    FontRef both("Noto Serif", "Bold Italic");
    // Bold now matches the regular font, so its key is removed; Italic still differs and stays.
    both.updateTeXStyle(rec, &regular);
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"italic", "true"}}));
    both.updateTeXStyle(rec, &regular, false, "", true); // forced
    EXPECT_EQ(fields.at("fontname"), "Noto Serif");
}

TEST(FontRefTeX, ReadingStyleSheetValues)
{
    fakeFonts();
    // Blanks around the name and the language are trimmed, and the trailing commas add no feature.
    std::map<std::string, std::string> fields = {
        {"fontname", " Gentle "}, {"ztexfontfeatures", "/GR/bi:+smcp = 1;language = de,,"}, {"italic", ""}};
    auto f = FontRef::fromTeXStyle(qs::MapStyleRecord(fields));
    EXPECT_EQ(f->name, "Gentle");
    EXPECT_TRUE(f->isGraphite);
    EXPECT_FALSE(f->isBold);  // the record's Bold key decides
    EXPECT_TRUE(f->isItalic); // present without a value: on
    EXPECT_EQ(f->lang, "de");
    EXPECT_EQ(f->feats, (FeatMap{{"+smcp ", " 1"}})); // a Graphite font keeps unknown names as written

    FontRef ot("A", "");
    // In a font that is not Graphite the same spelling loses its "+" and its blanks.
    ot.updateTeXFeats(":+smcp = 1:onum=2");
    EXPECT_EQ(ot.feats, (FeatMap{{"smcp", "1"}, {"onum", "2"}}));
    EXPECT_THROW(ot.updateTeXFeats(":a=b=c"), FontRefFormatError);
    EXPECT_THROW(ot.updateTeXFeats("x"), FontRefFormatError);

    // A name in square brackets is the path of a font file. The listing from fakeFonts() does not
    // hold this family, so its name cannot come from there.
    std::map<std::string, std::string> byFile = {
        {"fontname", "[/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf]"}};
    EXPECT_EQ(FontRef::fromTeXStyle(qs::MapStyleRecord(byFile))->name, "DejaVu Sans");
}
