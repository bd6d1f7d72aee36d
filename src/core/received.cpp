#include "core/detail/received.h"

#include "core/view.h"
#include "inkstave/text.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qs {

namespace {

// The spellings of an option that the loader reads as one: the section in
// any case, the option in any case and with or without the editable mark
// "*". Each as its section and option.
std::vector<std::pair<std::string, std::string>> spellings(const IniFile& cfg, const std::string& option,
                                                           const char* section = "project")
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : cfg.sections()) {
        if (inkstave::asciiLower(s) != section)
            continue;
        if (const auto* items = cfg.ownItems(s))
            for (const auto& [k, v] : *items) {
                std::string bare = inkstave::asciiLower(k);
                std::erase(bare, '*');
                if (inkstave::trim(bare) == option)
                    out.emplace_back(s, k);
            }
    }
    return out;
}

} // namespace

bool scriptSwitchedOn(const IniFile& cfg)
{
    for (const auto& [s, k] : spellings(cfg, "processscript"))
        if (iniBool(cfg.get(s, k, "")).value_or(false))
            return true;
    return false;
}

std::string scriptPath(const IniFile& cfg)
{
    std::string script;
    for (const auto& [s, k] : spellings(cfg, "selectscript"))
        if (auto v = cfg.get(s, k); v && !inkstave::trim(*v).empty() && *v != "None")
            script = *v;
    return script;
}

bool dropLock(IniFile& cfg)
{
    bool locked = false;
    for (const auto& [s, k] : spellings(cfg, "pwd", "config")) {
        const std::string v(inkstave::trim(cfg.get(s, k).value_or("")));
        locked = locked || (!v.empty() && v != "None");
        cfg.remove(s, k);
    }
    return locked;
}

bool switchOffScript(IniFile& cfg)
{
    const bool was = scriptSwitchedOn(cfg);
    for (const auto& [s, k] : spellings(cfg, "processscript"))
        cfg.set(s, k, "False");
    return was;
}

bool holdsBooks(const fs::path& dir)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string fn = it->path().filename().string();
        if (it->is_regular_file(ec) && inkstave::endsWith(inkstave::asciiLower(fn), "sfm"))
            return true;
    }
    return false;
}

void replaceFolder(const fs::path& fresh, const fs::path& target, const fs::path& aside)
{
    if (!fs::exists(fs::symlink_status(target))) {
        fs::rename(fresh, target);
        return;
    }
    fs::rename(target, aside);
    try {
        fs::rename(fresh, target);
    } catch (...) {
        fs::rename(aside, target);
        throw;
    }
    std::error_code ec;
    fs::remove_all(aside, ec);
}

std::vector<std::string> disarmConfigs(const fs::path& prjdir)
{
    std::vector<std::string> msgs;
    std::error_code ec;
    for (const char* area : {"shared", "local"}) {
        const fs::path top = prjdir / area / "quireset";
        if (!fs::is_directory(fs::symlink_status(top, ec)))
            continue;
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
                inkstave::asciiLower(it->path().extension().string()) == ".cfg")
                files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            IniFile cfg;
            try {
                cfg.readFile(f);
            } catch (const std::exception& e) {
                QS_LOG(logging::getLogger("received"), logging::WARNING) << f.string() << ": " << e.what();
                continue;
            }
            const std::string rel = f.lexically_relative(prjdir).generic_string();
            const bool scripted = switchOffScript(cfg);
            const std::string script = scriptPath(cfg);
            const bool locked = dropLock(cfg);
            if (!scripted && !locked)
                continue;
            cfg.write(f);
            if (scripted)
                msgs.push_back(inkstave::replaceAll(
                    inkstave::replaceAll(_("The processing script {script} of {file} arrived switched off: look at "
                                           "it before you turn on \"Process the text with a script\"."),
                                         "{script}", script.empty() ? std::string("(none named)") : script),
                    "{file}", rel));
            if (locked)
                msgs.push_back(inkstave::replaceAll(
                    _("{file} arrived locked: the lock was removed, as a lock stays with the one who set it."),
                    "{file}", rel));
        }
    }
    return msgs;
}

} // namespace qs
