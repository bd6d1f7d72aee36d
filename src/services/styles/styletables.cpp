// The style model's tables: helpers, key spellings, field kinds, load
// constraints.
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

namespace styledetail {

// A leading blank marks an internal field, which out_sty does not write. The empty key counts as
// an ordinary one.
bool isInternal(std::string_view key)
{
    return !key.empty() && key[0] == ' ';
}

// A trailing comment: "#", what follows and the white space before it.
std::string_view stripComment(std::string_view s)
{
    auto h = s.find('#');
    if (h != std::string_view::npos)
        s = s.substr(0, h);
    // The right trim runs whether or not a "#" was found, so "12 # wide" and "12 " both give "12".
    // Leading blanks stay, and the result is a view into the caller's text.
    return inkstave::rtrim(s, kWs);
}

// Names are in lower case, like a record's field names, so a name must be lowered before it is
// looked up here.
const std::set<std::string>& binarymkrs()
{
    static const std::set<std::string> s = {"bold", "italic", "smallcaps"};
    return s;
}

// The same four fields have the kind Points in fieldmap, so a change to one table calls for a look
// at the other.
const std::set<std::string>& absolutes()
{
    static const std::set<std::string> s = {"raise", "baseline", "callerraise", "notecallerraise"};
    return s;
}

const std::set<std::string>& defFields()
{
    static const std::set<std::string> s = {"name",      "marker",      "texttype",    "endmarker",
                                            "styletype", "description", "occursunder", "textproperties"};
    return s;
}

// Maps a lower-case key to its spelling with inner capitals, for names that spellKey's own rule
// would get wrong: the rule turns "xmltag" into "Xmltag", while this table gives "XMLTag".
const std::map<std::string, std::string>& mkrexceptions()
{
    static const std::map<std::string, std::string> m = [] {
        static const char* const words[] = {"BaseLine",
                                            "TextType",
                                            "TextProperties",
                                            "FontName",
                                            "FontSize",
                                            "FirstLineIndent",
                                            "LeftMargin",
                                            "RightMargin",
                                            "SpaceBefore",
                                            "SpaceAfter",
                                            "CallerStyle",
                                            "CallerRaise",
                                            "NoteCallerStyle",
                                            "NoteCallerRaise",
                                            "NoteBlendInto",
                                            "LineSpacing",
                                            "UnderChar",
                                            "StyleType",
                                            "ColorName",
                                            "XMLTag",
                                            "TEStyleName",
                                            "ztexFontFeatures",
                                            "ztexFontGrSpace",
                                            "FgImage",
                                            "FgImagePos",
                                            "FgImageScale",
                                            "FgImageScaleTo",
                                            "BgImage",
                                            "BgImagePos",
                                            "BgImageScale",
                                            "BgImageScaleTo",
                                            "BgImageLow",
                                            "BgImageColour",
                                            "BgImageColor",
                                            "BgImageAlpha",
                                            "BgImageOversize",
                                            "BgColour",
                                            "BgColor",
                                            "BorderWidth",
                                            "BorderLineWidth",
                                            "BorderColour",
                                            "BorderColor",
                                            "BorderFillColour",
                                            "BorderFillColor",
                                            "BorderPadding",
                                            "BorderVPadding",
                                            "BorderHPadding",
                                            "BorderTPadding",
                                            "BorderBPadding",
                                            "BorderLPadding",
                                            "BorderRPadding",
                                            "BoxPadding",
                                            "BoxTPadding",
                                            "BoxBPadding",
                                            "BoxLPadding",
                                            "BoxRPadding",
                                            "BorderPaddingInnerOuter",
                                            "BoxPaddingInnerOuter",
                                            "BoxVPadding",
                                            "BoxHPadding",
                                            "BorderStyle",
                                            "BorderStyleExtra",
                                            "BorderRef",
                                            "NonJustifiedFill",
                                            "SidebarGridding",
                                            "SpaceBeside",
                                            "VerticalAlign",
                                            "BorderPatternLeft",
                                            "BorderPatternRight",
                                            "BorderPatternTop",
                                            "BorderPatternBot",
                                            "OrnamentScaleRef"};
        std::map<std::string, std::string> r;
        // The key is derived from the spelling itself, so a new word needs one entry above and the
        // two forms can't drift apart.
        for (const char* w : words)
            r[asciiLower(w)] = w;
        return r;
    }();
    return m;
}

// A number is returned as it is, a bool as 1 or 0, a text when it parses. Word sets, fonts and
// unset values give nullopt, which makes CRange and CValue fail.
std::optional<double> asNumber(const StyleValue& v)
{
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        double x = asfloat(*s, kNaN);
        if (!std::isnan(x))
            return x;
    }
    return std::nullopt;
}

