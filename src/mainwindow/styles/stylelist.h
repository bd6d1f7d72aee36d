// The Styles page's marker tree (tree store `ts_styles` under a filter model
// in `tv_Styles`): the markers by display category, the search of the entry
// `t_styleSearch` (500 ms after the last key), the filter to the markers the
// chosen books use (`btn_styFilter`), and the selection of one marker, which
// the style form shows and which the preview's style shortcuts and the style
// buttons of the layout pages use to point at a style.
#pragma once

#include <set>
#include <string>

namespace qs {

class GtkViewModel;

namespace window {

// Fills the tree from the window's styles (the selected marker stays
// selected) and wires the page's tree, search entry and filter (once).
void fillStyleList(GtkViewModel& m);
// Fills the tree, then selects the marker's row (expanding down to it) and
// scrolls it into view; false when the marker has no row.
bool selectStyleMarker(GtkViewModel& m, const std::string& marker);
// Searches the tree for a typed text ("\s1" finds s1): the first row whose
// key is the text, else whose key or label holds it, is selected; every
// matching row is highlighted. False when nothing matches.
bool searchStyles(GtkViewModel& m, const std::string& text);
// Narrows the tree to the category rows and these markers (on), or shows
// every row again (off).
void filterStyles(GtkViewModel& m, bool on, const std::set<std::string>& markers);
// The filter button: on, the markers the chosen books use (each numbered
// family in both its forms); a book that cannot be read leaves the filter
// as it was with the "USFM syntax error" message.
void onStyleFilter(GtkViewModel& m, bool on);
// Turns the main notebook to a page (raising the interface level when the
// page is hidden at the current one) and presents the window.
void showMainPage(GtkViewModel& m, const std::string& page);
// Turns the main notebook to the Styles page with the marker selected,
// presents the window and wiggles the page's tab label.
bool showStyle(GtkViewModel& m, const std::string& marker);

} // namespace window
} // namespace qs
