// Two facts read from the XDV files that XeTeX writes: the number of the
// last page and the font files that the document uses. A missing, truncated
// or damaged file is no error (the reader's TruncatedData is handled here);
// any other exception is a fault of the reader.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace qs {

// The TeX page number (count 0) of the last page, from the postamble; 0 when
// the file is missing, truncated or has no valid trailer.
int xdvigetpages(const std::filesystem::path& xdv);

// The font file paths of the native font definitions in the postamble
// (definitions of TeX fonts, which name no file, are skipped); what was
// collected so far when the file is truncated or damaged.
std::set<std::string> xdvigetfonts(const std::filesystem::path& xdv);

} // namespace qs
