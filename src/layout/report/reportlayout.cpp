// The report's layout oddities: bad spaces, line collisions and whitespace
// rivers of the typeset lines an XDV analysis hung in the paragraph
// locations.
#include "core/view.h"
#include "inkstave/reference.h"
#include "layout/report/report.h"
#include "layout/xdv/spacing_oddities.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Turns a finished job's typeset pages into report entries. analyseJobLayout loads the paragraph
// locations, then lets a SpacingOddities reader walk the XDV file and add to them; get_layoutinfo
// goes once through the lines of such a Paragraphs object and reports bad spaces, collisions,
// rivers and one-word column tops. Rivers are gathered page by page, so the lines of one page must
// come together.
constexpr auto logger = &logging::named<"quireset.report">;

constexpr int kDebug = 10, kInfo = 20, kWarning = 30;

std::string fixed2(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

// A destination name ("GEN.3.16") as a reference text ("GEN 3:16").
std::string refText(std::string ref)
{
    // Only the first dot becomes a space; later ones become colons, and a name without a dot comes
    // back unchanged.
    const auto dot = ref.find('.');
    if (dot != std::string::npos) {
        ref[dot] = ' ';
        std::replace(ref.begin() + static_cast<std::ptrdiff_t>(dot), ref.end(), '.', ':');
    }
    return ref;
}

std::string joined(const std::set<std::string>& s)
{
    // The set gives its references in byte order. An empty one sorts first and leaves out empty,
    // so it adds no leading space.
    std::string out;
    for (const auto& x : s)
        out += (out.empty() ? "" : " ") + x;
    return out;
}

} // namespace

std::unique_ptr<Paragraphs> analyseJobLayout(ViewModel& view, const fs::path& parlocs, const fs::path& xdv)
{
    return analyseJobLayout(parlocs, xdv, view.getNumber("s_paddingwidth", 0.5), view.getNumber("s_fontsize", 10));
}

std::unique_ptr<Paragraphs> analyseJobLayout(const fs::path& parlocs, const fs::path& xdv, double padding,
                                             double fontsize)
{
    std::error_code ec;
    // With the error_code overload, a file system error counts as a missing file instead of
    // throwing.
    if (!fs::is_regular_file(parlocs, ec) || !fs::is_regular_file(xdv, ec))
        return nullptr;
    auto p = std::make_unique<Paragraphs>();
    // The job's TeX file says which texts run right to left.
    fs::path tex = parlocs;
    const TextDirections directions = textDirectionsOf(tex.replace_extension(".tex"));
    try {
        p->readParlocs(parlocs, directions.main);
    } catch (const std::exception& e) {
        QS_LOG(logger(), logging::WARNING) << "Could not read " << parlocs.string() << ": " << e.what();
        return nullptr;
    }
    SpacingOddities reader(xdv, *p, padding, fontsize);
    reader.directions = directions;
    try {
        // An XdvError is not fatal: p keeps what the reader had added before it and is still
        // returned, whereas unreadable paragraph locations give null.
        reader.run();
    } catch (const XdvError& e) {
        QS_LOG(logger(), logging::WARNING) << "The layout analysis stopped early: " << e.what();
    }
    return p;
}

