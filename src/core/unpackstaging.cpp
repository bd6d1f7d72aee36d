/*
 * Uses folder locks to keep an unpack, its clean-up and a running print off each other's folders.
 * Creating an UnpackStaging first clears what ended unpacks left in the tree, then makes and locks
 * a folder under a random name, which the destructor removes. Clean-up and lockProjectPrints both
 * probe with FolderLock::tryLock: a null result means the folder is in use, while a
 * filesystem_error means it could not be locked at all.
 */
#include "core/unpackstaging.h"

#include "inkstave/text.h"

#include <random>
#include <system_error>

namespace qs {

namespace fs = std::filesystem;

namespace {

// The print folders of a project: the print folder itself (a print without
// a configuration) and each folder in it.
std::vector<fs::path> printFolders(const fs::path& prjdir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path top = prjdir / "local" / "quireset";
    // symlink_status does not follow a link, so a print folder that is itself a link yields
    // nothing.
    if (!fs::is_directory(fs::symlink_status(top, ec)))
        return out;
    if (fs::exists(top / FolderLock::kFileName, ec))
        out.push_back(top);
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) && fs::exists(it->path() / FolderLock::kFileName, ec))
            out.push_back(it->path());
    return out;
}

} // namespace

UnpackStaging::UnpackStaging(const fs::path& treedir)
{
    removeLeftStaging(treedir);
    std::random_device rd;
    // Draws again while either the name or its ".old" companion exists; a dangling link counts as
    // existing too.
    do
        path_ = treedir / (kStagingPrefix + std::to_string(rd()));
    while (fs::exists(fs::symlink_status(path_)) || fs::exists(fs::symlink_status(aside())));
    fs::create_directories(path_);
    lock_ = FolderLock::tryLock(path_);
}

UnpackStaging::~UnpackStaging()
{
    // The error_code forms keep the destructor from throwing. lock_ is released after this body,
    // so the folder is still locked while it is being removed.
    std::error_code ec;
    fs::remove_all(aside(), ec);
    fs::remove_all(path_, ec);
}

std::vector<fs::path> removeLeftStaging(const fs::path& treedir)
{
    std::vector<fs::path> removed;
    std::error_code ec;
    // Paths are gathered first and removed later, so the directory does not change under the
    // iterator.
    std::vector<fs::path> found;
    for (fs::directory_iterator it(treedir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (inkstave::startsWith(name, kStagingPrefix) && !inkstave::endsWith(name, ".old") && it->is_directory(ec) &&
            !it->is_symlink(ec))
            found.push_back(it->path());
    }
    for (const auto& f : found) {
        std::unique_ptr<FolderLock> lock;
        try {
            lock = FolderLock::tryLock(f);
        } catch (const fs::filesystem_error&) {
            continue;
        }
        if (!lock)
            continue; // a running unpack's
        for (const fs::path& p : {fs::path(f.string() + ".old"), f}) {
            if (!fs::exists(fs::symlink_status(p, ec)))
                continue;
            fs::remove_all(p, ec);
            if (!ec)
                removed.push_back(p);
        }
    }
    // An aside folder whose staging folder is gone: its unpack was killed
    // after the staging folder was removed, or before a lock was taken.
    for (fs::directory_iterator it(treedir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Cutting the four characters of ".old" gives the staging folder's name:
        // ".quireset-unpack-7.old" is an orphan when ".quireset-unpack-7" does not exist.
        if (inkstave::startsWith(name, kStagingPrefix) && inkstave::endsWith(name, ".old") &&
            !fs::exists(fs::symlink_status(it->path().string().substr(0, it->path().string().size() - 4))))
            found.push_back(it->path());
    }
    // found still holds the plain staging folders of the first pass, including those in use; the
    // suffix test passes over them.
    for (const auto& p : found)
        if (inkstave::endsWith(p.filename().string(), ".old")) {
            fs::remove_all(p, ec);
            if (!ec)
                removed.push_back(p);
        }
    return removed;
}

ProjectPrints lockProjectPrints(const fs::path& prjdir)
{
    ProjectPrints out;
    for (const auto& f : printFolders(prjdir)) {
        std::unique_ptr<FolderLock> lock;
        try {
            lock = FolderLock::tryLock(f);
        } catch (const fs::filesystem_error&) {
            continue; // a folder no print can lock either
        }
        if (lock) {
            out.held.push_back(std::move(lock));
            continue;
        }
        const std::string who = FolderLock::holder(f);
        const std::string what =
            f.filename() == "quireset" ? std::string("print") : "configuration " + f.filename().string();
        out.busy.push_back(what + (who.empty() ? "" : " (" + who + ")"));
    }
    // All or nothing: one busy folder gives back the locks already taken, so a refused unpack
    // blocks no print.
    if (!out.busy.empty())
        out.held.clear();
    return out;
}

} // namespace qs
