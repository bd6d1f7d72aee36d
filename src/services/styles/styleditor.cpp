#include "services/styles/styleditor.h"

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

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kWs = " \t\r\n\f\v";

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
    return inkstave::rtrim(s, kWs);
}

const std::set<std::string>& binarymkrs()
{
    static const std::set<std::string> s = {"bold", "italic", "smallcaps"};
    return s;
}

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
        for (const char* w : words)
            r[asciiLower(w)] = w;
        return r;
    }();
    return m;
}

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

bool isEmptyValue(const StyleValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return s->empty();
    if (const auto* w = std::get_if<WordSet>(&v))
        return w->empty();
    return false;
}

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

// --- constraints -----------------------------------------------------------

class CEnum : public StyleConstraint {
public:
    explicit CEnum(std::vector<std::string> words) : words_(std::move(words)) {}
    bool test(const StyleValue& v) const override
    {
        std::string t = asciiLower(styleValueText(v));
        return std::find(words_.begin(), words_.end(), t) != words_.end();
    }
    std::string text() const override { return "in " + inkstave::join(words_, ", "); }

private:
    std::vector<std::string> words_;
};

std::string plainDecimal(double d)
{
    std::string s = f2s(d, 6);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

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
        out += (letter && !inWord) ? static_cast<char>(c - 'a' + 'A') : c;
        inWord = letter;
    }
    return out;
}

