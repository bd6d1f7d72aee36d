// Settings that arrive from elsewhere: the files they name outside the
// project are held back while the configuration is marked received.
#include "core/arrival.h"
#include "core/project.h"
#include "core/view.h"
#include "services/files/paths.h"
#include "services/ini.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using qs::Value;

namespace {

const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";
const fs::path kMacros = fs::path(QS_SOURCEDIR) / "data" / "qsx2pdf";

struct Received {
    qs::testing::TempDir tmp;
    fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    qs::ProjectList tree;
    qs::IniFile user;
    std::unique_ptr<qs::ViewModel> v;
    Received()
    {
        tree.addTreedir(tmp.path);
        v = std::make_unique<qs::ViewModel>(&tree, &user, kMacros);
        EXPECT_TRUE(v->setPrjid("BSB", ""));
        qs::markReceived(v->configPath(), "their.zip");
    }
    std::vector<std::string> held() const { return qs::heldBackLines(qs::heldBackFiles(*v)); }
};

} // namespace

// Every way a value can name a file outside the project (absolute, a path
// variable that climbs out, a link in the project to a file outside, a
// relative name, which the print takes in its working folder) is held back
// with its setting and value; the project's files and the program's own are
// not. "~" and "$HOME" are no more than names: nothing expands them.
TEST(Arrival, FilesOutsideTheProjectAreHeldBack)
{
    Received r;
    const fs::path outside = r.tmp.write("private.pdf", "%PDF-1.4\n");
    r.tmp.write(r.prj / "shared/quireset/front.pdf", "%PDF-1.4\n");
    fs::create_directories(r.prj / "figures");
    fs::create_symlink(outside, r.prj / "figures/link.pdf");
    r.v->set("c_inclFrontMatter", Value(true));
    struct Case {
        std::string value;
        bool held;
    };
    const Case cases[] = {{outside.string(), true},
                          {"${prjdir}/../private.pdf", true},
                          {(r.prj / "figures/link.pdf").string(), true},
                          {"~/private.pdf", true},
                          {"$HOME/private.pdf", true},
                          {"${prjdir}/shared/quireset/front.pdf", false},
                          {(r.prj / "shared/quireset/../quireset/front.pdf").string(), false},
                          {(qs::pycodedir() / "decoration.pdf").string(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        r.v->setAttribute("FrontPDFs", {c.value});
        const auto named = qs::filesNamedForPrint(*r.v);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_NE(named[0].file, fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / "private.pdf");
        EXPECT_EQ(r.held(),
                  c.held ? std::vector<std::string>{"project/frontincludes = " + c.value} : std::vector<std::string>{});
    }
}

// A relative name is looked at from the print folder too, where the job's
// staging takes a decoration's or the watermark's: one that climbs out of
// the project from there is held back, wherever the program was started.
TEST(Arrival, RelativeNamesAreHeldBackAsThePrintReadsThem)
{
    Received r;
    r.tmp.write("private.pdf", "%PDF-1.4\n");
    const fs::path deep = r.prj / "local/quireset/Default/a/b";
    fs::create_directories(deep);
    struct Cwd {
        fs::path was = fs::current_path();
        ~Cwd() { fs::current_path(was); }
    } cwd;
    fs::current_path(deep);
    r.v->set("c_applyWatermark", Value(true));
    for (const std::string value : {"../../../../private.pdf", "../../../../BSB/../private.pdf"}) {
        r.v->setAttribute("watermarks", {value});
        EXPECT_EQ(r.held(), std::vector<std::string>{"paper/watermarkpdf = " + value}) << value;
    }
    r.v->setAttribute("watermarks", {"../../../shared/quireset/front.pdf"});
    EXPECT_TRUE(r.held().empty());
}

// Only what a print reads counts (a switch off reads nothing), style
// pictures count as much as settings, and nothing is held once the user
// has accepted the settings or chose the file here.
TEST(Arrival, HeldBackAreTheFilesAPrintReadsUntilAccepted)
{
    Received r;
    const std::string outside = r.tmp.write("private.png", "png").string();
    r.v->setAttribute("watermarks", {outside});
    r.v->set("c_applyWatermark", Value(false));
    EXPECT_TRUE(r.held().empty());
    r.v->set("c_applyWatermark", Value(true));
    ASSERT_TRUE(r.v->styleEditor);
    r.v->styleEditor->setval("esb", "FgImage", qs::StyleValue(outside));
    EXPECT_EQ(r.held(),
              (std::vector<std::string>{"paper/watermarkpdf = " + outside, "style esb \\FgImage = " + outside}));

    r.v->set("r_book", Value("module"));
    r.v->setAttribute("moduleFile", {outside});
    EXPECT_EQ(r.held().size(), 3u);
    r.v->chosenHere.insert("moduleFile"); // -M on the command line
    EXPECT_EQ(r.held().size(), 2u);

    // A font named by its file, which XeTeX opens wherever it lies: in the
    // settings or in a style.
    const std::string font = r.tmp.write("private.ttf", "font").string();
    r.v->set("bl_fontB", Value("[" + font + "]|Regular|false"));
    r.v->styleEditor->setval("nd", "FontName", qs::StyleValue("[" + font + "]"));
    r.v->styleEditor->setval("qt", "FontName", qs::StyleValue("[" + (r.prj / "own.ttf").string() + "]"));
    const auto held = r.held();
    EXPECT_NE(std::find(held.begin(), held.end(), "document/fontbold = [" + font + "]|Regular|false"), held.end());
    EXPECT_NE(std::find(held.begin(), held.end(), "style nd \\FontName = [" + font + "]"), held.end());
    EXPECT_EQ(held.size(), 4u);

    qs::clearReceived(r.v->configPath());
    EXPECT_TRUE(r.held().empty());
}

// A font a style sheet names by its file is held back as the sheet names
// it, though the style editor shows a font file that is there by its family.
TEST(Arrival, FontFilesTheStyleSheetNamesAreHeldBack)
{
    qs::testing::TempDir tmp;
    const fs::path prj = tmp.copyIn(kSampleTree / "BSB", "BSB");
    const fs::path font = tmp.path / "private.ttf";
    fs::copy_file(fs::path(QS_SOURCEDIR) / "tests/fuzz/corpus/ttfont/plain.ttf", font);
    std::ofstream(prj / "shared/quireset/Default/quireset.sty", std::ios::app)
        << "\n\\Marker p\n\\FontName [" << font.string() << "]\n";
    qs::ProjectList tree;
    qs::IniFile user;
    tree.addTreedir(tmp.path);
    qs::ViewModel v(&tree, &user, kMacros);
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    EXPECT_TRUE(qs::heldBackFiles(v).empty());
    qs::markReceived(v.configPath(), "their.zip");
    EXPECT_EQ(qs::heldBackLines(qs::heldBackFiles(v)),
              std::vector<std::string>{"style p \\FontName = [" + font.string() + "]"});
}
