/*
 * Places margin notes for the next pass: records become notes filed by page, a page's notes are
 * gathered into tracks by horizontal overlap, and each track is spread vertically, heavier notes
 * giving way less. Data goes from readFile through get_tracks, processpage and keepOnPage to
 * outfile. The vertical steps change only yshift, so the extents as read stay the reference.
 * Tracks hold pointers into pages, which must not grow while tracks are in use.
 */
#include "layout/marginnotes.h"

#include "layout/readpts.h"
#include "services/files/fileio.h"
#include "services/logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qs {

namespace {

constexpr auto log = &logging::named<"marginnotes">;

// Notes whose lines lie closer than this (points) stand beside one line.
constexpr double kSameLine = 0.5;

// The thirteen brace fields after "\@marginnote" at the start of a line.
bool parseRecord(const std::string& line, std::vector<std::string>& fields)
{
    static const std::string head = "\\@marginnote";
    if (line.rfind(head, 0) != 0)
        return false;
    fields.clear();
    std::size_t i = head.size();
    for (int k = 0; k < 13; ++k) {
        if (i >= line.size() || line[i] != '{')
            return false;
        // A field runs to the nearest closing brace, so it can't contain a braced group. Text
        // after the thirteenth field is ignored.
        const auto close = line.find('}', i + 1);
        if (close == std::string::npos)
            return false;
        fields.push_back(line.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return true;
}

double weightOf(const std::map<std::string, double>& w, const std::string& m)
{
    auto it = w.find(m);
    return it == w.end() ? 1.0 : it->second;
}

std::string fmt(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

} // namespace

const std::map<std::string, double> default_weights{{"f", 1},   {"x", 1},    {"s", 10},
                                                    {"c", 100}, {"v", 1000}, {"esb", 10}};

// Top of the note before any yshift. With height 8, depth 2 and ypos 100, a "top" note spans 108
// to 98, a "center" note 105 to 95, others 100 to 90. Change it together with ymin, so that the
// span stays height plus depth.
double MarginNote::ymax() const
{
    if (vpos == "top")
        return ypos + height;
    if (vpos == "center")
        return ypos + (height + depth) / 2;
    return ypos; // bottom, inline, and notes of another alignment
}

double MarginNote::ymin() const
{
    if (vpos == "top")
        return ypos - depth;
    if (vpos == "center")
        return ypos - (height + depth) / 2;
    return ypos - (depth + height);
}

double MarginNote::anchor() const
{
    // ypos is where the note was set, lowered by the offset in force; its
    // height above the baseline of its line.
    return ymax() + yoffset - height;
}

// The side must be resolved first, as get_tracks does. A side other than left or right reaches out
// both ways: width to the left, width plus gap to the right.
double MarginNote::xmin() const
{
    if (side == "right")
        return xpos + xoffset + gap;
    return xpos + xoffset - width;
}

double MarginNote::xmax() const
{
    if (side == "right")
        return xpos + xoffset + width + gap;
    if (side == "left")
        return xpos + xoffset - gap;
    return xpos + xoffset + width + gap;
}

void Track::append(MarginNote* n)
{
    if (notes.empty()) {
        left = n->xmin();
        right = n->xmax();
    } else {
        left = std::min(left, n->xmin());
        right = std::max(right, n->xmax());
    }
    notes.push_back(n);
}

MarginNotes::MarginNotes(const std::filesystem::path& fname, double psize_, double top_, double bot_)
    : psize(psize_), top(top_), bot(bot_)
{
    if (!fname.empty())
        readFile(fname);
}

void MarginNotes::readFile(const std::filesystem::path& fname)
{
    // The macros write the file in UTF-8, whatever the project's code page.
    std::ifstream in(fname, std::ios::binary);
    std::string line;
    std::vector<std::string> f;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines that aren't whole records are skipped, and since outfile writes only what is in
        // pages, they are gone from the rewritten file.
        if (!parseRecord(line, f))
            continue;
        MarginNote n;
        n.ref = f[0];
        n.marker = f[1];
        n.hpos = f[2];
        n.vpos = f[3];
        n.gap = readpts(f[4]);
        n.width = readpts(f[5]);
        n.height = readpts(f[6]);
        n.depth = readpts(f[7]);
        n.xoffset = readpts(f[8]);
        n.yoffset = readpts(f[9]);
        // Records count pages from 1. Zero, a negative number or text without a leading number
        // lands on the first page.
        n.pnum = std::max(0, std::atoi(f[10].c_str()) - 1);
        n.xpos = readpts(f[11]);
        n.ypos = readpts(f[12]);
        n.order = pages.size() > static_cast<std::size_t>(n.pnum) ? pages[n.pnum].size() : 0;
        if (static_cast<std::size_t>(n.pnum) >= pages.size()) {
            if (n.pnum > 1000000)
                continue; // no page count that large: a damaged record
            pages.resize(n.pnum + 1);
        }
        pages[n.pnum].push_back(std::move(n));
    }
}

// Even indexes are the odd-numbered pages: at pnum 0, inner is left and outer is right; at pnum 1
// it is the reverse. Other values come back unchanged.
std::string MarginNotes::getside(int pnum, const std::string& side)
{
    if (side == "inner")
        return pnum % 2 ? "right" : "left";
    if (side == "outer")
        return pnum % 2 ? "left" : "right";
    return side;
}

// First fit: a note joins the first track whose span it overlaps or touches, and widens it, so the
// file's order can affect the grouping. Tracks are not merged afterwards. pnum must be a valid
// index into pages.
std::vector<Track> MarginNotes::get_tracks(int pnum)
{
    std::vector<Track> tracks;
    for (auto& n : pages[pnum]) {
        n.side = getside(pnum, n.hpos);
        bool placed = false;
        for (auto& t : tracks)
            if (t.test(n)) {
                t.append(&n);
                placed = true;
                break;
            }
        if (!placed) {
            tracks.emplace_back();
            tracks.back().append(&n);
        }
    }
    return tracks;
}

// Pushes each note down clear of the one above, then lifts the pushed run by a weighted mean to
// share the displacement. The overlap test reads ymax without yshift, so notes must arrive with
// yshift 0; a second call would push them again.
void MarginNotes::processpage(int pnum, const std::map<std::string, double>& weights, double maxshift)
{
    for (auto& track : get_tracks(pnum)) {
        // Top to bottom by the lines the notes stand beside; the notes of one
        // line in the order of the text (the file's), however tall each is:
        // sorting by their extents would put a taller "8" above the "3"
        // before it on the line.
        auto notes = track.notes;
        // Two sorts are needed because a comparison with a tolerance isn't transitive, which
        // std::stable_sort requires of its comparator.
        std::stable_sort(notes.begin(), notes.end(),
                         [](const MarginNote* a, const MarginNote* b) { return a->anchor() > b->anchor(); });
        for (std::size_t i = 1; i < notes.size(); ++i) {
            // (a line's notes within a rounding of each other count as one)
            std::size_t j = i;
            // Distances are taken from the line's first note, so closeness doesn't chain: with
            // anchors 500, 499.8, 499.6 and 499.4 the last is 0.6 away and starts the next line.
            while (j < notes.size() && notes[i - 1]->anchor() - notes[j]->anchor() < kSameLine)
                ++j;
            std::stable_sort(notes.begin() + static_cast<std::ptrdiff_t>(i - 1),
                             notes.begin() + static_cast<std::ptrdiff_t>(j),
                             [](const MarginNote* a, const MarginNote* b) { return a->order < b->order; });
            i = j;
        }
        const int n = static_cast<int>(notes.size());
        auto topOf = [&](int j) { return notes[j]->ymax() + notes[j]->yshift; };
        auto botOf = [&](int j) { return notes[j]->ymin() + notes[j]->yshift; };
        auto wt = [&](int j) { return weightOf(weights, notes[j]->marker); };
        double B = 0, P = 0, W = 0;
        int s = 0;
        // The extra pass at i == n tests no note; it settles the run still open.
        for (int i = 0; i <= n; ++i) {
            if (i < n && B == 0) {
                B = notes[i]->ymin();
                s = i;
                continue;
            }
            if (i < n && notes[i]->ymax() > B) {
                // The note reaches above B, the bottom of the one before it, by d. Its weighted
                // push goes into P and its weight into W; the run's first note adds its weight
                // only when the run is settled.
                const double d = notes[i]->ymax() - B;
                notes[i]->yshift -= d;
                P += wt(i) * d;
                W += wt(i);
            } else {
                // A note alone in its run keeps its place, unless it is the last one and hangs
                // below bot.
                if (i > s + 1 || (i == n && B < bot)) {
                    bool cap = true;
                    W += wt(s);
                    // Lifting by the mean push leaves heavy notes nearest their lines. Where a
                    // track's only two notes overlap by 6, equal weights give S = 3, one up and
                    // one down; weight 1 above and 10 below give 60 / 11, about 5.45, so the lower
                    // note ends 0.55 below its place.
                    double S = W != 0 ? P / W : 0;
                    S = std::min(S, top - topOf(s));
                    if (botOf(i - 1) + S < bot) {
                        // The bottom takes precedence over the mean and over the limit at the top:
                        // the run's last note is set on bot. A shift beyond maxshift is reported
                        // but still applied.
                        S = bot - botOf(i - 1);
                        cap = false;
                        if (std::fabs(S) > maxshift) {
                            const MarginNote& m = *notes[i - 1];
                            log().log(logging::ERROR, "Shift " + fmt("%g", S) + " out of bounds (" +
                                                          fmt("%g", maxshift) + ") on page " + std::to_string(pnum) +
                                                          " around " + m.ref + " (" + fmt("%g", m.ymin()) + "-" +
                                                          fmt("%g", m.ymax()) + "+" + fmt("%g", m.yshift) + ")");
                        }
                    }
                    for (int j = i - 1; j >= s; --j) {
                        // The lift is cut, before any note moves, to what the last note was
                        // pushed, so that it doesn't rise above its own place. Pushes of 0, 10 and
                        // 1 with equal weights average 3.67, but the run rises by 1.
                        if (j == i - 1 && cap && -notes[j]->yshift < S)
                            S = std::max(0.0, -notes[j]->yshift);
                        notes[j]->yshift += S;
                    }
                    if (s > 0 && topOf(s) > botOf(s - 1)) {
                        double T = topOf(s);
                        int k = s - 1;
                        cap = true;
                        while (k >= 0 && T > botOf(k)) {
                            notes[k]->yshift += T - botOf(k);
                            T = topOf(k);
                            --k;
                        }
                        const bool all = k < 0;
                        // k is the nearest note above that had room and didn't move; it becomes
                        // the first of the enlarged run, unless every note above was pushed.
                        s = all ? 0 : k;
                        W = 0;
                        P = 0;
                        for (int j = s; j < i; ++j) {
                            W += wt(j);
                            P += notes[j]->yshift * wt(j);
                        }
                        // P now sums the weighted shifts themselves, so -P / W would bring their
                        // mean back to 0; the bounds below can alter that.
                        S = W != 0 ? -P / W : 0;
                        S = std::max(S, bot - botOf(i - 1));
                        if (!all && topOf(s) + S > top) {
                            S = top - topOf(s);
                            cap = false;
                        }
                        for (int j = s; j < i; ++j) {
                            // The first note isn't lowered past its own place, and if it already
                            // stands lower, the run stays where it is.
                            if (j == s && cap && -notes[j]->yshift > S)
                                S = std::min(0.0, -notes[j]->yshift);
                            notes[j]->yshift += S;
                        }
                    }
                }
                // Note i starts a new run only with clear space above it. Otherwise s stays, and a
                // later settling moves it along with the notes above.
                if (i > 0 && i < n && topOf(i) < botOf(i - 1))
                    s = i;
            }
            if (i < n)
                B = botOf(i);
        }
        keepOnPage(notes, pnum);
    }
}

void MarginNotes::keepOnPage(const std::vector<MarginNote*>& notes, int pnum) const
{
    // A margin holding more than its text block (a list of names, a verse a
    // line) leaves notes above or below the page: they are stacked again, in
    // order, between the page's top and bottom.
    const int n = static_cast<int>(notes.size());
    auto topOf = [&](int j) { return notes[j]->ymax() + notes[j]->yshift; };
    auto botOf = [&](int j) { return notes[j]->ymin() + notes[j]->yshift; };
    constexpr double slack = 0.01;
    bool off = false;
    double tall = 0;
    for (int j = 0; j < n; ++j) {
        off = off || topOf(j) > top + slack || botOf(j) < bot - slack;
        tall += topOf(j) - botOf(j);
    }
    if (!off)
        return;
    if (tall <= top - bot) {
        // Each on or above the page's bottom and the note below it, then each
        // at or below the page's top and the note above it: no note overlaps
        // another, and each moves no further than it must.
        double floor = bot;
        // With bot at 100, notes at 95 to 105 and 103 to 113 rise to 100 to 110 and 110 to 120.
        // The downward pass can't push the last note below bot, because the heights together fit.
        for (int j = n - 1; j >= 0; --j) {
            if (botOf(j) < floor)
                notes[j]->yshift += floor - botOf(j);
            floor = topOf(j);
        }
        double ceiling = top;
        for (int j = 0; j < n; ++j) {
            if (topOf(j) > ceiling)
                notes[j]->yshift -= topOf(j) - ceiling;
            ceiling = botOf(j);
        }
        return;
    }
    // Taller together than the page: an even step from the top to the
    // bottom, each overlapping the next by as little as the page allows.
    log().log(logging::WARNING, "Page " + std::to_string(pnum + 1) + ": " + std::to_string(n) +
                                    " margin notes are set closer than their height to fit the page");
    // The last note's height is set aside so that its bottom meets bot: 11 notes of height 50
    // between 600 and 100 get a step of 45, and the last spans 150 to 100. A single note goes to
    // the top.
    const double step = n > 1 ? (top - bot - (topOf(n - 1) - botOf(n - 1))) / (n - 1) : 0;
    for (int j = 0; j < n; ++j)
        notes[j]->yshift += (top - j * step) - topOf(j);
}

void MarginNotes::processpages(const std::map<std::string, double>& weights)
{
    for (std::size_t p = 0; p < pages.size(); ++p)
        processpage(static_cast<int>(p), weights);
}

bool MarginNotes::outfile(const std::filesystem::path& fname) const
{
    std::string out;
    bool moved = false;
    for (const auto& page : pages)
        for (const auto& n : page) {
            if (n.yshift != 0)
                moved = true;
            auto dim = [&](const char* field, double v) {
                if (std::fabs(v) > 32766) {
                    log().log(logging::ERROR, std::string("Dimension [") + field + "] on page " +
                                                  std::to_string(n.pnum) + " of " + fmt("%g", v) + "pt too large in " +
                                                  n.ref);
                    // A zero keeps the record at thirteen fields, in their places.
                    v = 0;
                }
                return "{" + fmt("%.5f", v) + "pt}";
            };
            out += "\\@marginnote{" + n.ref + "}{" + n.marker + "}{" + n.hpos + "}{" + n.vpos + "}";
            // yoffset counts downward and yshift upward, hence the minus: an offset of 2 and a
            // shift of -6 are written as 8.
            out += dim("gap", n.gap) + dim("width", n.width) + dim("height", n.height) + dim("depth", n.depth) +
                   dim("xoffset", n.xoffset) + dim("yoffset", n.yoffset - n.yshift);
            out += "{" + std::to_string(n.pnum + 1) + "}{" + std::to_string(static_cast<long long>(n.xpos * 65536)) +
                   "}{" + std::to_string(static_cast<long long>(n.ypos * 65536)) + "}\n";
        }
    writeFileAtomic(fname, out);
    return moved;
}

bool tidymarginnotes(const std::filesystem::path& fname, double psize, double top, double bot)
{
    MarginNotes m(fname, psize, top, bot);
    m.processpages();
    return m.outfile(fname);
}

} // namespace qs
