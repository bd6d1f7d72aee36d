// The window's side of image sets: installing a zip (from a file or by a
// download that runs on a thread of its own, never while offline), the list
// of installed sets, the picker, and the picture records made from the
// images chosen.
#include "core/project.h"
#include "core/value.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/base/datadir.h"
#include "services/files/cache.h"
#include "services/files/download.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/pictures/imagesets.h"
#include "services/pictures/piclist.h"
#include "ui/dialogs.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace fs = std::filesystem;

namespace qs {

// The directory held by picinfos wins when it is set; the user data directory serves before
// pictures are loaded or when that field is empty.
fs::path GtkViewModel::imagesetsRoot() const
{
    if (picinfos && !picinfos->imagesetsDir.empty())
        return picinfos->imagesetsDir;
    return userDataDir() / "imagesets";
}

void GtkViewModel::refreshImagesetList()
{
    GtkWidget* cb = widget("ecb_artPictureSet");
    if (!cb)
        return;
    // The list is emptied before the sets are looked up, so a failed lookup leaves it empty rather
    // than stale.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
    const auto sets = installedImagesets(imagesetsRoot());
    if (!sets)
        return;
    // Each row's id equals its text, and chooseIllustrations reads that id back as the name of the
    // set's folder.
    for (const auto& s : *sets)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), s.c_str(), s.c_str());
    if (!sets->empty())
        gtk_combo_box_set_active(GTK_COMBO_BOX(cb), 0);
}

namespace {

// The status texts name a set or folder in place of "{}".
std::string withName(const std::string& text, const std::string& name)
{
    std::string s = text;
    // Only the first "{}" is replaced, and a text without one comes back unchanged.
    if (const auto at = s.find("{}"); at != std::string::npos)
        s.replace(at, 2, name);
    return s;
}

std::string lowered(std::string s)
{
    // std::tolower is undefined for negative values, so each char passes through unsigned char
    // first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* const kSampleSet = "ccsampleimages.zip";

} // namespace

// An address already in imagesetServer wins over the data file. A file that cannot be read or
// parsed, or a "server" value that is not a string, gives an empty address.
std::string GtkViewModel::imagesetServerAddress() const
{
    if (!imagesetServer.empty())
        return imagesetServer;
    try {
        return nlohmann::json::parse(readFileBytes(dataDir() / "imagesets.json")).value("server", "");
    } catch (const std::exception&) {
        return {};
    }
}

// Puts the name at its alphabetical place, ignoring case, and selects it. An entry that differs
// only in case is selected instead of adding a second one.
void GtkViewModel::addImagesetChoice(const std::string& name)
{
    GtkWidget* cb = widget("ecb_artPictureSet");
    if (!cb)
        return;
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(cb));
    const std::string key = lowered(name);
    std::string chosen = name;
    // If no entry sorts after the name, before stays -1, which GTK takes as an append. Adding
    // "beta" to "Alpha" and "Gamma" sets it to 1.
    int before = -1, row = 0;
    bool present = false;
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it), ++row) {
        gchar* t = nullptr;
        // GTK hands out a copy of the string, so it has to be freed on each pass.
        gtk_tree_model_get(m, &it, 0, &t, -1);
        const std::string entry = t ? t : "";
        g_free(t);
        if (lowered(entry) == key) {
            present = true;
            // The selection uses the entry's own spelling, since that is the text the list holds.
            chosen = entry;
            break;
        }
        if (before < 0 && lowered(entry) > key)
            before = row;
    }
    if (!present)
        gtk_combo_box_text_insert(GTK_COMBO_BOX_TEXT(cb), before, name.c_str(), name.c_str());
    set("ecb_artPictureSet", Value(chosen), -1, false, false);
}

