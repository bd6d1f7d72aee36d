// The thumb tabs of the Tabs and Borders page: a preview of how a tab will
// look (its colour, the text colour, weight and slant of the tab's style,
// and which of the four labels show, turned as the text direction asks),
// kept up to date as the tab options change. The markup and the angles are
// worked out without a display.
#pragma once

#include <string>
#include <utility>

namespace qs {

class GtkViewModel;

namespace window {

// The text angles (degrees) of the left and right vertical preview labels
// for a text direction of fcb_rotateTabs ("1" to "4"); "1" for any other.
std::pair<int, int> verticalTabAngles(const std::string& rotation);
// The preview markup of a label word ("Vertical", "Horizontal") with two
// blanks on each side, on the tab colour in the text colour ("#rrggbb"),
// bold and italic as the tab's style has them.
std::string thumbTabMarkup(const std::string& word, const std::string& back, const std::string& fore, bool bold,
                           bool italic);

// Wires the thumb-tab options to the preview and puts the preview on the
// page (once).
void connectThumbTabs(GtkViewModel& m);
// Redraws the preview labels from the options and the tab's style; mark:
// the configuration counts as changed (a tab option changed).
void onThumbColorChange(GtkViewModel& m, bool mark = true);

} // namespace window
} // namespace qs
