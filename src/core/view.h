// The view model: the headless model of one project and configuration,
// through which every part reads and writes settings. It keeps the value
// store by widget id, the publication and Strong's variables, the file-valued
// settings, the current project and configuration, and the host hooks
// (errors, status, questions, idle calls) that a headless run answers on its
// output stream and the desktop window turns into dialogs.
//
// It implements the services' ViewApi and the vocabulary's ModelView. Both
// interfaces have a get and set of their own; the ViewApi forms are reached
// through a ViewApi reference, while code holding a ViewModel uses the
// Value-based get and set declared here.
//
// Members that belong to the typesetting job, the configuration files, the
// picture services and the layout report are hooks marked "Filled in by"
// below: virtual operations with a neutral base behaviour.
#pragma once

#include "core/adjlists.h"
#include "core/modelview.h"
#include "core/project.h"
#include "core/value.h"
#include "core/viewconfig.h"
#include "inkstave/reference.h"
#include "services/fonts/fontcheck.h"
#include "services/styles/styleditor.h"
#include "services/viewapi.h"

#include <nlohmann/json_fwd.hpp>

#include <ctime>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qs {

class Archive;
class Hyphenation;
class IniFile;
class ZipWriter;
class Piclist;
class PicChecks;
class StrongsData;
class VersantoSettings;
class VXEnvironment;
struct Options;

// The program version with the source revision when built from a checkout.
std::string gitVersionStr();

// One file-valued setting: configuration key, view attribute, whether it is
// a list of paths (one per line) and the label widget showing the file name.
struct ViewAttribute {
    const char* key;
    const char* attr;
    bool isList;
    const char* label; // "" for none
};
// The sixteen file-valued settings in table order.
const std::vector<ViewAttribute>& viewAttributes();

// Legacy font sections of old configuration files and the widget each fills.
const std::vector<std::pair<std::string, std::string>>& fontModelMap();
// Settings whose value defaults to a project setting and is not written
// when equal to it: configuration key -> project setting.
const std::vector<std::pair<std::string, std::string>>& settingMappings();
// Configuration keys whose loading calls a view operation (by name).
const std::vector<std::pair<std::string, std::string>>& activeKeys();
// Widget ids that a configuration load leaves alone when the book list is
// not to be updated.
const std::vector<std::string>& nonResetControls();
// File extensions of the settings zip.
const std::vector<std::string>& includeExts();

// The body font settings the job typesets with: font widget and the check
// box that enables it ("" when always in use).
struct FontSetting {
    const char* widget;
    const char* enabledBy;
};
const std::vector<FontSetting>& fontSettings();

// The truth value of a check-box text as configuration files and the
// command line give it (readTruth).
std::optional<bool> iniBool(const std::string& text);

// The zone texts of a UTC offset in seconds: PDF form ("Z", "+05'30'") and
// XMP form ("Z", "+05:30").
std::pair<std::string, std::string> zoneTexts(long offsetSeconds);

// The page margins of getMargins, all in mm.
struct Margins {
    double margin = 0, topMargin = 0, bottomMargin = 0, headerPosition = 0, footerPosition = 0, rulerPosition = 0,
           headerLabel = 0, footerLabel = 0, headerFontSize = 0;
};

// Font metrics read from a font file.
struct FontMetrics {
    double ascent = 0, descent = 0, upem = 1; // descent is negative below the baseline
};

class ViewModel;

// The view's layout report. The report lies above the view (layout), which
// registers a maker here, as it does for the adjustment lists.
class ViewReport {
public:
    virtual ~ViewReport() = default;
    // Empties every section.
    virtual void clear() = 0;
    // Gathers the report from the view and writes it to file.
    virtual void write(ViewModel& view, const std::filesystem::path& file) = 0;
};
using ViewReportMaker = std::function<std::unique_ptr<ViewReport>()>;
void setViewReportMaker(ViewReportMaker maker);

