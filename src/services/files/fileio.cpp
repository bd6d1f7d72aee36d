/*
 * Reads whole files and replaces files in one step, through POSIX calls. writeFileAtomic fills a
 * temporary file in the target's folder, sets its mode, syncs and closes it, and only then renames
 * it over the target, so readers see the old or the new content but no mixture. Errors go through
 * fail, which throws with the errno value it is given.
 */
#include "services/files/fileio.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err)
{
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

} // namespace

std::string readFileBytes(const fs::path& fname)
{
    const int fd = ::open(fname.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file", fname, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A read of 0 bytes is the end of the file; one interrupted by a signal (EINTR) is
            // tried again.
            break;
        } else if (errno != EINTR) {
            // Saved first, because close may change errno.
            const int err = errno;
            ::close(fd);
            fail("Cannot read file", fname, err);
        }
    }
    ::close(fd);
    return out;
}

void writeFileAtomic(const fs::path& fname, std::string_view content)
{
    const fs::path dir = fname.has_parent_path() ? fname.parent_path() : fs::path(".");
    // mkstemp replaces the six X in place, so tmpl afterwards holds the real name. Using the same
    // folder keeps the rename within one file system.
    std::string tmpl = (dir / ("." + fname.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail("Cannot create a temporary file beside", fname, errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            fail("Cannot write file", fname, err);
        }
        // write may take only part: after 4 of 10 bytes, the next pass starts at byte 4 with 6
        // left.
        done += static_cast<std::size_t>(n);
    }
    // Keep the permissions of an existing file; a new one gets the usual
    // mode of user files.
    struct stat st;
    ::fchmod(fd, ::stat(fname.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    // Syncing before the rename keeps the final name from pointing at data that has not reached
    // the disk after a crash.
    const bool synced = ::fsync(fd) == 0;
    const int syncErr = errno;
    if (::close(fd) != 0 || !synced) {
        // When both calls fail, the sync error is reported, as it came first.
        const int err = synced ? errno : syncErr;
        ::unlink(tmpl.c_str());
        fail("Cannot write file", fname, err);
    }
    if (::rename(tmpl.c_str(), fname.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        fail("Cannot replace file", fname, err);
    }
}

} // namespace qs