const std::map<std::string, std::unique_ptr<StyleConstraint>>& styleConstraints()
{
    static const auto m = [] {
        std::map<std::string, std::unique_ptr<StyleConstraint>> r;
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

std::string styleValueText(const StyleValue& v)
{
    struct V {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(double d) const { return f2s(d); }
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

// ---------------------------------------------------------------------------
// Converters

double StyleEditor::readLength(const StyleValue& val, const std::optional<std::string>& mrk,
                               const StyleRecord* ctx) const
{
    if (const auto* d = std::get_if<double>(&val))
        return *d;
    std::string text(stripComment(styleValueText(val)));
    std::optional<std::string> m = mrk ? mrk : marker;
    static const inkstave::Regex re(R"(\s*(-?\d+(?:\.\d+)?)\s*(\D*?)\s*)");
    auto match = re.fullmatch(text);
    if (!match)
        return asfloat(text, 0.0);
    double num = asfloat(match->group(1), 0.0);
    std::string unit(match->group(2));
    if (unit.empty() || asciiLower(unit) == "pt" || !m)
        return num;
    if (unit == "in")
        return num * 72.27;
    if (unit == "mm")
        return num * 72.27 / 25.4;
    if (unit == "em" || unit == "ex") {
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
    double b = asfloat(*body, kNaN);
    auto f = asNumber(*fs);
    if (std::isnan(b) || !f)
        return std::nullopt;
    return *f * b;
}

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
        return StyleValue(std::string(stripComment(trim(*s, kWs))) != "-");
    case FieldKind::Number:
        if (!s)
            return StyleValue(asNumber(val).value_or(0.0));
        return StyleValue(asfloat(stripComment(*s), 0.0));
    case FieldKind::Twelfths:
        if (!s)
            return StyleValue(asNumber(val).value_or(0.0));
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
        for (const auto& word : inkstave::splitWs(*s))
            w[word] = i++;
        return StyleValue(std::move(w));
    }
    case FieldKind::Colour:
        if (!s)
            return val;
        return StyleValue(coltotex(textocol(*s)));
    case FieldKind::File: {
        if (!s)
            return val;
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
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (std::holds_alternative<StyleUnset>(*a) || std::holds_alternative<StyleUnset>(*b))
        return *a == *b;
    if (absolutes().count(key))
        return readLength(StyleValue(toText(key, *a))) == readLength(StyleValue(toText(key, *b)));
    const auto* wa = std::get_if<WordSet>(&*a);
    const auto* wb = std::get_if<WordSet>(&*b);
    if (wa && wb) {
        if (wa->size() != wb->size())
            return false;
        for (const auto& [k, p] : *wa)
            if (!wb->count(k))
                return false;
        return true;
    }
    auto na = asNumber(*a), nb = asNumber(*b);
    if (na && nb)
        return std::fabs(*na - *nb) < 0.005;
    StyleValue x = *a, y = *b;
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

// ---------------------------------------------------------------------------
// Reading

StyleLayer StyleEditor::readSty(std::string_view text, const std::string& name) const
{
    if (!inkstave::isValidUtf8(text)) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t j = i;
            if (inkstave::decodeUtf8(text, j) == inkstave::kReplacementChar && text.substr(i, j - i) != "\xEF\xBF\xBD")
                break;
            if (text[i] == '\n')
                ++line;
            i = j;
        }
        throw std::runtime_error(name + ":" + std::to_string(line) + ": not valid UTF-8");
    }
    StyleLayer out;
    std::optional<std::string> cur;
    StyleRecord rec;
    auto finish = [&]() {
        if (!cur)
            return;
        // Lengths are read once the record is complete, so that an em or ex
        // is taken relative to the marker's own size wherever it stands.
        for (auto& [k, v] : rec) {
            auto f = fieldmap().find(k);
            if (f != fieldmap().end() && f->second == FieldKind::Points && std::holds_alternative<std::string>(v))
                v = readLength(v, *cur, &rec);
        }
        if (!rec.empty() && !cur->empty()) {
            if (auto f = fromTeXStyle(*cur, &rec))
                rec["font"] = *f;
        }
        out[*cur] = std::move(rec);
        rec = StyleRecord();
    };
    static const inkstave::Regex field(R"(\s*\\(\S+)\s*(.*?)\s*)");
    static const inkstave::Regex unset(R"(\s*#!\\(\S+)\s*)");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view l = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (auto u = unset.fullmatch(l)) {
            if (cur)
                rec[asciiLower(u->group(1))] = StyleUnset{};
            continue;
        }
        auto m = field.fullmatch(l);
        if (!m)
            continue;
        std::string key = asciiLower(m->group(1));
        std::string value(m->group(2));
        if (key == "marker") {
            finish();
            cur = value;
            continue;
        }
        if (!cur)
            continue;
        auto f = fieldmap().find(key);
        if (f != fieldmap().end() && f->second == FieldKind::Points)
            rec[key] = StyleValue(value);
        else
            rec[key] = fromText(key, StyleValue(value), *cur);
    }
    finish();
    return out;
}

StyleLayer StyleEditor::readStyFile(const std::filesystem::path& path) const
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return readSty(ss.str(), path.string());
}

namespace {

// The text of a font key's value as the font reference reads it.
std::optional<std::string> fontKeyText(const std::optional<StyleValue>& v)
{
    if (!v || std::holds_alternative<StyleUnset>(*v))
        return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*v))
        return std::string(*b ? "true" : "false");
    return styleValueText(*v);
}

// The marker's font keys as the font reference reads them.
class FontReadView : public FontStyleRecord {
public:
    FontReadView(const StyleEditor& se, const std::string& mrk, const StyleRecord* justRead)
        : se_(se), mrk_(mrk), justRead_(justRead)
    {
    }
    std::optional<std::string> get(const std::string& rawkey) const override
    {
        std::string key = asciiLower(rawkey);
        if (justRead_)
            if (const auto* v = justRead_->find(key))
                return fontKeyText(*v);
        if (key == "fontname") {
            for (const StyleLayer* l : {&se_.sheet, &se_.basesheet})
                if (const auto* r = l->find(mrk_))
                    if (const auto* v = r->find(key))
                        return fontKeyText(*v);
            return std::nullopt;
        }
        return fontKeyText(se_.getval(mrk_, key, std::nullopt, false, true));
    }
    void set(const std::string&, const std::string&) override {}
    void remove(const std::string&) override {}

private:
    const StyleEditor& se_;
    const std::string& mrk_;
    const StyleRecord* justRead_;
};

