/*
 * Checks the expert options from their table to what is made of them: TeX lines, values for the
 * TeX model, entries of the texpert configuration section, and errors for a malformed option file.
 * The output tests start from a view that loadConfig filled from an empty configuration, change
 * some widget values, and compare the result of generateTeX, modelValue or saveConfig. An option
 * goes by its key in the table and in TeX, but by its ident in the configuration and the widget
 * name.
 */
#include "core/texpert.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <map>

using namespace qs;
using qs::testing::FakeConfig;
using qs::testing::FakeView;

namespace {

// What generateTeX returns for a view at its defaults: two lines in table order, with no newline
// after the last.
const char* kDefaultLines = "\\def\\AfterChapterSpaceFactor{3}\n\\def\\AfterVerseSpaceFactor{1.8}";

// A view holding every option at its default, as loading a configuration
// without expert options leaves it.
FakeView defaultView()
{
    FakeView view;
    // The empty configuration has no entry to offer, so loadConfig stores each option's default
    // where the view's values were absent.
    TeXpert::loadConfig(FakeConfig(), view);
    return view;
}

// Looks an option up by key, not ident. An unknown key throws, so a mistyped name ends the test
// with a message instead of following a null pointer.
const TeXpert::O& opt(const char* key)
{
    const auto* o = TeXpert::find(key);
    if (!o)
        throw std::runtime_error(std::string("no option ") + key);
    return *o;
}

} // namespace

TEST(TeXpert, CountsPerGroupKindAndForm)
{
    // The ten group sizes add up to this 99, and so do the kinds (47 + 47 + 5) and the TeX forms
    // below. A new option therefore raises one number in each of the three lists as well as this
    // total.
    EXPECT_EQ(TeXpert::table().size(), 99u);
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const auto& g : TeXpert::groups())
        groups.emplace_back(g.code, g.count);
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::size_t>>{{"LAY", 14},
                                                                        {"CVS", 8},
                                                                        {"BDY", 12},
                                                                        {"FNT", 4},
                                                                        {"NTS", 21},
                                                                        {"DIG", 6},
                                                                        {"PIC", 7},
                                                                        {"PDF", 7},
                                                                        {"PRV", 13},
                                                                        {"OTH", 7}}));
    EXPECT_EQ(TeXpert::groups()[8].title, "Preview Pane: Adjustment and Analysis Settings");

    std::map<TeXpert::Kind, int> kinds;
    std::map<TeXForm, int> forms;
    std::size_t i = 0;
    for (const auto& o : TeXpert::table()) {
        ++kinds[o.kind];
        ++forms[o.output];
        // groups are contiguous and follow the group order
        std::size_t start = 0, g = 0;
        // Skips whole groups until option i falls inside one. For i = 14 the first group covers 0
        // to 13, so start becomes 14 and g becomes 1, and the option must carry CVS. The walk
        // stays inside groups() while the sizes add up to the table size.
        while (i >= start + TeXpert::groups()[g].count)
            start += TeXpert::groups()[g++].count;
        EXPECT_EQ(o.group, TeXpert::groups()[g].code) << o.key;
        ++i;
    }
    EXPECT_EQ(kinds, (std::map<TeXpert::Kind, int>{
                         {TeXpert::Kind::Check, 47}, {TeXpert::Kind::Number, 47}, {TeXpert::Kind::Choice, 5}}));
    // The switch form is for check boxes alone, so 36 switches among 47 check boxes leave 11 that
    // take another form or none.
    EXPECT_EQ(forms, (std::map<TeXForm, int>{{TeXForm::Def, 19},
                                             {TeXForm::DefPoint, 6},
                                             {TeXForm::DefMm, 3},
                                             {TeXForm::DefEm, 1},
                                             {TeXForm::Assign, 8},
                                             {TeXForm::Switch, 36},
                                             {TeXForm::None, 26}}));
}

TEST(TeXpert, EveryConvertedOptionHasItsConversionAndNoOther)
{
    std::set<std::string> converted;
    for (const auto& o : TeXpert::table())
        if (o.valfn) {
            converted.insert(o.key);
            EXPECT_TRUE(TeXpert::conversions().count(o.key)) << o.key;
        }
    // The reverse direction: a conversion under a misspelt key, or for an option without valfn,
    // would pass the loop above unnoticed.
    for (const auto& [key, fn] : TeXpert::conversions())
        EXPECT_TRUE(converted.count(key)) << key << " is not a converted option";
    EXPECT_EQ(converted.size(), 8u);
}

