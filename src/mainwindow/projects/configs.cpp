// The saved configurations of the window: the configuration list, saving
// (with the per-user settings), saving under a new name, switching,
// deleting and resetting "Default", the lock, and copying the configuration
// into other projects.
#include "mainwindow/frame/gtkview.h"

#include "inkstave/text.h"
#include "layout/adjlist.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/projects/configrules.h"
#include "mainwindow/projects/projectrules.h"
#include "mainwindow/viewer/viewertools.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/dialogs.h"
#include "ui/widgetvalue.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

// A pointer to the logger function, not a logger: each use calls clog() to get it.
constexpr auto clog = &logging::named<"window">;

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

void setSensitive(const GtkViewModel& v, const char* id, bool on)
{
    // An id without a widget is passed over silently, so callers can list ids without testing each
    // one first.
    if (GtkWidget* w = v.widget(id))
        gtk_widget_set_sensitive(w, on);
}

// The configuration names of a project as its folders hold them now, sorted.
std::vector<std::string> configNames(const Project& prj)
{
    // The scan runs on a copy, so the configurations the caller's project holds stay as they are,
    // even when the folders have changed since it was read.
    Project fresh = prj;
    fresh.configs.clear();
    fresh.findConfigs(fresh.path);
    std::vector<std::string> names;
    for (const auto& [n, c] : fresh.configs)
        names.push_back(n);
    // A project never opened has its "Default" all the same (it is made on
    // the first save or print).
    if (!fresh.configs.count("Default"))
        names.push_back("Default");
    // Sorted after "Default" was perhaps appended at the end: folders "Alpha" and "Zulu" give
    // Alpha, Default, Zulu. The order is by bytes, so lower-case names come after all upper-case
    // ones.
    std::sort(names.begin(), names.end());
    return names;
}

// The id (column 0) and guid (column 1) of a combo's active row; with no
// active row, the text of its entry as the id.
std::pair<std::string, std::string> chosenProject(GtkWidget* w)
{
    // The widget may be null or of another type; both give an empty pair, which callers take as
    // "nothing chosen".
    if (!w || !GTK_IS_COMBO_BOX(w))
        return {};
    GtkComboBox* cb = GTK_COMBO_BOX(w);
    GtkTreeIter it;
    if (gtk_combo_box_get_active_iter(cb, &it)) {
        gchar *i = nullptr, *g = nullptr;
        // In a GtkComboBoxText column 0 is the text and column 1 the row's id. The project combos
        // are filled with the project id as text and the guid as row id, which is why the pair
        // comes out in this order. The strings are copies and must be freed here.
        gtk_tree_model_get(gtk_combo_box_get_model(cb), &it, 0, &i, 1, &g, -1);
        std::pair<std::string, std::string> r{i ? i : "", g ? g : ""};
        g_free(i);
        g_free(g);
        return r;
    }
    // Typed text has no guid, so the second part stays empty; callers then look the project up by
    // its id.
    if (gtk_combo_box_get_has_entry(cb))
        if (GtkWidget* e = gtk_bin_get_child(GTK_BIN(cb)))
            return {std::string(inkstave::trim(gtk_entry_get_text(GTK_ENTRY(e)))), ""};
    return {};
}

} // namespace

// Brings the configuration buttons in line with the lock, the running job, the project and the
// name in use. It only reads that state, so it must be called again after any of them changes.
void GtkViewModel::refreshConfigButtons()
{
    const bool locked = configLocked();
    const bool isDefault = cfgid().empty() || cfgid() == "Default";
    const bool idle = !jobRunning;
    setSensitive(*this, "btn_saveConfig", idle && !locked && printReason == 0 && currentProject());
    setSensitive(*this, "btn_deleteConfig", idle && !locked && currentProject());
    setSensitive(*this, "btn_resetDefaults", idle && currentProject());
    // Not tied to the lock, since this button is also the way to unlock. "Default" cannot be
    // locked, so the button is off for it.
    setSensitive(*this, "btn_lockunlock", idle && !isDefault && currentProject());
    setSensitive(*this, "btn_saveAsConfig", idle && currentProject());
    // What a locked configuration would not keep is not offered for editing:
    // the picture form says why.
    for (const char* id : {"t_configNotes", "btn_Generate", "btn_plAdd", "btn_plDel", "gr_picListForm"})
        setSensitive(*this, id, !locked);
    if (GtkWidget* form = widget("gr_picListForm"))
        gtk_widget_set_tooltip_text(
            form, locked ? _("This configuration is locked: unlock it to change its pictures.").c_str() : nullptr);
    // Delete and reset take turns: "Default" shows only the reset button, any other configuration
    // only the delete button.
    if (GtkWidget* b = widget("btn_deleteConfig"))
        gtk_widget_set_visible(b, !isDefault);
    if (GtkWidget* b = widget("btn_resetDefaults"))
        gtk_widget_set_visible(b, isDefault);
}

// Answers the name the next save or switch is for. A pending name goes before the text of the
// combo, and an empty result falls back to the configuration in use. The cleaned name is written
// back to where it came from, so that the window shows the name really used.
std::string GtkViewModel::getConfigName()
{
    const std::string raw = pendingConfig ? *pendingConfig : get("t_savedConfig", Value("")).text();
    const std::string clean = window::cleanConfigName(raw);
    if (clean != raw) {
        if (pendingConfig)
            pendingConfig = clean;
        else {
            // Writing the combo would run doConfigNameChange, which calls this method again. The
            // former value is put back instead of false, because a caller may already have raised
            // the flag.
            const bool was = configNoUpdate;
            configNoUpdate = true;
            set("t_savedConfig", Value(clean), -1, false, false);
            configNoUpdate = was;
        }
    }
    return clean.empty() ? cfgid() : clean;
}

