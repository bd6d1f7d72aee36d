// Configuration files of the view: reading "quireset.cfg" with its two
// locked overlays, loading it into the value store, writing it back in key
// order, and the configuration's other saved files.
#include "core/viewconfig.h"

#include "core/configupgrade.h"
#include "core/detail/inistore.h"
#include "core/modelmap.h"
#include "core/settingswidgets.h"
#include "core/settingvalues.h"
#include "core/texpert.h"
#include "core/version.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/heldflag.h"
#include "services/book/hyphen.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/textfile.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto cfgLogger = &logging::named<"config">;

// These options hold text that differs between the file and the view. localiseConfig converts them
// after reading and globaliseConfig converts them back before writing; an option listed here goes
// through both.
const char* const kHeaderKeys[][2] = {
    {"header", "hdrleft"}, {"header", "hdrcenter"}, {"header", "hdrright"}, {"footer", "ftrcenter"}};

// No category set means that everything is wanted, while an empty set admits nothing. A partial
// import depends on this difference.
bool contains(const std::optional<std::set<std::string>>& cats, const char* cat)
{
    return !cats || cats->count(cat) > 0;
}

// A legacy font name without its trailing size ("Gentium, 12" -> "Gentium").
std::string withoutSize(const std::string& name)
{
    static const inkstave::Regex size(R"(,?\s*\d+\s*$)");
    return std::string(inkstave::trim(size.sub("", name, 1)));
}

// A settings file's text in UTF-8. A line that is not (written by an
// editor in the Western code page, say) is read as Windows-1252, and named
// with its option, so that no value changes without a word.
std::string settingsText(const std::string& bytes, const fs::path& file, std::vector<ConfigProblem>& problems)
{
    // A file that is valid as a whole is returned untouched. Otherwise it is judged line by line,
    // so that one old line does not cause the correct UTF-8 of the other lines to be decoded a
    // second time.
    if (inkstave::isValidUtf8(bytes))
        return bytes;
    std::string out, section;
    std::size_t start = 0, lineno = 0;
    while (start < bytes.size()) {
        const auto nl = bytes.find('\n', start);
        // The line keeps its newline, so the joined output has the same lines as the input and the
        // line numbers the reader reports still fit the file. A last line without a newline ends
        // at the end of the text.
        const std::size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        std::string line = bytes.substr(start, end - start);
        start = end;
        ++lineno;
        const std::string t(inkstave::trim(line));
        // The section is followed only to name the option in a problem, as "document/title" for
        // instance. The reader does its own parsing afterwards.
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string::npos)
            section = t.substr(1, t.find(']') - 1);
        if (inkstave::isValidUtf8(line)) {
            out += line;
            continue;
        }
        try {
            line = decodeText(line, "CP1252");
        } catch (const std::exception& e) {
            QS_LOG(cfgLogger(), logging::DEBUG) << "line " << lineno << " not read as Windows-1252: " << e.what();
            // A line that cannot be decoded as Windows-1252 either is still kept, in a cleaned
            // form, because the reader that follows is to get valid UTF-8.
            line = inkstave::sanitizeUtf8(line);
        }
        // (a line that is no option is told by the reader)
        const auto sep = t.find_first_of("=:");
        if (sep == std::string::npos || sep == 0 || t.front() == '[' || section.empty()) {
            out += line;
            continue;
        }
        const std::string key = section + "/" + std::string(inkstave::trim(std::string_view(t).substr(0, sep)));
        problems.push_back({file.string(), key,
                            "line " + std::to_string(lineno) + " is not UTF-8; it is read as Windows-1252 (Latin-1): " +
                                quoteShort(std::string(inkstave::trim(line)))});
        out += line;
    }
    return out;
}

// Reads a settings file; its faults become problems of the view.
IniFile readIni(const fs::path& file, std::vector<ConfigProblem>& problems)
{
    // Faults in single lines are recorded and the rest of the file is still used. A file that
    // cannot be read at all raises an exception instead, which readConfig and loadOverlays each
    // handle in their own way.
    IniFile ini;
    const std::string text = settingsText(readFileBytes(file), file, problems);
    for (const auto& p : ini.readString(text, file.string()))
        problems.push_back({file.string(), "line " + std::to_string(p.line), p.message});
    return ini;
}

// What the view's value of a widget is written as, seen through the values
// an overlay put in place: while the overlay's value stands, the
// configuration's own value is written.
class SavedView : public ModelView {
public:
    // Both arguments are kept as references, so the view and the function must outlive this
    // object. createConfig meets this by using it within one call.
    SavedView(const ViewModel& v, const std::function<Value(std::string_view)>& eff) : v_(v), eff_(eff) {}
    Value get(std::string_view wid) const override { return eff_(wid); }
    bool set(std::string_view, const Value&) override { return false; }
    std::optional<std::string> pathSetting(std::string_view a) const override { return v_.pathSetting(a); }
    std::optional<std::vector<std::string>> pathListSetting(std::string_view a) const override
    {
        return v_.pathListSetting(a);
    }
    std::optional<std::string> projectSetting(std::string_view n) const override { return v_.projectSetting(n); }

private:
    const ViewModel& v_;
    const std::function<Value(std::string_view)>& eff_;
};

// With update false the first value written for an option stays and later ones are ignored. With
// diff, a value equal to the one there is left out, so the result holds only the differences.
// Names are compared in lower case because the stored options are matched that way.
void configsetSO(IniFile& config, const std::string& section, const std::string& option, const std::string& value,
                 bool update, const IniFile* diff)
{
    if (!update && config.hasSection(section) && config.ownItems(section) &&
        std::any_of(config.ownItems(section)->begin(), config.ownItems(section)->end(),
                    [&](const auto& o) { return o.first == inkstave::asciiLower(option); }))
        return;
    if (diff && diff->get(section, option) == std::optional<std::string>(value))
        return;
    config.set(section, option, value);
}

} // namespace

std::optional<bool> iniBool(const std::string& text)
{
    return readTruth(text);
}

