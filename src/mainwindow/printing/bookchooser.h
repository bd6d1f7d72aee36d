// The book chooser's rules without a display: the slot ranges of its range
// buttons, whether a range button turns its books on or off, the style
// class and style sheet of the book buttons, where each button goes, and
// the book list made of the chosen books.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs::window {

// A range of slots of the book table, the end excluded.
struct SlotRange {
    int from = 0, to = 0;
};
// The range of a range button: "all", "OT", "NT", "DC" or "xtra".
SlotRange chooserRange(const std::string& which);
// Whether pressing a range button turns its books on: fewer of the range's
// books are chosen than the project has (booksPresent: one "0" or "1" per
// slot).
bool rangeTurnsOn(const std::string& booksPresent, const std::set<std::string>& chosen, SlotRange r);
// The codes of a range's slots.
std::vector<std::string> rangeCodes(SlotRange r);
// "category-" + the book's category (lower case, "_" as "-") + "-button".
std::string bookButtonClass(const std::string& code);
// The style sheet of the book buttons, one rule set per category.
std::string bookButtonCss();
// Column and row of the i-th button: columns of 13 from top to bottom.
std::pair<int, int> chooserCell(int i);
// The chosen codes in the book table's order (unknown codes last), joined
// by single spaces.
std::string chosenBookList(std::vector<std::string> codes);

} // namespace qs::window
