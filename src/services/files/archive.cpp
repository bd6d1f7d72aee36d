/*
 * Reads zip files and plain folders through one Archive interface and writes new zips. Extraction
 * lists the members, checks the chosen ones against names, links and limits before the first
 * write, then streams each into a temporary file that is renamed into place. ZipWriter likewise
 * builds its zip under a temporary name, and the target appears only when close() succeeds.
 * Failures found here are thrown as ArchiveError or MemberNotFound, and temporary files are
 * removed by destructors.
 */
#include "services/files/archive.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

namespace qs {

namespace fs = std::filesystem;

namespace {

zip_t* Z(void* p)
{
    return static_cast<zip_t*>(p);
}

// zip_open reports a bare code, so an error object is built just to get its text. The text is
// copied before zip_error_fini releases it.
std::string zipErrorText(int code)
{
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string s = zip_error_strerror(&err);
    zip_error_fini(&err);
    return s;
}

// Zero or less means that the time is unknown, and the file then keeps the time of its writing.
// The result of utimes is ignored, so a time that cannot be set does not fail the extraction.
void setMtime(const fs::path& p, std::time_t t)
{
    if (t <= 0)
        return;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ::utimes(p.c_str(), tv);
}

} // namespace

// Returns quietly for an acceptable name and throws ArchiveError otherwise. Extracting, reading
// from a folder and adding to a zip all pass through it. The empty name is refused first because
// front() and back() need at least one character.
void checkMemberName(const std::string& name, const std::string& archive)
{
    auto refuse = [&](const char* why) {
        // (the name as it can be shown: its control characters as "?")
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        throw ArchiveError("Refusing to extract \"" + shown + "\" from " + archive + ": " + why);
    };
    if (name.empty())
        refuse("the member has no name");
    if (name.find('\0') != std::string::npos)
        refuse("the name holds a NUL character");
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        refuse("the name holds a line end or another control character");
    if (name.find('\\') != std::string::npos)
        refuse("the name holds a backslash");
    if (name.front() == '/')
        refuse("the name is an absolute path");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        refuse("the name starts with a drive letter");
    // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
    for (const auto& part : inkstave::split(inkstave::replaceAll(name, "\\", "/"), "/"))
        if (part == "..")
            refuse("the name leads outside the target folder");
}

std::vector<std::string> Archive::namelist() const
{
    std::vector<std::string> out;
    for (auto& m : infolist())
        out.push_back(std::move(m.name));
    return out;
}

bool Archive::contains(const std::string& name) const
{
    const auto names = namelist();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The general form reads the whole member before checking the cap, then calls the sink once.
// ZipArchive replaces it with a version that works in chunks.
void Archive::stream(const std::string& name, std::uint64_t cap,
                     const std::function<void(const char*, std::size_t)>& sink) const
{
    const std::string bytes = read(name);
    if (bytes.size() > cap)
        throw ArchiveError("Refusing to extract \"" + name + "\" from " + describe() + ": it is larger than " +
                           std::to_string(cap) + " bytes");
    sink(bytes.data(), bytes.size());
}

namespace {

// Streams one member into a fresh file beside dest (never through a link)
// and renames it into place; gives the bytes written.
std::uint64_t streamToFile(const Archive& a, const std::string& name, const fs::path& dest, std::uint64_t cap)
{
    std::random_device rd;
    fs::path part;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 16; ++tries) {
        part = dest.parent_path() / ("." + dest.filename().string() + "." + std::to_string(rd()) + ".part");
        // O_EXCL makes the open fail if the name already exists, even as a link, and the loop then
        // tries another random number. The file lies in the folder of dest because a rename works
        // only within one file system.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        throw ArchiveError("Cannot write " + dest.string() + ": " + std::strerror(errno));
    // Holds references, so it sees the later changes to fd. On any exception it closes the
    // descriptor if still open and removes the partial file.
    struct Guard {
        int& fd;
        const fs::path& part;
        bool done = false;
        ~Guard()
        {
            if (fd >= 0)
                ::close(fd);
            if (!done) {
                std::error_code ec;
                fs::remove(part, ec);
            }
        }
    } guard{fd, part};
    std::uint64_t total = 0;
    a.stream(name, cap, [&](const char* data, std::size_t n) {
        total += n;
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
        // An interruption by a signal is no failure.
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw ArchiveError("Cannot write " + dest.string() + ": " + std::strerror(errno));
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    });
    // Closed by hand because close can report a write error that came late. fd becomes -1 on both
    // paths, or the guard would close the same number a second time.
    if (::close(fd) != 0) {
        fd = -1;
        throw ArchiveError("Cannot write " + dest.string() + ": " + std::strerror(errno));
    }
    fd = -1;
    // The rename replaces an existing file in one step. done is set after it, so a failing rename
    // still has the partial file removed.
    fs::rename(part, dest);
    guard.done = true;
    return total;
}

} // namespace

// An ArchiveError from the checks passes through unchanged. Members already written before a
// failure stay in the target folder.
void Archive::extractall(const fs::path& target, const std::optional<std::vector<std::string>>& members,
                         const ExtractLimits& limits) const
{
    // A member that cannot be written where it goes (a file where a folder
    // of another member must be, a name too long, a full disk) is an error
    // of the archive's extraction, told as such.
    try {
        extractMembers(target, members, limits);
    } catch (const fs::filesystem_error& e) {
        throw ArchiveError("Cannot extract " + describe() + " into " + target.string() + ": " + e.what());
    }
}

void Archive::extractMembers(const fs::path& target, const std::optional<std::vector<std::string>>& members,
                             const ExtractLimits& limits) const
{
    const auto infos = infolist();
    // These pointers lead into infos, which must stay unchanged until the end of the method.
    std::vector<const MemberInfo*> todo;
    std::set<std::string> wanted;
    // A wanted name that the archive does not list is passed over without an error.
    if (members)
        wanted.insert(members->begin(), members->end());
    for (const auto& m : infos)
        if (!members || wanted.contains(m.name))
            todo.push_back(&m);
    // Check everything before writing anything: names, links, the count
    // and the sizes the archive states.
    auto refuse = [&](const std::string& member, const std::string& why) {
        throw ArchiveError("Refusing to extract \"" + member + "\" from " + describe() + ": " + why);
    };
    if (todo.size() > limits.members)
        throw ArchiveError("Refusing to extract " + describe() + ": it holds " + std::to_string(todo.size()) +
                           " members, more than " + std::to_string(limits.members));
    std::uint64_t stated = 0;
    for (const MemberInfo* m : todo) {
        checkMemberName(m->name, describe());
        if (isLink(m->name))
            refuse(m->name, "the member is a link");
        if (m->size > limits.memberBytes)
            refuse(m->name, "it is larger than " + std::to_string(limits.memberBytes) + " bytes");
        // These are the sizes the archive states, and one it leaves out counts as 0. The bytes
        // really unpacked are held to the limits again while writing.
        stated += m->size;
        if (stated > limits.totalBytes)
            throw ArchiveError("Refusing to extract " + describe() + ": its members are larger than " +
                               std::to_string(limits.totalBytes) + " bytes together");
    }
    fs::create_directories(target);
    // canonical needs an existing folder, hence the creation first. Links in the path of the
    // target itself are resolved here, so the checks below concern just the parts that the member
    // name adds.
    const fs::path root = fs::canonical(target);
    std::uint64_t written = 0;
    for (const MemberInfo* m : todo) {
        // Folders on the way must be folders of their own, not links that
        // lead elsewhere or files.
        fs::path dest = root;
        const auto parts = inkstave::split(m->name, "/");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Empty and "." parts add nothing to the path: "a//./b" leads to a/b.
            if (parts[i].empty() || parts[i] == ".")
                continue;
            dest /= parts[i];
            // symlink_status describes the link itself, where status would describe what it points
            // to. The test runs for each part before anything is created at it.
            const auto st = fs::symlink_status(dest);
            if (fs::is_symlink(st))
                refuse(m->name, dest.string() + " is a link");
            if (i + 1 < parts.size()) {
                if (fs::exists(st) && !fs::is_directory(st))
                    refuse(m->name, dest.string() + " is a file, not a folder");
                fs::create_directories(dest);
            }
        }
        // A name ending in "/" stands for a folder, which has no bytes to stream.
        if (m->name.back() == '/') {
            if (fs::exists(fs::symlink_status(dest)) && !fs::is_directory(fs::symlink_status(dest)))
                refuse(m->name, dest.string() + " is a file, not a folder");
            fs::create_directories(dest);
            continue;
        }
        if (fs::is_directory(fs::symlink_status(dest)))
            refuse(m->name, "a folder of that name is there; a file never replaces a folder");
        // The cap is the smaller of the member limit and what is left of the total: with limits of
        // 60 and 100 and 70 bytes written, it is 30. As no member exceeds its cap, written never
        // passes totalBytes and the subtraction cannot wrap.
        const std::uint64_t cap = std::min(limits.memberBytes, limits.totalBytes - written);
        written += streamToFile(*this, m->name, dest, cap);
        // Set after the content is in place, since writing would change the time again.
        setMtime(dest, m->mtime);
    }
}

void Archive::extract(const std::string& member, const fs::path& target) const
{
    extractall(target, std::vector<std::string>{member});
}

// ---- zip files

ZipArchive::ZipArchive(const fs::path& file) : name_(file.string())
{
    int err = 0;
    zip_ = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!zip_)
        throw ArchiveError("Cannot open " + name_ + " as a zip archive: " + zipErrorText(err));
}