// The override record of a marker as the font write-back sees it.
class FontWriteView : public FontStyleRecord {
public:
    FontWriteView(StyleEditor& se, const std::string& mrk) : se_(se), mrk_(mrk) {}
    std::optional<std::string> get(const std::string& rawkey) const override
    {
        const StyleRecord* r = se_.sheet.find(mrk_);
        const StyleValue* v = r ? r->find(asciiLower(rawkey)) : nullptr;
        return v ? fontKeyText(*v) : std::nullopt;
    }
    void set(const std::string& rawkey, const std::string& value) override
    {
        std::string key = asciiLower(rawkey);
        if (key == "fontname") {
            se_.sheet[mrk_][key] = value;
            return;
        }
        if (key == "bold" || key == "italic")
            se_.setval(mrk_, key, StyleValue(asciiLower(value) == "true"));
        else
            se_.setval(mrk_, key, StyleValue(value));
    }
    void remove(const std::string& rawkey) override
    {
        if (StyleRecord* r = se_.sheet.find(mrk_))
            r->erase(asciiLower(rawkey));
    }

private:
    StyleEditor& se_;
    const std::string& mrk_;
};

} // namespace

std::optional<FontRef> StyleEditor::fromTeXStyle(const std::string& mrk, const StyleRecord* justRead) const
{
    try {
        return FontRef::fromTeXStyle(FontReadView(*this, mrk, justRead));
    } catch (const std::exception& e) {
        if (log)
            log("Bad font for " + mrk + ": " + e.what());
        return std::nullopt;
    }
}

void StyleEditor::updateTeXStyle(const std::string& mrk, const FontRef& font)
{
    std::optional<FontRef> regular;
    if (model)
        if (auto t = model->get("bl_fontR"); t && !t->empty()) {
            try {
                regular = FontRef::fromConfig(*t);
            } catch (const std::exception&) {
                regular.reset();
            }
        }
    bool force = false;
    if (const auto* b = basesheet.find(mrk))
        force = b->contains("font");
    FontRef f = font;
    FontWriteView view(*this, mrk);
    f.updateTeXStyle(view, regular ? &*regular : nullptr, false, "", force);
}

// The font of an override record follows its font name, or the font write-back
// would put the old name back.
void StyleEditor::refreshFont(const std::string& mrk)
{
    StyleRecord* r = sheet.find(mrk);
    if (!r)
        return;
    if (auto f = fromTeXStyle(mrk, r))
        (*r)["font"] = *f;
    else
        r->erase("font");
}

std::optional<std::string> mrktype(StyleRecord& rec, std::string_view marker)
{
    if (const auto* v = rec.find("mrktype"))
        return styleValueText(*v);
    std::set<std::string> occurs;
    if (const auto* o = rec.find("occursunder")) {
        if (const auto* w = std::get_if<WordSet>(o))
            for (const auto& [k, p] : *w)
                occurs.insert(k);
        else
            for (auto& w : inkstave::splitWs(styleValueText(*o)))
                occurs.insert(std::move(w));
    }
    auto text = [&](const char* k) {
        const auto* v = rec.find(k);
        return v ? styleValueText(*v) : std::string();
    };
    auto cls = classifyMarker(occurs, text("styletype"), text("texttype"), marker);
    if (cls)
        rec["mrktype"] = *cls;
    return cls;
}

// ---------------------------------------------------------------------------
// Editor

StyleEditor::StyleEditor(ViewApi* m, const std::optional<std::filesystem::path>& basepath) : model(m)
{
    reset(basepath);
}

std::unique_ptr<StyleEditor> StyleEditor::create(ViewApi* m) const
{
    return std::make_unique<StyleEditor>(m);
}

std::unique_ptr<StyleEditor> StyleEditor::copy() const
{
    auto e = create(model);
    e->basesheet = basesheet;
    e->sheet = sheet;
    e->marker = marker;
    e->log = log;
    return e;
}

