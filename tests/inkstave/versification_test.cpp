/*
 * Exercises the reading of versification files, the remapping of references between numberings,
 * the cache of loaded versifications and the planning of conversion jobs. Most tests load a
 * Versification from a test file or from inline text, then inspect its tables or send parsed
 * references through remap and compare the printed result. In those tables toorg leads from the
 * numbering of the file to the base numbering and fromorg leads back, both keyed by printed
 * reference. The tests of shipped data pin real verse counts and mappings, so an edit to those
 * data files can make them fail.
 */
#include "inkstave/books.h"
#include "inkstave/versification.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace inkstave;

namespace {

const std::string kData = QS_TESTDATA;

std::string str(const RefItem& i)
{
    return itemStr(i);
}

// The reference is read under the numbering v; null is used below for references given in the base
// numbering.
RefItem at(const char* text, const Versification* v)
{
    RefReadOptions o;
    o.versification = v;
    return parseRef(text, nullptr, o);
}

// Returns an empty string when f throws nothing, so a missing error shows up as a mismatch with
// the expected message.
template <typename F> std::string errorOf(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Versification, ReadsTheLineFormat)
{
    auto v = Versification::fromFile(kData + "/small.vrs");
    EXPECT_EQ(v->name, "Small");
    ASSERT_NE((*v)["GEN"], nullptr);
    EXPECT_EQ(v->chapterCount("GEN"), 33); // a later line for a book replaces the earlier
    // Counts are cumulative with a leading 0: entry n is the number of verses up to the end of
    // chapter n. Chapter 2 thus has 56 - 31 = 25 verses.
    EXPECT_EQ(std::vector<int>((*v)["GEN"]->begin(), (*v)["GEN"]->begin() + 4), (std::vector<int>{0, 31, 56, 80}));
    EXPECT_EQ(v->verseCount("GEN", 31), 55);
    // A chapter past the last one, here 34 of 33, gives -1 and does not throw.
    EXPECT_EQ(v->verseCount("GEN", 34), -1);
    // Looking up a book without an entry gives null, so the result must be tested before it is
    // dereferenced.
    EXPECT_EQ((*v)["XXM"], nullptr);
    EXPECT_EQ((*v)["LEV"], nullptr);
    EXPECT_EQ(v->exclusions, std::set<std::string>{"GEN 5:3"});
    EXPECT_EQ(v->segments.at("GEN 1:1"), (std::vector<std::string>{"GEN 1:1a", "GEN 1:1c"}));

    // "#!" lines are statements; range lines pair verse by verse.
    EXPECT_EQ(str(v->toorg.at("GEN 31:55")), "GEN 32:1");
    EXPECT_EQ(str(v->toorg.at("GEN 32:1")), "GEN 32:2");
    EXPECT_EQ(str(v->toorg.at("GEN 32:32")), "GEN 32:33");
    EXPECT_EQ(str(v->fromorg.at("GEN 32:33")), "GEN 32:32");
    // GEN 32:33 is only the base side of a pair, so it is a key of fromorg and not of toorg.
    EXPECT_EQ(v->toorg.count("GEN 32:33"), 0u);
    EXPECT_EQ(str(v->toorg.at("MAL 4:6")), "MAL 3:24");
    // Many-to-one: one verse here stands for two base verses.
    EXPECT_EQ(str(v->toorg.at("EXO 2:1")), "EXO 2:1-2");
    // The reverse table has an entry for each base verse of the range, so both 2:1 and 2:2 lead
    // back to the one verse.
    EXPECT_EQ(str(v->fromorg.at("EXO 2:1")), "EXO 2:1");
    EXPECT_EQ(str(v->fromorg.at("EXO 2:2")), "EXO 2:1");
}

TEST(Versification, MappingsGatherIntoRanges)
{
    auto v = Versification::fromText("GEN 1:31 2:25\n"
                                     "GEN 1:5 = GEN 1:5\n"
                                     "GEN 1:5 = GEN 1:6\n"
                                     "GEN 1:5 = GEN 1:4\n"
                                     "&GEN 2:1 = GEN 1:30-2:1\n");
    // The targets arrive as 5, 6, 4, so the gathered range has to grow at its end and then at its
    // start.
    EXPECT_EQ(str(v->toorg.at("GEN 1:5")), "GEN 1:4-6");
    EXPECT_EQ(str(v->toorg.at("GEN 2:1")), "GEN 1:30-2:1");
    // Chapter 1 ends at verse 31, so 1:30-2:1 covers 1:30, 1:31 and 2:1; the verse inside the
    // range must lead back as well as its ends.
    EXPECT_EQ(str(v->fromorg.at("GEN 1:31")), "GEN 2:1");
}

TEST(Versification, MalformedLinesNameFileAndLine)
{
    // A line of a blank that trimming keeps (a vertical tab) is no line.
    EXPECT_EQ(Versification::fromText("GEN 1:31\n\v\n")->vnums.at("GEN"), (std::vector<int>{0, 31}));
    EXPECT_EQ(errorOf([] { Versification::fromFile(kData + "/bad.vrs"); }),
              kData + "/bad.vrs:3: expected chapter:verses, found '2'");
    EXPECT_EQ(errorOf([] { Versification::fromFile(kData + "/badmap.vrs"); }),
              kData + "/badmap.vrs:3: incompatible range: GEN 31:55-32:1");
    // The second argument names the source in messages; without it they say <text>.
    EXPECT_EQ(errorOf([] { Versification::fromText("GEN 1:31\nGEN 1:x\n", "inline"); }),
              "inline:2: expected a verse count after ':' in '1:x'");
    EXPECT_EQ(errorOf([] { Versification::fromText("GEN 1:1 = Genesis 1:1"); }),
              "<text>:1: Illegal book name: GENESIS");
    // Blank and comment lines count towards the line number, which starts at 1.
    EXPECT_EQ(errorOf([] { Versification::fromText("\n# a comment\nGEN 1:1 = "); }),
              "<text>:3: expected a reference on each side of '='");
    try {
        Versification::fromFile(kData + "/bad.vrs");
        FAIL();
    } catch (const VersificationError& e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_EQ(e.source(), kData + "/bad.vrs");
    }
}

TEST(Versification, PathAndTextAreSeparateEntryPoints)
{
    // A path that does not exist is an error, never read as content...
    std::string missing = kData + "/missing.vrs";
    EXPECT_THROW(Versification::fromFile(missing), VersificationError);
    // ...and text that names an existing file is content, not that file.
    auto v = Versification::fromText(kData + "/small.vrs");
    // A line with neither a verse count nor an equals sign loads without error and adds no book.
    EXPECT_TRUE(v->vnums.empty());
    EXPECT_FALSE(v->name);
}

TEST(Versification, Remap)
{
    auto small = Versification::fromFile(kData + "/small.vrs");
    const Versification* s = small.get();
    EXPECT_EQ(str(s->remap(at("GEN 31:55", s))), "GEN 32:1");
    EXPECT_EQ(str(s->remap(at("GEN 32:1-5", s))), "GEN 32:2-6");
    // Each end is mapped by itself: 31:55 becomes 32:1 and 32:2 becomes 32:3, so a range over two
    // chapters shrinks into one.
    EXPECT_EQ(str(s->remap(at("GEN 31:55-32:2", s))), "GEN 32:1-3");
    EXPECT_EQ(str(s->remap(at("GEN 1:1", s))), "GEN 1:1"); // no mapping: unchanged
    EXPECT_EQ(std::get<Ref>(s->remap(at("GEN 1:1", s))).versification, s);
    // Reverse: a base reference into this numbering.
    EXPECT_EQ(str(s->remap(at("GEN 32:1", nullptr), nullptr, true)), "GEN 31:55");
    EXPECT_EQ(str(s->remap(at("MAL 3:20", nullptr), nullptr, true)), "MAL 4:2");

    // Into another versification through the base.
    auto other = Versification::fromText("MAL 1:14 2:17 3:24\nGEN 31:54 32:33\n");
    // Two steps: 4:2 becomes 3:20 in the base, and the target has no mappings of its own, so 3:20
    // stands.
    EXPECT_EQ(str(s->remap(at("MAL 4:2", s), other.get())), "MAL 3:20");
    // The result carries the target versification, not the one it was parsed with.
    EXPECT_EQ(std::get<Ref>(s->remap(at("MAL 4:2", s), other.get())).versification, other.get());
    EXPECT_EQ(str(other->remap(at("MAL 3:20", other.get()), s)), "MAL 4:2");
    EXPECT_EQ(str(s->remap(at("EXO 1:5", s), other.get())), "EXO 1:5");

    // The shipped English numbering into the base numbering.
    const Versification* eng = cached_versification("eng");
    ASSERT_NE(eng, nullptr);
    struct Case {
        const char* english;
        const char* base;
    };
    // Each pair is checked in both directions. The shift is not uniform: PSA 3 moves by one verse,
    // PSA 51 by two and PSA 23 not at all.
    for (auto [english, base] : {Case{"MAL 4:1", "MAL 3:19"},
                                 {"JOL 2:28", "JOL 3:1"},
                                 {"JOL 3:21", "JOL 4:21"},
                                 {"GEN 31:55", "GEN 32:1"},
                                 {"GEN 32:32", "GEN 32:33"},
                                 {"PSA 51:1", "PSA 51:3"},
                                 {"PSA 3:8", "PSA 3:9"},
                                 {"PSA 23:1", "PSA 23:1"},
                                 {"JHN 3:16", "JHN 3:16"}}) {
        EXPECT_EQ(str(eng->remap(at(english, eng))), base) << english;
        EXPECT_EQ(str(eng->remap(at(base, nullptr), nullptr, true)), english) << base;
    }
}

TEST(Versification, SameMaps)
{
    auto a = Versification::fromText("# versification \"X\"\nGEN 1:31\nGEN 1:1 = GEN 1:2\n");
    auto b = Versification::fromText("# versification \"X\"\nEXO 1:22\n");
    EXPECT_TRUE(a->issame_map(*b)); // the same name, whatever the contents
    auto c = Versification::fromText("GEN 1:31\nGEN 1:1 = GEN 1:2\n");
    auto d = Versification::fromText("EXO 1:22\nGEN 1:1 = GEN 1:2\n");
    auto e = Versification::fromText("GEN 1:1 = GEN 1:3\n");
    // Without names only the mappings are compared; the differing verse counts do not matter.
    EXPECT_TRUE(c->issame_map(*d));
    EXPECT_FALSE(c->issame_map(*e));
    EXPECT_FALSE(c->issame_map(*b));
}

TEST(Versification, CacheAndShippedFiles)
{
    const Versification* eng = cached_versification("eng");
    ASSERT_NE(eng, nullptr);
    // The cache hands out the same object for the same name, so pointers can be compared.
    EXPECT_EQ(cached_versification("eng"), eng);
    EXPECT_EQ(cached_versification("no-such-versification"), nullptr);
    EXPECT_EQ(cached_versification(""), nullptr);
    std::string path = kData + "/small.vrs";
    EXPECT_EQ(cached_versification(path), cached_versification(path));

    const Versification* org = Ref::defaultVersification();
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(org, cached_versification(toolkitDataDir() + "/org.vrs"));
    EXPECT_EQ(eng->name, "English");
    // The last cumulative count of a book is its verse total; books with an index of 66 or more
    // are left out.
    auto total = [](const Versification* v) {
        int n = 0, books = 0;
        for (const auto& [book, counts] : v->vnums)
            if (bookIndex(book) < 66) {
                n += counts.back();
                ++books;
            }
        return std::pair(books, n);
    };
    EXPECT_EQ(total(eng), std::pair(66, 31102));
    EXPECT_EQ(org->chapterCount("MAL"), 3);
    EXPECT_EQ(org->chapterCount("JOL"), 4);
    EXPECT_EQ(eng->chapterCount("MAL"), 4);
    EXPECT_EQ(org->verseCount("GEN", 31), 54);
    EXPECT_EQ(org->verseCount("PSA", 51), 21);
    // The chapter counts in the shipped file must agree with chaps for each book it lists.
    for (const auto& [book, counts] : eng->vnums)
        EXPECT_EQ(eng->chapterCount(book), chaps(book)) << book;
}

TEST(Versification, ConverterArguments)
{
    auto a = parseVrsConvArgs({"-f", "a.vrs", "--to", "b.vrs", "-k", "-C", "x.usfm"});
    EXPECT_EQ(a.from, "a.vrs");
    EXPECT_EQ(a.to, "b.vrs");
    EXPECT_TRUE(a.keep && a.withcnums);
    EXPECT_EQ(a.outfile, ".");
    EXPECT_THROW(parseVrsConvArgs({"-f"}), std::invalid_argument);
    EXPECT_THROW(parseVrsConvArgs({"--bogus", "x"}), std::invalid_argument);

    std::string bsb = QS_SHARED_BSB;
    // With a single input, an output that is not a directory is used as the file name itself.
    auto one = planVrsConvJobs(parseVrsConvArgs({bsb + "/GEN.usfm", "-o", "out.usfm"}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].outfile, "out.usfm");
    EXPECT_EQ(errorOf([&] {
                  planVrsConvJobs(parseVrsConvArgs({bsb + "/GEN.usfm", bsb + "/EXO.usfm", "-o", "out.usfm"}));
              }),
              "Can't map multiples files onto one");
    auto dir = std::filesystem::temp_directory_path();
    // A directory as input becomes one job per book, and each output is placed in the existing
    // output directory.
    auto many = planVrsConvJobs(parseVrsConvArgs({bsb, "-o", dir.string()}));
    EXPECT_EQ(many.size(), 66u);
    // Jobs follow file name order, not Bible order, so 1CH comes before GEN.
    EXPECT_EQ(many[0].outfile, (dir / "1CH.usfm").string());
}