// The bytes move into the object before libzip sees them, because the 0 passed for the free flag
// means that libzip neither copies nor frees the buffer. bytes_ must therefore stay untouched as
// long as the zip is open.
std::unique_ptr<ZipArchive> ZipArchive::fromBytes(std::string bytes, std::string name)
{
    std::unique_ptr<ZipArchive> z(new ZipArchive());
    z->bytes_ = std::move(bytes);
    z->name_ = std::move(name);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(z->bytes_.data(), z->bytes_.size(), 0, &err);
    if (src)
        z->zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z->zip_) {
        // A failed zip_open_from_source leaves the source with the caller, so it is freed here.
        // After success the archive owns it.
        if (src)
            zip_source_free(src);
        const std::string msg = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw ArchiveError("Cannot read " + z->name_ + " as a zip archive: " + msg);
    }
    zip_error_fini(&err);
    return z;
}

ZipArchive::~ZipArchive()
{
    // Closes without writing anything. This runs before the members are destroyed, so a buffer in
    // bytes_ is still there.
    if (zip_)
        zip_discard(Z(zip_));
}

std::vector<MemberInfo> ZipArchive::infolist() const
{
    std::vector<MemberInfo> out;
    const zip_int64_t n = zip_get_num_entries(Z(zip_), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(Z(zip_), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name)
            continue;
        MemberInfo m;
        m.name = st.name;
        // libzip marks which fields it filled. Without the mark the value is not to be read, and 0
        // stands for unknown.
        m.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        m.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
        out.push_back(std::move(m));
    }
    return out;
}

