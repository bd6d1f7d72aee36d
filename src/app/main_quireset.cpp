// The quireset program: everything happens in runMain. The typesetting job
// is registered with the job starter, and the PDF finishing with the job,
// before it runs.
#include "core/startup.h"
#include "layout/pdf/procpdf.h"
#include "typeset/runjob.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    qs::registerRunJob();
    qs::registerPdfFinisher();
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc), qs::StartupHooks{});
}
