#include "core/startup.h"

#include "core/arrival.h"
#include "core/booklist.h"
#include "core/detail/received.h"
#include "core/ipcserver.h"
#include "core/modelmap.h"
#include "core/project.h"
#include "core/settingswidgets.h"
#include "core/settingvalues.h"
#include "core/texpert.h"
#include "core/unpackstaging.h"
#include "core/value.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/datadir.h"
#include "services/files/archive.h"
#include "services/files/paths.h"
#include "services/files/registry.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"
#include "services/viewapi.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;
namespace lg = qs::logging;

namespace qs {

namespace {

constexpr auto logger = &lg::named<"quireset">;

std::optional<std::string> envVar(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

bool iEndsWith(const std::string& s, const std::string& suffix)
{
    return inkstave::endsWith(inkstave::asciiLower(s), suffix);
}

// The quoted display form of a value, as in the program's other messages.
std::string display(const std::optional<std::string>& s)
{
    return s ? printedList({*s}).substr(1, printedList({*s}).size() - 2) : std::string("None");
}

} // namespace

fs::path userConfigDir()
{
    if (auto x = envVar("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
        return fs::path(*x) / "quireset";
    return homeDir() / ".config" / "quireset";
}

std::optional<ArchiveName> matchArchiveName(const std::string& filename)
{
    static const inkstave::Regex re("^(.+?)-(.+?)QuiresetArchive");
    const std::string name = fs::path(filename).filename().string();
    if (name.size() < 4)
        return std::nullopt;
    auto m = re.match(std::string_view(name).substr(0, name.size() - 4));
    if (!m)
        return std::nullopt;
    return ArchiveName{std::string(m->group(1)), std::string(m->group(2))};
}

ConfigPathInfo resolveConfigPath(const std::string& arg, const fs::path& firstTreedir)
{
    ConfigPathInfo res;
    const std::string argp = inkstave::replaceAll(arg, "\\", "/");
    const fs::path abs = fs::absolute(fs::path(argp)).lexically_normal();
    std::string rel = abs.lexically_relative(fs::absolute(firstTreedir).lexically_normal()).generic_string();
    if (rel.empty() || inkstave::startsWith(rel, "..") || inkstave::startsWith(rel, "/"))
        rel = abs.generic_string();
    const bool inFirstTree = rel != abs.generic_string();
    std::vector<std::string> parts = inkstave::split(rel, "/");
    // The folder of the first n components: below the first tree directory
    // when the path was taken relative to it.
    auto joinFirst = [&](std::size_t n) {
        std::vector<std::string> head(parts.begin(), parts.begin() + static_cast<long>(n));
        const std::string j = inkstave::join(head, "/");
        if (inFirstTree)
            return (fs::absolute(firstTreedir) / j).lexically_normal();
        return fs::path(j.empty() ? "/" : j);
    };
    const std::size_t n = parts.size();
    if (n > 4) {
        if (inkstave::asciiLower(parts[n - 2]) == "quireset") {
            res.treedir = joinFirst(n - 4);
            parts.erase(parts.begin(), parts.end() - 4);
        } else if (inkstave::asciiLower(parts[n - 3]) == "quireset" && n > 5) {
            res.treedir = joinFirst(n - 5);
            parts.erase(parts.begin(), parts.end() - 5);
        }
    }
    if (parts.size() == 5)
        res.cfgid = parts[3];
    if (parts.size() > 3)
        res.prjid = parts[0];
    return res;
}

std::optional<std::string> getnsetlang(IniFile& userconfig, const std::optional<std::string>& LANG)
{
    // The C and POSIX locales name no language: nothing of them is stored.
    if (!LANG || localeLanguage(LANG->c_str()).empty() || LANG == userconfig.get("init", "syslang"))
        return userconfig.get("init", "lang");
    userconfig.set("init", "lang", *LANG);
    userconfig.set("init", "syslang", *LANG);
    return LANG;
}

std::vector<std::string> storedProjectDirs(const IniFile& userconfig)
{
    std::vector<std::string> res;
    const auto* items = userconfig.ownItems("projectdirs");
    if (!items || items->empty())
        return res;
    const std::string& first = items->front().first;
    const bool numbered = !first.empty() && first.size() <= 2 &&
                          std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numbered) {
        for (const auto& [k, v] : *items)
            res.push_back(k);
        return res;
    }
    std::vector<std::pair<int, std::string>> keyed;
    for (const auto& [k, v] : *items)
        keyed.emplace_back(inkstave::leadingInt(k, 0), v);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [k, v] : keyed)
        res.push_back(v);
    return res;
}

namespace {

// What keeping the project's own files beside an archive's counted.
struct Kept {
    std::size_t replaced = 0; // the archive's files that take the place of the project's
    std::size_t kept = 0;     // the project's files that the archive does not hold
};

std::size_t countFiles(const fs::path& dir)
{
    std::size_t n = 0;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        if (it->is_regular_file() && !it->is_symlink())
            ++n;
    return n;
}

// One entry of the project, as it is, at to: a file linked (copied where it
// cannot be linked), a link as a link, a folder with all it holds.
void keepEntry(const fs::path& from, const fs::path& to, Kept& n)
{
    const auto st = fs::symlink_status(from);
    if (fs::is_symlink(st)) {
        fs::copy_symlink(from, to);
    } else if (fs::is_directory(st)) {
        fs::create_directory(to);
        fs::permissions(to, st.permissions());
        for (const auto& e : fs::directory_iterator(from))
            keepEntry(e.path(), to / e.path().filename(), n);
    } else if (fs::is_regular_file(st)) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec)
            fs::copy_file(from, to);
        ++n.kept;
    } else
        throw ArchiveError(inkstave::replaceAll(
            _("The project holds {}, which is no file, folder or link; the project is left as it was"), "{}",
            from.string()));
}

// Adds to the archive's folder of a project (staged) every entry of the
// project's folder (old) that the archive does not bring, so that staged can
// take old's place whole: the archive's files replace those of the same
// name, and the project's other configurations and files stay. Where one is
// a folder and the other not, or the project has a link, the project's
// entry stays and the archive's is left out (named in skipped): nothing is
// ever followed through a link.
void keepOwn(const fs::path& old, const fs::path& staged, std::vector<std::string>& skipped, Kept& n)
{
    for (const auto& e : fs::directory_iterator(old)) {
        const fs::path to = staged / e.path().filename();
        const auto mine = e.symlink_status();
        const auto theirs = fs::symlink_status(to);
        if (fs::exists(theirs)) {
            if (fs::is_regular_file(mine) && fs::is_regular_file(theirs)) {
                ++n.replaced;
                continue;
            }
            if (fs::is_directory(mine) && fs::is_directory(theirs)) {
                keepOwn(e.path(), to, skipped, n);
                continue;
            }
            skipped.push_back(e.path().string());
            fs::remove_all(to);
        }
        keepEntry(e.path(), to, n);
    }
}

// The settings an unpacked project folder brings: the configuration
// folders ("shared/quireset/<name>/") it brings any file into, and whether
// it brings settings of the whole project (a file of "shared/quireset"
// itself, "custom.sty").
std::pair<std::vector<fs::path>, bool> broughtSettings(const fs::path& prjdir)
{
    std::vector<fs::path> cfgs;
    bool all = fs::is_regular_file(fs::symlink_status(prjdir / "custom.sty"));
    std::error_code ec;
    const fs::path top = prjdir / "shared" / "quireset";
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec))
            continue;
        if (it->is_regular_file(ec))
            all = true;
        else if (it->is_directory(ec) && countFiles(it->path()) > 0)
            cfgs.push_back(it->path());
    }
    std::sort(cfgs.begin(), cfgs.end());
    return {cfgs, all};
}

