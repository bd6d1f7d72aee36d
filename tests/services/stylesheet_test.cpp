/*
 * Tests how style sheet text becomes ordered records of fields, and what is then done with those
 * records. Literal sheets go through simple_parse and are read back with field(); out_sty output
 * is parsed again to show that nothing needed is lost on the way. The classification tests run in
 * both directions, from a record's fields to a class and from a class back to its types. The last
 * tests use Sheets, which layers several sources into one set of records, partly from files in the
 * test data folder.
 */
#include "services/styles/stylesheet.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qs;

namespace {

const std::filesystem::path kData = QS_TESTDATA;

// Three outcomes stay distinct: no such record, a record without the field, and a field with an
// empty value. A bare line such as "\Italic" yields "", so absence needs its own text.
std::string field(const StySheet& s, const std::string& m, const std::string& k)
{
    const StyRecord* r = s.find(m);
    if (!r)
        return "<no record>";
    const std::string* v = r->find(k);
    return v ? *v : "<absent>";
}

} // namespace

TEST(SimpleParse, RecordsFieldsAndSkippedLines)
{
    // One input holds the awkward lines: a field before the first marker, a comment, trailing
    // blanks with a CRLF, an indented field, free text, and a marker given twice in different
    // case.
    auto s = simple_parse("\\id ignored head\n# comment\n\\Marker p\n\\FontSize   12  \r\n  \\Bold indented\n"
                          "free text\n\\Italic\n\\Marker q1\n\\marker q1\n\\fontsize 10\n\\FontSize 9\n");
    ASSERT_EQ(s.keys(), (std::vector<std::string>{"", "p", "q1"}));
    EXPECT_EQ(field(s, "", "id"), "ignored head") << "lines before the first marker land in the record \"\"";
    // Field names are lower-cased and keep their order of appearance, with the marker itself as
    // the first field. The indented "\Bold" is missing because a backslash after leading blanks
    // starts no field.
    EXPECT_EQ(s.find("p")->keys(), (std::vector<std::string>{"marker", "fontsize", "italic"}));
    EXPECT_EQ(field(s, "p", "fontsize"), "12");
    EXPECT_EQ(field(s, "p", "italic"), "");
    // The repeated marker leaves a single "q1" key, and of the values 10 and 9 the later one wins.
    EXPECT_EQ(field(s, "q1", "fontsize"), "9");
}

