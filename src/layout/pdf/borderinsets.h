// Where a page border's art ends above and below the text block: the
// running head and the page number stand inside the border, so the job
// tells the macros how far its ink reaches into the top and bottom margins.
#pragma once

#include <filesystem>
#include <optional>

namespace qs {

// The page (a PDF's first page drawn as XeTeX scales it: to width × height
// points) and the text block on it, in points from its top left corner.
struct BorderFrame {
    double width = 0, height = 0;
    double textLeft = 0, textRight = 0, textTop = 0, textBottom = 0;
};

// Distances from the page's top edge to the lowest ink above the text
// block, and from its bottom edge to the highest ink below it, over the
// text block's width (0 where the art has none); nothing when the PDF
// cannot be read or drawn.
struct BorderInsets {
    double top = 0, bottom = 0;
};
std::optional<BorderInsets> measureBorderInsets(const std::filesystem::path& pdf, const BorderFrame& frame);

} // namespace qs
