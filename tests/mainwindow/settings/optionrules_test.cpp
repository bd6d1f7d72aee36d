// The option rules over a widget registry without a display: every row of
// both tables, radio rows, locked overlays, tab colours and the dependent
// options' computations.
#include "mainwindow/settings/ruletables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace qs::window;

namespace {

// Widgets by id: each exists, is sensitive until told otherwise; "on" holds
// the controls and radio buttons that are on.
struct FakeWidgets : RuleWidgets {
    std::set<std::string> missing, on, highlighted;
    // Holds an entry only for ids that were set, so a test can tell a widget never touched from
    // one set to sensitive; sensitive() answers true for both.
    std::map<std::string, bool> sens;
    std::string focused;
    bool exists(const std::string& id) const override { return !missing.count(id); }
    bool isOn(const std::string& id) const override { return on.count(id) > 0; }
    bool sensitive(const std::string& id) const override
    {
        auto it = sens.find(id);
        return it == sens.end() || it->second;
    }
    void setSensitive(const std::string& id, bool s) override { sens[id] = s; }
    void setHighlighted(const std::string& id, bool h) override
    {
        if (h)
            highlighted.insert(id);
        else
            highlighted.erase(id);
    }
    void grabFocus(const std::string& id) override { focused = id; }
};

} // namespace

// Pins the size and shape of both tables, so adding or removing a row means changing the counts
// here as well.
TEST(OptionRules, TablesHoldEveryRow)
{
    const auto& s = sensitivityRules();
    const auto& n = nonsensitivityRules();
    EXPECT_EQ(s.size(), 82u);
    EXPECT_EQ(n.size(), 12u);
    auto radios = [](const std::vector<RuleRow>& t) {
        return std::count_if(t.begin(), t.end(), [](const RuleRow& r) { return r.isRadio(); });
    };
    EXPECT_EQ(radios(s), 9);
    EXPECT_EQ(radios(n), 1);
    std::set<std::string> controls;
    for (const RuleRow& r : s) {
        // The second member of insert's result is false on a repeat, so a control may have just
        // one row in the sensitivity table.
        EXPECT_TRUE(controls.insert(r.control).second) << "twice: " << r.control;
        ASSERT_FALSE(r.cases.empty()) << r.control;
        for (const RuleCase& c : r.cases) {
            if (r.isRadio()) {
                // rfind from position 0 can match only at the start, so this is a prefix test:
                // "r_xrpos_blend" would pass for the control "r_xrpos".
                EXPECT_EQ(c.button.rfind(r.control + "_", 0), 0u) << c.button;
            }
            EXPECT_FALSE(c.widgets.empty()) << r.control;
        }
    }
    const RuleRow* sect = findRule(s, "r_sectHead");
    ASSERT_TRUE(sect);
    // This is one widget id, with the colon and the bar as part of it, not a list of ids.
    EXPECT_EQ(sect->cases.at(0).widgets, std::vector<std::string>{"lb_style_cat:headingsbox|esb"});
    EXPECT_EQ(sect->cases.at(1).widgets.size(), 6u);
    EXPECT_EQ(findRule(n, "c_lockUI4Layout")->cases.at(0).widgets.size(), 15u);
    EXPECT_EQ(findRule(n, "r_xrpos")->cases.size(), 3u);
}

// Every check-button row of both tables: the widgets follow their control,
// the non-sensitivity rows the other way round.
TEST(OptionRules, EveryCheckRowFollowsItsControl)
{
    for (const auto* table : {&sensitivityRules(), &nonsensitivityRules()}) {
        // The tables are told apart by address, which needs both functions to return a reference
        // to the same object on each call.
        const bool inverse = table == &nonsensitivityRules();
        for (const RuleRow& r : *table) {
            if (r.isRadio()) {
                continue;
            }
            for (bool state : {true, false}) {
                // Fresh widgets and rules for each state, so nothing set by the previous state or
                // row can satisfy the check.
                FakeWidgets w;
                OptionRules rules;
                rules.apply(w, r.control, state);
                for (const std::string& id : r.cases.at(0).widgets) {
                    // A widget the other table governs for the same control
                    // follows that table's later pass.
                    const RuleRow* other = findRule(inverse ? sensitivityRules() : nonsensitivityRules(), r.control);
                    bool both = false;
                    if (other)
                        for (const auto& c : other->cases)
                            both |= std::count(c.widgets.begin(), c.widgets.end(), id) > 0;
                    if (!both) {
                        // The inequality flips the expectation for the non-sensitivity table: with
                        // state true, a sensitivity row expects true != false, so sensitive, and a
                        // non-sensitivity row expects true != true, so insensitive.
                        EXPECT_EQ(w.sensitive(id), state != inverse) << r.control << " -> " << id;
                    }
                }
            }
        }
    }
}

