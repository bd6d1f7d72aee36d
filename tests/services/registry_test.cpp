/*
 * Builds up one temporary home folder step by step and checks which projects folder get_vxsettings
 * picks after each step. Every source added is expected to outrank those before it, so the order
 * of the steps is part of the test.
 */
#include "services/files/registry.h"

#include "testdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(Registry, ProjectsFolderInOrderOfPreference)
{
    const fs::path home = qs::testing::freshTempDir();
    fs::remove_all(home);
    fs::create_directories(home);
    EXPECT_EQ(qs::get_vxsettings(home), std::nullopt);

    fs::create_directories(home / "Versanto8Projects");
    EXPECT_EQ(qs::get_vxsettings(home), home / "Versanto8Projects");
    fs::create_directories(home / "Versanto9Projects");
    EXPECT_EQ(qs::get_vxsettings(home), home / "Versanto9Projects");

    const fs::path keyDir = home / ".config/versanto/registry/LocalMachine/software/versanto/8";
    fs::create_directories(keyDir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openkey reads it. Settings_Directory appears twice to show that the first value counts.
    std::ofstream(keyDir / "values.xml") << "<?xml version=\"1.0\"?>\n<values><value name=\"Other\">x</value>"
                                            "<value name=\"Settings_Directory\">/srv/My Projects</value>"
                                            "<value name=\"Settings_Directory\">/second</value></values>";
    auto key = qs::openkey("Versanto/8", home);
    ASSERT_TRUE(key);
    EXPECT_EQ(qs::queryvalue(*key, "Other"), "x");
    EXPECT_EQ(qs::queryvalue(*key, "Missing"), "");
    EXPECT_EQ(qs::get_vxsettings(home), fs::path("/srv/My Projects"));

    fs::create_directories(home / ".versanto-10-studio/projects/Versanto 9 Projects");
    EXPECT_EQ(qs::get_vxsettings(home), home / ".versanto-10-studio/projects/Versanto 9 Projects");

    // A values file cut off in the middle gives the same result as a key that does not exist: no
    // key, and no exception.
    std::ofstream(keyDir / "values.xml") << "<values><value name=";
    EXPECT_EQ(qs::openkey("Versanto/8", home), std::nullopt);
    EXPECT_EQ(qs::openkey("Versanto/7", home), std::nullopt);
    fs::remove_all(home);
}
