// The window tests fail on any critical of GLib or the toolkit (see
// display_main.cpp). A test that meets a known one it cannot avoid names it
// here for its own span: the text is still printed, and no other critical
// is let through.
#pragma once

#include <string>

namespace qs::testing {

class ToleratedCritical {
public:
    explicit ToleratedCritical(std::string text);
    ~ToleratedCritical();
    ToleratedCritical(const ToleratedCritical&) = delete;
    ToleratedCritical& operator=(const ToleratedCritical&) = delete;
};

} // namespace qs::testing
