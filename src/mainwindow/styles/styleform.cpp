/*
 * Translates between the style sheets of a StyleEditor and the texts that the form's widgets show.
 * The entry table steers both directions: a key's name or the prefix of its widget id selects
 * treatment as colour, check, number, key pair or plain text. formValue reads an entry as a base
 * text and a current text, formDiffers compares the two, and storeFormValue turns a widget's text
 * back into an override. The marker functions after them work on whole records, and
 * applyMarkerFields validates a key before it writes anything. The editable state lies in the
 * StyleEditor passed in; the table is constant.
 */
#include "mainwindow/styles/styleform.h"

#include "inkstave/grammar.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/styletree.h"
#include "services/colours.h"
#include "services/i18n.h"
#include "ui/widgetvalue.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace qs::window {

namespace {

// An explicitly unset value counts as no value, so callers need only one test for both cases.
std::optional<std::string> textOf(const std::optional<StyleValue>& v)
{
    if (!v || std::holds_alternative<StyleUnset>(*v))
        return std::nullopt;
    return styleValueText(*v);
}

// The whole trimmed text must be a number: " 1.5 " gives 1.5, while "1.5pt" and an empty text give
// none. This lets formDiffers fall back to comparing text, and lets storeFormValue ignore
// unreadable input.
std::optional<double> numberOf(const std::optional<std::string>& s)
{
    if (!s)
        return std::nullopt;
    const std::string t(inkstave::trim(*s));
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (t.empty() || end == t.c_str() || *end)
        return std::nullopt;
    return d;
}

bool isColour(const StyleFormEntry& e)
{
    return inkstave::startsWith(e.widget, "col_");
}

const StyleRecord* recordOf(const StyleLayer& layer, const std::string& m)
{
    return layer.find(m);
}

// Tells whether this one layer has the key itself, without looking through to another sheet as a
// merged read would. The key is lower-cased because records are searched by lower-case keys.
bool holds(const StyleLayer& layer, const std::string& m, const std::string& key)
{
    const StyleRecord* r = recordOf(layer, m);
    return r && r->contains(inkstave::asciiLower(key));
}

// The on-key and off-key of a pair, by the spin's key or the check's.
struct Pair {
    // The on-key is in force while the pair's check is set, the off-key while it is clear.
    const char *on, *off;
};
// Any of three names finds the same pair: FontSize, FontScale and _fontsize all give FontScale as
// the on-key and FontSize as the off-key. Other keys give none, which callers use as the test for
// "not a pair".
std::optional<Pair> pairOf(const std::string& key)
{
    if (key == "FontSize" || key == "FontScale" || key == "_fontsize")
        return Pair{"FontScale", "FontSize"};
    if (key == "LineSpacing" || key == "BaseLine" || key == "_linespacing")
        return Pair{"BaseLine", "LineSpacing"};
    return std::nullopt;
}

// The choice, base choice, value and base value of a pair.
FormValue pairValue(const StyleEditor& se, const std::string& m, const Pair& p)
{
    FormValue fv;
    fv.base = textOf(se.getval(m, p.off, std::nullopt, true, true));
    // The on-key serves only when the off-key has no base value.
    if (!fv.base)
        fv.base = textOf(se.getval(m, p.on, std::nullopt, true, true));
    fv.value = textOf(se.getval(m, p.off, std::nullopt, false, true));
    bool found = false;
    // The on-key is tried first, so an override of it wins and ends the search. With FontSize 1.2
    // in the base sheet and FontScale 1.5 in the editable one, the first turn sets value 1.5 and
    // choice true; base stays 1.2 from the read above and baseChoice stays false.
    for (const char* key : {p.on, p.off}) {
        if (holds(se.basesheet, m, key)) {
            fv.baseChoice = std::string(key) == p.on;
            fv.base = textOf(se.getval(m, key, std::nullopt, true, true));
        }
        if (holds(se.sheet, m, key)) {
            fv.value = textOf(se.getval(m, key, std::nullopt, false, true));
            fv.choice = std::string(key) == p.on;
            found = true;
            break;
        }
    }
    // With neither key overridden, the current side copies the base side, so neither the spin nor
    // the check is marked as changed.
    if (!found) {
        fv.choice = fv.baseChoice;
        fv.value = fv.base;
    }
    return fv;
}

// The search is for the longer word, since "publishable" is also a part of "nonpublishable" and
// would match both states.
bool nonpublishable(const std::optional<StyleValue>& v)
{
    const auto t = textOf(v);
    return t && inkstave::asciiLower(*t).find("nonpublishable") != std::string::npos;
}

} // namespace

