/*
 * Checks the font reader in two ways: on fonts installed on the system, with fontconfig's fc-query
 * as a second opinion, and on small fonts assembled table by table in memory. Assembled fonts give
 * control over details such as missing labels, record order and false counts, which the tests then
 * follow into the reader's maps of features, settings and languages. Further tests cover faces of
 * a collection, damaged input, the shared reader for an unknown family, and the table linking
 * language codes to OpenType tags. The tests on installed fonts depend on the exact files at the
 * paths below, since they compare glyph counts and feature labels.
 */
#include "services/fonts/fontcache.h"
#include "services/fonts/ottables.h"
#include "services/fonts/ttfont.h"

#include "fontfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace fontfixture;
using qs::TTFont;

namespace {

const std::string kCharis = "/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf";
const std::string kPadauk = "/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf";
const std::string kDejaVuBO = "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf";
const std::string kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Reads the file in binary mode, as a font is not text. A file that cannot be opened gives an
// empty string, so a font that is not installed shows up later, when the reader gets no data.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// family|style as fontconfig's own query reports them (first names).
std::string fcQuery(const std::string& file, int index = 0)
{
    return qs::runFontProgram({"fc-query", "-i", std::to_string(index), "-f", "%{family[0]}|%{style[0]}", file});
}

// Brings fontconfig's style into the reader's spelling before the two are compared; "Regular", for
// instance, becomes an empty string.
std::string fcStyle(std::string s)
{
    return TTFont::normaliseStyle(s);
}

// A font whose name table holds just a family (name id 1) and a style (name id 2), on top of the
// tables Font starts with.
Font namedFont(const std::string& family, const std::string& style)
{
    Font f;
    f.tables["name"] = nameTable({{1, family}, {2, style}});
    return f;
}

} // namespace

TEST(TTFontText, Num2tagAndStyleNormalising)
{
    EXPECT_EQ(TTFont::num2tag(1), "1");
    // Small values are numeric feature ids and are printed in decimal; 0x1FFFFF is still one of
    // them. Larger values are read as four characters, so 0x6B6F0000 is 'k', 'o' and two NUL
    // bytes.
    EXPECT_EQ(TTFont::num2tag(0x1FFFFF), "2097151");
    EXPECT_EQ(TTFont::num2tag(tag("smcp")), "smcp");
    EXPECT_EQ(TTFont::num2tag(0x6B6F0000), "ko"); // NUL bytes dropped
    // Case is normalised word by word, also after an apostrophe, runs of spaces shrink to one, and
    // the regular style becomes the empty string.
    const std::pair<const char*, const char*> styles[] = {
        {"SemiBold", "Semibold"},     {"REGULAR", ""},      {"Regular", ""}, {"bold  italic", "Bold Italic"},
        {"10 oblique", "10 Oblique"}, {"o'neil", "O'Neil"},
    };
    for (const auto& [in, want] : styles)
        EXPECT_EQ(TTFont::normaliseStyle(in), want) << in;
}

TEST(TTFontRead, NamesAndMetricsMatchFontconfig)
{
    for (const auto& file : {kCharis, kPadauk, kDejaVuBO}) {
        SCOPED_TRACE(file);
        auto f = TTFont::fromBytes(slurp(file));
        const std::string fc = fcQuery(file);
        // The query prints family and style with a bar between them, so the text is cut at the
        // first bar.
        const auto bar = fc.find('|');
        EXPECT_EQ(f->family, fc.substr(0, bar));
        EXPECT_EQ(f->style, fcStyle(fc.substr(bar + 1)));
        const std::string caps = qs::runFontProgram({"fc-query", "-f", "%{capability}", file});
        // Fontconfig's capability string names "ttable:Silf" for a Graphite font and "otlayout:"
        // entries for OpenType layout; the reader has to agree on both, in either direction.
        EXPECT_EQ(f->isGraphite, caps.find("ttable:Silf") != std::string::npos) << caps;
        EXPECT_EQ(!f->otFeats.empty() || !f->otLangs.empty(), caps.find("otlayout:") != std::string::npos) << caps;
        EXPECT_GT(f->ascent, 0);
        EXPECT_LT(f->descent, 0);
        // Padauk has 1024 units per em, the other two fonts 2048.
        EXPECT_EQ(f->upem, 2048 / (file == kPadauk ? 2 : 1));
    }
}

