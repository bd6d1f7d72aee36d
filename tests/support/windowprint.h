// Printing one book from a window under test: the scope becomes that single
// book, Print is clicked and the main loop runs until the PDF is made (or
// the job ends without one).
#pragma once

#include "mainwindow/frame/gtkview.h"
#include "support/gtkpump.h"

#include <filesystem>
#include <string>

// The PDF the window made, or an empty path.
inline std::filesystem::path printBookFromWindow(qs::GtkViewModel& gv, const std::string& book)
{
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), book.c_str());
    const std::size_t n = gv.printedPdfs.size();
    gtk_button_clicked(GTK_BUTTON(gv.object("b_print")));
    for (int i = 0; i < 60000 && gv.printedPdfs.size() == n && (i < 100 || gv.jobRunning); ++i) {
        pump();
        g_usleep(10000);
    }
    pump();
    return gv.printedPdfs.size() > n ? gv.printedPdfs.back() : std::filesystem::path();
}
