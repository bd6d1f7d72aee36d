// One pass of the desktop program: the window is built for the project and
// configuration that start-up settled, -N and -D are applied, the loop runs
// until the window closes. With -n every window of the run listens on the
// single-instance link (it stops when that window closes; the next pass's
// window takes it over); a project handed over there is opened in the
// window. Unless -q, a splash window shows while the window is built. The
// program installs this as start-up's runDesktop hook.
//
// Three variables serve tests and the start-up benchmark (both are read once
// the window has been drawn): QUIRESET_SCREENSHOT names a PNG file that
// receives the main window's picture, and QUIRESET_CLOSE_WHEN_SHOWN closes
// the window at once (saying on standard error how long after the process's
// start the window was drawn). QUIRESET_CLOSE_WHEN_LINKED closes the window
// once it opened a project handed over on the link (saying "Linked to" with
// the project and configuration on standard error).
#pragma once

#include "core/startup.h"

namespace qs {

DesktopPass runDesktopWindow(StartupState& st, bool firstPass);

} // namespace qs
