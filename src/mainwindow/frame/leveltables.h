// Interface levels and the settings search without a display: the level
// lists, what a level shows and hides, the level a found widget needs, the
// dialogs a found widget opens, and the scoring of a search over the index
// of names, labels and tooltips.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs::window {

// The controls a level shows: 2 the minimal list, 4 also the basic one.
const std::vector<std::string>& uiMinimal();
const std::vector<std::string>& uiBasic();
// Never shown by a level change.
const std::set<std::string>& uiKeepHidden();
// Hidden and shown by a level as insensitive and sensitive.
const std::set<std::string>& uiNoToggleVisible();
// Experimental controls (none).
const std::vector<std::string>& uiExperimental();
// Feature switch -> the page and frame that show it at level 6.
const std::vector<std::pair<std::string, std::vector<std::string>>>& showActiveTabs();
// Dialog id -> the handler that opens it.
const std::map<std::string, std::string>& dialogTriggers();
// The short names of the dialogs whose OK and Cancel buttons
// (btn_<name>_ok, btn_<name>_cancel) every level shows.
const std::vector<std::string>& dialogButtonNames();
// Containers (and a button's image) of our own interface description that
// carry a control prefix but belong to no level: a level change never
// touches them.
bool isLayoutOnly(const std::string& id);

// A level as asked: a number from 1 to 6, else 4 (text that is not a whole
// number also gives 4; warning set).
int parseLevel(const std::string& text, bool* unreadable = nullptr);

// What a level does to the controls.
struct LevelPlan {
    bool hideAllFirst = false;                  // below 6: every control is turned off first
    std::vector<std::string> show;              // turned on, in order (kept-hidden ids left out)
    std::vector<std::string> showSwitchedPages; // level 6: pages and frames of switched-on features
};
// allControls: every control of the description; switchOn: a feature
// switch's state (level 6 only); experimental: bit 0 of -E.
LevelPlan levelPlan(int level, const std::vector<std::string>& allControls,
                    const std::map<std::string, bool>& switchesOn, bool experimental);

// The level a highlighted widget needs: the first of 2, 3, 4 whose list
// holds it, else 6.
int levelFor(const std::string& id);

// One search result: widget id and score.
struct FindHit {
    std::string id;
    int score = 0;
};
// Scores every indexed text that contains txt (overlapping occurrences
// counted) times its weight per widget; keeps widgets with a display name,
// by falling score, equal scores in index order.
std::vector<FindHit> findWidgets(const std::string& txt,
                                 const std::vector<std::pair<std::string, std::pair<std::string, int>>>& index,
                                 const std::map<std::string, std::string>& widgetnames);
// Occurrences of needle in hay, each looked for from one character after
// the previous one's start (an empty needle: size + 1).
int countOverlapping(const std::string& hay, const std::string& needle);

} // namespace qs::window
