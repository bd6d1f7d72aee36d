// One text of a diglot or polyglot as its configuration section
// "diglot_<code>" stores it (PolyglotConfig): which project and
// configuration it prints, its share of the width, font size, line spacing,
// captions and background colour, and the TeX model keys these set on the
// text's own model.
#pragma once

#include "core/value.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class IniFile;
class TexModel;

struct PolyglotConfig {
    enum class Kind { Text, Number, Bool };
    struct Field {
        const char* option;
        Kind kind;
        std::vector<const char*> modelKeys;
        // A number's range, as its widget in the window has it (none when
        // both are 0): a value outside is left out, as one that is no number.
        double lower = 0, upper = 0;
    };
    // The fields in table order: option name, kind, model keys.
    static const std::vector<Field>& configmap();

    // Field values by option name (absent: empty).
    std::vector<std::pair<std::string, Value>> values;

    const Value& get(const std::string& option) const;
    void set(const std::string& option, Value v);
    std::string code() const { return get("code").text(); }
    std::string prj() const { return get("projectid").text(); }
    std::string prjguid() const { return get("projectguid").text(); }
    std::string cfg() const { return get("config").text(); }
    bool captions() const;

    // Reads the options of a section: numbers as decimal numbers (absent or
    // unreadable: unchanged), texts as they are, truth values true for
    // "true", "1", "yes" or "on" in any case (false otherwise, also when
    // absent).
    void readConfig(const IniFile& config, const std::string& section);
    // Writes every field that is not empty (numbers short, truth values
    // "true"/"false"); with a reference, values equal to the reference's
    // are left out. A record of empty fields writes no section.
    void writeConfig(IniFile& config, const std::string& section, const IniFile* reference = nullptr) const;
    // Sets the model keys of every field that is not empty, through each
    // key's conversion in the settings vocabulary.
    void updateTM(TexModel& model) const;
    // "polyglot config (" + the values in table order + ")".
    std::string str() const;
};

} // namespace qs
