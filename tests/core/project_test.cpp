/*
 * These tests build small project trees in temporary folders, scan them with
 * ProjectList::addTreedir, and check which folders become projects and under which guid. A scan
 * can write to disk: a project that lacks a guid, or shares one with a project already listed,
 * gets a new one saved in qsxSettings.xml. Several tests therefore scan again with a second
 * ProjectList to show that the result is stable. Later tests cover where configurations are read
 * from and written to, and how a writeable resource folder joins the list of trees.
 */
#include "core/project.h"

#include "core/projectsettings.h"
#include "tempdir.h"

#include <gtest/gtest.h>

using namespace qs;
using qs::testing::readAll;
using qs::testing::settingsXml;
using qs::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kSample = fs::path(QS_DATADIR) / "sample/BSB";
const fs::path kFixtures = fs::path(QS_TESTDATA) / "prjtree";

// The names come out in the iteration order of p.configs, and callers compare them with lists in
// alphabetical order.
std::vector<std::string> configNames(const Project& p)
{
    std::vector<std::string> out;
    for (const auto& [name, cd] : p.configs)
        out.push_back(name);
    return out;
}

// Each test gets its own copy of the sample and fixture projects, because scanning adds a settings
// file to NOGUID and must not touch the source folders.
class ProjectTree : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path tree;
    void SetUp() override
    {
        tree = tmp.path / "Projects";
        fs::create_directories(tree);
        tmp.copyIn(kSample, "Projects/BSB");
        tmp.copyIn(kFixtures / "TPX", "Projects/TPX");
        tmp.copyIn(kFixtures / "NOGUID", "Projects/NOGUID");
    }
};

TEST_F(ProjectTree, SampleAndFixturesFoundByIdAndGuid)
{
    ProjectList pl;
    EXPECT_TRUE(pl.addTreedir(tree));
    // Joining an empty name adds a trailing separator. It is the same directory in another
    // spelling, so it is refused as already known, and the missing folder is refused too.
    EXPECT_FALSE(pl.addTreedir(tree / ""));
    EXPECT_FALSE(pl.addTreedir(tree / "missing"));
    ASSERT_EQ(pl.treedirs, std::vector<fs::path>{tree});
    // The entries are indexed below, so a wrong count has to end the test.
    ASSERT_EQ(pl.size(), 3u);
    EXPECT_TRUE(pl.problems.empty());

    auto list = pl.projectList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].prjid, "BSB");
    EXPECT_EQ(list[1].prjid, "NOGUID");
    EXPECT_EQ(list[2].prjid, "TPX");

    // The project without a guid got one, saved where the next scan finds it.
    ASSERT_TRUE(fs::exists(tree / "NOGUID/qsxSettings.xml"));
    // The settings are read afresh from disk, which proves that the new guid was saved and not
    // merely held in memory.
    EXPECT_EQ(list[1].guid, VersantoSettings(tree / "NOGUID").get("Guid"));

    for (const ProjectDir& pd : list) {
        SCOPED_TRACE(pd.prjid);
        // getProject looks up by guid and findProject by project ID; both must lead to the same
        // record.
        auto byGuid = pl.getProject(pd.guid);
        auto byId = pl.findProject(pd.prjid);
        ASSERT_TRUE(byGuid && byId);
        EXPECT_EQ(byGuid->path, tree / pd.prjid);
        EXPECT_EQ(byId->guid, pd.guid);
        EXPECT_EQ(byGuid->str(), pd.prjid + " [" + pd.guid + "] " + (tree / pd.prjid).string());
        VersantoSettings vs(byGuid->path);
        EXPECT_EQ(vs.get("Guid"), pd.guid);
    }

    auto bsb = pl.findProject("BSB");
    EXPECT_EQ(configNames(*bsb), std::vector<std::string>{"Default"});
    EXPECT_EQ(bsb->srcPath("Default"), tree / "BSB/shared/quireset/Default");
    EXPECT_EQ(bsb->srcPath(), tree / "BSB/shared/quireset");
    VersantoSettings bsbSettings(bsb->path);
    EXPECT_EQ(bsbSettings.getBookFilename("JUD"), "66JUDBSB.SFM");
    // The last argument picks the form of the name: 0 the long title, 1 the short name, 2 the
    // abbreviation.
    EXPECT_EQ(bsbSettings.getLocalBook("PHM", 0), "The Letter of Paul to Philemon");
    EXPECT_EQ(bsbSettings.getLocalBook("PHM", 1), "Philemon");
    EXPECT_EQ(bsbSettings.getLocalBook("PHM", 2), "Phm");
    EXPECT_EQ(bsbSettings.langid, "en");

    // Shared and local configurations; the shared one wins a clash, and a
    // folder without "quireset.cfg" is none.
    auto tpx = pl.getProject("no such guid", "TPX");
    // The guid is unknown, so the project is found by the ID given as second argument. Without
    // that argument, the same guid finds nothing further down.
    ASSERT_TRUE(tpx);
    EXPECT_EQ(configNames(*tpx), (std::vector<std::string>{"Default", "Draft"}));
    EXPECT_EQ(tpx->srcPath("Default"), tree / "TPX/shared/quireset/Default");
    EXPECT_EQ(tpx->srcPath("Draft"), tree / "TPX/local/quireset/Draft");
    // For a name that is not a configuration, srcPath is empty and config is null, yet printPath
    // still returns the folder where output would go. Asking for it must not create the folder.
    EXPECT_EQ(tpx->srcPath("Notes"), fs::path());
    EXPECT_TRUE(tpx->config("Notes").null());
    EXPECT_EQ(tpx->printPath("Notes"), tree / "TPX/local/quireset/Notes");
    EXPECT_EQ(tpx->printPath(), tree / "TPX/local/quireset");
    EXPECT_FALSE(fs::exists(tree / "TPX/local/quireset/Notes"));
    VersantoSettings tpxSettings(tpx->path);
    EXPECT_EQ(tpxSettings.getBookFilename("RUT"), "TPX_RUT08.usfm");
    EXPECT_EQ(tpxSettings.versification, "custom.vrs");
    EXPECT_EQ(tpxSettings.dir, "right");

    EXPECT_FALSE(pl.getProject("no such guid"));
    EXPECT_FALSE(pl.getProject("no such guid", "NOPE"));

    // A fresh scan of the same tree gives the same guids.
    ProjectList again;
    // NOGUID is the telling case: its guid matches only if the first scan's saved file is read
    // back.
    again.addTreedir(tree);
    auto list2 = again.projectList();
    ASSERT_EQ(list2.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(list2[i].guid, list[i].guid);
}

