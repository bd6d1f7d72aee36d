// The quireset program: everything happens in runMain. The typesetting job
// is registered with the job starter, the PDF finishing and the layout steps
// (margin notes, colouring filter, adjustment lists) with the job, and the
// writing-system rules with the view, before it runs. The desktop build
// also installs the window as start-up's desktop pass.
#include "core/startup.h"
#include "inkstave/utils.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "services/utils.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#ifdef QS_DESKTOP
#include "mainwindow/frame/desktop.h"
#endif

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    inkstave::keepMemoryBetweenBooks();
    qs::registerRunJob();
    qs::registerScriptSnippets();
    qs::registerPdfFinisher();
    qs::registerLayoutSteps();
    qs::StartupHooks hooks;
#ifdef QS_DESKTOP
    hooks.runDesktop = qs::runDesktopWindow;
#endif
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc), hooks);
}
