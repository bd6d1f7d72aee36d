/*
 * Installs zips of pictures and lists what is installed. installImageset checks each member's name
 * and size, sorts the members into those to keep and those to skip, and unpacks the kept ones into
 * a staging folder near their final place. A top-level "illustrations.json" chooses between two
 * routes: a whole set moved by one rename, or loose pictures moved one by one. The result's kind
 * stays Refused until the last step of a route has succeeded. The two listing functions read the
 * folders that the set route leaves behind.
 */
#include "services/pictures/imagesets.h"

#include "services/files/archive.h"
#include "services/files/fileio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first so that the subtraction cannot wrap below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether a member belongs to an image set: its description files at the
// top, its pictures (and nothing else) below "images/".
bool setMember(const std::string& name)
{
    const std::string low = lower(name);
    if (low == "illustrations.json" || low == "readme.txt")
        return true;
    if (low.starts_with("lang_") && endsWith(low, ".json") && low.find('/') == std::string::npos)
        return true;
    // The search starts at 7, the length of "images/", and so finds a second slash: "images/a.jpg"
    // passes, "images/sub/a.jpg" does not.
    return low.starts_with("images/") && low.find('/', 7) == std::string::npos && isImageFile(low);
}

// Extracts the members into a fresh staging folder; a failure leaves none.
void extractStaged(const Archive& ar, const fs::path& staging, const std::vector<std::string>& members)
{
    // Files left by an interrupted run would otherwise end up among the new ones.
    fs::remove_all(staging);
    try {
        ar.extractall(staging, members);
    } catch (...) {
        fs::remove_all(staging);
        throw;
    }
}

bool plainFolderName(const std::string& id)
{
    // The id is joined to imagesetsRoot, and the folder it names may be deleted with all it holds;
    // ".." or a separator would make that some other folder.
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string::npos &&
           id.find('\0') == std::string::npos;
}

} // namespace

bool isImageFile(const std::string& name)
{
    const std::string low = lower(name);
    for (const char* ext : {".bmp", ".gif", ".jpg", ".png", ".tif", ".jpeg", ".tiff"})
        if (endsWith(low, ext))
            return true;
    return false;
}

ImagesetInstall installImageset(const fs::path& zip, const fs::path& projectDir, const fs::path& imagesetsRoot,
                                const OverwriteFn& overwrite, const ImagesetLimits& limits)
{
    ImagesetInstall res;
    try {
        ZipArchive ar(zip);
        const auto infos = ar.infolist();
        bool isSet = false;
        std::uint64_t total = 0;
        // Every name and size is checked before anything is written.
        for (const MemberInfo& m : infos) {
            checkMemberName(m.name, ar.describe());
            if (m.size > limits.member) {
                // The shift rounds down to whole MiB: 300,000,000 bytes are reported as 286 MiB.
                res.reason = "\"" + m.name + "\" is too large (" + std::to_string(m.size >> 20) + " MiB)";
                return res;
            }
            // Each size added has passed the member cap, so with the default of 2^28 bytes it
            // would take 2^36 members to wrap the 64-bit sum.
            total += m.size;
            isSet = isSet || m.name == "illustrations.json";
        }
        if (total > limits.total) {
            res.reason = "its files are too large together (" + std::to_string(total >> 20) + " MiB)";
            return res;
        }
        std::vector<std::string> keep;
        for (const MemberInfo& m : infos) {
            // Folder entries are neither kept nor reported as skipped.
            if (m.name.ends_with("/"))
                continue;
            if (isSet ? setMember(m.name) : isImageFile(m.name))
                keep.push_back(m.name);
            else
                res.skipped.push_back(m.name + ": not a picture of the set");
        }
        if (isSet) {
            // With exceptions switched off, broken JSON comes back as a discarded value, which the
            // next test turns into a refusal.
            const auto desc = nlohmann::json::parse(ar.read("illustrations.json"), nullptr, false);
            if (desc.is_discarded() || !desc.is_object()) {
                res.reason = "its \"illustrations.json\" is not a JSON object";
                return res;
            }
            // Sets without a text id share the folder "Unknown", so a second one meets the first
            // as an existing set.
            const std::string id =
                desc.contains("id") && desc["id"].is_string() ? desc["id"].get<std::string>() : "Unknown";
            if (!plainFolderName(id)) {
                res.reason = "its id \"" + id + "\" is not a plain folder name";
                return res;
            }
            res.id = id;
            res.folder = imagesetsRoot / id;
            // Unpacked beside its place and moved in whole, so a failure
            // leaves no half set and an existing set is replaced only when
            // the user agrees.
            fs::create_directories(imagesetsRoot);
            // Lying in the same root, the staging folder can be renamed into place without
            // copying, and its leading dot keeps it out of installedImagesets.
            const fs::path staging = imagesetsRoot / (".unpacking-" + id);
            extractStaged(ar, staging, keep);
            if (fs::exists(res.folder)) {
                // A missing callback counts as a no. The question comes after unpacking, so a zip
                // that fails to unpack does not cost the old set.
                if (!overwrite || !overwrite(res.folder)) {
                    fs::remove_all(staging);
                    res.reason = "the set " + id + " is installed already";
                    return res;
                }
                // A folder cannot be renamed onto one that still has contents.
                fs::remove_all(res.folder);
            }
            fs::rename(staging, res.folder);
            res.kind = ImagesetInstall::Set;
            res.written = keep;
            return res;
        }
        if (keep.empty()) {
            res.reason = "it holds neither an image set nor pictures";
            return res;
        }
        res.folder = projectDir / "local" / "figures";
        const fs::path staging = projectDir / "local" / ".unpacking-figures";
        extractStaged(ar, staging, keep);
        fs::create_directories(res.folder);
        for (const std::string& name : keep) {
            // Only the last part of the name is kept, so "a/x.png" and "b/x.png" both aim at
            // "x.png" and the second is treated as meeting an existing file.
            const fs::path dest = res.folder / fs::path(name).filename();
            // symlink_status looks at the link itself, so a link whose target is gone still counts
            // as existing.
            if (fs::exists(fs::symlink_status(dest)) && (!overwrite || !overwrite(dest))) {
                res.skipped.push_back(name + ": kept the existing file");
                continue;
            }
            fs::rename(staging / name, dest);
            res.written.push_back(name);
        }
        // Clears away the pictures that were not moved and the emptied subfolders.
        fs::remove_all(staging);
        res.kind = ImagesetInstall::LooseImages;
    } catch (const ArchiveError& e) {
        res.kind = ImagesetInstall::Refused;
        res.reason = e.what();
    } catch (const fs::filesystem_error& e) {
        res.kind = ImagesetInstall::Refused;
        res.reason = e.what();
    }
    return res;
}

std::optional<std::vector<std::string>> installedImagesets(const fs::path& root)
{
    std::error_code ec;
    // nullopt tells a missing root apart from one without sets, which gives an empty list.
    if (!fs::is_directory(root, ec))
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.is_directory() && !e.path().filename().string().starts_with("."))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, fs::path>> imagesetImages(const fs::path& setDir)
{
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    // With ec given, a set without an "images" folder yields an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(setDir / "images", ec)) {
        const std::string ext = lower(e.path().extension().string());
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".tif"))
            out.emplace_back(e.path().stem().string(), e.path());
    }
    // Pairs sort by id, then path; "a.jpg" and "a.tif" both stay, under the same id.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace qs
