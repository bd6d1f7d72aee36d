// Settings that come from other people: a project archive, a zipped
// project, a library bundle or a settings import. A configuration that
// arrives so never runs a program nor TeX of its own: running a processing
// script and reading its TeX additions ("quireset-mods.tex",
// "quireset-premods.tex") are switched off in every configuration file it
// brings (the user looks at the files and switches them on), and the user is
// told. Nor does it bring a lock: the lock's digest is removed, so that the
// configuration arrives unlocked. An option of the INI "DEFAULT" section
// stands in every section, so it is looked at there too.
//
// Nor does an unpacked folder keep the files a print writes and reads back
// (the job's TeX files and position files in the print folders): the next
// print writes them afresh.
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

// The TeX additions a configuration reads: the file and its switch
// ("project/ifusemodstex" ...).
struct TexAddition {
    const char* file;
    const char* option; // of section "project"
    const char* widget;
};
const std::vector<TexAddition>& texAdditions();

// The files of a configuration that the user writes to add to the print,
// each with a switch of its own: the TeX additions and the extra style
// sheet ("quireset-mods.sty", "project/ifusemodssty"). One that arrives
// never takes the place of the user's own (receivedAddOnName).
const std::vector<TexAddition>& configAddOns();

// The name beside the user's own under which a received add-on lands:
// "quireset-mods.tex" -> "quireset-mods-received.tex".
std::string receivedAddOnName(const std::string& file);

// Whether cfg switches the option of section "project" on (any spelling).
bool optionOn(const IniFile& cfg, const std::string& option);
// Sets the option of section "project" to on or off under every spelling it
// has (and under its plain name when it has none).
void setOption(IniFile& cfg, const std::string& option, bool on);

// In the folder fresh of an unpacked project that is to take the place of
// the project folder old: each add-on that fresh brings into a
// configuration folder ("shared/quireset/<name>/", "local/quireset/<name>/")
// where old has its own, or where old's configuration has its switch on,
// is renamed to its received name; the switch stays as old's configuration
// has it, in the configuration fresh brings too. File names are matched in
// any letter case. Gives one note per file, naming it and the source.
std::vector<std::string> keepOwnAddOns(const std::filesystem::path& fresh, const std::filesystem::path& old,
                                       const std::string& source);

// What a received configuration had switched on or held, now off or gone.
struct Disarmed {
    bool script = false; // running a processing script
    std::string scriptName;
    bool locked = false;
    std::vector<std::string> texFiles; // TeX additions that were switched on
    bool any() const { return script || locked || !texFiles.empty(); }
};

// Switches off the script and the TeX additions and removes the lock in cfg.
Disarmed disarmConfig(IniFile& cfg);

// The notes that tell the user what arrived switched off (and what lock was
// removed) in the configuration file named file, one a line.
std::vector<std::string> disarmedNotes(const Disarmed& d, const std::string& file);

// Whether an archive member (a "/"-separated path) is a file that a print
// writes and reads back, in a print folder ("local/quireset/<name>/", at any
// depth of the path, "local/quireset" in any letter case): its TeX files
// (but the configuration's TeX additions, for a configuration kept there),
// the position files, log, XDV and note files beside the books, and the
// folders of pictures and picture lists it copies. Its books, fonts and
// settings are not.
bool printWrittenMember(const std::string& name);

// Whether a folder holds book files (a file whose name ends in "sfm", in
// any case, directly in it).
bool holdsBooks(const std::filesystem::path& dir);

// The folder fresh takes the place of target: target (when there is one) is
// moved to aside first, put back when the move fails, and removed once
// fresh is in place.
void replaceFolder(const std::filesystem::path& fresh, const std::filesystem::path& target,
                   const std::filesystem::path& aside);

// Switches off the script and the TeX additions and removes the lock in
// every configuration file (".cfg", the overlays included) of a project
// folder's "shared/quireset" and "local/quireset" folders; gives the notes of
// disarmedNotes, each naming the file (relative to the project folder).
std::vector<std::string> disarmConfigs(const std::filesystem::path& prjdir);

} // namespace qs