TEST(ProjectList, WhichFoldersAreProjects)
{
    TempDir tmp;
    fs::path tree = tmp.path;
    // The part after the dot is dropped from the ID, so this folder is listed as ABC.
    tmp.write("ABC.old/Settings.xml", settingsXml({{"Guid", "A1"}}));
    // This project and the next have valid guids and are left out because of their translation
    // type.
    tmp.write("Notes/Settings.xml", "<ScriptureText>\n<TranslationInfo>ConsultantNotes:X:1</TranslationInfo>\n"
                                    "<Guid>B2</Guid>\n</ScriptureText>\n");
    tmp.write("Study/Settings.xml", "<ScriptureText>\n<TranslationInfo>StudyBibleAdditions:X</TranslationInfo>\n"
                                    "<Guid>B3</Guid>\n</ScriptureText>\n");
    // No settings at all, but a book file is enough to make the folder a project.
    tmp.write("Plain/41MATabc.SFM", "\\id MAT\n");
    tmp.write("Empty/readme.txt", "nothing here\n");
    tmp.write(".hidden/Settings.xml", settingsXml({{"Guid", "C3"}}));
    // The closing tags do not match, so this file cannot be parsed. Broken2 is well formed and
    // merely lacks a guid, so it is kept and given one.
    tmp.write("Broken/Settings.xml", "<ScriptureText><FullName>x</ScriptureText>\n");
    tmp.write("Broken2/Settings.xml", "<ScriptureText><FullName>ok</FullName></ScriptureText>\n");
    // A project nested one level deeper: "_projectById" is scanned as a tree of its own, which is
    // why two tree directories are expected below.
    tmp.write("_projectById/Inner/Settings.xml", settingsXml({{"Guid", "D4"}}));
    tmp.write("loose.sfm", "\\id GEN\n");
    // All the settings stand on one line, so the reader may not depend on line breaks.
    tmp.write("OneLine/Settings.xml", "<ScriptureText><Guid>G7</Guid><FullName>x</FullName></ScriptureText>");

    ProjectList pl;
    ASSERT_TRUE(pl.addTreedir(tree));
    std::vector<std::string> ids;
    for (const auto& pd : pl.projectList())
        ids.push_back(pd.prjid);
    EXPECT_EQ(ids, (std::vector<std::string>{"ABC", "Broken2", "Inner", "OneLine", "Plain"}));
    EXPECT_EQ(pl.treedirs.size(), 2u);

    // Listed under its guid, but not found by id: its folder is not "ABC".
    EXPECT_EQ(pl.getProject("A1")->prjid, "ABC");
    // findProject goes by the folder's name, and the folder on disk is "ABC.old".
    EXPECT_FALSE(pl.findProject("ABC"));
    EXPECT_TRUE(pl.findProject("Inner"));
    EXPECT_EQ(pl.getProject("G7")->prjid, "OneLine");
    // A folder without settings gets a guid saved in the program's copy.
    EXPECT_TRUE(fs::exists(tree / "Plain/qsxSettings.xml"));
    EXPECT_TRUE(fs::exists(tree / "Broken2/qsxSettings.xml"));
    // The unreadable one is reported and skipped.
    ASSERT_EQ(pl.problems.size(), 1u);
    EXPECT_NE(pl.problems[0].str().find("Broken"), std::string::npos);
}

