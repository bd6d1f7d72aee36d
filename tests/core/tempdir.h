// The core tests' fixtures, over the shared temporary folder and file
// reader (tests/support).
#pragma once

#include "../support/tempdir.h"

#include <string>

namespace qs::testing {

inline std::string readAll(const std::filesystem::path& p)
{
    return readFile(p);
}

// A settings file whose root holds one element per key.
inline std::string settingsXml(std::initializer_list<std::pair<std::string, std::string>> kv)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ScriptureText>\n";
    for (const auto& [k, v] : kv)
        s += "  <" + k + ">" + v + "</" + k + ">\n";
    return s + "</ScriptureText>\n";
}

} // namespace qs::testing
