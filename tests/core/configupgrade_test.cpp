// Configurations of every older format version, the style-sheet migration,
// switching configurations and copying them with base copies and merges.
#include "core/configupgrade.h"
#include "core/detail/configcopy.h"
#include "core/project.h"
#include "core/version.h"
#include "core/view.h"
#include "services/digest.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::IniFile;
using qs::Value;
using qs::ViewModel;
using qs::testing::readAll;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";
const fs::path kMacros = fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf";

// Each call parses its text into a new IniFile, so an upgrade that edits one in place cannot
// affect another block.
IniFile ini(const std::string& text)
{
    IniFile f;
    f.readString(text);
    return f;
}

// A view that records its errors instead of showing them; each entry is the text, a newline and
// the secondary text, which is empty when there is none.
class QuietView : public ViewModel {
public:
    using ViewModel::ViewModel;
    std::vector<std::string> errors;
    void doError(const std::string& text, const std::optional<std::string>& secondary, const qs::ErrorOptions&) override
    {
        errors.push_back(text + "\n" + secondary.value_or(""));
    }
};

// A private copy of the sample project with what a view needs around it. The views get pointers to
// tree, user and out, so a Sample has to outlive every view it hands out.
struct Sample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    IniFile user;
    std::ostringstream out;
    fs::path prj;
    Sample()
    {
        // Tests write into the project, so they work on a copy under tmp and leave the source tree
        // as it is.
        prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        tree.addTreedir(tmp.path);
    }
    fs::path cfgdir(const std::string& c = "Default") const { return prj / "shared" / "quireset" / c; }
    // Each call gives a new view over the same files, so a second one knows only what the first
    // has saved.
    std::unique_ptr<QuietView> view()
    {
        auto v = std::make_unique<QuietView>(&tree, &user, kMacros);
        v->out = &out;
        return v;
    }
};

} // namespace

TEST(ConfigUpgrade, EdgeCasesOfTheSteps)
{
    qs::testing::TempDir tmp;
    // Without a version no numbered step runs; the unconditional ones do.
    {
        IniFile c = ini("[header]\nchvseparator = False\n[document]\nifomitchapternum = True\n");
        const auto r = qs::versionFwdConfig(c, tmp.path);
        // A missing version is reported as 2.24. That is why ifomitchapternum is not converted
        // here, while the block for version 0.5 below does turn it into ifshowchapternums.
        EXPECT_DOUBLE_EQ(r.version, 2.24);
        EXPECT_EQ(c.get("config", "version"), qs::ConfigVersion);
        EXPECT_EQ(c.get("header", "chvseparator"), "period");
        EXPECT_FALSE(c.has("document", "ifshowchapternums"));
        EXPECT_EQ(readAll(tmp.path / "quireset.sty"), "# This file left intentionally blank\n");
    }
    // A diglot of 2.23 becomes a polyglot.
    {
        IniFile c = ini("[config]\nversion = 2.23\nname = Proof\n[project]\nid = ABC\n[snippets]\ndiglot = True\n"
                        "[document]\ndiglotsecprj = XYZ\ndiglotprifraction = 60\ndiglotpicsources = bth\n"
                        "diglotswapside = True\n[paper]\nfontfactor = 11\n");
        const auto r = qs::versionFwdConfig(c, std::nullopt);
        EXPECT_DOUBLE_EQ(r.version, 2.23);
        EXPECT_EQ(c.get("diglot_R", "projectid"), "XYZ");
        EXPECT_EQ(c.get("diglot_L", "projectid"), "ABC");
        EXPECT_EQ(c.get("diglot_L", "config"), "Proof");
        // The secondary side gets what the primary leaves: 100 - 60 = 40.
        EXPECT_EQ(c.get("diglot_R", "fraction"), "40");
        // The picture source "bth" switches captions on for both sides.
        EXPECT_EQ(c.get("diglot_L", "captions"), "true");
        EXPECT_EQ(c.get("diglot_R", "captions"), "true");
        EXPECT_EQ(c.get("document", "diglotlayout"), "RL");
        EXPECT_EQ(c.get("diglot_L", "fontsize"), "11");
    }
    // Digit mapping of 1.95 extends each font.
    {
        IniFile c = ini("[config]\nversion = 1.95\n[document]\ndigitmapping = Arabic\nfontregular = Gentium\n");
        qs::versionFwdConfig(c, std::nullopt);
        EXPECT_EQ(c.get("document", "fontregular"), "Gentium|||mapping=mappings/arabicdigits");
        // A font the configuration never set gets the mapping too, behind empty fields.
        EXPECT_EQ(c.get("document", "fontbold"), "|||||mapping=mappings/arabicdigits");
    }
    // The footer position of 2.0 becomes points above the bottom margin.
    {
        IniFile c = ini("[config]\nversion = 2.0\n[paper]\nfooterpos = 10\nbottommargin = 20\n");
        qs::versionFwdConfig(c, std::nullopt);
        // The footer lies 20 - 10 = 10 mm above the bottom margin, and 10 * 72.27 / 25.4 = 28.45
        // points.
        EXPECT_NEAR(std::stod(*c.get("paper", "footerpos")), 28.45, 0.01);
    }
    // A plain password of 2.14 is stored as its digest and the file rewritten.
    {
        IniFile c = ini("[config]\nversion = 2.14\npwd = secret\n[project]\nplugins = x, ornaments\n");
        const auto r = qs::versionFwdConfig(c, std::nullopt);
        EXPECT_TRUE(r.rewrite);
        EXPECT_EQ(c.get("config", "pwd"), qs::md5Base64("secret"));
        // The ornaments entry moves out of the plugin list into a switch of its own; the list
        // keeps "x" without a stray comma.
        EXPECT_EQ(c.get("fancy", "enableornaments"), "true");
        EXPECT_EQ(c.get("project", "plugins"), "x");
    }
    // A value that is no truth value ends the step where it stands.
    {
        IniFile c = ini("[config]\nversion = 0.5\n[document]\nifomitchapternum = True\nifomitallverses = maybe\n");
        qs::versionFwdConfig(c, std::nullopt);
        // The sense is turned round, so omit = True becomes show = false. This key is converted
        // before "maybe" is met and keeps its result; the two keys checked below are never
        // written.
        EXPECT_EQ(c.get("document", "ifshowchapternums"), "false");
        EXPECT_FALSE(c.has("document", "ifshowversenums"));
        EXPECT_FALSE(c.has("document", "bookintro"));
    }
}

