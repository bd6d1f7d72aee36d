// Helpers shared by the style model's sources (styletables.cpp,
// styleconvert.cpp, stylereading.cpp, styleditor.cpp).
#pragma once

#include "services/styles/styleditor.h"

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qs::styledetail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr const char* kWs = " \t\r\n\f\v";

// Keys beginning with a space are the model's own, never written.
bool isInternal(std::string_view key);
// A trailing comment: "#", what follows and the white space before it.
std::string_view stripComment(std::string_view s);
// The truth-valued font keys (bold, italic, smallcaps).
const std::set<std::string>& binarymkrs();
// Keys whose lengths are absolute (not scaled by the font size).
const std::set<std::string>& absolutes();
// The fields that define a marker rather than style it.
const std::set<std::string>& defFields();
// Lower-case key -> the key as written.
const std::map<std::string, std::string>& mkrexceptions();
std::optional<double> asNumber(const StyleValue& v);
bool isEmptyValue(const StyleValue& v);
// A word set's words in their order, space-separated.
std::string wordsInOrder(const WordSet& w);

} // namespace qs::styledetail
