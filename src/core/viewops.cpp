// The view model: operations by name.
#include "core/view.h"

#include "core/detail/viewshared.h"

#include "core/arrival.h"
#include "core/projectsettings.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/book/scriptsnippet.h"
#include "services/book/usfm.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

// ---- Operations by name -------------------------------------------------------------

namespace {

std::string pyNum(double d)
{
    return reprDouble(d);
}

// Maps an operation's name to a function that takes the view and returns its result as text.
// Results follow the forms Python prints: None where there is nothing to tell, True or False for a
// truth value, brackets around a list. The constructor fills the map without the mutex, because
// actionTable builds the table as a function-local static and the language makes other threads
// wait until that is done.
struct ActionTable {
    std::mutex m;
    // The ordered map matters twice: actionNames gets the names sorted, and an entry keeps its
    // address when others are added, which the pointer returned by findAction relies on.
    std::map<std::string, ViewModel::Action> actions;
    ActionTable()
    {
        // Keeps an absent value apart from an empty one: nullopt is printed as None, an empty
        // string as empty text.
        auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("None"); };
        actions["getPDFname"] = [](ViewModel& v) { return v.getPDFname(); };
        actions["getBooks"] = [](ViewModel& v) {
            auto b = v.getBooks(std::nullopt);
            return b ? printedList(*b) : std::string("None");
        };
        actions["baseTeXPDFnames"] = [](ViewModel& v) { return printedList(v.baseTeXPDFnames()); };
        actions["calcPageSize"] = [](ViewModel& v) {
            auto [w, h] = v.calcPageSize();
            return "(" + pyNum(w) + ", " + pyNum(h) + ")";
        };
        actions["calcBodyHeight"] = [](ViewModel& v) {
            auto [b, l] = v.calcBodyHeight();
            return "(" + pyNum(b) + ", " + pyNum(l) + ")";
        };
        actions["getMargins"] = [](ViewModel& v) {
            const Margins m = v.getMargins();
            // The text starts as the single character (, so its size is 1 at the first number and
            // no comma is put there; from the second number on the size is larger and a comma
            // comes first. The nine values have no labels, so a reader knows them by position and
            // their order here must stay.
            std::string r = "(";
            for (double d : {m.margin, m.topMargin, m.bottomMargin, m.headerPosition, m.footerPosition, m.rulerPosition,
                             m.headerLabel, m.footerLabel, m.headerFontSize})
                r += (r.size() > 1 ? ", " : "") + pyNum(d);
            return r + ")";
        };
        actions["getFont"] = [opt](ViewModel& v) { return opt(v.getFont()); };
        // The user has looked at settings that arrived from elsewhere: their
        // files are used from now on (core/arrival.h). Whether they were
        // marked so.
        actions["acceptReceivedSettings"] = [](ViewModel& v) {
            // The mark has to be read before clearReceived runs; that call is made whether or not
            // a mark was found, and the answer tells what was there before it.
            const bool marked = receivedFrom(v.configPath()).has_value();
            clearReceived(v.configPath());
            return std::string(marked ? "True" : "False");
        };
        actions["setDate"] = [](ViewModel& v) {
            v.setDate();
            return std::string("None");
        };
        actions["updateFont2BaselineRatio"] = [](ViewModel& v) {
            v.updateFont2BaselineRatio();
            return std::string("None");
        };
        actions["onNumTabsChanged"] = [](ViewModel& v) { return std::string(v.onNumTabsChanged() ? "True" : "False"); };
        actions["getAllBooks"] = [](ViewModel& v) {
            std::vector<std::string> bks;
            for (const auto& [b, p] : v.getAllBooks())
                bks.push_back(b);
            return printedList(bks);
        };
        // Asks for the project first, so that a view without one answers None and prjid is not
        // called.
        actions["prjid"] = [](ViewModel& v) { return v.project() ? v.prjid() : std::string("None"); };
        actions["cfgid"] = [opt](ViewModel& v) { return opt(v.configId()); };
        actions["VersionStr"] = [](ViewModel&) { return std::string(VersionStr); };
        actions["ConfigVersion"] = [](ViewModel&) { return std::string(ConfigVersion); };
        actions["createArchive"] = [](ViewModel& v) { return std::string(v.createArchive() ? "True" : "False"); };
        addNoArgumentOperations();
    }

