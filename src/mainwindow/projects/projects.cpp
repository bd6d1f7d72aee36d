// The project side of the window: the project list with its recently used
// projects, the choice at start-up, the switch from one project to another
// with the window's refresh, the projects folder, and the import of bundles
// (and of the sample) as new projects.
#include "mainwindow/frame/gtkview.h"

#include "core/projectsettings.h"
#include "core/vaultry.h"
#include "inkstave/text.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/projects/projectrules.h"
#include "services/base/datadir.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/dialogs.h"

namespace fs = std::filesystem;

namespace qs {

namespace {

// Whether a new project id is taken: a project of the list (in any letter
// case: such ids name one folder on some systems), or a folder of that name
// in a projects folder (the writable one included), made since the list was
// read as well.
bool projectIdTaken(const ProjectList* tree, const std::string& id)
{
    // Without a project tree there is nothing to compare with, so every id counts as free.
    if (!tree)
        return false;
    const std::string low = inkstave::asciiLower(id);
    for (const auto& [g, p] : tree->projects)
        if (inkstave::asciiLower(p.prjid) == low)
            return true;
    // Every projects folder, and the writable one that a first import makes
    // below the first.
    std::vector<fs::path> dirs = tree->treedirs;
    // The writable folder may not exist yet. That does no harm below: with an error code given,
    // the existence test is false and the directory iterator starts at its end.
    if (!tree->treedirs.empty())
        dirs.push_back(tree->treedirs.front() / kWriteableTreeName);
    for (const fs::path& d : dirs) {
        std::error_code ec;
        if (fs::exists(d / id, ec))
            return true;
        // The test above finds the exact spelling; this scan finds the others, so "abc" is taken
        // when an entry "ABC" is there. Any entry counts, a plain file as well as a folder.
        for (const auto& e : fs::directory_iterator(d, ec))
            if (inkstave::asciiLower(e.path().filename().string()) == low)
                return true;
    }
    return false;
}

// This is the address of the function that gives the logger, not the logger itself, so uses are
// written plog().
constexpr auto plog = &logging::named<"window">;

// Makes the clickable folder text for the labels that updatePrjLinks fills. The GLib call escapes
// the folder in both places, so a folder named "R&D" does not break the label's markup. An empty
// folder gives empty text and so clears the label instead of linking to nowhere. The C string is
// copied before it is freed.
std::string linkMarkup(const fs::path& folder)
{
    if (folder.empty())
        return "";
    gchar* m = g_markup_printf_escaped("<a href=\"%s\">%s</a>", folder.c_str(), folder.c_str());
    std::string out = m;
    g_free(m);
    return out;
}

// The id and guid of the project combo's active row.
bool activeProject(GtkComboBox* cb, std::string& id, std::string& guid)
{
    // With no active row the result is false and id and guid keep what they held, so callers must
    // test the result before using them.
    GtkTreeIter it;
    if (!cb || !gtk_combo_box_get_active_iter(cb, &it))
        return false;
    gchar *i = nullptr, *g = nullptr;
    // The model hands out newly allocated copies of the strings, which is why both are freed here;
    // a null column becomes an empty string.
    gtk_tree_model_get(gtk_combo_box_get_model(cb), &it, 0, &i, 1, &g, -1);
    id = i ? i : "";
    guid = g ? g : "";
    g_free(i);
    g_free(g);
    return true;
}

// Has a combo that shows the project list's rows offer projects only: the
// list of projects to import settings from.
void showProjectsOnly(GObject* combo, GtkTreeModel* projects)
{
    // The model test also makes repeated calls harmless: after the first one the combo shows the
    // filter and no longer the plain list, so resetProjectsList can call this at every rebuild
    // without stacking filters.
    if (!combo || !GTK_IS_COMBO_BOX(combo) || gtk_combo_box_get_model(GTK_COMBO_BOX(combo)) != projects)
        return;
    GtkTreeModel* only = window::projectsOnly(projects);
    gtk_combo_box_set_model(GTK_COMBO_BOX(combo), only);
    // The combo holds its own reference to the filter by now, so the one received from
    // projectsOnly is given back; otherwise the filter would outlive the combo.
    g_object_unref(only);
}

// Inserts (id, guid) into a store in order of the id without regard to
// case, unless it holds the id; the project list's rows also get weight
// and colour.
void insertProjectRow(GtkListStore* ls, const std::string& prjid, const std::string& guid, bool styled)
{
    if (!ls)
        return;
    GtkTreeModel* m = GTK_TREE_MODEL(ls);
    const std::string key = inkstave::asciiLower(prjid);
    GtkTreeIter it;
    // A position of -1 means append to GTK, which is right when no id in the store is larger.
    int pos = -1, i = 0;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it), ++i) {
        gchar* id = nullptr;
        gtk_tree_model_get(m, &it, 0, &id, -1);
        const std::string lid = inkstave::asciiLower(id ? id : "");
        g_free(id);
        if (lid == key)
            return;
        // Only the first larger id sets the position: "Mid" put into "abc", "xyz" gets position 1.
        // The loop still runs on to the end, because a row with the same id further down must stop
        // the insertion.
        if (pos < 0 && lid > key)
            pos = i;
    }
    // Columns 2 and 3, weight and colour, are written for the project list alone; the other store
    // is given just id and guid.
    if (styled)
        gtk_list_store_insert_with_values(ls, nullptr, pos, 0, prjid.c_str(), 1, guid.c_str(), 2,
                                          static_cast<int>(PANGO_WEIGHT_NORMAL), 3, "#000000", -1);
    else
        gtk_list_store_insert_with_values(ls, nullptr, pos, 0, prjid.c_str(), 1, guid.c_str(), -1);
}

} // namespace

