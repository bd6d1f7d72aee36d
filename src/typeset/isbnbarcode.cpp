// The bars of a book number's barcode (the thirteen-digit article number
// with its add-on) and the front matter's barcode markers.
#include "typeset/isbnbarcode.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <array>
#include <vector>

namespace qs {

namespace {

// The seven modules of each digit in the three sets of the code: odd
// parity (left half), even parity (left half) and the right half.
constexpr std::array<const char*, 10> setA{"0001101", "0011001", "0010011", "0111101", "0100011",
                                           "0110001", "0101111", "0111011", "0110111", "0001011"};
// Each row is the setC row of the same digit read backwards, so the two tables must be changed
// together.
constexpr std::array<const char*, 10> setB{"0100111", "0110011", "0011011", "0100001", "0011101",
                                           "0111001", "0000101", "0010001", "0001001", "0010111"};
// Each row is the setA row of the same digit with bars and spaces exchanged.
constexpr std::array<const char*, 10> setC{"1110010", "1100110", "1101100", "1000010", "1011100",
                                           "1001110", "1010000", "1000100", "1001000", "1110100"};
// The sets of the left half's six digits that carry the first digit.
constexpr std::array<const char*, 10> firstDigitSets{"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                                     "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
// The sets of a five-digit add-on's digits, by its check value, and of a
// two-digit one's, by its value modulo 4.
constexpr std::array<const char*, 10> addon5Sets{"BBAAA", "BABAA", "BAABA", "BAAAB", "ABBAA",
                                                 "AABBA", "AAABB", "ABABA", "ABAAB", "AABAB"};
constexpr std::array<const char*, 4> addon2Sets{"AA", "AB", "BA", "BB"};

// The character must be a decimal digit. An X would give an index far outside the tables, so
// isbnBars turns it away before any call that could reach here.
int digitOf(char c)
{
    return c - '0';
}

// Any letter other than A or B selects the right half's set.
const char* modulesOf(char set, char digit)
{
    return (set == 'A' ? setA : set == 'B' ? setB : setC)[digitOf(digit)];
}

// Weighs the digits 1 and 3 in turn: "978030640615" sums to 93, so the check digit is 7. The outer
// modulo turns 10 into 0. Only the first twelve characters are read, so a full thirteen-digit
// number may be passed as well.
char ean13Check(std::string_view twelve)
{
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i)
        sum += digitOf(twelve[i]) * (i % 2 ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

// Weighs the nine digits from 10 down to 2: "030640615" sums to 130, which leaves 9 modulo 11, so
// the check digit is 2. A result of 10 is written as X.
char isbn10Check(std::string_view nine)
{
    int sum = 0;
    for (std::size_t i = 0; i < 9; ++i)
        sum += digitOf(nine[i]) * int(10 - i);
    const int c = (11 - sum % 11) % 11;
    return c == 10 ? 'X' : char('0' + c);
}

// Needs two or five digits. "51299" gives 3 * (5 + 2 + 9) + 9 * (1 + 9) = 138, so row 8, "ABAAB",
// chooses the sets; "23" leaves 3 modulo 4 and takes "BB".
std::string addonModules(const std::string& d)
{
    const char* sets;
    if (d.size() == 2) {
        sets = addon2Sets[std::size_t((digitOf(d[0]) * 10 + digitOf(d[1])) % 4)];
    } else {
        const int v = 3 * (digitOf(d[0]) + digitOf(d[2]) + digitOf(d[4])) + 9 * (digitOf(d[1]) + digitOf(d[3]));
        sets = addon5Sets[std::size_t(v % 10)];
    }
    std::string bars = "1011";
    for (std::size_t i = 0; i < d.size(); ++i) {
        // The separator stands between digits only, so two digits make 20 modules and five make
        // 47.
        if (i)
            bars += "01";
        bars += modulesOf(sets[i], d[i]);
    }
    return bars;
}

} // namespace

std::optional<IsbnBars> isbnBars(std::string_view isbn, std::string* why)
{
    auto fail = [&](const std::string& w) -> std::optional<IsbnBars> {
        if (why)
            *why = w;
        return std::nullopt;
    };
    std::string s(inkstave::trim(isbn));
    // The word may be in any letter case, and one colon or hyphen right after it goes too.
    if (s.size() >= 4 && inkstave::asciiLower(s.substr(0, 4)) == "isbn") {
        s.erase(0, 4);
        if (!s.empty() && (s.front() == ':' || s.front() == '-'))
            s.erase(0, 1);
    }
    // The number's digits, in groups that blanks or a "+" part; hyphens
    // only join digits of one group.
    std::vector<std::string> groups{""};
    for (char c : s) {
        if (c >= '0' && c <= '9')
            groups.back() += c;
        else if (c == 'X' || c == 'x')
            groups.back() += 'X';
        else if (c == '-')
            continue;
        else if (c == ' ' || c == '\t' || c == '+') {
            // A run of separators opens one group only, as in a blank, a "+" and another blank
            // before an add-on.
            if (!groups.back().empty())
                groups.emplace_back();
        } else
            return fail(std::string("it holds \"") + c + "\", which no ISBN holds");
    }
    // Removes the group a trailing separator opened. For empty input no group is left, and the
    // length test below reports 0 digits.
    if (groups.back().empty())
        groups.pop_back();
    std::string addon;
    // In "978 0 306 40615 7 51299" the last group is the add-on and the others join to the
    // thirteen digits. A single group is never taken as one.
    if (groups.size() > 1 && (groups.back().size() == 2 || groups.back().size() == 5)) {
        addon = groups.back();
        groups.pop_back();
    }
    std::string main;
    for (const auto& g : groups)
        main += g;
    if (addon.find('X') != std::string::npos)
        return fail("its add-on holds an X");
    IsbnBars out;
    if (main.size() == 10) {
        // Without an X, find gives npos, which is larger than 9, so only an X among the first nine
        // characters fails.
        if (main.find('X') < 9)
            return fail("an X stands only as the last character of a ten-digit ISBN");
        if (isbn10Check(std::string_view(main).substr(0, 9)) != main[9])
            return fail(std::string("its check digit should be ") + isbn10Check(std::string_view(main).substr(0, 9)));
        // The old check digit is dropped and a new one worked out: "0306406152" becomes
        // "978030640615" and then "9780306406157".
        out.digits = "978" + main.substr(0, 9);
        out.digits += ean13Check(out.digits);
    } else if (main.size() == 13) {
        if (main.find('X') != std::string::npos)
            return fail("a thirteen-digit ISBN holds digits only");
        if (main.compare(0, 3, "978") != 0 && main.compare(0, 3, "979") != 0)
            return fail("a thirteen-digit ISBN begins with 978 or 979");
        if (ean13Check(main) != main[12])
            return fail(std::string("its check digit should be ") + ean13Check(main));
        out.digits = main;
    } else {
        return fail("it has " + std::to_string(main.size()) + " digits, not 10 or 13");
    }
    // The first digit has no modules of its own; it shows only in the choice of sets. Both
    // accepted prefixes begin with 9, so the row is "ABBABA".
    const char* sets = firstDigitSets[std::size_t(digitOf(out.digits[0]))];
    // The guards and twelve digits add up to 3 + 42 + 5 + 42 + 3 = 95 modules.
    out.bars = "202";
    for (std::size_t i = 1; i <= 6; ++i)
        out.bars += modulesOf(sets[i - 1], out.digits[i]);
    out.bars += "02020";
    for (std::size_t i = 7; i <= 12; ++i)
        out.bars += modulesOf('C', out.digits[i]);
    out.bars += "202";
    if (!addon.empty()) {
        out.addonDigits = addon;
        out.addonBars = addonModules(addon);
    }
    return out;
}

std::string
expandIsbnBarcodes(const std::string& line, const std::function<std::string(const std::string&)>& value,
                   const std::function<void(const std::string&, const std::string&, const std::string&)>& report)
{
    static const inkstave::Regex marker(R"(\\zISBNbarcode\s*(?:\|([^\\]*))?\\\*)");
    static const inkstave::Regex attr(R"(([A-Za-z]+)\s*=\s*"([^"]*)\")");
    // "12.5mm" fits, while "12" without a unit and "1000mm" with four digits do not.
    static const inkstave::Regex height(R"(^(?:short|medium|tall|\d{1,3}(?:\.\d+)?(?:mm|cm|pt|in))$)");
    // A plain search spares lines without the marker the costlier pattern.
    if (line.find("\\zISBNbarcode") == std::string::npos)
        return line;
    return marker.sub(
        [&](const inkstave::Match& m) {
            const std::string attrs = m.matched(1) ? std::string(m.group(1)) : std::string();
            std::string name, h = "medium";
            // An attribute part without "=" is taken whole as the variable's name.
            if (attrs.find('=') == std::string::npos) {
                name = std::string(inkstave::trim(attrs));
            } else {
                attr.forEach(attrs, [&](const inkstave::Match& a) {
                    if (a.group(1) == "var")
                        name = std::string(inkstave::trim(a.group(2)));
                    else if (a.group(1) == "height")
                        h = std::string(inkstave::trim(a.group(2)));
                    return true;
                });
            }
            if (name.empty())
                name = "isbn";
            // A height that does not fit falls back to medium without a report.
            if (!height.search(h))
                h = "medium";
            const std::string v = value(name);
            // A variable with no value is no mistake: the marker vanishes and nothing is reported.
            if (inkstave::trim(v).empty())
                return std::string();
            std::string why;
            const auto b = isbnBars(v, &why);
            if (!b) {
                report(name, v, why);
                return std::string();
            }
            // The bars and digits hold only characters made or checked by isbnBars, so they cannot
            // end the quoted values early.
            std::string out = "\\zISBNbars|bars=\"" + b->bars + "\" digits=\"" + b->digits + "\"";
            if (!b->addonBars.empty())
                out += " addon=\"" + b->addonBars + "\" addondigits=\"" + b->addonDigits + "\"";
            return out + " height=\"" + h + "\"\\*";
        },
        line);
}

} // namespace qs
