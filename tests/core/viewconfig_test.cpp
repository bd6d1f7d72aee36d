#include "core/missingfonts.h"
#include "core/modelmap.h"
#include "core/project.h"
#include "core/view.h"
#include "core/viewconfig.h"
#include "inkstave/text.h"
#include "services/fonts/fontref.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using qs::Value;
using qs::ViewModel;
using qs::testing::readAll;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// A headless view that records what it shows and can fail its writes.
class RecordingView : public ViewModel {
public:
    using ViewModel::ViewModel;
    std::vector<std::string> errors;
    std::map<std::string, bool> painted;                                     // widget -> locked
    std::map<std::string, std::pair<bool, std::optional<std::string>>> vars; // editable, colour
    std::map<int, std::string> printBlocks;
    bool failWrites = false;

    void doError(const std::string& text, const std::optional<std::string>& secondary, const qs::ErrorOptions&) override
    {
        errors.push_back(text + "\n" + secondary.value_or(""));
    }
    void paintLock(const std::string& wid, bool lock, bool editable) override { painted[wid] = lock && !editable; }
    void setvar(const std::string& k, const std::string& v, const std::optional<std::string>& dest, bool editable,
                const std::optional<std::string>& colour) override
    {
        vars[k] = {editable, colour};
        ViewModel::setvar(k, v, dest, editable, colour);
    }
    void setPrintBtnStatus(int idnty, const std::string& txt) override { printBlocks[idnty] = txt; }

protected:
    void writeSettingsFile(const fs::path& file, std::string_view content) override
    {
        if (failWrites) // a full disk: the write fails before anything is replaced
            throw fs::filesystem_error("Cannot write file", file, std::error_code(ENOSPC, std::generic_category()));
        ViewModel::writeSettingsFile(file, content);
    }
};

// A copy of the sample project with a view over it.
struct Sample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj, cfgdir, cfgfile;

    Sample()
    {
        prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        cfgdir = prj / "shared" / "quireset" / "Default";
        cfgfile = cfgdir / "quireset.cfg";
        tree.addTreedir(tmp.path);
    }
    std::unique_ptr<RecordingView> open(const std::string& cfg = "Default")
    {
        auto v = std::make_unique<RecordingView>(&tree, &user, tmp.path / "macros");
        v->out = &out;
        EXPECT_TRUE(v->setPrjid("BSB", "", false, false));
        v->setConfigId(cfg);
        return v;
    }
};

} // namespace

TEST(ViewConfig, SampleLoadsEverySettingAndSavesItBack)
{
    Sample s;
    const std::string original = readAll(s.cfgfile);
    auto v = s.open();
    EXPECT_TRUE(v->errors.empty()) << v->errors.front();

    // Every setting of the file reads back through its widget.
    qs::IniFile file;
    file.readString(original);
    int checked = 0;
    for (const auto& sect : file.sections())
        for (const auto& [opt, val] : *file.ownItems(sect)) {
            const qs::ModelInfo* row = qs::ModelMap::instance().findStored(sect, opt);
            ASSERT_TRUE(row && row->widget) << sect << "/" << opt;
            const Value got = v->get(*row->widget);
            ++checked;
            if (*row->widget != "bl_fontR" && inkstave::startsWith(*row->widget, "bl_font"))
                continue; // the faces follow the regular font
            if (got.isBool())
                EXPECT_EQ(got.asBool() ? "True" : "False", val) << *row->widget;
            else if (opt == "ifrtl") // the direction's older truth value names a direction
                EXPECT_EQ(got.text(), val == "False" ? "ltr" : "rtl");
            else
                EXPECT_EQ(got.text(), val) << *row->widget;
        }
    EXPECT_EQ(checked, 33);
    EXPECT_EQ(v->get("c_doublecolumn"), Value(true));
    EXPECT_EQ(v->get("s_fontsize"), Value("11"));

    ASSERT_TRUE(v->saveConfig());
    const std::string saved = readAll(s.cfgfile);
    qs::IniFile back;
    EXPECT_TRUE(back.readString(saved).empty());
    for (const auto& sect : file.sections())
        for (const auto& [opt, val] : *file.ownItems(sect))
            if (sect != "document" || opt == "fontregular") {
                EXPECT_EQ(back.get(sect, opt), val) << sect << "/" << opt;
            }
    EXPECT_EQ(back.get("document", "ifrtl"), std::optional<std::string>("ltr"));
    // Lower-case names; sections and options in key order, import first.
    std::vector<std::string> keys;
    for (const auto& sect : back.sections())
        for (const auto& [opt, val] : *back.ownItems(sect)) {
            for (char c : opt)
                EXPECT_FALSE(c >= 'A' && c <= 'Z') << opt;
            if (sect != "texpert" && sect != "import")
                keys.push_back(sect + "/" + opt);
        }
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(back.sections().front(), "import");
    const auto unsorted = std::is_sorted_until(keys.begin(), keys.end());
    EXPECT_TRUE(unsorted == keys.end()) << *unsorted;

    // A second load and save of what was written gives the same bytes.
    auto again = s.open();
    ASSERT_TRUE(again->saveConfig());
    EXPECT_EQ(readAll(s.cfgfile), saved);
}

