// Whether a value fits its setting, as a configuration file or the command
// line (-D) gives it: numbers within the range of their widget, choices
// among their widget's choices, page and sheet sizes as two lengths. The
// widget table (ui/settings.tsv) and the expert options (texpert.json) hold
// the ranges and the choices; what they do not bound is not checked here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// What is wrong with value for the setting of widget id wid ("-11 is outside
// the range 4 to 72", "'bogus' is not one of 1, 2, 4, 8"); nothing when it
// fits or the setting has no such bound. A choice is matched without regard
// to letter case, and value then becomes the choice as the widget holds it.
// An empty value fits every choice and size (the setting's default); a
// number must read as one (an empty one is named). The spine width is one
// length with its unit, not below 0.
std::optional<std::string> settingValueProblem(std::string_view wid, std::string& value);

} // namespace qs
