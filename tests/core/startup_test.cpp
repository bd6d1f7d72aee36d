#include "core/arrival.h"
#include "core/startup.h"

#include "core/project.h"
#include "core/view.h"

#include "services/files/fileio.h"
#include "services/files/folderlock.h"
#include "services/files/runner.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontref.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using qs::Value;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// Runs the program with a home folder of its own and nothing inherited that
// could change where it looks.
struct Program {
    qs::testing::TempDir home;
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home.path.string()},       {"XDG_CONFIG_HOME", std::nullopt},      {"XDG_CACHE_HOME", std::nullopt},
        {"QUIRESET_OPTS", std::nullopt},    {"QUIRESET_PROJECTSDIR", std::nullopt}, {"LANG", "C"},
        {"QUIRESET_DATADIR", std::nullopt}, {"INKSTAVE_DATADIR", std::nullopt}};

    qs::RunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), QS_QUIRESET);
        qs::RunOptions o;
        o.env = env;
        o.cwd = home.path;
        o.errors = qs::RunOptions::Errors::Merge;
        return qs::call(args, o);
    }
    fs::path cfgdir() const { return home.path / ".config" / "quireset"; }
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Restores the environment variables that an in-process start-up changes
// (the per-user folders, the language and the font configuration), so that
// later tests of the same program see the environment they started with.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::string locale = std::setlocale(LC_ALL, nullptr);
    EnvGuard()
    {
        for (const char* n : {"HOME", "XDG_CONFIG_HOME", "QUIRESET_OPTS", "QUIRESET_PROJECTSDIR", "LANG", "LANGUAGE",
                              "FONTCONFIG_FILE"}) {
            const char* v = std::getenv(n);
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard()
    {
        for (const auto& [n, v] : saved)
            if (v)
                ::setenv(n.c_str(), v->c_str(), 1);
            else
                ::unsetenv(n.c_str());
        std::setlocale(LC_ALL, locale.c_str());
    }
};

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

} // namespace

TEST(Startup, ArchiveNamesAndConfigurationPaths)
{
    auto a = qs::matchArchiveName("/tmp/ABC-My-ConfigQuiresetArchive.zip");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->prjid, "ABC");
    EXPECT_EQ(a->cfgid, "My-Config");
    EXPECT_FALSE(qs::matchArchiveName("backup.zip"));
    EXPECT_FALSE(qs::matchArchiveName("ABCQuiresetArchive.zip"));

    struct Case {
        std::string arg, first;
        std::optional<std::string> tree, prj, cfg;
    };
    const std::vector<Case> cases = {
        {"/data/trees/ABC/shared/quireset/Proof/quireset.cfg", "/elsewhere", "/data/trees", "ABC", "Proof"},
        {"/data/trees/ABC/shared/quireset/quireset.cfg", "/elsewhere", "/data/trees", "ABC", std::nullopt},
        {"/t/ABC/shared/quireset/Proof/quireset.cfg", "/t", std::nullopt, "ABC", "Proof"},
        {"/t/ABC/shared/QUIRESET/quireset.cfg", "/t", std::nullopt, "ABC", std::nullopt},
        {"/t/ABC/notes.cfg", "/t", std::nullopt, std::nullopt, std::nullopt},
        // A tree below the first tree directory is found there, wherever the
        // program runs.
        {"/t/sub/ABC/shared/quireset/Proof/quireset.cfg", "/t", "/t/sub", "ABC", "Proof"},
        {"/t/sub/ABC/shared/quireset/quireset.cfg", "/t", "/t/sub", "ABC", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = qs::resolveConfigPath(c.arg, c.first);
        EXPECT_EQ(r.treedir ? std::optional(r.treedir->generic_string()) : std::nullopt, c.tree) << c.arg;
        EXPECT_EQ(r.prjid, c.prj) << c.arg;
        EXPECT_EQ(r.cfgid, c.cfg) << c.arg;
    }
}

TEST(Startup, LanguageAndStoredTreeDirectories)
{
    qs::IniFile u;
    u.set("init", "lang", "fr");
    u.set("init", "syslang", "en_US.UTF-8");
    EXPECT_EQ(qs::getnsetlang(u, std::nullopt), "fr");
    EXPECT_EQ(qs::getnsetlang(u, std::string("en_US.UTF-8")), "fr"); // the system language seen last
    EXPECT_EQ(qs::getnsetlang(u, std::string("de_DE.UTF-8")), "de_DE.UTF-8");
    EXPECT_EQ(u.get("init", "lang"), "de_DE.UTF-8");
    EXPECT_EQ(u.get("init", "syslang"), "de_DE.UTF-8");
    // The C locale names no language: the stored one stays, nothing is stored.
    for (const char* c : {"C.UTF-8", "C", "POSIX"})
        EXPECT_EQ(qs::getnsetlang(u, std::string(c)), "de_DE.UTF-8") << c;
    EXPECT_EQ(u.get("init", "lang"), "de_DE.UTF-8");

    qs::IniFile d;
    d.readString("[projectdirs]\n2 = /b\n10 = /c\n1 = /a\n");
    EXPECT_EQ(qs::storedProjectDirs(d), (std::vector<std::string>{"/a", "/b", "/c"}));
    qs::IniFile old;
    old.readString("[projectdirs]\n/x/projects = True\n/y = True\n");
    EXPECT_EQ(qs::storedProjectDirs(old), (std::vector<std::string>{"/x/projects", "/y"}));
}

TEST(Startup, HelpAndUsageErrors)
{
    Program p;
    auto r = p.run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "--experimental EXPERIMENTAL")) << r.output;
    r = p.run({"-D", "novalue", "-A", "VersionStr"});
    EXPECT_EQ(r.status, qs::kExitUsage);
    EXPECT_TRUE(has(r.output, "usage: quireset") && has(r.output, "expected 'key=value'")) << r.output;
}