// Saves under the name getConfigName answers. When that is the configuration in use, this is a
// plain save; when it differs, the window first switches to the other configuration and then saves
// into it. force lets a save pass the lock, as onLockUnlockSavedConfig needs when it has just set
// one.
void GtkViewModel::onSaveConfig(bool force)
{
    const Project* prj = currentProject();
    if (!prj)
        return;
    if (jobRunning) {
        doStatus(_("Printing busy"));
        return;
    }
    const std::string name = getConfigName();
    // A locked configuration is never written over; saving under a new name
    // makes an unlocked copy and leaves the locked one as it is.
    if (name == cfgid() && configLocked() && !force) {
        doStatus(_("The configuration is locked: nothing was saved."));
        return;
    }
    onSaveEdits(); // the Viewer page in view, when it holds a file
    if (name != cfgid()) {
        // The window's values, edited or not, go into the new configuration:
        // the switch copies the saved files, then the values come back.
        const bool isNew = prj->srcPath(name).empty();
        // Taken before the switch, because updateProjectSettings reads the other configuration
        // into the window. For a name that already exists no snapshot is taken, so the window
        // shows what that configuration holds.
        IniFile snapshot;
        if (isNew)
            snapshot = createConfig();
        // Copied because the switch may change the project prj points to while it still needs
        // these two strings.
        const std::string prjid = prj->prjid, guid = prj->guid;
        configNoUpdate = true;
        updateProjectSettings(prjid, guid, false, name, false, true);
        if (isNew) {
            // Puts the window's values back over the freshly read copy. They include the lock
            // field of the configuration that was left, so the field is emptied right after;
            // otherwise the copy would be locked too.
            loadConfig(snapshot);
            set("t_invisiblePassword", Value(""), -1, true, false);
        }
        configNoUpdate = false;
        updateSavedConfigList();
        updateDialogTitle();
        set("c_layoutAnalysis", Value(false), -1, true, false);
        // Reached with a lock only when the name belonged to an existing configuration that is
        // itself locked. The window then shows it, the lock icon is updated, and nothing is
        // written.
        if (configLocked() && !force) {
            onPasswordChanged();
            return;
        }
    }
    saveCurrentConfig(force);
}

// Notes the project, the configuration and a few switches in the per-user settings, then saves the
// configuration itself. The result is that of saveConfig alone, and settleUnsavedChanges relies on
// it to decide whether the window may go on.
bool GtkViewModel::saveCurrentConfig(bool force)
{
    if (userconfig && currentProject()) {
        userconfig->set("init", "project", currentProject()->prjid);
        userconfig->set("init", "nointernet", boolText(get("c_noInternet").isSet()));
        userconfig->set("init", "quickrun", boolText(get("c_quickRun").isSet()));
        userconfig->set("init", "updatepdf", boolText(get("c_updatePDF").isSet()));
        userconfig->set("init", "bkview", boolText(get("c_bkView").isSet()));
        userconfig->set("init", "englinks", boolText(get("c_useEngLinks").isSet()));
        // With no configuration name set, the one noted earlier stays in the per-user settings.
        if (!cfgid().empty())
            userconfig->set("init", "config", cfgid());
    }
    noInt = get("c_noInternet").isSet();
    const bool saved = saveConfig(force);
    // Runs whether or not the save worked, so that the lock icon and the buttons match the
    // configuration afterwards.
    onPasswordChanged();
    return saved;
}

// Asks for a new name and hands it to onSaveConfig by way of the combo: the name put there differs
// from the one in use, which makes onSaveConfig create the copy.
void GtkViewModel::onSaveAsNewConfig()
{
    if (!currentProject() || jobRunning)
        return;
    GObject* dlg = object("dlg_configName");
    if (!dlg)
        return;
    set("t_configName", Value(""), -1, false, false);
    // Called by hand for the emptied field, so that the message and the OK button fit the empty
    // name before the first key is pressed.
    onConfigKeyPressed();
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    // Hidden and not destroyed, because the dialog is looked up by its id and shown again next
    // time.
    gtk_widget_hide(GTK_WIDGET(dlg));
    if (r != GTK_RESPONSE_OK)
        return;
    const std::string name = get("t_configName", Value("")).text();
    // The name is checked again: OK may have come some other way than
    // through a name the dialog accepted.
    const Project* prj = currentProject();
    // A name counts as taken when the project has a settings folder for it.
    const auto c = window::checkNewName(name, [&](const std::string& n) { return !prj->srcPath(n).empty(); });
    if (c != window::NameCheck::Ok) {
        doStatus(window::nameCheckMessage(c, true).empty() ? _("The configuration needs a name.")
                                                           : _(window::nameCheckMessage(c, true)));
        return;
    }
    // Without the flag, doConfigNameChange would handle the new name as a choice made in the
    // combo.
    configNoUpdate = true;
    set("t_savedConfig", Value(name), -1, false, false);
    configNoUpdate = false;
    changed(true);
    onSaveConfig();
}

void GtkViewModel::onConfigKeyPressed()
{
    // Off first and on again only for a name that passes, so no outcome of the check can leave OK
    // enabled by mistake.
    setSensitive(*this, "btn_cfg_ok", false);
    const std::string name = get("t_configName", Value("")).text();
    const Project* prj = currentProject();
    // With no project open there is nothing to collide with, so only the form of the name is
    // checked.
    const auto c = window::checkNewName(name, [&](const std::string& n) { return prj && !prj->srcPath(n).empty(); });
    set("l_configNameMsg", Value(_(window::nameCheckMessage(c, true))), -1, false, false);
    if (c == window::NameCheck::Ok)
        setSensitive(*this, "btn_cfg_ok", true);
}

