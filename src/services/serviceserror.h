// The base of the exceptions that the services library (files, fonts,
// pictures, styles, books) raises, derived from the program's common base
// qs::Error: a caller may catch this library's errors alone, or every error of
// the program through qs::Error.
#pragma once

#include "services/base/error.h"

namespace qs {

class ServicesError : public Error {
public:
    using Error::Error;
};

} // namespace qs
