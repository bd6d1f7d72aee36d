// The project list's rows for project folders whose settings do not read.
#include "mainwindow/projects/projectrules.h"

#include <gtest/gtest.h>

using namespace qs;

// Turns each unreadable folder into a list row whose id is the last part of its path, then uses
// the row's guid as the key that leads back to the text "path: reason".
TEST(ProjectRules, FoldersThatDoNotReadAreListedWithTheirReason)
{
    const std::vector<ProjectProblem> problems = {{"/t/X1", "Settings.xml:3:1: no element found"},
                                                  {"/t/Y2.old", "no right to read"}};
    const auto rows = window::unreadableRows(problems);
    // Must stop the test on a wrong count, since both rows are indexed below.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].prjid, "X1");
    EXPECT_EQ(rows[1].prjid, "Y2.old");
    EXPECT_EQ(rows[0].colour, "#808080");
    EXPECT_EQ(window::unreadableReason(problems, rows[0].guid), "/t/X1: Settings.xml:3:1: no element found");
    EXPECT_EQ(window::unreadableReason(problems, rows[1].guid), "/t/Y2.old: no right to read");
    // A guid that belongs to none of the problems gives no reason.
    EXPECT_EQ(window::unreadableReason(problems, "{12345}"), std::nullopt);
    EXPECT_EQ(window::unreadableReason(problems, window::kImportGuid), std::nullopt);
}
