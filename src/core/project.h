// The editing application's projects and the program's configurations inside
// them. A ProjectList holds the project-tree directories (folders whose
// subfolders are projects) and every project found in them, keyed by guid; a
// Project is one project folder with its configurations and answers where a
// configuration's settings live (srcPath) and where its print job writes
// (printPath).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

struct ProjectDir {
    std::string prjid;
    std::string guid;
    std::filesystem::path path;
};

struct ConfigDir {
    std::string cfgid;
    std::filesystem::path path;
    bool null() const { return cfgid.empty() && path.empty(); }
};

// The record given for a configuration that the project does not hold.
inline ConfigDir NullConfigDir()
{
    return {};
}

// The text of "ReadMe.txt" in the program's own project-tree directory.
extern const char* const kWriteableReadMe;
// The name of that directory.
inline constexpr const char* kWriteableTreeName = "_Quireset";

class Project {
public:
    explicit Project(const ProjectDir& pd);

    std::string prjid;
    std::filesystem::path path;
    std::string guid;
    std::map<std::string, ConfigDir> configs;
    // Relative to the project folder.
    std::filesystem::path shareddir = "shared/quireset";
    std::filesystem::path localdir = "local/quireset";
    std::filesystem::path printdir = "local/quireset";

    // Fills configs from the shared and the local settings folders (a
    // configuration in both is the shared one).
    void findConfigs(const std::filesystem::path& prjpath);
    // The shared settings folder without a name; a known configuration's
    // settings folder; an empty path for a configuration it does not hold.
    std::filesystem::path srcPath(std::optional<std::string_view> cfgid = std::nullopt) const;
    // project / "local/quireset" / name (or without the name); neither
    // checked nor made. Throws std::invalid_argument for a name that is not
    // a plain folder name.
    std::filesystem::path printPath(std::optional<std::string_view> cfgid = std::nullopt) const;
    // The configuration's settings folder, made when needed, and whether it
    // was newly made. Throws std::invalid_argument for a name that is not a
    // plain folder name, std::filesystem::filesystem_error when it cannot be
    // made.
    std::pair<std::filesystem::path, bool> createConfigDir(std::string_view cfgid, bool shared = true);
    ConfigDir config(std::string_view cfgid) const;

    // "id [guid] path", for logs.
    std::string str() const;
};

// A project folder left out of the list, and why.
struct ProjectProblem {
    std::filesystem::path folder;
    std::string reason;
    // The project id its folder would have ("X1" for "X1" and "X1.old").
    std::string prjid() const;
    std::string str() const { return folder.string() + ": " + reason; }
};

class ProjectList {
public:
    // The project-tree directories in the order added, absolute, each once.
    std::vector<std::filesystem::path> treedirs;
    // guid -> project.
    std::map<std::string, ProjectDir> projects;
    // Project folders skipped because their settings could not be read, one
    // record each (folder and fault).
    std::vector<ProjectProblem> problems;
    // Why the folder of that project id (named so, in a tree directory) was
    // left out, when it was.
    std::optional<ProjectProblem> problemOf(std::string_view prjid) const;

    std::size_t size() const { return projects.size(); }

    // Adds and scans a directory: false when it is already listed or does not
    // exist; other listing faults raise std::filesystem::filesystem_error.
    bool addTreedir(const std::filesystem::path& path);
    // Stores a project (reading its folder for a guid when none is given; a
    // guid that another folder already has is replaced by a new one, saved
    // in the folder's "qsxSettings.xml").
    const ProjectDir& addProject(const std::string& prjid, const std::filesystem::path& path,
                                 std::optional<std::string> guid = std::nullopt);
    // The project of the guid, else findProject(name).
    std::optional<Project> getProject(std::string_view guid, std::optional<std::string_view> name = std::nullopt) const;
    // Every project, sorted by lower-case id, then path, then guid.
    std::vector<ProjectDir> projectList() const;
    // The project whose folder is named exactly prjid directly inside a tree
    // directory (taken in order); nothing for an empty or unsafe id.
    std::optional<Project> findProject(std::string_view prjid) const;
    // The file of that name in the first tree directory that has it.
    std::optional<std::filesystem::path> findFile(std::string_view fname) const;
    // The program's writeable tree directory, made when needed, or nothing.
    std::optional<std::filesystem::path> findWriteable();
    // Replaces a section of an INI configuration with the tree directories
    // under the keys "1", "2", ...
    void addToConfig(std::map<std::string, std::map<std::string, std::string>>& ini,
                     const std::string& section = "projectdirs") const;

private:
    void scanFolder(const std::filesystem::path& folder);
};

} // namespace qs