TEST(SimpleParse, CategoriesAndRoundTrip)
{
    const char* text = "\\Marker p\n\\FontSize 12\n\\Category people\n\\Marker esb\n\\BgColor 1 0 0\n"
                       "\\EndCategory\n\\Marker q\n\\Category coverfront\n\\Marker esb\n\\EndCategory\n";
    auto s = simple_parse(text, true);
    ASSERT_EQ(s.keys(), (std::vector<std::string>{"p", "cat:people|esb", "q", "cat:coverfront|esb"}));
    EXPECT_EQ(field(s, "cat:people|esb", "bgcolor"), "1 0 0");
    // Only the key carries the category prefix; the marker field keeps the bare name.
    EXPECT_EQ(field(s, "cat:people|esb", "marker"), "esb");

    std::ostringstream out;
    out_sty(s, out);
    // "\bgcolor" directly follows the heading, so a category record is written without its marker
    // field. A "\marker esb" line there would open a plain "esb" record on reading. For "p" the
    // extra line names the same record and does no harm.
    EXPECT_NE(out.str().find("\n\\Marker cat:people|esb\n\\bgcolor 1 0 0\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\n\\Marker p\n\\marker p\n\\fontsize 12\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("ategory"), std::string::npos) << "no category lines are written";
    // A category record keeps its full name when read back; its fields stay
    // in it rather than moving to a plain "esb" record.
    auto back = simple_parse(out.str(), true);
    ASSERT_EQ(back.keys(), s.keys());
    EXPECT_EQ(field(back, "cat:people|esb", "bgcolor"), "1 0 0");
    EXPECT_EQ(*back.find("p"), *s.find("p"));

    // Without the flag both "esb" blocks share one key, placed where the first appeared.
    auto nocat = simple_parse(text);
    EXPECT_EQ(nocat.keys(), (std::vector<std::string>{"p", "esb", "q"})) << "without categories";
    EXPECT_EQ(field(nocat, "q", "category"), "coverfront") << "an ordinary field of the open record";
}

TEST(MergeSty, NewForcedAndExcludedFields)
{
    auto base = simple_parse("\\Marker p\n\\FontSize 12\n\\FontName Gentium\n\\Bold\n");
    auto other = simple_parse("\\Marker p\n\\FontSize 10\n\\FontName Charis\n\\Marker zz\n\\Italic\n");
    std::set<std::string> excl = {"fontname"};
    auto merged = base;
    merge_sty(merged, other, false, &excl);
    EXPECT_EQ(field(merged, "p", "fontsize"), "10");
    EXPECT_EQ(field(merged, "p", "fontname"), "Gentium") << "excluded field kept";
    EXPECT_EQ(field(merged, "p", "bold"), "") << "fields only in base survive";
    EXPECT_EQ(field(merged, "zz", "italic"), "");

    auto forced = base;
    merge_sty(forced, other, true, &excl);
    EXPECT_EQ(field(forced, "p", "bold"), "<absent>") << "forced replaces the whole record";
    // The exclusion set has no effect on a forced merge: "fontname" is excluded, yet Charis
    // replaces Gentium.
    EXPECT_EQ(field(forced, "p", "fontname"), "Charis");

    std::ostringstream out;
    out_sty(merged, out);
    EXPECT_EQ(simple_parse(out.str()), merged);
}

TEST(Mrktype, ClassesFromRecords)
{
    struct Case {
        const char* marker;
        const char* record;
        const char* cls; // nullptr: no class
    };
    // Neighbouring rows isolate one deciding factor. "mt9" and "zz" have the same record, so the
    // name alone separates title from header; "zk" shows that a stated mrktype outranks what the
    // other fields suggest.
    const Case cases[] = {
        {"mt9", "\\OccursUnder id\n\\StyleType Paragraph\n\\TextType Other", "title"},
        {"zz", "\\OccursUnder id\n\\StyleType Paragraph\n\\TextType Other", "header"},
        {"imt9", "\\OccursUnder id\n\\StyleType paragraph\n\\TextType other", "introduction"},
        {"s9", "\\OccursUnder c\n\\StyleType paragraph\n\\TextType Section", "sectionpara"},
        {"lx", "\\OccursUnder c\n\\StyleType Paragraph\n\\TextType Other", "list"},
        {"px", "\\OccursUnder c\n\\StyleType Paragraph\n\\TextType Other", "otherpara"},
        {"pv", "\\OccursUnder c\n\\StyleType Paragraph\n\\TextType VerseText", "versepara"},
        {"zm", "\\OccursUnder c p\n\\StyleType Milestone", "milestone"},
        {"zs", "\\StyleType Standalone", "standalone"},
        {"zf", "\\OccursUnder p\n\\StyleType Note\n\\TextType NoteText", "footnote"},
        {"zc", "\\OccursUnder p q\n\\StyleType Character", "char"},
        {"zfc", "\\OccursUnder fe f efe ef p\n\\StyleType Character", "footnotechar"},
        {"zfe", "\\OccursUnder f ef\n\\StyleType Character", nullptr},
        {"zxc", "\\OccursUnder x ex", "crossreferencechar"},
        {"zi", "\\OccursUnder ip", "introchar"},
        {"zl", "\\OccursUnder li", "listchar"},
        {"zk", "\\mrktype char\n\\OccursUnder id", "char"},
        {"zn", "\\TextType Other", nullptr},
    };
    for (const auto& c : cases) {
        auto s = simple_parse(std::string("\\Marker ") + c.marker + "\n" + c.record + "\n");
        // Must be a reference: mrktype() stores its result in the record it is given, and the
        // checks below look for it in the sheet.
        StyRecord& rec = *s.find(c.marker);
        auto cls = mrktype(rec, c.marker);
        if (c.cls) {
            EXPECT_EQ(cls.value_or("<none>"), c.cls) << c.marker;
            EXPECT_EQ(field(s, c.marker, "mrktype"), c.cls) << "the class is cached";
        } else {
            // The dereference is safe because the message is evaluated only when the expectation
            // fails, which means cls holds a value.
            EXPECT_FALSE(cls) << c.marker << " " << *cls;
            EXPECT_EQ(field(s, c.marker, "mrktype"), "<absent>");
        }
    }
}

TEST(Mrktype, TypesFromClasses)
{
    using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // Pairs are style type, then text type. The comparison is exact, so "note" here and "Note" for
    // crossreference are different spellings.
    EXPECT_EQ(typesFromMrk("footnote"), P("note", "NoteText"));
    EXPECT_EQ(typesFromMrk("milestone"), P("milestone", std::nullopt));
    EXPECT_EQ(typesFromMrk("standalone"), P("Standalone", std::nullopt));
    EXPECT_EQ(typesFromMrk("versepara"), P("Paragraph", "VerseText"));
    EXPECT_EQ(typesFromMrk("crossreference"), P("Note", "NoteText"));
    EXPECT_EQ(typesFromMrk("nothing"), P());
    // Each class of the type table classifies back from its own types.
    for (const char* cls : {"footnote", "sectionpara", "milestone", "standalone"}) {
        auto [st, tt] = typesFromMrk(cls);
        // The types alone don't settle the class, so each one is given a place where it may occur:
        // "p" for the footnote, "c" for the others.
        std::set<std::string> occ =
            std::string(cls) == "footnote" ? std::set<std::string>{"p"} : std::set<std::string>{"c"};
        EXPECT_EQ(classifyMarker(occ, st.value_or(""), tt.value_or(""), "z").value_or(""), cls);
    }
}

TEST(Sheets, ChainOverridesFieldsAndSkipsMissingFiles)
{
    Sheets s({kData / "base.sty", kData / "missing.sty", kData / "override.sty"});
    // Has to stop the test on failure, since files[1] is read next. That index is the third path
    // given, as only loaded sheets are listed.
    ASSERT_EQ(s.files.size(), 2u) << "a missing sheet is skipped silently";
    EXPECT_EQ(s.files[1], kData / "override.sty");
    EXPECT_EQ(field(s.records, "p", "fontsize"), "11");
    EXPECT_EQ(field(s.records, "p", "bold"), "");
    EXPECT_EQ(field(s.records, "p", "firstlineindent"), ".125") << "fields only in the first sheet survive";
    EXPECT_EQ(s.mrktype("zstand").value_or(""), "standalone");
    EXPECT_FALSE(s.mrktype("nosuch"));

    // The milestone end marker got a copy of its start's record.
    EXPECT_EQ(field(s.records, "zq-e", "endmarker"), "zq-e");
    // Read before the mrktype() call below, which could otherwise have filled the field itself;
    // the value was already there after loading.
    EXPECT_EQ(field(s.records, "zq-e", "mrktype"), "milestone");
    EXPECT_EQ(s.mrktype("zq-e").value_or(""), "milestone");

    Sheets c = s.copy();
    EXPECT_TRUE(c.files.empty());
    c.records["p"]["fontsize"] = "8";
    EXPECT_EQ(field(s.records, "p", "fontsize"), "11") << "a copy is deep";

    Sheets fromBase({}, &s.records);
    EXPECT_EQ(fromBase.records, s.records);
}

TEST(Sheets, UndecodableBytesDropped)
{
    Sheets s;
    // 0xC3 0xA9 is a valid UTF-8 pair and stays, while 0xFF and 0xFE can never occur in UTF-8 and
    // vanish without a replacement character.
    s.appendText("\\Marker p\n\\Name caf\xC3\xA9 \xFF\xFEok\n");
    EXPECT_EQ(field(s.records, "p", "name"), "caf\xC3\xA9 ok");
    EXPECT_TRUE(s.files.empty());
}