// A folder holds a project when it has the editing application's settings
// or a book file (as the project tree finds projects).
bool holdsProject(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_regular_file(dir / "Settings.xml", ec) || fs::is_regular_file(dir / "qsxSettings.xml", ec))
        return true;
    return holdsBooks(dir);
}

void setupLogging(const Options& opts, const fs::path& cfgdir, std::ostream& out)
{
    const fs::path logcfg = cfgdir / "quireset_logging.cfg";
    std::error_code ec;
    if (fs::exists(logcfg, ec)) {
        try {
            lg::fileConfig(logcfg);
        } catch (const std::exception& e) {
            out << "Exception " << e.what() << "\n";
        }
        return;
    }
    if (!opts.logging)
        return;
    const auto level = lg::parseLevel(*opts.logging);
    if (!level)
        return;
    std::optional<fs::path> file;
    if (inkstave::asciiLower(opts.logfile) != "none")
        file = fs::path(opts.logfile);
    try {
        lg::basicConfig(*level, file);
    } catch (const std::exception& e) {
        out << "Exception " << e.what() << "\n";
    }
}

void setEnv(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

// Reports each entry of the book list (scope "multiple") that the print
// leaves out: a text that is no book or reference, or a book the project has
// no file for.
void reportMissingBooks(ViewModel& view, std::ostream& err)
{
    if (view.getText("r_book") != "multiple")
        return;
    const BookListEntries entries = readBookList(view.getText("ecb_booklist"));
    for (const auto& b : entries.bad)
        err << leftOutMessage(b) << "\n";
    auto hasFile = [&](const std::string& bk) {
        const auto fn = view.getBookFilename(bk);
        std::error_code ec;
        return fn && fs::is_regular_file(view.project()->path / *fn, ec);
    };
    // The books of a range that the project lacks are not named one by one;
    // a range of which it has none is.
    std::set<std::string> ranged;
    for (const auto& range : entries.ranges) {
        ranged.insert(range.books.begin(), range.books.end());
        if (std::none_of(range.books.begin(), range.books.end(), hasFile))
            err << fillTemplate(_("The project has none of the books {} ({}); it is left out"),
                                {range.text, inkstave::join(range.books, " ")})
                << "\n";
    }
    for (const auto& ref : entries.refs) {
        const std::string bk = inkstave::itemFirst(ref).book.value_or("");
        if (ranged.count(bk) || hasFile(bk))
            continue;
        err << inkstave::replaceAll(
                   inkstave::replaceAll(_("The project has no file for {book} ({file}); it is left out"), "{book}", bk),
                   "{file}", view.getBookFilename(bk).value_or("?"))
            << "\n";
    }
}

} // namespace

