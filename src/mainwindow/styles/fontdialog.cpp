/*
 * Runs a window's modal font chooser and its nested feature dialog, and flags buttons whose font
 * is not installed. chooser builds one set of controls per GtkViewModel; getFontNameFace loads
 * them from a stored font, runs the dialog and writes the choice back as config text. Selecting a
 * family refills the faces and empties the features, so loading must go family, face, features.
 * The button handlers check the configuration lock before they open the chooser.
 * markMissingFontFamilies works apart from the dialog, from the buttons' values and a replaceable
 * lookup.
 */
#include "mainwindow/styles/fontdialog.h"

#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/styleform.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontcheck.h"
#include "services/fonts/fontfeatures.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/styles/styleditor.h"
#include "services/utils.h"
#include "ui/dialogs.h"
#include "ui/widgetvalue.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace qs::window {

namespace {

// The chooser's controls, built on first use and kept (hidden) for the
// window's life.
struct Chooser {
    // Null until chooser has built the dialog; that is how it tells a fresh map entry from a
    // finished one.
    GtkWidget* dialog = nullptr;
    // Column 0 is the family name, column 1 the weight it is drawn with. The reference held here
    // keeps the store alive while the view is detached from it.
    GtkListStore* families = nullptr;
    // Widgets by role. Looking up with [] adds a null entry for an unknown role, so optional
    // widgets must be tested for null before use.
    std::map<std::string, GtkWidget*> controls;
};

// Signal handlers keep the address of a Chooser. A std::map does not move its entries when others
// are added or erased, which keeps those addresses valid; a container that relocates its elements
// would break them.
std::map<GtkViewModel*, Chooser>& choosers()
{
    static std::map<GtkViewModel*, Chooser> all;
    return all;
}

// The description's widget of that id, taken out of wherever it stands
// (a dialog's controls are the description's, so that a level, a search
// and the styles reach them), or a new one made by make when it has none.
GtkWidget* described(GtkViewModel& m, const std::string& id, GtkWidget* (*make)())
{
    GObject* o = m.object(id);
    // make is called in this branch alone, so a caller that has already found the widget may pass
    // nullptr, as chooser does for fr_fontFake.
    if (!o || !GTK_IS_WIDGET(o))
        return make();
    GtkWidget* w = GTK_WIDGET(o);
    // Kept for the window's life: it outlives the parent it leaves.
    if (GtkWidget* parent = gtk_widget_get_parent(w)) {
        // Taken before the removal: the container's reference may be the last one, and the widget
        // would then be destroyed on leaving it.
        g_object_ref(w);
        gtk_container_remove(GTK_CONTAINER(parent), w);
    }
    return w;
}

// A list of texts whose id is the text, over its own store when the
// widget has none.
GtkWidget* newTextList()
{
    GtkListStore* ls = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    GtkWidget* w = gtk_combo_box_new_with_model(GTK_TREE_MODEL(ls));
    // The combo box holds its own reference to the store, so this one is given up and the store
    // goes with the widget.
    g_object_unref(ls);
    gtk_combo_box_set_id_column(GTK_COMBO_BOX(w), 1);
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(w), r, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(w), r, "text", 0);
    return w;
}

// The combo's model must be a GtkListStore itself, not a filter or sort model around one, because
// callers clear it and insert into it.
GtkListStore* listOf(GtkWidget* combo)
{
    return GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)));
}

// Gives the widget its role as GTK name and files it under the same role, where the handlers and
// getFontNameFace look it up. A later widget of the same role replaces the earlier entry.
GtkWidget* named(Chooser& c, GtkWidget* w, const std::string& role)
{
    gtk_widget_set_name(w, role.c_str());
    c.controls[role] = w;
    return w;
}

// Empty when no row is selected. gtk_tree_model_get hands out a copy of the string, so it is freed
// after being taken over.
std::string selectedFamily(Chooser& c)
{
    GtkTreeModel* tm = nullptr;
    GtkTreeIter it;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.controls["tv_fontFamily"]));
    if (!gtk_tree_selection_get_selected(sel, &tm, &it))
        return {};
    gchar* name = nullptr;
    gtk_tree_model_get(tm, &it, 0, &name, -1);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// "Regular" in any case is the empty style.
std::string chosenStyle(Chooser& c)
{
    // The active id is null when no face is active; that counts as the empty style too.
    const char* t = gtk_combo_box_get_active_id(GTK_COMBO_BOX(c.controls["fcb_fontFaces"]));
    return TTFont::normaliseStyle(t ? t : "");
}

// Lists the family's faces and makes the first one active. The empty style is shown as "Regular"
// in both the text and the id column, and chosenStyle turns it back into the empty style.
void fillFaces(Chooser& c, const std::string& family)
{
    GtkWidget* faces = c.controls["fcb_fontFaces"];
    gtk_list_store_clear(listOf(faces));
    if (auto* cache = fccache())
        for (const std::string& f : cache->fill_cbstore(family)) {
            const char* face = f.empty() ? "Regular" : f.c_str();
            gtk_list_store_insert_with_values(listOf(faces), nullptr, -1, 0, face, 1, face, -1);
        }
    gtk_combo_box_set_active(GTK_COMBO_BOX(faces), 0);
}

