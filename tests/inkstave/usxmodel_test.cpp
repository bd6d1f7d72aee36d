/*
 * Builds small trees from USFM or USX text, runs the tree passes on them and compares the outcome
 * with exact literals, so attribute order, escaping and spacing are pinned too. Text read as USFM
 * arrives already cleaned up, whereas a tree from parsexml is raw and the test must call the pass
 * itself. The passes change the tree in place, so a test that needs another setting reads its
 * input afresh. Text normalising and tree comparison are checked directly on strings and on pairs
 * of trees.
 */
#include "inkstave/usx.h"
#include "inkstave/usxmodel.h"

#include <gtest/gtest.h>

using namespace inkstave;

namespace {
// The element's tail, the text that follows its end tag, is written as well, so the result for a
// child can run past its closing tag.
std::string ser(const ParentElement& e)
{
    std::string s;
    serialise(s, e);
    return s;
}
// Problems in the text do not stop the reading: they are gathered in the document's errors, which
// the malformed span test inspects.
std::unique_ptr<USX> read(const std::string& usfm)
{
    return USX::fromUsfmText(usfm);
}
} // namespace

TEST(Cleanup, Cases)
{
    // For the cell case, "tcr1-2" gives style "tcr1" and a colspan of 2 - 1 + 1 = 2, with the "r"
    // giving align "end"; "thc3" has no range, so it gets no colspan.
    struct Case {
        const char* usfm;
        const char* xml;
    } cases[] = {
        // "~" and escapes are resolved in a paragraph's final text only
        {"\\p a~b \\f + \\ft n\\f* c~d\\\\e  \n",
         "<usx version=\"3.0\"><para style=\"p\">a~b <note style=\"f\" caller=\"+\"><char style=\"ft\">n</char></note>"
         " c\u00a0d\\e</para></usx>"},
        {"\\p a~b", "<usx version=\"3.0\"><para style=\"p\">a\u00a0b</para></usx>"},
        // cell spans and alignment
        {"\\tr \\tcr1-2 a\\thc3 b",
         "<usx version=\"3.0\"><table><row style=\"tr\"><cell style=\"tcr1\" colspan=\"2\" align=\"end\">a</cell>"
         "<cell style=\"thc3\" align=\"center\">b</cell></row></table></usx>"},
        // the old figure form
        {"\\p \\fig Alt text|a.jpg|col||\\fig*",
         "<usx version=\"3.0\"><para style=\"p\"><figure style=\"fig\" alt=\"Alt text\" size=\"col\" "
         "file=\"a.jpg\">Alt text</figure></para></usx>"},
        // a cross-reference target becomes a generated ref
        {"\\p \\xt Gen 1:1|GEN 1:1\\xt*",
         "<usx version=\"3.0\"><para style=\"p\"><char style=\"xt\" href=\"GEN 1:1\"><ref loc=\"GEN 1:1\" "
         "gen=\"true\">Gen 1:1</ref></char></para></usx>"},
        // attribute escapes
        {"\\p \\w a|lemma=\"x\\\"y\\\\z\"\\w*", "<usx version=\"3.0\"><para style=\"p\"><char style=\"w\" "
                                                "lemma=\"x&quot;y\\z\">a</char></para></usx>"},
    };
    for (const auto& c : cases) {
        auto d = read(c.usfm);
        EXPECT_EQ(ser(*d->xml), c.xml) << c.usfm;
    }
    // A paragraph that ends with a verse end milestone: the text before it is trimmed.
    auto root = parsexml("<usx><para style=\"p\">a <verse number=\"1\" style=\"v\"/>text~ \n<verse eid=\"GEN 1:1\"/>"
                         "</para></usx>");
    cleanup(*root);
    // The text sits in the tail of the first verse element, child 0 of the paragraph. The blank
    // and line end after "~" go, but the no-break space that "~" becomes must survive the
    // trimming.
    EXPECT_EQ(*(*root)[0][0].tail, "text\u00a0");
}

TEST(Cleanup, EscapedBackslashesAndBarsReadAsThemselvesEverywhere)
{
    // C++ halves the backslashes first, so the reader sees two before the "n" near the end. They
    // must give one literal backslash followed by "n", not a marker named "n".
    auto d = read("\\p a\\\\b\\|c \\f + \\ft x\\|y\\\\z\\f* d\\\\e\\|f\\\\n~g");
    EXPECT_EQ(ser(*d->xml), "<usx version=\"3.0\"><para style=\"p\">a\\b|c <note style=\"f\" caller=\"+\"><char "
                            "style=\"ft\">x|y\\z</char></note> d\\e|f\\n\u00a0g</para></usx>");
    const std::string usfm = d->outUsfm();
    EXPECT_EQ(usfm, "\\p a\\\\b\\|c \\f + \\ft x\\|y\\\\z\\f* d\\\\e\\|f\\\\n\u00a0g\n");
    // The written form is compared with its own rereading, not with the first input, because
    // writing turns "~" into a real no-break space and adds a final line end.
    EXPECT_EQ(read(usfm)->outUsfm(), usfm);
}

