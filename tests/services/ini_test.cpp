#include "services/ini.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

using qs::IniFile;

TEST(Ini, ReadsSectionsContinuationsDefaultsAndCase)
{
    IniFile ini;
    const auto problems = ini.readString("# comment\n"
                                         "[DEFAULT]\n"
                                         "shared = yes\n"
                                         "[init]\n"
                                         "Project = ABC\n"
                                         "config: My Config \n"
                                         "; another comment\n"
                                         "notes = first line\n"
                                         "\tsecond line\n"
                                         "\n"
                                         "    third after blank\n"
                                         "pct = 100%(x)s\n"
                                         "[projects]\n"
                                         "abc = Default\n");
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"init", "projects"}));
    EXPECT_EQ(ini.get("init", "PROJECT"), "ABC");
    EXPECT_EQ(ini.get("init", "config"), "My Config");
    EXPECT_EQ(ini.get("init", "notes"), "first line\nsecond line\n\nthird after blank");
    EXPECT_EQ(ini.get("init", "pct"), "100%(x)s"); // no interpolation
    EXPECT_EQ(ini.get("projects", "shared"), "yes");
    EXPECT_EQ(ini.get("missing", "shared"), std::nullopt);
    EXPECT_EQ(ini.items("projects").size(), 2u);
    EXPECT_FALSE(ini.hasSection("DEFAULT"));
}

TEST(Ini, WritesWhatItReadsBack)
{
    IniFile ini;
    ini.set("init", "Lang", "fr");
    ini.set("init", "empty", "");
    ini.set("b", "multi", "one\n\ntwo");
    ini.set(IniFile::kDefault, "d", "1");
    EXPECT_EQ(ini.str(), "[DEFAULT]\nd = 1\n\n[init]\nlang = fr\nempty = \n\n[b]\nmulti = one\n\t\n\ttwo\n\n");
    IniFile back;
    EXPECT_TRUE(back.readString(ini.str()).empty());
    EXPECT_EQ(back.str(), ini.str());
    EXPECT_EQ(back.get("b", "multi"), "one\n\ntwo");
}

TEST(Ini, ReportsFaultsWithLineAndGoesOn)
{
    IniFile ini;
    const auto problems = ini.readString("stray = 1\n"
                                         "[a]\n"
                                         "no delimiter here\n"
                                         "x = 1\n"
                                         "x = 2\n"
                                         "[bad\n"
                                         "[a]\n"
                                         "y = 3\n",
                                         "user.cfg");
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0].str(), "user.cfg:1: Option 'stray' outside any section is ignored");
    EXPECT_EQ(problems[1].line, 3);
    EXPECT_EQ(problems[2].line, 5);
    EXPECT_EQ(problems[3].line, 6);
    EXPECT_EQ(problems[4].line, 7);
    EXPECT_EQ(ini.get("a", "x"), "2");
    EXPECT_EQ(ini.get("a", "y"), "3");
}

TEST(Ini, FileRoundTripIsAtomicAndDropsBom)
{
    const auto dir = qs::testing::freshTempDir();
    {
        std::ofstream f(dir / "in.cfg", std::ios::binary);
        f << "\xEF\xBB\xBF[init]\r\nproject = Ü\r\n";
    }
    IniFile ini;
    ini.readFile(dir / "in.cfg");
    EXPECT_EQ(ini.get("init", "project"), "Ü");
    ini.remove("init", "project");
    ini.set("init", "config", "Default");
    ini.write(dir / "out.cfg");
    IniFile back;
    back.readFile(dir / "out.cfg");
    EXPECT_EQ(back.get("init", "config"), "Default");
    EXPECT_FALSE(back.has("init", "project"));
    EXPECT_THROW(back.readFile(dir / "missing.cfg"), std::filesystem::filesystem_error);
}
