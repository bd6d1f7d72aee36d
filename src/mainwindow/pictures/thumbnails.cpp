// The illustration picker's dialog: a grid of toggle buttons, one per image
// of the set that the filters let through, each with a thumbnail made when
// it is first shown and kept while the set stays loaded.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/i18n.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qs::window {

namespace {

// Folds artist codes and search words to one case so that they can be compared. The cast matters:
// tolower is undefined for a negative char, which bytes beyond ASCII can be.
std::string lowerWord(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing entry reads as empty text, which refresh takes as no search words or references.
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

// Connects the dialog's controls, skipping those the window lacks. Each connection is kept in
// handlers_ with its object, since the callbacks hold a pointer to this dialog and must be
// disconnected before it goes.
ThumbnailDialog::ThumbnailDialog(GtkViewModel& m, int columns) : m_(m), columns_(columns)
{
    auto connect = [&](const char* id, const char* sig, GCallback cb) {
        if (GObject* o = m.object(id))
            handlers_.emplace_back(o, g_signal_connect(o, sig, cb, this));
    };
    connect("btn_imgRefresh", "clicked", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("btn_imgClearSelection", "clicked",
            G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->clearSelection(); }));
    connect("t_artSearch", "activate", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("t_artRefRange", "activate", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("c_imgSortPop", "toggled", G_CALLBACK(+[](GtkWidget*, ThumbnailDialog* d) { d->refresh(); }));
    connect("cr_artistShown", "toggled",
            G_CALLBACK(+[](GtkCellRendererToggle*, const gchar* path, ThumbnailDialog* d) { d->toggleArtist(path); }));
}

// Disconnects the controls first, then destroys the tiles in the grid and last drops the
// references tiles_ holds. Tiles filtered out of the grid have only that reference left.
ThumbnailDialog::~ThumbnailDialog()
{
    for (auto [o, h] : handlers_)
        g_signal_handler_disconnect(o, h);
    if (GtkWidget* grid = m_.widget("box_images")) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
        for (GList* k = kids; k; k = k->next)
            gtk_widget_destroy(GTK_WIDGET(k->data));
        g_list_free(kids);
    }
    for (auto& [id, t] : tiles_)
        if (t)
            g_object_unref(t);
}

// Looks up with find, since operator[] would add a null tile for an unknown id.
GtkWidget* ThumbnailDialog::tile(const std::string& id) const
{
    auto it = tiles_.find(id);
    return it == tiles_.end() ? nullptr : it->second;
}

// Replaces the loaded set: the old tiles leave the grid and lose their reference, then a button is
// made for each image of the new set. Thumbnails are left to refresh.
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
    // Must be emptied with the tiles, or a new button with an id seen before would never get its
    // thumbnail.
    thumbed_.clear();
    set_ = loadImageset(folder, m_.lang);
    // Needs the new set_, whose description names the series.
    fillArtists();
    for (const auto& [id, path] : set_.images) {
        GtkWidget* b = gtk_toggle_button_new();
        // A new widget's reference is floating; sinking it makes tiles_ an owner, so the button
        // survives being taken out of the grid by refresh.
        g_object_ref_sink(b);
        gtk_widget_set_tooltip_text(b, id.c_str());
        // The button owns this copy of its id and frees it at its end; the callbacks and refresh
        // read the id from here.
        g_object_set_data_full(G_OBJECT(b), "image-id", g_strdup(id.c_str()), g_free);
        g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, ThumbnailDialog* d) {
                             d->toggle(static_cast<const char*>(g_object_get_data(G_OBJECT(t), "image-id")),
                                       gtk_toggle_button_get_active(t));
                         }),
                         this);
        // Shows the image's details in the labels while the pointer is over its tile. FALSE lets
        // GTK go on handling the event.
        g_signal_connect(
            b, "enter-notify-event", G_CALLBACK((+[](GtkWidget* t, GdkEvent*, ThumbnailDialog* d) -> gboolean {
                const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(t), "image-id"));
                setLabel(d->m_, "l_imgIDArtist", id);
                setLabel(d->m_, "l_imgDesc", d->set_.title(id));
                std::string kw, refs;
                for (const auto& k : d->set_.keywords(id))
                    kw += (kw.empty() ? "" : ", ") + k;
                // A reference ending in ":0" is shown without it: "JHN 3:0" becomes "JHN 3", while
                // "JHN 3:10" stays.
                for (auto r : d->set_.refs(id)) {
                    if (auto at = r.find(":0"); at != std::string::npos && at + 2 == r.size())
                        r.erase(at);
                    refs += (refs.empty() ? "" : "; ") + r;
                }
                setLabel(d->m_, "l_imgKeywords", kw);
                setLabel(d->m_, "l_imgRefs", refs);
                return FALSE;
            })),
            this);
        tiles_[id] = b;
    }
    refresh();
}

