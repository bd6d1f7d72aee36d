// The fixed lists of the window: scripts and digit mappings, the combo boxes
// that get a text renderer, the style classes of widgets and the window's CSS,
// the notebooks whose pages are recorded, the widgets kept insensitive until a
// project is open, the ids whose change marks nothing, the stage texts of a
// print. Plain data, shared by the window, the build's description generator
// and the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qs::window {

struct ScriptRow {
    std::string name, code;
};
// The rows of ls_scripts (display name, code), "Zyyy" Default first.
const std::vector<ScriptRow>& allScripts();
// The digit-mapping names of ls_digits, "Default" first: those the build
// makes from src/typeset/digitmaps/digits.tsv (the window offers those whose
// mapping is there).
const std::vector<std::string>& allDigits();

// The combo boxes that get a text renderer on column 0 at set-up; an entry
// "id|factor" also widens the renderer by that factor.
const std::vector<std::string>& renderedCombos();
// Whether an id is one of them (the factor is ignored).
bool isRenderedCombo(const std::string& id);

// Style classes given to widgets at set-up: (class, widget ids).
const std::vector<std::pair<std::string, std::vector<std::string>>>& objectClasses();
// The window's CSS rules.
const char* windowCss();

// The notebooks whose pages are recorded, by name (the id is "nbk_" + name).
const std::vector<std::string>& recordedNotebooks();
// The widgets kept insensitive until a project is chosen.
const std::vector<std::string>& projectWidgets();
// Ids whose set never marks the configuration changed.
const std::vector<std::string>& uiUnchanged();
// The editor pages of nbk_Viewer in order (page id "tb_" + name).
const std::vector<std::string>& viewerPages();

// The text of a print stage ("lo" with a run above 0: "Redoing layout n...";
// "" for no stage).
std::string progressText(const std::string& stage, int run);

} // namespace qs::window
