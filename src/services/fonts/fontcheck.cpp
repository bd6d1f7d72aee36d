#include "services/fonts/fontcheck.h"

#include "services/files/runner.h"
#include "services/fonts/fontcache.h"
#include "services/logging.h"

#include "inkstave/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace qs {

namespace fs = std::filesystem;

std::vector<MissingFont> missingFontFamilies(const std::vector<FontUse>& uses,
                                             const std::function<bool(const std::string&)>& installed)
{
    std::vector<MissingFont> out;
    std::map<std::string, bool> known; // each family is asked once
    for (const auto& u : uses) {
        const std::string family(inkstave::trim(u.family));
        if (family.empty())
            continue;
        auto [it, fresh] = known.try_emplace(family, false);
        if (fresh)
            it->second = installed(family);
        if (it->second)
            continue;
        auto m = std::find_if(out.begin(), out.end(), [&](const MissingFont& f) { return f.family == family; });
        if (m == out.end()) {
            out.push_back({family, {}});
            m = std::prev(out.end());
        }
        if (std::find(m->sources.begin(), m->sources.end(), u.source) == m->sources.end())
            m->sources.push_back(u.source);
    }
    return out;
}

namespace {

// The names fontconfig gives the installed fonts, read once ("fc-list" with
// the process's font configuration, the one XeTeX is given); nothing when it
// cannot be asked.
struct FontconfigNames {
    std::mutex m;
    std::optional<std::set<std::string>> names;
    bool read = false;
};

FontconfigNames& fontconfigNames()
{
    static FontconfigNames n;
    return n;
}

// The values of one field of an "fc-list -f" line: separated by ",", a
// backslash taking the character after it as it stands.
void addValues(std::string_view field, std::set<std::string>& names)
{
    std::string cur;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            cur += field[++i];
        } else if (field[i] == ',') {
            if (!cur.empty())
                names.insert(cur);
            cur.clear();
        } else
            cur += field[i];
    }
    if (!cur.empty())
        names.insert(cur);
}

std::optional<std::set<std::string>> readFontconfigNames()
{
    std::string listing;
    try {
        listing = runFontProgram({"fc-list", "-f", "%{family}\t%{fullname}\t%{postscriptname}\n"});
    } catch (const std::exception& e) {
        QS_LOG(logging::named<"fonts">(), logging::WARNING)
            << "The installed fonts could not be listed, so none is taken as missing: " << e.what();
        return std::nullopt;
    }
    std::set<std::string> names;
    for (const auto& line : inkstave::split(listing, "\n"))
        for (const auto& field : inkstave::split(line, "\t"))
            addValues(field, names);
    return names;
}

} // namespace

bool fontInstalled(const std::string& name, const fs::path& runDir)
{
    // A font given by its file, in brackets: XeTeX loads the file itself, a
    // relative one from where it runs or through the TeX system's search of
    // its font folders.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        const fs::path file = name.substr(1, name.size() - 2);
        std::error_code ec;
        if (!file.is_relative())
            return fs::is_regular_file(file, ec);
        if (runDir.empty() || fs::is_regular_file(runDir / file, ec))
            return true;
        for (const char* format : {"opentype fonts", "truetype fonts"}) {
            RunOptions o;
            if (fs::is_directory(runDir, ec))
                o.cwd = runDir;
            o.path = "xetex";
            o.errors = RunOptions::Errors::Discard;
            try {
                if (const auto r = call({"kpsewhich", "-format=" + std::string(format), file.string()}, o);
                    r.status == 0 && !inkstave::trim(r.output).empty())
                    return true;
            } catch (const std::exception& e) {
                // (a search that cannot run calls no font missing)
                QS_LOG(logging::named<"fonts">(), logging::WARNING) << "kpsewhich did not run: " << e.what();
                return true;
            }
        }
        return false;
    }
    TTFontCache& cache = getfontcache();
    cache.wait();
    if (cache.cache().count(name))
        return true;
    FontconfigNames& n = fontconfigNames();
    std::lock_guard lk(n.m);
    if (!n.read) {
        n.names = readFontconfigNames();
        n.read = true;
    }
    // (fonts that cannot be listed are not called missing)
    return !n.names || n.names->count(name) > 0;
}

void forgetInstalledFontNames()
{
    FontconfigNames& n = fontconfigNames();
    std::lock_guard lk(n.m);
    n.names.reset();
    n.read = false;
}

std::vector<std::string> missingFontLines(const std::vector<MissingFont>& missing)
{
    std::vector<std::string> out;
    for (const auto& m : missing)
        out.push_back("'" + m.family + "' (" + inkstave::join(m.sources, ", ") + ") is not installed");
    return out;
}

} // namespace qs