// Wraps the project list in a filter that hides the import row and the grey rows of unreadable
// folders, judged by the guid in column 1. The filter follows the list beneath it, so later
// changes there show without a new filter. The caller owns the returned reference.
GtkTreeModel* window::projectsOnly(GtkTreeModel* projects)
{
    GtkTreeModel* only = gtk_tree_model_filter_new(projects, nullptr);
    gtk_tree_model_filter_set_visible_func(
        GTK_TREE_MODEL_FILTER(only),
        +[](GtkTreeModel* m, GtkTreeIter* it, gpointer) -> gboolean {
            gchar* guid = nullptr;
            gtk_tree_model_get(m, it, 1, &guid, -1);
            const std::string_view g = guid ? guid : "";
            // Must be worked out before the string is freed, since g only points into it.
            const bool project = g != kImportGuid && !g.starts_with(kUnreadableGuid);
            g_free(guid);
            return project;
        },
        nullptr, nullptr);
    return only;
}

// Rebuilds the stores behind the project combos from the project tree, in the order projects,
// unreadable folders, import row. Clearing and refilling moves the active row, so projectNoUpdate
// is held from before the first clear until the old choices are back; without it onProjectChange
// would run on half-filled lists. It also sets fallbackPrj, which setFallbackProject relies on.
void GtkViewModel::resetProjectsList()
{
    auto* ls = GTK_LIST_STORE(object("ls_projects"));
    if (!ls)
        return;
    showProjectsOnly(object("fcb_impProject"), GTK_TREE_MODEL(ls));
    auto* dig = GTK_LIST_STORE(object("ls_digprojects"));
    // The fallback projects of the Strong's index: "None", then the projects
    // with term renderings, by the project id the print looks them up by.
    GObject* strongsBox = object("fcb_strongsFallbackProj");
    GtkTreeModel* strongsModel =
        strongsBox && GTK_IS_COMBO_BOX(strongsBox) ? gtk_combo_box_get_model(GTK_COMBO_BOX(strongsBox)) : nullptr;
    auto* strongs = strongsModel && GTK_IS_LIST_STORE(strongsModel) ? GTK_LIST_STORE(strongsModel) : nullptr;
    // The choice is noted before the store is cleared, which would lose it, and is put back near
    // the end.
    std::string strongsChosen;
    if (strongs)
        if (const char* a = gtk_combo_box_get_active_id(GTK_COMBO_BOX(strongsBox)))
            strongsChosen = a;
    // Without a project tree the list is just the import row, so importing stays possible.
    const auto all = prjTree ? prjTree->projectList() : std::vector<ProjectDir>{};
    const window::ProjectRows rows =
        window::projectRows(all, [](const ProjectDir& p) { return window::uniqueIdTime(p.path); });
    fallbackPrj = rows.fallback;
    projectNoUpdate = true;
    gtk_list_store_clear(ls);
    if (dig)
        gtk_list_store_clear(dig);
    if (strongs) {
        gtk_list_store_clear(strongs);
        // Only the label is translated. The id stays "None" in every language, so the selection by
        // id further down finds it.
        gtk_list_store_insert_with_values(strongs, nullptr, -1, 0, _("None").c_str(), 1, "None", -1);
    }
    for (const auto& r : rows.rows) {
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, r.prjid.c_str(), 1, r.guid.c_str(), 2,
                                          static_cast<int>(r.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL), 3,
                                          r.colour.c_str(), -1);
        if (dig)
            gtk_list_store_insert_with_values(dig, nullptr, -1, 0, r.prjid.c_str(), 1, r.guid.c_str(), -1);
        if (strongs && prjTree) {
            auto it = prjTree->projects.find(r.guid);
            std::error_code ec;
            if (it != prjTree->projects.end() && fs::exists(it->second.path / "TermRenderings.xml", ec))
                gtk_list_store_insert_with_values(strongs, nullptr, -1, 0, r.prjid.c_str(), 1, r.prjid.c_str(), -1);
        }
    }
    // Folders whose settings do not read are listed too, in grey: chosen,
    // the window says why they cannot be opened.
    if (prjTree)
        for (const auto& r : window::unreadableRows(prjTree->problems))
            gtk_list_store_insert_with_values(ls, nullptr, -1, 0, r.prjid.c_str(), 1, r.guid.c_str(), 2,
                                              static_cast<int>(PANGO_WEIGHT_NORMAL), 3, r.colour.c_str(), -1);
    gtk_list_store_insert_with_values(ls, nullptr, -1, 0, _(window::kImportRow).c_str(), 1, window::kImportGuid, 2,
                                      static_cast<int>(PANGO_WEIGHT_NORMAL), 3, "#0000CD", -1);
    for (const char* id : {"fcb_project", "fcb_impProject", "fcb_strongsFallbackProj"})
        if (GObject* cb = object(id); cb && GTK_IS_COMBO_BOX(cb))
            gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(cb), rows.wrapWidth);
    // The project list shows recent projects bold and coloured.
    if (GObject* cb = object("fcb_project"); cb && !g_object_get_data(cb, "styled")) {
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(cb));
        if (cells) {
            gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(cb), GTK_CELL_RENDERER(cells->data), "weight", 2);
            gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(cb), GTK_CELL_RENDERER(cells->data), "foreground", 3);
            g_object_set_data(cb, "styled", GINT_TO_POINTER(1));
        }
        // Frees the list alone; the renderers in it belong to the combo.
        g_list_free(cells);
    }
    // The open project stays chosen.
    if (const Project* p = currentProject())
        if (GObject* cb = object("fcb_project"))
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(cb), p->guid.c_str());
    // Choosing by id fails when the project remembered is gone from the new list, or no longer has
    // term renderings; "None" is then chosen instead.
    if (strongs &&
        (strongsChosen.empty() || !gtk_combo_box_set_active_id(GTK_COMBO_BOX(strongsBox), strongsChosen.c_str())))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(strongsBox), "None");
    projectNoUpdate = false;
    fillTargetProjectList();
}

