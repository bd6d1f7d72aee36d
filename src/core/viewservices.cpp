// Services of the view for the rest of the system: the style-sheet chain,
// adjustment-list file names, the window title, thumb tabs, secondary views
// of a diglot, the Strong's data files and the report's file.
#include "core/coreerror.h"
#include "core/projectsettings.h"
#include "core/version.h"
#include "core/view.h"
#include "core/viewconfig.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/book/scriptsnippet.h"
#include "services/book/usfm.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/styles/stylesheet.h"
#include "services/utils.h"

#include <cmath>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

// The height is the first number that follows a comma or an x, so "6in, 9in" gives 9 with the unit
// in, hence 228.6. Text without such a number counts as 210.
double pageHeightMm(const std::string& pagesize)
{
    // The unit is read only where it touches the number. After a space it is taken as absent, and
    // the number then counts as millimetres.
    static const inkstave::Regex re(R"([,xX]\s*(\d+(?:\.\d*)?|\.\d+)([^\s\d.][^\s]*|)(?:\s|$))");
    auto m = re.search(pagesize);
    if (!m)
        return 210;
    const double n = parseNumber(m->group(1)).value_or(210);
    const std::string unit(m->group(2));
    if (unit == "cm")
        return n * 10;
    if (unit == "in" || unit == "\"")
        return n * 25.4;
    return n;
}

// The order of the result is the order in which get_usfms() hands the sheets to the book
// collection: the two program sheets first, the configuration's quireset.sty last. A null prj
// means the current project; with neither, the list is empty.
std::vector<fs::path> ViewModel::getStyleSheets(const std::optional<std::string>& cfgname, bool, const Project* prj,
                                                const std::string& subfolder) const
{
    const Project* p = prj ? prj : currentProject();
    if (!p)
        return {};
    const std::string cfg = cfgname.value_or(cfgid());
    fs::path sdir;
    try {
        sdir = p->srcPath(cfg);
    } catch (const std::invalid_argument& e) {
        QS_LOG(logging::getLogger("view"), logging::DEBUG)
            << "No source folder for configuration " << cfg << ": " << e.what();
    }
    // srcPath(cfg) may throw or give an empty path. Both cases end here with a path joined by
    // hand, so the configuration's sheets still have a place to be named in.
    if (sdir.empty())
        sdir = p->srcPath() / cfg;
    if (!subfolder.empty())
        sdir /= subfolder;
    std::vector<fs::path> res = {scriptsdir / "usfm_sb.sty", scriptsdir / "qsx2pdf.sty"};
    if (strToBool(get("c_useCustomSty")))
        res.push_back(p->path / "custom.sty");
    std::error_code ec;
    // Of all the sheets only this one is checked for existence. The others are listed even when
    // absent, so whoever reads the list must cope with a missing file.
    if (strToBool(get("c_useModsSty")) && fs::exists(sdir / "quireset-mods.sty", ec))
        res.push_back(sdir / "quireset-mods.sty");
    res.push_back(sdir / "quireset.sty");
    return res;
}

void ViewModel::tellChangeRuleError(const std::string& key, const std::string& text, const ErrorOptions& opts)
{
    // (an edit of the rules file tells its faults again)
    std::error_code ec;
    const fs::path rules = configPath() / "changes.txt";
    const auto when = fs::last_write_time(rules, ec);
    // The file's time is part of the remembered key. When the time cannot be read it counts as 0,
    // so each key is then told just once.
    const std::string told = std::to_string(ec ? 0 : when.time_since_epoch().count()) + "\n" + key;
    {
        // The lock covers only the set of told keys. It is released before doError(), so a report
        // that leads to another rule fault cannot wait on a mutex its own thread holds.
        std::lock_guard lk(toldMutex_);
        if (!toldChangeErrors_.insert(told).second) {
            QS_LOG(logging::getLogger("view"), logging::DEBUG) << "Told before: " << key;
            return;
        }
    }
    doError(text, std::nullopt, opts);
}

