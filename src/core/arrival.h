// Settings that arrive from elsewhere (a settings import, a zipped project,
// a project archive, settings unpacked into a folder) are changed on the way
// in, so that nothing runs and nothing is locked before the user has looked
// at them. What was switched off or removed is told as notes, one sentence
// each naming the file, which the window lists in one dialog.
//
// A configuration that took in settings from elsewhere carries the marker
// file "quireset.received" (the sources, one a line) until its first print:
// before that print the window shows what the settings switch on and which
// files they name that are missing here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// What was switched off or removed on the way in, one note each.
using ArrivalNotes = std::vector<std::string>;

inline constexpr const char* kReceivedMarker = "quireset.received";

// Marks a configuration folder as holding settings that arrived from source
// (a file's name) and were not printed since. A folder that is not there is
// left alone; a write that fails is logged.
void markReceived(const std::filesystem::path& cfgdir, const std::string& source);

// The configuration folders of a project folder: each folder of
// "shared/quireset" that holds "quireset.cfg" (links are not followed).
std::vector<std::filesystem::path> configFolders(const std::filesystem::path& prjdir);

// Marks every configuration folder of a project folder as received from
// source.
void markReceivedConfigs(const std::filesystem::path& prjdir, const std::string& source);

// Where the settings of a configuration folder came from since its last
// print (the sources joined by ", "); none when they did not arrive from
// elsewhere.
std::optional<std::string> receivedFrom(const std::filesystem::path& cfgdir);

// The settings were printed: the marker goes.
void clearReceived(const std::filesystem::path& cfgdir);

class ViewModel;

// A file that a configuration's settings name: where (the setting's key, or
// "style <marker> \<Key>"), the value as the settings hold it, and the file
// a print reads for it.
struct NamedFile {
    std::string where;
    std::string value;
    std::filesystem::path file;
};

// Whether file lies inside dir once links are resolved (as far as the path
// exists).
bool insideFolder(const std::filesystem::path& file, const std::filesystem::path& dir);

// The file a style's picture (BgImage, FgImage) names: a path variable
// expanded; a relative name taken in the print folder, the configuration's
// folder or the project's, the first that holds it (the print folder's when
// none does). Double quotes round the name are dropped.
std::filesystem::path styleFile(const std::string& value, const ViewModel& view);

// The keys of a style that name a file.
inline constexpr const char* kStyleFileKeys[] = {"BgImage", "FgImage"};

// The files the settings and style sheets of a view name that a print reads
// with their switches as they are: the included PDFs, the watermark and the
// decorations (with ornaments on), the picture folder, the cross-reference
// list, the module, the processing script, the difference base (when a
// difference is asked for), the styles' pictures and a font the settings
// or a style name by its file ("[<file>]").
std::vector<NamedFile> filesNamedForPrint(const ViewModel& view);

// Of those, the files that settings that arrived from elsewhere name outside
// the project and the program's own folders, while the configuration is
// still marked received (and the user did not choose them here,
// ViewModel::chosenHere): held back until the user has looked at them.
std::vector<NamedFile> heldBackFiles(const ViewModel& view);

// The held-back files as lines "where = value".
std::vector<std::string> heldBackLines(const std::vector<NamedFile>& held);

} // namespace qs
