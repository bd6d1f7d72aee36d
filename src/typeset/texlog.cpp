/*
 * Turns the log of a TeX run into messages and advice for the user. Two tables drive it, message
 * patterns and help texts, both read from data files on first use and then kept. summarizeTexLog
 * runs the patterns over a whole log and adds what the page, font mapping, missing character and
 * overfull line searches find. Those last two ask PageAt for the page of each match, which relies
 * on matches coming in log order. parseLogLines works on the end of a log: it looks for a help
 * text first, then falls back on the summary, then on the general help.
 */
#include "typeset/texlog.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/files/paths.h"
#include "services/fonts/ttfont.h"
#include "services/i18n.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace qs {

namespace {

// The characters of a font named on its summary line, at most.
constexpr std::size_t kGlyphsListed = 20;
// The pages named on the line of overfull lines, at most.
constexpr std::size_t kOverfullPagesListed = 5;

// Points with one decimal: "58.2pt".
std::string pointsText(double pt)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fpt", pt);
    return buf;
}

// The first letter of the category decides how a match is counted and whether it is listed. An "S"
// after it limits the advice to the pattern's first match.
struct MessageRow {
    std::string category; // "I", "W", "E" or "WS"
    std::string advice;   // letters of responses
    inkstave::Regex pattern;
};

const std::map<char, std::string>& categories()
{
    static const std::map<char, std::string> m{{'I', "Info"}, {'W', "Warning"}, {'E', "Error"}};
    return m;
}

// The letters are those of the advice column in the message file. They are looked up with at(), so
// a letter used there without an entry here throws.
const std::map<char, std::string>& responses()
{
    static const std::map<char, std::string> m{
        {'R', "Rerun and see if that fixes it."},
        {'U', "Fix usfm"},
        {'P', "Fix piclist or relevant figure definition"},
        {'Q', "In the QR code's settings, try removing the vmax parameter,\n   or increase value of vmax until error "
              "goes away."},
        {'A', "Fix Adjlist"},
        {'S', "Fix stylesheet"},
        {'T', "Contact programming team (TeX)"},
        {'Y', "Contact programming team (application code)"},
        {'E', "Configuration environment (including quireset-mods.tex, file locations, etc)"},
    };
    return m;
}

// Tab-separated rows of a data file, comment and blank lines skipped.
std::vector<std::vector<std::string>> readRows(const std::string& name)
{
    // A missing file is reported on the error stream and gives no rows, so the callers go on with
    // an empty table.
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(pycodedir() / name);
    if (!in) {
        std::cerr << "Missing data file: " << (pycodedir() / name).string() << "\n";
        return rows;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a Windows line end, which would otherwise become
        // part of the last cell, here often a pattern.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::size_t pos = 0;
        // Empty cells are kept, as the callers check the number of cells: "a", two tabs and "b"
        // make three, and a line without a tab makes one.
        for (;;) {
            const auto tab = line.find('\t', pos);
            cells.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos)
                break;
            pos = tab + 1;
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

const std::vector<MessageRow>& messages()
{
    // Compiling the patterns is done once, on the first call. Rows without exactly three cells are
    // dropped, and "-" in the second means no advice.
    static const std::vector<MessageRow> rows = [] {
        std::vector<MessageRow> out;
        for (auto& r : readRows("texlog-messages.txt")) {
            if (r.size() != 3)
                continue;
            out.push_back({r[0], r[1] == "-" ? std::string() : r[1], inkstave::Regex(r[2])});
        }
        return out;
    }();
    return rows;
}

bool startsWith(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

} // namespace

// Joins runs of consecutive pages: 3, 4, 5, 8 gives "3-5, 8". The pages must come in ascending
// order without repeats, since a run goes on only while the next page is exactly one higher.
std::string shorten_ranges(const std::vector<int>& pages)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1)
            ++j;
        parts.push_back(j == i ? std::to_string(pages[i]) : std::to_string(pages[i]) + "-" + std::to_string(pages[j]));
        i = j + 1;
    }
    return inkstave::join(parts, ", ");
}