void onRowSelected(GtkTreeSelection*, Chooser* c)
{
    // "changed" also fires when the selection is cleared. The faces and features then stay as they
    // are, which getFontNameFace counts on when it unselects a row.
    const std::string family = selectedFamily(*c);
    if (family.empty())
        return;
    fillFaces(*c, family);
    // The feature text belonged to the font selected before.
    gtk_entry_set_text(GTK_ENTRY(c->controls["t_fontFeatures"]), "");
}

// The words of a face name, normalised and in order, "Regular" left out:
// "Italic Bold", "Bold Italic" and "bold  italic" are one face.
std::vector<std::string> faceWords(const std::string& face)
{
    std::vector<std::string> words;
    std::istringstream in(TTFont::normaliseStyle(face));
    for (std::string w; in >> w;)
        if (w != "Regular")
            words.push_back(w);
    std::sort(words.begin(), words.end());
    return words;
}

void fillFamilies(Chooser& c)
{
    fillFontFamilies(c.families, GTK_TREE_VIEW(c.controls["tv_fontFamily"]));
}

// Rebuilds the system font cache, lists the fonts again (with the added
// folders) and refills the family list.
void onRefreshFonts(GtkButton*, Chooser* c)
{
    if (auto* cache = fccache()) {
        try {
            cache->runFcCache();
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n"; // the listing that did run is shown
        }
        // Stands outside the try block, so the list is refilled after a failed rebuild as well.
        fillFamilies(*c);
    }
}

// GTK clamps a value to the button's range: a stored stretch of 3 is shown as 2, the upper limit,
// and goes back as 2 when the dialog is accepted.
GtkWidget* spin(Chooser& c, const std::string& role, double lo, double hi, double step, int digits)
{
    GtkWidget* s = named(c, gtk_spin_button_new_with_range(lo, hi, step), role);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(s), digits);
    return s;
}

