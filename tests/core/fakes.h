// In-memory stand-ins for the view model, the TeX model and the INI
// configuration, for the vocabulary tests.
#pragma once

#include "core/modelview.h"
#include "inkstave/text.h"

#include <map>
#include <set>
#include <string>

namespace qs::testing {

// Tests fill the public maps directly and the overrides only look things up in them. The
// transparent std::less<> lets find and count take a string_view without building a string first.
class FakeView : public ModelView {
public:
    std::map<std::string, Value, std::less<>> values;
    std::map<std::string, std::string, std::less<>> paths;
    std::map<std::string, std::vector<std::string>, std::less<>> pathLists;
    std::map<std::string, std::string, std::less<>> project;
    std::set<std::string, std::less<>> lacking; // widgets this view does not have

    // An unknown widget reads as an empty Value, the same as one that was stored empty.
    Value get(std::string_view wid) const override
    {
        auto it = values.find(wid);
        return it == values.end() ? Value() : it->second;
    }
    bool set(std::string_view wid, const Value& v) override
    {
        // A refused write returns false and stores nothing. Only set looks at lacking, so a value
        // put straight into values can still be read.
        if (lacking.count(wid))
            return false;
        values[std::string(wid)] = v;
        return true;
    }
    // Not set gives nullopt, while a path stored as "" comes back as an empty string.
    std::optional<std::string> pathSetting(std::string_view attr) const override
    {
        auto it = paths.find(attr);
        return it == paths.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::vector<std::string>> pathListSetting(std::string_view attr) const override
    {
        auto it = pathLists.find(attr);
        return it == pathLists.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> projectSetting(std::string_view name) const override
    {
        auto it = project.find(name);
        return it == project.end() ? std::nullopt : std::optional(it->second);
    }
};

class FakeTex : public TexLookup {
public:
    bool archive = false;
    std::string get(std::string_view name) const override
    {
        // Any other name comes back as itself, so a test can see in the output which name was
        // looked up.
        return name == "/quiresetlibpath" ? "/opt/qs/data" : std::string(name);
    }
    bool inArchive() const override { return archive; }
};

// Sections of options; option names are kept in lower case, as INI files
// hold them.
class FakeConfig : public ConfigStore {
public:
    // Only the section map needs transparent lookup; option names are turned into lower-case keys
    // before each access.
    std::map<std::string, std::map<std::string, std::string>, std::less<>> sections;

    std::optional<std::string> get(std::string_view section, std::string_view option) const override
    {
        auto s = sections.find(section);
        if (s == sections.end())
            return std::nullopt;
        // The option is found in whatever case it is asked for, but the section has to match
        // exactly: after set("paper", "FontFactor", "11"), "fontfactor" in "paper" gives 11 and in
        // "Paper" nothing.
        auto o = s->second.find(inkstave::asciiLower(option));
        return o == s->second.end() ? std::nullopt : std::optional(o->second);
    }
    void set(std::string_view section, std::string_view option, const std::string& value) override
    {
        // Creates the section when it is new and overwrites an option already there.
        sections[std::string(section)][inkstave::asciiLower(option)] = value;
    }
};

} // namespace qs::testing
