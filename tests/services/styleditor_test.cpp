/*
 * Exercises StyleEditor, which keeps style records in two layers: a base merged from every file of
 * a chain but the last, and a sheet of overrides read from the last one. Text becomes typed values
 * on loading, lookups put the override before the base, and output_diffile writes back only what
 * differs. Several tests go round that whole circle of loading, editing, writing and reloading,
 * and expect the same styles at the end. FakeView supplies the settings, such as the body font
 * size, and receives the changed flag.
 */
#include "services/styles/styleditor.h"
#include "services/styles/stylesheet.h"

#include "fakeview.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qs;
using qs::testing::FakeView;

namespace {

const std::filesystem::path kStyles = std::filesystem::path(QS_TESTDATA) / "styles";

// The order matters: the first three files merge into the base, and only the last becomes the
// override sheet. Passing another last file swaps the overrides and leaves the base alone.
std::vector<std::filesystem::path> chain(const std::filesystem::path& last = kStyles / "quireset.sty")
{
    return {kStyles / "base.sty", kStyles / "macros.sty", kStyles / "custom.sty", last};
}

// The editor goes on reading settings through the view's address after loading, so the view must
// outlive the editor returned here.
std::unique_ptr<StyleEditor> loaded(FakeView& view, const std::filesystem::path& last = kStyles / "quireset.sty")
{
    auto se = std::make_unique<StyleEditor>(&view, kStyles / "base.sty");
    se->load(chain(last));
    return se;
}

std::string diff(StyleEditor& se, bool inArchive = false)
{
    std::ostringstream out;
    se.output_diffile(out, inArchive);
    return out.str();
}

// An absent value gets a text of its own, so a deleted key can be compared like any other and
// reads clearly in a failure message.
std::string text(const std::optional<StyleValue>& v)
{
    return v ? styleValueText(*v) : "<absent>";
}

// The family of a font value.
std::string fontName(const std::optional<StyleValue>& v)
{
    return v && std::holds_alternative<FontRef>(*v) ? std::get<FontRef>(*v).name : "<no font>";
}

// Effective value of a key (base included).
std::string eff(const StyleEditor& se, const std::string& m, const std::string& k)
{
    // The last argument lets the base answer even for a marker without an override record. For nd
    // and color this gives 255, while a plain getval gives nothing.
    return text(se.getval(m, k, std::nullopt, false, true));
}

// Two sets of effective styles agree key by key, to the precision of the file.
void expectSameStyles(const StyleEditor& a, const StyleEditor& b)
{
    auto sa = a.asStyles(), sb = b.asStyles();
    ASSERT_EQ(sa.size(), sb.size());
    for (const auto& [m, ra] : sa) {
        ASSERT_TRUE(sb.count(m)) << m;
        if (styleAliases().count(m))
            continue; // written with the overrides of its level-1 form
        const auto& rb = sb.at(m);
        auto visible = [](const StyleRecord& r) {
            return std::count_if(r.begin(), r.end(), [](const auto& kv) { return kv.first[0] != ' '; });
        };
        // The loop below walks only the keys of a, so a key found in b alone would go unnoticed
        // without this count. Keys that begin with a blank are left out on both sides.
        EXPECT_EQ(visible(ra), visible(rb)) << m;
        for (const auto& [k, v] : ra) {
            if (k[0] == ' ')
                continue; // internal keys are never written
            const StyleValue* w = rb.find(k);
            EXPECT_TRUE(w && a.eqVal(v, *w, k))
                << m << "/" << k << ": " << styleValueText(v) << " vs " << (w ? styleValueText(*w) : "<absent>");
        }
    }
}

} // namespace

