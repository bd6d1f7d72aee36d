// The page of expert TeX options: one row per option of the expert table,
// grouped in expanders, a changed value's label in bold.
#pragma once

#include <string>

namespace qs {

class GtkViewModel;

namespace window {

// Fills the grid "gr_texoptions" (once); the option widgets are reached by id
// like any other setting.
void setupTeXOptions(GtkViewModel& m);

// Marks the label of an option widget bold ("changed") while its value
// differs from the option's default.
void changeTeXLabel(GtkViewModel& m, const std::string& widgetId);

} // namespace window
} // namespace qs