TEST(TTFontRead, GraphiteFeaturesAndLanguages)
{
    auto f = TTFont::fromBytes(slurp(kPadauk));
    EXPECT_TRUE(f->isGraphite);
    EXPECT_TRUE(f->has("Silf"));
    // Stops here if the feature is absent, because the at() calls below would throw.
    ASSERT_TRUE(f->feats.count("hsln"));
    EXPECT_EQ(f->feats.at("hsln"), "Slanted hato");
    // featnames is the reverse of feats: it leads from the label to the feature id.
    EXPECT_EQ(f->featnames.at("Slanted hato"), "hsln");
    EXPECT_EQ(f->featvals.at("hsln").size(), 3u);
    EXPECT_EQ(f->featdefaults.at("hsln"), 0);
    EXPECT_TRUE(f->grLangs.count("ksw"));
    EXPECT_TRUE(f->langfeats.count("ksw"));
    // OpenType side of the same font
    EXPECT_EQ(f->otFeats.at("kern"), "Kerning");
    EXPECT_EQ(f->otVals.at("cv07").size(), 3u);
    EXPECT_NE(std::find(f->otLangs.begin(), f->otLangs.end(), "ksw"), f->otLangs.end());
}

TEST(TTFontRead, OpenTypeFeaturesAndLanguages)
{
    auto f = TTFont::fromBytes(slurp(kCharis));
    EXPECT_FALSE(f->isGraphite);
    EXPECT_EQ(f->otFeats.at("smcp"), "Small Caps");
    EXPECT_EQ(f->otFeats.at("ss01"), "Single-story a and g");
    // A feature without a tooltip still has an entry, holding an empty string, so at() works for
    // it.
    EXPECT_EQ(f->tipFeats.at("ss01"), "");
    // Value 0 stands for the variant being off; the font's own variants follow from 1.
    EXPECT_EQ(f->otVals.at("cv43").at(0), "Off");
    EXPECT_EQ(f->otVals.at("cv43").size(), 4u);
    EXPECT_NE(f->tipFeats.at("cv13").find("font_features=\"cv13=1\""), std::string::npos);
    EXPECT_FALSE(f->otFeats.count("liga")); // applied by shaping, never offered
    EXPECT_FALSE(f->otFeats.count("ccmp"));
    const std::vector<std::string> langs = {"mk", "cnr", "sh", "sr", "hbot-IPPH", "vi"};
    // The whole vector is compared, so order counts as well as content.
    EXPECT_EQ(f->otLangs, langs);
}

TEST(TTFontRead, GlyphDataOnRequest)
{
    auto f = TTFont::fromBytes(slurp(kDejaVuBO));
    // Loading a font leaves glyph boxes out; they are read when readfont(true) asks for them.
    EXPECT_TRUE(f->glyphs.empty());
    f->readfont(true);
    EXPECT_EQ(f->glyphs.size(), 5413u);
    EXPECT_EQ(f->advances.size(), 5412u);
    bool someBox = false;
    // Elements 0 and 1 are the low corner of a box and 2 and 3 the high one. One box with a real
    // area is enough, since glyphs such as the space have no outline.
    for (const auto& g : f->glyphs)
        someBox = someBox || (g[2] > g[0] && g[3] > g[1]);
    EXPECT_TRUE(someBox);
    f->readfont(true); // read once
    // A second call must not append the boxes again, which would double the count.
    EXPECT_EQ(f->glyphs.size(), 5413u);
}