TEST(StyleEditor, TypedValuesFromText)
{
    FakeView view;
    // The body size is needed to resolve em and ex, which are relative to a marker's font size and
    // so in the end to the body's.
    view.values["s_fontsize"] = "10";
    StyleEditor se(&view);
    se.loadText("\\Marker v\n\\Bold\n\\Italic -\n\\Superscript # just a comment\n\\SmallCaps - # not\n"
                "\\FontSize 12\n\\SpaceBefore 6 # half a line\n\\FirstLineIndent oops\n\\Raise 2mm\n"
                "\\BaseLine 0.5in\n\\CallerRaise 3 pt\n\\NoteCallerRaise -1.5\n"
                "\\OccursUnder p q p1 q\n\\BgColor 1 0 0.5\n\\BgImage \"my\\ pics\\ dir\\x.png\"\n"
                "\\Name v - verse\n\\Marker em\n\\FontSize 6\n\\Raise 2em\n\\CallerRaise 1ex\n");
    auto num = [&](const std::string& m, const std::string& k) {
        auto v = se.getval(m, k);
        return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : -999.0;
    };
    EXPECT_EQ(se.getval("v", "bold"), StyleValue(true)) << "an empty value is true";
    EXPECT_EQ(se.getval("v", "italic"), StyleValue(false));
    EXPECT_EQ(se.getval("v", "superscript"), StyleValue(true)) << "only a comment is true";
    EXPECT_EQ(se.getval("v", "smallcaps"), StyleValue(false));
    // FontSize and SpaceBefore are written in twelfths and held as fractions: 12 becomes 1.0, and
    // 6 becomes 0.5.
    EXPECT_DOUBLE_EQ(num("v", "fontsize"), 1.0);
    EXPECT_DOUBLE_EQ(num("v", "spacebefore"), 0.5);
    EXPECT_DOUBLE_EQ(num("v", "firstlineindent"), 0.0) << "unreadable numbers give 0";
    // Lengths are held in TeX points, 72.27 to the inch: 2 mm is 2 / 25.4 * 72.27 = 5.690551, and
    // half an inch is 36.135.
    EXPECT_NEAR(num("v", "raise"), 5.690551, 1e-6);
    EXPECT_NEAR(num("v", "baseline"), 36.135, 1e-9);
    EXPECT_DOUBLE_EQ(num("v", "callerraise"), 3.0);
    EXPECT_DOUBLE_EQ(num("v", "notecallerraise"), -1.5);
    EXPECT_EQ(se.getval("v", "occursunder"), StyleValue(WordSet{{"p", 0}, {"q", 3}, {"p1", 2}}))
        << "a repeated word keeps its last position";
    // Each colour part is scaled to 255 and cut to a whole number: 0.5 gives 127.5, so 127, which
    // is 7F.
    EXPECT_EQ(se.getval("v", "bgcolor"), StyleValue(std::string("xFF007F")));
    // The quotes go and a backslash before a blank is dropped, but the backslash before x.png is
    // part of the path and stays.
    EXPECT_EQ(se.getval("v", "bgimage"), StyleValue(std::string("my pics dir\\x.png")));
    // em and ex relative to the marker's size: FontSize 6 of a 10pt body.
    EXPECT_DOUBLE_EQ(num("em", "raise"), 10.0);
    // FontSize 6 is held as 0.5, which makes 5 points of a 10 point body. So 2em is 10 points, and
    // an ex, taken as half an em, is 2.5.
    EXPECT_DOUBLE_EQ(num("em", "callerraise"), 2.5);
}

// The editor reads a sheet's records whatever its line ends.
TEST(StyleEditor, RecordsReadWithEveryLineEnd)
{
    // If the lone carriage return were not seen as a line end, the whole text would be one line
    // and p would never start a record of its own.
    for (const std::string e : {"\n", "\r\n", "\r"}) {
        FakeView view;
        view.values["s_fontsize"] = "10";
        StyleEditor se(&view);
        se.loadText("\\Marker s1" + e + "\\FontSize 20" + e + e + "\\Marker p" + e + "\\Bold" + e);
        EXPECT_TRUE(se.getval("s1", "fontsize")) << ::testing::PrintToString(e);
        EXPECT_EQ(se.getval("p", "bold"), StyleValue(true)) << ::testing::PrintToString(e);
    }
}

