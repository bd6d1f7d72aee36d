/*
 * Reports an error in a fixed order: the message and any secondary text go to the log first, then
 * the built report goes to the clipboard (when asked for) and to a dialog or standard output, and
 * the call stack is logged last. The log gets the caller's secondary text, while the user sees the
 * report's, which may have a version line and a copy notice added.
 */
#include "ui/errordialog.h"

#include "core/version.h"
#include "core/view.h"
#include "services/logging.h"
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <execinfo.h>

#include <cstdlib>
#include <iostream>

namespace qs::ui {

namespace {

constexpr auto log = &logging::named<"ui">;

void logStack()
{
    void* frames[64];
    const int n = backtrace(frames, 64);
    char** names = backtrace_symbols(frames, n);
    std::string out = "Call stack:";
    // Frame 0 is logStack itself and is left out; when names is null (out of memory) only the
    // heading is logged.
    for (int i = 1; i < n && names; ++i)
        out += std::string("\n  ") + names[i];
    // The strings lie inside the one block that backtrace_symbols allocated, so they must not be
    // freed one by one.
    std::free(names);
    QS_LOG(log(), logging::DEBUG) << out;
}

} // namespace

void doError(const std::string& text, const ErrorDialogOptions& opts)
{
    QS_LOG(log(), logging::ERROR) << text;
    if (opts.secondary && !opts.secondary->empty()) {
        QS_LOG(log(), logging::ERROR) << *opts.secondary;
    }
    ErrorReportInput in;
    in.text = text;
    in.secondary = opts.secondary;
    in.title = opts.title;
    in.copy2clip = opts.copy2clip;
    in.who2email = opts.who2email;
    in.version = gitVersionStr();
    in.versionStr = VersionStr;
    const ErrorReport r = buildErrorReport(in);
    if (r.clipboard) {
        GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clip, r.clipboard->c_str(), -1);
        gtk_clipboard_store(clip);
    }
    if (opts.show) {
        // Both texts go in through "%s", so that a percent sign in them is shown and not read as a
        // format.
        GtkWidget* dlg =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
        if (r.title)
            gtk_window_set_title(GTK_WINDOW(dlg), r.title->c_str());
        if (r.secondary)
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", r.secondary->c_str());
        runDialog(GTK_DIALOG(dlg));
        gtk_widget_destroy(dlg);
    } else {
        std::cout << text << "\n";
        if (r.secondary)
            std::cout << *r.secondary << "\n";
    }
    if (opts.debuglog)
        logStack();
}

} // namespace qs::ui
