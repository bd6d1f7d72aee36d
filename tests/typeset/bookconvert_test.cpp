// Book conversion: the print copy of a book is the project's book with the
// configuration's change rules and transformations applied.
#include "core/project.h"
#include "core/view.h"
#include "services/ini.h"
#include "services/logging.h"
#include "support/tempdir.h"
#include "typeset/snippets.h"
#include "typeset/texmodel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qs::ChapRange;
using qs::Value;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// The sample project copied into a temporary tree, its Default
// configuration loaded into a headless view.
struct Sample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj, cfgdir, printdir;
    std::unique_ptr<qs::ViewModel> view;

    Sample()
    {
        prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
        cfgdir = prj / "shared/quireset/Default";
        printdir = prj / "local/quireset/Default";
        tree.addTreedir(tmp.path);
        view = std::make_unique<qs::ViewModel>(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
        // Introductions kept: no step needs the parsed book, so the copy
        // is the text as the rules leave it.
        view->set("c_bookIntro", Value(true));
        view->set("c_introOutline", Value(true));
    }
    std::unique_ptr<qs::TexModel> model()
    {
        qs::TexSetup setup;
        setup.prjid = "BSB";
        setup.cfgid = "Default";
        setup.prjdir = prj;
        setup.shareddir = prj / "shared/quireset";
        setup.cfgdir = cfgdir;
        setup.printdir = printdir;
        setup.macrosdir = fs::path(QS_DATADIR) / "qsx2pdf";
        setup.datadir = QS_DATADIR;
        setup.now = 1700000000;
        return std::make_unique<qs::TexModel>(*view, setup);
    }
};

} // namespace

// Rules of the "default" and "final" passes, one limited to a verse, give
// the copy kept as the expected result.
TEST(BookConvert, ChangeRulesGiveTheExpectedCopy)
{
    Sample s;
    s.tmp.write(s.cfgdir / "changes.txt", "# test rules\n"
                                          "\"Paul\" > \"Paulus\"\n"
                                          "at PHM 1:3 \"Christ\" > \"Messiah\"\n"
                                          "sections(\"final\")\n"
                                          "\"brother\" > \"BROTHER\"\n");
    s.view->set("c_useProofsheetChanges", Value(true));
    auto m = s.model();
    const std::string copy = m->convertBook("PHM", ChapRange{}, s.printdir, s.prj);
    EXPECT_EQ(copy, "58PHMBSB-Default.SFM");
    const std::string got = qs::testing::readFile(s.printdir / copy);
    EXPECT_EQ(got, qs::testing::readFile(fs::path(QS_TESTDATA) / "58PHMBSB-Default.SFM"));
    EXPECT_EQ(s.out.str(), "");
}

TEST(BookConvert, CopyNames)
{
    struct Case {
        std::string src, cfg;
        int use;
        std::string want;
    };
    for (const auto& c :
         {Case{"41MATxyz.SFM", "Default", 1, "41MATxyz-Default.SFM"},
          Case{"41MATxyz.SFM", "Default", 2, "41MATxyz-Default1.SFM"}, Case{"a.b.usfm", "", 1, "a.b-draft.usfm"},
          Case{"noext", "Default", 1, "noext"}, Case{".hidden", "Default", 3, ".hidden"}})
        EXPECT_EQ(qs::bookCopyName(c.src, c.cfg, c.use), c.want) << c.src;
    for (const auto& [in, want] :
         std::vector<std::pair<std::string, std::string>>{{"41MATxyz-conv-Default.SFM", "41MATxyz-Default.SFM"},
                                                          {"41MATxyz-Default-conv.SFM", "41MATxyz-Default.SFM"},
                                                          {"41MATxyz-conv.SFM", "41MATxyz-Default.SFM"},
                                                          {"41MATxyz-Default.SFM", "41MATxyz-Default.SFM"}})
        EXPECT_EQ(qs::unconvName(in, "-Default"), want) << in;
}

// The same source twice in one job gets a running number; a range over the
// whole book leaves it whole, a part of it is cut out.
TEST(BookConvert, ChapterSelectionAndRepeatedBooks)
{
    Sample s;
    auto m = s.model();
    const std::string src = qs::testing::readFile(s.prj / "42MRKBSB.SFM");
    EXPECT_EQ(m->convertBook("MRK", ChapRange{inkstave::RefList("MRK 1-999")}, s.printdir, s.prj),
              "42MRKBSB-Default.SFM");
    EXPECT_EQ(qs::testing::readFile(s.printdir / "42MRKBSB-Default.SFM"), src);
    EXPECT_EQ(m->convertBook("MRK", ChapRange{inkstave::RefList("MRK 5-7")}, s.printdir, s.prj),
              "42MRKBSB-Default1.SFM");
    const std::string cut = qs::testing::readFile(s.printdir / "42MRKBSB-Default1.SFM");
    EXPECT_NE(cut.find("\\c 5"), std::string::npos);
    EXPECT_NE(cut.find("\\c 7"), std::string::npos);
    EXPECT_EQ(cut.find("\\c 4\n"), std::string::npos);
    EXPECT_EQ(cut.find("\\c 8\n"), std::string::npos);
    EXPECT_NE(cut.find("\\id MRK"), std::string::npos);
}

