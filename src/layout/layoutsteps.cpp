#include "layout/layoutsteps.h"

#include "layout/adjlist.h"
#include "layout/marginnotes.h"
#include "layout/xdv/colouring.h"
#include "typeset/runjob.h"

namespace qs {

void registerLayoutSteps()
{
    LayoutSteps steps;
    steps.tidymarginnotes = [](const std::filesystem::path& f, double psize, double top, double bot) {
        return tidymarginnotes(f, psize, top, bot);
    };
    steps.processxdv = [](const std::filesystem::path& in, const std::filesystem::path& out) { procxdv(in, out); };
    setLayoutSteps(std::move(steps));
    registerAdjLists();
}

} // namespace qs
