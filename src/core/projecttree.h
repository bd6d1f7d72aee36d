// What start-up and the view model need of the project tree and of a
// project's settings. The project tree reader (ProjectList) and the project
// settings reader (VersantoSettings) implement these through small adapters;
// FolderProjectTree is the plain stand-in used until then and by tests: a
// project is a folder directly inside a tree directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class IniFile;

struct ProjectRef {
    std::string prjid;
    std::string guid;
    std::filesystem::path path; // absolute project folder
};

class ProjectTreeApi {
public:
    virtual ~ProjectTreeApi() = default;
    // Adds a tree directory; false when listed already or missing.
    virtual bool addTreedir(const std::filesystem::path& dir) = 0;
    // The tree directories in the order added.
    virtual std::vector<std::filesystem::path> treedirs() const = 0;
    // The project folder of that name directly inside a tree directory
    // (taken in order); nothing for an unknown or unsafe id.
    virtual std::optional<ProjectRef> findProject(std::string_view prjid) const = 0;
    // The settings folder of a configuration of the project, or an empty
    // path when the project has none of that name.
    virtual std::filesystem::path configPath(const ProjectRef& prj, std::string_view cfgid) const = 0;
    // Replaces the section "projectdirs" of the per-user configuration with
    // the tree directories under the keys "1", "2", ...
    void addToConfig(IniFile& userconfig) const;
};

class FolderProjectTree : public ProjectTreeApi {
public:
    bool addTreedir(const std::filesystem::path& dir) override;
    std::vector<std::filesystem::path> treedirs() const override { return dirs_; }
    std::optional<ProjectRef> findProject(std::string_view prjid) const override;
    // "shared/quireset/<cfgid>", else "local/quireset/<cfgid>", when it is a
    // folder.
    std::filesystem::path configPath(const ProjectRef& prj, std::string_view cfgid) const override;

private:
    std::vector<std::filesystem::path> dirs_;
};

// A project's settings as the editing application stores them.
class ProjectSettingsApi {
public:
    virtual ~ProjectSettingsApi() = default;
    // A setting ("Encoding", "FullName", "dir" ...), or nothing.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // The file name of a book in the project folder by the project's naming
    // pattern, or nothing.
    virtual std::optional<std::string> bookFilename(std::string_view bk) const = 0;
};

} // namespace qs