TEST(ViewConfig, ValuesAreWrittenWithoutInterpolationOrCaseChanges)
{
    Sample s;
    auto v = s.open();
    v->set("t_configNotes", Value("100%(x)s done; ${prjdir} stays"));
    v->set("c_coverSeparatePDF", Value(true));
    static_cast<ViewModel&>(*v).setvar("Title", "Ruth");
    ASSERT_TRUE(v->writeConfig());
    const std::string saved = readAll(s.cfgfile);
    EXPECT_NE(saved.find("notes = 100%(x)s done; ${prjdir} stays\n"), std::string::npos);
    EXPECT_NE(saved.find("makeseparatepdf = True\n"), std::string::npos);
    EXPECT_NE(saved.find("\n[vars]\ntitle = Ruth\n"), std::string::npos) << saved;

    auto back = s.open();
    EXPECT_EQ(back->get("t_configNotes"), Value("100%(x)s done; ${prjdir} stays"));
    EXPECT_EQ(back->get("c_coverSeparatePDF"), Value(true));
    EXPECT_EQ(back->getvar("title"), "Ruth");
}

TEST(ViewConfig, MissingConfigurationReadsAsMinusOneAndChangesNothing)
{
    Sample s;
    auto v = s.open();
    v->set("s_margins", Value("17"));
    fs::create_directories(s.prj / "shared/quireset/Empty");
    EXPECT_EQ(v->readConfig("Empty"), -1);
    EXPECT_EQ(v->readConfig("Nowhere"), -1);
    // A name is never a way out of the project's configuration folder.
    s.tmp.write(s.prj / "shared/elsewhere/quireset.cfg", "[paper]\nmargins = 99\n");
    EXPECT_EQ(v->readConfig("../elsewhere"), -1);
    v->setCfgid(std::string("../../escape"));
    EXPECT_FALSE(v->writeConfig());
    EXPECT_FALSE(fs::exists(s.prj / "escape"));
    v->setCfgid(std::string("Default"));
    EXPECT_EQ(v->get("s_margins"), Value("17"));
    EXPECT_DOUBLE_EQ(v->readConfig("Default"), 2.24);
}

TEST(ViewConfig, PartialFileKeepsOtherSettingsAndProjectSettingsFillGaps)
{
    Sample s;
    auto v = s.open();
    v->set("s_fontsize", Value("9"));
    s.tmp.write(s.cfgdir / "quireset.cfg", "[paper]\nmargins = 14\n");
    v->readConfig("Default");
    EXPECT_EQ(v->get("s_margins"), Value("14"));
    EXPECT_EQ(v->get("s_fontsize"), Value("9"));
    // The caller settings come from the project's language data when missing
    // and are left out of the file again while they still agree.
    EXPECT_EQ(v->get("t_xrcallers"), Value("†,‡"));
    ASSERT_TRUE(v->writeConfig());
    qs::IniFile saved;
    saved.readFile(s.cfgfile);
    EXPECT_FALSE(saved.has("notes", "xrcallers"));
    v->set("t_xrcallers", Value("*"));
    ASSERT_TRUE(v->writeConfig());
    saved.readFile(s.cfgfile);
    EXPECT_EQ(saved.get("notes", "xrcallers"), "*");
}

TEST(ViewConfig, MalformedValuesAreReportedWithTheirKeyAndSkipped)
{
    Sample s;
    s.tmp.write(s.cfgdir / "quireset.cfg", "[paper]\nmargins = wide\nfontfactor = 12\ncolumns = perhaps\n"
                                           "[paragraph]\nlinespacing = 14\nthis line is no option\n"
                                           "[document]\nfontregular = Gentium|||\n");
    auto v = s.open();
    EXPECT_EQ(v->get("s_fontsize"), Value("12"));
    EXPECT_EQ(v->get("s_linespacing"), Value("14"));
    EXPECT_EQ(v->get("s_margins"), Value("12")); // the setting's default
    std::vector<std::string> keys;
    for (const auto& p : v->configProblems())
        keys.push_back(p.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"line 7", "paper/margins", "paper/columns"}));
    ASSERT_EQ(v->errors.size(), 1u);
    EXPECT_NE(v->errors[0].find("paper/margins: 'wide' is not a number"), std::string::npos) << v->errors[0];
    EXPECT_NE(v->errors[0].find("quireset.cfg"), std::string::npos);
}

