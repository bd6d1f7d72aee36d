// Where the description's loose controls stand: the buttons that serve one
// setting (a style link, a reset, a rescan) go beside that setting's widget
// in its settings grid, and the picture checks get rows of their own below
// the picture form. The window places them once, when it is built.
#pragma once

#include <string>
#include <vector>

namespace qs::window {

struct ControlPlace {
    std::string id;     // the control
    std::string anchor; // the widget whose grid row (or grid) takes it
    std::string label;  // empty: beside the anchor; else a row of its own with this label
};

// In placing order; controls beside one anchor stand in this order.
const std::vector<ControlPlace>& controlPlaces();

} // namespace qs::window
