/*
 * Finds the per-user folders and keeps parsed data files as gzip-compressed JSON, so that an
 * unchanged source need not be parsed again. cachedData derives the cache file's name from the
 * source path and the format number, then compares the path, time and size stored inside the entry
 * with the source. A match returns the stored data; otherwise control falls through to deleting
 * the old entries, parsing with fn and writing a new one. Faults of the cache are logged and
 * survived, while faults of the source reach the caller.
 */
#include "services/files/cache.h"

#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/files/fileio.h"
#include "services/files/textfile.h"
#include "services/logging.h"
#include "services/serviceserror.h"
#include "services/viewapi.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "json";

// A relative path in the variable is ignored like an unset one. With HOME=/home/u and fallback
// .cache the result is /home/u/.cache/quireset; without HOME the base is /tmp.
fs::path xdgDir(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    if (v && *v && fs::path(v).is_absolute())
        return fs::path(v) / "quireset";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / fallback / "quireset";
}

std::string gzipCompress(const std::string& in)
{
    z_stream zs{};
    // Adding 16 to the window bits of 15 selects the gzip wrapper instead of the zlib one;
    // gzipDecompress must ask for the same.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ServicesError("Cannot start gzip compression");
    std::string out;
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream without a loop.
    out.resize(deflateBound(&zs, in.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw ServicesError("gzip compression failed");
    return out;
}

// nullopt when the data is not a complete gzip stream.
std::optional<std::string> gzipDecompress(const std::string& in)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    // Input that stops early makes inflate return Z_BUF_ERROR once it can make no progress. That
    // ends the loop, and the check for Z_STREAM_END below rejects the partial output.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// FNV-1a of the full path, to keep files of the same name apart.
std::string pathHash(const std::string& s)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, lowest four bits last, so small values keep their leading zeros and
    // the text is always 16 digits long.
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = hex[h & 15];
    return out;
}

} // namespace

fs::path userCacheDir()
{
    return xdgDir("XDG_CACHE_HOME", ".cache");
}
fs::path userDataDir()
{
    return xdgDir("XDG_DATA_HOME", ".local/share");
}

nlohmann::json cachedData(const fs::path& filepath, const std::function<nlohmann::json(const std::string&)>& fn,
                          const fs::path& cacheDir, const std::function<bool(const nlohmann::json&)>& usable)
{
    // Resolving links and relative parts first lets different spellings of one path share an
    // entry.
    const fs::path source = fs::weakly_canonical(fs::absolute(filepath));
    struct stat st;
    if (::stat(source.c_str(), &st) != 0)
        throw fs::filesystem_error("Cannot read data file", source, std::error_code(errno, std::generic_category()));
    // Whole nanoseconds, so two saves within one second can still differ: 5 s and 7 ns become
    // 5000000007.
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const long long size = static_cast<long long>(st.st_size);

    std::error_code ec;
    fs::create_directories(cacheDir, ec);
    // The stem stops before the format number, giving names such as a.txt.<16 digits>.json_7.gz.
    // The clean-up below relies on that to match entries of other formats too.
    const std::string stem = source.filename().string() + "." + pathHash(source.string()) + "." + kTag + "_";
    const fs::path cacheFile = cacheDir / (stem + std::to_string(DataVersion) + ".gz");

    if (fs::exists(cacheFile, ec)) {
        try {
            if (auto raw = gzipDecompress(readFileBytes(cacheFile))) {
                auto entry = nlohmann::json::parse(*raw);
                // Comparing the full path also catches two paths that hash alike. A missing key
                // makes at() throw, which the handler below turns into a rebuild.
                if (entry.at("source").get<std::string>() == source.string() &&
                    entry.at("mtime").get<long long>() == mtime && entry.at("size").get<long long>() == size) {
                    if (!usable || usable(entry.at("data")))
                        return entry.at("data");
                    QS_LOG(logging::getLogger("cache"), logging::DEBUG)
                        << "Cache entry for " << source.string() << " rebuilt: its data does not fit";
                }
            }
        } catch (const std::exception& e) {
            // An unreadable or foreign entry is rebuilt.
            QS_LOG(logging::getLogger("cache"), logging::DEBUG)
                << "Cache entry for " << source.string() << " rebuilt: " << e.what();
        }
    }
    // Removes the rejected entry and those of other format numbers, such as one ending in _6.gz.
    // If the folder cannot be opened, ec takes the error and the loop does not run.
    for (const auto& e : fs::directory_iterator(cacheDir, ec))
        if (inkstave::startsWith(e.path().filename().string(), stem))
            fs::remove(e.path(), ec);

    // Stands outside the try blocks, so an error in reading, decoding or parsing the source is
    // passed on to the caller.
    nlohmann::json data = fn(decodeText(readFileBytes(source), "UTF-8"));
    nlohmann::json entry = {{"source", source.string()}, {"mtime", mtime}, {"size", size}, {"data", data}};
    try {
        writeFileAtomic(cacheFile, gzipCompress(entry.dump()));
    } catch (const std::exception& e) {
        // A cache that cannot be written only costs the next reader time.
        QS_LOG(logging::getLogger("cache"), logging::WARNING)
            << "Cache entry for " << source.string() << " not written: " << e.what();
    }
    return data;
}

std::optional<fs::path> extraDataDir(const std::string& base, const std::optional<std::string>& dirname, bool create,
                                     const fs::path& dataDir)
{
    // Both names are checked before they are joined to a path or a folder is created.
    checkId(base, "data folder name");
    if (dirname)
        checkId(*dirname, "data folder name");
    std::error_code ec;
    fs::path folder = dataDir / base;
    if (!fs::is_directory(folder, ec)) {
        if (!create)
            return std::nullopt;
        fs::create_directories(folder);
    }
    if (!dirname) {
        // Returns in its first pass. The order of directory entries is unspecified, and the entry
        // may be a file as well as a folder.
        for (const auto& e : fs::directory_iterator(folder, ec))
            return e.path();
        return std::nullopt;
    }
    const fs::path sub = folder / *dirname;
    if (fs::is_directory(sub, ec))
        return sub;
    if (!create)
        return std::nullopt;
    fs::create_directories(sub);
    return sub;
}

} // namespace qs
