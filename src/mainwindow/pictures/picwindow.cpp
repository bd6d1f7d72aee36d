// The window's side of the picture list: showing it in the editor, saving
// the editor's edits with the list, and the add and delete buttons.
#include "core/project.h"
#include "core/value.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/i18n.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"
#include "ui/dialogs.h"

#include <exception>
#include <typeinfo>

namespace fs = std::filesystem;

namespace qs {

// Rebuilds the editor's rows from the records. Books given by the caller are used as they are;
// without them getBooks is asked only while c_filterPicList is on, so otherwise the list starts
// empty. Nothing happens until both the records and the editor exist.
void GtkViewModel::updatePicList(const std::optional<std::vector<std::string>>& bks, const std::string&, bool)
{
    if (!picinfos || !picListView)
        return;
    const bool filter = strToBool(get("c_filterPicList"));
    std::vector<std::string> books = bks.value_or(std::vector<std::string>{});
    if (!bks && filter)
        books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    // FRT and INT join the books whichever way these were found, so a caller's {"JHN"} becomes
    // {"JHN", "FRT"} while c_frontmatter is on.
    if (strToBool(get("c_frontmatter")))
        books.push_back("FRT");
    if (strToBool(get("c_useSectIntros")))
        books.push_back("INT");
    // Edits not saved yet stay in the records the editor shows afresh.
    picListView->writeBack(*picinfos);
    picinfos->updateView(*picListView, books, filter);
}

// Copies the editor's rows into the records before the base class saves them, since the base class
// works without the editor. A locked configuration is refused with false unless force is set, and
// then the rows are not copied either.
bool GtkViewModel::savePics(bool fromdata, bool force)
{
    if (!force && configLocked())
        return false;
    // Rows are copied only into a list marked as loaded.
    if (picListView && picinfos && picinfos->loaded)
        picListView->writeBack(*picinfos);
    return ViewModel::savePics(fromdata, force);
}

void GtkViewModel::showPicList()
{
    if (!picListView || loadingConfig)
        return;
    // The installed image sets, for the picker.
    if (GtkWidget* cb = widget("ecb_artPictureSet");
        cb && !gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(cb)), nullptr))
        refreshImagesetList();
    // With illustrations off only the editor is emptied; the records in picinfos are not touched
    // here and can be shown again later.
    if (!strToBool(get("c_includeillustrations"))) {
        picListView->clear();
        return;
    }
    // Comes before updatePicList, which returns at once while there is no picinfos.
    loadPics(false);
    updatePicList();
}

void GtkViewModel::onUseIllustrationsClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    if (loadingConfig)
        return;
    // Edits made before the box was unticked stay in the list: ticked again,
    // or saved meanwhile, the list keeps them.
    if (picListView && picinfos && picinfos->loaded)
        picListView->writeBack(*picinfos);
    // Comes after the write-back because it clears the rows when illustrations are off, and edits
    // not yet copied would go with them.
    showPicList();
}