// The counts and the lines differ on purpose: a message that comes five times may count five and
// be listed once. The set of seen texts is shared by the patterns, the page layout findings and
// the font mappings, so the same text is not listed twice.
TexLogSummary summarizeTexLog(std::string_view log)
{
    TexLogSummary res;
    std::set<std::string> seen;
    for (const auto& row : messages()) {
        const char cat = row.category[0];
        // Numbers this pattern's matches, starting anew for each row.
        std::size_t k = 0;
        row.pattern.forEach(log, [&](const inkstave::Match& m) {
            const std::size_t index = k++;
            res.counts[std::string(1, cat)] += 1;
            // Other categories, "I" among them, go into the counts but give no line.
            if (cat != 'W' && cat != 'E')
                return true;
            std::string msg = categories().at(cat) + ": " + std::string(m.group());
            if (!seen.insert(msg).second)
                return true;
            res.lines.push_back(std::move(msg));
            // With category "WS", two matches with different text give two message lines, but the
            // advice follows the first alone. With plain "W" or "E" it follows every new message.
            if (index == 0 || row.category.size() == 1 || row.category.find('S') == std::string::npos) {
                int n = 1;
                for (char a : row.advice)
                    res.lines.push_back("  Try " + std::to_string(n++) + ". " + responses().at(a));
            }
            return true;
        });
    }
    static const inkstave::Regex underfill(R"(Underfill\[(A|B)\]: \[(\d+)\])");
    // The set puts the pages in order and drops repeats, as when both columns of a page are
    // underfilled, which is what shorten_ranges needs.
    std::set<int> pages;
    for (const auto& m : underfill.findAll(log)) {
        // A number too large for a page (a damaged log) is no page.
        int page = 0;
        const std::string_view digits = m.group(2);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), page).ec == std::errc())
            pages.insert(page);
    }
    if (!pages.empty()) {
        res.underfilled.assign(pages.begin(), pages.end());
        // All underfilled pages together count as one warning, unlike the overfull lines further
        // down, which count singly.
        res.counts["W"] += 1;
        res.lines.push_back(std::to_string(pages.size()) + " underfilled pages: " + shorten_ranges(res.underfilled));
    }
    // The macros' own findings about the page ("Page layout: ..."): a head
    // or foot line that a setting puts off the page or into the text.
    static const inkstave::Regex pageLayout(R"(^Page layout: [^\r\n]*)", inkstave::Regex::Multiline);
    // Repeats are counted here but listed once.
    for (const auto& m : pageLayout.findAll(log)) {
        res.counts["W"] += 1;
        std::string msg = "Warning: " + std::string(m.group());
        if (seen.insert(msg).second)
            res.lines.push_back(std::move(msg));
    }
    // A font mapping that XeTeX did not find: the font's text prints as it
    // stands (its digits Western). Once per mapping and font.
    static const inkstave::Regex mapping(R"(^Font mapping `([^'\n]*)' for font `([^'\n]*)' not)",
                                         inkstave::Regex::Multiline);
    for (const auto& m : mapping.findAll(log)) {
        std::string map(m.group(1));
        // Without the ending, a mapping named with and without ".tec" gives the same text and so
        // one message.
        if (inkstave::endsWith(map, ".tec"))
            map.resize(map.size() - 4);
        std::string msg = "Warning: the font mapping " + map + " of the font " + std::string(m.group(2)) +
                          " was not found: its text is printed unmapped";
        if (seen.insert(msg).second) {
            res.counts["W"] += 1;
            res.lines.push_back(std::move(msg));
            res.lines.push_back("  Try 1. Choose a mapping the font dialog offers, or put the mapping (.tec) in the "
                                "project's shared/fonts/mappings folder");
        }
    }
    // Characters the fonts lack: one line per font.
    const std::vector<MissingGlyph> glyphs = missingGlyphs(log);
    // Keeps the fonts in the order in which the log first complains of them.
    std::vector<std::string> fonts;
    for (const auto& g : glyphs)
        if (std::find(fonts.begin(), fonts.end(), g.font) == fonts.end())
            fonts.push_back(g.font);
    for (const auto& font : fonts) {
        std::vector<std::string> chars;
        for (const auto& g : glyphs)
            if (g.font == font)
                chars.push_back(g.code.empty() ? g.character : g.character + " " + g.code);
        // Counts different characters, not places: missingGlyphs has already merged the repeats,
        // so one character missing 300 times adds one.
        res.counts["W"] += static_cast<int>(chars.size());
        std::string list;
        for (std::size_t i = 0; i < chars.size() && i < kGlyphsListed; ++i)
            list += (i ? ", " : "") + chars[i];
        if (chars.size() > kGlyphsListed)
            list += ", ...";
        res.lines.push_back("Warning: " + std::to_string(chars.size()) +
                            (chars.size() == 1 ? " character" : " characters") + " missing from the font " + font +
                            " (" + missingGlyphShown(font) + "): " + list);
        res.lines.push_back("  Try 1. Use a font that has them, or a fallback font that does");
    }
    // Lines wider than their room: counted each, the worst pages named.
    const std::vector<OverfullLine> over = overfullLines(log);
    if (!over.empty()) {
        res.counts["W"] += static_cast<int>(over.size());
        // A page not yet in the map starts at 0, so the first overrun replaces it and later ones
        // do so if they are wider.
        std::map<int, double> worst; // page -> its widest overrun
        for (const auto& o : over)
            worst[o.page] = std::max(worst[o.page], o.points);
        std::vector<std::pair<int, double>> pages(worst.begin(), worst.end());
        // The map hands the pages over in ascending order, and the stable sort keeps that order
        // among equal overruns. With 12.3pt on page 4 and 58.2pt on page 9, page 9 is named first,
        // and the front entry also supplies the "up to 58.2pt".
        std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string where;
        if (pages.size() == 1)
            where = "on page " + std::to_string(pages.front().first);
        else {
            where = "worst on pages ";
            for (std::size_t i = 0; i < pages.size() && i < kOverfullPagesListed; ++i)
                where += (i ? ", " : "") + std::to_string(pages[i].first) + " (" + pointsText(pages[i].second) + ")";
            if (pages.size() > kOverfullPagesListed)
                where += ", ...";
        }
        res.lines.push_back("Warning: " + std::to_string(over.size()) +
                            (over.size() == 1 ? " overfull line" : " overfull lines") + ", up to " +
                            pointsText(pages.front().second) + " too wide, " + where);
        res.lines.push_back("  Try 1. Give the text break points (break marks, the script's syllable breaking or "
                            "line-breaking language), or turn hyphenation on");
    }
    return res;
}

