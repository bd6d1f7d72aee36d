// The settings import dialog of the Import page (its OK button's
// sensitivity, its category pages, the choices that pick the source and the
// target) and the project archive button.
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/runner.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "ui/dialogs.h"

#include <filesystem>
#include <typeinfo>

namespace fs = std::filesystem;

namespace qs {

namespace {

// The boxes of which at least one must be ticked for an import. The same list is greyed out for a
// folder export and searched when boxes are ticked for the user.
const char* const kImportCategories[] = {"c_impPictures", "c_impLayout", "c_impFontsScript",
                                         "c_impStyles",   "c_impOther",  "c_impEverything"};

// The name the widget has in the interface description. A null widget, one that is not buildable
// or one without a name gives an empty string, since a std::string must not be made from a null
// pointer.
std::string idOf(GtkWidget* w)
{
    const char* n = w && GTK_IS_BUILDABLE(w) ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    return n ? n : "";
}

} // namespace

// Works on the collected choices alone, without touching a widget. True means that something
// needed is missing or that source and target are the same. From GEN/Default into GEN/Default is
// blocked, into GEN/Draft it is not.
bool window::importBlocked(const ImportChoice& c)
{
    if (c.source == "pdf" && c.sourceFile.empty())
        return true;
    if (c.target == "folder" && c.folder.empty())
        return true;
    // A configuration never imports into itself; exported into a folder, the
    // target fields do not matter.
    if (c.source == "config" && (c.impProject.empty() || c.impConfig.empty() ||
                                 (c.target == "prjcfg" && c.impProject == c.tgtProject && c.impConfig == c.tgtConfig)))
        return true;
    // This applies to every kind of source: a configuration as target needs both its project and
    // its name.
    if (c.target == "prjcfg" && (c.tgtProject.empty() || c.tgtConfig.empty()))
        return true;
    return false;
}

// Reads the whole dialog anew on each call, adjusts the boxes that depend on source and target,
// and returns whether OK may be pressed. It keeps no state between calls, so any handler may call
// it after a change.
bool GtkViewModel::setImportButtonOKsensitivity(GtkWidget*)
{
    // While the dialog is being filled its fields do not fit together yet, so nothing is judged or
    // changed.
    if (fillingImportDialog)
        return false;
    window::ImportChoice c;
    c.source = get("r_impSource", Value("config")).text();
    c.target = get("r_impTarget", Value("prjcfg")).text();
    // The stored path comes first; the text of the label beside the button serves only when there
    // is none.
    c.sourceFile = pathSetting("impSourcePDF").value_or(get("lb_impSource_pdf", Value("")).text());
    c.folder = pathSetting("impTargetFolder").value_or(get("lb_tgtFolder", Value("")).text());
    auto [impId, impGuid] = chosenProjectOf("fcb_impProject");
    c.impProject = impId;
    c.impConfig = std::string(inkstave::trim(get("ecb_impConfig", Value("")).text()));
    c.tgtProject = std::string(inkstave::trim(get("ecb_targetProject", Value("")).text()));
    // The target project can be typed or picked. The typed text was taken above, and a project
    // found for the field replaces it with that project's id.
    if (auto [tid, tguid] = chosenProjectOf("ecb_targetProject"); !tid.empty())
        c.tgtProject = tid;
    c.tgtConfig = std::string(inkstave::trim(get("ecb_targetConfig", Value("")).text()));
    const bool blocked = window::importBlocked(c);

    // Exporting to a folder takes everything.
    const bool toFolder = c.target == "folder" && !c.folder.empty();
    if (toFolder)
        set("c_impEverything", Value(true), -1, true, false);
    // With a folder as target the boxes are greyed out, so the full choice made above cannot be
    // undone. Back on a configuration they become usable again, and "everything" stays ticked
    // until the user changes it.
    for (const char* id : kImportCategories)
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, !toFolder);
    // A PDF carries no processing script.
    const std::string& file = c.sourceFile;
    // The source kind alone does not settle it, so the file's ending is tested too. The length
    // test must come first: for a name of under four characters the subtraction would wrap around.
    const bool noScript = c.source == "pdf" && file.size() >= 4 && file.compare(file.size() - 4, 4, ".pdf") == 0;
    if (GtkWidget* w = widget("c_oth_customScript")) {
        gtk_widget_set_sensitive(w, !noScript);
        if (noScript)
            set("c_oth_customScript", Value(false), -1, true, false);
    }
    // Counted after the changes above, so that an "everything" ticked for a folder export already
    // counts.
    bool anyCategory = false;
    for (const char* id : kImportCategories)
        anyCategory = anyCategory || get(id).isSet();
    const bool ok = !blocked && anyCategory;
    if (GtkWidget* b = widget("btn_importSettingsOK"))
        gtk_widget_set_sensitive(b, ok);
    return ok;
}

