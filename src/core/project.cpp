/*
 * Finds the projects on disk and the configurations inside them. Adding a tree directory lists its
 * subfolders and scans each one, and what proves to be a project is filed in projects under its
 * guid. A folder whose settings cannot be read becomes a record in problems, so one bad project
 * does not stop the scan. Lookups by name go through treedirs in the order added and then compare
 * stored paths, so earlier trees win. A Project is built from its stored record at each request
 * and reads its configuration folders at that moment.
 */
#include "core/project.h"

#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/logging.h"
#include "services/viewapi.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

// Written only where no ReadMe.txt exists yet, so a change to this text does not reach folders
// that already have one.
const char* const kWriteableReadMe =
    "This folder contains (downloaded) resource projects for Quireset. These projects\n"
    "are NOT visible in Versanto, but appear in purple in the list of selectable projects \n"
    "in Quireset. You may safely delete any projects in here that are no longer required. \n"
    "Note that this folder is NOT included in Versanto's Send/Recv operation, so if you \n"
    "have carefully crafted Quireset settings [in the 'shared' subfolder], you will need \n"
    "to back these up yourself.\n";

namespace {

bool isDir(const fs::path& p)
{
    // The error_code form turns a missing or unreachable path into a plain "no" instead of an
    // exception.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Subfolder names of a folder, sorted; none when it cannot be listed.
std::vector<std::string> subfolders(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because the loop condition tests ec: an entry that cannot be
        // examined is skipped without ending the listing.
        std::error_code ec2;
        if (it->is_directory(ec2))
            out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

void ensureReadme(const fs::path& dir)
{
    fs::path f = dir / "ReadMe.txt";
    if (isFile(f))
        return;
    try {
        writeFileAtomic(f, kWriteableReadMe);
    } catch (const std::exception& e) {
        // Not being able to leave the note is no reason to stop.
        QS_LOG(logging::getLogger("project"), logging::DEBUG)
            << "ReadMe not written in " << dir.string() << ": " << e.what();
    }
}

} // namespace

// ---------------------------------------------------------------------------

Project::Project(const ProjectDir& pd) : prjid(pd.prjid), path(pd.path), guid(pd.guid)
{
    findConfigs(path);
}

// A subfolder counts as a configuration only when it holds quireset.cfg. The map is not cleared
// first, so a second call adds new names and keeps the records already there.
void Project::findConfigs(const fs::path& prjpath)
{
    // Matters where file names are case-sensitive: the capitalised folder is taken only when the
    // lower-case one is missing. srcPath and createConfigDir then follow the changed shareddir.
    if (!isDir(prjpath / "shared/quireset") && isDir(prjpath / "shared/Quireset"))
        shareddir = "shared/Quireset";
    // Shared comes first because try_emplace keeps the record already present.
    for (const fs::path& base : {prjpath / shareddir, prjpath / localdir}) {
        if (!isDir(base))
            continue;
        for (const std::string& name : subfolders(base))
            if (isFile(base / name / "quireset.cfg"))
                configs.try_emplace(name, ConfigDir{name, base / name});
    }
}

fs::path Project::srcPath(std::optional<std::string_view> cfgid) const
{
    if (!cfgid)
        return path / shareddir;
    auto it = configs.find(std::string(*cfgid));
    return it == configs.end() ? fs::path() : it->second.path;
}

fs::path Project::printPath(std::optional<std::string_view> cfgid) const
{
    if (!cfgid)
        return path / printdir;
    // Checked before joining, since a name such as ".." would lead out of the print folder.
    checkId(std::string(*cfgid), "configuration id");
    return path / printdir / std::string(*cfgid);
}

std::pair<fs::path, bool> Project::createConfigDir(std::string_view cfgid, bool shared)
{
    checkId(std::string(cfgid), "configuration id");
    std::string name(cfgid);
    fs::path target = path / (shared ? shareddir : localdir) / name;
    bool isNew = false;
    auto it = configs.find(name);
    if (it == configs.end() || !isDir(target)) {
        // Newness is judged by the folder, not by the record: an existing folder without
        // quireset.cfg gets a record here but is not reported as new.
        isNew = !isDir(target);
        // Throws before configs is touched, so a failure leaves no record of a folder that was not
        // made.
        fs::create_directories(target);
        configs[name] = ConfigDir{name, target};
    }
    return {configs[name].path, isNew};
}

ConfigDir Project::config(std::string_view cfgid) const
{
    auto it = configs.find(std::string(cfgid));
    return it == configs.end() ? NullConfigDir() : it->second;
}

std::string Project::str() const
{
    return prjid + " [" + guid + "] " + path.string();
}

// ---------------------------------------------------------------------------

bool ProjectList::addTreedir(const fs::path& p)
{
    // Brings different spellings of a folder to one form for the comparison below. "/a/b/" stays
    // with an empty file name after normalising, so its parent "/a/b" is taken; a root directory
    // is left as it is.
    fs::path dir = fs::absolute(p).lexically_normal();
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path())
        dir = dir.parent_path();
    if (std::find(treedirs.begin(), treedirs.end(), dir) != treedirs.end())
        return false;
    // The same folder reached through a link counts as listed too (a
    // "_Quireset" link back to its tree would otherwise never end).
    std::error_code cec;
    // Fails for a folder that does not exist; the link check is then skipped and the existence
    // test below gives the answer.
    fs::path canon = fs::canonical(dir, cec);
    if (!cec)
        for (const fs::path& td : treedirs) {
            std::error_code ec2;
            if (fs::canonical(td, ec2) == canon && !ec2)
                return false;
        }
    if (!isDir(dir)) {
        std::error_code ec;
        if (!fs::exists(dir, ec))
            return false;
        // Exists but is no folder: let the listing report it.
        fs::directory_iterator raise(dir);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (entry.is_directory(ec))
            names.push_back(entry.path().filename().string());
    }
    // The order matters for guids: when two folders carry the same one, the first by name keeps it
    // and addProject gives the other a new one.
    std::sort(names.begin(), names.end());
    // Listed only after the directory could be read, but before the scan and the recursion, so
    // that a nested tree linking back here is found as already listed.
    treedirs.push_back(dir);
    for (const std::string& name : names)
        scanFolder(dir / name);
    for (const char* sub : {"_projectById", kWriteableTreeName})
        if (isDir(dir / sub))
            addTreedir(dir / sub);
    return true;
}

void ProjectList::scanFolder(const fs::path& folder)
{
    std::string name = folder.filename().string();
    // "X1.old" gives "X1", and ".git" gives an empty id.
    std::string prjid = name.substr(0, name.find('.'));
    if (prjid.empty())
        return; // hidden folders
    bool isProject = false;
    std::optional<std::string> guid;
    for (const char* sname : {"Settings.xml", "qsxSettings.xml"}) {
        fs::path f = folder / sname;
        if (!isFile(f))
            continue;
        // Each file starts afresh, so when both exist qsxSettings.xml settles the guid as well as
        // whether the folder is a project.
        isProject = true;
        guid.reset();
        std::ifstream in(f, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("<TranslationInfo>") != std::string::npos &&
                (line.find("ConsultantNotes:") != std::string::npos ||
                 line.find("StudyBibleAdditions:") != std::string::npos))
                isProject = false;
            auto g = line.find("<Guid>");
            // The opening tag has six characters, so the value starts at g + 6: with g = 4 and the
            // next tag at 14, its length is 14 - 4 - 6 = 4. Without a further tag on the line the
            // length is 0 and the guid stays as it was.
            if (g != std::string::npos) {
                // Up to the next tag, so that a settings file written on one
                // line still gives just the guid.
                auto end = line.find('<', g + 6);
                std::string v = line.substr(g + 6, end == std::string::npos ? 0 : end - g - 6);
                v = std::string(inkstave::trim(inkstave::sanitizeUtf8(v)));
                if (!v.empty())
                    guid = v;
            }
        }
    }
    // Without a guid the slower way is taken: a folder holding a file whose name ends in "sfm"
    // counts as a project even without a settings file, and VersantoSettings supplies the guid.
    if (!guid) {
        bool hasBooks = false;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            std::string fn = it->path().filename().string();
            if (!it->is_directory(ec2) && fn.size() >= 3 && inkstave::asciiLower(fn.substr(fn.size() - 3)) == "sfm") {
                hasBooks = true;
                break;
            }
        }
        if (hasBooks)
            isProject = true;
        if (!isProject)
            return;
        try {
            // Loading makes a guid when there is none and sets saveme. Saving it at once lets the
            // next scan find the same guid instead of making another.
            VersantoSettings vs(folder);
            if (vs.saveme)
                vs.saveAs(folder / "qsxSettings.xml");
            guid = vs.get("Guid");
        } catch (const std::exception& e) {
            problems.push_back({folder, e.what()});
            return;
        }
    }
    if (!isProject)
        return;
    try {
        addProject(prjid, folder, guid);
    } catch (const std::exception& e) {
        problems.push_back({folder, e.what()});
    }
}

