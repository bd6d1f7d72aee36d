// Helpers shared by the TeX model's sources (texmodel.cpp,
// texmodelfill.cpp, texmodelderived.cpp, textemplate.cpp).
#pragma once

#include "services/utils.h"

#include <string>
#include <string_view>

namespace qs::texdetail {

// x with dp decimals.
std::string fixed(double x, int dp);
// The number a text holds, or d.
inline double num(const std::string& s, double d)
{
    return asfloat(s, d);
}

// USFM the job writes for the macros from text of elsewhere (a book, a
// list of notes, front matter), so that every character of it reaches TeX
// as text: control characters (U+0000 to U+001F but tab, line feed and
// carriage return; U+007F to U+009F), U+FDEE and U+FDEF (which the macros
// read as group characters) and a backslash that starts no marker (a
// doubled one, one before a blank, in the text) are left out, each
// logged as a warning naming where it stood (what, book, chapter and
// verse). After "|" up to the next marker (attributes) an escaped
// backslash, quote or bar stays, as the macros read it.
// what names the text ("JON", "the front matter").
std::string usfmForMacros(std::string_view text, const std::string& what = {});

} // namespace qs::texdetail
