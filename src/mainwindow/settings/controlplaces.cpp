/*
 * Moves widgets from the loaded description into the settings grids, in two independent passes
 * over fixed tables. One pass takes loose, parentless controls and packs each into a box in the
 * row of its anchor, or gives it a labelled row at the bottom of the anchor's grid. The other pass
 * appends the adopted members of each settings group to that group's grid, taking them out of any
 * container they stand in. Both look widgets up by id and log a warning for an entry that cannot
 * be placed, then go on with the next.
 */
#include "mainwindow/settings/controlplaces.h"

#include "inkstave/text.h"
#include "mainwindow/frame/gladegen.h"
#include "mainwindow/frame/gtkview.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <algorithm>
#include <map>

namespace qs {

namespace window {

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. Rows that name the same anchor are packed left to right in table order: lb_style_fig,
// btn_addMaps2 and btn_editMaps2 all end up in one box by c_includeillustrations.
const std::vector<ControlPlace>& controlPlaces()
{
    static const std::vector<ControlPlace> places = {
        {"lb_style_c", "c_chapterNumber", ""},
        {"lb_style__v", "c_verseNumbers", ""},
        {"lb_style_s", "c_sectionHeads", ""},
        {"lb_style_r", "c_parallelRefs", ""},
        {"lb_style_v", "c_marginalverses", ""},
        {"lb_style_f", "c_includeFootnotes", ""},
        {"btn_resetFNcallers", "t_fncallers", ""},
        {"lb_style_x", "c_includeXrefs", ""},
        {"btn_resetXRcallers", "t_xrcallers", ""},
        {"lb_style_fig", "c_includeillustrations", ""},
        {"btn_addMaps2", "c_includeillustrations", ""},
        {"btn_editMaps2", "c_includeillustrations", ""},
        {"lb_omitPics", "c_figexclwebapp", ""},
        {"lb_style_rb", "c_ruby", ""},
        {"lb_style_gloss|rb", "c_ruby", ""},
        {"lb_style_toc3", "r_thumbText_toc3", ""},
        {"btn_resetTabGroups", "t_thumbgroups", ""},
        {"btn_resetCopyright", "textv_copyright", ""},
        {"lb_style_x-credit", "t_plCreditText", ""},
        {"lb_inclPageBorder", "btn_selectPageBorderPDF", ""},
        {"lb_style_textborder", "r_border_text", ""},
        {"lb_inclSectionHeader", "btn_selectSectionHeaderPDF", ""},
        {"lb_style_cat:headingsbox|esb", "r_sectHead_dynamic", ""},
        {"lb_style_cat:titlebox|esb", "c_inclTitleBorders", ""},
        {"lb_inclEndOfBook", "btn_selectEndOfBookPDF", ""},
        {"lb_inclVerseDecorator", "btn_selectVerseDecorator", ""},
        {"lb_style_vp", "c_decorator_endayah", ""},
        {"lb_selectFigureFolder", "btn_selectFigureFolder", ""},
    };
    return places;
}

} // namespace window

namespace {

constexpr auto plog = &logging::named<"window">;

// The anchor itself or the ancestor of it that is a child of a grid.
GtkWidget* gridChild(GtkWidget* w)
{
    // Climbs from the anchor until the parent is a grid, since attach positions belong to a grid's
    // direct child and the anchor may sit deeper, in a box for instance. Gives null when no
    // ancestor is a grid.
    for (; w; w = gtk_widget_get_parent(w))
        if (GtkWidget* p = gtk_widget_get_parent(w); p && GTK_IS_GRID(p))
            return w;
    return nullptr;
}

} // namespace

void GtkViewModel::placeLooseControls()
{
    // Keyed by row, not by anchor, so two anchors in the same row of one grid share a single box.
    std::map<std::pair<GtkWidget*, int>, GtkWidget*> besides; // (grid, row) -> the box beside the anchor
    for (const window::ControlPlace& p : window::controlPlaces()) {
        GObject* o = object(p.id);
        GtkWidget* cell = nullptr;
        if (GObject* a = object(p.anchor); a && GTK_IS_WIDGET(a))
            cell = gridChild(GTK_WIDGET(a));
        // A control must still be without a parent, because GTK packs only unparented widgets; one
        // that already stands somewhere is left there. A second run would therefore move nothing
        // and only log warnings.
        if (!o || !GTK_IS_WIDGET(o) || !cell || gtk_widget_get_parent(GTK_WIDGET(o))) {
            QS_LOG(plog(), logging::WARNING) << "Cannot place " << p.id << " by " << p.anchor;
            continue;
        }
        GtkWidget* w = GTK_WIDGET(o);
        GtkWidget* grid = gtk_widget_get_parent(cell);
        int left = 0, top = 0, width = 1;
        // The position is read while the cell is still in the grid, because these child properties
        // are lost once it is removed.
        gtk_container_child_get(GTK_CONTAINER(grid), cell, "left-attach", &left, "top-attach", &top, "width", &width,
                                nullptr);
        if (p.label.empty()) {
            // A reference into the map, so the box made below is remembered for the next control
            // of this row. After a check button has moved into the box, a later search from that
            // anchor finds the box as the grid's child, with the same top, and so comes back to
            // this entry.
            GtkWidget*& box = besides[{grid, top}];
            if (!box) {
                box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
                gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
                if (GTK_IS_CHECK_BUTTON(cell) && width >= 2) {
                    // A check button over both columns takes them beside it,
                    // within its own span: a column of their own would widen
                    // the grid by their width (a group's grid inside a page
                    // the more).
                    g_object_ref(cell);
                    // Removing the cell drops the grid's reference, which may be the last one; the
                    // extra reference held around the move keeps the widget alive until the box
                    // owns it.
                    gtk_container_remove(GTK_CONTAINER(grid), cell);
                    gtk_box_pack_start(GTK_BOX(box), cell, FALSE, FALSE, 0);
                    g_object_unref(cell);
                    gtk_grid_attach(GTK_GRID(grid), box, left, top, width, 1);
                } else
                    gtk_grid_attach(GTK_GRID(grid), box, left + width, top, 1, 1);
                gtk_widget_show(box);
            }
            gtk_widget_set_halign(w, GTK_ALIGN_START);
            gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
            continue;
        }
        // A row of its own below the grid's last.
        int rows = 0;
        // The first free row is the largest top plus height among the children. Children at top 0
        // with height 1 and top 1 with height 2 give 1 and 3, so the new row is 3; an empty grid
        // gives 0.
        GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
        for (GList* k = kids; k; k = k->next) {
            int t = 0, h = 1;
            gtk_container_child_get(GTK_CONTAINER(grid), GTK_WIDGET(k->data), "top-attach", &t, "height", &h, nullptr);
            rows = std::max(rows, t + h);
        }
        g_list_free(kids);
        GtkWidget* label = gtk_label_new(_(p.label).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_grid_attach(GTK_GRID(grid), label, 0, rows, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), w, left, rows, width, 1);
        gtk_widget_show(label);
        rowLabels_[w] = label;
    }
}

// Rows are appended in the order of the adopted list. A group id that begins with "gr_" is the
// grid's own id; any other gets the prefix "gr_settings_". A group without adopted members is
// passed over before the lookup, so it causes no warning.
void GtkViewModel::placeGroupMembers()
{
    for (const window::SettingsGroup& g : window::settingsGroups()) {
        if (g.adopted.empty())
            continue;
        // A frame or box holds its rows in a grid of its own.
        GObject* grid = object(inkstave::startsWith(g.id, "gr_") ? g.id : "gr_settings_" + g.id);
        if (!grid || !GTK_IS_GRID(grid)) {
            QS_LOG(plog(), logging::WARNING) << "No group " << g.id;
            continue;
        }
        for (const std::string& id : g.adopted) {
            GObject* o = object(id);
            if (!o || !GTK_IS_WIDGET(o)) {
                QS_LOG(plog(), logging::WARNING) << "Cannot place " << id << " in " << g.id;
                continue;
            }
            GtkWidget* w = GTK_WIDGET(o);
            // Counted again for each member, since the one attached before it has added at least a
            // row.
            int rows = 0;
            GList* kids = gtk_container_get_children(GTK_CONTAINER(grid));
            for (GList* k = kids; k; k = k->next) {
                int t = 0, h = 1;
                gtk_container_child_get(GTK_CONTAINER(grid), GTK_WIDGET(k->data), "top-attach", &t, "height", &h,
                                        nullptr);
                rows = std::max(rows, t + h);
            }
            g_list_free(kids);
            // Held across the move, as taking the widget out of its old parent may drop the last
            // reference to it.
            g_object_ref(w);
            if (GtkWidget* parent = gtk_widget_get_parent(w))
                gtk_container_remove(GTK_CONTAINER(parent), w);
            gtk_grid_attach(GTK_GRID(grid), w, 0, rows, 2, 1);
            g_object_unref(w);
        }
    }
}

} // namespace qs
