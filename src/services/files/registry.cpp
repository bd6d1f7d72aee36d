/*
 * Reads registry keys kept as XML files and uses them to find the projects folder. openkey turns a
 * key path into a file path and gathers that file's value elements into a RegistryKey, which
 * queryvalue then searches. get_vxsettings uses both for one of its candidates and returns the
 * first candidate that fits.
 */
#include "services/files/registry.h"

#include "inkstave/text.h"
#include "services/files/projectxml.h"
#include "services/logging.h"

#include <cstdlib>

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr auto registryLogger = &logging::named<"registry">;

// The value elements below node (not those inside another value element).
void collectValues(const XmlNode& node, RegistryKey& key)
{
    for (const auto& c : node.children) {
        if (c->name == "value")
            key.values.emplace(c->attr("name"), c->text);
        else
            collectValues(*c, key);
    }
}

} // namespace

fs::path homeDir()
{
    const char* h = std::getenv("HOME");
    return fs::path(h && *h ? h : "/");
}

std::optional<RegistryKey> openkey(const std::string& path, const fs::path& home)
{
    fs::path file = home / ".config/versanto/registry/LocalMachine/software";
    // "Versanto/8" becomes versanto/8 below the software folder. Empty, "." and ".." parts are
    // dropped, so a key path cannot climb out of that folder.
    for (const auto& part : inkstave::split(inkstave::asciiLower(path), "/"))
        if (!part.empty() && part != "." && part != "..")
            file /= part;
    file /= "values.xml";
    std::unique_ptr<XmlNode> root;
    try {
        root = parseXmlFile(file);
    } catch (const fs::filesystem_error&) {
        return std::nullopt; // no such key
    } catch (const ProjectXmlError& e) {
        QS_LOG(registryLogger(), logging::WARNING) << "Registry file ignored: " << e.what();
        return std::nullopt;
    }
    RegistryKey key;
    // collectValues looks only at children, so a root that is itself a value element is taken
    // here.
    if (root->name == "value")
        key.values.emplace(root->attr("name"), root->text);
    else
        collectValues(*root, key);
    return key;
}

std::string queryvalue(const RegistryKey& base, const std::string& value)
{
    auto it = base.values.find(value);
    // A missing value and an empty one look the same to the caller; get_vxsettings takes both as
    // not set.
    return it == base.values.end() ? std::string() : it->second;
}

std::optional<fs::path> get_vxsettings(const fs::path& home)
{
    // Given an error code, is_directory answers false on a failure instead of throwing.
    std::error_code ec;
    const fs::path studio = home / ".versanto-10-studio" / "projects" / "Versanto 9 Projects";
    if (fs::is_directory(studio, ec))
        return studio;
    if (auto key = openkey("Versanto/8", home)) {
        const std::string dir = queryvalue(*key, "Settings_Directory");
        if (!dir.empty())
            return fs::path(dir);
    }
    for (int version : {9, 8}) {
#if defined(__APPLE__)
        const fs::path p =
            home / "Library/Application Support/versantolite" / ("Versanto" + std::to_string(version) + "Projects");
#else
        const fs::path p = home / ("Versanto" + std::to_string(version) + "Projects");
#endif
        if (fs::is_directory(p, ec))
            return p;
    }
    return std::nullopt;
}

} // namespace qs
