// Finding run-time data folders: an environment variable, else a folder
// beside the running program (an installed copy), else the folder fixed at
// build time (a build tree). The toolkit's own data (the versification files)
// is found this way, and so is the program's data folder.
#pragma once

#include <filesystem>

namespace inkstave {

// The folder of the running executable (from /proc/self/exe); empty when it
// cannot be found.
std::filesystem::path exeDir();

// The data folder named by the environment variable envvar when it is set and
// not empty (made absolute, used even when it does not exist, so that errors
// name it); else <exe dir>/installed when that is a folder; else built.
std::filesystem::path findDataDir(const char* envvar, const std::filesystem::path& installed,
                                  const std::filesystem::path& built);

// The toolkit's data folder ("org.vrs", "eng.vrs"): $INKSTAVE_DATADIR, else
// <exe dir>/../share/quireset/inkstave, else the source folder it was built
// from. Looked up once per process.
const std::filesystem::path& dataDir();

} // namespace inkstave
