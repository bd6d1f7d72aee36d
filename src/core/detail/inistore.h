// The vocabulary's ConfigStore over an INI file.
#pragma once

#include "core/modelview.h"
#include "services/ini.h"

namespace qs {

// Lets code written against ConfigStore work on an IniFile: reads and writes pass straight through
// to the referenced file object, which is not owned and must outlive this adapter.
class IniConfigStore : public ConfigStore {
public:
    explicit IniConfigStore(IniFile& ini) : ini_(ini) {}
    std::optional<std::string> get(std::string_view section, std::string_view option) const override
    {
        return ini_.get(section, option);
    }
    void set(std::string_view section, std::string_view option, const std::string& value) override
    {
        ini_.set(section, option, value);
    }
    IniFile& ini() { return ini_; }

private:
    IniFile& ini_;
};

} // namespace qs
