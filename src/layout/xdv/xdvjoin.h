// Joins XDV files page after page into one, as one run of XeTeX would have
// written their pages: for books typeset apart, side by side, whose pages
// one xdvipdfmx run then makes into a single PDF (one set of embedded
// fonts, every named destination and outline entry of the parts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qs {

// Writes out from parts, in order: the first part's preamble, every page
// of every part, the fonts numbered anew (a font defined alike in several
// parts keeps one number; each is defined before its first use and again
// in the postamble), and a postamble whose page count is the parts' sum and
// whose largest page and stack figures are the largest of theirs. A part
// that cannot be read, or selects a font it never defined, raises XdvError;
// out is then left unfinished.
void joinXdv(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out);

// How many pages an XDV file holds and the page number (\count0) of its
// last, read from its postamble; the number is 0 when it holds no page.
// Raises XdvError when the file cannot be read or ends in no postamble.
struct XdvPages {
    std::uint32_t pages = 0;
    std::int32_t last = 0;
};
XdvPages xdvPages(const std::filesystem::path& xdv);

} // namespace qs
