// The summary of a XeTeX log: known messages of the macro layer counted by
// category (info, warning, error) with advice on what to fix, and the pages
// the macros reported as underfilled; the excerpt and help shown under a
// failed run.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct TexLogSummary {
    std::map<std::string, int> counts{{"I", 0}, {"W", 0}, {"E", 0}};
    std::vector<std::string> lines;
    std::vector<int> underfilled; // sorted, distinct page numbers
    int warnings() const { return counts.at("W"); }
    int errors() const { return counts.at("E"); }
};

// Summarises a whole log text. Characters the fonts lack count as one
// warning each (per font), listed on one line per font; lines too wide for
// the text as one warning each, listed on one line with their worst pages.
TexLogSummary summarizeTexLog(std::string_view log);

// A character that XeTeX found no glyph for ("Missing character: There is
// no ... in font ...!"): printed as the font's missing-glyph sign. Each
// character of a font once, in the order first met; page is the page being
// set then (one after the last page the log shows shipped).
struct MissingGlyph {
    std::string character, code, font; // code: "U+230A", or "" when the log gives none
    int count = 0;
    int page = 1;
    std::vector<int> pages; // the page of each time, as page
    // The times it stood in a running head or foot line: the page (counted
    // from 1 in the file) of each, from the macros' "Running head and foot
    // of page N:" lines.
    std::vector<int> headPages;
};
std::vector<MissingGlyph> missingGlyphs(std::string_view log);

// How a character the font lacks shows on the page: "printed as nothing"
// (the font's missing-glyph sign is empty), "printed as a box", or "printed
// as nothing or as a box" for a font the program cannot read. font: the
// name the log gives ("Liberation Serif Italic").
std::string missingGlyphShown(const std::string& font);

// A line wider than its room ("Overfull \hbox (12.3pt too wide)"): by how
// many points, and the page being set when XeTeX met it. A line reported
// twice on one page (measured for the page, then set) counts once.
struct OverfullLine {
    double points = 0;
    int page = 1;
};
std::vector<OverfullLine> overfullLines(std::string_view log);

// Ascending page numbers as runs: 4, 6, 7, 8, 10 gives "4, 6-8, 10".
std::string shorten_ranges(const std::vector<int>& pages);

// The help texts for failed runs: (text found in a log line, help), longest
// key first, keys of equal length in table order. The last resort is the
// help of "Unknown".
const std::vector<std::pair<std::string, std::string>>& errorHelp();
const std::string& unknownErrorHelp();

// The excerpt and advice for a failed run from the last lines of its log
// (oldest first); prjid finds the book in the file names the log shows.
std::vector<std::string> parseLogLines(const std::vector<std::string>& loglines, const std::string& prjid);

} // namespace qs
