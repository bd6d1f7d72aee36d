// Two tools of the text settings: the hyphenation list made from the
// project's list of hyphenated words (a dialog with the book list and the
// builder's options), and the search for characters of the chosen books
// that the regular font lacks (shown with their escapes, switching the
// fallback font on or off). The text work runs without a display.
#pragma once

#include <string>
#include <string_view>

namespace qs {

class GtkViewModel;
class TTFont;

namespace window {

// The distinct characters above U+0020 of USFM text (markers left out) that
// the font's character map lacks, in order of their first use, separated by
// blanks.
std::string missingCharacters(TTFont& font, std::string_view usfm);
// The characters of such a list as escapes, separated by blanks: printable
// ASCII as itself, control characters in their backslash forms, "\x" and
// two hexadecimal digits up to U+00FF, "\u" and four up to U+FFFF, "\U" and
// eight above (lower-case digits).
std::string characterEscapes(std::string_view chars);

// Wires the two tools' buttons (once).
void connectTextTools(GtkViewModel& m);
// The hyphenation-list dialog; on OK the list is built, becomes the view's
// list, and the builder's two texts are shown.
void onGenerateHyphenationListClicked(GtkViewModel& m);
// Fills t_missingChars for the chosen books and sets the fallback font.
void onFindMissingCharsClicked(GtkViewModel& m);

} // namespace window
} // namespace qs
