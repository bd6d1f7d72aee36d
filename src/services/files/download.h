// Downloads one file over HTTP(S) (libcurl) into a destination, written
// under a temporary name beside it and renamed into place when complete. It
// blocks: callers with a window run it on a thread of its own. Offline mode
// refuses before any connection is made; a transfer that stalls or lasts too
// long ends with a message that says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qs {

struct DownloadOptions {
    bool offline = false; // -N: no network access at all
    std::chrono::seconds connectTimeout{15};
    std::chrono::seconds stallTimeout{30}; // no data for this long
    std::chrono::seconds totalTimeout{0};  // 0: no limit on the whole transfer
    // Bytes so far and in all (0 when unknown); false cancels.
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

struct DownloadResult {
    bool ok = false;
    std::string message; // why it failed
};

DownloadResult downloadFile(const std::string& url, const std::filesystem::path& dest,
                            const DownloadOptions& opts = {});

} // namespace qs
