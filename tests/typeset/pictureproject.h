// A copy of the sample project for the print tests with pictures: seven
// pictures drawn by qs_samplepics into its "figures", pictures and front
// matter switched on, front matter that sets a title page, the picture
// credits and the table of contents, and the picture list given.
#pragma once

#include "inkstave/regex.h"
#include "inkstave/utils.h"
#include "services/files/runner.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qs::testing {

inline void makePictureProject(const TempDir& tmp, const std::filesystem::path& prj, const std::string& piclist)
{
    namespace fs = std::filesystem;
    fs::create_directories(prj.parent_path());
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    const fs::path cfg = prj / "shared/quireset/Default";
    fs::create_directories(prj / "figures");
    const auto drawn = qs::call({QS_SAMPLEPICS, (prj / "figures").string(), "7", "600", "420"});
    EXPECT_EQ(drawn.status, 0) << drawn.output;
    std::string c = inkstave::readTextFile(cfg / "quireset.cfg");
    c = inkstave::Regex(R"(\[project\]\n)").sub("[project]\niffrontmatter = True\n", c);
    c = inkstave::Regex(R"(\[document\]\n)").sub("[document]\nifinclfigs = True\n", c);
    tmp.write(cfg / "quireset.cfg", c);
    tmp.write(prj / "A0FRTBSB.SFM", "\\id FRT Front matter\n\\periph Title Page|id=\"title\"\n"
                                    "\\mt1 The Sample Scriptures\n"
                                    "\\periph Publication Data|id=\"pubdata\"\n\\pc Printed by the test.\n");
    tmp.write(cfg / "FRTlocal.sfm", "\\id FRT\n\\zgetperiph|title\\*\n\\zbl|2\\*\n\\zgetperiph|pubdata\\*\n"
                                    "\\pc \\zimagecopyrights\n\\mt2 Contents\n\\ztoc|main\\*\n");
    tmp.write(cfg / "BSB-Default.piclist", piclist);
}

} // namespace qs::testing
