// Paragraph locations: the ".parlocs" file the macros write during every
// pass (pages, columns, paragraphs, figures, one record a line), read into
// rectangles on the pages, with hit tests and the PDF's named destinations.
// Positions are points, x to the right and y upward from the page's bottom
// edge; page numbers are page indexes from 1 in file order.
#pragma once

#include "layout/readpts.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qs {

struct Line;
struct River;

struct ParDest {
    std::string name;
    int pagenum = 0;
    double x = 0, y = 0;
    // Reading order: higher first, then further left.
    bool operator<(const ParDest& o) const { return y > o.y || (y == o.y && x < o.x); }
};

struct ParRect {
    int pagenum = 0;
    double xstart = 0, ystart = 0, xend = 0, yend = 0;
    std::optional<std::vector<std::pair<std::string, std::pair<double, double>>>> dests{};
    // The typeset lines the XDV analysis found in the rectangle (oddities).
    std::vector<std::shared_ptr<Line>> xdvlines{};
    bool operator==(const ParRect& o) const
    {
        return pagenum == o.pagenum && xstart == o.xstart && ystart == o.ystart && xend == o.xend && yend == o.yend;
    }
    // The destination a point belongs to (nothing without dests or baseline).
    std::optional<std::string> get_dest(double x, double y, std::optional<double> baseline) const;
};

// A paragraph or a figure.
struct ParItem {
    bool figure = false;
    std::string ref;
    // paragraphs
    std::string partype, mrk;
    std::string side; // a diglot's text ("L", "R" ...) set in its column; empty for the page's
    double baseline = 0;
    int lines = 0;
    std::optional<int> parnum;
    // figures
    std::string src;
    std::pair<double, double> size{0, 0};
    bool limit = false, wide = false;
    std::vector<ParRect> rects;
};
using ParInfo = ParItem;
using FigInfo = ParItem;

// Where named destinations come from (a PDF read through Poppler, or a
// stand-in in tests).
class DestSource {
public:
    virtual ~DestSource() = default;
    // Every named destination: name as stored, 1-based page, left, top.
    virtual std::vector<ParDest> namedDests() = 0;
};
// The destinations of a PDF file, through poppler-glib; throws when the file
// cannot be opened.
std::unique_ptr<DestSource> popplerDests(const std::filesystem::path& pdf);

// One over-wide space: the page index, its line, the space's left edge and
// the line's baseline, its width in points and in multiples of the font size.
struct BadSpace {
    int page = 0;
    const Line* line = nullptr;
    double x = 0, y = 0;
    double width = 0, ems = 0;
};

// River parameters in multiples of the font size (absent: the defaults).
struct RiverParams {
    std::optional<double> max_v_gap, min_h, min_overlap, minmax_h, total_width;
};

// The name under which the layout analysis keeps a verse destination
// ("JON.1:3") of a diglot's text ("R"): both texts name their verses
// alike.
std::string sideDest(const std::string& dest, const std::string& side);

// Which texts of a job run right to left: the main text and each diglot
// text by its code.
struct TextDirections {
    bool main = false;
    std::map<std::string, bool> sides;
    bool rtl(const std::string& side) const;
};
// As the job's TeX file sets them (nothing right to left when it cannot be
// read).
TextDirections textDirectionsOf(const std::filesystem::path& tex);

class Paragraphs {
public:
    void readParlocs(const std::optional<std::filesystem::path>& fname, bool rtl = false);
    bool isEmpty() const { return pindex.empty(); }

    struct Hit {
        ParItem* item = nullptr;
        ParRect* rect = nullptr;
        std::optional<std::string> dest;
    };
    Hit findPos(int pnum, double x, double y, std::optional<bool> rtl = std::nullopt,
                std::optional<double> endx = std::nullopt);
    std::vector<ParRect*> getyrects(int pnum, double y);
    // The page's rectangles with their paragraphs, in the order getyrects
    // keeps (empty for a page without any): for a reader that asks of one
    // page many times and keeps them while the paragraphs stay as they are.
    std::vector<std::pair<ParItem*, ParRect*>> pageRects(int pnum) { return window(pnum); }
    std::vector<std::pair<ParItem*, ParRect*>> getParas(int pnum, bool inclast = false);
    std::vector<std::pair<ParItem*, ParRect*>> getParasByColumnOrParref(int pnum, ParItem* parref = nullptr,
                                                                        std::optional<int> col = std::nullopt);
    std::optional<std::string> get_folio(int pnum) const;
    void load_dests(DestSource& doc);
    void load_page(int pnum);

    // ---- Layout oddities (oddities.cpp), after an XDV analysis ----
    void addxdvline(std::shared_ptr<Line> line, int pnum, ParRect* rect);
    struct XdvLineRef {
        const Line* line;
        const ParItem* item;
        const ParRect* rect;
    };
    // Every line: items in list order, rectangles in order, lines as added.
    std::vector<XdvLineRef> allxdvlines() const;
    // The page's lines: those of the rectangles getParas gives, in order.
    std::vector<const Line*> pagelines(int pnum);
    // The n widest spaces over 1 em of the document (n 0: 4 x the whole
    // square root of the number of items), narrowest first.
    std::vector<BadSpace> getnbadspaces(std::size_t n = 0) const;
    std::vector<BadSpace> getbadspaces(int pnum, double threshold, double charThreshold = 0);
    std::vector<std::array<double, 4>> getcollisions(int pnum);
    std::vector<River> getrivers(int pnum, const RiverParams& params = {});
    // Pages with bad spaces (bit 1), collisions (bit 2), rivers (bit 4).
    std::array<std::vector<int>, 3> getstats(int wanted, double threshold, double charThreshold = 0);
    // The paragraphs' one-word last lines that head a column, each alone
    // there, the lines before it in the column or page before: in page
    // order, with the line (its reference names the verse) and paragraph.
    struct ColumnTop {
        int page;
        const Line* line;
        const ParItem* item;
    };
    std::vector<ColumnTop> onewordtops() const;

    // Where each verse was set (an XDV analysis): the page its destination
    // ("MRK.5:5", in a diglot by its text: sideDest) stands on, and the
    // glyphs set in paragraphs from it to the next destination, by page in
    // order.
    void adddestglyphs(const std::string& dest, int pnum, std::size_t glyphs);
    std::map<std::string, int> destpages;
    std::map<std::string, std::vector<std::pair<int, std::size_t>>> destglyphs;
    // The page holding the point a share (0 to 1) of the way through the
    // glyphs set from a destination: the page that the line holding it was
    // shipped on. Nothing for a destination the analysis did not see.
    std::optional<int> pageInDest(const std::string& dest, double share) const;

    std::vector<std::unique_ptr<ParItem>> items;
    std::vector<std::size_t> pindex;
    std::map<std::string, int> pnums;
    std::vector<std::string> pnumorder;
    std::vector<double> pheights;
    std::map<int, std::vector<ParDest>> dests;

private:
    std::vector<std::pair<ParItem*, ParRect*>> window(int pnum);
};

} // namespace qs