TEST(TeXpert, WidgetNamesAndIdentifiers)
{
    // The widget name is a prefix for the kind (c_ for a check box, s_ for a number, fcb_ for a
    // choice) followed by the ident, which can differ from the key.
    EXPECT_EQ(widgetName(opt("squashgridbox")), "c_squashgrid");
    EXPECT_EQ(widgetName(opt("NoteLineXoffset")), "s_notelineoffset");
    EXPECT_EQ(widgetName(opt("PageAlign")), "fcb_bookstartpage");
    EXPECT_TRUE(TeXpert::hasopt("notelineoffset"));
    EXPECT_FALSE(TeXpert::hasopt("NoteLineXoffset"));
    EXPECT_TRUE(TeXpert::hasopt("spaceEms"));

    auto opts = TeXpert::opts();
    ASSERT_EQ(opts.size(), 99u);
    EXPECT_EQ(opts.front().key, "qsxversion");
    EXPECT_EQ(opts.front().widget, "s_qsxversion");
    EXPECT_EQ(opts.back().opt->ident, "thumbvvadj");
    EXPECT_EQ(std::string(TeXpert::section), "texpert");
    // defaults keep the table's text
    EXPECT_EQ(opt("RiverThreshold").numbers[0], "3.0");
    // The default value is the shortened number, not the table's text; the save test below depends
    // on that difference.
    EXPECT_EQ(opt("RiverThreshold").defaultValue(), Value("3"));
    EXPECT_EQ(opt("URLLinkBorderstyle").choices.size(), 6u);
    EXPECT_EQ(opt("URLLinkBorderstyle").defaultValue(), Value("underline"));
}

TEST(TeXpert, DefaultsWriteOnlyTheTwoSpaceFactors)
{
    EXPECT_EQ(TeXpert::generateTeX(defaultView()), kDefaultLines);

    // lines follow the table order
    FakeView view = defaultView();
    view.values["c_midnotes"] = true;
    view.values["s_pagefullfactor"] = "0.7";
    EXPECT_EQ(TeXpert::generateTeX(view),
              "\\def\\PageFullFactor{0.7}\n" + std::string(kDefaultLines) + "\n\\MidPageFootnotestrue");
}

TEST(TeXpert, ChangedOptionsWriteTheirLines)
{
    struct Case {
        const char* wid;
        Value value;
        const char* line; // "" when the option writes nothing
    };
    // Each row changes one widget of a fresh default view. The option's form shapes the line: a
    // plain definition, one with a unit (5 becomes 5mm, -0.2 becomes -0.2em), an assignment, or a
    // switch ending in true or false. The space after a chapter is converted first, so 0.5 is
    // written as the factor 6.
    const std::vector<Case> cases = {
        {"s_pagefullfactor", "0.7", "\\def\\PageFullFactor{0.7}"},
        {"s_pagefullfactor", "0.65", ""},
        {"s_afterchapterspace", "0.5", "\\def\\AfterChapterSpaceFactor{6}"},
        {"c_midnotes", true, "\\MidPageFootnotestrue"},
        {"c_doublesided", false, "\\DoubleSidedfalse"},
        {"c_squashgrid", false, "\\squashgridboxfalse"},
        {"fcb_bookstartpage", "odd", "\\def\\PageAlign{odd}"},
        {"fcb_bookstartpage", "page", ""},
        {"s_underlineposition", "-0.2", "\\def\\UnderlineLower{-0.2em}"},
        {"s_notelineoffset", "5", "\\def\\NoteLineXoffset{5mm}"},
        {"s_notelinemajor", "0.75", "\\def\\NoteLineLineMajor{0.75pt}"},
        {"s_pretolerance", "200", "\\pretolerance=200"},
        {"s_qsxversion", "6", "\\def\\qsxversion{6}"},
        {"c_usesysfonts", false, ""},                         // no TeX form
        {"c_linespacebase", true, ""},                        // converted, no TeX form
        {"s_shrinktextstep", "4", ""},                        // preview setting
        {"s_bottomrag", "5", ""},                             // read by the TeX model only
        {"s_notelineoffset", "wide", ""},                     // not a number: no broken TeX line
        {"fcb_bookstartpage", "x}\\input /etc/hostname", ""}, // not a choice: no TeX of its own
    };
    for (const auto& c : cases) {
        FakeView view = defaultView();
        view.values[c.wid] = c.value;
        const std::string tex = TeXpert::generateTeX(view);
        if (!*c.line) {
            EXPECT_EQ(tex, kDefaultLines) << c.wid;
            continue;
        }
        auto lines = inkstave::split(tex, "\n");
        // The two default lines and the changed one make three. A changed space factor takes the
        // place of its own default line, so there the count stays at two.
        const std::size_t want = std::string(c.line).find("SpaceFactor") != std::string::npos ? 2 : 3;
        EXPECT_EQ(lines.size(), want) << tex;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.wid << ": " << tex;
    }
}