// Builds the collection on first use and again when the project path or the configuration id
// differs from the one it was built for. The view keeps ownership, so don't hold the pointer
// across a switch. Null means there is no project.
UsfmCollection* ViewModel::get_usfms()
{
    const Project* p = currentProject();
    if (!p)
        return nullptr;
    const std::string key = p->path.string() + '\n' + cfgid();
    // The sheets, the rules file and the encoding are chosen only on a rebuild. A change of one of
    // these settings within the same configuration needs usfms_ to be reset first, as
    // updateProjectSettings() does when it reads.
    if (!usfms_ || key != usfmsKey_) {
        Sheets sheets(getStyleSheets());
        const fs::path cfgdir = configPath();
        std::optional<fs::path> changes;
        if (!cfgdir.empty())
            changes = cfgdir / "changes.txt";
        std::string cp = projectSetting("Encoding").value_or("65001");
        if (cp.empty())
            cp = "65001";
        // Both callbacks capture this view, so the collection must not call them once the view is
        // gone, even if a copy of the shared pointer lives on.
        usfms_ = std::make_shared<UsfmCollection>([this](const std::string& bk) { return getBookFilename(bk); },
                                                  p->path, sheets, changes, cp,
                                                  [this](const std::string& m) { tellChangeRuleError(m, m); });
        usfmsKey_ = key;
    }
    return usfms_.get();
}

// Null stands for two cases, no project and a book that could not be read. With silent set the
// second leaves no message and no log entry here, which suits callers that only probe books for
// their script.
Usfm* ViewModel::get_usfm(const std::string& bk, bool silent)
{
    UsfmCollection* c = get_usfms();
    if (!c)
        return nullptr;
    try {
        return c->get(bk);
    } catch (const std::exception& e) {
        if (!silent) {
            ErrorOptions eo;
            // A quick run still passes the error to doError(), only with show turned off.
            eo.show = !strToBool(get("c_quickRun"));
            doError(_("Syntax Error Warning"), bk + ": " + e.what(), eo);
            std::vector<std::string> sheets;
            for (const auto& p : getStyleSheets())
                sheets.push_back(p.string());
            QS_LOG(logging::getLogger("view"), logging::DEBUG)
                << "Syntax Error in the context of stylesheets: " << inkstave::join(sheets, ", ");
        }
        return nullptr;
    }
}

// Walks the project's books by feeding each code back to getABook() and stops at the first one
// whose text yields a script, so later books are not parsed.
std::optional<std::string> ViewModel::analyse_script()
{
    const VersantoSettings* vs = _getVxSettings();
    if (!vs)
        return std::nullopt;
    for (auto bk = vs->getABook(); bk; bk = vs->getABook(*bk)) {
        // A book that cannot be parsed is reported when it is printed.
        if (Usfm* u = get_usfm(*bk, true))
            if (auto script = u->findScript())
                return script;
    }
    return std::nullopt;
}

// Answers only while the script setting still equals the guess made at the configuration switch; a
// script chosen since then gives nothing. The given books are asked in order, and the earlier
// guess stands if none of them shows a script.
std::optional<std::string> ViewModel::guessedScriptFor(const std::vector<std::string>& books)
{
    if (!scriptGuess_ || getText("fcb_script") != *scriptGuess_)
        return std::nullopt;
    for (const auto& bk : books)
        if (Usfm* u = get_usfm(bk, true))
            if (auto script = u->findScript())
                return script;
    return scriptGuess_;
}

// Drops just the named books from the collection, which stays in place with its sheets and rules.
// Without a collection there is nothing to drop, and none is built for it.
void ViewModel::wipe_usfms(const std::vector<std::string>& books)
{
    if (!usfms_)
        return;
    for (const auto& bk : books)
        usfms_->clear(bk);
}

void ViewModel::wipe_usfms(const inkstave::RefList& refs)
{
    std::vector<std::string> books;
    for (const auto& item : refs)
        if (const auto& b = inkstave::itemFirst(item).book)
            books.push_back(*b);
    wipe_usfms(books);
}

