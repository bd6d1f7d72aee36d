// Small value helpers shared by the whole program.
#pragma once

#include <string>

namespace qs {

// x written with dp decimals (at least 1); all-zero decimals and the point are
// dropped ("10.000" -> "10"), otherwise trailing zeros ("1.500" -> "1.5").
std::string f2s(double x, int dp = 3);

} // namespace qs
