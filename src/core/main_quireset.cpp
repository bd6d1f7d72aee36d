// The quireset program: everything happens in runMain. The typesetting job
// is registered with the job starter before it runs.
#include "core/inistore.h"
#include "core/modelmap.h"
#include "core/startup.h"
#include "core/texpert.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/ini.h"
#include "typeset/runjob.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// A headless view that reads the configuration's own settings file when the
// view model itself loads nothing: every stored option of "quireset.cfg" is
// set on its widget (check boxes as truth values), then the expert options.
class ConfigReadingView : public qs::ViewModel {
public:
    using qs::ViewModel::ViewModel;
    bool readConfig(const std::string& cfgname, bool updatebklist) override
    {
        const bool ok = qs::ViewModel::readConfig(cfgname, updatebklist);
        if (has("bl_fontR") || has("ecb_pagesize"))
            return ok;
        const auto file = configPath() / "quireset.cfg";
        qs::IniFile ini;
        try {
            for (const auto& p : ini.readFile(file))
                std::cerr << p.file << ":" << p.line << ": " << p.message << "\n";
        } catch (const std::exception& e) {
            doError("Cannot read the configuration " + file.string(), e.what());
            return false;
        }
        const qs::ModelMap& mm = qs::ModelMap::instance();
        for (const auto& section : ini.sections()) {
            const auto* items = ini.ownItems(section);
            if (!items)
                continue;
            for (const auto& [option, value] : *items) {
                const qs::ModelInfo* row = mm.findStored(section, option);
                if (!row || !row->widget)
                    continue;
                try {
                    if (inkstave::startsWith(*row->widget, "c_"))
                        set(*row->widget, qs::Value(qs::strToBool(qs::Value(value))));
                    else
                        set(*row->widget, qs::Value(value));
                } catch (const std::exception& e) {
                    doError(file.string() + ": [" + section + "] " + option + ": " + e.what());
                }
            }
        }
        qs::IniConfigStore store(ini);
        qs::TeXpert::loadConfig(store, *this);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    qs::registerRunJob();
    qs::StartupHooks hooks;
    hooks.makeView = [](qs::ProjectList* tree, qs::IniFile* user, const std::filesystem::path& macros,
                        const qs::Options* opts) -> std::unique_ptr<qs::ViewModel> {
        return std::make_unique<ConfigReadingView>(tree, user, macros, opts);
    };
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc), hooks);
}
