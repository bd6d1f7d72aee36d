/*
 * Tests how a rules file is read into lists of change rules, one list per pass, and how those
 * lists are run over the text of a book. The fixture writes a rules file, reads it with options
 * whose callbacks collect the messages, and runs the rules of one pass, so a test can compare both
 * the changed text and what was reported. Reading and running add to the same error list, so a
 * test that counts the errors of one step has to check or clear them before the next. Later tests
 * compare the reference contexts with regular expressions, and application in place with one rule
 * at a time.
 */
#include "services/book/changes.h"
#include "services/book/usfm.h"
#include "services/logging.h"
#include "support/tempdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace qs;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new object for each test, so messages and options set in one test, such as
// includesWithin or getUsfm, do not reach the next.
class ChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random number keeps test processes that run side by side from writing to the same
        // changes.txt.
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("qs_changes_" + std::to_string(rd()));
        fs::create_directories(dir_);
        // Both callbacks hold a pointer to this fixture, so no copy of them may be called once the
        // test has ended.
        opts_.doError = [this](const std::string& m) { errors_.push_back(m); };
        opts_.warn = [this](const std::string& m) { warnings_.push_back(m); };
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The name may hold folders, which are made as needed. A file already there under that name is
    // replaced.
    fs::path write(const std::string& name, const std::string& text)
    {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        // Binary mode keeps the bytes as given, which the encoding test needs. The unnamed stream
        // closes at the end of this statement, so the whole text is on disk before a caller reads
        // the file.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // The file is called changes.txt each time, so a second call in a test replaces the rules of
    // the first, and the expected messages can rely on that name.
    ChangesByPass read(const std::string& text, const std::string& bk = {})
    {
        return readChanges(write("changes.txt", text), bk, opts_);
    }
    // A pass without rules gives the text back unchanged instead of failing. Since doError is
    // handed on, a rule that fails while running is reported and the next ones go on; without it
    // runChanges throws, as RunChangesWithFunctionsAndOwnContexts shows.
    std::string apply(const ChangesByPass& c, const std::string& bk, const std::string& text,
                      const std::string& pass = "default")
    {
        auto it = c.find(pass);
        return it == c.end() ? text : runChanges(it->second, bk, text, opts_.doError);
    }

    fs::path dir_;
    ChangesOptions opts_;
    std::vector<std::string> errors_, warnings_;
};

// Chapter 3 has a heading before its first verse, which is its introduction, and verses on both
// sides of the range 5-7. Verse 5 comes again in chapter 4, so a rule that ignored the chapter
// would show.
const std::string kBook = "\\id GEN\n\\c 1\n\\p\n\\v 1 one a\n\\v 2 two a\n"
                          "\\c 3\n\\s intro a\n\\p\n\\v 4 four a\n\\v 5 five a\n\\v 6 six a\n\\v 7 seven a\n"
                          "\\v 8 eight a\n\\c 4\n\\p\n\\v 5 five a\n";

} // namespace

