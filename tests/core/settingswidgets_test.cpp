#include "core/settingswidgets.h"

#include "core/miniwidget.h"
#include "core/modelmap.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/book/scriptsnippet.h"
#include "services/ini.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using qs::SettingsWidgets;
using qs::Value;

namespace {

// The widget kind a prefix asks for.
bool classFits(const std::string& id, const std::string& cls)
{
    auto pre = [&](const char* p) { return inkstave::startsWith(id, p); };
    if (pre("c_"))
        return cls == "GtkCheckButton";
    if (pre("s_"))
        return cls == "GtkSpinButton" || cls == "GtkScale";
    if (pre("t_"))
        return cls == "GtkEntry";
    if (pre("ecb_"))
        return cls == "GtkComboBox" || cls == "GtkComboBoxText";
    if (pre("fcb_"))
        return cls == "GtkComboBox";
    if (pre("col_"))
        return cls == "GtkColorButton";
    if (pre("btn_") || pre("bl_"))
        return cls == "GtkButton";
    if (pre("l_"))
        return cls == "GtkLabel";
    if (pre("txbf_"))
        return cls == "GtkTextBuffer";
    if (pre("r_"))
        return cls == "radio";
    return false;
}

// The numbers of a text (each blank-separated word that reads as one), or the
// text itself when none does: "0.8 0.8 0.8" and "0.80 0.80 0.80" agree.
std::vector<std::string> numbersOf(const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& w : inkstave::split(text, " "))
        if (auto n = qs::parseNumber(w))
            out.push_back(qs::reprDouble(*n));
        else
            out.push_back(w);
    return out;
}

} // namespace

TEST(SettingsWidgets, EveryVocabularyWidgetHasARowOfItsKind)
{
    const SettingsWidgets& t = SettingsWidgets::instance();
    for (const qs::ModelInfo& row : qs::ModelMap::instance()) {
        if (!row.widget)
            continue;
        const std::string& id = *row.widget;
        if (inkstave::startsWith(id, "_") || inkstave::startsWith(id, "+") || inkstave::endsWith(id, "_"))
            continue;
        const qs::SettingsWidget* w = t.find(id);
        if (!w && inkstave::startsWith(id, "r_")) {
            // A button of a group: the group holds its value.
            const auto us = id.rfind('_');
            w = t.find(id.substr(0, us));
            ASSERT_TRUE(w && w->isRadio()) << id;
            const std::string value = id.substr(us + 1);
            EXPECT_TRUE(std::any_of(w->choices.begin(), w->choices.end(), [&](auto& c) { return c.value == value; }))
                << id;
            continue;
        }
        ASSERT_NE(w, nullptr) << id << " (" << row.key() << ") has no row in ui/settings.tsv";
        EXPECT_TRUE(classFits(id, w->klass)) << id << " is a " << w->klass;
    }
}

// A print without the window and the window start from the same values: a
// conversion's own default for a missing value is what the table's default
// converts to.
// Every widget is labelled in words a typesetter reads, not with its id run
// together ("Chapfrom", "Noinkinmargin"), and no two widgets of one page share
// a label.
TEST(SettingsWidgets, LabelsAreWordsNotIds)
{
    // Names that are one plain word already.
    const std::set<std::string> words = {"book",      "copyright", "colophon", "diglot", "interlinear", "justify",
                                         "hyphenate", "sidebars",  "script",   "layout", "thumbtabs"};
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const qs::SettingsWidget& w : SettingsWidgets::instance().rows()) {
        const std::string bare = inkstave::asciiLower(w.id.substr(w.id.find('_') + 1));
        EXPECT_FALSE(w.label.empty()) << w.id;
        if (!words.count(bare)) {
            EXPECT_NE(inkstave::asciiLower(w.label), bare) << w.id << " is labelled \"" << w.label << "\"";
        }
        const auto [at, fresh] = seen.emplace(std::make_pair(w.page, w.label), w.id);
        EXPECT_TRUE(fresh || w.klass != qs::SettingsWidgets::instance().find(at->second)->klass)
            << w.id << " and " << at->second << " are both \"" << w.label << "\"";
    }
}

TEST(SettingsWidgets, DefaultsAgreeWithTheConversionsOwnDefaults)
{
    const SettingsWidgets& t = SettingsWidgets::instance();
    int checked = 0;
    for (const qs::ModelInfo& row : qs::ModelMap::instance()) {
        if (!row.widget)
            continue;
        const Value dflt = t.defaultOf(*row.widget);
        if (dflt.absent())
            continue;
        Value whenMissing, whenDefault;
        try {
            whenMissing = row.convert(nullptr, Value());
            whenDefault = row.convert(nullptr, dflt);
        } catch (const std::exception&) {
            continue; // conversions that need a view or the TeX model
        }
        if (!whenMissing.isSet() || whenMissing.text() == "None")
            continue;
        // The one widget the vocabulary reads with two unset forms: divisions
        // 10, yet an advance of 1/4; the table follows the divisions.
        if (row.key() == "grid/xyadvance")
            continue;
        // The output format: the window shows "Screen", which every reader
        // of the format takes a missing one for; the one conversion that
        // tells them apart gives a value no page reads.
        if (row.key() == "transparency_")
            continue;
        // The grid: the window's grid starts in centimetres, five lines a
        // unit, red and blue, as its "Defaults" button sets it; the
        // vocabulary's fallbacks for a view without the table stay the
        // graph paper's grey and ten lines.
        if (row.key() == "grid/divisions" || row.key() == "majorcolor_" || row.key() == "minorcolor_")
            continue;
        // Check boxes that a new configuration turns on (verse and chapter
        // numbers, two columns, justified text, notes): a view without the
        // table reads them missing as off, as a configuration that says so.
        static const std::set<std::string> onByDefault{"c_verseNumbers", "c_chapterNumber",    "c_doublecolumn",
                                                       "c_justify",      "c_includeFootnotes", "c_includeXrefs"};
        if (onByDefault.count(*row.widget))
            continue;
        // The running heads' reference: the conversions turn a missing value
        // into a head without book and chapter, or verses, with a period;
        // the table shows all three with the project's own separator, the
        // heads the sample has always printed.
        if (row.key() == "header/ifshowbook" || row.key() == "header/ifshowchapter" ||
            row.key() == "header/ifshowverse" || row.key() == "header/chvseparator")
            continue;
        ++checked;
        EXPECT_EQ(numbersOf(whenMissing.text()), numbersOf(whenDefault.text()))
            << row.key() << " (" << *row.widget << " = " << dflt.text() << "): " << whenMissing.text() << " / "
            << whenDefault.text();
    }
    EXPECT_GT(checked, 20);
}

