// The window's maps and illustration-rights requests: the maps dialog (a map
// image, its caption, place, scale and rotation become a picture of the maps
// book, whose USFM is written on OK), the maps book in the books to print,
// and the access and permission requests for the scope's illustrations.
#include "core/maps.h"
#include "core/picrights.h"
#include "core/project.h"
#include "core/value.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Each code fills both columns of a row in ls_qsxMapBook when the maps dialog first opens. XXM is
// also what mapsBookCode falls back on.
const char* const kMapBooks[] = {"XXM", "XXA", "XXB", "XXC", "XXD", "XXE", "XXF", "XXG"};

// The leading '<' marks this text as a hint and not a path: the handlers below test the first
// character for it. A translation has to keep that character in front.
std::string noMapText()
{
    return _("<== Select an image file of the map to be added (.png, .jpg, .pdf, .tif)");
}

// Fits the image into a w by h box with its proportions kept. A file that cannot be read gives
// null, and the reason is dropped. The caller owns the reference returned.
GdkPixbuf* loadScaled(const fs::path& file, int w, int h)
{
    return gdk_pixbuf_new_from_file_at_size(file.c_str(), w, h, nullptr);
}

} // namespace

std::string GtkViewModel::mapsBookCode()
{
    const std::string code = get("fcb_qsxMapBook", Value("")).text();
    return code.empty() ? "XXM" : code;
}

// The image stays the caller's: the widget takes its own reference. A null image empties the
// preview and removes the tooltip with it.
void GtkViewModel::setMapPreview(GdkPixbuf* image, const std::string& tooltip)
{
    GtkWidget* img = widget("img_mapPreview");
    if (!img)
        return;
    if (image)
        gtk_image_set_from_pixbuf(GTK_IMAGE(img), image);
    else
        gtk_image_clear(GTK_IMAGE(img));
    gtk_widget_set_tooltip_text(img, image && !tooltip.empty() ? tooltip.c_str() : nullptr);
}

// Puts the chosen path into lb_mapFilename, which is where addAnotherMapClicked later reads it,
// and then shows the file scaled to the frame.
void GtkViewModel::onSelectMapClicked(GtkWidget*)
{
    std::optional<fs::path> start;
    if (const Project* p = currentProject()) {
        // The chooser starts in the project folder, or in the first of the three figures folders
        // that exists there. With no project it gets no starting folder.
        start = p->path;
        for (const char* d : {"figures", "Figures", "FIGURES"})
            if (std::error_code ec; fs::is_directory(p->path / d, ec)) {
                start = p->path / d;
                break;
            }
    }
    const auto chosen = fileChooser(_("Choose Map Image"),
                                    {{"Images", {"*.tif", "*.png", "*.jpg", "*.pdf"}, "application/image", true}},
                                    false, false, false, start, std::nullopt, [](GtkFileChooser* fc) -> GdkPixbuf* {
                                        // GTK hands over a newly allocated name, or null when
                                        // nothing can be previewed. g_free accepts null, so one
                                        // call serves both cases.
                                        gchar* f = gtk_file_chooser_get_preview_filename(fc);
                                        GdkPixbuf* pb = f ? loadScaled(f, 200, 300) : nullptr;
                                        g_free(f);
                                        return pb;
                                    });
    // Cancelling leaves the file name and preview of an earlier choice as they were.
    if (!chosen || chosen->empty())
        return;
    const fs::path file = chosen->front();
    set("lb_mapFilename", Value(file.string()), -1, false, false);
    std::error_code ec;
    GtkWidget* frame = widget("fr_mapPreview");
    if (!fs::exists(file, ec) || !frame) {
        setMapPreview(nullptr);
        return;
    }
    // The frame's size is taken once: a preview must not grow its frame.
    static const char* kSize = "qs-map-preview-size";
    // The size is kept on the frame itself and released with it through g_free. Later calls find
    // it there and do not measure a frame that may already hold an image.
    auto* size = static_cast<GtkAllocation*>(g_object_get_data(G_OBJECT(frame), kSize));
    if (!size) {
        size = g_new(GtkAllocation, 1);
        gtk_widget_get_allocation(frame, size);
        // A widget that has not been laid out yet reports 1 by 1, so the requested size stands in.
        // An unset request is -1, which the test against 10 below turns into no preview.
        if (size->width <= 1 || size->height <= 1)
            gtk_widget_get_size_request(frame, &size->width, &size->height);
        g_object_set_data_full(G_OBJECT(frame), kSize, size, g_free);
    }
    // Six pixels are left free in each direction: a frame of 206 by 306 gives a box of 200 by 300.
    GdkPixbuf* pb =
        size->width > 10 && size->height > 10 ? loadScaled(file, size->width - 6, size->height - 6) : nullptr;
    setMapPreview(pb, file.string());
    if (pb)
        g_object_unref(pb);
}

