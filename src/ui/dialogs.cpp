#include "ui/dialogs.h"

#include <utility>

namespace qs::ui {

namespace {

DialogRunner& runner()
{
    static DialogRunner r;
    return r;
}

} // namespace

int runDialog(GtkDialog* dialog)
{
    if (runner())
        return runner()(dialog);
    return gtk_dialog_run(dialog);
}

DialogRunner setDialogRunner(DialogRunner r)
{
    return std::exchange(runner(), std::move(r));
}

} // namespace qs::ui
