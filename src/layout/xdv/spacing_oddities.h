// Layout oddities of the set pages: glyphs of one line that touch glyphs of
// the line above (collisions), over-wide spaces between words (bad spaces,
// and lines spread letter by letter), and white rivers running down through
// several lines. SpacingOddities reads a job's XDV file with the positioned
// reader, takes the ink boxes of the glyphs from the font files, groups the
// glyph runs into lines and hangs each line on the ".parlocs" rectangle that
// holds it (Paragraphs::addxdvline); the queries of Paragraphs answer per
// page (oddities.cpp).
//
// Positions are points, x to the right and y downward from the page's
// top-left corner. A box is {left, top, right, bottom}; a space or marker
// square is {x, y, width, height}.
#pragma once

#include "layout/parlocs.h"
#include "layout/xdv/xdv.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class Paragraphs;
struct ParItem;
struct ParRect;
class TTFont;

using Box = std::array<double, 4>;

// The ink box of glyph g drawn at (x, y) with a font of `points` size: zero
// size at the origin when the font has no boxes or lacks the glyph.
Box glyphBox(const TTFont* font, unsigned g, double x, double y, double points);

// Whether two boxes overlap, the vertical test widened by padding t.
bool boxesOverlap(const Box& a, const Box& b, double t);
// The overlapping pairs of two lists of boxes, each ordered left to right,
// found in one merge-like walk.
std::vector<std::pair<std::size_t, std::size_t>> search_collisions(const std::vector<Box>& a, const std::vector<Box>& b,
                                                                   double t);

// The glyphs of one run, or of touching runs, in one font.
struct GlyphCluster {
    static constexpr double h_threshold = 0.001;
    double size = 0; // the font's point size
    std::vector<Box> glyphs;
    double vmin = 0, vmax = 0;
    Box bbox() const;
    double left() const { return glyphs.empty() ? 0 : glyphs.front()[0]; }
    double right() const { return glyphs.empty() ? 0 : glyphs.back()[2]; }
};

// One over-wide space of a line.
struct SpaceRecord {
    double x = 0, y = 0; // the space's left edge, the line's baseline
    double width = 0;    // points
    double ems = 0;      // width in multiples of the font size
};

// One line of text in one rectangle.
struct Line {
    std::string ref; // the PDF destination in force when the line began
    double vstart = 0;
    double fontsize = 0; // of the font selected last
    std::shared_ptr<TTFont> font;
    double vmin = 0, vmax = 0;
    std::vector<GlyphCluster> glyph_clusters;
    std::vector<Box> collisions; // marker squares, each once
    ParRect* inrect = nullptr;

    // The over-wide spaces (wider than threshold ems), then, while
    // charThreshold > 0, the equal inter-character spaces wider than it.
    std::vector<SpaceRecord> has_badspace(double threshold = 4, double charThreshold = 0) const;
    bool has_collisions() const { return !collisions.empty(); }

    // Building a line.
    bool startCluster(double y);
    void takeIn(const GlyphCluster& c);
    void changeFont(std::shared_ptr<TTFont> f, double size);
    void addRun(double x, double y, const std::vector<std::pair<double, double>>& offsets,
                const std::vector<std::uint16_t>& glyphs);
    // Adds a square for every glyph of this line that touches one of prev.
    void checkCollisions(const Line& prev, double padding);
};

// One white river: its spaces top to bottom, their total width and the
// reference of the line that began it.
struct River {
    std::vector<Box> spaces;
    std::vector<double> sizes; // the font size of each space
    double width = 0;
    std::string ref;
    bool accepts(const Box& space, double size, double maxVGap, double minOverlap) const;
    void join(Box space, double size);
    bool valid(double minmaxH, double totalWidth) const;
};

// The river finder of one page. Parameters are multiples of the font size.
class Rivers {
public:
    explicit Rivers(double max_v_gap = 0.7, double min_h = 0.4, std::optional<double> minoverlap = std::nullopt,
                    double minmax_h = 1, double total_width = 3);
    void add_line(const Line& line);
    // The finished rivers; those still running at the page's end are not.
    const std::vector<River>& all_rivers() const { return final_rivers; }

    double max_v_gap, min_h, minoverlap, minmax_h, total_width;
    std::vector<River> final_rivers, active_rivers;
};

// Reads an XDV file and hands every analysed line to parent.
class SpacingOddities : public XdvPositionedReader {
public:
    SpacingOddities(const std::filesystem::path& fname, Paragraphs& parent, double collision_threshold = 0.5,
                    double fontsize = 10);
    // Reads to the end (XdvError for a damaged file; lines handed on stay).
    void run();
    // Which texts run right to left (their lines are read reversed).
    TextDirections directions;

    Paragraphs& parent;
    std::string ref;
    std::pair<double, double> cursor{0, 0};
    int page_index = 0;
    double fontsize, v_threshold, collision_threshold;

protected:
    void onBop(XdvCommand& c) override;
    void onFont(XdvCommand& c) override;
    void onXfontdef(XdvCommand& c) override;
    void onOther(XdvCommand& c) override;

private:
    ParRect* findRect(double x, double y);
    void updateLines(double x, double y, ParRect* rect);
    void newLine(double y, ParRect* rect);
    std::shared_ptr<TTFont> boxesOf(const XdvFont& f);

    std::shared_ptr<TTFont> currFont_;
    double currSize_ = 0;
    // The rectangles of the page being read (looked up once a page, not
    // once a glyph run).
    int rectsPage_ = -1;
    std::vector<std::pair<ParItem*, ParRect*>> pageRects_;
    std::shared_ptr<Line> line_, prev_;
    // The glyphs by page (in parent) of the verse destination in force in
    // each paragraph, and the paragraph of each rectangle.
    using DestGlyphs = std::vector<std::pair<int, std::size_t>>;
    DestGlyphs* destOf(const ParItem* item);
    std::map<const ParItem*, DestGlyphs*> itemDest_;
    std::map<const ParRect*, const ParItem*> rectItems_;
    // What one line hands to the verses, held until the line ends: a
    // reversed (right-to-left) line is written from its left end, its last
    // words first, and is handed on in reading order.
    struct LineEvent {
        const ParItem* item; // null: a destination outside every rectangle
        std::string dest;    // a destination, or empty: glyphs
        std::size_t glyphs = 0;
    };
    std::vector<LineEvent> events_;
    double eventsY_ = 0;
    const ParRect* eventsRect_ = nullptr;
    void eventAt(double y, const ParRect* rect, LineEvent e);
    void handEvents();
    void takeDest(const std::string& name, const ParItem* item);
    // A destination outside every rectangle: it goes to the paragraph set
    // next.
    std::optional<std::string> pendingDest_;
    // One reader per font file and face for the whole read.
    std::map<std::pair<std::string, int>, std::shared_ptr<TTFont>> fontCache_;
};

} // namespace qs