// Turns the form into a MapEntry, adds it as a picture and empties the form for the next map. The
// USFM and the anchor are only collected here; addMapsClicked writes or undoes them when the
// dialog ends, and also calls this for a map still in the form.
void GtkViewModel::addAnotherMapClicked(GtkWidget*)
{
    const std::string file = get("lb_mapFilename", Value("")).text();
    if (file.empty())
        return;
    std::error_code ec;
    // The hint text or a file that has since vanished adds nothing, but the form is still emptied
    // below.
    if (file.front() != '<' && fs::exists(file, ec)) {
        MapEntry m;
        m.file = file;
        m.caption = get("t_mapCaption", Value("")).text();
        // The size box may be absent from the window, so it is looked up before it is read.
        // Without a value the map takes "page", and an empty position becomes "Pc".
        const std::string size = widget("fcb_sbSize") ? get("fcb_sbSize", Value("")).text() : "";
        m.size = size.empty() ? "page" : size;
        const std::string pos = get("t_mapPgPos", Value("")).text();
        m.pgpos = pos.empty() ? "Pc" : pos;
        m.scale = get("s_mapScale", Value(1.0)).number();
        // A scale of zero or less would leave no usable size, so full size is used.
        if (m.scale <= 0)
            m.scale = 1.0;
        const std::string rot = get("fcb_mapRotate", Value("")).text();
        m.rotate = rot.empty() ? "0" : rot;
        // The pair holds the anchor first and the USFM second. mapusfm is what goes into the maps
        // book; mapAnchors_ lets a cancelled dialog find the pictures again.
        if (const auto added = addMapPicture(*this, m, mapsBookCode())) {
            mapusfm.push_back(added->second);
            mapAnchors_.push_back(added->first);
            if (GtkWidget* nb = widget("nbk_PicList"))
                gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 1);
            updatePicList();
            doStatus(_("Map added:") + " " + added->first);
        }
    }
    set("lb_mapFilename", Value(noMapText()), -1, false, false);
    set("t_mapCaption", Value(""), -1, false, false);
    setMapPreview(nullptr);
}

// Prepares the dialog, runs it until it ends with something other than "Add Another Map", then
// either takes the added maps out again or writes them to the maps book, saves the pictures and
// includes the book in the books to print.
void GtkViewModel::addMapsClicked(GtkWidget*)
{
    GtkWidget* dlg = widget("dlg_addMap");
    if (!dlg)
        return;
    // The maps book choices, once; the position dialog serves the map's
    // place where the window has it.
    if (GtkListStore* ls = GTK_LIST_STORE(object("ls_qsxMapBook"));
        ls && !gtk_tree_model_iter_n_children(GTK_TREE_MODEL(ls), nullptr))
        for (const char* code : kMapBooks)
            gtk_list_store_insert_with_values(ls, nullptr, -1, 0, code, 1, code, -1);
    if (get("fcb_qsxMapBook", Value("")).text().empty())
        set("fcb_qsxMapBook", Value("XXM"), -1, false, false);
    // This method runs at each opening of the dialog, so a mark on the button keeps the handler
    // from being connected twice, which would run it twice per click.
    if (GtkWidget* pos = widget("btn_mapSizePosition"); pos && !g_object_get_data(G_OBJECT(pos), "qs-connected")) {
        g_object_set_data(G_OBJECT(pos), "qs-connected", GINT_TO_POINTER(1));
        if (GCallback cb = window::findHandler("onSBpositionClicked"))
            g_signal_connect(pos, "clicked", cb, this);
        else
            gtk_widget_hide(pos);
    }
    if (get("lb_mapFilename", Value("")).text().empty())
        set("lb_mapFilename", Value(noMapText()), -1, false, false);
    // Both lists belong to one run of the dialog; leftovers would be written, or removed, with the
    // new maps.
    mapusfm.clear();
    mapAnchors_.clear();
    // "Add Another Map" (its own response, 1) adds the map in the form and
    // keeps the dialog open for the next; the maps it added are written
    // with the others when the dialog ends with OK.
    int r = GTK_RESPONSE_NONE;
    do
        r = ui::runDialog(GTK_DIALOG(dlg));
    while (r == 1);
    gtk_widget_hide(dlg);
    if (r != GTK_RESPONSE_OK) {
        // Cancelled: the maps added meanwhile leave the list again, as they
        // never reach the maps book.
        if (picinfos && !mapAnchors_.empty()) {
            // The keys are gathered before anything is erased, so the walk over the pictures does
            // not meet a list that changes under it.
            const std::set<std::string> added(mapAnchors_.begin(), mapAnchors_.end());
            std::vector<std::string> keys;
            for (const Picture* p : picinfos->get_pics())
                if (added.count(p->get("anchor", "")))
                    keys.push_back(p->key());
            for (const std::string& k : keys)
                picinfos->erase(k);
            updatePicList();
        }
        mapusfm.clear();
        mapAnchors_.clear();
        return;
    }
    // A map still in the form counts on OK, even if "Add Another Map" was not pressed for it. The
    // '<' test keeps the hint text out.
    const std::string file = get("lb_mapFilename", Value("")).text();
    if (!file.empty() && file.front() != '<')
        addAnotherMapClicked(nullptr);
    if (!mapusfm.empty()) {
        const std::string code = mapsBookCode();
        const fs::path book = mapsBookFile(*this, code);
        if (!book.empty()) {
            // A failed write is reported and ends the method here, before the pictures are saved
            // and before the book is put among those to print.
            try {
                writeMapsBook(book, code, mapusfm);
            } catch (const std::exception& e) {
                doError(_("The maps book was not written"), book.string() + ": " + e.what());
                mapusfm.clear();
                return;
            }
        }
        // The pictures are kept with the list (unless the configuration
        // is locked).
        savePics();
    }
    mapusfm.clear();
    mapAnchors_.clear();
    set("c_inclMaps", Value(true), -1, false, false);
    // Reached on each OK that did not fail, including one where no map was added.
    updateBooklist4maps(true);
}

