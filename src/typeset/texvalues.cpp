// The kinds of the values the job's TeX file writes (detail/texvalues.h).
#include "typeset/detail/texvalues.h"

#include "core/modelmap.h"
#include "core/settingswidgets.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace qs::texdetail {

namespace {

// The same rows held twice: rows keeps the order of the file for callers that walk the list, byKey
// answers lookups. Both are filled from the same line, so they hold the same keys. std::less<>
// lets a string_view be looked up without making a string of it.
struct Table {
    std::vector<std::pair<std::string, ValueKind>> rows;
    std::map<std::string, ValueKind, std::less<>> byKey;
};

const Table& table()
{
    static Table t;
    static std::once_flag once;
    // The first caller fills the table while threads arriving meanwhile wait, so the lookups
    // afterwards need no lock.
    std::call_once(once, [] {
        static const std::map<std::string, ValueKind, std::less<>> kinds = {
            {"text", ValueKind::Text},     {"number", ValueKind::Number}, {"truth", ValueKind::Truth},
            {"switch", ValueKind::Switch}, {"choice", ValueKind::Choice}, {"word", ValueKind::Word},
            {"locale", ValueKind::Locale}};
        const std::filesystem::path file = dataDir() / "texvalues.tsv";
        std::string text;
        try {
            text = inkstave::readFileBytes(file);
        } catch (const std::exception& e) {
            throw TexModelError("Cannot read " + file.string() + ": " + e.what());
        }
        inkstave::forEachDataLine(text, [&](std::string_view line, int lineNo) {
            const auto f = inkstave::split(line, "\t");
            // A line without exactly two fields gets the same end iterator as an unknown kind, so
            // one test refuses both and f[1] is not touched when it is missing.
            const auto kind = f.size() == 2 ? kinds.find(f[1]) : kinds.end();
            if (kind == kinds.end() || f[0].empty() || t.byKey.count(f[0]))
                throw TexModelError(
                    file.string() + ":" + std::to_string(lineNo) +
                    ": expected a new key and one of text, number, truth, switch, choice, word, locale");
            t.rows.emplace_back(f[0], kind->second);
            t.byKey.emplace(f[0], kind->second);
        });
    });
    return t;
}

// Takes a plain decimal with an optional sign: "-1.5", ".5" and "3." pass. "", "+" and "." fail
// for want of a digit, "1e3" and "1.2.3" for a character that does not fit.
bool isNumberText(std::string_view s)
{
    s = inkstave::trim(s);
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        s.remove_prefix(1);
    bool digits = false, point = false;
    for (const char c : s) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

// An empty text passes, as the loop finds nothing to refuse, so an unset locale raises no problem.
bool isLocaleText(std::string_view s)
{
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-_@=;.").find(c) != std::string_view::npos))
            return false;
    return true;
}

// The setting as the user knows it: its label and its key in the
// configuration file.
std::string settingName(std::string_view key)
{
    // The label needs a model row, a widget named by it, that widget's entry and a label that is
    // not empty. Where one of these is lacking, the bare key stands for the setting.
    if (const ModelInfo* row = ModelMap::instance().find(key); row && row->widget)
        if (const SettingsWidget* w = SettingsWidgets::instance().find(*row->widget); w && !w->label.empty())
            return "'" + w->label + "' (" + std::string(key) + ")";
    return std::string(key);
}

// A key without a widget gives an empty list, and valueProblem then refuses whatever value is set
// for it, since none can match.
std::vector<std::string> choicesOf(std::string_view key)
{
    std::vector<std::string> out;
    if (const ModelInfo* row = ModelMap::instance().find(key); row && row->widget)
        if (const SettingsWidget* w = SettingsWidgets::instance().find(*row->widget))
            for (const auto& c : w->choices)
                out.push_back(c.value);
    return out;
}

} // namespace

const std::vector<std::pair<std::string, ValueKind>>& valueKinds()
{
    return table().rows;
}

std::optional<ValueKind> valueKind(std::string_view key)
{
    const auto& by = table().byKey;
    auto it = by.find(key);
    return it == by.end() ? std::nullopt : std::optional(it->second);
}

// Gives the message for the user, or nothing when the value may be written. A key outside the
// table, a Text value and an absent one raise no problem here; text is escaped in writtenValue
// instead.
std::optional<std::string> valueProblem(std::string_view key, const Value& v)
{
    const auto kind = valueKind(key);
    if (!kind || *kind == ValueKind::Text || v.absent())
        return std::nullopt;
    // The check is made on the text that writtenValue returns, so what was checked is what reaches
    // the file.
    const std::string text = templateText(v);
    // Unset: the macros' default (or the switch's own meaning) applies.
    const bool unset = text.empty() || text == "None";
    auto refuse = [&](const std::string& what) {
        return fillTemplate(_("The setting {} holds {}, which is not {}"), {settingName(key), quoteShort(text), what});
    };
    switch (*kind) {
    case ValueKind::Text:
        break;
    case ValueKind::Number:
        // A value already held as a number passes by its type; the text is looked at when it is
        // neither an int nor a double.
        if (!unset && !v.isInt() && !v.isDouble() && !isNumberText(text))
            return refuse(_("a number"));
        break;
    case ValueKind::Truth: {
        const std::string low = inkstave::asciiLower(text);
        if (!unset && low != "true" && low != "false")
            return refuse(_("True or False"));
        break;
    }
    case ValueKind::Switch:
        // The unset rule is not used here: an empty text is one of the two states of a switch, and
        // "None" is refused.
        if (text != "" && text != "%")
            return refuse(_("a switch (empty or \"%\")"));
        break;
    case ValueKind::Choice: {
        const auto choices = choicesOf(key);
        const std::string low = inkstave::asciiLower(text);
        // Case is ignored for the comparison alone; the value is written with the case it has.
        if (!unset && std::none_of(choices.begin(), choices.end(),
                                   [&](const std::string& c) { return inkstave::asciiLower(c) == low; }))
            return refuse(_("one of ") + inkstave::join(choices, ", "));
        break;
    }
    case ValueKind::Word:
        // An empty text passes, since all_of holds for no characters, and "None" passes as a word
        // like another.
        if (!std::all_of(text.begin(), text.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            return refuse(_("a word of letters"));
        break;
    case ValueKind::Locale:
        if (!isLocaleText(text))
            return refuse(_("a locale name (letters, digits and - _ @ = ; .)"));
        break;
    }
    return std::nullopt;
}

// Letters are code points, and a text of exactly kMaxTextLetters is still accepted. The flag
// variable picks the wording, and whether the key is shown as it stands or through settingName.
std::optional<std::string> lengthProblem(std::string_view key, const std::string& text, bool variable)
{
    if (text.size() <= kMaxTextLetters) // (fewer bytes: fewer letters)
        return std::nullopt;
    const std::size_t letters = inkstave::cpLength(text);
    if (letters <= kMaxTextLetters)
        return std::nullopt;
    return fillTemplate(
        variable ? _("The variable {} is {} letters long, more than TeX takes of one (at most {}): "
                     "shorten it")
                 : _("The setting {} is {} letters long, more than TeX takes of one (at most {}): "
                     "shorten it"),
        {variable ? std::string(key) : settingName(key), groupedNumber(letters), groupedNumber(kMaxTextLetters)});
}

// Text is escaped, so its TeX specials cannot act. The checked kinds go out as they are, because
// escaping would spoil a value such as the "%" of a switch. A value its kind does not allow raises
// TexModelError with the message of valueProblem.
std::string writtenValue(std::string_view key, const Value& v)
{
    const auto kind = valueKind(key);
    if (kind == ValueKind::Text)
        return texescape(templateText(v));
    if (auto problem = valueProblem(key, v))
        throw TexModelError(*problem);
    return templateText(v);
}

} // namespace qs::texdetail