TEST(TTFontRead, CharacterMapAndGlyphIds)
{
    auto f = TTFont::openFile(kDejaVuBO);
    // testcmap returns the characters the font lacks. White space is never reported, and a missing
    // character comes back once for each time it occurs, as the next check shows.
    EXPECT_EQ(f->testcmap("A b\n\t "), "");
    EXPECT_EQ(f->testcmap("A\u4e00b\u4e00"), "\u4e00\u4e00");
    // Characters, glyph names and ready glyph ids are merged into one set. The unknown name adds
    // nothing, and 'A' asked for twice gives one id.
    const auto ids = f->getgids({U'A'}, {"A", "no-such-glyph"}, {7});
    EXPECT_EQ(ids.size(), 2u); // 7 and the id of A, named or mapped
    EXPECT_TRUE(ids.count(7));
}

TEST(TTFontRead, CollectionFaces)
{
    const std::string data = slurp(kWqy);
    // With neither a family nor an index, the first face is taken.
    EXPECT_EQ(TTFont::fromBytes(data)->family, fcQuery(kWqy, 0).substr(0, fcQuery(kWqy, 0).find('|')));
    const std::string second = fcQuery(kWqy, 1).substr(0, fcQuery(kWqy, 1).find('|'));
    EXPECT_EQ(TTFont::fromBytes(data, second)->family, second);
    // Faces are numbered from 0, so in this file of two faces index 1 is the second and index 2 is
    // refused.
    EXPECT_EQ(TTFont::fromBytes(data, "", 1)->family, second);
    // the character map is the chosen face's: only the first face has U+2008
    EXPECT_EQ(TTFont::fromBytes(data)->testcmap("\u2008"), "");
    EXPECT_EQ(TTFont::fromBytes(data, second)->testcmap("\u2008"), "\u2008");
    EXPECT_THROW(TTFont::fromBytes(data, "", 2), qs::FontFormatError);

    // built collection: the face of the family asked for, whatever its style
    auto ttc = collection({namedFont("Foo", "Bold"), namedFont("Foo Two", "SemiBold")});
    // "Foo Two" begins with the name of the other face, so a match on the first letters alone
    // could pick the wrong one.
    auto g = TTFont::fromBytes(ttc, "Foo Two");
    EXPECT_EQ(g->family, "Foo Two");
    EXPECT_EQ(g->style, "Semibold");
}

TEST(TTFontTables, NameRecordsWindowsEnglishWins)
{
    Font f;
    // a Unicode-platform record followed by a Windows English one for id 1,
    // and a Mac record that is never kept
    std::string u = utf16be("Uni"), w = utf16be("Win"), m = "Mac";
    // Each record is six 16-bit numbers: platform, encoding, language, name id, length and offset
    // into the strings. "Uni" takes 6 bytes at offset 0, "Win" 6 bytes at 6 and "Mac" 3 bytes at
    // 12.
    std::string recs = be16(0) + be16(3) + be16(0) + be16(1) + be16(u.size()) + be16(0) + be16(3) + be16(1) +
                       be16(0x409) + be16(1) + be16(w.size()) + be16(u.size()) + be16(1) + be16(0) + be16(0) + be16(2) +
                       be16(m.size()) + be16(u.size() + w.size());
    // The strings start after the 6-byte header and the three 12-byte records, at offset 42.
    f.tables["name"] = be16(0) + be16(3) + be16(6 + recs.size()) + recs + u + w + m;
    // The font is no collection, so the family asked for does not have to match; the font loads
    // and reports its own name.
    auto t = TTFont::fromBytes(f.build(), "Asked");
    EXPECT_EQ(t->family, "Win");
    EXPECT_EQ(t->style, "");
    // Name id 2 occurs only in the Mac record, which explains the empty style as well.
    EXPECT_FALSE(t->names.count(2));
}

