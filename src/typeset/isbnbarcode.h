// The bars of a book number's barcode: an ISBN (ten or thirteen digits,
// with or without hyphens and blanks) as the thirteen-digit article number
// of a book, with the two or five add-on digits that may follow it (a price
// or issue), checked by its check digit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

struct IsbnBars {
    std::string digits;      // the thirteen digits printed under the bars
    std::string bars;        // one character a module: '1' a bar, '2' a guard bar (drawn longer), '0' a space
    std::string addonDigits; // the add-on's two or five digits, or none
    std::string addonBars;   // its modules ('1' and '0'), or none
};

// The bars of `isbn`; none when it is not an ISBN (`why` says why: a
// character or a number of digits it cannot be, or a wrong check digit).
std::optional<IsbnBars> isbnBars(std::string_view isbn, std::string* why = nullptr);

// A barcode marker of a front-matter or cover line
// (\zISBNbarcode|var="<name>" height="<height>"\*) with its variable's value
// turned into the bars the TeX layer draws; `value` gives a variable's value
// (empty when it has none), `report` is told of a value that is not an ISBN
// (its name, its value and why), which is drawn as nothing.
std::string expandIsbnBarcodes(
    const std::string& line, const std::function<std::string(const std::string&)>& value,
    const std::function<void(const std::string& name, const std::string& value, const std::string& why)>& report);

} // namespace qs
