/*
 * Runs the picture handling of ViewModel against a copy of a sample project in a temporary
 * directory. Each test builds its own Sample, so files it overwrites and settings it changes do
 * not reach the next test. The usual course is to write or edit project files, call the view, then
 * compare return values, files on disk or the messages caught in a string stream. Input files have
 * to be in place before the call that reads them.
 */
#include "core/project.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/ini.h"
#include "services/pictures/piclist.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::Value;
using qs::ViewModel;

namespace {

// Members are destroyed in reverse order, so the view goes first, while the tree, settings and
// stream it was given pointers to still exist. The temporary directory, declared first, goes last.
struct Sample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj, shared, cfg;
    std::unique_ptr<ViewModel> view;

    Sample()
    {
        prj = tmp.copyIn(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", "BSB");
        shared = prj / "shared" / "quireset";
        cfg = shared / "Default";
        tree.addTreedir(tmp.path);
        view = std::make_unique<ViewModel>(&tree, &user, "/macros");
        view->out = &out;
        // ASSERT_TRUE cannot be used in a constructor, so a failed load is recorded here but the
        // test body still runs.
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
    }
};

} // namespace

TEST(ViewPictures, MediaOfAPicture)
{
    Sample s;
    ViewModel& v = *s.view;
    // A series of the program's data limits its media; others allow all.
    EXPECT_EQ(v.picMedia("zz00001.jpg"), (std::pair<std::string, std::string>{"paw", "paw"}));
    // The pair holds the media chosen and then the limit. "wp" lies within "paw" and keeps its own
    // order, while "px" below has a letter outside it and yields the whole "paw", not "p".
    EXPECT_EQ(v.picMedia("zz00001.jpg", "wp"), (std::pair<std::string, std::string>{"wp", "paw"}));
    EXPECT_EQ(v.picMedia("zz00001.jpg", "px"), (std::pair<std::string, std::string>{"paw", "paw"}));
    EXPECT_EQ(v.picMedia("DY01234b.png"), (std::pair<std::string, std::string>{"p", "pa"}));
    // The series is found despite the leading underscore and lower case. Its limit "pa" drops the
    // w from "wap" and leaves "ap".
    EXPECT_EQ(v.picMedia("_dy01234.png", "wap"), (std::pair<std::string, std::string>{"ap", "pa"}));
}

