#include "services/book/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace qs;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

class ChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("qs_changes_" + std::to_string(rd()));
        fs::create_directories(dir_);
        opts_.doError = [this](const std::string& m) { errors_.push_back(m); };
        opts_.warn = [this](const std::string& m) { warnings_.push_back(m); };
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text)
    {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    ChangesByPass read(const std::string& text, const std::string& bk = {})
    {
        return readChanges(write("changes.txt", text), bk, opts_);
    }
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

const std::string kBook = "\\id GEN\n\\c 1\n\\p\n\\v 1 one a\n\\v 2 two a\n"
                          "\\c 3\n\\s intro a\n\\p\n\\v 4 four a\n\\v 5 five a\n\\v 6 six a\n\\v 7 seven a\n"
                          "\\v 8 eight a\n\\c 4\n\\p\n\\v 5 five a\n";

} // namespace

TEST_F(ChangesTest, EmptyAndMissingFilesGiveNoRulesAndNoMessage)
{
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
    const auto c = read("\"z\" > \"0\"\nsections(initial, 'final')\n'a' > 'b'\n'b' > 'c'\nsections ( \"periph\" )\n"
                        "'p' > 'q'\n");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c.at("default").size(), 1u);
    for (const char* pass : {"initial", "final"}) {
        ASSERT_EQ(c.at(pass).size(), 2u) << pass;
        EXPECT_EQ(apply(c, "", "a", pass), "c") << "file order";
    }
    EXPECT_EQ(c.at("periph").size(), 1u);
}

TEST_F(ChangesTest, IncludesFollowTheCurrentPassesAndStopAtCycles)
{
    write("sub/inner.txt", "'i' > 'I'\nsections(late)\n'j' > 'J'\ninclude \"../changes.txt\"\n");
    write("self.txt", "'s' > 'S'\ninclude 'self.txt'\n");
    const auto c = read("sections(early)\ninclude \"sub/inner.txt\" trailing\ninclude \"missing.txt\"\n"
                        "include 'self.txt'\n'k' > 'K'\n");
    EXPECT_EQ(apply(c, "", "ijsk", "early"), "IjSK");
    EXPECT_EQ(apply(c, "", "ijsk", "late"), "iJsk") << "sections of an included file end with it";
    EXPECT_EQ(c.at("early").size(), 3u) << "each file read once despite the cycles";
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_THAT(errors_[0], HasSubstr("Include cycle"));
    EXPECT_THAT(errors_[0], HasSubstr("inner.txt at line 4"));
    EXPECT_THAT(errors_[1], HasSubstr("self.txt at line 2"));
}

TEST_F(ChangesTest, ConfigurationHeaderIncludesTheProjectWideRules)
{
    EXPECT_EQ(std::string(chgsHeader),
              "# This (changes.txt) file is for configuration-specific changes (not affecting other configs).\n"
              "# More generic project-wide changes can be specified in ProofsheetChanges.txt.\n"
              "include \"../../../ProofsheetChanges.txt\"\n");
    write("ProofsheetChanges.txt", "'a' > 'b'\n");
    const auto c = readChanges(write("shared/quireset/Default/changes.txt", chgsHeader), "", opts_);
    EXPECT_EQ(apply(c, "GEN", "a"), "b");
}

