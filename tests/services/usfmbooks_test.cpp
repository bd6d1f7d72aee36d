/*
 * Checks how books are loaded, cached and changed before printing. A UsfmCollection finds a book's
 * file through the mapper, decodes it, applies the change rules and keeps the tree until the file
 * or the rules change. The transformation tests parse a short source, run one operation on the
 * tree and look at the USFM written afterwards. A later test runs many of these operations in a
 * row on real books and compares the result with stored text. Tests that edit project files work
 * on a temporary copy, so the shared fixture stays as it is.
 */
#include "services/book/hyphen.h"
#include "services/book/usfm.h"
#include "services/detail/treewalk.h"

#include "inkstave/text.h"
#include "support/tempdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qs;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

const fs::path kProj = fs::path(QS_TESTDATA) / "bookproj";

// Binary mode keeps the bytes as given, which matters for the code page tests: no line end is
// translated and a lone E9 byte reaches the file unchanged.
void writeBytes(const fs::path& p, const std::string& s)
{
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// Knows three books and gives no file name for others, which is how the tests ask for a book the
// project lacks, such as GEN.
UsfmCollection::BookMapper mapper()
{
    return [](const std::string& bk) -> std::optional<std::string> {
        if (bk == "RUT" || bk == "JON" || bk == "PHM")
            return bk + "qs.SFM";
        return std::nullopt;
    };
}

// A copy of the fixture project in a fresh folder.
fs::path copyProject()
{
    fs::path d = qs::testing::freshTempDir();
    // copy_file takes regular files and fails on a folder, so the fixture project has to stay
    // flat.
    for (const auto& e : fs::directory_iterator(kProj))
        fs::copy_file(e.path(), d / e.path().filename());
    return d;
}

// Moves the file's time forward by a full five seconds, so the change is visible even where file
// times are coarse and the write came right after the last read.
void bumpMtime(const fs::path& p)
{
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

// Parses the source, lets fn change the tree and writes it out. The writer has its own layout, so
// tests for "nothing changes" compare with usfmOf and an empty fn and not with the source text.
std::string usfmOf(const std::string& src, const std::function<void(Usfm&)>& fn)
{
    auto u = Usfm::fromText(src);
    fn(*u);
    return u->asUsfm();
}

} // namespace

TEST(UsfmCollection, FixtureProjectLoadsWithRulesEncodingsAndReportsTheFaultyLine)
{
    std::vector<std::string> errors;
    Sheets sheets({kProj / "custom.sty"});
    UsfmCollection c(mapper(), kProj, sheets, kProj / "changes.txt", "65001",
                     [&](const std::string& m) { errors.push_back(m); });
    // The rules are read while the collection is built, so the fault is reported before any book
    // is asked for. The other rules of the file still apply, as the checks on RUT show.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("changes.txt"));
    EXPECT_THAT(errors[0], HasSubstr("line 8"));

    Usfm* rut = c.get("RUT");
    ASSERT_TRUE(rut);
    EXPECT_EQ(rut->book, "RUT");
    std::string r = rut->asUsfm();
    EXPECT_THAT(r, HasSubstr("\\s1 NAOMI Becomes a Widow"));
    EXPECT_THAT(r, HasSubstr("went to reside in the land of Moab.")) << "verse 1 is outside the reference context";
    EXPECT_THAT(r, HasSubstr("entered the land of MOAB"));
    EXPECT_THAT(r, HasSubstr("famine")) << "rules of later passes are not applied";
    EXPECT_THAT(r, Not(HasSubstr("broken")));
    ASSERT_TRUE(rut->xml->errors);
    EXPECT_TRUE(rut->xml->errors->empty()) << "the marker of the project's style sheet is known";
    EXPECT_EQ(rut->grammar->category("qsx") ? *rut->grammar->category("qsx") : "", "versepara");
    // The temporary collection owns the book and lives until the end of the full expression, which
    // is just long enough to follow the pointer from get.
    EXPECT_FALSE(UsfmCollection(mapper(), kProj).get("RUT")->xml->errors->empty()) << "not known without the sheet";

    std::string j = c.get("JON")->asUsfm(); // UTF-16 with a byte-order mark
    EXPECT_THAT(j, HasSubstr("\\id JON"));
    EXPECT_THAT(j, HasSubstr("JONAH")) << "rules of an included file apply";

    std::string p = c.get("PHM")->asUsfm(); // Windows code page 1252
    EXPECT_THAT(p, HasSubstr("caf\u00e9 na\u00efve"));
    EXPECT_THAT(p, HasSubstr("\u2014"));
    EXPECT_THAT(p, HasSubstr("to APPHIA our sister"));
    EXPECT_THAT(p, HasSubstr("\\v 3 GRACE and peace"));
    EXPECT_EQ(c.get("GEN"), nullptr);
}

TEST(UsfmCollection, ServesFromMemoryUntilTheBookOrTheRulesChange)
{
    fs::path d = copyProject();
    UsfmCollection c(mapper(), d, nullptr, d / "changes.txt", "65001", [](const std::string&) {});
    // The attribute is set on the tree in memory and is not in the file, so it disappears as soon
    // as the book is read again. Comparing pointers would be less sure, since a new tree may be
    // given the old address.
    auto mark = [](Usfm* u) { u->getroot()->set("seen", "1"); };
    auto marked = [](Usfm* u) { return u->getroot()->attrib.has("seen"); };

    Usfm* a = c.get("RUT");
    mark(a);
    EXPECT_TRUE(marked(c.get("RUT"))) << "an unchanged book is served from memory";

    bumpMtime(d / "RUTqs.SFM");
    EXPECT_FALSE(marked(c.get("RUT"))) << "a newer file is read again";

    mark(c.get("RUT"));
    c.clear("RUT");
    EXPECT_FALSE(marked(c.get("RUT"))) << "clear forces a new read";

    mark(c.get("RUT"));
    // Reloading a rules file that has not changed must not throw the books away, or the next get
    // would parse everything again.
    c.reload(d / "changes.txt");
    EXPECT_TRUE(marked(c.get("RUT"))) << "the same rules keep the cache";

    // Edited rules: the book is read again with them.
    std::string rules = qs::testing::readFile(d / "changes.txt");
    // Only the rules file is touched here. The book file keeps its time, so the new text proves
    // that a change in the rules alone makes the book stale.
    writeBytes(d / "changes.txt", inkstave::replaceAll(rules, "\"NAOMI\"", "\"Naomi-changed\""));
    bumpMtime(d / "changes.txt");
    EXPECT_THAT(c.get("RUT")->asUsfm(), HasSubstr("Naomi-changed Becomes"));

    // Removed rules: the book is read again without them.
    mark(c.get("RUT"));
    fs::remove(d / "changes.txt");
    Usfm* r = c.get("RUT");
    EXPECT_FALSE(marked(r));
    EXPECT_THAT(r->asUsfm(), HasSubstr("\\s1 Naomi Becomes"));
    // The missing rules file was noticed inside get, with no call to reload, and the collection
    // has dropped the rules it held.
    EXPECT_FALSE(c.changes.has_value());
}

TEST(UsfmCollection, HonoursTheProjectCodePageAndNeverWritesBookFiles)
{
    fs::path d = qs::testing::freshTempDir();
    // "é" in UTF-8 is "Ã©" in code page 1252.
    writeBytes(d / "RUTqs.SFM", "\\id RUT\n\\c 1\n\\p \\v 1 caf\xc3\xa9\n");
    // E9 followed by a line end is not valid UTF-8. That is what sends the first collection to
    // code page 1252 for this book, while the valid bytes in RUT stay UTF-8.
    writeBytes(d / "PHMqs.SFM", "\\id PHM\n\\c 1\n\\p \\v 1 caf\xe9\n");
    auto before = fs::last_write_time(d / "PHMqs.SFM");

    UsfmCollection utf8(mapper(), d);
    EXPECT_THAT(utf8.get("RUT")->asUsfm(), HasSubstr("caf\u00e9"));
    EXPECT_THAT(utf8.get("PHM")->asUsfm(), HasSubstr("caf\u00e9")) << "fallback to code page 1252";

    UsfmCollection cp1252(mapper(), d, nullptr, std::nullopt, "1252");
    // With the code page given as 1252 the same two bytes C3 A9 are read as two characters, so a
    // declared code page is not overruled by text that would also pass as UTF-8.
    EXPECT_THAT(cp1252.get("RUT")->asUsfm(), HasSubstr("caf\u00c3\u00a9"));

    EXPECT_EQ(qs::testing::readFile(d / "PHMqs.SFM"), "\\id PHM\n\\c 1\n\\p \\v 1 caf\xe9\n");
    EXPECT_EQ(fs::last_write_time(d / "PHMqs.SFM"), before);
}

TEST(UsfmCollection, MarkersOfSeveralBooks)
{
    UsfmCollection c(mapper(), kProj);
    // GEN has no file here. The markers of the two other books must come back all the same.
    auto m = c.get_markers({"RUT", "PHM", "GEN"});
    for (const char* mk : {"id", "c", "v", "p", "s1", "r", "ref", "toc1"})
        EXPECT_TRUE(m.count(mk)) << mk;
}

TEST(TreeHelpers, CategoriesTextPiecesAndParagraphs)
{
    // The suffixes "^95" and "_a" are left out of the lookup, so an adjusted or variant marker has
    // the category of its base. An unknown marker gives an empty string, not an error.
    EXPECT_EQ(category("p^95"), category("p"));
    EXPECT_EQ(category("s1_a"), "sectionpara");
    EXPECT_EQ(category("nosuchmarker"), "");
    EXPECT_TRUE(istype("ip", {"title", "introduction"}));

    auto u =
        Usfm::fromText("\\id GEN\n\\h Genesis\n\\c 1\n\\p \\v 1 In \\w the|x\\w* start\\f + \\fr 1:1 \\ft note\\f*.\n"
                       "\\esb\n\\ip side\n\\esbe\n\\p end\n");
    // The second argument names categories to pass over. The \h line falls under them, while text
    // inside character styles and notes is still delivered.
    auto pieces = textiter(*u->getroot(), Usfm::nonvernacular);
    EXPECT_THAT(pieces, Not(::testing::Contains("Genesis")));
    EXPECT_THAT(pieces, ::testing::Contains("the"));
    EXPECT_THAT(pieces, ::testing::Contains("note"));

    // The last argument again lists categories to leave alone, so the words of the footnote stay
    // in lower case while the verse around it, including the nested \w, is changed.
    modifytext(*u->getroot(), [](const std::string& t, ParentElement&) { return inkstave::asciiUpper(t); },
               {"footnote"});
    std::string out = u->asUsfm();
    EXPECT_THAT(out, HasSubstr("\\ft note\\f*"));
    EXPECT_THAT(out, HasSubstr("\\v 1 IN \\w THE"));

    std::vector<std::string> styles;
    for (ParentElement* p : allparas(*u->getroot()))
        styles.push_back(p->tag == "chapter" ? "c" : p->get("style"));
    EXPECT_EQ(styles, (std::vector<std::string>{"id", "h", "c", "p", "ip", "p"})) << "sidebar searched, not yielded";
}

TEST(Usfm, ReferencesOnEveryElement)
{
    // The paragraphs become eleven children of the root, 0 for \id up to 10 for the last \s1, and
    // the checks below use these positions. Chapter 2 is missing on purpose, and 3a has a letter
    // after its number.
    auto u = Usfm::fromText("\\id GEN\n\\mt1 Title\n\\c 1\n\\p \\v 1 one\n\\c 3a\n\\s1 Head\n\\p \\v 1 a \\v 3-4 b\n"
                            "\\p more \\v 7-8 c\n\\q1 \\v 9-200 d\n\\ip \\k Abba\\k* gloss\n\\s1 Last\n");
    u->addorncv();
    ParentElement* root = u->getroot();
    // An element without a position and a position without a reference both read as "none".
    auto refOf = [](ParentElement& e) {
        const RefPos* rp = refPos(e);
        return rp && rp->ref ? inkstave::itemStr(*rp->ref) : std::string("none");
    };
    EXPECT_EQ(refOf((*root)[0]), "none") << "before the first chapter";
    EXPECT_EQ(refOf((*root)[1]), "GEN 1:1") << "a title carries the reference of the paragraph after it";
    EXPECT_EQ(refOf((*root)[5]), "GEN 3:1") << "a heading carries the reference of the paragraph after it";
    EXPECT_EQ(refOf((*root)[6][1]), "GEN 3:3-4");
    EXPECT_EQ(refOf((*root)[7]), "GEN 3:3-4") << "a paragraph not opening with a verse";
    EXPECT_EQ(refOf((*root)[10]), refOf((*root)[9])) << "a trailing heading carries the last reference";
    // Slot n holds the child at which chapter n starts: 2 for chapter 1 and 4 for chapter 3. The
    // missing chapter 2 repeats the slot before it, and the last slot is the number of children,
    // 11.
    EXPECT_EQ(u->chapters, (std::vector<int>{0, 2, 2, 4, 11})) << "chapter 3a counts as 3; 2 repeats 1";
    // Every verse inside a bridge has its own entry, so 3-4 and 7-8 give four.
    EXPECT_EQ(u->bridges.size(), 4u);
    EXPECT_TRUE(u->bridges.count(inkstave::Ref("GEN", 3, 8)));
    EXPECT_FALSE(u->bridges.count(inkstave::Ref("GEN", 3, 9))) << "a bridge reaching 200 is not entered";
    // A verse is looked up by its text as written in the marker, bridge included. A verse or
    // chapter that does not exist gives null, and the chapter "k" searches for a keyword instead
    // of a verse.
    EXPECT_EQ(u->getcvpara("3", "7-8"), &(*root)[7]);
    EXPECT_EQ(u->getcvpara("1", "1"), &(*root)[3]);
    EXPECT_EQ(u->getcvpara("3", "5"), nullptr);
    EXPECT_EQ(u->getcvpara("9", "1"), nullptr);
    EXPECT_EQ(u->getcvpara("", "1"), nullptr);
    EXPECT_EQ(u->getcvpara("k", "Abba"), &(*root)[9]);

    auto empty = Usfm::fromText("");
    empty->addorncv();
    // With no content there is nothing to mark, so the flag stays false after the call.
    EXPECT_FALSE(empty->cvaddorned);
}

TEST(Usfm, WordsNamesAndMarkers)
{
    auto u = Usfm::fromText("\\id GEN x\n\\h Head\n\\toc1  Long Name \n\\toc3 Abb\n\\c 1\n\\p \\v 1 Word word "
                            "\\qa Aleph\\qa* naïve\u200dx tail\n");
    u->readnames();
    // The names lose their outer blanks, and the missing \toc2 leaves its slot empty without
    // moving \toc3 forward.
    EXPECT_EQ(u->tocs, (std::array<std::string, 3>{"Long Name", "", "Abb"}));
    auto w = u->getwords(nullptr, nullptr, true);
    // "Word" and "word" are counted together under the lower-case form. The absent words are
    // checked with count, because the index operator would add them to the map.
    EXPECT_EQ(w["word"], 2);
    EXPECT_EQ(w.count("head"), 0u);
    EXPECT_EQ(w.count("long"), 0u);
    EXPECT_EQ(w["na\u00efve\u200dx"], 1) << "letters, marks and format characters";
    EXPECT_EQ(w["tail"], 1);
    // A set in the second argument limits the result to the words it holds.
    std::set<std::string> only{"tail"};
    EXPECT_EQ(u->getwords(nullptr, &only).size(), 1u);
}

// ---- transformations ----

TEST(BookTransforms, StripIntro)
{
    const std::string src = "\\id GEN\n\\imt1 Intro\n\\is Sec\n\\ip Para\n\\io1 One\n\\io2 Two\n"
                            "\\esb\n\\ip Side\n\\esbe\n\\c 1\n\\p \\v 1 x\n";
    // The two flags work apart: noIntro takes the introduction's titles, headings and paragraphs
    // but leaves the \io lines, and noOutline does the reverse. The search for "\ip" also covers
    // the one in the sidebar, so noIntro has to reach inside it.
    struct Case {
        bool noIntro, noOutline;
        std::vector<std::string> kept, gone;
    } cases[] = {
        {false, true, {"\\ip Para", "\\is Sec", "\\ip Side"}, {"\\io1", "\\io2"}},
        {true, false, {"\\io1 One", "\\io2 Two"}, {"\\ip", "\\is", "\\imt1"}},
        {true, true, {"\\c 1"}, {"\\ip", "\\io1", "\\imt1"}},
        {false, false, {"\\ip Para", "\\io1 One"}, {}},
    };
    for (const auto& c : cases) {
        std::string out = usfmOf(src, [&](Usfm& u) { u.stripIntro(c.noIntro, c.noOutline); });
        for (const auto& k : c.kept)
            EXPECT_THAT(out, HasSubstr(k)) << c.noIntro << c.noOutline;
        for (const auto& g : c.gone)
            EXPECT_THAT(out, Not(HasSubstr(g))) << c.noIntro << c.noOutline;
    }
}

TEST(BookTransforms, StripEmptyVersesAndChapters)
{
    // In the first case verses 2 to 4 are empty: 2 gets the dots, 3 goes and 4 stays as a bare
    // marker before the text of 5. Without the ellipsis, empty verses followed by text in the same
    // paragraph stay as they are. A run of empty chapters before one with text becomes a single
    // paragraph of dots. At the end of the book two empty chapters vanish, while three leave the
    // dots.
    struct Case {
        std::string src;
        bool ellipsis;
        std::string want; // the text after "\c 1\n"
    } cases[] = {
        {"\\p \\v 1 text \\v 2 \\v 3 \\v 4 \\v 5 more\n", true, "\\p \\v 1 text \\v 2 ...\\v 4 \\v 5 more\n"},
        {"\\p \\v 1 text \\v 2 \\v 3 \\v 4 more\n", true, "\\p \\v 1 text \\v 2 ...\\v 3 \\v 4 more\n"},
        {"\\p \\v 1 text \\v 2 \\v 3 more\n", false, "\\p \\v 1 text \\v 2 \\v 3 more\n"},
        {"\\p \\v 5 text \\v 6 \\v 7\n", true, "\\p \\v 5 text \\v 6 ...\n"},
        {"\\p \\v 1 a\n\\p \\v 2 \\v 3\n", false, "\\p \\v 1 a\n"},
        {"\\p \\v 1 a\n\\c 2\n\\p \\v 1\n\\c 3\n\\p \\v 1\n\\c 4\n\\p \\v 1 b\n", true,
         "\\p \\v 1 a\n\\p ...\n\\c 4\n\\p \\v 1 b\n"},
        {"\\p \\v 1 a\n\\c 2\n\\p \\v 1\n\\c 3\n\\p \\v 1\n", true, "\\p \\v 1 a\n"},
        {"\\p \\v 1 a\n\\c 2\n\\p \\v 1\n\\c 3\n\\p \\v 1\n\\c 4\n\\p \\v 1\n", true, "\\p \\v 1 a\n\\p ...\n"},
    };
    for (const auto& c : cases) {
        std::string out = usfmOf("\\id GEN\n\\c 1\n" + c.src, [&](Usfm& u) { u.stripEmptyChVs(c.ellipsis); });
        auto at = out.find("\\c 1\n");
        ASSERT_NE(at, std::string::npos) << out;
        // The 5 skips "\c 1" and its line end. Blanks before line ends are removed so that the
        // expected texts need not repeat them.
        EXPECT_EQ(inkstave::replaceAll(out.substr(at + 5), " \n", "\n"), c.want) << c.src;
    }
    // Without a chapter there is no place to start from, so the book must come out as if the step
    // had not run.
    std::string nochap = "\\id GEN\n\\p \\v 1\n";
    EXPECT_EQ(usfmOf(nochap, [](Usfm& u) { u.stripEmptyChVs(true); }), usfmOf(nochap, [](Usfm&) {}));
}

TEST(BookTransforms, VersesToEnd)
{
    std::string out = usfmOf("\\id GEN\n\\c 1\n\\p \\v 1 In the beginning \n\\v 2 God\n\\s1 Head\n\\p \\v 12a more\n"
                             "\\q1 poetry\n\\c 2\n\\p \\v 1 x\n",
                             [](Usfm& u) { u.versesToEnd(); });
    // The closing number takes the place of the blank at the end of the verse's text. For verse 2
    // it comes before the heading, which is not part of the verse.
    EXPECT_THAT(out, HasSubstr("\\v 1 In the beginning\\vp 1\\vp*\n\\v 2 God\\vp 2\\vp*\n\\s1 Head"));
    EXPECT_THAT(out, HasSubstr("\\p \\v 12a more\n\\q1 poetry\\vp 12a\\vp*\n\\c 2"))
        << "a verse ends with the last paragraph that holds it";
    EXPECT_THAT(out, HasSubstr("\\v 1 x\\vp 1\\vp*"));
}

TEST(BookTransforms, RemoveGlosses)
{
    // The argument holds the keys to keep, in lower case. A paragraph without \k belongs to the
    // entry above it and shares its fate, so "more on adam" goes with Adam. "Ab ba" is kept
    // because its key becomes "abba".
    std::string out = usfmOf("\\id GLO\n\\c 1\n\\p \\k Abba\\k* father\n\\p more on abba\n\\p \\k Adam\\k* man\n"
                             "\\p more on adam\n\\p \\k Ab ba\\k* again\n",
                             [](Usfm& u) { u.removeGlosses({"abba"}); });
    EXPECT_THAT(out, HasSubstr("\\k Abba\\k* father"));
    EXPECT_THAT(out, HasSubstr("more on abba"));
    EXPECT_THAT(out, Not(HasSubstr("Adam")));
    EXPECT_THAT(out, Not(HasSubstr("more on adam")));
    EXPECT_THAT(out, HasSubstr("\\k Ab ba\\k* again")) << "blanks are removed from the key";
}

namespace {
struct Rows : AdjListRows {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<std::string>> liststore() const override { return rows; }
};
} // namespace

TEST(BookTransforms, AdjustmentListStretchesParagraphs)
{
    const std::string src =
        "\\id JHN\n\\c 3\n\\p \\v 15 a \\v 16 b\n\\b\n\\p c\n\\p d\n\\q1 \\v 17 e\n\\p^90 \\v 18 f\n";
    Rows rows;
    // A row gives the book, the verse, which paragraph counted from that verse, and the stretch in
    // percent. For 3.16 the second paragraph is "\p c", as \b is not counted. A dot or a colon may
    // part chapter and verse, 100 leaves the marker plain, and the rows for another book, verse
    // 99, paragraph 9 and "bad" have no effect.
    rows.rows = {{"JHN", "3.16", "2", "", "p", "95", ""}, {"JHN", "3:17", "1", "", "", "105", ""},
                 {"JHN", "3.18", "1", "", "", "80", ""},  {"JHN", "3.15", "1", "", "", "100", ""},
                 {"GENL", "3.15", "1", "", "", "80", ""}, {"JHN", "3.99", "1", "", "", "80", ""},
                 {"JHN", "3.17", "9", "", "", "80", ""},  {"JHN", "bad", "1", "", "", "80", ""}};
    auto apply = [&](Usfm& u) {
        // The parser leaves a plain marker on the paragraph, so the suffix is put into the style
        // by hand. The row for 3.18 asks for 80, yet the 90 already there must stay.
        u.getroot()->lastChild()->set("style", "p^90"); // already adjusted
        u.apply_adjlist("JHN", &rows);
    };
    std::string out = inkstave::replaceAll(usfmOf(src, apply), " \n", "\n");
    EXPECT_THAT(out, HasSubstr("\\p \\v 15 a \\v 16 b\n\\b\n\\p^95 c\n\\p d\n\\q1^105 \\v 17 e\n\\p^90 \\v 18 f"));
    EXPECT_EQ(usfmOf(src, [](Usfm& u) { u.apply_adjlist("JHN", nullptr); }), usfmOf(src, [](Usfm&) {}));
}

TEST(BookTransforms, FindScriptAndTransformText)
{
    // The long run of Latin letters outweighs the two Greek ones beside it, so the script with the
    // larger count wins and not the first one met.
    std::string latin(150, 'a');
    auto u =
        Usfm::fromText("\\id GEN\n\\mt1 \u05d0\u05d1\u05d2\n\\c 1\n\\s1 \u0391\u0392\u0393\u0394\n\\p \\v 1 1234. " +
                       latin + " \u0391\u0392\n");
    EXPECT_EQ(u->findScript(), "Latn");
    auto g = Usfm::fromText("\\id GEN\n\\c 1\n\\s1 abcdefgh\n\\p \\v 1 \u0391\u0392\u0393 ab 12,!\n");
    // The eight Latin letters are in the heading. In the paragraph three Greek letters stand
    // against two Latin ones.
    EXPECT_EQ(g->findScript(), "Grek") << "heading text is passed over; digits and punctuation never count";
    EXPECT_EQ(Usfm::fromText("\\id GEN\n\\p x\n")->findScript(), std::nullopt);

    auto t = Usfm::fromText("\\id GEN\n\\c 1\n\\p \\v 1 Lord \\nd Lord\\nd* here\n");
    // The test function sees the element that holds the text, so the rule skips the text inside
    // \nd and still changes the words before it.
    TextRule r{[](const ParentElement& e) { return e.get("style") != "nd"; }, inkstave::Regex("Lord"), "LORD"};
    t->transform_text({r});
    EXPECT_THAT(t->asUsfm(), HasSubstr("\\v 1 LORD \\nd Lord\\nd* here"));
}

namespace {
// Gives two numbers for verse 1 and none for other verses, so the test can show that the numbers
// of one verse are not used in the next.
struct FakeStrongs : StrongsData {
    std::vector<std::string> getstrongs(const inkstave::RefItem& r) override
    {
        return inkstave::itemFirst(r).verse == 1 ? std::vector<std::string>{"G2316", "G3056"}
                                                 : std::vector<std::string>{};
    }
    std::string addregexes(const std::string& s, const std::optional<std::string>&) override
    {
        // The pattern is stored in regexes as well as returned, and a number that is not known
        // gets an empty pattern.
        std::string p = s == "G2316" ? "\\b(God)\\b" : s == "G3056" ? "\\b(Word)\\b" : "";
        regexes[s] = p;
        return p;
    }
};
} // namespace

TEST(BookTransforms, StrongsMilestonesBeforeMatchingWords)
{
    const std::string src = "\\id JHN\n\\c 1\n\\p \\v 1 the Word was with God, and the Word was God. \\v 2 God\n";
    FakeStrongs s;
    std::string once = usfmOf(src, [&](Usfm& u) { u.addStrongs(s, false); });
    // The milestone carries the number without its G, and it stands before the word it belongs to.
    EXPECT_THAT(once, HasSubstr("\\v 1 the \u200b\\xts|strongs=\"3056\" align=\"r\"\\*"));
    EXPECT_THAT(once, HasSubstr("\u2064\u200aWord was with "));
    EXPECT_THAT(once, HasSubstr("\u2064\u200aGod, and the Word was God. \\v 2 God"))
        << "each rendering is marked once per verse; the rest of the text stays";
    std::string all = usfmOf(src, [&](Usfm& u) { u.addStrongs(s, true); });
    std::size_t n = 0;
    for (std::size_t p = all.find("\\xts|"); p != std::string::npos; p = all.find("\\xts|", p + 1))
        ++n;
    // Verse 1 has "Word" twice and "God" twice. With the flag set each occurrence gets a
    // milestone, which makes four.
    EXPECT_EQ(n, 4u);
    EXPECT_THAT(all, HasSubstr("God. \\v 2 God")) << "verse 2 has no numbers";
}

namespace {
// bk has to be set before the list is used, since it goes into the rows. One row uses a dot and
// the other a colon in the reference.
struct PipelineRows : AdjListRows {
    std::string bk;
    std::vector<std::vector<std::string>> liststore() const override
    {
        return {{bk, "1.4", "1", "", "p", "95", ""}, {bk, "1:8", "2", "", "", "103", ""}};
    }
};
} // namespace

struct PipelineStrongs : StrongsData {
    // The same two numbers come back for every verse, so a milestone appears wherever the patterns
    // find a word.
    std::vector<std::string> getstrongs(const inkstave::RefItem&) override { return {"G2424", "G25"}; }
    std::string addregexes(const std::string& s, const std::optional<std::string>&) override
    {
        return regexes[s] = s == "G2424" ? "\\b(Jesus)\\b" : "\\b(love|loves)\\b";
    }
};

// Real books through the transformations in the order a print job applies
// them, compared with reviewed output (QS_UPDATE_GOLDEN=1 rewrites it).
TEST(BookTransforms, PrintOrderOnRealBooks)
{
    // The keys are lower-case words and the values show the same words with a hyphen at each
    // possible break.
    Hyphenation hyph({{"philemon", "phi-le-mon"},
                      {"onesimus", "o-nes-i-mus"},
                      {"fellowship", "fel-low-ship"},
                      {"demetrius", "de-me-tri-us"},
                      {"beloved", "be-lov-ed"}});
    for (const std::string bk : {"PHM", "3JN"}) {
        auto whole = Usfm::readfile((fs::path(QS_SHARED_BSB) / (bk + ".usfm")).string());
        ASSERT_TRUE(whole) << bk;
        auto u = whole->getsubbook({inkstave::RefRange(inkstave::Ref(bk, 1, 1), inkstave::Ref(bk, 1, 12))});
        ASSERT_TRUE(u) << bk;
        PipelineStrongs strongs;
        // The order is part of what the stored text checks. The numbers are placed before
        // hyphenation because their patterns look for whole words and would not match one with
        // break marks inside.
        u->addStrongs(strongs, false);
        u->normalise();
        u->stripIntro(true, true);
        u->stripEmptyChVs(true);
        u->versesToEnd();
        u->hyphenate(hyph, false);
        PipelineRows rows;
        rows.bk = bk;
        // The code is passed in because a book made by getsubbook has none of its own.
        u->apply_adjlist(bk, &rows);
        std::string out = u->asUsfm();
        fs::path golden = fs::path(QS_TESTDATA) / "golden" / (bk + "-print.usfm");
        // The file is written before it is read for the comparison, so a run with this variable
        // set passes whatever the output was. The new text has to be read by a person.
        if (std::getenv("QS_UPDATE_GOLDEN"))
            writeBytes(golden, out);
        EXPECT_EQ(out, qs::testing::readFile(golden)) << bk;
    }
}

TEST(BookTransforms, SubBookAndVersification)
{
    auto u = Usfm::readfile((fs::path(QS_SHARED_BSB) / "PHM.usfm").string());
    ASSERT_TRUE(u);
    auto sub = u->getsubbook({inkstave::RefRange(inkstave::Ref("PHM", 1, 4), inkstave::Ref("PHM", 1, 7))});
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->book.has_value());
    std::string s = sub->asUsfm();
    EXPECT_THAT(s, HasSubstr("\\v 4 I always thank my God"));
    EXPECT_THAT(s, HasSubstr("\\v 7 "));
    EXPECT_THAT(s, Not(HasSubstr("\\v 8 ")));
    EXPECT_THAT(s, Not(HasSubstr("\\v 3 ")));

    auto g = Usfm::fromText("\\id GEN\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\c 2\n\\p \\v 1 c\n\\p \\v 2 d\n");
    // The mapping moves 2:1 to 1:3 and 2:2 to 2:1. So "c" joins chapter 1 as verse 3, and the
    // marker for chapter 2 has to move down to stand before "d", which becomes verse 1.
    auto src = inkstave::Versification::fromText("GEN 3:10 2:10\nGEN 2:1 = GEN 1:3\nGEN 2:2 = GEN 2:1\n");
    const std::string before = g->asUsfm();
    g->reversify(nullptr, nullptr, true, true);
    EXPECT_EQ(g->asUsfm(), before) << "no versification: nothing changes";
    g->reversify(src.get(), nullptr, false, false);
    EXPECT_EQ(g->asUsfm(), "\\id GEN\n\n\\c 1\n\\p \\v 1 a \\v 2 b\n\\p \\v 3 c\n\\c 2\n\\p \\v 1 d\n");
}

TEST(UsfmCollection, BookNamesFromTheBooksOrBookNamesXml)
{
    UsfmCollection c(mapper(), kProj);
    VXEnvironment& env = c.makeBookNames();
    // The second call must return the same object, so references handed out earlier remain usable.
    EXPECT_EQ(&env, &c.makeBookNames()) << "made once";
    EXPECT_EQ(env.localbook("RUT", 0), "Ruth");
    EXPECT_EQ(env.localbook("JON", 0), "Jonah") << "the UTF-16 book is read too";
    EXPECT_EQ(env.localbook("PHM", 0), "Philemon");
    EXPECT_EQ(env.localbook("PHM", 1), "PHM") << "no short name and no abbreviation";

    fs::path d = qs::testing::freshTempDir();
    writeBytes(d / "BookNames.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BookNames>\n"
                                    "<book code=\"RUT\" abbr=\"Ru\" short=\"Rut\" long=\"Das Buch Rut\" />\n"
                                    "</BookNames>\n");
    UsfmCollection x(mapper(), d);
    // The folder has no book files, so the name can come only from the XML file. Level 0 is the
    // long name, even though a short one is given too.
    EXPECT_EQ(x.makeBookNames().localbook("RUT", 0), "Das Buch Rut");
}
