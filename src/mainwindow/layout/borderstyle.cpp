/*
 * Translates between the short texts in which borders, image positions and image scales are stored
 * and the values the window's controls use, and works out the measures for a border preview. Most
 * of it comes in pairs, a reader and a writer, and a change to one side of a pair needs the same
 * change on the other. Ornament motifs are only read: the macro text is searched for definitions,
 * and each path found is parsed into drawing steps. Unknown border words are ignored and faulty
 * motifs dropped, while an unknown image position throws.
 */
#include "mainwindow/layout/borderstyle.h"

#include "core/value.h"
#include "inkstave/text.h"
#include "mainwindow/frame/windowerror.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>

namespace qs::window {

namespace {

// Used for reading and writing alike. Names must be lower case, because input is lowered before
// the comparison, and their order here is the order of the words written.
const std::array<std::pair<const char*, unsigned>, 8> kSides{{{"top", Top},
                                                              {"bottom", Bottom},
                                                              {"left", Left},
                                                              {"right", Right},
                                                              {"inner", Inner},
                                                              {"outer", Outer},
                                                              {"all", All},
                                                              {"none", None}}};

double atLeast0(double x)
{
    return std::max(0.0, x);
}

} // namespace

// Upper and lower case are alike, and a repeated word changes nothing, as the bits are or-ed. "Top
// Bottom" gives those two sides, "All" gives top, bottom, left and right, and "None" or an empty
// text gives 0.
unsigned bordersFromStyle(const std::string& border)
{
    unsigned sum = 0;
    for (const std::string& w : inkstave::split(inkstave::asciiLower(border), " "))
        for (const auto& [name, bit] : kSides)
            if (w == name)
                sum |= bit;
    if (sum == None)
        return 0;
    if (sum == All)
        return Top | Bottom | Left | Right;
    return sum;
}

std::string borderToStyle(unsigned sides)
{
    // Left with right and inner with outer both make a full frame, so either set is written as the
    // one word for all sides.
    if (sides == (Top | Bottom | Left | Right) || sides == (Top | Bottom | Inner | Outer))
        sides = All;
    else if (sides == 0)
        sides = None;
    std::string out;
    for (const auto& [name, bit] : kSides)
        if (sides & bit) {
            std::string word = name;
            // Plain ASCII arithmetic, enough because every name in the table starts with a
            // lower-case letter: "top" becomes "Top".
            word[0] = char(word[0] - 'a' + 'A');
            out += (out.empty() ? "" : " ") + word;
        }
    return out;
}

// The mask says which kinds a control is for, so 6 means double and ornaments. "none" has no bit
// and an unknown kind is not found; both leave the control off.
bool borderControlSensitive(const std::string& kind, unsigned mask)
{
    static const std::map<std::string, unsigned> kinds{{"none", 0}, {"plain", 1}, {"double", 2}, {"ornaments", 4}};
    auto it = kinds.find(kind);
    return it != kinds.end() && (it->second & mask) != 0;
}

BorderPreview borderPreview(double thickness, const std::array<double, 4>& box, const std::array<double, 4>& border)
{
    BorderPreview p;
    p.line = atLeast0(thickness);
    for (int i = 0; i < 4; ++i) {
        // A negative box padding larger than the line reaches beyond it.
        p.overhang[i] = thickness + box[i] < 0 ? -(thickness + box[i]) : 0;
        p.padding[i] = atLeast0(box[i]);
    }
    // Each side's own paddings: the top ones for the height, the left ones
    // for the width.
    p.boxHeight = atLeast0(border[0] + box[0] / 2);
    p.boxWidth = atLeast0(border[2] + box[2] / 2);
    return p;
}

// The first letter decides the placement, and an empty code counts as "t". For a cutout the digits
// at the end are the line count: "cl3" gives position "cl" and "3", while "cl" alone gives "0".
ImagePosition readImagePosition(const std::string& code, const std::string& marker)
{
    const std::string c = code.empty() ? "t" : code;
    switch (c[0]) {
    case 't':
    case 'b':
        return {"above", c, "0"};
    case 's':
        return {"beside", c, "0"};
    case 'c': {
        std::size_t digits = c.size();
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold.
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(c[digits - 1])))
            --digits;
        return {"cutout", c.substr(0, digits), digits < c.size() ? c.substr(digits) : "0"};
    }
    default:
        throw WindowError("Unknown FgImagePos for " + marker);
    }
}

