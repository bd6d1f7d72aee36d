// The Styles page without a display: the marker tree, its categories,
// search keys and filter widening, and the form's values and stores.
#include "mainwindow/styles/styleform.h"
#include "mainwindow/styles/styletree.h"
#include "services/styles/styleditor.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qs;
using namespace qs::window;

namespace {

// Most records serve a case below: q1 is nonpublishable and so gets a disabled node, zz has no
// name and still needs a category and a label, ze is derived and zend standalone, so both must
// stay out of the tree. A changed record shifts the node counts and labels asserted further down.
const char* kBase = "\\Marker p\n\\Name p - Paragraph - Normal\n\\FontSize 12\n\n"
                    "\\Marker q\n\\Name q - Poetry - Indent Level 1 - Single Level Only\n\n"
                    "\\Marker q1\n\\Name q1 - Poetry - Indent Level 1\n\\TextProperties paragraph nonpublishable\n\n"
                    "\\Marker qa\n\\Name qa - Poetry - Acrostic Heading\n\n"
                    "\\Marker qac\n\\Name qac - Poetry Text - Acrostic Letter\n\n"
                    "\\Marker s1\n\\Name s1 - Heading - Section Level 1\n\\FontSize 12\n\\Bold\n\n"
                    "\\Marker thr1\n\\Name thr1 - Table - Header Right 1\n\n"
                    "\\Marker cls\n\\Name OBSOLETE cls - Paragraph - Closure\n\n"
                    "\\Marker zz\n\n"
                    "\\Marker ze\n\\Name ze - Other\n\\zderived zz\n\n"
                    "\\Marker zend\n\\StyleType Standalone\n\n";

// A style model whose base layer is kBase.
StyleEditor baseModel()
{
    StyleEditor se(nullptr);
    se.loadText(kBase);
    // loadText fills the working sheet, so its result is copied to the base and the sheet emptied.
    // Later stores then land in the sheet as overrides; without this step the base markers would
    // themselves count as overrides.
    se.basesheet = se.sheet;
    se.sheet = {};
    return se;
}

// Looks through one level only, so deeper nodes are reached by chaining calls on children. The
// pointer returned points into the vector passed in, so the tree has to stay alive in a local; it
// is null when no key matches.
const StyleNode* find(const std::vector<StyleNode>& level, const std::string& key)
{
    for (const auto& n : level)
        if (n.key == key)
            return &n;
    return nullptr;
}

} // namespace