std::vector<std::string> unpackArchive(const fs::path& zipfile, const fs::path& treedir,
                                       const std::optional<std::string>& prjid, std::vector<std::string>* notes)
{
    // A print of the project reads its folder all along: the unpack waits
    // for none, it is refused, and holds the print folders meanwhile.
    ProjectPrints prints;
    if (prjid) {
        prints = lockProjectPrints(treedir / *prjid);
        if (!prints.busy.empty())
            throw ArchiveError(inkstave::replaceAll(
                inkstave::replaceAll(_("A print of project {prj} is running: {what}. The project is left as it was; "
                                       "unpack the archive when the print has finished"),
                                     "{prj}", *prjid),
                "{what}", inkstave::join(prints.busy, ", ")));
    }
    const UnpackStaging staging(treedir);
    const fs::path& tmp = staging.path();
    // The files a print writes and reads back are left out: the next print
    // writes them afresh, and what TeX reads of them is the job's alone.
    const ZipArchive zip(zipfile);
    std::vector<std::string> members;
    std::map<std::string, std::size_t> leftOut; // by top folder
    for (const auto& n : zip.namelist()) {
        checkMemberName(n, zip.describe());
        if (printWrittenMember(n))
            ++leftOut[n.substr(0, n.find('/'))];
        else
            members.push_back(n);
    }
    zip.extractall(tmp, members);
    // The project's own folder must hold a project (and books, when the old
    // one has them) before anything joins the tree; the old folder itself
    // must be a folder, never a link to follow.
    if (prjid && fs::is_directory(fs::symlink_status(tmp / *prjid))) {
        const fs::path mine = tmp / *prjid, old = treedir / *prjid;
        if (!holdsProject(mine))
            throw ArchiveError(inkstave::replaceAll(
                _("The archive's folder {} holds no project (no settings and no book); the project is left as it "
                  "was"),
                "{}", *prjid));
        if (holdsBooks(old) && !holdsBooks(mine))
            throw ArchiveError(inkstave::replaceAll(
                _("The archive's folder {} holds no book; the project's books are left as they were"), "{}", *prjid));
        const auto st = fs::symlink_status(old);
        if (fs::exists(st) && (fs::is_symlink(st) || !fs::is_directory(st)))
            throw ArchiveError(
                inkstave::replaceAll(_("Left out {}: a link or a folder is in the way"), "{}", old.string()));
    }
    std::vector<std::string> msgs, skipped;
    std::vector<fs::path> folders, received, receivedAll;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename() != FolderLock::kFileName)
            folders.push_back(e.path());
    std::sort(folders.begin(), folders.end());
    // Folders of projects the tree does not have join it whole; the
    // project's own folder, made whole with the project's files the archive
    // does not hold, takes the old one's place once everything is ready.
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const auto& f : folders) {
        const std::string name = f.filename().string();
        const bool own = prjid && name == *prjid;
        if (!fs::is_directory(fs::symlink_status(f))) {
            msgs.push_back(
                inkstave::replaceAll(_("Left out {}: the archive holds it outside any project folder"), "{}", name));
            continue;
        }
        const bool plain = isSafeId(name) && name.front() != '.';
        const fs::path old = treedir / name;
        const bool exists = (own || plain) && fs::exists(fs::symlink_status(old));
        if (!own && exists) {
            msgs.push_back(inkstave::replaceAll(
                _("Left out {}: the tree has a project of that name, and this archive is not for it"), "{}", name));
            continue;
        }
        // Beside the project's own, only projects join the tree: not a
        // folder of anything else, nor one named as the program's own.
        if (!own && (!plain || !holdsProject(f))) {
            msgs.push_back(inkstave::replaceAll(_("Left out {}: the folder holds no project"), "{}", name));
            continue;
        }
        // The archive's own configurations run no script and bring no lock;
        // the project's own, kept below, stay as they were.
        for (auto& m : disarmConfigs(f)) {
            msgs.push_back(name + ": " + m);
            if (notes)
                notes->push_back(msgs.back());
        }
        if (const auto it = leftOut.find(name); it != leftOut.end())
            msgs.push_back(inkstave::replaceAll(
                inkstave::replaceAll(_("{prj}: {n} files of the print folders (TeX and position files of earlier "
                                       "prints) were left out; the next print writes them afresh"),
                                     "{prj}", name),
                "{n}", std::to_string(it->second)));
        // What a user adds to a print of their own (TeX additions, an extra
        // style sheet) stays theirs: what the archive brings of it lands
        // beside it, unread.
        if (exists)
            for (auto& m : keepOwnAddOns(f, old, zipfile.filename().string())) {
                msgs.push_back(name + ": " + m);
                if (notes)
                    notes->push_back(msgs.back());
            }
        // The configurations it brings settings into are looked at before
        // their first print (marked once they are in place); settings of
        // the whole project (its style sheet, the shared folder's files)
        // mark every configuration.
        const auto [some, all] = broughtSettings(f);
        if (all)
            receivedAll.push_back(old);
        for (const auto& cfg : some)
            received.push_back(old / cfg.lexically_relative(f));
        if (exists) {
            const std::size_t brought = countFiles(f);
            Kept n;
            keepOwn(old, f, skipped, n);
            msgs.push_back(inkstave::replaceAll(
                inkstave::replaceAll(
                    inkstave::replaceAll(
                        inkstave::replaceAll(_("{prj}: the archive brought {brought} files ({replaced} in place of the "
                                               "project's own); {kept} other files of the project stay as they were"),
                                             "{prj}", name),
                        "{brought}", std::to_string(brought)),
                    "{replaced}", std::to_string(n.replaced)),
                "{kept}", std::to_string(n.kept)));
        }
        moves.emplace_back(f, old);
    }
    for (const auto& [f, old] : moves)
        replaceFolder(f, old, staging.aside());
    for (const auto& cfg : received)
        markReceived(cfg, zipfile.filename().string());
    for (const auto& prj : receivedAll)
        markReceivedConfigs(prj, zipfile.filename().string());
    for (const auto& s : skipped)
        msgs.push_back(inkstave::replaceAll(_("Left out {}: a link or a folder is in the way"), "{}", s));
    return msgs;
}