TEST_F(ChangesTest, EmptyAndMissingFilesGiveNoRulesAndNoMessage)
{
    // Not even the default pass gets an entry when no rule was read, which is why apply looks the
    // pass up with find.
    EXPECT_TRUE(read("# only a comment\n\n   \n# another\n").empty());
    EXPECT_TRUE(readChanges(dir_ / "nope.txt", "", opts_).empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(ChangesTest, LinesCommentsContinuationAndLocations)
{
    const auto c = read("\xEF\xBB\xBF\"a\" > \"b\"   # comment\n"
                        "  'x' \\\n"
                        "  > \\\n"
                        "  'y' trailing words\n"
                        "\"(c\" \\\n"
                        " > \\\n"
                        " \"d\"\n"
                        "\"e#f\" > \"g\"\n"
                        "nonsense here\n"
                        "\"(?P<w>h)\" > \"[\\g<w>\\\\]\"\n");
    ASSERT_EQ(c.count("default"), 1u);
    const auto& rules = c.at("default");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_THAT(rules[0].location, HasSubstr("changes.txt line 1"));
    EXPECT_THAT(rules[1].location, HasSubstr("line 4")) << "a continued line counts as its last line";
    // The rules turn a into b, x into y and h into "[h\]": \g<w> puts in the named group and the
    // doubled backslash gives a single one.
    EXPECT_EQ(apply(c, "GEN", "axh"), "by[h\\]");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("Regular expression error: "));
    EXPECT_THAT(errors_[0], HasSubstr("changes.txt at line 7"));
    ASSERT_EQ(warnings_.size(), 2u) << "'#' cuts the pattern; a line of no known form";
    EXPECT_THAT(warnings_[0], HasSubstr("Faulty change line found in "));
    EXPECT_THAT(warnings_[0], HasSubstr(" at line 8:\n\"e"));
    EXPECT_THAT(warnings_[1], HasSubstr(" at line 9:\nnonsense here"));
}

TEST_F(ChangesTest, SectionsPutRulesIntoEachPassInOrder)
{
    // A sections line replaces the list of current passes, and its names may stand bare or in
    // either kind of quotes. The first rule comes before such a line and so belongs to the default
    // pass.
    const auto c = read("\"z\" > \"0\"\nsections(initial, 'final')\n'a' > 'b'\n'b' > 'c'\nsections ( \"periph\" )\n"
                        "'p' > 'q'\n");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c.at("default").size(), 1u);
    for (const char* pass : {"initial", "final"}) {
        ASSERT_EQ(c.at(pass).size(), 2u) << pass;
        // In file order a becomes b and then c; the other way round the result would be b.
        EXPECT_EQ(apply(c, "", "a", pass), "c") << "file order";
    }
    EXPECT_EQ(c.at("periph").size(), 1u);
}

TEST_F(ChangesTest, IncludesFollowTheCurrentPassesAndStopAtCycles)
{
    write("sub/inner.txt", "'i' > 'I'\nsections(late)\n'j' > 'J'\ninclude \"../changes.txt\"\n");
    write("self.txt", "'s' > 'S'\ninclude 'self.txt'\n");
    // Text after the file name is ignored, and the missing file gives no message, so both errors
    // expected below come from cycles.
    const auto c = read("sections(early)\ninclude \"sub/inner.txt\" trailing\ninclude \"missing.txt\"\n"
                        "include 'self.txt'\n'k' > 'K'\n");
    // After inner.txt the current pass is "early" again, so s and k change here and j does not.
    EXPECT_EQ(apply(c, "", "ijsk", "early"), "IjSK");
    EXPECT_EQ(apply(c, "", "ijsk", "late"), "iJsk") << "sections of an included file end with it";
    // The three are the rules for i, s and k.
    EXPECT_EQ(c.at("early").size(), 3u) << "each file read once despite the cycles";
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_THAT(errors_[0], HasSubstr("Include cycle"));
    EXPECT_THAT(errors_[0], HasSubstr("inner.txt at line 4"));
    EXPECT_THAT(errors_[1], HasSubstr("self.txt at line 2"));
}

// Rules that arrived from elsewhere include no file beyond their folder: not
// by an absolute name, "..", or a link that leads out.
TEST_F(ChangesTest, IncludesCanBeKeptWithinAFolder)
{
    write("prj/shared/in.txt", "'i' > 'I'\n");
    // This file exists, so it is the limit that keeps its rule out. A missing include would give
    // no message at all.
    const fs::path outside = write("private.txt", "'p' > 'P'\n");
    // The link's own name lies inside the folder, so a check of the name alone would let it
    // through; where it leads has to be looked at.
    fs::create_symlink(outside, dir_ / "prj/shared/link.txt");
    write("prj/shared/changes.txt", "include \"in.txt\"\ninclude \"" + outside.string() +
                                        "\"\ninclude \"../../private.txt\"\ninclude \"link.txt\"\n");
    // The limit is the project folder, one level above the folder of the rules file.
    opts_.includesWithin = dir_ / "prj";
    const auto c = readChanges(dir_ / "prj/shared/changes.txt", "", opts_);
    // The i rule of the neighbouring file ran, and p stayed as it was, so nothing was read from
    // private.txt by any of the three ways.
    EXPECT_EQ(apply(c, "", "ip"), "Ip");
    ASSERT_EQ(errors_.size(), 3u);
    for (const auto& e : errors_)
        EXPECT_THAT(e, HasSubstr("left out: it lies outside"));
}

