// Reading style sheets into layers, and the marker fonts read from and
// written back to their font keys.
#include "services/styles/styleditor.h"

#include "inkstave/utils.h"
#include "services/detail/styleshared.h"
#include "services/serviceserror.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/error.h"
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
// Reading

StyleLayer StyleEditor::readSty(std::string_view text, const std::string& name) const
{
    // The decoder is walked by hand only to find the line of the first bad byte for the message;
    // valid text skips this loop.
    if (!inkstave::isValidUtf8(text)) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t j = i;
            // A replacement character that really stands in the text decodes to the same code
            // point as a decoding error, so its three bytes are compared to tell the two apart.
            if (inkstave::decodeUtf8(text, j) == inkstave::kReplacementChar && text.substr(i, j - i) != "\xEF\xBF\xBD")
                break;
            if (text[i] == '\n')
                ++line;
            i = j;
        }
        throw ServicesError(name + ":" + std::to_string(line) + ": not valid UTF-8");
    }
    // The view is pointed at this local copy, so the copy has to live until the last line has been
    // read.
    const std::string lines = lineFeedEnds(text);
    text = lines;
    StyleLayer out;
    std::optional<std::string> cur;
    StyleRecord rec;
    // Closes the record being read. It runs at each marker line and once more after the last line,
    // and does nothing before the first marker.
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
        // The font is built after the lengths are converted, so it sees a size in points. An empty
        // record or an empty marker name gets no font.
        if (!rec.empty() && !cur->empty()) {
            if (auto f = fromTeXStyle(*cur, &rec))
                rec["font"] = *f;
        }
        // A marker that appears twice in one file keeps only its later record; the two are not
        // merged here.
        out[*cur] = std::move(rec);
        rec = StyleRecord();
    };
    // The lazy second group leaves trailing blanks to the last part of the pattern: "\FontSize 12
    // " gives the key "FontSize" and the value "12". A key without a value gives an empty text.
    static const inkstave::Regex field(R"(\s*\\(\S+)\s*(.*?)\s*)");
    static const inkstave::Regex unset(R"(\s*#!\\(\S+)\s*)");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view l = text.substr(pos, nl - pos);
        pos = nl + 1;
        // A deletion line replaces what the record already holds for that key. A truth key written
        // as its false form and then as "#!\Bold" therefore ends up as StyleUnset, not false.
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
        // Lengths stay as text until finish, because the FontSize they may depend on can stand
        // further down in the record.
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
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    std::string text;
    try {
        text = inkstave::readFileBytes(path);
    } catch (const std::filesystem::filesystem_error&) {
        // Only a failed read is treated like a missing file. readSty is called outside the try
        // block, so its UTF-8 error reaches the caller.
        return {};
    }
    return readSty(text, path.string());
}

namespace {

// The text of a font key's value as the font reference reads it.
std::optional<std::string> fontKeyText(const std::optional<StyleValue>& v)
{
    // A deleted key looks the same as an absent one to the font reference.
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
        // The record just read decides as soon as it holds the key, even when it holds a deletion;
        // the layers are then not asked.
        if (justRead_)
            if (const auto* v = justRead_->find(key))
                return fontKeyText(*v);
        // The name is taken from the first layer that has it, override before base, so a name
        // deleted in the override layer hides the base name.
        if (key == "fontname") {
            for (const StyleLayer* l : {&se_.sheet, &se_.basesheet})
                if (const auto* r = l->find(mrk_))
                    if (const auto* v = r->find(key))
                        return fontKeyText(*v);
            return std::nullopt;
        }
        return fontKeyText(se_.getval(mrk_, key, std::nullopt, false, true));
    }
    // Building a font only reads, so changes made through this view are dropped.
    void set(const std::string&, const std::string&) override {}
    void remove(const std::string&) override {}

private:
    // The view keeps references to its arguments and must not outlive the call it is made for.
    const StyleEditor& se_;
    const std::string& mrk_;
    const StyleRecord* justRead_;
};

// The override record of a marker as the font write-back sees it.
class FontWriteView : public FontStyleRecord {
public:
    FontWriteView(StyleEditor& se, const std::string& mrk) : se_(se), mrk_(mrk) {}
    // Looks at the override record alone, so a value found only in the base layer reads as absent.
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
        // These two keys are held as bool, so their text is converted here: "True" in any case
        // gives true, any other text false.
        if (key == "bold" || key == "italic")
            se_.setval(mrk_, key, StyleValue(asciiLower(value) == "true"));
        else
            se_.setval(mrk_, key, StyleValue(value));
    }
    // Erases the override without leaving a StyleUnset, so the base value is not marked as
    // deleted.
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
    // A font that cannot be built costs the marker its font but does not stop the load. The log is
    // tested first because calling an empty std::function throws.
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
    // The regular font is optional: without a model, with an empty setting or with one that cannot
    // be parsed, a null pointer is passed on.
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
    // Works on a copy, since the caller's font may itself lie in the sheet that the view is
    // changing.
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
    // Passing the override record as the one just read lets its own keys win over both layers.
    // When no font results, the old one is removed so that it cannot outlive its name.
    if (auto f = fromTeXStyle(mrk, r))
        (*r)["font"] = *f;
    else
        r->erase("font");
}

// A cached class is returned before anything else is looked at, so later changes to the keys it
// was derived from have no effect until "mrktype" is removed.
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
    // A missing key reads as empty text, which matches no table row that asks for a type.
    auto text = [&](const char* k) {
        const auto* v = rec.find(k);
        return v ? styleValueText(*v) : std::string();
    };
    auto cls = classifyMarker(occurs, text("styletype"), text("texttype"), marker);
    if (cls)
        rec["mrktype"] = *cls;
    return cls;
}

} // namespace qs
