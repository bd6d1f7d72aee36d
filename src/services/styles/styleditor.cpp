/*
 * Keeps the styles of markers in two layers, a base sheet built from style files and an override
 * sheet with the changes made on top. A lookup tries the override first and then the base, and
 * StyleUnset in the override hides a base value. Changes made through setval keep the override
 * free of values equal to the base and notify the model. Merging another editor's styles goes
 * through the same lookup and store, and the difference writer puts out only what the override
 * changes.
 */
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
    // Both layers are copied by value, so later edits do not reach the original. The model is
    // shared as a pointer and is still told of changes in either editor.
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
        // Indexing creates the record even if the file's marker has no keys, so the marker still
        // appears in allStyles.
        StyleRecord& mine = base[m];
        for (auto& [k, v] : rec) {
            // Nothing merged this way leaves a StyleUnset in the base, which lets getval and
            // haskey use base values without testing for one.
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
    // Only the base is replaced; the override layer stays and now applies on top of the new base.
    basesheet.clear();
    if (basepath)
        mergeIntoBase(basesheet, readStyFile(*basepath));
}

// The last file becomes the override layer and those before it are merged into the base in order,
// later ones winning: with a, b and c, the base gets a and b, and c is the override. The base is
// not emptied first, so call reset beforehand for a fresh one. An empty list changes nothing.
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
            // A deletion has no value to test and is kept.
            if (!v || std::holds_alternative<StyleUnset>(*v) || c->test(*v))
                continue;
            // The message has to come before the erase, because v points into the record.
            if (log)
                log("Failed constraint: " + m + "/" + key + " = " + styleValueText(*v) + " constraint: " + c->text());
            // After a bad override is erased, the base value shows through again.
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

// Keys deleted in the override are included, so merge and mergein also look at keys whose change
// is a deletion.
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
            // Deletions are applied here, so the flattened record holds real values only.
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
            // A deleted key gives the default, not the base value that the deletion hides.
            if (std::holds_alternative<StyleUnset>(*v))
                return dflt;
            // For the keys in defFields an empty override counts as not set, and the search goes
            // on to the base.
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
    // Converted before the comparisons below, so that a text from the outside is compared with the
    // base as a typed value.
    if (mapin && val && fieldmap().count(key))
        val = fromText(key, *val, mrk);
    // A value that returns to the base needs no override: with base 12 and override 14, setting 12
    // removes the override.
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
        // refreshFont is given only the marker, so the new name has to be stored first.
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
    // Replaces the marker's whole override record, so any overrides it had are lost. mergein calls
    // this only for markers found in neither layer.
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
    // Each type is set only if one was derived, with a capital first letter, so "paragraph" is
    // stored as "Paragraph". Going through setval avoids an override where the base already says
    // the same.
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
    // A spacing of zero would make the division below fail, so it counts as 1. With a spacing of
    // 1.5 a baseline of 12 becomes 18, and a linespacing of 18 becomes 12.
    if (s == 0)
        s = 1.0;
    if (key == "baseline")
        return val * s;
    if (key == "linespacing")
        return val / s;
    return val;
}

// Writes, marker by marker, the override values that differ from the base. Either layer may be
// replaced by the caller's; otherwise the editor's own are used.
void StyleEditor::output_diffile(std::ostream& out, bool inArchive, const StyleLayer* osheet, const StyleLayer* obase)
{
    const StyleLayer& over = osheet ? *osheet : sheet;
    const StyleLayer& base = obase ? *obase : basesheet;
    const StyleRecord empty;
    for (const auto& m : allStyles()) {
        bool alias = styleAliases().count(m) > 0;
        // An aliased marker has its overrides looked up under its name followed by "1", while the
        // base record and the header line use the plain name.
        std::string om = alias ? m + "1" : m;
        const StyleRecord* orec = over.find(om);
        std::optional<StyleRecord> copied;
        if (orec && inArchive && !alias) {
            copied = *orec;
            orec = &*copied;
        }
        // A shared empty record stands in for a missing one, so the code below needs no null
        // tests.
        if (!orec)
            orec = &empty;
        const StyleRecord* brec = base.find(m);
        if (!brec)
            brec = &empty;
        if (orec->contains("zderived") || brec->contains("zderived"))
            continue;
        if (const auto* f = orec->find("font"))
            if (const auto* sf = std::get_if<FontRef>(f)) {
                // The font is copied out first, because updateTeXStyle may write to the very
                // record that f points into. For the same reason the editor's own record is looked
                // up again afterwards.
                FontRef font = *sf;
                updateTeXStyle(om, font);
                // A record of another layer or a copy does not see the keys
                // written back; the editor's own record does.
                if (!copied && &over == &sheet)
                    orec = sheet.find(om);
            }
        bool header = false;
        // The header is written with the first real difference, so a marker without any leaves no
        // trace in the output.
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
                // Deleting a key that the base does not have changes nothing and is not written.
                if (!bv)
                    continue;
                writeHeader();
                // A deleted yes/no key also gets a plain "-" line, the text that fromText reads as
                // off, ahead of the "#!" line that records the deletion.
                if (fieldmap().count(k) && fieldmap().at(k) == FieldKind::Bool)
                    out << "\\" << spellKey(k) << " -\n";
                out << "#!\\" << spellKey(k) << "\n";
                continue;
            }
            std::optional<StyleValue> a = v;
            if (k == "name")
                a = getval(m, "name", v);
            std::optional<StyleValue> b = bv ? std::optional<StyleValue>(*bv) : std::nullopt;
            // eqVal allows for small numeric differences and other spellings of a value, so those
            // alone do not produce a line.
            if (eqVal(a, b, k))
                continue;
            writeHeader();
            std::string text = toText(k, v);
            // An empty text still leaves a space after the key, as for a yes/no value that is on.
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
        // The deletion of something the base never had is no change. A deletion of a base value is
        // reported below, since StyleUnset differs from it.
        if (std::holds_alternative<StyleUnset>(v) && !bv)
            continue;
        if (!bv || !(*bv == v))
            out.push_back(k);
    }
    return out;
}

// A three-way merge: basese is the common starting point, newse holds the incoming changes, and
// this editor's own changes win. With 12 in the base and 14 incoming, a value of 12 here becomes
// 14, while a 13 stays.
void StyleEditor::merge(const StyleEditor& basese, const StyleEditor& newse)
{
    for (const auto& m : newse.sheet.keys()) {
        // The keys of all three editors are gathered before anything is set, since setval adds and
        // erases entries in the override while the loop runs.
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
            // A key missing or deleted in newse gives nullopt, which setval takes as a removal, so
            // deletions are merged as well.
            if (n != b)
                setval(m, k, n);
        }
    }
}

// Takes in another editor's styles for each marker it overrides. Without force a key that this
// editor has changed from its own base is left alone; with force the incoming value replaces it.
void StyleEditor::mergein(const StyleEditor& newse, bool force, const std::set<std::string>* exclfields)
{
    const std::set<std::string> mine = allStyles();
    for (const auto& m : newse.sheet.keys()) {
        if (!mine.count(m)) {
            // The default guarantees a value to dereference, so a marker without a name is added
            // with an empty one.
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
            // The first lookup reads the base alone and the second the effective value; if they
            // differ, this editor has its own change.
            auto b = getval(m, k, std::nullopt, true, true);
            auto s = getval(m, k, std::nullopt, false, true);
            if (!force && s != b)
                continue;
            // Without force a key that is missing in newse is passed over. With force the missing
            // value goes to setval as a removal.
            if (force || (n && n != b))
                setval(m, k, n);
        }
    }
}

} // namespace qs
