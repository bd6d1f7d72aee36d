// Settings that come from other people: a project archive, a zipped
// project, a library bundle or a settings import. A configuration that
// arrives so never runs a program: running a processing script is switched
// off in every configuration file it brings (the user looks at the script
// and switches it on), and the user is told. Nor does it bring a lock: the
// lock's digest is removed, so that the configuration arrives unlocked.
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

// Removes the lock's digest ("pwd" of section "config", any spelling of
// either): a lock never travels with settings. True when it held a lock.
bool dropLock(IniFile& cfg);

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

// Switches off the script and removes the lock in every configuration file
// (".cfg", the overlays included) of a project folder's "shared/quireset"
// and "local/quireset" folders; gives one message per script switched off
// and per lock removed, naming the file (and the script).
std::vector<std::string> disarmConfigs(const std::filesystem::path& prjdir);

} // namespace qs