// Runs when the text of the configuration combo changes, on a choice as well as on typing. Only
// the name of another existing configuration causes a switch; a name that does not exist yet just
// stays in the combo until it is saved.
void GtkViewModel::doConfigNameChange()
{
    if (!initialised)
        return;
    // Before the early returns, so that the buttons are also right when the change came from the
    // code itself.
    refreshConfigButtons();
    if (configNoUpdate || get("t_savedConfig", Value("")).text().empty())
        return;
    const Project* prj = currentProject();
    if (!prj)
        return;
    const std::string name = getConfigName();
    if (name != cfgid() && !prj->srcPath(name).empty()) {
        if (jobRunning) {
            doStatus(_("Printing busy"));
            return;
        }
        // Asked before anything is read, since the switch replaces the values in the window. False
        // means the user cancelled or a save failed, and then the old configuration stays loaded.
        if (!settleUnsavedChanges(name)) {
            // The combo shows the configuration the window still holds.
            configNoUpdate = true;
            set("t_savedConfig", Value(cfgid()), -1, false, false);
            configNoUpdate = false;
            refreshConfigButtons();
            return;
        }
        // The lock field is emptied only when another configuration is
        // read (which brings its own lock): a name merely typed into the
        // combo never unlocks the configuration shown.
        const std::string prjid = prj->prjid, guid = prj->guid;
        // Covers both the emptied lock field and the load, so that updates of the combo during the
        // switch do not start a second one.
        configNoUpdate = true;
        set("t_invisiblePassword", Value(""), -1, true, false);
        updateProjectSettings(prjid, guid, false, name, false, true);
        configNoUpdate = false;
        updateDialogTitle();
        checkFontsMissing();
        onPasswordChanged();
        changed(false); // what was just read is what is saved
    }
    set("c_layoutAnalysis", Value(false), -1, true, false);
}

// Edits live in several places: the window's own flag, the picture list, each diglot view, the
// Viewer pages and the adjustment list. A new kind of edit has to be added here, or
// settleUnsavedChanges lets it go without asking.
bool GtkViewModel::hasUnsavedChanges() const
{
    if (isChanged)
        return true;
    if (picListView && picListView->edited())
        return true;
    for (const auto& [code, v] : diglotViews)
        if (v && v->isChanged)
            return true;
    return !editedViewerPages().empty() || editedAdjList();
}

// The path of the adjustment list with edits, or nothing when there are no edits, the list has no
// file, or its file could not be read. An unreadable list thus never counts as something to save.
std::optional<fs::path> GtkViewModel::editedAdjList() const
{
    if (!adjView || !adjView->edits)
        return std::nullopt;
    const AdjList* l = adjView->current();
    if (!l || !l->adjfile || l->unreadable)
        return std::nullopt;
    return *l->adjfile;
}

bool GtkViewModel::saveAdjlists(bool force)
{
    const bool ok = ViewModel::saveAdjlists(force);
    if (adjView)
        adjView->edits = false;
    return ok;
}

// Asks what to do with unsaved changes before the window closes (no next) or opens the
// configuration next. True means the caller may go on, because there was nothing to save, the save
// worked, or the user gave the changes up. False means it must stop and leave the window as it is.
bool GtkViewModel::settleUnsavedChanges(const std::optional<std::string>& next)
{
    // A number typed and not committed yet (the focus still in its field,
    // the window closed or another configuration chosen without a click
    // that takes the focus) is a change like any other.
    if (mw)
        if (GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(mw)); f && GTK_IS_SPIN_BUTTON(f))
            commitSpinButton(GTK_SPIN_BUTTON(f));
    // A locked configuration keeps what its file holds: nothing to save but
    // the files edited on the Viewer pages.
    const std::vector<int> pages = editedViewerPages();
    // The page list was taken after the spin button was committed and is used for the rest of the
    // method, so the dialog names the same pages that are saved below.
    if (!hasUnsavedChanges() || (configLocked() && pages.empty()) || !currentProject())
        return true;
    const std::string current = cfgid().empty() ? std::string("Default") : cfgid();
    std::string lost =
        next ? inkstave::replaceAll(_("Changes that are not saved are lost when '{}' is opened."), "{}", *next)
             : _("Changes that are not saved are lost when the window closes.");
    // Viewer edits go into files of their own, so the dialog names each file in addition to the
    // configuration.
    const auto adjusted = editedAdjList();
    if (!pages.empty() || adjusted) {
        lost += "\n\n" + _("Edited on the Viewer pages:");
        for (int pg : pages)
            lost += "\n" + viewerPageTarget(pg);
        if (adjusted)
            lost += "\n" + adjusted->string();
    }
    // The text goes in as an argument of "%s", so a percent sign in a configuration's name is not
    // taken for a format code.
    GtkWidget* dlg = gtk_message_dialog_new(
        questionParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        inkstave::replaceAll(_("Save the changes to the configuration '{}'?"), "{}", current).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", lost.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), _("Do_n't save").c_str(), GTK_RESPONSE_NO, _("_Cancel").c_str(),
                           GTK_RESPONSE_CANCEL, _("_Save").c_str(), GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_YES);
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    if (r == GTK_RESPONSE_YES) {
        // The pages go first. They are the files a locked configuration can still have edits in,
        // and if one cannot be written the configuration is not saved either.
        for (int pg : pages)
            onSaveEdits("tb_" + window::viewerPages()[static_cast<std::size_t>(pg)]);
        // A save that failed (its error shown) keeps the window where it is.
        if (!editedViewerPages().empty())
            return false;
        // Under a lock the job is done once the pages are written; otherwise the answer depends on
        // the save of the configuration.
        return configLocked() || saveCurrentConfig(false);
    }
    if (r == GTK_RESPONSE_NO) {
        QS_LOG(clog(), logging::INFO) << "Changes to " << current << " dropped "
                                      << (next ? "on opening " + *next : std::string("on closing"));
        return true;
    }
    // Cancel and closing the dialog both end here and keep everything as it was.
    return false;
}

