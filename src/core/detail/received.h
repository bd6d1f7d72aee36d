// Settings that come from other people: a project archive, a zipped
// project, a library bundle or a settings import. A configuration that
// arrives so never runs a program: running a processing script is switched
// off in every configuration file it brings (the user looks at the script
// and switches it on), and the user is told.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qs {

class IniFile;

// Whether the configuration switches on running a script, by the name the
// loader uses: "processscript" of section "project", with or without the
// editable mark "*".
bool scriptSwitchedOn(const IniFile& cfg);

// The script the configuration names ("selectscript" of section "project",
// any spelling); empty when none.
std::string scriptPath(const IniFile& cfg);

// Removes the lock's digest ("pwd" of section "config", any spelling): a
// lock never travels with settings.
void dropLock(IniFile& cfg);

// Switches a script off in cfg (every spelling of the option); true when it
// was on.
bool switchOffScript(IniFile& cfg);

// Whether a folder holds book files (a file whose name ends in "sfm", in
// any case, directly in it).
bool holdsBooks(const std::filesystem::path& dir);

// The folder fresh takes the place of target: target (when there is one) is
// moved to aside first, put back when the move fails, and removed once
// fresh is in place.
void replaceFolder(const std::filesystem::path& fresh, const std::filesystem::path& target,
                   const std::filesystem::path& aside);

// Switches off the script in every configuration file (".cfg") of a project
// folder's "shared/quireset" and "local/quireset" folders; gives one message
// per file changed, naming the configuration and the script.
std::vector<std::string> disarmScripts(const std::filesystem::path& prjdir);

} // namespace qs