namespace {

// The page being set at a place of the log: one after the last page the log
// shows shipped before it. XeTeX shows a shipped page as "[n" and "]" (with
// what it read meanwhile between) at the start of a line or after a blank
// or a file's ")": "(./book.usfm) [3] [4]". A box's contents shown under an
// overfull or underfull line ("[]\f@Font ..." or "\f@Font ...") and the
// macros' "Underfill[A]: [7]" are passed over. Places are asked for in
// order.
class PageAt {
public:
    // Keeps a view of the log, so the text must outlive the object.
    explicit PageAt(std::string_view log) : log_(log) {}
    // Reads just the stretch since the last call, so a whole log is gone through once however many
    // places are asked for. A place before the previous one would make the length wrap around.
    // Both callers pass starts of lines, so the cut splits no line.
    int operator()(std::size_t pos)
    {
        // The first alternative swallows whole lines of box contents, so brackets inside them
        // can't pass for pages. The second wants a line start, a blank or ")" before the bracket,
        // and its ": " test rejects "Underfill[A]: [7]". After "[3] [4]" the page being set is 5.
        static const inkstave::Regex shipped(R"((^(?:\[\]|\\)[^\n]*)|(?<![^\s)])(?<!: )\[(-?\d+)[^\]\n]*\])",
                                             inkstave::Regex::Multiline);
        for (const auto& s : shipped.findAll(log_.substr(from_, pos - from_))) {
            if (s.matched(1))
                continue;
            int n = 0;
            const std::string_view d = s.group(2);
            if (std::from_chars(d.data(), d.data() + d.size(), n).ec == std::errc())
                page_ = n + 1;
        }
        from_ = pos;
        return page_;
    }

private:
    std::string_view log_;
    std::size_t from_ = 0;
    // Before anything is shipped, the first page is being set.
    int page_ = 1;
};

} // namespace