// Refills the configuration combo from the folders on disk and selects the configuration in use.
// It ends with configNoUpdate at false whatever it was before, so a caller that needs the flag
// must raise it again afterwards.
void GtkViewModel::updateSavedConfigList()
{
    auto* cb = GTK_COMBO_BOX_TEXT(object("ecb_savedConfig"));
    const Project* prj = currentProject();
    if (!cb || !prj)
        return;
    // Emptying and filling the combo changes its text, which must not be taken for the user
    // choosing a configuration.
    configNoUpdate = true;
    std::vector<std::string> names = configNames(*prj);
    // The configuration in use is listed before its first save writes its
    // file (the first configuration of a project just imported).
    if (!cfgid().empty() && std::find(names.begin(), names.end(), cfgid()) == names.end()) {
        names.push_back(cfgid());
        std::sort(names.begin(), names.end());
    }
    gtk_combo_box_text_remove_all(cb);
    for (const auto& n : names)
        gtk_combo_box_text_append_text(cb, n.c_str());
    if (names.empty()) {
        set("t_savedConfig", Value(""), -1, false, false);
        set("t_configNotes", Value(""), -1, false, false);
    } else {
        // A non-empty cfgid is in the list by now, so "Default" is shown only when no
        // configuration is set.
        const std::string show =
            std::find(names.begin(), names.end(), cfgid()) != names.end() ? cfgid() : std::string("Default");
        set("t_savedConfig", Value(show), -1, false, false);
    }
    configNoUpdate = false;
    refreshConfigButtons();
}

