// Switching the view's project and configuration: what is saved, what is
// read and what is dropped when the project or the configuration changes.
#include "core/configupgrade.h"
#include "core/view.h"

#include "core/detail/viewshared.h"
#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "services/fonts/fontcache.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

namespace {

void fontsOf(const fs::path& prjdir, bool add)
{
    std::error_code ec;
    const fs::path fonts = prjdir / "shared" / "fonts";
    if (!fs::is_directory(fonts, ec))
        return;
    try {
        if (add)
            cachepath(fonts.string());
        else
            getfontcache().removeFontDir(fonts.string());
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::WARNING) << "Project fonts " << fonts.string() << ": " << e.what();
    }
}

} // namespace

std::optional<bool> ViewModel::updateProjectSettings(const std::string& prjid, const std::string& guid,
                                                     bool saveCurrConfig, std::optional<std::string> configName,
                                                     bool forceConfig, std::optional<bool> readConfigArg,
                                                     bool quickload)
{
    QS_LOG(viewLogger(), logging::DEBUG) << "updateProjectSettings " << prjid << " (was " << this->prjid()
                                         << "), config " << configName.value_or("(none)");
    std::optional<bool> doRead = readConfigArg;
    const bool projectChanged = !prj_ || prj_->project.guid != guid;
    if (projectChanged) {
        // A project named by id alone counts as a change: its settings are
        // read afresh.
        std::optional<Project> p;
        if (prjTree)
            p = prjTree->getProject(guid, prjid);
        {
            if (prj_ && saveCurrConfig) {
                saveConfig();
                set("t_savedConfig", Value(""), -1, true, false);
                set("t_configNotes", Value(""), -1, true, false);
                fontsOf(prj_->project.path, false);
            }
            if (!p || p->prjid.empty()) {
                clearProject();
                return false;
            }
            setProject(*p);
            cfgid_ = "Default";
            if (!_getVxSettings())
                return false;
            updateBookList();
            fontsOf(p->path, true);
            if (!doRead)
                doRead = true;
        }
    }
    const bool reading = doRead.value_or(false);
    if (!configName)
        configName = cfgid_.value_or("Default");
    // A configuration is read when asked, when it is another one, or when
    // forced (read again from its file although it is the current one).
    if (!(reading || forceConfig || cfgid_ != configName))
        return true;

    bool newConfig = false;
    if (*configName == "Default")
        applyConfig(std::nullopt, "Default");
    else
        newConfig = applyConfig(cfgid_.value_or("Default"), *configName);
    if (!newConfig)
        resetToInitValues(false);
    const fs::path folder = prj_->project.srcPath(*configName);
    // A text of the diglot that could not be opened blocks printing only
    // while a diglot is on: the configuration read says again if one is.
    setPrintBtnStatus(2);
    const double version = readConfig(*configName, !newConfig);
    if (version < 0) {
        std::error_code ec;
        // A configuration folder without its file yet keeps the settings as
        // they are (the first save writes it); anything else is no
        // configuration to switch to.
        if (folder.empty() || fs::exists(folder / kConfigFile, ec))
            return false;
        // The defaults a configuration file would otherwise complete. The
        // first configuration of another project prints that project's
        // books, never the ones chosen in the project before.
        defaultRegularFont();
        onFontChanged();
        if (projectChanged)
            takeProjectBooks();
        chooseFirstBookIfNone();
    }
    setCfgid(*configName);
    // Nothing of the old configuration may outlive the switch, even when
    // the quick form stops before reading it all again.
    strongs.reset();
    hyphenation.reset();
    adjlists.clear();
    picChecksView.reset();
    picinfos.reset();
    loadStyles();
    if (styleEditor)
        updateStyles(*styleEditor, version, getText("fcb_textDirection") == "rtl", getText("r_xrpos") == "blend");
    if (newConfig)
        set("t_invisiblePassword", Value(""), -1, true, false);
    if (quickload)
        return std::nullopt;
    if (reading)
        usfms_.reset(); // the books are read afresh on their next request
    // The picture copyrights, checks and list are read again for the new
    // configuration.
    onNumTabsChanged();
    readCopyrights(true);
    loadPics(false, true, true);
    changed(false);
    if (_getVxSettings()) {
        std::vector<std::string> parts;
        for (auto& s : inkstave::split(projectSetting("LanguageIsoCode").value_or(":"), ":"))
            if (!s.empty())
                parts.push_back(s);
        if (getText("t_qrnQuestionsLang").empty())
            set("t_qrnQuestionsLang", Value(inkstave::join(parts, "-")), -1, true);
    }
    // A script left unset ("Zyyy", also the default) is taken from the text.
    // The guess stands over the configuration's value as an overlay does:
    // the configuration is saved with the script still unset, and a print
    // takes the script of the books it prints (guessedScriptFor).
    scriptGuess_.reset();
    if (getText("fcb_script") == "Zyyy")
        if (auto script = analyse_script()) {
            if (!overlaid_.count("fcb_script"))
                overlaid_["fcb_script"] = Overlaid{Value("Zyyy"), Value(*script)};
            set("fcb_script", Value(*script));
            scriptGuess_ = *script;
        }
    return true;
}

bool ViewModel::setPrjid(const std::string& prjid, const std::string& guid, bool saveCurrConfig, bool loadConfig, bool)
{
    const auto r = updateProjectSettings(prjid, guid, saveCurrConfig, std::string("Default"), false, loadConfig, true);
    if (!loadConfig && prj_ && prjid == prj_->project.prjid) {
        // Switched without reading any configuration.
        return true;
    }
    return r.value_or(prj_.has_value() && prj_->project.prjid == prjid);
}

bool ViewModel::setConfigId(const std::string& configid, bool saveCurrConfig, bool force, bool loadConfig)
{
    if (!prj_)
        return false;
    return updateProjectSettings(prj_->project.prjid, prj_->project.guid, saveCurrConfig, configid, force, loadConfig)
        .value_or(true);
}

void ViewModel::changeProjectTree(const fs::path& treedir)
{
    ownedTree_ = std::make_unique<ProjectList>();
    ownedTree_->addTreedir(treedir);
    prjTree = ownedTree_.get();
    clearProject();
}

} // namespace qs
