// The style model's converters between value texts and typed values.
#include "services/styles/styleditor.h"

#include "services/detail/styleshared.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/colours.h"
#include "services/styles/stylesheet.h"
#include "services/utils.h"
#include "services/viewapi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace qs {

using inkstave::asciiLower;
using inkstave::trim;

using namespace styledetail;

// ---------------------------------------------------------------------------
// Converters

double StyleEditor::readLength(const StyleValue& val, const std::optional<std::string>& mrk,
                               const StyleRecord* ctx) const
{
    // A double is already in points; only texts carry a unit.
    if (const auto* d = std::get_if<double>(&val))
        return *d;
    std::string text(stripComment(styleValueText(val)));
    // The marker is needed only for em and ex. The one passed in goes before the editor's current
    // marker.
    std::optional<std::string> m = mrk ? mrk : marker;
    static const inkstave::Regex re(R"(\s*(-?\d+(?:\.\d+)?)\s*(\D*?)\s*)");
    // The text must be one number with an optional unit that contains no digits; "12.5 mm" splits
    // into 12.5 and "mm". Any other text is left to asfloat, with 0 as the fallback.
    auto match = re.fullmatch(text);
    if (!match)
        return asfloat(text, 0.0);
    double num = asfloat(match->group(1), 0.0);
    std::string unit(match->group(2));
    if (unit.empty() || asciiLower(unit) == "pt" || !m)
        return num;
    if (unit == "in")
        return num * 72.27;
    // There are 72.27 points to the inch and 25.4 mm to the inch, so "10 mm" comes to about 28.45.
    if (unit == "mm")
        return num * 72.27 / 25.4;
    if (unit == "em" || unit == "ex") {
        // When the font size cannot be found, the bare number is returned as if it were points. At
        // 12 points "1.5 em" gives 18 and "1.5 ex" gives 9.
        auto pts = fontsizePoints(*m, ctx);
        if (!pts)
            return num;
        return unit == "em" ? num * *pts : num * *pts / 2.0;
    }
    return num;
}

// The marker's size in points: its held FontSize times the body size. An em
// is that size, an ex half of it.
std::optional<double> StyleEditor::fontsizePoints(const std::string& mrk, const StyleRecord* ctx) const
{
    std::optional<StyleValue> fs;
    // A font size in ctx goes before the editor's own, so a record that is not held in the sheets
    // can be measured.
    if (ctx)
        if (const auto* v = ctx->find("fontsize"))
            fs = *v;
    if (!fs)
        fs = getval(mrk, "fontsize");
    if (!fs || !model)
        return std::nullopt;
    auto body = model->get("s_fontsize");
    if (!body)
        return std::nullopt;
    // NaN as the fallback tells an unreadable body size from a real number, so the caller gets
    // nullopt instead of a wrong size. A FontSize of 1.2 with a body of 11 gives 13.2.
    double b = asfloat(*body, kNaN);
    auto f = asNumber(*fs);
    if (std::isnan(b) || !f)
        return std::nullopt;
    return *f * b;
}

// Turns a value text into the type its key calls for. Values that are already typed are not scaled
// again, so a second conversion changes nothing. Unknown keys and StyleUnset come back as they
// are.
StyleValue StyleEditor::fromText(const std::string& key, const StyleValue& val,
                                 const std::optional<std::string>& mrk) const
{
    auto it = fieldmap().find(key);
    if (it == fieldmap().end() || std::holds_alternative<StyleUnset>(val))
        return val;
    const std::string* s = std::get_if<std::string>(&val);
    switch (it->second) {
    case FieldKind::Bool:
        if (!s)
            return std::holds_alternative<bool>(val) ? val : StyleValue(asNumber(val).value_or(1) != 0);
        // Only a lone "-" means off; every other text, the empty one included, means on. toText
        // writes the same two forms.
        return StyleValue(std::string(stripComment(trim(*s, kWs))) != "-");
    case FieldKind::Number:
        if (!s)
            return StyleValue(asNumber(val).value_or(0.0));
        return StyleValue(asfloat(stripComment(*s), 0.0));
    case FieldKind::Twelfths:
        if (!s)
            return StyleValue(asNumber(val).value_or(0.0));
        // The text counts in twelfths and the held value in wholes: "6" is held as 0.5, and toText
        // multiplies by 12 to get 6 back.
        return StyleValue(asfloat(stripComment(*s), 0.0) / 12.0);
    case FieldKind::Points:
        return StyleValue(readLength(val, mrk));
    case FieldKind::Font:
        return val;
    case FieldKind::WordSet: {
        if (!s)
            return val;
        WordSet w;
        int i = 0;
        // Each word is stored with its position, so the order can be restored although the map
        // sorts by word. A repeated word keeps its last position.
        for (const auto& word : inkstave::splitWs(*s))
            w[word] = i++;
        return StyleValue(std::move(w));
    }
    case FieldKind::Colour:
        if (!s)
            return val;
        // Going through the parsed colour and back gives different spellings of one colour the
        // same held text.
        return StyleValue(coltotex(textocol(*s)));
    case FieldKind::File: {
        if (!s)
            return val;
        // Escaped spaces become plain ones and the outer quotes go, which leaves a bare path;
        // toText puts quotes back.
        std::string f = inkstave::replaceAll(*s, "\\ ", " ");
        if (!f.empty() && f.front() == '"')
            f.erase(0, 1);
        if (!f.empty() && f.back() == '"')
            f.pop_back();
        return StyleValue(std::move(f));
    }
    }
    return val;
}

