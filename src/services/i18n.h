// The user-interface language: message catalogues through GNU gettext
// (domain "quireset"), the translation function _ and the header and footer
// field labels in English and in the current language.
//
// setup_i18n changes process-wide state (environment, locale, catalogue) and
// runs on the main thread only.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qs {

inline constexpr const char* kTextDomain = "quireset";

class LocaleError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// The language of a locale name: "fr_CA.UTF-8@euro" -> "fr_CA"; "" for the
// C and POSIX locales (and their UTF-8 forms) and for no name.
std::string localeLanguage(const char* loc);

// The folder of the message catalogues ("mo" in the data folder).
std::filesystem::path localeDir();

// Sets the interface language. With a language ("fr", "pt_BR"), LANG is set
// to it; without, the language of the current locale ("en" when it has none).
// The locale becomes that language in UTF-8 (throws LocaleError when the
// system lacks it, keeping the previous language), LANGUAGE is set, and the
// domain is bound to localedir. The current language is then cut before its
// first "_" and lower-cased ("fr_CA" -> "fr").
void setup_i18n(const std::optional<std::string>& i18nlang = std::nullopt,
                const std::filesystem::path& localedir = localeDir());
// The current language ("" before setup_i18n).
std::string currentLang();
// The current language split at "_" or "-" ("zh-Hans" -> {"zh", "Hans"}).
std::vector<std::string> getlang();

// The translation of a user-visible text, or the text itself.
std::string _(const char* s);
std::string _(const std::string& s);

// The ten header and footer choices: English label -> TeX text.
const std::vector<std::pair<std::string, std::string>>& headermappings();
// The same with the labels in the current language.
std::vector<std::pair<std::string, std::string>> localhdrmappings();
// Translated label -> English label; other texts unchanged.
std::string local2globalhdr(const std::string& s);
// English label -> translated label; other texts unchanged.
std::string global2localhdr(const std::string& s);

} // namespace qs
