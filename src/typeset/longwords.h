// Words no line can hold. TeX breaks a word only at its hyphens and at the
// points its patterns find, which it looks for in words of at most 63
// letters; a longer word without a break stays whole, runs far past its
// column, and from about a thousand letters on brings XeTeX down (it
// crashes while it copies the line). The job gives such a word the
// macros' optional breaks ("//") between its letters, so that it is broken
// where the lines end, and names the book and verse where it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// Longer than this, a word has breaks put in (TeX hyphenates no longer one).
inline constexpr std::size_t kLongestWord = 63;
// Longer than this, a word of a book's contents names (\toc1-3) has breaks
// put in: such a name is read whole, without hyphenation, and a contents
// line (less its page number's room) holds about 45 letters or fewer.
inline constexpr std::size_t kLongestNameWord = 24;

struct LongWord {
    std::string ref;    // "RUT 1:2" (the book alone before its first verse)
    std::size_t length; // in letters (a letter with its marks counts once)
};

// The book's USFM text with an optional break ("//") after every letter
// of each word longer than kLongestWord letters, never between a letter
// and the marks that go with it. A word is a run of text between blanks,
// markers, "~", "//" and break points (U+200B, U+00AD); markers, their attributes and the \id, \rem and
// \usfm lines are left as they are; in a contents name (\toc1-3) a word
// longer than kLongestNameWord gets them too (found gets it only when it
// is longer than kLongestWord). With a line-break locale (whose rules
// break inside runs without blanks, as scripts written without spaces
// need), only words over 512 letters are touched, with a break every 256
// letters, so that XeTeX never holds one that long. found gets each word
// broken.
std::string breakLongWords(std::string_view usfm, const std::string& bk, bool localeBreaks,
                           std::vector<LongWord>& found);

} // namespace qs