TEST(StyleEditor, ConstraintsAtLoad)
{
    FakeView view;
    StyleEditor se(&view);
    std::vector<std::string> msgs;
    // Rejected values do not stop the load; they are dropped and reported through this callback,
    // so it has to be set before load is called.
    se.log = [&](const std::string& m) { msgs.push_back(m); };
    se.load({kStyles / "base.sty", kStyles / "bad.sty"});
    // This looks at the override sheet alone, without the base. It dereferences the record, so the
    // marker must have one in the sheet.
    auto has = [&](const std::string& m, const std::string& k) { return se.sheet.find(m)->contains(k); };
    EXPECT_FALSE(has("p", "fontsize")) << "0.5 is held as 0.0417: below the range";
    EXPECT_EQ(text(se.getval("p", "fontsize")), "1") << "the base's value shows through";
    EXPECT_FALSE(has("p", "linespacing"));
    EXPECT_FALSE(has("p", "texttype"));
    EXPECT_FALSE(se.getval("q1", "fontsize"));
    // The range is checked on the held value, and its upper end is included: 120 / 12 is exactly
    // 10.0.
    EXPECT_TRUE(se.getval("q2", "fontsize")) << "120 is the top of the range";
    EXPECT_FALSE(se.getval("q2", "raise"));
    EXPECT_FALSE(has("v", "raise")) << "0 with a comment is still 0";
    EXPECT_TRUE(se.getval("q2", "styletype"));
    EXPECT_EQ(se.getval("v", "bold"), StyleValue(true));
    EXPECT_EQ(eff(se, "v", "raise"), "5.691") << "the base's value shows through";
    // Six is also the number of keys checked as dropped above: three of p, and one each of q1, q2
    // and v.
    ASSERT_EQ(msgs.size(), 6u);
    // The message shows the held value, 0.5 / 12 rounded to 0.042, and not the number as written
    // in the file.
    EXPECT_EQ(msgs[0], "Failed constraint: p/fontsize = 0.042 constraint: in range(0.1, 10.0)");
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "Failed constraint: p/texttype = Verse constraint: in versetext, "
                        "notetext, bodytext, title, section, other, chapternumber, "
                        "versenumber, unspecified, standalone"),
              msgs.end());
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Failed constraint: q2/raise = 0 constraint: not(== 0.0)"),
              msgs.end());
}

TEST(StyleEditor, ChainGivesEffectiveStyles)
{
    FakeView view;
    auto se = loaded(view);
    // Base files merge key by key; the last file is the override layer.
    EXPECT_EQ(eff(*se, "p", "fontsize"), "0.833");
    // With the fourth argument true only the base layer is asked: 11 twelfths give 0.917, where
    // the override gives 10 twelfths, 0.833.
    EXPECT_EQ(text(se->getval("p", "fontsize", std::nullopt, true)), "0.917") << "base: macros over base";
    EXPECT_EQ(eff(*se, "p", "firstlineindent"), "0.125");
    EXPECT_EQ(eff(*se, "p", "linespacing"), "1");
    EXPECT_EQ(eff(*se, "p", "spacebefore"), "0.5");
    EXPECT_EQ(eff(*se, "v", "raise"), "36.135") << "a later base file overrides a key";
    EXPECT_EQ(eff(*se, "nd", "color"), "255");
    EXPECT_EQ(eff(*se, "nd", "smallcaps"), "True");
    EXPECT_EQ(eff(*se, "zwj", "italic"), "True");
    EXPECT_EQ(eff(*se, "s1", "bold"), "False");
    EXPECT_EQ(fontName(se->getval("s1", "font")), "Config Sans");
    EXPECT_EQ(fontName(se->getval("s1", "font", std::nullopt, true)), "Base Serif");
    EXPECT_EQ(eff(*se, "cat:coverfront|esb", "bgcolor"), "xFFFFFF");
    // A plain getval reaches the base only when the marker has a record in the sheet. nd has none,
    // so the default comes back, although the base does hold a colour for it.
    EXPECT_EQ(se->getval("nd", "color"), std::nullopt) << "no override record: the default";
    EXPECT_EQ(se->allStyles().size(), 10u);

    // Reloading starts the override layer afresh; a missing last file leaves it empty.
    se->reset(kStyles / "base.sty");
    // A last file that does not exist is no error. It is the normal state of a project without
    // overrides, and the base still loads from the files before it.
    se->load(chain(kStyles / "missing.sty"));
    EXPECT_TRUE(se->sheet.empty());
    EXPECT_EQ(eff(*se, "p", "fontsize"), "0.917");
    se->load({});
    EXPECT_EQ(eff(*se, "p", "fontsize"), "0.917") << "an empty chain changes nothing";

    auto latin1 = qs::testing::freshTempDir() / "latin1.sty";
    std::ofstream(latin1) << "\\Marker p\n\\Name caf\xE9\n";
    try {
        se->load({kStyles / "base.sty", latin1});
        FAIL() << "not UTF-8";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("latin1.sty:2: not valid UTF-8"), std::string::npos) << e.what();
    }
}

