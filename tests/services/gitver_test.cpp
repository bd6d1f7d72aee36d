/*
 * Builds a small .git folder in a temporary directory and checks the version text made from it,
 * rewriting HEAD before the steps so that one form of ref after another is looked up. The steps
 * share the folder, so later ones still find the loose ref and the packed-refs file written
 * earlier.
 */
#include "services/gitver.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(Gitver, LooseAndPackedRefs)
{
    const fs::path g = qs::testing::freshTempDir() / ".git";
    fs::remove_all(g.parent_path());
    fs::create_directories(g / "refs/heads");
    std::ofstream(g / "HEAD") << "ref: refs/heads/main\n";
    std::ofstream(g / "refs/heads/main") << "0123456789abcdef0123\n";
    EXPECT_EQ(qs::get_gitver(g, "3.0"), "3.0-g01234567");
    EXPECT_EQ(qs::get_gitver(g), "01234567");

    std::ofstream(g / "HEAD") << "ref: refs/heads/packed\n";
    std::ofstream(g / "packed-refs") << "# pack-refs with: peeled\nfedcba9876543210 refs/heads/other\n"
                                        "^1111111111\naaaabbbbccccdddd refs/heads/packed\n";
    // A ref found in packed-refs gives the first eight characters of its hash with no "3.0-g" in
    // front, unlike the loose ref above.
    EXPECT_EQ(qs::get_gitver(g, "3.0"), "aaaabbbb");

    std::ofstream(g / "HEAD") << "ref: refs/heads/gone\n";
    EXPECT_EQ(qs::get_gitver(g, "3.0"), "3.0");
    // A bare hash in HEAD names no ref, so only the version comes back.
    std::ofstream(g / "HEAD") << "0123456789abcdef\n";
    EXPECT_EQ(qs::get_gitver(g, "3.0"), "3.0");
    EXPECT_EQ(qs::get_gitver(g.parent_path() / "nothing", "3.0"), "3.0");

    // A worktree's .git file leads to its git folder and the common refs.
    const fs::path wt = g.parent_path() / "wt";
    fs::create_directories(wt);
    fs::create_directories(g / "worktrees/wt");
    std::ofstream(wt / ".git") << "gitdir: " << (g / "worktrees/wt").string() << "\n";
    std::ofstream(g / "worktrees/wt/HEAD") << "ref: refs/heads/main\n";
    // The path is relative to the worktree's own git folder: .git/worktrees/wt/../.. is .git,
    // where refs/heads/main lies.
    std::ofstream(g / "worktrees/wt/commondir") << "../..\n";
    EXPECT_EQ(qs::get_gitver(wt / ".git", "3.0"), "3.0-g01234567");
    fs::remove_all(g.parent_path());
}