TEST(ConfigUpgrade, FolderStepsAndTheRuleAppendedOnce)
{
    qs::testing::TempDir tmp;
    const fs::path d = tmp.path / "Final";
    fs::create_directories(d / "AdjLists");
    fs::create_directories(d / "PicLists");
    // The name ends in "draft", which is not the folder's name; the upgrade renames the file after
    // its folder, giving "-Final".
    qs::writeFileAtomic(d / "AdjLists" / "41MATabc-draft.SFM.adj", "x");
    qs::writeFileAtomic(d / "quireset-mods.sty", "\\Marker p\n");
    qs::writeFileAtomic(d / "NestedStyles.sty", "");
    qs::writeFileAtomic(d / "changes.txt", "\"\\\\v_1\" > \"x\"\n");
    const std::string text = "[config]\nversion = 1.0\n[project]\nusechangesfile = True\n";
    // Both passes start from the same 1.0 text, so the second runs all the steps again on files
    // already converted. It must neither append the rule twice nor replace quireset.sty with the
    // mods file that the first pass emptied.
    for (int pass = 0; pass < 2; ++pass) {
        // Read twice before it is saved: the rule goes in once.
        IniFile c = ini(text);
        qs::versionFwdConfig(c, d);
    }
    EXPECT_TRUE(fs::exists(d / "AdjLists" / "41MATabc-Final.SFM.adj"));
    EXPECT_EQ(readAll(d / "quireset.sty"), "\\Marker p\n");
    EXPECT_EQ(readAll(d / "quireset-mods.sty"), "");
    EXPECT_FALSE(fs::exists(d / "NestedStyles.sty"));
    const std::string changes = readAll(d / "changes.txt");
    // The user's own rule stays first and unchanged; the added one follows it.
    EXPECT_EQ(changes, std::string("\"\\\\v_1\" > \"x\"\n") + qs::kUnderscoreRule + "\n");
}