TEST(TTFontTables, GraphiteFeatureIdsNamesAndLanguageDefaults)
{
    Font f;
    f.tables["name"] = nameTable({{1, "Gr"}, {256, "Small caps"}, {257, "Off"}, {258, "On"}});
    f.tables["Silf"] = std::string(8, '\0');
    // Each row gives a feature id, the name id of its label, and its settings as pairs of value
    // and label. The first setting listed is the default: 0 for feature 1, but 1 for smcp, whose
    // settings are deliberately listed in the other order.
    f.tables["Feat"] = featTable({
        {1, 256, {{0, 257}, {1, 258}}},
        {tag("smcp"), 999, {{1, 258}, {0, 257}}}, // label the font lacks
        {tag("none"), 256, {}},                   // no settings: skipped
    });
    // For one language this gives feature 1 the value 1 and smcp the value 0, the opposite of both
    // defaults, so the two maps cannot be mixed up unnoticed.
    f.tables["Sill"] = sillTable({{tag("ksw\0"), {{1, 1}, {tag("smcp"), 0}}}});
    auto t = TTFont::fromBytes(f.build());
    EXPECT_TRUE(t->isGraphite);
    // Feature 1 has no four-letter tag, so its key is the decimal number. The label missing for
    // smcp becomes an empty string instead of dropping the feature.
    EXPECT_EQ(t->feats, (std::map<std::string, std::string>{{"1", "Small caps"}, {"smcp", ""}}));
    EXPECT_EQ(t->featnames.at("Small caps"), "1");
    EXPECT_EQ(t->featvals.at("1"), (std::map<int, std::string>{{0, "Off"}, {1, "On"}}));
    EXPECT_EQ(t->featvalnames.at("smcp").at("On"), 1);
    EXPECT_EQ(t->featdefaults.at("1"), 0);
    EXPECT_EQ(t->featdefaults.at("smcp"), 1);
    EXPECT_EQ(t->grLangs, std::set<std::string>{"ksw"});
    EXPECT_EQ(t->langfeats.at("ksw"), (std::map<std::string, int>{{"1", 1}, {"smcp", 0}}));
}

TEST(TTFontTables, CharacterVariantsStylisticSetsAndTooltips)
{
    Font f;
    f.tables["name"] = nameTable({{1, "A&B"}, {300, "Hooks"}, {301, "Tip"}, {302, "<x>"}, {310, "Set one"}});
    // The arguments of cvParams are the name ids of the label, the tooltip and the sample text,
    // the number of variants, and the name id of the first variant's label. The ss entries hold a
    // version and one name id.
    f.tables["GSUB"] = layoutTable({}, {
                                           {"cv01", cvParams(300, 301, 302, 2, 400)}, // labels the font lacks
                                           {"cv02", cvParams(999, 0, 0, 1, 0)},
                                           {"ss01", be16(0) + be16(310)},
                                           {"ss02", be16(0) + be16(998)},
                                           {"liga", ""},
                                           {"smcp", ""},
                                           {"zzzz", ""},
                                       });
    auto t = TTFont::fromBytes(f.build());
    EXPECT_EQ(t->otFeats.at("cv01"), "Hooks");
    // Without a usable label a feature is shown by its tag, unless the reader knows a standard
    // name for it, as with smcp.
    EXPECT_EQ(t->otFeats.at("cv02"), "cv02");
    EXPECT_EQ(t->otFeats.at("ss01"), "Set one");
    EXPECT_EQ(t->otFeats.at("ss02"), "ss02");
    EXPECT_EQ(t->otFeats.at("smcp"), "Small Caps");
    EXPECT_EQ(t->otFeats.at("zzzz"), "zzzz");
    EXPECT_FALSE(t->otFeats.count("liga"));
    // Two variants give three values, because 0 is added as "Off". Name ids 400 and 401 do not
    // exist, so the variants are labelled by their position, counted from 0: value 1 is "0" and
    // value 2 is "1".
    EXPECT_EQ(t->otVals.at("cv01"), (std::map<int, std::string>{{0, "Off"}, {1, "0"}, {2, "1"}}));
    // The tooltip repeats the sample once for each value from 0 to 2, so the reader sees the
    // change. Family and sample go into markup and must be escaped: A&B becomes A&amp;B.
    const std::string span = "<span font_family=\"A&amp;B\" font_features=\"cv01=";
    EXPECT_EQ(t->tipFeats.at("cv01"), "Tip\n" + span + "0\">&lt;x&gt;</span> -> " + span + "1\">&lt;x&gt;</span> -> " +
                                          span + "2\">&lt;x&gt;</span>");
    EXPECT_EQ(t->tipFeats.at("cv02"), "");
    EXPECT_EQ(t->tipFeats.at("ss01"), "");
}

