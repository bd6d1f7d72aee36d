// What the error dialog shows and copies: the clipboard report for a support
// address or another recipient, the secondary text with the clipboard notice
// and the window title. Plain text work (no display).
#pragma once

#include <optional>
#include <string>

namespace qs {

// The program's support address: reports to it carry the version line.
inline constexpr const char* kSupportAddress = "quireset.support@example.org";

struct ErrorReportInput {
    std::string text;
    std::optional<std::string> secondary = std::string();
    std::optional<std::string> title;
    bool copy2clip = false;
    std::string who2email = kSupportAddress;
    std::string version;    // the version with the source revision
    std::string versionStr; // the plain version, for the title
};

struct ErrorReport {
    std::optional<std::string> clipboard; // what goes to the clipboard
    std::optional<std::string> secondary; // what the dialog shows under the text
    std::optional<std::string> title;     // the dialog's title
};

ErrorReport buildErrorReport(const ErrorReportInput& in);

} // namespace qs