// Removes adjustment files that hold only a placeholder message. Extension and size are tested
// before the file is opened, so a file of 200 bytes or more is never read or deleted. A failure
// with one file is logged and the loop goes on to the next.
void clean_adj_files(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        try {
            if (p.extension() != ".adj" || !fs::is_regular_file(p) || fs::file_size(p) >= 200)
                continue;
            std::ifstream in(p, std::ios::binary);
            std::string first;
            std::getline(in, first);
            if (!inkstave::startsWith(inkstave::trim(first), "This file doesn't exist yet."))
                continue;
            // The stream is closed before the removal, since some systems refuse to delete a file
            // that is still open.
            in.close();
            QS_LOG(cfgLogger(), logging::INFO) << "Deleting bogus .adj file: " << p.string();
            fs::remove(p);
        } catch (const std::exception& e) {
            QS_LOG(cfgLogger(), logging::WARNING)
                << "Error testing/deleting adj file: " << p.string() << " " << e.what();
        }
    }
    if (ec) {
        QS_LOG(cfgLogger(), logging::WARNING)
            << "Error testing/deleting adj file: " << folder.string() << " " << ec.message();
    }
}

// ---- Reading ------------------------------------------------------------------

double ViewModel::readConfig(const std::string& cfgnameArg, bool updatebklist)
{
    // An empty name means the current configuration. The result is the format version found in the
    // file, or -1 when there is no project, no such folder or file, or the file cannot be read.
    // The early exits below come before anything is reset, so asking for a missing configuration
    // leaves the view as it was.
    const std::string cfgname = cfgnameArg.empty() ? cfgid() : cfgnameArg;
    if (!prj_)
        return -1;
    const fs::path dir = configFolder(cfgname);
    const fs::path file = dir / kConfigFile;
    std::error_code ec;
    if (dir.empty() || !fs::is_regular_file(file, ec))
        return -1;

    // Old problems go first, so that the report at the end covers this load only. The last
    // overlays are undone before the new file is loaded; done later, their restored base values
    // would overwrite values just read.
    configProblems_.clear();
    dropLastOverlays();

    IniFile cfg;
    try {
        cfg = readIni(file, configProblems_);
    } catch (const std::exception& e) {
        doError(_("The configuration could not be read"), file.string() + ": " + e.what());
        return -1;
    }
    // The folder is set only while the main file is upgraded. loadOverlays calls upgradeConfig
    // too, and by then there is no folder.
    upgradeDir_ = dir;
    const auto [oldVersion, rewrite] = upgradeConfig(cfg);
    upgradeDir_.reset();
    // A configuration of a newer program may hold settings this one does
    // not know, which it leaves out (and a save writes without them).
    if (const double current = parseNumber(ConfigVersion).value_or(0); oldVersion > current + 1e-9)
        configProblems_.push_back(
            {file.string(), "config/version",
             fillTemplate(_("the configuration was written by a newer version of the program (its format {}; this "
                            "one reads up to {}): settings this one does not know are left out"),
                          {f2s(oldVersion, 3), ConfigVersion})});

    {
        // The flag holds for this whole block and is put back when it ends, also when an exception
        // leaves it. The order inside matters: overlays need the configuration's values beneath
        // them, and the diglot sections are read last because an overlay may have changed the
        // diglot option.
        const HeldFlag loading(loadingConfig, true);
        localiseConfig(cfg);
        polyglots.clear();
        diglotViews.clear();
        ConfigLoadOptions main;
        main.updatebklist = updatebklist;
        main.source = file.string();
        loadConfig(cfg, main);
        loadOverlays(dir);
        chooseFirstBookIfNone();
        readDiglotSections(cfg, file.string());
    }

    defaultRegularFont();
    // (the faces this file names)
    std::set<std::string> named;
    // Both the present spelling and the legacy font sections count as naming a face. The set tells
    // facesFromRegular which faces the file chose itself. This comes after defaultRegularFont, so
    // that a regular font exists to work from.
    for (const auto& [option, wid] : fontModelMap())
        if (cfg.has("document", option) || cfg.has(option, "name"))
            named.insert(wid);
    for (auto& [key, what] : facesFromRegular(named))
        configProblems_.push_back({file.string(), key, what});

    // The upgraded form is saved at once. It is forced because a locked configuration would
    // otherwise refuse the write. The overlays are loaded by now, but createConfig writes the
    // values beneath them.
    if (rewrite)
        writeConfig(cfgname, true);
    reportConfigProblems();
    return oldVersion;
}

// The folder of a configuration: listed with the project, or a folder of a
// plain name made since; empty when there is none.
fs::path ViewModel::configFolder(const std::string& cfgname) const
{
    fs::path dir;
    try {
        // The project's own listing is asked first. A name it rejects as invalid gives an empty
        // path, which readConfig treats like a configuration that does not exist.
        dir = prj_->project.srcPath(cfgname);
        // A folder made since the project was listed; only a plain name.
        if (dir.empty() && isSafeId(cfgname) && fs::is_directory(prj_->project.srcPath() / cfgname))
            dir = prj_->project.srcPath() / cfgname;
    } catch (const std::invalid_argument&) {
        return {};
    }
    return dir;
}

// The last overlays' locks and values go, so that they cannot pass into a
// configuration that does not set those keys.
void ViewModel::dropLastOverlays()
{
    // The controls are unpainted while locks_ still names them; after the clear nothing would say
    // which ones to restore.
    for (const auto& [wid, editable] : locks_)
        paintLock(wid, false);
    locks_.clear();
    // A value is put back only while the overlay's value still stands. With 12 in the
    // configuration and 14 from the overlay, a current 14 returns to 12, but a 15 set since then
    // stays.
    for (const auto& [wid, o] : overlaid_)
        if (get(wid) == o.overlay) {
            // An absent base means the widget had no value before the overlay. Its entry is
            // erased, so that it counts as never set again and createConfig can leave it out.
            if (o.base.absent())
                values_.erase(wid);
            else
                values_[wid] = o.base;
        }
    for (const auto& [attr, o] : overlaidAttrs_)
        if (attribute(attr) == o.second)
            setAttribute(attr, o.first);
    overlaid_.clear();
    overlaidVars_.clear();
    overlaidAttrs_.clear();
}

