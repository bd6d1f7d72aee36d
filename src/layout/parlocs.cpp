#include "layout/parlocs.h"

#include "services/book/books.h"
#include "services/files/fileio.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

// "\@name{f1}{f2}..." -> name and fields; false for other lines.
bool parseRecord(std::string_view line, std::string& name, std::vector<std::string>& fields)
{
    if (line.size() < 4 || line[0] != '\\' || line[1] != '@')
        return false;
    std::size_t i = 2;
    while (i < line.size() && (std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '@'))
        ++i;
    if (i == 2)
        return false;
    name.assign(line, 2, i - 2);
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    if (i >= line.size() || line[i] != '{')
        return false;
    std::size_t e = line.size();
    while (e > i && std::isspace(static_cast<unsigned char>(line[e - 1])))
        --e;
    if (e <= i + 1 || line[e - 1] != '}')
        return false;
    const std::string_view inner = line.substr(i + 1, e - i - 2);
    fields.clear();
    std::size_t p = 0;
    while (true) {
        const auto q = inner.find("}{", p);
        fields.emplace_back(inner.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            break;
        p = q + 2;
    }
    return true;
}

// The text code a diglot's other text puts between a paragraph reference's
// book and chapter ("JONR1.3": "R"); empty for any other reference.
std::string refSide(const std::string& ref)
{
    auto up = [&](std::size_t k) { return std::isupper(static_cast<unsigned char>(ref[k])) != 0; };
    auto digit = [&](std::size_t k) { return std::isdigit(static_cast<unsigned char>(ref[k])) != 0; };
    if (ref.size() < 6 || !(up(0) || digit(0)) || !(up(1) || digit(1)) || !(up(2) || digit(2)))
        return {};
    std::size_t k = 3;
    while (k < ref.size() && up(k))
        ++k;
    if (k == 3 || k >= ref.size() || !digit(k))
        return {};
    return ref.substr(3, k - 3);
}

ParRect rectAt(int page, double x, double y)
{
    ParRect r;
    r.pagenum = page;
    r.xstart = x;
    r.ystart = y;
    return r;
}

int toInt(const std::string& s)
{
    return std::atoi(s.c_str());
}

// Where the reading of one column's paragraphs stands: a diglot's sides
// are read by turns, a piece of each at a time.
struct Flow {
    ParItem* building = nullptr; // the item whose last rectangle is being built
    ParItem* lastpar = nullptr;
    bool parended = true;
    double lastbottom = 0;
};

struct Column {
    ParItem* open = nullptr;
    std::vector<double> nums; // the record's fields as dimensions; empty: none
    Flow flow;                // a side's, while another side is read
    int page = 0;             // a side's: the page its pieces were last on
    double low = 0;           // and the lowest bottom of its pieces there
    bool known() const { return nums.size() >= 4; }
    double width() const { return nums.size() > 2 ? nums[2] : 0; }
    double left() const { return nums.size() > 3 ? nums[3] : 0; }
    double top() const { return nums.size() > 4 ? nums[4] : 0; }
};

} // namespace

std::string sideDest(const std::string& dest, const std::string& side)
{
    return side.empty() ? dest : dest + "@" + side;
}

bool TextDirections::rtl(const std::string& side) const
{
    if (side.empty())
        return main;
    const auto it = sides.find(side);
    return it == sides.end() ? main : it->second;
}

TextDirections textDirectionsOf(const fs::path& tex)
{
    TextDirections d;
    std::string text;
    try {
        text = readFileBytes(tex);
    } catch (const std::exception&) {
        return d;
    }
    // "\csname RTLtrue\endcsname", and per diglot text
    // "\addToSideHooks{R}{\RTL{true}}".
    if (text.find("\\csname RTLtrue\\endcsname") != std::string::npos)
        d.main = true;
    static const std::string hook = "\\addToSideHooks{";
    for (auto at = text.find(hook); at != std::string::npos; at = text.find(hook, at + 1)) {
        const auto code = at + hook.size();
        const auto close = text.find('}', code);
        if (close == std::string::npos)
            break;
        const std::string_view rest(text.data() + close, std::min<std::size_t>(text.size() - close, 14));
        if (rest.starts_with("}{\\RTL{true}}"))
            d.sides[text.substr(code, close - code)] = true;
        else if (rest.starts_with("}{\\RTL{false}"))
            d.sides[text.substr(code, close - code)] = false;
    }
    return d;
}