// Deletes the configuration named in the combo, or resets it when that is "Default", which always
// has to exist. Both ways end with "Default" read into the window and the list filled again.
void GtkViewModel::onDeleteConfig()
{
    const Project* prj = currentProject();
    if (!prj || jobRunning)
        return;
    const std::string name = get("t_savedConfig", Value("")).text();
    // Copied, because setProject and updateProjectSettings below may change the project prj points
    // to.
    const std::string prjid = prj->prjid, guid = prj->guid;
    if (name == "Default" || name.empty()) {
        // The interface level belongs to the user and not to the configuration's settings, so it
        // is carried over the reset.
        const int level = uilevel;
        resetToInitValues(false);
        uilevel = level;
        std::string addition;
        const fs::path folder = prj->srcPath("Default");
        std::error_code ec;
        if (!folder.empty()) {
            // The whole folder goes, including any files beside the settings, and is made again
            // empty so that writeConfig has a place to write to. A failure to erase does not stop
            // the reset; it is added to the message at the end.
            fs::remove_all(folder, ec);
            if (ec)
                addition =
                    "\n" + _("But the 'Default' folder could not be erased completely:") + "\n" + folder.string();
            fs::create_directories(folder, ec);
        }
        setCfgid("Default");
        writeConfig("Default", true);
        triggervcs = true;
        configNoUpdate = true;
        // Reads the newly written settings back, so that the window and the file agree.
        updateProjectSettings(prjid, guid, false, "Default", false, true);
        configNoUpdate = false;
        updateSavedConfigList();
        doStatus(_("The 'Default' config settings have been reset.") + addition);
        return;
    }
    const fs::path folder = prj->srcPath(name);
    // A locked configuration is not deleted (its lock guards it as it
    // guards its files against saves).
    if ((name == cfgid() && configLocked()) || (!folder.empty() && window::configFolderLocked(folder))) {
        doStatus(_("The configuration is locked: it was not deleted."));
        return;
    }
    if (GObject* dlg = object("dlg_confirmDelete")) {
        const int r = ui::runDialog(GTK_DIALOG(dlg));
        gtk_widget_hide(GTK_WIDGET(dlg));
        if (r != GTK_RESPONSE_YES)
            return;
    }
    std::error_code ec;
    // Only a folder with a "quireset.cfg" is removed as a tree. An empty path or a folder of some
    // other kind stops here, before remove_all can touch it.
    if (folder.empty() || !fs::exists(folder / "quireset.cfg", ec)) {
        doStatus(_("Internal error occurred, trying to delete a directory tree") + "Folder: " + folder.string());
        return;
    }
    std::string msg = inkstave::replaceAll(_("Deleted config: {}"), "{}", name);
    fs::remove_all(folder, ec);
    if (ec)
        msg = _("Cannot delete folder from disk!") + "Folder: " + folder.string();
    fs::path printdir;
    // printPath can throw. The settings are already gone by then, so the failure is only logged,
    // and the empty path skips the removal of the print folder.
    try {
        printdir = prj->printPath(name);
    } catch (const std::exception& e) {
        QS_LOG(clog(), logging::WARNING) << "No print folder for " << name << ": " << e.what();
    }
    if (!printdir.empty()) {
        fs::remove_all(printdir, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            msg = _("Cannot delete folder from disk!") + "Folder: " + printdir.string();
    }
    // The project is read again, so that the deleted configuration leaves
    // its list of configurations.
    if (prjTree)
        if (auto p = prjTree->getProject(guid, prjid)) {
            setProject(*p);
            // The name just deleted must not remain as the one in use while "Default" is loaded.
            setCfgid(std::nullopt);
        }
    configNoUpdate = true;
    set("t_savedConfig", Value("Default"), -1, false, false);
    updateProjectSettings(prjid, guid, false, "Default", false, true);
    configNoUpdate = false;
    updateDialogTitle();
    triggervcs = true;
    updateSavedConfigList();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    doStatus(msg);
}

// Locks an unlocked configuration with the digest of a password, or unlocks a locked one when the
// password opens it. The stored digest, empty or not, decides which of the two takes place.
void GtkViewModel::onLockUnlockSavedConfig()
{
    if (jobRunning)
        return;
    if (cfgid().empty() || cfgid() == "Default") {
        setSensitive(*this, "btn_lockunlock", false);
        return;
    }
    GObject* dlg = object("dlg_password");
    if (!dlg)
        return;
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    // Stays without a value when the dialog is closed by anything but its two buttons, and then
    // the lock is left alone.
    std::optional<std::string> pwd;
    if (r == GTK_RESPONSE_OK)
        pwd = get("t_password", Value("")).text();
    else if (r == GTK_RESPONSE_CANCEL)
        pwd = "";
    if (pwd) {
        const std::string stored = get("t_invisiblePassword", Value("")).text();
        if (stored.empty()) {
            set("t_invisiblePassword", Value(window::lockDigest(*pwd)), -1, true, false);
            // The lock is already set at this point, so without force onSaveConfig would refuse
            // and the lock would never reach the file.
            onSaveConfig(true);
        } else if (window::lockOpens(stored, *pwd))
            set("t_invisiblePassword", Value(""), -1, true, false);
    }
    set("t_password", Value(""), -1, false, false);
    gtk_widget_hide(GTK_WIDGET(dlg));
    // Needed on each way out of the dialog, as the lock may have been set, lifted or left as it
    // was.
    onPasswordChanged();
}

// Shows the lock state in the icon and the buttons. Both come from configLocked(), so call this
// after the lock field was changed or another configuration was read.
void GtkViewModel::onPasswordChanged()
{
    const bool locked = configLocked();
    if (GObject* img = object("img_lockunlock"))
        gtk_image_set_from_icon_name(GTK_IMAGE(img), locked ? "changes-prevent-symbolic" : "changes-allow-symbolic",
                                     GTK_ICON_SIZE_LARGE_TOOLBAR);
    refreshConfigButtons();
}

// Copies the configuration in use into target under the same name. "noReplace" copies only where
// the name is free, "merge" goes into an existing one, and any other mode overwrites. The answer
// is false for a refusal and for a failed copy, but only a refusal fills why.
bool GtkViewModel::copyConfigTo(const Project& target, const std::string& mode, std::string* why)
{
    const std::string cfg = cfgid().empty() ? std::string("Default") : cfgid();
    const fs::path dest = target.srcPath(cfg);
    std::error_code ec;
    const bool exists = !dest.empty() && fs::exists(dest, ec);
    bool copied = false;
    // "noReplace" skips this test because it leaves an existing configuration alone anyway, and
    // its own reason is given below.
    if (exists && mode != "noReplace" && window::configFolderLocked(dest)) {
        if (why)
            *why = target.prjid + ": " + _("the configuration there is locked");
    } else if (mode == "noReplace") {
        if (!exists)
            copied = applyConfig(cfg, cfg, std::nullopt, false, &target);
        else if (why)
            *why = target.prjid + ": " + _("the configuration exists there");
    } else
        copied = applyConfig(cfg, cfg, mode == "merge" ? 1 : 0, false, &target);
    window::writeUniqueId(target.path);
    return copied;
}

// Lets the user pick other projects in a grid of buttons and copies the configuration in use to
// each of them through copyConfigTo, with one mode for all.
void GtkViewModel::onChooseTargetProjectsClicked()
{
    const Project* prj = currentProject();
    GtkWidget* dlg = widget("dlg_multiProjSelector");
    GtkWidget* grid = widget("mps_grid");
    if (!prj || !prjTree || jobRunning || !dlg || !grid)
        return;
    const auto all = prjTree->projectList();
    // The dialog is reused, so the buttons of its last showing are removed first. The returned
    // list belongs to the caller, its widgets to the grid: each is destroyed, then the list alone
    // is freed.
    GList* old = gtk_container_get_children(GTK_CONTAINER(grid));
    for (GList* k = old; k; k = k->next)
        gtk_widget_destroy(GTK_WIDGET(k->data));
    g_list_free(old);
    // The "Import..." row of the project list counts among the rows.
    const int cols = window::copyGridColumns(static_cast<int>(all.size()) + 1);
    // Pairs each button with its project for the loop after the dialog. The buttons are still
    // alive then, because the dialog is hidden and not destroyed.
    std::vector<std::pair<GtkWidget*, ProjectDir>> toggles;
    for (std::size_t i = 0; i < all.size(); ++i) {
        GtkWidget* w;
        // The project in the window is shown as a label in its place, not as a button, so it
        // cannot be chosen as its own target.
        if (all[i].guid == prj->guid) {
            w = gtk_label_new(nullptr);
            // The escaping form is needed because a project id with "&" or "<" would break the
            // markup.
            gchar* m = g_markup_printf_escaped("<span background=\"black\" foreground=\"white\"><b>  %s </b></span>",
                                               all[i].prjid.c_str());
            gtk_label_set_markup(GTK_LABEL(w), m);
            g_free(m);
        } else {
            w = gtk_toggle_button_new_with_label(all[i].prjid.c_str());
            toggles.emplace_back(w, all[i]);
        }
        // Fills row by row: with 3 columns, entry 7 goes to column 7 % 3 = 1 and row 7 / 3 = 2,
        // both counted from 0.
        gtk_grid_attach(GTK_GRID(grid), w, static_cast<int>(i) % cols, static_cast<int>(i) / cols, 1, 1);
    }
    // Shown whatever the interface level hides in the main window.
    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dlg)));
    const std::string mode = get("r_copyConfig", Value("noReplace")).text();
    if (GObject* rb = object("r_copyConfig_" + mode); rb && GTK_IS_TOGGLE_BUTTON(rb))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rb), TRUE);
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    if (r != GTK_RESPONSE_OK)
        return;
    // Stands unless one of the other two buttons is active, so the mode that replaces nothing is
    // the fallback.
    std::string chosen = "noReplace";
    for (const char* m : {"merge", "overwrite"})
        if (GObject* rb = object(std::string("r_copyConfig_") + m);
            rb && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(rb)))
            chosen = m;
    ViewModel::set("r_copyConfig", Value(chosen), -1, true, false);
    std::vector<std::string> refused;
    for (auto& [w, pd] : toggles) {
        if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
            continue;
        std::string why;
        // Inside the loop, so that a file error in one project is shown and the remaining projects
        // still get their copy.
        try {
            if (!copyConfigTo(Project(pd), chosen, &why) && !why.empty())
                refused.push_back(why);
        } catch (const fs::filesystem_error& e) {
            doError(_("File not found"), e.what());
        }
    }
    if (!refused.empty())
        doStatus(_("Not copied: ") + inkstave::join(refused, "; "));
}