TEST_F(ChangesTest, ConfigurationHeaderIncludesTheProjectWideRules)
{
    EXPECT_EQ(std::string(chgsHeader),
              "# This (changes.txt) file is for configuration-specific changes (not affecting other configs).\n"
              "# More generic project-wide changes can be specified in ProofsheetChanges.txt.\n"
              "include \"../../../ProofsheetChanges.txt\"\n");
    write("ProofsheetChanges.txt", "'a' > 'b'\n");
    // The file lies three folders deep, so the "../../../" of the header leads back to dir_, where
    // the project-wide rules were written.
    const auto c = readChanges(write("shared/quireset/Default/changes.txt", chgsHeader), "", opts_);
    EXPECT_EQ(apply(c, "GEN", "a"), "b");
}

TEST_F(ChangesTest, BookChapterAndVerseContexts)
{
    // Each line narrows its rule in another way: a whole book, a chapter's introduction (verse 0),
    // a range of verses, a pattern inside a verse, a pattern alone and a whole chapter. They run
    // in this order, each on the result of the one before.
    const auto c = read("at GEN 'one' > 'ONE'\n"
                        "at EXO 'two' > 'TWO'\n"
                        "at GEN 3:0 'intro' > 'INTRO'\n"
                        "at GEN 3:5-7 \"(\\w+) a\" > \"\\1 b\"\n"
                        "at GEN 3:5 in \"five\\s+\\w\" : 'b' > 'X'\n"
                        "in '\\\\s .*' : 'a' > '@'\n"
                        "at GEN 3 \"a$\" > \"A\"\n");
    const auto& rules = c.at("default");
    // Six lines give one rule each and the range gives three, which makes nine.
    EXPECT_EQ(rules.size(), 9u) << "one rule per verse of GEN 3:5-7";
    // A rule for a whole book holds the book's code as its context, while narrower ones hold a
    // function. std::get throws if the other kind is there.
    EXPECT_EQ(std::get<std::string>(rules[0].context), "GEN");
    EXPECT_EQ(rules[0].refs, "GEN");
    // Verse 3:5 goes from "five a" to "five b" by the range rule and then to "five X" by the "in"
    // rule, while 4:5 keeps "five a". The heading becomes "INTRO a" and then "INTRO @". The last
    // rule changes verse 4 in the middle of the chapter, so $ matches at the end of each line.
    const std::string out = apply(c, "GEN", kBook);
    EXPECT_EQ(out, "\\id GEN\n\\c 1\n\\p\n\\v 1 ONE a\n\\v 2 two a\n"
                   "\\c 3\n\\s INTRO @\n\\p\n\\v 4 four A\n\\v 5 five X\n\\v 6 six b\n\\v 7 seven b\n"
                   "\\v 8 eight A\n\\c 4\n\\p\n\\v 5 five a\n");
    EXPECT_EQ(apply(c, "EXO", "one two a"), "one TWO a");
    EXPECT_EQ(apply(c, "", "one two"), "one two") << "book rules need a book";
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ChangesTest, FaultyRulesAreReportedAndTheOthersStillRun)
{
    const auto c = read("'a' > 'b'\n'(x' > 'y'\n'(c)' > '\\2'\nin '[z' : 'd' > 'e'\n'b' > 'c'\n");
    ASSERT_EQ(c.at("default").size(), 3u);
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_THAT(errors_[0], HasSubstr("at line 2"));
    EXPECT_THAT(errors_[1], HasSubstr("at line 4"));
    ASSERT_EQ(warnings_.size(), 1u) << "the rest of a line with a bad 'in' pattern is faulty";
    EXPECT_THAT(warnings_[0], HasSubstr("'d' > 'e'"));
    // From here on the list holds just what running the rules reports.
    errors_.clear();
    // First a becomes b; the c rule then matches, fails and leaves "b c x"; the last rule turns b
    // into c.
    EXPECT_EQ(apply(c, "GEN", "a c x"), "c c x") << "the rule with a bad group leaves the text alone";
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("invalid group reference 2\n at "));
    EXPECT_THAT(errors_[0], HasSubstr("changes.txt line 3"));
}