// A faulty rule is shown while converting the first book of a job, only
// logged when a later book meets it first, and reported once per job; a
// missing book file ends the book with an error.
TEST(BookConvert, RuleErrorsOnFirstBookAndMissingFiles)
{
    Sample s;
    s.tmp.write(s.cfgdir / "changes.txt", "\"(Paul)\" > \"\\2\"\n");
    s.view->set("c_useProofsheetChanges", Value(true));
    s.model()->convertBook("PHM", ChapRange{}, s.printdir, s.prj, true, 1);
    EXPECT_EQ(s.out.str().find("changes.txt"), std::string::npos) << s.out.str();
    auto m = s.model();
    m->convertBook("PHM", ChapRange{}, s.printdir, s.prj, true, 0);
    EXPECT_NE(s.out.str().find("changes.txt"), std::string::npos) << s.out.str();
    const std::string shown = s.out.str();
    m->convertBook("JUD", ChapRange{}, s.printdir, s.prj, true, 0);
    EXPECT_EQ(s.out.str(), shown) << "the failed rule is skipped for the rest of the job";
    fs::remove(s.prj / "66JUDBSB.SFM");
    EXPECT_THROW(m->convertBook("JUD", ChapRange{}, s.printdir, s.prj), std::runtime_error);
}

// A rule that runs away is stopped and reported with its place, while
// the book is converted with the other rules; it is not tried again on the
// job's later books.
TEST(BookConvert, RunawayRuleIsReportedAndSkipped)
{
    Sample s;
    s.tmp.write(s.cfgdir / "changes.txt", "\"(|(?1))\" > \"x\"\n\"Paul\" > \"PAUL\"\n");
    s.view->set("c_useProofsheetChanges", Value(true));
    auto m = s.model();
    for (int bkindex = 0; bkindex < 2; ++bkindex) {
        const std::string copy = m->convertBook(bkindex ? "JUD" : "PHM", ChapRange{}, s.printdir, s.prj, true, bkindex);
        if (!bkindex) {
            EXPECT_NE(qs::testing::readFile(s.printdir / copy).find("PAUL"), std::string::npos);
        }
    }
    EXPECT_NE(s.out.str().find("changes.txt line 1"), std::string::npos) << s.out.str();
}

// An "at" verse inside a verse bridge of the book names the bridge: the job
// gives the rules the view's parsed books.
TEST(BookConvert, RulesAtVersesOfABridge)
{
    Sample s;
    s.tmp.write(s.prj / "57TITBSB.SFM", "\\id TIT test\n\\c 1\n\\p\n\\v 1 one.\n\\v 2-3 two three.\n\\v 4 four.\n");
    s.tmp.write(s.cfgdir / "changes.txt", "at TIT 1:3 \"three\" > \"THREE\"\n");
    s.view->set("c_useProofsheetChanges", Value(true));
    auto m = s.model();
    const std::string copy = m->convertBook("TIT", ChapRange{}, s.printdir, s.prj, true, 0);
    EXPECT_NE(qs::testing::readFile(s.printdir / copy).find("\\v 2-3 two THREE."), std::string::npos)
        << qs::testing::readFile(s.printdir / copy);
    EXPECT_EQ(s.out.str(), "");
}

// A setting that works on the parsed book: the introduction goes while its
// outline stays.
TEST(BookConvert, IntroductionWithoutOutline)
{
    Sample s;
    s.tmp.write(s.prj / "57TITBSB.SFM", "\\id TIT test\n\\h Titus\n\\mt1 Titus\n\\is Introduction\n"
                                        "\\ip Paul wrote this letter.\n\\iot Outline\n\\io1 Greeting 1:1\n"
                                        "\\c 1\n\\p\n\\v 1 Paul, a servant of God.\n\\v 2\n\\v 3 In due time.\n");
    s.view->set("c_bookIntro", Value(false));
    auto m = s.model();
    const std::string copy = m->convertBook("TIT", ChapRange{}, s.printdir, s.prj);
    const std::string got = qs::testing::readFile(s.printdir / copy);
    EXPECT_EQ(got.find("\\ip "), std::string::npos) << got;
    EXPECT_NE(got.find("\\io1 Greeting"), std::string::npos) << got;
    EXPECT_NE(got.find("\\v 3 In due time."), std::string::npos) << got;
}

