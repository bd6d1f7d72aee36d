// The window's side of the picture list: showing it in the editor, saving
// the editor's edits with the list, and the add and delete buttons.
#include "mainwindow/detail/handlers.h"
#include "mainwindow/gtkview.h"
#include "mainwindow/picedit.h"
#include "services/pictures/piclist.h"
#include "core/project.h"
#include "core/value.h"

#include <exception>
#include <typeinfo>

namespace fs = std::filesystem;

namespace qs {

// Carries picture records between the editor picListView and the list picinfos. A refresh and a
// save both write the editor's rows back into picinfos first, so the records hold the edits before
// they are shown again or saved. showPicList loads the pictures and then calls updatePicList,
// while the add and delete buttons work on the editor itself. pictureHandlers gives the table of
// callbacks by handler name.
void GtkViewModel::updatePicList(const std::optional<std::vector<std::string>>& bks, const std::string&, bool)
{
    if (!picinfos || !picListView)
        return;
    const bool filter = strToBool(get("c_filterPicList"));
    // With no books given and the filter off, the list stays empty but for the codes added below;
    // updateView gets the filter flag beside it.
    std::vector<std::string> books = bks.value_or(std::vector<std::string>{});
    if (!bks && filter)
        books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    if (strToBool(get("c_frontmatter")))
        books.push_back("FRT");
    if (strToBool(get("c_useSectIntros")))
        books.push_back("INT");
    // Edits not saved yet stay in the records the editor shows afresh.
    picListView->writeBack(*picinfos);
    picinfos->updateView(*picListView, books, filter);
}

bool GtkViewModel::savePics(bool fromdata, bool force)
{
    // The lock is tested before the write-back, so a refused save leaves the records as they were;
    // force skips the test.
    if (!force && configLocked())
        return false;
    // Rows go back only into a list that has been loaded.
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
    // With illustrations switched off the editor is emptied and picinfos is left alone.
    if (!strToBool(get("c_includeillustrations"))) {
        picListView->clear();
        return;
    }
    loadPics(false);
    updatePicList();
}

void GtkViewModel::onPlAddClicked()
{
    if (!picListView || !picinfos)
        return;
    std::optional<fs::path> start;
    if (const Project* p = currentProject()) {
        start = p->path;
        // The first of these folders that exists wins; with none of them the chooser starts in the
        // project folder.
        for (const char* d : {"figures", "Figures", "FIGURES"})
            if (fs::is_directory(p->path / d)) {
                start = p->path / d;
                break;
            }
    }
    const auto chosen = fileChooser("Choose Image", {{"Images", {"*.tif", "*.png", "*.jpg", "*.pdf"}, "application/image", true}},
                                    false, false, false, start);
    if (!chosen || chosen->empty())
        return;
    // Notebook pages count from 0, so this is the second page.
    if (GtkWidget* nb = widget("nbk_PicList"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 1);
    picListView->addRow(chosen->front().filename().string());
}

void GtkViewModel::onPlDelClicked()
{
    if (picListView)
        picListView->delRows();
}

namespace window {

const std::map<std::string, GCallback>& pictureHandlers()
{
    // The macro makes the key from the method's own name, so the two can't drift apart. The plus
    // sign turns the lambda into a plain function pointer for G_CALLBACK. Exceptions are caught
    // inside it because they must not unwind through GTK's C code.
    static const std::map<std::string, GCallback> m = {
#define QS_PIC_HANDLER(fn)                                                                                          \
    {                                                                                                                  \
#fn, G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {                                                           \
            try {                                                                                                      \
                v->fn();                                                                                               \
            } catch (const std::exception& e) {                                                                        \
                v->doSysError(e.what(), typeid(e).name());                                                             \
            }                                                                                                          \
        })                                                                                                             \
    }
        QS_PIC_HANDLER(onPlAddClicked),
        QS_PIC_HANDLER(onPlDelClicked),
        QS_PIC_HANDLER(onPicImagesetInstallClicked),
        QS_PIC_HANDLER(onPicImagesetDownloadClicked),
        QS_PIC_HANDLER(onPicChooseIllustrationsClicked),
#undef QS_PIC_HANDLER
    };
    return m;
}

} // namespace window
} // namespace qs