// A number outside its range or a choice off its list is reported with the
// range or the choices, and the setting takes its default; so does an expert
// option. The direction's older truth values still name a direction.
TEST(ViewConfig, ValuesOutsideTheirRangeOrChoicesTakeTheDefault)
{
    Sample s;
    s.tmp.write(s.cfgdir / "quireset.cfg", "[paper]\nfontfactor = -11\nmargins = 20\n"
                                           "[finishing]\npgsperspread = bogus\nsheetsize = abc\n"
                                           "[cover]\npapercalcunits = Weight\n[notes]\nfnpos = Column\n"
                                           "[header]\nchvseparator = Colon\n[fancy]\nsectionborder = False\n"
                                           "[document]\nifrtl = True\npicresolution = best\n"
                                           "[texpert]\npagefullfactor = 7\nbookstartpage = somewhere\n");
    auto v = s.open();
    EXPECT_EQ(v->get("s_fontsize"), Value("12"));
    EXPECT_EQ(v->get("s_margins"), Value("20"));
    EXPECT_EQ(v->get("fcb_pagesPerSpread"), Value("1"));
    EXPECT_EQ(v->get("s_pagefullfactor"), Value("0.65"));
    EXPECT_EQ(v->get("fcb_bookstartpage"), Value("page"));
    EXPECT_EQ(v->get("fcb_textDirection"), Value("rtl"));
    std::map<std::string, std::string> problems;
    for (const auto& p : v->configProblems())
        problems[p.key] = p.message;
    EXPECT_EQ(problems["paper/fontfactor"], "-11 is outside the range 4 to 72");
    EXPECT_EQ(problems["finishing/pgsperspread"], "'bogus' is not one of 1, 2, 4, 8");
    EXPECT_NE(problems["finishing/sheetsize"].find("'abc' is no size"), std::string::npos);
    EXPECT_EQ(problems["texpert/pagefullfactor"], "7 is outside the range 0.3 to 0.9");
    EXPECT_EQ(problems["texpert/bookstartpage"], "'somewhere' is not one of page, multi, odd");
    // (a radio group's choice in any letter case)
    EXPECT_EQ(v->get("r_paperCalc"), Value("weight"));
    EXPECT_EQ(v->get("r_fnpos"), Value("column")); // (derived TeX values beside it)
    EXPECT_EQ(v->get("r_CVsep"), Value("colon"));  // (a TeX value derived from the one stored)
    // (an older file's truth value for a setting the TeX model reads is no news)
    EXPECT_EQ(problems["document/picresolution"], "'best' is not one of High, Low");
    EXPECT_EQ(v->get("r_pictureRes"), Value("High"));
    EXPECT_EQ(problems.size(), 6u);
    ASSERT_EQ(v->errors.size(), 1u);
    EXPECT_NE(v->errors[0].find("paper/fontfactor: -11 is outside the range 4 to 72"), std::string::npos);
}

// What a configuration holds that is read otherwise than it is written is
// told with the file and key: a line in the Western code page (read as
// Windows-1252, not as U+FFFD), an empty number, a format newer than the
// program's, a face the regular font's faces replace, a diglot text's size
// outside the page's range.
TEST(ViewConfig, ValuesReadOtherwiseThanWrittenAreTold)
{
    Sample s;
    s.tmp.write(
        s.cfgdir / "quireset.cfg",
        "[config]\nversion = 9.1\n[paper]\nfontfactor = \n[vars]\ntitle = Caf\xe9 cr\xe8me\n"
        "[document]\nfontregular = Liberation Sans||false|false\nfontitalic = Liberation Serif|Italic|false|false\n"
        "ifdiglot = True\n[diglot_R]\nfontsize = 500\nbaseline = 14\n");
    auto v = s.open();
    std::map<std::string, std::string> problems;
    for (const auto& p : v->configProblems())
        problems[p.key] = p.message;
    EXPECT_EQ(v->getvar("title"), "Caf\u00e9 cr\u00e8me");
    EXPECT_EQ(problems["vars/title"], "line 6 is not UTF-8; it is read as Windows-1252 (Latin-1): 'title = Caf\u00e9 "
                                      "cr\u00e8me'");
    EXPECT_EQ(problems["paper/fontfactor"], "is empty, not a number from 4 to 72");
    EXPECT_NE(problems["config/version"].find("written by a newer version of the program (its format 9.1; this one "
                                              "reads up to 2.24)"),
              std::string::npos)
        << problems["config/version"];
    EXPECT_NE(problems["document/fontitalic"].find(
                  "the face 'Liberation Serif Italic' is replaced by 'Liberation Sans Italic"),
              std::string::npos)
        << problems["document/fontitalic"];
    EXPECT_EQ(problems["diglot_R/fontsize"], "500 is outside the range 4 to 72; the text keeps its own");
    EXPECT_FALSE(problems.count("diglot_R/baseline"));
    ASSERT_EQ(v->errors.size(), 1u);
    // A face the file names that the regular font's faces give anyway is
    // no news.
    s.tmp.write(s.cfgdir / "quireset.cfg", "[document]\nfontregular = Liberation Serif||false|false\n"
                                           "fontitalic = Liberation Serif|Italic|false|false\n");
    EXPECT_TRUE(s.open()->configProblems().empty());
}

