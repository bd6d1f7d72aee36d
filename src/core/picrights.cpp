/*
 * Turns the view's variables, project settings and illustration numbers into prefilled web form
 * addresses or a plain text letter. The two form builders collect a field list and hand it to
 * prefilledForm, which encodes and appends it; the letter is put together directly. Settings are
 * read through lookups that answer a missing or wrongly typed entry with an empty value, so an
 * incomplete table leaves gaps instead of failing. Publication variables are used as they stand,
 * so fillPublicationPlaceholders must run first where blanks are unwanted.
 */
#include "core/picrights.h"

#include "core/project.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Nothing is converted: an entry holding the number 5 reads as an empty string, just like an
// absent one.
std::string text(const nlohmann::json& j, const char* key)
{
    const auto it = j.is_object() ? j.find(key) : j.end();
    return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The result refers into j or to one shared null, so it must not outlive j. Null is not an object,
// so looking inside a missing member is harmless and calls can be chained.
const nlohmann::json& member(const nlohmann::json& j, const char* key)
{
    static const nlohmann::json none;
    const auto it = j.is_object() ? j.find(key) : j.end();
    return j.is_object() && it != j.end() ? *it : none;
}

std::string joined(const std::vector<std::string>& v, const char* sep)
{
    return inkstave::join(v, sep);
}

// The publication variables and their placeholders.
const std::array<std::pair<const char*, const char*>, 8> kPubVars = {{
    {"country", "<Country>"},
    {"langiso", "<Language code>"},
    {"languagename", "<Language>"},
    {"maintitle", "<Title>"},
    {"englishtitle", "<Title in English>"},
    {"pubtype", "<[Portion|NT|Bible]>"},
    {"copiesprinted", "<99>"},
    {"pubentity", "<Publishing Entity>"},
}};

} // namespace

