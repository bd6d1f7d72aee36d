// The location previews: small page diagrams that show where a picture of a
// given size and position lands. They live on one sheet of 8 by 4 cells
// (drawn once, when first asked for); a location key (getLocnKey,
// picrows.h) picks its cell.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace qs::window {

// The whole sheet (owned by the program; never freed).
GdkPixbuf* locationSheet();
// The 130 by 180 image of a key, cut from the sheet: a new reference.
GdkPixbuf* dispLocPreview(const std::string& key);

} // namespace qs::window