// ---- Reset and the print folders ---------------------------------------------------

void GtkViewModel::onResetCurrentConfigClicked()
{
    const Project* prj = currentProject();
    if (!prj)
        return;
    if (jobRunning) {
        doStatus(_("Printing busy"));
        return;
    }
    // A locked configuration keeps its settings: the reset would change
    // what the lock protects, and nothing of it could be saved.
    if (configLocked()) {
        doStatus(_("The configuration is locked: its settings were not reset."));
        return;
    }
    const std::string name = cfgid().empty() ? std::string("Default") : cfgid();
    if (!msgQuestion(_("Reset the current configuration?"),
                     inkstave::replaceAll(_("Every setting of the configuration '{}' goes back to its default value. "
                                            "The books chosen, the notes, the interface level and the window's "
                                            "preferences stay. Nothing is saved until you save the configuration."),
                                          "{}", name)))
        return;
    // What the reset keeps is taken before and put back after it, quietly.
    std::vector<std::pair<std::string, Value>> kept;
    // resetKeeps answers true for these ids too, so they are taken out here: only values that have
    // to be carried over the reset by hand are collected.
    const auto& untouched = nonResetControls();
    for (const auto& [id, v] : initValues())
        if (window::resetKeeps(id) && !id.starts_with("+") &&
            std::find(untouched.begin(), untouched.end(), id) == untouched.end())
            kept.emplace_back(id, get(id, Value()));
    // From here the old values are gone; whatever is to survive must already be in kept.
    resetToInitValues(false);
    // Handlers that test this flag, such as ontgtProjectChanged, then do not take the restored
    // values for choices of the user.
    loadingConfig = true;
    for (const auto& [id, v] : kept)
        if (!v.absent())
            set(id, v, -1, true, false);
    loadingConfig = false;
    // The regular font goes back to the project's own, as when the
    // configuration was first made.
    if (get("bl_fontR", Value("")).text().empty())
        set("bl_fontR", Value(FontRef(defaultFontFamily(), std::string()).asConfig()), -1, true, true);
    // These calls bring the displays up to date with the new values, since the kept ones were set
    // without the usual reactions.
    onFontChanged();
    setPrintBtnStatus(2, "");
    reapplyOptionRules();
    refreshDiffPdfLabel();
    checkFontsMissing();
    onPasswordChanged();
    updateDialogTitle();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    // After all the refreshing, so that the configuration counts as unsaved and closing the window
    // asks about it.
    changed(true);
    doStatus(inkstave::replaceAll(_("The settings of '{}' are back to their defaults (not saved yet)."), "{}", name));
}

void GtkViewModel::onDeleteTempFolders()
{
    const Project* prj = currentProject();
    if (!prj)
        return;
    // A running job works in its print folder.
    if (jobRunning) {
        doStatus(_("Printing busy"));
        return;
    }
    // Scanned again on a copy, so that configurations added to or removed from the disk since the
    // project was read are taken into account.
    Project fresh = *prj;
    fresh.configs.clear();
    fresh.findConfigs(fresh.path);
    std::vector<window::PrintFolder> folders;
    for (const auto& [n, c] : fresh.configs) {
        // Per configuration, so that one without a usable print folder is logged and left out
        // while the others are still cleaned up.
        try {
            // The settings folder goes along so that removePrintFolders can recognise a print
            // folder that is really some configuration's settings.
            folders.push_back({n, fresh.printPath(n), c.path});
        } catch (const std::exception& e) {
            QS_LOG(clog(), logging::WARNING) << "No print folder for " << n << ": " << e.what();
        }
    }
    const auto left = window::removePrintFolders(folders);
    if (!left.empty())
        doError(_("Warning: Could not completely delete\nsome temporary folder(s):"), inkstave::join(left, "\n"));
    else
        doStatus(_("The temporary folders have been deleted."));
}

// ---- The configuration lists of the import page --------------------------------------

int GtkViewModel::_fillConfigList(const std::string& prjWidget, const std::string& combo)
{
    // Fills combo with the configurations of the project chosen in prjWidget and answers how many
    // there are. On 0 the combo was not touched, and the callers then leave its selection alone
    // too.
    auto* cb = object(combo);
    if (!cb || !GTK_IS_COMBO_BOX_TEXT(cb) || !prjTree)
        return 0;
    const auto [id, guid] = chosenProject(widget(prjWidget));
    if (id.empty() && guid.empty())
        return 0;
    // By the guid the row carries, else by the id.
    std::optional<Project> prj = guid.empty() ? prjTree->findProject(id) : prjTree->getProject(guid, id);
    if (!prj)
        return 0;
    const std::vector<std::string> names = configNames(*prj);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
    // The name serves as both row id and text, so a row can be found by the name itself.
    for (const auto& n : names)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), n.c_str(), n.c_str());
    return static_cast<int>(names.size());
}

