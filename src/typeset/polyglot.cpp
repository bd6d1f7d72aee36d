/*
 * Moves one text's diglot settings between an ini section, an in-memory list of option/value pairs
 * and that text's TeX model. A single static table drives reading, writing, applying to the model
 * and the printable form, so a row added there takes part in all four. Values live in a small list
 * searched by option name, and an option that was never stored reads as an empty value. Reading
 * checks numbers before storing them, while writing and applying skip empty fields.
 */
#include "typeset/polyglot.h"

#include "core/modelmap.h"
#include "inkstave/text.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <charconv>

namespace qs {

const std::vector<PolyglotConfig::Field>& PolyglotConfig::configmap()
{
    // The row order is also the order in which fields are written, applied and listed by str().
    // Rows with an empty key list are stored but never reach the model, and rows without bounds
    // keep 0 and 0, which turns the range check off.
    static const std::vector<Field> m = {
        {"code", Kind::Text, {}},
        {"projectid", Kind::Text, {}},
        {"projectguid", Kind::Text, {}},
        {"config", Kind::Text, {}},
        {"page", Kind::Text, {}},
        {"fraction", Kind::Number, {"poly/fraction"}},
        {"weight", Kind::Number, {}},
        {"fontsize", Kind::Number, {"paper/fontfactor"}, 4, 72},      // (as s_fontsize)
        {"baseline", Kind::Number, {"paragraph/linespacing"}, 4, 96}, // (as s_linespacing)
        {"captions", Kind::Bool, {"document/iffigshowcaptions"}},
        {"backcolor", Kind::Text, {"document/diglotcolour", "document/ifdiglotcolour"}},
    };
    return m;
}

const Value& PolyglotConfig::get(const std::string& option) const
{
    // Static, so the reference returned for a missing option stays valid after the call.
    static const Value none;
    for (const auto& [k, v] : values)
        if (k == option)
            return v;
    return none;
}

void PolyglotConfig::set(const std::string& option, Value v)
{
    // Replacing in place keeps one entry per option, which get() relies on because it returns the
    // first match.
    for (auto& [k, old] : values)
        if (k == option) {
            old = std::move(v);
            return;
        }
    values.emplace_back(option, std::move(v));
}

bool PolyglotConfig::captions() const
{
    const Value& v = get("captions");
    return v.isSet() && strToBool(v);
}

void PolyglotConfig::readConfig(const IniFile& config, const std::string& section)
{
    for (const auto& f : configmap()) {
        const auto text = config.hasSection(section) ? config.get(section, f.option) : std::nullopt;
        switch (f.kind) {
        case Kind::Number:
            if (text) {
                const std::string t(inkstave::trim(*text));
                double d = 0;
                const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
                // The whole trimmed text must be consumed, so "12" is accepted but "12pt" stops at
                // the "p" and is left out.
                if (t.empty() || ec != std::errc() || p != t.data() + t.size())
                    QS_LOG(logging::getLogger("polyglot"), logging::WARNING)
                        << "[" << section << "] " << f.option << " = " << *text << " is not a number; left out";
                else if (f.upper > f.lower && (d < f.lower || d > f.upper))
                    QS_LOG(logging::getLogger("polyglot"), logging::WARNING)
                        << "[" << section << "] " << f.option << " = " << *text << " is outside the range "
                        << f2s(f.lower) << " to " << f2s(f.upper) << "; left out";
                else
                    set(f.option, Value(d));
            }
            break;
        case Kind::Text:
            if (text)
                set(f.option, Value(*text));
            break;
        // Unlike the other kinds, this one is stored even when the option is missing, so a read
        // replaces an earlier true with false.
        case Kind::Bool: {
            set(f.option, Value(text && strtobool(*text)));
            break;
        }
        }
    }
}

namespace {

std::string written(const Value& v, PolyglotConfig::Kind kind)
{
    switch (kind) {
    case PolyglotConfig::Kind::Number:
        return f2s(v.tryNumber().value_or(0));
    case PolyglotConfig::Kind::Bool:
        return strToBool(v) ? "true" : "false";
    case PolyglotConfig::Kind::Text:
        break;
    }
    return v.text();
}

} // namespace

void PolyglotConfig::writeConfig(IniFile& config, const std::string& section, const IniFile* reference) const
{
    for (const auto& f : configmap()) {
        const Value& v = get(f.option);
        // A truth value that is false must still be written, so for that kind only an absent value
        // is skipped.
        if (!v.isSet() && !(f.kind == Kind::Bool && !v.absent()))
            continue;
        const std::string text = written(v, f.kind);
        // The comparison is on the written text, and a match leaves whatever config already holds
        // for the option untouched.
        if (reference && reference->hasSection(section) && reference->get(section, f.option) == text)
            continue;
        config.set(section, f.option, text);
    }
}

void PolyglotConfig::updateTM(TexModel& model) const
{
    const ModelMap& mm = ModelMap::instance();
    for (const auto& f : configmap()) {
        const Value& v = get(f.option);
        if (f.modelKeys.empty() || v.absent() || (f.kind != Kind::Bool && !v.isSet()))
            continue;
        // One value can feed several keys, as backcolor does with two; each goes through its own
        // key's conversion, or is stored as it is when the key has none.
        for (const char* key : f.modelKeys) {
            const ModelInfo* row = mm.find(key);
            model[key] = row && row->hasProcess() ? row->convert(nullptr, v, &model) : v;
        }
    }
}

std::string PolyglotConfig::str() const
{
    std::vector<std::string> parts;
    for (const auto& f : configmap())
        parts.push_back(get(f.option).text());
    return "polyglot config (" + inkstave::join(parts, ", ") + ")";
}

} // namespace qs