std::string ZipArchive::read(const std::string& name) const
{
    std::string out;
    stream(name, kMaxMemberRead, [&](const char* data, std::size_t n) { out.append(data, n); });
    return out;
}

void ZipArchive::stream(const std::string& name, std::uint64_t cap,
                        const std::function<void(const char*, std::size_t)>& sink) const
{
    zip_stat_t st;
    if (zip_stat(Z(zip_), name.c_str(), 0, &st) != 0)
        throw MemberNotFound("No member \"" + name + "\" in " + name_);
    const auto tooLarge = [&] {
        return ArchiveError("Refusing to read \"" + name + "\" in " + name_ + ": it is larger than " +
                            std::to_string(cap) + " bytes");
    };
    // A stated size over the cap is refused before any unpacking.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap)
        throw tooLarge();
    zip_file_t* f = zip_fopen_index(Z(zip_), st.index, 0);
    if (!f)
        throw ArchiveError("Cannot read \"" + name + "\" in " + name_ + ": " + zip_strerror(Z(zip_)));
    // Closes the member on every way out, an exception thrown by the sink included. It is made
    // after the null test, so it always has a file to close.
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{f};
    std::uint64_t total = 0;
    char buf[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(f, buf, sizeof buf);
        if (got < 0)
            throw ArchiveError("Cannot read \"" + name + "\" in " + name_ + ": " + zip_file_strerror(f));
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        // The count covers what was really unpacked and is tested before the sink is called, so
        // the sink gets at most cap bytes. Earlier chunks have been delivered by then, and the
        // receiver must drop them when this throws.
        if (total > cap)
            throw tooLarge();
        sink(buf, static_cast<std::size_t>(got));
    }
}