// ViewApi's get, set, projectSetting and getBooks under other names, so that
// ViewModel's own forms of those names stay unambiguous.
class ViewApiBridge : public ViewApi {
public:
    std::optional<std::string> get(const std::string& wid, const std::optional<std::string>& dflt) const final
    {
        return apiGet(wid, dflt);
    }
    void set(const std::string& wid, const std::string& value, bool mod) final { apiSet(wid, value, mod); }
    std::optional<std::string> projectSetting(const std::string& key,
                                              const std::optional<std::string>& dflt) const final
    {
        return apiProjectSetting(key, dflt);
    }
    std::optional<std::vector<std::string>> getBooks() const final { return apiGetBooks(); }

protected:
    virtual std::optional<std::string> apiGet(const std::string& wid, const std::optional<std::string>& dflt) const = 0;
    virtual void apiSet(const std::string& wid, const std::string& value, bool mod) = 0;
    virtual std::optional<std::string> apiProjectSetting(const std::string& key,
                                                         const std::optional<std::string>& dflt) const = 0;
    virtual std::optional<std::vector<std::string>> apiGetBooks() const = 0;
};

class ViewModel : public ModelView, public ViewApiBridge {
public:
    // prjTree and userconfig are kept by reference (they outlive the view);
    // args may be null.
    ViewModel(ProjectList* prjTree, IniFile* userconfig, std::filesystem::path scriptsdir,
              const Options* args = nullptr);
    ~ViewModel() override;

    ProjectList* prjTree;
    IniFile* userconfig;
    std::filesystem::path scriptsdir;
    const Options* args;
    // Where the headless hooks print (standard output by default).
    std::ostream* out;

    // ---- Value store -----------------------------------------------------
    Value get(std::string_view wid) const override { return get(wid, Value()); }
    // The value of wid (or of "wid[sub]" when sub >= 0), or dflt.
    virtual Value get(std::string_view wid, const Value& dflt, int sub = -1) const;
    bool set(std::string_view wid, const Value& value) override;
    // Stores a value under wid (or "wid[sub]"). A key beginning "s_" stores
    // the value as a number in short decimal text; throws ConversionError
    // naming the widget when it is not a number.
    virtual void set(std::string_view wid, const Value& value, int sub, bool skipmissing = false, bool mod = true);
    // Whether the store has a value for the key.
    bool has(std::string_view wid) const;
    // The get of text-valued settings: the text form, or dflt when absent.
    std::string getText(std::string_view wid, const std::string& dflt = {}) const;
    // A number setting, or dflt when absent or not a number.
    double getNumber(std::string_view wid, double dflt = 0) const;
    void changed(bool val = true) override { isChanged = val; }

    // ---- Variables ---------------------------------------------------------
    virtual std::string getvar(const std::string& k, const std::string& dflt = {},
                               const std::optional<std::string>& dest = std::nullopt) const;
    virtual void setvar(const std::string& k, const std::string& v,
                        const std::optional<std::string>& dest = std::nullopt, bool editable = true,
                        const std::optional<std::string>& colour = std::nullopt);
    virtual std::vector<std::string> allvars(const std::optional<std::string>& dest = std::nullopt) const;
    virtual void clearvars();

    // ---- File-valued settings ----------------------------------------------
    // The stored texts of an attribute (one for a single path); an empty
    // vector when it is not set. Throws std::invalid_argument for a name that
    // is no attribute.
    const std::vector<std::string>& attribute(std::string_view attr) const;
    void setAttribute(std::string_view attr, std::vector<std::string> values);
    std::optional<std::string> pathSetting(std::string_view attr) const override;
    std::optional<std::vector<std::string>> pathListSetting(std::string_view attr) const override;

    // ---- Project and configuration -----------------------------------------
    const ProjectInfo* project() const override { return prj_ ? &prj_->info : nullptr; }
    // The current project of the tree, or null.
    const Project* currentProject() const { return prj_ ? &prj_->project : nullptr; }
    std::string cfgid() const override { return cfgid_.value_or(""); }
    const std::optional<std::string>& configId() const { return cfgid_; }
    std::string prjid() const { return prj_ ? prj_->info.prjid : std::string(); }
    std::string guid() const { return prj_ ? prj_->project.guid : std::string(); }
    // Makes a project current (no configuration is read); its settings are
    // read on first use. Clears the cached book references.
    void setProject(const Project& prj);
    void clearProject();
    void setCfgid(std::optional<std::string> cfgid) { cfgid_ = std::move(cfgid); }
    // The current project's settings, read from its folder on first use and
    // kept; null without a project or when they cannot be read (reported
    // once through doError).
    const VersantoSettings* _getVxSettings() const;
    // The settings of another project of the tree, read afresh each time
    // (the current project's when the id is its own or is not found).
    std::shared_ptr<const VersantoSettings> _getVxSettings(const std::string& prjid) const;
    // The settings folder of the current configuration (empty when none).
    std::filesystem::path configPath() const;
    std::optional<std::string> projectSetting(std::string_view name) const override;

