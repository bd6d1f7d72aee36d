// The project archive: what a configuration's pictures, module, interlinear
// glosses and style images bring into it.
#include "core/jobstarter.h"
#include "core/project.h"
#include "core/view.h"
#include "services/files/archive.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::Value;

namespace {

// Sets up a writable copy of the sample project and a view over it, so a test may change files
// freely. The view is given pointers to `tree`, `user` and `out`, so it stays the last member:
// members are destroyed in reverse order, which ends the view before the objects it points to and
// before the temporary folder.
struct ArchiveSample {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj, cfg;
    std::unique_ptr<qs::ViewModel> view;

    ArchiveSample()
    {
        prj = tmp.copyIn(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", "BSB");
        cfg = prj / "shared" / "quireset" / "Default";
        tree.addTreedir(tmp.path);
        view = std::make_unique<qs::ViewModel>(&tree, &user, fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf");
        // Redirected before the project is opened, so that what opening and archiving print lands
        // in a string the tests can search.
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
    }
};

} // namespace

TEST(ProjectArchive, PicturesInterlinearGlossesAndStyleImages)
{
    ArchiveSample s;
    qs::ViewModel& v = *s.view;
    s.tmp.write(s.prj / "figures" / "ab01234.jpg", "jonah picture");
    s.tmp.write(s.prj / "figures" / "ab05678.jpg", "picture of a book not printed");
    // Two rows with the same layout but different books, so the book is what decides: the JON
    // picture is expected in the archive and the EXO one is not, although both files exist on
    // disk. The list itself is archived as well.
    s.tmp.write(s.cfg / "BSB-Default.piclist", "JON 1.1|ab01234.jpg|col|t|||Jonah||\n"
                                               "EXO 1.1|ab05678.jpg|col|t|||Moses||\n");
    s.tmp.write(s.prj / "Interlinear_en" / "Interlinear_en_JON.xml", "<InterlinearData/>");
    s.tmp.write(s.prj / "Lexicon.xml", "<Lexicon/>");
    s.tmp.write(s.tmp.path / "art" / "paper.png", "background");
    v.set("c_includeillustrations", Value(true));
    v.set("c_interlinear", Value(true));
    v.set("t_interlinearLang", Value("en"));
    ASSERT_TRUE(v.styleEditor);
    const std::string bg = (s.tmp.path / "art" / "paper.png").string();
    // An absolute path outside the project folder, which would mean nothing on another machine;
    // the checks on the archived style sheet below depend on that.
    v.styleEditor->setval("p", "BgImage", qs::StyleValue(bg));

    ASSERT_TRUE(v.createArchive(s.tmp.path / "out.zip"));
    qs::ZipArchive a(s.tmp.path / "out.zip");
    // The picture is read from `figures` but stored under `local/figures`, so the path in the
    // archive differs from the one on disk.
    EXPECT_EQ(a.read("BSB/local/figures/ab01234.jpg"), "jonah picture");
    EXPECT_FALSE(a.contains("BSB/local/figures/ab05678.jpg"));
    EXPECT_TRUE(a.contains("BSB/shared/quireset/Default/BSB-Default.piclist"));
    EXPECT_TRUE(a.contains("BSB/Interlinear_en/Interlinear_en_JON.xml"));
    EXPECT_FALSE(a.contains("BSB/Interlinear_en/Interlinear_en_RUT.xml"));
    EXPECT_TRUE(a.contains("BSB/Lexicon.xml"));
    EXPECT_EQ(a.read("BSB/figures/paper.png"), "background");
    // The introductions book the sample lacks is left out without a word on
    // the standard output, which belongs to the caller (-A prints the result).
    EXPECT_EQ(s.out.str().find("INTBSB"), std::string::npos) << s.out.str();
    const std::string sty = a.read("BSB/shared/quireset/Default/quireset.sty");
    // The reference is relative to the style sheet's own folder: from
    // `BSB/shared/quireset/Default`, three steps up reach `BSB`, and `figures/paper.png` is the
    // entry checked above.
    EXPECT_NE(sty.find("../../../figures/paper.png"), std::string::npos) << sty;
    EXPECT_EQ(sty.find(bg), std::string::npos) << sty;
    // The view's own style sheet still names the image where it is.
    EXPECT_EQ(qs::styleValueText(*v.styleEditor->getval("p", "BgImage")), bg);
}

TEST(ProjectArchive, ModuleBringsItsBooksAndIsNamedInTheArchive)
{
    ArchiveSample s;
    qs::ViewModel& v = *s.view;
    // The module lies outside the project, so it has to be copied to the project's root in the
    // archive and its setting has to be rewritten to match.
    const fs::path plan = s.tmp.path / "plans" / "plan.sfm";
    s.tmp.write(plan, "\\id XXA\n\\ref RUT 1:1-3\n");
    v.set("r_book", Value("module"));
    v.setAttribute("moduleFile", {plan.string()});
    // The hook stands in for reading the module's references. It answers RUT, which is why Ruth is
    // expected in the archive and Jonah is not.
    qs::setModuleBookRefs([&](qs::ViewModel&, const fs::path& f) {
        EXPECT_EQ(f, plan);
        return std::set<std::string>{"RUT"};
    });
    const bool made = v.createArchive(s.tmp.path / "out.zip");
    // The hook outlives the test and its lambda refers to the local `plan`, so it is cleared
    // before the assertion, which would leave the function at once on failure.
    qs::setModuleBookRefs(nullptr);
    ASSERT_TRUE(made);
    qs::ZipArchive a(s.tmp.path / "out.zip");
    EXPECT_TRUE(a.contains("BSB/plan.sfm"));
    EXPECT_TRUE(a.contains("BSB/08RUTBSB.SFM"));
    EXPECT_FALSE(a.contains("BSB/32JONBSB.SFM"));
    qs::IniFile cfg;
    cfg.readString(a.read("BSB/shared/quireset/Default/quireset.cfg"));
    EXPECT_EQ(cfg.get("project", "modulefile"), "${prjdir}/plan.sfm");
    // The new path belongs to the archived configuration; the view must keep the original one, or
    // later work in it would look for the module in the wrong place.
    EXPECT_EQ(v.attribute("moduleFile"), std::vector<std::string>{plan.string()});
    EXPECT_EQ(v.getText("r_book"), "module");
}

// The secondary text of a diglot comes along under its own project: the
// books the main text prints, its settings and configuration, its fonts in
// the main configuration's font folder.
TEST(ProjectArchive, DiglotBringsItsSecondaryProject)
{
    ArchiveSample s;
    // A second copy of the same sample under another folder name. Its book files keep their BSB
    // names, hence entries such as `SEC/32JONBSB.SFM` below.
    const fs::path sec = s.tmp.copyIn(fs::path(QS_SOURCEDIR) / "data" / "sample" / "BSB", "SEC");
    s.tree.addProject("SEC", sec, std::nullopt);
    fs::create_directories(sec / "shared" / "quireset" / "Right");
    s.tmp.write(sec / "shared" / "quireset" / "Right" / "quireset.cfg", "[paper]\nfontfactor = 9\n");
    s.tmp.write(sec / "shared" / "quireset" / "Right" / "changes.txt", "\"a\" > \"b\"\n");
    // The diglot is set up in the file on disk, so the view, which has already loaded this
    // configuration, must load it again before archiving.
    qs::IniFile c;
    c.readFile(s.cfg / "quireset.cfg");
    c.set("project", "bookscope", "single");
    c.set("project", "book", "JON");
    c.set("document", "ifdiglot", "True");
    c.set("diglot_L", "code", "L");
    c.set("diglot_R", "code", "R");
    c.set("diglot_R", "projectid", "SEC");
    c.set("diglot_R", "config", "Right");
    c.write(s.cfg / "quireset.cfg");
    qs::ViewModel& v = *s.view;
    ASSERT_TRUE(v.setConfigId("Default"));
    v.diglotViews.clear(); // made again by the archive when missing
    ASSERT_TRUE(v.createArchive(s.tmp.path / "out.zip"));
    qs::ZipArchive a(s.tmp.path / "out.zip");
    const auto names = a.namelist();
    EXPECT_TRUE(a.contains("BSB/32JONBSB.SFM"));
    EXPECT_TRUE(a.contains("SEC/32JONBSB.SFM"));
    EXPECT_FALSE(a.contains("SEC/08RUTBSB.SFM")); // not printed
    EXPECT_TRUE(a.contains("SEC/Settings.xml"));
    EXPECT_EQ(a.read("SEC/shared/quireset/Right/changes.txt"), "\"a\" > \"b\"\n");
    qs::IniFile got;
    got.readString(a.read("SEC/shared/quireset/Right/quireset.cfg"));
    // The file written above has no name entry, so this value is supplied while archiving; the
    // font factor next to it shows that the existing settings survive.
    EXPECT_EQ(got.get("config", "name"), "Right");
    EXPECT_EQ(got.get("paper", "fontfactor"), "9");
    EXPECT_TRUE(a.contains("SEC/shared/quireset/Right/quireset.sty"));
    bool mainFonts = false, secFonts = false;
    for (const auto& n : names) {
        mainFonts = mainFonts || n.rfind("BSB/local/quireset/Default/fonts/", 0) == 0;
        secFonts = secFonts || n.rfind("SEC/local/quireset/Default/fonts/", 0) == 0;
        // `rfind` with position 0 matches at the start of the name alone, so this is a prefix
        // test: nothing may be stored under the secondary configuration's own local folder.
        EXPECT_NE(n.rfind("SEC/local/quireset/Right/", 0), 0u) << n;
    }
    // Compared with each other rather than with true, so the test also holds on a machine where no
    // font files are found for either text.
    EXPECT_EQ(secFonts, mainFonts);
}

// Decorations switched on without a chosen file bring the program's own
// file; the job's XDV file brings the fonts and pictures it names, and the
// last print's PDF beside the print folder comes along.
TEST(ProjectArchive, DefaultDecorationsAndWhatTheXdvFileNames)
{
    ArchiveSample s;
    qs::ViewModel& v = *s.view;
    v.set("c_inclPageBorder", Value(true));
    v.set("c_inclVerseDecorator", Value(true));
    const fs::path star = s.tmp.write(s.tmp.path / "art" / "my star.pdf", "my star");
    // The page border is left without a file and falls back to the program's own, while this one
    // has a chosen file that must replace the default star. The space in its name must survive
    // too.
    v.setAttribute("versedecorator", {star.string()});
    const fs::path font = s.tmp.write(s.tmp.path / "sysfonts" / "Used.ttf", "font bytes");
    const fs::path printdir = s.prj / "local" / "quireset" / "Default";
    s.tmp.write(printdir / "pics" / "map.jpg", "a map");
    s.tmp.write(s.prj / "local" / "quireset" / "job.pdf", "last print");
    // Replaces the real print run: it leaves the job's files in the print folder, lists them in
    // `tempFiles` for the archive to pick up, and reports success with 0.
    qs::setArchiveJobRunner([&](qs::ViewModel& view) {
        s.tmp.write(printdir / "job.tex", "\\input versanto2\n");
        s.tmp.write(printdir / "job.xdv", "xdv");
        view.tempFiles = {(printdir / "job.tex").string(), (printdir / "job.xdv").string()};
        return 0;
    });
    std::vector<fs::path> listed;
    qs::setXdvFileLister([&](const fs::path& xdv) {
        listed.push_back(xdv);
        // One font exists and `gone.ttf` does not, so a missing file must not make the archive
        // fail. The picture's path is relative to the print folder.
        return qs::XdvFiles{{font.string(), (s.tmp.path / "gone.ttf").string()}, {"pics/map.jpg"}};
    });
    const bool made = v.createArchive(s.tmp.path / "out.zip");
    // Both hooks hold references to this test's locals, so they are cleared before an assertion
    // can end the test.
    qs::setArchiveJobRunner(nullptr);
    qs::setXdvFileLister(nullptr);
    ASSERT_TRUE(made);
    // Comparing the whole list also proves that the XDV file is examined once and that `job.tex`
    // is not passed to the lister.
    EXPECT_EQ(listed, std::vector<fs::path>{printdir / "job.xdv"});
    qs::ZipArchive a(s.tmp.path / "out.zip");
    EXPECT_EQ(a.read("BSB/shared/quireset/A5 page border.pdf"),
              qs::testing::readFile(fs::path(QS_SOURCEDIR) / "data" / "A5 page border.pdf"));
    EXPECT_EQ(a.read("BSB/shared/quireset/my star.pdf"), "my star");
    EXPECT_FALSE(a.contains("BSB/shared/quireset/Verse number star.pdf"));
    EXPECT_FALSE(a.contains("BSB/shared/quireset/decoration.pdf")); // switched off
    EXPECT_EQ(a.read("BSB/local/quireset/Default/fonts/Used.ttf"), "font bytes");
    EXPECT_EQ(a.read("BSB/local/figures/map.jpg"), "a map");
    EXPECT_EQ(a.read("BSB/local/quireset/job.pdf"), "last print");
    EXPECT_TRUE(a.contains("BSB/local/quireset/Default/job.tex"));
    // The archived configuration finds its fonts in the archive only; the
    // view's own setting is as it was.
    qs::IniFile cfg;
    cfg.readString(a.read("BSB/shared/quireset/Default/quireset.cfg"));
    EXPECT_EQ(cfg.get("texpert", "usesysfonts"), "false");
    EXPECT_NE(v.get("c_usesysfonts"), Value(false));
}