TEST(StyleEditor, TwoRecordsForOneMarkerInOneText)
{
    FakeView view;
    StyleEditor se(&view);
    // Within one text a second record for a marker replaces the first as a whole, so Bold is gone.
    // Files of the base layer behave differently: they merge key by key.
    se.loadText("\\Marker p\n\\Bold\n\\FontSize 10\n\\Marker p\n\\Italic\n");
    EXPECT_FALSE(se.getval("p", "bold"));
    EXPECT_EQ(se.getval("p", "italic"), StyleValue(true));
}

TEST(StyleEditor, DifferenceFileForms)
{
    FakeView view;
    StyleEditor se(&view);
    se.basesheet = StyleLayer();
    se.loadText("\\Marker p\n\\FontSize 12\n\\Bold\n\\LineSpacing 1\n\\OccursUnder c q\n\\Raise 1pt\n"
                "\\Marker q\n\\LeftMargin .5\n");
    StyleLayer base;
    // The records are parsed through the sheet and then moved out, which leaves the sheet empty.
    // This builds a base layer from text without needing a file.
    std::swap(base, se.sheet);
    se.basesheet = base; // the same records as the base: nothing differs
    // 0.3515 mm is 1.0001 points, so it equals the base's 1pt within the tolerance. The margin of
    // q does differ, .75 against .5, but q is only another name for q1 and its own override is
    // never written, so the output stays empty.
    se.loadText("\\Marker p\n\\FontSize 12\n\\Bold\n\\LineSpacing 1.002\n\\OccursUnder q c\n"
                "\\Raise 0.3515mm\n\\Marker q\n\\LeftMargin .75\n");
    EXPECT_EQ(diff(se), "") << "equal within 0.005, word sets in any order, lengths as points";

    se.loadText("\\Marker p\n\\FontSize 11\n\\Bold -\n\\Italic\n\\Raise 2mm\n\\OccursUnder q c\n"
                "\\Endmarker p*\n\\BgImage c:\\pics\\a b.png\n\\BgColor 1 0 0.5\n\\TextProperties nonpublishable\n"
                "\\Marker q1\n\\LeftMargin .75\n\\Marker q\n\\LeftMargin .9\n\\Marker zz\n\\zderived q\n\\Bold\n");
    // Values return to the form of the file: the held FontSize is multiplied by 12 again, and 2mm
    // comes out in points. The colour part 7F is 127 / 255 = 0.498, written as 0.50. Backslashes
    // in the image path become slashes, and quotes protect its blank. OccursUnder is missing
    // because the same words in another order are no difference.
    EXPECT_EQ(diff(se), "\n\\Marker p\n\\FontSize 11\n\\Bold -\n\\Italic \n\\Raise 5.691 pt\n"
                        "\\Endmarker p*\n\\BgImage \"c:/pics/a b.png\"\n\\BgColor 1.00 0.00 0.50\n"
                        "\\TextProperties nonpublishable\n"
                        "\n\\Marker q\n\\LeftMargin 0.75\n"
                        "\n\\Marker q1\n\\LeftMargin 0.75\n")
        << "q1's overrides go under q as well; q's own override is never written; zderived writes nothing";

    se.addMarker("zz2", "zz2 - new");
    EXPECT_NE(diff(se).find("\n\\Marker zz2\n\\Name zz2 - new\n"), std::string::npos);
}

