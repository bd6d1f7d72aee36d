/*
 * Turns an environment setting, the program's own location or a build-time path into a data
 * folder, using the error-code forms of the file-system calls so that a failed call falls back
 * instead of throwing.
 */
#include "inkstave/datadir.h"

#include <cstdlib>

#ifndef INKSTAVE_DATADIR
#define INKSTAVE_DATADIR "."
#endif

namespace fs = std::filesystem;

namespace inkstave {

fs::path exeDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path findDataDir(const char* envvar, const fs::path& installed, const fs::path& built)
{
    std::error_code ec;
    if (const char* env = envvar ? std::getenv(envvar) : nullptr; env && *env) {
        const fs::path p = fs::absolute(env, ec);
        return (ec ? fs::path(env) : p).lexically_normal();
    }
    if (const fs::path dir = exeDir(); !dir.empty()) {
        // With the program in /usr/bin, "../share/quireset/inkstave" becomes
        // /usr/share/quireset/inkstave.
        const fs::path beside = (dir / installed).lexically_normal();
        if (fs::is_directory(beside, ec))
            return beside;
    }
    return built;
}

const fs::path& dataDir()
{
    static const fs::path dir = findDataDir("INKSTAVE_DATADIR", "../share/quireset/inkstave", INKSTAVE_DATADIR);
    return dir;
}

} // namespace inkstave
