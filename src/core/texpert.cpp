/*
 * Turns a JSON table of expert TeX options into view settings, configuration entries and TeX
 * lines. The table is read on first use from texpert.json in the data folder and checked while
 * parsing, so later code can take an option's default number or first choice without testing for
 * it. Settings live in the view under the names widgetName builds: loadConfig fills the view from
 * a configuration, saveConfig stores what departs from the defaults, and generateTeX writes the
 * macro lines. Options flagged valfn are converted on the way to TeX, while the configuration
 * keeps the unconverted value.
 */
#include "core/texpert.h"

#include "core/coreerror.h"
#include "core/settingvalues.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/utils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace qs {

namespace {

// The maps hold positions in opts, not pointers, so they stay valid while the vector is being
// filled.
struct Tables {
    std::vector<TeXpert::O> opts;
    std::vector<TeXpert::Group> groups;
    std::map<std::string, std::size_t, std::less<>> byKey;
    std::map<std::string, std::size_t, std::less<>> byIdent;
};

// Loads the table at the first call from whichever thread comes first; others wait in call_once
// until it is complete. Nothing changes it afterwards, so references and pointers into it, such as
// those find() and opts() give out, last as long as the program's static data. A missing or
// malformed file surfaces as an exception from that first use.
const Tables& tables()
{
    static std::once_flag once;
    static Tables t;
    std::call_once(once, [] {
        const std::string path = (dataDir() / "texpert.json").string();
        t.opts = TeXpert::parse(inkstave::readFileBytes(path), path, &t.groups);
        for (std::size_t i = 0; i < t.opts.size(); ++i) {
            t.byKey.emplace(t.opts[i].key, i);
            t.byIdent.emplace(t.opts[i].ident, i);
        }
    });
    return t;
}

// The number of a view value; the default where it is unset or unreadable.
double numberOr(const Value& v, double dflt)
{
    if (!v.isSet())
        return dflt;
    return v.tryNumber().value_or(dflt);
}

// Text is read as a word by strToBool, because a check box may arrive as configuration text such
// as "false", which is set and yet means off. Other values are judged by isSet alone.
bool truthOf(const Value& v)
{
    if (v.isText())
        return strToBool(v);
    return v.isSet();
}

Value lineSpaceBase(const Value& v)
{
    return Value(truthOf(v) ? "14" : "12");
}
// The result is text, not an on/off value: "%", which starts a comment in TeX, or the empty
// string.
Value percentWhenOn(const Value& v)
{
    return Value(truthOf(v) ? "%" : "");
}
Value pageFullFactor(const Value& v)
{
    return Value(f2s(numberOr(v, 0.65)));
}
// Scales the factor by 12: an unset value gives 0.25 * 12 = 3, and 0.5 gives 6.
Value afterChapterSpace(const Value& v)
{
    return Value(f2s(numberOr(v, 0.25) * 12));
}
// The same scaling with its own fallback: unset gives 0.15 * 12 = 1.8.
Value afterVerseSpace(const Value& v)
{
    return Value(f2s(numberOr(v, 0.15) * 12));
}
Value underlineThickness(const Value& v)
{
    return Value(f2s(numberOr(v, 0.05)));
}
Value underlineLower(const Value& v)
{
    return Value(f2s(numberOr(v, -0.1)));
}

// Fills "{0}" with "\" + key and "{1}" with the value.
std::string formatLine(TeXForm form, const std::string& key, const std::string& value)
{
    const std::string k = "\\" + key;
    switch (form) {
    case TeXForm::Def:
        return "\\def" + k + "{" + value + "}";
    case TeXForm::DefPoint:
        return "\\def" + k + "{" + value + "pt}";
    case TeXForm::DefMm:
        return "\\def" + k + "{" + value + "mm}";
    case TeXForm::DefEm:
        return "\\def" + k + "{" + value + "em}";
    case TeXForm::Assign:
        return k + "=" + value;
    case TeXForm::Switch:
    case TeXForm::None:
        break;
    }
    // Reached by None and Switch. The empty string means "no line", and generateTeX drops it; the
    // true/false form of a switch is built in generateOutput before this function is called.
    return "";
}

TeXForm parseForm(const std::string& s, const std::string& where)
{
    static const std::map<std::string, TeXForm, std::less<>> forms = {
        {"switch", TeXForm::Switch},      {"none", TeXForm::None},    {"def", TeXForm::Def},
        {"def-point", TeXForm::DefPoint}, {"def-mm", TeXForm::DefMm}, {"def-em", TeXForm::DefEm},
        {"assign", TeXForm::Assign},
    };
    auto it = forms.find(s);
    if (it == forms.end())
        throw CoreError(where + ": unknown TeX form '" + s + "'");
    return it->second;
}

} // namespace

