// The base of the exceptions that the typesetting library (TeX model, jobs,
// the diglot merge) raises, derived from the program's common base qs::Error:
// a caller may catch this library's errors alone, or every error of the
// program through qs::Error.
#pragma once

#include "services/base/error.h"

namespace qs {

class TypesetError : public Error {
public:
    using Error::Error;
};

} // namespace qs