// A family whose faces are called "Book" and "Oblique" gives its own
// italic and bold italic: the configuration's faces of another family are
// replaced (and told), none is slanted by the program.
TEST(ViewConfig, ObliqueFacesAreTheFamilysItalics)
{
    Sample s;
    s.tmp.write(s.cfgfile, "[document]\nfontregular = DejaVu Sans||false|false\n"
                           "fontitalic = Liberation Serif|Italic|false|false\n"
                           "fontbolditalic = Liberation Serif|Bold Italic|false|false\n");
    auto v = s.open();
    std::map<std::string, std::string> problems;
    for (const auto& p : v->configProblems())
        problems[p.key] = p.message;
    for (const auto& [wid, key, bold] : {std::tuple{"bl_fontI", "document/fontitalic", false},
                                         std::tuple{"bl_fontBI", "document/fontbolditalic", true}}) {
        const auto f = qs::FontRef::fromConfig(v->getText(wid));
        EXPECT_EQ(f.name, "DejaVu Sans") << wid;
        EXPECT_TRUE(f.isItalic) << wid;
        EXPECT_EQ(f.isBold, bold) << wid;
        EXPECT_FALSE(f.getFake("slant")) << wid;
        EXPECT_NE(problems[key].find("is replaced by 'DejaVu Sans"), std::string::npos) << problems[key];
    }
}

// A bad value of megabytes is quoted by its head and its length only.
TEST(ViewConfig, LongBadValueIsQuotedShort)
{
    Sample s;
    s.tmp.write(s.cfgdir / "quireset.cfg", "[paper]\nmargins = \u00e9" + std::string(10 << 20, 'x') + "\n");
    auto v = s.open();
    ASSERT_EQ(v->errors.size(), 1u);
    EXPECT_LT(v->errors[0].size(), 1000u);
    EXPECT_NE(v->errors[0].find("paper/margins: '\u00e9xxx"), std::string::npos) << v->errors[0].substr(0, 300);
    EXPECT_NE(v->errors[0].find("...' (10485762 bytes) is not a number"), std::string::npos)
        << v->errors[0].substr(0, 300);
}

TEST(ViewConfig, OverlaysOverrideAndLockButAreNotSaved)
{
    Sample s;
    s.tmp.write(s.cfgdir / "quireset_override.cfg", "[paper]\nmargins = 20\n*topmargin* = 18\nfontfactor = 10\n"
                                                    "[vars]\n*title = Locked Title\nauthor = Someone\n");
    s.tmp.write(s.prj / "shared/quireset/quireset_project.cfg", "[paper]\nfontfactor = 10.5\n");
    auto v = s.open();
    EXPECT_EQ(v->get("s_margins"), Value("20"));
    EXPECT_EQ(v->get("s_topmargin"), Value("18"));
    EXPECT_EQ(v->get("s_fontsize"), Value("10.5")); // the project overlay is read last
    EXPECT_TRUE(v->isLocked("s_margins"));
    EXPECT_FALSE(v->isLocked("s_topmargin"));
    EXPECT_TRUE(v->isEditableOverride("s_topmargin"));
    EXPECT_TRUE(v->painted["s_fontsize"]);
    EXPECT_FALSE(v->painted["s_topmargin"]);
    EXPECT_EQ(v->vars["title"], std::make_pair(true, std::optional<std::string>(qs::kEditableOverlayColour)));
    EXPECT_EQ(v->vars["author"], std::make_pair(false, std::optional<std::string>()));
    EXPECT_EQ(v->getvar("title"), "Locked Title");

    // The editable override is changed by the user; the rest stands.
    v->set("s_topmargin", Value("16"));
    ASSERT_TRUE(v->saveConfig());
    qs::IniFile saved;
    saved.readFile(s.cfgfile);
    EXPECT_EQ(saved.get("paper", "fontfactor"), "11");
    // The configuration has no value of its own: it keeps the setting's
    // default, as the window writes it.
    EXPECT_EQ(saved.get("paper", "margins"), "12");
    EXPECT_EQ(saved.get("paper", "topmargin"), "16");
    EXPECT_FALSE(saved.has("vars", "title"));
    EXPECT_FALSE(saved.has("vars", "author"));

    // Without the overlays, the configuration's own values come back, also
    // in the same view.
    fs::remove(s.cfgdir / "quireset_override.cfg");
    fs::remove(s.prj / "shared/quireset/quireset_project.cfg");
    v->readConfig("Default");
    EXPECT_EQ(v->get("s_margins"), Value("12"));
    EXPECT_FALSE(v->isLocked("s_margins"));
    auto plain = s.open();
    EXPECT_EQ(plain->get("s_fontsize"), Value("11"));
    EXPECT_FALSE(plain->isLocked("s_margins"));
    EXPECT_TRUE(plain->getvar("title").empty());
}

