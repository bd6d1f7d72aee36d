/*
 * Shows a text in a window of its own and blocks in a main loop until that window is destroyed.
 * The destroy handler sets closed_ and ends the loop; closed_ also tells the destructor whether
 * the window is still to be destroyed.
 */
#include "ui/helpwindow.h"

namespace qs::ui {

HelpTextViewWindow::HelpTextViewWindow()
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Our own reference keeps window_ a valid pointer after the user has closed the window.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "Quireset help");
    gtk_window_set_default_size(GTK_WINDOW(window_), 580, 740);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_hexpand(scroll, TRUE);
    gtk_widget_set_vexpand(scroll, TRUE);
    buffer_ = gtk_text_buffer_new(nullptr);
    view_ = gtk_text_view_new_with_buffer(buffer_);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view_), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD);
    gtk_container_add(GTK_CONTAINER(scroll), view_);
    gtk_container_add(GTK_CONTAINER(window_), scroll);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* me = static_cast<HelpTextViewWindow*>(self);
                         me->closed_ = true;
                         gtk_main_quit();
                     }),
                     this);
}

HelpTextViewWindow::~HelpTextViewWindow()
{
    if (!closed_) {
        // The handler must go first: otherwise destroying the window here would call gtk_main_quit
        // with none of our loops running.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    g_object_unref(window_);
    g_object_unref(buffer_);
}

void HelpTextViewWindow::print_message(const std::string& message)
{
    gtk_text_buffer_set_text(buffer_, message.c_str(), static_cast<int>(message.size()));
    gtk_widget_show_all(window_);
    // Once the window has been closed nothing could end a new loop, so a later call returns at
    // once.
    if (!closed_)
        gtk_main();
}

std::string HelpTextViewWindow::text() const
{
    // Reads the buffer, not the view: the buffer has its own reference and outlives the closed
    // window.
    GtkTextBuffer* b = buffer_;
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    char* t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
    std::string out(t);
    g_free(t);
    return out;
}

} // namespace qs::ui
