// The job's pictures, front matter, introductions and picture credits over
// a copy of the sample project.
#include "core/project.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "services/ini.h"
#include "services/pictures/picimage.h"
#include "services/pictures/piclist.h"
#include "support/tempdir.h"
#include "typeset/jobpictures.h"
#include "typeset/texmodel.h"
#include "typeset/xrefs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using qs::Value;

namespace {

struct Job {
    qs::testing::TempDir tmp;
    qs::ProjectList tree;
    qs::IniFile user;
    std::ostringstream out;
    fs::path prj, cfg, printdir;
    std::unique_ptr<qs::ViewModel> view;
    std::unique_ptr<qs::TexModel> model;
    std::vector<std::string> faults;

    Job()
    {
        prj = tmp.copyIn(fs::path(QS_DATADIR) / "sample" / "BSB", "BSB");
        cfg = prj / "shared/quireset/Default";
        tree.addTreedir(tmp.path);
        view = std::make_unique<qs::ViewModel>(&tree, &user, fs::path(QS_DATADIR) / "qsx2pdf");
        view->out = &out;
        EXPECT_TRUE(view->setPrjid("BSB", ""));
        view->setConfigId("Default");
        printdir = prj / "local/quireset/Default";
        fs::create_directories(printdir);
    }
    qs::TexModel& tex()
    {
        if (!model) {
            qs::TexSetup setup;
            setup.prjid = "BSB";
            setup.cfgid = "Default";
            setup.prjdir = prj;
            setup.shareddir = prj / "shared/quireset";
            setup.cfgdir = cfg;
            setup.printdir = printdir;
            setup.macrosdir = fs::path(QS_DATADIR) / "qsx2pdf";
            setup.datadir = QS_DATADIR;
            setup.now = 1700000000;
            model = std::make_unique<qs::TexModel>(*view, setup);
        }
        return *model;
    }
    qs::JobPictures pictures(const std::string& format = "Screen")
    {
        return qs::JobPictures(*view, tex(), printdir, format,
                               [this](const std::string& t, const std::string& w) { faults.push_back(t + " | " + w); });
    }
};

} // namespace

TEST(JobPictures, UsablePageRatiosAndAPageWithoutRoom)
{
    Job j;
    auto& m = j.tex();
    const auto r = qs::usablePageRatios(m);
    ASSERT_TRUE(r);
    EXPECT_GT(r->first, r->second);    // a spanning picture may be wider
    m["paper/height"] = Value("20mm"); // less than the margins and the 22 mm kept
    std::string why;
    EXPECT_FALSE(qs::usablePageRatios(m, &why));
    EXPECT_NE(why.find("no room for pictures"), std::string::npos);
}

// A cut-out's lines before the picture that no column of 38 lines can give
// beside a picture, or fewer than none; other codes and numbers stand.
TEST(JobPictures, CutOutLinesAColumnCannotGive)
{
    for (const auto& [code, refused] : std::initializer_list<std::pair<const char*, bool>>{{"cr99", true},
                                                                                           {"hl36", true},
                                                                                           {"cl35", false},
                                                                                           {"cr12", false},
                                                                                           {"cr1.5", false},
                                                                                           {"cr-3", true},
                                                                                           {"cr", false},
                                                                                           {"p99", false},
                                                                                           {"t3", false},
                                                                                           {"hc9", false},
                                                                                           {"tl", false}})
        EXPECT_EQ(qs::cutOutLinesProblem(code, 38.7).has_value(), refused) << code;
    EXPECT_EQ(*qs::cutOutLinesProblem("cr99", 38.7),
              "asks for 99 lines of the paragraph before the picture, more than a column leaves beside it (35 of 38); "
              "it is set beside the paragraph's first lines");
    // a column of five lines leaves two
    EXPECT_TRUE(qs::cutOutLinesProblem("cr3", 5).has_value());
    EXPECT_FALSE(qs::cutOutLinesProblem("cr2", 5).has_value());
}