// A refill chooses "Default" as a load does; it is no choice of the user's,
// so the import's source and target stay as they were.
void GtkViewModel::updateimpProjectConfigList()
{
    // Kept and put back, because the import dialog may already be in the middle of its own
    // filling.
    const bool was = fillingImportDialog;
    fillingImportDialog = true;
    // configNames always lists "Default", so after a fill the value set here matches a row.
    if (_fillConfigList("fcb_impProject", "ecb_impConfig") > 0)
        set("ecb_impConfig", Value("Default"), -1, true, false);
    fillingImportDialog = was;
}

void GtkViewModel::updatetgtProjectConfigList()
{
    const bool was = fillingImportDialog;
    fillingImportDialog = true;
    // The target list follows the same pattern: the flag is up for the refill and the selection,
    // and the choice of "Default" is made only when the list was really filled.
    if (_fillConfigList("ecb_targetProject", "ecb_targetConfig") > 0)
        set("ecb_targetConfig", Value("Default"), -1, true, false);
    fillingImportDialog = was;
}

void GtkViewModel::updateAllConfigLists()
{
    updateSavedConfigList();
    updateimpProjectConfigList();
    updatetgtProjectConfigList();
}

void GtkViewModel::fillTargetProjectList()
{
    auto* cb = object("ecb_targetProject");
    if (!cb || !GTK_IS_COMBO_BOX_TEXT(cb) || !prjTree)
        return;
    // Read before the rows are removed, as the selection goes with them.
    const auto [chosen, chosenGuid] = chosenProject(GTK_WIDGET(cb));
    const bool was = loadingConfig;
    // Makes ontgtProjectChanged return at once, so the refill does not switch the import target to
    // a project configuration.
    loadingConfig = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
    const auto rows = window::projectRows(prjTree->projectList(), [](const ProjectDir&) { return 0; }).rows;
    // The guid becomes the row id and the project id the text, which chosenProject reads back as
    // columns 1 and 0.
    for (const auto& r : rows)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), r.guid.c_str(), r.prjid.c_str());
    // Selected by guid, so the choice holds even if the rows now come in another order; a project
    // that is no longer listed leaves no row active.
    if (!chosenGuid.empty())
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(cb), chosenGuid.c_str());
    loadingConfig = was;
}

std::pair<std::string, std::string> GtkViewModel::chosenProjectOf(const std::string& combo)
{
    return chosenProject(widget(combo));
}

void GtkViewModel::onimpProjectChanged()
{
    // The project list being refilled (its rows go and come back) is no
    // choice of the user's.
    if (loadingConfig || projectNoUpdate || chosenProject(widget("fcb_impProject")).second.empty())
        return;
    set("r_impSource", Value("config"), -1, true, true);
    updateimpProjectConfigList();
    setImportButtonOKsensitivity(nullptr);
}

void GtkViewModel::ontgtProjectChanged()
{
    // Either flag means that code, not the user, moved the combo.
    if (loadingConfig || fillingImportDialog)
        return;
    set("r_impTarget", Value("prjcfg"), -1, true, true);
    updatetgtProjectConfigList();
    setImportButtonOKsensitivity(nullptr);
}

// ---- Loading ------------------------------------------------------------------------------

void GtkViewModel::loadConfig(const IniFile& config, const ConfigLoadOptions& opts)
{
    // Comes first, because the displays below are built from the values it loads.
    ViewModel::loadConfig(config, opts);
    // The window's own displays follow a configuration read into it (not an
    // overlay over it, nor values read for another store).
    if (builder && opts.clearvars && !opts.setv && !opts.dummyload) {
        refreshDiffPdfLabel();
        refreshFileLabels();
    }
}

void GtkViewModel::refreshDiffPdfLabel()
{
    const auto label = window::diffPdfLabel(get("btn_selectDiffPDF", Value("")).text());
    set("lb_diffPDF", Value(label.chosen ? label.text : _(window::kPreviousPdf)), -1, true, false);
    GtkWidget* btn = widget("btn_selectDiffPDF");
    if (auto it = rowLabels_.find(btn); btn && it != rowLabels_.end() && GTK_IS_LABEL(it->second)) {
        // The list replaces all attributes of the label, so an empty one is what takes the bold
        // away when no PDF is chosen.
        PangoAttrList* attrs = pango_attr_list_new();
        if (label.chosen)
            pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(it->second), attrs);
        // The label keeps its own reference, so the one from the creation is given back here.
        pango_attr_list_unref(attrs);
    }
}

} // namespace qs

// ---- Settings import from the Import page --------------------------------------------------

#include "core/viewarchive.h"
#include "services/files/archive.h"
#include "services/files/pdfconfig.h"