// The answer is looked up once per font and kept for the life of the process. The font is opened
// while the lock is held, so a second thread asking for it waits for the result instead of opening
// it again.
std::string missingGlyphShown(const std::string& font)
{
    static std::mutex m;
    static std::map<std::string, std::optional<bool>> known;
    // Stays empty when the font can't be opened. That is remembered too, so the search for it
    // isn't repeated, and the wording then leaves both outcomes open.
    std::optional<bool> drawn;
    {
        std::lock_guard lk(m);
        if (auto it = known.find(font); it != known.end())
            drawn = it->second;
        else {
            if (const TTFont::Ptr f = TTFont::openByFullName(font))
                drawn = f->drawsNotdef();
            known[font] = drawn;
        }
    }
    if (!drawn)
        return "printed as nothing or as a box";
    return *drawn ? "printed as a box" : "printed as nothing";
}

// Gives one entry per character and font, in order of first appearance. Its page is that of the
// first place, while the list of pages gets one for every place, repeats included. Places inside a
// running head or foot also add the page that the macros named.
std::vector<MissingGlyph> missingGlyphs(std::string_view log)
{
    // The code in brackets is optional, and it stays empty where the log gives the character
    // alone.
    static const inkstave::Regex missing(
        R"(^Missing character: There is no (.+?)(?: \((U\+[0-9A-Fa-f]{4,6})\))? in font (.*?)!\s*$)",
        inkstave::Regex::Multiline);
    // The stretches where the macros set a page's running head and foot
    // line: (start, end, page).
    static const inkstave::Regex headStart(R"(^Running head and foot of page (\d+):)", inkstave::Regex::Multiline);
    static const inkstave::Regex headEnd(R"(^Running head and foot end\.)", inkstave::Regex::Multiline);
    struct Stretch {
        std::size_t from, to;
        int page;
    };
    std::vector<Stretch> heads;
    // A plain text search spares both patterns when the log has no such stretches.
    if (log.find("Running head and foot") != std::string_view::npos) {
        const auto ends = headEnd.findAll(log);
        std::size_t e = 0;
        for (const auto& m : headStart.findAll(log)) {
            // Starts and ends both come in log order, so the index moves forward without going
            // back. A start with no end after it, as in a log that breaks off, reaches to the end
            // of the log.
            while (e < ends.size() && ends[e].start() < m.start())
                ++e;
            int page = 0;
            const std::string_view d = m.group(1);
            std::from_chars(d.data(), d.data() + d.size(), page);
            heads.push_back({m.start(), e < ends.size() ? ends[e].start() : log.size(), page});
        }
    }
    // Needs the stretches sorted by start, which log order gives. With stretches 100 to 180 and
    // 500 to 560, place 150 finds the second as the first that starts later, steps back to the
    // first and lies inside it. Place 300 steps back likewise but is past 180, so it has no head
    // page.
    auto headAt = [&](std::size_t pos) -> std::optional<int> {
        auto it = std::upper_bound(heads.begin(), heads.end(), pos,
                                   [](std::size_t p, const Stretch& s) { return p < s.from; });
        if (it == heads.begin())
            return std::nullopt;
        --it;
        return pos < it->to ? std::optional<int>(it->page) : std::nullopt;
    };
    std::vector<MissingGlyph> out;
    PageAt pageAt(log);
    for (const auto& m : missing.findAll(log)) {
        // Asked for every match, also for a character already listed, to keep the page count
        // moving in log order.
        const int page = pageAt(m.start());
        const std::string ch(m.group(1)), code(m.group(2)), font(m.group(3));
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const MissingGlyph& g) { return g.character == ch && g.font == font; });
        if (it == out.end()) {
            out.push_back({ch, code, font, 1, page, {page}, {}});
            // Adding may move the vector's contents, so the iterator is taken afresh before it is
            // used below.
            it = out.end() - 1;
        } else {
            ++it->count;
            it->pages.push_back(page);
        }
        if (const auto head = headAt(m.start()))
            it->headPages.push_back(*head);
    }
    return out;
}