TEST(StyleTree, CategoriesFromNames)
{
    // The part after the first " - " normally decides, but OBSOLETE at the front wins over it: cls
    // is not filed under Paragraphs. A name without a separator comes back whole.
    const struct {
        const char *name, *marker, *category;
    } cases[] = {
        {"s1 - Heading - Section Level 1", "s1", "Titles & Headings"},
        {"q1 - Poetry - Indent Level 1", "q1", "Poetry"},
        {"OBSOLETE cls - Paragraph - Closure", "cls", "Obsolete & Deprecated"},
        {"Cover front - Peripheral - something", "zc", "Cover front"}, // a first part with a blank
        {"", "zz", "Other"},
        {"plain words", "pw", "plain words"},
        {"x - Cross Reference", "x", "Footnotes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(styleCategory(c.name, c.marker), c.category) << c.name;
    // This counts the whole fixed order; the tree in the next test shows only eight of these
    // categories.
    EXPECT_EQ(styleCategoryOrder().size(), 24u);
}

TEST(StyleTree, MarkersNestUnderPrefixesAndCategoriesKeepTheirOrder)
{
    const StyleEditor se = baseModel();
    const auto tree = styleTree(se);
    std::vector<std::string> cats;
    for (const auto& c : tree)
        cats.push_back(c.key);
    // The order is that of the categories, not of the sheet, where the table marker comes before
    // the obsolete one but after the headings. Identification and Peripheral Materials appear
    // although no marker in kBase has a name of that kind.
    EXPECT_EQ(cats, (std::vector<std::string>{"Identification", "Paragraphs", "Poetry", "Titles & Headings", "Tables",
                                              "Peripheral Materials", "Other", "Obsolete & Deprecated"}));
    const StyleNode* poetry = find(tree, "Poetry");
    ASSERT_TRUE(poetry);
    const StyleNode* q = find(poetry->children, "q");
    ASSERT_TRUE(q);
    // Asserted rather than expected, because the next lines index into the children.
    ASSERT_EQ(q->children.size(), 2u) << "q1 and qa under q";
    EXPECT_EQ(q->children[0].key, "q1");
    EXPECT_TRUE(q->children[0].disabled);
    const StyleNode* qa = find(q->children, "qa");
    ASSERT_TRUE(qa);
    ASSERT_EQ(qa->children.size(), 1u);
    EXPECT_EQ(qa->children[0].key, "qac") << "a Poetry Text marker under qa";
    // Group nodes collect table markers; derived and standalone markers stay out.
    const StyleNode* th = find(find(tree, "Tables")->children, "th");
    ASSERT_TRUE(th);
    EXPECT_FALSE(th->isMarker);
    // Neither th nor thr is a record in kBase: thr1 hangs two groups deep, under th and then thr.
    ASSERT_TRUE(find(th->children, "thr"));
    EXPECT_TRUE(find(find(th->children, "thr")->children, "thr1"));
    const StyleNode* other = find(tree, "Other");
    // Only zz is left here, although ze is named "Other" too. Having no name, zz gets a label made
    // from its key and its category.
    ASSERT_EQ(other->children.size(), 1u);
    EXPECT_EQ(other->children[0].label, "zz - Other");
    // The label drops the word OBSOLETE, since the category already says it.
    EXPECT_EQ(find(tree, "Obsolete & Deprecated")->children[0].label, "cls - Paragraph - Closure");
}

TEST(StyleTree, SearchKeysAndFilterWidening)
{
    // Leading backslashes go, whether one or two, and the rest is put in lower case.
    EXPECT_EQ(styleSearchKey("\\S1"), "s1");
    EXPECT_EQ(styleSearchKey("\\\\Heading"), "heading");
    // A bare marker and its level 1 bring each other in: q1 adds q, and s adds s1. p and li2 have
    // no such partner and stay alone, so four markers become six.
    EXPECT_EQ(widenedMarkers({"q1", "s", "p", "li2"}), (std::set<std::string>{"q", "q1", "s", "s1", "p", "li2"}));
}

TEST(StyleForm, ValuesAgainstTheBaseAndTheirMarks)
{
    StyleEditor se = baseModel();
    // The form shows q1 when the bare q is chosen.
    EXPECT_EQ(formMarker(se, "q"), "q1");
    const auto& size = *formEntryForKey("FontScale");
    EXPECT_EQ(size.widget, "s_styFontSize");
    // The sheet's FontSize 12 reads back as the factor 1, so the form works in multiples of 12.
    FormValue v = formValue(se, "s1", size);
    EXPECT_EQ(v.value, "1");
    EXPECT_FALSE(formDiffers(v.base, v.value));
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("Bold")).value, "True");
    // kBase gives s1 neither a justification nor a colour, so these two are the form's defaults.
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("Justification")).value, "Justified");
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("Color")).value, "x000000");
    EXPECT_EQ(formValue(se, "q1", *formEntryForKey("_publishable")).value, "False");
    // The texts are compared as numbers: 1.0005 is off by 0.0005 and passes, 1.01 is off by 0.01
    // and is marked.
    EXPECT_FALSE(formDiffers(std::string("1"), std::string("1.0005"))) << "within 0.001";
    EXPECT_TRUE(formDiffers(std::string("1"), std::string("1.01")));
    EXPECT_FALSE(formDiffers(std::nullopt, std::string("2"))) << "no base, no mark";
}

