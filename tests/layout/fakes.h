// An in-memory stand-in for the view's settings.
#pragma once

#include "core/modelview.h"

#include <map>
#include <string>

namespace qs::testing {

// Keeps settings in one map that set fills and get reads, while the path, path-list and project
// lookups answer nullopt for every id.
class FakeView : public ModelView {
public:
    // The transparent comparator std::less<> lets get search by string_view without building a
    // string.
    std::map<std::string, Value, std::less<>> values;

    Value get(std::string_view wid) const override
    {
        auto it = values.find(wid);
        // An id never set yields a default Value, and the map gains no entry.
        return it == values.end() ? Value() : it->second;
    }
    bool set(std::string_view wid, const Value& v) override
    {
        // Setting an id again replaces its earlier value.
        values[std::string(wid)] = v;
        return true;
    }
    std::optional<std::string> pathSetting(std::string_view) const override { return std::nullopt; }
    std::optional<std::vector<std::string>> pathListSetting(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> projectSetting(std::string_view) const override { return std::nullopt; }
};

} // namespace qs::testing
