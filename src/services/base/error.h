// The base of the program's own exceptions (services, core, typeset and
// layout), so that a caller can catch everything the program reports about
// its input, its files and the programs it runs in one place. A file that
// cannot be read is a std::filesystem::filesystem_error instead, and the
// toolkit's exceptions derive from inkstave::Error.
//
// It lives in the base library, the lowest part of services (below the
// Unicode tables), so that every library of the program shares it.
#pragma once

#include <stdexcept>

namespace qs {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace qs