TEST(Startup, OptionsFromTheEnvironmentComeFirst)
{
    Program p;
    fs::create_directories(p.home.path / "a");
    fs::create_directories(p.home.path / "b");
    p.env["QUIRESET_OPTS"] = "-p " + (p.home.path / "a").string() + " -l DEBUG --logfile none -c X";
    const auto r = p.run({"-p", (p.home.path / "b").string(), "--nofontcache", "-A", "VersionStr"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(
        has(r.output, "projects=['" + (p.home.path / "a").string() + "', '" + (p.home.path / "b").string() + "']"))
        << r.output;
    EXPECT_TRUE(has(r.output, " DEBUG:startup(")) << r.output; // the program's log format on the error stream
    EXPECT_TRUE(has(r.output, "\n3.0\nres=0\n")) << r.output;
}

TEST(Startup, LoggingSetUp)
{
    Program p;
    // A log file that cannot be made is reported and the run goes on.
    auto r = p.run({"-l", "debug", "--logfile", "/nonexistent/dir/q.log", "-z", "4", "-p", kSampleTree.string(),
                    "--nofontcache", "-A", "VersionStr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "Exception ") && has(r.output, "3.0\nres=0")) << r.output;

    // The default log file in the current folder, made anew.
    qs::writeFileAtomic(p.home.path / "quireset.log", "stale\n");
    r = p.run({"-l", "INFO", "-p", kSampleTree.string(), "--nofontcache", "-A", "VersionStr"});
    const std::string log = qs::readFileBytes(p.home.path / "quireset.log");
    EXPECT_FALSE(has(log, "stale"));
    EXPECT_TRUE(has(log, " INFO:startup(") && has(log, "Quireset 3.0")) << log;

    // A logging configuration file decides alone.
    fs::create_directories(p.cfgdir());
    const auto mine = (p.home.path / "mine.log").string();
    qs::writeFileAtomic(p.cfgdir() / "quireset_logging.cfg",
                        "[loggers]\nkeys=root\n[handlers]\nkeys=f\n[formatters]\nkeys=\n"
                        "[logger_root]\nlevel=DEBUG\nhandlers=f\n"
                        "[handler_f]\nclass=FileHandler\nargs=('" +
                            mine + "', 'w')\n");
    r = p.run({"-l", "ERROR", "--logfile", "none", "-p", kSampleTree.string(), "--nofontcache", "-A", "VersionStr"});
    EXPECT_TRUE(has(qs::readFileBytes(mine), "Namespace(")) << r.output;
    EXPECT_FALSE(has(r.output, "Namespace(")) << r.output;
}

TEST(Startup, PerUserFilesAreMadeAndReadBack)
{
    Program p;
    // Nothing known: a headless run has no project folder.
    auto r = p.run({"--nofontcache", "-A", "prjid"});
    EXPECT_EQ(r.status, qs::kExitNoProjects) << r.output;
    EXPECT_TRUE(fs::is_directory(p.cfgdir()));
    EXPECT_TRUE(fs::exists(p.cfgdir() / "fonts.conf"));

    qs::writeFileAtomic(p.cfgdir() / "quireset_user.cfg",
                        "[init]\nproject = BSB\nthis line is broken\nconfig = Default\n[projectdirs]\n1 = " +
                            kSampleTree.string() + "\n");
    r = p.run({"--nofontcache", "-A", "prjid"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "quireset_user.cfg:3: Expected 'name = value'")) << r.output;
    EXPECT_TRUE(has(r.output, "Adding " + kSampleTree.string() + "\nBSB\nres=0\n")) << r.output;
    r = p.run({"--nofontcache", "-A", "cfgid"});
    EXPECT_TRUE(has(r.output, "\nDefault\nres=0\n")) << r.output;

    // -z 4 ignores the stored configuration.
    r = p.run({"--nofontcache", "-z", "4", "-A", "prjid"});
    EXPECT_EQ(r.status, qs::kExitNoProjects) << r.output;

    // The projects folder from the environment.
    p.env["QUIRESET_PROJECTSDIR"] = kSampleTree.string();
    r = p.run({"--nofontcache", "-z", "4", "-A", "getAllBooks", "BSB"});
    EXPECT_TRUE(has(r.output, "['RUT', 'JON', 'MRK', 'PHM', 'JUD']\nres=0\n")) << r.output;
}

TEST(Startup, DefinedValuesReadAsTheirSettingsDo)
{
    qs::ViewModel v(nullptr, nullptr, "/m");
    for (const char* off : {"False", "false", "0", "off", "No", ""}) {
        v.set("c_doublecolumn", Value(true));
        qs::applyDefine(v, "c_doublecolumn", off);
        EXPECT_EQ(v.get("c_doublecolumn"), Value(false)) << off;
    }
    for (const char* on : {"True", "1", "yes", "ON"}) {
        qs::applyDefine(v, "c_doublecolumn", on);
        EXPECT_EQ(v.get("c_doublecolumn"), Value(true)) << on;
    }
    EXPECT_THROW(qs::applyDefine(v, "c_doublecolumn", "maybe"), qs::ConversionError);
    EXPECT_THROW(qs::applyDefine(v, "bl_fontR", "|||"), qs::ConversionError);
    EXPECT_THROW(qs::applyDefine(v, "s_fontsize", "big"), qs::ConversionError);
    EXPECT_THROW(qs::applyDefine(v, "t_invisiblePassword", ""), qs::ConversionError); // the lock opens in the window
    qs::applyDefine(v, "bl_fontR", "Charis SIL|Regular|false");
    qs::applyDefine(v, "t_clHeading", "False"); // a text is a text
    EXPECT_EQ(v.get("t_clHeading"), Value("False"));
    // Expert options and one button of a radio group are settings too.
    qs::applyDefine(v, "c_showhboxerrorbars", "True");
    qs::applyDefine(v, "r_xrpos_centre", "True");
    // An id no setting has changes nothing: it is refused, not passed over.
    for (const char* wid : {"t_title", "c_doublecolum", "r_xrpos_middle", "nosuch"})
        EXPECT_THROW(qs::applyDefine(v, wid, "1"), qs::ConversionError) << wid;
}

// A value given with -D is read as the same option of the configuration
// file is: the view holds the same values afterwards (a file setting as the
// view's file, a legacy direction as a direction, the faces that follow a
// regular font), so that the two print alike.
TEST(Startup, DefinedValuesAreReadAsTheConfigurationFileReadsThem)
{
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    const fs::path cfg = prj / "shared/quireset/Default/quireset.cfg";
    const std::string original = qs::testing::readFile(cfg);
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::IniFile user;
    const std::string watermark = (tmp.path / "w.pdf").string();
    struct Case {
        const char* wid;
        const char* section;
        const char* option;
        std::string text;
        std::vector<const char*> compared; // widget ids, or "@" and a file setting of the view
    };
    const Case cases[] = {
        {"btn_selectWatermarkPDF", "paper", "watermarkpdf", watermark, {"@watermarks", "lb_applyWatermark"}},
        {"fcb_textDirection", "document", "ifrtl", "rtl", {"fcb_textDirection"}},
        {"fcb_textDirection", "document", "ifrtl", "True", {"fcb_textDirection"}}, // (the older check box)
        {"fcb_script", "document", "script", "Arab", {"fcb_script"}},
        {"bl_fontR",
         "document",
         "fontregular",
         "DejaVu Sans||false|false",
         {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}},
        {"bl_fontR",
         "document",
         "fontregular",
         "Charis SIL||false|false|smcp=1|language=en",
         {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"}},
        {"s_fontsize", "paper", "fontfactor", "12.25", {"s_fontsize"}},
        {"ecb_pagesize", "paper", "pagesize", "5.5in, 8.5in", {"ecb_pagesize"}},
    };
    std::ostringstream out;
    auto open = [&]() {
        auto v = std::make_unique<qs::ViewModel>(&tree, &user, tmp.path / "macros");
        v->out = &out;
        EXPECT_TRUE(v->setPrjid("BSB", "", false, false));
        v->setConfigId("Default");
        return v;
    };
    auto shown = [](qs::ViewModel& v, const std::string& what) {
        if (what[0] == '@')
            return v.pathSetting(what.substr(1)).value_or("(none)");
        // (a font as what it names, however its fields are spaced)
        if (what.rfind("bl_", 0) == 0)
            return qs::FontRef::fromConfig(v.get(what).text()).asConfig();
        return v.get(what).text();
    };
    for (const Case& c : cases) {
        qs::IniFile ini;
        ini.readString(original, "quireset.cfg");
        ini.set(c.section, c.option, c.text);
        qs::writeFileAtomic(cfg, ini.str());
        const auto byFile = open();
        qs::writeFileAtomic(cfg, original);
        const auto byDefine = open();
        qs::applyDefines(*byDefine, {{c.wid, c.text}}, nullptr);
        for (const std::string what : c.compared)
            EXPECT_EQ(shown(*byDefine, what), shown(*byFile, what)) << c.wid << "=" << c.text << ": " << what;
    }
}

// Numbers keep within their widget's range and choices among its choices,
// and sizes name a width and a height: a value outside is refused with the
// range or the choices it missed.
TEST(Startup, DefinedValuesStayWithinRangesAndChoices)
{
    qs::ViewModel v(nullptr, nullptr, "/m");
    const std::pair<const char*, const char*> refused[][2] = {
        {{"s_fontsize", "-11"}, {"outside the range 4 to 72", ""}},
        {{"s_fontsize", "1e308"}, {"outside the range 4 to 72", ""}},
        {{"s_pagefullfactor", "2"}, {"outside the range 0.3 to 0.9", ""}}, // an expert option
        {{"fcb_pagesPerSpread", "bogus"}, {"'bogus' is not one of 1, 2, 4, 8", ""}},
        {{"fcb_bookstartpage", "somewhere"}, {"is not one of page, multi, odd", ""}},
        {{"ecb_sheetSize", "abc"}, {"'abc' is no size", "(mm, in, pt)"}},
        {{"ecb_pagesize", "148, 210"}, {"is no size", "(mm, cm, in, pt)"}},
    };
    for (const auto& [def, want] : refused) {
        try {
            qs::applyDefine(v, def.first, def.second);
            ADD_FAILURE() << def.first << "=" << def.second << " was taken";
        } catch (const qs::ConversionError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(std::string("Setting ") + def.first + ": "), std::string::npos) << msg;
            EXPECT_NE(msg.find(want.first), std::string::npos) << msg;
            EXPECT_NE(msg.find(want.second), std::string::npos) << msg;
        }
    }
    qs::applyDefine(v, "s_fontsize", "72");
    EXPECT_EQ(v.get("s_fontsize"), Value("72"));
    qs::applyDefine(v, "fcb_outputFormat", "cmyk"); // the choice as the widget holds it
    EXPECT_EQ(v.get("fcb_outputFormat"), Value("CMYK"));
    qs::applyDefine(v, "ecb_sheetSize", "297mm, 420mm (A3)");
    qs::applyDefine(v, "ecb_pagesize", "5.5in x 8.5in");
    qs::applyDefine(v, "ecb_hdrleft", "My own text"); // an editable list takes any text
}

TEST(Startup, UnknownDefinedSettingEndsTheRun)
{
    Program p;
    const auto r =
        p.run({"-p", kSampleTree.string(), "--nofontcache", "-P", "-b", "RUT", "-D", "c_doublecolum=True", "BSB"});
    EXPECT_EQ(r.status, qs::kExitUsage) << r.output;
    EXPECT_TRUE(has(r.output, "c_doublecolum: no setting has this widget id")) << r.output;
    EXPECT_FALSE(has(r.output, "xetex")) << r.output;
}

TEST(Startup, ConfigurationNamedOnTheCommandLineMustExist)
{
    Program p;
    const std::string tree = kSampleTree.string();
    auto r = p.run({"-p", tree, "--nofontcache", "-c", "Nope", "-P", "-b", "RUT", "BSB"});
    EXPECT_EQ(r.status, qs::kExitRefused) << r.output;
    EXPECT_TRUE(has(r.output, "No configuration 'Nope' in project BSB")) << r.output;
    EXPECT_TRUE(has(r.output, "no configuration named 'Nope'")) << r.output;
    r = p.run({"-p", tree, "--nofontcache", "-c", "../../etc", "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "No configuration '../../etc' in project BSB; using Default\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\nDefault\nres=0\n")) << r.output;
    // "Default" is always there, made when the project has none yet.
    const fs::path fresh = p.home.copyIn(kSampleTree, "fresh");
    fs::remove_all(fresh / "BSB/shared/quireset/Default");
    r = p.run({"-p", fresh.string(), "--nofontcache", "-c", "Default", "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "No configuration")) << r.output;
    // A configuration remembered from an earlier run goes quietly.
    fs::create_directories(p.cfgdir());
    qs::writeFileAtomic(p.cfgdir() / "quireset_user.cfg", "[projects]\nBSB = Gone\n");
    r = p.run({"-p", tree, "--nofontcache", "-A", "cfgid", "BSB"});
    EXPECT_FALSE(has(r.output, "No configuration")) << r.output;

    // -z 2 asks for the projects folder, which a headless run cannot.
    r = p.run({"-p", tree, "--nofontcache", "-z", "2", "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, qs::kExitNoProjects) << r.output;
    EXPECT_TRUE(has(r.output, "-z 2 asks for the projects folder")) << r.output;
    EXPECT_FALSE(has(r.output, "No project folder is known")) << r.output;
}

TEST(Startup, UnknownProjectsAndOperations)
{
    Program p;
    auto r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-A", "calcPageSize", "NOPE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Can't find project NOPE in ['" + kSampleTree.string() + "']\n(148.0, 210.0)\nres=0\n");
    r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-A", "noSuchOperation", "BSB"});
    EXPECT_EQ(r.status, qs::kExitUsage);
    EXPECT_TRUE(has(r.output, "no view operation named 'noSuchOperation'")) << r.output;
    // A configuration the project lacks is dropped.
    r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-c", "Missing", "-A", "cfgid", "BSB"});
    EXPECT_TRUE(has(r.output, "Default\nres=0\n")) << r.output;
    // A configuration file path selects the project and configuration.
    r = p.run({"-p", p.home.path.string(), "--nofontcache", "-A", "cfgid",
               (kSampleTree / "BSB/shared/quireset/Default/quireset.cfg").string()});
    EXPECT_TRUE(has(r.output, "Default\nres=0\n")) << r.output;
    EXPECT_FALSE(has(r.output, "Can't find project")) << r.output;
}

// A project folder whose settings do not read is named with what is wrong,
// not as a project the tree lacks.
TEST(Startup, AProjectWhoseSettingsDoNotReadIsNamedWithTheReason)
{
    Program p;
    const fs::path tree = p.home.copyIn(kSampleTree, "tree");
    p.home.write(tree / "X1/Settings.xml", "<ScriptureText>\n<Name>X1\n");
    p.home.write(tree / "X1/08RUTX1.SFM", "\\id RUT\n");
    auto r = p.run({"-p", tree.string(), "--nofontcache", "-P", "-b", "RUT", "X1"});
    EXPECT_EQ(r.status, qs::kExitRefused) << r.output;
    EXPECT_TRUE(has(r.output, "Can't open project X1: " + (tree / "X1").string() + ": " +
                                  (tree / "X1/Settings.xml").string() + ":3:1: "))
        << r.output;
    EXPECT_FALSE(has(r.output, "Can't find project")) << r.output;
    // The sound project beside it opens as before.
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "cfgid", "BSB"});
    EXPECT_TRUE(has(r.output, "Default\nres=0\n")) << r.output;
}

// QUIRESET_DATADIR moves the data folder; one that lacks the tables is said
// plainly (it used to end the program on an uncaught exception).
TEST(Startup, DataFolderFromTheEnvironment)
{
    Program p;
    const fs::path copy = p.home.path / "data";
    fs::copy(QS_DATADIR, copy, fs::copy_options::recursive);
    p.env["QUIRESET_DATADIR"] = copy.string();
    auto r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Default\nres=0\n")) << r.output;

    fs::remove(copy / "modelmap.tsv");
    r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, qs::kExitNoProjects) << r.output;
    EXPECT_TRUE(has(r.output, "The data folder " + copy.string() + " is missing or incomplete")) << r.output;
    EXPECT_TRUE(has(r.output, "QUIRESET_DATADIR")) << r.output;
}

// A font folder given with -f that holds a truncated font file: the file is
// reported and skipped, and the program goes on.
TEST(Startup, FontFolderWithATruncatedFont)
{
    Program p;
    const fs::path fonts = p.home.path / "myfonts";
    fs::create_directories(fonts);
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string bytes(3000, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(fonts / "Cut.ttf", std::ios::binary) << bytes;
    auto r = p.run({"-p", kSampleTree.string(), "--nofontcache", "-f", fonts.string(), "-A", "cfgid", "BSB"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Cut.ttf")) << r.output;
    EXPECT_TRUE(has(r.output, "Default\nres=0\n")) << r.output;
}

TEST(Startup, HeadlessPrintStatuses)
{
    Program p;
    // A print saves the configuration's style sheet: it runs on a copy.
    const std::string tree = (p.home.path / "tree").string();
    p.home.copyIn(kSampleTree, "tree");
    // A print with nothing to print is refused: a failure, not 0 (and no
    // print folder is made).
    // So is a list of which nothing is left: no book the project has, no
    // book at all, a range of books it has none of or that cannot be read
    // (never the book chosen for a single print instead).
    qs::RunResult r;
    for (const auto& [books, says] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GEN", "The project has no file for GEN"},
             {"XYZ", "'XYZ' in the book list is no book or reference"},
             {"GEN-DEU", "The project has none of the books GEN-DEU"},
             {"JON-XYZ", "(XYZ is no book of the canon)"},
             {"PHM-JON", "(PHM comes after JON)"}}) {
        r = p.run({"-p", tree, "--nofontcache", "-P", "-b", books, "BSB"});
        EXPECT_EQ(r.status, qs::kExitRefused) << books << "\n" << r.output;
        EXPECT_TRUE(has(r.output, says)) << books << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "No books to print")) << books << "\n" << r.output;
        EXPECT_FALSE(fs::exists(p.home.path / "tree/BSB/local")) << books;
    }
    // A book list of blanks is none: the configuration's list is printed
    // (here one the project lacks), never the book of a single print.
    {
        const fs::path cfgfile = p.home.path / "tree/BSB/shared/quireset/Default/quireset.cfg";
        const std::string kept = qs::readFileBytes(cfgfile);
        qs::IniFile cfg;
        cfg.readFile(cfgfile);
        cfg.set("project", "booklist", "GEN");
        cfg.write(cfgfile);
        for (const char* blank : {" ", " \t "}) {
            r = p.run({"-p", tree, "--nofontcache", "-P", "-b", blank, "BSB"});
            EXPECT_EQ(r.status, qs::kExitRefused) << r.output;
            EXPECT_TRUE(has(r.output, "The project has no file for GEN")) << r.output;
            EXPECT_FALSE(fs::exists(p.home.path / "tree/BSB/local")) << r.output;
        }
        qs::writeFileAtomic(cfgfile, kept);
    }
    // A range prints the books of it the project has, and names none of
    // those it lacks.
    r = p.run({"-p", tree, "--nofontcache", "-A", "getBooks", "-D", "r_book=multiple", "-D", "ecb_booklist=RUT-JON MRK",
               "BSB"});
    EXPECT_TRUE(has(r.output, "'RUT', 'JON', 'MRK'")) << r.output;
    r = p.run({"-p", tree, "--nofontcache", "-P", "NOPE"});
    EXPECT_EQ(r.status, qs::kExitRefused) << r.output;
    EXPECT_TRUE(has(r.output, "no project is selected")) << r.output;
    r = p.run({"-p", tree, "--nofontcache", "-P", "-D", "s_fontsize=abc", "BSB"});
    EXPECT_EQ(r.status, qs::kExitUsage) << r.output;
    EXPECT_TRUE(has(r.output, "s_fontsize: 'abc' is not a number")) << r.output;
}

namespace {

// A job that records what the starter gave it.
struct FakeJob : qs::PrintJob {
    static inline std::vector<std::string> seen;
    qs::ViewModel& view;
    explicit FakeJob(qs::ViewModel& v) : view(v) {}
    void doit(bool noview) override
    {
        seen = {view.getText("ecb_booklist"),
                view.getText("r_book"),
                view.getText("s_keepVersions"),
                view.getText("t_clHeading"),
                noview && nothreads ? "inline" : "threaded",
                qs::strToBool(view.get("c_doublecolumn")) ? "two columns" : "one column"};
        res = 4;
    }
};

} // namespace

TEST(Startup, HeadlessPrintHandsTheSettingsToTheJob)
{
    EnvGuard env;
    // The process's font cache is made with the system's fonts, as later
    // tests expect, not by this run's --nofontcache.
    qs::getfontcache().wait();
    qs::testing::TempDir home;
    ::setenv("HOME", home.path.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("QUIRESET_OPTS");
    const std::string tree = home.copyIn(kSampleTree, "tree").string();
    qs::setJobFactory([](qs::ViewModel& v, const fs::path&, const fs::path&, qs::Options& o) {
        EXPECT_EQ(o.runs, 0);
        return std::make_unique<FakeJob>(v);
    });
    std::ostringstream out, err;
    qs::StartupHooks hooks;
    hooks.out = &out;
    hooks.err = &err;
    const int st = qs::runMain(
        {"-p", tree, "--nofontcache", "-P", "-b", "RUT JON", "-D", "t_clHeading=1", "-F", "LAST", "BSB"}, hooks);
    EXPECT_EQ(st, 4);
    EXPECT_TRUE(has(out.str(), "res=4\n")) << out.str() << err.str();
    EXPECT_EQ(FakeJob::seen, (std::vector<std::string>{"RUT JON", "multiple", "1", "1", "inline", "two columns"}));
    EXPECT_FALSE(has(err.str(), "left out")) << err.str();

    // Books the project has no file for are each reported; the print goes on
    // with the others. A check box given "False" is off.
    err.str("");
    EXPECT_EQ(qs::runMain({"-p", tree, "--nofontcache", "-P", "-b", "RUT 1JN TOB", "-D", "c_doublecolumn=False", "BSB"},
                          hooks),
              4);
    EXPECT_TRUE(has(err.str(), "no file for 1JN (")) << err.str();
    EXPECT_TRUE(has(err.str(), "no file for TOB (")) << err.str();
    EXPECT_FALSE(has(err.str(), "RUT")) << err.str();
    EXPECT_EQ(FakeJob::seen.back(), "one column");

    // While a job holds the flag nothing runs and the result is 0.
    qs::lockme();
    out.str("");
    EXPECT_EQ(qs::runMain({"-p", tree, "--nofontcache", "-P", "BSB"}, hooks), 0);
    qs::unlockme();
    EXPECT_TRUE(has(out.str(), "res=0\n"));
    qs::setJobFactory(nullptr);
}

TEST(Startup, DesktopRunWritesThePerUserConfiguration)
{
    EnvGuard env;
    qs::testing::TempDir home;
    ::setenv("HOME", home.path.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("QUIRESET_OPTS");
    ::setenv("QUIRESET_PROJECTSDIR", kSampleTree.c_str(), 1);
    ::setenv("LANG", "pt_BR.UTF-8", 1);
    std::ostringstream out, err;
    qs::StartupHooks hooks;
    hooks.out = &out;
    hooks.err = &err;
    std::optional<std::string> gotPrj;
    std::vector<bool> passes;
    hooks.runDesktop = [&](qs::StartupState& st, bool first) {
        passes.push_back(first);
        gotPrj = st.prjid;
        st.userconfig->set("init", "project", "BSB");
        st.userconfig->set("geometry", "main", "10,10");
        // The user picks another language in the first window.
        qs::DesktopPass pass;
        pass.lang = "fr";
        pass.prjid = "BSB";
        pass.cfgid = "Default";
        return pass;
    };
    EXPECT_EQ(qs::runMain({"NOPE"}, hooks), 0) << err.str();
    EXPECT_EQ(passes, (std::vector<bool>{true, false})); // a fresh window in the new language
    EXPECT_EQ(gotPrj, "BSB");
    qs::IniFile u;
    u.readFile(home.path / ".config/quireset/quireset_user.cfg");
    EXPECT_EQ(u.get("init", "project"), "BSB");
    EXPECT_EQ(u.get("init", "lang"), "fr.UTF-8");
    EXPECT_EQ(u.get("init", "syslang"), "pt_BR.UTF-8");
    EXPECT_EQ(u.get("geometry", "main"), "10,10");
    EXPECT_EQ(u.get("projectdirs", "1"), kSampleTree.generic_string());

    // A second instance that handed its project over writes nothing.
    fs::remove(home.path / ".config/quireset/quireset_user.cfg");
    hooks.runDesktop = [](qs::StartupState&, bool) {
        qs::DesktopPass pass;
        pass.handedOver = true;
        return pass;
    };
    EXPECT_EQ(qs::runMain({}, hooks), 0);
    EXPECT_FALSE(fs::exists(home.path / ".config/quireset/quireset_user.cfg"));
}

TEST(Startup, ArchivesReplaceTheProjectSafely)
{
    Program p;
    const fs::path tree = p.home.path / "tree";
    fs::create_directories(tree / "ABC");
    std::ofstream(tree / "ABC" / "old.txt") << "old";
    const fs::path good = p.home.path / "ABC-DefaultQuiresetArchive.zip";
    makeZip(good, {{"ABC/Settings.xml", "<ScriptureText><Name>ABC</Name></ScriptureText>\n"},
                   {"ABC/new.txt", "new"},
                   {"ABC/shared/quireset/Default/quireset.cfg", "[config]\n"}});
    auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "cfgid", good.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "args.pid='ABC' args.config='Default'")) << r.output;
    EXPECT_TRUE(has(r.output, "\nDefault\nres=0\n")) << r.output;
    EXPECT_EQ(qs::readFileBytes(tree / "ABC" / "old.txt"), "old"); // the archive does not hold it
    EXPECT_TRUE(fs::exists(tree / "ABC" / "new.txt"));

    // A member that climbs out: nothing is unpacked and nothing deleted.
    std::ofstream(tree / "ABC" / "keep.txt") << "keep";
    const fs::path evil = p.home.path / "ABC-XQuiresetArchive.zip";
    makeZip(evil, {{"ABC/a.txt", "a"}, {"../escaped.txt", "x"}});
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", evil.string()});
    EXPECT_EQ(r.status, qs::kExitUnpack) << r.output;
    EXPECT_TRUE(has(r.output, "Cannot unpack")) << r.output;
    EXPECT_TRUE(fs::exists(tree / "ABC" / "keep.txt"));
    EXPECT_FALSE(fs::exists(p.home.path / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tree / "ABC" / "a.txt"));

    // A project id from the file name that is no folder name deletes nothing.
    const fs::path dots = p.home.path / "..-XQuiresetArchive.zip";
    makeZip(dots, {{"ZZZ/b.txt", "b"}, {"ZZZ/41MATZZZ.SFM", "\\id MAT\n"}});
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", dots.string()});
    EXPECT_TRUE(has(r.output, "Not a project id")) << r.output;
    EXPECT_TRUE(fs::exists(tree / "ABC" / "keep.txt"));
    EXPECT_TRUE(fs::exists(tree / "ZZZ" / "b.txt"));

    // An archive without the project's folder leaves the project alone.
    const fs::path other = p.home.path / "ABC-YQuiresetArchive.zip";
    makeZip(other, {{"XYZ/c.txt", "c"}, {"XYZ/41MATXYZ.SFM", "\\id MAT\n"}});
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", other.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(tree / "ABC" / "keep.txt"));
    EXPECT_TRUE(fs::exists(tree / "XYZ" / "c.txt"));

    // A name that does not fit the pattern stays a project id.
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", "plain.zip"});
    EXPECT_TRUE(has(r.output, "Sorry - no match\nCan't find project plain.zip")) << r.output;
}

// An archive of one configuration replaces only what it brings: the
// project's other configurations, its versification and the user's own
// files stay, and the run says how many files it replaced and kept.
TEST(Startup, ArchivesKeepTheProjectsOtherFiles)
{
    Program p;
    const fs::path tree = p.home.path / "tree", prj = tree / "ABC";
    const std::string settings = "<ScriptureText><Name>ABC</Name></ScriptureText>\n";
    const std::map<std::string, std::string> own = {
        {"Settings.xml", settings},
        {"41MATABC.SFM", "\\id MAT mine\n"},
        {"eng.vrs", "MAT 1:25\n"},
        {"notes/todo.txt", "my notes"},
        {"shared/quireset/Default/quireset.cfg", "[paper]\nmargins = 12\n"},
        {"shared/quireset/Default/mine.txt", "in the configuration"},
        {"shared/quireset/Proof/quireset.cfg", "[config]\npwd = mylock\n[paper]\nmargins = 9\n"},
        {"local/quireset/Proof/BSB_Proof_MAT_quir.pdf", "%PDF my print"},
    };
    for (const auto& [rel, text] : own) {
        fs::create_directories((prj / rel).parent_path());
        qs::writeFileAtomic(prj / rel, text);
    }
    const fs::path zip = p.home.path / "ABC-DefaultQuiresetArchive.zip";
    makeZip(zip, {{"ABC/Settings.xml", settings},
                  {"ABC/41MATABC.SFM", "\\id MAT theirs\n"},
                  {"ABC/shared/quireset/Default/quireset.cfg", "[paper]\nmargins = 20\n"},
                  {"ABC/shared/quireset/Default/AdjLists/41MATABC-Default.SFM.adj", "MAT 1.1 +1\n"}});
    const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "cfgid", zip.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "ABC: the archive brought 4 files (3 in place of the project's own); 5 other files of "
                              "the project stay as they were"))
        << r.output;
    // What the archive brings is the archive's ...
    EXPECT_EQ(qs::readFileBytes(prj / "41MATABC.SFM"), "\\id MAT theirs\n");
    EXPECT_EQ(qs::readFileBytes(prj / "shared/quireset/Default/quireset.cfg"), "[paper]\nmargins = 20\n");
    EXPECT_TRUE(fs::exists(prj / "shared/quireset/Default/AdjLists/41MATABC-Default.SFM.adj"));
    // ... and everything else is as the user left it, the lock of the
    // user's own configuration included.
    for (const char* rel : {"eng.vrs", "notes/todo.txt", "shared/quireset/Default/mine.txt",
                            "shared/quireset/Proof/quireset.cfg", "local/quireset/Proof/BSB_Proof_MAT_quir.pdf"})
        EXPECT_EQ(qs::readFileBytes(prj / rel), own.at(rel)) << rel;
    // The configuration it brought is looked at before its first print;
    // the user's own is not.
    EXPECT_EQ(qs::receivedFrom(prj / "shared/quireset/Default"), zip.filename().string());
    EXPECT_FALSE(qs::receivedFrom(prj / "shared/quireset/Proof"));
    for (const auto& e : fs::directory_iterator(tree))
        EXPECT_EQ(e.path().filename(), "ABC") << "nothing of the unpacking is left: " << e.path();
}

// A running print of the project keeps its folder: the unpack is refused,
// naming the print, and nothing changes. Staging folders a killed unpack
// left are removed by the next unpack; a running unpack's are not.
TEST(Startup, ArchivesWaitForNoPrintAndLeaveNoStaging)
{
    Program p;
    const fs::path tree = p.home.path / "tree", prj = tree / "ABC";
    const std::string settings = "<ScriptureText><Name>ABC</Name></ScriptureText>\n";
    fs::create_directories(prj / "local/quireset/Proof");
    qs::writeFileAtomic(prj / "Settings.xml", settings);
    qs::writeFileAtomic(prj / "41MATABC.SFM", "\\id MAT mine\n");
    const fs::path zip = p.home.path / "ABC-DefaultQuiresetArchive.zip";
    makeZip(zip, {{"ABC/Settings.xml", settings}, {"ABC/41MATABC.SFM", "\\id MAT theirs\n"}});
    {
        const auto printing = qs::FolderLock::tryLock(prj / "local/quireset/Proof");
        ASSERT_TRUE(printing);
        const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "cfgid", zip.string()});
        EXPECT_EQ(r.status, qs::kExitUnpack) << r.output;
        EXPECT_TRUE(has(r.output, "A print of project ABC is running: configuration Proof (pid " +
                                      std::to_string(::getpid()) + "). The project is left as it was"))
            << r.output;
        EXPECT_EQ(qs::readFileBytes(prj / "41MATABC.SFM"), "\\id MAT mine\n");
    }
    // What killed unpacks left, and what a running one holds.
    for (const char* left : {".quireset-unpack-1", ".quireset-unpack-1.old", ".quireset-unpack-2.old",
                             ".quireset-unpack-3", ".quireset-unpack-3.old"}) {
        fs::create_directories(tree / left / "ABC");
        qs::writeFileAtomic(tree / left / "ABC/big.SFM", "\\id MAT\n");
    }
    const auto running = qs::FolderLock::tryLock(tree / ".quireset-unpack-3");
    const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "cfgid", zip.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(qs::readFileBytes(prj / "41MATABC.SFM"), "\\id MAT theirs\n");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tree))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ABC", ".quireset-unpack-3", ".quireset-unpack-3.old"}));
}

namespace {

// Every file below a folder with its bytes (links by where they lead).
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[rel] = qs::readFileBytes(it->path());
    }
    return out;
}

} // namespace

