// The rules generated from the settings, one row per rule: the model is the
// sample configuration with the row's settings, the text is scripture from
// the shared books (Jonah unless the row says otherwise, with markers added
// where the books have none), and the row checks what the rules made of it.
// The glossary footnotes (rule 17) and the glossary filter need the
// project's glossary book: glossary_test.cpp.
#include "sample.h"

#include "core/settingswidgets.h"
#include "services/book/changes.h"
#include "typeset/scriptsnippets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace qs;
using namespace qs::testing;

namespace {

// Reads a whole shared book as bytes. A file that cannot be opened gives an empty string and no
// error of its own, so a missing book shows up later, at the empty-text assertion of the row that
// uses it.
std::string bsb(const std::string& bk)
{
    // Binary mode keeps the line ends as they are in the file, since lines() and the expected
    // texts count on plain "\n".
    std::ifstream in(fs::path(QS_SHARED_BSB) / (bk + ".usfm"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines of a shared book from the first that contains from, count lines.
std::string lines(const std::string& bk, const std::string& from, int count = 1)
{
    const std::string t = bsb(bk);
    // Only the first place where the phrase occurs counts, so a phrase given here has to be
    // distinctive enough not to turn up earlier in the book.
    std::size_t p = t.find(from);
    if (p == std::string::npos)
        return {};
    // Steps back from the phrase to the start of its line. The phrase may stand in the middle of a
    // line, and without this step the marker in front of it would be cut off. No newline before it
    // means the first line of the file, hence 0.
    p = t.rfind('\n', p);
    p = p == std::string::npos ? 0 : p + 1;
    std::size_t e = p;
    // Each round moves e to the next line end. With count 2, e lands first on the newline that
    // ends the line of the phrase, then on the one after it. An empty line counts as a line,
    // because the search resumes right behind the last newline found.
    for (int i = 0; i < count && e != std::string::npos; ++i)
        e = t.find('\n', e + 1);
    // The closing newline is part of the result, so rows can add further lines directly behind it.
    // When the book ends before count lines are reached, the result is whatever is left.
    return t.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
}

// One line of the table. It is an aggregate filled by position, so the order of the fields
// matters, and the two with defaults stand last so that a row can leave them off. A row that sets
// widgets has to write out the book as well.
struct Row {
    const char* rule;
    std::map<std::string, std::string> model; // model keys to values
    std::string text;
    // Searched as plain substrings, blanks and line ends included, so an expected text can pin
    // down the exact spacing a rule leaves behind.
    std::vector<std::string> present; // texts the result holds
    std::vector<std::string> absent;  // texts it no longer holds
    // Given both to the generation of the rules and to their run, because some rules depend on the
    // kind of book: the keyword row needs GLO, and the picture row needs a book of scripture.
    std::string book = "JON";
    std::map<std::string, std::string> widgets = {}; // settings of the view
};

// Converts the text of a row with the rules its settings produce. The order is fixed: the view
// gets its widget settings before the model is constructed from it, the model keys are set on top
// of that, and only then does makelocalChanges turn the model into rules. A key set after that
// call would have no part in the rules that run here.
std::string convert(const Row& r, TexModel** keep = nullptr)
{
    SampleJob job;
    for (const auto& [w, v] : r.widgets)
        job.view.set(w, Value(v));
    static TexModel* last = nullptr;
    auto* m = new TexModel(job.view, job.setup);
    for (const auto& [k, v] : r.model)
        (*m)[k] = Value(v);
    m->makelocalChanges(nullptr, r.book);
    std::string out = runChanges(m->localChanges, r.book, r.text);
    // The model of the previous call is freed here and this one takes its place, so a model lives
    // on until the next conversion.
    delete last;
    last = m;
    if (keep)
        *keep = m;
    return out;
}

// Read from the shared book once, during static initialisation. If the book or the phrase is
// missing the string is empty, and the rows whose whole text it is stop at the assertion on empty
// text.
const std::string kV13 = lines("JON", "\\v 13 Nevertheless");
const std::string kV1 = lines("JON", "\\v 1 Now the word");
const std::string kNoBody = "";

// Builds the table. The number that opens a rule name is the number of the rule, and several rows
// may share one when a rule has more than one case. On and off are spelled differently from key to
// key: footnotes are switched off with an empty value and chapter labels on with "%", while many
// others take "true" and "false". Some rows set a model key together with the widget of the view
// that belongs to it, for instance those for sidebars and section heads.
std::vector<Row> rows()
{
    // Some rows guard fine points. The chapter label ends in a backslash, which has to come out as
    // text and not act as an escape in the replacement. The slice from "Tarshish." starts in
    // mid-paragraph, so a \vid for 1:3 and the paragraph marker from slice/marker are put in front
    // of the word. In the em dash row, a dash after a word or a closed note gets the U+2000 blank,
    // while one right after \p or a verse number keeps its ordinary blank.
    return {
        {"01 writing system",
         {{"document/script", ":script=thai"}},
         "\\p \\v 1 Jonah/\u0e01\u0e02/\u0e04\n",
         {"\u0e01\u0e02\u200b\u0e04"},
         {"/", "Jonah\u200b"}},
        {"02 glossary keyword",
         {},
         "\\p \\k son of Amittai\\k* Jonah's father.\n\\p \\k Nineveh\\k* A city.\n",
         {"\\k son of Amittai|sonofAmittai\\k*", "\\k Nineveh\\k*"},
         {},
         "GLO"},
        {"03 blank after number",
         {},
         "\\c 2\\s1 Jonah's Prayer\n\\p \\v 1\\w From\\w* inside\n",
         {"\\c 2 \\s1", "\\v 1 \\w From"},
         {}},
        {"04 reference links",
         {{"texpert/removextreflinks", "true"}},
         "\\r (\\ref Nahum 1:1–15|loc=\"NAM 1:1-15\"\\ref*)\n",
         {"\\r (Nahum 1:1–15)"},
         {"loc="}},
        {"05 empty running head", {}, "\\id JON\n\\h \n\\toc1 Jonah\n", {"\\id JON\n\\toc1"}, {"\\h"}},
        {"06 slice from a chapter",
         {{"slice/ref", "JON 3"}, {"slice/length", "1"}},
         bsb("JON"),
         {"\\c 3", "Then the word of the LORD came to Jonah a second time"},
         {"\\c 2", "\\c 4", "\\mt"}},
        {"06 slice from a chapter written with a leading zero",
         {{"slice/ref", "JON 03"}, {"slice/length", "1"}},
         bsb("JON"),
         {"\\c 3", "Then the word of the LORD came to Jonah a second time"},
         {"\\c 2", "\\c 4", "\\mt"}},
        {"06 slice: a chapter number too long to be one makes none",
         {{"slice/ref", "JON 99999999999999999999:1"}, {"slice/word", "Now"}, {"slice/length", "1"}},
         bsb("JON"),
         {"\\c 1", "\\c 4"},
         {"\\vid"}},
        {"06 slice from a word",
         {{"slice/ref", "JON 1:3"}, {"slice/word", "Tarshish."}, {"slice/marker", "p"}, {"slice/length", "1"}},
         bsb("JON"),
         {"\\vid|bkid=\"JON\" chapter=\"1\" verse=\"3\"\\*\n\\p Tarshish. So he paid"},
         {"\\c 1", "Joppa", "\\c 2"}},
        {"07 chapter labels",
         {{"document/ifchaplabels", "%"}, {"document/clabel", "Chapter\\"}},
         lines("JON", "\\c 2", 2),
         {"\\cl Chapter\\\n\\c 2"},
         {}},
        {"08 page break at chapters",
         {{"document/pagebreakallchs", "true"}},
         "\\c 1\n" + kV1 + "\\c 2\n",
         {"\\pb\n\\c 2"},
         {"\\pb\n\\c 1"}},
        {"09 lines that do not print",
         {},
         "\\id JON\n\\rem checked\n\\ide UTF-8\n\\h Jonah\n",
         {"\\id JON\n\\h Jonah"},
         {"\\rem", "\\ide"}},
        {"10 empty notes",
         {},
         "\\p \\v 13 the men rowed hard\\f + \\fr 1:13 \\f* to get back\n",
         {"rowed hard to get back"},
         {"\\f"}},
        {"11 footnotes off", {{"notes/includefootnotes", ""}}, kV13, {"rowed hard to get back"}, {"\\f", "dug in"}},
        {"12 cross-references off",
         {{"notes/includexrefs", ""}},
         "\\p \\v 3 Jonah\\x - \\xo 1:3 \\xt Acts 27:13\\x*, however,\n",
         {"Jonah, however"},
         {"\\x"}},
        {"13 sidebars off",
         {{"studynotes/includesidebar", "false"}},
         "\\esb \\p The word of the LORD\n\\esbe\n" + kV1,
         {"Now the word"},
         {"\\esb"},
         "JON",
         {{"c_sidebars", "False"}}},
        {"14 extended footnotes shown with callers",
         {{"studynotes/includextfn", "true"}, {"studynotes/showcallers", "%"}},
         "\\p \\v 3 Joppa\\ef - \\fr 1:3 \\ft A port\\ef* and\n",
         {"\\ef + \\fr"},
         {}},
        {"14 extended footnotes off",
         {{"studynotes/includextfn", "false"}},
         "\\p \\v 3 Joppa\\ef - \\fr 1:3 \\ft A port\\ef* and\n",
         {"Joppa and"},
         {"\\ef"}},
        {"15 extended cross-references",
         {{"notes/showextxrefs", "true"}},
         "\\p \\v 3 Joppa\\ex - \\xo 1:3 \\xt Acts 9:36\\ex* and\n",
         {"\\x - \\xo", "\\x* and"},
         {"\\ex"}},
        {"16 introduction only",
         {{"document/ifmainbodytext", "false"}},
         "\\id JON\n\\ip Jonah was sent to Nineveh.\n\\c 1\n" + kV1,
         {"\\ip Jonah"},
         {"\\c 1", "the word"},
         "JON",
         {{"c_mainBodyText", "False"}}},
        {"18 glossary markup",
         {{"document/glossarymarkupstyle", "fc"}},
         "\\p \\v 2 the great city of \\w Nineveh|lemma=\"nineveh\"\\w* and\n",
         {"of \\+zglm \u230a\\+zglm*Nineveh\\+zglm \u230b\\+zglm* and"},
         {"\\w "}},
        {"19 pictures of scripture books go",
         {{"document/ifinclfigs", "true"}},
         "\\p \\v 17 a great fish\\fig The fish|src=\"fish.jpg\" size=\"col\" ref=\"1:17\"\\fig* to swallow\n",
         {"a great fish to swallow"},
         {"\\fig"}},
        {"20 section heads off",
         {{"document/sectionheads", "false"}},
         lines("JON", "\\s1 Jonah Cast", 2),
         {"\\p \\v 11"},
         {"\\s1"},
         "JON",
         {{"c_sectionHeads", "False"}}},
        {"21 parallel references off",
         {{"document/parallelrefs", "false"}},
         lines("JON", "\\s1 The Great Storm", 3),
         {"\\s1 The Great Storm\n\n\\p"},
         {"\\r "},
         "JON",
         {{"c_parallelRefs", "False"}}},
        {"22 orphans",
         {{"document/preventorphans", "true"}},
         lines("PSA", "\\v 1 Blessed is the man", 2),
         {"Blessed is the\u2000man\n"},
         {},
         "PSA"},
        {"23 widows", {{"document/preventwidows", "true"}}, kV1, {"\\v 1 Now\u00a0the word"}, {}},
        {"24 chapter numbers of other books",
         {{"document/showxtrachapnums", "false"}},
         "\\c 1\n\\p Jonah was sent.\n",
         {"\\p Jonah"},
         {"\\c 1"},
         "GLO"},
        // Daniel 5:25 with its commas taken out.
        {"25 reduplicated words",
         {{"document/glueredupwords", "true"}},
         "\\p \\v 25 This is the inscription that was written: MENE MENE TEKEL PARSIN.\n",
         {"MENE\u2000MENE TEKEL"},
         {},
         "DAN"},
        {"25 two letters are not glued", {{"document/glueredupwords", "true"}}, "\\p \\v 1 ab ab cd\n", {"ab ab"}, {}},
        {"25 an em dash stays with its word",
         {},
         "\\q1 \\v 17 on the mountain of Your inheritance \u2014\n\\q2 the place\\f + \\ft a\\f* \u2014 and\n"
         "\\p \u2014 \\v 3 \u2014 then\n",
         {"inheritance\u2000\u2014\n", "\\f*\u2000\u2014 and", "\\p \u2014", "\\v 3 \u2014"},
         {}},
        {"26 colon after quoted note text",
         {{"notes/addcolon", "true"}},
         "\\f + \\fr 1:13 \\fq the men dug in \\ft Hebrew\\f*",
         {"\\fq the men dug in: \\ft Hebrew"},
         {}},
        {"27 lone digit in references", {}, "\\x - \\xo 1:3 \\xt See 1 John 2:1\\x*", {"See 1\u00a0John"}, {}},
        {"28 book with its reference",
         {{"notes/keepbookwithrefs", "true"}},
         "\\x - \\xo 1:3 \\xt Acts 27:13 and a word\\x*",
         {"Acts\u200027:13", "a\u2000word"},
         {}},
        {"29 origin reference", {}, kV13, {"\\fr 1:13\u00a0\\ft Hebrew"}, {}},
        {"30 note callers",
         {{"notes/fnoverride", "true"}, {"notes/iffnautocallers", "false"}},
         kV13,
         {"\\f - \\fr"},
         {"\\f + "}},
        {"30 caller omitted",
         {{"notes/fnomitcaller", "true"}},
         "\\p \\v 13 \\f - \\fr 1:13 \\ft Hebrew\\f* the men\n",
         {"\\f*the men"},
         {}},
        {"31 footnote origin verse only", {{"notes/frverseonly", "true"}}, kV13, {"\\fr 13"}, {"1:13"}},
        {"32 cross-reference origin verse only",
         {{"notes/xrverseonly", "true"}},
         "\\x - \\xo 1:3 \\xt Acts 9:36\\x*",
         {"\\xo 3"},
         {}},
        {"33 non-breaking hyphens",
         {{"paragraph/ifnbhyphens", "true"}},
         "\\p \\v 3 Jonah - however - got up\n",
         {"Jonah \u2011 however \u2011 got"},
         {}},
        {"34 table spans", {}, "\\tr \\th1 Tribe \\thc2-3 Number\n", {"\\thc2-3 Number"}, {}},
        {"35 Hebrew and Greek runs",
         {{"project/autotaghebgrk", "true"}},
         "\\p \\v 1 Jonah \u05d9\u05d5\u05b9\u05e0\u05b8\u05d4 means dove, "
         "\u03c0\u03b5\u03c1\u03b9\u03c3\u03c4\u03b5\u03c1\u03ac in Greek\n",
         // (the blank after a run goes inside its style)
         {"Jonah \\+wh \u05d9\u05d5\u05b9\u05e0\u05b8\u05d4 \\+wh*means",
          "dove, \\+wg \u03c0\u03b5\u03c1\u03b9\u03c3\u03c4\u03b5\u03c1\u03ac \\+wg*in"},
         {}},
        {"36 table-of-contents lines",
         {{"document/toc", "true"},
          {"document/multibook", "true"},
          {"document/usetoc1", "true"},
          {"document/usetoc2", "true"},
          {"document/usetoc3", "false"}},
         lines("JON", "\\toc1 Jonah", 3),
         {"\\toc1 Jonah", "\\toc2 Jonah"},
         {"\\toc3"}},
        {"37 end-of-book decoration",
         {{"fancy/enableornaments", "true"}, {"fancy/endofbook", "true"}, {"fancy/endofbookpdf", "decoration.pdf"}},
         "\\p \\v 11 and also many animals?",
         {"animals?\n"},
         {}},
        {"38 snippet switches",
         {},
         kV1,
         {"Now the word"},
         {},
         "JON",
         {{"c_thumbtabs", "True"}, {"c_gridLines", "False"}}},
        {"39 no blanks beside a joiner", {}, "\\p \\v 1 the word \u2000 of the LORD\n", {"word\u2000of"}, {}},
        {"40 double blanks", {}, "\\p \\v 1 Now  the   word\n", {"Now the word"}, {}},
        {"41 blanks before an outline reference end",
         {},
         "\\io1 Jonah flees \\ior 1:1-17 \\ior*\n",
         {"1:1-17\\ior*"},
         {}},
        {"42 TeX special characters",
         {},
         "\\p \\v 8 5$ each, a*b and a* b\\f + a*b\\f*\n",
         {"5\\dollar\\space each", "a\\asterisk b", "a\\asterisk\\space b", "\\f + a*b\\f*"},
         {}},
        {"42 TeX special characters before a wide blank and after a marker",
         {},
         "\\p \\v 8 x%\u00A0y, \\w z\\w* #1 and \\+w q\\+w*&\n",
         {"x\\percent\\space\u00A0y", "\\w z\\w* \\hash 1", "\\+w q\\+w*&"},
         {}},
        {"43 white space before the book code", {}, "\n  \\id JON\n", {"\\id JON"}, {" \\id", "\n\\id"}},
    };
}

class GeneratedRule : public ::testing::TestWithParam<Row> {};

TEST_P(GeneratedRule, OnRealText)
{
    const Row& r = GetParam();
    // Stops the row before anything is converted, so that a shared book or phrase that was not
    // found is reported as such and not as a rule that failed.
    ASSERT_FALSE(r.text.empty()) << "no text for " << r.rule;
    const std::string out = convert(r);
    // EXPECT and not ASSERT, so one run lists all the texts of a row that are missing. The output
    // is cut to 1500 characters because some rows convert a whole book.
    for (const auto& p : r.present)
        EXPECT_NE(out.find(p), std::string::npos) << r.rule << ": " << p << "\n--- got:\n" << out.substr(0, 1500);
    for (const auto& a : r.absent)
        EXPECT_EQ(out.find(a), std::string::npos) << r.rule << ": " << a << "\n--- got:\n" << out.substr(0, 1500);
}

// GoogleTest accepts only letters, digits and underscores in the names of parameterised tests, and
// each name once. "06 slice: a chapter" becomes "06_slice__a_chapter", so two rules must differ in
// more than their punctuation.
INSTANTIATE_TEST_SUITE_P(Rules, GeneratedRule, ::testing::ValuesIn(rows()), [](const ::testing::TestParamInfo<Row>& i) {
    std::string n;
    // The cast is needed because isalnum is undefined for a negative char.
    for (const char c : std::string(i.param.rule))
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// A print job builds the rules once for the scripture books they are alike
// for: books with chapter labels of their own, books that are not
// scripture and the glossary get their own.
TEST(JobRules, BuiltOncePerKindOfBook)
{
    SampleJob job;
    TexModel model(job.view, job.setup);
    model["document/ifchaplabels"] = Value("%");
    model["document/clabel"] = Value("Chapter");
    // Labels are switched on for the job, but only Ruth is listed for them, which makes RUT the
    // book that needs rules of its own while GEN and JON can share theirs.
    model["document/clabelbooks"] = Value("RUT");
    // The test compares addresses, not contents: the same address shows that the list was reused
    // and not built a second time. The pointers are read again after later calls, so a list that
    // was handed out has to stay where it is while lists for other books are added.
    const ChangeList* gen = &model.jobLocalChanges(nullptr, "GEN");
    EXPECT_EQ(&model.jobLocalChanges(nullptr, "JON"), gen);
    const ChangeList* rut = &model.jobLocalChanges(nullptr, "RUT");
    EXPECT_NE(rut, gen);
    EXPECT_EQ(rut->size(), gen->size() + 1); // the chapter label
    // The same one-line chapter goes through both lists: Ruth gets "\cl Chapter" in front of "\c
    // 1", while Jonah's text comes back unchanged.
    EXPECT_EQ(runChanges(*rut, "RUT", "\\c 1\n"), "\\cl Chapter\n\\c 1\n");
    EXPECT_EQ(runChanges(model.jobLocalChanges(nullptr, "JON"), "JON", "\\c 1\n"), "\\c 1\n");
    for (const char* bk : {"FRT", "GLO"}) {
        const ChangeList& own = model.jobLocalChanges(nullptr, bk);
        EXPECT_NE(&own, gen) << bk;
        EXPECT_NE(&own, rut) << bk;
    }
    // The introductions take the rules of the book handed its rules last,
    // kept ones too (here not the glossary's keyword rule).
    EXPECT_EQ(&model.lastLocalChanges(), &model.localChanges);
    // Called for its side effect alone. Ruth's list already exists, and asking for it again still
    // has to make it the last one handed out.
    model.jobLocalChanges(nullptr, "RUT");
    EXPECT_EQ(&model.lastLocalChanges(), rut);
    // With the glossary's rules in force the keyword would gain its joined form, as "son of
    // Amittai" does in the table above, and read "\k a b|ab\k*". The unchanged text shows that
    // Ruth's rules are the ones used.
    EXPECT_EQ(runChanges(model.lastLocalChanges(), "INT", "\\p \\k a b\\k*\n"), "\\p \\k a b\\k*\n");
}

// Every glossary style the window offers changes the marked word as the
// print converts it, and the window's default converts as no style at all.
TEST(JobRules, EveryGlossaryStyleTheWindowOffersApplies)
{
    const std::string text = "\\p \\v 2 the city of \\w Nineveh|lemma=\"nineveh\"\\w* and\n";
    // Builds a new job and model for each style, so that nothing of one style is left over when
    // the next one is converted. An empty Value stands for a model in which no style was chosen.
    auto markup = [&](const Value& style) {
        SampleJob job;
        TexModel m(job.view, job.setup);
        m["document/glossarymarkupstyle"] = style;
        m.makelocalChanges(nullptr, "JON");
        return runChanges(m.localChanges, "JON", text);
    };
    // The result without a style is what the others are measured against: the default has to equal
    // it and each other choice has to differ from it.
    const std::string missing = markup(Value());
    EXPECT_NE(missing.find("\\w Nineveh|lemma=\"nineveh\"\\w*"), std::string::npos) << missing;
    const qs::SettingsWidget* box = SettingsWidgets::instance().find("fcb_glossaryMarkupStyle");
    // These two stop the test, since the lines below follow the pointer and use the default value.
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->dflt.empty());
    EXPECT_EQ(markup(Value(box->dflt)), missing);
    // Keeps the loop from passing with little or nothing to check if the list of choices were to
    // shrink.
    EXPECT_GT(box->choices.size(), 10u);
    for (const auto& c : box->choices) {
        // The default was compared above and gives the unstyled text, so it would fail the check
        // for a difference.
        if (c.value == box->dflt)
            continue;
        const std::string out = markup(Value(c.value));
        // Three things make a style count as applied: the text differs from the unstyled one, the
        // word itself is still there, and its lemma attribute is gone.
        EXPECT_NE(out, missing) << c.value << " (" << c.label << ") leaves the word as it was";
        EXPECT_NE(out.find("Nineveh"), std::string::npos) << c.value;
        EXPECT_EQ(out.find("lemma"), std::string::npos) << c.value;
    }
}

} // namespace
