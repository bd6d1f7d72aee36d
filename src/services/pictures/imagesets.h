// Image sets: zips of illustrations with a description ("illustrations.json":
// the set's id and per image its references and popularity; "lang_XX.json":
// titles and keywords; "readme.txt": the terms of use; "images/": the
// pictures), installed into the per-user "imagesets" folder where every
// project's picture search finds them. A zip of loose images goes into the
// project's "local/figures" instead.
//
// Installing is careful with what a zip holds: a member whose name leaves
// the target, a link, or sizes beyond the caps make the whole zip refused
// before anything is written; members that are not pictures or description
// files are left out; an existing file is replaced only when the caller
// agrees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// Whether a file name ends (in any case) with an image extension: .bmp
// .gif .jpg .png .tif .jpeg .tiff.
bool isImageFile(const std::string& name);

struct ImagesetLimits {
    std::uint64_t member = 256ull << 20; // one member's size
    std::uint64_t total = 2ull << 30;    // all members together
};

struct ImagesetInstall {
    enum Kind { Refused, Set, LooseImages } kind = Refused;
    std::string id;                   // the set's id (Set)
    std::filesystem::path folder;     // where it went
    std::vector<std::string> written; // members written
    std::vector<std::string> skipped; // members left out, with the reason
    std::string reason;               // why a zip was refused
};

// Asked before an existing file (loose images) or set folder is replaced.
using OverwriteFn = std::function<bool(const std::filesystem::path& existing)>;

// Installs an image-set zip into imagesetsRoot/<id>, or a zip of loose
// images into projectDir/local/figures. Never throws for a bad zip: the
// result says why it was refused.
ImagesetInstall installImageset(const std::filesystem::path& zip, const std::filesystem::path& projectDir,
                                const std::filesystem::path& imagesetsRoot, const OverwriteFn& overwrite = {},
                                const ImagesetLimits& limits = {});

// The installed sets: folder names below root, sorted; nullopt when root
// does not exist.
std::optional<std::vector<std::string>> installedImagesets(const std::filesystem::path& root);

// A set's images: image id (file name without extension) -> path, for the
// ".jpg" and ".tif" files (any case) of its "images" folder, sorted by id.
std::vector<std::pair<std::string, std::filesystem::path>> imagesetImages(const std::filesystem::path& setDir);

} // namespace qs