std::optional<std::string> ParRect::get_dest(double x, double y, std::optional<double> baseline) const
{
    if (!dests || !baseline)
        return std::nullopt;
    std::optional<double> vdist, hdist;
    const std::string* answer = nullptr;
    for (const auto& [name, pos] : *dests) {
        const auto [dx, dy] = pos;
        if (dy > y && (!vdist || dy - y < *vdist)) {
            vdist = dy - y;
            answer = &name;
        }
        if (vdist && *vdist < *baseline && dy > y && dx <= x && (!hdist || x - dx < *hdist)) {
            hdist = x - dx;
            answer = &name;
        }
    }
    if (!answer)
        return std::nullopt;
    return *answer;
}

namespace {

// The reading of a paragraph-locations file: the records in order (with the
// columns a right-to-left page sets aside replayed after the next one), each
// handled by its kind into the paragraphs' items and page tables.
class ParlocReader {
public:
    ParlocReader(Paragraphs& out, std::string_view text, bool rtl)
        : items(out.items), pindex(out.pindex), pnums(out.pnums), pnumorder(out.pnumorder), pheights(out.pheights),
          rtl(rtl)
    {
        for (std::size_t at = 0; at < text.size();) {
            auto nl = text.find('\n', at);
            if (nl == std::string_view::npos)
                nl = text.size();
            std::string_view l(text.data() + at, nl - at);
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            lines.push_back(l);
            at = nl + 1;
        }
    }

    void read()
    {
        std::string_view line;
        while (nextLine(line)) {
            if (!parseRecord(line, name, f))
                continue;
            Column& col = cols[curcol];
            if (name == "pgstart")
                pageStart();
            else if (name == "parpageend") {
                closeSides();
                inpage = false;
            } else if (name == "colstart")
                columnStart(col, line);
            else if (name == "colstop")
                columnStop(col);
            else if (name == "Poly@colstop")
                polyGroupEnd();
            else if (name == "parstart")
                parStart(col);
            else if (name == "parend")
                parEnd(col);
            else if (name == "parlen")
                parLen(col);
            else if (name == "Poly@colstart")
                polyColumnStart();
            else if (name == "parpicstart")
                pictureStart(col);
            else if (name == "parpicstop")
                pictureStop();
            else if (name == "parpicsize")
                pictureSize();
        }
    }

private:
    // The next record: a replayed one first, then the file's.
    bool nextLine(std::string_view& line)
    {
        if (!replay.empty()) {
            line = replay.front();
            replay.erase(replay.begin());
            if (replay.empty())
                replaying = false;
            return true;
        }
        if (li < lines.size()) {
            line = lines[li++];
            return true;
        }
        return false;
    }

    ParRect& rect() { return building->rects.back(); }

    // A page begins: its folio, width and height.
    void pageStart()
    {
        closeSides();
        if (poly)
            switchTo("L");
        ++pg;
        const std::string folio = f[0];
        pnums.emplace(folio, pg);
        pnumorder.push_back(folio);
        double h = 0;
        pagewidth = 0;
        if (f.size() >= 4) {
            pagewidth = readpts(f[2]);
            h = readpts(f[3]);
        }
        pindex.push_back(items.size());
        pheights.push_back(h);
        inpage = true;
        lastbottom = 0;
    }

