// The picture-list editor of the Pictures page: the rows of the
// configuration's picture list in the tree view `tv_picListEdit`, the form
// beside it (anchor, caption, file, size, scale, position, mirror, media ...)
// editing the selected rows, several at once for the shared fields, and a
// preview of the chosen picture. Edits stay in the rows until the window
// saves the list, when the rows the user changed are copied into their
// records (picrows.h holds the rows without a display).
#pragma once

#include "mainwindow/pictures/imagepicker.h"
#include "mainwindow/pictures/picrows.h"
#include "services/pictures/picview.h"

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qs {
class GtkViewModel;
}

namespace qs::window {

class PicEditor : public PicListEditor {
public:
    explicit PicEditor(GtkViewModel& m);
    ~PicEditor() override;
    PicEditor(const PicEditor&) = delete;
    PicEditor& operator=(const PicEditor&) = delete;

    void load(const Piclist* picinfo, const std::optional<std::vector<std::string>>& bks) override;
    void clear();
    // Copies the rows edited since the last load or copy into their records.
    void writeBack(Piclist& list);
    // Selects rows (positions in the list); runs the selection step.
    void selectRows(const std::vector<int>& rows);
    // Selects the row of a record (by its key, else by its anchor) alone and
    // scrolls it into the middle of the list; false when no row shows it.
    bool selectPicture(const Picture& pic);
    // Adds a row for a new record of the view's list (the form's values,
    // anchor, file and texts emptied, the file name given) and selects it.
    void addRow(const std::string& src = {});
    void delRows();
    // Gives the selected rows a size and position code (the position
    // dialog's choice) and shows it in the form.
    void setPosition(const std::string& size, const std::string& pgpos);

    const PicRows& rows() const { return rows_; }
    // Whether rows were edited since the list was loaded or written back.
    bool edited() const { return !dirty_.empty(); }
    const Piclist* picinfo() const { return picinfo_; }
    GtkTreeView* tree() const { return tree_; }

    // The form's edit of a field (a column name, or hpos/nlines/medP...).
    void fieldChanged(const std::string& field);
    void selectionChanged();
    // The credit of the first selected picture: the copyright entry, or for a
    // picture of an illustration series the label that says the series
    // gives it; one of the two, never both (a level switch shows both).
    void showCreditField();
    // The media boxes: checked for the letters of media, sensitive for
    // those of limit (all when it is empty).
    void showMedia(const std::string& media, const std::string& limit);
    // A page of the picture notebook ("settings", "details", "checklist")
    // comes into view: the list goes onto it (the pages that show the list
    // hold it in turn) with the columns that page reads by.
    void showPage(const std::string& page);
    // Whether a column (anchor, caption, file, frame, scale, posn, desc,
    // media) shows.
    bool columnShown(const std::string& name) const;

private:
    void refillStore();
    void storeRow(int r);
    void fillForm();
    // The form's defaults, for no picture yet: a column picture at the top
    // left at full scale in the series' default media.
    void resetForm(const std::string& src = {});
    void fillPosChoices(const std::string& size);
    void fillHorizChoices(const std::string& size, const std::string& vert, const std::string& keep);
    // The picture, or with r_image_location its place on a page diagram.
    void showPreview();
    std::string fieldValue(const std::string& field) const;
    GtkWidget* w(const char* id) const;

    GtkViewModel& m_;
    GtkTreeView* tree_ = nullptr;
    std::map<std::string, GtkTreeViewColumn*> columns_; // by the list's column names
    GtkListStore* store_ = nullptr;
    const Piclist* picinfo_ = nullptr;
    PicRows rows_;
    std::set<std::string> dirty_; // keys of rows edited since loading
    int quiet_ = 0;               // > 0 while the editor itself sets widgets
    std::string checksSrc_;       // the picture whose checks the window shows
};

} // namespace qs::window

namespace qs::window {

// A download on a thread of its own; cancelled and joined when it goes.
struct BackgroundDownload {
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    ~BackgroundDownload()
    {
        cancel = true;
        if (thread.joinable())
            thread.join();
    }
};

// The illustration picker over the dialog `dlg_imagePicker`: the images of
// one installed set as toggle buttons with thumbnails (made when first
// shown), narrowed by keywords and references.
class ThumbnailDialog {
public:
    ThumbnailDialog(GtkViewModel& m, int columns = 5);
    ~ThumbnailDialog();
    // Loads an installed set and fills the grid.
    void setImageset(const std::filesystem::path& folder);
    void refresh();
    // The ids chosen (OK), or nothing.
    std::optional<std::vector<std::string>> run();
    void toggle(const std::string& id, bool on);
    // The artist filter: a series code ("AB", any case) shown or not; with
    // none shown every series is.
    void setArtist(const std::string& code, bool shown);
    void toggleArtist(const std::string& rowPath);
    const std::set<std::string>& artists() const { return artists_; }
    void clearSelection();
    const std::vector<std::string>& shown() const { return shown_; }
    const Imageset& imageset() const { return set_; }
    GtkWidget* tile(const std::string& id) const;
    int thumbnailsMade = 0;

private:
    GtkViewModel& m_;
    int columns_;
    Imageset set_;
    std::map<std::string, GtkWidget*> tiles_;
    std::vector<std::string> shown_;
    std::set<std::string> chosen_;
    std::set<std::string> artists_;
    std::set<std::string> thumbed_; // tiles whose thumbnail is made
    std::vector<std::pair<GObject*, gulong>> handlers_;
    void fillArtists();
};

} // namespace qs::window