TEST(ViewConfig, LockedConfigurationIsWrittenOnlyWhenForced)
{
    Sample s;
    auto v = s.open();
    const std::string before = readAll(s.cfgfile);
    v->set("t_invisiblePassword", Value("XrY7u+Ae7tCTyyK7j1rNww=="));
    v->set("s_margins", Value("30"));
    EXPECT_TRUE(v->configLocked());
    EXPECT_FALSE(v->writeConfig());
    EXPECT_FALSE(v->saveConfig());
    EXPECT_FALSE(v->saveStyles());
    EXPECT_EQ(readAll(s.cfgfile), before);
    EXPECT_TRUE(v->saveConfig(true));
    qs::IniFile saved;
    saved.readFile(s.cfgfile);
    EXPECT_EQ(saved.get("paper", "margins"), "30");
    EXPECT_EQ(saved.get("config", "pwd"), "XrY7u+Ae7tCTyyK7j1rNww==");
}

TEST(ViewConfig, UnchangedSaveKeepsTheFileDate)
{
    Sample s;
    auto v = s.open();
    ASSERT_TRUE(v->saveConfig());
    const auto old = fs::last_write_time(s.cfgfile) - std::chrono::hours(24);
    fs::last_write_time(s.cfgfile, old);
    ASSERT_TRUE(v->saveConfig());
    EXPECT_EQ(fs::last_write_time(s.cfgfile), old);
    v->set("s_margins", Value("13"));
    ASSERT_TRUE(v->saveConfig());
    EXPECT_NE(fs::last_write_time(s.cfgfile), old);
}

TEST(ViewConfig, FailedWriteKeepsThePreviousFile)
{
    Sample s;
    auto v = s.open();
    const std::string before = readAll(s.cfgfile);
    v->set("s_margins", Value("30"));
    v->failWrites = true;
    EXPECT_FALSE(v->saveConfig());
    EXPECT_EQ(readAll(s.cfgfile), before);
    ASSERT_FALSE(v->errors.empty());
    EXPECT_NE(v->errors.front().find("quireset.cfg"), std::string::npos);
    // A brand-new configuration that cannot be written leaves no file.
    v->setCfgid(std::string("Fresh"));
    EXPECT_FALSE(v->writeConfig());
    EXPECT_FALSE(fs::exists(s.prj / "shared/quireset/Fresh/quireset.cfg"));
}

