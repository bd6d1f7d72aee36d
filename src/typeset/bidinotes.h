// Notes of right-to-left books that hold text read left to right. XeTeX sets
// a right-to-left line word by word from the right, so a run of several
// left-to-right words ("see Ru 2:11", a cross-reference's origin beside its
// references) would read backwards; isolated (U+2066 ... U+2069, which the
// macros set as a run of its own direction) it reads as written.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// Text (of one direction-neutral stretch: no markers) with each run that
// reads left to right in a right-to-left paragraph (Latin words with their
// numbers, numbers alone) between U+2066 and U+2069, by the Unicode
// bidirectional algorithm; a blank or zero-width space at a run's edge stays
// outside it. Text that holds isolates already is left as it is.
std::string isolateLeftToRight(const std::string& text);

// A right-to-left book's USFM with the text of its notes (\f, \fe, \x, \ef,
// \ex up to their end markers) isolated as above, stretch by stretch between
// markers; markers, attributes and callers stay as they are, and everything
// outside notes too.
std::string isolateNotesLeftToRight(std::string_view usfm);

} // namespace qs