namespace {

// Merges records read from a base file into the base layer key by key; a
// deletion in a later base file removes the key.
void mergeIntoBase(StyleLayer& base, StyleLayer&& l)
{
    for (auto& [m, rec] : l) {
        StyleRecord& mine = base[m];
        for (auto& [k, v] : rec) {
            if (std::holds_alternative<StyleUnset>(v))
                mine.erase(k);
            else
                mine[k] = std::move(v);
        }
    }
}

} // namespace

void StyleEditor::reset(const std::optional<std::filesystem::path>& basepath)
{
    basesheet.clear();
    if (basepath)
        mergeIntoBase(basesheet, readStyFile(*basepath));
}

void StyleEditor::load(const std::vector<std::filesystem::path>& sheetfiles)
{
    if (sheetfiles.empty())
        return;
    for (std::size_t i = 0; i + 1 < sheetfiles.size(); ++i)
        mergeIntoBase(basesheet, readStyFile(sheetfiles[i]));
    test_constraints(basesheet);
    sheet.clear();
    sheet = readStyFile(sheetfiles.back());
    test_constraints(sheet);
}

void StyleEditor::loadfh(std::istream& in)
{
    std::ostringstream ss;
    ss << in.rdbuf();
    loadText(ss.str());
}

void StyleEditor::loadText(std::string_view text)
{
    sheet.clear();
    sheet = readSty(text, "<stream>");
}

void StyleEditor::test_constraints(StyleLayer& layer)
{
    for (auto& [m, rec] : layer) {
        for (const auto& [key, c] : styleConstraints()) {
            const StyleValue* v = rec.find(key);
            if (!v || std::holds_alternative<StyleUnset>(*v) || c->test(*v))
                continue;
            if (log)
                log("Failed constraint: " + m + "/" + key + " = " + styleValueText(*v) + " constraint: " + c->text());
            rec.erase(key);
        }
    }
}

std::set<std::string> StyleEditor::allStyles() const
{
    std::set<std::string> s;
    for (const auto& [m, r] : basesheet)
        s.insert(m);
    for (const auto& [m, r] : sheet)
        s.insert(m);
    return s;
}

std::set<std::string> StyleEditor::allValueKeys(const std::string& m) const
{
    std::set<std::string> s;
    for (const StyleLayer* l : {&basesheet, &sheet})
        if (const auto* r = l->find(m))
            for (const auto& [k, v] : *r)
                s.insert(k);
    return s;
}

StyleRecord StyleEditor::asStyle(const std::string& m) const
{
    StyleRecord out;
    if (const auto* r = basesheet.find(m))
        out = *r;
    if (const auto* r = sheet.find(m))
        for (const auto& [k, v] : *r) {
            if (std::holds_alternative<StyleUnset>(v))
                out.erase(k);
            else
                out[k] = v;
        }
    return out;
}

std::map<std::string, StyleRecord> StyleEditor::asStyles() const
{
    std::map<std::string, StyleRecord> out;
    for (const auto& m : allStyles())
        out[m] = asStyle(m);
    return out;
}

std::optional<StyleValue> StyleEditor::getval(const std::string& mrk, const std::string& rawkey,
                                              const std::optional<StyleValue>& dflt, bool baseonly,
                                              bool includebase) const
{
    std::string key = asciiLower(rawkey);
    const StyleRecord* ov = sheet.find(mrk);
    if (!includebase && !ov)
        return dflt;
    if (!baseonly && ov) {
        if (const auto* v = ov->find(key)) {
            if (std::holds_alternative<StyleUnset>(*v))
                return dflt;
            if (!(isEmptyValue(*v) && defFields().count(key)))
                return *v;
        }
    }
    const StyleRecord* base = basesheet.find(mrk);
    if (!base)
        return dflt;
    const auto* v = base->find(key);
    return v ? std::optional<StyleValue>(*v) : dflt;
}