TEST(ViewConfig, KilledDuringSavesLeavesOneWholeFile)
{
    Sample s;
    auto v = s.open();
    // Long values make each write take a while.
    v->set("t_configNotes", Value(std::string(400000, 'a')));
    ASSERT_TRUE(v->writeConfig());
    const std::string a = readAll(s.cfgfile);
    v->set("t_configNotes", Value(std::string(400000, 'b')));
    ASSERT_TRUE(v->writeConfig());
    const std::string b = readAll(s.cfgfile);
    ASSERT_NE(a, b);

    for (int round = 0; round < 5; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                v->set("t_configNotes", Value(std::string(400000, i % 2 ? 'b' : 'a')));
                v->writeConfig();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string now = readAll(s.cfgfile);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // The next read ignores any temporary file a killed save left behind.
    auto back = s.open();
    EXPECT_TRUE(back->errors.empty());
    EXPECT_EQ(back->get("t_configNotes").text().size(), 400000u);
}

TEST(ViewConfig, LegacyFontSectionsBecomeFontSettings)
{
    Sample s;
    s.tmp.write(s.cfgdir / "quireset.cfg", "[fontregular]\nname = Gentium Plus, 12\nstyle = \n"
                                           "[fontbold]\nname = Gentium Plus\nstyle = Bold\nfakeit = True\n"
                                           "embolden = 0.5\nslant = 0\n"
                                           "[font]\nfeatures = smcp=1\n");
    auto v = s.open();
    const std::string reg = v->get("bl_fontR").text();
    EXPECT_EQ(reg.substr(0, reg.find('|')), "Gentium Plus");
    EXPECT_NE(reg.find("smcp=1"), std::string::npos) << reg;
    const std::string bold = v->get("bl_fontB").text();
    EXPECT_NE(bold.find("embolden=0.5"), std::string::npos) << bold;
    EXPECT_EQ(bold.find("slant"), std::string::npos) << bold;
}

TEST(ViewConfig, CleanAdjFilesRemovesOnlyPlaceholders)
{
    qs::testing::TempDir t;
    const std::string head = "This file doesn't exist yet.\n";
    const auto small = t.write("a.adj", head + std::string(150 - head.size(), '%'));
    const auto big = t.write("b.adj", head + std::string(250 - head.size(), '%'));
    const auto real = t.write("c.adj", "RUT 1.1 +1\n");
    const auto other = t.write("d.txt", head);
    qs::clean_adj_files(t.path);
    qs::clean_adj_files(t.path / "missing");
    EXPECT_FALSE(fs::exists(small));
    EXPECT_TRUE(fs::exists(big));
    EXPECT_TRUE(fs::exists(real));
    EXPECT_TRUE(fs::exists(other));
}

TEST(ViewConfig, SelectiveLoadThroughOwnSetters)
{
    Sample s;
    auto v = s.open();
    qs::IniFile cfg;
    cfg.readString("[paper]\nmargins = 21\n[notes]\nincludefootnotes = True\n[vars]\ntitle = T\n"
                   "[texpert]\nriverthreshold = 5\n");
    std::map<std::string, Value> got;
    std::vector<std::string> vars;
    qs::ConfigLoadOptions o;
    o.categories = std::set<std::string>{"layout", "variables"};
    o.setv = [&](const std::string& wid, const Value& val) { got[wid] = val; };
    o.setvar = [&](const std::string& n, const std::string& val, bool, bool) { vars.push_back(n + "=" + val); };
    v->loadConfig(cfg, o);
    EXPECT_EQ(got.count("s_margins"), 1u);
    EXPECT_EQ(got.count("c_includeFootnotes"), 0u); // not a layout setting
    EXPECT_EQ(vars, std::vector<std::string>{"title=T"});
    EXPECT_NE(v->get("s_margins"), Value("21")); // the view itself is untouched

    // Creating configuration files marks the project for the fallback choice.
    v->triggervcs = true;
    ASSERT_TRUE(v->writeConfig());
    EXPECT_FALSE(v->triggervcs);
    EXPECT_EQ(readAll(s.prj / "unique.id").rfind("quireset-20", 0), 0u);
}

TEST(ViewConfig, UpgradedConfigurationIsRewrittenEvenWhenLocked)
{
    struct Upgrading : RecordingView {
        using RecordingView::RecordingView;
        std::pair<double, bool> upgradeConfig(qs::IniFile& cfg) override
        {
            const double old = std::stod(cfg.get("config", "version", "0"));
            cfg.set("config", "version", "9.9");
            return {old, true};
        }
    };
    Sample s;
    s.tmp.write(s.cfgfile, "[config]\nversion = 1.5\npwd = abc\n[paper]\nmargins = 12\n");
    Upgrading v(&s.tree, &s.user, s.tmp.path / "macros");
    v.out = &s.out;
    ASSERT_TRUE(v.setPrjid("BSB", "", false, false));
    v.setCfgid(std::string("Default"));
    EXPECT_DOUBLE_EQ(v.readConfig("Default"), 1.5);
    qs::IniFile saved;
    saved.readFile(s.cfgfile);
    EXPECT_EQ(saved.get("config", "version"), "9.9");
    EXPECT_EQ(saved.get("paper", "margins"), "12");
}

namespace {

const fs::path kMacros = fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf";

std::unique_ptr<RecordingView> openWithMacros(Sample& s)
{
    auto v = std::make_unique<RecordingView>(&s.tree, &s.user, kMacros);
    v->out = &s.out;
    EXPECT_TRUE(v->setPrjid("BSB", ""));
    v->setConfigId("Default");
    return v;
}

} // namespace

TEST(ViewConfig, StyleSheetIsSavedAsItsDifferencesAndReadBack)
{
    Sample s;
    const fs::path sty = s.cfgdir / "quireset.sty";
    auto v = openWithMacros(s);
    ASSERT_TRUE(v->styleEditor);
    EXPECT_FALSE(v->styleEditor->basesheet.empty()); // the macros' sheets are the base
    // An unchanged sheet is saved too: the print reads the file.
    ASSERT_TRUE(v->saveStyles());
    ASSERT_TRUE(fs::is_regular_file(sty));
    EXPECT_EQ(readAll(sty).find("\\Marker"), std::string::npos) << readAll(sty);

    v->styleEditor->setval("p", "FontSize", qs::StyleValue(std::string("10")));
    ASSERT_TRUE(v->saveConfig());
    const std::string saved = readAll(sty);
    EXPECT_NE(saved.find("\\Marker p\n\\FontSize 10\n"), std::string::npos) << saved;

    // A sheet the user wrote stays as written (comments too) until the
    // view changes it.
    const std::string own = "# the user's notes\n\\Marker p\n\\FontSize 10\n";
    s.tmp.write(sty, own);
    auto again = openWithMacros(s);
    const auto fsz = again->styleEditor->getval("p", "fontsize");
    ASSERT_TRUE(fsz);
    EXPECT_NEAR(std::get<double>(*fsz), 10.0 / 12, 1e-12);
    ASSERT_TRUE(again->saveStyles());
    EXPECT_EQ(readAll(sty), own);
    again->styleEditor->setval("p", "FontSize", qs::StyleValue(std::string("9")));
    ASSERT_TRUE(again->saveStyles());
    EXPECT_NE(readAll(sty).find("\\Marker p\n\\FontSize 9\n"), std::string::npos) << readAll(sty);

    // A sheet that cannot be read is reported and never written over.
    const std::string broken = "\\Marker p\n\\FontSize 9 \xff\n";
    s.tmp.write(sty, broken);
    auto bad = openWithMacros(s);
    ASSERT_FALSE(bad->errors.empty());
    EXPECT_NE(bad->errors.back().find("style sheets could not be read"), std::string::npos) << bad->errors.back();
    EXPECT_FALSE(bad->saveStyles(true));
    EXPECT_EQ(readAll(sty), broken);
}

// An empty number (whose range may hold 0) and an empty font are named; the
// settings take their defaults, not the values of the configuration before.
TEST(ViewConfig, EmptyNumbersAndFontsWithoutANameAreReported)
{
    Sample s;
    auto v = s.open();
    v->set("s_margins", Value("20"));
    v->set("s_coverBleed", Value("5"));
    s.tmp.write(s.cfgfile, "[paper]\nmargins = \n[cover]\ncoverbleed =  \n[texpert]\npagefullfactor =\n"
                           "[document]\nfontregular = |||\n");
    v->setConfigId("Default");
    EXPECT_EQ(v->get("s_margins"), Value("12"));
    EXPECT_EQ(v->get("s_coverBleed"), Value("0"));
    EXPECT_EQ(v->get("s_pagefullfactor"), Value("0.65"));
    std::map<std::string, std::string> problems;
    for (const auto& p : v->configProblems())
        problems[p.key] = p.message;
    EXPECT_EQ(problems["paper/margins"], "is empty, not a number from 0 to 50");
    EXPECT_EQ(problems["cover/coverbleed"], "is empty, not a number from 0 to 20");
    EXPECT_EQ(problems["texpert/pagefullfactor"], "is empty, not a number from 0.3 to 0.9");
    EXPECT_EQ(problems["document/fontregular"], "'|||' names no font");
    EXPECT_EQ(problems.size(), 4u);
    ASSERT_FALSE(v->errors.empty());
    EXPECT_NE(v->errors.back().find("quireset.cfg: paper/margins: is empty"), std::string::npos) << v->errors.back();
    EXPECT_NE(v->getText("bl_fontR").rfind("Liberation Serif|", 0), std::string::npos); // the project's font stands in
}

// The cover's spine width is one length in any unit of the other lengths;
// one that does not read or is below 0 is named and the spine is none.
TEST(ViewConfig, SpineWidthIsALength)
{
    Sample s;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2in", ""},
        {"12.000mm", ""},
        {" 1.5 cm ", ""},
        {"36pt", ""},
        {"12MM", ""}, // (a unit in any letter case, as the page size takes it)
        {"1.5 Cm", ""},
        {"12", ""},
        {"", ""},
        {"-300mm", "-300mm is less than 0"},
        {"2 furlongs", "'2 furlongs' is no length: give a number with its unit (mm, cm, in, pt), such as \"12mm\""},
        {"mm", "'mm' is no length"},
        {"12mm;\\input x", "is no length"},
    };
    for (const auto& [value, problem] : cases) {
        s.tmp.write(s.cfgfile, std::string("[cover]\nincludespine = True\nspinewidth = ") + value + "\n");
        auto v = s.open();
        std::string got;
        for (const auto& p : v->configProblems())
            if (p.key == "cover/spinewidth")
                got = p.message;
        if (*problem == '\0') {
            EXPECT_EQ(got, "") << value;
            EXPECT_EQ(v->getText("l_spineWidth"), inkstave::trim(value)) << value;
        } else {
            EXPECT_NE(got.find(problem), std::string::npos) << value << ": " << got;
            EXPECT_EQ(v->getText("l_spineWidth"), "") << value;
        }
    }
}

