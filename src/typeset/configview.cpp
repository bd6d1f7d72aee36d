/*
 * Reads quireset.cfg directly when the base class has left both probe widgets unset. Stored
 * options reach their widgets through the ModelMap, and the expert options are then loaded from
 * the same parsed file. An unreadable file ends the call with false, while a single option that
 * fails is reported and the rest still load.
 */
#include "typeset/configview.h"

#include "core/inistore.h"
#include "core/modelmap.h"
#include "core/texpert.h"
#include "inkstave/text.h"
#include "services/ini.h"

#include <iostream>

namespace qs {

bool ConfigReadingView::readConfig(const std::string& cfgname, bool updatebklist)
{
    const bool ok = ViewModel::readConfig(cfgname, updatebklist);
    // Either widget being present counts as loaded, and the base class's own result is passed on.
    if (has("bl_fontR") || has("ecb_pagesize"))
        return ok;
    const auto file = configPath() / "quireset.cfg";
    IniFile ini;
    try {
        for (const auto& p : ini.readFile(file))
            std::cerr << p.file << ":" << p.line << ": " << p.message << "\n";
    } catch (const std::exception& e) {
        doError("Cannot read the configuration " + file.string(), e.what());
        return false;
    }
    const ModelMap& mm = ModelMap::instance();
    for (const auto& section : ini.sections()) {
        const auto* items = ini.ownItems(section);
        if (!items)
            continue;
        for (const auto& [option, value] : *items) {
            // Options without a row or a widget are passed over silently.
            const ModelInfo* row = mm.findStored(section, option);
            if (!row || !row->widget)
                continue;
            try {
                if (inkstave::startsWith(*row->widget, "c_"))
                    set(*row->widget, Value(strToBool(Value(value))));
                else
                    set(*row->widget, Value(value));
            } catch (const std::exception& e) {
                doError(file.string() + ": [" + section + "] " + option + ": " + e.what());
            }
        }
    }
    IniConfigStore store(ini);
    TeXpert::loadConfig(store, *this);
    return true;
}

} // namespace qs
