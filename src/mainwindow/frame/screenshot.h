// A picture of a shown window, taken from its drawable.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace qs::window {

// Writes the window's picture as a PNG file; false when the window is not
// shown or the file cannot be written.
bool saveScreenshot(GtkWidget* window, const std::filesystem::path& png);
// The widget drawn off screen as a PNG file, whatever covers it on the
// screen (a dialog under another); false when it has no size or the file
// cannot be written.
bool saveDrawnWidget(GtkWidget* widget, const std::filesystem::path& png);

} // namespace qs::window
