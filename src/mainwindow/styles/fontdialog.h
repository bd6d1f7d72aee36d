// The font buttons of the Fonts+Script page and the style form, and the
// shared font chooser they open: the installed families, the faces of the
// chosen family, the feature text (with a second dialog listing the features
// the font file declares), Graphite, fake bold and italic, stretch and the
// digit mapping. A locked configuration refuses the change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace qs {

class GtkViewModel;

namespace window {

// Runs the chooser for the font button btnid (none: stores nothing) and on
// OK stores the chosen font in it; true when the user pressed OK.
bool getFontNameFace(GtkViewModel& m, const std::optional<std::string>& btnid, bool noStyles = false,
                     bool noFeats = false);

// Opens the features dialog for the chooser's current family and face and
// rewrites its feature text on OK (the chooser must have been built).
void onFontFeaturesClicked(GtkViewModel& m);

// Fills a list of installed families (column 0 the name, column 1 a text
// weight: bold for a family with all four faces) once the background font
// listing has finished, and lets the tree view's search find a family.
void fillFontFamilies(GtkListStore* families, GtkTreeView* tv);

// The chooser dialog's control of a role ("tv_fontFamily", "fcb_fontFaces",
// "t_fontFeatures", "c_fontGraphite", "c_fontCtxtSpaces", "c_fontFake",
// "s_fontBold", "s_fontItalic", "s_fontExtend", "fcb_fontdigits",
// "btn_fontFeatures"), or null before the chooser first runs.
GtkWidget* fontChooserWidget(GtkViewModel& m, const std::string& role);

// Connects the four face buttons, the fallback font button and the style
// form's font button (once).
void connectFontButtons(GtkViewModel& m);

// Whether a font family is installed: true or false, or nothing while that
// is not known (the font listing still runs). The Fonts page and the check
// before a print ask this one lookup, which another check may replace.
using FontFamilyLookup = std::function<std::optional<bool>(const std::string& family)>;
FontFamilyLookup& fontFamilyLookup();
// The default lookup: whether the print would find the family (fontcheck.h),
// nothing while the font cache's listing runs.
std::optional<bool> familyInFontCache(const std::string& family);

// The font buttons' families that are not installed, each once in button
// order; each such button is marked (red, "not installed", a tooltip that
// says what to do), the others unmarked. unknown is set when a family could
// not be looked up yet.
std::vector<std::string> markMissingFontFamilies(GtkViewModel& m, bool* unknown = nullptr);

} // namespace window
} // namespace qs