TEST_F(ChangesTest, BookChapterAndVerseContexts)
{
    const auto c = read("at GEN 'one' > 'ONE'\n"
                        "at EXO 'two' > 'TWO'\n"
                        "at GEN 3:0 'intro' > 'INTRO'\n"
                        "at GEN 3:5-7 \"(\\w+) a\" > \"\\1 b\"\n"
                        "at GEN 3:5 in \"five\\s+\\w\" : 'b' > 'X'\n"
                        "in '\\\\s .*' : 'a' > '@'\n"
                        "at GEN 3 \"a$\" > \"A\"\n");
    const auto& rules = c.at("default");
    EXPECT_EQ(rules.size(), 9u) << "one rule per verse of GEN 3:5-7";
    EXPECT_EQ(std::get<std::string>(rules[0].context), "GEN");
    EXPECT_EQ(rules[0].refs, "GEN");
    const std::string out = apply(c, "GEN", kBook);
    EXPECT_EQ(out, "\\id GEN\n\\c 1\n\\p\n\\v 1 ONE a\n\\v 2 two a\n"
                   "\\c 3\n\\s INTRO @\n\\p\n\\v 4 four A\n\\v 5 five X\n\\v 6 six b\n\\v 7 seven b\n"
                   "\\v 8 eight A\n\\c 4\n\\p\n\\v 5 five a\n");
    EXPECT_EQ(apply(c, "EXO", "one two a"), "one TWO a");
    EXPECT_EQ(apply(c, "", "one two"), "one two") << "book rules need a book";
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ChangesTest, ReferenceReaderHookAndItsErrors)
{
    opts_.refReader = [](std::string_view refs, const std::string& bk) {
        if (refs == "bad")
            throw std::runtime_error("no such reference");
        // A bridge "5-6" in the loaded book: both verses give the bridge.
        EXPECT_EQ(bk, "GEN");
        return std::vector<RefPiece>{{"GEN", 3, RefPiece::Verses, {"5-6", "5-6"}}};
    };
    const auto c = read("at GEN 3:5-6 'a' > 'aa'\nat bad 'x' > 'y'\n", "GEN");
    EXPECT_EQ(apply(c, "GEN", "\\c 3 \\v 4 a \\v 5-6 a \\v 7 a x"), "\\c 3 \\v 4 a \\v 5-6 aaaa \\v 7 a y");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("at reference error: no such reference in changes file "));
    EXPECT_THAT(errors_[0], HasSubstr("at line 2"));
}

TEST_F(ChangesTest, SimpleReferenceLists)
{
    const auto pieces = simpleRefList("GEN 3:5-7, 9; EXO; LEV 2-3, 4:0", "");
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0].verses, (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_EQ(pieces[1].verses, (std::vector<std::string>{"9"}));
    EXPECT_EQ(pieces[2].book, "EXO");
    EXPECT_EQ(pieces[2].chapter, 0);
    EXPECT_EQ(pieces[3].chapter, 2);
    EXPECT_EQ(pieces[4].chapter, 3);
    EXPECT_EQ(pieces[5].kind, RefPiece::ChapterIntro);
    for (const char* bad : {"3:4", "GEN x", "GEN 3:7-5", "GEN 3:5-4:2", "GEN,"})
        EXPECT_THROW(simpleRefList(bad, ""), std::runtime_error) << bad;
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
    errors_.clear();
    EXPECT_EQ(apply(c, "GEN", "a c x"), "c c x") << "the rule with a bad group leaves the text alone";
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("invalid group reference 2\n at "));
    EXPECT_THAT(errors_[0], HasSubstr("changes.txt line 3"));
}

TEST_F(ChangesTest, RunChangesWithFunctionsAndOwnContexts)
{
    ChangeList rules;
    auto heads = make_contextsfn("", {inkstave::Regex("(?m)^(?!\\\\s ).*$"), std::nullopt});
    ASSERT_TRUE(heads);
    EXPECT_FALSE(make_contextsfn("GEN", {std::nullopt}));
    rules.push_back({*heads, inkstave::Regex("a"), std::string("A"), "job rule 1", ""});
    rules.push_back({std::monostate{}, inkstave::Regex("\\d+"), ReplaceFn([](const inkstave::Match& m) {
                         return std::to_string(std::stoi(std::string(m.group())) * 2);
                     }),
                     "job rule 2", ""});
    EXPECT_EQ(runChanges(rules, "", "\\s a 2\nba 21"), "\\s a 4\nbA 42");
    rules.push_back({std::monostate{}, inkstave::Regex("x"),
                     ReplaceFn([](const inkstave::Match&) -> std::string { throw std::invalid_argument("bad value"); }),
                     "job rule 3", ""});
    try {
        runChanges(rules, "", "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "bad value\n at job rule 3");
    }
}