const std::vector<StyleFormEntry>& styleFormMap()
{
    // The four numbers of a spin entry are its lowest value, highest value, step and digits: the
    // font size runs from 0.1 to 10 in steps of 0.05 with three digits. Keys that start with an
    // underscore are not style keys but checks computed from other keys. The widget prefixes
    // "col_", "c_" and "s_" choose how values are read and stored, so a changed prefix changes the
    // conversion too. The table is built once, so pointers to its entries stay valid.
    static const std::vector<StyleFormEntry> m = {
        {"Marker", "l_styleTag", "", "", "Marker:"},
        {"Description", "l_styDescription", "", "", "Description:"},
        {"mrktype", "fcb_styType", "l_styType", "Paragraph", "Style Type:"},
        {"font", "bl_font_styFontName", "l_styFontName", "", "Font:"},
        {"Color", "col_styColor", "l_styColor", "x000000", "Color:"},
        {"FontSize", "s_styFontSize", "l_styFontSize", "1", "Font Size\nFactor:", 0.1, 10, 0.05, 3},
        {"Bold", "c_styFaceBold", "c_styFaceBold", "", "Bold"},
        {"Italic", "c_styFaceItalic", "c_styFaceItalic", "", "Italic"},
        {"Smallcaps", "c_stySmallCap", "c_stySmallCap", "", "Small Caps"},
        {"Superscript", "c_styFaceSuperscript", "c_styFaceSuperscript", "", "Superscript"},
        {"Raise", "s_styRaise", "l_styRaise", "0", "Raise (pt):", -50, 50, 0.5, 2},
        {"Justification", "fcb_styJustification", "l_styJustification", "Justified", "Justification:"},
        {"FirstLineIndent", "s_styFirstLineIndent", "l_styFirstLineIndent", "0", "First Line Indent:", -10, 10, 0.125,
         3},
        {"LeftMargin", "s_styLeftMargin", "l_styLeftMargin", "0", "Left Margin:", -10, 10, 0.125, 3},
        {"RightMargin", "s_styRightMargin", "l_styRightMargin", "0", "Right Margin:", -10, 10, 0.125, 3},
        {"LineSpacing", "s_styLineSpacing", "l_styLineSpacing", "1", "Line Spacing\nFactor:", 0.1, 100, 0.05, 3},
        {"SpaceBefore", "s_stySpaceBefore", "l_stySpaceBefore", "0", "Space Before:", 0, 50, 0.5, 2},
        {"SpaceAfter", "s_stySpaceAfter", "l_stySpaceAfter", "0", "Space After:", 0, 50, 0.5, 2},
        {"NonJustifiedFill", "s_styNonJustifiedFill", "l_styNonJustifiedFill", "0.25", "Non-justified Fill:", 0, 1,
         0.05, 2},
        {"CallerStyle", "t_styCallerStyle", "l_styCallerStyle", "", "Caller Style:"},
        {"NoteCallerStyle", "t_styNoteCallerStyle", "l_styNoteCallerStyle", "", "Note Caller Style:"},
        {"NoteBlendInto", "t_NoteBlendInto", "l_NoteBlendInto", "", "Blend Into:"},
        {"CallerRaise", "s_styCallerRaise", "l_styCallerRaise", "0", "Caller Raise (pt):", -50, 50, 0.5, 2},
        {"NoteCallerRaise", "s_styNoteCallerRaise", "l_styNoteCallerRaise", "0", "Note Caller Raise (pt):", -50, 50,
         0.5, 2},
        {"Position", "t_sbPgPos", "", "t", "Position:"},
        {"Scale", "s_sbWidth", "l_sbWidth", "1", "Width (scale):", 0.1, 1, 0.05, 2},
        {"Alpha", "s_sbAlpha", "l_sbAlpha", "0.5", "Opacity:", 0, 1, 0.05, 2},
        {"BgColor", "col_sb_backColor", "l_sb_backColor", "0.8 0.8 0.8", "Background Color:"},
        {"VerticalAlign", "fcb_stytcVpos", "", "", "Vertical Alignment:"},
        {"_fontsize", "c_styFontScale", "c_styFontScale", "", "Scale the font"},
        {"_linespacing", "c_styAbsoluteLineSpacing", "c_styAbsoluteLineSpacing", "", "Absolute line spacing"},
        {"_publishable", "c_styTextProperties", "c_styTextProperties", "", "Publishable"},
    };
    return m;
}

