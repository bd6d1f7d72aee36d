/*
 * Computes the preview's numbers, file names and label texts from plain arguments and keeps no
 * state between calls. Page indexes count from 1, while folios are printed numbers held as strings
 * that need not be numeric; getpnum and folioOf convert between the two, and minmaxnumpages
 * returns the tuple that pageCountLabel takes. allIssuePages produces the sorted list that
 * issueButtons and seekIssue depend on. previewTitle and findManual also query the file system,
 * and the printer functions at the end work on the configuration passed to them.
 */
#include "mainwindow/preview/previewlogic.h"

#include "inkstave/text.h"
#include "layout/parlocs.h"
#include "services/ini.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace qs::preview {

// The steps grow with the zoom: 1.0 goes to 1.2, 4.0 to 6.0, and 5.0 would go to 10 but is held at
// 8.
double zoomIn(double z)
{
    if (z < 2.0)
        return z * 1.2;
    if (z < 5.0)
        return z * 1.5;
    if (z < 8.0)
        return std::min(z * 2, kMaxZoom);
    return kMaxZoom;
}

// This is not the exact inverse of zoomIn: 1.0 in and out again gives 0.96. From 8.0 the half
// would be 4, so the step stops at 5.0, and the next one goes to 2.5. At the low end 0.35 would
// give 0.28 and is held at 0.3.
double zoomOut(double z)
{
    if (z > 5.0)
        return std::max(z / 2, 5.0);
    if (z > 2.0)
        return z / 2;
    if (z > 0.3)
        return std::max(z * 0.8, kMinZoom);
    return kMinZoom;
}

double wheelZoom(double z, bool in)
{
    return in ? std::min(z * 1.1, kMaxZoom) : std::max(z * 0.9, kMinZoom);
}

int zoomFieldPercent(const std::string& text)
{
    // strtod reads the leading number and ignores what follows, so "150%" gives 150. If end has
    // not moved, there was no number at all. Infinity and NaN, which strtod also accepts, count as
    // none.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v))
        return 100;
    const double cut = std::trunc(v);
    // Clamping while still a double keeps the cast to int in range for huge input. "99.9" gives
    // 99, "12" gives 30 and "1e20" gives 800.
    return static_cast<int>(std::clamp(cut, 30.0, 800.0));
}

bool mirrored(bool rtl, const std::string& lang)
{
    return rtl && lang != "ar_SA";
}

std::string swap4rtl(const std::string& action, bool rtl, const std::string& lang)
{
    if (!mirrored(rtl, lang))
        return action;
    if (action == "first")
        return "last";
    if (action == "last")
        return "first";
    if (action == "next")
        return "previous";
    if (action == "previous")
        return "next";
    return action;
}

std::vector<int> spreadOf(int page, int numpages, bool rtl)
{
    if (page <= 1)
        return {1};
    // An odd index above 1 closes its spread, so p is that odd index: page 4 gives p = 5 and the
    // spread 4-5. Page 10 of 10 gives p = 11, past the end, and stands alone.
    int p = page % 2 == 0 ? page + 1 : page;
    if (p > numpages)
        return {numpages};
    if (rtl)
        return {p, p - 1};
    return {p - 1, p};
}

std::optional<int> pageFor(const std::string& action, int currentIndex, int currentPage, int numpages, bool spread,
                           bool rtl, const std::string& lang)
{
    // An odd current page in spread mode moves by two, so from 5 next leads to 7 and previous to
    // 3. Otherwise the step is one page.
    const int step = spread && currentPage % 2 != 0 ? 2 : 1;
    // The index may lie past the end when a shorter PDF has been loaded; from index 12 of 8 pages,
    // single-page paging back leads to 7.
    const int start = std::min(currentIndex, numpages);
    // The names compared with are swapped, not the action: in a mirrored book "last" equals the
    // swapped "first" and leads to page 1.
    if (action == swap4rtl("first", rtl, lang))
        return 1;
    if (action == swap4rtl("last", rtl, lang))
        return numpages;
    if (action == swap4rtl("next", rtl, lang))
        return std::min(start + step, numpages);
    if (action == swap4rtl("previous", rtl, lang))
        return std::max(start - step, 1);
    return std::nullopt;
}

