/*
 * Walks an XDV file page by page, rebuilds lines of text from its glyph runs and looks in them for
 * touching glyphs, over-wide spaces and white rivers. Each font change or glyph run is first
 * matched to a paragraph rectangle; updateLines then either keeps the current line or closes it,
 * compares it with the line closed before it and hands it to the parent. Beside that runs a second
 * path: destinations and glyph counts are queued as events for one baseline and credited to verses
 * when that baseline ends. Both paths read page_index and the cached rectangles of the page, so
 * whatever is pending must be settled before the page number moves on. Rivers works apart from the
 * reader and is fed finished lines from top to bottom.
 */
#include "layout/xdv/spacing_oddities.h"

#include "layout/parlocs.h"
#include "services/files/fileio.h"
#include "services/fonts/ttfont.h"
#include "services/logging.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto logger = &logging::named<"quireset.oddities">;

} // namespace

// Font units measure y upward and the page measures it downward, so yMax gives the top edge and
// yMin the bottom. With upem 1000 at 10 points, a yMax of 700 puts the top 7 points above the
// baseline and a yMin of -200 puts the bottom 2 points below it.
Box glyphBox(const TTFont* font, unsigned g, double x, double y, double points)
{
    if (!font || g >= font->glyphs.size() || font->upem <= 0)
        return {x, y, x, y};
    const auto& b = font->glyphs[g]; // xMin, yMin, xMax, yMax
    const double s = points / font->upem;
    return {x + b[0] * s, y - b[3] * s, x + b[2] * s, y - b[1] * s};
}

// Edges that just meet count as overlapping. The padding acts on the vertical test alone: with t =
// 0.5, a box ending at 100 and one starting at 100.4 overlap if they share some x.
bool boxesOverlap(const Box& a, const Box& b, double t)
{
    return a[0] <= b[2] && a[2] >= b[0] && a[1] <= b[3] + t && a[3] + t >= b[1];
}

std::vector<std::pair<std::size_t, std::size_t>> search_collisions(const std::vector<Box>& a, const std::vector<Box>& b,
                                                                   double t)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (boxesOverlap(a[i], b[j], t))
            out.emplace_back(i, j);
        // The box that ends first is left behind, since boxes further right in the other list are
        // taken to start no earlier than the current one. This relies on both lists running left
        // to right.
        if (a[i][2] < b[j][2])
            ++i;
        else
            ++j;
    }
    // One list is used up, but its last box may reach under several boxes left in the other. The
    // pair the walk stopped at is tested again, so one overlapping box in each list, with equal
    // right edges, yields (0, 0) twice; callers must cope with repeats.
    for (; i < a.size() && j > 0; ++i)
        if (boxesOverlap(a[i], b[j - 1], t))
            out.emplace_back(i, j - 1);
    for (; j < b.size() && i > 0; ++j)
        if (boxesOverlap(a[i - 1], b[j], t))
            out.emplace_back(i - 1, j);
    return out;
}

// Takes the first glyph's left and the last glyph's right as the horizontal extent, so it relies
// on the glyphs being stored from left to right.
Box GlyphCluster::bbox() const
{
    if (glyphs.empty())
        return {0, vmin, 0, vmax};
    return {glyphs.front()[0], vmin, glyphs.back()[2], vmax};
}

// ---- Line -------------------------------------------------------------------

std::vector<SpaceRecord> Line::has_badspace(double threshold, double charThreshold) const
{
    std::vector<SpaceRecord> bad, chars;
    if (glyph_clusters.size() < 2)
        return bad;
    double em = glyph_clusters.front().size;
    std::optional<double> refWidth;
    for (std::size_t i = 0; i + 1 < glyph_clusters.size(); ++i) {
        const GlyphCluster& c = glyph_clusters[i];
        if (c.size != em)
            em = c.size;
        // The absolute value makes a jump back to the left count as a gap too.
        const double gap = std::fabs(glyph_clusters[i + 1].left() - c.right());
        // The size is 0 for fonts that are not native, hence the guard on the division.
        const SpaceRecord rec{c.right(), vstart, gap, em > 0 ? gap / em : 0};
        if (gap > threshold * em)
            bad.push_back(rec);
        if (!refWidth)
            refWidth = gap;
        if (charThreshold > 0 && std::fabs(gap - *refWidth) <= 1 && gap > charThreshold * em)
            chars.push_back(rec);
        else {
            chars.clear();
            refWidth = 0;
        }
    }
    // A gap that passes both limits is listed twice, once in each group.
    bad.insert(bad.end(), chars.begin(), chars.end());
    return bad;
}