// Every radio row: the widgets of the active button are sensitive, those of
// the other buttons not (unless the active one lists them too).
TEST(OptionRules, EveryRadioRowFollowsTheActiveButton)
{
    for (const RuleRow& r : sensitivityRules()) {
        // r_xrpos has a row in the non-sensitivity table, so the active button's list alone does
        // not settle its widgets; the next test spells out its positions one by one.
        if (!r.isRadio() || r.control == "r_xrpos")
            continue;
        for (const RuleCase& active : r.cases) {
            FakeWidgets w;
            w.on = {active.button};
            OptionRules().apply(w, r.control, true);
            for (const RuleCase& c : r.cases)
                for (const std::string& id : c.widgets) {
                    // The expectation comes from the active button's list alone, so a widget that
                    // an inactive button shares with it must stay sensitive whatever the order of
                    // the cases.
                    const bool listed = std::count(active.widgets.begin(), active.widgets.end(), id) > 0;
                    EXPECT_EQ(w.sensitive(id), listed) << active.button << " -> " << id;
                }
        }
    }
}

TEST(OptionRules, CrossReferencePositionsAndBothTables)
{
    struct Row {
        const char* button;
        bool internote, colXrefs;
    };
    // Blend frees neither group, centre frees both, and below frees the space between notes but
    // not the cross-reference column's frame, label and width.
    for (const Row& row :
         {Row{"r_xrpos_blend", false, false}, Row{"r_xrpos_centre", true, true}, Row{"r_xrpos_below", true, false}}) {
        FakeWidgets w;
        w.on = {row.button};
        OptionRules().apply(w, "r_xrpos", true);
        EXPECT_EQ(w.sensitive("l_internote"), row.internote) << row.button;
        EXPECT_EQ(w.sensitive("s_internote"), row.internote) << row.button;
        for (const char* id : {"fr_colXrefs", "l_xrColWid", "s_centreColWidth"})
            EXPECT_EQ(w.sensitive(id), row.colXrefs) << row.button << " " << id;
    }
    // Rows in both tables govern different widgets.
    FakeWidgets w;
    // A single apply works through both tables: switching c_doublecolumn on frees its column group
    // and greys fcb_colXRside in the same call.
    OptionRules().apply(w, "c_doublecolumn", true);
    EXPECT_TRUE(w.sensitive("gr_doubleColumn"));
    EXPECT_TRUE(w.sensitive("r_fnpos_column"));
    EXPECT_FALSE(w.sensitive("fcb_colXRside"));
    OptionRules().apply(w, "c_inclSpine", true);
    EXPECT_TRUE(w.sensitive("gr_spine"));
    EXPECT_FALSE(w.sensitive("c_coverCropMarks"));
}

TEST(OptionRules, MissingWidgetsAndFocus)
{
    FakeWidgets w;
    w.missing = {"r_decorator_ayah", "btn_selectVerseDecorator"};
    w.on = {"r_decorator_file"};
    OptionRules().apply(w, "r_decorator", true);
    // Looks for an entry instead of calling sensitive(), which would also be true for an id never
    // set. The absent widget must be skipped while the rest of the row is still worked out.
    EXPECT_FALSE(w.sens.count("btn_selectVerseDecorator"));
    EXPECT_TRUE(w.sensitive("s_verseDecoratorScale"));
    EXPECT_FALSE(w.sensitive("c_decorator_endayah"));

    // The fourth argument asks for the focus to move, and it goes to a dependent of the control,
    // not to the control itself.
    OptionRules().apply(w, "c_includeFootnotes", true, true);
    EXPECT_EQ(w.focused, "c_fneachnewline");
    // Cleared so that the unknown control below can be seen to leave the focus alone.
    w.focused.clear();
    OptionRules().apply(w, "c_noSuchControl", true, true);
    EXPECT_TRUE(w.focused.empty());
}