// A configuration of each version the upgrade names is read, upgraded and
// saved; reading and saving it again changes nothing.
TEST(ConfigUpgrade, EveryOlderVersionLoadsAndSettles)
{
    const char* versions[] = {"0.8",   "1.1",   "1.2",   "1.201", "1.29", "1.4",  "1.403", "1.404", "1.502",
                              "1.503", "1.504", "1.601", "1.602", "1.7",  "1.9",  "1.93",  "1.94",  "1.95",
                              "1.96",  "1.97",  "2.06",  "2.07",  "2.08", "2.09", "2.1",   "2.12",  "2.13",
                              "2.15",  "2.17",  "2.18",  "2.19",  "2.2",  "2.21", "2.22",  "2.23"};
    for (const char* ver : versions) {
        SCOPED_TRACE(ver);
        // Every version starts from a new copy, so no upgrade sees files that an earlier one left.
        Sample s;
        const fs::path cfg = s.cfgdir() / "quireset.cfg";
        std::string old = readAll(cfg);
        // 14 is the length of "version = 2.24". If the sample does not contain that text, find
        // gives npos and replace throws, so this line and the check after saving have to follow
        // when the sample's version changes.
        old.replace(old.find("version = 2.24"), 14, std::string("version = ") + ver);
        // Gives the steps values to work on; footerpos and bottommargin, for instance, are what
        // the footer conversion reads.
        old += "\n[snippets]\ndiglot = False\n[paragraph]\nlinespacebase = False\n[paper]\nmargins = 12\n"
               "bottommargin = 15\nfooterpos = 8\n";
        qs::writeFileAtomic(cfg, old);
        auto v = s.view();
        // The project is chosen without reading a configuration, so the read and its upgrade
        // happen in setConfigId.
        ASSERT_TRUE(v->setPrjid("BSB", "", false, false));
        ASSERT_TRUE(v->setConfigId("Default"));
        ASSERT_TRUE(v->writeConfig(std::nullopt, true));
        const std::string once = readAll(cfg);
        EXPECT_NE(once.find("version = 2.24"), std::string::npos);
        // The book list has to come through every chain of steps unchanged.
        EXPECT_EQ(v->get("ecb_booklist"), Value("RUT JON MRK PHM JUD"));

        // A second view reads the saved file from disk. Equal bytes afterwards show that the
        // upgraded form is stable: no step applies again and writing reorders nothing.
        auto again = s.view();
        ASSERT_TRUE(again->setPrjid("BSB", "", false, false));
        ASSERT_TRUE(again->setConfigId("Default"));
        again->writeConfig(std::nullopt, true);
        EXPECT_EQ(readAll(cfg), once);
    }
}

TEST(ConfigUpgrade, StyleMigrations)
{
    // updateStyles changes the sheet in place, so each step below gets a new one; otherwise a
    // later check would see the results of earlier steps.
    auto sheet = [] {
        auto se = std::make_unique<qs::StyleEditor>(nullptr);
        se->loadText("\\Marker p\n\\Justification Left\n\\Marker fk\n\\FontSize 9\n\\Marker x-credit:box=Bottom|fig\n"
                     "\\FontSize 7\n");
        return se;
    };
    // Needs a justification that is present and held as a string; std::get throws for another
    // type.
    auto just = [](qs::StyleEditor& se) { return std::get<std::string>(*se.getval("p", "justification")); };
    auto se = sheet();
    // With the third argument true, Left at version 1.5 comes out as Right. The font size of fk
    // stays, since it is converted only in the next case, where the fourth argument is true.
    qs::updateStyles(*se, 1.5, true, false);
    EXPECT_EQ(just(*se), "Right");
    EXPECT_TRUE(se->getval("fk", "fontsize").has_value());
    se = sheet();
    qs::updateStyles(*se, 1.6015, false, true);
    EXPECT_FALSE(se->sheet.find("fk")->contains("fontsize"));
    EXPECT_TRUE(se->sheet.find("fk")->contains("fontscale"));
    EXPECT_EQ(std::get<std::string>(*se->getval("x", "noteblendinto")), "f");
    se = sheet();
    qs::updateStyles(*se, 2.1, false, false);
    // The old marker carried its position as "box=Bottom" and its base as "|fig"; the new name
    // puts the position in front, and the old entry must not remain beside it.
    EXPECT_TRUE(se->sheet.contains("Bottom|x-credit"));
    EXPECT_FALSE(se->sheet.contains("x-credit:box=Bottom|fig"));
    se = sheet();
    qs::updateStyles(*se, 2.15, false, false);
    // The same Left that became Right above turns into LeftBal from version 2.15 with the third
    // argument false.
    EXPECT_EQ(just(*se), "LeftBal");
    se = sheet();
    // A negative version changes nothing here, even with the third argument true.
    qs::updateStyles(*se, -1, true, false);
    EXPECT_EQ(just(*se), "Left");
}