const StyleFormEntry* formEntryForKey(const std::string& key)
{
    // A pair has one spin row, filed under its off-key.
    const std::string k = key == "BaseLine" ? "LineSpacing" : key == "FontScale" ? "FontSize" : key;
    for (const auto& e : styleFormMap())
        if (e.key == k)
            return &e;
    return nullptr;
}

std::string formMarker(const StyleEditor&, const std::string& marker)
{
    return styleAliases().count(marker) ? marker + "1" : marker;
}

// Special keys are handled first and return early; the rest share one read followed by a clean-up
// that depends on the entry.
FormValue formValue(const StyleEditor& se, const std::string& m, const StyleFormEntry& e)
{
    FormValue fv;
    const std::optional<StyleValue> dflt =
        e.dflt.empty() ? std::nullopt : std::optional<StyleValue>(StyleValue(std::string(e.dflt)));
    if (e.key == "Marker") {
        // The base stays empty here, so formDiffers never marks this row. A marker f with the end
        // marker f* shows as "\f ... \f*".
        fv.value = "\\" + m;
        if (const StyleRecord* r = recordOf(se.sheet, m))
            if (const StyleValue* end = r->find("endmarker"))
                fv.value = *fv.value + " ... \\" + styleValueText(*end);
        return fv;
    }
    if (e.key == "_publishable") {
        // Text properties that are missing, or that lack the word, count as publishable.
        fv.base = nonpublishable(se.getval(m, "TextProperties", std::nullopt, true, true)) ? "False" : "True";
        fv.value = holds(se.sheet, m, "TextProperties")
                       ? (nonpublishable(se.getval(m, "TextProperties")) ? "False" : "True")
                       : *fv.base;
        return fv;
    }
    if (const auto p = pairOf(e.key)) {
        FormValue pv = pairValue(se, m, *p);
        // Both rows of a pair come through here: the check row takes the choice as its text, while
        // the spin row keeps the number.
        if (e.key[0] == '_') {
            pv.base = pv.baseChoice ? "True" : "False";
            pv.value = pv.choice ? "True" : "False";
        }
        return pv;
    }
    // Both reads get the same default, so a key that no sheet sets shows equal texts and no mark.
    fv.base = textOf(se.getval(m, e.key, dflt, true, true));
    fv.value = textOf(se.getval(m, e.key, dflt, false, true));
    if (e.key == "Justification" || e.key == "VerticalAlign") {
        // A missing value shows as justified, and at the top.
        const char* none = e.key == "Justification" ? "Justified" : "t";
        for (auto* v : {&fv.base, &fv.value})
            if (!*v || v->value().empty())
                *v = none;
    } else if (isColour(e)) {
        // Both sides pass through the same conversion, so two spellings of one colour do not count
        // as a difference.
        for (auto* v : {&fv.base, &fv.value})
            if (*v)
                *v = coltotex(textocol(**v));
    } else if (inkstave::startsWith(e.widget, "c_")) {
        // A check has no third state: a missing value becomes "False" on either side.
        for (auto* v : {&fv.base, &fv.value})
            *v = (*v && (**v == "True" || **v == "1")) ? "True" : "False";
    }
    return fv;
}

