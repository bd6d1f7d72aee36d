// The overlay layers of the content preview as shapes in page coordinates
// (points from the page's top-left corner, y downwards): the graph-paper
// grid, the text-block guides, the adjustment marks, the paragraph
// rectangles and the three analysis layers. Computed without a display;
// paintShapes draws them on a cairo context scaled to the zoom.
#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class Paragraphs;
struct BadSpace;

namespace preview {

struct Shape {
    double x = 0, y = 0, w = 0, h = 0;
    double r = 0, g = 0, b = 0, a = 1;
    bool stroke = false;
    double lineWidth = 1;
    bool operator==(const Shape&) const = default;
};
using Shapes = std::vector<Shape>;

// TeX points in one PDF point: the layers are computed in TeX points (the
// layout data's unit) and drawn on pages measured in PDF points.
inline constexpr double kTexPerPdf = 72.27 / 72;

// Millimetres to points (72.27 points to 25.4 mm).
double mm_pts(double mm);

// One grid unit ("cm", "mm", "in", "pt") in points; anything else is cm.
double unitPts(const std::string& unit);

// The page geometry the guides and the grid read from the settings.
struct PageSettings {
    double margins = 0;          // s_margins (mm)
    bool pagegutter = false;     // c_pagegutter
    double gutter = 0;           // s_pagegutter (mm)
    bool outerGutter = false;    // c_outerGutter
    bool cropmarks = false;      // c_cropmarks
    double topmargin = 0;        // s_topmargin (mm)
    double bottommargin = 0;     // s_bottommargin (mm)
    double headerposition = 0;   // the view's header position (mm)
    double headerfontsize = 0;   // the view's header font size (mm)
    double footerposition = 0;   // s_footerposition (mm)
    double fontsize = 0;         // s_fontsize (points)
    double linespacing = 0;      // s_linespacing (TeX points)
    double colgutterfactor = 0;  // s_colgutterfactor (mm)
    bool doublecolumn = false;   // c_doublecolumn
    std::string xrpos;           // r_xrpos
    double centreColWidth = 0;   // s_centreColWidth
    double xrGutterWidth = 0;    // s_xrGutterWidth
    bool marginalverses = false; // c_marginalverses
    double columnShift = 0;      // s_columnShift
    std::string marginVrsPosn;   // fcb_marginVrsPosn
    bool rtl = false;
};

struct GridSettings {
    std::string units = "cm";    // fcb_gridUnits
    int minorDivisions = 5;      // s_gridMinorDivisions
    std::string offset = "page"; // fcb_gridOffset: page, text or margin
    std::string majorColour = "rgb(204,0,0)", minorColour = "rgb(98,160,234)";
    double majorThick = 0.2, minorThick = 0.2;
};

// (left, right) margins in points of the page with that folio.
std::pair<double, double> pageMargins(const PageSettings& s, int folio);
Shapes guides(const PageSettings& s, int folio, double W, double H);
Shapes grid(const PageSettings& s, const GridSettings& g, int folio, double W, double H);

// A paragraph's adjustment: the line adjustment text ("+1", "-2", "0") and
// the text size in percent; nothing when the paragraph has no row.
using AdjLookup =
    std::function<std::optional<std::pair<std::string, int>>(const std::string& book, const std::string& key)>;
Shapes adjustmentMarks(Paragraphs& p, int pnum, double H, const AdjLookup& lookup);
Shapes paragraphRects(Paragraphs& p, int pnum, double H);
Shapes spaceBars(const std::vector<BadSpace>& spaces);
Shapes collisionBoxes(Paragraphs& p, int pnum);
struct RiverSettings {
    double gap = 0.4, minwidth = 0.5, overlap = 0.4, minmaxwidth = 1, threshold = 3;
};
Shapes riverBoxes(Paragraphs& p, int pnum, const RiverSettings& r);

void paintShapes(cairo_t* cr, const Shapes& shapes);

} // namespace preview
} // namespace qs