// A message with the same page, amount and contents counts once, so a line reported again on its
// page isn't doubled. Two lines that overrun by the same amount stay apart because their contents
// differ.
std::vector<OverfullLine> overfullLines(std::string_view log)
{
    // The message, then the line's contents as TeX shows them.
    static const inkstave::Regex overfull(R"(^Overfull \\hbox \(([0-9.]+)pt too wide\)[^\n]*\n([^\n]*))",
                                          inkstave::Regex::Multiline);
    std::vector<OverfullLine> out;
    std::set<std::tuple<int, std::string, std::string>> seen;
    PageAt pageAt(log);
    for (const auto& m : overfull.findAll(log)) {
        const int page = pageAt(m.start());
        const std::string amount(m.group(1)), contents(m.group(2));
        if (!seen.emplace(page, amount, contents).second)
            continue;
        double points = 0;
        std::from_chars(amount.data(), amount.data() + amount.size(), points);
        out.push_back({points, page});
    }
    return out;
}

const std::vector<std::pair<std::string, std::string>>& errorHelp()
{
    // The longest keys come first because parseLogLines takes the first that fits, and a specific
    // message must beat a shorter one contained in it. A written "\n" in the file becomes a real
    // line break.
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& r : readRows("texlog-help.txt"))
            if (r.size() == 2)
                out.emplace_back(r[0], inkstave::replaceAll(r[1], "\\n", "\n"));
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return out;
    }();
    return table;
}

// Gives the text of the "Unknown" row, or an empty string when the help file has none or is
// absent. The reference stays valid because it points into static data.
const std::string& unknownErrorHelp()
{
    static const std::string none;
    for (const auto& [k, h] : errorHelp())
        if (k == "Unknown")
            return h;
    return none;
}

