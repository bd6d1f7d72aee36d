// The editing application's machine-wide settings and the location of its
// projects folder. Off Windows the application keeps its registry as files:
// "values.xml" below ~/.config/versanto/registry/LocalMachine/software.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qs {

// One registry key: its named values (the first of each name).
struct RegistryKey {
    std::map<std::string, std::string> values;
};

// The user's home folder ($HOME).
std::filesystem::path homeDir();

// The key path ("Versanto/8", matched in lower case) read from its
// "values.xml"; nullopt when the file does not exist or is not XML.
std::optional<RegistryKey> openkey(const std::string& path, const std::filesystem::path& home = homeDir());
// The text of the value element of that name, or empty text.
std::string queryvalue(const RegistryKey& base, const std::string& value);

// The editing application's projects folder, or nullopt when none is found:
// the studio's "Versanto 9 Projects", the registry's "Settings_Directory"
// of version 8, then ~/Versanto9Projects and ~/Versanto8Projects.
std::optional<std::filesystem::path> get_vxsettings(const std::filesystem::path& home = homeDir());

} // namespace qs