// The locked overlays over the configuration: the override file, then the
// project's (which wins). A file that does not read is a problem.
void ViewModel::loadOverlays(const fs::path& dir)
{
    std::error_code ec;
    // The order gives the precedence: the project's file is loaded second and so replaces what the
    // override file set. It lies one folder above the configuration.
    for (const fs::path& overlay : {dir / kOverrideFile, dir.parent_path() / kProjectOverlayFile}) {
        if (!fs::is_regular_file(overlay, ec))
            continue;
        try {
            IniFile ov = readIni(overlay, configProblems_);
            upgradeConfig(ov);
            localiseConfig(ov);
            // Turning clearvars off makes this a partial load: variables stay, and options the
            // overlay does not name keep their values instead of taking defaults. The lock option
            // makes the load remember each base value for dropLastOverlays and createConfig.
            ConfigLoadOptions o;
            o.lock = true;
            o.updatebklist = false;
            o.clearvars = false;
            o.source = overlay.string();
            loadConfig(ov, o);
        } catch (const std::exception& e) {
            configProblems_.push_back({overlay.string(), "", e.what()});
        }
    }
}

// With no book chosen, the project's first.
void ViewModel::chooseFirstBookIfNone()
{
    if (get("ecb_book").text().empty()) {
        const auto books = getAllBooks();
        if (!books.empty())
            set("ecb_book", Value(books.front().first));
    }
}

void ViewModel::takeProjectBooks()
{
    std::vector<std::string> books;
    for (const auto& [bk, file] : getAllBooks())
        books.push_back(bk);
    // Set as a configuration sets them: the kind of scope stays.
    const bool was = loadingConfig;
    loadingConfig = true;
    set("ecb_booklist", Value(inkstave::join(books, " ")));
    // The chosen single book is kept when the project has it; otherwise the first book replaces
    // it, or an empty text when the project has no books.
    if (std::find(books.begin(), books.end(), get("ecb_book").text()) == books.end())
        set("ecb_book", Value(books.empty() ? std::string() : books.front()));
    loadingConfig = was;
}

// The "diglot_<code>" sections: with diglot on, each makes a secondary view;
// otherwise they are kept as they are, so that a save writes them back.
void ViewModel::readDiglotSections(const IniFile& cfg, const std::string& source)
{
    // A view that is itself a diglot's secondary view takes the other branch, which stops
    // secondary views from making further ones.
    if (strToBool(get("c_diglot")) && !isDiglot) {
        for (const auto& section : cfg.sections()) {
            if (!inkstave::startsWith(section, "diglot_"))
                continue;
            DiglotText d;
            d.code = section.substr(7);
            for (const auto& [k, v] : *cfg.ownItems(section)) {
                // The option is stored exactly as written, before any check. The range test below
                // works on a copy and only reports, so a save writes the user's own text back.
                d.options.emplace_back(k, v);
                // A text's own size and spacing keep within the ranges of the
                // page's (the job leaves out a value outside them).
                if (const char* wid = k == "fontsize" ? "s_fontsize" : k == "baseline" ? "s_linespacing" : nullptr) {
                    std::string fitted = v;
                    if (const auto misfit = settingValueProblem(wid, fitted))
                        configProblems_.push_back({source, section + "/" + k, *misfit + "; the text keeps its own"});
                }
                if (k == "projectid")
                    d.prj = v;
                else if (k == "projectguid")
                    d.prjguid = v;
                else if (k == "config")
                    d.cfg = v;
            }
            polyglots[d.code] = std::move(d);
        }
        // Views are made in a second pass, once polyglots holds every section, so that making one
        // does not depend on the order of the sections. The entry "L" is kept but gets no view
        // here. A view that fails is logged and the others are still made.
        for (const auto& [code, d] : polyglots) {
            if (code == "L")
                continue;
            try {
                createDiglotView(code);
            } catch (const std::exception& e) {
                QS_LOG(cfgLogger(), logging::WARNING) << e.what();
            }
        }
    } else {
        // The sections are kept as they are, so that a save writes them back.
        for (const auto& section : cfg.sections())
            if (inkstave::startsWith(section, "diglot_")) {
                DiglotText d;
                d.code = section.substr(7);
                for (const auto& [k, v] : *cfg.ownItems(section))
                    d.options.emplace_back(k, v);
                polyglots[d.code] = std::move(d);
            }
        setPrintBtnStatus(2);
    }
}

// Tries the project's font, then Arial, then an installed family matched to Arial. When none of
// these is found the name Arial is returned anyway, so the result is never blank and
// defaultRegularFont can always store a font.
std::string ViewModel::defaultFontFamily() const
{
    if (std::string name = projectSetting("DefaultFont").value_or(""); !inkstave::trim(name).empty())
        return name;
    if (getfontcache().get("Arial"))
        return "Arial";
    const auto matched = matchedFamily("Arial");
    return matched && getfontcache().get(*matched) ? *matched : std::string("Arial");
}

// No regular font: the default one.
void ViewModel::defaultRegularFont()
{
    const Value reg = get("bl_fontR");
    if (reg.absent() || reg.text().empty())
        set("bl_fontR", Value(FontRef(defaultFontFamily(), std::string()).asConfig()));
}

