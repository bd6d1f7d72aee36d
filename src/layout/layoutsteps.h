// Plugs the layout steps the print job runs (margin-note placement between
// passes, the colouring filter before xdvipdfmx, the job's layout report) and
// the adjustment lists and layout report the view keeps into the lower
// libraries.
#pragma once

namespace qs {

void registerLayoutSteps();

} // namespace qs