TEST_F(ChangesTest, RunChangesWithFunctionsAndOwnContexts)
{
    ChangeList rules;
    // The pattern matches each line that does not start with "\s ", so the context is all the text
    // but the headings. The empty entry in the list is passed over.
    auto heads = make_contextsfn("", {inkstave::Regex("(?m)^(?!\\\\s ).*$"), std::nullopt});
    ASSERT_TRUE(heads);
    // With no pattern in the list no context function is made, even though a book is named.
    EXPECT_FALSE(make_contextsfn("GEN", {std::nullopt}));
    rules.push_back({.context = *heads,
                     .pattern = inkstave::Regex("a"),
                     .replacement = std::string("A"),
                     .location = "job rule 1"});
    // No context is given, so this rule works on the whole text, headings included.
    rules.push_back({.pattern = inkstave::Regex("\\d+"),
                     .replacement = ReplaceFn([](const inkstave::Match& m) {
                         return std::to_string(std::stoi(std::string(m.group())) * 2);
                     }),
                     .location = "job rule 2"});
    // The a in the heading stays and the one in "ba" changes, while the numbers double on both
    // lines: 2 to 4 and 21 to 42.
    EXPECT_EQ(runChanges(rules, "", "\\s a 2\nba 21"), "\\s a 4\nbA 42");
    rules.push_back({.pattern = inkstave::Regex("x"),
                     .replacement = ReplaceFn(
                         [](const inkstave::Match&) -> std::string { throw std::invalid_argument("bad value"); }),
                     .location = "job rule 3"});
    // No error callback is passed, so the failing rule ends the run with an exception. The
    // replacement throws std::invalid_argument, which is no std::runtime_error, so runChanges has
    // to catch it and throw its own with the rule's location added.
    try {
        runChanges(rules, "", "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "bad value\n at job rule 3");
    }
}

// "at" lists are read by the toolkit's reference reader: a range across
// chapters gives one context per chapter piece, and a chapter context covers
// what follows the chapter's number. A list that cannot be read is reported
// and its rule is skipped, never applied everywhere.
TEST_F(ChangesTest, AtListsThroughTheToolkitReader)
{
    const std::string book = "\\id GEN\n\\c 1\n\\p\n\\v 1 a\n\\v 2 a\n\\v 3 a\n\\c 2\n\\p\n\\v 1 a\n\\v 2 a\n"
                             "\\c 3\n\\p\n\\v 1 a 3\n";
    // The third list runs backwards and the fourth names no reference, so both are reported. In
    // the last one "in" narrows each context of the list to the places its pattern matches.
    const auto c = read("at GEN 1:2-2:1 'a' > 'b'\n"
                        "at GEN 3 '3' > 'three'\n"
                        "at GEN 1:5-3 'a' > 'x'\n"
                        "at - 'a' > 'y'\n"
                        "at GEN 1:2; 2:2, EXO 3:0 in ' \\w' : 'a' > 'c'\n",
                        "GEN");
    // Verse 1:2 is already b when the last rule runs, so only 2:2 becomes c. The 3 in the text of
    // chapter 3 changes but not the one in "\c 3".
    EXPECT_EQ(apply(c, "GEN", book), "\\id GEN\n\\c 1\n\\p\n\\v 1 a\n\\v 2 b\n\\v 3 b\n\\c 2\n\\p\n\\v 1 b\n\\v 2 c\n"
                                     "\\c 3\n\\p\n\\v 1 a three\n");
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_THAT(errors_[0], HasSubstr("at reference error: "));
    EXPECT_THAT(errors_[0], HasSubstr("changes.txt at line 3"));
    EXPECT_THAT(errors_[1], HasSubstr("at line 4"));
    EXPECT_EQ(apply(c, "EXO", "\\c 1 a"), "\\c 1 a") << "skipped rules apply nowhere";

    struct Row {
        const char* refs;
        std::vector<std::string> contexts; // book chapter:verse, "GEN 3" a chapter, "GEN 3:0" its introduction
    };
    // GEN 1 has 31 verses, so a range into chapter 2 goes through 1:31. PHM has a single chapter,
    // so "PHM 3" means its verse 3, and "end" is the last verse of the chapter, 26 in GEN 50. A
    // letter stays with its own verse: 5a-7 gives 5a, 6 and 7.
    for (const Row& row : {Row{"GEN 3:5-7, 9; EXO; LEV 2-3, 4:0",
                               {"GEN 3:5", "GEN 3:6", "GEN 3:7", "GEN 3:9", "EXO", "LEV 2", "LEV 3", "LEV 4:0"}},
                           Row{"GEN 1:30-2:1", {"GEN 1:30", "GEN 1:31", "GEN 2:1"}},
                           Row{"PHM 3; RUT 1:2b; JUD", {"PHM 1:3", "RUT 1:2b", "JUD"}},
                           Row{"GEN 1:5a-7 JUD 1:25-26", {"GEN 1:5a", "GEN 1:6", "GEN 1:7", "JUD 1:25", "JUD 1:26"}},
                           Row{"GEN 50:25-end", {"GEN 50:25", "GEN 50:26"}}}) {
        std::vector<std::string> got;
        // A context with chapter 0 stands for the whole book and is written as the code alone.
        for (const RefContext& x : atContexts(row.refs))
            got.push_back(x.book + (x.chapter ? " " + std::to_string(x.chapter) : "") +
                          (x.kind == RefContext::ChapterIntro ? ":0"
                           : x.kind == RefContext::Verse      ? ":" + x.verse
                                                              : ""));
        EXPECT_EQ(got, row.contexts) << row.refs;
    }
    // A number without a book, a range that runs backwards, a range between books and a range with
    // no start throw; none of them gives an empty list.
    for (const char* bad : {"3:4", "GEN 1:31-2", "GEN - EXO", "-5"})
        EXPECT_THROW(atContexts(bad), std::runtime_error) << bad;
}

// The spans of chapter, introduction and verse contexts are those of the
// patterns that define them, found without a pass over the book per rule:
// compared on whole books and on texts with repeated and empty chapters,
// markers without a space after their number, other digits and a bridge.
TEST_F(ChangesTest, ReferenceSpansAgreeWithTheirPatterns)
{
    using inkstave::Regex;
    std::vector<std::string> texts = {"\\c 1\\v 1 a\\v 2\\c 2 \\v 1\\v 10 b \\v 1 c\\c 1 \\v 1 d\\c  3\\v 2-3 e",
                                      "\\id X\n\\c 1\n\\s t\n\\p \\v 1\u00a0a \\v 1\u0663 b \\c\t2\n\\v 2 \\c 1 x",
                                      "\\c 12\n\\v 12 \\c 1\n"};
    for (const char* bk : {"RUT", "PHM", "JUD"}) {
        texts.push_back(qs::testing::readFile(fs::path(QS_SHARED_BSB) / (std::string(bk) + ".usfm")));
    }
    // After an empty chapter the pattern's next try at the same place runs
    // on into the next chapter; that is no context of the chapter asked for.
    auto spansOf = [](const Regex& re, const std::string& t) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        // In "\c 1 \c 2 x" chapter 1 gives the empty span (5,5), and the next match (5,11) would
        // take in chapter 2. A match that starts where an empty one has just ended is therefore
        // left out.
        for (const auto& m : re.findAll(t))
            if (out.empty() || out.back().first != out.back().second || out.back().second != m.start())
                out.emplace_back(m.start(), m.end());
        return out;
    };
    int compared = 0;
    for (const std::string& t : texts) {
        // The count goes well past the chapters these texts have, so absent chapters are compared
        // too; both sides must then give no span.
        for (int c = 1; c <= 25; ++c) {
            const std::string n = std::to_string(c);
            RefContext ctx{"GEN", c, RefContext::Chapter, {}};
            // The lookbehind leaves the marker, the number and the one character after it out of
            // the span, and \D keeps chapter 1 from matching "\c 12".
            EXPECT_EQ(refContextSpans(t, ctx),
                      spansOf(Regex("(?<=\\\\c " + n + "\\D).*?(?=\\\\c\\s|\\Z)", Regex::DotAll), t));
            ctx.kind = RefContext::ChapterIntro;
            EXPECT_EQ(refContextSpans(t, ctx),
                      spansOf(Regex("(?<=\\\\c " + n + "\\D).*?(?=\\\\[cv]\\s|\\Z)", Regex::DotAll), t));
            ctx.kind = RefContext::Verse;
            for (const std::string v : {"1", "2", "2-3", "10", "12", "25"}) {
                ctx.verse = v;
                // \K moves the start of the match to the verse marker, and the inner lookahead
                // stops the search at the next chapter. Since each match has to begin at a chapter
                // marker, a verse number repeated within one chapter counts just the first time.
                const Regex verse("\\\\c " + n + "\\D(?:(?!\\\\c\\s).)*?\\K\\\\v " + Regex::escape(v) +
                                      "\\D.*?(?=\\\\[cv]\\s|\\Z)",
                                  Regex::DotAll);
                EXPECT_EQ(refContextSpans(t, ctx), spansOf(verse, t)) << c << ":" << v << " in " << t.substr(0, 40);
                ++compared;
            }
        }
    }
    // Six texts, 25 chapters and 6 verses make 900 comparisons; a loop that ran short would
    // otherwise pass unnoticed.
    EXPECT_EQ(compared, 6 * 25 * 6);
}

