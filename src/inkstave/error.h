// The base of the toolkit's own exceptions (a reference, pattern, USFM, USX,
// USJ or versification text that cannot be used), so that a caller can
// catch everything the toolkit reports about its input in one place. A file
// that cannot be read is a std::filesystem::filesystem_error instead.
#pragma once

#include <stdexcept>

namespace inkstave {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace inkstave
