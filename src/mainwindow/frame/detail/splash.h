// The splash window: a small undecorated window with the program's name and
// version, shown while the main window is built (unless -q) and closed once
// the main window has been drawn. It draws itself once when made, waiting
// at most a fifth of a second for the display, so start-up is not held up.
#pragma once

#include <gtk/gtk.h>

namespace qs::window {

class Splash {
public:
    Splash();
    ~Splash();
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;
    // Closes the window (again: nothing).
    void close();
    bool isShown() const { return win_ != nullptr; }
    // Whether the window was drawn before building went on.
    bool drawn() const { return drawn_; }

private:
    GtkWidget* win_ = nullptr;
    bool drawn_ = false;
};

} // namespace qs::window
