// Plugs the layout steps the print job runs (margin-note placement between
// passes, the colouring filter before xdvipdfmx) and the adjustment lists the
// view keeps into the lower libraries.
#pragma once

namespace qs {

void registerLayoutSteps();

} // namespace qs
