// An exclusive lock on a folder that holds across processes: an advisory
// lock on a lock file in the folder. The operating system frees it when the
// holder ends, however it ends, so a crashed print never leaves the folder
// locked; the file itself stays (removing it would race with a new holder).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qs {

class FolderLock {
public:
    // The lock file's name in the folder.
    static constexpr const char* kFileName = ".quireset.lock";

    // Takes the lock on folder (which must exist) without waiting; nullptr
    // when another holder has it. The lock file then names the process that
    // holds it ("pid <n>"), which the refusal can quote. Throws
    // std::filesystem::filesystem_error when the lock file cannot be opened.
    static std::unique_ptr<FolderLock> tryLock(const std::filesystem::path& folder);
    // What the lock file says about its holder ("" when it says nothing).
    static std::string holder(const std::filesystem::path& folder);

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace qs
