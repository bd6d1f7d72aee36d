// Margin-note placement between XeTeX passes. The macros write one
// "\@marginnote{...}" record of thirteen fields per note to <job>.marginnotes;
// tidymarginnotes moves the notes of each margin apart, within the text
// block, and writes the corrected vertical offsets back for the next pass.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qs {

struct MarginNote {
    std::string ref, marker, hpos, vpos;
    double gap = 0, width = 0, height = 0, depth = 0, xoffset = 0, yoffset = 0;
    int pnum = 0;              // page index from 0
    double xpos = 0, ypos = 0; // points, y upward
    double yshift = 0;         // negative moves the note down
    std::string side;
    std::size_t order = 0; // its place among its page's notes in the file (the order of the text)

    // The baseline of the line the note stands beside, where it was set
    // before any offset (points, y upward).
    double anchor() const;
    double ymax() const;
    double ymin() const;
    double xmin() const;
    double xmax() const;
};

struct Track {
    double left = 0, right = 0;
    std::vector<MarginNote*> notes;
    bool test(const MarginNote& n) const { return !(n.xmax() < left || n.xmin() > right); }
    void append(MarginNote* n);
};

extern const std::map<std::string, double> default_weights;

class MarginNotes {
public:
    explicit MarginNotes(const std::filesystem::path& fname = {}, double psize = 597.5, double top = 28.5,
                         double bot = 28.5);
    void readFile(const std::filesystem::path& fname);
    std::vector<Track> get_tracks(int pnum);
    void processpage(int pnum, const std::map<std::string, double>& weights = default_weights, double maxshift = 1000);
    void processpages(const std::map<std::string, double>& weights = default_weights);
    // Moves a track's notes (top to bottom) back onto the page when any lies
    // off it, in their order.
    void keepOnPage(const std::vector<MarginNote*>& notes, int pnum) const;
    // Writes every note back (atomically); true when any note moved.
    bool outfile(const std::filesystem::path& fname) const;
    static std::string getside(int pnum, const std::string& side);

    std::vector<std::vector<MarginNote>> pages;
    double psize, top, bot;
};

// Reads, places and rewrites the file; true when a note moved.
bool tidymarginnotes(const std::filesystem::path& fname, double psize, double top, double bot);

} // namespace qs
