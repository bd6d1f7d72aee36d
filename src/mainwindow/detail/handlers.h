// The registry of the window's signal handlers (handlers.cpp).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace qs::window {

// The callback of a handler name (its data is the controller), or null.
GCallback findHandler(const std::string& name);
std::vector<std::string> registeredHandlers();

} // namespace qs::window
