/*
 * Finds the checked-out revision by reading the git folder's own files, without running git.
 * get_gitver settles on the folder, takes the branch's ref from HEAD, then looks for that ref as a
 * file of its own and after that in "packed-refs". When a step finds nothing to go on, the
 * caller's version comes back unchanged.
 */
#include "services/gitver.h"

#include "inkstave/text.h"
#include "services/base/datadir.h"

#include <fstream>

namespace qs {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> firstLine(const fs::path& p)
{
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return std::string(inkstave::trim(line));
}

} // namespace

std::optional<std::string> get_gitver(const std::optional<fs::path>& gitdirArg,
                                      const std::optional<std::string>& version)
{
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    fs::path gitdir = gitdirArg ? *gitdirArg : (dataDir() / ".." / ".git").lexically_normal();
    if (!fs::exists(gitdir, ec))
        return version;
    // A worktree's ".git" is a file naming its git folder.
    if (fs::is_regular_file(gitdir, ec)) {
        const auto line = firstLine(gitdir);
        if (!line || !inkstave::startsWith(*line, "gitdir:"))
            return version;
        fs::path target = std::string(inkstave::trim(line->substr(7)));
        gitdir = target.is_absolute() ? target : gitdir.parent_path() / target;
    }
    // A worktree has its own HEAD, but its branches live in the shared folder that "commondir"
    // names, so both are searched.
    std::vector<fs::path> refRoots = {gitdir};
    if (auto common = firstLine(gitdir / "commondir")) {
        const fs::path c = *common;
        refRoots.push_back(c.is_absolute() ? c : gitdir / c);
    }

    const auto head = firstLine(gitdir / "HEAD");
    if (!head)
        return version;
    const auto colon = head->find(':');
    if (colon == std::string::npos)
        return version;
    const std::string ref(inkstave::trim(std::string_view(*head).substr(colon + 1)));

    // The ref's own file goes first: git can leave an outdated entry in "packed-refs" when a
    // branch moves.
    for (const auto& root : refRoots) {
        fs::path refFile = root;
        for (const auto& part : inkstave::split(ref, "/"))
            refFile /= part;
        if (auto rev = firstLine(refFile)) {
            const std::string r = rev->substr(0, 8);
            return version ? *version + "-g" + r : r;
        }
    }
    for (const auto& root : refRoots) {
        std::ifstream in(root / "packed-refs");
        std::string line;
        while (std::getline(in, line)) {
            if (inkstave::startsWith(line, "#"))
                continue;
            // An entry reads "hash ref"; a "^hash" line has one field and is passed over.
            const auto fields = inkstave::splitWs(line);
            if (fields.size() >= 2 && fields[1] == ref)
                return fields[0].substr(0, 8);
        }
    }
    return version;
}

} // namespace qs