PageButtons pageButtons(int p, int n, bool mirror)
{
    PageButtons b;
    // Mirrored, the back buttons lead to higher indexes. On page 1 of 10 they are then enabled and
    // the forward pair is disabled.
    const bool back = mirror ? p < n : p > 1;
    const bool fwd = mirror ? p > 1 : p < n;
    b.first = b.previous = back;
    b.last = b.next = fwd;
    return b;
}

namespace {

std::optional<int> asInt(const std::string& s)
{
    // strtol would take an empty string as a complete 0, so it is refused first. A folio such as
    // "iv" or "12a" leaves end before the terminator and is refused below.
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

bool hasFolios(const Paragraphs* p)
{
    return p && !p->pnums.empty();
}

} // namespace

std::tuple<int, int, int> minmaxnumpages(const Paragraphs* p, int numpages)
{
    if (!hasFolios(p))
        return {0, numpages, numpages};
    std::optional<int> lowest, last;
    std::set<std::string> distinct;
    // last is the last numeric folio in page order, not the highest one. Folios that are no
    // numbers still count as distinct: "i", "ii", "1", "2" give (1, 2, 4).
    for (const std::string& f : p->pnumorder) {
        distinct.insert(f);
        if (auto v = asInt(f)) {
            lowest = lowest ? std::min(*lowest, *v) : *v;
            last = *v;
        }
    }
    return {lowest.value_or(0), last.value_or(numpages), static_cast<int>(distinct.size())};
}

int getpnum(const Paragraphs* p, int folio, int dflt)
{
    if (!hasFolios(p))
        return folio;
    auto it = p->pnums.find(std::to_string(folio));
    return it == p->pnums.end() ? dflt : it->second;
}

int closestpnum(const Paragraphs* p, int n)
{
    if (!hasFolios(p) || p->pnums.count(std::to_string(n)))
        return n;
    std::optional<int> best;
    for (const std::string& f : p->pnumorder)
        if (auto v = asInt(f))
            if (!best || std::abs(*v - n) < std::abs(*best - n))
                best = *v;
    return best.value_or(n);
}

int folioOf(const Paragraphs* p, int index)
{
    // Page indexes start at 1 and pnumorder at 0. An index outside the list, or a folio that is no
    // number, gives the index itself.
    if (p && index >= 1 && index <= static_cast<int>(p->pnumorder.size()))
        if (auto v = asInt(p->pnumorder[index - 1]))
            return *v;
    return index;
}

std::string pageCountLabel(std::optional<int> npages, const std::tuple<int, int, int>& minmax)
{
    if (!npages)
        return {};
    const auto [lowest, last, count] = minmax;
    if (*npages < count)
        return std::to_string(*npages);
    if (lowest < 1)
        return "(" + std::to_string(std::abs(lowest)) + ")+" + std::to_string(last);
    return std::to_string(last);
}

int pageEntryNumber(const std::string& text)
{
    const std::string t(inkstave::trim(text));
    // Nine digits at most keep std::stoi below the int limit, so it cannot throw here. A sign is
    // no digit, so "-3" gives 1, whereas "0" stays 0.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 1;
    return std::stoi(t);
}

fs::path sibling(const fs::path& pdf, const std::string& suffix)
{
    fs::path out = pdf.parent_path() / (pdf.stem().string() + suffix + pdf.extension().string());
    return out;
}

std::optional<fs::path> mainPdfOf(const fs::path& pdf)
{
    const std::string name = pdf.filename().string();
    // Undoes sibling for one suffix only: "a_cover_diff.pdf" gives "a_cover.pdf". A name that
    // consists of nothing but the suffix does not match, as the main name would be empty.
    for (const std::string end : {"_cover.pdf", "_diff.pdf"})
        if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            return pdf.parent_path() / (name.substr(0, name.size() - end.size()) + ".pdf");
    return std::nullopt;
}

std::string previewTitle(const std::string& version, const std::optional<fs::path>& pdf)
{
    std::string t = "PDF Preview " + version;
    if (!pdf)
        return t;
    t += "   " + pdf->filename().string();
    std::error_code ec;
    const auto ft = fs::last_write_time(*pdf, ec);
    if (!ec) {
        // The file clock may have another epoch than the system clock, so the file's age is
        // measured on its own clock and then applied to the present system time. The tiny gap
        // between the two readings hardly matters to a title that shows minutes. A file whose time
        // can't be read is named without one.
        const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            ft - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
        const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
        std::tm tm{};
        localtime_r(&tt, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "   %d-%b %H:%M", &tm);
        t += buf;
    }
    return t;
}

std::vector<int> allIssuePages(const IssueKinds& k, const IssueLists& l)
{
    std::set<int> s;
    auto add = [&](const std::vector<int>& v) { s.insert(v.begin(), v.end()); };
    // Without the analysis the other flags are ignored and just the underfilled pages count. The
    // set does the sorting and drops pages that are in several lists.
    if (!k.analysis)
        add(l.underfilled);
    else {
        if (k.unbalanced)
            add(l.underfilled);
        if (k.collisions)
            add(l.collisions);
        if (k.whitespace)
            add(l.spaces);
        if (k.rivers)
            add(l.rivers);
    }
    return {s.begin(), s.end()};
}

namespace {

bool has(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

std::string pageMarkup(int pg, const IssueLists& l, int f)
{
    std::string n = std::to_string(pg);
    // The tooltip is Pango markup, so the angle brackets around the folio in view must be escaped.
    if (pg == f)
        n = "&lt;" + n + "&gt;";
    std::string colour;
    const bool sp = has(l.spaces, pg), rv = has(l.rivers, pg);
    // A collision outranks the other colours. Spaces and rivers together get a colour of their
    // own, and an underfilled page with none of these is just bold.
    if (has(l.collisions, pg))
        colour = "red";
    else if (sp && rv)
        colour = "lightgreen";
    else if (sp)
        colour = "lightblue";
    else if (rv)
        colour = "yellow";
    if (!colour.empty())
        return "<span foreground=\"" + colour + "\"><b>" + n + "</b></span>";
    return "<b>" + n + "</b>";
}

} // namespace

IssueButtons issueButtons(const std::vector<int>& all, const IssueLists& l, int f, int pagecount, bool mirror,
                          const std::string& lang, const std::function<std::string(const std::string&)>& tr)
{
    IssueButtons b;
    // mirror already holds the decision, so swap4rtl gets an empty language to keep its Arabic
    // exception from undoing the swap.
    auto word = [&](const std::string& dir) { return tr(mirror ? swap4rtl(dir, true, "") : dir); };
    auto tipOf = [&](const std::string& dir, const std::string& list) {
        // The first placeholder takes the direction and the second a line break. They are filled
        // in that order, and a translation that lacks one is left as it is.
        std::string t = tr("Locate {} issue page.{}");
        const std::string w = word(dir);
        auto p = t.find("{}");
        if (p != std::string::npos)
            t.replace(p, 2, w);
        p = t.find("{}");
        if (p != std::string::npos)
            t.replace(p, 2, "\n");
        return t + list;
    };
    // Both buttons stay disabled. Returning here also protects front() and back() below, which
    // need a list that isn't empty.
    if (all.empty()) {
        b.previousTip = tipOf("previous", tr("(None identified)"));
        b.nextTip = tipOf("next", tr("(None identified)"));
        return b;
    }
    if (!mirror) {
        // all is sorted, so its ends tell whether an issue page lies before or after f.
        b.previous = !(f <= all.front() || f == 1);
        b.next = !(f >= all.back() || f == pagecount);
    } else {
        b.previous = !(f >= all.back() || f == pagecount);
        b.next = !(f <= all.front() || f == 1);
    }
    std::vector<std::string> parts;
    const std::size_t n = all.size();
    if (n <= 12) {
        for (int pg : all)
            parts.push_back(pageMarkup(pg, l, f));
    } else {
        auto it = std::find(all.begin(), all.end(), f);
        // A folio that is no issue page counts as position 0, so the window then shows the start
        // of the list. With 20 entries and f at position 8, positions 3 to 13 are listed with dots
        // at both ends.
        const std::size_t cur = it == all.end() ? 0 : static_cast<std::size_t>(it - all.begin());
        const std::size_t from = cur >= 5 ? cur - 5 : 0, to = std::min(n - 1, cur + 5);
        if (from > 0)
            parts.push_back("...");
        for (std::size_t i = from; i <= to; ++i)
            parts.push_back(pageMarkup(all[i], l, f));
        if (to < n - 1)
            parts.push_back("...");
    }
    // The dots are reversed together with the pages, so they stay on the side where entries were
    // left out.
    if (mirror || lang == "ar_SA")
        std::reverse(parts.begin(), parts.end());
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i)
        list += (i ? "  " : "") + parts[i];
    if (n > 12)
        list += " (of " + std::to_string(n) + ")";
    b.previousTip = tipOf("previous", list);
    b.nextTip = tipOf("next", list);
    return b;
}

std::optional<std::size_t> seekIssue(const std::vector<int>& all, int folio, const std::string& direction)
{
    // folio need not be in the list. In 3, 7, 12 the folio 7 leads to position 2 with "next" and
    // to 0 with anything else, which counts as previous.
    if (direction == "next") {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] > folio)
                return i;
    } else {
        for (std::size_t i = all.size(); i-- > 0;)
            if (all[i] < folio)
                return i;
    }
    return std::nullopt;
}

