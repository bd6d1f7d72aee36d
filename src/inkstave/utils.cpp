#include "inkstave/utils.h"

#include "inkstave/text.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace inkstave {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err)
{
    throw std::filesystem::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

} // namespace

std::string readTextFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            fail("Cannot read file", path, err);
        }
    }
    ::close(fd);
    return out;
}

std::string readsrc(std::string_view src)
{
    if (src.find('\n') == std::string_view::npos && cpLength(src) < 128) {
        std::error_code ec;
        std::filesystem::path p{std::string(src)};
        if (std::filesystem::is_regular_file(p, ec))
            return readTextFile(p);
        throw std::runtime_error("file not found: " + std::string(src));
    }
    return std::string(src);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data)
{
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail("Cannot create a temporary file beside", path, errno);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            fail("Cannot write file", path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Keep the permissions of an existing file; a new one gets the usual
    // mode of user files.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const bool synced = ::fsync(fd) == 0;
    const int syncErr = errno;
    if (::close(fd) != 0 || !synced) {
        const int err = synced ? errno : syncErr;
        ::unlink(tmpl.c_str());
        fail("Cannot write file", path, err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        fail("Cannot replace file", path, err);
    }
}

void forEachDataLine(std::string_view text, const std::function<void(std::string_view line, int number)>& fn)
{
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (auto h = line.find('#'); h != std::string_view::npos)
            line = line.substr(0, h);
        line = trim(line, " \t\r\n\f\v");
        if (!line.empty())
            fn(line, number);
    }
}

} // namespace inkstave
