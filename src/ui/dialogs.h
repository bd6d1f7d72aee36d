// Modal dialogs of the desktop: every one runs through runDialog, which a
// test replaces with a function that answers it (never a person).
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace qs::ui {

// Runs a dialog modally and gives its response: gtk_dialog_run, or the
// installed runner.
int runDialog(GtkDialog* dialog);
// Installs a runner (an empty function puts gtk_dialog_run back); gives the
// one it replaces.
using DialogRunner = std::function<int(GtkDialog*)>;
DialogRunner setDialogRunner(DialogRunner runner);

} // namespace qs::ui