void Report::get_layoutinfo(ViewModel& view, Paragraphs* parlocs)
{
    if (!parlocs)
        return;
    double threshold = view.getNumber("s_spaceEms", 3.0);
    const double padding = view.getNumber("s_paddingwidth", 0.5);
    const double gap = view.getNumber("s_rivergap", 0.7);
    const double minwidth = view.getNumber("s_riverminwidth", 1);
    const double minmax = view.getNumber("s_riverminmaxwidth", 1);
    const double total = view.getNumber("s_riverthreshold", 3);

    std::size_t nlines = 0, nbad = 0, ncoll = 0;
    std::set<std::string> badRefs, collRefs;
    using Kept = std::pair<double, std::string>;
    std::vector<Kept> kept; // the 20 widest rivers with a reference
    // Once 20 are held, a river enters only by replacing the smallest pair, compared by width and
    // then by reference. With 3.1 as the narrowest, a width of 4.0 replaces it and 2.9 is dropped.
    auto keep = [&](const std::vector<River>& rivers) {
        for (const auto& r : rivers) {
            if (r.ref.empty())
                continue;
            Kept k{r.width, refText(r.ref)};
            if (kept.size() < 20)
                kept.push_back(k);
            else {
                auto narrowest = std::min_element(kept.begin(), kept.end());
                if (*narrowest < k)
                    *narrowest = k;
            }
        }
    };
    std::optional<Rivers> finder;
    int page = -1;
    for (const auto& [line, item, rect] : parlocs->allxdvlines()) {
        ++nlines;
        if (threshold != 0)
            for (const auto& s : line->has_badspace(threshold)) {
                (void)s;
                // Each bad space counts, while badRefs names its verse once however many it has.
                ++nbad;
                badRefs.insert(line->ref);
            }
        for (std::size_t i = 0; i < line->collisions.size(); ++i) {
            ++ncoll;
            collRefs.insert(line->ref);
        }
        if (rect->pagenum != page) {
            if (finder)
                keep(finder->all_rivers());
            // Replacing the finder discards its lines, so its rivers must go to keep first. The
            // fresh one stops a river from running across two pages.
            finder.emplace(gap, minwidth, std::nullopt, minmax, total);
            page = rect->pagenum;
        }
        finder->add_line(*line);
    }
    // The loop hands rivers over only when the page changes, which leaves the last page to be
    // collected here.
    if (finder)
        keep(finder->all_rivers());
    // A threshold of 0 skips the per-line test above and takes the list from getnbadspaces()
    // instead. Both counts are then that list's size, and the heading shows the ems of its first
    // entry.
    if (threshold == 0) {
        const auto spaces = parlocs->getnbadspaces();
        nlines = spaces.size();
        nbad = spaces.size();
        threshold = spaces.empty() ? 0 : spaces.front().ems;
        for (const auto& s : spaces)
            badRefs.insert(s.line->ref);
    }
    if (nbad > 0)
        add("2. Layout",
            "Bad spaces [" + reprDouble(threshold) + " em] " + std::to_string(nbad) + "/" + std::to_string(nlines) +
                "\n" + joined(badRefs),
            kWarning, 0, "text");
    if (ncoll > 0)
        add("2. Layout",
            "Line collisions [padding= " + reprDouble(padding) + " em]\n " + std::to_string(ncoll) + "/" +
                std::to_string(nlines) + ":" + joined(collRefs),
            kWarning, 0, "text");
    add("2. Layout",
        "Whitespace rivers [min_verticalgap= " + reprDouble(gap) + ", min_spacewidth= " + reprDouble(minwidth) +
            ", min_maxspacewidth= " + reprDouble(minmax) + ", min_totalwidth=" + reprDouble(total) + "] ",
        kDebug, 0, "text");
    // A paragraph's one-word last line alone at a column's top, by page and
    // verse, for the adjustment lists (a paragraph set a line shorter or
    // longer takes it away), in the summary
    const auto tops = parlocs->onewordtops();
    // Builds text such as ": 12 (GEN 3:16), 15 (GEN 4:2)", with the plain page number where there
    // is no folio.
    std::string where;
    for (const auto& t : tops)
        where += (where.empty() ? ": " : ", ") + parlocs->get_folio(t.page).value_or(std::to_string(t.page)) + " (" +
                 htmlprotect(refText(t.line->ref.empty() ? t.item->ref : t.line->ref)) + ")";
    add("Log File Analysis/A. Summary",
        "<b>One-word lines at the top of a column:</b> " + std::to_string(tops.size()) +
            (tops.empty() ? std::string() : ", pages" + where),
        tops.empty() ? kInfo : kWarning, 194);
    if (!kept.empty()) {
        // Ascending order puts the narrowest kept river first, so the heading gives the least
        // width listed: 5.2, 3.456 and 4 show as 3.46.
        std::sort(kept.begin(), kept.end());
        std::string refs;
        for (const auto& k : kept)
            refs += (refs.empty() ? "" : "; ") + k.second;
        // shown changes only after parsing, simplifying and printing have all succeeded, so a
        // throw leaves the raw list in place.
        std::string shown = refs;
        try {
            inkstave::RefList list(refs);
            list.simplify();
            shown = list.str();
        } catch (const std::exception& e) {
            QS_LOG(logger(), logging::DEBUG) << "River references kept as written: " << e.what();
        }
        add("2. Layout", "Rivers (" + fixed2(kept.front().first) + "): " + shown, kWarning, 0, "text");
    }
}

} // namespace qs