// A received archive is unpacked into its own project only, never over the
// user's books with a stub, and never with a script switched on; other
// projects stay byte-identical whatever the archive holds.
TEST(Startup, ReceivedArchivesChangeOnlyTheirOwnProject)
{
    Program p;
    const fs::path tree = p.home.path / "tree", outside = p.home.path / "outside";
    const std::string settings = "<ScriptureText><Name>ABC</Name></ScriptureText>\n";
    const std::string book = "\\id MAT\n\\c 1\n\\p\n\\v 1 Word.\n";
    for (const char* prj : {"ABC", "OTHER"}) {
        fs::create_directories(tree / prj / "shared" / "quireset" / "Default");
        qs::writeFileAtomic(tree / prj / "Settings.xml", settings);
        qs::writeFileAtomic(tree / prj / "41MATABC.SFM", book);
        qs::writeFileAtomic(tree / prj / "shared" / "quireset" / "Default" / "quireset.cfg", "[config]\n");
    }
    fs::create_directories(outside);
    // The files a start writes into a tree it opens are made first.
    p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", "ABC"});
    const auto before = snapshot(tree), other = snapshot(tree / "OTHER");
    const std::vector<std::pair<std::string, std::string>> own = {{"ABC/Settings.xml", settings},
                                                                  {"ABC/41MATABC.SFM", book}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.begin(), own.begin(), own.end());
        return more;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        int status;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a member in another project", with({{"OTHER/shared/quireset/Default/quireset.cfg", "[x]\n"}}), 0,
         "Left out OTHER: the tree has a project of that name"},
        {"a file named like another project", with({{"OTHER", "flat"}}), 0,
         "Left out OTHER: the archive holds it outside any project folder"},
        {"a folder that holds no project", with({{"junk/readme.txt", "x"}}), 0,
         "Left out junk: the folder holds no project"},
        {"a project under the unpack's own name",
         with({{".quireset-unpack-7/Settings.xml", settings}, {".quireset-unpack-7/41MATABC.SFM", book}}), 0,
         "Left out .quireset-unpack-7: the folder holds no project"},
        {"a member name with a line end", with({{"ABC/shared/quireset/Default/a\nb.txt", "x"}}), qs::kExitUnpack,
         "\"ABC/shared/quireset/Default/a?b.txt\" from"},
        {"a stub of the project",
         {{"ABC/shared/quireset/Default/quireset.cfg", "[config]\n"}},
         qs::kExitUnpack,
         "holds no project"},
        {"settings without the books", {{"ABC/Settings.xml", settings}}, qs::kExitUnpack, "holds no book"},
        {"a file over a folder", with({{"ABC/shared", "flat"}, {"ABC/shared/x", "x"}}), qs::kExitUnpack,
         "is a file, not a folder"},
    };
    for (const auto& c : cases) {
        const fs::path zip = p.home.path / "ABC-DefaultQuiresetArchive.zip";
        makeZip(zip, c.members);
        const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", "--testsuite", zip.string()});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << c.what << "\n" << r.output;
        EXPECT_EQ(snapshot(tree), before) << c.what;
    }

    // A link already in the project is never followed while merging.
    fs::create_symlink(outside, tree / "ABC" / "local");
    const fs::path linked = p.home.path / "ABC-LinkQuiresetArchive.zip";
    makeZip(linked, with({{"ABC/local/evil.txt", "x"}}));
    auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", "--testsuite", linked.string()});
    EXPECT_TRUE(has(r.output, "a link or a folder is in the way")) << r.output;
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove(tree / "ABC" / "local");
    // Nor is a project folder that is a link.
    fs::rename(tree / "ABC", outside / "ABC");
    fs::create_directory_symlink(outside / "ABC", tree / "ABC");
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "prjid", "--testsuite", linked.string()});
    EXPECT_TRUE(has(r.output, "a link or a folder is in the way")) << r.output;
    EXPECT_FALSE(fs::exists(outside / "ABC" / "local"));
    fs::remove(tree / "ABC");
    fs::rename(outside / "ABC", tree / "ABC");

    // A configuration that would run a script (with the editable mark, and
    // in the locked overlay) arrives with it switched off, and says so.
    // Nor does it bring a lock, in any spelling of the section or the
    // option, in the configuration or its overlays.
    const fs::path scripted = p.home.path / "ABC-DefaultQuiresetArchive.zip";
    makeZip(scripted,
            with({{"ABC/shared/quireset/Default/quireset.cfg",
                   "[project]\nprocessscript* = True\nselectscript* = ${prjdir}/41MATABC.SFM\n[config]\npwd = "
                   "bG9ja2VkIGJ5IHNvbWVvbmU=\n"},
                  {"ABC/shared/quireset/Default/quireset_override.cfg",
                   "[PROJECT]\nprocessscript = yes\n[Config]\n*PWD* = x\n"},
                  {"ABC/shared/quireset/quireset_project.cfg", "[config]\npwd = y\n"},
                  {"NEW/Settings.xml", settings},
                  {"NEW/shared/quireset/Default/quireset.cfg", "[project]\nprocessscript = True\n"}}));
    r = p.run({"-p", tree.string(), "--nofontcache", "-A", "configLocked", scripted.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "41MATABC.SFM of shared/quireset/Default/quireset.cfg arrived switched off")) << r.output;
    EXPECT_TRUE(has(r.output, "shared/quireset/Default/quireset.cfg arrived locked: the lock was removed")) << r.output;
    EXPECT_TRUE(has(r.output, "\nFalse\nres=0")) << r.output;             // the configuration opens unlocked
    EXPECT_TRUE(has(r.output, "NEW: The processing script")) << r.output; // a project new to the tree joins it
    for (const fs::path& f :
         {tree / "ABC/shared/quireset/Default/quireset.cfg", tree / "ABC/shared/quireset/Default/quireset_override.cfg",
          tree / "ABC/shared/quireset/quireset_project.cfg", tree / "NEW/shared/quireset/Default/quireset.cfg"}) {
        qs::IniFile cfg;
        cfg.readFile(f);
        for (const auto& section : cfg.sections())
            for (const auto& [k, v] : cfg.items(section)) {
                if (k.find("processscript") != std::string::npos) {
                    EXPECT_EQ(v, "False") << f;
                }
                EXPECT_EQ(k.find("pwd"), std::string::npos) << f << " [" << section << "] " << k;
            }
    }
    EXPECT_EQ(snapshot(tree / "OTHER"), other);
}

