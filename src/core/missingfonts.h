// The fonts a configuration names that are not installed, asked before a
// print (XeTeX would end on the first it cannot load, with a message of its
// own). The print job refuses a print whose settings name one; the window
// can ask the same before it starts a print and mark them.
#pragma once

#include "services/fonts/fontcheck.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qs {

class ViewModel;

// Which uses are checked: the font settings only (the body's faces, the
// fallback font, those of each text of a diglot), or the styles' \FontName
// as well (the job checks those with the style sheets, naming file and line).
enum class FontScope { Settings, SettingsAndStyles };

// The families the view's configuration names that no installed font answers
// to, each with every setting or style that names it, in order of first use.
// A font file named relative is looked for from runDir, where XeTeX runs
// (with none, it is not called missing).
std::vector<MissingFont> missingFonts(const ViewModel& view, FontScope scope = FontScope::SettingsAndStyles,
                                      const std::filesystem::path& runDir = {});

// The message of a print refused for them ("Fonts that are not installed:
// 'Gentium Plus' (fontregular (bl_fontR)) is not installed (install them, or
// choose installed ones on the Fonts page)"); empty when none is missing.
std::string missingFontsMessage(const std::vector<MissingFont>& missing);

} // namespace qs
