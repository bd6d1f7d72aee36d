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

// USFM the job writes for the macros from text of elsewhere (a book, a
// list of notes, front matter): U+FDEE and U+FDEF, which the macros read
// in USFM as group characters, are characters of no text and are left out,
// so that no text opens or closes a group.
inline std::string usfmForMacros(std::string text)
{
    for (const char* g : {"\uFDEE", "\uFDEF"})
        for (auto at = text.find(g); at != std::string::npos; at = text.find(g, at))
            text.erase(at, 3);
    return text;
}

} // namespace qs::texdetail