// Ticks boxes for the user only when none is ticked, so an earlier choice is kept. "Everything" is
// preferred when it can be used; otherwise each usable category is ticked.
void GtkViewModel::takeAllImportCategoriesShown()
{
    for (const char* id : kImportCategories)
        if (get(id).isSet())
            return;
    auto shown = [this](const char* id) {
        GtkWidget* w = widget(id);
        // Visibility is the widget's own flag and does not depend on its parents, so this works
        // before the dialog is on screen. Sensitivity does include the parents.
        return w && gtk_widget_get_visible(w) && gtk_widget_is_sensitive(w);
    };
    if (shown("c_impEverything")) {
        set("c_impEverything", Value(true), -1);
        return;
    }
    for (const char* id : kImportCategories)
        if (shown(id))
            set(id, Value(true), -1);
}

// Box and page share their name after the prefix: "c_impLayout" leads to the page "tb_impLayout".
// Ids of two characters or fewer have nothing after the prefix and are passed over.
void GtkViewModel::onImportSegmentClicked(GtkWidget* w)
{
    const std::string id = idOf(w);
    if (!loadingConfig && id.size() > 2) {
        sensiVisible(id);
        GtkWidget* nb = widget("nbk_Import");
        GtkWidget* page = widget("tb_" + id.substr(2));
        if (nb && page && GTK_IS_NOTEBOOK(nb)) {
            const int n = gtk_notebook_page_num(GTK_NOTEBOOK(nb), page);
            // The page number is -1 when the widget is not a page of this notebook, and the
            // current page then stays.
            if (n >= 0)
                gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), n);
        }
    }
    setImportButtonOKsensitivity(nullptr);
}

// Picking a source configuration also selects "config" as the kind of source. The guards matter
// because filling the lists in code sends the same signal as the user's pick.
void GtkViewModel::onimpConfigChanged(GtkWidget*)
{
    if (loadingConfig || fillingImportDialog)
        return;
    set("r_impSource", Value("config"), -1, true, true);
    setImportButtonOKsensitivity(nullptr);
}

// The counterpart for the target: picking a configuration there turns the target away from a
// folder.
void GtkViewModel::ontgtConfigChanged(GtkWidget*)
{
    if (loadingConfig || fillingImportDialog)
        return;
    set("r_impTarget", Value("prjcfg"), -1, true, true);
    setImportButtonOKsensitivity(nullptr);
}

void GtkViewModel::onCoverFrontBackClicked(GtkWidget*)
{
    if (loadingConfig)
        return;
    // Overwriting makes sense only when front matter or cover is imported. With neither, the box
    // is unticked as well as greyed out, so no hidden choice remains.
    const bool either = get("c_oth_FrontMatter").isSet() || get("c_oth_Cover").isSet();
    if (GtkWidget* w = widget("c_oth_OverwriteFrtMatter")) {
        gtk_widget_set_sensitive(w, either);
        if (!either)
            set("c_oth_OverwriteFrtMatter", Value(false), -1);
    }
}