// What an archive brings runs no TeX of its own: its TeX additions arrive
// switched off (an option of the INI "DEFAULT" section stands in every
// section, so one there too), and the files a print writes and reads back
// (TeX and position files in a print folder) stay out, while the print
// folder's fonts come in. Nor does a lock come in DEFAULT, which an older
// configuration's upgrade would take for its own.
TEST(Startup, ReceivedArchivesBringNoTexThatRuns)
{
    Program p;
    const fs::path tree = p.home.path / "tree", prj = tree / "ABC";
    fs::create_directories(tree);
    const std::string print = "ABC/local/quireset/Default/";
    const fs::path zip = p.home.path / "ABC-DefaultQuiresetArchive.zip";
    makeZip(zip, {{"ABC/Settings.xml", "<ScriptureText><Name>ABC</Name></ScriptureText>\n"},
                  {"ABC/41MATABC.SFM", "\\id MAT\n\\c 1\n\\p\n\\v 1 Word.\n"},
                  {"ABC/shared/quireset/Default/quireset.cfg",
                   "[DEFAULT]\npwd = bG9ja2Vk\nifusepremodstex = True\n[config]\nversion = 2.14\n"
                   "[Project]\nIfUseModsTex* = True\n"},
                  {"ABC/shared/quireset/Default/quireset-mods.tex", "\\immediate\\write16{mods ran}\n"},
                  {"ABC/shared/quireset/Default/quireset-premods.tex", "\\immediate\\write16{premods ran}\n"},
                  {print + "ABC_Default_MAT_quir.tex", "\\input versanto2\n"},
                  {print + "ABC_Default_MAT_quir.picpages", "\\immediate\\write16{ran}\n"},
                  {print + "ABC_Default_MAT_quir.toc", "\\defTOC{main}{\n}\n"},
                  {print + "versanto2.tex", "\\immediate\\write16{ran}\n"},
                  {print + "tmpPics/a.jpg", "jpg"},
                  {print + "fonts/Own.ttf", "font"},
                  {print + "41MATABC-Default.SFM", "\\id MAT\n"},
                  {"ABC/local/quireset/ABC_Default_MAT_quir.pdf", "%PDF"}});
    const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "configLocked", zip.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nFalse\nres=0")) << r.output; // opens unlocked
    for (const char* tex : {"quireset-mods.tex", "quireset-premods.tex"})
        EXPECT_TRUE(has(r.output, std::string("ABC: The TeX additions ") + tex +
                                      " of shared/quireset/Default/quireset.cfg arrived switched off"))
            << r.output;
    EXPECT_TRUE(has(r.output, "ABC: 5 files of the print folders")) << r.output;
    qs::IniFile cfg;
    cfg.readFile(prj / "shared/quireset/Default/quireset.cfg");
    EXPECT_EQ(cfg.get("Project", "ifusemodstex*").value_or("?"), "False");
    EXPECT_EQ(cfg.get("Project", "ifusepremodstex").value_or("?"), "False");
    EXPECT_FALSE(cfg.get("config", "pwd").has_value());
    for (const char* gone : {"ABC_Default_MAT_quir.tex", "ABC_Default_MAT_quir.picpages", "ABC_Default_MAT_quir.toc",
                             "versanto2.tex", "tmpPics/a.jpg"})
        EXPECT_FALSE(fs::exists(prj / "local/quireset/Default" / gone)) << gone;
    for (const char* kept : {"local/quireset/Default/fonts/Own.ttf", "local/quireset/Default/41MATABC-Default.SFM",
                             "local/quireset/ABC_Default_MAT_quir.pdf", "shared/quireset/Default/quireset-mods.tex"})
        EXPECT_TRUE(fs::exists(prj / kept)) << kept;
}

