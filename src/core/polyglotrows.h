// The rows of the polyglot table without a display: one row per text of a
// diglot or polyglot (code, page, project, configuration, captions, font
// size, spacing, width share, merge weight, background colour), the checks
// of the table (page widths, layout string) and its actions (distributing
// widths, moving rows, colours). The desktop table draws these rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
struct DiglotText;
}

namespace qs::polyglot {

// The codes in order; a table holds at most one row per code.
const std::vector<std::string>& codes();
constexpr std::size_t kMaxRows = 9;
// The colour that means "no background".
inline constexpr const char* kNoColour = "#FFFFFF";

struct Row {
    std::string code;
    std::string pg = "1"; // "1" left page, "2" right page
    std::string prj = "(Select)";
    std::string cfg;
    bool captions = false;
    double fontsize = 11.0;
    double baseline = 14.0;
    double fraction = 50.0; // percent of the page width
    double weight = 50.0;
    std::string color = kNoColour;
    std::string prjguid;
    std::vector<std::string> configs; // the configuration choices of the row's project
    bool widthWrong = false;          // the page's widths do not add up to 100
};

// A new row for a code: page "1" for L and R, "2" otherwise.
Row newRow(const std::string& code);

// Whether a colour means no background: empty, "#FFFFFF" or the older
// "#FFFFFE" (any case).
bool isNoColour(std::string_view colour);
// A colour as "#" and six upper-case hexadecimal digits, kept exactly:
// from "#RRGGBB" (any case), "rgb(r,g,b)" or "rgba(r,g,b,a)" (components
// 0-255); none for anything else.
std::optional<std::string> normaliseColour(std::string_view colour);

// The codes that no row uses, in order; with `except`,
// that row's own code counts as free.
std::vector<std::string> freeCodes(const std::vector<Row>& rows, int except = -1);

// Marks the rows of each page whose widths do not add up to 100 (within
// 0.02). Rows without a page keep their marks.
void checkWidths(std::vector<Row>& rows);
// Gives the rows of a page equal widths in hundredths; the last row of the
// page takes the remainder, so that the page adds up to exactly 100. Gives
// the indexes of the rows changed.
std::vector<std::size_t> distributeWidths(std::vector<Row>& rows, const std::string& page);

// The layout string of the rows: the codes of page "1" in row order, ","
// and those of page "2" (no comma when one page is empty).
std::string layoutOf(const std::vector<Row>& rows);
// Checks a layout string against the rows: empty when valid, else the
// message (untranslated).
std::string checkLayout(std::string_view layout, const std::vector<Row>& rows);

// Moves row i by `by` places when the new place is inside the table and
// neither place is one of the first two rows; gives the new index or none.
std::optional<std::size_t> moveRow(std::vector<Row>& rows, std::size_t i, int by);

// A row from a text's stored record, and the record from a row (the
// record's other options are kept).
Row rowFromRecord(const DiglotText& d);
void rowToRecord(const Row& r, DiglotText& d);

// The merge types offered (code, label) for a number of texts: "doc" and
// "simple" only for two texts.
std::vector<std::pair<std::string, std::string>> mergeTypes(std::size_t ntexts);

} // namespace qs::polyglot