TEST(ViewConfig, LinkedConfigurationIsWrittenThroughToItsTarget)
{
    Sample s;
    const fs::path real = s.tmp.path / "kept" / "real.cfg";
    fs::create_directories(real.parent_path());
    fs::rename(s.cfgfile, real);
    fs::create_symlink(fs::relative(real, s.cfgdir), s.cfgfile);
    auto v = s.open();
    v->set("s_margins", Value("17"));
    ASSERT_TRUE(v->writeConfig());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.cfgfile)));
    qs::IniFile back;
    back.readFile(real);
    EXPECT_EQ(back.get("paper", "margins"), "17");
    for (const auto& e : fs::directory_iterator(real.parent_path()))
        EXPECT_EQ(e.path().filename(), "real.cfg"); // no temporary file is left beside it
}

TEST(ViewConfig, FileSettingsInsideTheProjectAreStoredWithPrjdir)
{
    Sample s;
    auto v = s.open();
    v->setAttribute("watermarks", {(s.prj / "shared" / "wm.pdf").string()});
    v->setAttribute("FrontPDFs", {(s.prj / "front.pdf").string(), "/elsewhere/back.pdf"});
    const qs::IniFile cfg = v->createConfig();
    EXPECT_EQ(cfg.get("paper", "watermarkpdf"), "${prjdir}/shared/wm.pdf");
    EXPECT_EQ(cfg.get("project", "frontincludes"), "${prjdir}/front.pdf\n/elsewhere/back.pdf");
}