bool ZipArchive::isLink(const std::string& name) const
{
    const zip_int64_t idx = zip_name_locate(Z(zip_), name.c_str(), 0);
    if (idx < 0)
        return false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(Z(zip_), static_cast<zip_uint64_t>(idx), 0, &opsys, &attr) != 0)
        return false;
    // Unix systems keep the file mode in the upper 16 bits of the attributes: mode 0120777 there
    // is a link. Attributes from other systems have another meaning and are not read this way.
    return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
}

// ---- folders

UnzipDir::UnzipDir(fs::path folder, std::string mode) : folder_(std::move(folder)), mode_(std::move(mode)) {}

std::vector<MemberInfo> UnzipDir::infolist() const
{
    std::vector<MemberInfo> out;
    std::error_code ec;
    if (!fs::is_directory(folder_, ec))
        throw ArchiveError("No folder " + folder_.string());
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Folders are left out, but a link is listed, even one to a folder, with size and time 0.
        // Extraction thus meets it and can refuse it.
        const auto st = it->symlink_status();
        if (fs::is_directory(st))
            continue;
        MemberInfo m;
        // Names are relative and use "/", as in a zip, so both kinds of archive can be treated
        // alike.
        m.name = fs::relative(it->path(), folder_).generic_string();
        if (fs::is_regular_file(st)) {
            m.size = it->file_size();
            struct stat sb;
            if (::stat(it->path().c_str(), &sb) == 0)
                m.mtime = sb.st_mtime;
        }
        out.push_back(std::move(m));
    }
    // The file system gives its entries in no fixed order; sorting makes the list repeatable.
    std::sort(out.begin(), out.end(), [](const MemberInfo& a, const MemberInfo& b) { return a.name < b.name; });
    return out;
}

std::string UnzipDir::read(const std::string& name) const
{
    // Checked before joining, because appending an absolute path with "/" would replace folder_
    // altogether.
    checkMemberName(name, folder_.string());
    const fs::path p = folder_ / name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        throw MemberNotFound("No file \"" + name + "\" in " + folder_.string());
    return readFileBytes(p);
}

bool UnzipDir::isLink(const std::string& name) const
{
    return fs::is_symlink(fs::symlink_status(folder_ / name));
}

// ---- helpers

std::string zipopentext(const Archive& zf, const std::string& fname, const std::string& prefix)
{
    // The two are simply joined, so a folder prefix must bring its own "/".
    return decodeText(zf.read(prefix + fname), "UTF-8");
}

// ---- writing zips

namespace {

// The name lies beside the target so that close() can rename it within one file system. A target
// without a folder gets ".", and a number already in use is drawn again.
fs::path tempZipName(const fs::path& target)
{
    std::random_device rd;
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::path p;
    do
        p = dir / ("." + target.filename().string() + "." + std::to_string(rd()) + ".part");
    while (fs::exists(p));
    return p;
}

} // namespace

ZipWriter::ZipWriter(const fs::path& file) : target_(file)
{
    tmp_ = tempZipName(file);
    int err = 0;
    zip_ = zip_open(tmp_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip_)
        throw ArchiveError("Cannot create " + file.string() + ": " + zipErrorText(err));
}

