// The words of a PDF with their boxes, as pdftotext -bbox gives them: page
// (from 1), left, top, right and bottom in points from the page's top left.
#pragma once

#include "services/files/runner.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qs::testing {

struct WordBox {
    int page;
    double xMin, yMin, xMax, yMax;
    std::string text;
};

// The words, and the width of the (last) page in pageWidth.
inline std::vector<WordBox> wordBoxes(const std::filesystem::path& pdf, double& pageWidth)
{
    const std::string html = qs::call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    std::vector<WordBox> out;
    int page = 0;
    static const std::regex pg(R"re(<page width="([0-9.]+)")re");
    static const std::regex wd(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::istringstream in(html);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, pg)) {
            ++page;
            pageWidth = std::stod(m[1]);
        } else if (std::regex_search(line, m, wd))
            out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

inline bool overlap(const WordBox& a, const WordBox& b, double slack = 0.3)
{
    return a.page == b.page && a.xMin < b.xMax - slack && a.xMax > b.xMin + slack && a.yMin < b.yMax - slack &&
           a.yMax > b.yMin + slack;
}

} // namespace qs::testing