std::string ProjectProblem::prjid() const
{
    const std::string name = folder.filename().string();
    return name.substr(0, name.find('.'));
}

std::optional<ProjectProblem> ProjectList::problemOf(std::string_view prjid) const
{
    // Compares the whole folder name, so "X1" does not find a problem recorded for "X1.old". With
    // several matches the earliest tree wins.
    for (const fs::path& td : treedirs)
        for (const auto& p : problems)
            if (p.folder == td / std::string(prjid))
                return p;
    return std::nullopt;
}

const ProjectDir& ProjectList::addProject(const std::string& prjid, const fs::path& path,
                                          std::optional<std::string> guid)
{
    if (!guid || guid->empty()) {
        VersantoSettings vs(path);
        if (vs.saveme)
            vs.saveAs(path / "qsxSettings.xml");
        guid = vs.get("Guid", "");
    }
    // The same folder added again merely refreshes its record. Another folder with the same guid
    // gets a new one, written to qsxSettings.xml, while its Settings.xml stays untouched.
    auto it = projects.find(*guid);
    if (it != projects.end() && it->second.path != path) {
        VersantoSettings vs(path);
        guid = vs.createGuid();
        vs.saveAs(path / "qsxSettings.xml");
    }
    // The reference handed out stays valid while other projects are added, since std::map does not
    // move its elements.
    auto& rec = projects[*guid];
    rec = ProjectDir{prjid, *guid, path};
    return rec;
}