Chooser& chooser(GtkViewModel& m)
{
    // The first call for a window creates an empty entry here; later calls find the dialog set and
    // return the same controls.
    Chooser& c = choosers()[&m];
    if (c.dialog)
        return c;
    c.dialog = gtk_dialog_new_with_buttons(_("Choose a Font").c_str(), GTK_WINDOW(m.mw), GTK_DIALOG_MODAL,
                                           _("_Cancel").c_str(), GTK_RESPONSE_CANCEL, _("_OK").c_str(), GTK_RESPONSE_OK,
                                           nullptr);
    gtk_widget_set_name(c.dialog, "dlg_fontChooser");
    gtk_window_set_default_size(GTK_WINDOW(c.dialog), 480, 560);
    // Closing the dialog by its title bar hides it instead of destroying it, so the kept controls
    // remain usable for the next run.
    g_signal_connect(c.dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // The chooser goes with its window: a later window (which may stand at
    // the same address) makes its own rather than finding widgets of one
    // that is gone.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(c.dialog), TRUE);
    g_signal_connect(c.dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, GtkViewModel* v) {
                         // The dialog is compared as well as the key, so the entry of a newer
                         // window at the same address is not erased by the end of an older one's
                         // dialog.
                         if (auto it = choosers().find(v); it != choosers().end() && it->second.dialog == d)
                             choosers().erase(it);
                     }),
                     &m);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(c.dialog));
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_box_pack_start(GTK_BOX(area), grid, TRUE, TRUE, 0);

    c.families = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_INT);
    GtkWidget* tv = named(c, described(m, "tv_fontFamily", gtk_tree_view_new), "tv_fontFamily");
    gtk_tree_view_set_model(GTK_TREE_VIEW(tv), GTK_TREE_MODEL(c.families));
    // The chooser keeps its own reference: the list is detached while refilled.
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    gtk_tree_view_append_column(GTK_TREE_VIEW(tv), gtk_tree_view_column_new_with_attributes(
                                                       _("Family").c_str(), r, "text", 0, "weight", 1, nullptr));
    GtkWidget* search = named(c, described(m, "t_fontSearch", gtk_search_entry_new), "t_fontSearch");
    // The entry searches the column that fillFontFamilies sets after each refill.
    gtk_tree_view_set_search_entry(GTK_TREE_VIEW(tv), GTK_ENTRY(search));
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_set_hexpand(scroll, TRUE);
    // The families stay a list to choose from (some eight rows), however
    // many controls stand below them.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 180);
    gtk_container_add(GTK_CONTAINER(scroll), tv);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(tv)), "changed", G_CALLBACK(onRowSelected), &c);

    int row = 0;
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* refresh =
        named(c, described(m, "btn_refreshFonts", [] { return gtk_button_new(); }), "btn_refreshFonts");
    // Set here so that a button taken from the description and a newly made one read the same.
    gtk_button_set_label(GTK_BUTTON(refresh), _("Refresh Fonts").c_str());
    g_signal_connect(refresh, "clicked", G_CALLBACK(onRefreshFonts), &c);
    gtk_box_pack_start(GTK_BOX(top), search, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(top), refresh, FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(grid), top, 0, row++, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), scroll, 0, row++, 2, 1);
    // Puts a label and its control side by side on one grid row. row is captured by reference and
    // advances with the second attach, so both land on the same row and the next call starts
    // below.
    auto labelled = [&](const std::string& text, GtkWidget* w) {
        GtkWidget* l = gtk_label_new(text.c_str());
        gtk_widget_set_halign(l, GTK_ALIGN_END);
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), w, 1, row++, 1, 1);
    };
    labelled(_("Face:"), named(c, described(m, "fcb_fontFaces", newTextList), "fcb_fontFaces"));
    GtkWidget* featRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* feats = named(c, gtk_entry_new(), "t_fontFeatures");
    gtk_entry_set_width_chars(GTK_ENTRY(feats), 30);
    GtkWidget* featBtn = named(c, gtk_button_new_with_label(_("Features...").c_str()), "btn_fontFeatures");
    g_signal_connect(featBtn, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onFontFeaturesClicked(*v); }),
                     &m);
    gtk_box_pack_start(GTK_BOX(featRow), feats, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(featRow), featBtn, FALSE, FALSE, 0);
    labelled(_("Features:"), featRow);
    GtkWidget* gr = named(c, gtk_check_button_new_with_label(_("Use Graphite").c_str()), "c_fontGraphite");
    // Features of one shaping engine mean nothing to the other.
    g_signal_connect(gr, "toggled", G_CALLBACK(+[](GtkToggleButton*, Chooser* ch) {
                         gtk_entry_set_text(GTK_ENTRY(ch->controls["t_fontFeatures"]), "");
                     }),
                     &c);
    labelled("", gr);
    labelled("", named(c, gtk_check_button_new_with_label(_("Contextual spacing").c_str()), "c_fontCtxtSpaces"));
    // Synthetic bold and italic: the description's frame, so that a level
    // and the option rules (the switch greys its amounts) reach it; shown
    // or hidden as the level says, not by the dialog.
    GtkWidget* fakeFrame = m.widget("fr_fontFake");
    // The frame is taken over only when the switch and both amounts exist, because getFontNameFace
    // uses these three without a null test. The two labels may be missing and are tested there.
    if (fakeFrame && m.widget("c_fontFake") && m.widget("s_fontBold") && m.widget("s_fontItalic")) {
        fakeFrame = described(m, "fr_fontFake", nullptr);
        for (const char* id : {"c_fontFake", "s_fontBold", "s_fontItalic", "l_fontBold", "l_fontItalic"})
            if (GtkWidget* fw = m.widget(id))
                c.controls[id] = fw;
        // Keeps the gtk_widget_show_all at the end of this method from revealing a frame that the
        // level has hidden.
        gtk_widget_set_no_show_all(fakeFrame, TRUE);
        gtk_grid_attach(GTK_GRID(grid), fakeFrame, 0, row++, 2, 1);
    } else {
        GtkWidget* fake = named(c, gtk_check_button_new_with_label(_("Fake bold and italic").c_str()), "c_fontFake");
        // Without the description's frame the greying of the amounts has to be wired here.
        g_signal_connect(fake, "toggled", G_CALLBACK(+[](GtkToggleButton* t, Chooser* ch) {
                             const bool on = gtk_toggle_button_get_active(t);
                             gtk_widget_set_sensitive(ch->controls["s_fontBold"], on);
                             gtk_widget_set_sensitive(ch->controls["s_fontItalic"], on);
                         }),
                         &c);
        labelled("", fake);
        labelled(_("Embolden:"), spin(c, "s_fontBold", 0, 5, 0.5, 1));
        labelled(_("Slant:"), spin(c, "s_fontItalic", -1, 1, 0.05, 2));
    }
    labelled(_("Stretch:"), spin(c, "s_fontExtend", 0.5, 2, 0.05, 2));
    GtkWidget* digits = named(c, gtk_combo_box_text_new(), "fcb_fontdigits");
    // The digit mappings the page offers.
    if (GtkWidget* page = m.widget("fcb_fontdigits"); page && GTK_IS_COMBO_BOX(page))
        if (GtkTreeModel* tm = gtk_combo_box_get_model(GTK_COMBO_BOX(page))) {
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(tm, &it); ok; ok = gtk_tree_model_iter_next(tm, &it)) {
                gchar* id = nullptr;
                // The id column of the page's list serves as both id and shown text; rows without
                // an id are skipped.
                gtk_tree_model_get(tm, &it, gtk_combo_box_get_id_column(GTK_COMBO_BOX(page)), &id, -1);
                if (id)
                    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(digits), id, id);
                g_free(id);
            }
        }
    // Makes sure there is a "Default" entry, the one getFontNameFace falls back to. An entry added
    // here is not active yet; getFontNameFace picks the active one on each run.
    if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(digits), "Default"))
        gtk_combo_box_text_prepend(GTK_COMBO_BOX_TEXT(digits), "Default", "Default");
    labelled(_("Digits:"), digits);
    // Shows the contents but not the dialog, which stays hidden until it is run.
    gtk_widget_show_all(area);
    return c;
}

