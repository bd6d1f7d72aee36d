#include "core/settingvalues.h"

#include "core/modelmap.h"
#include "core/settingswidgets.h"
#include "core/texpert.h"
#include "core/value.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/dimension.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qs {

namespace {

// The settings that hold a width and a height ("148mm, 210mm (A5)"), with
// the units their readers take: the page size (TeX reads it) and the
// imposition's sheet size (the PDF finishing reads it).
std::optional<std::string_view> sizeUnits(std::string_view wid)
{
    if (wid == "ecb_pagesize")
        return "mm|cm|in|pt";
    if (wid == "ecb_sheetSize")
        return "mm|in|pt";
    return std::nullopt;
}

std::optional<std::string> numberProblem(const std::string& value, double lower, double upper)
{
    if (inkstave::trim(value).empty())
        return "is empty, not a number from " + f2s(lower) + " to " + f2s(upper);
    const auto n = parseNumber(value);
    if (!n || !std::isfinite(*n))
        return quoteShort(value) + " is not a number";
    if (*n < lower || *n > upper)
        return std::string(inkstave::trim(value)) + " is outside the range " + f2s(lower) + " to " + f2s(upper);
    return std::nullopt;
}

// The settings that hold one length with its unit: the cover's spine width
// (the window writes the width it works out, "12.000mm"; empty is none).
std::optional<std::string> lengthProblem(const std::string& value)
{
    if (inkstave::trim(value).empty())
        return std::nullopt;
    const auto mm = lengthInMm(value);
    if (!mm)
        return quoteShort(value) + " is no length: give a number with its unit (mm, cm, in, pt), such as \"12mm\"";
    if (*mm < 0)
        return std::string(inkstave::trim(value)) + " is less than 0";
    return std::nullopt;
}

std::optional<std::string> choiceProblem(std::string& value, const std::vector<std::string>& choices)
{
    if (value.empty())
        return std::nullopt;
    for (const auto& c : choices)
        if (c == value)
            return std::nullopt;
    const std::string low = inkstave::asciiLower(std::string(inkstave::trim(value)));
    for (const auto& c : choices)
        if (inkstave::asciiLower(c) == low) {
            value = c;
            return std::nullopt;
        }
    return quoteShort(value) + " is not one of " + inkstave::join(choices, ", ");
}

} // namespace

std::optional<std::string> settingValueProblem(std::string_view wid, std::string& value)
{
    if (const auto units = sizeUnits(wid)) {
        // Two numbers with their units, then anything in brackets (the name
        // of the size).
        const std::string num = R"((?:\d+(?:\.\d*)?|\.\d+)\s*(?:)" + std::string(*units) + ")";
        const inkstave::Regex pair(R"(^\s*)" + num + R"(\s*[,xX]\s*)" + num + R"(\s*(?:\(.*\))?\s*$)");
        if (inkstave::trim(value).empty() || pair.match(value))
            return std::nullopt;
        return quoteShort(value) + " is no size: give a width and a height, each with its unit (" +
               inkstave::replaceAll(std::string(*units), "|", ", ") + "), such as \"210mm, 297mm\"";
    }
    if (wid == "l_spineWidth")
        return lengthProblem(value);
    if (const SettingsWidget* w = SettingsWidgets::instance().find(wid)) {
        if (inkstave::startsWith(wid, "s_") && w->upper > w->lower)
            return numberProblem(value, w->lower, w->upper);
        // A radio group's value, where the settings store it as it stands
        // (the values only the TeX model derives from it are none of them).
        const auto storedAsIs = [&] {
            std::vector<const ModelInfo*> rows = ModelMap::instance().rowsOfWidget(wid);
            std::erase_if(rows, [](const ModelInfo* r) { return !r->isStored(); });
            return !rows.empty() &&
                   std::none_of(rows.begin(), rows.end(), [](const ModelInfo* r) { return r->hasProcess(); });
        };
        const bool radio = inkstave::startsWith(wid, "r_");
        if ((inkstave::startsWith(wid, "fcb_") || radio) && !w->choices.empty() && !w->openChoices) {
            std::vector<std::string> choices;
            for (const auto& c : w->choices)
                choices.push_back(c.value);
            const auto problem = choiceProblem(value, choices);
            // Every radio group's choice is read in any letter case ("Colon");
            // one whose settings older files hold otherwise (a truth value
            // the TeX model reads) keeps a value off its choices unnamed.
            return radio && !storedAsIs() ? std::nullopt : problem;
        }
        return std::nullopt;
    }
    for (const auto& o : TeXpert::table()) {
        if (widgetName(o) != wid)
            continue;
        if (o.kind == TeXpert::Kind::Number) {
            const auto lower = parseNumber(o.numbers[1]), upper = parseNumber(o.numbers[2]);
            if (lower && upper && *upper > *lower)
                return numberProblem(value, *lower, *upper);
        } else if (o.kind == TeXpert::Kind::Choice) {
            std::vector<std::string> choices;
            for (const auto& c : o.choices)
                choices.push_back(c.first);
            return choiceProblem(value, choices);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace qs