namespace {

// A setting of the vocabulary, an expert option, a widget of the settings
// pages or one button of a radio group.
bool knownSetting(const std::string& wid)
{
    if (!ModelMap::instance().rowsOfWidget(wid).empty() || SettingsWidgets::instance().find(wid))
        return true;
    for (const auto& o : TeXpert::table())
        if (widgetName(o) == wid)
            return true;
    if (inkstave::startsWith(wid, "r_"))
        if (const auto us = wid.rfind('_'); us > 1)
            if (const SettingsWidget* g = SettingsWidgets::instance().find(wid.substr(0, us)); g && g->isRadio())
                return std::any_of(g->choices.begin(), g->choices.end(),
                                   [&](const SettingsChoice& c) { return c.value == wid.substr(us + 1); });
    return false;
}

} // namespace

void applyDefine(ViewModel& view, const std::string& wid, const std::string& value)
{
    // A misspelt id would otherwise change nothing, silently.
    if (!knownSetting(wid))
        throw ConversionError("Setting " + wid + ": no setting has this widget id");
    // The lock opens only with its password, in the window.
    if (wid == "t_invisiblePassword")
        throw ConversionError("Setting " + wid + ": the lock of a configuration is not set from the command line");
    const auto truth = inkstave::startsWith(wid, "c_") ? iniBool(value) : std::nullopt;
    if (inkstave::startsWith(wid, "c_") && !truth)
        throw ConversionError("Setting " + wid + ": " + quoteShort(value) + " is not True or False");
    // A setting a configuration file stores is read as the file's option
    // is, so that a print is the same whichever way a value came.
    std::string problem;
    if (view.loadSettingText(wid, value, problem)) {
        if (!problem.empty())
            throw ConversionError("Setting " + wid + ": " + problem);
        return;
    }
    // An expert option or a control of the window.
    if (truth) {
        view.set(wid, Value(*truth));
        return;
    }
    if (inkstave::startsWith(wid, "bl_") && !inkstave::trim(value).empty()) {
        try {
            if (inkstave::trim(FontRef::fromConfig(value).name).empty())
                problem = quoteShort(value) + " names no font";
        } catch (const std::exception& e) {
            problem = e.what();
        }
        if (!problem.empty())
            throw ConversionError("Setting " + wid + ": " + problem);
    }
    std::string fitted = value;
    if (const auto misfit = settingValueProblem(wid, fitted))
        throw ConversionError("Setting " + wid + ": " + *misfit);
    view.set(wid, Value(fitted));
}

void applyDefines(ViewModel& view, const std::vector<std::pair<std::string, std::string>>& defines,
                  const std::function<void(const std::string& wid, const ConversionError&)>& onError)
{
    bool regular = false;
    std::set<std::string> named;
    for (const auto& [k, v] : defines) {
        try {
            applyDefine(view, k, v);
            regular = regular || k == "bl_fontR";
            named.insert(k);
        } catch (const ConversionError& e) {
            if (!onError)
                throw;
            onError(k, e);
        }
    }
    // As after reading a configuration: the faces follow the regular font.
    if (regular) {
        std::vector<std::string> told;
        for (const auto& [key, what] : view.facesFromRegular(named))
            told.push_back(key + ": " + what);
        if (!told.empty())
            view.doError(_("Warning: the faces follow the regular font"), inkstave::join(told, "\n"));
    }
}

