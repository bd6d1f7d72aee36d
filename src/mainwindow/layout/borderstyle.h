// The arithmetic of the box border and image dialogs, without a display: the
// sides a style's "Border" value names and the value written back, which
// controls a border kind enables, the sizes of the live preview's parts, and
// an image's position code and scale as the style sheet holds them.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qs::window {

// Side bits: top 1, bottom 2, left 4, right 8, inner 16, outer 32, all 64,
// none 128.
enum BorderSide : unsigned { Top = 1, Bottom = 2, Left = 4, Right = 8, Inner = 16, Outer = 32, All = 64, None = 128 };

// The sides a "Border" value names (words in any case, other words ignored):
// "None" alone is no side, "All" alone is top, bottom, left and right.
unsigned bordersFromStyle(const std::string& border);
// The "Border" value of a set of sides: the names of the set bits in bit
// order (Top Left ...); every side of a box (with left and right or with
// inner and outer) is "All", no side "None".
std::string borderToStyle(unsigned sides);

// Whether a control with the sensitivity mask `mask` is usable for a border
// kind ("none", "plain", "double", "ornaments").
bool borderControlSensitive(const std::string& kind, unsigned mask);

// Sizes in pixels of the preview's parts for a border thickness, the box
// paddings (T, B, L, R) and the border paddings (T, B, L, R). No size is
// below 0, whatever the paddings.
struct BorderPreview {
    double line = 0;                  // border line thickness (oT, oB, oL, oR)
    std::array<double, 4> overhang{}; // xT, xB, xL, xR
    std::array<double, 4> padding{};  // tT, tB, tL, tR
    double boxHeight = 0, boxWidth = 0;
};
BorderPreview borderPreview(double thickness, const std::array<double, 4>& box, const std::array<double, 4>& border);

// The motifs of the borders of ornaments, read from the macros that print
// them ("ornaments.tex": each motif a PDF path in the unit square, y up),
// so that the dialog's preview draws what the page will show. A path is a
// list of operators ('m', 'l', 'c', 'h', 'f', and '*' for "f*") with their
// numbers; the corner motif is under the id "corner". A path with an
// unknown operator or the wrong count of numbers is left out.
struct PathOp {
    char op = 0;
    std::vector<double> args;
};
using MotifPath = std::vector<PathOp>;
std::map<std::string, MotifPath> readOrnamentMotifs(const std::string& macros);
MotifPath parseMotifPath(const std::string& path);

// A foreground image's position code ("FgImagePos"): its placement
// ("above" for t and b, "beside" for s, "cutout" for c), the code without a
// cut-out's line count, and that count ("0" when none). Any other first
// letter throws qs::Error "Unknown FgImagePos for <marker>".
struct ImagePosition {
    std::string placement, pos, lines;
};
ImagePosition readImagePosition(const std::string& code, const std::string& marker);
// The code written back: pos ("tl" when empty), and for a cut-out a line
// count other than 0 appended (cl with 3 lines is cl3).
std::string imagePositionCode(const std::string& placement, const std::string& pos, int lines);
// An image scale "W" or "WxH" as width and height texts ("1.0" for a part
// that is missing or empty).
std::pair<std::string, std::string> readImageScale(const std::string& scale);
// The scale text of two factors: the width when above 0 and not 1, then "x"
// and the height when above 0 and not 1 (0.5; x0.8; 0.5x0.5); empty when
// neither counts.
std::string imageScaleText(double width, double height);

} // namespace qs::window
