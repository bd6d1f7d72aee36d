// Version texts of the program and of its configuration files.
#pragma once

namespace qs {

inline constexpr const char* VersionStr = "3.0";
inline constexpr const char* ConfigVersion = "2.24";

} // namespace qs
