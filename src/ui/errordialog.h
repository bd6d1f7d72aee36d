// The modal error report: logs the message, optionally puts a report on the
// clipboard (kept after the program ends) and shows an error dialog, or
// prints the message when it is not to be shown. GTK main thread only.
#pragma once

#include "ui/errorreport.h"

#include <optional>
#include <string>

namespace qs::ui {

struct ErrorDialogOptions {
    std::optional<std::string> secondary = std::string();
    std::optional<std::string> title;
    bool copy2clip = false;
    bool show = true;
    std::string who2email = kSupportAddress;
    bool debuglog = true;
};

void doError(const std::string& text, const ErrorDialogOptions& opts = {});

} // namespace qs::ui