    // Switches project and configuration (viewswitch.cpp). A project change
    // (no project, or another guid) saves the current configuration when
    // asked, reads the new project's settings and selects "Default". The
    // configuration is then read when asked, when it changes, or with
    // forceConfig (read again from its file though current): a name the
    // project lacks is made as a copy of the current configuration (and
    // unlocked), "Default" is made empty when missing; the style sheet is
    // loaded and migrated for the file's version. False when the project has
    // no id or the configuration cannot be read; nothing when quickload
    // stopped after the values and the style sheet; otherwise true.
    virtual std::optional<bool>
    updateProjectSettings(const std::string& prjid, const std::string& guid, bool saveCurrConfig = false,
                          std::optional<std::string> configName = std::nullopt, bool forceConfig = false,
                          std::optional<bool> readConfig = std::nullopt, bool quickload = false);
    // A project and its "Default" configuration, quickly (values and style
    // sheet); with loadConfig false no configuration is read. The project is
    // found by guid, else by id; false when the tree has neither.
    virtual bool setPrjid(const std::string& prjid, const std::string& guid, bool saveCurrConfig = false,
                          bool loadConfig = true, bool readConfig = true);
    // A configuration of the current project (made as a copy of the current
    // one when missing).
    virtual bool setConfigId(const std::string& configid, bool saveCurrConfig = false, bool force = true,
                             bool loadConfig = true);
    // Selects a project, then a configuration of it (what the
    // single-instance link calls through the idle hook).
    virtual bool setPrjConfig(const std::string& prjid, const std::string& guid, const std::string& cfgid)
    {
        setPrjid(prjid, guid);
        return setConfigId(cfgid);
    }
    // The project tree becomes that one folder; no project is selected.
    virtual void changeProjectTree(const std::filesystem::path& treedir);

    // ---- Configuration copy (configcopy.cpp) -------------------------------
    // Copies configuration oldcfg of the current project into newcfg of the
    // current project or of newprj: action 0 copies, 1 merges against the
    // base copies in newcfg's "base" folder; no action copies only into a
    // folder this call makes. nobase: no base copies. False when nothing was
    // copied (no source, or an existing folder without an action).
    bool applyConfig(const std::optional<std::string>& oldcfg, const std::string& newcfg,
                     std::optional<int> action = std::nullopt, bool moving = false, const Project* newprj = nullptr,
                     bool nobase = false);
    void _copyfile(const std::filesystem::path& src, const std::filesystem::path& dest,
                   const std::filesystem::path& basepath, bool nobase = false);
    void _copydir(const std::filesystem::path& src, const std::filesystem::path& dest, const std::string& oldcfg,
                  const std::string& newcfg);
    void _mergecfg(const std::filesystem::path& src, const std::filesystem::path& dest,
                   const std::filesystem::path& basepath);
    void _mergesty(const std::filesystem::path& src, const std::filesystem::path& dest,
                   const std::filesystem::path& basepath);
    void _mergetxt(const std::filesystem::path& src, const std::filesystem::path& dest,
                   const std::filesystem::path& basepath);
    // Reads a configuration (empty name: the current one) with its overlays
    // and loads it (viewconfig.cpp); gives the file's version before any
    // upgrade, or -1 when the configuration has no folder or no file.
    virtual double readConfig(const std::string& cfgname, bool updatebklist = true);
    // Writes the style sheet's differences as "quireset.sty"; nothing for a
    // locked configuration unless forced, nor when the configuration's style
    // sheets could not be read (viewconfig.cpp).
    virtual bool saveStyles(bool force = false);
    // The style sheet starts again from "usfm_sb.sty" of the macros folder
    // and is loaded with the configuration's chain (getStyleSheets). A sheet
    // that cannot be read is reported; saveStyles then leaves the
    // configuration's file alone.
    void loadStyles();
    // Loads the project's hyphenation list when none is loaded and
    // c_hyphenate is on; drops it when c_hyphenate is off.
    void loadHyphenation();

