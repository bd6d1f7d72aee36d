// The text block a configuration gives the page, as the macros compute it
// from the TeX model's values, and the layouts no text can be set in: a
// job is refused before XeTeX runs when its column is narrower than ten ems
// of the body font or its text area holds fewer than five lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

class TexModel;

// In TeX points.
struct PageGeometry {
    double paperWidth = 0, paperHeight = 0;
    double sideMargin = 0, topMargin = 0, bottomMargin = 0, gutter = 0;
    int columns = 1;
    double columnGap = 0;
    double textWidth = 0, columnWidth = 0, textHeight = 0;
    double em = 0;       // the body font's size
    double baseline = 0; // the line spacing
    double lines() const { return baseline > 0 ? textHeight / baseline : 0; }
};

PageGeometry pageGeometry(const TexModel& model);

inline constexpr double kMinColumnEms = 10;
inline constexpr double kMinTextLines = 5;
// The largest page a PDF holds (200 inches a side, as its readers take it),
// in millimetres: a page, with what the print sets around it (its crop
// marks; the cover's spread of two pages, spine and bleed), must fit it.
// (TeX's own largest length, 5758 mm, lies just beyond it.)
inline constexpr double kMaxPdfPageMm = 5080;
// The largest side of a page the macros set, in millimetres: they reckon
// with twice a column's height and with positions across the page beside a
// column's width, which pass TeX's largest length (16,383.99 pt) beyond
// about 2880 mm high or 4000 mm wide.
inline constexpr double kMaxTexPageMm = 2800;
// The long side of the largest paper sheet (A0), in millimetres: a larger
// page is printed, with a word.
inline constexpr double kLargestSheetMm = 1189;

// A length as TeX reads it from the page size ("148mm", "21cm", "5.5in",
// "400pt", ".5in", and TeX's other units bp, pc, dd, cc and sp), in TeX
// points; nothing when TeX would not read it.
std::optional<double> texLengthPoints(std::string_view text);

// A cover's spine in millimetres: the paper's thickness in micrometres (or
// its weight in grams per square metre, 0.845 of them a micrometre), two
// pages to a sheet, and the adjustment in millimetres added.
double spineWidthMM(double thicknessOrWeight, bool byWeight, double pages, double adjustMM);

// The cover's spine as the settings give it: worked out from the page count
// and the paper when a page count is set (as the window shows it), else the
// spine width setting as written. Without a width when that setting does
// not read as a length; what names the settings it comes from.
struct CoverSpine {
    std::optional<double> mm;
    std::string what;
};
CoverSpine coverSpine(const TexModel& model);
// Whether the cover has a spine (cover/includespine).
bool spineIncluded(const TexModel& model);

// Why the page cannot take the text, naming the settings that make it so;
// empty when it can. With warnings, what is printed but looks mistaken (a
// page larger than any sheet of paper).
std::vector<std::string> pageLayoutProblems(const TexModel& model, std::vector<std::string>* warnings = nullptr);

// One text of a diglot or polyglot: its column code, its share of the
// width (poly/fraction; 0 or less: a share of what the others leave) and
// its body font's size in points.
struct PolyglotSide {
    std::string code;
    double fraction = 0;
    double em = 0;
};
// Each side's width as the macros set it: the layout's letters are the
// sides ("/" a band below, "," the facing page; a side it leaves out joins
// the last band of the first page), each band's text width less the gaps
// between its sides shared by the fractions. In TeX points, by code.
std::vector<std::pair<std::string, double>> polyglotWidths(const PageGeometry& g, double gap, const std::string& layout,
                                                           const std::vector<PolyglotSide>& sides);
// The page checks of a diglot or polyglot: the text area's lines, and each
// side's column against ten ems of its own body font (the page's columns
// are its sides).
std::vector<std::string> polyglotLayoutProblems(const TexModel& model, const std::vector<PolyglotSide>& sides,
                                                std::vector<std::string>* warnings = nullptr);

} // namespace qs
