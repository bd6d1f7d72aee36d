/*
 * Handles project configurations and add-on files that arrive from elsewhere: it switches off
 * scripts and TeX additions, removes locks, and words notes that tell the user so. The option
 * functions find their keys through spellings, so reading and writing cover the same variants.
 * disarmConfigs walks a project folder and passes each readable configuration through disarmConfig
 * and disarmedNotes. keepOwnAddOns compares a fresh folder with the old one and needs both in
 * place, so it has to come before a replaceFolder call that moves the one and deletes the other.
 */
#include "core/detail/received.h"

#include "core/view.h"
#include "inkstave/text.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"

#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

namespace {

// The spellings of an option that the loader reads as one: the section in
// any case, the option in any case and with or without the editable mark
// "*"; and the option in "DEFAULT", which stands in every section. Each as
// its section and option.
std::vector<std::pair<std::string, std::string>> spellings(const IniFile& cfg, const std::string& option,
                                                           const char* section = "project")
{
    // Holds copies of the names as they are written in the file, so callers can set or remove keys
    // while looping over the result.
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> sections = cfg.sections();
    sections.emplace_back(IniFile::kDefault);
    for (const auto& s : sections) {
        if (s != IniFile::kDefault && inkstave::asciiLower(s) != section)
            continue;
        if (const auto* items = cfg.ownItems(s))
            for (const auto& [k, v] : *items) {
                // A key "*ProcessScript" becomes "processscript" here. Only the key is folded, so
                // the option passed in must already be lower case and without the mark.
                std::string bare = inkstave::asciiLower(k);
                std::erase(bare, '*');
                if (inkstave::trim(bare) == option)
                    out.emplace_back(s, k);
            }
    }
    return out;
}

bool switchedOnIn(const IniFile& cfg, const std::string& option)
{
    // One spelling that is on is enough; a value that iniBool cannot read counts as off.
    for (const auto& [s, k] : spellings(cfg, option))
        if (iniBool(cfg.get(s, k, "")).value_or(false))
            return true;
    return false;
}

// Switches an option of section "project" off under every spelling; true
// when it was on.
bool switchOff(IniFile& cfg, const std::string& option)
{
    // Taken before the loop, which would otherwise turn the answer into false. The loop then
    // overwrites all spellings, including those already off.
    const bool was = switchedOnIn(cfg, option);
    for (const auto& [s, k] : spellings(cfg, option))
        cfg.set(s, k, "False");
    return was;
}

std::string fill(std::string text, const std::vector<std::pair<const char*, std::string>>& values)
{
    // Values are matched by placeholder name, so a translated text may hold them in a different
    // order.
    for (const auto& [k, v] : values)
        text = inkstave::replaceAll(text, k, v);
    return text;
}

} // namespace

bool scriptSwitchedOn(const IniFile& cfg)
{
    return switchedOnIn(cfg, "processscript");
}

bool optionOn(const IniFile& cfg, const std::string& option)
{
    return switchedOnIn(cfg, option);
}

void setOption(IniFile& cfg, const std::string& option, bool on)
{
    const auto all = spellings(cfg, option);
    for (const auto& [s, k] : all)
        cfg.set(s, k, on ? "True" : "False");
    // A new key is added only when no spelling exists; otherwise the existing ones are changed in
    // place and no second variant appears beside them.
    if (all.empty())
        cfg.set("project", option, on ? "True" : "False");
}

std::string scriptPath(const IniFile& cfg)
{
    // Blank values and "None" count as no script. If several spellings name one, the last found is
    // kept; with none the result is empty.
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
        // The key is removed in any case, but a blank value or "None" is not reported as a lock.
        const std::string v(inkstave::trim(cfg.get(s, k).value_or("")));
        locked = locked || (!v.empty() && v != "None");
        cfg.remove(s, k);
    }
    return locked;
}

bool switchOffScript(IniFile& cfg)
{
    return switchOff(cfg, "processscript");
}

const std::vector<TexAddition>& texAdditions()
{
    // File names and options are written in lower case because they are compared with lowered text
    // elsewhere.
    static const std::vector<TexAddition> files = {{"quireset-mods.tex", "ifusemodstex", "c_useModsTex"},
                                                   {"quireset-premods.tex", "ifusepremodstex", "c_usePreModsTex"}};
    return files;
}

