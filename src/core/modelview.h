// What the settings vocabulary and the expert options need of the view model
// and of the TeX model: small abstract interfaces, implemented by the view
// model, the TeX model and the configuration file reader.
#pragma once

#include "core/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// The settings of one configuration, addressed by widget id.
class ModelView {
public:
    virtual ~ModelView() = default;
    // The value held for a widget id; absent when the view has no such
    // widget or no value for it.
    virtual Value get(std::string_view wid) const = 0;
    // Sets a widget's value; a widget the view lacks is tolerated (false).
    virtual bool set(std::string_view wid, const Value& value) = 0;
    // A file-valued setting (an attribute such as "customScript"), as a path
    // text resolved against the project; nothing when it is not set.
    virtual std::optional<std::string> pathSetting(std::string_view attr) const = 0;
    // A list-valued file setting ("FrontPDFs", "BackPDFs").
    virtual std::optional<std::vector<std::string>> pathListSetting(std::string_view attr) const = 0;
    // A setting of the project as the editing application stores it
    // ("FullName", "Copyright"); nothing when the project has none.
    virtual std::optional<std::string> projectSetting(std::string_view name) const = 0;
};

// What a conversion may read of the TeX model that is being filled.
class TexLookup {
public:
    virtual ~TexLookup() = default;
    // The TeX model's value of a name (such as "/quiresetlibpath").
    virtual std::string get(std::string_view name) const = 0;
    // Whether the job builds a project archive (fonts are then named by
    // their archived files).
    virtual bool inArchive() const = 0;
};

// An INI-like configuration: sections of options holding text. Option names
// are matched without regard to letter case.
class ConfigStore {
public:
    virtual ~ConfigStore() = default;
    virtual std::optional<std::string> get(std::string_view section, std::string_view option) const = 0;
    virtual void set(std::string_view section, std::string_view option, const std::string& value) = 0;
};

} // namespace qs