TEST(StyleForm, StoresGoIntoTheOverridesInTheSheetsForms)
{
    StyleEditor se = baseModel();
    storeFormValue(se, "s1", "FontSize", "1.5", false, 14);
    storeFormValue(se, "s1", "Color", "rgb(204,0,0)", false, 14);
    storeFormValue(se, "s1", "Justification", "Justified", false, 14);
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("FontSize")).value, "1.5");
    std::ostringstream out;
    se.output_diffile(out);
    const std::string diff = out.str();
    // The factor 1.5 is written as 1.5 x 12 = 18, and 204 is CC in hexadecimal, so rgb(204,0,0)
    // becomes xCC0000.
    EXPECT_NE(diff.find("\\FontSize 18"), std::string::npos) << diff;
    EXPECT_NE(diff.find("\\Color xCC0000"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("Justification"), std::string::npos) << "the base value is no override: " << diff;

    // The absolute line spacing converts by the body spacing and clears the factor.
    se.setval("s1", "LineSpacing", StyleValue(1.2));
    storeFormValue(se, "s1", "_linespacing", "True", false, 14);
    // The last argument, 14, is the body spacing: 1.2 x 14 = 16.8. The factor has to be set before
    // the switch is stored, as the result is worked out from it.
    EXPECT_NEAR(std::get<double>(*se.getval("s1", "BaseLine")), 16.8, 1e-9);
    EXPECT_FALSE(se.asStyle("s1").contains("linespacing"));
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("_linespacing")).value, "True");

    // Unpublishing keeps the other words, sorted.
    se.setval("qa", "TextProperties", StyleValue(std::string("paragraph publishable")), false, std::nullopt, true);
    storeFormValue(se, "qa", "_publishable", "False", false, 14);
    // "publishable" is replaced by its opposite, which sorts before "paragraph".
    EXPECT_EQ(styleValueText(*se.getval("qa", "TextProperties")), "nonpublishable paragraph");
}

TEST(StyleForm, OnlyAddedMarkersAreDeletedAndRefreshKeepsTheIdentity)
{
    StyleEditor se = baseModel();
    EXPECT_FALSE(deleteMarker(se, "s1")) << "a base marker stays";
    se.addMarker("zmine", "zmine - Heading - Mine");
    EXPECT_TRUE(deleteMarker(se, "zmine"));
    EXPECT_FALSE(se.allStyles().count("zmine"));

    // Adding and deleting zmine left nothing for s1 in the overrides, so there is nothing to
    // refresh yet.
    EXPECT_FALSE(refreshMarker(se, "s1")) << "no override record";
    se.setval("s1", "FontSize", StyleValue(1.5));
    se.setval("s1", "Name", StyleValue(std::string("s1 - Heading - Mine")));
    // The refresh drops the size of 1.5, so the base's 1 shows again, while the changed name
    // survives.
    EXPECT_TRUE(refreshMarker(se, "s1"));
    EXPECT_EQ(formValue(se, "s1", *formEntryForKey("FontSize")).value, "1");
    EXPECT_EQ(styleValueText(*se.getval("s1", "Name")), "s1 - Heading - Mine");
}

