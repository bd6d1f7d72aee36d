// Modal dialogs of the desktop: every one runs through runDialog, which a
// test replaces with a function that answers it (never a person).
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace qs::ui {

// Runs a dialog modally and gives its response: gtk_dialog_run, or the
// installed runner. The dialog is kept on the screen (keepOnScreen). When
// it has been answered (not cancelled or closed), every number field in it
// holds what was typed into it (commitTypedValues): the caller reads what
// the user sees.
int runDialog(GtkDialog* dialog);

// Commits the text typed into every number field within root (as Return
// would), so that a value read now is the one shown.
void commitTypedValues(GtkWidget* root);
// Installs a runner (an empty function puts gtk_dialog_run back); gives the
// one it replaces.
using DialogRunner = std::function<int(GtkDialog*)>;
DialogRunner setDialogRunner(DialogRunner runner);

// Brings a realized window within the work area of its monitor: made
// smaller (as far as its content allows) and moved so that it stands in it
// whole.
void fitToScreen(GtkWindow* window);
// Keeps a window within its monitor's work area whenever it is shown or
// sized (a file chooser sizes itself from its remembered or natural size
// when it maps, whatever the screen).
void keepOnScreen(GtkWindow* window);

} // namespace qs::ui