std::vector<std::string> parseLogLines(const std::vector<std::string>& loglines, const std::string& prjid)
{
    const std::size_t n = loglines.size();
    // Both are distances from the end of the log: s is where the excerpt begins, e where it stops.
    // The defaults take up to the last 40 lines without the very last.
    std::size_t s = n <= 40 ? n : 40, e = 1;
    const std::size_t bound = s;
    // Goes backwards, so the earliest "!" line in the window wins, being the first error and not
    // one that followed from it. The bound is a copy because s changes on the way.
    for (std::size_t i = 1; i < bound; ++i) {
        const std::string& l = loglines[n - i];
        if (startsWith(l, "Here is how much of TeX's memory you used:"))
            e = i;
        if (startsWith(l, "!"))
            s = i;
    }
    std::vector<std::string> out;
    // For 100 lines with "!" at index 80 and the memory line at 95, s is 20 and e is 5, so indexes
    // 80 to 94 are taken. An empty log gives no pass.
    for (std::size_t i = n - s; i + e < n; ++i) {
        if (inkstave::trim(loglines[i]).empty())
            continue;
        out.push_back(inkstave::replaceAll(loglines[i], "   ", " "));
    }
    out.push_back(std::string(90, '-'));

    bool found = false;
    // Searches from the last line upwards and stops at the first line that holds a key, so help
    // for the latest message wins. Adding to the list inside the loop does no harm, as both loops
    // end right after it.
    for (std::size_t i = out.size(); i-- > 0 && !found;) {
        for (const auto& [key, help] : errorHelp()) {
            if (out[i].find(key) != std::string::npos) {
                out.push_back(_(help) + "\n");
                found = true;
                break;
            }
        }
    }
    // Joined without separators, since TeX breaks long log lines at a fixed width: a file name or
    // reference split over two lines becomes whole again. The matches below point into this
    // string, so it has to live on.
    const std::string joined = inkstave::join(out, "");
    if (!found) {
        // Joined with line breaks this time, because several of the summary's patterns are tied to
        // the start of a line. The summary is shown when it holds an error; with mere warnings the
        // general help takes its place.
        const TexLogSummary sum = summarizeTexLog(inkstave::join(out, "\n"));
        if (sum.errors() > 0)
            out.push_back(inkstave::join(sum.lines, "\n"));
        else
            out.push_back(_(unknownErrorHelp()));
    }

    std::string book;
    if (!prjid.empty()) {
        // Takes the three characters between two digits and the project id. With the id "ABC",
        // "41MATABC-draft.pdf" gives " in MAT". The id is escaped so that its characters are
        // matched literally, and the last file named in the excerpt decides.
        const inkstave::Regex bookre(R"(\d\d(...))" + inkstave::Regex::escape(prjid) + R"(.+?\....)");
        const auto ms = bookre.findAll(joined);
        if (!ms.empty())
            book = " in " + std::string(ms.back().group(1));
    }
    // The closing non-digit makes the whole verse number match and stays in the listed text:
    // "12:5," is shown with its comma.
    static const inkstave::Regex refre(R"([1-9]\d{0,2}[.:][1-9]\d{0,2}\D)");
    std::vector<std::string> refs;
    for (const auto& m : refre.findAll(joined))
        refs.emplace_back(m.group());
    if (!refs.empty())
        out.push_back("References to check" + book + ": " + inkstave::join(refs, " "));

    static const inkstave::Regex markre(R"(\\[a-z0-9]{0,5}[ *\r\n.])");
    static const std::set<std::string> ignored{"\\fi",   "\\if",  "\\ifx",  "\\box",  "\\hbox",  "\\vbox",  "\\else",
                                               "\\book", "\\par", "\\edef", "\\gdef", "\\dimen", "\\hsize", "\\relax"};
    // The size is tested first because end() - 8 would lie before the beginning of a shorter list.
    std::vector<std::string> last8(out.size() > 8 ? out.end() - 8 : out.begin(), out.end());
    std::vector<std::string> markers;
    // (The text outlives the loop: the matches point into it.)
    const std::string tail = inkstave::join(last8, "");
    for (const auto& m : markre.findAll(tail)) {
        std::string mk(m.group());
        // Removes the character that ended the marker, so that "\ef " can be compared as "\ef".
        mk.pop_back();
        if (!ignored.count(mk))
            markers.push_back(mk);
    }
    // The hint needs one of the four study note markers and no more than six in all; a tail full
    // of commands says little about any one of them.
    if (!markers.empty() && markers.size() <= 6 &&
        std::any_of(markers.begin(), markers.end(),
                    [](const std::string& m) { return m == "\\ef" || m == "\\ex" || m == "\\cat" || m == "\\esb"; }))
        out.push_back(_("There might be a marker issue in the Extended Study Notes"));

    // Slashes, blanks, quotes and "=" can't be part of a match, so a path is cut down to its file
    // name: "figs/map.jpg" gives "map.jpg". Upper-case endings match too, and a file named twice
    // is listed twice.
    static const inkstave::Regex filere(R"((?i)[^\\/\n."= ]+\.(?:jpe?g|tiff?|bmp|png|pdf))");
    std::vector<std::string> files;
    for (const auto& m : filere.findAll(joined))
        files.emplace_back(m.group());
    if (!files.empty())
        out.push_back("File(s) to check: " + inkstave::join(files, ", "));
    return out;
}

} // namespace qs