// runChanges applies reference rules in place, keeping its list of chapter
// markers in step with the text; rules that add, turn and remove markers
// give what the context functions give one rule at a time.
TEST_F(ChangesTest, InPlaceApplicationFollowsChangedMarkers)
{
    const std::string book = qs::testing::readFile(fs::path(QS_SHARED_BSB) / "RUT.usfm");
    using K = RefContext::Kind;
    struct Row {
        int chapter;
        K kind;
        const char* verse;
        const char* pattern;
        const char* replacement;
    };
    // The order matters. The second row puts "\c 2" and "\v 1 inserted" inside verse 1:2, and the
    // third must find them there. From then on the old verses 3 to 5 stand after that marker, so
    // the rows that look for them in chapter 1 must find nothing. A later row adds a chapter 7,
    // which the next one looks up. A doubled backslash in a replacement gives one.
    const std::vector<Row> rows = {
        {1, K::Verse, "1", "the", "THE"},
        {1, K::Verse, "2", "(?s)\\s.*", " replaced \\\\c 2\n\\\\v 1 inserted "},
        {2, K::Verse, "1", "inserted", "X"},
        {1, K::Verse, "3", " ", ""},
        {1, K::Verse, "3", "a", "A"},
        {1, K::Verse, "4", "^\\\\v", "\\\\c"},
        {4, K::Verse, "5", "\\w+", "w"},
        {1, K::Verse, "5", "\\w+", "v"},
        {3, K::ChapterIntro, "", "(?s).+", ""},
        {3, K::Chapter, "", "Boaz", "BOAZ"},
        {2, K::Verse, "23", "(?s)$", "\\\\c 7 "},
        {7, K::Chapter, "", "\\\\c", "\\\\k"},
        {3, K::Verse, "1", "\\\\", "\\\\\\\\"},
        {4, K::Verse, "22", ".", "z"},
    };
    ChangeList rules;
    for (const Row& r : rows)
        rules.push_back({.context = makeRefContextFn(RefContext{"RUT", r.chapter, r.kind, r.verse}),
                         .pattern = inkstave::Regex(r.pattern),
                         .replacement = std::string(r.replacement),
                         .location = "row"});
    // This is the result to compare with: each context function gets the whole text as the rule
    // before left it and finds its places afresh.
    std::string oneByOne = book;
    for (const ChangeRule& r : rules) {
        const SubstFn fn = [&r](std::string_view t) { return r.pattern.sub(std::get<std::string>(r.replacement), t); };
        oneByOne = std::get<ContextFn>(r.context)(fn, "RUT", oneByOne);
    }
    const std::string inPlace = runChanges(rules, "RUT", book, opts_.doError);
    // Without this check the comparison below would also hold if neither way changed anything.
    EXPECT_NE(inPlace, book);
    EXPECT_EQ(inPlace, oneByOne);
    EXPECT_TRUE(errors_.empty());
}

