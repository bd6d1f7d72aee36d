#include "services/files/registry.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>

namespace qs {

namespace fs = std::filesystem;

namespace {

struct ValuesParser {
    RegistryKey key;
    std::string name; // name of the value element being read
    std::string text;
    int depth = 0; // depth inside a value element

    static void start(void* ud, const XML_Char* el, const XML_Char** attrs)
    {
        auto* p = static_cast<ValuesParser*>(ud);
        if (p->depth > 0) {
            ++p->depth;
            return;
        }
        if (std::strcmp(el, "value") != 0)
            return;
        p->depth = 1;
        p->name.clear();
        p->text.clear();
        for (int i = 0; attrs[i]; i += 2)
            if (std::strcmp(attrs[i], "name") == 0)
                p->name = attrs[i + 1];
    }
    static void end(void* ud, const XML_Char*)
    {
        auto* p = static_cast<ValuesParser*>(ud);
        if (p->depth == 0)
            return;
        if (--p->depth == 0)
            p->key.values.emplace(p->name, p->text);
    }
    static void chars(void* ud, const XML_Char* s, int len)
    {
        auto* p = static_cast<ValuesParser*>(ud);
        if (p->depth > 0)
            p->text.append(s, static_cast<std::size_t>(len));
    }
};

} // namespace

fs::path homeDir()
{
    const char* h = std::getenv("HOME");
    return fs::path(h && *h ? h : "/");
}

std::optional<RegistryKey> openkey(const std::string& path, const fs::path& home)
{
    fs::path file = home / ".config/versanto/registry/LocalMachine/software";
    for (const auto& part : inkstave::split(inkstave::asciiLower(path), "/"))
        if (!part.empty() && part != "." && part != "..")
            file /= part;
    file /= "values.xml";
    std::string xml;
    try {
        xml = readFileBytes(file);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    ValuesParser vp;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &vp);
    XML_SetElementHandler(parser, &ValuesParser::start, &ValuesParser::end);
    XML_SetCharacterDataHandler(parser, &ValuesParser::chars);
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok)
        return std::nullopt;
    return std::move(vp.key);
}

std::string queryvalue(const RegistryKey& base, const std::string& value)
{
    auto it = base.values.find(value);
    return it == base.values.end() ? std::string() : it->second;
}

std::optional<fs::path> get_vxsettings(const fs::path& home)
{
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
