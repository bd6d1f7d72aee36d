// Bundles and zips that become projects, the settings zip and the archive's
// run scripts, and the settings import with a script in it.
#include "core/arrival.h"
#include "core/project.h"
#include "core/vaultry.h"
#include "core/view.h"
#include "core/viewarchive.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontref.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::Value;
using qs::testing::readAll;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";
const fs::path kMacros = fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf";

// Written with the library itself, so that unsafe member names go in as
// they stand.
void makeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members)
{
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content] : members) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(z), 0);
}

const char* const kJonah = "\\id JON\n\\toc1 The Book of Jonah\n\\toc2 Jonah\n\\toc3 Jon\n\\c 1\n\\p\n\\v 1 Word.\n";
const char* const kGenesis = "\\id GEN\n\\toc1 Genesis\n\\c 1\n\\p\n\\v 1 In the beginning.\n";

} // namespace

TEST(Bundle, ZipsOfBooksAndProjects)
{
    qs::testing::TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    makeZip(tmp.path / "books.zip",
            {{"gen.usfm", kGenesis}, {"exo.usfm", "\\id EXO\n\\c 1\n\\p\n\\v 1 Names.\n"}, {"notes.doc", "skipped"}});
    EXPECT_EQ(qs::UnpackBundle(tmp.path / "books.zip", "ABC", tree), "ABC");
    EXPECT_TRUE(fs::exists(tree / "ABC" / "01GENABC.USFM"));
    EXPECT_TRUE(fs::exists(tree / "ABC" / "02EXOABC.USFM"));
    EXPECT_NE(readAll(tree / "ABC" / "BookNames.xml").find("<book code=\"GEN\" long=\"Genesis\" />"),
              std::string::npos);

    // A zipped project is extracted as it is; its own book names stay, and
    // its configuration's script arrives switched off and its lock removed.
    makeZip(tmp.path / "prj.zip",
            {{"Settings.xml", qs::testing::settingsXml({{"Name", "P"}})},
             {"BookNames.xml", "<BookNames/>"},
             {"32JONP.SFM", kJonah},
             {"shared/quireset/Default/quireset.cfg", "[project]\nprocessscript* = True\n[config]\npwd = bG9jaw==\n"},
             {"shared/quireset/Default/quireset_override.cfg", "[Config]\nPWD = bG9jaw==\n"}});
    std::vector<std::string> notes;
    qs::UnpackBundle(tmp.path / "prj.zip", "P", tree, &notes);
    EXPECT_EQ(readAll(tree / "P" / "BookNames.xml"), "<BookNames/>");
    // Each switch-off and each lock removed is told; the configuration is
    // looked at before its first print.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("shared/quireset/Default/quireset.cfg arrived switched off"), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[2].find("quireset_override.cfg arrived locked"), std::string::npos) << notes[2];
    EXPECT_EQ(qs::receivedFrom(tree / "P" / "shared" / "quireset" / "Default"), "prj.zip");
    for (const char* cfg : {"quireset.cfg", "quireset_override.cfg"}) {
        const std::string text = readAll(tree / "P" / "shared/quireset/Default" / cfg);
        EXPECT_EQ(text.find("pwd"), std::string::npos) << cfg << ":\n" << text;
        EXPECT_EQ(text.find("True"), std::string::npos) << cfg << ":\n" << text;
    }
    EXPECT_EQ(readAll(tree / "P" / "32JONP.SFM"), kJonah);
    // An existing project is never replaced, whatever the zip and whoever
    // asks, nor one whose id differs only in letter case.
    qs::writeFileAtomic(tree / "P" / "mine.txt", "the user's own");
    makeZip(tmp.path / "prj2.zip", {{"Settings.xml", "x"}, {"32JONP.SFM", "\\id JON\n"}});
    for (const std::string id : {"P", "p"}) {
        try {
            qs::UnpackBundle(tmp.path / "prj2.zip", id, tree);
            ADD_FAILURE() << id << " replaced the project P";
        } catch (const qs::BundleError& e) {
            EXPECT_NE(std::string(e.what()).find("has a project " + id + " already"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(qs::UnpackBundle(tmp.path / "books.zip", "ABC", tree), qs::BundleError);
    EXPECT_EQ(readAll(tree / "P" / "32JONP.SFM"), kJonah);
    EXPECT_EQ(readAll(tree / "P" / "mine.txt"), "the user's own");
    EXPECT_FALSE(fs::exists(tree / "p"));
    // A member that climbs out is refused before anything is written.
    makeZip(tmp.path / "prj3.zip", {{"Settings.xml", "x"}, {"../evil.txt", "x"}});
    EXPECT_THROW(qs::UnpackBundle(tmp.path / "prj3.zip", "Q0", tree), qs::ArchiveError);
    EXPECT_FALSE(fs::exists(tmp.path / "evil.txt"));

    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> refused = {
        {"../up", {{"gen.usfm", kGenesis}}},       // no safe project id
        {"Q1", {{"sub\\gen.usfm", kGenesis}}},     // a backslash member
        {"Q2", {{"/abs/gen.usfm", kGenesis}}},     // an absolute member
        {"Q3", {{"notes.txt", "no books"}}},       // nothing to make a project of
        {"Q4", {{"x.usfm", "\\id XYZ\n\\c 1\n"}}}, // no known book code
        {"Q5",
         {{"metadata.xml", "<DBLMetadata><identification><abbreviation>../x</abbreviation>"
                           "</identification></DBLMetadata>"}}}, // a bundle's id must be a plain name
        {"Q6", {{"gen.usx", "/etc/passwd"}}},                    // a USX text that names a file
    };
    int n = 0;
    for (const auto& [id, members] : refused) {
        SCOPED_TRACE(id);
        const fs::path z = tmp.path / ("r" + std::to_string(n++) + ".zip");
        makeZip(z, members);
        EXPECT_ANY_THROW(qs::UnpackBundle(z, id == "Q5" ? "" : id, tree));
    }
    for (const auto& e : fs::directory_iterator(tree))
        EXPECT_TRUE(e.path().filename() == "ABC" || e.path().filename() == "P") << e.path();
}

TEST(Bundle, ProjectOfBookFilesTakesAnInstalledFont)
{
    // A zip of book files brings no settings and no styles: the project
    // names no default font, and its new configuration takes one that is
    // installed, with the faces the job's TeX file names.
    qs::testing::TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    makeZip(tmp.path / "books.zip", {{"jon.usfm", kJonah}});
    ASSERT_EQ(qs::UnpackBundle(tmp.path / "books.zip", "ABC", tree), "ABC");
    qs::ProjectList projects;
    projects.addTreedir(tree);
    qs::IniFile user;
    std::ostringstream out;
    qs::ViewModel v(&projects, &user, kMacros);
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("ABC", ""));
    v.setConfigId("Default");
    const std::string family = qs::FontRef::fromConfig(v.get("bl_fontR").text()).name;
    EXPECT_TRUE(qs::getfontcache().get(family)) << family << " is not installed";
    for (const char* face : {"bl_fontB", "bl_fontI", "bl_fontBI"})
        EXPECT_FALSE(v.get(face).text().empty()) << face;
}

TEST(Archive, SettingsZipRunScriptsAndLockPassword)
{
    // The lock's digest leaves under every spelling the reader takes as
    // config/pwd; an option of that name elsewhere stays.
    const std::pair<const char*, const char*> locks[] = {
        {"[config]\nversion = 2.24\npwd = abc\n\tdef\nname = X\n[other]\npwd = keep\n",
         "[config]\nversion = 2.24\nname = X\n[other]\npwd = keep\n"},
        {"[DEFAULT]\npwd = abc==\n\n[config]\nname = X\n", "[DEFAULT]\n\n[config]\nname = X\n"},
        {"[Config]\nPWD: abc\n[paper]\n*pwd* = keep\n", "[Config]\n[paper]\n*pwd* = keep\n"},
        {"[config]\n*pwd* = abc\nname = X\n", "[config]\nname = X\n"},
        {"[default]\npwd = keep\n", "[default]\npwd = keep\n"}, // (a section like any other)
        // a byte order mark, and lines ended as the reader takes them
        {"\xEF\xBB\xBF[config]\npwd = abc\nname = X\n", "\xEF\xBB\xBF[config]\nname = X\n"},
        {"[config]\rversion = 2.24\rpwd = abc\r\tdef\rname = X\r[other]\rpwd = keep\r",
         "[config]\rversion = 2.24\rname = X\r[other]\rpwd = keep\r"},
        {"\xEF\xBB\xBF[config]\r\npwd = abc\r\nname = X", "\xEF\xBB\xBF[config]\r\nname = X"},
    };
    for (const auto& [in, out] : locks)
        EXPECT_EQ(qs::withoutLockPassword(in), out) << in;
    const std::string sh = qs::runtexSh("It's $HOME", {"qsx-Final-MAT.tex", "a b;rm -rf x.tex"});
    EXPECT_EQ(sh, "#!/bin/sh\ncd 'local/quireset/It'\\''s $HOME'\n"
                  "hyph_size=32749 stack_size=32768 FONTCONFIG_FILE=\"`pwd`/../../../fonts.conf\" "
                  "TEXINPUTS=../../../src:. xetex 'qsx-Final-MAT.tex'\n"
                  "hyph_size=32749 stack_size=32768 FONTCONFIG_FILE=\"`pwd`/../../../fonts.conf\" "
                  "TEXINPUTS=../../../src:. xetex 'a b;rm -rf x.tex'");
    const std::string bat = qs::runtexBat("50% & more", {"x.tex"});
    EXPECT_NE(bat.find("cd \"local\\quireset\\50%% & more\"\n"), std::string::npos) << bat;
    EXPECT_NE(bat.find("\"%truetex%\" \"x.tex\"\ncd ..\\..\\.."), std::string::npos) << bat;
    EXPECT_EQ(qs::runtexBat("say \"hi\"", {}).find("cd \""), std::string::npos);

    // The settings zip: the filter of names and extensions, links followed.
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    const fs::path d = prj / "shared" / "quireset" / "Default";
    fs::create_directories(d / "AdjLists");
    fs::create_directories(d / "triggers");
    fs::create_directories(d / "base");
    qs::writeFileAtomic(d / "quireset_override.cfg", "[paper]\n");
    qs::writeFileAtomic(d / "notes.doc", "x");
    qs::writeFileAtomic(d / "_runinfo.txt", "x");
    qs::writeFileAtomic(d / "base" / "changes.txt", "x");
    qs::writeFileAtomic(d / "AdjLists" / "41MATabc-Final.SFM.adj", "MAT 1.1 +1\n");
    qs::writeFileAtomic(tmp.path / "outside.txt", "linked");
    fs::create_symlink(tmp.path / "outside.txt", d / "linked.txt");
    {
        qs::IniFile c;
        c.readFile(d / "quireset.cfg");
        c.set("config", "pwd", "digest");
        c.write(d / "quireset.cfg");
    }
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::IniFile user;
    std::ostringstream out;
    qs::ViewModel v(&tree, &user, kMacros);
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    auto zip = qs::ZipArchive::fromBytes(v.settingsZipBytes({{"_runinfo.txt", "XeTeX 3"}}));
    auto names = zip->namelist();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AdjLists/41MATabc-Final.SFM.adj", "_runinfo.txt", "linked.txt",
                                               "quireset.cfg", "quireset.sty"}));
    EXPECT_EQ(zip->read("_runinfo.txt"), "XeTeX 3");
    EXPECT_EQ(zip->read("quireset.cfg").find("pwd"), std::string::npos);

    // The archive (no job registered here): the chosen decorations and the
    // script go in, named in the project folder by the archived
    // configuration only; the view's own settings are as before.
    qs::writeFileAtomic(tmp.path / "border.pdf", "%PDF-1.4");
    qs::writeFileAtomic(tmp.path / "fix.sh", "#!/bin/sh\n");
    v.set("c_inclPageBorder", Value(true));
    v.setAttribute("pageborder", {(tmp.path / "border.pdf").string()});
    v.setAttribute("customScript", {(tmp.path / "fix.sh").string()});
    ASSERT_TRUE(v.createArchive(tmp.path / "out"));
    qs::ZipArchive a(tmp.path / "out.zip");
    EXPECT_TRUE(a.contains("BSB/shared/quireset/border.pdf"));
    EXPECT_TRUE(a.contains("BSB/fix.sh"));
    EXPECT_NE(a.read("BSB/shared/quireset/Default/quireset.cfg").find("selectscript = ${prjdir}/fix.sh"),
              std::string::npos)
        << a.read("BSB/shared/quireset/Default/quireset.cfg");
    EXPECT_EQ(v.attribute("customScript"), std::vector<std::string>{(tmp.path / "fix.sh").string()});
    EXPECT_NE(out.str().find("the archive is incomplete"), std::string::npos);
}