// Keyed by the option's key, not its ident. An entry takes effect only when the option also has
// valfn set in the JSON, and an option with valfn but no entry here makes convert() throw, so the
// two must be changed together.
const std::map<std::string, Value (*)(const Value&), std::less<>>& TeXpert::conversions()
{
    static const std::map<std::string, Value (*)(const Value&), std::less<>> table = {
        {"AdvCompatLineSpacing", lineSpaceBase},
        {"PageFullFactor", pageFullFactor},
        {"AfterChapterSpaceFactor", afterChapterSpace},
        {"AfterVerseSpaceFactor", afterVerseSpace},
        {"AdvCompatGlyphMetrics", percentWhenOn},
        {"underlineThickness", underlineThickness},
        {"UnderlineLower", underlineLower},
        {"ShowHboxErrorBars", percentWhenOn},
    };
    return table;
}

// numbers[0] is the default, kept as text. parse() has already refused text that is not a number,
// so the 0.0 covers only an option built some other way.
double TeXpert::O::defaultNumber() const
{
    return parseNumber(numbers[0]).value_or(0.0);
}

// Gives the unconverted default, in the form the view holds. The first choice is the default of a
// choice box, which relies on parse() refusing an empty list.
Value TeXpert::O::defaultValue() const
{
    switch (kind) {
    case Kind::Check:
        return Value(checkDefault);
    case Kind::Number:
        return Value(f2s(defaultNumber()));
    case Kind::Choice:
        return Value(choices.front().first);
    }
    return Value();
}

Value TeXpert::O::convert(const Value& v) const
{
    if (!valfn)
        return v;
    const auto& conv = conversions();
    auto it = conv.find(key);
    if (it == conv.end())
        throw std::logic_error("no value conversion is written for the expert option " + key);
    return it->second(v);
}