bool formDiffers(const std::optional<std::string>& base, const std::optional<std::string>& value)
{
    if (!base)
        return false;
    // Numbers are compared as numbers, so "1" equals "1.000" and 1 against 1.0005 is no change,
    // while 1 against 1.05 is. If either side is not a number, the texts must match exactly, and a
    // missing value differs from any base.
    const auto a = numberOf(base), b = numberOf(value);
    if (a && b)
        return std::abs(*a - *b) > 0.001;
    return base != value;
}

void storeFormValue(StyleEditor& se, const std::string& m, const std::string& key, const std::string& value,
                    bool pairOn, double bodyLineSpacing)
{
    // The merged record is taken before any write, so clearOther judges by what the style held on
    // entry. A key the style never had is left alone.
    const StyleRecord merged = se.asStyle(m);
    auto clearOther = [&](const std::string& other) {
        if (merged.contains(inkstave::asciiLower(other)))
            se.setval(m, other, std::nullopt);
    };
    if (key == "_publishable") {
        std::set<std::string> words;
        // Starts from the words of the marker's own override, so its other properties survive the
        // change. The set drops duplicates and sorts: clearing the check on "vernacular
        // publishable" stores "nonpublishable vernacular".
        if (const auto t = textOf(se.getval(m, "TextProperties")); t && holds(se.sheet, m, "TextProperties"))
            for (const auto& w : inkstave::split(*t, " "))
                if (!w.empty())
                    words.insert(w);
        const bool on = value == "True" || value == "1";
        words.erase(on ? "nonpublishable" : "publishable");
        words.insert(on ? "publishable" : "nonpublishable");
        se.setval(m, "TextProperties", StyleValue(inkstave::join({words.begin(), words.end()}, " ")), false,
                  std::nullopt, true);
        return;
    }
    if (key == "_fontsize" || key == "_linespacing") {
        // Both keys admitted by the test above are known to pairOf, so the result can be
        // dereferenced unchecked.
        const Pair p = *pairOf(key);
        const bool on = value == "True" || value == "1";
        const std::string now = on ? p.on : p.off, other = on ? p.off : p.on;
        // Flipping the check moves the number from one key to the other; if the old key holds no
        // number, nothing is written.
        if (const auto v = numberOf(textOf(se.getval(m, other)))) {
            double converted = *v;
            // A line spacing factor becomes an absolute distance and back: with a body spacing of
            // 15, factor 1.2 is stored as BaseLine 18, and 18 returns to 1.2. The test for a
            // positive spacing also prevents a division by zero. Font sizes move over unconverted.
            if (key == "_linespacing" && bodyLineSpacing > 0)
                converted = on ? *v * bodyLineSpacing : *v / bodyLineSpacing;
            se.setval(m, now, StyleValue(converted));
            clearOther(other);
        }
        return;
    }
    if (const auto p = pairOf(key)) {
        // The check's state, not the key passed in, picks the target: FontSize with pairOn set is
        // stored as FontScale.
        const std::string now = pairOn ? p->on : p->off, other = pairOn ? p->off : p->on;
        clearOther(other);
        if (const auto d = numberOf(value))
            se.setval(m, now, StyleValue(*d));
        return;
    }
    // May be null for a key outside the table; such a key falls through to the plain text store at
    // the end.
    const StyleFormEntry* e = formEntryForKey(key);
    if (e && isColour(*e)) {
        const std::string tex = coltotex(textocol(value));
        // The default of a key the base sheets lack needs no override.
        if (!se.getval(m, key, std::nullopt, true, true) && tex == coltotex(textocol(e->dflt))) {
            se.setval(m, key, std::nullopt);
            return;
        }
        if (key == "BgColor") // held as three fractions
            se.setval(m, key, StyleValue(tex), false, std::nullopt, true);
        else
            se.setval(m, key, StyleValue(tex));
        return;
    }
    if (e && inkstave::startsWith(e->widget, "c_")) {
        se.setval(m, key, StyleValue(value == "True" || value == "1"));
        return;
    }
    if (e && inkstave::startsWith(e->widget, "s_")) {
        // Text that is no number is ignored, and the earlier value stays.
        if (const auto d = numberOf(value))
            se.setval(m, key, StyleValue(*d));
        return;
    }
    if ((key == "Justification" && value == "Justified") || (key == "VerticalAlign" && value == "t")) {
        // The empty text stands for justified (at the top); without a base
        // value to overrule, no override is needed.
        const auto base = textOf(se.getval(m, key, std::nullopt, true, true));
        se.setval(m, key, base && !base->empty() ? std::optional<StyleValue>(std::string()) : std::nullopt);
        return;
    }
    se.setval(m, key, StyleValue(value));
}

