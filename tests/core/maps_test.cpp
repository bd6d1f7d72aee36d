// Maps: the maps book's pieces keep quotes and backslashes of captions
// inside their attribute, maps take the next free anchors and append to the
// book, the book list follows the switch unless the configuration is
// locked, and illustration numbers are read from any file name.
#include "core/maps.h"
#include "core/project.h"
#include "core/view.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "services/pictures/piclist.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using qs::Value;

TEST(Maps, CaptionsCannotBreakTheMarker)
{
    const std::string piece = qs::mapPiece("map01", R"(Paul's "first" journey \ Acts 13\zfiga)");
    // Exactly the four quotes of the two attributes; every backslash starts
    // a marker or a code-point escape.
    EXPECT_EQ(std::count(piece.begin(), piece.end(), '"'), 4) << piece;
    EXPECT_EQ(piece.find("\\zfiga", 5), std::string::npos) << piece;
    EXPECT_NE(piece.find(R"(rem="Paul's \u0022first\u0022 journey \u005C Acts 13\u005Czfiga")"), std::string::npos)
        << piece;
    EXPECT_EQ(qs::usfmAttribute("a\nb"), "a b");
}

TEST(Maps, IllustrationNumbersFromAnyFileName)
{
    qs::Piclist pics;
    pics.addpic({{"anchor", "GEN 1.1"}, {"src", "AB01234b.jpeg"}});
    pics.addpic({{"anchor", "GEN 2.1"}, {"src", "cn01234.tiff"}});
    pics.addpic({{"anchor", "EXO 1.1"}, {"src", "dy00001.jpg"}});
    pics.addpic({{"anchor", "GEN 3.1"}, {"src", "map.png"}});
    EXPECT_EQ(qs::getPicsInConfig(pics, {"GEN"}), (std::vector<std::string>{"ab01234", "cn01234", "map"}));
    EXPECT_TRUE(qs::getPicsInConfig(pics, {"LEV"}).empty());
}

namespace {

// A view on a copy of the sample (its picture list the given text, when
// there is one), pictures switched on or off, and a map picture "m1.png".
struct MapsView {
    qs::testing::TempDir tmp;
    fs::path prj;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    std::unique_ptr<qs::ViewModel> view;
    MapsView(bool pictures, const std::optional<std::string>& piclist = std::nullopt)
    {
        prj = tmp.copyIn(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", "BSB");
        if (piclist)
            tmp.write(prj / "shared/quireset/Default/BSB-Default.piclist", *piclist);
        tree.addTreedir(tmp.path);
        view = std::make_unique<qs::ViewModel>(&tree, &user, "/macros");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
        view->set("c_includeillustrations", Value(pictures));
        tmp.write(tmp.path / "m1.png", "png");
    }
};

} // namespace

TEST(Maps, AddedToTheBookAndTheBooklistUnlessLocked)
{
    MapsView mv(true);
    qs::testing::TempDir& tmp = mv.tmp;
    const fs::path& prj = mv.prj;
    qs::ViewModel& v = *mv.view;
    const std::vector<qs::MapEntry> maps = {{tmp.path / "m1.png", "Canaan \"1\""},
                                            {tmp.path / "m1.png", "Second", "page", "Pc", 0.8, "90"},
                                            {tmp.path / "missing.png", "Not there"}};
    EXPECT_EQ(qs::addMaps(v, maps), (std::vector<std::string>{"XXM map01", "XXM map02"}));
    const auto name = v.getBookFilename("XXM");
    const fs::path book = prj / name.value_or("XXM.SFM");
    ASSERT_TRUE(fs::exists(book));
    std::string text = qs::readFileBytes(book);
    EXPECT_EQ(text.rfind("\\id XXM Maps index\n\\h Maps\n\\toc3 Maps\n\\mt1 Maps\n", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    const auto rec = v.picinfos->find({{"anchor", "XXM map02"}});
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]->str("x-xetex"), "rotated 90");
    EXPECT_EQ(rec[0]->str("scale"), "0.8");
    EXPECT_EQ(qs::addMaps(v, {maps[0]}), std::vector<std::string>{"XXM map03"});
    text = qs::readFileBytes(book);
    EXPECT_NE(text.find("map02\" rem=\"Second\"\\*\n\\pb\n\\zfiga |id=\"map03\""), std::string::npos) << text;

    EXPECT_EQ(qs::booklistWithMaps("GEN XXM EXO", "XXM", false), "GEN EXO");
    EXPECT_EQ(qs::booklistWithMaps("GEN EXO", "XXM", true), "GEN EXO XXM");
    v.set("ecb_booklist", Value("RUT"));
    v.set("t_invisiblePassword", Value("locked"));
    EXPECT_FALSE(qs::updateBooklist4maps(v, true));
    EXPECT_EQ(v.get("ecb_booklist").text(), "RUT") << "a locked configuration is left alone";
    v.set("t_invisiblePassword", Value(""));
    EXPECT_TRUE(qs::updateBooklist4maps(v, true));
    EXPECT_EQ(v.get("ecb_booklist").text(), "RUT XXM");
}

// With the pictures switched off the view has not read the picture list: a
// map added then joins the list as its file holds it, and saving keeps the
// pictures that were there.
TEST(Maps, AddedWithPicturesOffKeepsTheList)
{
    MapsView mv(false, "RUT 1.1 Naomi|src=\"ab00001.jpg\" size=\"col\" pgpos=\"tl\"\n");
    qs::ViewModel& v = *mv.view;
    const fs::path list = mv.prj / "shared/quireset/Default/BSB-Default.piclist";
    EXPECT_EQ(qs::addMaps(v, {{mv.tmp.path / "m1.png", "Canaan"}}), std::vector<std::string>{"XXM map01"});
    v.savePics(false, true);
    const std::string saved = qs::readFileBytes(list);
    EXPECT_NE(saved.find("RUT 1.1 Naomi"), std::string::npos) << saved;
    EXPECT_NE(saved.find("XXM map01 Canaan"), std::string::npos) << saved;
}
