// TeX dimensions as the macros write them, in points.
#pragma once

#include <string_view>

namespace qs {

// "12.5pt" -> 12.5, "1in" -> 72, "65536sp" or "65536" -> 1; a trailing
// "plus"/"minus" part is dropped; anything unreadable gives 0.
double readpts(std::string_view text);

} // namespace qs
