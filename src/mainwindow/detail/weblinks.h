// Web links: which links lead out to the web, and their parts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs::window {

// Scheme and host (everything before the first "/" after "//"), and the
// rest without its trailing "/".
std::pair<std::string, std::string> splitURL(const std::string& url);
// Whether a link leads out to the web ("http:" or "https:").
bool isWebLink(const std::string& uri);

} // namespace qs::window