// One error lists every setting that did not read.
void ViewModel::reportConfigProblems()
{
    // Each problem once (the error is the message; the log has them at
    // DEBUG), and a file of junk gives a message of a few lines.
    constexpr std::size_t kShown = 20;
    // The log gets every problem, the message at most kShown of them: 25 problems show 20 lines
    // and then "... and 5 more". Without problems no message appears.
    if (!configProblems_.empty()) {
        std::vector<std::string> lines;
        for (const auto& p : configProblems_) {
            QS_LOG(cfgLogger(), logging::DEBUG) << p.str();
            if (lines.size() < kShown)
                lines.push_back(printableText(p.str()));
        }
        if (configProblems_.size() > kShown)
            lines.push_back(
                inkstave::replaceAll(_("... and {} more"), "{}", std::to_string(configProblems_.size() - kShown)));
        doError(_("Some settings could not be read as they are written (a value that does not fit keeps its "
                  "default)"),
                inkstave::join(lines, "\n"));
    }
}

std::pair<double, bool> ViewModel::upgradeConfig(IniFile& config)
{
    const ConfigUpgrade r = versionFwdConfig(config, upgradeDir_, this);
    return {r.version, r.rewrite};
}

void ViewModel::localiseConfig(IniFile& config)
{
    // Empty and absent options are skipped, so the conversion never adds an option that the file
    // did not have.
    for (const auto& [sect, opt] : kHeaderKeys)
        if (auto v = config.get(sect, opt); v && !v->empty())
            config.set(sect, opt, global2localhdr(*v));
}

void ViewModel::globaliseConfig(IniFile& config)
{
    // The reverse of localiseConfig, applied by writeConfig to the newly built configuration just
    // before it is turned into text.
    for (const auto& [sect, opt] : kHeaderKeys)
        if (auto v = config.get(sect, opt); v && !v->empty())
            config.set(sect, opt, local2globalhdr(*v));
}

// ---- Loading --------------------------------------------------------------------

void ViewModel::loadConfig(const IniFile& config, const ConfigLoadOptions& opts)
{
    // Variables are cleared only when they are loaded into this view. A caller that takes them
    // through setvar keeps the view's own set untouched.
    if (opts.clearvars && !opts.setvar)
        clearvars();
    for (const auto& section : config.sections()) {
        const auto* items = config.ownItems(section);
        if (!items)
            continue;
        for (const auto& [option, value] : *items)
            loadOption(config, section, option, value, opts);
    }

    // With setv the caller receives the values in place of the view. Without it they are stored in
    // the view directly.
    auto store = [&](const std::string& wid, const Value& v) {
        if (opts.setv)
            opts.setv(wid, v);
        else
            set(wid, v, -1, true);
    };
    // A full load hands the expert section over as a whole, so options missing from it are handled
    // too. A partial load, in the other branch, touches only the options it finds.
    if (opts.clearvars) {
        if (contains(opts.categories, "texpert")) {
            IniFile& ini = const_cast<IniFile&>(config); // read only
            IniConfigStore st(ini);
            TeXpert::loadConfig(st, *this, [&](const std::string& option, const std::string& msg) {
                configProblems_.push_back({opts.source, std::string(TeXpert::section) + "/" + option, msg});
            });
        }
        // A mapped setting missing from the configuration takes the project's value, or an empty
        // text. This is the counterpart of createConfig, which leaves such a setting out while it
        // equals the project's.
        for (const auto& [key, setting] : settingMappings()) {
            const ModelInfo* row = ModelMap::instance().find(key);
            if (!row || !row->widget)
                continue;
            if (opts.categories && (!row->category || !opts.categories->count(*row->category)))
                continue;
            if (!config.has(row->section(), row->option()))
                store(*row->widget, Value(projectSetting(setting).value_or("")));
        }
    } else if (const auto* items = config.ownItems(TeXpert::section); items && contains(opts.categories, "texpert")) {
        // An overlay sets only the expert options it names.
        for (const auto& [option, value] : *items) {
            // An asterisk in the option name marks an overlay value that the user may still
            // change. It is removed before the lookup because the table's names do not carry it.
            std::string ident = option;
            const bool editable = ident.find('*') != std::string::npos;
            std::erase(ident, '*');
            const TeXpert::O* found = nullptr;
            for (const auto& o : TeXpert::table())
                if (inkstave::asciiLower(o.ident) == inkstave::asciiLower(ident))
                    found = &o;
            if (!found)
                continue;
            const std::string wid = widgetName(*found);
            std::string fitted = value;
            // Check boxes skip the range test and are read as a truth value below. The other kinds
            // are tested first, and a misfit leaves the value beneath the overlay in place.
            if (found->kind != TeXpert::Kind::Check)
                if (const auto misfit = settingValueProblem(wid, fitted)) {
                    configProblems_.push_back({opts.source, "texpert/" + option, *misfit});
                    continue;
                }
            Value v(fitted);
            if (found->kind == TeXpert::Kind::Check)
                v = Value(strToBool(Value(value)));
            else if (found->kind == TeXpert::Kind::Number) {
                auto n = parseNumber(fitted);
                if (!n) {
                    configProblems_.push_back(
                        {opts.source, "texpert/" + option, quoteShort(value) + " is not a number"});
                    continue;
                }
                v = Value(f2s(*n));
            }
            // The base is taken once, before the first overlay touches the widget. With 10 in the
            // configuration, 12 in the override file and 14 in the project's, the base stays 10
            // and the overlay value ends as 14; taking it again would record 12 as the user's own.
            if (opts.lock && !overlaid_.count(wid))
                overlaid_[wid].base = get(wid);
            store(wid, v);
            // The value is read back from the view, not copied from v, because the later
            // comparisons are made against what the view holds.
            if (opts.lock)
                overlaid_[wid].overlay = get(wid);
            locks_[wid] = editable;
            paintLock(wid, opts.lock, editable);
        }
    }
    if (!opts.dummyload && strToBool(get("c_thumbtabs")) && contains(opts.categories, "thumbtabs"))
        updateThumbLines();
    updateFont2BaselineRatio();
}

