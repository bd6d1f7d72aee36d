// Paragraph locations: the ".parlocs" file the macros write during every
// pass (pages, columns, paragraphs, figures, one record a line), read into
// rectangles on the pages, with hit tests and the PDF's named destinations.
// Positions are points, x to the right and y upward from the page's bottom
// edge; page numbers are page indexes from 1 in file order.
#pragma once

#include "layout/readpts.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qs {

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
    std::optional<std::vector<std::pair<std::string, std::pair<double, double>>>> dests;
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
    std::vector<std::pair<ParItem*, ParRect*>> getParas(int pnum, bool inclast = false);
    std::vector<std::pair<ParItem*, ParRect*>> getParasByColumnOrParref(int pnum, ParItem* parref = nullptr,
                                                                        std::optional<int> col = std::nullopt);
    std::optional<std::string> get_folio(int pnum) const;
    void load_dests(DestSource& doc);
    void load_page(int pnum);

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
