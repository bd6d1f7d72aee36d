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
    v.styleEditor->setval("p", "BgImage", qs::StyleValue(bg));

    ASSERT_TRUE(v.createArchive(s.tmp.path / "out.zip"));
    qs::ZipArchive a(s.tmp.path / "out.zip");
    EXPECT_EQ(a.read("BSB/local/figures/ab01234.jpg"), "jonah picture");
    EXPECT_FALSE(a.contains("BSB/local/figures/ab05678.jpg"));
    EXPECT_TRUE(a.contains("BSB/shared/quireset/Default/BSB-Default.piclist"));
    EXPECT_TRUE(a.contains("BSB/Interlinear_en/Interlinear_en_JON.xml"));
    EXPECT_FALSE(a.contains("BSB/Interlinear_en/Interlinear_en_RUT.xml"));
    EXPECT_TRUE(a.contains("BSB/Lexicon.xml"));
    EXPECT_EQ(a.read("BSB/figures/paper.png"), "background");
    const std::string sty = a.read("BSB/shared/quireset/Default/quireset.sty");
    EXPECT_NE(sty.find("../../../figures/paper.png"), std::string::npos) << sty;
    EXPECT_EQ(sty.find(bg), std::string::npos) << sty;
    // The view's own style sheet still names the image where it is.
    EXPECT_EQ(qs::styleValueText(*v.styleEditor->getval("p", "BgImage")), bg);
}

TEST(ProjectArchive, ModuleBringsItsBooksAndIsNamedInTheArchive)
{
    ArchiveSample s;
    qs::ViewModel& v = *s.view;
    const fs::path plan = s.tmp.path / "plans" / "plan.sfm";
    s.tmp.write(plan, "\\id XXA\n\\ref RUT 1:1-3\n");
    v.set("r_book", Value("module"));
    v.setAttribute("moduleFile", {plan.string()});
    qs::setModuleBookRefs([&](qs::ViewModel&, const fs::path& f) {
        EXPECT_EQ(f, plan);
        return std::set<std::string>{"RUT"};
    });
    const bool made = v.createArchive(s.tmp.path / "out.zip");
    qs::setModuleBookRefs(nullptr);
    ASSERT_TRUE(made);
    qs::ZipArchive a(s.tmp.path / "out.zip");
    EXPECT_TRUE(a.contains("BSB/plan.sfm"));
    EXPECT_TRUE(a.contains("BSB/08RUTBSB.SFM"));
    EXPECT_FALSE(a.contains("BSB/32JONBSB.SFM"));
    qs::IniFile cfg;
    cfg.readString(a.read("BSB/shared/quireset/Default/quireset.cfg"));
    EXPECT_EQ(cfg.get("project", "modulefile"), "${prjdir}/plan.sfm");
    EXPECT_EQ(v.attribute("moduleFile"), std::vector<std::string>{plan.string()});
    EXPECT_EQ(v.getText("r_book"), "module");
}
