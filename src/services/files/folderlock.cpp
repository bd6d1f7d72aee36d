/*
 * Gives a folder to one holder at a time through flock on a lock file inside it. The open
 * descriptor kept in the object carries the lock until the destructor releases it; the process id
 * written into the file only informs whoever is refused.
 */
#include "services/files/folderlock.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace qs {

namespace fs = std::filesystem;

std::unique_ptr<FolderLock> FolderLock::tryLock(const fs::path& folder)
{
    const fs::path file = folder / kFileName;
    // Opened without O_TRUNC, since the file may still carry another holder's line until the lock
    // is won.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw fs::filesystem_error("Cannot open the lock file", file, std::error_code(errno, std::generic_category()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    const std::string who = "pid " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, who.data(), who.size(), 0);
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

std::string FolderLock::holder(const fs::path& folder)
{
    std::ifstream in(folder / kFileName);
    std::string line;
    std::getline(in, line);
    return line;
}

FolderLock::~FolderLock()
{
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

} // namespace qs