void StyleEditor::setval(const std::string& mrk, const std::string& rawkey, const std::optional<StyleValue>& rawval,
                         bool ifunchanged, const std::optional<std::string>&, bool mapin)
{
    std::string key = asciiLower(rawkey);
    std::optional<StyleValue> old;
    if (const auto* b = basesheet.find(mrk))
        if (const auto* v = b->find(key))
            old = *v;
    StyleRecord* ovrec = sheet.find(mrk);
    const StyleValue* ov = ovrec ? ovrec->find(key) : nullptr;
    if (ifunchanged) {
        std::optional<StyleValue> cur = ov ? std::optional<StyleValue>(*ov) : std::nullopt;
        if (cur != old)
            return;
    }
    std::optional<StyleValue> val = rawval;
    if (mapin && val && fieldmap().count(key))
        val = fromText(key, *val, mrk);
    if (ov && (!val || val == old)) {
        if (!val && std::holds_alternative<StyleUnset>(*ov))
            return; // already deleted
        ovrec->erase(key);
        if (key == "fontname")
            refreshFont(mrk);
        // The effective value changed: make sure the difference file is
        // written again, or the stale override would come back.
        if (model)
            model->changed();
        return;
    }
    if (val && val != old) {
        sheet[mrk][key] = *val;
        if (key == "fontname")
            refreshFont(mrk);
        if (model)
            model->changed();
    } else if (!val && old) {
        // A deleted base value is kept as such in the override layer, so
        // that the difference file carries it.
        sheet[mrk][key] = StyleUnset{};
        if (model)
            model->changed();
    }
}

bool StyleEditor::haskey(const std::string& mrk, const std::string& rawkey) const
{
    std::string key = asciiLower(rawkey);
    if (const auto* r = sheet.find(mrk))
        if (const auto* v = r->find(key))
            return !std::holds_alternative<StyleUnset>(*v);
    if (const auto* r = basesheet.find(mrk))
        return r->contains(key);
    return false;
}

void StyleEditor::addMarker(const std::string& mrk, const std::string& name)
{
    StyleRecord r;
    r[" deletable"] = true;
    r["name"] = name;
    sheet[mrk] = std::move(r);
}

void StyleEditor::set_legacy_types(const std::string& mrk)
{
    auto cls = getval(mrk, "mrktype");
    if (!cls)
        return;
    auto [st, tt] = typesFromMrk(asciiLower(styleValueText(*cls)));
    auto cap = [](const std::string& s) {
        std::string l = asciiLower(s);
        if (!l.empty() && l[0] >= 'a' && l[0] <= 'z')
            l[0] = static_cast<char>(l[0] - 'a' + 'A');
        return l;
    };
    if (st)
        setval(mrk, "StyleType", StyleValue(cap(*st)));
    if (tt)
        setval(mrk, "TextType", StyleValue(cap(*tt)));
}

std::optional<std::string> StyleEditor::get_font(const std::string& mrk, const std::string& style) const
{
    if (auto v = getval(mrk, " font"))
        return styleValueText(*v);
    if (!model)
        return std::nullopt;
    return model->getFont(style.empty() ? "regular" : style);
}

double StyleEditor::_convertabs(const std::string& rawkey, double val) const
{
    std::string key = asciiLower(rawkey);
    double s = model ? asfloat(model->get("s_linespacing"), 1.0) : 1.0;
    if (s == 0)
        s = 1.0;
    if (key == "baseline")
        return val * s;
    if (key == "linespacing")
        return val / s;
    return val;
}