ManualLookup findManual(const fs::path& dataDir, const fs::path& generatedDir, const std::string& name)
{
    ManualLookup m;
    const fs::path rel = fs::path("PDFassets") / "reference" / name;
    std::error_code ec;
    for (const fs::path& dir : {dataDir, generatedDir}) {
        if (dir.empty())
            continue;
        m.fallback = dir / rel;
        // The overload with an error code reports an unreadable folder as not found instead of
        // throwing. An empty folder is skipped, so with both empty fallback stays empty too.
        if (fs::is_regular_file(m.fallback, ec)) {
            m.found = m.fallback;
            break;
        }
    }
    return m;
}

namespace {
constexpr const char* kPrinterNames = "quireset-names";
}

void keepPrinterOption(IniFile& cfg, const std::string& name, const std::string& value)
{
    cfg.set("printer", name, value);
    // A name without capitals needs no entry in the list, since its key already has the right
    // spelling.
    if (inkstave::asciiLower(name) == name)
        return;
    std::vector<std::string> names = inkstave::split(cfg.get("printer", kPrinterNames, ""), " ");
    // Earlier spellings of the same name go first, so the list holds one spelling per option and
    // the newest wins. The list is split at spaces, so a name must not contain one.
    std::erase_if(names, [&](const std::string& n) {
        return n.empty() || inkstave::asciiLower(n) == inkstave::asciiLower(name);
    });
    names.push_back(name);
    cfg.set("printer", kPrinterNames, inkstave::join(names, " "));
}

std::vector<std::pair<std::string, std::string>> keptPrinterOptions(const IniFile& cfg)
{
    std::vector<std::pair<std::string, std::string>> out;
    const IniFile::Options* own = cfg.ownItems("printer");
    if (!own)
        return out;
    // Maps the lower-case form to the listed spelling: "cups-pagesize" leads back to
    // "cups-PageSize". Keys without an entry are handed back as stored.
    std::map<std::string, std::string> named;
    for (const std::string& n : inkstave::split(cfg.get("printer", kPrinterNames, ""), " "))
        if (!n.empty())
            named[inkstave::asciiLower(n)] = n;
    for (const auto& [key, value] : *own) {
        // The list of names lies in the same section but is no printer setting.
        if (key == kPrinterNames)
            continue;
        const auto it = named.find(key);
        out.emplace_back(it == named.end() ? key : it->second, value);
    }
    return out;
}

} // namespace qs::preview