const std::vector<TexAddition>& configAddOns()
{
    // Adds the style file to the TeX additions. keepOwnAddOns uses this longer list, while
    // disarmConfig goes through texAdditions alone, so the style option is not switched off there.
    static const std::vector<TexAddition> files = [] {
        std::vector<TexAddition> f = texAdditions();
        f.push_back({"quireset-mods.sty", "ifusemodssty", "c_useModsSty"});
        return f;
    }();
    return files;
}

std::string receivedAddOnName(const std::string& file)
{
    // "quireset-mods.tex" becomes "quireset-mods-received.tex", a name that no longer matches the
    // add-on list.
    const fs::path p(file);
    return p.stem().string() + "-received" + p.extension().string();
}

std::vector<std::string> keepOwnAddOns(const fs::path& fresh, const fs::path& old, const std::string& source)
{
    std::vector<std::string> notes;
    std::error_code ec;
    for (const char* area : {"shared", "local"}) {
        const fs::path top = fresh / area / "quireset";
        // symlink_status does not follow links, so a linked folder is passed over just like a
        // missing one.
        if (!fs::is_directory(fs::symlink_status(top, ec)))
            continue;
        std::vector<fs::path> cfgdirs;
        for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                cfgdirs.push_back(it->path());
        // Directory order is unspecified; sorting gives the notes a stable order.
        std::sort(cfgdirs.begin(), cfgdirs.end());
        for (const auto& dir : cfgdirs) {
            const fs::path mine = old / area / "quireset" / dir.filename();
            IniFile own, theirs;
            const bool haveOwn = fs::is_regular_file(mine / "quireset.cfg", ec);
            const bool haveTheirs = fs::is_regular_file(dir / "quireset.cfg", ec);
            try {
                if (haveOwn)
                    own.readFile(mine / "quireset.cfg");
                if (haveTheirs)
                    theirs.readFile(dir / "quireset.cfg");
            } catch (const std::exception& e) {
                QS_LOG(logging::getLogger("received"), logging::WARNING) << e.what();
            }
            bool changed = false;
            // The names are collected before anything is renamed, as a directory iterator may or
            // may not show entries changed during the walk.
            std::vector<fs::path> files;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && !it->is_symlink(ec))
                    files.push_back(it->path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                const std::string lower = inkstave::asciiLower(f.filename().string());
                for (const auto& a : configAddOns()) {
                    if (lower != a.file)
                        continue;
                    bool mineThere = false;
                    // Compares lowered names, so "Quireset-Mods.tex" counts as the user's own
                    // file. When the old folder does not exist, the loop does not run and the
                    // answer stays false.
                    for (fs::directory_iterator it(mine, ec), end; !ec && it != end; it.increment(ec))
                        mineThere = mineThere || inkstave::asciiLower(it->path().filename().string()) == a.file;
                    // A switch that is on without a file matters too: the received file would
                    // otherwise be read under it. With neither file nor switch, the received file
                    // keeps its name.
                    const bool switchOn = haveOwn && optionOn(own, a.option);
                    if (!mineThere && !switchOn)
                        continue;
                    const std::string beside = receivedAddOnName(a.file);
                    fs::rename(f, dir / beside);
                    if (haveTheirs) {
                        // The received configuration takes over the user's own switch state. If
                        // the own option is off, "False" is written even where the received file
                        // said "True".
                        setOption(theirs, a.option, switchOn);
                        changed = true;
                    }
                    const std::string where = (fs::path(area) / "quireset" / dir.filename()).generic_string();
                    notes.push_back(
                        fill(_("{file} that {source} brought for {cfg} was put beside your own, as "
                               "{beside}, and is not read: look at it before you use it. Your file and "
                               "its switch stay as they were."),
                             {{"{file}", a.file}, {"{source}", source}, {"{cfg}", where}, {"{beside}", beside}}));
                }
            }
            // Written once after all add-ons of this configuration, however many were moved.
            if (changed)
                theirs.write(dir / "quireset.cfg");
        }
    }
    return notes;
}

Disarmed disarmConfig(IniFile& cfg)
{
    Disarmed d;
    d.script = switchOffScript(cfg);
    // Switching off touches "processscript" and leaves "selectscript" alone, so the name is still
    // there for the note.
    d.scriptName = scriptPath(cfg);
    // All additions are switched off, but only those that were on are listed.
    for (const auto& t : texAdditions())
        if (switchOff(cfg, t.option))
            d.texFiles.emplace_back(t.file);
    d.locked = dropLock(cfg);
    return d;
}