// Gathers files from two sources, the font settings and the styles. The set merges a file that
// several settings or styles share, and a font without a file name is left out.
std::set<std::string> ViewModel::getallfonts() const
{
    std::set<std::string> files;
    auto add = [&](const FontRef& f) {
        try {
            if (const auto tt = f.getTtfont(); tt && tt->filename)
                files.insert(*tt->filename);
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("view"), logging::DEBUG) << "No file for font " << f.name << ": " << e.what();
        }
    };
    for (const auto& fs : fontSettings()) {
        // An empty enabledBy means the setting has no switch and its font counts regardless.
        if (*fs.enabledBy && !strToBool(get(fs.enabledBy)))
            continue;
        const std::string v = getText(fs.widget);
        if (v.empty())
            continue;
        try {
            add(FontRef::fromConfig(v));
        } catch (const std::exception&) {
            // A setting that names no font has no file.
        }
    }
    if (styleEditor) {
        auto fontOf = [](const StyleLayer& layer, const std::string& m) -> const FontRef* {
            const StyleRecord* r = layer.find(m);
            const StyleValue* v = r ? r->find("font") : nullptr;
            return v ? std::get_if<FontRef>(v) : nullptr;
        };
        for (const auto& [m, rec] : styleEditor->sheet) {
            const FontRef* f = fontOf(styleEditor->sheet, m);
            // The edited layer wins, and the base sheet is asked only when that layer gives the
            // marker no font. Markers are taken from the edited sheet alone.
            if (!f)
                f = fontOf(styleEditor->basesheet, m);
            if (f)
                add(*f);
        }
    }
    return files;
}

std::shared_ptr<inkstave::Environment> ViewModel::getRefEnv(const inkstave::EnvOverrides& changes) const
{
    // A project without settings takes its writing system's conventions.
    const VersantoSettings* s = _getVxSettings();
    if (!s)
        return scriptSnippetFor(getText("fcb_script")).getrefenv().copy(changes);
    return s->getRefEnvironment().copy(changes);
}

// The snippet belongs to the script set at the moment of the call. Ask again after fcb_script
// changes.
const ScriptSnippet* ViewModel::getScriptSnippet()
{
    return &scriptSnippetFor(getText("fcb_script"));
}

fs::path ViewModel::configFRT() const
{
    const fs::path d = configPath();
    return d.empty() ? fs::path() : d / "FRTlocal.sfm";
}

std::optional<std::string> ViewModel::getAdjListFilename(const std::string& bk, const std::string& ext) const
{
    const auto fname = getBookFilename(bk);
    if (!fname)
        return std::nullopt;
    std::string insert = "-" + (cfgid().empty() ? std::string("Default") : cfgid());
    if (strToBool(get("c_diglot")))
        insert += "-diglot";
    std::string name = *fname;
    const auto dot = name.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension, so the insert goes to
    // the end there too.
    if (dot == std::string::npos || dot == 0)
        name += insert;
    else
        name.insert(dot, insert);
    return name + ext;
}

std::optional<fs::path> ViewModel::getAdjListPath(const std::string& bk) const
{
    const auto name = getAdjListFilename(bk);
    const fs::path dir = configPath();
    if (!name || dir.empty())
        return std::nullopt;
    return dir / "AdjLists" / *name;
}

// Lists are made once per book and stay owned by adjlists. The key is the book alone, although the
// path depends on the configuration, so the map has to be cleared at a switch;
// updateProjectSettings() does this and thereby ends the returned pointers.
ViewAdjList* ViewModel::get_adjlist(const std::string& bk, bool)
{
    if (auto it = adjlists.find(bk); it != adjlists.end())
        return it->second.get();
    const auto path = getAdjListPath(bk);
    if (!path || !adjListMaker())
        return nullptr;
    auto list = adjListMaker()(*path);
    ViewAdjList* p = list.get();
    adjlists[bk] = std::move(list);
    return p;
}

bool ViewModel::saveAdjlists(bool)
{
    for (auto& [bk, list] : adjlists)
        if (list)
            list->save();
    return true;
}

std::string ViewModel::getDialogTitle() const
{
    if (!prj_)
        return inkstave::replaceAll(_("Quireset {}"), "{}", VersionStr);
    std::vector<std::string> bks;
    try {
        // getBooks() is not const, hence the cast. A failure here costs the title only its book
        // list.
        if (auto b = const_cast<ViewModel*>(this)->getBooks(std::nullopt, true, true))
            bks = *b;
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("view"), logging::DEBUG) << "Books for the window title not read: " << e.what();
    }
    std::erase(bks, std::string());
    std::string books;
    if (bks.empty())
        books = _("No book selected!");
    else if (bks.size() > 4)
        books = bks[0] + "," + bks[1] + "..." + bks[bks.size() - 2] + "," + bks.back();
    else
        books = inkstave::join(bks, ",");

    const bool diglot = strToBool(get("c_diglot"));
    std::string cfgpart = ":" + cfgid();
    // Two columns without a diglot show as a second colon, as in ABC::Default.
    if (strToBool(get("c_doublecolumn")) && !diglot)
        cfgpart = ":" + cfgpart;
    std::string prjpart = prjid() + cfgpart;
    if (diglot && !diglotViews.empty()) {
        std::vector<std::string> parts;
        for (const auto& [code, v] : diglotViews)
            if (v)
                parts.push_back(v->prjid() + ":" + (v->configId() ? *v->configId() : std::string("???")));
        std::string sec = inkstave::join(parts, " | ");
        // Past 100 characters the configuration names of the secondary texts are cut, so
        // "ABC:Default | DEF:Draft" shrinks to "ABC | DEF". The main text keeps its own.
        if (inkstave::cpLength(sec) > 100) {
            static const inkstave::Regex names(R"(:[^ \]]*)");
            sec = names.sub("", sec);
        }
        prjpart = "[" + prjpart + " | " + sec + "]";
    }
    return std::string("Quireset ") + VersionStr + "  -  " + prjpart + "  (" + books + ")";
}

