// The quireset program: everything happens in runMain. The typesetting job
// is registered with the job starter, the PDF finishing and the layout steps
// (margin notes, colouring filter, adjustment lists) with the job, and the
// writing-system rules with the view, before it runs.
#include "core/startup.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    qs::registerRunJob();
    qs::registerScriptSnippets();
    qs::registerPdfFinisher();
    qs::registerLayoutSteps();
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc), qs::StartupHooks{});
}
