// The program's book tables: the 125-slot master list of book codes in the
// editing application's numbering with chapter counts, and the tables derived
// from it (positions, file-name numbers, canonical and Hebrew orders, book
// categories and their colours, right-to-left and non-spacing scripts). Built
// once on first use and never changed; any thread may read them.
//
// Beside them: the sort keys of free reference texts (picture anchors,
// adjustment-list keys, table-of-contents entries).
#pragma once

#include <array>
#include <compare>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

struct BookSlot {
    const char* code;
    int chapters; // 999: open-ended peripheral book; 0: no chapters / placeholder
};

inline constexpr std::size_t kBookSlots = 125;
// The master list in slot order (slot n is element n - 1).
extern const std::array<BookSlot, kBookSlots> bookslist;

struct CategoryColors {
    std::string normal;  // button background
    std::string checked; // background when selected
    std::string text;    // text colour
};

struct BookTables {
    // The 125 codes in slot order, placeholders ("ZZZ") included.
    std::vector<std::string> allbooks;
    // code -> zero-based slot position, for the 100 slots with chapters.
    std::map<std::string, int, std::less<>> books;
    // code -> book number text used in book file names ("01", "41", "A0" ...).
    std::map<std::string, std::string, std::less<>> bookcodes;
    // The end-book codes and their numbers (part of bookcodes), in order.
    std::vector<std::pair<std::string, std::string>> endBkCodes;
    // code -> booknum(bookcodes[code]).
    std::map<std::string, int, std::less<>> booknumbers;
    // code -> chapter count as text, for every code of the list.
    std::map<std::string, std::string, std::less<>> chaps;
    // Codes with exactly one chapter, in slot order.
    std::vector<std::string> oneChbooks;
    // The canonical reading order (103 codes) and code -> index in it.
    std::vector<std::string> canonical;
    std::map<std::string, int, std::less<>> canonicalIndex;
    // The Hebrew order of the 39 books of the Old Testament.
    std::vector<std::string> hebOrder;
    std::set<std::string, std::less<>> nonScriptureBooks;
    // Category name -> codes, in the categories' order.
    std::vector<std::pair<std::string, std::vector<std::string>>> bookCategories;
    std::map<std::string, std::string, std::less<>> bookToCategory;
    // Category (and "Default") -> its colours.
    std::map<std::string, CategoryColors, std::less<>> categoryColors;
    std::set<std::string, std::less<>> rtlScripts;
    std::set<std::string, std::less<>> nonSpacingScripts;
};

const BookTables& bookTables();

// Zero-based slot position of a book with chapters, or -1.
int bookPosition(std::string_view code);
// Index of a code in the canonical order, or -1 (sorters put those last).
int canonicalIndex(std::string_view code);
// Colours of the category of a book ("Default" when it has none).
const CategoryColors& bookColors(std::string_view code);

// Integer book number of a bookcodes value: "" 0, "A0" 110, "B2" 122,
// "C3" 133, "07" 7, "100" 100. A value that is no number gives 0.
int booknum(std::string_view bookcode);

// True for a book of the canon: its bookcodes value is a whole number below
// 89. Peripheral, extra and unknown codes are not.
bool isScriptureBook(std::string_view code);

// Sort key of a reference text, compared field by field.
struct RefKey {
    int book = 100; // slot position + 1, 100 for no or an unknown code
    int chapter = 0;
    int verse = 0;
    std::string letter; // side letter directly after the code ("GENL 1:1")
    std::string info;   // passed through from the caller
    std::string extra;  // text after the verse number up to white space
    std::string rest;   // from that white space on
    auto operator<=>(const RefKey&) const = default;
    bool operator==(const RefKey&) const = default;
};

RefKey refKey(std::string_view r, std::string_view info = {});
// As refKey, but an anchor without chapter and verse and with a word after
// the code ("GEN intro") sorts after every numbered book.
RefKey refSort(std::string_view r, std::string_view info = {});
// "GENL 1:1" -> "GEN 1:1"; other texts unchanged.
std::string dediglotref(std::string_view r);

} // namespace qs
