// Writing-system rules: what a script needs before its text reaches TeX
// (break opportunities in unspaced text, syllable break points, punctuation
// kerning) and what it adds to the job's TeX file. One class per script code
// (ISO 15924, lower case: "mymr", "thai", "hans" ...); the classes are
// constants made once and never instantiated per use. This header holds the
// generic base and the lookup; the classes themselves live with the print
// job (typeset/scriptsnippets), which registers its lookup here, so that the
// view and the hyphenation builder below it reach them too.
#pragma once

#include "inkstave/reference.h"
#include "services/book/changes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class ViewApi;

// Whether a check box of the settings is on, by widget id; a setting that is
// missing counts as off.
using SettingIsOn = std::function<bool(std::string_view wid)>;
// The check boxes of a view.
SettingIsOn settingsOf(ViewApi& view);

// One check box of a script's small settings dialog.
struct ScriptDialogItem {
    std::string wid;   // the setting it is bound to
    std::string label; // translated when the table is made
    std::string tip;   // empty: none
};

// The generic writing system: no rules, no TeX lines, no syllable breaking,
// the default reference conventions, no settings dialog.
class ScriptSnippet {
public:
    virtual ~ScriptSnippet() = default;
    // The class name: the script code in lower case ("" for the generic one).
    virtual std::string name() const { return {}; }
    // The change rules for a book's text, made afresh from the settings.
    virtual ChangeList regexes(const SettingIsOn& on) const;
    // The TeX lines for the job's file ("" for none).
    virtual std::string tex(const SettingIsOn& on) const;
    virtual bool isSyllableBreaking(const SettingIsOn& on) const;
    // The default reference conventions of a project that defines none.
    virtual inkstave::Environment getrefenv() const { return {}; }
    // The settings dialog; empty when the script has none.
    virtual const std::vector<ScriptDialogItem>& dialogstruct() const;
};

// The class for a script code (any letter case), or the generic one when no
// class has that name (or no lookup is registered).
const ScriptSnippet& scriptSnippetFor(std::string_view code);
// Whether a class of that name exists (the generic one does not count).
bool hasScriptSnippet(std::string_view code);
// Registers the classes: a lookup by lower-case code giving null for none.
void setScriptSnippetLookup(std::function<const ScriptSnippet*(std::string_view code)> lookup);

} // namespace qs
