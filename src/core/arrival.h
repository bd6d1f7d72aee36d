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

} // namespace qs
