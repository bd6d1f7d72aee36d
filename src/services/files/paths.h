// The program's folders, and file paths stored in configurations relative to
// well-known folders: "${prjdir}/shared/x.sty" (the project folder),
// "${settingsdir}" (also the project folder), "${workingdir}" (the
// configuration's print folder) and "${pdfassets}" (the program's PDF
// assets).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

class ViewApi;

// The program's data folder (templates, "unicode", "PDFassets", "images"):
// dataDir() of services/datadir.h.
std::filesystem::path pycodedir();
// The base folder of the installed program, the parent of the executable's
// folder (a bundled TeX system's binaries lie in "xetex/bin/<platform>" below
// it).
std::filesystem::path vx_bindir();
// The folder of bundled resources (the sample bundle).
std::filesystem::path getResourcesDir();

// p relative to r, or p unchanged when no relative path can be formed; an
// empty p stays empty.
std::string saferelpath(const std::string& p, const std::string& r = ".");

// The path variables in the order that decides ties.
inline constexpr std::string_view kPathVars[] = {"prjdir", "settingsdir", "workingdir", "pdfassets"};
// The folder of a path variable for a view; nullopt when the view has no
// project (for the project's variables). Throws std::invalid_argument for a
// name that is not a path variable.
std::optional<std::filesystem::path> varpath(std::string_view key, const ViewApi& view);

class Path : public std::filesystem::path {
public:
    Path() = default;
    Path(std::filesystem::path p) : std::filesystem::path(std::move(p)) {}
    // A text that begins with "${", a variable name and "}" is expanded
    // against the view ("${workingdir}" alone is the print folder itself);
    // other texts, or without a view, are ordinary paths. Throws
    // std::invalid_argument for an unknown variable or when the variable's
    // folder is not known (no project open).
    Path(std::string_view txt, const ViewApi* view);

    // The text to store in a configuration: the shortest of the path in
    // POSIX form and "${var}/" followed by its path relative to each
    // variable's folder (relative paths may climb with ".."). With relto,
    // the path is taken relative to that folder first.
    std::string withvars(const ViewApi& view, const std::optional<std::filesystem::path>& relto = std::nullopt) const;
};

} // namespace qs
