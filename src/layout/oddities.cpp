// The layout-oddity queries of Paragraphs over the lines an XDV analysis
// (xdv/spacing_oddities) hung in the rectangles.
#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <set>

namespace qs {

// A line without a rectangle is dropped. The rectangle shares ownership, which keeps alive the
// plain Line pointers that the queries below hand out.
void Paragraphs::addxdvline(std::shared_ptr<Line> line, int, ParRect* rect)
{
    if (rect)
        rect->xdvlines.push_back(std::move(line));
}

// Glyphs of successive calls for one page are summed: 10 and 4 on page 5, then 3 on page 6, give
// (5, 14) and (6, 3). A return to an earlier page starts a new entry, so the list keeps the order
// of the calls.
void Paragraphs::adddestglyphs(const std::string& dest, int pnum, std::size_t glyphs)
{
    auto& pages = destglyphs[dest]; // (the XDV reader adds to the list it holds)
    if (!pages.empty() && pages.back().first == pnum)
        pages.back().second += glyphs;
    else
        pages.emplace_back(pnum, glyphs);
}

// Finds the page where a given share of the destination's glyphs has gone by, counting through its
// pages in list order. With 25 glyphs on page 5 and 75 on page 6, a share of 0.2 gives page 5,
// while 0.25 already gives page 6, as the comparison is strict.
std::optional<int> Paragraphs::pageInDest(const std::string& dest, double share) const
{
    std::size_t total = 0;
    const auto g = destglyphs.find(dest);
    if (g != destglyphs.end())
        for (const auto& [page, n] : g->second)
            total += n;
    // Without counted glyphs there is nothing to divide, so the page recorded for the destination
    // serves, if there is one.
    if (total == 0) {
        const auto p = destpages.find(dest);
        return p == destpages.end() ? std::nullopt : std::optional<int>(p->second);
    }
    const double at = std::clamp(share, 0.0, 1.0) * static_cast<double>(total);
    std::size_t before = 0;
    for (const auto& [page, n] : g->second) {
        before += n;
        if (at < static_cast<double>(before))
            return page;
    }
    // A share of 1 equals the total and passes no strict comparison, so it ends on the last page.
    return g->second.back().first;
}

std::vector<Paragraphs::XdvLineRef> Paragraphs::allxdvlines() const
{
    // The entries point into items and their rectangles, so they hold only until those are changed
    // or read anew.
    std::vector<XdvLineRef> out;
    for (const auto& item : items)
        for (const auto& r : item->rects)
            for (const auto& l : r.xdvlines)
                out.push_back({l.get(), item.get(), &r});
    return out;
}

namespace {

// Whether a line holds one word: its clusters apart by more than a fifth
// of the size are words (closer ones a kern, a change of face within a
// word), and only words with glyphs of the body's size count (not a verse
// number, nor a caller, which stand against their word).
bool oneWord(const Line& line)
{
    double size = 0;
    for (const auto& c : line.glyph_clusters)
        if (!c.glyphs.empty())
            size = std::max(size, c.size);
    int words = 0;
    bool body = false, started = false;
    double right = 0;
    for (const auto& c : line.glyph_clusters) {
        if (c.glyphs.empty())
            continue;
        // The gap closes a word, which adds 1 only if it held a glyph of body size. At size 10, a
        // gap over 2 separates words, and clusters of 8.5 or more count as body.
        if (started && c.left() - right > 0.2 * size) {
            words += body;
            body = false;
        }
        started = true;
        body = body || c.size >= 0.85 * size;
        right = c.right();
    }
    // No gap follows the last word, so it is added here.
    return words + body == 1;
}

} // namespace

std::vector<Paragraphs::ColumnTop> Paragraphs::onewordtops() const
{
    std::vector<ColumnTop> out;
    std::set<std::pair<int, long>> columns; // (page, left edge) of the columns met
    for (const auto& item : items) {
        if (item->figure)
            continue;
        for (std::size_t k = 0; k < item->rects.size(); ++k) {
            const ParRect& r = item->rects[k];
            // Inserting marks the column as met, so just the first rectangle with lines at a given
            // page and rounded left edge is considered. The test for lines comes first, or an
            // empty rectangle would claim the column. The outcome therefore depends on the order
            // of items.
            if (r.xdvlines.empty() || !columns.insert({r.pagenum, std::lround(r.xstart)}).second)
                continue;
            // the column's first lines: this paragraph's last, alone, after
            // its lines in another column
            if (k > 0 && k + 1 == item->rects.size() && r.xdvlines.size() == 1 && oneWord(*r.xdvlines.front()))
                out.push_back({r.pagenum, r.xdvlines.front().get(), item.get()});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const ColumnTop& a, const ColumnTop& b) { return a.page < b.page; });
    return out;
}

std::vector<const Line*> Paragraphs::pagelines(int pnum)
{
    // A page number outside the pages read gives an empty list.
    std::vector<const Line*> out;
    for (auto [item, r] : getParas(pnum))
        for (const auto& l : r->xdvlines)
            out.push_back(l.get());
    return out;
}

std::vector<BadSpace> Paragraphs::getnbadspaces(std::size_t n) const
{
    // The root is cut to a whole number before it is multiplied: 99 items give 36, 100 give 40,
    // and no items leave 0, which returns an empty list.
    if (n == 0)
        n = 4 * static_cast<std::size_t>(std::sqrt(static_cast<double>(items.size())));
    auto wider = [](const BadSpace& a, const BadSpace& b) { return a.width > b.width; };
    // A min-heap by width: its top is the narrowest space held.
    std::priority_queue<BadSpace, std::vector<BadSpace>, decltype(wider)> heap(wider);
    if (n == 0)
        return {};
    for (const auto& [line, item, rect] : allxdvlines())
        for (const auto& s : line->has_badspace(1, 0)) {
            const BadSpace b{rect->pagenum, line, s.x, s.y, s.width, s.ems};
            if (heap.empty() || b.width > heap.top().width) {
                if (heap.size() >= n)
                    heap.pop();
                heap.push(b);
            }
        }
    // The heap gives up its narrowest space first, so the result runs from narrow to wide.
    std::vector<BadSpace> out;
    while (!heap.empty()) {
        out.push_back(heap.top());
        heap.pop();
    }
    return out;
}

std::vector<BadSpace> Paragraphs::getbadspaces(int pnum, double threshold, double charThreshold)
{
    std::vector<BadSpace> out;
    for (const Line* l : pagelines(pnum))
        for (const auto& s : l->has_badspace(threshold, charThreshold))
            out.push_back({pnum, l, s.x, s.y, s.width, s.ems});
    return out;
}

std::vector<std::array<double, 4>> Paragraphs::getcollisions(int pnum)
{
    std::vector<std::array<double, 4>> out;
    for (const Line* l : pagelines(pnum))
        out.insert(out.end(), l->collisions.begin(), l->collisions.end());
    return out;
}

std::vector<River> Paragraphs::getrivers(int pnum, const RiverParams& p)
{
    // Limits left unset get their fallbacks here. The lines go in by paragraph, in the order
    // getParas gives them, before the rivers are asked for.
    Rivers finder(p.max_v_gap.value_or(0.7), p.min_h.value_or(0.4), p.min_overlap, p.minmax_h.value_or(1),
                  p.total_width.value_or(3));
    for (const Line* l : pagelines(pnum))
        finder.add_line(*l);
    return finder.all_rivers();
}

// wanted is a set of bits: 1 for bad spaces, 2 for collisions, 4 for rivers. Each fills its own
// list with page numbers from 1, ascending; 5 fills the first and third and leaves the second
// empty.
std::array<std::vector<int>, 3> Paragraphs::getstats(int wanted, double threshold, double charThreshold)
{
    std::array<std::vector<int>, 3> out;
    const bool wantSpaces = wanted & 1, wantColl = wanted & 2, wantRivers = wanted & 4;
    for (int p = 1; p <= static_cast<int>(pindex.size()); ++p) {
        bool spaces = false, coll = false;
        for (const Line* l : pagelines(p)) {
            if (wantSpaces && !spaces && !l->has_badspace(threshold, charThreshold).empty())
                spaces = true;
            if (wantColl && !coll && l->has_collisions())
                coll = true;
            // One finding of each wanted kind settles the page. With only rivers wanted, this
            // stops at the first line, since getrivers goes through the page's lines itself.
            if ((!wantSpaces || spaces) && (!wantColl || coll))
                break;
        }
        if (spaces)
            out[0].push_back(p);
        if (coll)
            out[1].push_back(p);
        if (wantRivers && !getrivers(p).empty())
            out[2].push_back(p);
    }
    return out;
}

} // namespace qs