TEST(TeXpert, GenerateOutputFillsTheForms)
{
    EXPECT_EQ(TeXpert::generateOutput(opt("badspacepenalty"), "badspacepenalty", Value("50")), "\\badspacepenalty=50");
    EXPECT_EQ(TeXpert::generateOutput(opt("HangVA"), "HangVA", Value(true)), "\\HangVAtrue");
    // The fourth argument overrides the option's own form, so the same switch now writes nothing.
    EXPECT_EQ(TeXpert::generateOutput(opt("HangVA"), "HangVA", Value(true), TeXForm::None), "");
    EXPECT_EQ(TeXpert::generateOutput(opt("usesysfonts"), "usesysfonts", Value(false)), "");
    EXPECT_EQ(TeXpert::generateOutput(opt("DiglotColourPad"), "DiglotColourPad", Value("-4")),
              "\\def\\DiglotColourPad{-4pt}");
}

TEST(TeXpert, ModelValuesAreConverted)
{
    FakeView view = defaultView();
    auto mv = [&](const char* key) { return TeXpert::modelValue(opt(key), view); };
    EXPECT_EQ(mv("AdvCompatLineSpacing"), Value("12"));
    EXPECT_EQ(mv("usesysfonts"), Value(true));
    EXPECT_EQ(mv("AfterVerseSpaceFactor"), Value("1.8"));
    EXPECT_EQ(mv("UnderlineLower"), Value("0.1"));
    view.values["c_linespacebase"] = true;
    view.values["c_usesysfonts"] = false;
    view.values["c_useglyphmetrics"] = true;
    view.values["c_showhboxerrorbars"] = false;
    view.values["s_underlineposition"] = "";
    view.values["s_afterversespace"] = "x";
    EXPECT_EQ(mv("AdvCompatLineSpacing"), Value("14"));
    EXPECT_EQ(mv("usesysfonts"), Value(false));
    EXPECT_EQ(mv("AdvCompatGlyphMetrics"), Value("%"));
    EXPECT_EQ(mv("ShowHboxErrorBars"), Value(""));
    // Blank and unreadable numbers are both tolerated: a blank gives -0.1 here, not the 0.1 of the
    // untouched option, while x falls back to the default 1.8.
    EXPECT_EQ(mv("UnderlineLower"), Value("-0.1"));
    EXPECT_EQ(mv("AfterVerseSpaceFactor"), Value("1.8"));
}

TEST(TeXpert, SaveWritesOnlyWhatDiffersFromTheDefaults)
{
    FakeConfig cfg;
    TeXpert::saveConfig(cfg, defaultView(), nullptr);
    // "3.0" as the table writes it differs from the view's "3"
    EXPECT_EQ(cfg.sections, (decltype(cfg.sections){{"texpert", {{"riverthreshold", "3"}}}}));

    FakeConfig nothing;
    TeXpert::saveConfig(nothing, FakeView(), nullptr); // absent values count as defaults
    EXPECT_TRUE(nothing.sections.empty());

    FakeView view = defaultView();
    view.values["c_midnotes"] = true;
    view.values["c_doublesided"] = "False";
    view.values["s_notelineoffset"] = "5";
    view.values["fcb_gotolinkborderstyle"] = "dashed";
    view.values["s_spaceEms"] = "2";
    FakeConfig out, diff;
    // The third argument of saveConfig is a configuration to save against. It already holds the
    // view's 5 for this option, so the entry is left out of the result although 5 differs from the
    // default 3.
    diff.set("texpert", "notelineoffset", "5");
    TeXpert::saveConfig(out, view, &diff);
    EXPECT_EQ(out.sections["texpert"], (std::map<std::string, std::string>{{"midnotes", "true"},
                                                                           {"doublesided", "false"},
                                                                           {"gotolinkborderstyle", "dashed"},
                                                                           {"spaceems", "2"},
                                                                           {"riverthreshold", "3"}}));

    // and it reads back into the same values
    FakeView back;
    TeXpert::loadConfig(out, back);
    // The entry that diff held back is missing from out, so loading gave its default; it is
    // restored by hand before comparing.
    back.values["s_notelineoffset"] = "5";
    for (const auto& e : TeXpert::opts()) {
        // Check boxes are compared as truth values, because the first view holds the text False
        // where the loaded one holds a flag.
        if (e.opt->kind == TeXpert::Kind::Check)
            EXPECT_EQ(back.get(e.widget).asBool(), strToBool(view.get(e.widget))) << e.widget;
        else
            EXPECT_EQ(back.get(e.widget), view.get(e.widget)) << e.widget;
    }
}