// Makes the last cluster ready for the current font at y. True means it is fresh and empty; false
// means it already holds glyphs and the caller must decide whether to go on in it. Replacing an
// empty cluster, not adding to it, keeps the rule that just the last cluster of a line may lack
// glyphs.
bool Line::startCluster(double y)
{
    if (glyph_clusters.empty()) {
        glyph_clusters.push_back(GlyphCluster{fontsize, {}, y, y});
        return true;
    }
    if (glyph_clusters.back().glyphs.empty()) {
        glyph_clusters.back() = GlyphCluster{fontsize, {}, y, y};
        return true;
    }
    return false;
}

// Widens the line's ink extent by a finished cluster. The cluster still being filled is not
// counted until the next one starts or updateLines closes the line.
void Line::takeIn(const GlyphCluster& c)
{
    vmin = std::min(vmin, c.vmin);
    vmax = std::max(vmax, c.vmax);
}

// The new size must be stored before startCluster runs, because the cluster it makes copies
// fontsize.
void Line::changeFont(std::shared_ptr<TTFont> f, double size)
{
    font = std::move(f);
    fontsize = size;
    if (!startCluster(vstart)) {
        takeIn(glyph_clusters.back());
        glyph_clusters.push_back(GlyphCluster{fontsize, {}, vstart, vstart});
    }
}

void Line::addRun(double x, double y, const std::vector<std::pair<double, double>>& offsets,
                  const std::vector<std::uint16_t>& glyphs)
{
    if (!startCluster(y)) {
        takeIn(glyph_clusters.back());
        // A run that starts within 0.001 points of the last glyph's right edge continues the
        // cluster. Any other distance opens a new one, which is how spaces come to lie between
        // clusters, where has_badspace and Rivers measure them.
        if (std::fabs(x - glyph_clusters.back().glyphs.back()[2]) > GlyphCluster::h_threshold)
            glyph_clusters.push_back(GlyphCluster{fontsize, {}, vstart, vstart});
    }
    GlyphCluster& c = glyph_clusters.back();
    for (std::size_t i = 0; i < glyphs.size() && i < offsets.size(); ++i) {
        const Box b = glyphBox(font.get(), glyphs[i], x + offsets[i].first, y + offsets[i].second, fontsize);
        c.glyphs.push_back(b);
        c.vmin = std::min(c.vmin, b[1]);
        c.vmax = std::max(c.vmax, b[3]);
    }
}

// Compares whole clusters first and then the glyphs of just those pairs that meet, which spares
// testing glyphs far apart. The vertical extents of both lines must be complete, or the early
// return could skip a real collision.
void Line::checkCollisions(const Line& prev, double padding)
{
    if (vmin > prev.vmax)
        return; // the ink extents do not meet
    std::vector<Box> mine, theirs;
    for (const auto& c : glyph_clusters)
        mine.push_back(c.bbox());
    for (const auto& c : prev.glyph_clusters)
        theirs.push_back(c.bbox());
    const double size = fontsize;
    for (auto [ci, pi] : search_collisions(mine, theirs, padding)) {
        const auto& gs = glyph_clusters[ci].glyphs;
        const auto& ps = prev.glyph_clusters[pi].glyphs;
        for (auto [gi, pj] : search_collisions(gs, ps, padding)) {
            const Box& g = gs[gi];
            const Box& p = ps[pj];
            // The square is 0.8 of the font size wide and high, set a little left of and above the
            // contact. At size 10, a glyph with left 100 and top 50 under one with left 102 and
            // bottom 51 gives x = 102 - 2 = 100, y = 50 - 3 = 47 and sides of 8.
            const Box sq{std::max(g[0], p[0]) - 0.2 * size, std::min(g[1], p[3]) - 0.3 * size, 0.8 * size, 0.8 * size};
            // An exact comparison is enough here: a repeated pair computes the same values from
            // the same boxes.
            if (std::find(collisions.begin(), collisions.end(), sq) == collisions.end())
                collisions.push_back(sq);
        }
    }
}