TEST(StyleEditor, SetvalRules)
{
    FakeView view;
    auto se = loaded(view);
    // The base value on a key that has an override removes the override.
    view.isChanged = false;
    se->setval("q1", "LeftMargin", StyleValue(0.25));
    EXPECT_FALSE(se->sheet.find("q1")->contains("leftmargin"));
    EXPECT_TRUE(view.isChanged) << "the stale override must not survive the next save";
    // The base value on a key without an override changes nothing.
    view.isChanged = false;
    // Setting what the base already says must not create an empty record for nd either, since a
    // record alone changes what a plain getval returns.
    se->setval("nd", "SmallCaps", StyleValue(true));
    EXPECT_FALSE(se->sheet.contains("nd"));
    EXPECT_FALSE(view.isChanged);
    // A new value is stored, converted from text with mapin.
    se->setval("nd", "FontSize", StyleValue(std::string("9")), false, std::nullopt, true);
    // mapin converts from the form of the file, so the text 9 is held as 9 / 12 = 0.75. Values
    // given without it, such as the 0.5 below, are already in held form.
    EXPECT_EQ(se->getval("nd", "fontsize"), StyleValue(0.75));
    EXPECT_TRUE(view.isChanged);
    // ifunchanged: nothing happens once an override differs from the base.
    se->setval("nd", "FontSize", StyleValue(0.5), true);
    EXPECT_EQ(se->getval("nd", "fontsize"), StyleValue(0.75));
    // Deleting a key that only the base has deletes it from the effective style.
    view.isChanged = false;
    // An empty optional means deletion. The base still holds the key, so the sheet has to remember
    // the deletion; merely dropping an override would let the base value show again.
    se->setval("p", "Justification", std::nullopt);
    EXPECT_TRUE(view.isChanged);
    EXPECT_EQ(eff(*se, "p", "justification"), "<absent>");
    EXPECT_FALSE(se->haskey("p", "justification"));
    EXPECT_FALSE(se->asStyle("p").contains("justification"));
    EXPECT_EQ(text(se->getval("p", "justification", std::nullopt, true)), "Both") << "the base keeps it";
    se->setval("p", "Justification", std::nullopt);
    EXPECT_EQ(eff(*se, "p", "justification"), "<absent>") << "deleting again keeps it deleted";
    se->setval("p", "Justification", StyleValue(std::string("Both")));
    EXPECT_EQ(eff(*se, "p", "justification"), "Both") << "setting the base value undoes the deletion";
}