// Stops at the first fault with a CoreError naming the origin and, once its key is known, the
// option. Groups are appended to the caller's vector as each one is finished, with the count of
// their options.
std::vector<TeXpert::O> TeXpert::parse(std::string_view text, const std::string& origin, std::vector<Group>* groups)
{
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw CoreError(origin + ": " + e.what());
    }
    std::vector<O> out;
    std::map<std::string, int, std::less<>> seenKey, seenIdent;
    try {
        for (const auto& g : doc.at("groups")) {
            Group grp{g.at("code").get<std::string>(), g.at("title").get<std::string>(), 0};
            for (const auto& j : g.at("options")) {
                O o;
                o.key = j.at("key").get<std::string>();
                const std::string where = origin + ": option " + o.key;
                o.ident = j.at("ident").get<std::string>();
                o.group = grp.code;
                // Exactly one of the three members decides the kind: an option with both "check"
                // and "number" counts 2 and is refused, as is one with none.
                const int kinds = int(j.contains("check")) + int(j.contains("number")) + int(j.contains("choices"));
                if (kinds != 1)
                    throw CoreError(where + ": needs exactly one of check, number and choices");
                if (j.contains("check")) {
                    o.kind = Kind::Check;
                    o.checkDefault = j.at("check").get<bool>();
                } else if (j.contains("number")) {
                    o.kind = Kind::Number;
                    const auto nums = j.at("number").get<std::vector<std::string>>();
                    if (nums.size() != 6)
                        throw CoreError(where + ": a number box needs six numbers");
                    for (std::size_t i = 0; i < 6; ++i) {
                        if (!parseNumber(nums[i]))
                            throw CoreError(where + ": '" + nums[i] + "' is not a number");
                        o.numbers[i] = nums[i];
                    }
                } else {
                    o.kind = Kind::Choice;
                    for (const auto& c : j.at("choices"))
                        o.choices.emplace_back(c.at(0).get<std::string>(), c.at(1).get<std::string>());
                    if (o.choices.empty())
                        throw CoreError(where + ": a choice box needs choices");
                }
                o.output = parseForm(j.value("tex", std::string("switch")), where);
                // The switch form is also what an absent "tex" means, so a number or choice box
                // has to name its form explicitly.
                if (o.output == TeXForm::Switch && o.kind != Kind::Check)
                    throw CoreError(where + ": only check boxes take the switch form");
                o.name = j.at("label").get<std::string>();
                o.descr = j.value("descr", std::string());
                o.valfn = j.value("valfn", false);
                // The old count is tested, so a first sighting gives 0 and passes, and a second
                // gives 1 and throws. Both must be unique because byKey and byIdent would keep
                // just the first of two equal entries.
                if (seenKey[o.key]++ || seenIdent[o.ident]++)
                    throw CoreError(where + ": duplicate key or identifier");
                out.push_back(std::move(o));
                ++grp.count;
            }
            if (groups)
                groups->push_back(std::move(grp));
        }
    } catch (const nlohmann::json::exception& e) {
        // Missing members and values of the wrong type land here, so callers see the same
        // CoreError as for text that is not JSON.
        throw CoreError(origin + ": " + e.what());
    }
    return out;
}

const std::vector<TeXpert::O>& TeXpert::table()
{
    return tables().opts;
}

const std::vector<TeXpert::Group>& TeXpert::groups()
{
    return tables().groups;
}

const TeXpert::O* TeXpert::find(std::string_view key)
{
    const auto& t = tables();
    auto it = t.byKey.find(key);
    return it == t.byKey.end() ? nullptr : &t.opts[it->second];
}

bool TeXpert::hasopt(std::string_view ident)
{
    const auto& t = tables();
    return t.byIdent.find(ident) != t.byIdent.end();
}

// The prefix follows the kind, so changing an option's kind in the table also changes the name its
// value has in the view.
std::string widgetName(const TeXpert::O& opt)
{
    switch (opt.kind) {
    case TeXpert::Kind::Check:
        return "c_" + opt.ident;
    case TeXpert::Kind::Number:
        return "s_" + opt.ident;
    case TeXpert::Kind::Choice:
        return "fcb_" + opt.ident;
    }
    return opt.ident;
}

std::vector<TeXpert::Entry> TeXpert::opts()
{
    std::vector<Entry> out;
    for (const auto& o : table())
        out.push_back(Entry{o.key, &o, widgetName(o)});
    return out;
}

// Gives the converted value whether or not it equals the default, unlike generateTeX, which
// filters.
Value TeXpert::modelValue(const O& opt, const ModelView& view)
{
    return opt.convert(view.get(widgetName(opt)));
}

// Sets entries but removes none: an option at its default leaves config as it was, including an
// entry already there.
void TeXpert::saveConfig(ConfigStore& config, const ModelView& view, const ConfigStore* diff)
{
    for (const auto& o : table()) {
        const Value v = view.get(widgetName(o));
        if (v.absent())
            continue; // counts as the default
        std::string stored;
        bool differs = false;
        switch (o.kind) {
        case Kind::Check: {
            const bool b = truthOf(v);
            differs = b != o.checkDefault;
            stored = b ? "true" : "false";
            break;
        }
        case Kind::Number:
            // the view holds short decimal text; a number put there as a
            // number is written the same way
            stored = v.isText() ? v.asText() : f2s(v.tryNumber().value_or(o.defaultNumber()));
            differs = stored != o.numbers[0];
            break;
        case Kind::Choice:
            stored = v.text();
            differs = stored != o.choices.front().first;
            break;
        }
        if (!differs)
            continue;
        // A non-default value that diff already holds as the same text is left out, so config
        // receives just what departs from diff as well. With "true" in diff and a box that is on,
        // nothing is written.
        if (diff) {
            auto old = diff->get(section, o.ident);
            if (old && *old == stored)
                continue;
        }
        config.set(section, o.ident, stored);
    }
}