// Returns true only when the user answers Yes. A missing or unreadable readme gives an error and
// false, and installImagesetZip then deletes the folder, as the message announces.
bool GtkViewModel::displayReadmeFile(const std::string& name, const fs::path& folder)
{
    const fs::path readme = folder / "readme.txt";
    std::string text;
    std::error_code ec;
    bool found = fs::is_regular_file(readme, ec);
    if (found)
        try {
            text = readFileBytes(readme);
        } catch (const std::exception&) {
            found = false;
        }
    if (!found) {
        doError("Error: readme.txt not found.",
                "The file containing the terms and conditions of use for these images could not be located. "
                "Therefore the '" +
                    name + "' image set will be deleted.");
        return false;
    }
    GtkWidget* dlg = gtk_dialog_new_with_buttons("Do you agree to the terms and conditions of use?", questionParent(),
                                                 GTK_DIALOG_MODAL, _("_Yes").c_str(), GTK_RESPONSE_YES,
                                                 _("_No").c_str(), GTK_RESPONSE_NO, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dlg), 400, 300);
    // The terms are shown as they stand, in a text view (a long text
    // scrolls); bytes that are not UTF-8 are shown as replacement marks.
    const std::string shown = "\nImage Set: " + name + "\n\n" + text;
    // GTK text buffers accept only valid UTF-8, so the cleaned copy is what goes into the view;
    // the buffer keeps its own copy, and this one is freed afterwards.
    gchar* valid = g_utf8_make_valid(shown.c_str(), static_cast<gssize>(shown.size()));
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), valid, -1);
    g_free(valid);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    gtk_box_pack_start(GTK_BOX(content), scroll, TRUE, TRUE, 0);
    // Widgets added to a GTK 3 dialog start out hidden, so the scroller with its text view is
    // shown here and the label further down.
    gtk_widget_show_all(scroll);
    // The question stands above the answers, not only in the title bar.
    GtkWidget* question = gtk_label_new(nullptr);
    // The translated text is escaped, so that an ampersand or angle bracket in it is not read as
    // markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", _("Do you agree to the terms and conditions of use?").c_str());
    gtk_label_set_markup(GTK_LABEL(question), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(question), TRUE);
    gtk_widget_set_margin_top(question, 6);
    gtk_widget_set_margin_bottom(question, 6);
    gtk_box_pack_start(GTK_BOX(content), question, FALSE, FALSE, 0);
    gtk_widget_show(question);
    // No is the default, so accepting the terms takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_NO);
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    // Closing the dialog without an answer is not a Yes either, and so counts as a refusal.
    return r == GTK_RESPONSE_YES;
}

// The result has three forms: nothing when the install failed or the terms were refused, an empty
// string when loose images were unpacked, and the set's id when a set was installed. Callers must
// tell the last two apart, because only an id names a set that can be opened.
std::optional<std::string> GtkViewModel::installImagesetZip(const fs::path& zip, bool downloaded)
{
    const Project* prj = currentProject();
    // The callback runs during the install and its answer decides whether a set already present is
    // replaced. Without an open project an empty path is passed.
    const auto res = installImageset(zip, prj ? prj->path : fs::path(), imagesetsRoot(), [this](const fs::path& p) {
        return msgQuestion("Replace " + p.filename().string() + "?",
                           "It is installed already. Replace it with the one from the zip?", false);
    });
    if (res.kind == ImagesetInstall::Refused) {
        const std::string why =
            zip.empty() ? std::string("No file was chosen.") : zip.filename().string() + ": " + res.reason;
        if (downloaded)
            doError("Failed Image Set", "The Image Set failed to download and/or install.\n\n" + why);
        else
            doError("Faulty Image Set", "Please check that you have selected a valid Image Set (ZIP) file.\n\n" + why);
        return std::nullopt;
    }
    if (res.kind == ImagesetInstall::LooseImages) {
        doStatus(withName(_("Unzipped images to {}"), res.folder.string()));
        return std::string();
    }
    // A set comes with its terms of use; without them, or refused, it goes.
    if (!displayReadmeFile(res.id, res.folder)) {
        std::error_code ec;
        // The set is already unpacked when its terms are shown, so refusing them means deleting
        // it. The error code keeps a failed deletion from throwing, and the check after it picks
        // the status text to match what happened.
        fs::remove_all(res.folder, ec);
        if (ec || fs::exists(res.folder, ec))
            doStatus(withName(_("Cannot delete folder from disk! Image Set: {}"), res.id));
        else
            doStatus(withName(_("Image Set '{}' removed due to not agreeing to terms and conditions of use."), res.id));
        return std::nullopt;
    }
    // The list gets the set only after the terms are accepted, so a refused set does not appear in
    // it.
    addImagesetChoice(res.id);
    doStatus(
        withName(downloaded ? _("Installed the downloaded Image Set: {}") : _("Installed the Image Set: {}"), res.id));
    return res.id;
}

