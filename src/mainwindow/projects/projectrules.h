// What the window decides about projects and configurations without a
// display: the rows of the project list (recently used projects marked, the
// start-up fallback), the id proposed for an imported bundle, the checks of
// a new project or configuration name, the cleaned configuration name, the
// lock digest, the columns of the copy dialog and the "unique.id" stamp.
// Plain data and rules, shared by the window and the tests.
#pragma once

#include "core/project.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs::window {

// The guid of the project list's last row, "Import...", which no project has.
inline constexpr const char* kImportGuid = "{import-bundle}";
inline constexpr const char* kImportRow = "Import...";
// The guid of a row for a project folder whose settings do not read: this
// prefix and the folder.
inline constexpr const char* kUnreadableGuid = "{unreadable}";

struct ProjectRow {
    std::string prjid, guid;
    bool bold = false;
    std::string colour; // "#rrggbb"
};

struct ProjectRows {
    // In order of the lower-case id; the "Import..." row is not among them.
    std::vector<ProjectRow> rows;
    // The project opened when none is named (the newest "unique.id", else
    // the first of the list); nothing without projects.
    std::optional<ProjectDir> fallback;
    // The wrap width of the project combos (the "Import..." row counted).
    int wrapWidth = 1;
};

// The rows for projects as ProjectList::projectList gives them; mtime gives
// the modification time of a project's "unique.id" (0 when missing).
ProjectRows projectRows(const std::vector<ProjectDir>& projects,
                        const std::function<std::int64_t(const ProjectDir&)>& mtime);
// The rows, in grey, of the project folders left out of the list because
// their settings do not read (ProjectList::problems): chosen, the window
// tells why (unreadableReason).
std::vector<ProjectRow> unreadableRows(const std::vector<ProjectProblem>& problems);
// Why the folder of such a row was left out; nothing for another guid.
std::optional<std::string> unreadableReason(const std::vector<ProjectProblem>& problems, const std::string& guid);
// The modification time of a project folder's "unique.id" in seconds (0
// when missing).
std::int64_t uniqueIdTime(const std::filesystem::path& prjdir);

// What a typed project or configuration name is worth.
enum class NameCheck { Ok, Empty, BadCharacters, Exists };
// Letters, digits, "-", "_", "(" and ")" only; exists says whether a
// project (or configuration) of that name is there already.
NameCheck checkNewName(const std::string& name, const std::function<bool(const std::string&)>& exists);
// The message shown under the name entry ("" for Ok and Empty); config
// chooses the configuration's wording of an existing name.
std::string nameCheckMessage(NameCheck c, bool config);
// The proposed id of a bundle made free: while a project of that id exists,
// a final digit is counted up (9 becomes 10), else "1" is appended.
std::string nextFreeProjectId(std::string id, const std::function<bool(const std::string&)>& exists);
// The name with every character but letters, digits, "-", "_", "(" and ")"
// removed.
std::string cleanConfigName(const std::string& name);

// The stored lock of a password: the Base64 text of its MD5 digest.
std::string lockDigest(const std::string& password);
// Whether a password opens a stored lock.
bool lockOpens(const std::string& stored, const std::string& password);

// The columns of the copy-to-projects dialog for the rows of the project
// list ("Import..." counted): the whole part of rows^0.6 up to 70 rows,
// else 5.
int copyGridColumns(int rows);

// The text of a "unique.id" stamp: "quireset-" and the local date and time
// in ISO form with a space between them (microseconds when not zero).
std::string uniqueIdStamp(std::time_t when, int micros = 0);
// Writes the stamp into a project folder (now); false when it cannot.
bool writeUniqueId(const std::filesystem::path& prjdir);

// Whether a configuration folder holds a locked "quireset.cfg" (a non-empty
// lock under [config] pwd).
bool configFolderLocked(const std::filesystem::path& cfgdir);

} // namespace qs::window
