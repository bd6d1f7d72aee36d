// Settings archives: a zip file, a settings zip held in memory (as embedded
// in a PDF), or a plain folder that behaves like an archive (UnzipDir), read
// and exported through one interface.
//
// Extraction is confined to its target folder: member names that are
// absolute, carry a drive letter, climb with "..", or are links are refused
// before anything is written; no link on disk is followed, and no folder is
// replaced by a file. Members are streamed to disk within size limits far
// above any real project (ExtractLimits), so that a small hostile zip
// cannot fill the disk or the memory.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {

class ArchiveError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// A member that the archive does not hold.
class MemberNotFound : public ArchiveError {
public:
    using ArchiveError::ArchiveError;
};

// Caps of one extraction: bytes of one member, bytes of all, and members.
// A member is refused when its stated size or the bytes it really gives
// exceed a cap.
struct ExtractLimits {
    std::uint64_t memberBytes = std::uint64_t(1) << 30; // 1 GiB
    std::uint64_t totalBytes = std::uint64_t(8) << 30;  // 8 GiB
    std::size_t members = 100000;
};

// The most that read() holds in memory of one member (256 MiB): settings,
// books and pictures are far smaller.
inline constexpr std::uint64_t kMaxMemberRead = std::uint64_t(256) << 20;

struct MemberInfo {
    std::string name; // path below the archive's root, "/"-separated
    std::uint64_t size = 0;
    std::time_t mtime = 0;
};

class Archive {
public:
    virtual ~Archive() = default;
    // What the archive is, for messages (its file or folder).
    virtual std::string describe() const = 0;
    virtual std::vector<MemberInfo> infolist() const = 0;
    // Member names, "/"-separated paths below the root (files only).
    std::vector<std::string> namelist() const;
    bool contains(const std::string& name) const;
    // The bytes of a member; throws MemberNotFound, and ArchiveError for a
    // member over kMaxMemberRead.
    virtual std::string read(const std::string& name) const = 0;
    // Gives a member's bytes piece by piece to sink; throws ArchiveError as
    // soon as more than cap bytes come.
    virtual void stream(const std::string& name, std::uint64_t cap,
                        const std::function<void(const char*, std::size_t)>& sink) const;
    // Writes every member (or those listed) below target, creating folders.
    // Every name, the count and the stated sizes are checked first; an
    // unsafe one throws ArchiveError and nothing is written. A member that
    // gives more bytes than it stated, or that would go through a link or
    // over a folder, throws ArchiveError when it is reached.
    void extractall(const std::filesystem::path& target,
                    const std::optional<std::vector<std::string>>& members = std::nullopt,
                    const ExtractLimits& limits = {}) const;
    // Writes one member to target / member.
    void extract(const std::string& member, const std::filesystem::path& target) const;

protected:
    // True when the member is a symbolic link (refused on extraction).
    virtual bool isLink(const std::string& name) const = 0;

private:
    // extractall's work; a file-system error escapes it.
    void extractMembers(const std::filesystem::path& target, const std::optional<std::vector<std::string>>& members,
                        const ExtractLimits& limits) const;
};

class ZipArchive : public Archive {
public:
    // Opens a zip file; throws ArchiveError when it is missing or no zip.
    explicit ZipArchive(const std::filesystem::path& file);
    // A zip held in memory (the settings zip of a PDF); name is for messages.
    static std::unique_ptr<ZipArchive> fromBytes(std::string bytes, std::string name = "settings zip");
    ~ZipArchive() override;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::string describe() const override { return name_; }
    std::vector<MemberInfo> infolist() const override;
    std::string read(const std::string& name) const override;
    void stream(const std::string& name, std::uint64_t cap,
                const std::function<void(const char*, std::size_t)>& sink) const override;

protected:
    bool isLink(const std::string& name) const override;

private:
    ZipArchive() = default;
    void* zip_ = nullptr; // zip_t*
    std::string bytes_;   // backing store of an in-memory zip
    std::string name_;
};

// A plain folder used where a zip archive is expected.
class UnzipDir : public Archive {
public:
    explicit UnzipDir(std::filesystem::path folder, std::string mode = "r");
    const std::filesystem::path& filename() const { return folder_; }
    std::string describe() const override { return folder_.string(); }
    // Every file below the folder, at any depth, named by its path below it.
    std::vector<MemberInfo> infolist() const override;
    std::string read(const std::string& name) const override;
    void close() {}

protected:
    bool isLink(const std::string& name) const override;

private:
    std::filesystem::path folder_;
    std::string mode_;
};

// Writes a deflated zip: to a file (written under a temporary name beside it
// and renamed into place when closed, so that a failed write leaves no
// partial archive), or into memory. A member name that is already written
// is skipped (the first writer wins).
class ZipWriter {
public:
    // A zip file; throws ArchiveError when it cannot be created.
    explicit ZipWriter(const std::filesystem::path& file);
    // A zip made in memory (bytes() after close()).
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds a member; false when one of that name is there already. With
    // unixMode the member is marked as made on Unix with those permission
    // bits (0755 for a script). Throws ArchiveError for an unsafe name
    // (checkMemberName) or a write fault.
    bool add(const std::string& member, std::string bytes, std::optional<unsigned> unixMode = std::nullopt);
    // Adds a file's bytes; false when the member is there already.
    bool addFile(const std::string& member, const std::filesystem::path& file);
    bool has(const std::string& member) const;
    // Writes the archive (a file: renamed into place). Throws ArchiveError.
    void close();
    // The archive's bytes (in memory, after close).
    const std::string& bytes() const { return bytes_; }

private:
    void* zip_ = nullptr; // zip_t*
    std::filesystem::path target_, tmp_;
    bool memory_ = false;
    std::string bytes_;
    std::vector<std::string> names_;
};

// Throws ArchiveError unless name is a relative path that stays below its
// root: not empty, no "\" (a name from another system's paths), no leading
// "/", no drive letter, no ".." component.
void checkMemberName(const std::string& name, const std::string& archive);

// The member prefix + fname as UTF-8 text (a byte-order mark removed);
// throws MemberNotFound, and DecodeError for text that is not UTF-8.
std::string zipopentext(const Archive& zf, const std::string& fname, const std::string& prefix = "");

} // namespace qs
