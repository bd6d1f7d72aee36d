// The small settings dialog built from a description of mini widgets
// (core/miniwidget.h): Cancel and OK, a vertical box with 6-pixel margins,
// nested lists alternating between horizontal and vertical boxes. run writes
// every mini widget's value through the view when OK is chosen, and nothing
// otherwise. GTK main thread only.
#pragma once

#include "core/miniwidget.h"

#include <gtk/gtk.h>

#include <string>

namespace qs::ui {

class MiniDialog {
public:
    MiniDialog(ViewModel& parent, MiniList structure, const std::string& title = "Mini Dialog");
    ~MiniDialog();
    MiniDialog(const MiniDialog&) = delete;
    MiniDialog& operator=(const MiniDialog&) = delete;

    // Runs the dialog modally; gives the response.
    int run();
    GtkWidget* dialog() const { return dialog_; }
    const MiniList& structure() const { return structure_; }

private:
    void addTo(GtkWidget* box, MiniList& items, GtkOrientation orient);
    void readBack(MiniList& items);

    ViewModel& view_;
    MiniList structure_;
    GtkWidget* dialog_ = nullptr;
};

} // namespace qs::ui