// Gives a spin button's value as text, the form in which FontRef::fromDialog takes the amounts;
// the stretch goes through here too.
std::string fakeText(GtkWidget* s)
{
    return f2s(gtk_spin_button_get_value(GTK_SPIN_BUTTON(s)));
}

// True (with the status message) when the configuration is locked.
bool fontRefused(GtkViewModel& m)
{
    if (!m.configLocked())
        return false;
    m.doStatus(_("The configuration is locked: the font was not changed."));
    return true;
}

void onFaceButton(GtkButton* b, GtkViewModel* m)
{
    // The button's builder id is also the key under which its font is stored in the view's
    // settings.
    const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(b));
    if (fontRefused(*m))
        return;
    // The chooser is the first operand, so it opens for each of these buttons; onFontChanged
    // follows for bl_fontR alone, and not after a cancel. The check for missing fonts below runs
    // either way.
    if (getFontNameFace(*m, id) && id == "bl_fontR")
        m->onFontChanged();
    m->checkFontsMissing();
}

// The style form's font button: the marker takes the chosen font.
void onStyleFontButton(GtkButton*, GtkViewModel* m)
{
    // The lock is tested last, so its status message appears only when there is a marker whose
    // font could have been changed.
    if (!m->styleEditor || !m->styleEditor->marker || fontRefused(*m))
        return;
    const std::string id = "bl_font_styFontName";
    if (!getFontNameFace(*m, id))
        return;
    // getFontNameFace has stored the choice under the button's id, so it is read back from there
    // and parsed into the style's font value.
    const std::string cfg = m->get(id, Value("")).text();
    if (cfg.empty())
        return;
    m->styleEditor->setval(*m->styleEditor->marker, "font", StyleValue(FontRef::fromConfig(cfg)));
    // Comes after setval, so that the form is loaded from the changed record.
    editMarker(*m);
}

// What onFeatsLangChanged needs while the feature dialog is open. list and controls point at
// locals of onFontFeaturesClicked, so the handler must be disconnected before that method returns.
// current holds the defaults in force, against which untouched rows are recognised.
struct LangChange {
    const FontFeatureList* list;
    std::vector<std::pair<const FontFeatureRow*, GtkWidget*>>* controls;
    FeatMap current;
};

// A missing tag and a value held as text both count as 0; a number loses its fraction.
int featAsInt(const FeatMap& m, const std::string& tag)
{
    const FeatValue* v = m.find(tag);
    return v && std::holds_alternative<double>(*v) ? int(std::get<double>(*v)) : 0;
}

// Moves a control to the new default only if it still shows the old one, so the user's own
// settings survive a change of language. With an old default of 0 and a new one of 1, a spin
// button at 0 goes to 1, while one set to 3 stays at 3.
void onFeatsLangChanged(GtkComboBox* cb, LangChange* ch)
{
    const char* id = gtk_combo_box_get_active_id(cb);
    auto l = id ? ch->list->languageDefaults.find(id) : ch->list->languageDefaults.end();
    if (l == ch->list->languageDefaults.end())
        return; // a language without settings keeps the old defaults
    FeatMap next = ch->current;
    for (const auto& [k, v] : l->second)
        next.set(k, v);
    for (const auto& [f, w] : *ch->controls) {
        const int before = featAsInt(ch->current, f->tag), after = featAsInt(next, f->tag);
        if (before == after)
            continue;
        if (GTK_IS_COMBO_BOX(w)) {
            const char* cur = gtk_combo_box_get_active_id(GTK_COMBO_BOX(w));
            // The ids are the feature values written as decimal text, so they can be compared as
            // numbers.
            if (cur && std::atoi(cur) == before)
                gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), std::to_string(after).c_str());
        } else if (GTK_IS_SPIN_BUTTON(w)) {
            if (gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w)) == before)
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), after);
        } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) == (before != 0))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), after == 1);
    }
    // The next change of language compares with the defaults just applied.
    ch->current = next;
}

} // namespace

// Refills the store, detached from its view meanwhile so that the view does not follow each row.
// Detaching drops the view's reference, so the caller must hold one of its own. tv may be null;
// the store is then just refilled.
void fillFontFamilies(GtkListStore* families, GtkTreeView* tv)
{
    auto* cache = fccache();
    if (!cache || !families)
        return;
    cache->wait();
    if (tv)
        gtk_tree_view_set_model(tv, nullptr);
    gtk_list_store_clear(families);
    for (const auto& [family, weight] : cache->fill_liststore())
        gtk_list_store_insert_with_values(families, nullptr, -1, 0, family.c_str(), 1, weight, -1);
    if (tv) {
        // GTK picks a search column anew whenever a model is set, so the column has to be set
        // after this call.
        gtk_tree_view_set_model(tv, GTK_TREE_MODEL(families));
        // Typed into the search entry, a name finds its family.
        gtk_tree_view_set_search_column(tv, 0);
    }
}

