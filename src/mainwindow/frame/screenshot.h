// A picture of a shown window, taken from its drawable.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace qs::window {

// Writes the window's picture as a PNG file; false when the window is not
// shown or the file cannot be written.
bool saveScreenshot(GtkWidget* window, const std::filesystem::path& png);
// The widget drawn off screen, whatever covers it on the screen (a dialog
// under another), after its window has laid out what changed; null when it
// has no size. The caller owns the picture.
GdkPixbuf* drawnWidget(GtkWidget* widget);
// The same, as a PNG file; false when it has no size or the file cannot be
// written.
bool saveDrawnWidget(GtkWidget* widget, const std::filesystem::path& png);

} // namespace qs::window
