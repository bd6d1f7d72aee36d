// What the PDF preview computes without a display: zoom steps, paging and
// its mirroring for right-to-left books, spreads, the printed page numbers
// (folios) of the layout data against page indexes, the page-count label,
// the files of the tabs, and the issue pages with their buttons' tooltips.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qs {

class IniFile;
class Paragraphs;

namespace preview {

inline constexpr double kMinZoom = 0.3, kMaxZoom = 8.0;

// The zoom buttons' and keys' steps.
double zoomIn(double z);
double zoomOut(double z);
// Control with the wheel: 10 % a step, within 0.3 to 8.
double wheelZoom(double z, bool in);
// The zoom field's text as a whole percentage within 30 to 800 (100 when it
// holds no number).
int zoomFieldPercent(const std::string& text);

// Right-to-left books mirror the navigation unless the interface itself is
// Arabic (its widgets are mirrored already).
bool mirrored(bool rtl, const std::string& lang);
// The mirrored action ("first" <-> "last", "next" <-> "previous") when
// mirrored, else the action.
std::string swap4rtl(const std::string& action, bool rtl, const std::string& lang);
// The page indexes of the spread that holds page (1 alone, then 2-3, 4-5 ...;
// a last even page alone); right to left the higher index first.
std::vector<int> spreadOf(int page, int numpages, bool rtl);
// The page index a paging action leads to; nothing for an unknown action.
std::optional<int> pageFor(const std::string& action, int currentIndex, int currentPage, int numpages, bool spread,
                           bool rtl, const std::string& lang);
struct PageButtons {
    bool first = false, previous = false, next = false, last = false;
};
PageButtons pageButtons(int current, int numpages, bool mirror);

// ---- Folios ------------------------------------------------------------------
// The layout data may be null or empty: folios are then the page indexes.
// (lowest folio, last folio, number of folios); (0, numpages, numpages)
// without folios.
std::tuple<int, int, int> minmaxnumpages(const Paragraphs* p, int numpages);
// The page index of a folio, else dflt; without layout data the folio.
int getpnum(const Paragraphs* p, int folio, int dflt);
// The folio itself when the layout data has it, else the nearest one.
int closestpnum(const Paragraphs* p, int n);
// The folio of a page index (the index when the layout data has none).
int folioOf(const Paragraphs* p, int index);
// The page-count label: npages when fewer than the count, "(4)+120" when
// the lowest folio is below 1, else the last folio; empty for none.
std::string pageCountLabel(std::optional<int> npages, const std::tuple<int, int, int>& minmax);
// The number the page entry asks for: digits only, else 1.
int pageEntryNumber(const std::string& text);

// ---- Files -------------------------------------------------------------------
// The path with a suffix put before its extension ("_cover", "_diff").
std::filesystem::path sibling(const std::filesystem::path& pdf, const std::string& suffix);
// A cover or difference PDF's main PDF (nothing for any other name).
std::optional<std::filesystem::path> mainPdfOf(const std::filesystem::path& pdf);
// The preview dialog's title after a load.
std::string previewTitle(const std::string& version, const std::optional<std::filesystem::path>& pdf);

// ---- Issue pages ---------------------------------------------------------------
struct IssueKinds {
    bool analysis = false, unbalanced = false, collisions = false, whitespace = false, rivers = false;
};
struct IssueLists {
    std::vector<int> underfilled, spaces, collisions, rivers;
};
// The issue pages the kinds ask for, sorted, without repeats.
std::vector<int> allIssuePages(const IssueKinds& kinds, const IssueLists& lists);
struct IssueButtons {
    bool previous = false, next = false;
    std::string previousTip, nextTip; // Pango markup
};
// The two issue buttons for the folio f in view. tr translates a text.
IssueButtons issueButtons(const std::vector<int>& all, const IssueLists& lists, int f, int pagecount, bool mirror,
                          const std::string& lang, const std::function<std::string(const std::string&)>& tr);
// The position in all of the issue page a jump leads to, else nothing.
std::optional<std::size_t> seekIssue(const std::vector<int>& all, int folio, const std::string& direction);

// Where a reference manual (such as "OrnamentsCatalogue.pdf") is found: in
// the folder PDFassets/reference of the data folder, else of the build's
// generated data (a build tree). found is none when neither has it;
// fallback is the last place looked at (for the warning).
struct ManualLookup {
    std::optional<std::filesystem::path> found;
    std::filesystem::path fallback;
};
ManualLookup findManual(const std::filesystem::path& dataDir, const std::filesystem::path& generatedDir,
                        const std::string& name);

// The printer's settings kept in the section "printer" of the per-user
// configuration, whose option names are read in any letter case: names with
// capitals (the printer's own options, "cups-PageSize") are listed in the
// option "quireset-names", so that they are handed back as the printer
// names them.
void keepPrinterOption(IniFile& cfg, const std::string& name, const std::string& value);
std::vector<std::pair<std::string, std::string>> keptPrinterOptions(const IniFile& cfg);

} // namespace preview

} // namespace qs