// Counts the whole tabs that fit between the margins, less 20 points at 72.27 to the inch, about
// 7.03 mm. A height of 210 with margins of 15 and 10 leaves 177.97, and tabs of 4 give 44.
void ViewModel::updateThumbLines()
{
    const double height = pageHeightMm(getText("ecb_pagesize"));
    const double usable = height - getNumber("s_topmargin") - getNumber("s_bottommargin") - 20 * 25.4 / 72.27;
    double tab;
    if (strToBool(get("c_thumbrotate"))) {
        tab = getNumber("s_thumblength", 0);
        // A zero size is replaced before the division below.
        if (tab == 0)
            tab = 10;
    } else {
        tab = getNumber("s_thumbheight", 0);
        if (tab == 0)
            tab = 4;
    }
    set("s_thumbtabs", Value(static_cast<long long>(std::trunc(usable / tab))));
}

// The caller owns the new view, but the project tree is shared by pointer and must outlive it.
std::unique_ptr<ViewModel> ViewModel::createView(const Project& prj, const std::string& cfgname) const
{
    auto v = std::make_unique<ViewModel>(prjTree, userconfig, scriptsdir, args);
    v->out = out;
    // The project comes first because setConfigId() returns at once while the view has none.
    v->setProject(prj);
    v->setConfigId(cfgname);
    return v;
}

// Null means an unknown code or a configuration that was not found, the latter with a message on
// the print button. A missing project or an unset configuration throws instead. On success
// diglotViews owns the view.
ViewModel* ViewModel::createDiglotView(const std::string& code)
{
    // Takes back the message an earlier attempt may have left in slot 2.
    setPrintBtnStatus(2);
    auto it = polyglots.find(code);
    if (it == polyglots.end())
        return nullptr;
    const DiglotText& d = it->second;
    std::optional<Project> p;
    if (prjTree)
        p = prjTree->getProject(d.prjguid, d.prj.empty() ? std::nullopt : std::optional<std::string_view>(d.prj));
    if (!p || !d.cfg)
        throw CoreError(inkstave::replaceAll(_("No Config found for Diglot [{}]"), "{}", code));
    const std::string cfg = *d.cfg;
    bool known = false;
    try {
        // A project never opened has no configuration yet: its "Default" is
        // made as opening the project would make it.
        if (cfg == "Default" && p->srcPath(cfg).empty())
            p->createConfigDir(cfg, true);
        // The folder is looked up again because the lines above may just have made it.
        known = !cfg.empty() && !p->srcPath(cfg).empty();
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("view"), logging::DEBUG)
            << "Diglot configuration " << cfg << " not found: " << e.what();
    }
    if (!known) {
        setPrintBtnStatus(2, inkstave::replaceAll(_("No Config found for diglot: {}"), "{}", cfg));
        return nullptr;
    }
    auto v = std::make_unique<ViewModel>(prjTree, userconfig, scriptsdir, args);
    v->out = out;
    // Set before the project and configuration are loaded, so that the loading already sees a
    // secondary view.
    v->isDiglot = true;
    v->setProject(*p);
    v->setConfigId(cfg);
    v->digSuffix = code;
    digSuffix = code;
    ViewModel* res = v.get();
    // A view already held under this code is destroyed here, and pointers to it end.
    diglotViews[code] = std::move(v);
    return res;
}

void ViewModel::removeDiglotView(const std::string& code)
{
    // The picture list drops the code's pictures once it exists in the view.
    diglotViews.erase(code);
    polyglots.erase(code);
}