// ---- Rivers -----------------------------------------------------------------

bool River::accepts(const Box& space, double size, double maxVGap, double minOverlap) const
{
    if (spaces.empty())
        return true;
    const Box& last = spaces.back();
    const double lastBottom = last[1] + last[3];
    if (space[1] - lastBottom > maxVGap * size)
        return false;
    const double overlap = std::min(space[0] + space[2], last[0] + last[2]) - std::max(space[0], last[0]);
    return overlap > minOverlap * size;
}

// Closes the white gap between two lines by moving both edges to its middle, so the river's boxes
// meet. If the last space ends at 50 and the new one starts at 54, both edges move to 52; the
// outer edges stay. The box is passed by value because it is changed here.
void River::join(Box space, double size)
{
    if (!spaces.empty()) {
        Box& last = spaces.back();
        const double gap = space[1] - (last[1] + last[3]);
        if (gap <= 0)
            return; // taken, not recorded
        last[3] += gap / 2;
        space[1] -= gap / 2;
        space[3] += gap / 2;
    }
    spaces.push_back(space);
    sizes.push_back(size);
    width += space[2];
}

// Both limits arrive in points. A river counts with at least three spaces, a summed width above
// totalWidth and one space or more wider than minmaxH.
bool River::valid(double minmaxH, double totalWidth) const
{
    if (width <= totalWidth || spaces.size() <= 2)
        return false;
    return std::any_of(spaces.begin(), spaces.end(), [&](const Box& s) { return s[2] > minmaxH; });
}

Rivers::Rivers(double max_v_gap, double min_h, std::optional<double> minoverlap, double minmax_h, double total_width)
    : max_v_gap(max_v_gap), min_h(min_h), minoverlap(minoverlap.value_or(min_h)), minmax_h(minmax_h),
      total_width(total_width)
{
}

void Rivers::add_line(const Line& line)
{
    std::vector<std::pair<Box, double>> spaces;
    const auto& cs = line.glyph_clusters;
    for (std::size_t i = 0; i + 1 < cs.size(); ++i) {
        // The width is signed, so clusters that overlap or run backwards give no space.
        const double w = cs[i + 1].left() - cs[i].right();
        if (w > min_h * cs[i].size)
            spaces.push_back({{cs[i].right(), line.vmin, w, line.vmax - line.vmin}, cs[i].size});
    }
    // A line without wide spaces leaves the running rivers as they are; their distance is judged
    // at the next line that has some.
    if (spaces.empty())
        return;
    if (active_rivers.empty()) {
        for (const auto& [s, size] : spaces) {
            River r;
            r.ref = line.ref;
            r.join(s, size);
            active_rivers.push_back(std::move(r));
        }
        return;
    }
    const double size = line.fontsize;
    std::vector<River> still;
    for (auto& r : active_rivers) {
        // Rivers whose last space lies too far above are retired before the new spaces are
        // matched. Those that pass valid are kept as finished, the others are dropped.
        const double dist = r.spaces.empty() ? 100 : line.vmin - (r.spaces.back()[1] + r.spaces.back()[3]);
        if (dist > max_v_gap * size) {
            if (r.valid(minmax_h * size, total_width * size))
                final_rivers.push_back(std::move(r));
        } else
            still.push_back(std::move(r));
    }
    active_rivers = std::move(still);
    // New rivers wait here so that later spaces of this line are not matched against rivers begun
    // on the same line.
    std::vector<River> started;
    for (const auto& [s, ssize] : spaces) {
        bool taken = false;
        // The loop does not stop at the first match: a space under two rivers joins both.
        for (auto& r : active_rivers)
            if (r.accepts(s, ssize, max_v_gap, minoverlap)) {
                r.join(s, ssize);
                taken = true;
            }
        if (!taken) {
            River r;
            r.ref = line.ref;
            r.join(s, ssize);
            started.push_back(std::move(r));
        }
    }
    for (auto& r : started)
        active_rivers.push_back(std::move(r));
}

