// Pieces of the project archive and the settings zip that stand on their
// own: the lock password left out of a configuration sent to others, and
// the run scripts with every path and name quoted for their shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class Archive;

// A configuration text without the option "pwd" of section "config" or of
// "DEFAULT" (whose options every section takes), under any spelling the
// reader takes ("PWD", "*pwd*"): the lock's digest stays on this machine;
// everything else as it stands.
std::string withoutLockPassword(const std::string& cfgText);

// Writes the settings files of a settings archive (below prefix: the
// configuration's own files and those of its "AdjLists" and "triggers"
// folders) into folder, made when missing; other members are left in the
// archive. Every member name of the archive is checked first: one that is
// absolute, has a drive letter or climbs with "..", or a link, refuses the
// whole archive (ArchiveError) with nothing written. A configuration file
// comes without a lock and with its script and TeX additions switched off,
// each told in notes (when given). Gives the members written.
std::vector<std::string> unpackSettings(const Archive& archive, const std::string& prefix,
                                        const std::filesystem::path& folder, std::vector<std::string>* notes = nullptr);

// The folder inside a settings archive that holds the configuration to
// import: of the members whose names hold both "quireset.cfg" and "shared",
// the last whose text has a line "ifdiglot ... True", else the only one.
// None when there is no such member, or several without that line.
std::optional<std::string> findConfigInArchive(const Archive& archive);

// The settings a file carries, as the import and the unpacking read them: a
// PDF's embedded settings zip, or a zip file (a settings zip, or a project
// archive whose configuration lies below the prefix findConfigInArchive
// gives). None when a PDF carries no settings; ArchiveError (or the PDF
// reader's error) when the file cannot be read.
struct SettingsSource {
    std::unique_ptr<Archive> archive;
    std::string prefix;
};
std::optional<SettingsSource> openSettingsSource(const std::filesystem::path& file);

// A text as one word for the POSIX shell (single quotes).
std::string shellQuote(const std::string& s);
// A text as one word for the Windows command interpreter (double quotes,
// "%" doubled); nothing for a text that cannot be quoted there (a double
// quote or a line break in it).
std::optional<std::string> batchQuote(const std::string& s);

// "runtex.sh" and "runtex.txt" of an archive for a configuration and the
// base names of its TeX files.
std::string runtexSh(const std::string& cfgname, const std::vector<std::string>& texfiles);
std::string runtexBat(const std::string& cfgname, const std::vector<std::string>& texfiles);

} // namespace qs