std::vector<std::string> disarmedNotes(const Disarmed& d, const std::string& file)
{
    std::vector<std::string> notes;
    if (d.script)
        notes.push_back(
            fill(_("The processing script {script} of {file} arrived switched off: look at it before you "
                   "turn on \"Process the text with a script\"."),
                 {{"{script}", d.scriptName.empty() ? std::string("(none named)") : d.scriptName}, {"{file}", file}}));
    for (const auto& t : d.texFiles)
        notes.push_back(fill(_("The TeX additions {tex} of {file} arrived switched off: look at them before you turn "
                               "them on (Advanced page)."),
                             {{"{tex}", t}, {"{file}", file}}));
    if (d.locked)
        notes.push_back(fill(_("{file} arrived locked: the lock was removed, as a lock stays with the one who set it."),
                             {{"{file}", file}}));
    return notes;
}

bool printWrittenMember(const std::string& name)
{
    // What the print writes beside its books, TeX file and PDF, and what its
    // TeX reads back on the next pass.
    static const std::set<std::string> written = {
        ".tex",     ".toc", ".picpages", ".notepages", ".marginnotes", ".mnpos", ".cutouts", ".xrpos", ".parlocs",
        ".delayed", ".log", ".xdv",      ".xdvi_log",  ".triggers",    ".hyph",  ".runs",    ".parts"};
    // "local/quireset/Default/GEN.toc" gives four parts; at i = 0 the file is part 3 and ".toc"
    // makes the result true. Leading folders are allowed, as the search tries later positions.
    const auto parts = inkstave::split(name, "/");
    // Adding to i instead of subtracting from the size keeps the unsigned arithmetic from wrapping
    // on names with fewer than three parts.
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) {
        if (inkstave::asciiLower(parts[i]) != "local" || inkstave::asciiLower(parts[i + 1]) != "quireset")
            continue;
        // A folder of the pictures and picture lists the print copies.
        if (parts.size() > i + 4)
            return parts[i + 3] == "tmpPics" || parts[i + 3] == "tmpPicLists";
        // A configuration kept in the print folder keeps its TeX additions.
        const std::string file = inkstave::asciiLower(parts[i + 3]);
        // Must come before the extension test, since ".tex" is in the written set and would claim
        // these files.
        for (const auto& t : texAdditions())
            if (file == t.file)
                return false;
        return written.count(fs::path(file).extension().string()) > 0;
    }
    return false;
}

bool holdsBooks(const fs::path& dir)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string fn = it->path().filename().string();
        // Looks at the top level only, in any letter case: "41MAT.SFM" counts. A folder that
        // cannot be listed gives false.
        if (it->is_regular_file(ec) && inkstave::endsWith(inkstave::asciiLower(fn), "sfm"))
            return true;
    }
    return false;
}

void replaceFolder(const fs::path& fresh, const fs::path& target, const fs::path& aside)
{
    // A link at the target counts as present even when what it points to is gone, so it is moved
    // aside too.
    if (!fs::exists(fs::symlink_status(target))) {
        fs::rename(fresh, target);
        return;
    }
    // The old folder is moved, not deleted, so it can be put back. Renaming needs all three paths
    // on one file system.
    fs::rename(target, aside);
    try {
        fs::rename(fresh, target);
    } catch (...) {
        // Restores the old folder before the error goes on to the caller.
        fs::rename(aside, target);
        throw;
    }
    // The new folder is already in place, so a failure to delete the old one is ignored.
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
        // Takes .cfg files at any depth; by default the iterator does not descend into linked
        // folders.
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
            const Disarmed d = disarmConfig(cfg);
            // A file with nothing to report is not rewritten and keeps its exact contents.
            if (!d.any())
                continue;
            cfg.write(f);
            // The note names the file relative to the project, as in
            // "shared/quireset/Default/quireset.cfg".
            const auto notes = disarmedNotes(d, f.lexically_relative(prjdir).generic_string());
            msgs.insert(msgs.end(), notes.begin(), notes.end());
        }
    }
    return msgs;
}

} // namespace qs