TEST(OptionRules, LockedOverlayWins)
{
    // Keys and values carry no "r_" prefix: locking "r_fnpos" is expanded through this map to
    // r_fnpos_normal, r_fnpos_column and r_fnpos_endnote, and the group's own name is not
    // recorded.
    const std::map<std::string, std::set<std::string>> radios = {{"fnpos", {"normal", "column", "endnote"}}};
    FakeWidgets w;
    OptionRules rules;
    rules.paintLock(w, "c_fnautocallers", true, false, radios);
    rules.paintLock(w, "r_fnpos", true, false, radios);
    rules.paintLock(w, "t_fncallers", true, true, radios); // editable override
    rules.paintLock(w, "txbf_colophon", true, true, radios);
    rules.paintLock(w, "c_other", false, false, radios); // neither: nothing
    EXPECT_EQ(rules.locked(),
              (std::set<std::string>{"c_fnautocallers", "r_fnpos_column", "r_fnpos_endnote", "r_fnpos_normal"}));
    EXPECT_EQ(rules.painted(), (std::set<std::string>{"t_fncallers", "txbf_colophon"}));
    // txbf_colophon is recorded as painted but gets no highlight, so the painted set can be larger
    // than the set of highlighted widgets.
    EXPECT_EQ(w.highlighted, std::set<std::string>{"t_fncallers"});
    EXPECT_TRUE(w.sensitive("t_fncallers"));
    EXPECT_TRUE(w.sensitive("c_other"));

    // Switching the control on leaves the locked widgets insensitive.
    rules.apply(w, "c_includeFootnotes", true);
    EXPECT_FALSE(w.sensitive("c_fnautocallers"));
    EXPECT_FALSE(w.sensitive("r_fnpos_column"));
    EXPECT_TRUE(w.sensitive("c_fneachnewline"));

    // An insensitive widget is not remembered as locked.
    FakeWidgets w2;
    w2.sens["c_x"] = false;
    OptionRules r2;
    // Unlocking makes the remembered widgets sensitive, so remembering this one would later free a
    // widget that the lock had not greyed.
    r2.paintLock(w2, "c_x", true, false, radios);
    EXPECT_TRUE(r2.locked().empty());

    // A load that clears values: unlocked, then the rules decide.
    rules.unpaintUnlock(w);
    EXPECT_TRUE(rules.locked().empty());
    EXPECT_TRUE(rules.painted().empty());
    EXPECT_TRUE(w.highlighted.empty());
    // Unlocking frees the widget although c_includeFootnotes is off in this registry. The check
    // rows therefore have to be applied afterwards to bring sensitivity back in line with the
    // controls.
    EXPECT_TRUE(w.sensitive("c_fnautocallers"));
    w.on = {"c_noGrid"};
    rules.applyAllCheckRows(w);
    EXPECT_FALSE(w.sensitive("c_fnautocallers")); // footnotes are off
    EXPECT_TRUE(w.sensitive("c_variableLineSpacing"));
    EXPECT_TRUE(w.sensitive("ecb_pagesize")); // layout not locked
    // Assigning the whole set also turns c_noGrid off, so two controls change between the two
    // passes.
    w.on = {"c_lockUI4Layout"};
    rules.applyAllCheckRows(w);
    EXPECT_FALSE(w.sensitive("c_variableLineSpacing"));
    EXPECT_FALSE(w.sensitive("ecb_pagesize"));
    EXPECT_FALSE(w.sensitive("c_doublecolumn"));
}

TEST(TabLabels, Markup)
{
    std::set<std::string> on;
    std::map<std::string, std::string> text = {{"fcb_pagesPerSpread", "1"}};
    std::set<std::string> visible;
    TabState st;
    // The callbacks capture the containers by reference, so each step below changes only the data
    // and asks for the markup again.
    st.on = [&](const std::string& id) { return on.count(id) > 0; };
    st.text = [&](const std::string& id) { return text[id]; };
    st.visible = [&](const std::string& id) { return visible.count(id) > 0; };
    auto markup = [&](const std::string& label) {
        for (const TabLabel& l : tabLabels())
            if (l.label == label)
                return tabMarkup(l, st);
        // No label's markup is expected to be "?", so a label absent from the table fails its
        // comparison.
        return std::string("?");
    };
    const std::string blue = "<span color=\"#0000CD\">";
    EXPECT_EQ(tabLabels().size(), 10u);
    EXPECT_EQ(markup("lb_Peripherals"), "Peripherals");
    on = {"c_inclBackMatter"};
    EXPECT_EQ(markup("lb_Peripherals"), blue + "Peripherals</span>");
    EXPECT_EQ(markup("lb_Finishing"), "Finishing");
    // One page per spread left the tab plain; four colour it, so this label depends on a text
    // value and not on a switch.
    text["fcb_pagesPerSpread"] = "4";
    EXPECT_EQ(markup("lb_Finishing"), blue + "Finishing</span>");
    on = {"c_colorfonts", "c_useXrefList"};
    EXPECT_EQ(markup("lb_Font"), blue + "Fonts</span>+Scripts");
    EXPECT_EQ(markup("lb_NotesRefs"), "Notes+" + blue + "Refs</span>");
    EXPECT_EQ(markup("lb_xrefs"), blue + "Cross-References</span>");
    // Neither frame visible: both words, each coloured by its own switch.
    on = {"c_useOrnaments"};
    EXPECT_EQ(markup("lb_TabsBorders"), "Tabs+" + blue + "Borders</span>");
    visible = {"fr_tabs"};
    // With one frame visible only its word is left. c_useOrnaments is still on, but it colours
    // Borders and not Tabs.
    EXPECT_EQ(markup("lb_TabsBorders"), "Tabs");
    visible = {"fr_tabs", "fr_borders"};
    on = {"c_thumbtabs"};
    EXPECT_EQ(markup("lb_TabsBorders"), blue + "Tabs</span>+Borders");
    st.translate = [](const std::string& s) { return s == "Cover" ? std::string("Couverture & co") : s; };
    // Escaping comes after translation, because a bare ampersand in the translated text would be
    // invalid in Pango markup.
    EXPECT_EQ(markup("lb_Cover"), "Couverture &amp; co");
}

