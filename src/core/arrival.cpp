#include "core/arrival.h"

#include "core/viewconfig.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/logging.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto alog = &logging::named<"received">;

// The sources a marker lists, one a line, each once.
std::vector<std::string> sourcesOf(const fs::path& marker)
{
    std::vector<std::string> out;
    for (const auto& line : inkstave::split(inkstave::sanitizeUtf8(readFileBytes(marker)), "\n")) {
        std::string s(inkstave::trim(line));
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(std::move(s));
    }
    return out;
}

} // namespace

void markReceived(const fs::path& cfgdir, const std::string& source)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(cfgdir, ec)))
        return;
    // One line a source: a name with line breaks or other controls in it
    // stays on its line.
    std::string name;
    for (char c : source)
        name += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    const fs::path marker = cfgdir / kReceivedMarker;
    try {
        std::vector<std::string> sources;
        if (fs::is_regular_file(marker, ec))
            sources = sourcesOf(marker);
        name = std::string(inkstave::trim(name));
        if (name.empty())
            name = "?";
        if (std::find(sources.begin(), sources.end(), name) == sources.end())
            sources.push_back(name);
        writeFileAtomic(marker, inkstave::join(sources, "\n") + "\n");
    } catch (const std::exception& e) {
        QS_LOG(alog(), logging::WARNING) << marker.string() << ": " << e.what();
    }
}

std::vector<fs::path> configFolders(const fs::path& prjdir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path top = prjdir / "shared" / "quireset";
    if (!fs::is_directory(fs::symlink_status(top, ec)))
        return out;
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) && fs::is_regular_file(it->path() / kConfigFile, ec))
            out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

void markReceivedConfigs(const fs::path& prjdir, const std::string& source)
{
    for (const auto& cfg : configFolders(prjdir))
        markReceived(cfg, source);
}

std::optional<std::string> receivedFrom(const fs::path& cfgdir)
{
    std::error_code ec;
    const fs::path marker = cfgdir / kReceivedMarker;
    if (cfgdir.empty() || !fs::is_regular_file(marker, ec))
        return std::nullopt;
    try {
        const auto sources = sourcesOf(marker);
        return sources.empty() ? std::string("?") : inkstave::join(sources, ", ");
    } catch (const std::exception& e) {
        QS_LOG(alog(), logging::WARNING) << marker.string() << ": " << e.what();
        return std::string("?");
    }
}

void clearReceived(const fs::path& cfgdir)
{
    std::error_code ec;
    if (!cfgdir.empty())
        fs::remove(cfgdir / kReceivedMarker, ec);
}

} // namespace qs
