#include "inkstave/utils.h"

#include "inkstave/text.h"

#include <cerrno>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

std::string readFileBytes(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file", path, errno);
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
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

std::string readTextFile(const std::filesystem::path& path)
{
    return decodeText(readFileBytes(path));
}

std::optional<bool> bomlessUtf16(std::string_view b)
{
    // A text begins with ASCII (a book's "\id", USX's "<", USJ's "{"):
    // in UTF-16 each of its first characters has a zero byte on one side.
    constexpr std::size_t kLead = 4;
    if (b.size() < 2 * kLead)
        return std::nullopt;
    std::optional<bool> be;
    for (std::size_t i = 0; i < kLead; ++i) {
        const bool hi = b[2 * i] == 0, lo = b[2 * i + 1] == 0;
        if (hi == lo || (be && *be != hi))
            return std::nullopt;
        be = hi;
    }
    // Then the zero bytes stand on that side throughout, and they are not
    // rare: UTF-16 text has one beside every ASCII character (markers,
    // blanks, line ends, digits); on the other side only in a character
    // such as U+4E00. UTF-8 text has none but by mistake.
    const std::size_t pairs = b.size() / 2;
    std::size_t here = 0, there = 0;
    for (std::size_t i = 0; i < 2 * pairs; i += 2) {
        const bool first = b[i] == 0, second = b[i + 1] == 0;
        if (first != second)
            ++(first == *be ? here : there);
    }
    if (here * 16 < pairs || there * 8 > here)
        return std::nullopt;
    return be;
}

namespace {

enum class Wide { None, Utf16le, Utf16be, Utf32le, Utf32be };

// The encoding of a text that is not UTF-8, and the length of its mark.
std::pair<Wide, std::size_t> wideEncoding(std::string_view b)
{
    auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
        return {Wide::Utf32le, 4};
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        return {Wide::Utf32be, 4};
    if (at(0) == 0xFF && at(1) == 0xFE)
        return {Wide::Utf16le, 2};
    if (at(0) == 0xFE && at(1) == 0xFF)
        return {Wide::Utf16be, 2};
    if (const auto be = bomlessUtf16(b))
        return {*be ? Wide::Utf16be : Wide::Utf16le, 0};
    return {Wide::None, 0};
}

} // namespace

std::string decodeText(std::string bytes)
{
    const auto [enc, mark] = wideEncoding(bytes);
    if (enc == Wide::None)
        return bytes;
    const std::size_t unit = enc == Wide::Utf32le || enc == Wide::Utf32be ? 4 : 2;
    const bool le = enc == Wide::Utf16le || enc == Wide::Utf32le;
    auto read = [&](std::size_t i) {
        char32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const char32_t byte = static_cast<unsigned char>(bytes[i + (le ? unit - 1 - k : k)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = mark;
    while (i + unit <= bytes.size()) {
        char32_t c = read(i);
        i += unit;
        if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 <= bytes.size()) {
            const char32_t lo = read(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    if (i < bytes.size())
        appendUtf8(out, 0xFFFD); // a unit cut short at the end
    return out;
}

std::string readsrc(std::string_view src)
{
    if (src.find('\n') == std::string_view::npos && cpLength(src) < 128) {
        std::error_code ec;
        std::filesystem::path p{std::string(src)};
        if (std::filesystem::is_regular_file(p, ec))
            return readTextFile(p);
        throw std::filesystem::filesystem_error("file not found", p,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return std::string(src);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data, Flush flush)
{
    AtomicFile f(path);
    f.write(data);
    f.commit(flush);
}

AtomicFile::AtomicFile(std::filesystem::path path) : path_(std::move(path))
{
    const std::filesystem::path dir = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    tmp_ = (dir / ("." + path_.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(tmp_.data());
    if (fd_ < 0)
        fail("Cannot create a temporary file beside", path_, errno);
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(tmp_.c_str());
}

void AtomicFile::write(std::string_view data)
{
    if (fd_ < 0)
        fail("Cannot write file (it is closed)", path_, EBADF);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("Cannot write file", path_, errno);
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::close(Flush flush, const std::function<void(const std::filesystem::path&)>& check)
{
    if (closed_)
        return;
    closed_ = true;
    flush_ = flush;
    // Keep the permissions of an existing file; a new one gets the usual
    // mode of user files.
    struct stat st;
    ::fchmod(fd_, ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const bool synced = flush == Flush::Later || ::fsync(fd_) == 0;
    const int syncErr = errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || !synced)
        fail("Cannot write file", path_, synced ? errno : syncErr);
    if (check)
        check(std::filesystem::path(tmp_));
}

void AtomicFile::commit(Flush flush)
{
    close(flush);
    // Without the flush, an existing file is swapped with the new one and
    // then removed: renaming over it would make the system write the new
    // data back at once (its guard for programs that never flush), which is
    // the wait Later avoids. Where swapping is not supported, the rename.
    struct stat st;
    if (flush_ == Flush::Later && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(tmp_.c_str());
        committed_ = true;
        return;
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0)
        fail("Cannot replace file", path_, errno);
    committed_ = true;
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

void keepMemoryBetweenBooks()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}

} // namespace inkstave
