// The illustration picker's dialog: a grid of toggle buttons, one per image
// of the set that the filters let through, each with a thumbnail made when
// it is first shown and kept while the set stays loaded.
#include "mainwindow/gtkview.h"
#include "mainwindow/picedit.h"
#include "ui/dialogs.h"

#include <sstream>

namespace fs = std::filesystem;

namespace qs::window {

namespace {

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values other than EOF, which a plain char can hold for non-ASCII text.
std::string lowerWord(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing widget reads as empty text, which refresh takes as no filter.
std::string entryText(GtkViewModel& m, const char* id)
{
    GtkWidget* w = m.widget(id);
    return w ? gtk_entry_get_text(GTK_ENTRY(w)) : "";
}

void setLabel(GtkViewModel& m, const char* id, const std::string& text)
{
    if (GtkWidget* w = m.widget(id))
        gtk_label_set_text(GTK_LABEL(w), text.c_str());
}

} // namespace

// Handler ids are stored in the order of these calls, and only for objects that exist. The
// destructor walks the same names in the same order, so a signal added here must be added there at
// the same place.
ThumbnailDialog::ThumbnailDialog(GtkViewModel& m, int columns) : m_(m), columns_(columns)
{
    auto connect = [&](const char* id, const char* sig, GCallback cb) {
        if (GObject* o = m.object(id))
            handlers_.push_back(g_signal_connect(o, sig, cb, this));
    };
    connect("btn_imgRefresh", "clicked", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("btn_imgClearSelection", "clicked",
            G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->clearSelection(); }));
    connect("t_artSearch", "activate", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("t_artRefRange", "activate", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("c_imgSortPop", "toggled", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
}

ThumbnailDialog::~ThumbnailDialog()
{
    const char* ids[] = {"btn_imgRefresh", "btn_imgClearSelection", "t_artSearch", "t_artRefRange", "c_imgSortPop"};
    std::size_t i = 0;
    // The index moves on only for objects that are found, which keeps it in step with the stored
    // ids. The handlers carry a raw pointer to this dialog, so they must be gone before it is.
    for (const char* id : ids)
        if (GObject* o = m_.object(id); o && i < handlers_.size())
            g_signal_handler_disconnect(o, handlers_[i++]);
    if (GtkWidget* grid = m_.widget("box_images")) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
        for (GList* k = kids; k; k = k->next)
            gtk_widget_destroy(GTK_WIDGET(k->data));
        g_list_free(kids);
    }
    // Drops the reference taken in setImageset. Tiles the filter has hidden are not in the grid,
    // so the loop above does not reach them.
    for (auto& [id, t] : tiles_)
        if (t)
            g_object_unref(t);
}

GtkWidget* ThumbnailDialog::tile(const std::string& id) const
{
    auto it = tiles_.find(id);
    return it == tiles_.end() ? nullptr : it->second;
}

void ThumbnailDialog::setImageset(const fs::path& folder)
{
    if (GtkWidget* grid = m_.widget("box_images")) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
        for (GList* k = kids; k; k = k->next)
            gtk_container_remove(GTK_CONTAINER(grid), GTK_WIDGET(k->data));
        g_list_free(kids);
    }
    for (auto& [id, t] : tiles_)
        g_object_unref(t);
    tiles_.clear();
    set_ = loadImageset(folder, m_.lang);
    for (const auto& [id, path] : set_.images) {
        GtkWidget* b = gtk_toggle_button_new();
        // Turns the floating reference into one the dialog owns. Without it, taking the tile out
        // of the grid in refresh would destroy it along with its thumbnail and toggle state.
        g_object_ref_sink(b);
        gtk_widget_set_tooltip_text(b, id.c_str());
        // The callbacks capture nothing, so the id travels with the button as a copy that is freed
        // together with it.
        g_object_set_data_full(G_OBJECT(b), "image-id", g_strdup(id.c_str()), g_free);
        g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, ThumbnailDialog* d) {
                             d->toggle(static_cast<const char*>(g_object_get_data(G_OBJECT(t), "image-id")),
                                       gtk_toggle_button_get_active(t));
                         }),
                         this);
        g_signal_connect(
            b, "enter-notify-event", G_CALLBACK((+[](GtkWidget* t, GdkEvent*, ThumbnailDialog* d) -> gboolean {
                const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(t), "image-id"));
                setLabel(d->m_, "l_imgIDArtist", id);
                setLabel(d->m_, "l_imgDesc", d->set_.title(id));
                std::string kw, refs;
                for (const auto& k : d->set_.keywords(id))
                    kw += (kw.empty() ? "" : ", ") + k;
                for (auto r : d->set_.refs(id)) {
                    // A ":0" at the very end is cut, so "MAT 3:0" is shown as "MAT 3", while "MAT
                    // 3:05" stays as it is.
                    if (auto at = r.find(":0"); at != std::string::npos && at + 2 == r.size())
                        r.erase(at);
                    refs += (refs.empty() ? "" : "; ") + r;
                }
                setLabel(d->m_, "l_imgKeywords", kw);
                setLabel(d->m_, "l_imgRefs", refs);
                // FALSE lets GTK carry on with its own handling of the event.
                return FALSE;
            })),
            this);
        tiles_[id] = b;
    }
    refresh();
}