// The pictures of the list that a print left out, each with where it was
// read and why: its file not found, an anchor that is no verse of its book,
// or more pictures of one file than were placed.
TEST(JobPictures, PicturesNotPrintedAreNamedWithTheirLines)
{
    EXPECT_EQ(qs::versesOfBook("\\id JON\n\\c 1\n\\p \\v 1 a \\v 2-3 b\n\\c 2\n\\v 1a c\\v 4\n"),
              (std::set<std::string>{"1.1", "1.2-3", "2.1a", "2.4"}));
    const std::map<std::string, std::set<std::string>> verses{{"JON", {"1.1", "1.17", "2.1", "2.2"}}};
    const std::vector<qs::ListedPicture> listed = {
        {"L.piclist:1", "JON 1.17", "a.jpg", "a.jpg", "t"},  // placed
        {"L.piclist:2", "JON 99.99", "b.png", "b.jpg", "t"}, // no such verse
        {"L.piclist:3", "JON 1.x", "c.jpg", "c.jpg", "t"},   // no verse at all
        {"L.piclist:4", "JON 2.1", "d.jpg", "", "t"},        // not found
        {"L.piclist:5", "JON 2.1", "e.jpg", "e.jpg", "cr"},  // placed
        {"L.piclist:6", "JON 2.2", "e.jpg", "e.jpg", "cr"},  // the second of its file: not placed
        {"", "FRT p001", "f.jpg", "f.jpg", "p"},             // placed (no verses to check)
        {"L.piclist:8", "RUT 9.9", "g.jpg", "g.jpg", ""},    // a book not checked, not placed
    };
    const std::string picpages = "\\figonpage{1}{1}{a.jpg}{col}{None}{1:17}\n"
                                 "\\figonpage{2}{2}{e.jpg}{col}{None}{}\n\\figonpage{3}{3}{f.jpg}{span}{None}{}\n";
    EXPECT_EQ(qs::picturesNotPrinted(listed, picpages, verses),
              (std::vector<std::string>{
                  "L.piclist:2: JON 99.99 (b.png): the book has no verse 99:99; the picture is not printed",
                  "L.piclist:3: JON 1.x (c.jpg): '1.x' is no verse of the book; the picture is not printed",
                  "L.piclist:4: JON 2.1 (d.jpg): its file was not found; the picture is not printed",
                  "L.piclist:6: JON 2.2 (e.jpg): it could not be placed (its position code is cr); the picture is not "
                  "printed",
                  "L.piclist:8: RUT 9.9 (g.jpg): it could not be placed (its position code is t); the picture is not "
                  "printed"}));
    // A book printed in part (chapters, a slice): anchors outside the part
    // printed are neither printed nor told; the other faults still are.
    EXPECT_EQ(qs::picturesNotPrinted(listed, picpages, verses, {"JON"}),
              (std::vector<std::string>{
                  "L.piclist:4: JON 2.1 (d.jpg): its file was not found; the picture is not printed",
                  "L.piclist:6: JON 2.2 (e.jpg): it could not be placed (its position code is cr); the picture is not "
                  "printed",
                  "L.piclist:8: RUT 9.9 (g.jpg): it could not be placed (its position code is t); the picture is not "
                  "printed"}));
}

TEST(JobPictures, CopiesConversionsAndFaults)
{
    Job j;
    auto pics = j.pictures();
    fs::create_directories(pics.tmpPics());
    fs::create_directories(j.tmp.path / "src");
    auto picture = [&](const std::string& name, int w, int h, qs::PicImage::Mode mode) {
        qs::PicImage img;
        img.width = w, img.height = h, img.mode = mode;
        img.px.assign(std::size_t(w) * h * img.channels(), 120);
        const fs::path p = j.tmp.path / "src" / name;
        qs::saveJpeg(img, p);
        return p;
    };
    // A JPEG that fits its space is copied byte for byte.
    const fs::path wide = picture("wide.jpg", 100, 50, qs::PicImage::Mode::RGB);
    EXPECT_EQ(pics.carefulCopy(0.6, wide, "wide.jpg", false), "wide.jpg");
    EXPECT_EQ(inkstave::readTextFile(pics.tmpPics() / "wide.jpg"), inkstave::readTextFile(wide));
    // A narrow one is padded to 0.6 of its height.
    const fs::path narrow = picture("narrow.jpg", 40, 100, qs::PicImage::Mode::RGB);
    EXPECT_EQ(pics.carefulCopy(0.6, narrow, "narrow.jpg", false), "narrow.jpg");
    EXPECT_EQ(qs::pictureSize(pics.tmpPics() / "narrow.jpg"), (std::pair<int, int>{60, 100}));
    // PNG and TIFF always become JPEG (here written as a JPEG named .png).
    const fs::path png = picture("p.png", 30, 30, qs::PicImage::Mode::RGB);
    EXPECT_EQ(pics.carefulCopy(std::nullopt, png, "p.png", false), "p.jpg");
    EXPECT_TRUE(fs::exists(pics.tmpPics() / "p.jpg"));
    EXPECT_TRUE(j.faults.empty());

    // A picture whose size cannot be read, and a copy that fails: reported
    // with the picture named, and the picture is not copied.
    const fs::path bad = j.tmp.write("src/bad.jpg", "no picture here");
    EXPECT_EQ(pics.carefulCopy(0.6, bad, "bad.jpg", false), std::nullopt);
    fs::create_directories(pics.tmpPics() / "blocked.jpg");
    EXPECT_EQ(pics.carefulCopy(std::nullopt, wide, "blocked.jpg", false), std::nullopt);
    ASSERT_EQ(j.faults.size(), 2u);
    EXPECT_NE(j.faults[0].find("Failed to get size of (image) file: " + bad.string()), std::string::npos);
    EXPECT_NE(j.faults[1].find("Unable to copy " + wide.string()), std::string::npos);

    // CMYK output writes CMYK JPEG with black generated.
    auto cmyk = j.pictures("CMYK");
    EXPECT_TRUE(cmyk.cmykOutput());
    EXPECT_EQ(cmyk.carefulCopy(std::nullopt, png, "c.png", false), "c.jpg");
    const std::string head = inkstave::readTextFile(pics.tmpPics() / "c.jpg");
    EXPECT_NE(head.find("Adobe"), std::string::npos); // the CMYK marker
}