// Gives null until the chooser has been built for this window, and for an unknown role. The dialog
// is not among the controls, so its role is handled apart; find is used so that a query adds no
// entry.
GtkWidget* fontChooserWidget(GtkViewModel& m, const std::string& role)
{
    auto it = choosers().find(&m);
    if (it == choosers().end())
        return nullptr;
    if (role == "dlg_fontChooser")
        return it->second.dialog;
    auto w = it->second.controls.find(role);
    return w == it->second.controls.end() ? nullptr : w->second;
}

// Returns true when the dialog is accepted and, if btnid is given, the font has been stored under
// that key. Without btnid nothing is stored and the choice stays in the controls, where
// fontChooserWidget can reach it. noStyles and noFeats grey their controls, but the values in them
// are still read.
bool getFontNameFace(GtkViewModel& m, const std::optional<std::string>& btnid, bool noStyles, bool noFeats)
{
    std::optional<FontRef> current;
    // A stored text that cannot be parsed is reported and then treated like no font, so the dialog
    // still opens.
    if (btnid)
        try {
            const std::string cfg = m.get(*btnid, Value("")).text();
            if (!cfg.empty())
                current = FontRef::fromConfig(cfg);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
        }
    Chooser& c = chooser(m);
    auto& w = c.controls;
    fillFamilies(c);
    std::string family;
    // With no current font, the family of bl_fontR is a starting point in the list; its face and
    // other settings are not taken over.
    if (current)
        family = current->name;
    else if (const std::string r = m.get("bl_fontR", Value("")).text(); !r.empty())
        try {
            family = FontRef::fromConfig(r).name;
        } catch (const std::exception&) {
        }
    // The family's row (else the first), selected and shown.
    GtkTreeIter it;
    GtkTreeModel* tm = GTK_TREE_MODEL(c.families);
    bool found = false;
    // Stops at the match with the iterator still on that row, which the selection below uses. An
    // empty family skips the search.
    for (bool ok = gtk_tree_model_get_iter_first(tm, &it); ok && !family.empty();
         ok = gtk_tree_model_iter_next(tm, &it)) {
        gchar* name = nullptr;
        gtk_tree_model_get(tm, &it, 0, &name, -1);
        found = name && family == name;
        g_free(name);
        if (found)
            break;
    }
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w["tv_fontFamily"]));
    // Cleared first so that setting the cursor below is a real change of selection and
    // onRowSelected fills the faces, also when the same row was selected before.
    gtk_tree_selection_unselect_all(sel);
    if (found || gtk_tree_model_get_iter_first(tm, &it)) {
        GtkTreePath* p = gtk_tree_model_get_path(tm, &it);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(w["tv_fontFamily"]), p, nullptr, FALSE);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(w["tv_fontFamily"]), p, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(p);
        // The first row was a place to show, not a choice. Leaving nothing selected lets an
        // accepted dialog keep the name of a family that is not in the list.
        if (!found)
            gtk_tree_selection_unselect_all(sel);
    }
    gtk_entry_set_text(GTK_ENTRY(w["t_fontSearch"]), "");
    // The chosen face of the current font.
    if (current && found) {
        // A reference keeps Bold and Italic as flags beside the rest of its
        // style ("Bold Italic" is style "" with both flags).
        std::string face = current->style.value_or("");
        if (current->isBold)
            face += " Bold";
        if (current->isItalic)
            face += " Italic";
        // Style "" with both flags gives " Bold Italic" and the words Bold, Italic, which match
        // the entry in either word order. A plain font gives no words and matches "Regular", a
        // word faceWords drops. Without a match the first face stays active.
        const auto want = faceWords(face);
        GtkTreeModel* fm = gtk_combo_box_get_model(GTK_COMBO_BOX(w["fcb_fontFaces"]));
        GtkTreeIter fi;
        for (bool ok = gtk_tree_model_get_iter_first(fm, &fi); ok; ok = gtk_tree_model_iter_next(fm, &fi)) {
            gchar* t = nullptr;
            gtk_tree_model_get(fm, &fi, 0, &t, -1);
            const bool hit = t && faceWords(t) == want;
            g_free(t);
            if (hit) {
                gtk_combo_box_set_active_iter(GTK_COMBO_BOX(w["fcb_fontFaces"]), &fi);
                break;
            }
        }
    }
    const auto bold = current ? current->getFake("embolden") : std::nullopt;
    const auto slant = current ? current->getFake("slant") : std::nullopt;
    const auto extend = current ? current->getFake("extend") : std::nullopt;
    // Reads a stored amount, with the default for a missing or unreadable one: "0.3" gives 0.3,
    // and "abc" makes stod throw and gives the default. That default is 1 for the stretch, its
    // neutral factor, and 0 for the other two.
    auto num = [](const std::optional<std::string>& s, double dflt) {
        try {
            return s ? std::stod(*s) : dflt;
        } catch (const std::exception&) {
            return dflt;
        }
    };
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w["c_fontGraphite"]), current && current->isGraphite);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w["c_fontCtxtSpaces"]), current && current->isCtxtSpace);
    // Must follow both the row selection and the Graphite switch above, because their handlers
    // empty this entry.
    gtk_entry_set_text(GTK_ENTRY(w["t_fontFeatures"]), current ? current->asFeatStr().c_str() : "");
    gtk_widget_set_sensitive(w["fcb_fontFaces"], !noStyles);
    gtk_widget_set_sensitive(w["t_fontFeatures"], !noFeats);
    gtk_widget_set_sensitive(w["btn_fontFeatures"], !noFeats);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w["s_fontBold"]), num(bold, 0));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w["s_fontItalic"]), num(slant, 0));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w["s_fontExtend"]), num(extend, 1));
    // On as soon as either amount is stored, even if its value is 0.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w["c_fontFake"]), bold || slant);
    // Set by hand as well, because "toggled" does not fire when the switch already has the wanted
    // state. A label that is missing gives null here and is passed over.
    for (const char* id : {"s_fontBold", "s_fontItalic", "l_fontBold", "l_fontItalic"})
        if (GtkWidget* fw = w[id])
            gtk_widget_set_sensitive(fw, bold || slant);
    std::string mapping = current ? current->getMapping() : "";
    // A mapping that the list does not offer is shown as "Default", and is then written back as
    // that when the dialog is accepted.
    if (mapping.empty() || !gtk_combo_box_set_active_id(GTK_COMBO_BOX(w["fcb_fontdigits"]), mapping.c_str()))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(w["fcb_fontdigits"]), "Default");

    // The list scrolls to its chosen family once the dialog is drawn: a list
    // that is not laid out yet (refilled, or never shown) scrolls nowhere.
    const gulong scroller =
        g_signal_connect(c.dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkTreeView* tv) -> gboolean {
                             // The cursor is used rather than the selection: it is also set when
                             // the family was not found and its row was unselected again.
                             GtkTreePath* p = nullptr;
                             gtk_tree_view_get_cursor(tv, &p, nullptr);
                             if (p) {
                                 gtk_tree_view_scroll_to_cell(tv, p, nullptr, TRUE, 0.5, 0);
                                 gtk_tree_path_free(p);
                             }
                             // FALSE lets the event go on to its other handlers.
                             return FALSE;
                         }),
                         w["tv_fontFamily"]);
    gtk_window_set_keep_above(GTK_WINDOW(c.dialog), TRUE);
    const int response = ui::runDialog(GTK_DIALOG(c.dialog));
    // The dialog is reused, so without this each run would leave one more handler on it.
    g_signal_handler_disconnect(c.dialog, scroller);
    gtk_window_set_keep_above(GTK_WINDOW(c.dialog), FALSE);
    // Hidden, not destroyed: the choice is read from its controls below.
    gtk_widget_hide(c.dialog);
    if (response != GTK_RESPONSE_OK)
        return false;
    if (!btnid)
        return true;
    std::string chosenFamily = selectedFamily(c);
    // No row is selected when the stored family is not in the list and the user picked none; its
    // name is then kept. If there was no name to begin with, nothing is stored and the result is
    // false.
    if (chosenFamily.empty())
        chosenFamily = family;
    if (chosenFamily.empty())
        return false;
    // Stays empty while the switch is off, whatever amounts the greyed spin buttons still hold.
    // The stretch does not depend on the switch and is passed on in both cases.
    std::optional<std::pair<std::string, std::string>> fakes;
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w["c_fontFake"])))
        fakes = std::make_pair(fakeText(w["s_fontBold"]), fakeText(w["s_fontItalic"]));
    const char* digits = gtk_combo_box_get_active_id(GTK_COMBO_BOX(w["fcb_fontdigits"]));
    const FontRef chosen = FontRef::fromDialog(chosenFamily, chosenStyle(c),
                                               gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w["c_fontGraphite"])),
                                               gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w["c_fontCtxtSpaces"])),
                                               gtk_entry_get_text(GTK_ENTRY(w["t_fontFeatures"])), fakes,
                                               fakeText(w["s_fontExtend"]), digits ? digits : "Default");
    m.set(*btnid, Value(chosen.asConfig()));
    return true;
}

