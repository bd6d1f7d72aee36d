// What the window computes without a display: the pass over the interface
// description, the description generator, the progress, stretch signs and
// folder links, the error queue and the fixed lists.
#include "core/settingswidgets.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gladegen.h"
#include "mainwindow/frame/gladeprepass.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/frame/windowservices.h"
#include "services/base/datadir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

using namespace qs::window;

namespace {

// Wraps the body in an interface root, so a test writes only the objects it is about. The options
// are fixed: the data folder is /data and the translator knows one word, Hello, which becomes
// Bonjour, while other texts come back unchanged. vocab goes in as the vocabulary buttons and is
// empty unless a test gives it.
GladeIndex prepass(const std::string& body, std::set<std::string> vocab = {})
{
    GladePrepassOptions o;
    o.datadir = "/data";
    o.vocabularyButtons = std::move(vocab);
    o.translate = [](const std::string& s) { return s == "Hello" ? std::string("Bonjour") : s; };
    return gladePrepass("<interface>" + body + "</interface>", o);
}

} // namespace

// One description with an object for each rule of the index. What the pass leaves out is checked
// beside what it takes in, since a label's text or a nameless object's tooltip would otherwise
// turn up as a key.
TEST(GladePrepass, IndexesNamesTooltipsAndLabels)
{
    const auto idx =
        prepass(R"(<object class="GtkButton" id="btn_a"><property name="label" translatable="yes">Hello</property>
<property name="tooltip-text">Shared text</property></object>
<object class="GtkCheckButton" id="c_b"><property name="name">Shared Text</property></object>
<object class="GtkLabel" id="l_c"><property name="label">Label text</property></object>
<object class="GtkLabel" id="lb_d"><property name="name">Link</property></object>
<object class="GtkImage" id="img_e"><property name="pixbuf">images/x.png</property></object>
<object class="GtkBox"><property name="tooltip-text">Orphan</property></object>)");
    // The key is the text after translation, then lower-cased: Hello becomes Bonjour, filed as
    // "bonjour". A lookup by the untranslated word is not what the index promises.
    EXPECT_EQ(idx.finddata.at("bonjour"), std::make_pair(std::string("btn_a"), 4));
    // The later of two equal texts wins (lower-cased).
    EXPECT_EQ(idx.finddata.at("shared text"), std::make_pair(std::string("c_b"), 4));
    // The display name keeps its capitals here, while the same text serves as a key in finddata
    // only in lower case.
    EXPECT_EQ(idx.widgetnames.at("c_b"), "Shared Text");
    // The label property counts for the button btn_a but not for a GtkLabel.
    EXPECT_FALSE(idx.finddata.count("label text"));
    EXPECT_FALSE(idx.widgetnames.count("lb_d"));
    EXPECT_FALSE(idx.finddata.count("orphan")); // after an object without id there is no current id
    // The pass also rewrites the XML: the translated text stands in it and the translatable
    // attribute is gone.
    EXPECT_NE(idx.xml.find(">Bonjour<"), std::string::npos);
    EXPECT_EQ(idx.xml.find("translatable"), std::string::npos);
    // A relative picture path is put under the data folder, so images/x.png becomes
    // /data/images/x.png.
    EXPECT_NE(idx.xml.find(">/data/images/x.png<"), std::string::npos);
    // The ids are listed in document order, those with no search text too; the box without an id
    // adds nothing.
    EXPECT_EQ(idx.allControls, (std::vector<std::string>{"btn_a", "c_b", "l_c", "lb_d", "img_e"}));
}

