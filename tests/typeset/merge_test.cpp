// The diglot merge: the sequence difference, the chunk collector, the three
// alignments on real books (a second text with missing, extra, bridged and
// regrouped verses), the merge configuration files and the merge's refusals.
#include "../core/tempdir.h"
#include "inkstave/text.h"
#include "inkstave/xmlutils.h"
#include "services/book/stylemarkup.h"
#include "services/book/usfm.h"
#include "services/files/fileio.h"
#include "typeset/detail/seqmatch.h"
#include "typeset/merge/alignment.h"
#include "typeset/merge/mergeconfig.h"
#include "typeset/merge/usfmerge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

// The texts of the merges come from two places: side L is the shared book, and sides R and S are
// its variants in the BSR and BSS folders below kDiglot.
const fs::path kSheet = fs::path(QS_DATADIR) / "qsx2pdf" / "usfm_sb.sty";
const fs::path kBsb = fs::path(QS_SHARED_BSB);
const fs::path kDiglot = fs::path(QS_TESTDATA) / "diglot";

// One set of style sheets, loaded on first use and shared by the tests that need nothing beyond
// the standard markers. A test that adds markers has to make a Sheets of its own, as the one on
// sync addresses does, or its additions would reach the tests that run after it.
Sheets& sheets()
{
    static Sheets s({kSheet});
    return s;
}

// Holds a parsed document together with the collector built on its root, so that the tree lives at
// least as long as the chunks taken from it. Members are destroyed in reverse order, so the
// collector goes first.
struct Text {
    std::unique_ptr<Usfm> doc;
    std::unique_ptr<Collector> coll;
};

// Parses the text and cuts it into chunks in one step. settings is a non-const reference, so a
// caller passes a variable of its own and not the constant kDefaultMergeFlags. primary also
// decides the column key, L or R. The default score of 51 per text is where the sum of 102 for two
// equal texts comes from, further down.
Text collect(const std::string& usfm, unsigned& settings, bool primary = true, const std::string& sync = "normal",
             MergeScores scores = 51.0)
{
    Text t;
    t.doc = Usfm::fromText(usfm, sheetsGrammar(&sheets()));
    t.coll = std::make_unique<Collector>(t.doc->getroot(), settings, primary, false, &sheets(), primary ? "L" : "R",
                                         scores, sync);
    return t;
}

// Writes the chunk list as one string, so that a whole division can be compared at once and read
// in a failure message. A paragraph that opens with verse 3 of chapter 1 appears as
// "PREVERSEPAR:1.3".
std::string types(const Collector& c)
{
    std::string s;
    for (const auto& ch : c.acc)
        s += (s.empty() ? "" : " ") + chunkTypeName(ch->type) + ":" + std::to_string(ch->chapter) + "." +
             std::to_string(ch->verse);
    return s;
}

// The verse numbers of USFM text, in order.
std::vector<std::string> versesOf(const std::string& usfm)
{
    std::vector<std::string> v;
    // Letters and hyphens belong to the number, so a bridge such as "4-6" or a part such as "7a"
    // is one entry and is compared as it is written.
    static const std::regex re(R"(\\v ([0-9a-z-]+))");
    for (std::sregex_iterator it(usfm.begin(), usfm.end(), re), end; it != end; ++it)
        v.push_back((*it)[1]);
    return v;
}

// A merged text cut into its groups: per group, key -> text of the block.
std::vector<std::map<std::string, std::string>> groupsOf(const std::string& merged)
{
    // There is always one open group at the end of the list: it starts with one, and each
    // \polyglotendcols closes the current group by adding the next. Lines outside a column have no
    // key and are dropped. A column without lines gets no entry in the map.
    std::vector<std::map<std::string, std::string>> groups(1);
    std::string key;
    for (const auto& line : inkstave::split(merged, "\n")) {
        if (inkstave::startsWith(line, "\\polyglotcolumn ")) {
            // 16 is the length of "\polyglotcolumn " with its blank, so what remains is the key of
            // the column.
            key = line.substr(16);
            continue;
        }
        if (line == "\\polyglotendcols") {
            groups.emplace_back();
            key.clear();
            continue;
        }
        if (!key.empty())
            groups.back()[key] += line + "\n";
    }
    // Removes the group that was opened after the last \polyglotendcols. This relies on the merged
    // text closing each of its groups, because an unclosed last one would be dropped here.
    groups.pop_back();
    return groups;
}

} // namespace

