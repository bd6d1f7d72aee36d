// The window's side of image sets: installing a zip (from a file or by a
// download that runs on a thread of its own, never while offline), the list
// of installed sets, the picker, and the picture records made from the
// images chosen.
#include "core/project.h"
#include "core/value.h"
#include "mainwindow/gtkview.h"
#include "mainwindow/picedit.h"
#include "services/files/cache.h"
#include "services/files/download.h"
#include "services/files/fileio.h"
#include "services/pictures/imagesets.h"
#include "services/pictures/piclist.h"

namespace fs = std::filesystem;

namespace qs {

// The folder set in the picture list wins; without a picture list, or with no folder set there,
// the one in the user's data folder serves. Installing, listing and choosing all ask here, so they
// agree on the place.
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
    // Emptied before the sets are read, so when there is nothing to list no stale names stay
    // behind.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
    const auto sets = installedImagesets(imagesetsRoot());
    if (!sets)
        return;
    // Each row's id is the same as its text, which lets a set be selected by its id after an
    // install.
    for (const auto& s : *sets)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), s.c_str(), s.c_str());
    if (!sets->empty())
        gtk_combo_box_set_active(GTK_COMBO_BOX(cb), 0);
}

// The result has three forms: nothing when the install was refused or the terms were not accepted,
// an empty string when the zip held loose pictures, and the set's id otherwise. Callers that only
// need success test has_value, so loose pictures count as success.
std::optional<std::string> GtkViewModel::installImagesetZip(const fs::path& zip)
{
    const Project* prj = currentProject();
    const auto res = installImageset(zip, prj ? prj->path : fs::path(), imagesetsRoot(), [this](const fs::path& p) {
        return msgQuestion("Replace " + p.filename().string() + "?",
                           "It is installed already. Replace it with the one from the zip?", false);
    });
    if (res.kind == ImagesetInstall::Refused) {
        doError("The image set was not installed", zip.filename().string() + ": " + res.reason);
        return std::nullopt;
    }
    // Loose pictures form no set, so there are no terms to accept and nothing to select in the
    // list.
    if (res.kind == ImagesetInstall::LooseImages) {
        doStatus(std::to_string(res.written.size()) + " pictures copied into " + res.folder.string());
        return std::string();
    }
    // A set comes with its terms of use; without them, or refused, it goes.
    const fs::path readme = res.folder / "readme.txt";
    // The existence test comes first, so the question is put only when there is a text to show. By
    // now the set is already unpacked in its folder, which is why a refusal has to remove files.
    const bool accepted = fs::exists(readme) && msgQuestion("Terms of use of " + res.id, readFileBytes(readme), false);
    if (!accepted) {
        std::error_code ec;
        fs::remove_all(res.folder, ec);
        doError("The image set was not installed",
                fs::exists(readme) ? "Its terms of use were not accepted." : "It has no terms of use (readme.txt).");
        return std::nullopt;
    }
    // The list is rebuilt first, because that makes its first row active; only afterwards can the
    // new set be selected.
    refreshImagesetList();
    if (GtkWidget* cb = widget("ecb_artPictureSet"))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(cb), res.id.c_str());
    doStatus("Image set " + res.id + " installed");
    return res.id;
}