// Checks and set-up run in the caller, the transfer runs on the job's thread, and the install goes
// back through onIdle because it opens dialogs. The done callback gets nothing when the download
// is turned away or fails, and otherwise the result of installImagesetZip. A cancelled job ends
// without calling it.
void GtkViewModel::downloadImageset(const std::string& url, std::function<void(const std::optional<std::string>&)> done,
                                    std::chrono::seconds stallTimeout)
{
    // The callback may be empty, as when onPicImagesetDownloadClicked starts the download, and
    // calling an empty std::function would throw.
    auto finish = [done](const std::optional<std::string>& installed) {
        if (done)
            done(installed);
    };
    if (get("c_noInternet").isSet()) {
        doError("Working offline", "The image set was not downloaded: Quireset is set to work without the internet.");
        finish(std::nullopt);
        return;
    }
    // Assigning a new job destroys the old one, whose thread still uses its raw pointer, so a
    // running job must not be replaced.
    if (imagesetDownload && !imagesetDownload->done) {
        doStatus("A download is running already");
        finish(std::nullopt);
        return;
    }
    // The file name is what follows the last slash, up to a query or fragment: "sets/art.zip?v=2"
    // gives "art.zip". Without a slash, npos + 1 wraps to 0 and the whole text is taken.
    std::string name = url.substr(url.find_last_of('/') + 1);
    name = name.substr(0, name.find_first_of("?#"));
    // These names would point at a directory instead of a file inside "zips", so a fixed name
    // replaces them.
    if (name.empty() || name == "." || name == "..")
        name = "imageset.zip";
    const fs::path dest = imagesetsRoot().parent_path() / "zips" / name;
    imagesetDownload = std::make_unique<window::BackgroundDownload>();
    window::BackgroundDownload* job = imagesetDownload.get();
    doStatus(withName(_("Downloading Image Set: '{}'   Please wait..."), name));
    job->thread = std::thread([this, job, url, dest, name, stallTimeout, finish] {
        DownloadOptions o;
        o.stallTimeout = stallTimeout;
        o.connectTimeout = stallTimeout;
        o.progress = [this, job, name](std::uint64_t got, std::uint64_t total) {
            // This runs on the download thread; returning false passes the cancel on to
            // downloadFile.
            if (job->cancel)
                return false;
            // A total of 0 means there is no size to divide by, so no percentage is shown. With
            // 512 of 2048 bytes the text ends in 25%.
            if (total > 0)
                onIdle([this, got, total, name] {
                    doStatus(withName(_("Downloading Image Set: '{}'   Please wait..."), name) + " " +
                             std::to_string(got * 100 / total) + "%");
                });
            return true;
        };
        const DownloadResult r = downloadFile(url, dest, o);
        // Checked again after the transfer, so that a cancelled job queues no further work on the
        // window.
        if (job->cancel)
            return;
        // The result, path and callback are captured by value, because the thread's locals may be
        // gone when this runs.
        onIdle([this, job, r, dest, finish] {
            // Set before the install and the callback, so that either may lead to a new download.
            // That would destroy this job, which is why job is not used below this line.
            job->done = true;
            if (!r.ok) {
                doStatus(_("ERROR: Downloading Image Set failed. Check internet connection and try again.") + " (" +
                         r.message + ")");
                finish(std::nullopt);
                return;
            }
            onHideStatusMsgClicked();
            finish(installImagesetZip(dest, true));
        });
    });
}

void GtkViewModel::onImageSetClicked()
{
    GtkWidget* dlg = widget("dlg_getImageSet");
    if (!dlg)
        return;
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    // The dialog is hidden and not destroyed, since the next click looks up the same widget and
    // runs it again.
    gtk_widget_hide(dlg);
    if (r != GTK_RESPONSE_OK)
        return;
    // An empty string stands for loose images, which leave no set to pick from, so the picker
    // opens only for a real id.
    auto openPicker = [this](const std::optional<std::string>& set) {
        if (set && !set->empty())
            chooseIllustrations();
    };
    if (get("c_downloadImages").isSet()) {
        std::string server = imagesetServerAddress();
        if (!server.empty() && server.back() != '/')
            server += '/';
        downloadImageset(server + "downloads/r/quireset/" + kSampleSet, openPicker);
        return;
    }
    fs::path zip;
    // The button's tooltip carries the full path chosen in onLocateImageSetClicked. Without a
    // tooltip the path stays empty, and installImagesetZip has its own message for that. GTK
    // returns a copy, which is freed here.
    if (GtkWidget* btn = widget("btn_locateImageSet"))
        if (gchar* tip = gtk_widget_get_tooltip_text(btn)) {
            zip = tip;
            g_free(tip);
        }
    openPicker(installImagesetZip(zip));
}