TEST(ProjectList, ClashingGuidsAreSplitAndStayApart)
{
    TempDir tmp;
    tmp.write("t1/A/Settings.xml", settingsXml({{"Guid", "ABCD"}, {"FullName", "first"}}));
    tmp.write("t2/B/Settings.xml", settingsXml({{"Guid", "ABCD"}, {"FullName", "second"}}));
    ProjectList pl;
    // The order of the two scans matters: the project met first keeps the shared guid, and the
    // later one is given a new one.
    pl.addTreedir(tmp.path / "t1");
    pl.addTreedir(tmp.path / "t2");
    ASSERT_EQ(pl.size(), 2u);
    EXPECT_EQ(pl.getProject("ABCD")->prjid, "A");
    auto b = pl.findProject("B");
    ASSERT_TRUE(b);
    EXPECT_NE(b->guid, "ABCD");
    ASSERT_TRUE(fs::exists(tmp.path / "t2/B/qsxSettings.xml"));
    // The saved copy carries over the project's other settings along with the new guid.
    EXPECT_NE(readAll(tmp.path / "t2/B/qsxSettings.xml").find("<FullName>second</FullName>"), std::string::npos);
    EXPECT_EQ(VersantoSettings(tmp.path / "t2/B").get("Guid"), b->guid);
    EXPECT_EQ(VersantoSettings(tmp.path / "t1/A").get("Guid"), "ABCD");

    // On a second scan the two guids already differ, so neither project is changed again.
    ProjectList again;
    again.addTreedir(tmp.path / "t1");
    again.addTreedir(tmp.path / "t2");
    EXPECT_EQ(again.findProject("A")->guid, "ABCD");
    EXPECT_EQ(again.findProject("B")->guid, b->guid);
    // Re-adding a known project at its own path keeps its record.
    EXPECT_EQ(again.addProject("B", tmp.path / "t2/B", b->guid).guid, b->guid);
    EXPECT_EQ(again.size(), 2u);
}

