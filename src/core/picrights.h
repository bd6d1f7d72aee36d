// The two requests for illustration rights: a prefilled web form asking for
// access to illustrations, and a permission request, either as a prefilled
// web form or, offline, as a letter for the user to send. Where they go (the
// forms' addresses and field keys, the permissions office) is read from
// "illustrationrights.json" in the data folder.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qs {

class ViewModel;

// Form encoding: letters, digits and "-_.~" stay, a blank becomes "+", every
// other byte "%" and two hexadecimal digits.
std::string formEncode(std::string_view text);
// An address followed by "&entry." KEY "=" VALUE for each field (values
// form-encoded unless marked as encoded already).
struct FormField {
    std::string key, value;
    bool encoded = false;
};
std::string prefilledForm(const std::string& address, const std::vector<FormField>& fields);

// The rights settings (the data folder's table, or the one given).
const nlohmann::json& rightsSettings();

// The first line of "localUsers.txt" in the project-tree folders, trimmed.
std::string getUserName(const ViewModel& view);

// The request form's address for the illustration numbers.
std::string requestFormURL(const ViewModel& view, const std::vector<std::string>& numbers,
                           const nlohmann::json& settings = rightsSettings());

// The eight publication variables the permission request needs; each one
// not set gets its placeholder ("<99>" for copiesprinted). True when all
// were set.
bool fillPublicationPlaceholders(ViewModel& view);

// The permission form's address, and the offline letter.
std::string permissionFormURL(const ViewModel& view, const std::vector<std::string>& numbers,
                              const std::vector<std::string>& books, const nlohmann::json& settings = rightsSettings());
std::string permissionLetter(const ViewModel& view, const std::vector<std::string>& numbers,
                             const std::vector<std::string>& books, const nlohmann::json& settings = rightsSettings());

} // namespace qs