void ViewModel::loadOption(const IniFile& config, const std::string& section, const std::string& option,
                           const std::string& value, const ConfigLoadOptions& opts)
{
    // Takes one option to its destination. Variables, legacy fonts and file-valued settings each
    // have their own branch and return; what remains is checked and converted by the prefix of its
    // widget name. Problems are recorded with section and option, and the load goes on.
    const std::string key = section + "/" + option;
    auto problem = [&](const std::string& msg) { configProblems_.push_back({opts.source, key, msg}); };
    const bool editable = option.find('*') != std::string::npos;
    std::string name = option;
    std::erase(name, '*');

    // Publication and Strong's variables.
    if (section == "vars" || section == "strongsvars") {
        if (!contains(opts.categories, "variables"))
            return;
        const bool strongs = section == "strongsvars";
        // Variables of an ordinary configuration can be edited. Those of a locked overlay can be
        // edited only when their name carries the asterisk.
        const bool canEdit = editable || !opts.lock;
        if (opts.setvar) {
            opts.setvar(name, value, strongs, canEdit);
            return;
        }
        const std::optional<std::string> dest = strongs ? std::optional<std::string>("strongs") : std::nullopt;
        if (opts.lock) {
            const std::string vk = section + "/" + name;
            // The list of names is searched because getvar gives an empty text for a missing
            // variable as well. An absent base tells createConfig that only the overlay made this
            // variable, so it is not written.
            if (!overlaidVars_.count(vk)) {
                const auto names = allvars(dest);
                overlaidVars_[vk].base = std::find(names.begin(), names.end(), name) != names.end()
                                             ? Value(getvar(name, "", dest))
                                             : Value();
            }
            overlaidVars_[vk].overlay = Value(value);
        }
        setvar(name, value, dest, canEdit,
               editable && !opts.clearvars ? std::optional<std::string>(kEditableOverlayColour) : std::nullopt);
        return;
    }

    // Legacy font sections.
    for (const auto& [fsect, fwid] : fontModelMap()) {
        if (section != fsect)
            continue;
        // The font is built once, when the option "name" comes up. The section's other options,
        // such as "style" and "fakeit", are fetched from there and do nothing on their own turn.
        if (name != "name" || !contains(opts.categories, "fontscript"))
            return;
        try {
            FontRef f(withoutSize(value), config.get(section, "style"));
            if (iniBool(config.get(section, "fakeit", "")).value_or(false)) {
                std::vector<std::string> feats;
                // Only nonzero amounts become features: an embolden of 0.15 with a slant of 0
                // gives "embolden=0.15". Text that is not a number counts as zero here.
                for (const char* k : {"embolden", "slant"})
                    if (auto v = config.get(section, k); v && parseNumber(*v).value_or(0) != 0)
                        feats.push_back(std::string(k) + "=" + *v);
                if (!feats.empty())
                    f.updateFeats(inkstave::join(feats, ","), true);
            }
            if (auto feats = config.get("font", "features"); feats && !feats->empty())
                f.updateFeats(*feats, true);
            if (auto g = config.get("font", "usegraphite"))
                f.isGraphite = iniBool(*g).value_or(false);
            const std::string wid = fwid;
            if (opts.setv)
                opts.setv(wid, Value(f.asConfig()));
            else
                set(wid, Value(f.asConfig()), -1, true);
        } catch (const std::exception& e) {
            problem(e.what());
        }
        return;
    }
    // These sections are read elsewhere, the expert options by loadConfig and the diglot texts by
    // readDiglotSections; taking them here too would look them up as ordinary settings.
    if (section == TeXpert::section || inkstave::startsWith(section, "diglot_"))
        return;

    // An option that matches no stored setting, or one without a widget, is passed over without a
    // problem.
    const ModelInfo* row = ModelMap::instance().findStored(section, name);
    if (!row || !row->widget)
        return;
    if (opts.categories && (!row->category || !opts.categories->count(*row->category)))
        return;
    // The word None stands for no value. For a file-valued setting it empties the list of paths;
    // for an ordinary widget it leaves the current value alone.
    const std::optional<std::string> v = value == "None" ? std::nullopt : std::optional<std::string>(value);

    // File-valued settings are attributes of the view.
    for (const auto& a : viewAttributes()) {
        if (row->key() != a.key)
            continue;
        std::vector<std::string> paths;
        if (v) {
            if (a.isList) {
                for (const auto& line : inkstave::split(*v, "\n"))
                    if (auto t = inkstave::trim(line); !t.empty())
                        paths.emplace_back(t);
            } else if (auto t = inkstave::trim(*v); !t.empty())
                paths.emplace_back(t);
        }
        // Shown as the file's name (a PDF) or its whole path, never as the
        // stored text with its variables.
        std::vector<std::string> shown;
        for (const auto& p : paths) {
            fs::path full(p);
            try {
                full = fs::path(Path(p, this)).lexically_normal();
            } catch (const std::invalid_argument&) {
                // A variable this view cannot expand: shown as written.
            }
            shown.push_back(inkstave::endsWith(p, ".pdf") ? full.filename().string() : full.generic_string());
        }
        // A trial load stops here, before either the paths or the label shown for them would
        // change.
        if (opts.dummyload)
            return;
        const std::string attr = a.attr;
        // The pair holds the paths before the overlay in first and the overlay's own in second. As
        // with widgets, first is filled only once, so a second overlay cannot replace the user's
        // paths with those of the first.
        if (opts.lock && !overlaidAttrs_.count(attr))
            overlaidAttrs_[attr].first = attribute(attr);
        setAttribute(attr, paths);
        if (opts.lock)
            overlaidAttrs_[attr].second = attribute(attr);
        if (*a.label) {
            if (opts.setv)
                opts.setv(a.label, Value(inkstave::join(shown, ", ")));
            else
                set(a.label, Value(inkstave::join(shown, ", ")), -1, true);
        }
        return;
    }

    const std::string wid = *row->widget;
    // When the book list is not to be updated, the controls named by nonResetControls keep what
    // the user chose, so changing the configuration does not change them. A caller with setv gets
    // their values all the same.
    if (!opts.updatebklist && !opts.setv) {
        const auto& keep = nonResetControls();
        if (std::find(keep.begin(), keep.end(), wid) != keep.end())
            return;
    }
    if (!v)
        return;
    // A value outside its setting's range or choices is reported, and the
    // setting takes its default (an overlay's leaves the value under it).
    std::string fitted = *v;
    // The text direction was once two check boxes, "ifrtl" and
    // "toptobottom": a truth value there names a direction (false in the
    // second says nothing).
    if (wid == "fcb_textDirection")
        if (const auto b = iniBool(fitted)) {
            // A truth value is turned into a direction: "ifrtl" True gives rtl and False gives
            // ltr, while "toptobottom" True gives ttb. False there returns at once, so that it
            // cannot overwrite the direction that "ifrtl" has set.
            const bool ttb = row->key() == "document/toptobottom";
            if (ttb && !*b)
                return;
            fitted = !*b ? "ltr" : ttb ? "ttb" : "rtl";
        }
    if (const auto misfit = settingValueProblem(wid, fitted)) {
        problem(*misfit);
        // The default is set only in a full load into the view, where the old value may come from
        // an earlier configuration. An overlay, a value taken by setv and a single value given
        // alone leave what is there.
        if (opts.clearvars && !opts.setv && !opts.oneValue)
            set(wid, SettingsWidgets::instance().defaultOf(wid), -1, true);
        return;
    }
    Value val;
    if (inkstave::startsWith(wid, "s_")) {
        // An empty number is 0, so that no earlier configuration's value stays.
        const auto n = inkstave::trim(fitted).empty() ? std::optional<double>(0) : parseNumber(fitted);
        // Texts that read as infinity or as no number are refused along with plain words, so a
        // number widget only ever gets a finite value from here.
        if (!n || !std::isfinite(*n)) {
            problem(quoteShort(fitted) + " is not a number");
            return;
        }
        val = Value(*n);
    } else if (inkstave::startsWith(wid, "c_")) {
        const auto b = iniBool(*v);
        if (!b) {
            problem(quoteShort(*v) + " is not True or False");
            return;
        }
        val = Value(*b);
    } else if (inkstave::startsWith(wid, "bl_")) {
        // A blank font is no choice and no problem. For the regular font, defaultRegularFont
        // supplies one after the load.
        if (inkstave::trim(*v).empty())
            return;
        try {
            if (inkstave::trim(FontRef::fromConfig(*v).name).empty()) {
                problem(quoteShort(*v) + " names no font");
                return;
            }
        } catch (const std::exception& e) {
            problem(quoteShort(*v) + " is not a font: " + e.what());
            return;
        }
        val = Value(*v);
    } else {
        val = Value(fitted);
    }

    // Reached only when every check above has passed, so a rejected overlay value leaves no base
    // and no lock behind.
    if (opts.lock && !overlaid_.count(wid))
        overlaid_[wid].base = get(wid);
    try {
        if (opts.setv)
            opts.setv(wid, val);
        else
            set(wid, val, -1, true);
    } catch (const std::exception& e) {
        problem(e.what());
        return;
    }
    if (opts.lock)
        overlaid_[wid].overlay = get(wid);
    // Only partial loads set locks. An option with an asterisk is entered as true, one without as
    // false, which isLocked and isEditableOverride tell apart.
    if (!opts.clearvars) {
        locks_[wid] = editable;
        paintLock(wid, opts.lock, editable);
    }
    // The project list is refreshed after the value is stored, so that the update sees the new
    // value.
    for (const auto& [key, op] : activeKeys())
        if (row->key() == key && op == "updateimpProjectConfigList")
            updateimpProjectConfigList();
}

