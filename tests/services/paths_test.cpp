/*
 * Checks how file locations are turned into stored text and back. Path expands ${...} variables
 * against a view's project and configuration, withvars puts the variables back in, and isSafeId
 * and printPath guard the names that become folders. viewWithProject supplies the one project that
 * the expected paths are built from.
 */
#include "services/files/paths.h"

#include "fakeview.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qs::Path;
using qs::testing::FakeView;

namespace {

FakeView viewWithProject()
{
    FakeView v;
    v.prj = std::make_unique<qs::ProjectInfo>(qs::ProjectInfo{"/data/projects/WSG", "WSG"});
    v.cfg = "Draft";
    return v;
}

} // namespace

TEST(Ids, OnlySingleFolderNames)
{
    for (const char* ok : {"Default", "WSG", "my config", "v2.1"})
        EXPECT_TRUE(qs::isSafeId(ok)) << ok;
    // Both kinds of slash, the drive colon and control characters are refused along with the empty
    // name and the two dot names.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "x\ny"})
        EXPECT_FALSE(qs::isSafeId(bad)) << bad;
    const qs::ProjectInfo prj{"/p/WSG", "WSG"};
    EXPECT_EQ(prj.printPath("Draft"), fs::path("/p/WSG/local/quireset/Draft"));
    EXPECT_EQ(prj.printPath(), fs::path("/p/WSG/local/quireset"));
    // The configuration name is checked before it is joined to the project folder.
    EXPECT_THROW(prj.printPath("../../etc"), std::invalid_argument);
}

TEST(Path, ExpandsVariables)
{
    const auto v = viewWithProject();
    EXPECT_EQ(Path("${prjdir}/shared/x.sty", &v), fs::path("/data/projects/WSG/shared/x.sty"));
    EXPECT_EQ(Path("${settingsdir}/a", &v), fs::path("/data/projects/WSG/a"));
    EXPECT_EQ(Path("${workingdir}", &v), fs::path("/data/projects/WSG/local/quireset/Draft"));
    EXPECT_EQ(Path("${pdfassets}/water.pdf", &v), qs::pycodedir() / "PDFassets" / "water.pdf");
    // Without a view nothing is expanded and the text stays as it is; with a view, an unknown
    // variable or one that needs a missing project throws.
    EXPECT_EQ(Path("${prjdir}/x", nullptr), fs::path("${prjdir}/x"));
    EXPECT_EQ(Path("/plain/file.pdf", &v), fs::path("/plain/file.pdf"));
    EXPECT_THROW(Path("${home}/x", &v), std::invalid_argument);
    FakeView none;
    EXPECT_THROW(Path("${prjdir}/x", &none), std::invalid_argument);
}

TEST(Path, WithvarsPicksShortestForm)
{
    const auto v = viewWithProject();
    // The first path could also start with ${prjdir}/local/quireset/Draft, but ${workingdir} is
    // shorter. The third climbs one folder out of the project; the last shares nothing but the
    // root and stays absolute.
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/data/projects/WSG/local/quireset/Draft/WSG_Draft.pdf", "${workingdir}/WSG_Draft.pdf"},
        {"/data/projects/WSG/shared/quireset/Draft/x.sty", "${prjdir}/shared/quireset/Draft/x.sty"},
        {"/data/projects/other/pic.jpg", "${prjdir}/../other/pic.jpg"},
        {"/elsewhere/f.pdf", "/elsewhere/f.pdf"},
    };
    for (const auto& c : cases) {
        const std::string stored = Path(fs::path(c.path)).withvars(v);
        EXPECT_EQ(stored, c.want) << c.path;
        // Normalising is needed for the climbing form, which expands to
        // /data/projects/WSG/../other/pic.jpg.
        EXPECT_EQ(Path(stored, &v).lexically_normal(), fs::path(c.path)) << stored;
    }
    // A relative path is first taken from the folder given as second argument.
    EXPECT_EQ(Path(fs::path("shared/y.sty")).withvars(v, fs::path("/data/projects/WSG")), "${prjdir}/shared/y.sty");
    FakeView none;
    EXPECT_EQ(Path(fs::path("/data/f.pdf")).withvars(none), "/data/f.pdf");
}

TEST(Saferelpath, RelativeOrUnchanged)
{
    EXPECT_EQ(qs::saferelpath("/a/b/c.txt", "/a"), "b/c.txt");
    EXPECT_EQ(qs::saferelpath("/a/b", "/a/c"), "../b");
    // Empty stays empty and does not become a relative path to the base.
    EXPECT_EQ(qs::saferelpath("", "/a"), "");
}