// Call it on the main loop's thread. The transfer runs on a worker, and everything that touches
// the window is handed back through onIdle. The callback gets false at once when offline or when
// another download is running, otherwise the outcome of download and install together; after a
// cancel it may not be called at all.
void GtkViewModel::downloadImageset(const std::string& url, std::function<void(bool)> done,
                                    std::chrono::seconds stallTimeout)
{
    // The callback may be empty, as when the download button starts the job, so it is tested here
    // once for all the exits.
    auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    if (get("c_noInternet").isSet()) {
        doError("Working offline", "The image set was not downloaded: Quireset is set to work without the internet.");
        finish(false);
        return;
    }
    // An unfinished job is not replaced here, since its worker and its idle callback still hold a
    // plain pointer to it.
    if (imagesetDownload && !imagesetDownload->done) {
        doStatus("A download is running already");
        finish(false);
        return;
    }
    // The file name is what follows the last slash, cut at a query or fragment:
    // "sets/birds.zip?v=2" gives "birds.zip". With no slash, npos + 1 wraps to 0 and the whole
    // text is kept.
    std::string name = url.substr(url.find_last_of('/') + 1);
    name = name.substr(0, name.find_first_of("?#"));
    // An address ending in a slash leaves no name, and "." or ".." would name a folder instead of
    // a file.
    if (name.empty() || name == "." || name == "..")
        name = "imageset.zip";
    const fs::path dest = imagesetsRoot().parent_path() / "zips" / name;
    imagesetDownload = std::make_unique<window::BackgroundDownload>();
    window::BackgroundDownload* job = imagesetDownload.get();
    doStatus("Downloading " + url + " ...");
    job->thread = std::thread([this, job, url, dest, stallTimeout, finish] {
        DownloadOptions o;
        o.stallTimeout = stallTimeout;
        o.connectTimeout = stallTimeout;
        // Runs on the worker thread. Returning false after a cancel asks the download to stop.
        o.progress = [this, job](std::uint64_t got, std::uint64_t total) {
            if (job->cancel)
                return false;
            // A total of 0 gives no percentage, and the test also keeps the division below from
            // dividing by zero. For 512 of 2048 bytes the status says 25%.
            if (total > 0)
                onIdle([this, got, total] {
                    doStatus("Downloading image set: " + std::to_string(got * 100 / total) + "%");
                });
            return true;
        };
        const DownloadResult r = downloadFile(url, dest, o);
        // After a cancel nothing more is posted, so the window is not called back for a job that
        // was given up.
        if (job->cancel)
            return;
        // The result and the path are copied into the callback, because the worker's locals may be
        // gone when it runs. The install belongs here and not on the worker, since it opens
        // dialogs and refills the list.
        onIdle([this, job, r, dest, finish] {
            job->done = true;
            if (!r.ok) {
                doError("The image set was not downloaded", r.message);
                finish(false);
                return;
            }
            finish(installImagesetZip(dest).has_value());
        });
    });
}

void GtkViewModel::onPicImagesetInstallClicked()
{
    const auto chosen = fileChooser("Choose Image Set", {{"Zip files", {"*.zip"}, "", true}}, false);
    // The return value can be ignored: the install tells the user about success and refusal
    // itself.
    if (chosen && !chosen->empty())
        installImagesetZip(chosen->front());
}

void GtkViewModel::onPicImagesetDownloadClicked()
{
    const std::string url = get("t_picImagesetUrl", Value("")).text();
    if (url.empty()) {
        doError("No address to download from", "Type the address of the image set's zip first.");
        return;
    }
    downloadImageset(url);
}

// Returns how many pictures were really added. Of five ids, one without a reference and one that
// addpic turns down leave 3.
int GtkViewModel::addIllustrations(const fs::path& setFolder, const std::vector<std::string>& ids)
{
    if (!picinfos)
        loadPics(false);
    // Loading may still leave no picture list, and then there is nothing to add to.
    if (!picinfos)
        return 0;
    const window::Imageset set = window::loadImageset(setFolder, lang);
    int added = 0;
    std::vector<std::string> noRef;
    for (const auto& id : ids) {
        auto fields = window::pictureFromImage(set, id);
        // An image without a reference is skipped, not fatal: its id is kept for one message after
        // the loop and the others are still added.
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

// The set active in the list is used; with none active, the first installed one. Returns 0 when no
// set is installed or the picker is left without a choice.
int GtkViewModel::chooseIllustrations()
{
    const fs::path root = imagesetsRoot();
    std::string chosenSet;
    if (GtkWidget* cb = widget("ecb_artPictureSet"))
        if (const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(cb)))
            chosenSet = id;
    if (chosenSet.empty()) {
        const auto sets = installedImagesets(root);
        if (!sets || sets->empty()) {
            doError("No image set is installed", "Install an image set first (Install Image Set...).");
            return 0;
        }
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