bool deleteMarker(StyleEditor& se, const std::string& marker)
{
    const StyleRecord* r = se.sheet.find(marker);
    const StyleValue* del = r ? r->find(" deletable") : nullptr;
    // Only a true boolean permits deletion; a text value does not count. Both pointers refer into
    // the record, so they must not be used after the erase.
    if (!del || !std::holds_alternative<bool>(*del) || !std::get<bool>(*del))
        return false;
    se.sheet.erase(marker);
    if (se.model)
        se.model->changed();
    return true;
}

bool refreshMarker(StyleEditor& se, const std::string& marker)
{
    StyleRecord* r = se.sheet.find(marker);
    if (!r)
        return false;
    // The identity values are copied out before the record is overwritten, because the pointers
    // found here refer into it.
    StyleRecord kept;
    for (const char* key : {"marker", "endmarker", "name", "description", "mrktype"})
        if (const StyleValue* v = r->find(key))
            kept[key] = *v;
    *r = std::move(kept);
    if (se.model)
        se.model->changed();
    return true;
}

// ---- The marker dialog ----------------------------------------------------------------------------

std::optional<std::string> toolkitCategory(const std::string& marker)
{
    const auto& cats = inkstave::builtinTables().marker_categories;
    const auto it = cats.find(marker);
    if (it == cats.end())
        return std::nullopt;
    return it->second;
}

// Adding empties only the marker field; the others are prefilled from the shown marker as a
// starting point. The toolkit's category steps in only when the type has no value at all.
MarkerFields markerFields(const StyleEditor& se, const std::string& shown, bool adding)
{
    auto text = [&](const char* key) { return textOf(se.getval(shown, key)).value_or(""); };
    MarkerFields f;
    f.marker = adding ? "" : shown;
    f.endMarker = text("EndMarker");
    f.name = text("Name");
    f.description = text("Description");
    f.type = textOf(se.getval(shown, "mrktype")).value_or(toolkitCategory(shown).value_or(""));
    return f;
}

std::string markerKey(const std::string& typed)
{
    std::string key(inkstave::trim(typed));
    if (!key.empty() && key[0] == '\\')
        key.erase(0, 1);
    // The leading backslash must be gone by now, or it would become a "|" too: "\p\q1" gives
    // "p|q1".
    std::replace(key.begin(), key.end(), '\\', '|');
    return key;
}

