// The base of the exceptions that the main window library (mainwindow) raises,
// derived from the program's common base qs::Error: a caller may catch this
// library's errors alone, or every error of the program through qs::Error.
#pragma once

#include "services/base/error.h"

namespace qs {

class WindowError : public Error {
public:
    using Error::Error;
};

} // namespace qs