// Edits the features of the family and face now chosen in a second dialog. The result goes into
// the chooser's feature entry and reaches the settings only if the chooser is accepted too.
void onFontFeaturesClicked(GtkViewModel& m)
{
    auto found = choosers().find(&m);
    if (found == choosers().end())
        return;
    Chooser& c = found->second;
    const std::string family = selectedFamily(c);
    if (family.empty())
        return;
    const bool graphite = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.controls["c_fontGraphite"]));
    FontFeatureList list;
    try {
        // The features come from the font's file, so a font that cannot be opened or has no file
        // ends the method without a dialog.
        TTFont::Ptr font = TTFont::open(family, chosenStyle(c));
        if (!font || !font->filename)
            return;
        list = fontFeatureList(*font, graphite);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return;
    }
    GtkEntry* text = GTK_ENTRY(c.controls["t_fontFeatures"]);
    // Splits the entry's text into an optional language and the feature values, given the font's
    // general and per-language defaults.
    auto [lang, feats] =
        FontRef::parseFeatString(std::string(gtk_entry_get_text(text)), list.defaults, list.languageDefaults);
    // The chooser, itself modal, is the parent here, so this dialog stands above it rather than
    // above the main window.
    GtkWidget* dlg = gtk_dialog_new_with_buttons(_("Font Features").c_str(), GTK_WINDOW(c.dialog), GTK_DIALOG_MODAL,
                                                 _("_Cancel").c_str(), GTK_RESPONSE_CANCEL, _("_OK").c_str(),
                                                 GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dlg, "dlg_features");
    GtkWidget* grid = gtk_grid_new();
    gtk_widget_set_name(grid, "box_featsFeatures");
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    // The description's list, lent to this dialog while it is open.
    GtkWidget* langs = described(m, "fcb_featsLangs", newTextList);
    // Holds the list through its removal from this dialog at the end; the unref on the last line
    // matches it.
    g_object_ref(langs);
    gtk_widget_set_name(langs, "fcb_featsLangs");
    gtk_list_store_clear(listOf(langs));
    // The row for no particular language. Its id is "", which is read back below as no language.
    gtk_list_store_insert_with_values(listOf(langs), nullptr, -1, 0, "", 1, "", -1);
    for (const std::string& l : list.languages)
        gtk_list_store_insert_with_values(listOf(langs), nullptr, -1, 0, l.c_str(), 1, l.c_str(), -1);
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(langs), lang.value_or("").c_str());
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 360);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_container_add(GTK_CONTAINER(scroll), grid);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    gtk_box_pack_start(GTK_BOX(area), langs, FALSE, FALSE, 6);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    // The start value of a row: 0 for a tag without a value, a number cut to an integer, and a
    // text parsed by stoi. "3" gives 3 and "abc" gives 0.
    auto valueOf = [&](const std::string& tag) {
        const FeatValue* v = feats.find(tag);
        if (!v)
            return 0;
        if (const double* d = std::get_if<double>(v))
            return int(*d);
        try {
            return std::stoi(std::get<std::string>(*v));
        } catch (const std::exception&) {
            return 0;
        }
    };
    // Pairs each row with its control. The pointers lead into list.rows, so that vector must not
    // change while they are in use.
    std::vector<std::pair<const FontFeatureRow*, GtkWidget*>> controls;
    int row = 0;
    for (const FontFeatureRow& f : list.rows) {
        GtkWidget* label = gtk_label_new((f.name + ":").c_str());
        gtk_widget_set_halign(label, GTK_ALIGN_END);
        if (!f.tooltip.empty())
            gtk_widget_set_tooltip_markup(label, f.tooltip.c_str());
        const int value = valueOf(f.tag);
        GtkWidget* w = nullptr;
        // The ids are the numeric values as text, which lets the result be read back with atoi.
        if (f.kind == FontFeatureRow::Kind::Choice) {
            w = gtk_combo_box_text_new();
            for (const auto& [v, name] : f.values)
                gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), std::to_string(v).c_str(), name.c_str());
            // A value that is not among the choices leaves the combo box without an active entry,
            // and the row is then left out of the result.
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), std::to_string(value).c_str());
        } else if (f.kind == FontFeatureRow::Kind::Number) {
            // Values outside 0 to 100 are clamped: 150 would show as 100.
            w = gtk_spin_button_new_with_range(0, 100, 1);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), value);
        } else {
            w = gtk_check_button_new();
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), value != 0);
            // A check button has no room for the names of its values, so with two values the name
            // of the one for "on" becomes the tooltip.
            if (f.values.size() == 2 && f.values.count(1))
                gtk_widget_set_tooltip_text(w, f.values.at(1).c_str());
        }
        gtk_widget_set_name(w, f.tag.c_str());
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), w, 1, row++, 1, 1);
        controls.emplace_back(&f, w);
    }
    // A new language moves the rows still at the old defaults to its own.
    LangChange change{&list, &controls, list.defaults};
    // The starting language's defaults are laid over the general ones, so that the first change of
    // language compares with what untouched rows really show.
    if (lang)
        if (auto l = list.languageDefaults.find(*lang); l != list.languageDefaults.end())
            for (const auto& [k, v] : l->second)
                change.current.set(k, v);
    // Connected after the starting language was made active, so that this did not count as a
    // change by the user.
    const gulong handler = g_signal_connect(langs, "changed", G_CALLBACK(onFeatsLangChanged), &change);
    gtk_widget_show_all(area);
    const int response = ui::runDialog(GTK_DIALOG(dlg));
    // The list lives on after this call, but change is a local; a handler left connected would use
    // it after its end.
    g_signal_handler_disconnect(langs, handler);
    if (response == GTK_RESPONSE_OK) {
        std::map<std::string, int> values;
        for (const auto& [f, w] : controls) {
            if (GTK_IS_COMBO_BOX(w)) {
                const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(w));
                // No active choice means no value to write for this tag.
                if (!id)
                    continue;
                values[f->tag] = std::atoi(id);
            } else if (GTK_IS_SPIN_BUTTON(w))
                values[f->tag] = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w));
            else
                values[f->tag] = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? 1 : 0;
        }
        const char* chosenLang = gtk_combo_box_get_active_id(GTK_COMBO_BOX(langs));
        std::optional<std::string> l;
        // The empty id is the row for no language, so l stays unset for it.
        if (chosenLang && *chosenLang)
            l = chosenLang;
        // Replaces the whole text of the entry, including what was typed there by hand.
        gtk_entry_set_text(text, fontFeatureText(list, l, values).c_str());
    }
    // Taken out before the dialog is destroyed, since destroying a container destroys its children
    // too.
    gtk_container_remove(GTK_CONTAINER(area), langs);
    gtk_widget_destroy(dlg);
    g_object_unref(langs);
}