// An empty key passes here, so callers test for it themselves. The "*" is kept out of keys because
// applyMarkerFields appends it to form end markers.
std::string markerKeyProblem(const StyleEditor& se, const std::string& key, bool adding)
{
    if (key.find_first_of(" \t\r\n*") != std::string::npos)
        return _("A marker holds no blanks and no \"*\".");
    if (adding && (se.sheet.find(key) || se.basesheet.find(key)))
        return _("The styles have the marker \\") + key + _(" already: choose it in the list to change it.");
    return "";
}

std::string applyMarkerFields(StyleEditor& se, const std::string& shown, const MarkerFields& f, bool adding)
{
    // An empty marker field means the shown marker when changing, but nothing to do when adding.
    const std::string key = markerKey(f.marker.empty() && !adding ? shown : f.marker);
    if (key.empty() || !markerKeyProblem(se, key, adding).empty())
        return "";
    // Users may type markers with their backslash, while the styles store them without: "\f*"
    // becomes "f*".
    auto plain = [](std::string s) {
        std::erase(s, '\\');
        return std::string(inkstave::trim(s));
    };
    // The test is on the sheets and not on adding, so typing an unknown marker while changing one
    // also creates a new marker, and the shown one remains.
    if (!se.sheet.find(key) && !se.basesheet.find(key)) {
        se.addMarker(key, plain(f.name));
        // Filed by its name's category; a name that fits no pattern is "Other".
        const std::string cat = styleCategory(plain(f.name), key);
        const auto& order = styleCategoryOrder();
        se.sheet[key][" category"] =
            std::find(order.begin(), order.end(), cat) != order.end() ? cat : std::string("Other");
        // Values are copied as read, not as text, so numbers and booleans keep their kind.
        // Identity keys are skipped because they come from the dialog's fields below, and
        // underscore keys because they are no style keys.
        for (const StyleFormEntry& e : styleFormMap())
            if (e.key[0] != '_' && e.key != "Marker" && e.key != "Description" && e.key != "mrktype")
                if (const auto v = se.getval(shown, e.key); v && !std::holds_alternative<StyleUnset>(*v))
                    se.setval(key, e.key, *v);
        // The other half of each pair goes with it.
        for (const char* k : {"FontScale", "BaseLine"})
            if (const auto v = se.getval(shown, k); v && !std::holds_alternative<StyleUnset>(*v))
                se.setval(key, k, *v);
    }
    auto store = [&](const char* k, const std::string& v) {
        // Empty text clears a key the marker has, but creates no entry for one it lacks.
        if (!v.empty() || se.haskey(key, k))
            se.setval(key, k, v.empty() ? std::nullopt : std::optional<StyleValue>(StyleValue(v)), false, std::nullopt,
                      true);
    };
    store("EndMarker", plain(f.endMarker));
    store("Name", plain(f.name));
    store("Description", plain(f.description));
    // A marker in the toolkit's table keeps its type; whatever the dialog holds for it is ignored.
    if (!toolkitCategory(key))
        store("mrktype", plain(f.type));
    // Runs after the type is stored, since the style type read next follows from it. That style
    // type then overrules the end marker typed in the dialog: a character marker xt ends in "xt*"
    // whatever was entered.
    se.set_legacy_types(key);
    const std::string type = textOf(se.getval(key, "StyleType")).value_or("");
    if (type == "Character" || type == "Note")
        se.setval(key, "EndMarker", StyleValue(key + "*"));
    else if (type == "Milestone")
        se.setval(key, "EndMarker", std::nullopt);
    if (se.model)
        se.model->changed();
    return key;
}

std::string nameForTypedMarker(const std::string& name, const std::string& marker)
{
    const auto dash = name.find('-');
    if (dash == std::string::npos)
        return name;
    // The blank after the dash comes from the old name: "p - Paragraph" with q1 typed becomes "q1
    // - Paragraph". Later dashes are kept as part of the name.
    return marker + " -" + name.substr(dash + 1);
}

} // namespace qs::window
