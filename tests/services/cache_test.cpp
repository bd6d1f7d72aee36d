/*
 * Checks that parsed data is reused from a cache folder for as long as it fits its source, and
 * that extraDataDir finds or creates folders below a base. The fixture passes cachedData a parse
 * function that counts its calls, so a test can tell a reused entry from a new parse even when
 * both give the same text. The cache folder lies inside the temporary folder and is removed with
 * it.
 */
#include "services/files/cache.h"

#include "services/files/fileio.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class CacheTest : public ::testing::Test {
protected:
    fs::path dir = qs::testing::freshTempDir();
    fs::path cache = dir / "cache";
    int calls = 0;
    // Captures the fixture itself to count in calls; the returned JSON carries the source text,
    // which shows whose content came back.
    std::function<nlohmann::json(const std::string&)> parse = [this](const std::string& text) {
        ++calls;
        return nlohmann::json{{"text", text}};
    };
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Throws if the cache folder does not exist yet, so call it after cachedData has stored
    // something. The order of names is unspecified; the tests use it with a single entry.
    std::vector<std::string> cacheFiles()
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(cache))
            out.push_back(e.path().filename().string());
        return out;
    }
};

} // namespace

TEST_F(CacheTest, ReusesOnlyFreshEntriesOfTheSameFile)
{
    std::ofstream(dir / "a/xrefs.txt") << "one";
    EXPECT_EQ(qs::cachedData(dir / "a/xrefs.txt", parse, cache)["text"], "one");
    EXPECT_EQ(qs::cachedData(dir / "a/xrefs.txt", parse, cache)["text"], "one");
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(cacheFiles().size(), 1u);
    // The 7 is the format number of the entries; a new format means changing it here and in the
    // next test.
    EXPECT_TRUE(cacheFiles()[0].ends_with("_7.gz"));

    // A file of the same name elsewhere never gets the other's content.
    std::ofstream(dir / "b/xrefs.txt") << "two";
    EXPECT_EQ(qs::cachedData(dir / "b/xrefs.txt", parse, cache)["text"], "two");
    EXPECT_EQ(qs::cachedData(dir / "a/xrefs.txt", parse, cache)["text"], "one");
    EXPECT_EQ(calls, 2);

    // A changed source is parsed again.
    std::ofstream(dir / "a/xrefs.txt") << "changed";
    EXPECT_EQ(qs::cachedData(dir / "a/xrefs.txt", parse, cache)["text"], "changed");
    EXPECT_EQ(calls, 3);
}

TEST_F(CacheTest, BrokenAndOldEntriesAreReplaced)
{
    std::ofstream(dir / "a/data.txt") << "content";
    qs::cachedData(dir / "a/data.txt", parse, cache);
    const std::string name = cacheFiles().at(0);
    // Garbage in the entry: rebuilt, not returned.
    std::ofstream(cache / name, std::ios::binary) << "not gzip";
    EXPECT_EQ(qs::cachedData(dir / "a/data.txt", parse, cache)["text"], "content");
    EXPECT_EQ(calls, 2);
    // Entries of older formats of the same file are removed on rebuild.
    const std::string old = name.substr(0, name.size() - std::string("7.gz").size()) + "6.gz";
    std::ofstream(cache / old) << "old";
    // The source has to change first, as a reused entry would not lead to a rebuild.
    std::ofstream(dir / "a/data.txt") << "content 2";
    qs::cachedData(dir / "a/data.txt", parse, cache);
    // The same name as before the edit: an entry is named independently of the content, so a
    // rebuild replaces it.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{name});
    EXPECT_THROW(qs::cachedData(dir / "a/missing.txt", parse, cache), fs::filesystem_error);
}

// The order of calls matters: nothing is found until the third argument, true, creates set1, which
// is then also found without a name. Asking for set2 without creating it gives no value.
TEST_F(CacheTest, ExtraDataDir)
{
    EXPECT_EQ(qs::extraDataDir("imagesets", std::nullopt, false, dir), std::nullopt);
    EXPECT_EQ(qs::extraDataDir("imagesets", "set1", true, dir), dir / "imagesets" / "set1");
    EXPECT_EQ(qs::extraDataDir("imagesets", std::nullopt, false, dir), dir / "imagesets" / "set1");
    EXPECT_EQ(qs::extraDataDir("imagesets", "set2", false, dir), std::nullopt);
    // Both the folder and the set name are checked, and a ".." in either throws, even though
    // creating is allowed.
    EXPECT_THROW(qs::extraDataDir("..", std::nullopt, true, dir), std::invalid_argument);
    EXPECT_THROW(qs::extraDataDir("imagesets", "../x", true, dir), std::invalid_argument);
}