    // Every other operation of the view that needs no arguments.
    void addNoArgumentOperations()
    {
        // Wraps a function without a result so that it fits the table: the call is made first,
        // then None is returned as its text. The inner lambda holds its own copy of fn, as the
        // stored entry outlives this method.
        auto none = [](auto fn) {
            return [fn](ViewModel& v) {
                fn(v);
                return std::string("None");
            };
        };
        auto truth = [](auto fn) { return [fn](ViewModel& v) { return std::string(fn(v) ? "True" : "False"); }; };
        // An empty path counts as no path and is printed as None.
        auto path = [](const std::filesystem::path& p) { return p.empty() ? std::string("None") : p.string(); };
        // Host hooks.
        actions["setup_ini"] = truth([](ViewModel& v) { return v.setup_ini(); });
        actions["doStatus"] = none([](ViewModel& v) { v.doStatus(); });
        actions["resetToInitValues"] = none([](ViewModel& v) { v.resetToInitValues(); });
        actions["updateSavedConfigList"] = none([](ViewModel& v) { v.updateSavedConfigList(); });
        actions["updateimpProjectConfigList"] = none([](ViewModel& v) { v.updateimpProjectConfigList(); });
        actions["updateBookList"] = none([](ViewModel& v) { v.updateBookList(); });
        actions["onFontChanged"] = none([](ViewModel& v) { v.onFontChanged(); });
        actions["clearReport"] = none([](ViewModel& v) { v.clearReport(); });
        actions["incrementProgress"] = none([](ViewModel& v) { v.incrementProgress(); });
        actions["finished"] = none([](ViewModel& v) { v.finished(); });
        actions["isCoverTabOpen"] = truth([](ViewModel& v) { return v.isCoverTabOpen(); });
        actions["updatePicList"] = none([](ViewModel& v) { v.updatePicList(); });
        actions["onGeneratePicListClicked"] = none([](ViewModel& v) { v.onGeneratePicListClicked(); });
        actions["changed"] = none([](ViewModel& v) { v.changed(); });
        // Variables.
        actions["allvars"] = [](ViewModel& v) { return printedList(v.allvars()); };
        actions["clearvars"] = none([](ViewModel& v) { v.clearvars(); });
        // Project, books and names.
        actions["switchFRTsettings"] = none([](ViewModel& v) { v.switchFRTsettings(); });
        actions["generateFrontMatter"] = [](ViewModel& v) { return v.generateFrontMatter().text(); };
        actions["getDialogTitle"] = [](ViewModel& v) { return v.getDialogTitle(); };
        actions["_getVxSettings"] = [](ViewModel& v) {
            // The first call loads the settings if needed and keeps them in the current project,
            // so the second call gets the same object without reading again. Null, with no project
            // or after a failed load, becomes None.
            return v._getVxSettings() ? "VersantoSettings(" + v._getVxSettings()->prjdir().string() + ")"
                                      : std::string("None");
        };
        actions["getRefEnv"] = [](ViewModel& v) {
            const auto env = v.getRefEnv();
            if (!env)
                return std::string("None");
            // Borrows the list printer's quoting for a single string: a list of one item is
            // printed and its first and last characters, the brackets, are cut off.
            auto q = [](const std::string& s) { return printedList({s}).substr(1, printedList({s}).size() - 2); };
            return "Environment(booksep=" + q(env->booksep) + ", chapsep=" + q(env->chapsep) +
                   ", versesep=" + q(env->versesep) + ", cvsep=" + q(env->cvsep) + ", bookspace=" + q(env->bookspace) +
                   ", rangemk=" + q(env->rangemk) + ")";
        };
        actions["getScriptSnippet"] = [](ViewModel& v) {
            const ScriptSnippet* s = v.getScriptSnippet();
            // Three outcomes: None without a snippet, the plain word ScriptSnippet when it has no
            // name, otherwise its name.
            return !s ? std::string("None") : s->name().empty() ? std::string("ScriptSnippet") : s->name();
        };
        actions["get_usfms"] = [path](ViewModel& v) {
            const UsfmCollection* c = v.get_usfms();
            return c ? "UsfmCollection(" + path(c->basedir) + ")" : std::string("None");
        };
        // Configuration files.
        actions["readConfig"] = [](ViewModel& v) { return reprDouble(v.readConfig("")); };
        actions["writeConfig"] = truth([](ViewModel& v) { return v.writeConfig(); });
        actions["createConfig"] = [](ViewModel& v) { return v.createConfig().str(); };
        actions["saveConfig"] = truth([](ViewModel& v) { return v.saveConfig(); });
        actions["saveAdjlists"] = truth([](ViewModel& v) { return v.saveAdjlists(); });
        actions["saveStyles"] = truth([](ViewModel& v) { return v.saveStyles(); });
        actions["savePics"] = truth([](ViewModel& v) { return v.savePics(); });
        actions["loadStyles"] = none([](ViewModel& v) { v.loadStyles(); });
        actions["loadHyphenation"] = none([](ViewModel& v) { v.loadHyphenation(); });
        actions["configLocked"] = truth([](const ViewModel& v) { return v.configLocked(); });
        actions["configFRT"] = [path](ViewModel& v) { return path(v.configFRT()); };
        // View services.
        actions["getStyleSheets"] = [](ViewModel& v) {
            std::vector<std::string> files;
            for (const auto& p : v.getStyleSheets())
                files.push_back(p.string());
            return printedList(files);
        };
        actions["getallfonts"] = [](ViewModel& v) {
            const auto fonts = v.getallfonts();
            // An empty set needs its own text, because in Python {} is an empty dictionary.
            // Otherwise the printed list is reused, with its outer brackets swapped for braces.
            if (fonts.empty())
                return std::string("set()");
            const std::string l = printedList({fonts.begin(), fonts.end()});
            return "{" + l.substr(1, l.size() - 2) + "}";
        };
        actions["updateThumbLines"] = none([](ViewModel& v) { v.updateThumbLines(); });
        actions["createDiglotView"] = [](ViewModel& v) {
            const ViewModel* d = v.createDiglotView();
            return d ? "ViewModel(" + d->prjid() + ", " + d->cfgid() + ")" : std::string("None");
        };
        actions["strongsLocalFiles"] = [](ViewModel& v) {
            std::vector<std::string> files;
            for (const auto& p : v.strongsLocalFiles())
                files.push_back(p.string());
            return printedList(files);
        };
        actions["generateStrongs"] = [path](ViewModel& v) {
            const auto p = v.generateStrongs();
            // None comes out in two cases: there is no result, or the result is an empty path,
            // which the path helper turns into None.
            return p ? path(*p) : std::string("None");
        };
        actions["reportPath"] = [path](ViewModel& v) {
            const auto p = v.reportPath();
            return p ? path(*p) : std::string("None");
        };
        actions["runReport"] = [path](ViewModel& v) {
            const auto p = v.runReport();
            return p ? path(*p) : std::string("None");
        };
    }
};

// Built on the first call, so it is ready even for code that registers operations while static
// objects are still being set up. One table serves the views of the whole process.
ActionTable& actionTable()
{
    static ActionTable t;
    return t;
}

} // namespace

// Adds an operation or replaces the one of that name, the built-in ones included. The entry is
// shared by the views of the process, not tied to one of them.
void ViewModel::registerAction(const std::string& name, Action fn)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    t.actions[name] = std::move(fn);
}

// Returns null for an unknown name. The lock is released on return, so the caller runs the
// operation without holding it, and an operation may itself look up or register others. The
// pointer leads into the table: adding other names leaves it valid, while registering the same
// name again changes the function it leads to.
const ViewModel::Action* ViewModel::findAction(const std::string& name)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    auto it = t.actions.find(name);
    return it == t.actions.end() ? nullptr : &it->second;
}

// Copies the names under the lock, so the caller gets a list of its own that later registrations
// do not change. They come in the map's order, sorted by name.
std::vector<std::string> ViewModel::actionNames()
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    std::vector<std::string> res;
    for (const auto& [n, f] : t.actions)
        res.push_back(n);
    return res;
}

} // namespace qs