void GtkViewModel::onLocateImageSetClicked()
{
    std::optional<fs::path> base;
    if (prjTree && !prjTree->treedirs.empty())
        base = prjTree->treedirs.front() / "Bundles";
    const auto chosen =
        fileChooser(_("Select an Image Set file"),
                    {{_("Image Sets"), {"*.zip"}, "text/plain", true}, {_("All Files"), {"*"}, "", false}}, false,
                    false, false, base);
    GtkWidget* btn = widget("btn_locateImageSet");
    // Cleared before the result is looked at, so cancelling the chooser also drops an earlier
    // choice, together with its label and tooltip.
    imgsetfile.clear();
    if (chosen && !chosen->empty())
        imgsetfile = chosen->front();
    set("lb_imageSetFilename", Value(imgsetfile.filename().string()), -1, false, false);
    // A null text removes the tooltip, which onImageSetClicked then reads as no file chosen.
    if (btn)
        gtk_widget_set_tooltip_text(btn, imgsetfile.empty() ? nullptr : imgsetfile.c_str());
}

void GtkViewModel::onPicImagesetDownloadClicked()
{
    const std::string url = get("t_picImagesetUrl", Value("")).text();
    if (url.empty()) {
        doError("No address to download from", "Type the address of the image set's zip first.");
        return;
    }
    // No callback is given, so the picker does not open after this install.
    downloadImageset(url);
}

// Returns how many pictures were added. Ids without a usable reference are gathered and reported
// in one message; those that addpic turns down are only left out of the count.
int GtkViewModel::addIllustrations(const fs::path& setFolder, const std::vector<std::string>& ids)
{
    // Pictures are loaded on demand, and if there is still no list afterwards nothing can be
    // added.
    if (!picinfos)
        loadPics(false);
    if (!picinfos)
        return 0;
    const window::Imageset set = window::loadImageset(setFolder, lang);
    int added = 0;
    std::vector<std::string> noRef;
    for (const auto& id : ids) {
        auto fields = window::pictureFromImage(set, id);
        if (!fields) {
            noRef.push_back(id);
            continue;
        }
        if (picinfos->addpic(Picture::Fields(fields->begin(), fields->end())))
            ++added;
    }
    picinfos->loaded = true;
    if (!noRef.empty())
        doError(
            "Some illustrations have no reference to anchor them", "Not added: " + [&] {
                std::string s;
                for (const auto& i : noRef)
                    s += (s.empty() ? "" : ", ") + i;
                return s;
            }());
    updatePicList();
    return added;
}

// Returns the number of pictures added, or 0 when the picker is cancelled or nothing is chosen.
// With no set installed it hands over to onImageSetClicked, which may call back here; pictures
// added that way are not in the outer result.
int GtkViewModel::chooseIllustrations()
{
    const fs::path root = imagesetsRoot();
    std::string chosenSet;
    if (GtkWidget* cb = widget("ecb_artPictureSet"))
        if (const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(cb)))
            chosenSet = id;
    if (chosenSet.empty()) {
        const auto sets = installedImagesets(root);
        // None installed yet: the install dialog is offered, and a set it
        // installs opens the picker itself.
        if (!sets || sets->empty()) {
            onImageSetClicked();
            return 0;
        }
        // Reached when the list has no active row although sets are installed; the first one is
        // taken.
        chosenSet = sets->front();
    }
    window::ThumbnailDialog picker(*this);
    picker.setImageset(root / chosenSet);
    const auto ids = picker.run();
    if (!ids || ids->empty())
        return 0;
    return addIllustrations(root / chosenSet, *ids);
}

} // namespace qs
