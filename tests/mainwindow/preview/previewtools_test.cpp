// Where the preview finds its reference manuals: the data folder first, then
// the build's generated data; the last place looked at names a missing one.
#include "mainwindow/preview/previewlogic.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using qs::preview::findManual;

TEST(PreviewManuals, DataFolderThenGeneratedData)
{
    qs::testing::TempDir tmp;
    const fs::path data = tmp.path / "share", gen = tmp.path / "build" / "data";
    const fs::path rel = fs::path("PDFassets") / "reference" / "QuiresetTechRef.pdf";
    auto put = [](const fs::path& f) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "%PDF-1.5\n";
    };

    auto m = findManual(data, gen, "QuiresetTechRef.pdf");
    EXPECT_FALSE(m.found);
    EXPECT_EQ(m.fallback, gen / rel) << "the warning names the last place";

    put(gen / rel);
    m = findManual(data, gen, "QuiresetTechRef.pdf");
    ASSERT_TRUE(m.found);
    EXPECT_EQ(*m.found, gen / rel);

    put(data / rel);
    EXPECT_EQ(*findManual(data, gen, "QuiresetTechRef.pdf").found, data / rel) << "an installed copy wins";
    EXPECT_FALSE(findManual(data, gen, "OrnamentsCatalogue.pdf").found);
    // A folder of the name is no manual.
    fs::create_directories(data / "PDFassets" / "reference" / "OrnamentsCatalogue.pdf");
    EXPECT_FALSE(findManual(data, fs::path(), "OrnamentsCatalogue.pdf").found);
}
