/*
 * Turns a tab-separated table of window settings into checked rows and answers lookups by widget
 * id. parse splits each line into fields, tests them against one another and throws on the first
 * row that fails, so a caller gets a whole table or none. instance parses the data folder's table
 * and shares it as one constant object. find goes through an index from id to row position, and
 * defaultOf builds on it to answer for single radio buttons as well.
 */
#include "core/settingswidgets.h"

#include "core/coreerror.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/files/fileio.h"
#include "services/utils.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

namespace qs {

namespace {

const std::set<std::string, std::less<>>& knownClasses()
{
    static const std::set<std::string, std::less<>> c = {
        "GtkCheckButton", "GtkSpinButton", "GtkScale", "GtkEntry",      "GtkComboBox", "GtkComboBoxText",
        "GtkColorButton", "GtkButton",     "GtkLabel", "GtkTextBuffer", "radio"};
    return c;
}

// Empty fields are kept, because a column is known only by its position: "a", two tabs and "b"
// give "a", "" and "b". An empty line gives one empty field.
std::vector<std::string> splitTabs(std::string_view line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return out;
}

double readNumber(const std::string& text, const std::string& where)
{
    if (auto n = parseNumber(text))
        return *n;
    throw CoreError(where + ": " + quoteShort(text) + " is not a number");
}

} // namespace

// Numbers stay text here; parse has only checked that they read as numbers within their range.
Value SettingsWidget::defaultValue() const
{
    if (dflt.empty())
        return {};
    if (inkstave::startsWith(id, "c_"))
        return Value(dflt == "True");
    return Value(dflt);
}

// The id's prefix decides which checks apply (c_, s_, r_, fcb_), so a row with a new kind of
// prefix passes with the general checks only.
SettingsWidgets SettingsWidgets::parse(std::string_view text, const std::string& origin)
{
    SettingsWidgets t;
    inkstave::forEachDataLine(text, [&](std::string_view line, int number) {
        const std::string where = origin + ":" + std::to_string(number);
        std::vector<std::string> f = splitTabs(line);
        // Trailing columns may be left out of a row: they read as empty, and the fixed indexes up
        // to f[9] stay valid.
        f.resize(std::max<std::size_t>(f.size(), 10));
        SettingsWidget w;
        w.id = f[0];
        w.klass = f[1];
        w.dflt = f[2];
        w.page = f[6];
        w.label = f[7];
        if (w.id.find('_') == std::string::npos)
            throw CoreError(where + ": '" + w.id + "' has no prefix");
        if (!knownClasses().count(w.klass))
            throw CoreError(where + ": unknown class '" + w.klass + "'");
        if (w.isRadio() && !inkstave::startsWith(w.id, "r_"))
            throw CoreError(where + ": a radio group's id begins r_");
        if (w.page.empty())
            throw CoreError(where + ": no page for " + w.id);
        if (!f[3].empty()) {
            const auto dots = f[3].find("..");
            const auto slash = f[3].find('/');
            if (dots == std::string::npos || slash == std::string::npos || slash < dots)
                throw CoreError(where + ": range '" + f[3] + "' is not min..max/step");
            // For "0..10/0.5", dots is 1 and slash is 5, so the parts are "0", "10" (two
            // characters from position 3) and "0.5". With the slash after the dots, the length
            // slash - dots - 2 can't fall below zero.
            w.lower = readNumber(f[3].substr(0, dots), where);
            w.upper = readNumber(f[3].substr(dots + 2, slash - dots - 2), where);
            w.step = readNumber(f[3].substr(slash + 1), where);
            if (w.upper < w.lower || w.step <= 0)
                throw CoreError(where + ": range '" + f[3] + "' is empty");
        }
        if (!f[4].empty())
            w.digits = static_cast<int>(readNumber(f[4], where));
        if (!f[5].empty())
            for (const std::string& c : inkstave::split(f[5], "|")) {
                // The mark itself is not stored as a choice.
                if (c == "...") {
                    w.openChoices = true;
                    continue;
                }
                // The last colon divides, so a value may hold colons but a label may not:
                // "a:b:Text" is value "a:b" with label "Text".
                const auto colon = c.rfind(':');
                if (colon == std::string::npos)
                    throw CoreError(where + ": choice '" + c + "' is not value:label");
                w.choices.push_back({c.substr(0, colon), c.substr(colon + 1)});
                // defaultOf cuts a button's id at its last underscore; a value with one would be
                // cut in the wrong place.
                if (w.isRadio() && w.choices.back().value.find('_') != std::string::npos)
                    throw CoreError(where + ": radio value '" + w.choices.back().value + "' holds '_'");
            }
        if (!f[8].empty()) {
            const auto colon = f[8].find(':');
            if (colon == std::string::npos)
                throw CoreError(where + ": handler '" + f[8] + "' is not signal:handler");
            w.signal = f[8].substr(0, colon);
            w.handler = f[8].substr(colon + 1);
        }
        w.labelId = f[9];
        if (!w.labelId.empty() && (!inkstave::startsWith(w.labelId, "l_") || w.klass == "GtkCheckButton"))
            throw CoreError(where + ": label id '" + w.labelId + "' is no l_ id of a labelled row");
        const bool isNumber = inkstave::startsWith(w.id, "s_");
        if (isNumber) {
            if (f[3].empty())
                throw CoreError(where + ": the number " + w.id + " has no range");
            // An empty default fails here too, so every s_ row has a number to start from.
            const double d = readNumber(w.dflt, where);
            if (d < w.lower || d > w.upper)
                throw CoreError(where + ": default " + w.dflt + " outside " + f[3]);
        }
        if (inkstave::startsWith(w.id, "c_") && w.dflt != "True" && w.dflt != "False")
            throw CoreError(where + ": a check box's default is True or False");
        // An fcb_ default must be listed even when the list is open; only an fcb_ row without
        // listed choices goes unchecked.
        const bool fixed = w.isRadio() || (inkstave::startsWith(w.id, "fcb_") && !w.choices.empty());
        if (fixed && !w.dflt.empty() &&
            std::none_of(w.choices.begin(), w.choices.end(), [&](const auto& c) { return c.value == w.dflt; }))
            throw CoreError(where + ": default '" + w.dflt + "' is not among the choices");
        if (w.isRadio() && w.dflt.empty())
            throw CoreError(where + ": a radio group needs a default");
        // The index holds the position the row is about to take, so this must come before the
        // push_back. Positions, unlike pointers, stay right when the vector grows or the table is
        // moved.
        if (!t.byId_.emplace(w.id, t.rows_.size()).second)
            throw CoreError(where + ": " + w.id + " stands twice");
        t.rows_.push_back(std::move(w));
    });
    return t;
}

const SettingsWidgets& SettingsWidgets::instance()
{
    static std::once_flag once;
    static SettingsWidgets table;
    // If reading or parsing throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        const std::string path = (dataDir() / "ui" / "settings.tsv").string();
        table = parse(readFileBytes(path), path);
    });
    return table;
}

// The pointer leads into the table's own rows and lasts only as long as the table.
const SettingsWidget* SettingsWidgets::find(std::string_view id) const
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &rows_[it->second];
}

Value SettingsWidgets::defaultOf(std::string_view id) const
{
    if (const SettingsWidget* w = find(id))
        return w->defaultValue();
    // One button of a radio group: whether it is the group's default.
    if (inkstave::startsWith(id, "r_")) {
        const auto us = id.rfind('_');
        // "r_impPics_entire" splits at 9 into group "r_impPics" and value "entire". In "r_impPics"
        // the last underscore is at 1, which leaves no group to look up. A value the group does
        // not list gives false, not an absent value.
        if (us > 1)
            if (const SettingsWidget* g = find(id.substr(0, us)); g && g->isRadio())
                return Value(g->dflt == id.substr(us + 1));
    }
    return {};
}

std::vector<std::string> SettingsWidgets::pages() const
{
    std::vector<std::string> out;
    for (const auto& w : rows_)
        if (std::find(out.begin(), out.end(), w.page) == out.end())
            out.push_back(w.page);
    return out;
}

} // namespace qs