    // ---- Host hooks ---------------------------------------------------------
    virtual bool setup_ini();
    void doError(const std::string& text, const std::optional<std::string>& secondary = std::nullopt,
                 const ErrorOptions& opts = {}) override;
    // A fault of the configuration's change rules, told through doError
    // once while its "changes.txt" stays as it is: the book cache and every
    // print read the same rules, and every book meets a rule that fails.
    // (key: what makes two messages the same.)
    void tellChangeRuleError(const std::string& key, const std::string& text, const ErrorOptions& opts = {});
    virtual void doStatus(const std::string& txt = {});
    virtual void waitThread(std::thread& t);
    virtual void setPrintBtnStatus(int idnty, const std::string& txt = {});
    virtual void onIdle(std::function<void()> fn);
    virtual bool msgQuestion(const std::string& q1, const std::string& q2, bool dflt = false);
    virtual void resetToInitValues(bool updatebklist = true);
    virtual std::pair<std::string, int> parse_fontname(const std::string& font) const;
    virtual void paintLock(const std::string& wid, bool lock, bool editableOverride = false) {}
    virtual void editFile_delayed(const std::string& fname, const std::string& loc = "wrk",
                                  const std::string& page = "tb_XeTeXlog", bool sw = false)
    {
    }
    virtual void updateSavedConfigList() {}
    virtual void updateimpProjectConfigList() {}
    virtual void updateBookList() {}
    // The regular font of a configuration that names none: the project's
    // default font, else Arial, which where it is not installed is the
    // family fontconfig puts in its place (so that a new configuration of a
    // project without a default font prints).
    std::string defaultFontFamily() const;
    // Completes the font settings from the regular font (bl_fontR): its
    // features from the project's language data when it has none, and the
    // bold, italic and bold italic faces.
    virtual void onFontChanged();
    // onFontChanged after a regular font was read (from a configuration or
    // -D): the faces follow it. Each of the faces that the same source
    // named (widget ids) that now names another face is told, as its key
    // and what happened ("document/fontitalic", "the face ... is replaced
    // by ...").
    std::vector<std::pair<std::string, std::string>> facesFromRegular(const std::set<std::string>& named);
    // Empties the configuration's report (when it has been made).
    virtual void clearReport();
    // Filled in by the job: stage progress and the end of a job.
    virtual void incrementProgress(bool inproc = false, const std::string& stage = "pr", int run = 0) {}
    virtual void finished(bool passed = true) {}

    // ---- Dates, names, books -----------------------------------------------
    // Sets _date, _pdfdate and _xmpdate from the local time (now when absent).
    void setDate(std::optional<std::time_t> when = std::nullopt);
    // The job's base names: project, "_" configuration, "_", books, "_quir";
    // with diff also that name + "_diff". bks defaults to getBooks(files).
    std::vector<std::string> baseTeXPDFnames(const std::optional<std::vector<std::string>>& bks = std::nullopt,
                                             bool diff = false);
    // The output PDF file name: the first base name, the output format's
    // suffix unless noext, ".pdf".
    std::string getPDFname(const std::optional<std::vector<std::string>>& bks = std::nullopt, bool noext = false);
    // The book ids of the scope (r_book unless given), in order; nothing
    // without a project. Throws inkstave::RefError-derived errors for a
    // single-book range that is invalid other than by reversed chapters.
    std::optional<std::vector<std::string>> getBooks(const std::optional<std::string>& scope, bool files = false,
                                                     bool local = false);
    // The reference list of the scope cached by the last non-local getBooks.
    const std::optional<inkstave::RefList>& bookrefs() const { return bookrefs_; }
    // Forgets that list (a window's scope widgets changed).
    void forgetBookRefs() { bookrefs_.reset(); }
    // Book code -> file path of every book whose file exists.
    std::vector<std::pair<std::string, std::filesystem::path>> getAllBooks() const override;
    std::optional<std::string> getBookFilename(const std::string& bk) const override;
    // Reports front matter found in the book list and turns on the
    // configuration's own front matter.
    void switchFRTsettings();
    // Filled in by the picture and front-matter services: makes the
    // configuration's front matter of a type and gives c_frontmatter's value.
    virtual Value generateFrontMatter(const std::string& frtype = "basic", bool inclcover = false);