TEST(Project, ConfigurationFolders)
{
    TempDir tmp;
    tmp.write("P/Settings.xml", settingsXml({{"Guid", "E5"}}));
    // The capital letter matters here: the shared folder is spelt "Quireset", not the "quireset"
    // used by the other projects.
    tmp.write("P/shared/Quireset/Old/quireset.cfg", "[config]\n");
    ProjectList pl;
    pl.addTreedir(tmp.path);
    auto p = pl.findProject("P");
    ASSERT_TRUE(p);
    // A project with only "shared/Quireset" keeps using it.
    EXPECT_EQ(p->shareddir, "shared/Quireset");
    EXPECT_EQ(configNames(*p), std::vector<std::string>{"Old"});

    // Returns the folder and whether this call created it. Without a second argument the folder
    // goes under the shared directory, in the spelling this project already uses.
    auto [made, isNew] = p->createConfigDir("New");
    EXPECT_EQ(made, tmp.path / "P/shared/Quireset/New");
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(fs::is_directory(made));
    // Asking again is harmless: the same path comes back, with false for the second part.
    auto [again, isNew2] = p->createConfigDir("New");
    EXPECT_EQ(again, made);
    EXPECT_FALSE(isNew2);
    EXPECT_EQ(p->srcPath("New"), made);
    // False selects the local directory, which keeps the usual lower-case name whatever the shared
    // one is called.
    auto [local, isNew3] = p->createConfigDir("Mine", false);
    EXPECT_EQ(local, tmp.path / "P/local/quireset/Mine");
    EXPECT_TRUE(isNew3);

    // Names from outside never leave the project's folders.
    for (const char* bad : {"..", "../x", "a/b", "a\\b", "", "."}) {
        // The calls that lead to writing throw, while the lookups below simply report that nothing
        // was found. Callers of srcPath must therefore check for an empty path.
        EXPECT_THROW(p->createConfigDir(bad), std::invalid_argument) << bad;
        EXPECT_THROW(p->printPath(bad), std::invalid_argument) << bad;
        EXPECT_EQ(p->srcPath(bad), fs::path()) << bad;
        EXPECT_FALSE(pl.findProject(bad)) << bad;
        EXPECT_FALSE(pl.findFile(bad)) << bad;
    }
}

TEST(ProjectList, WriteableTreeAndUserConfig)
{
    TempDir tmp;
    tmp.write("t1/A/Settings.xml", settingsXml({{"Guid", "F6"}}));
    tmp.write("t1/localUsers.txt", "me\n");
    ProjectList pl;
    pl.addTreedir(tmp.path / "t1");
    EXPECT_EQ(pl.findFile("localUsers.txt"), tmp.path / "t1/localUsers.txt");
    EXPECT_FALSE(pl.findFile("other.txt"));

    // With no writeable folder yet, this creates "_Quireset" inside the tree, writes its ReadMe
    // and appends it to treedirs. The second call returns the same folder.
    auto w = pl.findWriteable();
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, tmp.path / "t1/_Quireset");
    EXPECT_EQ(readAll(*w / "ReadMe.txt"), kWriteableReadMe);
    EXPECT_EQ(std::string(kWriteableReadMe).substr(0, 40), "This folder contains (downloaded) resour");
    EXPECT_EQ(pl.treedirs.back(), *w);
    EXPECT_EQ(pl.findWriteable(), w);

    // A tree directory that already is the writeable one keeps its ReadMe.
    TempDir other;
    other.write("_Quireset/ReadMe.txt", "mine");
    ProjectList pl2;
    pl2.addTreedir(other.path / "_Quireset");
    EXPECT_EQ(pl2.findWriteable(), other.path / "_Quireset");
    EXPECT_EQ(readAll(other.path / "_Quireset/ReadMe.txt"), "mine");
    // The ReadMe is written when it is missing, so deleting it brings back the standard text,
    // whereas the user's own text was left alone above.
    fs::remove(other.path / "_Quireset/ReadMe.txt");
    pl2.findWriteable();
    EXPECT_EQ(readAll(other.path / "_Quireset/ReadMe.txt"), kWriteableReadMe);

    // The stale entry "9" must vanish: the section is replaced as a whole, and the trees are
    // numbered from 1 in the order of treedirs.
    std::map<std::string, std::map<std::string, std::string>> ini{{"projectdirs", {{"9", "stale"}}}};
    pl.addToConfig(ini);
    EXPECT_EQ(ini["projectdirs"], (std::map<std::string, std::string>{{"1", (tmp.path / "t1").string()},
                                                                      {"2", (tmp.path / "t1/_Quireset").string()}}));

    // With no tree directories there is no place to create the folder, so the result is empty.
    ProjectList none;
    EXPECT_FALSE(none.findWriteable());

    // A link back to the tree is not scanned again.
    TempDir looped;
    looped.write("A/Settings.xml", settingsXml({{"Guid", "L1"}}));
    // The link bears the name of the writeable folder but leads back to the tree itself. Counting
    // it as another tree would list the same directory twice.
    fs::create_directory_symlink(looped.path, looped.path / "_Quireset");
    ProjectList pl3;
    EXPECT_TRUE(pl3.addTreedir(looped.path));
    EXPECT_EQ(pl3.treedirs.size(), 1u);
    EXPECT_EQ(pl3.size(), 1u);
}

} // namespace