// The qs:: prefix is needed: without it the name would find this member, which takes one argument,
// and the call would not compile.
bool GtkViewModel::updateBooklist4maps(bool include)
{
    return qs::updateBooklist4maps(*this, include, mapsBookCode());
}

void GtkViewModel::onInclMapsClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    // While a configuration loads, the button changes without a user's click, and the list of
    // books is left alone.
    if (loadingConfig || !btn)
        return;
    updateBooklist4maps(get("c_inclMaps").isSet());
}

// Collects the numbers of the pictures in the books now chosen, loading the pictures first if
// there are none yet. An empty result has already been reported to the user, so callers just
// return.
std::vector<std::string> GtkViewModel::illustrationNumbers()
{
    if (!picinfos)
        loadPics(false);
    const auto books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    std::vector<std::string> nums;
    if (picinfos)
        nums = getPicsInConfig(*picinfos, std::set<std::string>(books.begin(), books.end()));
    if (nums.empty()) {
        ErrorOptions o;
        o.title = "Quireset";
        doError("Request Error", _("No illustrations were detected for this configuration."), o);
    }
    return nums;
}

void GtkViewModel::onFillRequestIllustrationsForm(GtkWidget*)
{
    const auto nums = illustrationNumbers();
    if (nums.empty())
        return;
    openURL(requestFormURL(*this, nums));
}

// Works in stages, each of which can end it: the picture numbers, the publication details, the
// form in the browser, and last the letter.
void GtkViewModel::onFillPicturePermissionForm(GtkWidget*)
{
    const auto nums = illustrationNumbers();
    if (nums.empty())
        return;
    if (!fillPublicationPlaceholders(*this)) {
        // The tab is found through its widget and not by a fixed number, so reordering the pages
        // does not break this.
        if (GtkWidget* nb = widget("nbk_Main"); nb && widget("tb_Peripherals"))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(nb), widget("tb_Peripherals")));
        ErrorOptions o;
        o.title = "Quireset";
        doError("Missing details for permission request form",
                _("Please fill in any missing <Values> on") + "\n" + _("the Peripherals tab before proceeding."), o);
        return;
    }
    const auto books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    // Online the form opens in the browser; offline, or when no browser
    // opens it, the letter asks for the same.
    std::optional<std::string> whyNoForm;
    if (internetAllowed()) {
        // An empty result means the browser opened the form. Otherwise it holds the reason, which
        // goes to the log and into the heading above the letter.
        whyNoForm = launchInBrowser(permissionFormURL(*this, nums, books));
        if (!whyNoForm)
            return;
        QS_LOG(logging::getLogger("window"), logging::WARNING) << "Permission form not opened: " << *whyNoForm;
    }
    const std::string letter = permissionLetter(*this, nums, books);
    // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the method. The object test matters because value() throws on other JSON types.
    const nlohmann::json& office = rightsSettings().value("office", nlohmann::json::object());
    const std::string email = office.is_object() ? office.value("email", "") : "";
    // The letter is also kept as a file, to attach or print.
    std::string kept;
    if (const Project* p = currentProject()) {
        const fs::path file = p->printPath() / "IllustrationPermissionRequest.txt";
        // A file that cannot be written does not stop the letter: the failure becomes a line below
        // it, and the text is still shown.
        try {
            fs::create_directories(file.parent_path());
            writeFileAtomic(file, letter + "\n");
            kept = "\n" + inkstave::replaceAll(_("The letter is saved as {}"), "{}", file.string());
        } catch (const std::exception& e) {
            kept = "\n" + inkstave::replaceAll(_("The letter could not be saved as a file: {}"), "{}", e.what());
        }
    }
    ErrorOptions o;
    o.title = "Quireset";
    o.copy2clip = true;
    std::string text = "Illustration Usage Permission Request";
    if (whyNoForm)
        text += "\n" + inkstave::replaceAll(_("No web browser opened the permission form ({}): send this letter "
                                              "instead."),
                                            "{}", *whyNoForm);
    doError(text, letter + (email.empty() ? "" : "\n" + _("Send this letter to:") + " " + email) + kept, o);
}

} // namespace qs
