// The markers of the configuration's styles on the Styles page: a list of
// every marker with its name (tree store `ts_styles`, view `tv_Styles`), and
// the selection of one marker, which the preview's style shortcuts and the
// style buttons of the layout pages use to point at a style.
#pragma once

#include <string>
#include <vector>

namespace qs {

class GtkViewModel;
class StyleEditor;

namespace window {

struct StyleRow {
    std::string marker, label;
    bool disabled = false; // not published ("nonpublishable" text property)
};
// The rows of the markers of both layers, by length, then text: the label is
// the marker's name, with the marker in front when the name does not begin
// with it, or the marker and " - Other" when it has none.
std::vector<StyleRow> styleRows(const StyleEditor& se);

// Fills the list from the window's styles.
void fillStyleList(GtkViewModel& m);
// Fills the list, then selects the marker's row and scrolls it into view;
// false when the marker has no row.
bool selectStyleMarker(GtkViewModel& m, const std::string& marker);
// Turns the main notebook to a page (raising the interface level when the
// page is hidden at the current one) and presents the window.
void showMainPage(GtkViewModel& m, const std::string& page);
// Turns the main notebook to the Styles page with the marker selected,
// presents the window and wiggles the page's tab label.
bool showStyle(GtkViewModel& m, const std::string& marker);

} // namespace window
} // namespace qs