TEST(GladePrepass, CollectsRadiosButtonsHandlersAndSourceViews)
{
    const auto idx = prepass(R"(<object class="GtkRadioButton" id="r_book_single"/>
<object class="GtkRadioButton" id="r_book_multiple"><signal name="toggled" handler="onX"/></object>
<object class="GtkRadioButton" id="r_alone"/>
<object class="GtkButton" id="btn_selectFrontPDFs"/><object class="GtkButton" id="btn_other"/>
<object class="GtkTextBuffer" id="txbf_colophon"/><object class="GtkTextView" id="textv_colophon"/>
<object class="GtkTextBuffer" id="txbf_other"/>)",
                             {"btn_selectFrontPDFs"});
    // A radio's id holds its group and its value: r_book_single gives the value "single" in the
    // group "book". r_alone has no third part, so it makes no group.
    EXPECT_EQ(idx.radios.at("book"), (std::set<std::string>{"single", "multiple"}));
    EXPECT_FALSE(idx.radios.count("alone"));
    // A button named in the vocabulary set is kept out of btnControls; the other button stays.
    EXPECT_EQ(idx.btnControls, (std::set<std::string>{"btn_other"}));
    EXPECT_EQ(idx.handlers, (std::vector<std::string>{"onX"}));
    // The class is changed by id, for the buffer and its view alike: the colophon's two become
    // source classes, and txbf_other keeps the class it was written with.
    EXPECT_NE(idx.xml.find(R"(class="GtkSourceBuffer" id="txbf_colophon")"), std::string::npos);
    EXPECT_NE(idx.xml.find(R"(class="GtkSourceView" id="textv_colophon")"), std::string::npos);
    EXPECT_NE(idx.xml.find(R"(class="GtkTextBuffer" id="txbf_other")"), std::string::npos);
}

TEST(GladePrepass, RefusesBrokenXmlAndEntities)
{
    EXPECT_THROW(prepass("<object"), std::runtime_error);
    GladePrepassOptions o;
    // This XML is well formed, with its entity declared, so a parser's syntax check alone would
    // let it through; the pass has to refuse it all the same.
    EXPECT_THROW(gladePrepass("<!DOCTYPE i [<!ENTITY a \"b\">]><interface>&a;</interface>", o), std::runtime_error);
}

TEST(GladeGen, FillsEveryPageAndRefusesStrayOnes)
{
    // One row for each kind of widget. A row has nine fields parted by tabs, and an empty one
    // still needs its tab: a tab too few would shift the page and label into the wrong fields.
    const auto table =
        qs::SettingsWidgets::parse("c_a\tGtkCheckButton\tTrue\t\t\t\tOne\tA\t\n"
                                   "s_b\tGtkSpinButton\t2.5\t0..10/0.5\t1\t\tOne\tB\tvalue-changed:onNumTabsChanged\n"
                                   "r_g\tradio\tb\t\t\ta:First|b:Second\tTwo\tG\t\n"
                                   "fcb_c\tGtkComboBox\tx\t\t\tx:Ex|y:Why\tTwo\tC\t\n"
                                   "t_invisibleKey\tGtkEntry\t\t\t\t\tOne\tSecret\t\n",
                                   "t.tsv");
    // The frame has one marker for the shared objects and one for each page the table uses, One
    // and Two.
    const std::string frame = "<interface><!--@objects@--><a><!--@settings:One@--></a><b><!--@settings:Two@--></b>"
                              "</interface>";
    const std::string out = generateGlade(frame, table);
    EXPECT_NE(out.find(R"(<object class="GtkCheckButton" id="c_a">)"), std::string::npos);
    EXPECT_NE(out.find(R"(<property name="active">True</property>)"), std::string::npos);
    // The spin button's adjustment is an object of its own, its id made from the row's: s_b gives
    // adj_b.
    EXPECT_NE(out.find(R"(<object class="GtkAdjustment" id="adj_b">)"), std::string::npos);
    EXPECT_NE(out.find(R"(handler="onNumTabsChanged")"), std::string::npos);
    // A radio row becomes one button for each choice, with the choice's key added to the id: r_g
    // with a and b gives r_g_a and r_g_b. The second names the first as its group, which is what
    // makes GTK treat them as alternatives.
    EXPECT_NE(out.find(R"(id="r_g_b")"), std::string::npos);
    EXPECT_NE(out.find(R"(<property name="group">r_g_a</property>)"), std::string::npos);
    EXPECT_NE(out.find(R"(<property name="active_id">x</property>)"), std::string::npos);
    EXPECT_EQ(out.find("@settings"), std::string::npos);
    // Each widget carries its label as the display name the search shows.
    EXPECT_NE(out.find(R"(<property name="name" translatable="yes">B</property>)"), std::string::npos);
    // A radio button's display name joins the row's label and the choice's text, here G and
    // Second, so that the buttons of one row can be told apart.
    EXPECT_NE(out.find(R"(<property name="name" translatable="yes">G: Second</property>)"), std::string::npos);
    // A field the user never sees is on no page: hidden, masked, not editable.
    EXPECT_NE(out.find(R"(<object class="GtkEntry" id="t_invisibleKey"><property name="visible">False</property>)"),
              std::string::npos);
    EXPECT_NE(out.find(R"(<property name="editable">False</property><property name="visibility">False</property>)"),
              std::string::npos);
    EXPECT_EQ(out.find("Secret"), std::string::npos);
    // The frame lacks a marker for page Two, whose rows would have nowhere to go.
    EXPECT_THROW(generateGlade("<interface><!--@objects@--><!--@settings:One@--></interface>", table),
                 std::runtime_error);
    // The opposite case: a marker for page Three, which no row of the table names.
    EXPECT_THROW(generateGlade(frame + "<!--@settings:Three@-->", table), std::runtime_error);
}