    // A column begins. Right to left, a column that stands on the left is set
    // aside (through its colstop) and read after the one on the right.
    void columnStart(Column& col, std::string_view line)
    {
        if (poly && curcol != "L") {
            switchTo("L");
            columnStart(cols[curcol], line);
            return;
        }
        std::vector<double> nums;
        for (const auto& x : f)
            nums.push_back(readpts(x));
        Column probe;
        probe.nums = nums;
        if (rtl && !replaying &&
            ((pagewidth == 0 && probe.left() > probe.width()) || (probe.left() + probe.width()) * 2 < pagewidth)) {
            setaside.clear();
            setaside.push_back(line);
            while (li < lines.size()) {
                setaside.push_back(lines[li++]);
                if (setaside.back().rfind("\\@colstop", 0) == 0)
                    break;
            }
            return;
        }
        if (poly)
            body = nums;
        col.nums = std::move(nums);
        if (col.open && !parended) {
            if (building == col.open && !building->rects.empty() && rect().yend == 0)
                col.open->rects.pop_back();
            col.open->rects.push_back(rectAt(pg, col.left(), col.top()));
            building = col.open;
        }
        colfresh = !(col.open && !parended);
        lastbottom = 0;
    }

    // A column ends: the rectangle being built ends with it; a column set
    // aside is read now.
    void columnStop(Column& col)
    {
        if (poly) {
            // the page's column ends within a group: each side's paragraph
            // that goes on ends on this page where its pieces do
            closeSides();
            building = nullptr;
            return;
        }
        if (building && !building->rects.empty()) {
            rect().xend = col.known() ? col.left() + col.width() : (f.empty() ? 0 : readpts(f[0]));
            rect().yend = f.size() > 1 ? readpts(f[1]) : 0;
        }
        building = nullptr;
        col.nums.clear();
        if (!setaside.empty()) {
            replay = std::move(setaside);
            setaside.clear();
            replaying = true;
        }
        lastbottom = 0;
    }

    // A paragraph begins in the current column.
    void parStart(Column& col)
    {
        if (f.size() == 5)
            f.insert(f.begin(), "");
        if (!col.known() || f.size() < 6)
            return;
        if (building && !building->rects.empty()) {
            rect().xend = col.left();
            rect().yend = readpts(f[5]);
        }
        auto p = std::make_unique<ParItem>();
        p->ref = f[0];
        p->partype = f[1];
        p->mrk = f[2];
        p->baseline = readpts(f[3]);
        if (poly)
            p->side = curcol;
        else
            p->side = refSide(p->ref);
        double y = readpts(f[5]) + p->baseline;
        if (lastbottom != 0 && y > lastbottom)
            y = lastbottom;
        // Right to left, the first line of a column is written from its
        // left end: the position before the paragraph is that of the
        // column's start, not of its line.
        if (rtl && colfresh && !poly)
            y = col.top();
        colfresh = false;
        p->rects.push_back(rectAt(pg, col.left(), y));
        col.open = building = lastpar = p.get();
        parended = false;
        items.push_back(std::move(p));
    }

    // A paragraph ends: its last rectangle and its lines.
    void parEnd(Column& col)
    {
        ParItem* p = col.open;
        if (!p || p->rects.empty())
            return;
        if (!building)
            building = p;
        if (!col.known())
            return;
        ParRect& r = building->rects.back();
        r.xend = col.left() + col.width();
        if (f.size() > 2) {
            p->lines = toInt(f[0]);
            r.yend = readpts(f[2]);
        } else if (f.size() == 2) {
            r.yend = readpts(f[1]);
        }
        if (f.size() > 3)
            r.yend -= readpts(f[3]);
        lastbottom = r.yend;
        parended = true;
    }

    // The paragraph's reference, number and lines, once per paragraph.
    void parLen(Column& col)
    {
        if (!(parended && inpage))
            return;
        parended = false;
        ParItem* p = col.open;
        if (!p) {
            lastpar = nullptr;
            return;
        }
        if (f[0].find("k.") != std::string::npos)
            p->ref = f[0];
        if (f.size() > 2) {
            p->parnum = toInt(f[1]);
            p->lines = toInt(f[2]);
        }
        col.open = nullptr;
        building = nullptr;
    }

