// The picker's choices without a display: reference tags, the filters and
// the order of an installed set's images, and the records made from them.
#include "mainwindow/pictures/imagepicker.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace qs::window;

// An offset is the number of chapters before a book: Exodus starts at 50 because Genesis has 50
// chapters, and Matthew at 929, after the whole Old Testament.
TEST(ImagePicker, ReferenceTagsSortLikeTheBooks)
{
    EXPECT_EQ(chapterOffset("GEN"), 0);
    EXPECT_EQ(chapterOffset("EXO"), 50);
    EXPECT_EQ(chapterOffset("MAT"), 929);
    EXPECT_EQ(refTag(inkstave::Ref("GEN", 1, 1)), "021");
    // Verse 0 stands for the whole chapter and sorts just before verse 1.
    EXPECT_EQ(refTag(inkstave::Ref("GEN", 1, 0)), "020");
    EXPECT_EQ(refTag(inkstave::Ref("JHN", 3, 16)), "VGG");
    EXPECT_EQ(refTag(inkstave::Ref("PSA", 119, 126)), "Ih|");
    // Psalm 119 goes past verse 126, where the tag changes form instead of counting on from "Ih|".
    EXPECT_EQ(refTag(inkstave::Ref("PSA", 119, 127)), "i01");
    // A subverse puts a mark in front of the verse's usual tag.
    EXPECT_EQ(refTag(inkstave::Ref("GEN", 1, 1, "b")), "@021");
    EXPECT_LT(refTag(inkstave::Ref("MAL", 4, 6)), refTag(inkstave::Ref("MAT", 1, 1)));
}

TEST(ImagePicker, FiltersOrderAndRecords)
{
    qs::testing::TempDir tmp;
    const fs::path set = tmp.path / "demo";
    fs::create_directories(set / "images");
    // The upper-case ending must still count as a picture, while the .png must be left out.
    for (const char* f : {"ab00001.jpg", "ab00002.jpg", "cn00003.TIF", "cn00004.png"})
        std::ofstream(set / "images" / f) << "x";
    std::ofstream(set / "illustrations.json") << R"({"id": "demo", "sets": ["ab", "cn"], "images": {
        "ab00001": {"refs": ["GEN 3:8"], "pop": 1},
        "ab00002": {"refs": ["GEN 3:0", "EXO 1:1"], "pop": 5},
        "cn00003": {"refs": ["EXO 2:3"]}}})";
    std::ofstream(set / "lang_en.json") << R"({
        "ab00001": {"title": "The garden", "kwds": ["Sheep", "tree"]},
        "ab00002": {"title": "A shepherd with sheep", "kwds": []},
        "cn00003": {"title": "Basket", "kwds": ["river"]}})";
    const Imageset s = loadImageset(set, "fr");
    ASSERT_EQ(s.images.size(), 3u) << "only .jpg and .tif files";
    EXPECT_EQ(s.title("ab00001"), "The garden") << "English when the language has no file";

    PickerFilter f;
    EXPECT_EQ(pickImages(s, f), (std::vector<std::string>{"ab00001", "ab00002", "cn00003"}));
    f.artists = {"cn"};
    EXPECT_EQ(pickImages(s, f), std::vector<std::string>{"cn00003"});
    f.artists.clear();
    f.words = {"sheep", "river"};
    // Either word is enough. The title of ab00002 contains "sheep", but the keyword "Sheep" of
    // ab00001 does not match in another case.
    EXPECT_EQ(pickImages(s, f), (std::vector<std::string>{"ab00002", "cn00003"})) << "keywords as stored";
    f.words.clear();
    f.refs = inkstave::RefList("GEN 3");
    // GEN 3:0 comes before GEN 3:8, so the order by id is reversed.
    EXPECT_EQ(pickImages(s, f), (std::vector<std::string>{"ab00002", "ab00001"})) << "by verse";
    f.byPopularity = true;
    // The lower number comes first: 1 before 5.
    EXPECT_EQ(pickImages(s, f), (std::vector<std::string>{"ab00001", "ab00002"})) << "popularity first";

    const auto rec = pictureFromImage(s, "ab00002");
    ASSERT_TRUE(rec);
    // The first reference, GEN 3:0, gives the anchor: 24 / 2 + 1 = 13.
    EXPECT_EQ(rec->at("anchor"), "GEN 3.13") << "a whole chapter (24 verses) anchors at its middle verse";
    EXPECT_EQ(rec->at("src"), "ab00002.jpg");
    EXPECT_EQ(rec->at("caption"), "A shepherd with sheep");
    EXPECT_FALSE(pictureFromImage(s, "cn00004"));
}