void GtkViewModel::onPlAddClicked()
{
    if (!picListView)
        return;
    // A row joins the list its file holds: the list is read first (also when
    // pictures were off as the configuration opened), else the next save
    // would write the list without its other pictures, or not at all.
    if (!picinfos || !picinfos->loaded) {
        // Loading goes in two steps: loadPics first, then load_files directly if there is a list
        // but it is still not marked as loaded. The rows are shown before the new one is added, so
        // that it joins the full list.
        loadPics(false);
        if (picinfos && !picinfos->loaded)
            picinfos->load_files();
        if (picinfos && picinfos->loaded)
            updatePicList();
    }
    if (!picinfos || !picinfos->loaded)
        return;
    // The chooser opens in the first of the three folder spellings that exists, else in the
    // project folder; without a project the start stays empty.
    std::optional<fs::path> start;
    if (const Project* p = currentProject()) {
        start = p->path;
        for (const char* d : {"figures", "Figures", "FIGURES"})
            if (fs::is_directory(p->path / d)) {
                start = p->path / d;
                break;
            }
    }
    const auto chosen =
        fileChooser("Choose Image", {{"Images", {"*.tif", "*.png", "*.jpg", "*.pdf"}, "application/image", true}},
                    false, false, false, start);
    if (!chosen || chosen->empty())
        return;
    if (GtkWidget* nb = widget("nbk_PicList"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 1);
    // Only the file name goes into the row, without its folder: "figures/x.jpg" gives "x.jpg".
    picListView->addRow(chosen->front().filename().string());
}

void GtkViewModel::onPlDelClicked()
{
    if (picListView)
        picListView->delRows();
}

// Generates picture records for the books in scope or for all books. The user is asked which only
// when a list file exists already; any answer but OK leaves the list as it was.
void GtkViewModel::onGeneratePicListClicked()
{
    const std::vector<std::string> scope = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    if (scope.empty() || configPath().empty())
        return;
    std::string shown;
    for (const std::string& bk : scope)
        shown += (shown.empty() ? "" : " ") + bk;
    if (GtkWidget* l = widget("l_generate_booklist"))
        gtk_label_set_text(GTK_LABEL(l), shown.c_str());
    // Project "ABC" with configuration "Main" gives "ABC-Main.piclist", or
    // "ABC-Main-diglot.piclist" when there are diglot views.
    const fs::path listFile =
        configPath() / (prjid() + "-" + cfgid() + (diglotViews.empty() ? ".piclist" : "-diglot.piclist"));
    bool all = true;
    // With an error code fs::exists reports a failure as false instead of throwing.
    std::error_code ec;
    if (fs::exists(listFile, ec)) {
        GtkWidget* dlg = widget("dlg_generatePL");
        if (!dlg)
            return;
        onProtectPicListClicked();
        const int resp = ui::runDialog(GTK_DIALOG(dlg));
        gtk_widget_hide(dlg);
        if (resp != GTK_RESPONSE_OK)
            return;
        // Without this button the answer counts as the books in scope only.
        GtkWidget* r = widget("r_generate_all");
        all = r && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(r));
    } else if (GtkWidget* r = widget("r_generate_all"))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), true);
    // Copies pending edits into the records and saves them before generation works on the list.
    savePics();
    std::vector<std::string> books = scope;
    if (all) {
        books.clear();
        for (const auto& [bk, path] : getAllBooks())
            books.push_back(bk);
    }
    generatePicList(books);
    savePics();
    // The filter goes off so that updatePicList does not narrow the display to getBooks after all
    // books were generated.
    if (all)
        set("c_filterPicList", Value(false));
    changed();
    updatePicList();
}

// Scans the texts into fresh lists and merges these into picinfos, one for this view and one for
// each diglot view.
void GtkViewModel::onUpdatePicCaptionsClicked()
{
    if (!picinfos)
        loadPics(false);
    if (!picinfos)
        return;
    if (picListView)
        picListView->writeBack(*picinfos);
    std::string prefix;
    if (!diglotViews.empty()) {
        // With diglot views the merge starts from a new list. It is marked as loaded by hand
        // because savePics copies rows only into a loaded list. This view's records merge under
        // "L", the others under their key in diglotViews.
        picinfos = std::make_unique<Piclist>(this, true);
        picinfos->loaded = true;
        prefix = "L";
    }
    Piclist fresh(this);
    fresh.threadUsfms(true);
    picinfos->merge(fresh, prefix, true, true);
    for (auto& [code, v] : diglotViews) {
        if (!v)
            continue;
        Piclist other(v.get());
        other.threadUsfms(true);
        picinfos->merge(other, code, true, true);
    }
    updatePicList();
    doStatus(_("Done! Picture Captions have been updated."));
    changed();
}