// A group takes the place of the first of its rows on the page and holds its
// members' rows in the order the group gives, a group inside a group too; a
// group with no row of the table stands below the page's rows.
TEST(GladeGen, GroupsHoldTheirMembersWhereTheFirstStood)
{
    const auto table = qs::SettingsWidgets::parse("c_a\tGtkCheckButton\tTrue\t\t\t\tOne\tA\t\n"
                                                  "s_b\tGtkSpinButton\t2\t0..10/1\t0\t\tOne\tB\t\n"
                                                  "c_c\tGtkCheckButton\tTrue\t\t\t\tOne\tC\t\n"
                                                  "s_d\tGtkSpinButton\t2\t0..10/1\t0\t\tOne\tD\t\n"
                                                  "c_e\tGtkCheckButton\tTrue\t\t\t\tOne\tE\t\n"
                                                  "c_f\tGtkCheckButton\tTrue\t\t\t\tTwo\tF\t\n",
                                                  "t.tsv");
    const std::string frame = "<interface><!--@objects@--><!--@settings:One@--><!--@settings:Two@--></interface>";
    // The line starting with # does not count as a group, hence three groups below. fr_x names
    // gr_y before gr_y's own row, so a member may be defined later, and it lists c_e before c_a,
    // against the table's order, to show that the group's order wins.
    const auto groups = parseSettingsGroups("# id\tpage\tlabel\tmembers\n"
                                            "fr_x\tOne\tFrame X\tc_e gr_y c_a\n"
                                            "gr_y\tOne\t\ts_d\n"
                                            "bx_z\tOne\tBox Z\t@bx_elsewhere\n",
                                            "g.tsv");
    ASSERT_EQ(groups.size(), 3u);
    // A member written with @ goes to the adopted list with the @ taken off.
    EXPECT_EQ(groups[2].adopted, std::vector<std::string>{"bx_elsewhere"});
    const std::string out = generateGlade(frame, table, groups);
    // Gives the place of an id in the output. The quotes are part of the search, so fr_x is not
    // found inside gr_settings_fr_x. A missing id is reported by name here, because npos, being
    // the largest value, could let a comparison pass.
    auto at = [&](const std::string& id) {
        const auto p = out.find("id=\"" + id + "\"");
        EXPECT_NE(p, std::string::npos) << id;
        return p;
    };
    // fr_x stands where c_a stood, before s_b; in it c_e, then gr_y with s_d,
    // then c_a; c_c after it, the memberless box last.
    EXPECT_LT(at("fr_x"), at("gr_settings_fr_x"));
    EXPECT_LT(at("gr_settings_fr_x"), at("c_e"));
    EXPECT_LT(at("c_e"), at("gr_y"));
    EXPECT_LT(at("gr_y"), at("s_d"));
    EXPECT_LT(at("s_d"), at("c_a"));
    EXPECT_LT(at("c_a"), at("s_b"));
    EXPECT_LT(at("s_b"), at("c_c"));
    EXPECT_LT(at("c_c"), at("bx_z"));
    // Page One ends before page Two begins, so the box without rows still belongs to its own page.
    EXPECT_LT(at("bx_z"), at("c_f"));
    EXPECT_NE(out.find(R"(<property name="label" translatable="yes">Frame X</property>)"), std::string::npos);
    EXPECT_EQ(out.find("@settings"), std::string::npos);

    // Tells whether the rows are turned down, be it by the parser or by the generator. Only a
    // runtime_error counts; another exception would escape and fail the test.
    auto refused = [&](const std::string& rows) {
        try {
            generateGlade(frame, table, parseSettingsGroups(rows, "g.tsv"));
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refused("fr_x\tOne\tX\tc_f\n")) << "a row of another page";
    EXPECT_TRUE(refused("fr_x\tOne\tX\tc_nothing\n"));
    EXPECT_TRUE(refused("fr_x\tOne\tX\tc_a\ngr_y\tOne\t\tc_a\n")) << "in two groups";
    EXPECT_TRUE(refused("gr_x\tOne\t\tgr_y\ngr_y\tOne\t\tgr_x\n")) << "a ring";
    EXPECT_TRUE(refused("fr_x\tNone\tX\t\n")) << "a page without rows";
    // The counter-check: the same helper accepts a sound group, so the refusals above come from
    // their rows and not from the frame or the table.
    EXPECT_FALSE(refused("fr_x\tOne\tX\tc_a\n"));
    // These three are refused by the parser alone, without the table: an id that begins like a
    // setting's, an id given twice, and a row that stops before the members field.
    EXPECT_THROW(parseSettingsGroups("c_x\tOne\tX\tc_a\n", "g.tsv"), std::runtime_error);
    EXPECT_THROW(parseSettingsGroups("fr_x\tOne\tX\tc_a\nfr_x\tOne\tX\tc_c\n", "g.tsv"), std::runtime_error);
    EXPECT_THROW(parseSettingsGroups("fr_x\tOne\tX\n", "g.tsv"), std::runtime_error);
}

// A group's members that are no settings: a rule_ or line_ member is a
// separator and a member given a text a line of that text, each where the
// group names it; a group led by them stands where its first row stood; a
// text for no member, or a member that is neither, is refused.
TEST(GladeGen, GroupsHoldRulesAndLinesOfText)
{
    const auto table = qs::SettingsWidgets::parse("c_a\tGtkCheckButton\tTrue\t\t\t\tOne\tA\t\n"
                                                  "c_b\tGtkCheckButton\tTrue\t\t\t\tOne\tB\t\n",
                                                  "t.tsv");
    const std::string frame = "<interface><!--@objects@--><!--@settings:One@--></interface>";
    // The optional fifth field gives a member its text as id:text. Only l_head has one; rule_mid
    // and line_low are known by their prefixes.
    const auto groups =
        parseSettingsGroups("fr_x\tOne\tX\tl_head c_b rule_mid line_low\tl_head:Heading & more\n", "g.tsv");
    ASSERT_EQ(groups.size(), 1u);
    // The parsed group holds the text as typed. The ampersand is escaped when the XML is written,
    // as the check for &amp; below shows.
    EXPECT_EQ(groups[0].texts.at("l_head"), "Heading & more");
    const std::string out = generateGlade(frame, table, groups);
    auto at = [&](const std::string& id) {
        const auto p = out.find("id=\"" + id + "\"");
        EXPECT_NE(p, std::string::npos) << id;
        return p;
    };
    EXPECT_LT(at("c_a"), at("fr_x"));
    EXPECT_LT(at("fr_x"), at("l_head"));
    EXPECT_LT(at("l_head"), at("c_b"));
    EXPECT_LT(at("c_b"), at("rule_mid"));
    EXPECT_LT(at("rule_mid"), at("line_low"));
    EXPECT_NE(out.find(R"(<object class="GtkSeparator" id="rule_mid">)"), std::string::npos);
    EXPECT_NE(out.find(R"(<object class="GtkLabel" id="l_head">)"), std::string::npos);
    EXPECT_NE(out.find("Heading &amp; more"), std::string::npos);
    EXPECT_THROW(parseSettingsGroups("fr_x\tOne\tX\tc_b\tl_other:Text\n", "g.tsv"), std::runtime_error);
    // l_bare is neither a row of the table, nor a rule_ or line_ member, nor given a text, so
    // nothing says what to make of it.
    EXPECT_THROW(generateGlade(frame, table, parseSettingsGroups("fr_x\tOne\tX\tc_b l_bare\n", "g.tsv")),
                 std::runtime_error);
}

TEST(WindowServices, ProgressAdvancesATwentiethOfTheWayLeft)
{
    double f = 0;
    // The first step goes from 0 to 0.1; after that each adds a twentieth of what is left: 0.1 +
    // 0.9 / 20 = 0.145, then 0.145 + 0.855 / 20 = 0.18775.
    const double want[] = {0.1, 0.145, 0.18775, 0.228363, 0.266944};
    for (double w : want) {
        f = nextProgress(f);
        // The wanted values are rounded to six decimals, so the tolerance is half a unit of the
        // sixth. f itself is carried on unrounded.
        EXPECT_NEAR(f, w, 5e-7);
    }
    // For the layout stage the number picks the wording: 0 gives the plain text, 2 names the pass
    // being redone. An empty stage gives an empty text.
    EXPECT_EQ(progressText("lo", 0), "Laying out...");
    EXPECT_EQ(progressText("lo", 2), "Redoing layout 2...");
    EXPECT_EQ(progressText("", 0), "");
    EXPECT_EQ(progressText("xp", 0), "Making PDF...");
}

TEST(WindowServices, StretchSignsAndFolderLinks)
{
    struct Case {
        int b, v, a;
        const char* sign;
    };
    // With 9, 10, 11 the first number is below the middle one, giving a minus, and the last above
    // it, giving a plus; the plus is written first. A first number of 0 gives no minus, although 0
    // is below 10.
    for (const Case& c : {Case{9, 10, 11, "+-"}, Case{0, 10, 10, ""}, Case{9, 10, 10, "-"}, Case{10, 10, 11, "+"}})
        EXPECT_EQ(getsign(c.b, c.v, c.a), c.sign) << c.b << " " << c.v << " " << c.a;
    EXPECT_EQ(hrefOf(R"(<a href="file:///p/BSB">BSB</a>)"), "file:///p/BSB");
    // The first address contains an angle bracket and is passed over, so the answer is the next
    // link's.
    EXPECT_EQ(hrefOf(R"(<a href="<x>">x</a> <a href="/second">)"), "/second");
    EXPECT_EQ(hrefOf("no link"), "");
}

TEST(WindowServices, PostedErrorsAreQueuedNotReplaced)
{
    // Each thread is joined before the next one starts, so the order of the two posts is certain.
    // Nothing is taken in between: a single slot would hold only "second" by then.
    ErrorQueue q;
    std::thread a([&] { q.post({"first", std::nullopt, {}}); });
    a.join();
    std::thread b([&] { q.post({"second", std::string("why"), {}}); });
    b.join();
    const auto all = q.takeAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "first");
    EXPECT_EQ(all[1].text, "second");
    EXPECT_TRUE(q.empty());
}

// Every digit mapping the font dialog names is one the build makes: none is
// offered that a print would not find.
TEST(WindowLists, EveryDigitMappingOfferedIsBuilt)
{
    for (const std::string& d : allDigits()) {
        if (d == "Default")
            continue;
        // With an error code the check returns false on a file system error instead of throwing,
        // so the failure still names the mapping and the loop goes on.
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_regular_file(
            qs::generatedDataFile("mappings/" + inkstave::asciiLower(d) + "digits.tec"), ec))
            << d;
    }
}

TEST(WindowLists, FixedListsHaveTheirSizes)
{
    // The counts pin the lists: an entry added or dropped by accident fails here, and a change
    // made on purpose has to change the number too.
    EXPECT_EQ(allScripts().size(), 154u);
    // The ends of the list are pinned as well, since Zyyy stands first, out of alphabetical order.
    EXPECT_EQ(allScripts().front().code, "Zyyy");
    EXPECT_EQ(allScripts().back().code, "Zzzz");
    EXPECT_EQ(allDigits().size(), 61u);
    EXPECT_EQ(renderedCombos().size(), 27u);
    EXPECT_TRUE(isRenderedCombo("fcb_chklstFilter"));
    EXPECT_EQ(uiUnchanged().size(), 16u);
    EXPECT_EQ(viewerPages().size(), 8u);
}