// A configuration of junk is told once, line by line, its control
// characters and stray bytes escaped.
TEST(Startup, BadConfigurationIsToldOnceAndHarmlessly)
{
    Program p;
    const fs::path tree = p.home.path / "tree";
    fs::create_directories(tree);
    fs::copy(kSampleTree / "BSB", tree / "BSB", fs::copy_options::recursive);
    std::string junk;
    for (int i = 0; i < 40; ++i)
        junk += "\x1b[31mred\x07\xff\x01" + std::to_string(i) + "\x1b]0;title\x07\n";
    qs::writeFileAtomic(tree / "BSB/shared/quireset/Default/quireset.cfg", junk);
    const auto r = p.run({"-p", tree.string(), "--nofontcache", "-A", "configLocked", "BSB"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find_first_of("\x1b\x07\x01"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("line 1: Expected 'name = value', found: '\\x1B[31mred\\x07"), std::string::npos)
        << r.output;
    std::map<std::string, int> seen;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            EXPECT_EQ(++seen[line], 1) << line;
    EXPECT_TRUE(has(r.output, "... and 20 more")) << r.output;
}

TEST(Startup, JobStarterRunLimitFlagAndEmbeddedJobFunction)
{
    qs::Options opts;
    opts.runs = 5;
    std::vector<int> runs;
    qs::setJobFactory([&](qs::ViewModel& v, const fs::path& code, const fs::path& macros, qs::Options& o) {
        EXPECT_EQ(code, "/code");
        EXPECT_EQ(macros, "/macros");
        runs.push_back(o.runs);
        return std::make_unique<FakeJob>(v);
    });
    qs::ViewModel view(nullptr, nullptr, "/macros");
    qs::JobStarter doit("/code", "/macros", opts);
    auto job = doit(view, qs::JobRequest{1, true, false, std::string("-1")});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->forcedlooseness, "-1");
    EXPECT_FALSE(job->nothreads);
    doit(view);
    EXPECT_EQ(runs, (std::vector<int>{1, 5})); // the limit is replaced for one call only
    EXPECT_EQ(opts.runs, 5);
    qs::lockme();
    EXPECT_EQ(doit(view), nullptr);
    qs::unlockme();
    qs::setJobFactory(nullptr);

    // Without a typesetting job the print is refused with a reason.
    job = doit(view);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->refused);
    EXPECT_EQ(job->refusals.size(), 1u);

    // An embedding caller's job function takes the starter's place.
    int calls = 0;
    qs::JobStarter embedded(
        "/code", "/macros", opts,
        [&](qs::ViewModel&, const fs::path&, const fs::path&, qs::Options&, const qs::JobRequest& req) {
            ++calls;
            EXPECT_EQ(req.maxruns, 2);
            return std::shared_ptr<qs::PrintJob>();
        });
    qs::JobRequest req;
    req.maxruns = 2;
    embedded(view, req);
    EXPECT_EQ(calls, 1);
}