// The files one configuration chose are not another's: a switch leaves
// them behind (the module of the book scope excepted), so that a save never
// writes them into the other configuration. A stored path shows as the
// file's path, not with its variables.
TEST(ViewConfig, FileSettingsStayWithTheirConfiguration)
{
    Sample s;
    s.tmp.write(s.prj / "shared" / "quireset" / "Other" / "quireset.cfg",
                "[config]\nname = Other\n[import]\nimpsourcepdf = ${prjdir}/../incoming.zip\n");
    auto v = s.open();
    v->setAttribute("impSourcePDF", {(s.tmp.path / "mine.zip").string()});
    v->setAttribute("watermarks", {(s.prj / "wm.pdf").string()});
    v->setAttribute("moduleFile", {(s.prj / "readings.sfm").string()});
    v->saveConfig(true);
    ASSERT_TRUE(v->setConfigId("Other"));
    auto importFile = [&] { return fs::path(v->pathSetting("impSourcePDF").value_or("")).lexically_normal(); };
    EXPECT_EQ(importFile(), s.tmp.path / "incoming.zip");
    EXPECT_EQ(v->getText("lb_impSource_pdf"), (s.tmp.path / "incoming.zip").generic_string());
    EXPECT_TRUE(v->attribute("watermarks").empty());
    EXPECT_EQ(v->attribute("moduleFile"), std::vector<std::string>{(s.prj / "readings.sfm").string()});
    v->saveConfig(true);
    const std::string other = readAll(s.prj / "shared" / "quireset" / "Other" / "quireset.cfg");
    EXPECT_EQ(other.find("mine.zip"), std::string::npos) << other;
    EXPECT_EQ(other.find("wm.pdf"), std::string::npos) << other;
    ASSERT_TRUE(v->setConfigId("Default"));
    EXPECT_EQ(importFile(), s.tmp.path / "mine.zip");
}

// A forced switch reads the current configuration again from its file; an
// unforced one to the same name reads nothing. A script left unset is then
// taken from the project's text.
TEST(ViewConfig, ForcedSwitchReadsTheCurrentConfigurationAgainAndFindsTheScript)
{
    Sample s;
    auto v = s.open();
    s.tmp.write(s.cfgfile, "[paper]\nmargins = 14\n[document]\nscript = Zyyy\n");
    ASSERT_EQ(v->updateProjectSettings("BSB", v->guid(), false, std::string("Default")), true);
    EXPECT_NE(v->get("s_margins"), Value("14"));
    ASSERT_EQ(v->updateProjectSettings("BSB", v->guid(), false, std::string("Default"), true), true);
    EXPECT_EQ(v->get("s_margins"), Value("14"));
    EXPECT_EQ(v->getText("fcb_script"), "Latn");
}

// The fonts a configuration names that are not installed are asked of the
// view before a print: the body's faces, the fallback font only when it is
// on, and the styles' \FontName unless the settings alone are asked for;
// each family once, with everything that names it.
TEST(ViewConfig, MissingFontsAreNamedWithWhatNamesThem)
{
    Sample s;
    auto v = openWithMacros(s);
    ASSERT_TRUE(v->styleEditor);
    EXPECT_TRUE(qs::missingFonts(*v).empty()) << qs::missingFontsMessage(qs::missingFonts(*v));
    EXPECT_EQ(qs::missingFontsMessage({}), "");

    v->set("bl_fontR", Value("No Such Serif||false|false"));
    v->set("bl_fontB", Value("No Such Serif||true|false"));
    v->set("bl_fontExtraR", Value("No Such Extra||false|false"));
    v->styleEditor->setval("s1", "FontName", qs::StyleValue(std::string("No Such Sans")));
    v->styleEditor->setval("w", "FontName", qs::StyleValue(std::string("DejaVu Sans Mono")));
    auto families = [](const std::vector<qs::MissingFont>& m) {
        std::vector<std::string> out;
        for (const auto& f : m)
            out.push_back(f.family + ": " + inkstave::join(f.sources, ", "));
        return out;
    };
    EXPECT_EQ(families(qs::missingFonts(*v)),
              (std::vector<std::string>{"No Such Serif: fontregular (bl_fontR), fontbold (bl_fontB)",
                                        "No Such Sans: \\FontName of style s1"}));
    EXPECT_EQ(families(qs::missingFonts(*v, qs::FontScope::Settings)),
              (std::vector<std::string>{"No Such Serif: fontregular (bl_fontR), fontbold (bl_fontB)"}));
    v->set("c_useFallbackFont", Value(true));
    const auto missing = qs::missingFonts(*v, qs::FontScope::Settings);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[1].family, "No Such Extra");
    const std::string msg = qs::missingFontsMessage(missing);
    EXPECT_NE(msg.find("'No Such Serif' (fontregular (bl_fontR), fontbold (bl_fontB)) is not installed; "
                       "'No Such Extra'"),
              std::string::npos)
        << msg;
}