// Only a text or a word set can be empty here. The number 0, false and also an unset value answer
// false, so a caller that cares about unset values has to test for them itself.
bool isEmptyValue(const StyleValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return s->empty();
    if (const auto* w = std::get_if<WordSet>(&v))
        return w->empty();
    return false;
}

// Each word maps to its position, and sorting the (position, word) pairs restores that order;
// equal positions fall back to comparing the words. {"a": 2, "b": 0} gives "b a". styleValueText
// instead joins the words as the set iterates.
std::string wordsInOrder(const WordSet& w)
{
    std::vector<std::pair<int, std::string>> v;
    for (const auto& [k, p] : w)
        v.emplace_back(p, k);
    std::sort(v.begin(), v.end());
    std::string out;
    for (const auto& [p, k] : v) {
        if (!out.empty())
            out += ' ';
        out += k;
    }
    return out;
}

} // namespace styledetail

namespace {

// --- constraints -----------------------------------------------------------

class CEnum : public StyleConstraint {
public:
    // The words must be given in lower case: test lowers the value but compares the list as it
    // stands, so a word with a capital would never match.
    explicit CEnum(std::vector<std::string> words) : words_(std::move(words)) {}
    bool test(const StyleValue& v) const override
    {
        // Any kind of value is tested through its text, so an unset one counts as "" and passes
        // only where the list holds "".
        std::string t = asciiLower(styleValueText(v));
        return std::find(words_.begin(), words_.end(), t) != words_.end();
    }
    std::string text() const override { return "in " + inkstave::join(words_, ", "); }

private:
    std::vector<std::string> words_;
};

// Adds ".0" when f2s writes no decimal point, so that a limit written "10" reads "10.0" in the
// constraint texts.
std::string plainDecimal(double d)
{
    std::string s = f2s(d, 6);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

// Both ends belong to the range, so a fontsize of exactly 0.1 or 10 passes. A value without a
// number fails, and so does NaN, since its comparisons are false.
class CRange : public StyleConstraint {
public:
    CRange(double lo, double hi) : lo_(lo), hi_(hi) {}
    bool test(const StyleValue& v) const override
    {
        auto n = asNumber(v);
        return n && *n >= lo_ && *n <= hi_;
    }
    std::string text() const override { return "in range(" + plainDecimal(lo_) + ", " + plainDecimal(hi_) + ")"; }

private:
    double lo_, hi_;
};

// Compares exactly, with no tolerance, which suits a constant such as 0.0. Bools count as numbers
// too, so false equals 0.
class CValue : public StyleConstraint {
public:
    explicit CValue(double v) : v_(v) {}
    bool test(const StyleValue& v) const override
    {
        auto n = asNumber(v);
        return n && *n == v_;
    }
    std::string text() const override { return "== " + plainDecimal(v_); }

private:
    double v_;
};

// Turns round the inner answer for values that aren't numbers as well: CValue fails on a word, so
// not(== 0.0) accepts it. The inner constraint is owned here and must not be null, as both methods
// use it unchecked.
class CNot : public StyleConstraint {
public:
    explicit CNot(std::unique_ptr<StyleConstraint> inner) : inner_(std::move(inner)) {}
    bool test(const StyleValue& v) const override { return !inner_->test(v); }
    std::string text() const override { return "not(" + inner_->text() + ")"; }

private:
    std::unique_ptr<StyleConstraint> inner_;
};

} // namespace

// ---------------------------------------------------------------------------
// Tables

const std::map<std::string, FieldKind>& fieldmap()
{
    static const std::map<std::string, FieldKind> m = {
        {"bold", FieldKind::Bool},
        {"italic", FieldKind::Bool},
        {"superscript", FieldKind::Bool},
        {"smallcaps", FieldKind::Bool},
        {"firstlineindent", FieldKind::Number},
        {"leftmargin", FieldKind::Number},
        {"rightmargin", FieldKind::Number},
        {"nonjustifiedfill", FieldKind::Number},
        {"linespacing", FieldKind::Number},
        {"raise", FieldKind::Points},
        {"baseline", FieldKind::Points},
        {"callerraise", FieldKind::Points},
        {"notecallerraise", FieldKind::Points},
        {"fontsize", FieldKind::Twelfths},
        {"spacebefore", FieldKind::Twelfths},
        {"spaceafter", FieldKind::Twelfths},
        {"font", FieldKind::Font},
        {"textproperties", FieldKind::WordSet},
        {"occursunder", FieldKind::WordSet},
        {"bordercolor", FieldKind::Colour},
        {"borderfillcolor", FieldKind::Colour},
        {"bgimagecolor", FieldKind::Colour},
        {"bgcolor", FieldKind::Colour},
        {"bgimage", FieldKind::File},
        {"fgimage", FieldKind::File},
    };
    return m;
}

const std::set<std::string>& styleAliases()
{
    static const std::set<std::string> s = {"q",  "s",  "io", "iq",  "is",  "li",  "ms",  "mt",  "pi",
                                            "qm", "sd", "to", "ili", "imt", "lim", "liv", "mte", "imte"};
    return s;
}

// Lowers the key first, so the result doesn't depend on how it was typed, then takes a listed
// spelling or capitalises by rule: "FONTSIZE" gives "FontSize" from the table, "endmarker" gives
// "Endmarker" by rule.
std::string spellKey(std::string_view key)
{
    std::string lower = asciiLower(key);
    auto it = mkrexceptions().find(lower);
    if (it != mkrexceptions().end())
        return it->second;
    std::string out;
    bool inWord = false;
    for (char c : lower) {
        bool letter = (c >= 'a' && c <= 'z');
        // A letter is raised when the character before it is not a letter, so a digit, a hyphen or
        // a leading blank starts a new word: "x-y2z" becomes "X-Y2Z".
        out += (letter && !inWord) ? static_cast<char>(c - 'a' + 'A') : c;
        inWord = letter;
    }
    return out;
}

// Constraints by lower-case field name; a field without an entry has none here. The map owns them
// and lives until the program ends, so a caller may keep a plain pointer to one.
const std::map<std::string, std::unique_ptr<StyleConstraint>>& styleConstraints()
{
    // Filled by assignment inside a lambda because a unique_ptr can't be copied out of an
    // initialiser list, the way fieldmap is built.
    static const auto m = [] {
        std::map<std::string, std::unique_ptr<StyleConstraint>> r;
        // This list has no "", so an empty or unset text type fails, while the styletype list
        // below accepts one.
        r["texttype"] = std::make_unique<CEnum>(std::vector<std::string>{"versetext", "notetext", "bodytext", "title",
                                                                         "section", "other", "chapternumber",
                                                                         "versenumber", "unspecified", "standalone"});
        r["styletype"] = std::make_unique<CEnum>(
            std::vector<std::string>{"paragraph", "character", "note", "milestone", "standalone", ""});
        r["fontsize"] = std::make_unique<CRange>(0.1, 10.0);
        r["fontscale"] = std::make_unique<CRange>(0.1, 4.0);
        r["raise"] = std::make_unique<CNot>(std::make_unique<CValue>(0.0));
        r["linespacing"] = std::make_unique<CRange>(0.01, 2.5);
        return r;
    }();
    return m;
}

// CEnum matches against this text as well. An unset value gives "", the same as an empty string,
// so the kind of a value can't be told back from the result.
std::string styleValueText(const StyleValue& v)
{
    struct V {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(double d) const { return f2s(d); }
        // Each alternative has an overload of its exact type: without this one a bool would
        // convert to double and be written as a number.
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const WordSet& w) const
        {
            std::vector<std::string> words;
            for (const auto& [k, p] : w)
                words.push_back(k);
            return inkstave::join(words, " ");
        }
        std::string operator()(const FontRef& f) const { return f.asConfig(); }
        std::string operator()(const StyleUnset&) const { return ""; }
    };
    return std::visit(V{}, v);
}

} // namespace qs