// The memory form still works through a file, in the system's temporary folder; close() loads it
// into bytes_. target_ serves just for messages here.
ZipWriter::ZipWriter() : memory_(true)
{
    tmp_ = tempZipName(fs::temp_directory_path() / "quireset-settings.zip");
    target_ = tmp_;
    int err = 0;
    zip_ = zip_open(tmp_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip_)
        throw ArchiveError("Cannot make a zip in " + tmp_.parent_path().string() + ": " + zipErrorText(err));
}

// Without a successful close() the target is left as it was. After one, zip_ is null and tmp_
// empty, so nothing remains to do.
ZipWriter::~ZipWriter()
{
    if (zip_)
        zip_discard(Z(zip_));
    std::error_code ec;
    if (!tmp_.empty())
        fs::remove(tmp_, ec);
}

bool ZipWriter::has(const std::string& member) const
{
    return std::find(names_.begin(), names_.end(), member) != names_.end();
}

// The first member of a name wins: a second one is not added and gives false. A bad name or a
// closed zip throws instead.
bool ZipWriter::add(const std::string& member, std::string bytes, std::optional<unsigned> unixMode)
{
    if (!zip_)
        throw ArchiveError("The zip " + target_.string() + " is closed");
    checkMemberName(member, target_.string());
    if (has(member))
        return false;
    // libzip releases this copy with free(), so it must come from malloc. At least one byte is
    // asked for, since malloc(0) may return null and look like a lack of memory.
    void* data = std::malloc(bytes.size() ? bytes.size() : 1);
    if (!data)
        throw std::bad_alloc();
    std::memcpy(data, bytes.data(), bytes.size());
    // The content is read when the zip is closed, long after bytes is gone, hence the copy. The 1
    // hands the copy to the source, so it is freed by hand only if no source was made.
    zip_source_t* src = zip_source_buffer(Z(zip_), data, bytes.size(), 1);
    if (!src) {
        std::free(data);
        throw ArchiveError("Cannot add " + member + " to " + target_.string() + ": " + zip_strerror(Z(zip_)));
    }
    // On success the archive takes over the source. On failure it must be freed here, which frees
    // the copy too.
    const zip_int64_t idx = zip_file_add(Z(zip_), member.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        throw ArchiveError("Cannot add " + member + " to " + target_.string() + ": " + zip_strerror(Z(zip_)));
    }
    zip_set_file_compression(Z(zip_), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    // 0100000 marks a regular file, so a mode of 0644 is stored as 0100644 in the upper 16 bits,
    // where isLink looks.
    if (unixMode)
        zip_file_set_external_attributes(Z(zip_), static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | *unixMode) << 16);
    names_.push_back(member);
    return true;
}

bool ZipWriter::addFile(const std::string& member, const fs::path& file)
{
    // Asked here as well as in add, to spare reading a file that would not be added.
    if (has(member))
        return false;
    return add(member, readFileBytes(file));
}

void ZipWriter::close()
{
    if (!zip_)
        return;
    if (names_.empty()) {
        // libzip writes no file for an empty archive; an empty zip is its
        // end record alone.
        zip_discard(Z(zip_));
        zip_ = nullptr;
        writeFileAtomic(tmp_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    } else if (zip_close(Z(zip_)) != 0) {
        const std::string msg = zip_strerror(Z(zip_));
        // After a failed zip_close the handle is still open and must be discarded. tmp_ stays set
        // so that the destructor removes what was written.
        zip_discard(Z(zip_));
        zip_ = nullptr;
        throw ArchiveError("Cannot write " + target_.string() + ": " + msg);
    }
    zip_ = nullptr;
    if (memory_) {
        bytes_ = readFileBytes(tmp_);
        std::error_code ec;
        fs::remove(tmp_, ec);
    } else
        fs::rename(tmp_, target_);
    // Cleared last: if the step before throws, the destructor still knows which file to remove.
    tmp_.clear();
}

} // namespace qs