// Sets every option in the view, also those the configuration lacks, so no value of a previously
// loaded configuration lingers.
void TeXpert::loadConfig(const ConfigStore& config, ModelView& view,
                         const std::function<void(const std::string&, const std::string&)>& problem)
{
    for (const auto& o : table()) {
        const auto stored = config.get(section, o.ident);
        Value v = o.defaultValue();
        if (stored) {
            std::string fitted = *stored;
            // Check boxes skip this test, as strToBool reads their text directly. For the others a
            // misfit is reported when the caller gave a callback, and the default set above stands
            // either way.
            const auto misfit = o.kind == Kind::Check ? std::nullopt : settingValueProblem(widgetName(o), fitted);
            if (misfit) {
                if (problem)
                    problem(o.ident, *misfit);
            } else
                switch (o.kind) {
                case Kind::Check:
                    v = Value(strToBool(Value(*stored)));
                    break;
                case Kind::Number:
                    // Writing the number through f2s gives the view one spelling of it; text that
                    // does not parse leaves the default in place.
                    if (auto n = parseNumber(fitted))
                        v = Value(f2s(*n));
                    break;
                case Kind::Choice:
                    v = Value(fitted);
                    break;
                }
        }
        view.set(widgetName(o), v);
    }
}

// An option's own form wins; defaultForm applies just to those marked Switch. With Switch as the
// default too, a key K gives \Ktrue or \Kfalse, the setters TeX's \newif defines. With Def as the
// default, the value's text goes into \def\K{...} instead.
std::string TeXpert::generateOutput(const O& opt, const std::string& key, const Value& value, TeXForm defaultForm)
{
    const TeXForm form = opt.output == TeXForm::Switch ? defaultForm : opt.output;
    if (form == TeXForm::Switch)
        return "\\" + key + (truthOf(value) ? "true" : "false");
    return formatLine(form, key, value.text());
}

std::string TeXpert::generateTeX(const ModelView& view)
{
    std::vector<std::string> lines;
    for (const auto& o : table()) {
        // Conversion comes before the tests below, so they see its result: an unset
        // AfterChapterSpaceFactor arrives as 3 and is not skipped as absent.
        const Value v = o.convert(view.get(widgetName(o)));
        if (v.absent())
            continue;
        bool differs = false;
        switch (o.kind) {
        case Kind::Check:
            // A converted check box holds text such as "14" or "12", which cannot be compared with
            // an on/off default, so it is written in both states.
            differs = o.valfn || truthOf(v) != o.checkDefault;
            break;
        case Kind::Number: {
            // A value that does not read as a number would break the TeX
            // file; it counts as the default.
            auto n = v.tryNumber();
            // Compared as numbers, so "1.0" and "1" count as equal.
            differs = n && *n != o.defaultNumber();
            break;
        }
        case Kind::Choice:
            // Only one of the choices is written: any other text (from a
            // file others sent) could hold TeX; it counts as the default.
            differs =
                v.text() != o.choices.front().first &&
                std::any_of(o.choices.begin(), o.choices.end(), [&](const auto& c) { return c.first == v.text(); });
            break;
        }
        if (!differs)
            continue;
        auto line = generateOutput(o, o.key, v, TeXForm::Switch);
        // Options of form None end here with an empty line, which would otherwise leave blank
        // lines in the joined text.
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return inkstave::join(lines, "\n");
}

} // namespace qs