// ---------------------------------------------------------------- difference

TEST(SeqMatch, OpcodesAsTheLongestMatchFirstGivesThem)
{
    // The difference works on sequences of strings, so each letter becomes an item of its own.
    auto chars = [](const std::string& s) {
        std::vector<std::string> v;
        for (char c : s)
            v.emplace_back(1, c);
        return v;
    };
    struct Case {
        std::string a, b;
        std::vector<SeqOp> ops;
    };
    // An operation gives a range of a and a range of b, both without their end, and each starts
    // where the one before it stopped. In the first case "ab" and "cd" are equally long matches
    // and the earlier one anchors. What is left around them becomes the deleted q, the x replaced
    // by y, and the inserted f.
    const std::vector<Case> cases = {
        {"qabxcd",
         "abycdf",
         {{SeqOp::Delete, 0, 1, 0, 0},
          {SeqOp::Equal, 1, 3, 0, 2},
          {SeqOp::Replace, 3, 4, 2, 3},
          {SeqOp::Equal, 4, 6, 3, 5},
          {SeqOp::Insert, 6, 6, 5, 6}}},
        {"abxcd", "abcd", {{SeqOp::Equal, 0, 2, 0, 2}, {SeqOp::Delete, 2, 3, 2, 2}, {SeqOp::Equal, 3, 5, 2, 4}}},
        {"", "ab", {{SeqOp::Insert, 0, 0, 0, 2}}},
        {"ab", "", {{SeqOp::Delete, 0, 2, 0, 0}}},
        // the earliest of equally long matches anchors
        {"abab", "ab", {{SeqOp::Equal, 0, 2, 0, 2}, {SeqOp::Delete, 2, 4, 2, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seqOpcodes(chars(c.a), chars(c.b)), c.ops) << c.a << " / " << c.b;
}

TEST(SeqMatch, PopularItemsOfLongSequencesAnchorNothing)
{
    // 300 items, "x" more than 4 times: it cannot start a match, so the
    // lone "x" of a matches nothing while a block of other items does.
    std::vector<std::string> b;
    // The "x" stands at 5, 15 and so on up to 295, 30 times in all, while each other item occurs
    // once. That makes x the single popular item.
    for (int i = 0; i < 300; ++i)
        b.push_back(i % 10 == 5 ? "x" : "i" + std::to_string(i));
    const std::vector<std::string> a{"x"};
    const auto blocks = matchingBlocks(a, b);
    ASSERT_EQ(blocks.size(), 1u); // only the closing (1, 300, 0)
    const std::vector<std::string> a2{"i1", "i2", "i3"};
    // The three items stand at 1 to 3 in b, so the block starts at 0 in a and at 1 in b and is 3
    // long.
    EXPECT_EQ(matchingBlocks(a2, b).front(), (SeqBlock{0, 1, 3}));
    // a popular item next to an anchored match still extends it
    const std::vector<std::string> a3{"i4", "x", "i6"};
    // "i4" anchors at 4 in b, and the x at 5 and "i6" at 6 follow on from it. A length of 3 shows
    // that the popular item was taken in, since without it the match would stop after one item.
    EXPECT_EQ(matchingBlocks(a3, b).front(), (SeqBlock{0, 4, 3}));
}

// ---------------------------------------------------------------- collector

TEST(Collector, ChunkTypesAndPlaces)
{
    struct Case {
        const char* name;
        std::string usfm;
        unsigned flags;
        std::string expect;
    };
    const std::string id = "\\id JON test\n";
    // The numbers after a type are the chapter and verse the chunk is placed at. Text before the
    // first chapter counts as 0.0. A bridge 4-6 is placed at 4, verse 7a at 7, and a chapter
    // number that cannot be read gives 0. In the no-break case there is no CHAPTER:2.0 at all,
    // because the chapter mark and the first verse of chapter 2 went into the chunk of 1:2. The
    // last case passes SwapChapterHead without the default flags.
    const std::vector<Case> cases = {
        {"a heading before a chapter joins the chapter after its number",
         id + "\\c 1\n\\p \\v 1 One.\n\\s1 Head\n\\c 2\n\\p \\v 1 Two.\n", kDefaultMergeFlags,
         "ID:0.0 CHAPTER:1.0 PREVERSEPAR:1.1 CHAPTER:2.0 PREVERSEPAR:2.1"},
        {"a section head before a paragraph opening with verse 3",
         id + "\\c 1\n\\p \\v 1 One. \\v 2 Two.\n\\s1 Head\n\\p \\v 3 Three.\n", kDefaultMergeFlags,
         "ID:0.0 CHAPTER:1.0 PREVERSEPAR:1.1 PREVERSEHEAD:1.3 PREVERSEPAR:1.3"},
        {"an introduction head and paragraph", id + "\\is Intro\n\\ip Text.\n\\c 1\n\\p \\v 1 One.\n",
         kDefaultMergeFlags, "ID:0.0 INTRO:0.0 INTRO:0.0 CHAPTER:1.0 PREVERSEPAR:1.1"},
        {"a heading that ends the book stays a heading", id + "\\c 1\n\\p \\v 1 One.\n\\s1 End\n", kDefaultMergeFlags,
         "ID:0.0 CHAPTER:1.0 PREVERSEPAR:1.1 HEADING:1.1"},
        {"numbers: a bridge, a lettered verse, an unreadable chapter", id + "\\c x\n\\p \\v 4-6 A.\n\\p \\v 7a B.\n",
         kDefaultMergeFlags, "ID:0.0 CHAPTER:0.0 PREVERSEPAR:0.4 PREVERSEPAR:0.7"},
        {"a no-break paragraph joins the chapter to the verse before",
         id + "\\c 1\n\\p \\v 1 One.\n\\p \\v 2 Two\n\\c 2\n\\nb \\v 1 goes on.\n\\p \\v 2 More.\n", kDefaultMergeFlags,
         "ID:0.0 CHAPTER:1.0 PREVERSEPAR:1.1 PREVERSEPAR:1.2 PREVERSEPAR:2.2"},
        {"every verse a chunk; a verse opening a paragraph after a chapter", id + "\\c 1\n\\p \\v 1 One. \\v 2 Two.\n",
         kDefaultMergeFlags | ChunkOnVerses, "ID:0.0 CHAPTER:1.0 CHAPTERPAR:1.1 VERSE:1.2"},
        {"a chapter head swapped before its chapter", id + "\\c 1\n\\s1 Head\n\\p \\v 1 One.\n", SwapChapterHead,
         "ID:0.0 CHAPTERHEAD:1.0 CHAPTER:1.0 PREVERSEPAR:1.1"},
    };
    for (const auto& c : cases) {
        // A copy, because the cases are const and collect takes its settings by non-const
        // reference.
        unsigned flags = c.flags;
        const Text t = collect(c.usfm, flags);
        EXPECT_EQ(types(*t.coll), c.expect) << c.name;
    }
}

TEST(Collector, ChapterHeadStaysAfterTheNumberInsideTheChapterChunk)
{
    unsigned flags = kDefaultMergeFlags;
    const Text t = collect("\\id JON x\n\\c 1\n\\p \\v 1 One.\n\\s1 Head\n\\c 2\n\\p \\v 1 Two.\n", flags);
    // The five chunks are the book's opening, chapter 1, its verse, chapter 2 and its verse. The
    // heading has none of its own, so the chunk at index 3 is the one that must hold it. The count
    // is asserted first because the index depends on it.
    ASSERT_EQ(t.coll->acc.size(), 5u);
    const std::string text = t.coll->acc[3]->astext();
    EXPECT_LT(text.find("\\c 2"), text.find("\\s1 Head")) << text;
}

TEST(Collector, SyncAddressesAndEqualStructuresAddUp)
{
    Sheets s({kSheet});
    // The marker has to be added before the grammar is made from the sheets, so that the parser
    // knows \zsync as a milestone. The diglotsync property is what sets it apart as a place to
    // synchronise.
    s.appendText("\\Marker zsync\n\\TextProperties diglotsync\n\\StyleType Milestone\n");
    auto grammar = sheetsGrammar(&s);
    const std::string usfm = "\\id JON x\n\\c 1\n\\p \\v 1 One \\zsync|syncaddr=\"|p3\"\\* two.\n"
                             "\\p \\v 2 More \\zsync|syncaddr=\"JON1v12b\"\\* text.\n";
    unsigned flags = kDefaultMergeFlags;
    auto doc = Usfm::fromText(usfm, grammar);
    Collector c(doc->getroot(), flags, true, false, &s, "L", MergeScores(51.0), std::string("normal"));
    // The checks in the loop run only on chunks that match, so these flags show that both
    // addresses were met at all. Without them a collector that ignored the milestones would pass.
    bool sawP3 = false, saw12 = false;
    for (const auto& ch : c.acc) {
        if ((ch->otype == ChunkType::USERSYNC || ch->otype == ChunkType::PARUSERSYNC) &&
            ch->type == ChunkType::MIDVERSEPAR) {
            sawP3 = true;
            // The address "|p3" comes out as paragraph number 2, with "~" for the sync place.
            EXPECT_EQ(ch->pnum, 2);
            EXPECT_EQ(ch->syncp, "~");
        }
        if (ch->syncp == "JON1v12b") {
            saw12 = true;
            // The milestone stands in verse 2, but its address names verse 12. The address wins,
            // and its letter does not count in the number.
            EXPECT_EQ(ch->verse, 12);
        }
    }
    EXPECT_TRUE(sawP3) << types(c);
    EXPECT_TRUE(saw12);

    // Two copies of one book: every position their table marks reaches 102.
    unsigned f2 = kDefaultMergeFlags;
    const std::string jon = readFileBytes(kBsb / "JON.usfm");
    Text a = collect(jon, f2), b = collect(jon, f2, false);
    std::map<Position, double> sums;
    // Both calls add to the same map. A position that only one of the texts had would stop at half
    // the sum, so equal texts have to meet at each of their positions.
    a.coll->score(sums);
    b.coll->score(sums);
    const auto* table = syncPoints("normal");
    // Each text gives 51 times the weight of the chunk type, so a type of weight 1 reaches 102 in
    // the two together. A type that the table does not list must stay at 0.
    for (const auto& [pos, score] : sums) {
        auto it = table->find(pos.type);
        EXPECT_EQ(score, it == table->end() ? 0.0 : 102 * it->second) << pos.str();
    }
}

TEST(Collector, RefusesMissingScoresAndUnknownModes)
{
    unsigned flags = kDefaultMergeFlags;
    // The root is null on purpose: the scores and the mode have to be checked before the tree is
    // read.
    EXPECT_THROW(Collector(nullptr, flags, true, false, &sheets(), "L", std::nullopt, std::string("normal")),
                 MergeError);
    try {
        Collector(nullptr, flags, true, false, &sheets(), "L", MergeScores(51.0), std::string("weekly"));
        FAIL();
    } catch (const MergeError& e) {
        EXPECT_STREQ(e.what(), "Synchronise method 'weekly' not recognised.");
    }
}

// ---------------------------------------------------------------- alignment

// Every mode keeps every verse of every text in order; where both texts
// have a verse, the verse modes set it in one group.
TEST(Alignment, RealBooksWithMissingAndExtraVerses)
{
    struct Case {
        std::string book, mode, sync;
        std::vector<std::string> keys;
        bool sameGroupVerses; // a verse in both texts stands in one group
    };
    // Three texts appear only with the simple and scores modes, since the doc merge takes just
    // two. The check that shared verses stand in one group is made for scores with verse
    // synchronisation and for no other combination.
    const std::vector<Case> cases = {
        {"JON", "doc", "normal", {"L", "R"}, false},       {"RUT", "doc", "normal", {"L", "R"}, false},
        {"JON", "simple", "normal", {"L", "R"}, false},    {"RUT", "simple", "normal", {"L", "R", "S"}, false},
        {"JON", "scores", "normal", {"L", "R"}, false},    {"JON", "scores", "verse", {"L", "R"}, true},
        {"RUT", "scores", "verse", {"L", "R", "S"}, true}, {"RUT", "scores", "chapter", {"L", "R"}, false},
        {"JON", "doc", "verse", {"L", "R"}, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string name = c.book + " " + c.mode + "-" + c.sync + " " + inkstave::join(c.keys, "");
        MergeRequest req;
        std::map<std::string, std::string> sources;
        for (const auto& k : c.keys) {
            const fs::path src =
                k == "L" ? kBsb / (c.book + ".usfm") : kDiglot / (k == "R" ? "BSR" : "BSS") / (c.book + ".usfm");
            // The books are copied into a temporary folder laid out like a project, because a
            // scored merge can write a configuration file into the project of its texts, as a
            // later test shows. The key in front of the file name keeps the sides apart within the
            // one folder.
            const fs::path copy = tmp.path / "prj/local/quireset/Default" / (k + c.book + ".usfm");
            fs::create_directories(copy.parent_path());
            fs::copy_file(src, copy);
            sources[k] = readFileBytes(src);
            // Files and keys are matched by position, so the files have to be added in the order
            // of c.keys.
            req.infiles.push_back(copy);
            req.stylesheets[k] = {kSheet};
        }
        req.keys = c.keys;
        req.mode = c.mode;
        req.synchronise = c.sync;
        req.outfile = tmp.path / "prj/local/quireset/Default/merged.usfm";
        const std::string merged = usfmerge2(req);
        // The merge both returns its text and writes it to outfile, and the two must be the same
        // byte for byte.
        EXPECT_EQ(readFileBytes(*req.outfile), merged) << name;
        const auto groups = groupsOf(merged);
        ASSERT_FALSE(groups.empty()) << name;
        // Joins the blocks of each side across the groups, which gives back the whole text of that
        // side. Comparing its verse numbers with the source shows a verse that was lost, doubled
        // or moved.
        std::map<std::string, std::string> perKey;
        for (const auto& g : groups)
            for (const auto& [k, text] : g)
                perKey[k] += text;
        for (const auto& k : c.keys)
            EXPECT_EQ(versesOf(perKey[k]), versesOf(sources[k])) << name << " side " << k;
        if (c.sameGroupVerses) {
            // a verse (chapter:verse) both texts have stands in one group
            std::map<std::string, std::map<std::string, std::size_t>> where;
            for (const auto& k : c.keys) {
                // The chapter is carried over from group to group, because a chapter may go on in
                // a group that has no \c of its own. Verses before any chapter mark count under
                // "0".
                std::string chap = "0";
                static const std::regex tok(R"(\\(c|v) ([0-9a-z-]+))");
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    auto it = groups[g].find(k);
                    if (it == groups[g].end())
                        continue;
                    for (std::sregex_iterator m(it->second.begin(), it->second.end(), tok), end; m != end; ++m) {
                        // The two kinds of match are handled in text order, so a verse gets the
                        // chapter read last. emplace keeps the first group if a verse number turns
                        // up again. A bridge such as "4-6" is a key of its own and is shared only
                        // if the other text has the same bridge.
                        if ((*m)[1] == "c")
                            chap = (*m)[2];
                        else
                            where[k].emplace(chap + ":" + std::string((*m)[2]), g);
                    }
                }
            }
            // A verse that opens a paragraph in one text and not in the
            // other has another position, so a split may fall between the
            // two: they are then one group apart, never more.
            std::size_t shared = 0, same = 0;
            // Each other side is compared with L, and a verse that only one of them has is passed
            // over. With three texts a verse can therefore count twice, once for R and once for S.
            for (const auto& k : c.keys)
                for (const auto& [cv, g] : where["L"])
                    if (auto it = where[k].find(cv); k != "L" && it != where[k].end()) {
                        ++shared;
                        same += it->second == g;
                        // The larger less the smaller, since the group numbers are unsigned and a
                        // plain difference could wrap around.
                        EXPECT_LE(std::max(it->second, g) - std::min(it->second, g), 1u)
                            << name << " side " << k << " verse " << cv;
                    }
            // The first check makes sure that there were enough shared verses for the comparison
            // to mean something. The second asks for nine in ten in one group without leaving
            // whole numbers: of 48 shared verses, at least 44 must stand together.
            EXPECT_GT(shared, 20u) << name;
            EXPECT_GE(same * 10, shared * 9) << name << ": " << same << " of " << shared;
        }
    }
}

TEST(Alignment, DocPairsIdenticalTextsOneToOne)
{
    // The mode is left at the default of the request, which is doc, as the case of three texts
    // among the refusals also relies on.
    TempDir tmp;
    MergeRequest req;
    for (const char* k : {"L", "R"}) {
        const fs::path f = tmp.path / (std::string(k) + ".usfm");
        writeFileAtomic(f, "\\id JON x\n\\c 1\n\\s1 Head\n\\p \\v 1 One.\n\\p \\v 2 Two.\n");
        req.infiles.push_back(f);
        req.stylesheets[k] = {kSheet};
    }
    const std::string out = usfmerge2(req);
    const auto groups = groupsOf(out);
    // A group holds both sides or nothing at all. Empty ones are let through because groupsOf
    // starts a new group at each closing line, whether or not text follows.
    for (const auto& g : groups)
        EXPECT_EQ(g.size() == 0 ? 2u : g.size(), 2u) << out;
    // "\p" after each block unless it is a heading
    EXPECT_NE(out.find("\\polyglotcolumn L\n\n\\p \\v 2 Two.\n\\p\n\\polyglotcolumn R\n\n\\p \\v 2 Two.\n\\p\n"
                       "\\polyglotendcols\n"),
              std::string::npos)
        << out;
}

// The poetry lines of one verse stay one group on each side; a verse that
// opens a line starts the next.
TEST(Alignment, DocKeepsAVersesPoetryLinesTogether)
{
    TempDir tmp;
    MergeRequest req;
    for (const char* k : {"L", "R"}) {
        const fs::path f = tmp.path / (std::string(k) + ".usfm");
        writeFileAtomic(f, "\\id RUT x\n\\c 1\n\\p \\v 16 But Ruth replied:\n"
                           "\\q1 \\v 17 Where you die, I will die,\n\\q2 and there I will be buried.\n"
                           "\\q1 May the LORD punish me,\n\\q2 and ever so severely.\n"
                           "\\q1 \\v 18 When Naomi saw\n\\q2 that Ruth was determined.\n");
        req.infiles.push_back(f);
        req.stylesheets[k] = {kSheet};
    }
    const std::string out = usfmerge2(req);
    // The second line of verse 17 must be in the same block as its number, and so must the last.
    // Verse 18 opens a poetry line too, but its block must hold none of the lines of verse 17. The
    // check is made on each side separately.
    for (const auto& g : groupsOf(out)) {
        for (const auto& [side, text] : g) {
            // a group holding a verse's first line holds all its lines
            if (text.find("\\v 17") != std::string::npos) {
                EXPECT_NE(text.find("ever so severely"), std::string::npos) << out;
            }
            EXPECT_EQ(text.find("\\v 17") != std::string::npos, text.find("buried") != std::string::npos) << out;
            if (text.find("\\v 18") != std::string::npos) {
                EXPECT_EQ(text.find("buried"), std::string::npos) << out;
            }
        }
    }
}

TEST(Alignment, DocAppendsAParagraphOnlyOneTextHas)
{
    unsigned flags = kDefaultMergeFlags;
    Text a = collect("\\id JON x\n\\c 1\n\\p \\v 1 One.\n\\p More of one.\n\\p \\v 2 Two.\n", flags);
    Text b = collect("\\id JON x\n\\c 1\n\\p \\v 1 Uno.\n\\p \\v 2 Dos.\n", flags, false);
    // The groups hold plain pointers to chunks, so a and b have to stay in place for as long as
    // the result is read.
    const Alignment al = alignChunks(*a.coll, *b.coll, flags);
    // the extra paragraph (BODY, like the paragraph before it) joins that pair
    for (const auto& g : al.groups)
        for (const auto& side : g)
            for (const Chunk* ch : side)
                EXPECT_EQ(ch->astext().find("More of one") != std::string::npos,
                          ch->astext().find("One.") != std::string::npos);
    // The book's opening, the chapter and the two verses make four groups, as many as the second
    // text has chunks. The extra paragraph must not add a fifth.
    ASSERT_EQ(al.groups.size(), 4u);
}

// ---------------------------------------------------------------- configuration

TEST(MergeConfig, DefaultFileAndScores)
{
    TempDir tmp;
    const fs::path f = tmp.path / "merge-normal.cfg";
    // Writes the default table and reads it back. The flags go into the file commented out, which
    // is why reading it leaves the flags as they were.
    WriteSyncPoints(f, "", "Default", *syncPoints("normal"), "normal", kDefaultMergeFlags);
    const std::string text = readFileBytes(f);
    EXPECT_NE(text.find("# NoSplitNB = True\n"), std::string::npos);
    EXPECT_NE(text.find("#A normal chapter number\nCHAPTER = 1\n"), std::string::npos);
    EXPECT_EQ(text.find("NPARA ="), std::string::npos);
    EXPECT_NE(text.find("\n[Default]\n\n"), std::string::npos);
    unsigned flags = kDefaultMergeFlags;
    auto r = ReadSyncPoints(f, std::string("R"), "", "Default", flags);
    // The file gives CHAPTER a 1, and with no weight set for the column that 1 stands for the full
    // 51.
    EXPECT_EQ(r[ChunkType::CHAPTER], 51);
    EXPECT_EQ(r[ChunkType::VERSE], 0);
    EXPECT_EQ(flags, kDefaultMergeFlags);

    // Covers the sections in one file: flags, defaults for all columns, and the settings of column
    // R with a weight of its own.
    writeFileAtomic(f, "[FLAGS]\nChunkOnVerses = True\nNoSplitNB = false\n[DEFAULT]\nHEADING = 1\n"
                       "[R]\nWEIGHT = 40\nCHAPTER = 1.5\nVERSE = 30\n");
    r = ReadSyncPoints(f, std::string("R"), "", "Default", flags);
    // With the weight 40, CHAPTER 1.5 gives 60 and the HEADING 1 from the defaults gives 40. The
    // 30 for VERSE is not multiplied and is taken as the score itself.
    EXPECT_EQ(r[ChunkType::CHAPTER], 60);
    EXPECT_EQ(r[ChunkType::VERSE], 30);
    EXPECT_EQ(r[ChunkType::HEADING], 40);
    // The file switches one flag on and one off, and the other bits must stay as they came in. The
    // argument is both input and output, so the next read starts from the changed flags.
    EXPECT_EQ(flags, (kDefaultMergeFlags | ChunkOnVerses) & ~static_cast<unsigned>(NoSplitNB));
    // no column section, no configuration section: the defaults alone
    r = ReadSyncPoints(f, std::string("S"), "", "Other", flags);
    // HEADING still comes from the defaults, but R's weight does not carry over to S, so its 1
    // counts 51 again.
    EXPECT_EQ(r[ChunkType::HEADING], 51);

    // A score that is not a number and a flag that is neither true nor false are both refused, not
    // replaced by a default.
    writeFileAtomic(f, "[R]\nCHAPTER = lots\n");
    EXPECT_THROW(ReadSyncPoints(f, std::string("R"), "", "Default", flags), MergeError);
    writeFileAtomic(f, "[FLAGS]\nHeadWithText = maybe\n");
    EXPECT_THROW(ReadSyncPoints(f, std::string("R"), "", "Default", flags), MergeError);
}

TEST(MergeConfig, ScoredMergeWritesTheDefaultIntoThePrimaryConfiguration)
{
    TempDir tmp;
    // The texts stand in the local folder of the project and the configuration goes to the shared
    // one. Both are made beforehand, since the test looks for the file in the second after merging
    // texts from the first.
    const fs::path print = tmp.path / "P/local/quireset/Default";
    const fs::path cfg = tmp.path / "P/shared/quireset/Default";
    fs::create_directories(print);
    fs::create_directories(cfg);
    MergeRequest req;
    for (const char* k : {"L", "R"}) {
        req.infiles.push_back(print / (std::string(k) + ".usfm"));
        fs::copy_file(std::string(k) == "L" ? kBsb / "JON.usfm" : kDiglot / "BSR/JON.usfm", req.infiles.back());
        req.stylesheets[k] = {kSheet};
    }
    req.mode = "scores";
    // The merged text is not looked at here. What matters is the file the merge leaves behind.
    usfmerge2(req);
    EXPECT_TRUE(fs::exists(cfg / "merge-normal.cfg"));
    // custom: every type scores 0, so nothing but the chapter starts (which
    // always synchronise) cuts the book: one group per chapter at most, plus
    // the book's opening
    req.synchronise = "custom";
    const auto groups = groupsOf(usfmerge2(req));
    EXPECT_TRUE(fs::exists(cfg / "merge-custom.cfg"));
    // Counts the groups that hold text, since groupsOf can return empty ones as well. Four
    // chapters and the book's opening make the upper limit of five.
    std::size_t withText = 0;
    for (const auto& g : groups)
        withText += g.empty() ? 0 : 1;
    EXPECT_GE(withText, 1u);
    EXPECT_LE(withText, 5u); // Jonah has four chapters
}

TEST(Merge, Refusals)
{
    TempDir tmp;
    const fs::path f = tmp.path / "a.usfm";
    writeFileAtomic(f, "\\id JON x\n\\c 1\n\\p \\v 1 One.\n");
    const fs::path empty = tmp.path / "empty.sty";
    writeFileAtomic(empty, "# nothing\n");
    struct Case {
        const char* name;
        std::function<void(MergeRequest&)> change;
        std::string message;
    };
    // Each case spoils one thing in a request that is otherwise in order, so the message can come
    // from that one change. The synchronisation string is a list, split at its commas:
    // "normal,verse,verse" counts as three modes against two keys. Messages are compared whole, so
    // a change of wording has to be made here too.
    const std::vector<Case> cases = {
        {"keys and files differ",
         [](MergeRequest& r) {
             r.keys = {"L", "R", "S"};
         },
         "Cannot have keys L,R,S different length from files 2"},
        {"a key twice",
         [](MergeRequest& r) {
             r.keys = {"L", "L"};
         },
         "Cannot have reapeated entries in key array! (L already seen)"},
        {"no sheet", [](MergeRequest& r) { r.stylesheets.erase("R"); }, "No stylesheet provided for R"},
        {"an empty sheet", [&](MergeRequest& r) { r.stylesheets["R"] = {empty}; },
         "Could not find styling data in " + empty.string()},
        {"synchronisation modes", [](MergeRequest& r) { r.synchronise = "normal,verse,verse"; },
         "Cannot have 2 keys and 3 synchronisation modes!"},
        {"scores",
         [](MergeRequest& r) {
             r.scores = std::map<std::string, int>{{"L", 51}};
         },
         "Cannot have 2 keys and 1 scores!"},
        {"a mode", [](MergeRequest& r) { r.mode = "zip"; }, "Merge mode 'zip' not recognised."},
        {"doc of three",
         [&](MergeRequest& r) {
             r.infiles.push_back(f);
             r.keys = {"L", "R", "S"};
             r.stylesheets["S"] = {kSheet};
         },
         "The doc merge needs two texts, not 3"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that the change of one does not carry over to the next.
        MergeRequest req;
        req.infiles = {f, f};
        req.stylesheets = {{"L", {kSheet}}, {"R", {kSheet}}};
        c.change(req);
        try {
            usfmerge2(req);
            // Reached only if the merge did not refuse. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << c.name;
        } catch (const MergeError& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(Merge, ChangeRulesOfTheMergedPassAndDebugCopies)
{
    TempDir tmp;
    MergeRequest req;
    for (const char* k : {"L", "R"}) {
        req.infiles.push_back(tmp.path / (std::string(k) + ".usfm"));
        writeFileAtomic(req.infiles.back(), "\\id JON x\n\\c 1\n\\p \\v 1 One \\zcolsync|x\\* here.\n");
        req.stylesheets[k] = {kSheet};
    }
    writeFileAtomic(tmp.path / "changes.txt", "sections(\"merged\")\n\"One\" > \"Uno\"\n");
    ChangesByPass passes = readChanges(tmp.path / "changes.txt");
    // Asking the map for a pass it lacks would create an empty list, so the size shows that the
    // rule was really read under "merged".
    ASSERT_EQ(passes["merged"].size(), 1u);
    // The request keeps only a pointer into passes, which therefore has to outlive the merge.
    req.changes = &passes["merged"];
    req.book = "JON";
    req.debug = true;
    req.mode = "scores";
    req.outfile = tmp.path / "out.usfm";
    const std::string out = usfmerge2(req);
    // The rule of the merged pass has been run on the result, and the column sync milestone has
    // been taken out of it.
    EXPECT_EQ(out.find("One"), std::string::npos) << out;
    EXPECT_NE(out.find("Uno"), std::string::npos) << out;
    EXPECT_EQ(out.find("zcolsync"), std::string::npos) << out;
    // The debug copy of a side is named after the output file with a hyphen and the key. It still
    // has the milestone, so it shows the side as it was before the milestones were removed.
    EXPECT_NE(readFileBytes(tmp.path / "out.usfm-L").find("zcolsync"), std::string::npos);
}