// ---- the reader ---------------------------------------------------------------

SpacingOddities::SpacingOddities(const fs::path& fname, Paragraphs& parent, double collision_threshold, double fontsize)
    : XdvPositionedReader(fname), parent(parent), fontsize(fontsize), v_threshold(0.7 * fontsize),
      collision_threshold(collision_threshold)
{
}

void SpacingOddities::run()
{
    // The rectangles are known by their addresses from here on, so the parent's items and their
    // rects must not be moved or resized during the read.
    for (const auto& item : parent.items)
        for (ParRect& r : item->rects)
            rectItems_[&r] = item.get();
    XdvCommand c;
    try {
        while (next(c)) {
        }
    } catch (const XdvError&) {
        handEvents(); // the lines read so far
        throw;
    }
    handEvents();
    pendingDest_.reset(); // (a destination after the last paragraph)
}

std::shared_ptr<TTFont> SpacingOddities::boxesOf(const XdvFont& f)
{
    // The face index is part of the key because one font file can hold several faces.
    const auto key = std::make_pair(f.name, static_cast<int>(f.ident));
    auto it = fontCache_.find(key);
    if (it != fontCache_.end())
        return it->second;
    std::shared_ptr<TTFont> font;
    try {
        std::string bytes = readFileBytes(f.name);
        font = TTFont::fromBytes(std::move(bytes), "", f.ident);
        font->readfont(true, f.ident);
    } catch (const std::exception& e) {
        // Its glyphs get zero-size boxes at their origins.
        QS_LOG(logger(), logging::DEBUG) << "No glyph boxes for " << f.name << ": " << e.what();
        font.reset();
    }
    // A failed load is stored too, as null, so that an unreadable font is tried and logged once
    // and not at each definition.
    fontCache_.emplace(key, font);
    return font;
}

void SpacingOddities::onXfontdef(XdvCommand& c)
{
    // The base class must record the font first; its name and face are what boxesOf looks up.
    XdvPositionedReader::onXfontdef(c);
    fonts[c.fontnum].ttfont = boxesOf(fonts[c.fontnum]);
}

ParRect* SpacingOddities::findRect(double x, double y)
{
    // page_index is 0 before the first page and counts from 1 after it, so the page height is
    // found at page_index - 1.
    if (rectsPage_ != page_index) {
        pageRects_ = parent.isEmpty() ? decltype(pageRects_){} : parent.pageRects(page_index);
        rectsPage_ = page_index;
    }
    if (pageRects_.empty())
        return nullptr;
    // (rectangles measure y upward from the page's foot)
    const double py = parent.pheights[page_index - 1] - y;
    // The first rectangle that holds the point wins. Text may start up to nearly one font size
    // left of the rectangle and still belong to it. On a page 800 points high, y = 100 becomes 700
    // and must lie between yend and ystart.
    for (auto [item, r] : pageRects_)
        if (r->ystart >= py && py >= r->yend &&
            ((r->xstart <= x && x <= r->xend) || (std::fabs(r->xstart - x) < currSize_ && x <= r->xend)))
            return r;
    return nullptr;
}

