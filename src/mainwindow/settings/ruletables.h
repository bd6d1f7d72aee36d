// The option rules of the window without a display: which widgets a control
// makes sensitive (or insensitive), the lock marks of a locked overlay, the
// colouring of the main notebook's tab labels and the small computations of
// the dependent options (note positions, caller lists, line-breaking locale,
// indent, table of contents). The rules are data tables; the engine works on
// an abstract widget registry, so that the window and the tests drive the
// same code.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs::window {

// What the rules need of the widgets: the window's builder, or a test's map.
class RuleWidgets {
public:
    virtual ~RuleWidgets() = default;
    virtual bool exists(const std::string& id) const = 0;
    // A check button's state, or whether a radio button (r_group_value) is
    // the active one of its group.
    virtual bool isOn(const std::string& id) const = 0;
    virtual bool sensitive(const std::string& id) const = 0;
    virtual void setSensitive(const std::string& id, bool on) = 0;
    virtual void setHighlighted(const std::string& id, bool on) = 0;
    virtual void grabFocus(const std::string& id) = 0;
};

// One case of a rule: the widgets that follow a radio button (button is the
// button id), or those that follow a check button (button empty).
struct RuleCase {
    std::string button;
    std::vector<std::string> widgets;
};
struct RuleRow {
    std::string control; // a check-button id (c_) or a radio-group id (r_group)
    std::vector<RuleCase> cases;
    bool isRadio() const { return control.rfind("r_", 0) == 0; }
};

// Widgets sensitive while their control is on.
const std::vector<RuleRow>& sensitivityRules();
// Widgets sensitive while their control is off.
const std::vector<RuleRow>& nonsensitivityRules();
// The row of a control in a table, or null.
const RuleRow* findRule(const std::vector<RuleRow>& table, const std::string& control);

// The rule engine with the lock marks of a locked overlay.
class OptionRules {
public:
    // Applies the rows of control k (a check-button or radio-group id) with
    // the control's state `on` (check rows; radio rows read their buttons).
    // Locked widgets are left alone. With focus, the first widget of the
    // control's check row takes the keyboard focus.
    void apply(RuleWidgets& w, const std::string& k, bool on, bool focus = false) const;
    // After a configuration load: every check-button row of both tables
    // from the controls' states, then once more c_lockUI4Layout.
    void applyAllCheckRows(RuleWidgets& w) const;
    // A setting read from a locked overlay: a radio-group id stands for its
    // buttons (radios: group name -> values). Locked: a sensitive widget
    // becomes insensitive and is remembered; an editable override is marked
    // (highlighted) and stays sensitive; neither: nothing.
    void paintLock(RuleWidgets& w, const std::string& wid, bool lock, bool editableOverride,
                   const std::map<std::string, std::set<std::string>>& radios);
    // Clears every mark: painted widgets lose the highlight, locked ones
    // become sensitive again.
    void unpaintUnlock(RuleWidgets& w);

    const std::set<std::string>& locked() const { return locked_; }
    const std::set<std::string>& painted() const { return painted_; }

private:
    void applyTable(RuleWidgets& w, const std::vector<RuleRow>& table, const std::string& k, bool on,
                    bool negate) const;
    std::set<std::string> locked_, painted_;
};

// ---- Tab labels -----------------------------------------------------------------

// One word of a tab label: coloured while any of its switches is on (a
// switch "id!=value" is on while the setting's text differs from value).
struct TabWord {
    std::string text;
    std::vector<std::string> switches;
    std::string shownWhileVisible; // a frame: the word is left out while it is hidden
};
struct TabLabel {
    std::string label; // the label's id
    std::vector<TabWord> words;
    bool optional = true; // skipped when the description lacks the label
};
const std::vector<TabLabel>& tabLabels();

// Reading the settings for the tab colours.
struct TabState {
    std::function<std::string(const std::string&)> text; // a setting's text
    std::function<bool(const std::string&)> on;          // a switch's state
    std::function<bool(const std::string&)> visible;     // a frame's visibility
    std::function<std::string(const std::string&)> translate;
};
// The Pango markup of a label: active words in a span of "#0000CD", words
// joined by "+"; a word tied to a hidden frame is left out unless every
// such word would be.
std::string tabMarkup(const TabLabel& label, const TabState& st);
// The escaped text for Pango markup.
std::string markupEscape(const std::string& s);

// ---- Dependent options -----------------------------------------------------------

// The cross-reference position a footnote position asks for (r_fnpos
// changed), or nothing.
std::optional<std::string> xrposForFnpos(const std::string& fnpos, const std::string& xrpos);
// The footnote position a cross-reference position asks for (r_xrpos
// changed), or nothing.
std::optional<std::string> fnposForXrpos(const std::string& xrpos, const std::string& fnpos);
// The caller list a reset button gives: the project's list (blanks made
// commas) unless it is empty or already shown; then the built-in list.
std::string nextCallers(const std::string& shown, const std::string& projectSetting, const std::string& builtin);
extern const char* const kBuiltinFnCallers;
extern const char* const kBuiltinXrCallers;
extern const char* const kDefaultTabGroups;
// The line-breaking locale of a CJK script code, or nothing.
std::optional<std::string> cjkLocale(const std::string& script);
// The indent unit after two columns were switched on or off.
double indentForColumns(double indent, bool twoColumns);
// The label of c_differentColLayout.
std::string differentColLayoutLabel(bool twoColumns, const std::function<std::string(const std::string&)>& tr);

// What the table-of-contents switches ask for.
struct TocRule {
    bool setToc1 = false;                      // none of the levels was on
    std::optional<std::string> thumbText;      // r_thumbText to set
    std::optional<bool> thumbButtonsSensitive; // r_thumbText_toc3 and _zthumbtab
};
TocRule tocRule(bool toc1, bool toc2, bool toc3, bool autoToC, bool thumbtabs);

// The dependent-option handler a control emits ("" for none: check buttons
// then take the generic one).
std::string emittedHandler(const std::string& id);

// The marker a style link names (lb_style_ + marker, "_" trimmed).
std::string styleLinkMarker(const std::string& id);

// What the status line says of a number typed beyond its field's range:
// the setting, what was typed and the bound taken instead ("Paper weight:
// 845 is more than this field takes; 500 is used.").
std::string clampedNote(const std::string& setting, const std::string& typed, double used, bool above);

} // namespace qs::window