// Decides whether a picture passes the checklist filter. The first entry (0), no active entry (-1)
// or a missing checks view lets every picture through, and the inverting box has no effect then.
bool GtkViewModel::picCheckShown(const std::string& src)
{
    GtkWidget* cb = widget("fcb_chklstFilter");
    const int filt = cb ? gtk_combo_box_get_active(GTK_COMBO_BOX(cb)) : 0;
    if (filt <= 0 || !picChecksView)
        return true;
    const bool pass = picChecksView->filter(src, filt);
    return strToBool(get("c_picCheckInvFilter")) ? !pass : pass;
}

void GtkViewModel::onPLpageChanged(int page)
{
    GtkWidget* nb = widget("nbk_PicList");
    if (!nb || !GTK_IS_NOTEBOOK(nb))
        return;
    // A negative page asks for the notebook's current one.
    if (page < 0)
        page = gtk_notebook_get_current_page(GTK_NOTEBOOK(nb));
    GtkWidget* pw = gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), page);
    const char* id = pw ? gtk_buildable_get_name(GTK_BUILDABLE(pw)) : nullptr;
    if (!id)
        return;
    // Keeps what follows the last underscore: "pn_checklist" gives "checklist". Without an
    // underscore rfind gives npos, and adding 1 wraps to 0, so the whole name stays.
    const std::string name = std::string(id).substr(std::string(id).rfind('_') + 1);
    if (GtkWidget* f = widget("fr_plChecklistFilter")) {
        gtk_widget_set_visible(f, name == "checklist");
        gtk_widget_set_sensitive(f, name == "checklist");
    }
    if (picListView)
        picListView->showPage(name);
}

// The two warnings are visible only while c_protectPicList is off.
void GtkViewModel::onProtectPicListClicked()
{
    const bool keep = strToBool(get("c_protectPicList"));
    for (const char* id : {"l_picListWarn1", "l_picListWarn2"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_visible(w, !keep);
}

void GtkViewModel::onPicCheckFilterChanged()
{
    // picCheckShown lets every row through without a checks view, so loading is tried before the
    // rows are filtered.
    if (!picChecksView)
        loadPics(false);
    updatePicList();
}

namespace window {

// Maps handler names to callbacks. The macro makes the key from the method's own name, so renaming
// a method changes the name it is looked up by. Exceptions stop inside each callback and go to
// doSysError, because they must not unwind through GTK's C code.
const std::map<std::string, GCallback>& pictureHandlers()
{
    static const std::map<std::string, GCallback> m = {
#define QS_PIC_HANDLER(fn)                                                                                             \
    {#fn, G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {                                                                \
         try {                                                                                                         \
             v->fn();                                                                                                  \
         } catch (const std::exception& e) {                                                                           \
             v->doSysError(e.what(), typeid(e).name());                                                                \
         }                                                                                                             \
     })}
        QS_PIC_HANDLER(onPlAddClicked),
        QS_PIC_HANDLER(onPlDelClicked),
        QS_PIC_HANDLER(onImageSetClicked),
        QS_PIC_HANDLER(onLocateImageSetClicked),
        QS_PIC_HANDLER(onPicImagesetDownloadClicked),
        QS_PIC_HANDLER(onPicChooseIllustrationsClicked),
        QS_PIC_HANDLER(onGeneratePicListClicked),
        QS_PIC_HANDLER(onUpdatePicCaptionsClicked),
        QS_PIC_HANDLER(onPicCheckFilterChanged),
        QS_PIC_HANDLER(onFilterPicListClicked),
        QS_PIC_HANDLER(onProtectPicListClicked),
        QS_PIC_HANDLER(onSBsizeChanged),
        QS_PIC_HANDLER(onSBpgPosChanged),
        QS_PIC_HANDLER(updatePosnPreview),
        QS_PIC_HANDLER(onOverlayCreditClicked),
#undef QS_PIC_HANDLER
        {"onSBpositionClicked", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) {
             // Written out because this method needs the clicked widget, which the macro's
             // callback drops.
             try {
                 v->onSBpositionClicked(w);
             } catch (const std::exception& e) {
                 v->doSysError(e.what(), typeid(e).name());
             }
         })},
    };
    return m;
}

} // namespace window
} // namespace qs
