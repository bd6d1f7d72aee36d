// The program's start-up: options (QUIRESET_OPTS first, then the command
// line), logging, the per-user font configuration and "quireset_user.cfg",
// the project-tree directories, the interface language, a project argument
// that is a configuration file or an archive, the macros folder, and then a
// headless run (-P prints, -A calls a view operation) or the desktop window.
//
// Exit statuses are listed in README.md ("Exit status").
#pragma once

#include "core/jobstarter.h"
#include "core/options.h"
#include "core/value.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class IniFile;
class ProjectList;
class ViewModel;

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoProjects = 1; // no tree directory or data folder, window failure, failed hand-over
inline constexpr int kExitUsage = 2;      // bad command line, -D value or -A name
inline constexpr int kExitRefused = 10;   // a headless print refused before XeTeX ran
inline constexpr int kExitUnpack = 11;    // an archive to unpack was refused

// The per-user configuration folder ($XDG_CONFIG_HOME or ~/.config, then
// "quireset"); not made here.
std::filesystem::path userConfigDir();

// "<project>-<configuration>QuiresetArchive.zip": the project (up to the
// first "-") and configuration of an archive's file name.
struct ArchiveName {
    std::string prjid;
    std::string cfgid;
};
std::optional<ArchiveName> matchArchiveName(const std::string& filename);

// Unpacks an archive into the tree directory. Every member is written into
// a fresh folder beside the tree's projects first (names, links and sizes
// checked), and the configurations it brings get their scripts and TeX
// additions switched off and their locks removed. The archive's folder of project prjid replaces
// only what it brings: its files take the place of the project's files of
// the same name, and the project's other configurations and files stay
// (linked into the new folder, which takes the old one's place whole). It
// joins only when it holds a project, and never through a link: a project
// folder that is a link is refused, and a link inside the project stays and
// keeps out what the archive has there. Other folders of the archive (a
// diglot's further texts) join the tree only as projects it does not have
// yet: an archive never changes another project. Nothing in the tree changes
// when unpacking fails. The files a print writes and reads back (its TeX
// and position files in the print folders) are not taken; the settings that
// would run something (a processing script, TeX additions) arrive switched
// off. Gives the messages for the user; notes, when given, receives
// the notes of what arrived switched off or unlocked.
std::vector<std::string> unpackArchive(const std::filesystem::path& zipfile, const std::filesystem::path& treedir,
                                       const std::optional<std::string>& prjid,
                                       std::vector<std::string>* notes = nullptr);

// What a configuration-file path names, relative to the first tree
// directory: a new first tree directory when the path lies in another tree,
// the project and the configuration.
struct ConfigPathInfo {
    std::optional<std::filesystem::path> treedir;
    std::optional<std::string> prjid;
    std::optional<std::string> cfgid;
};
ConfigPathInfo resolveConfigPath(const std::string& arg, const std::filesystem::path& firstTreedir);

// The interface language from the per-user configuration and LANG (absent
// or unset: the stored language); a new LANG is stored as lang and syslang.
std::optional<std::string> getnsetlang(IniFile& userconfig, const std::optional<std::string>& LANG);

// Reads the tree directories kept in the per-user configuration: section
// "projectdirs" in numeric key order, or the older form whose keys are the
// directories.
std::vector<std::string> storedProjectDirs(const IniFile& userconfig);

// Sets one -D value by widget id. A check box reads the texts of
// configuration files ("False", "0", "off", "no" and "" are off); a check
// box, number or font value that does not fit throws ConversionError naming
// the setting.
void applyDefine(ViewModel& view, const std::string& wid, const std::string& value);
// Sets the -D values in order, then, when one was the regular font, derives
// the other faces from it as reading a configuration does. A value that does
// not fit goes to onError (the others are set), or, without one, throws.
void applyDefines(ViewModel& view, const std::vector<std::pair<std::string, std::string>>& defines,
                  const std::function<void(const std::string& wid, const ConversionError&)>& onError);

// Everything start-up settles, handed to the desktop window.
struct StartupState {
    Options opts;
    IniFile* userconfig = nullptr;
    std::filesystem::path userconfigFile;
    ProjectList* prjTree = nullptr;
    std::filesystem::path codedir, macrosdir;
    std::optional<std::string> prjid, guid, cfgid;
    // The configuration was named on the command line (-c, or a
    // configuration-file path or archive as the project argument).
    bool cfgNamed = false;
    // A configuration named on the command line that the project lacks.
    std::optional<std::string> missingCfg;
    std::optional<std::string> lang; // the interface language settled at start
    bool saveTree = false;
    // -z 2 or no tree directory: the window asks for the projects folder.
    bool askProjectsFolder = false;
    JobStarter* doit = nullptr;
};

// What one pass of the desktop window ends with.
struct DesktopPass {
    int status = 0;                          // non-zero: the window could not be set up
    bool handedOver = false;                 // a second instance sent its project to the first
    std::string lang = "en";                 // the interface language at the end of the loop
    std::optional<std::string> prjid, cfgid; // the window's project at the end
};

struct StartupHooks {
    // The embedding caller's job function (see JobStarter).
    DoitFn doitfn;
    // Makes the headless view; default: a plain ViewModel.
    std::function<std::unique_ptr<ViewModel>(ProjectList*, IniFile*, const std::filesystem::path& macrosdir,
                                             const Options*)>
        makeView;
    // Builds the window (firstPass: also the single-instance server with
    // -n), selects the project, applies -N and -D, runs the window's loop
    // and tells how it ended. Start-up runs it again with a fresh window
    // when the language changed and one was set at start, then writes the
    // per-user configuration. Default: the window is not part of this build.
    std::function<DesktopPass(StartupState&, bool firstPass)> runDesktop;
    // Where messages go (standard output and error by default).
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

// The program: args without the program name. Returns the exit status.
int runMain(const std::vector<std::string>& args, const StartupHooks& hooks = {});

} // namespace qs
