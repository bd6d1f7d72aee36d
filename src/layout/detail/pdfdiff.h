// The visual difference of two PDFs: the pages of both rendered and
// compared as pixels; a PDF of the new pages, faded, with what only the base
// has and what only the new PDF has painted over them in two colours.
#pragma once

#include "services/viewapi.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qs {

// Pixels of one rendered page, three bytes (red, green, blue) per pixel.
struct RgbImage {
    int width = 0, height = 0;
    double ptWidth = 0, ptHeight = 0; // the page size in points
    std::vector<unsigned char> rgb;
};

// Renders each page of a PDF in turn at dpi (0: 216, three times the point
// size) and hands it to each; each returns false to stop. A page that cannot
// be had is passed over. False when the file cannot be opened.
bool pdfimages(const std::filesystem::path& pdf, int dpi, const std::function<bool(RgbImage&&)>& each);

struct DiffSettings {
    std::string color = "rgb(240, 0, 0)";    // what only the base has ("" the default)
    std::string oldcolor = "rgb(0, 0, 240)"; // what only the new PDF has ("" the default)
    bool onlydiffs = true;                   // pages without differences left out
    bool maxdiff = false;                    // differences at full strength
    int limit = 0;                           // at most this many result pages; 0 no limit
    int dpi = 0;                             // 0: 216 dots per inch
};

// Result codes of createDiff.
inline constexpr int kDiffNone = 0, kDiffNoRenderer = 1, kDiffNoBase = 2, kDiffPageSizes = 3, kDiffCannotRemove = 4;

using DiffErrorHook =
    std::function<void(const std::string& text, const std::optional<std::string>& secondary, const ErrorOptions&)>;

// Compares pdfname (new) with othername (the base) and writes outname: its
// path when a difference PDF was written, else one of the codes above (no
// differences removes an older outname).
std::variant<std::filesystem::path, int> createDiff(const std::filesystem::path& pdfname,
                                                    const std::filesystem::path& othername,
                                                    const std::filesystem::path& outname, const DiffErrorHook& doError,
                                                    const DiffSettings& settings = {});

} // namespace qs
