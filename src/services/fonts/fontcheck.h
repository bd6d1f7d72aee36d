// Whether the fonts a configuration asks for are installed, checked before
// XeTeX runs (which would end on the first it cannot load with a message of
// its own): every family that no installed font answers to is named with
// each setting, style or text that names it. The print job refuses a print
// whose settings name one; the window marks them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qs {

// One place a family is named: a font setting ("fontregular (bl_fontR)"), a
// style's marker ("\FontName of style s1 (quireset.sty)"), either of them
// for a text of a diglot ("text R: ...").
struct FontUse {
    enum class Kind { Setting, Style };
    std::string family; // the name XeTeX is to find (a family, or a face's full name)
    std::string source; // what names it, for a message
    Kind kind = Kind::Setting;
};

struct MissingFont {
    std::string family;
    std::vector<std::string> sources; // every use that names it, in order
};

// The families of uses that installed does not answer to, in order of their
// first use, each with every use that names it. An empty family is no use.
std::vector<MissingFont> missingFontFamilies(const std::vector<FontUse>& uses,
                                             const std::function<bool(const std::string&)>& installed);

// Whether XeTeX finds a font by this name: a family of the process's font
// cache (the system's fonts, the program's and the project's folders), or
// one of the names fontconfig gives an installed font (each of its family
// names, its full name, its PostScript name). Names are compared as XeTeX
// compares them: exactly, letter case included. A font file in brackets
// ("[/usr/share/fonts/x.ttf]") is installed when the file is there; a
// relative one when XeTeX, running in runDir, finds it there or in the TeX
// system's font folders (with no runDir it is not called missing).
bool fontInstalled(const std::string& name, const std::filesystem::path& runDir = {});
// Forgets the fontconfig names read (after the fonts changed).
void forgetInstalledFontNames();

// One line per missing family: "'Gentium Plus' (named by fontregular
// (bl_fontR), fontbold (bl_fontB)) is not installed".
std::vector<std::string> missingFontLines(const std::vector<MissingFont>& missing);

} // namespace qs
