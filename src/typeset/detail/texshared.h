// Helpers shared by the TeX model's sources (texmodel.cpp,
// texmodelfill.cpp, texmodelderived.cpp, textemplate.cpp).
#pragma once

#include "services/utils.h"

#include <string>

namespace qs::texdetail {

// x with dp decimals.
std::string fixed(double x, int dp);
// The number a text holds, or d.
inline double num(const std::string& s, double d)
{
    return asfloat(s, d);
}

} // namespace qs::texdetail