TEST(ConfigCopy, NamesAndMerges)
{
    // Only a whole segment after a hyphen counts as the configuration's name: "GEN-A-diglot.adj"
    // changes in the middle, while "GEN-AB.adj" stays because AB is another name.
    const std::tuple<const char*, const char*, const char*, const char*> names[] = {
        {"GEN-A.adj", "A", "B", "GEN-B.adj"},
        {"41MATBSB-A.SFM.adj", "A", "B", "41MATBSB-B.SFM.adj"},
        {"GEN-A-diglot.adj", "A", "B", "GEN-B-diglot.adj"},
        {"ABAB-A.piclist", "A", "B", "ABAB-B.piclist"}, // not every "A"
        {"Notes.txt", "A", "B", "Notes.txt"},
        {"GEN-AB.adj", "A", "B", "GEN-AB.adj"},
    };
    for (const auto& [from, a, b, to] : names)
        EXPECT_EQ(qs::renameConfigSegment(from, a, b), to) << from;

    // The destination's own change stays; what it left alone follows the source.
    const std::string base = "[paper]\nmargins = 10\ncolumns = True\n";
    const std::string mine = "[paper]\nmargins = 14\ncolumns = True\n";
    const std::string theirs = "[paper]\nmargins = 12\ncolumns = False\n[new]\nx = 1\n";
    // A three-way merge, decided key by key. Margins went from 10 to 14 here and to 12 there, so
    // both changed and this side's 14 wins. Columns is still at its base value here, so the
    // source's False is taken. A section the destination does not have is not brought in.
    IniFile merged = ini(qs::mergeIni(base, mine, theirs));
    EXPECT_EQ(merged.get("paper", "margins"), "14");
    EXPECT_EQ(merged.get("paper", "columns"), "False");
    EXPECT_FALSE(merged.hasSection("new"));

    // This side removed a line; the other added one just before it.
    EXPECT_EQ(qs::mergeLines("a\nb\nc\n", "a\nc\n", "a\nnew\nb\nc\n"), "a\nnew\nc\n");
    // Both sides added a line at the same place: both are kept, the destination's first.
    EXPECT_EQ(qs::mergeLines("a\n", "a\nmine\n", "a\ntheirs\n"), "a\nmine\ntheirs\n");
}

TEST(ConfigCopy, NewConfigurationIsACopyWithBaseCopiesAndUnlocked)
{
    Sample s;
    qs::writeFileAtomic(s.cfgdir() / "changes.txt", "\"a\" > \"b\"\n");
    fs::create_directories(s.cfgdir() / "AdjLists");
    qs::writeFileAtomic(s.cfgdir() / "AdjLists" / "32JONBSB-Default.SFM.adj", "JON 1.1 +1\n");
    {
        // Locks the source on disk before any view opens it; otherwise the checks for an unlocked
        // copy at the end would pass without proving anything.
        qs::IniFile c;
        c.readFile(s.cfgdir() / "quireset.cfg");
        c.set("config", "pwd", qs::md5Base64("lock"));
        c.write(s.cfgdir() / "quireset.cfg");
    }
    auto v = s.view();
    ASSERT_TRUE(v->setPrjid("BSB", ""));
    // Changed only in the view and not saved, so finding it after the switch shows that the
    // selection comes from the view and not from the copied file.
    v->set("ecb_booklist", Value("JON"));
    // Proof has no folder yet, so switching to it creates one from the current configuration.
    ASSERT_TRUE(v->setConfigId("Proof"));
    EXPECT_EQ(v->cfgid(), "Proof");
    const fs::path p = s.cfgdir("Proof");
    EXPECT_EQ(readAll(p / "changes.txt"), "\"a\" > \"b\"\n");
    // The base copy records what the source looked like when it was copied. A later merge needs it
    // as the common ancestor to tell the user's edits from the source's.
    EXPECT_EQ(readAll(p / "base" / "changes.txt"), "\"a\" > \"b\"\n");
    EXPECT_TRUE(fs::exists(p / "base" / "quireset.cfg"));
    // List files carry the configuration's name, so the copy is renamed from "-Default" to
    // "-Proof".
    EXPECT_TRUE(fs::exists(p / "AdjLists" / "32JONBSB-Proof.SFM.adj"));
    EXPECT_FALSE(fs::exists(p / "base" / "AdjLists"));
    EXPECT_EQ(v->get("ecb_booklist"), Value("JON")); // the book selection stays
    EXPECT_EQ(v->getText("t_invisiblePassword"), "");
    EXPECT_FALSE(v->configLocked());

    // An existing configuration is read, nothing copied.
    qs::writeFileAtomic(s.cfgdir() / "changes.txt", "\"c\" > \"d\"\n");
    ASSERT_TRUE(v->setConfigId("Default"));
    ASSERT_TRUE(v->setConfigId("Proof"));
    EXPECT_EQ(readAll(p / "changes.txt"), "\"a\" > \"b\"\n");

    // A later merge into Proof keeps its own edits and takes the source's.
    qs::writeFileAtomic(p / "changes.txt", "\"a\" > \"b\"\n\"mine\" > \"x\"\n");
    ASSERT_TRUE(v->setConfigId("Default"));
    // The last argument, 1, asks for the merge. Against the base line a > b, the source changed it
    // to c > d and Proof added its own line, so the result holds c > d followed by Proof's line.
    EXPECT_TRUE(v->applyConfig(std::string("Default"), "Proof", 1));
    EXPECT_EQ(readAll(p / "changes.txt"), "\"c\" > \"d\"\n\"mine\" > \"x\"\n");
    // The base moves on to the source's present text, so the next merge counts only changes made
    // after this one.
    EXPECT_EQ(readAll(p / "base" / "changes.txt"), "\"c\" > \"d\"\n");
    // Without an action an existing folder is left alone.
    EXPECT_FALSE(v->applyConfig(std::string("Default"), "Proof"));
}

