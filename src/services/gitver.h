// The program's version text with the source revision it was built from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qs {

// version + "-g" + the first 8 characters of the revision that HEAD of the
// git folder names (the revision alone without a version); the bare 8
// characters when the branch is found only in "packed-refs"; version when
// there is no git folder or the revision cannot be found. Without gitdir,
// the ".git" beside the data folder: the clone the program runs from (an
// installed copy has none; a worktree's ".git" file is followed).
std::optional<std::string> get_gitver(const std::optional<std::filesystem::path>& gitdir = std::nullopt,
                                      const std::optional<std::string>& version = std::nullopt);

} // namespace qs