    // ---- Fonts and page geometry --------------------------------------------
    std::optional<std::string> getFont(const std::string& style = "regular") const override;
    // Every font the configuration names, with what names it: the body's
    // faces (the fallback font when it is on), the styles' \FontName, and
    // the same of each text of a diglot. missingFontFamilies (services/fonts/
    // fontcheck.h) over them names those not installed.
    std::vector<FontUse> fontUses() const;
    void setFont(const std::string& btn, const std::string& name, const std::string& style);
    void updateFont2BaselineRatio();
    // Page width and height in mm from ecb_pagesize (148 x 210 when it does
    // not read).
    std::pair<double, double> calcPageSize() const;
    // (body height, line spacing) in mm.
    std::pair<double, double> calcBodyHeight() const;
    Margins getMargins() const;
    // Sets the header and footer distance labels; false while loading.
    bool onNumTabsChanged();
    // The metrics of a font's file (a font setting, or a family name taken as
    // its regular face); nothing when no file is found.
    virtual std::optional<FontMetrics> fontMetrics(const std::string& fontref) const;
    // Filled in by the style sheets: a value of the configuration's own
    // sheet for a marker (from its entry, else the base sheet), or nothing.
    virtual std::optional<std::string> styleValue(const std::string& marker, const std::string& key) const;

    // ---- ViewApi hooks filled in by later parts ------------------------------
    std::pair<std::string, std::string> picMedia(const std::string& fname,
                                                 const std::optional<std::string>& loc = std::nullopt) override;
    // The project's parsed books, read with the grammar of the configuration's
    // style sheets and the pass "initial" of its "changes.txt" in the
    // project's code page; made afresh when the project or configuration
    // changes. Null without a project.
    UsfmCollection* get_usfms() override;
    // A parsed book, or null (no file, or a book that cannot be read, which
    // is reported as a syntax error unless silent).
    Usfm* get_usfm(const std::string& bk, bool silent = false) override;
    // The script of the project's text: the first script found in its books
    // (in book order, those with a file; one that cannot be parsed is passed
    // over), or nothing.
    std::optional<std::string> analyse_script();
    // The script a print of these books sets when the configuration leaves
    // the script unset and the view holds the one guessed from the
    // project's first books: the first script found in these books (the
    // guess when none shows one). Nothing when the view's script is the
    // configuration's own or the user's.
    std::optional<std::string> guessedScriptFor(const std::vector<std::string>& books);
    const ScriptSnippet* getScriptSnippet() override;
    bool savePics(bool fromdata = true, bool force = false) override;

    // ---- Pictures and front matter (viewpictures.cpp) --------------------------
    // The picture copyright data: the data folder's "picCopyrights.json"
    // with the top-level members of the project's own file (shared settings
    // folder) replacing its members; read once unless forced. A project file
    // that is not JSON is reported and left out.
    const nlohmann::json& readCopyrights(bool forced = false);
    // The pattern of picture file names: an optional "_", a series code (the
    // codes of the copyright data, longest first, as literal text), the
    // picture number and the rest of the name before the extension.
    std::string getPicRe();
    // Picture extensions in the order to try them (t_imageTypeOrder, else
    // the default order for low or high resolution).
    std::vector<std::string> getExtOrder() const;
    // Whether a diglot merges the captions of a book (not a serial book).
    bool mergeCaptions(const std::string& bk) const;
    // Harvests the pictures of the books (default: all with files) into the
    // picture list, with the secondary views' pictures merged in.
    void generatePicList(const std::optional<std::vector<std::string>>& bks = std::nullopt);
    // Loads the configuration's picture list (made when missing).
    void loadPics(bool mustLoad = true, bool fromdata = true, bool force = false);
    // Splices the generated peripherals (periphs) into the front matter.
    void updateFrontMatter(const std::optional<std::filesystem::path>& path = std::nullopt, bool force = true,
                           const std::vector<std::string>& forcedNames = {});
    // Whether the front matter holds a peripheral with one of these ids.
    bool isPeriphInFrontMatter(const std::optional<std::filesystem::path>& path = std::nullopt,
                               const std::vector<std::string>& names = {}) const;
    // The project's shared settings folder ("shared/quireset"); empty
    // without a project.
    std::filesystem::path sharedSettingsDir() const;
    // The configuration's picture list (null until loadPics) and checks.
    std::unique_ptr<Piclist> picinfos;
    std::unique_ptr<PicChecks> picChecksView;
    // The copyright data once read.
    std::unique_ptr<nlohmann::json> copyrightInfo;
    // Credit key -> (series code -> (page, picture name)) of the last job.
    std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>> artpgs;

    // ---- Operations callable by name (-A) -----------------------------------
    // An operation without arguments giving its result as printed text.
    using Action = std::function<std::string(ViewModel&)>;
    static void registerAction(const std::string& name, Action fn);
    // The operation of that name, or null.
    static const Action* findAction(const std::string& name);
    static std::vector<std::string> actionNames();

