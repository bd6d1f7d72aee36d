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
// The language help pages are translated into for an interface language
// (none when the pages are read in English): the languages the translation
// proxy is used for, compared whole.
std::optional<std::string> helpLinkLanguage(const std::string& uiLang, bool englishLinks);
// A help link through the web-page translation proxy into a language; an
// address holding "/tree/" (source folders) or already on the proxy stays.
std::string translatedLink(const std::string& url, const std::string& lang);
// The feedback form and the donation page of the main menu.
inline constexpr const char* kFeedbackPage = "https://quireset.org/feedback/";
inline constexpr const char* kDonationPage = "https://quireset.org/donate/";
// The proxy's domain.
inline constexpr const char* kTranslationProxy = "translate.goog";
// Whether the update check is due: not within 300 s of the window's start,
// nor within 86400 s of the last check (0: never).
bool updateCheckDue(double now, double started, double lastCheck);

} // namespace qs::window