// Puts the code together again: a cutout at "cl" with 3 lines gives "cl3". A count of 0 is left
// out, which the reader takes as "0" again.
std::string imagePositionCode(const std::string& placement, const std::string& pos, int lines)
{
    std::string code = pos.empty() ? "tl" : pos;
    if (placement == "cutout" && lines != 0)
        code += std::to_string(lines);
    return code;
}

// Width and height stand around an "x", and a missing part means 1.0: "0.5x0.8" gives both, "x0.8"
// gives 1.0 and 0.8, and "0.5" gives 0.5 and 1.0.
std::pair<std::string, std::string> readImageScale(const std::string& scale)
{
    const auto x = scale.find('x');
    std::string w(inkstave::trim(scale.substr(0, x)));
    std::string h = x == std::string::npos ? "" : std::string(inkstave::trim(scale.substr(x + 1)));
    return {w.empty() ? "1.0" : w, h.empty() ? "1.0" : h};
}

// A factor of 1, or one not above 0, is left out. Width 1 with height 0.8 gives "x0.8", and 1 with
// 1 gives an empty text.
std::string imageScaleText(double width, double height)
{
    std::string out;
    if (width > 0 && width != 1)
        out = reprDouble(width);
    if (height > 0 && height != 1)
        out += "x" + reprDouble(height);
    return out;
}

// Numbers come before their operator, as in PDF paths: "0 0 m 10 0 l" is a move and a line with
// two numbers each. The result is all or nothing: an unknown word, a wrong count of numbers or
// numbers left at the end gives an empty path.
MotifPath parseMotifPath(const std::string& path)
{
    static const std::map<std::string, std::pair<char, size_t>> kOps{
        {"m", {'m', 2}}, {"l", {'l', 2}}, {"c", {'c', 6}}, {"h", {'h', 0}}, {"f", {'f', 0}}, {"f*", {'*', 0}}};
    MotifPath out;
    std::vector<double> nums;
    for (const std::string& w : inkstave::splitWs(path)) {
        if (w.empty())
            continue;
        char* end = nullptr;
        const double x = std::strtod(w.c_str(), &end);
        // Only a word that is a number to its last character counts; anything else is looked up as
        // an operator.
        if (end && *end == 0) {
            nums.push_back(x);
            continue;
        }
        const auto it = kOps.find(w);
        if (it == kOps.end() || nums.size() != it->second.second)
            return {};
        out.push_back({it->second.first, nums});
        nums.clear();
    }
    return nums.empty() ? out : MotifPath{};
}

// The first group is a motif's id, the second the fixed name "corner", the third the path up to
// the next closing brace. A path that cannot be parsed gets no entry, and a later usable
// definition of the same id replaces the earlier one.
std::map<std::string, MotifPath> readOrnamentMotifs(const std::string& macros)
{
    // \x@\def\csname orn@motif@<id>\endcsname{<path>} and \def\orn@corner{<path>}
    static const std::regex kMotif(R"(\\def(?:\\csname orn@motif@([^\\]+)\\endcsname|\\orn@(corner))\{([^}]*)\})");
    std::map<std::string, MotifPath> out;
    for (std::sregex_iterator it(macros.begin(), macros.end(), kMotif), end; it != end; ++it) {
        MotifPath p = parseMotifPath((*it)[3].str());
        if (!p.empty())
            out[(*it)[1].matched ? (*it)[1].str() : (*it)[2].str()] = std::move(p);
    }
    return out;
}

} // namespace qs::window
