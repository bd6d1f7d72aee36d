// What the view model's sources share (view.cpp, viewproject.cpp,
// viewbooks.cpp, viewfonts.cpp, viewops.cpp).
#pragma once

#include "services/logging.h"

namespace qs::viewdetail {

// The logger "view".
logging::Logger& viewLogger();

} // namespace qs::viewdetail
