// The layout report: what a print run and its configuration say about the
// typeset result (layout measures, fonts and markers, writing system,
// features in use, book parse problems, bad spaces, line collisions,
// whitespace rivers, the TeX log's findings and the messages logged while
// the report lives), gathered into numbered sections of entries with a
// severity and written as an XHTML page with a coloured summary bar.
//
// Entries are "html" (a fragment the program made; every user text inside
// it is escaped where it is made), "text" (plain, escaped on writing) or
// "pretext" (preformatted, escaped). An html fragment that is not
// well-formed is written as plain text, so the page is always well-formed.
//
// Files: report.cpp (entries, handler, the page), reportchecks.cpp (the
// configuration's checks), reportlayout.cpp (the oddities of the typeset
// lines), reportlog.cpp (the log analysis), spreadpreview.cpp (the drawn
// page spread).
#pragma once

#include "layout/parlocs.h"
#include "typeset/texlog.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class ViewModel;

struct ReportEntry {
    std::string msg;
    int severity = 10; // a logging level
    int order = 0;     // larger first
    std::string txttype = "html";
};

class ReportLoggingHandler;

// Per severity div 10: the label and the colour of the summary blocks.
const std::string& reportLabel(int severity);
const std::string& reportColour(int severity);
// NOTSET, DEBUG, INFO, WARNING, ERROR, CRITICAL, else "Level n".
std::string reportLevelName(int severity);

// Text escaped for XHTML content and attribute values; invalid UTF-8 bytes
// become U+FFFD and characters XML forbids are dropped.
std::string reportEscape(std::string_view text);
// Whether a fragment is well-formed XML content (inside one element).
bool wellFormedFragment(std::string_view fragment);

// What the log analysis found.
struct LogAnalysis {
    std::vector<std::string> errors, warnings, missingImages, overfull, underfilled, programMessages, info;
    std::vector<std::string> missingChars;               // characters a font has no glyph for, each once per font
    std::vector<std::string> shortPages;                 // "Page N: ... short ...: reason", as the macros said
    std::vector<std::string> shortPageNumbers;           // their pages
    std::optional<std::string> xetexVersion, totalPages; // the engine line, escaped
    std::optional<std::array<int, 3>> jobCounts;         // the job's own summary line: info, warnings, errors
};
// Reads a log text line by line (all taken texts escaped).
LogAnalysis analyzeLogContent(std::string_view text);

// The places of characters in a book's text as TeX read it (USFM): each
// place's verse and how far into the verse's printed text it stands, from 0
// to 1, counting the verse number, the letters and marks set (not blanks,
// nor the characters looked for, which print as nothing, unless `printed`
// names them) and a note's
// caller; a character in a note stands at its caller, as the note is set
// on its caller's page. In a diglot's book (its texts by turns, each turn
// after a "\\polyglotcolumn" line naming the text) each text goes on in its
// own verse and its places name it. The first `keep` places of each
// character are kept, all are counted.
struct TextPlace {
    std::string book, chapter, verse;
    double share = 0;
    bool note = false;
    std::string side; // the diglot's text ("L", "R" ...); empty outside one
};
struct CharPlaces {
    std::vector<TextPlace> first;
    std::size_t total = 0;
};
// The characters of `printed` are looked for but count as set: a font
// lacked them in only some of their places (letters an italic face lacks).
std::map<std::string, CharPlaces> findInUsfm(std::string_view usfm, const std::vector<std::string>& chars,
                                             std::size_t keep = 5, const std::vector<std::string>& printed = {});

// The report's line for a character a font lacks ("Missing Character:
// U+A66E ... in font ..."): at its places in the books with the page each
// was printed on (from the job's layout analysis, through the verse's
// destination, in a diglot that of the place's text), or, with no place found, near the page the log was at.
// When the books hold the character more often than the log lacked it (the
// font set only some of them), the places are those printed on the page
// the log was at or the two after it (a paragraph is read before its lines
// reach the page), named as candidates.
std::string missingCharLine(const MissingGlyph& g, const CharPlaces& places, const Paragraphs* parlocs);