bool ViewModel::loadSettingText(const std::string& wid, const std::string& text, std::string& problem)
{
    const ModelInfo* row = nullptr;
    // A widget can have several rows in the table; the first that is stored gives the section and
    // option. When none is, the result is false and problem is left as it was.
    for (const ModelInfo* r : ModelMap::instance().rowsOfWidget(wid))
        if (r->isStored()) {
            row = r;
            break;
        }
    if (!row)
        return false;
    IniFile one;
    one.set(row->section(), row->option(), text);
    ConfigLoadOptions opts;
    opts.oneValue = true;
    opts.source = "-D";
    // The length before the call separates new problems from old ones. The first new message goes
    // to the caller and the new entries are cut off again, so a later report does not repeat them.
    // True therefore means that the setting exists, not that the value was accepted.
    const std::size_t before = configProblems_.size();
    loadOption(one, row->section(), row->option(), text, opts);
    problem.clear();
    if (configProblems_.size() > before) {
        problem = configProblems_[before].message;
        configProblems_.resize(before);
    }
    return true;
}

bool ViewModel::isLocked(std::string_view wid) const
{
    // A widget without an entry is not locked. An entry holding true is an override the user may
    // edit, so it is not locked either.
    auto it = locks_.find(wid);
    return it != locks_.end() && !it->second;
}

bool ViewModel::isEditableOverride(std::string_view wid) const
{
    auto it = locks_.find(wid);
    return it != locks_.end() && it->second;
}

bool ViewModel::configLocked() const
{
    return !getText("t_invisiblePassword").empty();
}

// ---- Building and writing ------------------------------------------------------

void ViewModel::_configset(IniFile& config, const std::string& key, const std::string& value, bool update,
                           const IniFile* diff)
{
    // The key is split at its first slash, "document/title" giving "document" and "title". Without
    // a slash the whole key is the section and the option is empty.
    const auto slash = key.find('/');
    const std::string section = key.substr(0, slash);
    const std::string option = slash == std::string::npos ? std::string() : key.substr(slash + 1);
    configsetSO(config, section, option, value, update, diff);
}

