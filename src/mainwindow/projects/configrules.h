// What the window decides about saved configurations without a display: the
// label of the difference base, the settings a reset of the current
// configuration keeps, and the removal of the configurations' print folders
// (which never removes a folder that holds a configuration's settings).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qs::window {

// The difference base as the Finishing page shows it: chosen when the path
// is not empty and shorter than 200 characters; the text is then the file's
// name for a path ending ".pdf" (cut after the last "/" or "\"), else the
// path as it is. Not chosen: the text of the previous PDF.
struct DiffPdfLabel {
    bool chosen = false;
    std::string text;
};
inline constexpr const char* kPreviousPdf = "Previous PDF (_1)";
DiffPdfLabel diffPdfLabel(const std::string& path);

// The ids a reset of the current configuration keeps besides the book scope
// and the interface level: the configuration's notes and lock, the model's
// own entries ("_" ids), and the working preferences of the window (the
// settings of the category "uiprefs": automatic update, zoom, editor font
// size ...).
bool resetKeeps(const std::string& id);

// One configuration's print folder and its settings folder.
struct PrintFolder {
    std::string config;
    std::filesystem::path print, settings;
};
// Removes each print folder that exists, unless it holds settings (it is the
// configuration's settings folder, or it holds a "quireset.cfg"): such a
// folder is kept whole. Answers one line per folder not removed completely
// (the folder, and why when it was kept on purpose).
std::vector<std::string> removePrintFolders(const std::vector<PrintFolder>& folders);

} // namespace qs::window