namespace {

// The -D values, over the configuration: a print and every view operation
// that reads settings see them alike.
void applyDefines(ViewModel& view, const Options& opts)
{
    if (opts.define)
        applyDefines(view, *opts.define, nullptr);
}

int headless(StartupState& st, const StartupHooks& hooks, std::ostream& out, std::ostream& err)
{
    Options& opts = st.opts;
    std::unique_ptr<ViewModel> view =
        hooks.makeView ? hooks.makeView(st.prjTree, st.userconfig, st.macrosdir, &st.opts)
                       : std::make_unique<ViewModel>(st.prjTree, st.userconfig, st.macrosdir, &st.opts);
    view->out = &out;
    view->setup_ini();
    if (st.missingCfg && opts.print) {
        err << inkstave::replaceAll(_("Cannot print: the project has no configuration named '{}'."), "{}",
                                    *st.missingCfg)
            << "\n";
        out << "res=" << kExitRefused << "\n";
        return kExitRefused;
    }
    if (st.prjid) {
        view->setPrjid(*st.prjid, st.guid.value_or(""), false, false);
        view->setConfigId(st.cfgid.value_or("Default"));
    }
    // The listing started with the cache; awaited, not run again.
    getfontcache().wait();

    int res = 0;
    if (opts.print) {
        try {
            // (a list of blanks is none, as an empty one: the configuration's)
            if (opts.books && !inkstave::trim(*opts.books).empty()) {
                view->set("ecb_booklist", Value(*opts.books));
                view->set("r_book", Value("multiple"));
            } else if (opts.module && !opts.module->empty()) {
                view->set("r_book", Value("module"));
                view->setAttribute("moduleFile", {fs::absolute(*opts.module).generic_string()});
                view->chosenHere.insert("moduleFile");
            }
            applyDefines(*view, opts);
        } catch (const ConversionError& e) {
            err << "quireset: error: argument -D/--define: " << e.what() << "\n";
            out << "res=" << kExitUsage << "\n";
            return kExitUsage;
        }
        if (opts.difffile) {
            const bool last = inkstave::asciiLower(*opts.difffile) == "last";
            view->set("btn_selectDiffPDF", last ? Value() : Value(fs::absolute(*opts.difffile).generic_string()));
            view->chosenHere.insert("btn_selectDiffPDF");
            view->set("c_onlyDiffs", Value(true));
            if (opts.diffpages > 0)
                view->set("s_diffpages", Value(opts.diffpages));
            view->docreatediff = true;
            if (last)
                view->set("s_keepVersions", Value("1"));
        }
        if (!view->project()) {
            view->doError(_("Cannot print: no project is selected."),
                          _("Give a project id, or a configuration file path, on the command line."));
            out << "res=" << kExitRefused << "\n";
            return kExitRefused;
        }
        reportMissingBooks(*view, err);
        view->savePics();
        view->saveStyles();
        auto job = (*st.doit)(*view, JobRequest{0, true, true, std::nullopt});
        if (job) {
            res = job->res;
            if (job->refused) {
                for (const auto& r : job->refusals)
                    err << r << "\n";
                if (res == 0)
                    res = kExitRefused;
            }
        }
    } else if (opts.action) {
        const auto* fn = ViewModel::findAction(*opts.action);
        if (!fn) {
            err << "quireset: error: no view operation named '" << *opts.action
                << "'; known: " << inkstave::join(ViewModel::actionNames(), ", ") << "\n";
            out << "res=" << kExitUsage << "\n";
            return kExitUsage;
        }
        try {
            applyDefines(*view, opts);
        } catch (const ConversionError& e) {
            err << "quireset: error: argument -D/--define: " << e.what() << "\n";
            out << "res=" << kExitUsage << "\n";
            return kExitUsage;
        }
        try {
            out << (*fn)(*view) << "\n";
        } catch (const std::exception& e) {
            err << "quireset: " << *opts.action << " failed: " << e.what() << "\n";
            out << "res=1\n";
            return 1;
        }
    }
    out << "res=" << res << "\n";
    return res;
}

// Reads the options: QUIRESET_OPTS first, then the command line over them.
// An exit status when the program ends here (usage error, help).
std::optional<int> readOptions(const std::vector<std::string>& args, Options& opts, std::ostream& out,
                               std::ostream& err)
{
    try {
        if (auto extra = envVar("QUIRESET_OPTS"); extra && !extra->empty())
            parseArgs(shellSplit(*extra), opts);
        parseArgs(args, opts);
    } catch (const UsageError& e) {
        err << usageText() << "quireset: error: " << e.what() << "\n";
        return kExitUsage;
    }
    if (opts.help) {
        out << helpText();
        return kExitOk;
    }
    // Everything below reads the data folder's tables: a missing or wrong
    // folder is said plainly here rather than failing on its first table.
    if (std::error_code ec; !fs::is_regular_file(dataDir() / "modelmap.tsv", ec)) {
        err << "The data folder " << dataDir().string()
            << " is missing or incomplete (no modelmap.tsv). Set QUIRESET_DATADIR to the folder that holds"
               " the program's data (share/quireset of an installed copy).\n";
        return kExitNoProjects;
    }
    return std::nullopt;
}

// The per-user font configuration, written before any font is used.
void writeFontConfig(const Options& opts)
{
    try {
        const auto conf = writefontsconf(opts.fontpaths.empty() ? std::nullopt : std::optional(opts.fontpaths), false,
                                         opts.testsuite);
        setEnv("FONTCONFIG_FILE", conf);
    } catch (const std::exception& e) {
        QS_LOG(logger(), lg::WARNING) << "Cannot write the font configuration: " << e.what();
    }
}

// The project-tree directories and the per-user configuration: the -p
// folders or QUIRESET_PROJECTSDIR, the user configuration's project and
// configuration and, failing those, its stored folders and the editing
// application's. Returns the tree directories.
std::vector<std::string> readUserConfig(StartupState& st, IniFile& userconfig, const fs::path& cfgdir,
                                        std::ostream& out, std::ostream& err)
{
    const Options& opts = st.opts;
    std::vector<std::string> dirs = opts.projects;
    st.saveTree = opts.projects.empty();
    if (dirs.empty())
        if (auto d = envVar("QUIRESET_PROJECTSDIR"); d && !d->empty())
            dirs.push_back(*d);
    st.userconfig = &userconfig;
    st.userconfigFile = cfgdir / "quireset_user.cfg";
    st.prjid = opts.pid;
    st.cfgid = opts.config;
    st.cfgNamed = opts.config.has_value();
    std::error_code ec;
    auto addDir = [&](const std::string& d) {
        if (!fs::is_directory(d, ec) || std::find(dirs.begin(), dirs.end(), d) != dirs.end())
            return;
        out << "Adding " << d << "\n";
        dirs.push_back(d);
    };
    const bool readUser = !(opts.extras & 4) && fs::exists(st.userconfigFile, ec);
    if (readUser) {
        try {
            for (const auto& p : userconfig.readFile(st.userconfigFile))
                err << p.str() << "\n";
        } catch (const std::exception& e) {
            err << "Cannot read " << st.userconfigFile.string() << ": " << e.what() << "\n";
        }
        if (!opts.pid) {
            st.prjid = userconfig.get("init", "project");
            if (!opts.config)
                st.cfgid = userconfig.get("init", "config");
        } else if (!opts.config) {
            st.cfgid = userconfig.get("projects", *opts.pid);
        }
        if (dirs.empty()) {
            if (auto v = userconfig.get("init", "versanto"); v && !v->empty())
                addDir(*v);
            for (const auto& d : storedProjectDirs(userconfig))
                addDir(d);
        }
    } else {
        fs::create_directories(cfgdir, ec);
        userconfig.addSection("init");
        userconfig.addSection("projects");
    }
    if (dirs.empty())
        if (auto vx = get_vxsettings())
            addDir(vx->string());
    return dirs;
}

// Tree directories as absolute paths with "/" and no trailing "/".
void normaliseDirs(std::vector<std::string>& dirs)
{
    for (auto& d : dirs) {
        std::string a = inkstave::replaceAll(fs::absolute(d).lexically_normal().string(), "\\", "/");
        while (a.size() > 1 && a.back() == '/')
            a.pop_back();
        d = a;
    }
}

// The tree directories as the user configuration's [projectdirs] section.
void storeProjectDirs(IniFile& userconfig, const std::vector<std::string>& dirs)
{
    userconfig.removeSection("projectdirs");
    userconfig.addSection("projectdirs");
    for (std::size_t i = 0; i < dirs.size(); ++i)
        userconfig.set("projectdirs", std::to_string(i + 1), dirs[i]);
}

// A project argument that is an archive ("<prj>-<cfg>...zip") or a
// configuration file path settles the project and configuration. Returns
// the archive to unpack (also one given with -x).
std::optional<std::string> resolveProjectArgument(StartupState& st, std::vector<std::string>& dirs, IniFile& userconfig,
                                                  std::ostream& out)
{
    const Options& opts = st.opts;
    std::optional<std::string> archive = opts.extract;
    if (opts.pid && iEndsWith(*opts.pid, ".zip") && !opts.extract) {
        if (auto m = matchArchiveName(*opts.pid)) {
            archive = opts.pid;
            st.prjid = m->prjid;
            st.cfgid = m->cfgid;
            st.cfgNamed = true;
        } else
            out << "Sorry - no match\n";
    } else if (opts.pid && !dirs.empty() &&
               (opts.pid->find_first_of("/\\") != std::string::npos || iEndsWith(*opts.pid, ".cfg"))) {
        const auto info = resolveConfigPath(*opts.pid, dirs.front());
        if (info.treedir)
            dirs.front() = info.treedir->generic_string();
        st.prjid = info.prjid;
        if (info.cfgid) {
            st.cfgid = info.cfgid;
            st.cfgNamed = true;
        }
        storeProjectDirs(userconfig, dirs);
    }
    return archive;
}

// The folders of the program's code and of the TeX macros.
void findCodeFolders(StartupState& st)
{
    const Options& opts = st.opts;
    std::error_code ec;
    st.codedir = pycodedir();
    st.macrosdir = opts.macros ? fs::path(*opts.macros) : st.codedir / "qsx2pdf";
    if (!opts.macros && fs::exists("/usr/share/qsx2pdf", ec) && !fs::exists(st.macrosdir, ec)) {
        st.codedir = "/usr/share/qsx2pdf";
        st.macrosdir = "/usr/share/qsx2pdf/texmacros";
    } else if (!fs::exists(st.macrosdir, ec))
        st.macrosdir = (st.codedir / "../../../src").lexically_normal();
}

// Unpacks an archive into the first tree directory; a project id that is no
// safe folder name replaces no folder. False when the archive was refused
// (nothing in the tree changed then).
bool unpackArchiveArgument(StartupState& st, const std::string& archive, const std::vector<std::string>& dirs,
                           std::ostream& out, std::ostream& err)
{
    out << "args.projects=" << printedList(dirs) << " args.pid=" << display(st.prjid)
        << " args.config=" << display(st.cfgid) << "\n";
    std::optional<std::string> target = st.prjid;
    if (target && !isSafeId(*target)) {
        err << "Not a project id: " << display(target) << "; no project folder is replaced\n";
        target.reset();
        st.prjid.reset();
    }
    try {
        for (const auto& m : unpackArchive(archive, dirs.front(), target))
            out << m << "\n";
    } catch (const std::exception& e) {
        err << "Cannot unpack " << archive << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

// Scans the tree directories and settles the project and configuration:
// an unknown project, or a configuration the project lacks, is dropped.
std::unique_ptr<ProjectList> openProjectTree(StartupState& st, const std::vector<std::string>& dirs, std::ostream& out,
                                             std::ostream& err)
{
    std::error_code ec;
    auto prjTree = std::make_unique<ProjectList>();
    st.prjTree = prjTree.get();
    for (const auto& d : dirs) {
        QS_LOG(logger(), lg::DEBUG) << "Tree directory " << d;
        try {
            if (!prjTree->addTreedir(d) && !fs::is_directory(d, ec))
                err << "No such project folder: " << d << "\n";
        } catch (const std::exception& e) {
            err << "Cannot read project folder " << d << ": " << e.what() << "\n";
        }
    }
    for (const auto& problem : prjTree->problems)
        QS_LOG(logger(), lg::DEBUG) << "Left out of the project list: " << problem.str();
    if (st.prjid) {
        if (auto p = prjTree->findProject(*st.prjid)) {
            st.guid = p->guid;
            if (st.cfgid && (st.cfgid->empty() || !isSafeId(*st.cfgid) || p->srcPath(*st.cfgid).empty())) {
                // One the command line named is reported ("Default" is made
                // when missing); a stored one goes quietly.
                if (st.cfgNamed && *st.cfgid != "Default") {
                    err << "No configuration " << display(st.cfgid) << " in project " << *st.prjid
                        << "; using Default\n";
                    st.missingCfg = st.cfgid;
                }
                st.cfgid.reset();
            }
        } else if (const auto problem = prjTree->problemOf(*st.prjid)) {
            // Its folder is there, but its settings do not read.
            out << "Can't open project " << *st.prjid << ": " << problem->str() << "\n";
            st.prjid.reset();
            st.cfgid.reset();
        } else {
            out << "Can't find project " << *st.prjid << " in " << printedList(dirs) << "\n";
            st.prjid.reset();
            st.cfgid.reset();
        }
    } else
        st.cfgid.reset();
    return prjTree;
}

// Runs the desktop window until its language stays as it was (a changed
// language restarts the window in it). An exit status when the window
// could not be set up or handed its project to another instance.
std::optional<int> runDesktopPasses(StartupState& st, const StartupHooks& hooks, IniFile& userconfig, std::ostream& out)
{
    for (bool first = true;; first = false) {
        try {
            setup_i18n(st.lang);
        } catch (const std::exception& e) {
            QS_LOG(logger(), lg::WARNING) << e.what();
        }
        const DesktopPass pass = hooks.runDesktop(st, first);
        if (pass.handedOver)
            return pass.status; // non-zero when the instance refused or did not answer
        if (pass.status != 0)
            return pass.status;
        // The window names its language without the encoding; compared with
        // it, so that a language once changed does not restart again.
        auto bare = [](std::string l) {
            if (iEndsWith(l, ".utf-8"))
                l.resize(l.size() - 6);
            return l;
        };
        if (bare(pass.lang) == bare(st.lang.value_or("en")))
            break;
        const std::string newlang = pass.lang + ".UTF-8";
        userconfig.set("init", "lang", newlang);
        if (!st.lang)
            break;
        st.lang = newlang;
        out << newlang << "\n";
        st.prjid = pass.prjid;
        st.cfgid = pass.cfgid;
    }
    return std::nullopt;
}

// Writes the user configuration, with the project tree's folders when they
// were not given on the command line.
void saveUserConfig(const StartupState& st, ProjectList& prjTree, IniFile& userconfig, std::ostream& err)
{
    if (st.saveTree) {
        std::map<std::string, std::map<std::string, std::string>> sections;
        prjTree.addToConfig(sections);
        userconfig.removeSection("projectdirs");
        userconfig.addSection("projectdirs");
        for (const auto& [k, v] : sections["projectdirs"])
            userconfig.set("projectdirs", k, v);
    }
    try {
        userconfig.write(st.userconfigFile);
    } catch (const std::exception& e) {
        err << "Cannot write " << st.userconfigFile.string() << ": " << e.what() << "\n";
    }
}

} // namespace

int runMain(const std::vector<std::string>& args, const StartupHooks& hooks)
{
    std::ostream& out = hooks.out ? *hooks.out : std::cout;
    std::ostream& err = hooks.err ? *hooks.err : std::cerr;
    StartupState st;
    Options& opts = st.opts;
    if (auto status = readOptions(args, opts, out, err))
        return *status;

    const fs::path cfgdir = userConfigDir();
    setupLogging(opts, cfgdir, out);
    QS_LOG(logger(), lg::INFO) << "Quireset " << gitVersionStr();
    QS_LOG(logger(), lg::DEBUG) << opts.str();
    writeFontConfig(opts);

    auto userconfig = std::make_unique<IniFile>();
    std::vector<std::string> dirs = readUserConfig(st, *userconfig, cfgdir, out, err);

    // The interface language.
    st.lang = opts.lang ? opts.lang : getnsetlang(*userconfig, envVar("LANG"));

    if ((opts.extras & 2) || dirs.empty()) {
        if (opts.headless() || !hooks.runDesktop) {
            if (dirs.empty())
                err << "No project folder is known. Give one with -p, or set QUIRESET_PROJECTSDIR.\n";
            else
                err << "-z 2 asks for the projects folder, which only the desktop window can do; leave it out "
                       "to use "
                    << inkstave::join(dirs, ", ") << ".\n";
            return kExitNoProjects;
        }
        // The desktop asks the user for the folder (in the window).
    }
    normaliseDirs(dirs);
    storeProjectDirs(*userconfig, dirs);
    const std::optional<std::string> archive = resolveProjectArgument(st, dirs, *userconfig, out);

    const fs::path workdir = opts.directory ? fs::absolute(*opts.directory) : fs::current_path();
    QS_LOG(logger(), lg::DEBUG) << "project=" << display(st.prjid) << ", config=" << display(st.cfgid)
                                << ", directory=" << workdir.string();
    findCodeFolders(st);

    // Extra font folders join the font cache; a font file that cannot be
    // read is logged and skipped, a folder that cannot be read is reported.
    std::error_code ec;
    for (const auto& f : opts.fontpaths)
        if (fs::is_directory(f, ec)) {
            try {
                cachepath(f, opts.nofontcache);
            } catch (const std::exception& e) {
                err << "Cannot read the font folder " << f << ": " << e.what() << "\n";
            }
        }

    if (archive && !dirs.empty() && !unpackArchiveArgument(st, *archive, dirs, out, err) && opts.headless()) {
        out << "res=" << kExitUnpack << "\n";
        return kExitUnpack;
    }
    auto prjTree = openProjectTree(st, dirs, out, err);

    JobStarter doit(st.codedir, st.macrosdir, st.opts, hooks.doitfn);
    st.doit = &doit;
    setProcessJobStarter(&doit);
    struct StarterScope {
        ~StarterScope() { setProcessJobStarter(nullptr); }
    } starterScope;

    if (opts.headless()) {
        initFontCache(opts.nofontcache);
        return headless(st, hooks, out, err);
    }

    if (opts.port) {
        // A second start with a port hands its project to the instance
        // that listens there and ends; with none there, the window opens.
        // An instance that refuses or does not answer ends this start with
        // a failure.
        std::string why;
        switch (handOverProject(*opts.port, st.prjid, st.cfgid.value_or("Default"), &why)) {
        case HandOver::Opened:
            out << "Handed " << display(st.prjid) << " over to the instance on port " << *opts.port << "\n";
            return kExitOk;
        case HandOver::Refused:
        case HandOver::NoAnswer:
            err << "The hand-over to the instance on port " << *opts.port << " failed: " << why << "\n";
            return kExitNoProjects;
        case HandOver::NoInstance:
            err << "No instance to hand the project to on port " << *opts.port << ": " << why << "\n";
            break;
        }
    }
    if (!hooks.runDesktop) {
        err << "The desktop window is not part of this build; use -P to print or -A to run a view operation.\n";
        return kExitNoProjects;
    }
    st.askProjectsFolder = (opts.extras & 2) || dirs.empty();
    if (auto status = runDesktopPasses(st, hooks, *userconfig, out))
        return *status;
    saveUserConfig(st, *prjTree, *userconfig, err);
    return kExitOk;
}

} // namespace qs
