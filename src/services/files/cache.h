// Per-user folders and the per-user cache of parsed data files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qs {

// Format number of the cache files; a change makes old entries stale.
inline constexpr int DataVersion = 7;

// The per-user cache and data folders of the program ("quireset" below
// XDG_CACHE_HOME or ~/.cache, and XDG_DATA_HOME or ~/.local/share).
std::filesystem::path userCacheDir();
std::filesystem::path userDataDir();

// The parsed content of a data file through the per-user cache. An entry is
// used only when it was made from the same file (full path) with the same
// modification time and size; otherwise fn parses the file's UTF-8 text and
// the result is written (gzip-compressed JSON, through a temporary file) to
// the cache. A cache entry that cannot be read, or whose data usable (when
// given) refuses, is rebuilt; a cache folder that cannot be made or written
// only costs the next reader time; a source that cannot be read throws.
nlohmann::json cachedData(const std::filesystem::path& filepath,
                          const std::function<nlohmann::json(const std::string& text)>& fn,
                          const std::filesystem::path& cacheDir = userCacheDir(),
                          const std::function<bool(const nlohmann::json& data)>& usable = nullptr);

// The folder base (then dirname, or without it the first entry of base)
// below the per-user data folder; created when create is set, otherwise
// nullopt when missing. base and dirname must be single folder names.
std::optional<std::filesystem::path> extraDataDir(const std::string& base,
                                                  const std::optional<std::string>& dirname = std::nullopt,
                                                  bool create = false,
                                                  const std::filesystem::path& dataDir = userDataDir());

} // namespace qs