namespace qs {

namespace {

// Whether the configuration file of a folder carries a lock.
bool cfgFileLocked(const fs::path& cfgdir)
{
    std::error_code ec;
    const fs::path f = cfgdir / "quireset.cfg";
    if (cfgdir.empty() || !fs::exists(f, ec))
        return false;
    IniFile ini;
    try {
        ini.readFile(f);
    } catch (const std::exception&) {
        return false;
    }
    // The lock is the "pwd" entry of the "config" section; being there and not empty is all that
    // is tested. It is read from the file because this configuration is not the one in the window.
    return !ini.get("config", "pwd", "").empty();
}

} // namespace

// Brings settings from a PDF, a settings zip or another configuration into a target configuration,
// or unpacks them into a folder. It checks the choices, opens the source as an archive, then takes
// one of the two ways. True means that something was imported or exported; false leaves the
// dialog's work undone.
bool GtkViewModel::importSettings()
{
    const std::string source = get("r_impSource", Value("config")).text();
    const std::string target = get("r_impTarget", Value("prjcfg")).text();
    const std::string sourceFile = pathSetting("impSourcePDF").value_or("");
    const std::string folder = pathSetting("impTargetFolder").value_or("");
    auto [impId, impGuid] = chosenProject(widget("fcb_impProject"));
    std::string impCfg(inkstave::trim(get("ecb_impConfig", Value("")).text()));
    auto [tgtId, tgtGuid] = chosenProject(widget("ecb_targetProject"));
    // A name typed for a new configuration is made a configuration's name.
    std::string tgtCfg(inkstave::trim(window::cleanConfigName(get("ecb_targetConfig", Value("")).text())));
    // An empty target means the configuration in the window.
    if (tgtId.empty() && tgtGuid.empty() && currentProject()) {
        tgtId = currentProject()->prjid;
        tgtGuid = currentProject()->guid;
    }
    if (tgtCfg.empty())
        tgtCfg = cfgid().empty() ? "Default" : cfgid();
    if (impCfg.empty())
        impCfg = "Default";

    static const char* const kCategories[] = {"c_impEverything",  "c_impPictures", "c_impLayout",
                                              "c_impFontsScript", "c_impStyles",   "c_impOther"};
    const bool toFolder = target == "folder";
    // An export to a folder does not use the categories, so it counts as having one chosen.
    bool anyCategory = toFolder;
    for (const char* c : kCategories)
        anyCategory = anyCategory || get(c).isSet();
    // Projects are compared by guid when the source has one, else by id. The same project with
    // another configuration name is a valid pair.
    const bool sameAsTarget = (impGuid.empty() ? impId == tgtId : impGuid == tgtGuid) && impCfg == tgtCfg;
    const char* blocked = nullptr;
    // The first condition that fails gives the message, so a missing source is named before
    // anything about the target or the categories.
    if (source == "pdf" && sourceFile.empty())
        blocked = "Choose a PDF or settings zip to import from.";
    else if (source != "pdf" && (impId.empty() && impGuid.empty()))
        blocked = "Choose a project to import from.";
    else if (source != "pdf" && !toFolder && sameAsTarget)
        blocked = "The source and the target are the same configuration.";
    else if (toFolder && folder.empty())
        blocked = "Undefined target folder. Could not export settings!";
    else if (!anyCategory)
        blocked = "Choose what to import.";
    if (blocked) {
        doStatus(_(blocked));
        return false;
    }

    // The source as an archive, and where the configuration lies in it.
    std::unique_ptr<Archive> zip;
    // Stays empty for a project, whose settings lie at the top of its folder; inside an archive
    // the settings may lie deeper.
    std::string prefix;
    try {
        if (source == "pdf") {
            if (auto src = openSettingsSource(sourceFile)) {
                zip = std::move(src->archive);
                prefix = src->prefix;
            }
        } else {
            // A project not found or a configuration without a folder leaves zip empty, which ends
            // in the same message as an unreadable source.
            auto prj = impGuid.empty() ? prjTree->findProject(impId) : prjTree->getProject(impGuid, impId);
            const fs::path dir = prj ? prj->srcPath(impCfg) : fs::path();
            if (!dir.empty())
                zip = std::make_unique<UnzipDir>(dir);
        }
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("window"), logging::WARNING) << "Settings source not read: " << e.what();
        zip.reset();
    }
    if (!zip) {
        doStatus(_("Cannot find any settings to import from the selected file."));
        return false;
    }

    const std::string sourceName = source == "pdf" ? fs::path(sourceFile).filename().string() : zip->describe();
    std::vector<std::string> notes;
    if (toFolder) {
        try {
            // An empty answer means that nothing was unpacked, so it is reported as a source
            // without settings.
            if (unpackSettings(*zip, prefix, folder, &notes).empty()) {
                doStatus(_("Cannot find any settings to import from the selected file."));
                return false;
            }
        } catch (const std::exception& e) {
            doStatus(e.what());
            return false;
        }
        doStatus(inkstave::replaceAll(_("Exported Settings to: {}"), "{}", folder));
        showArrivalNotes(sourceName, notes);
        return true;
    }

    auto tprj = tgtGuid.empty() ? prjTree->findProject(tgtId) : prjTree->getProject(tgtGuid, tgtId);
    if (!tprj) {
        doStatus(_("Choose a project to import into."));
        return false;
    }
    // An unset configuration name counts as "Default" here as well, so that an import into it is
    // recognised as one into the window.
    const bool isCurrent = currentProject() && currentProject()->guid == tprj->guid &&
                           (cfgid().empty() ? std::string("Default") : cfgid()) == tgtCfg;
    // The window's lock field may differ from the file until the next save, so the configuration
    // in use is judged by the window and any other by its file.
    if (isCurrent ? configLocked() : cfgFileLocked(tprj->srcPath(tgtCfg))) {
        doStatus(_("The target configuration is locked: nothing was imported."));
        return false;
    }
    if (!importConfig(*zip, prefix, *tprj, tgtCfg, &notes))
        return false;
    // The import may have created the target configuration, which then has to appear in the lists.
    if (currentProject() && currentProject()->guid == tprj->guid)
        updateAllConfigLists();
    // Opens the target in the window when it was not the one shown, before the pictures and the
    // Viewer are refreshed below.
    if (!isCurrent)
        setPrjConfig(tprj->prjid, tprj->guid, tgtCfg);
    if (get("c_impPictures").isSet() || get("c_impEverything").isSet())
        updatePicList();
    onRefreshViewerTextClicked();
    // The whole "{}::{}" is replaced in one go by, say, "ABC::Draft", so a translation has to keep
    // that piece together.
    doStatus(inkstave::replaceAll(_("Imported Settings into: {}::{}"), "{}::{}", tprj->prjid + "::" + tgtCfg));
    showArrivalNotes(sourceName, notes);
    return true;
}

} // namespace qs