TEST(ConfigSwitch, ProjectWithoutReadingAConfiguration)
{
    Sample s;
    auto v = s.view();
    ASSERT_TRUE(v->setPrjid("BSB", "", false, false));
    EXPECT_EQ(v->prjid(), "BSB");
    // The project is set but no setting has been loaded, so even the book list is absent.
    EXPECT_FALSE(v->has("ecb_booklist"));
    // Choosing the same project again must still read the configuration; an unchanged id is no
    // reason to skip it.
    ASSERT_TRUE(v->setPrjid("BSB", ""));
    EXPECT_EQ(v->get("ecb_booklist"), Value("RUT JON MRK PHM JUD"));
    EXPECT_FALSE(v->setPrjid("NOPE", ""));
}

// A configuration that leaves the script unset takes the script of the
// project's first book with a file; a script set stays, and the quick
// switch reads no book for it. The guess is not saved as the
// configuration's script, and a print takes the script of its own books.
TEST(ConfigSwitch, UnsetScriptIsTakenFromTheText)
{
    Sample s;
    std::string greek;
    // Twenty repeats make the book's text overwhelmingly Greek, whatever Latin letters its markers
    // bring.
    for (int i = 0; i < 20; ++i)
        greek += "Ἐν ἀρχῇ ἦν ὁ λόγος ";
    qs::writeFileAtomic(s.prj / "08RUTBSB.SFM", "\\id RUT\n\\c 1\n\\p\n\\v 1 " + greek + "\n");
    auto v = s.view();
    ASSERT_TRUE(v->setPrjid("BSB", ""));
    EXPECT_EQ(v->getText("fcb_script"), "Zyyy"); // the quick form stops before
    EXPECT_EQ(v->analyse_script(), "Grek");
    // Naming the current configuration again reads it in full, and this is where the guessed
    // script reaches the widget.
    ASSERT_TRUE(v->setConfigId("Default"));
    EXPECT_EQ(v->getText("fcb_script"), "Grek");
    EXPECT_EQ(v->createConfig().get("document", "script"), "Zyyy");
    // Asked for JON alone, the guess comes from that book's Latin text, although the widget shows
    // the Greek of the first book.
    EXPECT_EQ(v->guessedScriptFor({"JON"}), "Latn");
    // XXA gives no script, so the next book in the list, RUT, decides before JON is reached.
    EXPECT_EQ(v->guessedScriptFor({"XXA", "RUT", "JON"}), "Grek");
    // Without books the project's own guess is the answer.
    EXPECT_EQ(v->guessedScriptFor({}), "Grek");
    // A script the user chose is the configuration's.
    v->set("fcb_script", Value("Cyrl"));
    // No value means that there is nothing to guess: a script that was chosen applies to every
    // book.
    EXPECT_EQ(v->guessedScriptFor({"JON"}), std::nullopt);
    EXPECT_EQ(v->createConfig().get("document", "script"), "Cyrl");

    {
        IniFile c;
        c.readFile(s.cfgdir() / "quireset.cfg");
        c.set("document", "script", "Arab");
        c.write(s.cfgdir() / "quireset.cfg");
    }
    // Reads the file again, so the script just written there replaces the Cyrl set in the view.
    ASSERT_TRUE(v->setConfigId("Default"));
    EXPECT_EQ(v->getText("fcb_script"), "Arab");
    EXPECT_EQ(v->guessedScriptFor({"RUT"}), std::nullopt);

    // A project without a book file has no script to give.
    for (const auto& e : fs::directory_iterator(s.prj))
        if (e.path().extension() == ".SFM")
            fs::remove(e.path());
    // The same view answered Grek earlier; the result follows the files there now and not a
    // remembered guess.
    EXPECT_EQ(v->analyse_script(), std::nullopt);
}