// With a book loader, a verse inside a verse bridge of the loaded book names
// the bridge; each verse of the list gives its own context.
TEST_F(ChangesTest, VerseBridgesFromTheLoadedBook)
{
    const std::string text = "\\id GEN\n\\c 2\n\\p\n\\v 4 a\n\\v 5-6 a\n\\v 7 a\n";
    auto book = Usfm::fromText(text);
    int loads = 0;
    // The loader lends a plain pointer, so book must live as long as the rules are being read.
    // Null means that the book is not to be had.
    opts_.getUsfm = [&](const std::string& bk) -> Usfm* {
        ++loads;
        return bk == "GEN" ? book.get() : nullptr;
    };
    // The first rule turns the a of verse 5-6 into b. The range 5-7 gives contexts for 5, 6 and 7,
    // and the first two both name the bridge, so b is doubled twice, to bbbb. Verse 7 has no b to
    // change.
    const auto c = read("at GEN 2:6 'a' > 'b'\nat GEN 2:5-7 'b' > 'bb'\n", "GEN");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(apply(c, "GEN", text), "\\id GEN\n\\c 2\n\\p\n\\v 4 a\n\\v 5-6 bbbb\n\\v 7 a\n");
    opts_.getUsfm = nullptr;
    EXPECT_EQ(apply(read("at GEN 2:6 'a' > 'b'\n", "GEN"), "GEN", text), text) << "no loader: no verse 6";
}