// The code is stored in several places that must agree: both map keys, the view's digSuffix, and
// the text's code field and "code" option. Entries already under newcode are replaced.
void ViewModel::moveDiglot(const std::string& oldcode, const std::string& newcode)
{
    if (oldcode == newcode)
        return;
    if (auto it = diglotViews.find(oldcode); it != diglotViews.end()) {
        auto v = std::move(it->second);
        diglotViews.erase(it);
        if (v)
            v->digSuffix = newcode;
        diglotViews[newcode] = std::move(v);
    }
    if (auto it = polyglots.find(oldcode); it != polyglots.end()) {
        DiglotText d = std::move(it->second);
        polyglots.erase(it);
        d.code = newcode;
        for (auto& [k, v] : d.options)
            if (k == "code")
                v = newcode;
        polyglots[newcode] = std::move(d);
    }
}

std::vector<fs::path> ViewModel::strongsLocalFiles() const
{
    std::vector<fs::path> res;
    if (!prj_)
        return res;
    std::error_code ec;
    const fs::path dir = prj_->info.path;
    if (fs::exists(dir / "TermRenderings.xml", ec))
        res.push_back(dir / "TermRenderings.xml");
    if (projectSetting("MatchBaseOnStems") == std::optional<std::string>("T") &&
        fs::exists(dir / "WordAnalyses.xml", ec))
        res.push_back(dir / "WordAnalyses.xml");
    return res;
}

namespace {
// A static inside the function exists from its first use, so a maker can be registered even during
// static initialisation. All views share it.
ViewModel::StrongsMaker& strongsMaker()
{
    static ViewModel::StrongsMaker m;
    return m;
}
} // namespace

void ViewModel::setStrongsMaker(StrongsMaker maker)
{
    strongsMaker() = std::move(maker);
}

// Made on first request and kept until generateStrongs() or a configuration switch resets it. Null
// means no project, no maker, or a maker that returned nothing.
StrongsData* ViewModel::getStrongs()
{
    if (!strongs && prj_ && strongsMaker().make)
        strongs = strongsMaker().make(*this);
    return strongs.get();
}

// The old data is dropped first so the index is written from freshly made data. Pointers from an
// earlier getStrongs() end here even when nothing gets written.
std::optional<fs::path> ViewModel::generateStrongs(const std::string& bkid, int cols)
{
    strongs.reset();
    if (!prj_ || !strongsMaker().writeIndex)
        return std::nullopt;
    StrongsData* data = getStrongs();
    const auto fname = getBookFilename(bkid);
    if (!data || !fname)
        return std::nullopt;
    // The index takes the file name of book bkid in the project folder. This local out hides the
    // view's member of that name.
    const fs::path out = prj_->info.path / *fname;
    strongsMaker().writeIndex(*this, *data, bkid, cols, out, getText("fcb_xRefExtListSource") == "strongs_proj");
    return out;
}

// The report is named after the PDF: Book.pdf gives local/quireset/Book.html under the project. No
// project or no PDF name means no path.
std::optional<fs::path> ViewModel::reportPath()
{
    if (!prj_)
        return std::nullopt;
    std::string name;
    try {
        name = getPDFname();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (inkstave::endsWith(name, ".pdf"))
        name.resize(name.size() - 4);
    return prj_->info.path / "local" / "quireset" / (name + ".html");
}

namespace {

ViewReportMaker& viewReportMaker()
{
    static ViewReportMaker maker;
    return maker;
}

} // namespace

void setViewReportMaker(ViewReportMaker maker)
{
    viewReportMaker() = std::move(maker);
}

// Empties the report but keeps the object, which runReport() reuses; entries stay in it from run
// to run until this is called.
void ViewModel::clearReport()
{
    if (report)
        report->clear();
}

std::optional<fs::path> ViewModel::runReport()
{
    const auto path = reportPath();
    if (!path || !viewReportMaker())
        return std::nullopt;
    if (!report)
        report = viewReportMaker()();
    std::error_code ec;
    // The error code keeps this call from throwing, so a folder that cannot be made is not
    // reported here. Only an exception from write() leads to the message below.
    fs::create_directories(path->parent_path(), ec);
    try {
        report->write(*this, *path);
    } catch (const std::exception& e) {
        doError(_("The layout report could not be written: ") + path->string(), std::string(e.what()));
        return std::nullopt;
    }
    return path;
}

} // namespace qs