TEST(TTFontTables, LanguageSystemsBecomeCodes)
{
    Font f;
    f.tables["GSUB"] = layoutTable({"KOR", "QQQ"}, {});
    f.tables["GPOS"] = layoutTable({"ENG", "KOR"}, {});
    auto t = TTFont::fromBytes(f.build());
    // Copied, because the expected list is extended below and the shared map must stay as it is.
    std::vector<std::string> want = qs::OTToLangs().at("KOR");
    ASSERT_NE(std::find(want.begin(), want.end(), "ko"), want.end());
    // A tag with no language code is kept under the prefix hbot-. KOR occurs in GPOS again but
    // adds nothing the second time.
    want.push_back("hbot-QQQ");
    for (const auto& c : qs::OTToLangs().at("ENG"))
        want.push_back(c);
    EXPECT_EQ(t->otLangs, want); // in order of first appearance, no repeats
}

TEST(TTFontFailures, RequiredTablesAndTruncation)
{
    Font noHead;
    noHead.tables.erase("head");
    EXPECT_THROW(TTFont::fromBytes(noHead.build()), qs::FontFormatError);
    Font zeroUpem;
    // The argument is the units per em, which a reader divides by when scaling.
    zeroUpem.tables["head"] = head(0);
    EXPECT_THROW(TTFont::fromBytes(zeroUpem.build()), qs::FontFormatError);

    Font hostile;
    hostile.tables["name"] = be16(0) + be16(65535) + be16(6); // 65535 records in 6 bytes
    EXPECT_THROW(TTFont::fromBytes(hostile.build()), qs::FontFormatError);

    // every prefix of a rich font is an error or a font, never a crash
    Font rich;
    rich.tables["name"] = nameTable({{1, "Rich"}, {300, "Hooks"}});
    rich.tables["Silf"] = "x";
    rich.tables["Feat"] = featTable({{1, 300, {{0, 300}}}});
    rich.tables["Sill"] = sillTable({{tag("en\0\0"), {{1, 1}}}});
    rich.tables["GSUB"] = layoutTable({"KOR"}, {{"cv01", cvParams(300, 0, 0, 3, 300)}});
    const std::string full = rich.build();
    // Makes sure the whole font is valid first; otherwise the loop below would only show that a
    // broken font stays broken.
    ASSERT_NO_THROW(TTFont::fromBytes(full));
    for (std::size_t n = 0; n < full.size(); ++n) {
        try {
            // Reading a prefix may succeed or throw a runtime_error. An exception of another type
            // leaves the test body and fails it.
            TTFont::fromBytes(full.substr(0, n));
        } catch (const std::runtime_error&) {
        }
    }
    // features that all point at one large block of settings: bounded work
    std::vector<GrFeature> many(2000, GrFeature{1, 0, {}});
    Font aliasing;
    std::string feat = featTable(many);
    const std::size_t settingsAt = feat.size();
    for (std::size_t i = 0; i < many.size(); ++i) { // every record: 65535 settings at settingsAt
        // The table has a 12-byte header and 16-byte records, with the number of settings at byte
        // 4 of a record and their offset at byte 8. Record 1 thus starts at 28, its count at 32
        // and its offset at 36.
        const std::size_t r = 12 + 16 * i;
        feat.replace(r + 4, 2, be16(65535));
        feat.replace(r + 8, 4, be32(settingsAt));
    }
    // The block really exists, 262140 bytes long, so each record passes a bounds check. Together
    // the records claim 2000 * 65535, about 131 million settings, so the reader has to limit the
    // total.
    feat += std::string(65535 * 4, '\0');
    aliasing.tables["Feat"] = feat;
    EXPECT_THROW(TTFont::fromBytes(aliasing.build()), qs::FontFormatError);

    // a collection that claims more faces than it holds
    EXPECT_THROW(TTFont::fromBytes("ttcf" + be32(0x10000) + be32(0xFFFFFFFF)), qs::FontFormatError);
}