TEST(StyleEditor, EditsSurviveSavingAndReloading)
{
    auto dir = qs::testing::freshTempDir();
    FakeView view;
    auto se = loaded(view);
    // The edits cover the forms an override can take: converted text, deletions, a return to the
    // base value, a font, a word set, a colour and a new marker. Each has to survive the file.
    se->setval("p", "FontSize", StyleValue(std::string("9")), false, std::nullopt, true);
    se->setval("p", "Justification", std::nullopt); // deleting a base value
    se->setval("v", "Superscript", std::nullopt);   // deleting a base truth value
    se->setval("v", "Raise", StyleValue(std::string("-1mm")), false, std::nullopt, true);
    se->setval("nd", "Bold", StyleValue(true));
    se->setval("q1", "LeftMargin", StyleValue(0.25)); // back to the base
    se->setval("q1", "FirstLineIndent", StyleValue(0.0));
    se->setval("s1", "font", StyleValue(FontRef("Other Sans", std::nullopt)));
    se->setval("s1", "OccursUnder", StyleValue(WordSet{{"c", 0}, {"ms", 1}}));
    se->setval("esb", "BgColor", StyleValue(std::string("rgb(255,0,0)")), false, std::nullopt, true);
    se->addMarker("zq", "zq - my quote");
    se->setval("zq", "StyleType", StyleValue(std::string("Character")));
    se->setval("zq", "Italic", StyleValue(true));

    auto path = dir / "quireset.sty";
    {
        // The inner block closes the stream, so the file is complete on disk before another editor
        // loads it.
        std::ofstream f(path);
        se->output_diffile(f);
    }
    std::string written = diff(*se);
    EXPECT_NE(written.find("\n\\Marker p\n"), std::string::npos) << written;
    EXPECT_NE(written.find("#!\\Justification\n"), std::string::npos) << written;
    // A deletion is saved as a special comment that the editor understands. For a truth value an
    // explicit "-" goes before it, so a reader that skips comments still finds the value switched
    // off.
    EXPECT_NE(written.find("\\Superscript -\n#!\\Superscript\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\\FontName Other Sans\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("LeftMargin"), std::string::npos) << "q1's margin is back to the base";

    // The saved sheet as a base file of another chain: its deletions apply.
    StyleEditor asBase(&view);
    // Here the saved file stands in the middle of the chain, so it is merged into the base, and
    // the missing last file leaves the sheet empty. The lookups that follow therefore ask the base
    // layer only.
    asBase.load({kStyles / "base.sty", path, kStyles / "missing.sty"});
    EXPECT_EQ(text(asBase.getval("p", "justification", std::nullopt, true, true)), "<absent>");
    EXPECT_EQ(text(asBase.getval("p", "fontsize", std::nullopt, true, true)), "0.75");

    // The differences of the saved styles against other layers (a diglot's
    // primary text): only this editor's markers are visited.
    StyleEditor primary(&view);
    primary.loadText("\\Marker p\n\\FontSize 9\n\\Marker zother\n\\Bold\n");
    std::ostringstream vsPrimary;
    // The two layers passed here replace the editor's own sheet and base: the records of asBase's
    // base are written where they differ from the primary sheet. FontSize 9 is equal in both and
    // drops out, while SpaceBefore exists only on this side and is written.
    asBase.output_diffile(vsPrimary, false, &asBase.basesheet, &primary.sheet);
    const std::string vs = vsPrimary.str();
    auto pAt = vs.find("\n\\Marker p\n");
    ASSERT_NE(pAt, std::string::npos) << "p differs in other keys";
    // Each record in the output starts with an empty line, so the next double line end closes the
    // block of p. When p is the last record nothing is found, and substr then simply runs to the
    // end of the text.
    std::string pBlock = vs.substr(pAt + 1, vs.find("\n\n", pAt + 1) - pAt - 1);
    EXPECT_EQ(pBlock.find("FontSize"), std::string::npos) << vs;
    EXPECT_NE(pBlock.find("\\SpaceBefore 6"), std::string::npos) << pBlock;
    EXPECT_EQ(vs.find("zother"), std::string::npos);

    auto again = loaded(view, path);
    expectSameStyles(*se, *again);
    EXPECT_EQ(eff(*again, "q", "firstlineindent"), "0") << "q takes the overrides of q1, its level-1 form";
    EXPECT_EQ(eff(*again, "p", "justification"), "<absent>") << "the deletion survives the reload";
    EXPECT_EQ(eff(*again, "v", "superscript"), "<absent>");
    EXPECT_EQ(fontName(again->getval("s1", "font")), "Other Sans");
    std::ostringstream second;
    again->output_diffile(second);
    // Writing must be stable: if a reload changed the text, each save would alter a project that
    // nobody had edited.
    EXPECT_EQ(second.str(), written) << "writing the reloaded styles gives the same file";
}

TEST(StyleEditor, HaschangedAndLegacyTypes)
{
    FakeView view;
    auto se = loaded(view);
    auto ch = se->haschanged("p");
    // The order in which the keys are returned is not part of the check, so they are sorted before
    // the comparison.
    std::sort(ch.begin(), ch.end());
    EXPECT_EQ(ch, (std::vector<std::string>{"fontsize", "spacebefore"}));
    se->setval("p", "Name", StyleValue(std::string("p - mine")));
    se->setval("p", "Description", StyleValue(std::string("mine")));
    EXPECT_EQ(se->haschanged("p", true).size(), 2u) << "name and description are no style";
    EXPECT_TRUE(se->haschanged("nd").empty());

    // The older mrktype holds in one word what styletype and texttype hold in two. SectionPara
    // splits into Paragraph and Section, and the lower-case footnote shows that other spellings
    // are read too.
    se->setval("zl", "mrktype", StyleValue(std::string("SectionPara")));
    se->set_legacy_types("zl");
    EXPECT_EQ(se->getval("zl", "styletype"), StyleValue(std::string("Paragraph")));
    EXPECT_EQ(se->getval("zl", "texttype"), StyleValue(std::string("Section")));
    se->setval("zf", "mrktype", StyleValue(std::string("footnote")));
    se->set_legacy_types("zf");
    EXPECT_EQ(se->getval("zf", "texttype"), StyleValue(std::string("Notetext")));

    view.values["s_linespacing"] = "1.5";
    // The two conversions run in opposite directions, with the line spacing of 1.5 as the factor:
    // a BaseLine of 2.0 becomes 3.0, and a linespacing of 3.0 becomes 2.0.
    EXPECT_DOUBLE_EQ(se->_convertabs("BaseLine", 2.0), 3.0);
    EXPECT_DOUBLE_EQ(se->_convertabs("linespacing", 3.0), 2.0);
    view.values["bl_fontR"] = "Body Font";
    EXPECT_EQ(se->get_font("p").value_or(""), "Body Font");

    StyleRecord zs = se->asStyle("s1");
    EXPECT_EQ(mrktype(zs, "s1").value_or(""), "") << "s1 occurs nowhere";
    // The type is worked out from where a marker may occur, so it is empty until occursunder is
    // filled. The function also stores its result in the record passed in, which the check after
    // next relies on.
    zs["occursunder"] = WordSet{{"c", 0}};
    EXPECT_EQ(mrktype(zs, "s1").value_or(""), "sectionpara");
    EXPECT_EQ(zs.find("mrktype") ? styleValueText(*zs.find("mrktype")) : "", "sectionpara");

    // A font name set directly is what the difference file writes.
    se->setval("s1", "FontName", StyleValue(std::string("Direct Sans")));
    EXPECT_NE(diff(*se).find("\\FontName Direct Sans\n"), std::string::npos);
    // FontName and font describe the same setting, so giving the name of the base font removes the
    // override, just as an equal value does for other keys.
    se->setval("s1", "FontName", StyleValue(std::string("Base Serif")));
    EXPECT_EQ(diff(*se).find("FontName"), std::string::npos) << "back to the base font";

    auto c = se->copy();
    c->setval("p", "FontSize", StyleValue(0.5));
    EXPECT_EQ(eff(*se, "p", "fontsize"), "0.833") << "a copy is deep";
}

TEST(StyleEditor, ThreeWayMerge)
{
    FakeView view;
    auto common = loaded(view);                          // the source as last applied
    // Both copies start from the state last applied. Whatever differs from common later on is
    // therefore a change made on that side alone, and this is how merge tells whose change it is.
    auto source = common->copy();                        // the source now
    auto dest = common->copy();                          // the destination as it stands
    source->setval("p", "FontSize", StyleValue(0.75));   // only the source changed it
    source->setval("q1", "LeftMargin", StyleValue(0.4)); // both changed it
    dest->setval("q1", "LeftMargin", StyleValue(0.35));
    source->setval("nd", "Bold", StyleValue(true));     // a new override in the source
    source->setval("p", "Justification", std::nullopt); // the source deleted a base value
    dest->setval("s1", "SpaceAfter", StyleValue(1.0));  // only the destination changed it
    // The destination is compared with common key by key. For p the font size is still the common
    // one, so the source's 0.75 comes in; for q1 the destination has moved to 0.35, so it keeps
    // that against the source's 0.4. The deletion of Justification travels like any other change.
    dest->merge(*common, *source);
    EXPECT_EQ(eff(*dest, "p", "fontsize"), "0.75");
    EXPECT_EQ(eff(*dest, "q1", "leftmargin"), "0.35") << "the destination's own change wins";
    EXPECT_EQ(eff(*dest, "nd", "bold"), "True") << "a new override of the source";
    EXPECT_EQ(eff(*dest, "p", "justification"), "<absent>");
    EXPECT_EQ(eff(*dest, "s1", "spaceafter"), "1");
}

TEST(StyleEditor, MergeInImportedSheet)
{
    FakeView view;
    auto se = loaded(view);
    StyleEditor imported(&view);
    imported.loadText("\\Marker p\n\\FontSize 8\n\\LineSpacing 1.2\n\\Marker s1\n\\FontName Imported\n"
                      "\\Marker zimp\n\\Name zimp - imported\n\\Bold\n");
    std::set<std::string> excl = {"fontname", "ztexfontfeatures", "ztexfontgrspace"};
    auto plain = se->copy();
    // Not forced, the import only fills in what the user has left alone. p has its own font size,
    // so 0.833 stays, but it has no override for line spacing, so 1.2 is taken over.
    plain->mergein(imported, false, &excl);
    EXPECT_EQ(eff(*plain, "p", "fontsize"), "0.833") << "the user's own override is kept";
    EXPECT_EQ(eff(*plain, "p", "linespacing"), "1.2");
    EXPECT_EQ(eff(*plain, "zimp", "name"), "zimp - imported");
    EXPECT_EQ(eff(*plain, "zimp", "bold"), "True");
    // The leading blank makes this an internal key, which is never written to the file. It marks a
    // marker that came in with the import.
    EXPECT_EQ(plain->getval("zimp", " deletable"), StyleValue(true));
    std::ostringstream out;
    plain->output_diffile(out);
    EXPECT_EQ(out.str().find("Imported"), std::string::npos) << "excluded font keys stay out, font included";

    auto forced = se->copy();
    // Forced, the imported record takes the place of p's own: FontSize 8 gives 8 / 12 = 0.667, and
    // keys the import lacks are removed, including those from the base. No set of excluded keys is
    // passed, so the font comes along this time.
    forced->mergein(imported, true);
    EXPECT_EQ(eff(*forced, "p", "fontsize"), "0.667");
    EXPECT_EQ(eff(*forced, "p", "spacebefore"), "<absent>") << "forced: an absent value removes the override";
    EXPECT_EQ(eff(*forced, "p", "firstlineindent"), "<absent>") << "and deletes base values";
    EXPECT_EQ(fontName(forced->getval("s1", "font")), "Imported");
}

TEST(StyleEditor, ShippedBaseSheets)
{
    const std::filesystem::path macros = std::filesystem::path(QS_DATADIR) / "qsx2pdf";
    auto dir = qs::testing::freshTempDir();
    FakeView view;
    view.values["s_fontsize"] = "12";
    StyleEditor se(&view, macros / "usfm_sb.sty");
    std::vector<std::string> msgs;
    se.log = [&](const std::string& m) { msgs.push_back(m); };
    // The last file does not exist yet in the fresh folder, so the editor starts without overrides
    // and the difference must be empty.
    std::vector<std::filesystem::path> files = {macros / "usfm_sb.sty", macros / "qsx2pdf.sty", dir / "quireset.sty"};
    se.load(files);
    // The text after the check is evaluated only when the check fails, and then msgs has at least
    // one entry, so front() is not called on an empty list.
    EXPECT_TRUE(msgs.empty()) << msgs.front();
    EXPECT_GT(se.allStyles().size(), 250u);
    EXPECT_EQ(diff(se), "") << "nothing to write without overrides";

    se.setval("p", "FontSize", StyleValue(std::string("11")), false, std::nullopt, true);
    se.setval("q1", "LeftMargin", StyleValue(0.4));
    se.setval("v", "Superscript", std::nullopt);
    {
        // The overrides are saved under the name that already ends the chain, so the second editor
        // picks them up by loading the same list of files.
        std::ofstream f(files.back());
        se.output_diffile(f);
    }
    StyleEditor again(&view, macros / "usfm_sb.sty");
    again.load(files);
    expectSameStyles(se, again);

    // Sheets reads the same three files by another route, the saved one included, and must still
    // arrive at a type for p.
    Sheets sheets(files);
    EXPECT_EQ(sheets.files.size(), 3u);
    EXPECT_EQ(sheets.mrktype("p").value_or(""), "versepara");
}
