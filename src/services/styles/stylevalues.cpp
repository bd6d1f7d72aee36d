#include "services/styles/stylevalues.h"

#include "inkstave/text.h"
#include "services/utils.h"
#include "services/valuerules.h"

#include <optional>

namespace qs {

namespace {

// The key and value of a field line ("\Key value", blanks before the
// backslash allowed), as the macros and the style model split it.
struct Field {
    std::string written; // "\\Key" as the line writes it
    std::string key, value;
};

std::optional<Field> fieldOf(std::string_view line)
{
    std::string_view t = inkstave::trim(line);
    if (t.empty() || t.front() != '\\')
        return std::nullopt;
    t.remove_prefix(1);
    std::size_t k = 0;
    while (k < t.size() && !inkstave::isUsfmSpace(t[k]))
        ++k;
    if (k == 0)
        return std::nullopt;
    return Field{"\\" + std::string(t.substr(0, k)), inkstave::asciiLower(std::string(t.substr(0, k))),
                 std::string(inkstave::trim(t.substr(k)))};
}

// A typed value without the "#" comment the style model drops.
std::string withoutComment(const std::string& value)
{
    const auto hash = value.find('#');
    return hash == std::string::npos ? value : std::string(inkstave::trim(std::string_view(value).substr(0, hash)));
}

// A style font's name without the blanks around its family and its flags.
std::string fontNameAsLookedFor(const std::string& value)
{
    const auto slash = value.find('/');
    std::string out(inkstave::trim(std::string_view(value).substr(0, slash)));
    if (slash != std::string::npos)
        out += std::string(inkstave::trim(std::string_view(value).substr(slash)));
    return out;
}

} // namespace

CheckedSheet checkStyleSheet(std::string_view text, const std::string& origin,
                             const std::function<bool(const std::string& family)>& fontInstalled)
{
    const ValueRules& rules = ValueRules::named("stylevalues.tsv");
    const std::string lines = lineFeedEnds(text);
    text = lines;
    CheckedSheet out;
    out.text.reserve(text.size());
    std::string marker;
    bool skipping = false; // the lines of a record whose \Marker names nothing
    // A border of ornaments needs a size: a width of 0 in the record of one
    // is left out, whichever of the two lines comes first.
    bool ornaments = false;
    struct ZeroWidth {
        std::size_t at, size; // in out.text
        std::string problem;
    };
    std::optional<ZeroWidth> zeroWidth;
    auto noSize = [&](const std::string& where, const Field& f) {
        return where + (marker.empty() ? "" : "marker " + marker + ": ") + f.written + " '" + f.value +
               "' gives a border of ornaments no size; the style keeps its earlier value";
    };
    std::size_t lineno = 0, pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        ++lineno;
        const auto field = fieldOf(line);
        if (!field) {
            out.text.append(line);
            continue;
        }
        const std::string where = origin + ":" + std::to_string(lineno) + ": ";
        if (field->key == "marker" || field->key == "category" || field->key == "endcategory") {
            skipping = false;
            ornaments = false;
            zeroWidth.reset();
        }
        if (skipping) {
            out.changed = true;
            continue;
        }
        const ValueRule* rule = rules.find(field->key);
        const std::string value =
            rule && rule->kind != ValueRule::Kind::Text ? withoutComment(field->value) : field->value;
        auto problem = rules.problem(field->key, value);
        if (!problem && field->key == "fontname" && fontInstalled && !value.empty()) {
            // (the family: the name before the flags)
            const std::string named = fontNameAsLookedFor(value);
            const std::string family = named.substr(0, named.find('/'));
            if (!fontInstalled(family))
                problem = "'" + value + "' names a font that is not installed";
        }
        if (problem) {
            out.changed = true;
            if (field->key == "marker") {
                skipping = true;
                out.problems.push_back(where + field->written + " " + *problem +
                                       "; the lines of its record are left out");
            } else
                out.problems.push_back(
                    where + (marker.empty() ? "" : "marker " + marker + ": ") + field->written + " " + *problem +
                    (field->key == "fontname" ? "; its text keeps its earlier font (the body font, unless a sheet "
                                                "before names one)"
                                              : "; the style keeps its earlier value"));
            continue;
        }
        if (field->key == "marker")
            marker = value;
        if (field->key == "borderstyle") {
            ornaments = inkstave::asciiLower(value) == "ornaments";
            if (ornaments && zeroWidth) {
                out.text.erase(zeroWidth->at, zeroWidth->size);
                out.problems.push_back(zeroWidth->problem);
                out.changed = true;
                zeroWidth.reset();
            }
        }
        // (a number that fits its rule: zero when it has no other digit)
        if (field->key == "borderwidth" && value.find_first_not_of("+-.0") == std::string::npos &&
            value.find('0') != std::string::npos) {
            if (ornaments) {
                out.problems.push_back(noSize(where, *field));
                out.changed = true;
                continue;
            }
            zeroWidth = ZeroWidth{out.text.size(), 0, noSize(where, *field)};
        }
        const std::size_t before = out.text.size();
        // A style's font reaches TeX as its name stands, blanks and tabs
        // included: the line is written again with the family as it was
        // looked for.
        const std::string kept = field->key == "fontname" ? fontNameAsLookedFor(value) : value;
        const std::string canonical =
            field->written + (kept.empty() ? "" : " " + kept) + (nl == std::string_view::npos ? "" : "\n");
        if (value != field->value || (field->key == "fontname" && line != canonical)) {
            out.text += canonical;
            out.changed = true;
        } else
            out.text.append(line);
        if (zeroWidth && zeroWidth->at == before && field->key == "borderwidth")
            zeroWidth->size = out.text.size() - before;
    }
    return out;
}

} // namespace qs
