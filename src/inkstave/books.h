// The toolkit's own book table: the USFM book codes in slot order with their
// chapter counts, and the tables derived from it. Built once on first use and
// never changed; every function returns read-only data.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inkstave {

struct BookSlot {
    std::string code; // "ZZZ" for a placeholder slot
    int chapters;     // 999: open-ended peripheral; 0: no chapters of its own
};

// The 124 slots in order (slot n is element n - 1).
const std::vector<BookSlot>& bookSlots();
// Codes of the 102 slots that are not placeholders, in slot order.
const std::vector<std::string>& allbooks();
// Book order: code -> dense index 0..99 over the slots with chapters.
const std::unordered_map<std::string, int>& books();
// Index in books(), or -1 for a code that is not there (FRT, XXS, unknown).
int bookIndex(std::string_view code);
// Code at index i of books(); empty when out of range.
const std::string& bookAt(int index);
// Chapter count of a code from the table; 0 for FRT, XXS, ZZZ and unknown codes.
int chaps(std::string_view code);
// Codes with exactly one chapter, in slot order.
const std::vector<std::string>& oneChbooks();
bool isOneChapterBook(std::string_view code);
// Code -> book number text as used in book file names ("01", "41", "A0", "101").
const std::map<std::string, std::string>& bookcodes();
// Code -> integer book number (booknum of the bookcodes text).
const std::map<std::string, int>& booknumbers();
// Book number text -> integer: "" 0; "A0" 110, "B2" 122, "C3" 133; else decimal.
int booknum(std::string_view s);
// Canonical reading order of 103 codes, and code -> position in it.
const std::vector<std::string>& canonicalOrder();
const std::unordered_map<std::string, int>& canonicalIndex();
// Hebrew order of the 39 books of the first testament.
const std::vector<std::string>& hebOrder();
// The 17 peripheral codes.
const std::vector<std::string>& nonScriptureBooks();

} // namespace inkstave
