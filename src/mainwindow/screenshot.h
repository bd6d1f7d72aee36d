// A picture of a shown window, taken from its drawable.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace qs::window {

// Writes the window's picture as a PNG file; false when the window is not
// shown or the file cannot be written.
bool saveScreenshot(GtkWidget* window, const std::filesystem::path& png);

} // namespace qs::window
