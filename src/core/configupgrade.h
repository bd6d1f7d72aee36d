// Configurations written by earlier format versions: their INI content is
// brought up to the current version step by step before it is loaded, and
// the style sheet of an old configuration is migrated once loaded.
#pragma once

#include <filesystem>
#include <optional>

namespace qs {

class IniFile;
class StyleEditor;
class ViewModel;

struct ConfigUpgrade {
    double version = 0;   // the version the content recorded (none: the current one)
    bool rewrite = false; // the file must be written back at once
};

// The rule line that the upgrade appends once to a changes file whose rules
// use "_" (older versions read "\marker_2" as "\marker^2").
extern const char* const kUnderscoreRule;

// Upgrades config in place. cfgpath is the configuration's folder (absent:
// the steps that change files are left out); view, when given, hears the
// warning about compatibility settings.
ConfigUpgrade versionFwdConfig(IniFile& config, const std::optional<std::filesystem::path>& cfgpath,
                               ViewModel* view = nullptr);

// Migrates a style sheet loaded for a configuration of that version (nothing
// for a negative version). rtl: the text direction is right to left;
// xrBlend: cross-references are blended into the footnotes.
void updateStyles(StyleEditor& se, double version, bool rtl, bool xrBlend);

} // namespace qs