    // A piece of a diglot's side: the side's column becomes the current
    // one. Its paragraph that goes on from an earlier page (or from the
    // page's own column) gets a rectangle in it.
    void polyColumnStart()
    {
        if (f.size() < 6 || f[5].empty())
            return;
        if (!poly) {
            body = cols["L"].nums;
            poly = true;
        }
        switchTo(f[5]);
        Column& pc = cols[curcol];
        std::vector<double> nums;
        for (std::size_t k = 0; k + 1 < f.size(); ++k)
            nums.push_back(readpts(f[k]));
        const bool samePlace =
            pc.page == pg && pc.known() && nums.size() >= 4 && nums[2] == pc.width() && nums[3] == pc.left();
        const double bottom = nums.size() > 1 ? nums[1] : 0;
        pc.low = samePlace ? std::min(pc.low, bottom) : bottom;
        pc.nums = std::move(nums);
        pc.page = pg;
        if (!samePlace)
            lastbottom = 0;
        if (samePlace || !pc.open || parended)
            return;
        ParRect* last = pc.open->rects.empty() ? nullptr : &pc.open->rects.back();
        if (last && last->pagenum == pg && last->xend == 0 && last->yend == 0) {
            last->xstart = pc.left();
            last->ystart = pc.top();
        } else {
            pc.open->rects.push_back(rectAt(pg, pc.left(), pc.top()));
        }
        building = pc.open;
    }

    // A group of the sides ends: the page's column is the current one.
    void polyGroupEnd()
    {
        if (!poly)
            return;
        switchTo("L");
        cols["L"].nums = body;
        cols["L"].page = 0;
        poly = false;
        building = nullptr;
        lastbottom = 0;
    }

    // Makes side s the current column, keeping where the other one stood.
    void switchTo(const std::string& s)
    {
        if (s == curcol)
            return;
        Column& from = cols[curcol];
        from.flow = {building, lastpar, parended, lastbottom};
        curcol = s;
        const Flow& to = cols[curcol].flow;
        building = to.building;
        lastpar = to.lastpar;
        parended = to.parended;
        lastbottom = to.lastbottom;
    }

    // A side's paragraph still open at the end of a page ends at the
    // lowest of the side's pieces there.
    void closeSides()
    {
        if (!poly)
            return;
        for (auto& [key, c] : cols) {
            if (!c.open || c.page != pg || c.open->rects.empty() || !c.known())
                continue;
            ParRect& r = c.open->rects.back();
            if (r.pagenum != pg || r.yend != 0)
                continue;
            r.xend = c.left() + c.width();
            r.yend = c.low;
        }
    }

    // A picture begins: the paragraph being built stops beside it.
    void pictureStart(Column& col)
    {
        if (f.size() < 4)
            return;
        const double left = col.known() ? col.left() : readpts(f[2]);
        const double y = readpts(f[3]);
        if (building && !building->rects.empty()) {
            rect().yend = y;
            rect().xend = left;
        }
        auto fig = std::make_unique<ParItem>();
        fig->figure = true;
        fig->ref = f[0];
        fig->src = f[1];
        fig->rects.push_back(rectAt(pg, left, y));
        curfig = building = fig.get();
        items.push_back(std::move(fig));
        lastbottom = 0;
    }

    // A picture ends; the paragraph it interrupted goes on below it.
    void pictureStop()
    {
        curfig = nullptr;
        if (!building || building->rects.empty() || f.size() < 4)
            return;
        ParRect& r = rect();
        r.xend = r.xstart + readpts(f[2]);
        r.yend = r.ystart - readpts(f[3]);
        const double figleft = r.xstart, figbottom = r.yend;
        if (lastpar) {
            if (lastpar->rects.empty() || lastpar->rects.back().xend != 0)
                lastpar->rects.push_back(rectAt(pg, figleft, figbottom));
            else {
                lastpar->rects.back().xstart = figleft;
                lastpar->rects.back().ystart = figbottom;
            }
            building = lastpar;
        } else {
            building = nullptr;
        }
        lastbottom = 0;
    }

