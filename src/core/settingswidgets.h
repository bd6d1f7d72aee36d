// The settings widgets of the window, read from "ui/settings.tsv" of the data
// folder: one row per widget with its class, starting value, number range,
// choices, page, label and signal handler. The build makes the settings pages
// of the interface description from the same table, and the view answers a
// setting that no configuration stored with the row's default, so the window
// and a print without it start from the same values.
#pragma once

#include "core/value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct SettingsChoice {
    std::string value, label;
};

struct SettingsWidget {
    std::string id;    // widget id; a radio group is "r_<group>"
    std::string klass; // GTK class, or "radio" for a group of radio buttons
    std::string dflt;  // starting value as get gives it ("" for none)
    double lower = 0, upper = 0, step = 1;
    int digits = 0;
    std::vector<SettingsChoice> choices;
    // The program reads values beyond the choices too (the list ends with
    // "..."): a value off the list is no fault.
    bool openChoices = false;
    std::string page;    // the page (tb_<page>) that holds the widget
    std::string label;   // the text beside it
    std::string signal;  // the signal that carries the handler ("" for none)
    std::string handler; // the window's handler of that signal
    std::string labelId; // the id of the label beside it ("" for none: the label is nameless)

    bool isRadio() const { return klass == "radio"; }
    // The default as a value of the view: a truth value for check boxes,
    // short decimal text for numbers, text otherwise; absent when the row
    // has none.
    Value defaultValue() const;
};

class SettingsWidgets {
public:
    // Reads the table; throws std::runtime_error naming origin and line for
    // a row that does not read (unknown class, bad range, a default outside
    // the range or not among the choices, a radio value with "_").
    static SettingsWidgets parse(std::string_view text, const std::string& origin);
    // The table of the data folder, read once.
    static const SettingsWidgets& instance();

    const std::vector<SettingsWidget>& rows() const { return rows_; }
    const SettingsWidget* find(std::string_view id) const;
    // The default of a setting by widget id ("r_<group>_<value>" is true
    // when value is the group's default); absent when there is none.
    Value defaultOf(std::string_view id) const;
    // The pages in order of first appearance.
    std::vector<std::string> pages() const;

private:
    std::vector<SettingsWidget> rows_;
    std::map<std::string, std::size_t, std::less<>> byId_;
};

} // namespace qs
