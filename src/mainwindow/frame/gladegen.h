// Makes the settings pages of the interface description from the
// settings-widget table: each "<!--@settings:PAGE@-->" of the frame becomes
// the rows of that page (a label and the widget, or a check button over both
// columns) and "<!--@objects@-->" the adjustments, list stores and text
// buffers the rows use. Groups of settings (ui/settings-groups.tsv) become
// frames, grids and boxes on their pages that hold their members' rows. Run
// at build time by qs_gladegen.
#pragma once

#include "core/settingswidgets.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qs::window {

// One group of settings: a frame (fr_), an indented grid (gr_) or a box with
// a heading (bx_) on a settings page.
struct SettingsGroup {
    std::string id;
    std::string page;
    std::string label;
    std::vector<std::string> members; // rows of the page and groups of the page, in order
    std::vector<std::string> adopted; // widgets of the frame the window moves into the group
    // Members that are no settings: a text line (its id with its text) or,
    // for an id beginning "rule_" or "line_", a separating rule.
    std::map<std::string, std::string> texts;
};

// A group's member that is a separating rule rather than a setting.
bool isRuleMember(const std::string& id);

// Reads the group table; throws std::runtime_error naming origin and line for
// a row that does not read (too few fields, an id without a group prefix, a
// group named twice, a text for no member).
std::vector<SettingsGroup> parseSettingsGroups(std::string_view text, const std::string& origin);
// The group table of the data folder, read once.
const std::vector<SettingsGroup>& settingsGroups();

// Throws std::runtime_error when a page of the table has no place in the
// frame, a place has no page, the frame lacks "@objects@", or a group names
// a member that is no row or group of its page, a member another group
// holds too, or holds itself.
std::string generateGlade(const std::string& frame, const SettingsWidgets& table,
                          const std::vector<SettingsGroup>& groups = {});

} // namespace qs::window