// Lists the series codes of the set with their artists. The ticks start off, in step with
// artists_, which is emptied first.
void ThumbnailDialog::fillArtists()
{
    artists_.clear();
    GtkListStore* ls = GTK_LIST_STORE(m_.object("ls_artists"));
    if (!ls)
        return;
    gtk_list_store_clear(ls);
    // Codes are gathered in lower case, so "AB" and "ab" give one row; they are looked up that way
    // and shown in capitals.
    std::set<std::string> codes;
    if (const auto sets = set_.desc.is_object() ? set_.desc.find("sets") : set_.desc.end();
        set_.desc.is_object() && sets != set_.desc.end() && sets->is_array())
        for (const auto& c : *sets)
            if (c.is_string())
                codes.insert(lowerWord(c.get<std::string>()));
    const nlohmann::json& info = m_.readCopyrights();
    for (const std::string& code : codes) {
        std::string artist = _("Unknown");
        if (const auto c = info.find("copyrights"); c != info.end() && c->is_object())
            if (const auto e = c->find(code); e != c->end() && e->is_object()) {
                // The series' artist, else its English copyright holder.
                const auto cr = e->find("copyright");
                const nlohmann::json en =
                    cr != e->end() && cr->is_object() ? cr->value("en", nlohmann::json()) : nullptr;
                if (const auto a = e->find("artist"); a != e->end() && a->is_string())
                    artist = a->get<std::string>();
                else if (en.is_string() && !en.get<std::string>().empty())
                    artist = en.get<std::string>();
            }
        std::string upper = code;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, FALSE, 1, upper.c_str(), 2, artist.c_str(), -1);
    }
}

// The renderer only reports the click, so the tick is turned here in the model before the filter
// follows it.
void ThumbnailDialog::toggleArtist(const std::string& path)
{
    GtkTreeModel* ls = GTK_TREE_MODEL(m_.object("ls_artists"));
    GtkTreeIter it;
    if (!ls || !gtk_tree_model_get_iter_from_string(ls, &it, path.c_str()))
        return;
    gboolean on = FALSE;
    gchar* code = nullptr;
    gtk_tree_model_get(ls, &it, 0, &on, 1, &code, -1);
    on = !on;
    gtk_list_store_set(GTK_LIST_STORE(ls), &it, 0, on, -1);
    setArtist(code ? code : "", on);
    // The model hands out a copy of the string, which the caller must free.
    g_free(code);
}

void ThumbnailDialog::setArtist(const std::string& code, bool shown)
{
    if (shown)
        artists_.insert(lowerWord(code));
    else
        artists_.erase(lowerWord(code));
    refresh();
}