// Opens the project that resetProjectsList found last, so the list must have been built before.
// With no project at all the sample is installed, and that path ends in setPrjid too.
void GtkViewModel::setFallbackProject()
{
    if (fallbackPrj)
        setPrjid(fallbackPrj->prjid, fallbackPrj->guid);
    else
        onInstallBSBclicked();
}

// Works in two ways. Before the window is initialised the base class opens the project directly
// and the pair is kept for later. Afterwards the method only picks the row in the combo, and the
// combo's change handler, onProjectChange, does the loading; the three flags have no effect on
// that path. False means that the combo or the row is missing, a job is running, or the switch did
// not take place.
bool GtkViewModel::setPrjid(const std::string& prjid, const std::string& guid, bool saveCurrConfig, bool loadConfig,
                            bool readConfig)
{
    if (!initialised) {
        // The window shows the project once it runs; the view opens it now,
        // so that what start-up sets next finds it.
        pendingPid = std::make_pair(prjid, guid);
        return ViewModel::setPrjid(prjid, guid, saveCurrConfig, loadConfig, readConfig);
    }
    GObject* cb = object("fcb_project");
    if (!cb)
        return false;
    // A running job never sees its project switched (the single-instance
    // link also comes this way).
    if (jobRunning) {
        doStatus(_("Printing busy"));
        return false;
    }
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(cb));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar *i = nullptr, *g = nullptr;
        gtk_tree_model_get(m, &it, 0, &i, 1, &g, -1);
        // An empty guid matches by id alone, so a caller that knows just the name can still open
        // the project.
        const bool match = i && prjid == i && g && (guid.empty() || guid == g);
        g_free(i);
        g_free(g);
        if (match) {
            GtkTreeIter cur;
            // Choosing the row that is chosen already emits no change.
            if (gtk_combo_box_get_active_iter(GTK_COMBO_BOX(cb), &cur) && cur.user_data == it.user_data)
                onProjectChange();
            else
                gtk_combo_box_set_active_iter(GTK_COMBO_BOX(cb), &it);
            // The handler may refuse the row, for instance an unreadable folder, so success is
            // read from the project that is open now.
            return currentProject() && currentProject()->prjid == prjid;
        }
    }
    return false;
}