TEST(Cleanup, MalformedCellSpansAreReportedAndKept)
{
    // Three ways for a span to be bad: an end that is not a number, a second range, and an end
    // below its start.
    auto d = read("\\id GEN\n\\c 3\n\\tr \\tc1-x a\\tc1-2-3 c\\tc3-1 d");
    ASSERT_EQ(d->errors->size(), 3u);
    EXPECT_EQ(d->errors->at(0).message, "Bad cell span in 'tc1-x'");
    // Lines count from 0, so 2 is the third line, the table row.
    EXPECT_EQ(d->errors->at(0).pos, Pos(2, 5));
    // No verse has begun in chapter 3, so the reference stops after the colon.
    EXPECT_EQ(d->errors->at(0).ref, "GEN 3:");
    EXPECT_EQ(d->errors->at(1).message, "Bad cell span in 'tc1-2-3'");
    EXPECT_EQ(d->errors->at(2).message, "Bad cell span in 'tc3-1'");
    // Children 0 and 1 are the book and the chapter, so 2 is the table. A bad span stays whole in
    // the style rather than being cut to "tc1".
    EXPECT_EQ((*d->xml)[2][0][0].get("style"), "tc1-x");
    EXPECT_FALSE((*d->xml)[2][0][0].attrib.has("colspan"));
    auto root = parsexml("<usx><table><row><cell style=\"tc-2\">a</cell></row></table></usx>");
    std::vector<Problem> problems;
    cleanup(*root, &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].message, "Bad cell span in 'tc-2'");
    // The cell came from parsexml, so there is no USFM position to report and both numbers are -1.
    EXPECT_EQ(problems[0].pos, Pos(-1, -1));
}

TEST(Canonicalise, NotesAndLinks)
{
    // Loose text in a footnote, and a character span standing directly in it, each get an "ft"
    // around them.
    auto d = read("\\p \\f + text \\fr 1:1 \\ft b\\f* \\f + \\w word\\w*\\f*");
    canonicalise(*d->xml);
    EXPECT_EQ(ser((*d->xml)[0]),
              "<para style=\"p\"><note style=\"f\" caller=\"+\"><char style=\"ft\">text </char><char style=\"fr\">"
              "1:1 </char><char style=\"ft\">b</char></note> <note style=\"f\" caller=\"+\"><char style=\"ft\">"
              "<char style=\"w\">word</char></char></note></para>");
    const char* xt = "\\p see \\xt Gen 1:1|GEN 1:1\\xt* now";
    auto v30 = read(xt);
    canonicalise(*v30->xml, false, "3.0");
    EXPECT_EQ(ser((*v30->xml)[0]), "<para style=\"p\">see <char style=\"xt\" href=\"GEN 1:1\"><ref loc=\"GEN 1:1\" "
                                   "gen=\"true\">Gen 1:1</ref></char> now</para>");
    auto v31 = read(xt);
    canonicalise(*v31->xml, false, "3.1");
    EXPECT_EQ(ser((*v31->xml)[0]), "<para style=\"p\">see <ref loc=\"GEN 1:1\">Gen 1:1</ref> now</para>");
    // The ref takes the place of the xt span that held it, so its parent link must now point at
    // the paragraph.
    EXPECT_EQ((*v31->xml)[0][0].parent, &(*v31->xml)[0]);
}

TEST(Strnormal, Cases)
{
    EXPECT_EQ(strnormal(std::nullopt), "");
    // Entities are replaced in one pass: an escaped entity stays an entity.
    EXPECT_EQ(strnormal(std::string("&amp;lt; &quot;&apos;&gt;")), "&lt; \"'>");
    // With "para" and 3 the mixed run becomes one space and both ends are trimmed. With "note" and
    // 1, below, the run keeps its line end, and one blank stays at the end.
    EXPECT_EQ(strnormal(std::string(" a\t\n b "), "para", 3), "a b");
    EXPECT_EQ(strnormal(std::string(" a  \n  b "), "note", 1), "a\nb ");
}

// The in-place form leaves alone only what strnormal would not change,
// wherever in a long text (eight bytes looked at a time) the change stands.
TEST(Strnormal, InPlaceMatchesWhereverTheChangeStands)
{
    // Offsets 0 to 17 cover two whole groups of eight bytes and the start of a third. A single
    // space matters by its place: at 7 it makes a double space after "Abraham", at 3 it only
    // splits the word.
    for (const char* piece : {"  ", " \t", "\n", "&amp;", "\x01", " ", "\xE2\x80\x99 ", "! "})
        for (std::size_t at = 0; at <= 17; ++at)
            for (const char* tag : {"para", "note"}) {
                std::string text = "Abraham begat Isaac and Jacob";
                text.insert(at, piece);
                std::optional<std::string> s = text;
                strnormalInPlace(s, tag, 0);
                EXPECT_EQ(*s, strnormal(text, tag, 0)) << "'" << text << "' " << tag;
            }
}