// A conversion script run before the rules and one run after them: either
// way the copy ends up under the configuration's name and the converted
// copy with "-conv" in its name is gone.
TEST(BookConvert, ConversionScriptBeforeAndAfter)
{
    Sample s;
    const fs::path script = s.tmp.write("conv.sh", "#!/bin/sh\nsed 's/Paul/PAUL/g' \"$1\" > \"$2\"\n");
    fs::permissions(script, fs::perms::owner_all);
    s.view->setAttribute("customScript", {script.string()});
    s.view->set("c_processScript", Value(true));
    for (const std::string when : {"before", "after"}) {
        s.view->set("r_when2processScript", Value(when));
        auto m = s.model();
        const std::string copy = m->convertBook("PHM", ChapRange{}, s.printdir, s.prj);
        EXPECT_EQ(copy, "58PHMBSB-Default.SFM") << when;
        const std::string got = qs::testing::readFile(s.printdir / copy);
        EXPECT_NE(got.find("Greetings from PAUL"), std::string::npos) << when;
        EXPECT_FALSE(fs::exists(s.printdir / "58PHMBSB-conv-Default.SFM"));
        EXPECT_FALSE(fs::exists(s.printdir / "58PHMBSB-Default-conv.SFM"));
    }
}

// A single-book job without references takes its chapters from the settings.
TEST(BookConvert, SingleBookChaptersFromSettings)
{
    Sample s;
    s.view->set("r_book", Value("single"));
    s.view->set("t_chapfrom", Value("5"));
    s.view->set("t_chapto", Value("7"));
    auto m = s.model();
    const std::string cut = qs::testing::readFile(s.printdir / m->convertBook("MRK", ChapRange{}, s.printdir, s.prj));
    EXPECT_NE(cut.find("\\c 5"), std::string::npos);
    EXPECT_EQ(cut.find("\\c 4\n"), std::string::npos);
    EXPECT_EQ(cut.find("\\c 8\n"), std::string::npos);
}

// Parse problems of a book that a tree step reads are reported with their
// place; the book is still written.
TEST(BookConvert, ParseProblemsAreReported)
{
    Sample s;
    s.tmp.write(s.prj / "57TITBSB.SFM", "\\id TIT test\n\\c 1\n\\p\n\\v 1 Paul \\wj servant\\wj* \\add of God\n"
                                        "\\c x\n\\p \\v 2 more \\nd Lord\\add*\n");
    s.view->set("c_canonicalise", Value(true));
    auto m = s.model();
    const std::string copy = m->convertBook("TIT", ChapRange{}, s.printdir, s.prj);
    EXPECT_NE(qs::testing::readFile(s.printdir / copy).find("Paul"), std::string::npos);
    EXPECT_NE(s.out.str().find("Parsing errors: "), std::string::npos) << s.out.str();
    EXPECT_NE(s.out.str().find(" at line "), std::string::npos) << s.out.str();
    EXPECT_NE(s.out.str().find("for canonicalising"), std::string::npos) << s.out.str();
}

// Thumb tabs go to the books of the print's scope as the view gives them:
// a listed book without a file takes no number.
TEST(BookConvert, ThumbTabsNumberTheBooksOfTheScope)
{
    Sample s;
    s.view->set("ecb_booklist", Value("GEN RUT JON MRK"));
    s.view->set("s_thumbtabs", Value("2"));
    const auto m = s.model();
    const std::string tex = qs::thumbTabsTex(*m);
    EXPECT_EQ(tex.find("{GEN}"), std::string::npos) << tex;
    EXPECT_NE(tex.find("\\setthumbtab{RUT}{1}\n\\setthumbtab{JON}{2}\n\\setthumbtab{MRK}{1}\n"), std::string::npos)
        << tex;
}

// A book's file that prints, but not as meant, is warned about (and so
// reaches the layout report): an empty file, a file whose \id names another
// book, a file that is not in the project's encoding. A sound book is not.
TEST(BookConvert, OddSourcesAreWarnedAbout)
{
    struct Capture : qs::logging::Handler {
        std::vector<std::string> lines;
        void emit(const qs::logging::Record& r) override
        {
            if (r.level >= qs::logging::WARNING)
                lines.push_back(r.message);
        }
    };
    struct Row {
        const char* book;
        std::string text;
        const char* said;
    };
    const Row rows[] = {
        {"PHM", "", "The book PHM is empty"},
        {"JON", "\\id QQQ strayed\n\\c 1\n\\p\n\\v 1 Jonah.\n", "names the book 'QQQ'"},
        {"JUD", "\\id JUD\n\\c 1\n\\p\n\\v 1 Caf\xe9 na\xefve.\n", "is not UTF-8 as the project says"},
        {"RUT", "\\id RUT\n\\c 1\n\\p\n\\v 1 Ruth.\n", nullptr},
    };
    for (const Row& r : rows) {
        Sample s;
        for (const auto& e : fs::directory_iterator(s.prj))
            if (e.path().filename().string().find(std::string(r.book) + "BSB") != std::string::npos)
                std::ofstream(e.path(), std::ios::binary) << r.text;
        auto cap = std::make_shared<Capture>();
        auto& log = qs::logging::getLogger("typeset");
        log.addHandler(cap);
        s.model()->convertBook(r.book, ChapRange{}, s.printdir, s.prj, true, 0);
        log.removeHandler(cap);
        if (!r.said) {
            EXPECT_TRUE(cap->lines.empty()) << r.book << ": " << cap->lines.front();
            continue;
        }
        ASSERT_EQ(cap->lines.size(), 1u) << r.book;
        EXPECT_NE(cap->lines[0].find(r.said), std::string::npos) << cap->lines[0];
    }
}
