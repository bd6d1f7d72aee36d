// Unpacking a settings archive (export to a folder, the settings embedded in
// a PDF): only the settings files come out, a configuration without its
// lock and with its script and TeX additions off, and a hostile archive
// writes nothing.
#include "core/arrival.h"
#include "core/viewarchive.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "support/tempdir.h"
#include "support/zipmaker.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Member = qs::testing::ZipMember;

std::unique_ptr<qs::ZipArchive> zipOf(const fs::path& file, const std::vector<Member>& members)
{
    qs::testing::writeZip(file, members);
    return std::make_unique<qs::ZipArchive>(file);
}

std::vector<std::string> filesBelow(const fs::path& dir)
{
    std::vector<std::string> out;
    if (fs::exists(dir))
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.is_directory())
                out.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(UnpackSettings, OnlySettingsFilesComeOutAndTheConfigurationIsDisarmed)
{
    qs::testing::TempDir tmp;
    auto zip =
        zipOf(tmp.path / "s.zip",
              {{"quireset.cfg", "[DEFAULT]\nifusepremodstex = True\n[config]\npwd = secret\n[project]\nprocessscript = "
                                "True\nselectscript = x.sh\nifusemodstex = True\n"},
               {"quireset-mods.tex", "\\immediate\\write16{ran}\n"},
               {"changes.txt", "\"a\" > \"b\"\n"},
               {"AdjLists/JONBSB-Default.SFM.adj", "JON 1.1 +1\n"},
               {"x.sh", "rm -rf ~\n"},
               {"deep/other/notes.txt", "not a settings folder\n"}});
    std::vector<std::string> notes;
    const auto written = qs::unpackSettings(*zip, "", tmp.path / "out", &notes);
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(filesBelow(tmp.path / "out"),
              (std::vector<std::string>{"AdjLists/JONBSB-Default.SFM.adj", "changes.txt", "quireset-mods.tex",
                                        "quireset.cfg", "quireset.received"}));
    const std::string cfg = qs::readFileBytes(tmp.path / "out" / "quireset.cfg");
    EXPECT_EQ(cfg.find("secret"), std::string::npos);
    EXPECT_EQ(cfg.find("= True"), std::string::npos) << cfg;
    // What arrived switched off, one note each (script, two TeX additions,
    // the lock), for the window to show.
    EXPECT_EQ(notes.size(), 4u);
}

// A project archive unpacks as the import reads it: the configuration's
// files from its folder in the archive, nothing else, and what was switched
// off is told.
TEST(UnpackSettings, AProjectArchiveUnpacksItsConfiguration)
{
    qs::testing::TempDir tmp;
    const fs::path file = tmp.path / "P-CQuiresetArchive.zip";
    qs::testing::writeZip(file, {{"P/32JONP.SFM", "\\id JON\n"},
                                 {"P/shared/quireset/C/quireset.cfg", "[project]\nprocessscript = True\n"},
                                 {"P/shared/quireset/C/changes.txt", "\"a\" > \"b\"\n"},
                                 {"P/shared/quireset/C/AdjLists/JONP-C.SFM.adj", "JON 1.1 +1\n"},
                                 {"P/local/quireset/C/P_C_JON_quir.tex", "\\input x\n"}});
    const auto src = qs::openSettingsSource(file);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->prefix, "P/shared/quireset/C");
    std::vector<std::string> notes;
    EXPECT_EQ(qs::unpackSettings(*src->archive, src->prefix, tmp.path / "out", &notes).size(), 3u);
    EXPECT_EQ(filesBelow(tmp.path / "out"), (std::vector<std::string>{"AdjLists/JONP-C.SFM.adj", "changes.txt",
                                                                      "quireset.cfg", "quireset.received"}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("of " + (tmp.path / "out" / "quireset.cfg").string() + " arrived switched off"),
              std::string::npos)
        << notes[0];
}

TEST(UnpackSettings, HostileArchivesWriteNothing)
{
    const std::vector<std::vector<Member>> hostile = {
        {{"quireset.cfg", "[config]\n"}, {"../evil.cfg", "x"}},
        {{"quireset.cfg", "[config]\n"}, {"/tmp/evil.txt", "x"}},
        {{"quireset.cfg", "[config]\n"}, {"C:/evil.txt", "x"}},
        {{"quireset.cfg", "[config]\n"}, {"link.txt", "/etc/passwd", true}},
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        qs::testing::TempDir tmp;
        auto zip = zipOf(tmp.path / "h.zip", hostile[i]);
        EXPECT_THROW(qs::unpackSettings(*zip, "", tmp.path / "cfg" / "out"), qs::ArchiveError) << i;
        EXPECT_TRUE(filesBelow(tmp.path / "cfg").empty()) << i;
        EXPECT_FALSE(fs::exists(tmp.path / "evil.cfg")) << i;
    }
}

// The configuration to import from a project archive: the diglot one when
// several are there (the last of them), the only one otherwise.
TEST(FindConfigInArchive, PrefersTheDiglotConfiguration)
{
    qs::testing::TempDir tmp;
    const std::string plain = "[config]\nname = A\n", diglot = "[document]\n  ifdiglot = True  \n";
    struct Case {
        std::vector<Member> members;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"BSB/shared/quireset/A/quireset.cfg", plain}}, "BSB/shared/quireset/A"},
        {{{"BSB/shared/quireset/A/quireset.cfg", plain},
          {"BSB/shared/quireset/D/quireset.cfg", diglot},
          {"XYZ/shared/quireset/E/quireset.cfg", diglot}},
         "XYZ/shared/quireset/E"},
        {{{"BSB/shared/quireset/A/quireset.cfg", plain}, {"BSB/shared/quireset/B/quireset.cfg", plain}}, std::nullopt},
        {{{"BSB/local/quireset/A/quireset.cfg", plain}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto zip = zipOf(tmp.path / ("c" + std::to_string(n++) + ".zip"), c.members);
        EXPECT_EQ(qs::findConfigInArchive(*zip), c.expected) << n;
    }
}

// Unpacked into a configuration folder, the settings are someone else's: an
// add-on lands beside the folder's own, or beside where the folder's
// configuration switches it on without its file, and the configuration is
// marked as received (its files outside the project held back).
TEST(UnpackSettings, IntoAConfigurationFolderTheUsersAddOnsStayTheirs)
{
    qs::testing::TempDir tmp;
    const fs::path cfg = tmp.path / "shared" / "quireset" / "Default";
    fs::create_directories(cfg);
    qs::writeFileAtomic(cfg / "quireset.cfg", "[project]\nifusemodstex = True\nifusepremodstex = False\n");
    qs::writeFileAtomic(cfg / "quireset-premods.tex", "% mine\n");
    auto zip = zipOf(tmp.path / "s.zip", {{"quireset-mods.tex", "\\immediate\\write16{ran}\n"},
                                          {"Quireset-PreMods.tex", "\\immediate\\write16{ran}\n"},
                                          {"changes.txt", "\"a\" > \"b\"\n"}});
    std::vector<std::string> notes;
    qs::unpackSettings(*zip, "", cfg, &notes);
    EXPECT_FALSE(fs::exists(cfg / "quireset-mods.tex"));
    EXPECT_TRUE(fs::exists(cfg / "quireset-mods-received.tex"));
    EXPECT_EQ(qs::readFileBytes(cfg / "quireset-premods.tex"), "% mine\n");
    EXPECT_FALSE(fs::exists(cfg / "Quireset-PreMods.tex"));
    EXPECT_TRUE(fs::exists(cfg / "quireset-premods-received.tex"));
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_TRUE(qs::receivedFrom(cfg));
}