// Works on bytes, so "é" in UTF-8 (C3 A9) becomes "%C3%A9". The loop variable must be unsigned: a
// negative value is invalid for isalnum and would print as more than two digits.
std::string formEncode(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The first field is joined with "&" as well, so the address must already contain its "?" part.
// Keys go in unencoded; key 7 with value "a b" adds "&entry.7=a+b".
std::string prefilledForm(const std::string& address, const std::vector<FormField>& fields)
{
    std::string url = address;
    for (const FormField& f : fields)
        url += "&entry." + f.key + "=" + (f.encoded ? f.value : formEncode(f.value));
    return url;
}

// The table is read once, on the first call, and kept until the program ends, so later changes to
// the file are not seen. If reading or parsing throws, an empty object is kept instead.
const nlohmann::json& rightsSettings()
{
    static const nlohmann::json settings = [] {
        try {
            return nlohmann::json::parse(readFileBytes(dataDir() / "illustrationrights.json"));
        } catch (const std::exception&) {
            return nlohmann::json::object();
        }
    }();
    return settings;
}

std::string getUserName(const ViewModel& view)
{
    if (!view.prjTree)
        return {};
    const auto file = view.prjTree->findFile("localUsers.txt");
    if (!file)
        return {};
    std::ifstream in(*file);
    std::string line;
    std::getline(in, line);
    return std::string(inkstave::trim(line));
}

// The values are matched by position with the settings' "fields" array, so inserting one here
// shifts each later answer to another key.
std::string requestFormURL(const ViewModel& view, const std::vector<std::string>& numbers,
                           const nlohmann::json& settings)
{
    const nlohmann::json& form = member(settings, "requestForm");
    const std::vector<std::string> values = {
        view.projectSetting("FullName").value_or(""),
        getUserName(view),
        view.getvar("pubentity"),
        joined(numbers, ", "),
        "1. I am requesting access to a specific set of illustrations to be used in one translation project.",
        "1. I am requesting access to a specific set of illustrations to be used in one translation project.",
        "2. Typesetting for print publications using Quireset.",
        "Yes, I agree.",
        "Yes, I agree.",
        "Yes"};
    std::vector<FormField> fields;
    const nlohmann::json& keys = member(form, "fields");
    // A position with no string key falls back to its number counted from 1: the third value would
    // go to "entry.3".
    for (std::size_t i = 0; i < values.size(); ++i)
        fields.push_back({keys.is_array() && i < keys.size() && keys[i].is_string() ? keys[i].get<std::string>()
                                                                                    : std::to_string(i + 1),
                          values[i]});
    return prefilledForm(text(form, "address"), fields);
}

// The loop goes on after the first blank, so one call fills them all. The placeholders are written
// into the view itself.
bool fillPublicationPlaceholders(ViewModel& view)
{
    bool all = true;
    for (const auto& [name, placeholder] : kPubVars)
        if (view.getvar(name).empty()) {
            view.setvar(name, placeholder);
            all = false;
        }
    return all;
}

std::string permissionFormURL(const ViewModel& view, const std::vector<std::string>& numbers,
                              const std::vector<std::string>& books, const nlohmann::json& settings)
{
    const nlohmann::json& form = member(settings, "permissionForm");
    const nlohmann::json& keys = member(form, "fields");
    std::vector<FormField> fields;
    // Here "fields" is an object looked up by name, unlike the request form's array. A name
    // without a key is sent as itself, as in "entry.user".
    auto add = [&](const char* field, const std::string& value, bool encoded = false) {
        const std::string key = text(keys, field);
        fields.push_back({key.empty() ? field : key, value, encoded});
    };
    add("user", getUserName(view));
    const std::string registry = view.projectSetting("VersantoRegistryId").value_or("");
    if (!registry.empty()) {
        add("registered", "Yes");
        // Address and id are simply joined, so the setting must end with any separator the link
        // needs.
        add("registryLink", text(settings, "registryAddress") + registry);
    } else
        add("registered", "No");
    for (const char* v :
         {"pubentity", "country", "languagename", "langiso", "maintitle", "englishtitle", "copiesprinted"})
        add(v, view.getvar(v));
    add("sensitive", view.get("c_sensitive").isSet() ? "Yes" : "No");
    // Already form-encoded: a second pass would turn each "+" into "%2B".
    add("content", "Scripture,+including+Study+Bible", true);
    add("kind", view.getvar("pubtype") + " (" + joined(books, " ") + ")");
    add("illustrations", joined(numbers, ", "));
    add("medium", "print");
    add("reprint", "No");
    return prefilledForm(text(form, "address"), fields);
}

std::string permissionLetter(const ViewModel& view, const std::vector<std::string>& numbers,
                             const std::vector<std::string>& books, const nlohmann::json& settings)
{
    const nlohmann::json& office = member(settings, "office");
    std::string l = "\nTO: " + text(office, "title") + "\n";
    if (const nlohmann::json& addr = member(office, "address"); addr.is_array())
        for (const auto& line : addr)
            if (line.is_string())
                l += line.get<std::string>() + "\n";
    l += "\nI am writing to request permission to use the following illustrations in a publication.\n\n";
    l += "1. The name of the country, the language and the language code:\n\t" + view.getvar("country") + ", " +
         view.getvar("languagename") + ", " + view.getvar("langiso") + "\n";
    l += "\n2. The title of the book in the vernacular:\t" + view.getvar("maintitle") + "\n";
    l += "\n3. The title of the book in English:\t" + view.getvar("englishtitle") + "\n";
    l += "\n4. The kind of book:\t" + view.getvar("pubtype") + " (" + joined(books, " ") + ")\n";
    l += "\n5. The number of books to be printed:\t" + view.getvar("copiesprinted") + " copies\n";
    // The count is the length of the list as given, so a repeated number counts twice.
    l += "\n6. The number of illustrations and specific catalog number(s) of the illustrations/pictures:\t" +
         std::to_string(numbers.size()) + " illustrations:\n" + joined(numbers, ", ") + "\n";
    if (view.get("c_sensitive").isSet())
        l += "\nBecause of regional sensitivities, " + text(settings, "holderAbbreviations") +
             " will be used in the copyright statement for these illustrations.\n";
    l += "\nThank you,\n" + getUserName(view) + "\n" + view.getvar("pubentity") + "\n";
    return l;
}

} // namespace qs
