#include "services/i18n.h"

#include "inkstave/text.h"
#include "services/base/datadir.h"

#include <clocale>
#include <cstdlib>
#include <libintl.h>
#include <mutex>

namespace qs {

namespace {

std::mutex langMutex;
std::string lang;

} // namespace

std::string localeLanguage(const char* loc)
{
    if (!loc)
        return {};
    std::string s = loc;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX")
        return {};
    return s;
}

std::filesystem::path localeDir()
{
    return dataDir() / "mo";
}

void setup_i18n(const std::optional<std::string>& i18nlang, const std::filesystem::path& localedir)
{
    // A language named with its encoding ("de_DE.UTF-8", "C.UTF-8") is that
    // language: the UTF-8 encoding is added below.
    std::string newlang = i18nlang ? i18nlang->substr(0, i18nlang->find('.')) : std::string();
    const bool asked = !newlang.empty();
    if (!asked) {
        newlang = localeLanguage(std::setlocale(LC_CTYPE, nullptr));
        if (newlang.empty())
            newlang = localeLanguage(std::getenv("LANG"));
        if (newlang.empty())
            newlang = "en";
    }
    // The locale of the language in UTF-8; a bare language also tries its
    // most common territory ("fr" -> "fr_FR"), and English falls back to the
    // C locale's UTF-8 form, which every system has.
    std::vector<std::string> tries = {newlang + ".UTF-8"};
    if (newlang.find('_') == std::string::npos && newlang.find('-') == std::string::npos && newlang.size() <= 3)
        tries.push_back(newlang + "_" + inkstave::asciiUpper(newlang) + ".UTF-8");
    // English, and a language taken from the environment rather than asked
    // for, fall back to the C locale's UTF-8 form, which every system has.
    if (newlang == "en" || newlang == "C" || !asked)
        tries.push_back("C.UTF-8");
    const char* ok = nullptr;
    for (const auto& t : tries)
        if ((ok = std::setlocale(LC_ALL, t.c_str())))
            break;
    if (!ok)
        throw LocaleError("Unsupported locale " + newlang +
                          ".UTF-8: this locale is not supported on your system, you may need to install it");
    if (asked)
        ::setenv("LANG", newlang.c_str(), 1);
    ::setenv("LANGUAGE", newlang.c_str(), 1);
    bindtextdomain(kTextDomain, localedir.string().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
    const auto us = newlang.find('_');
    if (us != std::string::npos)
        newlang = inkstave::asciiLower(newlang.substr(0, us));
    std::lock_guard lock(langMutex);
    lang = newlang;
}

std::string currentLang()
{
    std::lock_guard lock(langMutex);
    return lang;
}

std::vector<std::string> getlang()
{
    return inkstave::split(inkstave::replaceAll(currentLang(), "-", "_"), "_");
}

std::string _(const char* s)
{
    return dgettext(kTextDomain, s);
}
std::string _(const std::string& s)
{
    return dgettext(kTextDomain, s.c_str());
}

const std::vector<std::pair<std::string, std::string>>& headermappings()
{
    static const std::vector<std::pair<std::string, std::string>> m = {
        {"First Reference", "\\firstref"},
        {"Last Reference", "\\lastref"},
        {"Reference Range", "\\rangeref"},
        {"Page Number", "\\pagenumber"},
        {"Book (\\h)", "\\book"},
        {"Book Alt (\\h1)", "\\bookalt"},
        {"Time (HH:MM)", "\\hrsmins"},
        {"Date (YYYY-MM-DD)", "\\isodate"},
        {"Printed on YYYY-MM-DD", "Printed\\ on\\ \\isodate"},
        {"-empty-", "\\empty"},
    };
    return m;
}

std::vector<std::pair<std::string, std::string>> localhdrmappings()
{
    auto m = headermappings();
    for (auto& [label, tex] : m)
        label = _(label);
    return m;
}

std::string local2globalhdr(const std::string& s)
{
    for (const auto& [label, tex] : headermappings())
        if (_(label) == s)
            return label;
    return s;
}

std::string global2localhdr(const std::string& s)
{
    for (const auto& [label, tex] : headermappings())
        if (label == s)
            return _(label);
    return s;
}

} // namespace qs