TEST(Regularise, LiftsVersesOutOfCharactersAndSpacesThem)
{
    // The span is split around verse 2, giving "a " and "b" in two "bd" spans, and a space is put
    // before each verse, even where the span already ends in one.
    auto d = read("\\c 4\n\\p \\bd a \\v 2 b\\bd*\\v 3 c");
    std::map<std::string, std::string> info;
    regularise(*d->xml, false, nullptr, &info);
    EXPECT_EQ(ser((*d->xml)[1]), "<para style=\"p\"><char style=\"bd\">a </char> <verse style=\"v\" number=\"2\" />"
                                 "<char style=\"bd\">b</char> <verse style=\"v\" number=\"3\" />c</para>");
    // The map is left holding the last chapter and verse passed.
    EXPECT_EQ(info["c"], "4");
    EXPECT_EQ(info["v"], "3");
    auto q = read("\\p \\f + \\fr 1 \\ft x\\f* \\ref a|GEN 1:1\\ref*");
    regularise(*q->xml, true);
    EXPECT_EQ((*q->xml)[0][0][0].get("closed"), "false");
    EXPECT_EQ((*q->xml)[0][1].get("gen"), "true");
}

TEST(ClearEmpties, KeepsWhatCarriesMeaning)
{
    // The empty "bd" goes but its tail "t" joins the "a" before it, giving "at". The link
    // attribute keeps "jmp"; of the empty paragraphs, "p" and "b" stay and "q" goes.
    auto root = parsexml("<usx><para style=\"p\">a<char style=\"bd\"/>t<char style=\"jmp\" link-href=\"x\"/></para>"
                         "<para style=\"p\"/><para style=\"b\"/><para style=\"q\"/></usx>");
    clear_empties(*root);
    EXPECT_EQ(ser(*root), "<usx><para style=\"p\">at<char style=\"jmp\" link-href=\"x\" /></para><para style=\"p\" />"
                          "<para style=\"b\" /></usx>");
}

TEST(EtCmp, ComparesModuloInsignificantWhiteSpace)
{
    // Beyond spacing, the two trees differ in the version, vid and closed attributes and in a
    // verse end milestone, none of which may count.
    auto a = parsexml("<usx><para style=\"p\" vid=\"GEN 1:1\"> a  b <char style=\"bd\">c</char>\n d </para>"
                      "<verse eid=\"GEN 1:1\"/></usx>");
    auto b = parsexml("<usx version=\"3.1\"><para style=\"p\">a b <char style=\"bd\" closed=\"false\">c</char> d"
                      "</para></usx>");
    std::string msg;
    auto print = [&](const std::string& s) { msg += s + "\n"; };
    EXPECT_TRUE(etCmp(*a, *b, true, false, print)) << msg;
    auto c = parsexml("<usx><para style=\"q\">a b<char style=\"bd\">c</char> d</para></usx>");
    EXPECT_FALSE(etCmp(*a, *c, true, false, print));
    // The inner difference is reported first, then the parent's child mismatch. Since msg is
    // shared, this also proves that the matching comparison printed nothing.
    EXPECT_EQ(msg, "tag or attribute: para[@style=\"p\" @vid=\"GEN 1:1\"]{'style': 'p'}, para[@style=\"q\"]{'style': "
                   "'q'}\nchild mismatch para[@style=\"p\" @vid=\"GEN 1:1\"], para[@style=\"q\"] [0]: \n");
    // Tags and styles agree with the first tree here, but the text after the "bd" span is "e"
    // instead of "d".
    auto d = parsexml("<usx><para style=\"p\">a b<char style=\"bd\">c</char> e</para></usx>");
    EXPECT_FALSE(etCmp(*a, *d));
}

TEST(Canonicalise, LinksInsideCrossReferences)
{
    // At 3.1 a linked xt becomes a bare ref inside the note too: it is not
    // wrapped again, nor moved into the origin reference before it.
    const struct {
        const char* usfm;
        // Loose text in an "x" note is wrapped in "xt", where a footnote uses "ft", as "; Ex 1:1"
        // in the last row shows.
        const char* note;
    } rows[] = {
        {"\\p a\\x - \\xt Gen 2:3|href=\"GEN 2:3\"\\x* b",
         "<note style=\"x\" caller=\"-\"><ref loc=\"GEN 2:3\">Gen 2:3</ref></note>"},
        {"\\p a\\x - \\xo 1:1 \\xt Gen 2:3|href=\"GEN 2:3\"\\x* b",
         "<note style=\"x\" caller=\"-\"><char style=\"xo\">1:1 </char><ref loc=\"GEN 2:3\">Gen 2:3</ref></note>"},
        {"\\p a\\x - \\xo 1:1 \\xt Gen 2:3|href=\"GEN 2:3\"\\xt*; Ex 1:1\\x* b",
         "<note style=\"x\" caller=\"-\"><char style=\"xo\">1:1 </char><ref loc=\"GEN 2:3\">Gen 2:3</ref>"
         "<char style=\"xt\">; Ex 1:1</char></note>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.usfm);
        auto d = read(row.usfm);
        canonicalise(*d->xml, false, "3.1");
        // The note's tail is serialised with it, hence the " b" added to each expected string.
        EXPECT_EQ(ser((*d->xml)[0][0]), std::string(row.note) + " b");
    }
}