std::optional<Project> ProjectList::getProject(std::string_view guid, std::optional<std::string_view> name) const
{
    auto it = projects.find(std::string(guid));
    if (it != projects.end())
        return Project(it->second);
    if (name)
        return findProject(*name);
    return std::nullopt;
}

std::vector<ProjectDir> ProjectList::projectList() const
{
    std::vector<ProjectDir> out;
    for (const auto& [g, pd] : projects)
        out.push_back(pd);
    // Path and guid break ties, so ids that differ only in case still come in a fixed order.
    std::sort(out.begin(), out.end(), [](const ProjectDir& a, const ProjectDir& b) {
        auto la = inkstave::asciiLower(a.prjid), lb = inkstave::asciiLower(b.prjid);
        if (la != lb)
            return la < lb;
        if (a.path != b.path)
            return a.path < b.path;
        return a.guid < b.guid;
    });
    return out;
}

std::optional<Project> ProjectList::findProject(std::string_view prjid) const
{
    if (!isSafeId(std::string(prjid)))
        return std::nullopt;
    // Trees form the outer loop so that their order decides, not the guid order of the map: with
    // "X1" in two trees, the one in the earlier tree is given.
    for (const fs::path& td : treedirs) {
        fs::path want = td / std::string(prjid);
        for (const auto& [g, pd] : projects)
            if (pd.path == want)
                return Project(pd);
    }
    return std::nullopt;
}

std::optional<fs::path> ProjectList::findFile(std::string_view fname) const
{
    if (!isSafeId(std::string(fname)))
        return std::nullopt;
    for (const fs::path& td : treedirs) {
        std::error_code ec;
        // Only existence is tested, so a folder of that name is found too.
        if (fs::exists(td / std::string(fname), ec))
            return td / std::string(fname);
    }
    return std::nullopt;
}

std::optional<fs::path> ProjectList::findWriteable()
{
    for (const fs::path& td : treedirs) {
        if (td.string().find(kWriteableTreeName) != std::string::npos) {
            ensureReadme(td);
            return td;
        }
    }
    // A copy, because addTreedir appends to treedirs.
    auto dirs = treedirs;
    for (const fs::path& td : dirs) {
        fs::path w = td / kWriteableTreeName;
        std::error_code ec;
        fs::create_directories(w, ec);
        // A tree in which the folder cannot be made, for example a read-only one, is passed over
        // for the next.
        if (ec || !isDir(w))
            continue;
        ensureReadme(w);
        addTreedir(w);
        return w;
    }
    return std::nullopt;
}

void ProjectList::addToConfig(std::map<std::string, std::map<std::string, std::string>>& ini,
                              const std::string& section) const
{
    auto& sec = ini[section];
    // Without this, keys of a longer earlier list would survive: going from three directories to
    // two would leave "3" behind.
    sec.clear();
    int n = 0;
    for (const fs::path& td : treedirs)
        sec[std::to_string(++n)] = td.string();
}

} // namespace qs