class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void clear();
    void add(const std::string& section, std::string msg, int severity = 10, int order = 0,
             std::string txttype = "html");
    // A copy of the sections (the handler may add from any thread).
    std::map<std::string, std::vector<ReportEntry>> snapshot() const;

    // Rebuilds every section but "1. Runtime" from the view. parlocs: the
    // paragraph locations with the lines of an XDV analysis (the preview's,
    // or those of the job just run); null for none.
    void run_view(ViewModel& view, Paragraphs* parlocs = nullptr);
    // Writes the page (atomically); texmodel has "project/id" and
    // "config/name".
    void generate_html(const std::filesystem::path& fname, const std::map<std::string, std::string>& texmodel) const;
    // The page's text.
    std::string html(const std::map<std::string, std::string>& texmodel) const;

    // The checks.
    void get_styles(ViewModel& view);
    void get_writingSystems(ViewModel& view);
    void get_layout(ViewModel& view);
    void get_layout_preview(ViewModel& view);
    void get_usfms(ViewModel& view);
    void get_files(ViewModel& view);
    void get_general_info(ViewModel& view);
    void get_layoutinfo(ViewModel& view, Paragraphs* parlocs);
    std::optional<std::string> get_log_file_content(ViewModel& view);
    // parlocs: as for run_view; it places the characters the fonts lack
    // on their pages.
    void get_log_analysis(ViewModel& view, const std::string& log, const Paragraphs* parlocs = nullptr);
    static std::pair<double, double> getSizeSpacing(ViewModel& view);

    // The page-spread drawing (spreadpreview.cpp); lengths in mm.
    struct PageValues {
        std::optional<double> width, height;
    };
    struct MarginValues {
        std::optional<double> top, bottom, side, gutter;
    };
    struct LayoutOptions {
        int columns = 1;
        std::string binding = "LTR";
        bool outerGutter = false;
        double fontsize = 11, linespacing = 14;
    };
    static std::string generatePageSpreadVisualization(const std::optional<PageValues>& page,
                                                       const std::optional<MarginValues>& margins,
                                                       const std::optional<LayoutOptions>& layout,
                                                       double maxHeightPx = 150);
    static std::string renderSinglePage(const std::string& side, double widthPx, double heightPx, double topPx,
                                        double bottomPx, double leftPx, double rightPx,
                                        const std::array<double, 4>& labelsMm, const std::string& pagenum, int columns,
                                        double labelSize, double fontsize, double linespacing);

    std::shared_ptr<ReportLoggingHandler> reporthandler;
    // The job's files (print folder / the job's name without extension)
    // when the report is a job's; else the view's names are used.
    std::optional<std::filesystem::path> jobBase;

private:
    std::filesystem::path jobFile(ViewModel& view, const std::string& ext) const;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<ReportEntry>> sections_;
};

// The paragraph locations of a job's print folder with the lines of its XDV
// analysed (collision padding and font size from the view); null when the
// job left no ".parlocs" or ".xdv". A damaged XDV keeps the lines read.
std::unique_ptr<Paragraphs> analyseJobLayout(ViewModel& view, const std::filesystem::path& parlocs,
                                             const std::filesystem::path& xdv);
// The same with the padding and font size given: it reads no setting, so it
// may run on a thread of its own.
std::unique_ptr<Paragraphs> analyseJobLayout(const std::filesystem::path& parlocs, const std::filesystem::path& xdv,
                                             double padding, double fontsize);

// Writes the report of a finished job to html (in the print folder): the
// report made when the job started (its runtime section holds what was
// logged during the job) gathers from the view and the job's files. The
// layout analysis is taken from `analysed` when given (made while
// xdvipdfmx ran), else made here. notes: the job's findings (section,
// text), listed as warnings.
void writeJobReport(Report& r, ViewModel& view, const std::filesystem::path& html,
                    const std::filesystem::path& printdir, const std::string& job,
                    const std::map<std::string, std::string>& texmodel,
                    std::optional<std::unique_ptr<Paragraphs>> analysed = std::nullopt,
                    const std::vector<std::pair<std::string, std::string>>& notes = {});

// The view's report: gathered and written to the view's report path.
std::optional<std::filesystem::path> runViewReport(ViewModel& view);

} // namespace qs
