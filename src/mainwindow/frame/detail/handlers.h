// The registry of the window's signal handlers (handlers.cpp).
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace qs {
class GtkViewModel;
}

namespace qs::window {

// Shows an exception a handler let out as an uncaught error.
void reportUncaught(GtkViewModel* v, const std::exception& e);
// Runs a handler's body; what it throws is shown, not let out into GTK.
template <typename F> void guarded(GtkViewModel* v, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        reportUncaught(v, e);
    }
}

// The callback of a handler name (its data is the controller), or null.
GCallback findHandler(const std::string& name);
std::vector<std::string> registeredHandlers();
// The preview dialog's handlers (previewhandlers.cpp).
const std::map<std::string, GCallback>& previewHandlers();
// The picture page's handlers (picwindow.cpp).
const std::map<std::string, GCallback>& pictureHandlers();
// The Viewer tab's handlers (viewerpages.cpp).
const std::map<std::string, GCallback>& viewerHandlers();
// The box border and image dialogs' and border options' handlers (sidebardialogs.cpp).
const std::map<std::string, GCallback>& sidebarHandlers();

} // namespace qs::window