    // ---- Fields ---------------------------------------------------------------
    bool isDiglot = false;
    bool isDisplay = false;
    bool isChanged = false;
    bool loadingConfig = false;
    bool triggervcs = false;
    bool docreatediff = false;
    // File settings (view attributes, or "btn_selectDiffPDF") that the user
    // chose on this machine after the configuration was read (the command
    // line's -F and -M): never held back as received (core/arrival.h).
    std::set<std::string> chosenHere;
    // The underfilled pages of the last run (set by a job run from a window)
    // and the one the window shows next.
    std::optional<std::vector<int>> ufPages;
    int ufCurrIndex = 0;
    double font2baselineRatio = 1.0;
    double spine = 0;
    std::string digSuffix;
    std::vector<std::string> tempFiles;
    std::map<std::string, std::string> periphs;
    // The library bundle chosen for import.
    std::optional<std::string> Vaultryfile;

    // ---- Configuration files (viewconfig.cpp) ---------------------------------
    // Writes the view's settings as the configuration's "quireset.cfg"
    // (default: the current configuration), atomically. Nothing for a locked
    // configuration unless forced. False when nothing was written; a write
    // that fails is reported through doError and leaves the old file.
    virtual bool writeConfig(const std::optional<std::string>& cfgname = std::nullopt, bool force = false,
                             const IniFile* diff = nullptr);
    // The configuration content of the view's settings, in key order. Values
    // that an overlay put in place are written as the configuration's own.
    IniFile createConfig(const IniFile* diff = nullptr);
    // Sets one option of a configuration given as section "/" option; with
    // update false an existing option stays; a value equal to diff's is not set.
    static void _configset(IniFile& config, const std::string& key, const std::string& value, bool update = true,
                           const IniFile* diff = nullptr);
    // Loads a configuration content into the view. A value that cannot be
    // read is reported (configProblems) and skipped; the rest loads.
    virtual void loadConfig(const IniFile& config, const ConfigLoadOptions& opts = {});
    // One setting given by widget id in the text a configuration file holds
    // for it (a -D value), read exactly as the file's option is: a number,
    // truth value, choice or font with the same checks, a file setting as
    // the view's attribute, a legacy direction as a direction. False when no
    // stored setting reads the widget (the caller sets it itself); otherwise
    // true, with problem set when the value does not fit (the setting then
    // keeps its value).
    bool loadSettingText(const std::string& wid, const std::string& text, std::string& problem);
    // Header and footer texts between their stored (English) and displayed forms.
    static void localiseConfig(IniFile& config);
    static void globaliseConfig(IniFile& config);
    // Saves adjustment lists, the configuration (keeping its date when
    // nothing changed), pictures and styles, and the secondary views.
    virtual bool saveConfig(bool force = false);
    // Brings a configuration read from a file up to date in place
    // (versionFwdConfig, with the folder of the configuration being read);
    // gives its version before the upgrade and whether the file must be
    // rewritten.
    virtual std::pair<double, bool> upgradeConfig(IniFile& config);
    // Hook for the adjustment lists: saves each list the view holds.
    // Saves every adjustment list the view holds.
    virtual bool saveAdjlists(bool force = false);
    // Whether the configuration has a lock password.
    bool configLocked() const;
    // The settings folder of the current configuration ("" when none).
    std::filesystem::path settingsDir() const { return configPath(); }
    // Problems of the last readConfig (and of loads since).
    const std::vector<ConfigProblem>& configProblems() const { return configProblems_; }
    // Whether an overlay locked a widget (and whether it left it editable).
    bool isLocked(std::string_view wid) const;
    bool isEditableOverride(std::string_view wid) const;

