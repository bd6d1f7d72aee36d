// A headless view model that reads the configuration's own settings file
// when the view model itself loads nothing (until the configuration files
// fill in readConfig).
#pragma once

#include "core/view.h"

#include <string>

namespace qs {

// A headless view that reads the configuration's own settings file when the
// view model itself loads nothing: every stored option of "quireset.cfg" is
// set on its widget (check boxes as truth values), then the expert options.
class ConfigReadingView : public ViewModel {
public:
    using ViewModel::ViewModel;
    bool readConfig(const std::string& cfgname, bool updatebklist) override;
};

} // namespace qs