TEST(SettingsWidgets, AViewWithoutConfigurationAnswersTheTableDefaults)
{
    qs::ViewModel v(nullptr, nullptr, "/m");
    EXPECT_EQ(v.get("s_fontsize"), Value("12"));
    EXPECT_EQ(v.getNumber("s_margins"), 12);
    EXPECT_EQ(v.get("c_sectionHeads"), Value(true));
    EXPECT_EQ(v.get("c_includeFootnotes"), Value(true));
    EXPECT_EQ(v.get("c_verseNumbers"), Value(true));
    EXPECT_EQ(v.get("c_hyphenate"), Value(false));
    EXPECT_EQ(v.get("r_book"), Value("single"));
    EXPECT_EQ(v.get("r_book_multiple"), Value(false));
    EXPECT_EQ(v.get("ecb_hdrleft"), Value("-empty-"));
    EXPECT_TRUE(v.get("t_configNotes").absent());           // no default: absent as before
    EXPECT_EQ(v.get("s_fontsize", Value("9")), Value("9")); // the caller's own default stands
    EXPECT_FALSE(v.has("s_fontsize"));
    v.set("s_fontsize", Value(10));
    EXPECT_EQ(v.get("s_fontsize"), Value("10"));
}

TEST(SettingsWidgets, RefusesRowsThatDoNotRead)
{
    const std::string head = "";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c_x\tGtkSwitch\tFalse\t\t\t\tBasic\tX\t", "unknown class"},
        {"s_x\tGtkSpinButton\t20\t0..10/1\t0\t\tBasic\tX\t", "outside"},
        {"s_x\tGtkSpinButton\t5\t\t0\t\tBasic\tX\t", "no range"},
        {"c_x\tGtkCheckButton\tyes\t\t\t\tBasic\tX\t", "True or False"},
        {"r_x\tradio\ta\t\t\ta_b:A|c:C\tBasic\tX\t", "holds '_'"},
        {"r_x\tradio\tz\t\t\ta:A|c:C\tBasic\tX\t", "not among"},
        {"t_x\tGtkEntry\t\t\t\t\t\tX\t", "no page"},
        {"t_x\tGtkEntry\t\t\t\t\tBasic\tX\tclicked", "signal:handler"},
        {"t_x\tGtkEntry\t\t\t\t\tBasic\tX\t\nt_x\tGtkEntry\t\t\t\t\tBasic\tX\t", "twice"},
        {"t_x\tGtkEntry\t\t\t\t\tBasic\tX\t\tlb_x", "label id"},
        {"c_x\tGtkCheckButton\tFalse\t\t\t\tBasic\tX\t\tl_x", "label id"},
    };
    for (const auto& [text, why] : cases) {
        try {
            SettingsWidgets::parse(text, "t.tsv");
            ADD_FAILURE() << "read: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("t.tsv:"), std::string::npos) << e.what();
        }
    }
    const auto t = SettingsWidgets::parse("s_a\tGtkScale\t0.5\t0..1/0.05\t2\t\tCover\tA\tvalue-changed:onX\n"
                                          "r_g\tradio\tb\t\t\ta:First|b:Second\tBasic\tG\t\tl_g",
                                          "t.tsv");
    const qs::SettingsWidget* a = t.find("s_a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->upper, 1);
    EXPECT_EQ(a->step, 0.05);
    EXPECT_EQ(a->digits, 2);
    EXPECT_EQ(a->signal, "value-changed");
    EXPECT_EQ(a->handler, "onX");
    EXPECT_EQ(a->labelId, "");
    EXPECT_EQ(t.find("r_g")->labelId, "l_g");
    EXPECT_EQ(t.defaultOf("r_g_b"), Value(true));
    EXPECT_EQ(t.defaultOf("r_g_a"), Value(false));
    EXPECT_EQ(t.pages(), (std::vector<std::string>{"Cover", "Basic"}));
}

TEST(MiniWidget, ReadsAndWritesThroughTheViewWithoutADisplay)
{
    qs::ViewModel v(nullptr, nullptr, "/m");
    std::ostringstream out;
    v.out = &out;
    const qs::MiniList list =
        qs::miniListOf({{"c_scrindicSyllable", "Syllables", ""}, {"c_scrcjkgrid", "Grid", "tip"}});
    ASSERT_EQ(list.size(), 2u);
    auto w = std::get<std::shared_ptr<qs::MiniWidget>>(list[1].v);
    EXPECT_EQ(w->kind(), "check");
    EXPECT_EQ(w->tip, std::optional<std::string>("tip"));
    EXPECT_EQ(w->widget, nullptr);
    w->set_model_val(v, Value(true));
    EXPECT_EQ(w->get_model_val(v), Value(true));
    EXPECT_EQ(v.get("c_scrcjkgrid"), Value(true));
}
