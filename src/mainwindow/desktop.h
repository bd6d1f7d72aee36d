// One pass of the desktop program: the window is built for the project and
// configuration that start-up settled, -N and -D are applied, the loop runs
// until the window closes. The program installs this as start-up's
// runDesktop hook.
//
// Two variables serve tests and the start-up benchmark (both are read once
// the window has been drawn): QUIRESET_SCREENSHOT names a PNG file that
// receives the main window's picture, and QUIRESET_CLOSE_WHEN_SHOWN closes
// the window at once (saying on standard error how long after the process's
// start the window was drawn).
#pragma once

#include "core/startup.h"

namespace qs {

DesktopPass runDesktopWindow(StartupState& st, bool firstPass);

} // namespace qs