SpacingOddities::DestGlyphs* SpacingOddities::destOf(const ParItem* item)
{
    // The entry stays null when the reference cannot be read as a verse; its glyphs then go
    // uncounted until takeDest sets a destination for the paragraph.
    auto& dest = itemDest_[item];
    if (!dest) {
        // A paragraph begins in the verse of its reference ("MRK5.9"; a
        // diglot's other texts put their code after the book: "JONR1.3").
        const std::string& r = item->ref;
        const auto dot = r.find('.');
        if (r.size() < 5 || dot == std::string::npos || dot < 4)
            return nullptr;
        std::size_t chapter = 3;
        while (chapter < dot && !std::isdigit(static_cast<unsigned char>(r[chapter])))
            ++chapter;
        if (chapter == dot)
            return nullptr;
        // "MRK5.9" becomes "MRK.5:9" and "JONR1.3" becomes "JON.1:3" before sideDest adds the
        // side. The address is kept across calls, so destglyphs must not move its values as it
        // grows.
        dest = &parent.destglyphs[sideDest(
            r.substr(0, 3) + "." + r.substr(chapter, dot - chapter) + ":" + r.substr(dot + 1), item->side)];
    }
    return dest;
}

void SpacingOddities::takeDest(const std::string& name, const ParItem* item)
{
    const std::string key = sideDest(name, item->side);
    parent.destpages.emplace(key, page_index);
    // The verse goes on in its paragraph: the page's columns may be
    // written in another order than they are read.
    itemDest_[item] = &parent.destglyphs[key];
}

void SpacingOddities::eventAt(double y, const ParRect* rect, LineEvent e)
{
    // A line ends where the baseline moves or another rectangle begins (a
    // destination outside every rectangle stays on the line).
    if (!events_.empty() && (std::fabs(y - eventsY_) >= v_threshold || (rect && eventsRect_ && rect != eventsRect_)))
        handEvents();
    // The baseline is that of the line's first event, so small shifts are measured from there and
    // do not add up unnoticed.
    if (events_.empty())
        eventsY_ = y;
    if (rect)
        eventsRect_ = rect;
    events_.push_back(std::move(e));
}

void SpacingOddities::handEvents()
{
    // The first event that has a paragraph decides the direction for the whole line.
    bool reversed = false;
    for (const auto& e : events_)
        if (e.item) {
            reversed = directions.rtl(e.item->side);
            break;
        }
    if (reversed)
        std::reverse(events_.begin(), events_.end());
    for (const auto& e : events_) {
        if (!e.dest.empty()) {
            if (e.item) {
                pendingDest_.reset();
                takeDest(e.dest, e.item);
            } else {
                // No paragraph is known yet, so the name is held, even across lines, until glyphs
                // arrive; a destination inside a paragraph cancels it.
                pendingDest_ = e.dest;
                parent.destpages.emplace(e.dest, page_index);
            }
            continue;
        }
        // This must come before destOf, so that these glyphs are credited to the waiting verse and
        // not to the one before it.
        if (pendingDest_) {
            takeDest(*pendingDest_, e.item);
            pendingDest_.reset();
        }
        if (auto* glyphs = destOf(e.item)) {
            // Counts are summed per page: runs of 12 and 8 glyphs on page 3 and one of 5 on page 4
            // give (3, 20) and (4, 5).
            if (!glyphs->empty() && glyphs->back().first == page_index)
                glyphs->back().second += e.glyphs;
            else
                glyphs->emplace_back(page_index, e.glyphs);
        }
    }
    events_.clear();
    eventsRect_ = nullptr;
}

void SpacingOddities::newLine(double y, ParRect* rect)
{
    line_ = std::make_shared<Line>();
    line_->ref = ref;
    line_->vstart = line_->vmin = line_->vmax = y;
    line_->font = currFont_;
    line_->fontsize = currSize_;
    line_->inrect = rect;
}