// The value must not be StyleUnset for a yes/no, number, points or twelfths key: fromText hands it
// back unchanged and std::get would throw. output_diffile deals with deletions before it calls
// this.
std::string StyleEditor::toText(const std::string& key, const StyleValue& val) const
{
    auto it = fieldmap().find(key);
    if (it != fieldmap().end()) {
        switch (it->second) {
        case FieldKind::Bool:
            return std::get<bool>(fromText(key, val)) ? "" : "-";
        case FieldKind::Number:
            return f2s(std::get<double>(fromText(key, val)));
        case FieldKind::Points:
            return f2s(std::get<double>(fromText(key, val))) + " pt";
        case FieldKind::Twelfths:
            return f2s(std::get<double>(fromText(key, val)) * 12.0);
        case FieldKind::WordSet:
            if (const auto* w = std::get_if<WordSet>(&val))
                return wordsInOrder(*w);
            break;
        case FieldKind::Colour: {
            auto c = coltoonemax(textocol(styleValueText(val)));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", c[0], c[1], c[2]);
            return buf;
        }
        case FieldKind::File: {
            std::string f = inkstave::replaceAll(styleValueText(val), "\\", "/");
            // An empty path stays empty and one that is already quoted is not quoted twice.
            if (f.empty() || f.front() == '"')
                return f;
            return "\"" + f + "\"";
        }
        case FieldKind::Font:
            break;
        }
    }
    if (const auto* w = std::get_if<WordSet>(&val)) {
        std::vector<std::string> words;
        for (const auto& [k, p] : *w)
            words.push_back(k);
        return inkstave::join(words, " "); // sorted
    }
    if (const auto* b = std::get_if<bool>(&val))
        return *b ? "" : "-";
    return styleValueText(val);
}

bool StyleEditor::eqVal(const std::optional<StyleValue>& a, const std::optional<StyleValue>& b,
                        const std::string& key) const
{
    // A missing value equals only another missing value, and below, StyleUnset equals only
    // StyleUnset.
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (std::holds_alternative<StyleUnset>(*a) || std::holds_alternative<StyleUnset>(*b))
        return *a == *b;
    // Both sides are written out and read back as points, so a length held as text and one held as
    // a number are compared in the same unit.
    if (absolutes().count(key))
        return readLength(StyleValue(toText(key, *a))) == readLength(StyleValue(toText(key, *b)));
    const auto* wa = std::get_if<WordSet>(&*a);
    const auto* wb = std::get_if<WordSet>(&*b);
    // Word sets are equal if they hold the same words; the stored positions are ignored.
    if (wa && wb) {
        if (wa->size() != wb->size())
            return false;
        for (const auto& [k, p] : *wa)
            if (!wb->count(k))
                return false;
        return true;
    }
    auto na = asNumber(*a), nb = asNumber(*b);
    // Numbers closer than 0.005 count as equal: 1 and 1.004 are the same, 1 and 1.01 are not.
    if (na && nb)
        return std::fabs(*na - *nb) < 0.005;
    StyleValue x = *a, y = *b;
    // For most keys an empty value and a false one mean the same, so both become the empty string
    // before comparing. The keys in binarymkrs are left out because there the difference counts.
    if (!binarymkrs().count(key)) {
        auto blank = [](StyleValue& v) {
            if (isEmptyValue(v) || (std::holds_alternative<bool>(v) && !std::get<bool>(v)))
                v = std::string();
        };
        blank(x);
        blank(y);
    }
    return x == y;
}

} // namespace qs