// To be called once per window: a second call would connect the handlers again, and one click
// would open the chooser twice. Ids without a button are skipped. The handlers keep the address of
// m, so it must outlive the buttons' signals.
void connectFontButtons(GtkViewModel& m)
{
    for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI", "bl_fontExtraR"})
        if (GObject* o = m.object(id); o && GTK_IS_BUTTON(o))
            g_signal_connect(o, "clicked", G_CALLBACK(onFaceButton), &m);
    if (GObject* o = m.object("bl_font_styFontName"); o && GTK_IS_BUTTON(o))
        g_signal_connect(o, "clicked", G_CALLBACK(onStyleFontButton), &m);
}

// Returns a reference, so a caller can put another lookup in place of familyInFontCache for the
// rest of the process; markMissingFontFamilies asks through it.
FontFamilyLookup& fontFamilyLookup()
{
    static FontFamilyLookup lookup = familyInFontCache;
    return lookup;
}

// An empty result means not known yet, which differs from false, known to be missing.
std::optional<bool> familyInFontCache(const std::string& family)
{
    // As the print's own check finds it (the name as XeTeX looks it up),
    // once the cache's listing has run (a refresh is the refresh button's).
    if (getfontcache().busy())
        return std::nullopt;
    return fontInstalled(family);
}

