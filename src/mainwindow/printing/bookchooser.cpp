/*
 * Derives what a book chooser needs from the table that bookTables() gives: slots are indexes into
 * its allbooks list, and a named range becomes slots, then codes. Comparing the books present with
 * those chosen decides what a range button does. The class on a button and the selector in the
 * style sheet come from the same helper, so they match. The functions keep no state of their own
 * and need no order of calls.
 */
#include "mainwindow/printing/bookchooser.h"

#include "inkstave/text.h"
#include "services/book/books.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qs::window {

SlotRange chooserRange(const std::string& which)
{
    if (which == "OT")
        return {0, 39};
    if (which == "NT")
        return {40, 67};
    if (which == "DC")
        return {67, 85};
    if (which == "xtra")
        return {85, 124};
    return {0, 124};
}

std::vector<std::string> rangeCodes(SlotRange r)
{
    const auto& all = bookTables().allbooks;
    std::vector<std::string> out;
    for (int i = std::max(0, r.from); i < r.to && i < static_cast<int>(all.size()); ++i)
        out.push_back(all[i]);
    return out;
}

// With 27 books present in the range and 5 chosen the answer is true; with all 27 chosen it is
// false, so a second press turns them off. A range without present books gives 0 < 0, which is
// false.
bool rangeTurnsOn(const std::string& booksPresent, const std::set<std::string>& chosen, SlotRange r)
{
    int present = 0;
    for (int i = std::max(0, r.from); i < r.to && i < static_cast<int>(booksPresent.size()); ++i)
        present += booksPresent[i] == '1';
    int active = 0;
    for (const auto& code : rangeCodes(r))
        active += chosen.count(code) > 0;
    return active < present;
}

namespace {

std::string classOfCategory(const std::string& cat)
{
    return "category-" + inkstave::replaceAll(inkstave::asciiLower(cat), "_", "-") + "-button";
}

// A colour "#rrggbb" made darker by 0.05 in each channel (not below 0);
// the colour itself when it does not read.
std::string darker(const std::string& colour)
{
    unsigned r = 0, g = 0, b = 0;
    if (colour.size() != 7 || std::sscanf(colour.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3)
        return colour;
    // The step is 0.05 * 255 + 0.5 = 13.25, cut to 13, so "#ffffff" becomes "#f2f2f2" and channels
    // below 13 stop at 0.
    auto dim = [](unsigned c) -> std::uint8_t {
        const int v = static_cast<int>(c & 0xff) - static_cast<int>(0.05 * 255 + 0.5);
        return static_cast<std::uint8_t>(v < 0 ? 0 : v);
    };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", dim(r), dim(g), dim(b));
    return buf;
}

} // namespace

std::string bookButtonClass(const std::string& code)
{
    const auto& t = bookTables();
    const auto it = t.bookToCategory.find(code);
    return classOfCategory(it == t.bookToCategory.end() ? std::string("Default") : it->second);
}

std::string bookButtonCss()
{
    std::string css;
    for (const auto& [cat, c] : bookTables().categoryColors) {
        const std::string sel = ".book-toggle-button." + classOfCategory(cat);
        css += sel + " { background-image: none; background-color: " + c.normal + "; color: " + c.text +
               "; border: 1px solid #D0D0D0; border-radius: 3px; }\n";
        css += sel + ":checked { background-image: none; background-color: " + c.checked + "; color: " + c.text +
               "; border: 1px solid #909090; font-weight: bold; }\n";
        // The hover rule comes after the checked one with equal weight, so its background wins on
        // a checked button, while the bold text and border stay.
        css += sel + ":hover { background-image: none; background-color: " + darker(c.normal) + "; }\n";
    }
    return css;
}

std::pair<int, int> chooserCell(int i)
{
    return {i / 13, i % 13};
}

std::string chosenBookList(std::vector<std::string> codes)
{
    const auto& all = bookTables().allbooks;
    // An unknown code gets the position past the end; the stable sort then keeps several of them
    // in the order given.
    auto pos = [&](const std::string& c) {
        const auto it = std::find(all.begin(), all.end(), c);
        return it == all.end() ? all.size() : static_cast<std::size_t>(it - all.begin());
    };
    std::stable_sort(codes.begin(), codes.end(),
                     [&](const std::string& a, const std::string& b) { return pos(a) < pos(b); });
    return inkstave::join(codes, " ");
}

} // namespace qs::window
