// Makes the settings pages of the interface description from the
// settings-widget table: each "<!--@settings:PAGE@-->" of the frame becomes
// the rows of that page (a label and the widget, or a check button over both
// columns) and "<!--@objects@-->" the adjustments, list stores and text
// buffers the rows use. Run at build time by qs_gladegen.
#pragma once

#include "core/settingswidgets.h"

#include <string>

namespace qs::window {

// Throws std::runtime_error when a page of the table has no place in the
// frame, a place has no page, or the frame lacks "@objects@".
std::string generateGlade(const std::string& frame, const SettingsWidgets& table);

} // namespace qs::window
