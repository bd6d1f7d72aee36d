// The picture-list editor's rows and form, without a display: one row per
// picture record (sixteen columns), the selected rows the form edits, the
// position code split into the form's size, vertical, horizontal and lines
// fields and composed back, the location-preview key, the anchor tidying,
// and the copy of the rows back into the records when the list is saved.
// picedit.cpp puts these rows into the window's tree view and form.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {
class Piclist;
class Picture;
} // namespace qs

namespace qs::window {

// The columns of a row, in the order of the tree view's store.
enum PicCol {
    pcAnchor,
    pcCaption,
    pcSrc,
    pcSize,
    pcScale,
    pcPgpos,
    pcRef,
    pcAlt,
    pcCopy,
    pcMirror,
    pcCaptionR,
    pcDisabled,
    pcClearDest,
    pcKey,
    pcMedia,
    pcXetex,
    pcCount
};
extern const std::array<const char*, pcCount> picColumnNames;
// The column of a name, or -1.
int picColumn(const std::string& name);

// Every column as text: truth values "true"/"false", the scale a percentage.
using PicRow = std::array<std::string, pcCount>;

// A row from a record; mediaDefault: the series' default letters, for a
// record without media; mediaLimit: the letters the series permits.
PicRow picRowFrom(const Picture& pic, const std::string& mediaDefault = "paw", const std::string& mediaLimit = "paw");
// Copies a row into its record: the scale as a fraction, a set clear mark
// removes "destfile", every other column under its own name.
void picRowInto(const PicRow& row, Picture& pic);

// The form's view of a position code.
struct PicPosForm {
    std::string size;  // col, span, page, full
    std::string vert;  // t, b, B, h, p, c; or Pt, Pc, Pb ... for page sizes
    std::string horiz; // l, c, r, i, o, "-", or empty
    double lines = 0;
};
// rowSize: the row's size column (a span shows no horizontal letter).
PicPosForm readPgpos(const std::string& code, const std::string& rowSize = "");
std::string composePgpos(const std::string& vert, const std::string& horiz, double lines);
// The key of the location preview for a number of columns, a frame size and
// a position code ("2-col-tl", "1-b", "page" ...).
std::string getLocnKey(int cols, const std::string& size, const std::string& pgpos);
// The cell (column, row) of a location key in the 8 by 4 sheet of location
// previews; a key the sheet lacks gives the fallback cell (7, 3).
std::pair<int, int> locPreviewCell(const std::string& key);

// A choice of the position choosers: its name and code.
struct PosChoice {
    std::string name, code;
};
// The vertical choices for a size ("Pt", "Pc" ... for page sizes, with
// "Pf" too when fill is asked for) and the one chosen by default.
std::vector<PosChoice> pgPosChoices(const std::string& size, bool fill);
int defaultPgPosChoice(const std::string& size);
// The horizontal choices: Center only for page sizes or before the verse
// and after the paragraph; "-" last.
std::vector<PosChoice> horizChoices(const std::string& size, const std::string& vert);
// The code the position dialog shows: vertical, horizontal, the number
// when it applies (lines: 0 or the number; a page size turned round to
// size, horizontal, vertical: "Pt" and "l" give "Plt").
std::string dialogPosCode(const std::string& vert, const std::string& horiz, double lines);
// A stored position read for the dialog: the size letter (P, F or empty),
// the vertical letter, the horizontal letter and the number. Nothing when
// the code does not read ("Plt" reads as P, t, l).
struct DialogPos {
    std::string sizeLetter, vert, horiz;
    double lines = 0;
};
std::optional<DialogPos> parseDialogPos(const std::string& code);

// The credit overlay settings of a picture: position letters, rotation and
// box style ("tr,90,box"); an empty text reads as "bl,0,None".
struct CreditBox {
    std::string vpos, hpos, rotation, style;
};
std::optional<CreditBox> parseCreditBox(const std::string& text);
// Rotation "0" when none is chosen.
std::string composeCreditBox(const CreditBox& box);

// The anchor as typed, tidied: book code in capitals, "3:16" as "3.16", no
// blanks after the book, inline markers removed ("jhn 3:16" -> "JHN 3.16").
std::string normaliseAnchor(const std::string& text);
// Whether a file name carries an illustration series code followed by five
// digits (its credit is then the series' own).
bool hasSeriesCredit(const std::string& src);

// The rows and the selection of the editor.
class PicRows {
public:
    // Fills the rows from the list in reference order; a non-empty books
    // list keeps only the records anchored in those books.
    using MediaFn = std::function<std::pair<std::string, std::string>(const std::string& src)>;
    void load(const Piclist* list, const std::vector<std::string>& bks = {}, const MediaFn& media = {});
    void clear();
    const std::vector<PicRow>& rows() const { return rows_; }
    // Row filter (the picture-check filter): hidden rows are neither loaded,
    // found nor written back.
    std::function<bool(const PicRow&)> visible;

    // Moves the selection. A selection that leaves a row without an anchor
    // is refused: the previous selection stays (the caller puts the tree
    // view's selection back) and false is returned.
    bool select(const std::vector<int>& rows);
    const std::vector<int>& selected() const { return selected_; }
    // The form's fields that apply only while one row is selected.
    static bool singleRowField(int col);
    // Sets a column in every selected row (a single-row field only with one
    // row selected); gives the rows changed. A new file name or a new size
    // marks the row for a new converted copy; the mirror "None" is empty.
    std::vector<int> edit(int col, const std::string& value);
    // Sets columns of one row.
    void setRow(int row, int col, const std::string& value) { rows_.at(row)[col] = value; }

    int find(const std::string& anchor) const;
    // A new row for a new empty record of the list (key "row" and a
    // counter) or for a given record; selected.
    int add(Piclist& list, const PicRow& values);
    // Removes the selected rows and their records; selects the row now at
    // the first removed position. Gives that position or -1.
    int removeSelected(Piclist& list);
    // Copies the visible rows into their records.
    void writeBack(Piclist& list) const;

private:
    bool shown(const PicRow& r) const { return !visible || visible(r); }
    std::vector<PicRow> rows_;
    std::vector<int> selected_;
};

} // namespace qs::window
