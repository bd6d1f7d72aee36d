// Types and free functions of the configuration files that the view reads
// and writes: "quireset.cfg" in a configuration's folder, its locked overlay
// "quireset_override.cfg" there and the project-wide overlay
// "quireset_project.cfg" in the shared configurations folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class Value;

inline constexpr const char* kConfigFile = "quireset.cfg";
inline constexpr const char* kOverrideFile = "quireset_override.cfg";
inline constexpr const char* kProjectOverlayFile = "quireset_project.cfg";
// Background colour of an overlay's variable that stays editable.
inline constexpr const char* kEditableOverlayColour = "#FFDAB9";

// One setting of a configuration file that could not be read; it was
// skipped and the rest of the file loaded.
struct ConfigProblem {
    std::string file;    // the file read
    std::string key;     // section "/" option as written in the file
    std::string message; // what was wrong
    std::string str() const { return file + ": " + key + ": " + message; }
};

// How loadConfig stores what it reads.
struct ConfigLoadOptions {
    // Stores a setting (instead of the view's set) and a variable (name,
    // value, Strong's list or not, editable); the settings import gives its own.
    std::function<void(const std::string& wid, const Value& v)> setv;
    std::function<void(const std::string& name, const std::string& v, bool strongs, bool editable)> setvar;
    bool dummyload = false;
    bool updatebklist = true;
    bool lock = false;                               // an overlay: what it sets is locked
    bool clearvars = true;                           // false for an overlay: it adds to what is loaded
    std::optional<std::set<std::string>> categories; // import categories; nothing: all
    std::string source;                              // file name for problem reports
    bool oneValue = false; // a single value from elsewhere: a misfit leaves the setting as it was
};

// One text of a diglot or polyglot as its "diglot_<code>" section names it.
// The full record of the typesetting job reads the same section; the view
// keeps the section's options so that a save writes them back unchanged.
struct DiglotText {
    std::string code;
    std::string prj;                                          // "projectid"
    std::string prjguid;                                      // "projectguid"
    std::optional<std::string> cfg;                           // "config"
    std::vector<std::pair<std::string, std::string>> options; // the whole section, in order
};

// Removes the placeholder adjustment lists of a folder: files ending ".adj",
// smaller than 200 bytes, whose first line begins "This file doesn't exist
// yet.". Errors on a file are logged and the next file is examined.
void clean_adj_files(const std::filesystem::path& folder);

// The page height in mm from a page-size text ("148mm, 210mm (A5)"): the
// number after the first ",", "x" or "X" followed by a number and a unit;
// 210 when there is none.
double pageHeightMm(const std::string& pagesize);

} // namespace qs