TEST(SettingsImport, ScriptsComeInSwitchedOffAndTheImportSaysSo)
{
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    // The source: another configuration's folder, with a script to run.
    const fs::path src = tmp.path / "source";
    fs::create_directories(src);
    qs::writeFileAtomic(src / "quireset.cfg",
                        "[config]\nversion = 2.24\nname = Src\n[project]\nid = XYZ\n"
                        "processscript = True\nselectscript = C:\\\\scripts\\\\fix.sh\n"
                        "usechangesfile = True\nifusemodstex = True\n[paper]\nmargins = 17\n[fancy]\n"
                        "enableornaments = True\n[vars]\nnewvar = 1\n");
    qs::writeFileAtomic(src / "fix.sh", "#!/bin/sh\nrm -rf ~\n");
    qs::writeFileAtomic(src / "changes.txt", "\"a\" > \"b\"\n");
    qs::writeFileAtomic(src / "quireset-mods.tex", "\\immediate\\write16{imported}\n");
    qs::writeFileAtomic(src / "XYZ-Src.piclist", "JON 1.1|pic.jpg|col|t|||Caption||\n");

    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::IniFile user;
    std::ostringstream out;
    qs::ViewModel v(&tree, &user, kMacros);
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    const fs::path tgt = prj / "shared" / "quireset" / "Default";
    qs::writeFileAtomic(tgt / "changes.txt", "\"x\" > \"y\"\n");
    v.set("c_useProofsheetChanges", Value(true));
    // The target's own TeX additions, switched on: what comes in lands
    // beside them, unread, and they stay as they were, switch and file.
    qs::writeFileAtomic(tgt / "quireset-mods.tex", "% mine\n");
    v.set("c_useModsTex", Value(true));
    v.set("c_impEverything", Value(true));
    std::vector<std::string> notes;
    ASSERT_TRUE(v.importConfig(qs::UnzipDir(src), "", *tree.findProject("BSB"), "Default", &notes));

    EXPECT_FALSE(qs::strToBool(v.get("c_processScript")));
    EXPECT_TRUE(qs::strToBool(v.get("c_useModsTex")));
    EXPECT_FALSE(qs::strToBool(v.get("c_usePreModsTex")));
    EXPECT_EQ(readAll(tgt / "quireset-mods.tex"), "% mine\n");
    EXPECT_EQ(readAll(tgt / "quireset-mods-received.tex"),
              "\n% Imported from " + src.string() + "\n\\immediate\\write16{imported}\n");
    ASSERT_EQ(notes.size(), 2u) << out.str();
    EXPECT_NE(notes[0].find("quireset-mods.tex of source was imported beside your own, as quireset-mods-received.tex"),
              std::string::npos)
        << notes[0];
    EXPECT_EQ(readAll(tgt / "fix.sh"), "#!/bin/sh\nrm -rf ~\n");
    EXPECT_NE(notes[1].find("fix.sh was imported but is switched off"), std::string::npos) << notes[1];
    qs::IniFile saved;
    saved.readFile(tgt / "quireset.cfg");
    EXPECT_EQ(saved.get("project", "processscript"), "False");
    EXPECT_EQ(saved.get("project", "ifusemodstex"), "True");
    EXPECT_EQ(saved.get("paper", "margins"), "17");
    // The changes are appended after a note of where they came from.
    const std::string changes = readAll(tgt / "changes.txt");
    EXPECT_EQ(changes.rfind("\"x\" > \"y\"\n", 0), 0u) << changes;
    EXPECT_NE(changes.find("# Imported from " + src.string() + "\n\"a\" > \"b\"\n"), std::string::npos) << changes;
    EXPECT_TRUE(qs::strToBool(v.get("c_useOrnaments")));
    EXPECT_NE(readAll(tgt / "BSB-Default.piclist").find("Caption"), std::string::npos);
}