void StyleEditor::output_diffile(std::ostream& out, bool inArchive, const StyleLayer* osheet, const StyleLayer* obase)
{
    const StyleLayer& over = osheet ? *osheet : sheet;
    const StyleLayer& base = obase ? *obase : basesheet;
    const StyleRecord empty;
    for (const auto& m : allStyles()) {
        bool alias = styleAliases().count(m) > 0;
        std::string om = alias ? m + "1" : m;
        const StyleRecord* orec = over.find(om);
        std::optional<StyleRecord> copied;
        if (orec && inArchive && !alias) {
            copied = *orec;
            orec = &*copied;
        }
        if (!orec)
            orec = &empty;
        const StyleRecord* brec = base.find(m);
        if (!brec)
            brec = &empty;
        if (orec->contains("zderived") || brec->contains("zderived"))
            continue;
        if (const auto* f = orec->find("font"))
            if (const auto* sf = std::get_if<FontRef>(f)) {
                FontRef font = *sf;
                updateTeXStyle(om, font);
                // A record of another layer or a copy does not see the keys
                // written back; the editor's own record does.
                if (!copied && &over == &sheet)
                    orec = sheet.find(om);
            }
        bool header = false;
        auto writeHeader = [&]() {
            if (!header)
                out << "\n\\Marker " << m << "\n";
            header = true;
        };
        for (const auto& [k, v] : *orec) {
            if (isInternal(k) || k == "font")
                continue;
            const StyleValue* bv = brec->find(k);
            if (std::holds_alternative<StyleUnset>(v)) {
                if (!bv)
                    continue;
                writeHeader();
                if (fieldmap().count(k) && fieldmap().at(k) == FieldKind::Bool)
                    out << "\\" << spellKey(k) << " -\n";
                out << "#!\\" << spellKey(k) << "\n";
                continue;
            }
            std::optional<StyleValue> a = v;
            if (k == "name")
                a = getval(m, "name", v);
            std::optional<StyleValue> b = bv ? std::optional<StyleValue>(*bv) : std::nullopt;
            if (eqVal(a, b, k))
                continue;
            writeHeader();
            std::string text = toText(k, v);
            out << "\\" << spellKey(k) << (text.empty() ? " " : " " + text) << "\n";
        }
    }
}

std::vector<std::string> StyleEditor::haschanged(const std::string& mrk, bool styleonly) const
{
    static const std::set<std::string> nonstyle = {"name", "description", "occursunder", "rank", "textproperties"};
    std::vector<std::string> out;
    const StyleRecord* ov = sheet.find(mrk);
    if (!ov)
        return out;
    const StyleRecord* b = basesheet.find(mrk);
    for (const auto& [k, v] : *ov) {
        if (isInternal(k) || (styleonly && nonstyle.count(k)))
            continue;
        const StyleValue* bv = b ? b->find(k) : nullptr;
        if (std::holds_alternative<StyleUnset>(v) && !bv)
            continue;
        if (!bv || !(*bv == v))
            out.push_back(k);
    }
    return out;
}

void StyleEditor::merge(const StyleEditor& basese, const StyleEditor& newse)
{
    for (const auto& m : newse.sheet.keys()) {
        std::set<std::string> keys = allValueKeys(m);
        for (const StyleEditor* e : {&basese, &newse})
            for (const auto& k : e->allValueKeys(m))
                keys.insert(k);
        for (const auto& k : keys) {
            auto n = newse.getval(m, k);
            auto b = basese.getval(m, k);
            auto s = getval(m, k);
            if (s != b)
                continue;
            if (n != b)
                setval(m, k, n);
        }
    }
}

void StyleEditor::mergein(const StyleEditor& newse, bool force, const std::set<std::string>* exclfields)
{
    const std::set<std::string> mine = allStyles();
    for (const auto& m : newse.sheet.keys()) {
        if (!mine.count(m)) {
            auto name = newse.getval(m, "name", StyleValue(std::string()));
            addMarker(m, styleValueText(*name));
        }
        std::set<std::string> keys = allValueKeys(m);
        for (const auto& k : newse.allValueKeys(m))
            keys.insert(k);
        for (const auto& k : keys) {
            if (isInternal(k) || (exclfields && exclfields->count(k)))
                continue;
            // The font is built from the font keys: leaving out the font name
            // leaves out the font, or it would bring the name back.
            if (k == "font" && exclfields && exclfields->count("fontname"))
                continue;
            auto n = newse.getval(m, k);
            auto b = getval(m, k, std::nullopt, true, true);
            auto s = getval(m, k, std::nullopt, false, true);
            if (!force && s != b)
                continue;
            if (force || (n && n != b))
                setval(m, k, n);
        }
    }
}

} // namespace qs
