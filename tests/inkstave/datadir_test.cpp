#include "inkstave/datadir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using inkstave::findDataDir;

namespace {

const char* kVar = "INKSTAVE_TEST_DATADIR";

struct DataDirLookup : ::testing::Test {
    fs::path tmp;
    void SetUp() override
    {
        tmp = fs::temp_directory_path() / ("datadir-test-" + std::to_string(::getpid()));
        fs::create_directories(tmp / "installed");
        ::unsetenv(kVar);
    }
    void TearDown() override
    {
        ::unsetenv(kVar);
        fs::remove_all(tmp);
    }
};

} // namespace

TEST_F(DataDirLookup, ExeDirIsTheTestProgramsFolder)
{
    const fs::path dir = inkstave::exeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::exists(dir / "inkstave_tests"));
}

TEST_F(DataDirLookup, VariableWinsThenInstalledFolderThenBuildFolder)
{
    const fs::path built = "/built/data";
    // An installed folder is taken relative to the program's folder; an
    // absolute one stands as it is.
    EXPECT_EQ(findDataDir(kVar, tmp / "installed", built), tmp / "installed");
    EXPECT_EQ(findDataDir(kVar, tmp / "missing", built), built);
    EXPECT_EQ(findDataDir(kVar, "../no-such-folder-beside-the-tests", built), built);
    EXPECT_EQ(findDataDir(nullptr, tmp / "missing", built), built);

    // The variable is used even when its folder does not exist (errors then
    // name it), made absolute and normal.
    ::setenv(kVar, (tmp / "x/../elsewhere").c_str(), 1);
    EXPECT_EQ(findDataDir(kVar, tmp / "installed", built), tmp / "elsewhere");
    ::setenv(kVar, "rel", 1);
    EXPECT_EQ(findDataDir(kVar, tmp / "installed", built), fs::current_path() / "rel");
    // An empty variable counts as unset.
    ::setenv(kVar, "", 1);
    EXPECT_EQ(findDataDir(kVar, tmp / "installed", built), tmp / "installed");
}

TEST_F(DataDirLookup, ToolkitDataIsFoundFromTheBuildTree)
{
    EXPECT_TRUE(fs::is_regular_file(inkstave::dataDir() / "org.vrs"));
    EXPECT_TRUE(fs::is_regular_file(inkstave::dataDir() / "eng.vrs"));
}