// The first argument is the position just chosen and the second the other notes' current one;
// nullopt means no move. Normal and column are mirrored, while centre pulls normal footnotes to
// the column and asks for nothing when they are already there.
TEST(DependentOptions, NotePositions)
{
    EXPECT_EQ(xrposForFnpos("column", "normal"), "column");
    EXPECT_EQ(xrposForFnpos("normal", "column"), "normal");
    EXPECT_EQ(xrposForFnpos("endnote", "normal"), std::nullopt);
    EXPECT_EQ(xrposForFnpos("column", "centre"), std::nullopt);
    EXPECT_EQ(fnposForXrpos("column", "normal"), "column");
    EXPECT_EQ(fnposForXrpos("normal", "column"), "normal");
    EXPECT_EQ(fnposForXrpos("centre", "normal"), "column");
    EXPECT_EQ(fnposForXrpos("centre", "column"), std::nullopt);
    EXPECT_EQ(fnposForXrpos("blend", "endnote"), std::nullopt);
}

TEST(DependentOptions, CallersScriptsIndentToc)
{
    // No project callers: always the built-in list; else the two alternate.
    EXPECT_EQ(nextCallers("", "", kBuiltinFnCallers), kBuiltinFnCallers);
    // A project list of nothing but spaces counts as no list.
    EXPECT_EQ(nextCallers(kBuiltinFnCallers, "  ", kBuiltinFnCallers), kBuiltinFnCallers);
    // The project's callers are split at spaces and joined with commas, and that joined form is
    // what the next call compares with to switch back.
    EXPECT_EQ(nextCallers(kBuiltinFnCallers, "* + x", kBuiltinFnCallers), "*,+,x");
    EXPECT_EQ(nextCallers("*,+,x", "* + x", kBuiltinFnCallers), kBuiltinFnCallers);
    EXPECT_EQ(std::string(kBuiltinXrCallers), "†,‡,§,∥,#");

    EXPECT_EQ(cjkLocale("Hang"), "zh");
    EXPECT_EQ(cjkLocale("Jamo"), "ja");
    EXPECT_EQ(cjkLocale("Kore"), "ko");
    EXPECT_EQ(cjkLocale("Latn"), std::nullopt);

    // Halving and doubling undo each other, so going to two columns and back returns 1 to 0.5 to
    // 1.
    EXPECT_DOUBLE_EQ(indentForColumns(1, true), 0.5);
    EXPECT_DOUBLE_EQ(indentForColumns(0.5, false), 1);

    EXPECT_EQ(differentColLayoutLabel(true, nullptr), "Use One Column\nLayout for These Books:");
    EXPECT_EQ(differentColLayoutLabel(false, nullptr), "Use Two Column\nLayout for These Books:");

    TocRule t = tocRule(false, false, false, true, true);
    EXPECT_TRUE(t.setToc1);
    EXPECT_EQ(t.thumbText, "zthumbtab");
    // Compares an optional with a bool, so an unset value would fail here: false and nullopt are
    // different answers.
    EXPECT_EQ(t.thumbButtonsSensitive, false);
    // Only the third argument differs from the call above, and it alone stops the first contents
    // entry and the thumb text from being set and makes the buttons sensitive.
    t = tocRule(false, false, true, true, true);
    EXPECT_FALSE(t.setToc1);
    EXPECT_EQ(t.thumbText, std::nullopt);
    EXPECT_EQ(t.thumbButtonsSensitive, true);
    t = tocRule(true, false, false, false, true);
    EXPECT_EQ(t.thumbButtonsSensitive, true);
    t = tocRule(true, false, false, true, false);
    EXPECT_EQ(t.thumbButtonsSensitive, std::nullopt);

    // The underscore after the prefix is dropped too, giving "v" and not "_v"; a bar inside the
    // marker is kept, and a bare prefix gives an empty marker.
    EXPECT_EQ(styleLinkMarker("lb_style__v"), "v");
    EXPECT_EQ(styleLinkMarker("lb_style_x-credit|fig"), "x-credit|fig");
    EXPECT_EQ(styleLinkMarker("lb_style_"), "");
}