// Rules files are read in UTF-8 with the fallbacks of the text reader.
TEST_F(ChangesTest, RulesFilesInOtherEncodings)
{
    // The first two bytes mark little-endian UTF-16. Each character here is below 256, so its
    // second byte is zero: E9 becomes E9 00.
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("\"caf\xE9\" > \"cafe\"\n")) {
        utf16 += ch;
        utf16 += '\0';
    }
    // The second text has no mark, and E9 followed by a quote is not valid UTF-8, so it is read by
    // a fallback.
    for (const std::string& bytes : {utf16, std::string("\"caf\xE9\" > \"cafe\"\n")}) {
        const auto c = readChanges(write("enc.txt", bytes), "", opts_);
        EXPECT_EQ(apply(c, "GEN", "un caf\u00e9"), "un cafe");
    }
    // The text after << is worked out only when the check fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
    EXPECT_TRUE(errors_.empty());
}

// A rule that runs away is stopped, is reported with its place and is
// skipped from then on; the rules around it still run.
TEST_F(ChangesTest, RunawayRuleIsReportedOnceAndSkipped)
{
    // Each verse has 22 letters a followed by "!c". The pattern (a+)+!b can split those letters in
    // 2^21 ways from the first one alone before it gives up, and there are 2000 such verses.
    std::string book;
    for (int v = 1; v <= 2000; ++v)
        book += "\\v " + std::to_string(v) + " aaaaaaaaaaaaaaaaaaaaaa!c ";
    // The second pattern has a group that calls itself without taking a character. The outer two
    // rules, c to C and C to D, show that the run goes on past both runaways.
    const auto c = read("'c' > 'C'\n\"(|(?1))\" > \"x\"\n'(a+)+!b|!' > '?'\n'C' > 'D'\n");
    // The second round runs the same rule objects again, so a rule stopped in the first must still
    // be marked as skipped and add no error.
    for (int round = 0; round < 2; ++round) {
        const std::string out = apply(c, "GEN", book);
        EXPECT_EQ(out.substr(0, 32), "\\v 1 aaaaaaaaaaaaaaaaaaaaaa!D \\v") << "the other rules ran";
    }
    ASSERT_EQ(errors_.size(), 2u) << "each runaway rule reported once";
    EXPECT_THAT(errors_[0], HasSubstr("changes.txt line 2"));
    EXPECT_THAT(errors_[1], HasSubstr("changes.txt line 3"));
}

// The debug and trace lines of reading and applying rules.
TEST_F(ChangesTest, DebugAndTraceLines)
{
    struct Capture : logging::Handler {
        std::vector<std::string> lines;
        // The level goes first as a number, so the expected lines start with 10 for debug and 5
        // for trace.
        void emit(const logging::Record& r) override { lines.push_back(std::to_string(r.level) + " " + r.message); }
    };
    auto cap = std::make_shared<Capture>();
    auto& log = logging::getLogger("changes");
    log.addHandler(cap);
    log.setLevel(logging::TRACE);
    const auto c = read("at GEN 1:1 'a' > 'b'\n");
    apply(c, "GEN", "\\c 1 \\v 1 xa");
    // The logger is shared by the whole process. Handler and level are put back before the first
    // ASSERT, which leaves the test at once when it fails.
    log.removeHandler(cap);
    log.setLevel(logging::NOTSET);
    ASSERT_EQ(cap->lines.size(), 4u) << ::testing::PrintToString(cap->lines);
    EXPECT_THAT(cap->lines[0], HasSubstr("10 Reading changes file: "));
    EXPECT_THAT(cap->lines[1], HasSubstr("changes.txt line 1"));
    EXPECT_THAT(cap->lines[2], HasSubstr("10 at GEN Change: "));
    // The offsets count from the start of the verse context, not of the text: "\v 1 xa" starts at
    // 5 and the a stands at 11, which gives 6.
    EXPECT_THAT(cap->lines[3],
                ::testing::EndsWith("5 match(6,7)=a->b at " + (dir_ / "changes.txt").string() + " line 1"));
}