TEST(ViewPictures, PictureNamePatternTakesSeriesCodesAsLiteralText)
{
    Sample s;
    ViewModel& v = *s.view;
    // A project's own data replaces the series table; its codes may hold
    // characters that patterns read specially.
    s.tmp.write(s.shared / "picCopyrights.json",
                R"({"copyrights": {"ab": {"media": {"default": "a", "limit": "a"}}, "abc": {}, "x.(": {}}})");
    v.readCopyrights(true);
    const std::string re = v.getPicRe();
    // Three-character codes come before "ab". The groups are series, digits and the rest up to a
    // dot, so "abc123x.jpg" splits into abc, 123 and x.
    EXPECT_EQ(re, R"(_?(abc|x\.\(|ab)(\d+)([^.]*))");
    const inkstave::Regex pic(re, inkstave::Regex::IgnoreCase);
    EXPECT_EQ(pic.match("abc123x.jpg")->group(1), "abc"); // the longer code first
    // The dot of the code "x.(" is escaped, so a y in its place must not match.
    EXPECT_FALSE(pic.match("xy(123.jpg"));
    EXPECT_EQ(v.picMedia("ab00001.jpg"), (std::pair<std::string, std::string>{"a", "a"}));
}

TEST(ViewPictures, MalformedProjectCopyrightsAreReportedAndTheProgramsDataKept)
{
    Sample s;
    ViewModel& v = *s.view;
    // The line break puts the bad token on the second line, which the message has to name.
    s.tmp.write(s.shared / "picCopyrights.json", "{\"copyrights\": {\n  \"ab\": oops}");
    const auto& data = v.readCopyrights(true);
    EXPECT_NE(s.out.str().find("Json parsing error in"), std::string::npos) << s.out.str();
    EXPECT_NE(s.out.str().find("at line 2"), std::string::npos) << s.out.str();
    // The broken file has no "cn", so finding it shows that the data came from elsewhere.
    EXPECT_TRUE(data["copyrights"].contains("cn"));
}

TEST(ViewPictures, ExtensionOrderCaptionsAndFrontMatter)
{
    Sample s;
    ViewModel& v = *s.view;
    // Mixed separators and upper case check that the order is split and lowercased.
    v.set("t_imageTypeOrder", Value("PNG, jpg;tif>pdf"));
    EXPECT_EQ(v.getExtOrder(), (std::vector<std::string>{"png", "jpg", "tif", "pdf"}));
    v.set("t_imageTypeOrder", Value(""));
    v.set("c_useLowResPics", Value(true));
    EXPECT_EQ(v.getExtOrder().front(), "jpg");
    EXPECT_FALSE(v.mergeCaptions("FRT"));
    EXPECT_TRUE(v.mergeCaptions("MAT"));

    EXPECT_TRUE(v.generateFrontMatter("basic").asBool());
    EXPECT_TRUE(fs::exists(s.cfg / "FRTlocal.sfm"));
    EXPECT_FALSE(v.generateFrontMatter("versanto").asBool()); // the sample has no FRT book
    EXPECT_FALSE(v.generateFrontMatter("fancy").asBool());

    s.tmp.write(s.cfg / "FRTlocal.sfm", "\\id FRT\n\\periph Title Page|id=\"title\"\n\\mt1 Old\n\\b\n"
                                        "\\periph Foreword\n  \\p Words  \n");
    // The Foreword entry has no id, so it has to be found by its title in lower case.
    EXPECT_TRUE(v.isPeriphInFrontMatter(std::nullopt, {"foreword"}));
    EXPECT_FALSE(v.isPeriphInFrontMatter(std::nullopt, {"cover"}));
    v.periphs["title"] = "\\periph Title Page|id=\"title\"\n\\mt1 New\n";
    v.periphs["cover"] = "\\periph Cover|id=\"cover\"\n";
    // "title" is replaced where it stands, losing the old heading and \b. Foreword has no new text
    // and stays, with its outer spaces trimmed. "cover" matches nothing in the file and is
    // appended. The pending map is then emptied.
    v.updateFrontMatter();
    EXPECT_EQ(inkstave::readTextFile(s.cfg / "FRTlocal.sfm"),
              "\\id FRT\n\\periph Title Page|id=\"title\"\n\\mt1 New\n\\periph Foreword\n\\p Words\n"
              "\\periph Cover|id=\"cover\"");
    EXPECT_TRUE(v.periphs.empty());
}

TEST(ViewPictures, PictureListIsHarvestedSavedAndLoaded)
{
    Sample s;
    ViewModel& v = *s.view;
    const fs::path ruth = s.prj / "08RUTBSB.SFM";
    std::string text = inkstave::readTextFile(ruth);
    text += "\n\\p \\fig Ruth|src=\"ab00001.jpg\" size=\"span\" ref=\"4:22\"\\fig*\n";
    s.tmp.write(ruth, text);
    v.set("c_includeillustrations", Value(true));
    v.generatePicList(std::vector<std::string>{"RUT"});
    ASSERT_TRUE(v.picinfos);
    ASSERT_EQ(v.picinfos->size(), 1u);
    v.picinfos->loaded = true;
    const fs::path list = s.cfg / "BSB-Default.piclist";
    EXPECT_TRUE(v.savePics());
    EXPECT_NE(inkstave::readTextFile(list).find("src=\"ab00001.jpg\""), std::string::npos);
    // A locked configuration keeps its files unless forced.
    fs::remove(list);
    // The list was deleted first, so whether it exists after each save shows if that call wrote
    // it.
    v.set("t_invisiblePassword", Value("secret"));
    EXPECT_FALSE(v.savePics());
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(v.savePics(true, true));
    EXPECT_TRUE(fs::exists(list));
    // Dropping the list in memory means the one picture counted below has to come from the saved
    // file.
    v.picinfos.reset();
    v.loadPics(false);
    ASSERT_TRUE(v.picinfos);
    EXPECT_EQ(v.picinfos->size(), 1u);
}

TEST(ViewPictures, SwitchingConfigurationReloadsItsPictureList)
{
    Sample s;
    ViewModel& v = *s.view;
    const std::string cfg = "[config]\nversion = 2.24\nname = {}\n[document]\nifinclfigs = True\n";
    s.tmp.write(s.cfg / "quireset.cfg", inkstave::replaceAll(cfg, "{}", "Default"));
    s.tmp.write(s.cfg / "BSB-Default.piclist", "JON 1.1|ab01234.jpg|col|t|||Jonah||\n");
    s.tmp.write(s.shared / "Other" / "quireset.cfg", inkstave::replaceAll(cfg, "{}", "Other"));
    s.tmp.write(s.shared / "Other" / "BSB-Other.piclist", "RUT 1.1|ab05678.jpg|col|t|||Ruth||\n");
    // Reads the view's current list at each call. A null list and an empty one both give an empty
    // result, so the last check accepts either.
    auto anchors = [&] {
        std::vector<std::string> out;
        if (v.picinfos)
            for (const auto* p : v.picinfos->get_pics())
                out.push_back(p->str("anchor"));
        return out;
    };
    // Sample selected Default before these files were written, so it is set again to read them.
    ASSERT_TRUE(v.setConfigId("Default"));
    EXPECT_EQ(anchors(), std::vector<std::string>{"JON 1.1"});
    ASSERT_TRUE(v.picChecksView);
    // The new configuration's list replaces the old one, and a
    // configuration without a list has none left over.
    ASSERT_TRUE(v.setConfigId("Other"));
    EXPECT_EQ(anchors(), std::vector<std::string>{"RUT 1.1"});
    EXPECT_TRUE(v.picChecksView);
    fs::remove(s.shared / "Other" / "BSB-Other.piclist");
    // Without the [document] section the file no longer turns ifinclfigs on.
    s.tmp.write(s.shared / "Other" / "quireset.cfg", "[config]\nversion = 2.24\nname = Other\n");
    ASSERT_TRUE(v.setConfigId("Other"));
    EXPECT_TRUE(anchors().empty());
    // Loading configurations must not by itself mark the view as changed.
    EXPECT_FALSE(v.isChanged);
}