// Marks the font buttons whose family is not installed and unmarks those it marked earlier.
// Returns the missing families in button order, without repeats. unknown may be null; otherwise it
// is set to true when at least one family could not be looked up yet, so the caller can tell an
// incomplete answer from a full one.
std::vector<std::string> markMissingFontFamilies(GtkViewModel& m, bool* unknown)
{
    // Key of a flag kept on the button. It tells that the mark came from this method, so a button
    // it did not mark is not stripped of its class or tooltip.
    static const char* kMark = "qs-missing-font";
    std::vector<std::string> missing;
    if (unknown)
        *unknown = false;
    for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI", "bl_fontExtraR", "bl_font_styFontName"}) {
        GtkWidget* btn = m.widget(id);
        if (!btn || !GTK_IS_BUTTON(btn))
            continue;
        std::string family;
        // The fallback font counts only while it is used.
        if (std::string(id) != "bl_fontExtraR" || m.get("c_useFallbackFont").isSet())
            if (const auto cfg = fontButtonValue(btn); cfg && !cfg->empty())
                try {
                    family = FontRef::fromConfig(*cfg).name;
                } catch (const std::exception&) {
                }
        // No family, whether from an unused fallback, an empty value or an unreadable one, counts
        // as installed, so an earlier mark on that button is taken off.
        const std::optional<bool> installed = family.empty() ? std::optional<bool>(true) : fontFamilyLookup()(family);
        if (!installed && unknown)
            *unknown = true;
        // Only a definite "no" marks the button. An unknown answer does not, and it also removes
        // an earlier mark until the lookup can tell.
        const bool mark = installed && !*installed;
        // A family used by several buttons marks all of them but is listed once.
        if (mark && std::find(missing.begin(), missing.end(), family) == missing.end())
            missing.push_back(family);
        GtkStyleContext* sc = gtk_widget_get_style_context(btn);
        const char* shown = gtk_button_get_label(GTK_BUTTON(btn));
        const std::string label = shown ? shown : "";
        const std::string suffix = " " + _("(not installed)");
        // Keeps repeated calls from adding the suffix twice: "Serif (not installed)" is left as it
        // is.
        const bool hasSuffix = label.size() >= suffix.size() && label.ends_with(suffix);
        if (mark) {
            gtk_style_context_add_class(sc, "red-label");
            if (!hasSuffix)
                gtk_button_set_label(GTK_BUTTON(btn), (label + suffix).c_str());
            gtk_widget_set_tooltip_text(
                btn, inkstave::replaceAll(_("The font family '{}' is not installed on this computer: install it, or "
                                            "choose a font that is, before printing."),
                                          "{}", family)
                         .c_str());
            g_object_set_data(G_OBJECT(btn), kMark, GINT_TO_POINTER(1));
        } else if (g_object_get_data(G_OBJECT(btn), kMark)) {
            gtk_style_context_remove_class(sc, "red-label");
            // The label may have been rewritten for another font since it was marked, so the
            // suffix is cut only where it still stands.
            if (hasSuffix)
                gtk_button_set_label(GTK_BUTTON(btn), label.substr(0, label.size() - suffix.size()).c_str());
            gtk_widget_set_tooltip_text(btn, nullptr);
            g_object_set_data(G_OBJECT(btn), kMark, nullptr);
        }
    }
    return missing;
}

} // namespace qs::window