// Follows the same split as setPrjid: before initialisation the base class does the work and the
// name is kept in pendingConfig, which onProjectChange prefers to the remembered configuration.
// Later the name goes into the configuration entry, and the flags are not used. An empty id stands
// for "Default".
bool GtkViewModel::setConfigId(const std::string& configid, bool saveCurrConfig, bool force, bool loadConfig)
{
    const std::string name = configid.empty() ? "Default" : configid;
    if (!initialised) {
        pendingConfig = name;
        return ViewModel::setConfigId(name, saveCurrConfig, force, loadConfig);
    }
    if (jobRunning) {
        doStatus(_("Printing busy"));
        return false;
    }
    set("t_savedConfig", Value(name), -1, false, false);
    return cfgid() == name;
}

// Reacts to the project combo, whether the user or setPrjid moved it. The special cases come
// first, each ending with a return: a running job, an unreadable folder, the import row. Only a
// real project gets to the loading below. Where a choice is refused, the combo is set back with
// projectNoUpdate held, because setting it emits the same signal and would enter this method
// again.
void GtkViewModel::onProjectChange()
{
    if (!initialised || projectNoUpdate)
        return;
    if (GtkWidget* b = widget("btn_saveConfig"))
        gtk_widget_set_sensitive(b, TRUE);
    if (GtkWidget* b = widget("btn_lockunlock"))
        gtk_widget_set_sensitive(b, FALSE);
    std::string prjid, guid;
    if (!activeProject(GTK_COMBO_BOX(object("fcb_project")), prjid, guid))
        return;
    if (jobRunning) {
        // If the row is the open project's own, there is nothing to set back and only the status
        // is shown.
        if (const Project* p = currentProject(); p && p->guid != guid) {
            projectNoUpdate = true;
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(object("fcb_project")), p->guid.c_str());
            projectNoUpdate = false;
        }
        doStatus(_("Printing busy"));
        return;
    }
    if (const auto why = prjTree ? window::unreadableReason(prjTree->problems, guid) : std::nullopt) {
        doError(inkstave::replaceAll(_("The project {} cannot be opened: its settings do not read"), "{}", prjid),
                *why);
        projectNoUpdate = true;
        if (const Project* p = currentProject())
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(object("fcb_project")), p->guid.c_str());
        else
            gtk_combo_box_set_active(GTK_COMBO_BOX(object("fcb_project")), -1);
        projectNoUpdate = false;
        return;
    }
    if (guid == window::kImportGuid) {
        // A successful import has already chosen the new project through _selectProject, which
        // runs this handler again for the new row, so nothing is left to do. On failure the combo
        // goes back from the import row to the open project.
        if (!onImportProject())
            if (const Project* p = currentProject()) {
                projectNoUpdate = true;
                gtk_combo_box_set_active_id(GTK_COMBO_BOX(object("fcb_project")), p->guid.c_str());
                projectNoUpdate = false;
            }
        return;
    }
    // The configuration is the pending one from start-up if set, else the one remembered for this
    // project, else "Default".
    std::string cfg = "Default";
    if (pendingConfig)
        cfg = *pendingConfig;
    else if (userconfig)
        if (auto c = userconfig->get("projects", prjid))
            cfg = *c;
    // A configuration remembered for the project but gone since is not made
    // again: the project opens with "Default".
    if (cfg != "Default" && prjTree)
        if (auto p = prjTree->getProject(guid, prjid); p && p->srcPath(cfg).empty())
            cfg = "Default";
    // The current configuration is saved as part of this call. The steps after it read the new
    // project, so they cannot be moved before it.
    updateProjectSettings(prjid, guid, true, cfg);
    updateSavedConfigList();
    for (const std::string& id : window::projectWidgets())
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, TRUE);
    setPrintBtnStatus(1, "");
    const VersantoSettings* vs = _getVxSettings();
    // Without settings both the name and the tooltip become empty, so those of the project before
    // do not linger.
    const std::string full = vs ? projectSetting("FullName").value_or("") : "";
    set("l_projectFullName", Value(full), -1, false, false);
    if (GtkWidget* l = widget("l_projectFullName"))
        gtk_widget_set_tooltip_text(l, vs ? projectSetting("Copyright").value_or("").c_str() : "");
    if (get("txbf_copyright", Value("")).text().empty())
        fillCopyrightDetails();
    updatePrjLinks();
    checkFontsMissing();
    changed(false);
}

