// The folders an archive is unpacked into before it joins the project tree,
// and the prints an unpack must not pull a project from under.
//
// An unpack fills a staging folder "<tree>/.quireset-unpack-<n>" (and moves
// a replaced project aside to "<that>.old") while it holds a lock in it. An
// unpack that was killed leaves them behind unlocked: the next unpack or
// print in that tree removes them. A print holds the lock of its print
// folder ("local/quireset/<configuration>" of the project); an unpack takes
// those locks of the project it replaces for as long as it works, and is
// refused while a print holds one.
#pragma once

#include "services/files/folderlock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qs {

inline constexpr const char* kStagingPrefix = ".quireset-unpack-";

// A fresh staging folder in the tree directory, locked; removed (with its
// ".old" companion) when it ends.
class UnpackStaging {
public:
    explicit UnpackStaging(const std::filesystem::path& treedir);
    ~UnpackStaging();
    UnpackStaging(const UnpackStaging&) = delete;
    UnpackStaging& operator=(const UnpackStaging&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Where the project it replaces is moved while the new one takes its place.
    std::filesystem::path aside() const { return path_.string() + ".old"; }

private:
    std::filesystem::path path_;
    std::unique_ptr<FolderLock> lock_;
};

// Removes the staging folders (and ".old" companions) of the tree directory
// that no running unpack holds. Gives the folders removed; one that cannot
// be removed is left for the next time.
std::vector<std::filesystem::path> removeLeftStaging(const std::filesystem::path& treedir);

// The print folders of a project folder, locked so that no print starts in
// them while they are held. busy names each one a print holds ("configuration
// Default (pid 123)"); held is then empty.
struct ProjectPrints {
    std::vector<std::unique_ptr<FolderLock>> held;
    std::vector<std::string> busy;
};
ProjectPrints lockProjectPrints(const std::filesystem::path& prjdir);

} // namespace qs
