/*
 * Keeps the tree folders in the order they were added and turns project and configuration ids into
 * folders below them.
 */
#include "core/projecttree.h"

#include "services/ini.h"
#include "services/viewapi.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

void ProjectTreeApi::addToConfig(IniFile& userconfig) const
{
    // Dropping the section first clears old numbers: after three folders shrink to two, key "3"
    // would otherwise remain.
    userconfig.removeSection("projectdirs");
    userconfig.addSection("projectdirs");
    int n = 0;
    for (const auto& d : treedirs())
        userconfig.set("projectdirs", std::to_string(++n), d.generic_string());
}

bool FolderProjectTree::addTreedir(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return false;
    // The normalised absolute form makes "x/../y" and "y" equal for the duplicate check; links are
    // not resolved.
    const fs::path abs = fs::absolute(dir).lexically_normal();
    if (std::find(dirs_.begin(), dirs_.end(), abs) != dirs_.end())
        return false;
    dirs_.push_back(abs);
    return true;
}

std::optional<ProjectRef> FolderProjectTree::findProject(std::string_view prjid) const
{
    // Checked before joining, because an absolute id would replace the tree folder in d / prjid.
    if (!isSafeId(std::string(prjid)))
        return std::nullopt;
    for (const auto& d : dirs_) {
        std::error_code ec;
        const fs::path p = d / prjid;
        if (fs::is_directory(p, ec))
            return ProjectRef{std::string(prjid), "", p};
    }
    return std::nullopt;
}

fs::path FolderProjectTree::configPath(const ProjectRef& prj, std::string_view cfgid) const
{
    if (!isSafeId(std::string(cfgid)))
        return {};
    // The shared folder wins when both exist.
    for (const char* sub : {"shared/quireset", "local/quireset"}) {
        std::error_code ec;
        const fs::path p = prj.path / sub / cfgid;
        if (fs::is_directory(p, ec))
            return p;
    }
    return {};
}

} // namespace qs