    // The picture's size, and with the long form what limits it.
    void pictureSize()
    {
        const bool longform = f.size() >= 4;
        const std::size_t wi = longform ? 2 : 0;
        if (curfig && f.size() >= 2) {
            curfig->size = {readpts(f[wi]), readpts(f[wi + 1])};
            if (longform) {
                curfig->wide = f[0] == "width";
                curfig->limit = f[1] == "heightlimit";
            }
        }
    }

    std::vector<std::unique_ptr<ParItem>>& items;
    std::vector<std::size_t>& pindex;
    std::map<std::string, int>& pnums;
    std::vector<std::string>& pnumorder;
    std::vector<double>& pheights;
    const bool rtl;
    std::vector<std::string_view> lines;

    int pg = 0;
    std::string curcol = "L";
    std::map<std::string, Column> cols;
    bool poly = false;           // within a group of a diglot's sides
    std::vector<double> body;    // the page's column, while in a group
    ParItem* building = nullptr; // the item whose last rectangle is being built
    ParItem* lastpar = nullptr;
    ParItem* curfig = nullptr;
    bool parended = true, inpage = false;
    bool colfresh = false; // no paragraph yet in the column begun last
    double lastbottom = 0, pagewidth = 0;
    std::vector<std::string_view> setaside, replay;
    bool replaying = false;
    std::size_t li = 0;
    std::string name;
    std::vector<std::string> f;
};

// Sorts by (page of the last rectangle, reference, paragraph number).
void sortItems(std::vector<std::unique_ptr<ParItem>>& items)
{
    using Key = std::tuple<int, RefKey, int>;
    std::vector<std::pair<Key, std::unique_ptr<ParItem>>> keyed;
    keyed.reserve(items.size());
    for (auto& it : items) {
        Key k{it->rects.empty() ? 0 : it->rects.back().pagenum, refSort(it->ref), it->parnum.value_or(0)};
        keyed.emplace_back(std::move(k), std::move(it));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        items[i] = std::move(keyed[i].second);
}

} // namespace

void Paragraphs::readParlocs(const std::optional<fs::path>& fname, bool rtl)
{
    items.clear();
    pindex.clear();
    pnums.clear();
    pnumorder.clear();
    pheights.clear();
    if (!fname)
        return;
    std::error_code ec;
    if (!fs::is_regular_file(*fname, ec))
        return;
    std::string text;
    try {
        text = readFileBytes(*fname);
    } catch (const std::exception&) {
        return;
    }
    ParlocReader(*this, text, rtl).read();
    sortItems(items);
}

std::vector<std::pair<ParItem*, ParRect*>> Paragraphs::window(int pnum)
{
    std::vector<std::pair<ParItem*, ParRect*>> out;
    if (pnum < 1 || pnum > static_cast<int>(pindex.size()))
        return out;
    // (items are in the order of their last pages: the paragraphs that go
    // on from earlier pages, one of each diglot side, stand just before)
    std::size_t from = std::min(items.size(), pindex[pnum - 1] >= 2 ? pindex[pnum - 1] - 2 : 0);
    while (from > 0 && !items[from - 1]->rects.empty() && items[from - 1]->rects.back().pagenum >= pnum)
        --from;
    // (and those that go on to the next page stand among its paragraphs,
    // by reference: a diglot's sides each have theirs)
    const std::size_t to =
        pnum + 1 < static_cast<int>(pindex.size()) ? std::min(items.size(), pindex[pnum + 1] + 2) : items.size();
    for (std::size_t i = from; i < to; ++i)
        for (auto& r : items[i]->rects)
            if (r.pagenum == pnum)
                out.emplace_back(items[i].get(), &r);
    return out;
}

Paragraphs::Hit Paragraphs::findPos(int pnum, double x, double y, std::optional<bool>, std::optional<double> endx)
{
    for (auto [item, r] : window(pnum)) {
        if (!(r->ystart >= y && y >= r->yend))
            continue;
        if ((r->xstart <= x && x <= r->xend) || (endx && r->xstart <= *endx && *endx <= r->xend) ||
            (endx && x <= r->xstart && r->xend <= *endx)) {
            Hit h{item, r, std::nullopt};
            if (!item->figure)
                h.dest = r->get_dest(x, y, item->baseline);
            return h;
        }
    }
    return {};
}

std::vector<ParRect*> Paragraphs::getyrects(int pnum, double y)
{
    std::vector<ParRect*> out;
    if (isEmpty() || pnum < 1 || pnum > static_cast<int>(pindex.size()))
        return out;
    y = pheights[pnum - 1] - y;
    for (auto [item, r] : window(pnum))
        if (r->ystart >= y && y >= r->yend)
            out.push_back(r);
    return out;
}

std::vector<std::pair<ParItem*, ParRect*>> Paragraphs::getParas(int pnum, bool inclast)
{
    std::vector<std::pair<ParItem*, ParRect*>> out;
    if (inclast && pnum > 1 && pnum <= static_cast<int>(pindex.size())) {
        for (std::size_t i = std::min(pindex[pnum - 1], items.size()); i-- > 0;) {
            ParRect* last = nullptr;
            for (auto& r : items[i]->rects)
                if (r.pagenum == pnum - 1)
                    last = &r;
            if (last) {
                out.emplace_back(items[i].get(), last);
                break;
            }
        }
    }
    auto w = window(pnum);
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

std::vector<std::pair<ParItem*, ParRect*>> Paragraphs::getParasByColumnOrParref(int pnum, ParItem* parref,
                                                                                std::optional<int> col)
{
    std::vector<std::pair<ParItem*, ParRect*>> out;
    if (parref) {
        if (parref->rects.empty())
            return out;
        pnum = parref->rects.front().pagenum;
    }
    if (pnum < 1 || pnum > static_cast<int>(pindex.size()))
        return out;
    auto w = window(pnum);
    if (w.empty())
        return out;
    double lo = w.front().second->xstart, hi = lo;
    for (auto [i, r] : w) {
        lo = std::min(lo, r->xstart);
        hi = std::max(hi, r->xstart);
    }
    const double split = (lo + hi) / 2;
    if (parref && !col)
        col = parref->rects.front().xstart < split ? 1 : 2;
    if (!col)
        return out;
    for (auto p : w)
        if ((*col == 1) == (p.second->xstart < split))
            out.push_back(p);
    return out;
}

std::optional<std::string> Paragraphs::get_folio(int pnum) const
{
    if (pnumorder.empty())
        return std::to_string(pnum);
    if (pnum < 1 || pnum > static_cast<int>(pnumorder.size()))
        return std::nullopt;
    return pnumorder[pnum - 1];
}

void Paragraphs::load_dests(DestSource& doc)
{
    dests.clear();
    for (auto d : doc.namedDests()) {
        std::string n;
        for (char ch : d.name)
            n += ch == '.' ? ' ' : ch;
        for (auto& ch : n)
            if (ch == ':')
                ch = '.';
        d.name = n;
        dests[d.pagenum].push_back(d);
    }
}

void Paragraphs::load_page(int pnum)
{
    std::optional<ParDest> carried;
    for (auto [item, r] : getParas(pnum, true)) {
        if (r->pagenum == pnum - 1) {
            if (!r->dests)
                load_page(pnum - 1);
            carried.reset();
            if (r->dests && !r->dests->empty()) {
                // The last of the rectangle's destinations in reading order.
                std::optional<ParDest> best;
                for (const auto& [n, pos] : *r->dests) {
                    ParDest d{n, r->pagenum, pos.first, pos.second};
                    if (!best || *best < d)
                        best = d;
                }
                carried = best;
            }
            continue;
        }
        if (r->dests)
            continue;
        r->dests.emplace();
        if (carried)
            r->dests->push_back({carried->name, {r->xstart, r->ystart}});
        auto it = dests.find(pnum);
        if (it == dests.end())
            continue;
        for (const auto& d : it->second)
            if (r->xstart <= d.x && d.x <= r->xend && r->yend <= d.y && d.y <= r->ystart) {
                r->dests->push_back({d.name, {d.x, d.y}});
                if (!carried || *carried < d)
                    carried = d;
            }
    }
}

} // namespace qs
