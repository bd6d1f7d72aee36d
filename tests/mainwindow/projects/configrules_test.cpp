// The window's rules for saved configurations, without a display: the label
// of the difference base, what a reset keeps, and the removal of the print
// folders that never takes a configuration's settings with it.
#include "mainwindow/projects/configrules.h"
#include "services/files/fileio.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace qs::window;

namespace {

// Writes a file, making its folder first.
void put(const fs::path& f, const std::string& text)
{
    fs::create_directories(f.parent_path());
    qs::writeFileAtomic(f, text);
}

} // namespace

TEST(ConfigRules, DifferenceBaseLabel)
{
    struct Case {
        std::string path;
        bool chosen;
        std::string text;
    };
    const std::string long199(199, 'a'), long200(200, 'a');
    // 199 two-byte characters: 398 bytes, still shorter than 200 characters.
    std::string wide;
    for (int i = 0; i < 199; ++i)
        wide += "\xC3\xA9";
    const std::vector<Case> cases = {
        {"", false, kPreviousPdf},
        {"/home/me/print/BSB_Default_JON_quir.pdf", true, "BSB_Default_JON_quir.pdf"},
        {"C:\\Users\\me\\old.PDF", true, "old.PDF"},
        {"mixed/dir\\last.pdf", true, "last.pdf"},
        {"plain.pdf", true, "plain.pdf"},
        {"/home/me/notes.txt", true, "/home/me/notes.txt"},
        {long199, true, long199},
        {long200, false, kPreviousPdf},
        {wide, true, wide},
    };
    for (const auto& c : cases) {
        const auto l = diffPdfLabel(c.path);
        EXPECT_EQ(l.chosen, c.chosen) << c.path.size();
        EXPECT_EQ(l.text, c.text) << c.path.size();
    }
}

TEST(ConfigRules, ResetKeepsScopeNotesLockLevelAndPreferencesOnly)
{
    for (const char* id :
         {"t_configNotes", "t_invisiblePassword", "r_book", "ecb_booklist", "ecb_book", "t_chapfrom", "t_chapto",
          "+uiChangeLevel", "c_updatePDF", "s_pdfZoomLevel", "s_viewEditFontSize", "_cfgid", "_prjid"})
        EXPECT_TRUE(resetKeeps(id)) << id;
    for (const char* id : {"s_margins", "s_fontsize", "bl_fontR", "c_diglot", "c_includeFootnotes", "btn_selectDiffPDF",
                           "fcb_outputFormat", "ecb_hdrleft"})
        EXPECT_FALSE(resetKeeps(id)) << id;
}

TEST(ConfigRules, PrintFoldersGoButSettingsStay)
{
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.path / "P";
    const fs::path print = prj / "local" / "quireset";
    // "Default" keeps its settings in the shared folder: its print folder
    // goes. "Here" keeps them in the local folder, which is also its print
    // folder: it stays whole. "Stray" has a settings file in its print
    // folder: it stays too. "None" has no print folder.
    put(prj / "shared" / "quireset" / "Default" / "quireset.cfg", "[config]\n");
    put(print / "Default" / "BSB_Default_JON_quir.tex", "x");
    put(print / "Default" / "sub" / "a.log", "x");
    put(print / "Here" / "quireset.cfg", "[config]\n");
    put(print / "Here" / "run.tex", "x");
    put(print / "Stray" / "quireset.cfg", "[config]\n");
    put(print / "BSB_Default_JON_quir.pdf", "%PDF");
    const std::vector<PrintFolder> folders = {
        {"Default", print / "Default", prj / "shared" / "quireset" / "Default"},
        {"Here", print / "Here", print / "Here"},
        {"Stray", print / "Stray", prj / "shared" / "quireset" / "Stray"},
        {"None", print / "None", prj / "shared" / "quireset" / "None"},
    };
    const auto lines = removePrintFolders(folders);
    EXPECT_FALSE(fs::exists(print / "Default"));
    EXPECT_TRUE(fs::exists(print / "Here" / "quireset.cfg"));
    EXPECT_TRUE(fs::exists(print / "Here" / "run.tex"));
    EXPECT_TRUE(fs::exists(print / "Stray" / "quireset.cfg"));
    EXPECT_TRUE(fs::exists(print / "BSB_Default_JON_quir.pdf"));
    EXPECT_TRUE(fs::exists(prj / "shared" / "quireset" / "Default" / "quireset.cfg"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind((print / "Here").string(), 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind((print / "Stray").string(), 0), 0u) << lines[1];
}
