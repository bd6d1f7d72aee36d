/*
 * Fetches a URL into a .part file beside the destination and renames it only after both the
 * transfer and the closing of the file succeed. libcurl calls writeData and onProgress during
 * curl_easy_perform, and both reach the open file and the caller's options through one Transfer on
 * the stack. The outcome is reported in the result's message, and on failure the partial file is
 * removed.
 */
#include "services/files/download.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace fs = std::filesystem;

namespace qs {

namespace {

struct Transfer {
    std::FILE* out = nullptr;
    const DownloadOptions* opts = nullptr;
};

size_t writeData(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    // libcurl compares this byte count with what it handed over; a smaller one, as on a full disk,
    // ends the transfer with a write error.
    return std::fwrite(data, size, n, t->out) * size;
}

int onProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, reported below as
    // cancelled. Without a progress function the transfer just runs on.
    if (t->opts->progress && !t->opts->progress(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total)))
        return 1;
    return 0;
}

} // namespace

DownloadResult downloadFile(const std::string& url, const fs::path& dest, const DownloadOptions& opts)
{
    if (opts.offline)
        return {false, "Working offline: nothing was downloaded from " + url};
    // Global set-up must run once per process, even when several threads start downloads together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const fs::path part = dest.string() + ".part";
    std::error_code ec;
    if (!dest.parent_path().empty())
        fs::create_directories(dest.parent_path(), ec);
    Transfer t;
    t.opts = &opts;
    t.out = std::fopen(part.c_str(), "wb");
    if (!t.out)
        return {false, "Cannot write " + part.string()};
    CURL* c = curl_easy_init();
    char err[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Makes HTTP statuses from 400 up count as failures; otherwise the server's error page would
    // be saved as the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for timeouts, which matters when downloads run on threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(opts.connectTimeout.count()));
    // A transfer slower than one byte a second for the stall time ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stallTimeout.count()));
    if (opts.totalTimeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(opts.totalTimeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, so without this onProgress would not run and cancelling
    // would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // fclose flushes the last buffered bytes and can fail even after a good transfer, so its
    // result counts too.
    const bool written = std::fclose(t.out) == 0;
    DownloadResult res;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        res.message = "The download from " + url + " timed out (" + (err[0] ? std::string(err) : "no answer") + ")";
    else if (rc == CURLE_ABORTED_BY_CALLBACK)
        res.message = "The download from " + url + " was cancelled";
    else if (rc != CURLE_OK)
        res.message = "The download from " + url + " failed: " + (err[0] ? std::string(err) : curl_easy_strerror(rc));
    else if (!written)
        res.message = "Cannot write " + part.string();
    else {
        fs::rename(part, dest, ec);
        if (ec)
            res.message = "Cannot write " + dest.string() + ": " + ec.message();
        else
            res.ok = true;
    }
    if (!res.ok)
        fs::remove(part, ec);
    return res;
}

} // namespace qs
