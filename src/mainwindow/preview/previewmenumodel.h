// The right-click menus of the content preview as data: the items of the
// menu of a paragraph (line and text adjustments, resets, slice, style) and
// of a picture (anchor, frame, positions, mirroring, scale), the amounts the
// edits apply and the picture position codes they write. Computed without a
// display; previewmenu.cpp turns them into widgets and runs the actions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qs::preview {

using Translate = std::function<std::string(const std::string&)>;

struct MenuEntry {
    std::string label;
    bool sensitive = true;
    bool separator = false;
    std::string action; // "" for a header or a submenu
    std::vector<MenuEntry> sub;
};

struct ParaMenuInput {
    std::string ref, mrk;
    int lines = 0;
    std::optional<int> parnum;
    std::string stretch = "0";
    int expansion = 100;
    int shrinkStep = 2, shrinkLimit = 92, expandStep = 3, expandLimit = 106;
    bool spreadOfTwo = false; // spread mode and the clicked page's spread has two pages
    bool doublecolumn = true, diglot = false, updatePDF = true;
};

// The expansion change of "Shrink -1 line and Text".
int shrinkBothAmount(int expansion, int limit, int step);
// The shrink floor: the larger of the limit and the expansion less the step.
int shrinkFloor(int expansion, int limit, int step);
// The paragraph's book part and column letter ("L" when none; a side letter is
// R, A to G or S to Z, as the macros name sides).
std::pair<std::string, std::string> bookAndColumn(const std::string& ref);
std::vector<MenuEntry> paraMenu(const ParaMenuInput& in, const Translate& tr);

// The picture's anchor from its hit-test reference ("GEN1.1-preverse" ->
// "GEN 1.1").
std::string figAnchor(const std::string& ref);
struct FigPos {
    std::string v, h;
};
// The current vertical and horizontal codes of a frame and position code.
FigPos figCurrentPos(const std::string& frame, const std::string& pgpos);
std::string figVpos(const std::string& code, const std::string& chosen, const FigPos& cur);
std::string figHpos(const std::string& code, const std::string& chosen, const FigPos& cur);
// The position code a frame size starts with.
std::string frameStartPos(const std::string& frame);
struct PicMenuInput {
    std::string anchor;
    bool haveList = true, found = true;
    std::string frame = "col", mirror, pgpos = "tl";
    bool updatePDF = true;
};
std::vector<MenuEntry> picMenu(const PicMenuInput& in, const Translate& tr);

// A reference in the editing application's form ("MRKL12.14" -> "MRK 12:14").
std::string cleanRef(const std::string& ref);
// The slice reference of a paragraph ("GEN1.1" -> "GEN 1:1").
std::string sliceRef(const std::string& ref);

// A picture anchor as typed into the new-anchor dialog: every ":" becomes
// "."; valid is a book code (three of the digits 1 to 3 and the capitals),
// optional column letters (L, R, A to G), white space and then a chapter,
// "." and a verse (with optional "-" parts) or "k." and a keyword.
struct AnchorCheck {
    std::string text;
    bool valid = false;
};
AnchorCheck checkAnchor(const std::string& typed);
// The picture's hit-test reference for a new anchor, in the form of its
// reference before ("GEN 1.5" -> "GEN1.5-preverse", or "GEN1.5" when the
// one before had no "-preverse").
std::string figRef(const std::string& anchor, const std::string& before = "-preverse");

} // namespace qs::preview