// Adds the window's share to the base class's switch: font buttons, folder links, the remembered
// choice and the refresh. When the same project and configuration are open already and no new
// reading is asked for, it returns true at once, so nothing is saved or reloaded. Guids are
// compared only if both are known, and a call without a configuration name never takes this short
// way.
std::optional<bool> GtkViewModel::updateProjectSettings(const std::string& prjid, const std::string& guid,
                                                        bool saveCurrConfig, std::optional<std::string> configName,
                                                        bool forceConfig, std::optional<bool> readConfig,
                                                        bool quickload)
{
    if (const Project* cur = currentProject(); cur && cur->prjid == prjid && configName && *configName == cfgid() &&
                                               (cur->guid.empty() || guid.empty() || cur->guid == guid) &&
                                               !readConfig.value_or(false))
        return true;
    const auto r =
        ViewModel::updateProjectSettings(prjid, guid, saveCurrConfig, configName, forceConfig, readConfig, quickload);
    // Only a definite false resets the font buttons; an empty result leaves them alone.
    if (r && !*r)
        for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI", "bl_fontExtraR"})
            if (GObject* b = object(id); b && GTK_IS_BUTTON(b))
                gtk_button_set_label(GTK_BUTTON(b), _("Select font...").c_str());
    if (const Project* p = currentProject()) {
        updatePrjLinks();
        if (userconfig) {
            userconfig->set("init", "project", p->prjid);
            // The name is asked from cfgid() after the switch, as configName may be absent.
            // Opening "ABC" with "Draft" stores Draft under [projects] ABC, which is where
            // onProjectChange looks when ABC is chosen again.
            userconfig->set("init", "config", cfgid());
            userconfig->addSection("projects");
            userconfig->set("projects", p->prjid, cfgid());
        }
    }
    // During start-up the choice is recorded, but the widgets are not refreshed yet.
    if (!initialised)
        return r;
    refreshForProject();
    return r;
}

// Rewrites the folder links for the open project; without one the labels stay as they are.
// onProjectChange calls it as well, which covers the case where updateProjectSettings returns
// early and skips it.
void GtkViewModel::updatePrjLinks()
{
    const Project* p = currentProject();
    if (!p)
        return;
    if (prjTree && !prjTree->treedirs.empty())
        setMarkup("lb_projects_dir", linkMarkup(prjTree->treedirs.front()));
    setMarkup("lb_quiresetdir", linkMarkup(dataDir()));
    setMarkup("lb_prjdir", linkMarkup(p->path));
    setMarkup("lb_settings_dir", linkMarkup(configPath()));
    setMarkup("lb_working_dir", linkMarkup(p->printPath()));
}