// Builds the filter from the controls, picks the matching images and lays out their tiles again.
// Decoding is shared among threads, but the widgets are touched on the calling thread only.
void ThumbnailDialog::refresh()
{
    PickerFilter f;
    f.artists = artists_;
    std::istringstream words(entryText(m_, "t_artSearch"));
    for (std::string w; words >> w;)
        f.words.insert(lowerWord(w));
    const std::string refs = entryText(m_, "t_artRefRange");
    if (!refs.empty()) {
        // References that do not parse are reported and leave f.refs as it was, so the images are
        // then picked by the other filters.
        try {
            f.refs = inkstave::RefList(refs);
        } catch (const std::exception& e) {
            m_.doError("References must only use 3 letter book codes, etc.", std::string(e.what()));
        }
    }
    if (GtkWidget* c = m_.widget("c_imgSortPop"))
        f.byPopularity = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c));
    shown_ = pickImages(set_, f);
    GtkWidget* grid = m_.widget("box_images");
    if (!grid)
        return;
    // The tiles are only taken out, not destroyed: tiles_ keeps them along with their thumbnails
    // and toggle state.
    GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
    for (GList* k = kids; k; k = k->next)
        gtk_container_remove(GTK_CONTAINER(grid), GTK_WIDGET(k->data));
    g_list_free(kids);
    // The thumbnails not made yet are decoded on worker threads (each file
    // on its own, at the thumbnail's size: JPEG decoders scale while
    // reading) while this thread puts the tiles into the grid.
    std::vector<std::pair<GtkWidget*, std::filesystem::path>> todo;
    // The binary search relies on set_.images being sorted by id.
    for (const std::string& id : shown_)
        if (!thumbed_.count(id))
            if (auto f = std::lower_bound(set_.images.begin(), set_.images.end(), id,
                                          [](const auto& img, const std::string& key) { return img.first < key; });
                f != set_.images.end() && f->first == id)
                todo.emplace_back(tiles_[id], f->second);
    // Sized before the threads start and never resized, so each thread can write its own slots
    // without a lock. A null slot afterwards means that the file could not be decoded.
    std::vector<GdkPixbuf*> decoded(todo.size(), nullptr);
    // Each increment hands out an index once, so no file is decoded twice however the threads
    // interleave.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < todo.size();)
            decoded[i] = gdk_pixbuf_new_from_file_at_size(todo[i].second.c_str(), 100, 100, nullptr);
    };
    std::vector<std::thread> workers;
    if (!todo.empty()) {
        g_slist_free(gdk_pixbuf_get_formats()); // the loaders are registered once, here
        // hardware_concurrency may give 0 when the number is unknown, hence the lower bound of 1.
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        // One worker starts for every eight files begun, up to n - 1, because this thread decodes
        // too. With 20 files and n = 8, k runs over 0, 1 and 2, which makes three workers.
        for (unsigned k = 0; k + 1 < n && k * 8 < todo.size(); ++k)
            workers.emplace_back(work);
    }
    // Fills the grid row by row: with 5 columns the tile at index 7 goes to column 2, row 1.
    for (std::size_t i = 0; i < shown_.size(); ++i)
        gtk_grid_attach(GTK_GRID(grid), tiles_[shown_[i]], static_cast<int>(i) % columns_,
                        static_cast<int>(i) / columns_, 1, 1);
    // This thread helps with the files still left once the grid is laid out.
    work();
    for (auto& t : workers)
        t.join();
    for (std::size_t i = 0; i < todo.size(); ++i) {
        GtkButton* b = GTK_BUTTON(todo[i].first);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "image-id"));
        if (decoded[i]) {
            gtk_button_set_image(b, gtk_image_new_from_pixbuf(decoded[i]));
            // The image widget holds its own reference to the pixbuf, so the one from decoding is
            // dropped.
            g_object_unref(decoded[i]);
        } else
            gtk_button_set_label(b, id);
        // Files that failed are marked too; their tile keeps the id as its label and they are not
        // decoded again at each refresh.
        thumbed_.insert(id);
        ++thumbnailsMade;
    }
    // Runs after the images are set, so that they become visible along with their buttons.
    for (const std::string& id : shown_)
        gtk_widget_show_all(tiles_[id]);
    if (GtkWidget* r = m_.widget("btn_imgRefresh"))
        gtk_widget_set_sensitive(r, TRUE);
}

// Keeps chosen_ in step with a tile's state and rewrites the status line, such as "a, b (2 images
// selected)". A tile hidden by a filter stays chosen, as refresh does not change chosen_.
void ThumbnailDialog::toggle(const std::string& id, bool on)
{
    if (on)
        chosen_.insert(id);
    else
        chosen_.erase(id);
    std::string ids;
    for (const auto& c : chosen_)
        ids += (ids.empty() ? "" : ", ") + c;
    setLabel(m_, "l_artStatusLine",
             ids + (ids.empty() ? "" : " ") + "(" + std::to_string(chosen_.size()) + " images selected)");
}

void ThumbnailDialog::clearSelection()
{
    // Each button that was on emits "toggled" and so loses its id through toggle; the clear below
    // also drops ids that have no tile.
    for (auto& [id, t] : tiles_)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), FALSE);
    chosen_.clear();
    setLabel(m_, "l_artStatusLine", "(0 images selected)");
}

// Gives nothing when the dialog is missing or closed without OK; an empty vector means OK with no
// image chosen.
std::optional<std::vector<std::string>> ThumbnailDialog::run()
{
    GtkWidget* dlg = m_.widget("dlg_imagePicker");
    if (!dlg)
        return std::nullopt;
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    if (r != GTK_RESPONSE_OK)
        return std::nullopt;
    return std::vector<std::string>(chosen_.begin(), chosen_.end());
}

} // namespace qs::window
