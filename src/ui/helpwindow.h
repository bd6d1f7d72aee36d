// A window that shows a long text (the command line's help) in a monospace,
// word-wrapped view: print_message shows it and runs the main loop until the
// window is closed. GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace qs::ui {

class HelpTextViewWindow {
public:
    HelpTextViewWindow();
    ~HelpTextViewWindow();
    HelpTextViewWindow(const HelpTextViewWindow&) = delete;
    HelpTextViewWindow& operator=(const HelpTextViewWindow&) = delete;

    // Shows the message and returns when the window is closed.
    void print_message(const std::string& message);
    GtkWidget* window() const { return window_; }
    // The text the view holds.
    std::string text() const;

private:
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    GtkTextBuffer* buffer_ = nullptr; // kept after the window is closed
    bool closed_ = false;
};

} // namespace qs::ui
