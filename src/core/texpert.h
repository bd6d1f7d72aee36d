// The expert TeX options: fine controls of the TeX macros and of the layout
// analysis and preview, in groups. Each option is stored in the configuration
// section "texpert" when it differs from its default, shown by one widget and
// written as one TeX line. The table is read from "texpert.json" in the data
// folder once and never changes.
#pragma once

#include "core/modelview.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// The TeX line an option writes (KEY: "\" and the macro name).
enum class TeXForm {
    Switch,   // "\KEYtrue" or "\KEYfalse" (check boxes without a form of their own)
    None,     // no line
    Def,      // "\def\KEY{VALUE}"
    DefPoint, // "\def\KEY{VALUEpt}"
    DefMm,    // "\def\KEY{VALUEmm}"
    DefEm,    // "\def\KEY{VALUEem}"
    Assign,   // "\KEY=VALUE"
};

class TeXpert {
public:
    enum class Kind { Check, Number, Choice };

    // One expert option.
    struct O {
        std::string key;   // the TeX macro name, without backslash
        std::string ident; // name in the section, widget id after its prefix
        std::string group; // group code
        Kind kind = Kind::Check;
        bool checkDefault = false;
        // Number boxes: default, minimum, maximum, step, page step, decimals,
        // as the table writes them (the default's text decides what is saved).
        std::array<std::string, 6> numbers;
        std::vector<std::pair<std::string, std::string>> choices; // id, label
        TeXForm output = TeXForm::Switch;
        std::string name;   // label
        std::string descr;  // description (tooltip)
        bool valfn = false; // the value is converted before the TeX model

        double defaultNumber() const;
        // The default as the view holds it: a truth value, the number's short
        // decimal text or the first choice id.
        Value defaultValue() const;
        // The value converted for the TeX model and the TeX line.
        Value convert(const Value& v) const;
    };

    struct Group {
        std::string code;
        std::string title;
        std::size_t count = 0;
    };

    struct Entry {
        std::string key;
        const O* opt;
        std::string widget;
    };

    static constexpr const char* section = "texpert";

    // The table in order, and the groups in order.
    static const std::vector<O>& table();
    static const std::vector<Group>& groups();
    static const O* find(std::string_view key);

    // Writes the options that differ from their defaults into the section,
    // skipping a value equal to the one in the difference configuration.
    static void saveConfig(ConfigStore& config, const ModelView& view, const ConfigStore* diff = nullptr);
    // Sets every option's widget from the section, the default where it has
    // no value, or one that does not read or lies outside the option's range
    // or choices (problem, when given, hears of each: the option's name in
    // the section and what is wrong).
    static void loadConfig(const ConfigStore& config, ModelView& view,
                           const std::function<void(const std::string&, const std::string&)>& problem = {});
    // One TeX line; defaultForm stands in for an option without a form.
    static std::string generateOutput(const O& opt, const std::string& key, const Value& value,
                                      TeXForm defaultForm = TeXForm::Switch);
    // The TeX lines of every option that differs from its default, joined by
    // line feeds (no final one).
    static std::string generateTeX(const ModelView& view);
    static std::vector<Entry> opts();
    static bool hasopt(std::string_view ident);
    // The TeX model's value of an option ("texpert/" + ident): the view's
    // value, converted where the option says so.
    static Value modelValue(const O& opt, const ModelView& view);

    // Parses the text of an options file (for tests and tools); throws
    // std::runtime_error naming the origin and the option at fault.
    static std::vector<O> parse(std::string_view json, const std::string& origin, std::vector<Group>* groups);
    // The keys whose value conversion is written in code.
    static const std::map<std::string, Value (*)(const Value&), std::less<>>& conversions();
};

// "c_", "s_" or "fcb_" and the option's identifier.
std::string widgetName(const TeXpert::O& opt);

} // namespace qs