// Fills the dialog, runs it and starts the import. True only when OK was pressed and
// importSettings succeeded. The filling has an order: the project first, then the list of its
// configurations, then the configuration.
bool GtkViewModel::onImportClicked(GtkWidget*)
{
    GtkWidget* dlg = widget("dlg_importSettings");
    if (!dlg)
        return false;
    // The target is the configuration in the window each time.
    fillingImportDialog = true;
    if (currentProject())
        set("ecb_targetProject", Value(currentProject()->prjid), -1, true, false);
    updatetgtProjectConfigList();
    set("ecb_targetConfig", Value(cfgid().empty() ? std::string("Default") : cfgid()), -1, true, false);
    // With no source project chosen yet, the source offered is the window's
    // project and its "Default"; the source kind stays as it was.
    if (GObject* src = object("fcb_impProject");
        src && currentProject() && gtk_combo_box_get_active(GTK_COMBO_BOX(src)) < 0) {
        // The old value is put back instead of plain false, so that a hold set by a caller
        // outlasts this block.
        const bool was = projectNoUpdate;
        projectNoUpdate = true;
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(src), currentProject()->guid.c_str());
        projectNoUpdate = was;
        updateimpProjectConfigList();
    }
    // Must be cleared before the check below, which returns at once while the flag is set.
    fillingImportDialog = false;
    // A source file remembered from earlier brings the categories along, so OK can be usable at
    // once.
    if (get("r_impSource", Value("config")).text() == "pdf" && !pathSetting("impSourcePDF").value_or("").empty())
        takeAllImportCategoriesShown();
    setImportButtonOKsensitivity(nullptr);
    // The dialog's own controls keep its OK button in step.
    if (!g_object_get_data(G_OBJECT(dlg), "qs-okcheck")) {
        // The dialog is only hidden after use, so its controls and their connections live on. This
        // mark keeps a second opening from connecting everything again. Connecting "after" lets
        // the control's other handlers finish before the fields are read.
        g_object_set_data(G_OBJECT(dlg), "qs-okcheck", GINT_TO_POINTER(1));
        for (const char* id : {"r_impSource_pdf", "r_impSource_config", "r_impTarget_folder", "r_impTarget_prjcfg",
                               "c_impEverything", "fcb_impProject", "ecb_targetProject"})
            if (GObject* o = object(id))
                g_signal_connect_after(o, GTK_IS_COMBO_BOX(o) ? "changed" : "toggled",
                                       G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
                                           if (!v->loadingConfig)
                                               v->setImportButtonOKsensitivity(nullptr);
                                       }),
                                       this);
    }
    const int resp = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    return resp == GTK_RESPONSE_OK && importSettings();
}

void GtkViewModel::onCreateZipArchiveClicked(GtkWidget* btn)
{
    if (!currentProject()) {
        doStatus(_("No Archive File Created"));
        return;
    }
    // Project GEN with configuration Draft offers "GEN-DraftQuiresetArchive.zip"; without a
    // configuration the dash is left out too.
    std::string name = currentProject()->prjid;
    if (!cfgid().empty())
        name += "-" + cfgid();
    name += "QuiresetArchive.zip";
    const fs::path start = currentProject()->printPath();
    // The print folder may not exist before the first print. A failure to create it is ignored, as
    // the user can still choose another place.
    std::error_code ec;
    fs::create_directories(start, ec);
    const auto chosen =
        fileChooser(_("Select the location and name for the Archive file"),
                    {{_("ZIP files"), {"*.zip"}, "application/zip", true}}, false, false, true, start, name);
    if (!chosen || chosen->empty()) {
        doStatus(_("No Archive File Created"));
        return;
    }
    fs::path file = chosen->front();
    // The ending is appended, not exchanged, so "book.v2" becomes "book.v2.zip" and keeps its own
    // dot.
    if (file.extension() != ".zip")
        file += ".zip";
    if (btn)
        gtk_widget_set_tooltip_text(btn, file.string().c_str());
    // Failure comes in two ways: false when the user has been told already, and an exception,
    // which is reported here with the option to copy the text.
    try {
        if (!createArchive(file))
            return; // the view reported why
    } catch (const std::exception& e) {
        ErrorOptions eo;
        eo.copy2clip = true;
        doError(_("The project archive could not be written"), std::string("\n") + typeid(e).name() + ": " + e.what(),
                eo);
        return;
    }
    doStatus(inkstave::replaceAll(_("Project archive written: {}"), "{}", file.string()));
    // Reached only after success: opens the folder that holds the new archive.
    startfile(file.parent_path());
}

} // namespace qs