IniFile ViewModel::createConfig(const IniFile* diff)
{
    // The format version is filled in only when it is missing; the other values are refreshed on
    // each call. This happens before the rows are read, so that they see the current values.
    if (get("_version").absent())
        set("_version", Value(ConfigVersion));
    set("_gitversion", Value(gitVersionStr()));
    set("_prjid", Value(prjid()));
    set("_cfgid", Value(cfgid()));

    // The configuration's own value of a widget while an overlay's stands.
    const std::function<Value(std::string_view)> effective = [this](std::string_view wid) {
        // While the overlay's 14 stands over a 12 of the configuration, 12 is written. When the
        // user has changed an editable override to 15, the values differ and 15 is written.
        // Overlay values thus do not leak into the saved file.
        const Value cur = get(wid);
        auto it = overlaid_.find(wid);
        if (it != overlaid_.end() && cur == it->second.overlay)
            return it->second.base;
        return cur;
    };

    std::vector<const ModelInfo*> rows;
    for (const auto& r : ModelMap::instance())
        if (r.isStored())
            rows.push_back(&r);
    auto active = [](const ModelInfo* r) {
        for (const auto& [key, op] : activeKeys())
            if (r->key() == key)
                return true;
        return false;
    };
    // Keys with an action come first, the rest by name without regard to case, which keeps the
    // output the same from one save to the next. Rows with equal keys stay in table order, and
    // since values are set without update, the first that has a value wins.
    std::stable_sort(rows.begin(), rows.end(), [&](const ModelInfo* a, const ModelInfo* b) {
        const bool ia = active(a), ib = active(b);
        if (ia != ib)
            return ia;
        return inkstave::asciiLower(a->key()) < inkstave::asciiLower(b->key());
    });

    IniFile config;
    for (const ModelInfo* row : rows) {
        const std::string& wid = *row->widget;
        std::optional<std::string> text;
        const ViewAttribute* attr = nullptr;
        for (const auto& a : viewAttributes())
            if (row->key() == a.key)
                attr = &a;
        if (attr) {
            std::vector<std::string> paths = attribute(attr->attr);
            // Paths that still equal the overlay's are exchanged for those noted before it was
            // loaded, as effective does for widgets. If there were none, the setting is left out.
            if (auto it = overlaidAttrs_.find(attr->attr); it != overlaidAttrs_.end() && paths == it->second.second)
                paths = it->second.first;
            if (paths.empty())
                continue;
            // Inside the project a path is stored as "${prjdir}/...", so that
            // the configuration moves with its project.
            for (auto& p : paths) {
                try {
                    p = Path(p, this).withvars(*this);
                } catch (const std::invalid_argument&) {
                    // A variable this view cannot expand: kept as written.
                }
            }
            text = inkstave::join(paths, "\n");
        } else {
            const Value v = effective(wid);
            if (inkstave::startsWith(wid, "bl_")) {
                // A font never chosen is left out and not written as an empty name.
                if (v.absent() || v.text().empty())
                    continue;
                text = v.text();
            } else if (v.isBool()) {
                text = v.asBool() ? "True" : "False";
            } else if (v.absent() && (inkstave::startsWith(wid, "c_") || inkstave::startsWith(wid, "s_"))) {
                // A check box or number never set is left out: written as
                // "False" or empty it would read back as off or 0, not as the
                // setting's default (a saved configuration would print
                // without its body text, c_mainBodyText).
                continue;
            } else {
                text = v.text();
            }
        }
        bool mapped = false;
        // A value equal to the project's setting, or empty, is not stored. loadConfig fills it in
        // from the project again, so a later change in the project is followed; a different value
        // is written and stays the user's own.
        for (const auto& [key, setting] : settingMappings())
            if (row->key() == key)
                mapped = text->empty() || projectSetting(setting) == text;
        if (mapped)
            continue;
        _configset(config, row->key(), *text, false, diff);
    }

    for (const char* sect : {"vars", "strongsvars"}) {
        const std::optional<std::string> dest =
            std::string_view(sect) == "vars" ? std::nullopt : std::optional<std::string>("strongs");
        for (const auto& name : allvars(dest)) {
            Value v(getvar(name, "", dest));
            if (auto it = overlaidVars_.find(std::string(sect) + "/" + name);
                it != overlaidVars_.end() && v == it->second.overlay)
                v = it->second.base;
            // An absent base means that only the overlay defines the variable, so it is not saved.
            // An empty variable is a different case and is written.
            if (v.absent())
                continue;
            configsetSO(config, sect, name, v.text(), false, diff);
        }
    }
    // The texts' options are written without a comparison with diff, so a difference file holds
    // these sections in full.
    for (const auto& [code, d] : polyglots)
        for (const auto& [k, v] : d.options)
            configsetSO(config, "diglot_" + code, k, v, false, nullptr);

    IniConfigStore store(config);
    std::optional<IniFile> diffCopy;
    std::optional<IniConfigStore> diffStore;
    if (diff) {
        // The store works on an IniFile it may change, while diff is const, so it gets a copy that
        // lives until the expert options are saved.
        diffCopy = *diff;
        diffStore.emplace(*diffCopy);
    }
    // The expert options are read through SavedView, so that they too are saved with the
    // configuration's own values and not with those of an overlay.
    TeXpert::saveConfig(store, SavedView(*this, effective), diffStore ? &*diffStore : nullptr);
    return config;
}

namespace {

// The file a path names once symbolic links are followed (a link's relative
// target is read against the link's folder); the path itself when it is no
// link. A loop of links is an error.
fs::path linkTarget(fs::path p)
{
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        // A path that does not exist is no link and is returned as it stands, so a new file can be
        // created through this function, as can the missing target of a link.
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        // Forty links are followed at most; a further one raises the error, which ends a loop such
        // as a to b to a.
        if (hops == 40)
            throw fs::filesystem_error("Too many levels of symbolic links", p,
                                       std::make_error_code(std::errc::too_many_symbolic_link_levels));
        const fs::path t = fs::read_symlink(p);
        p = t.is_absolute() ? t : p.parent_path() / t;
    }
}

} // namespace

void ViewModel::writeSettingsFile(const fs::path& file, std::string_view content)
{
    // A file that is a link is written through to the link's target, beside it.
    writeFileAtomic(linkTarget(file), content);
}

