// The book number read for a barcode (a publication variable the user
// typed, or one that came with settings from elsewhere). Oracle: a number
// read gives thirteen digits with the check digit they need and 95 modules
// of bars, spaces and six guard modules; an add-on has two or five digits
// and 20 or 47 modules; the barcode marker made of the value holds nothing
// but those digits, modules and a height of the known kinds.
#include "fuzz_check.h"

#include "typeset/isbnbarcode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const auto b = qs::isbnBars(value, &why)) {
        FUZZ_CHECK(b->digits.size() == 13 && b->digits.find_first_not_of("0123456789") == std::string::npos,
                   "thirteen digits");
        int sum = 0;
        for (std::size_t i = 0; i < 13; ++i)
            sum += (b->digits[i] - '0') * (i % 2 ? 3 : 1);
        FUZZ_CHECK(sum % 10 == 0, "the check digit holds");
        FUZZ_CHECK(b->bars.size() == 95 && b->bars.find_first_not_of("012") == std::string::npos, "95 modules");
        FUZZ_CHECK(std::count(b->bars.begin(), b->bars.end(), '2') == 6, "six guard modules");
        FUZZ_CHECK((b->addonDigits.empty() && b->addonBars.empty()) ||
                       (b->addonDigits.size() == 2 && b->addonBars.size() == 20) ||
                       (b->addonDigits.size() == 5 && b->addonBars.size() == 47),
                   "an add-on of two or five digits");
    } else {
        FUZZ_CHECK(!why.empty(), "a number not read says why");
    }
    bool reported = false;
    const std::string line = qs::expandIsbnBarcodes(
        "\\pc \\zISBNbarcode|var=\"isbn\" height=\"" + value.substr(0, 16) + "\"\\*",
        [&](const std::string&) { return value; },
        [&](const std::string&, const std::string&, const std::string&) { reported = true; });
    const auto at = line.find("\\zISBNbars|");
    if (at != std::string::npos) {
        const std::string rest = line.substr(at + 11);
        FUZZ_CHECK(rest.find('\\') == rest.size() - 2 && rest.find_first_of("{}$#%&^_~") == std::string::npos,
                   "the marker holds only its digits, modules and height");
    } else {
        FUZZ_CHECK(line == "\\pc " || line.find("\\zISBNbarcode") != std::string::npos,
                   "a value that makes no bars leaves nothing (or a marker left as it was)");
    }
    FUZZ_CHECK(!(reported && at != std::string::npos), "a reported value draws nothing");
    return 0;
}