    // ---- Archives (viewarchive.cpp) --------------------------------------------
    // Writes the settings zip of the current configuration into zip: the
    // settings folder's files and those of its "AdjLists" and "triggers"
    // folders whose extension is one of includeExts() (links followed),
    // except "_override" files and "_runinfo.txt"; "quireset.cfg" without its
    // lock password.
    void createSettingsZip(ZipWriter& zip) const;
    // The settings zip as bytes, with further members (name, text) added.
    std::string settingsZipBytes(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
    // Writes the project archive (default: the print folder's
    // "quiresetArchive.zip"; ".zip" is added when missing): books, settings,
    // fonts, macros, the archive job's TeX file and converted books, and run
    // scripts. False (and reported) when it cannot be written.
    bool createArchive(std::optional<std::filesystem::path> fname = std::nullopt);
    // Writes this view's files and its configuration into an archive under
    // its project id: the chosen books (or those given, with "INT", for a
    // secondary text), the fonts into the font folder of configuration
    // fontcfg, and with an XDV file the fonts and pictures it names. Gives
    // the books it took.
    struct ArchiveSink;
    std::vector<std::string> archiveAdd(ArchiveSink& sink, const std::optional<std::vector<std::string>>& books,
                                        const std::string& fontcfg, const std::optional<std::filesystem::path>& xdv);

    // ---- Settings import (settingsimport.cpp) ------------------------------------
    // Brings settings of another configuration, read from a zip-like source
    // below prefix, into the target configuration by the import switches of
    // this view (c_impEverything, c_impPictures, ...), and saves the target.
    // A script and TeX additions come in switched off (c_processScript,
    // c_useModsTex, c_usePreModsTex) and no lock comes along; what was so
    // switched off or left out is added to notes (when given), else printed.
    // The target is marked as received until its first print (core/arrival.h).
    bool importConfig(const Archive& source, std::string prefix, const Project& target, const std::string& cfgname,
                      std::vector<std::string>* notes = nullptr);

    // ---- View services (viewservices.cpp) ------------------------------------
    // The style sheets of a configuration, base sheets first, later ones
    // overriding earlier ones; empty without a project.
    std::vector<std::filesystem::path> getStyleSheets(const std::optional<std::string>& cfgname = std::nullopt,
                                                      bool generated = false, const Project* prj = nullptr,
                                                      const std::string& subfolder = {}) const;
    // settings folder / "FRTlocal.sfm".
    std::filesystem::path configFRT() const;
    // A book's adjustment-list file name: the book file's name with "-",
    // the configuration and (diglot) "-diglot" before its last "." and ext.
    std::optional<std::string> getAdjListFilename(const std::string& bk, const std::string& ext = ".adj") const;
    // settings folder / "AdjLists" / that name. The list itself is a hook
    // for the adjustment lists.
    std::optional<std::filesystem::path> getAdjListPath(const std::string& bk) const;
    // The book's adjustment list, made (and read when its file exists) on
    // first request and kept until the project or configuration changes;
    // null when the book has no file name or no maker is registered.
    virtual ViewAdjList* get_adjlist(const std::string& bk, bool save = true);
    std::map<std::string, std::shared_ptr<ViewAdjList>> adjlists;
    // Makes the collection read these books (book ids, or the books of a
    // reference list) afresh on their next request.
    virtual void wipe_usfms(const std::vector<std::string>& books);
    void wipe_usfms(const inkstave::RefList& refs);
    std::string getDialogTitle() const;
    // The font files the configuration uses: the body fonts in use and the
    // fonts of the style sheet's markers.
    std::set<std::string> getallfonts() const;
    // The project's reference environment (with the given fields changed);
    // null without project settings.
    std::shared_ptr<inkstave::Environment> getRefEnv(const inkstave::EnvOverrides& changes = {}) const;
    // Sets s_thumbtabs from the page height, margins and tab height.
    void updateThumbLines();
    // A new headless view of a project and configuration.
    std::unique_ptr<ViewModel> createView(const Project& prj, const std::string& cfgname) const;
    // The secondary view of a diglot text (code "R", ...), or null.
    ViewModel* createDiglotView(const std::string& code = "R");
    void removeDiglotView(const std::string& code);
    void moveDiglot(const std::string& oldcode, const std::string& newcode);
    // The local files the Strong's data is built from (term renderings, and
    // word analyses when the project matches on stems).
    std::vector<std::filesystem::path> strongsLocalFiles() const;
    // The Strong's data, made on first use by the maker the program
    // registers (setStrongsMaker) and kept until the project or
    // configuration changes; null without a maker or a project.
    StrongsData* getStrongs();
    // Makes the Strong's data afresh and writes the index book into the
    // project folder under the book's file name; gives the file written
    // (none without a maker, a project or a file name for the book).
    std::optional<std::filesystem::path> generateStrongs(const std::string& bkid = "XXA", int cols = 2);
    struct StrongsMaker {
        std::function<std::shared_ptr<StrongsData>(ViewModel&)> make;
        std::function<void(ViewModel&, StrongsData&, const std::string& bkid, int cols,
                           const std::filesystem::path& out, bool onlylocal)>
            writeIndex;
    };
    static void setStrongsMaker(StrongsMaker maker);
    std::shared_ptr<StrongsData> strongs;
    // The layout report's file: the project's "local/quireset" / the PDF's
    // name with ".html".
    std::optional<std::filesystem::path> reportPath();
    // Writes the configuration's layout report there and gives its path;
    // nothing without a project or without a registered report. The report
    // is made on first use (its logging handler lives from then on with the
    // view).
    virtual std::optional<std::filesystem::path> runReport();
    std::unique_ptr<ViewReport> report;
    virtual bool isCoverTabOpen() const { return false; }
    virtual void updatePicList(const std::optional<std::vector<std::string>>& bks = std::nullopt,
                               const std::string& priority = "Both", bool output = false)
    {
    }
    virtual void onGeneratePicListClicked() {}

    std::map<std::string, DiglotText> polyglots;
    std::map<std::string, std::unique_ptr<ViewModel>> diglotViews;
    // The configuration's style sheet; based on "usfm_sb.sty" of the macros
    // folder, loaded with the configuration (loadStyles).
    std::unique_ptr<StyleEditor> styleEditor;
    // The project's hyphenation list while c_hyphenate is on (loadHyphenation).
    std::shared_ptr<Hyphenation> hyphenation;

protected:
    std::optional<std::string> apiGet(const std::string& wid, const std::optional<std::string>& dflt) const override;
    void apiSet(const std::string& wid, const std::string& value, bool mod) override;
    std::optional<std::string> apiProjectSetting(const std::string& key,
                                                 const std::optional<std::string>& dflt) const override;
    std::optional<std::vector<std::string>> apiGetBooks() const override;

private:
    // The steps of readConfig.
    std::filesystem::path configFolder(const std::string& cfgname) const;
    void dropLastOverlays();
    void loadOverlays(const std::filesystem::path& dir);
    void chooseFirstBookIfNone();
    // The book scope of a project's first configuration: its books, and
    // one of them as the single book.
    void takeProjectBooks();
    void readDiglotSections(const IniFile& cfg, const std::string& source);
    void defaultRegularFont();
    void reportConfigProblems();

    struct CurrentProject {
        Project project;
        ProjectInfo info;
        mutable std::shared_ptr<VersantoSettings> settings;
        mutable bool settingsFailed = false;
    };
    std::optional<CurrentProject> prj_;
    std::unique_ptr<ProjectList> ownedTree_;          // a tree made by changeProjectTree
    std::optional<std::filesystem::path> upgradeDir_; // the folder of the configuration being upgraded
    std::optional<std::string> cfgid_;
    std::map<std::string, Value, std::less<>> values_;
    std::vector<std::pair<std::string, std::string>> pubvars_, strongsvars_;
    std::map<std::string, std::vector<std::string>, std::less<>> attrs_;
    std::optional<inkstave::RefList> bookrefs_;
    std::shared_ptr<UsfmCollection> usfms_;
    std::string usfmsKey_; // project folder and configuration usfms_ was made for
    // What overlays replaced: the configuration's own values, and the
    // overlay's, of widgets, variables and file settings.
    struct Overlaid {
        Value base, overlay;
    };
    std::map<std::string, Overlaid, std::less<>> overlaid_, overlaidVars_;
    std::optional<std::string> scriptGuess_; // the script guessed for a configuration that sets none
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>, std::less<>> overlaidAttrs_;
    std::map<std::string, bool, std::less<>> locks_; // widget -> editable
    std::vector<ConfigProblem> configProblems_;
    std::mutex toldMutex_;
    std::set<std::string> toldChangeErrors_;
    bool stylesLoaded_ = false; // the style sheet holds the configuration's sheets
    std::string loadedStyles_;  // its differences as loaded
    void loadOption(const IniFile& config, const std::string& section, const std::string& option,
                    const std::string& value, const ConfigLoadOptions& opts);

protected:
    // Writes a settings file atomically; a test may stand in a failing write.
    virtual void writeSettingsFile(const std::filesystem::path& file, std::string_view content);
    // The differences of the configuration's sheet from the base sheet, as
    // "quireset.sty" holds them; nothing when the sheets did not load.
    virtual std::optional<std::string> styleSheetDiff();
};

// Peripheral title in lower case -> peripheral id (27 entries).
const std::vector<std::pair<std::string, std::string>>& frontPeriphIds();

// A list of texts in the printed form of the program's results:
// ['GEN', 'EXO'].
std::string printedList(const std::vector<std::string>& items);

} // namespace qs