TEST(FrontMatter, TemplateExpandedWithPeripheralsBlankLinesAndImages)
{
    Job j;
    j.tmp.write(j.prj / "A0FRTBSB.SFM", "\\id FRT\n\\periph Foreword|id=\"fw\"\n\\p Some words.   \n"
                                        "\\periph Publication Data\n\\p Printed.\n\\periph PRÉFACE\n\\p Mots.\n");
    j.tmp.write(j.prj / "A7INTBSB.SFM", "\\id INT\n\\periph Table of Contents\n\\p Contents\n"
                                        "\\periph Gospels Introduction|id=\"myid\"\n\\p Good news\n");
    j.tmp.write(j.cfg / "FRTlocal.sfm", "\\id FRT\n\\rem a note\n\\zgetperiph|fw\\*\n\\zgetperiph|pubdata\\*\n"
                                        "\\zgetperiph|maps\\*\n\\zbl|3\\*\n"
                                        "\\zccimg logo|size=\"span\"\\*\n\\fig A|src=\"C:\\pics\\a.jpg\"\\fig*\n"
                                        "\\zgetperiph|préface\\*\n"); // (a title in lower case beyond ASCII too)
    auto& m = j.tex();
    m.createFrontMatter(j.printdir / "job_FRT.SFM");
    EXPECT_EQ(m.text("project/frontfile"), "job_FRT.SFM");
    const std::string images = (fs::path(QS_DATADIR) / "images").generic_string();
    EXPECT_EQ(inkstave::readTextFile(j.printdir / "job_FRT.SFM"),
              "\\id FRT\n\\periph Foreword|id=\"fw\"\n\\p Some words.\n"
              "\\periph Publication Data\n\\p Printed.\n"
              "\\rem zgetperiph|maps\\*\n\\b\n\\b\n\\b\n"
              "\\fig |src=\"" +
                  images +
                  "/logo.jpg\" copy=\"None\" size=\"span\"\\fig*\n\\fig A|src=\"C:/pics/a.jpg\"\\fig*\n"
                  "\\periph PRÉFACE\n\\p Mots.");
    // The introductions get ids where their titles are known.
    EXPECT_EQ(m.addInt(j.printdir / "job_INT.SFM"), j.printdir / "job_INT.SFM");
    EXPECT_EQ(m.text("project/intfile"), "\\qsxfile{job_INT.SFM}");
    const std::string intro = inkstave::readTextFile(j.printdir / "job_INT.SFM");
    EXPECT_NE(intro.find("\\periph Table of Contents|id=\"contents\"\n"), std::string::npos);
    EXPECT_NE(intro.find("|id=\"myid\"\n"), std::string::npos);
}

TEST(PictureCredits, ByCollectionWithTheMostCreditedOneLast)
{
    Job j;
    auto& m = j.tex();
    m["jobname"] = Value("job");
    j.tmp.write(j.cfg / "FRTlocal.sfm", "\\id FRT\n\\pc \\zimagecopyrights\n\\pb \\zimagecopyrightsfr\n");
    m["project/iffrontmatter"] = Value("");
    m.analyzeImageCopyrights();
    EXPECT_EQ(m.imageCopyrightLangs, (std::map<std::string, std::string>{{"en", "pc"}, {"fr", "pb"}}));
    // No .picpages yet: nothing.
    EXPECT_EQ(m.generateImageCopyrightText(), "");
    j.tmp.write(j.printdir / "job.picpages", "\\figonpage{3}{1}{tmpPics/ab00001.jpg}{col}{ab}{1:1}\n"
                                             "\\figonpage{5}{2}{tmpPics/ab00002.jpg}{col}{ab}{1:2}\n"
                                             "\\figonpage{9}{3}{tmpPics/AB00003.jpg}{col}{ab}{1:3}\n"
                                             "\\figonpage{7}{4}{tmpPics/co00004.jpg}{col}{cn}{2:1}\n"
                                             "\\figonpage{8}{5}{tmpPics/mine.jpg}{col}{None}{2:2}\n");
    const std::string t = m.generateImageCopyrightText();
    EXPECT_EQ(t, "\\def\\zimagecopyrightsen{%\n"
                 "\\pc The illustration on page 7 is \u00a9\u00a0Cedar\u00a0North\u00a0Illustrations\n"
                 "\\pc All other illustrations are \u00a9\u00a0Amber\u00a0Brook\u00a0Studio.\n"
                 "}\n"
                 "\\def\\zimagecopyrightsfr{%\n"
                 "\\pb L’illustration de la page 7 est \u00a9\u00a0Cedar\u00a0North\u00a0Illustrations\n"
                 "\\pb Toutes les autres illustrations sont \u00a9\u00a0Amber\u00a0Brook\u00a0Studio.\n"
                 "}\n"
                 "\\let\\zimagecopyrights=\\zimagecopyrightsen\n");
    EXPECT_EQ(j.view->artpgs["ab"]["ab"].size(), 3u);
}