// Decides whether text at y in rect belongs to the current line and, if not, closes that line and
// starts another. On return line_ is never null, which onFont and onOther rely on.
void SpacingOddities::updateLines(double x, double y, ParRect* rect)
{
    (void)x;
    if (!line_ || line_->glyph_clusters.empty()) {
        newLine(y, rect);
        return;
    }
    // Both the last position and the line's start must be near y. With the default threshold of 7
    // points, a raised figure at 96 stays on a line at 100, while text at 112 starts a new one.
    if (std::fabs(cursor.second - y) < v_threshold && std::fabs(line_->vstart - y) < v_threshold &&
        rect == line_->inrect)
        return;
    // An empty cluster reports its left edge as 0, which has_badspace would take for a huge gap.
    if (line_->glyph_clusters.back().glyphs.empty())
        line_->glyph_clusters.pop_back();
    if (line_->glyph_clusters.empty()) {
        newLine(y, rect);
        return;
    }
    // The last cluster has not been counted in the line's extent yet, and checkCollisions reads
    // that extent.
    line_->takeIn(line_->glyph_clusters.back());
    if (prev_ && !prev_->glyph_clusters.empty())
        line_->checkCollisions(*prev_, collision_threshold);
    if (line_->inrect)
        parent.addxdvline(line_, page_index, line_->inrect);
    prev_ = line_;
    newLine(y, rect);
}

void SpacingOddities::onBop(XdvCommand& c)
{
    // Events and the open line belong to the page just ended, so both are handled before
    // page_index goes up.
    handEvents();
    if (page_index > 0)
        updateLines(h, v, findRect(h, v));
    cursor = {h, v};
    ++page_index;
    // Dropping both lines keeps the first line of a page from being compared with the last one of
    // the page before.
    line_.reset();
    prev_.reset();
    XdvPositionedReader::onBop(c);
}

void SpacingOddities::onFont(XdvCommand& c)
{
    XdvPositionedReader::onFont(c);
    auto it = fonts.find(currfont);
    if (it == fonts.end()) {
        currFont_.reset();
        currSize_ = 0;
    } else {
        currFont_ = it->second.native ? it->second.ttfont : nullptr;
        currSize_ = it->second.native ? it->second.points : 0; // a DVI font has no point size here
    }
    if (ParRect* r = findRect(h, v)) {
        // The line must be settled first; otherwise a new font would be added to a line that has
        // already ended.
        updateLines(h, v, r);
        line_->changeFont(currFont_, currSize_);
        cursor = {h, v};
    }
}

void SpacingOddities::onOther(XdvCommand& c)
{
    if (c.handler == XdvHandler::xxx) {
        if (c.text.find("pdf:dest") != std::string::npos) {
            const auto open = c.text.find('(');
            // The name is the text up to the first closing parenthesis: "pdf:dest (MRK.5:9)" gives
            // "MRK.5:9". A special lacking either parenthesis is passed over.
            const auto close = open == std::string::npos ? open : c.text.find(')', open + 1);
            if (close != std::string::npos) {
                ref = c.text.substr(open + 1, close - open - 1);
                ParRect* r = findRect(h, v);
                // A null rectangle is not in the map, so a destination outside the paragraphs gets
                // a null item.
                const auto it = rectItems_.find(r);
                eventAt(v, r, {it == rectItems_.end() ? nullptr : it->second, ref, 0});
            }
        }
    } else if (c.handler == XdvHandler::xglyphs) {
        // The run's start is saved because the base class moves the position on; lines and
        // rectangles are judged by where the run begins, the cursor by where it ends.
        const double sx = h, sy = v;
        XdvPositionedReader::onOther(c);
        if (ParRect* r = findRect(sx, sy)) {
            updateLines(sx, sy, r);
            std::vector<std::pair<double, double>> offs;
            offs.reserve(c.offsets.size());
            for (const auto& [ox, oy] : c.offsets)
                offs.emplace_back(topt(ox), topt(oy));
            line_->addRun(sx, sy, offs, c.glyphs);
            if (const auto it = rectItems_.find(r); it != rectItems_.end())
                eventAt(sy, r, {it->second, {}, c.glyphs.size()});
            cursor = {h, v};
        }
        // The base class has already handled this command, and a second call would apply it twice.
        return;
    }
    XdvPositionedReader::onOther(c);
}

} // namespace qs