TEST(TTFontShared, UnknownFamilyGivesOneReaderWithoutFile)
{
    qs::initFontCache(true);
    auto a = TTFont::open("No Such Family 7f3a");
    auto b = TTFont::open("No Such Family 7f3a");
    // The same object is handed out for the same request, even though no font was found.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_FALSE(a->filename);
    EXPECT_EQ(a->upem, 1);
    // Without a character map all characters count as missing, apart from white space.
    EXPECT_EQ(a->testcmap("a b\n\u4e00"), "ab\u4e00");
    EXPECT_TRUE(a->getgids({U'a'}, {"a"}, {}).empty());
}

TEST(OTTables, CountsAndTellingRows)
{
    EXPECT_EQ(qs::OTFeatNames().size(), 65u);
    EXPECT_EQ(qs::OTInternalFeats().size(), 54u);
    const auto& rows = qs::OTLangs();
    std::set<std::string> codes, tags;
    std::size_t twoLetter = 0;
    // Rows pair a language code with an OpenType tag. Neither side is unique, so the two sets
    // count distinct values while rows.size() counts pairs.
    for (const auto& [c, t] : rows) {
        codes.insert(c);
        tags.insert(t);
        twoLetter += c.size() == 2;
    }
    EXPECT_EQ(rows.size(), 1237u);
    EXPECT_EQ(codes.size(), 1076u);
    EXPECT_EQ(tags.size(), 450u);
    EXPECT_EQ(twoLetter, 205u);
    // The order is by code alone; rows with equal codes may follow each other in any order of
    // tags.
    EXPECT_TRUE(
        std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    // The pairs show both directions of the relation: ko has two tags, while ZHS serves several
    // codes.
    const std::pair<std::string, std::string> telling[] = {
        {"en", "ENG"},  {"he", "IWR"},  {"zh", "ZHS"},  {"yue", "ZHH"}, {"ko", "KOR"},  {"ko", "KOH"},
        {"hy", "HYE0"}, {"hy", "HYE"},  {"ml", "MAL"},  {"ml", "MLR"},  {"id", "IND"},  {"id", "MLY"},
        {"nn", "NYN"},  {"nn", "NOR"},  {"crj", "ECR"}, {"crj", "YCR"}, {"crj", "CRE"}, {"bad", "BAD0"},
        {"bfq", "BAD"}, {"cmn", "ZHS"}, {"hak", "ZHS"}, {"nan", "ZHS"}, {"wuu", "ZHS"}, {"lzh", "ZHT"},
    };
    for (const auto& row : telling)
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row.first << " " << row.second;
    const auto& kor = qs::OTToLangs().at("KOR");
    EXPECT_TRUE(std::is_sorted(kor.begin(), kor.end()));
    // The second line has no tab, so it cannot be split into code and tag.
    EXPECT_THROW(qs::parseOTLangs("en\tENG\nbad line\n"), std::runtime_error);
}