// The credits stand in the order of their pages, whatever the order of the
// collections' names: the record of a page's pictures may come in any order
// (11 before 6 here), and two collections on one page go by their names.
TEST(PictureCredits, InTheOrderOfTheirPages)
{
    Job j;
    auto& m = j.tex();
    m["jobname"] = Value("job");
    j.tmp.write(j.printdir / "job.picpages", "\\figonpage{3}{1}{ab00001.jpg}{span}{ab}{1:1}\n"
                                             "\\figonpage{4}{2}{cn00002.jpg}{col}{cn}{1:16}\n"
                                             "\\figonpage{7}{5}{hk00004.jpg}{col}{hk}{3:5}\n"
                                             "\\figonpage{11}{7}{mh00006.jpg}{col}{mh}{2:1}\n"
                                             "\\figonpage{11}{6}{lb00005.jpg}{span}{lb}{1:17}\n"
                                             "\\figonpage{6}{4}{wa00007.jpg}{col}{wa}{2:17}\n"
                                             "\\figonpage{14}{8}{hk00004.jpg}{page}{hk}{4:6}\n"
                                             "\\figonpage{12}{9}{mine.jpg}{col}{}{3:1}\n"
                                             "\\figonpage{9}{10}{mine2.jpg}{col}{}{3:2}\n");
    const std::string t = m.generateImageCopyrightText();
    std::vector<std::string> pages;
    for (const auto& l : inkstave::Regex(R"(on page (\d+))").findAll(t))
        pages.push_back(std::string(l.group(1)));
    EXPECT_EQ(pages, (std::vector<std::string>{"3", "4", "6", "11", "11"})) << t;
    EXPECT_LT(t.find("Lantern"), t.find("Meadow")) << t;
    // the pages of the pictures without a credit, in order, after the
    // collection with the most pages
    EXPECT_NE(t.find("(except those on pages 9 and 12)"), std::string::npos) << t;
}

// A picture without a credit is no picture of the main artist, so the main
// artist's line says "all other"; the standard cross-reference list in use
// is credited after the pictures.
TEST(PictureCredits, UncreditedPicturesAndTheCrossReferenceList)
{
    Job j;
    auto& m = j.tex();
    m["jobname"] = Value("job");
    m["notes/ifxrexternalist"] = Value("%"); // the list is on
    m["notes/xrlistsource"] = Value("standard");
    j.tmp.write(j.printdir / "job.picpages", "\\figonpage{3}{1}{tmpPics/ab00001.jpg}{col}{ab}{1:1}\n"
                                             "\\figonpage{5}{2}{tmpPics/ab00002.jpg}{col}{ab}{1:2}\n"
                                             "\\figonpage{11}{3}{tmpPics/xyz00003.jpg}{col}{xyz}{2:1}\n");
    const std::string t = m.generateImageCopyrightText();
    EXPECT_NE(t.find("\\message{Warning: No copyright statement found for: xyz on pages 11}\n"
                     "\\pc All other illustrations are \u00a9\u00a0Amber\u00a0Brook\u00a0Studio.\n"
                     "\\pc Cross references from the Quireset standard list.\n}"),
              std::string::npos)
        << t; // Any other list: its own credit, as it stands.
    m["notes/xrlistsource"] = Value("custom");
    qs::Xrefs::Options o;
    o.customFile = j.tmp.write("mine.xrf", "Copyright = Some Public Body \n{MRK.1:2} {MAL.3:1}\n");
    m.xrefs = std::make_shared<qs::Xrefs>(o);
    ASSERT_TRUE(m.xrefs->reader());
    const std::string own = m.generateImageCopyrightText();
    EXPECT_NE(own.find("Studio.\nSome Public Body\n}"), std::string::npos) << own;
}
