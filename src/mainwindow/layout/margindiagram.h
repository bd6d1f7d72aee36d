// The margin diagram of the layout page, without a display: a stack of
// transparent images of one size (grids, column pictures, rules and coloured
// arrows for the margin settings), which of them show for a layout, and the
// drawing of each image with cairo. The window turns the drawings into
// images and shows or hides them by id.
#pragma once

#include <cairo.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qs::window {

// The size of every image of the diagram, in pixels.
inline constexpr int kDiagramWidth = 132;
inline constexpr int kDiagramHeight = 176;

// A margin setting (the id of its control without the two-character
// prefix) and the colour name of its arrow ("toporange", "botred" ...).
struct MarginArrow {
    std::string setting, arrow;
};
// The eight margin settings with their arrows.
const std::vector<MarginArrow>& marginArrows();

// What the diagram shows.
struct MarginLayout {
    bool twoColumns = false;
    bool verticalRule = false; // drawn only with two columns
    bool noInkInMargin = false;
    bool headerRule = false;
};

// Every image id of the diagram ("img_topgrid", ..., "img_nibotblue").
const std::vector<std::string>& diagramImages();
// Each image id with whether it shows for the layout (all arrows shown).
std::map<std::string, bool> marginDiagram(const MarginLayout& layout);
// The arrows shown or hidden by status: the bottom arrows in their no-ink
// form ("img_nibot...") while noInk is set, the plain one hidden, and the
// other way round.
std::map<std::string, bool> arrowVisibility(bool status, bool noInk);
// The arrow image a margin control lights (its id less its first two
// characters looked up in the table); nothing for other controls.
std::optional<std::string> arrowForControl(const std::string& wid, bool noInk);

// Draws one image of the diagram (by id) on a transparent surface of
// kDiagramWidth x kDiagramHeight; false for an unknown id.
bool drawDiagramImage(cairo_t* cr, const std::string& id);

} // namespace qs::window