void GtkViewModel::updateDialogTitle()
{
    if (mw)
        gtk_window_set_title(GTK_WINDOW(mw), getDialogTitle().c_str());
}

// Moves the window to another projects folder and leaves it with no project chosen. The base class
// goes first, because the list is rebuilt from the project tree. The project widgets are switched
// off here and come back on in onProjectChange once a project is chosen.
void GtkViewModel::changeProjectTree(const fs::path& treedir)
{
    ViewModel::changeProjectTree(treedir);
    resetProjectsList();
    resetToInitValues(false);
    setMarkup("lb_projects_dir", linkMarkup(treedir));
    set("l_projectFullName", Value(_("<<< Select a project to get started")), -1, false, false);
    setPrintBtnStatus(1, _("No project set"));
    for (const std::string& id : window::projectWidgets())
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, FALSE);
    if (GObject* nb = object("nbk_Main"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 0);
}

void GtkViewModel::onChangeProjectTreeClicked()
{
    // A cancelled chooser gives nothing or an empty list, and the present folder is then kept.
    auto dir = fileChooser(_("Select the projects root folder"), {}, false, true);
    if (dir && !dir->empty())
        changeProjectTree(dir->front());
}

// ---- Import ---------------------------------------------------------------------

bool GtkViewModel::onImportProject()
{
    GObject* dlg = object("dlg_Vaultrybundle");
    if (!dlg)
        return false;
    // Run before the dialog shows, so that the message and the OK button fit whatever name the
    // entry still holds from an earlier time.
    onProjectKeyPressed();
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(GTK_WIDGET(dlg));
    const std::string id = get("t_VaultryprojName", Value("")).text();
    // False covers a cancelled dialog, an empty id and no chosen file alike; onProjectChange
    // answers it by restoring the combo.
    if (r != GTK_RESPONSE_OK || id.empty() || !Vaultryfile)
        return false;
    return _expandVaultryBundle(id, *Vaultryfile);
}

void GtkViewModel::onLocateVaultrybundleClicked()
{
    // The chooser is given the "Bundles" folder below the first projects folder, if there is one.
    std::optional<fs::path> base;
    if (prjTree && !prjTree->treedirs.empty())
        base = prjTree->treedirs.front() / "Bundles";
    auto files = fileChooser(_("Select a Vaultry Bundle file"),
                             {{_("Vaultry Bundles"), {"*.zip"}, "", true}, {_("All Files"), {"*"}, "", false}}, false,
                             false, false, base);
    GtkWidget* btn = widget("btn_locateVaultrybundle");
    if (!files || files->empty()) {
        set("lb_VaultrybundleFilename", Value(""), -1, false, false);
        set("lb_VaultrybundleNameDesc", Value(""), -1, false, false);
        set("t_VaultryprojName", Value(""), -1, false, false);
        // Cancelling drops an earlier choice too, so onImportProject cannot go on with a file the
        // dialog no longer shows.
        Vaultryfile.reset();
        if (btn)
            gtk_widget_set_tooltip_text(btn, "");
        return;
    }
    const fs::path f = files->front();
    Vaultryfile = f.string();
    set("lb_VaultrybundleFilename", Value(f.filename().string()), -1, false, false);
    std::string id, desc;
    // A bundle whose name cannot be read stays chosen: the failure is logged, the id is left empty
    // and the user can type one.
    try {
        desc = GetVaultryNameDesc(f).value_or("");
        id = GetVaultryName(f).value_or("");
    } catch (const std::exception& e) {
        QS_LOG(plog(), logging::INFO) << "No project id from " << f.string() << ": " << e.what();
    }
    if (!id.empty() && prjTree)
        id = window::nextFreeProjectId(id, [this](const std::string& i) { return projectIdTaken(prjTree, i); });
    set("lb_VaultrybundleNameDesc", Value(desc), -1, false, false);
    set("t_VaultryprojName", Value(id), -1, false, false);
    if (btn)
        gtk_widget_set_tooltip_text(btn, f.c_str());
    // Must follow the setting of the name, since it reads the entry to decide on the message and
    // the OK button.
    onProjectKeyPressed();
}