// The marker dialog's work on the styles: a new marker copies the shown
// one's values and is filed by its name; an edit changes the identity only;
// keys are cleaned and bad ones refused.
TEST(MarkerDialog, AddsEditsAndRefuses)
{
    StyleEditor se = baseModel();
    se.setval("s1", "Color", StyleValue(std::string("xCC0000")));

    // Outer blanks and the leading backslash are removed and an inner backslash becomes "|". A
    // lone backslash leaves an empty key, which applyMarkerFields refuses.
    EXPECT_EQ(markerKey("  \\zx\\y "), "zx|y");
    EXPECT_EQ(markerKey(" \\ "), "");
    // Only a first part that is followed by " - " is swapped for the typed key.
    EXPECT_EQ(nameForTypedMarker("s1 - Heading - Section Level 1", "zh"), "zh - Heading - Section Level 1");
    EXPECT_EQ(nameForTypedMarker("plain", "zh"), "plain");
    // The last argument says whether a marker is being added; an existing key is a problem only
    // then. A blank or a "*" inside the key is refused as well.
    EXPECT_FALSE(markerKeyProblem(se, "s1", true).empty()) << "the styles have it";
    EXPECT_TRUE(markerKeyProblem(se, "s1", false).empty());
    EXPECT_FALSE(markerKeyProblem(se, "z z", true).empty());
    EXPECT_FALSE(markerKeyProblem(se, "zs*", true).empty());

    // Adding from s1.
    const MarkerFields shown = markerFields(se, "s1", true);
    // When adding, the key starts out empty but the name of the shown marker is offered for
    // editing.
    EXPECT_EQ(shown.marker, "");
    EXPECT_EQ(shown.name, "s1 - Heading - Section Level 1");
    MarkerFields f = shown;
    f.marker = "\\zh";
    f.name = "zh - Heading - Mine";
    f.type = "sectionpara";
    f.description = "A \\heading";
    ASSERT_EQ(applyMarkerFields(se, "s1", f, true), "zh");
    // The colour comes from an override of s1 and the size and boldness from its base, so the copy
    // has to take in both layers.
    EXPECT_EQ(styleValueText(*se.getval("zh", "Color")), "xCC0000");
    EXPECT_EQ(styleValueText(*se.getval("zh", "FontSize")), styleValueText(*se.getval("s1", "FontSize")));
    EXPECT_TRUE(std::get<bool>(*se.getval("zh", "Bold")));
    EXPECT_EQ(styleValueText(*se.getval("zh", "Description")), "A heading");
    EXPECT_EQ(styleValueText(*se.getval("zh", "StyleType")), "Paragraph");
    EXPECT_TRUE(deleteMarker(se, "zh")) << "a marker the window added can go again";
    // Added again after the deletion, because the tree below must contain it.
    ASSERT_EQ(applyMarkerFields(se, "s1", f, true), "zh");
    const auto tree = styleTree(se);
    const StyleNode* headings = find(tree, "Titles & Headings");
    ASSERT_TRUE(headings);
    EXPECT_TRUE(find(headings->children, "zh"));

    // A name that fits no pattern files the marker under "Other"; a
    // character marker ends in its key and "*".
    MarkerFields c{"zc", "whatever", "odd name", "", "char"};
    ASSERT_EQ(applyMarkerFields(se, "p", c, true), "zc");
    // The end marker typed in the fields, "whatever", is ignored in favour of one built from the
    // key.
    EXPECT_EQ(styleValueText(*se.getval("zc", "EndMarker")), "zc*");
    // The first tree was built before zc existed, so a new one is needed.
    const auto tree2 = styleTree(se);
    const StyleNode* other = find(tree2, "Other");
    ASSERT_TRUE(other);
    EXPECT_TRUE(find(other->children, "zc"));
    // A milestone keeps no end marker of its own.
    MarkerFields ms{"zm", "zm-e", "zm - Milestone", "", "milestone"};
    ASSERT_EQ(applyMarkerFields(se, "p", ms, true), "zm");
    EXPECT_FALSE(se.haskey("zm", "EndMarker"));

    // Editing s1 (a marker of the toolkit's table): the name changes, its
    // type and its values stay, and it does not become deletable.
    MarkerFields e = markerFields(se, "s1", false);
    EXPECT_EQ(e.marker, "s1");
    e.name = "s1 - Heading - Renamed";
    e.type = "char";
    ASSERT_EQ(applyMarkerFields(se, "s1", e, false), "s1");
    EXPECT_EQ(styleValueText(*se.getval("s1", "Name")), "s1 - Heading - Renamed");
    // The type "char" set above leaves no trace on s1.
    EXPECT_FALSE(se.haskey("s1", "mrktype"));
    EXPECT_FALSE(deleteMarker(se, "s1"));
    // Refused keys change nothing.
    const auto n = se.sheet.size();
    EXPECT_EQ(applyMarkerFields(se, "s1", MarkerFields{"", "", "", "", ""}, true), "");
    EXPECT_EQ(applyMarkerFields(se, "s1", MarkerFields{"p", "", "", "", ""}, true), "");
    // An empty return value means refusal. Neither the empty key nor p, which the base already
    // has, may leave a half-made record behind.
    EXPECT_EQ(se.sheet.size(), n);
}