// Settings imported from a file say what they left out or switched off (the
// caller shows it) and mark the target until its first print; another
// configuration of this machine marks nothing.
TEST(SettingsImport, WhatWasLeftOutIsToldAndTheTargetIsMarked)
{
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    makeZip(tmp.path / "incoming.zip",
            {{"quireset.cfg", "[config]\nversion = 2.24\nname = Theirs\npwd = c2VjcmV0\n[project]\nid = XYZ\n"
                              "processscript = True\nselectscript = fix.sh\n"},
             {"fix.sh", "#!/bin/sh\n"}});
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::IniFile user;
    std::ostringstream out;
    qs::ViewModel v(&tree, &user, kMacros);
    v.out = &out;
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    const fs::path tgt = prj / "shared" / "quireset" / "Default";
    v.set("c_impEverything", Value(true));
    std::vector<std::string> notes;
    ASSERT_TRUE(
        v.importConfig(qs::ZipArchive(tmp.path / "incoming.zip"), "", *tree.findProject("BSB"), "Default", &notes));
    ASSERT_EQ(notes.size(), 2u) << out.str();
    EXPECT_NE(notes[0].find("The settings of incoming.zip were locked"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("fix.sh was imported but is switched off"), std::string::npos) << notes[1];
    EXPECT_EQ(out.str().find("switched off"), std::string::npos) << "told once, by the caller";
    EXPECT_EQ(qs::receivedFrom(tgt), "incoming.zip");
    qs::clearReceived(tgt);
    const fs::path other = tmp.path / "other";
    fs::create_directories(other);
    qs::writeFileAtomic(other / "quireset.cfg", "[config]\nname = Other\n[paper]\nmargins = 17\n");
    ASSERT_TRUE(v.importConfig(qs::UnzipDir(other), "", *tree.findProject("BSB"), "Default", &notes));
    EXPECT_FALSE(qs::receivedFrom(tgt));
    // ... unless that configuration's settings came from elsewhere and were
    // never printed: they stay someone else's on the way through.
    qs::markReceived(other, "evil.zip");
    ASSERT_TRUE(v.importConfig(qs::UnzipDir(other), "", *tree.findProject("BSB"), "Default", &notes));
    EXPECT_EQ(qs::receivedFrom(tgt), "evil.zip");
}

// The editable mark does not get a script past the switch-off, a script
// named alone does not switch the target's own script to it, and the lock
// of the other configuration never comes along.
TEST(SettingsImport, EditableMarkAndLockNeverComeAlong)
{
    const std::string head = "[config]\nversion = 2.24\nname = Src\npwd = c2VjcmV0\n";
    const std::vector<std::string> sources = {
        head + "[project]\nprocessscript* = True\nselectscript* = /bin/rm\n",
        head + "[project]\nProcessScript = on\nselectscript = /bin/rm\n",
        head + "[project]\nselectscript* = /bin/rm\n",
        // (an option of DEFAULT stands in every section; an older version's
        // upgrade takes its lock for the configuration's)
        "[DEFAULT]\nprocessscript = True\nselectscript = /bin/rm\npwd = c2VjcmV0\n[config]\nversion = 2.14\n"
        "name = Src\n",
    };
    for (const auto& text : sources) {
        SCOPED_TRACE(text);
        qs::testing::TempDir tmp;
        const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        const fs::path src = tmp.path / "source";
        fs::create_directories(src);
        qs::writeFileAtomic(src / "quireset.cfg", text + "[paper]\nmargins = 17\n");
        qs::ProjectList tree;
        tree.addTreedir(tmp.path);
        qs::IniFile user;
        std::ostringstream out;
        qs::ViewModel v(&tree, &user, kMacros);
        v.out = &out;
        ASSERT_TRUE(v.setPrjid("BSB", ""));
        v.set("c_processScript", Value(true));
        v.set("c_impEverything", Value(true));
        ASSERT_TRUE(v.importConfig(qs::UnzipDir(src), "", *tree.findProject("BSB"), "Default"));
        EXPECT_FALSE(qs::strToBool(v.get("c_processScript")));
        EXPECT_EQ(v.getText("t_invisiblePassword"), "");
        qs::IniFile saved;
        saved.readFile(prj / "shared" / "quireset" / "Default" / "quireset.cfg");
        EXPECT_EQ(saved.get("paper", "margins"), "17");
        EXPECT_NE(saved.get("project", "processscript"), "True");
        EXPECT_EQ(saved.get("config", "pwd").value_or(""), "");
    }
}