// Builds the filter afresh from the widgets and refills the grid. The selection is not touched, so
// an image stays chosen while the filter hides its tile.
void ThumbnailDialog::refresh()
{
    PickerFilter f;
    std::istringstream words(entryText(m_, "t_artSearch"));
    for (std::string w; words >> w;)
        f.words.insert(lowerWord(w));
    const std::string refs = entryText(m_, "t_artRefRange");
    if (!refs.empty()) {
        try {
            f.refs = inkstave::RefList(refs);
        } catch (const std::exception& e) {
            // The exception leaves f.refs at its default, so after the message the grid is still
            // filled, without the typed references.
            m_.doError("References must only use 3 letter book codes, etc.", std::string(e.what()));
        }
    }
    if (GtkWidget* c = m_.widget("c_imgSortPop"))
        f.byPopularity = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c));
    shown_ = pickImages(set_, f);
    GtkWidget* grid = m_.widget("box_images");
    if (!grid)
        return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
    for (GList* k = kids; k; k = k->next)
        gtk_container_remove(GTK_CONTAINER(grid), GTK_WIDGET(k->data));
    g_list_free(kids);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        // Each id in shown_ must have a tile, since a lookup with [] would add a null one.
        GtkWidget* b = tiles_[shown_[i]];
        if (!gtk_button_get_image(GTK_BUTTON(b))) {
            // Decoded at the thumbnail's size (JPEG decoders scale while
            // reading), so a large set stays quick.
            for (const auto& [id, path] : set_.images)
                if (id == shown_[i]) {
                    // A button image marks the thumbnail as done. When the file cannot be decoded,
                    // the id becomes the label and no image is set, so the next refresh that shows
                    // the tile tries again; thumbnailsMade counts such an attempt too.
                    if (GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_size(path.c_str(), 100, 100, nullptr)) {
                        gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_pixbuf(pb));
                        g_object_unref(pb);
                    } else
                        gtk_button_set_label(GTK_BUTTON(b), id.c_str());
                    ++thumbnailsMade;
                    break;
                }
        }
        // Fills row by row: with 4 columns, the sixth image (i = 5) goes to column 1 of row 1.
        // columns_ must not be 0.
        gtk_grid_attach(GTK_GRID(grid), b, static_cast<int>(i) % columns_, static_cast<int>(i) / columns_, 1, 1);
        gtk_widget_show_all(b);
    }
    if (GtkWidget* r = m_.widget("btn_imgRefresh"))
        gtk_widget_set_sensitive(r, TRUE);
}

void ThumbnailDialog::toggle(const std::string& id, bool on)
{
    if (on)
        chosen_.insert(id);
    else
        chosen_.erase(id);
    // Images a and b give "a, b (2 images selected)"; with none chosen the leading space is left
    // out as well.
    std::string ids;
    for (const auto& c : chosen_)
        ids += (ids.empty() ? "" : ", ") + c;
    setLabel(m_, "l_artStatusLine",
             ids + (ids.empty() ? "" : " ") + "(" + std::to_string(chosen_.size()) + " images selected)");
}

void ThumbnailDialog::clearSelection()
{
    // Switching off an active tile emits "toggled", which calls toggle and erases from chosen_.
    // The loop therefore runs over tiles_ and not over the container being changed, and the clear
    // afterwards covers ids without a tile.
    for (auto& [id, t] : tiles_)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), FALSE);
    chosen_.clear();
    setLabel(m_, "l_artStatusLine", "(0 images selected)");
}

std::optional<std::vector<std::string>> ThumbnailDialog::run()
{
    GtkWidget* dlg = m_.widget("dlg_imagePicker");
    if (!dlg)
        return std::nullopt;
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    // Hidden and not destroyed, so the tiles and the selection are still there for the next run.
    gtk_widget_hide(dlg);
    if (r != GTK_RESPONSE_OK)
        return std::nullopt;
    // OK with nothing chosen gives an empty vector, which is distinct from the null result of a
    // cancelled dialog.
    return std::vector<std::string>(chosen_.begin(), chosen_.end());
}

} // namespace qs::window