TEST(TeXpert, LoadSetsEveryOptionAndReadsLeniently)
{
    FakeView view;
    view.lacking.insert("c_vistrace"); // a widget the view lacks is tolerated
    view.values["c_midnotes"] = true;
    TeXpert::loadConfig(FakeConfig(), view);
    // The 99 options less the one the view lacks; c_midnotes was there already and is overwritten,
    // not added.
    EXPECT_EQ(view.values.size(), 98u);
    EXPECT_EQ(view.get("c_midnotes"), Value(false)); // reset to its default
    EXPECT_EQ(view.get("s_riverthreshold"), Value("3"));
    EXPECT_EQ(view.get("fcb_intropagealign"), Value("page"));

    FakeConfig cfg;
    cfg.set("texpert", "vhyphen", "yes");
    cfg.set("texpert", "notelineoffset", "wide");
    cfg.set("texpert", "midnotes", "TRUE");
    cfg.set("texpert", "fnotesdown", "t");
    cfg.set("texpert", "bookstartpage", "sideways");
    cfg.set("texpert", "spaceEms", "2.50");
    cfg.set("texpert", "pagefullfactor", " 0.8 ");
    std::map<std::string, std::string> problems;
    // The callback gets the ident and a message when a value is replaced by the default. Lenient
    // readings such as TRUE, t or 2.50 raise none, which the exact comparison of problems proves.
    TeXpert::loadConfig(cfg, view, [&](const std::string& opt, const std::string& msg) { problems[opt] = msg; });
    EXPECT_EQ(view.get("c_vhyphen"), Value(true)); // "yes" reads as on, as everywhere
    EXPECT_EQ(view.get("s_notelineoffset"), Value("3"));
    EXPECT_EQ(view.get("c_midnotes"), Value(true));
    EXPECT_EQ(view.get("c_fnotesdown"), Value(true));
    EXPECT_EQ(view.get("fcb_bookstartpage"), Value("page")); // a choice off the list: the default
    EXPECT_EQ(view.get("s_spaceEms"), Value("2.5"));
    EXPECT_EQ(view.get("s_pagefullfactor"), Value("0.8"));
    EXPECT_EQ(problems,
              (std::map<std::string, std::string>{{"bookstartpage", "'sideways' is not one of page, multi, odd"},
                                                  {"notelineoffset", "'wide' is not a number"}}));
}

TEST(TeXpert, MalformedOptionFilesNameTheOption)
{
    // Wraps the option text in a file with one group and expects parse to throw with the given
    // words in the message. The text goes in unchanged, so one case can hold two options separated
    // by a comma.
    auto fails = [](const std::string& opt, const char* what) {
        const std::string text = R"({"groups": [{"code": "LAY", "title": "T", "options": [)" + opt + "]}]}";
        try {
            TeXpert::parse(text, "opts.json", nullptr);
            ADD_FAILURE() << "accepted: " << opt;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    fails(R"({"key": "A", "ident": "a", "check": true, "number": ["1","0","2","1","1","0"], "label": "x"})",
          "opts.json: option A: needs exactly one of check, number and choices");
    fails(R"({"key": "A", "ident": "a", "number": ["1","0","2"], "tex": "def", "label": "x"})", "six numbers");
    fails(R"({"key": "A", "ident": "a", "number": ["1","0","2","1","1","z"], "tex": "def", "label": "x"})",
          "'z' is not a number");
    fails(R"({"key": "A", "ident": "a", "check": true, "tex": "define", "label": "x"})", "unknown TeX form");
    // Without a tex entry the switch form is assumed, and a number cannot take it.
    fails(R"({"key": "A", "ident": "a", "number": ["1","0","2","1","1","0"], "label": "x"})",
          "only check boxes take the switch form");
    // The keys differ but the ident is shared. It names both the widget and the configuration
    // entry, so two options cannot have the same one.
    fails(
        R"({"key": "A", "ident": "a", "check": true, "label": "x"}, {"key": "B", "ident": "a", "check": true, "label": "y"})",
        "option B: duplicate");
    fails(R"({"key": "A", "ident": "a", "check": true})", "opts.json");
    EXPECT_THROW(TeXpert::parse("{", "opts.json", nullptr), std::runtime_error);
}