bool ViewModel::writeConfig(const std::optional<std::string>& cfgname, bool force, const IniFile* diff)
{
    // A locked configuration is left alone and the result is false, without a message. force
    // overrides this, as readConfig does after an upgrade.
    if (configLocked() && !force)
        return false;
    const std::string name = cfgname.value_or(cfgid());
    if (!prj_ || name.empty())
        return false;
    fs::path dir;
    try {
        // A configuration without a folder gets one here, so the first save under a new name also
        // creates its place.
        dir = prj_->project.srcPath(name);
        if (dir.empty())
            dir = prj_->project.createConfigDir(name).first;
    } catch (const std::exception& e) {
        doError(_("The configuration could not be saved"), name + ": " + e.what());
        return false;
    }
    IniFile config = createConfig(diff);
    // The conversion must come before the comparison below, because the file on disk holds the
    // global form; otherwise an unchanged configuration with such a header would look different.
    globaliseConfig(config);
    const std::string content = config.str();
    const fs::path file = dir / kConfigFile;
    bool same = false;
    try {
        // A file that cannot be compared counts as different and is written. An equal one is
        // skipped, but the steps after this still run and the result is true.
        same = fs::is_regular_file(file) && readFileBytes(file) == content;
    } catch (const std::exception& e) {
        QS_LOG(cfgLogger(), logging::DEBUG) << "Configuration on disk not compared: " << e.what();
    }
    if (!same) {
        try {
            writeSettingsFile(file, content);
        } catch (const std::exception& e) {
            QS_LOG(cfgLogger(), logging::ERROR) << "Saving " << file.string() << ": " << e.what();
            doError(_("The configuration could not be saved; the previous settings are kept"),
                    file.string() + ": " + e.what());
            return false;
        }
    }
    if (triggervcs) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        try {
            writeSettingsFile(prj_->project.path / "unique.id", std::string("quireset-") + buf);
            // The request is cleared only once the file is written, so after a failure the next
            // save tries again. Such a failure is logged and does not make the save itself fail.
            triggervcs = false;
        } catch (const std::exception& e) {
            QS_LOG(cfgLogger(), logging::WARNING) << "unique.id: " << e.what();
        }
    }
    return true;
}

bool ViewModel::saveConfig(bool force)
{
    // Only the result of writeConfig decides the return value and whether the view still counts as
    // changed; the other parts are saved even when it fails. Secondary views are saved only if
    // they were changed, and without force.
    saveAdjlists(force);
    // writeConfig leaves an unchanged file alone, so its date stays.
    const bool ok = writeConfig(std::nullopt, force);
    savePics(true, force);
    saveStyles(force);
    for (auto& [code, v] : diglotViews)
        if (v && v->isChanged) {
            v->saveConfig();
            v->isChanged = false;
        }
    if (ok)
        isChanged = false;
    return ok;
}

bool ViewModel::saveStyles(bool force)
{
    // The lock and a style sheet that was not loaded give false. Having no project or no
    // configuration gives true, since there is nothing to save.
    if (configLocked() && !force)
        return false;
    if (!prj_ || cfgid().empty())
        return true;
    const auto diffText = styleSheetDiff();
    // Without successfully loaded styles nothing is written, so a failed load cannot replace the
    // user's sheet with an empty one.
    if (!diffText)
        return false;
    try {
        fs::path dir = prj_->project.srcPath(cfgid());
        if (dir.empty())
            dir = prj_->project.createConfigDir(cfgid()).first;
        const fs::path file = dir / "quireset.sty";
        std::error_code ec;
        // A sheet unchanged since it was loaded keeps its file as the user
        // wrote it (comments included) and its date.
        if (fs::is_regular_file(file, ec) && (*diffText == loadedStyles_ || readFileBytes(file) == *diffText))
            return true;
        writeSettingsFile(file, *diffText);
        // The remembered text moves on only after the write has succeeded, so a failed save is not
        // taken for an unchanged sheet next time.
        loadedStyles_ = *diffText;
    } catch (const std::exception& e) {
        doError(_("The style sheet could not be saved"), e.what());
        return false;
    }
    return true;
}

std::optional<std::string> ViewModel::styleSheetDiff()
{
    // No value means that the styles are not known; an empty text means that they are loaded and
    // do not differ. saveStyles relies on the distinction.
    if (!styleEditor || !stylesLoaded_)
        return std::nullopt;
    std::ostringstream out;
    styleEditor->output_diffile(out);
    return out.str();
}

void ViewModel::loadStyles()
{
    // The flag is lowered before anything can fail. If reading breaks off halfway, it stays down
    // and saveStyles leaves the file alone.
    stylesLoaded_ = false;
    if (!styleEditor)
        return;
    const auto sheets = getStyleSheets();
    try {
        // The base sheet is set first and the configuration's sheets are loaded over it.
        styleEditor->reset(scriptsdir / "usfm_sb.sty");
        styleEditor->load(sheets);
        // The flag must be raised before the next line, because styleSheetDiff gives nothing while
        // it is down. The text kept there is what saveStyles compares with to see whether a style
        // was changed.
        stylesLoaded_ = !sheets.empty();
        loadedStyles_ = styleSheetDiff().value_or("");
    } catch (const std::exception& e) {
        doError(_("The style sheets could not be read; style changes are not saved"), e.what());
    }
}

void ViewModel::loadHyphenation()
{
    // Switching hyphenation off drops the list, so switching it on again reads the file anew.
    // While it stays on, a list already loaded is kept.
    if (!strToBool(get("c_hyphenate"))) {
        hyphenation.reset();
        return;
    }
    if (hyphenation || !prj_)
        return;
    // After a failure the list stays unset, so the job can go on without it and a later call tries
    // the file again.
    try {
        hyphenation = std::make_shared<Hyphenation>(Hyphenation::fromTeXFile(prjid(), prj_->info.path));
    } catch (const std::exception& e) {
        doError(_("The hyphenation list could not be read"), e.what());
    }
}

} // namespace qs
