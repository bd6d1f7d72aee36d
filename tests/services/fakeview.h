// A plain stand-in for the view model in the services tests.
#pragma once

#include "services/viewapi.h"

#include <map>
#include <memory>

namespace qs::testing {

// Keeps widget values and project settings in public maps that a test fills and reads directly.
// The calls that would need real books, pictures or scripts give fixed empty answers, so code
// under test sees a view with nothing loaded.
class FakeView : public ViewApi {
public:
    // The view owns the project, and project() lends a plain pointer to it: null until a test sets
    // one, and no longer valid once it is replaced.
    std::unique_ptr<ProjectInfo> prj;
    std::string cfg = "Default";
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> settings;
    std::vector<std::string> errors;
    bool isChanged = false;

    const ProjectInfo* project() const override { return prj.get(); }
    std::string cfgid() const override { return cfg; }
    // The default is used only when the key is absent; a stored empty string is returned as it is.
    std::optional<std::string> projectSetting(const std::string& key,
                                              const std::optional<std::string>& dflt) const override
    {
        auto it = settings.find(key);
        return it == settings.end() ? dflt : std::optional<std::string>(it->second);
    }
    std::optional<std::string> get(const std::string& wid, const std::optional<std::string>& dflt) const override
    {
        auto it = values.find(wid);
        return it == values.end() ? dflt : std::optional<std::string>(it->second);
    }
    // With mod false the value is stored but isChanged keeps its state; only changed(false) clears
    // it.
    void set(const std::string& wid, const std::string& value, bool mod) override
    {
        values[wid] = value;
        if (mod)
            isChanged = true;
    }
    void changed(bool val) override { isChanged = val; }
    // Goes by way of the widget that holds the font: "bold" gives the value stored under
    // "bl_fontB". An unknown style and an unset widget both give no value.
    std::optional<std::string> getFont(const std::string& style) const override
    {
        static const std::map<std::string, std::string> ids = {{"regular", "bl_fontR"},
                                                               {"bold", "bl_fontB"},
                                                               {"italic", "bl_fontI"},
                                                               {"bolditalic", "bl_fontBI"},
                                                               {"extraregular", "bl_fontExtraR"}};
        auto it = ids.find(style);
        return it == ids.end() ? std::nullopt : get(it->second, std::nullopt);
    }
    std::pair<std::string, std::string> picMedia(const std::string&, const std::optional<std::string>&) override
    {
        return {"paw", "paw"};
    }
    std::vector<std::pair<std::string, std::filesystem::path>> getAllBooks() const override { return {}; }
    // Without a project there is no list at all; with one the list is empty, so callers can be
    // tested on both cases.
    std::optional<std::vector<std::string>> getBooks() const override
    {
        return prj ? std::optional<std::vector<std::string>>(std::vector<std::string>{}) : std::nullopt;
    }
    std::optional<std::string> getBookFilename(const std::string&) const override { return std::nullopt; }
    UsfmCollection* get_usfms() override { return nullptr; }
    Usfm* get_usfm(const std::string&, bool) override { return nullptr; }
    const ScriptSnippet* getScriptSnippet() override { return nullptr; }
    bool savePics(bool, bool) override { return false; }
    // Only the text is kept, in order of arrival, and nothing is shown or thrown.
    void doError(const std::string& text, const std::optional<std::string>&, const ErrorOptions&) override
    {
        errors.push_back(text);
    }
};

} // namespace qs::testing