void GtkViewModel::onProjectKeyPressed()
{
    // Off first, and on again only for a name that passes, so no outcome of the check leaves it on
    // by mistake. An empty name shows no message, just the disabled button.
    if (GtkWidget* ok = widget("btn_vaultry_ok"))
        gtk_widget_set_sensitive(ok, FALSE);
    const std::string id = get("t_VaultryprojName", Value("")).text();
    const auto c = window::checkNewName(id, [&](const std::string& i) { return projectIdTaken(prjTree, i); });
    set("l_projectNameMsg", Value(_(window::nameCheckMessage(c, false))), -1, false, false);
    if (c == window::NameCheck::Ok)
        if (GtkWidget* ok = widget("btn_vaultry_ok"))
            gtk_widget_set_sensitive(ok, TRUE);
}

// Unpacks a bundle as a new project and opens it; used by the import dialog and by the sample's
// installation, which has no dialog before it. Returns true once the bundle is unpacked and handed
// to _selectProject. Each false comes after an error message to the user.
bool GtkViewModel::_expandVaultryBundle(const std::string& prjid, const fs::path& bundle)
{
    const auto target = prjTree ? prjTree->findWriteable() : std::nullopt;
    // The id is checked here, whatever the dialog showed: a name that is not
    // one plain folder name, or a project that exists, is never unpacked
    // over.
    const auto c = window::checkNewName(prjid, [&](const std::string& i) { return projectIdTaken(prjTree, i); });
    if (c != window::NameCheck::Ok || !target) {
        doError(_("Faulty Scripture Text Bundle"),
                c == window::NameCheck::Ok ? _("There is no folder into which the project can be unpacked.")
                : c == window::NameCheck::Empty
                    ? _("The project needs an id.")
                    : inkstave::replaceAll(_(window::nameCheckMessage(c, false)), "\n", " ") + ": " + prjid);
        return false;
    }
    std::string made;
    std::vector<std::string> notes;
    try {
        // From here on the name that UnpackBundle returns counts, not the one asked for. The
        // details of a failure go to the log, while the user gets a general hint.
        made = UnpackBundle(bundle, prjid, *target, &notes);
    } catch (const std::exception& e) {
        QS_LOG(plog(), logging::WARNING) << "Bundle " << bundle.string() << ": " << e.what();
        doError(_("Faulty Scripture Text Bundle"),
                _("Check if you have selected a valid scripture text bundle (ZIP) file."));
        return false;
    }
    _selectProject(made, *target / made);
    showArrivalNotes(bundle.filename().string(), notes);
    return true;
}

// Adds an unpacked project to the tree and the lists, then opens it. The open project's
// configuration is saved first, while that project is still current. The rows must be in the list
// before setPrjid is called, because after start-up it searches the combo for them.
void GtkViewModel::_selectProject(const std::string& prjid, const fs::path& folder)
{
    if (initialised && currentProject())
        saveConfig();
    if (!prjTree)
        return;
    const ProjectDir& pd = prjTree->addProject(prjid, folder);
    insertProjectRow(GTK_LIST_STORE(object("ls_projects")), pd.prjid, pd.guid, true);
    insertProjectRow(GTK_LIST_STORE(object("ls_digprojects")), pd.prjid, pd.guid, false);
    fillTargetProjectList();
    // Opening a project can change the interface level with its configuration, so the user's level
    // is kept and put back.
    const int level = uilevel;
    setPrjid(pd.prjid, pd.guid);
    uilevel = level;
}

// Installs the sample through the same path as any bundle, so an existing project "VAV" is refused
// there and not overwritten. A missing bundle file is reported with its path. The import dialog is
// hidden in every case.
void GtkViewModel::onInstallBSBclicked()
{
    const fs::path bundle = generatedDataFile("vav.zip");
    std::error_code ec;
    if (!fs::exists(bundle, ec))
        doError(_("Faulty Scripture Text Bundle"), _("The sample project is not installed: ") + bundle.string());
    else
        _expandVaultryBundle("VAV", bundle);
    if (GObject* dlg = object("dlg_Vaultrybundle"))
        gtk_widget_hide(GTK_WIDGET(dlg));
}

} // namespace qs
