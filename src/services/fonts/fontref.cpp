/*
 * Converts a font choice between the forms it is stored, edited and used in: the "|" separated
 * setting, the feature text, the fields of a style record, the XeTeX font name and the Pango
 * description. Each reader fills the same few members (name, style, bold and italic marks,
 * Graphite mark, language, features), and the writers work from those. Feature values may be
 * numbers or texts, and keep the order in which they were first set. The XeTeX forms open the font
 * file as well, because Graphite features are written there by name and kept here by tag, and
 * because a font without Graphite tables loses its Graphite mark on the way.
 */
#include "services/fonts/fontref.h"

#include "services/fonts/fontcache.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace qs {

namespace {

// Settings of the font as a whole rather than features of its tables: texFeaturePairs() writes
// them as plain name=value, with no "+" and no lookup in the font.
const char* const kPseudoFeats[] = {"embolden", "slant", "mapping", "extend", "color", "letterspace"};

bool isPseudo(const std::string& k)
{
    return std::find(std::begin(kPseudoFeats), std::end(kPseudoFeats), k) != std::end(kPseudoFeats);
}

std::atomic<bool>& badFontsFlag()
{
    // Set up once, on the first call; any non-empty value of the variable turns it on, even "0".
    static std::atomic<bool> flag = [] {
        const char* v = std::getenv("QUIRESETBADFONTS");
        return v && *v;
    }();
    return flag;
}

// Holds the flag only as it was at that moment. setBadFonts() changes the atomic and not this
// copy, so readers go through badFonts().
const bool kBadFontsRead = badFontsFlag(); // read when the unit loads

// Splits at every c, not just the first. Callers that want name=value therefore test for exactly
// two parts, which turns away "a=b=c" as well as "a".
std::vector<std::string> splitOnce(const std::string& s, char c)
{
    return inkstave::split(s, std::string(1, c));
}

// True for a style-sheet flag value that means "on": present without a
// value (as "\Bold" alone in a style sheet), or anything but a false word.
bool recordFlag(const std::optional<std::string>& v)
{
    if (!v)
        return false;
    // An empty value matches none of the false words and so counts as on; " False " is trimmed and
    // lowered first and counts as off.
    const std::string s = inkstave::asciiLower(inkstave::trim(*v));
    return !(s == "false" || s == "0" || s == "-" || s == "no" || s == "off");
}

// The whole number a feature value stands for, whichever type holds it: 2.0 and " 2 " give 2,
// while 2.5, "2a" and an empty text give nothing.
std::optional<long> asInteger(const FeatValue& v)
{
    if (const double* d = std::get_if<double>(&v)) {
        if (*d == static_cast<double>(static_cast<long>(*d)))
            return static_cast<long>(*d);
        return std::nullopt;
    }
    const std::string s(inkstave::trim(std::get<std::string>(v)));
    long n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // Parsing stops at the first character that is no digit, so the end must be checked too;
    // otherwise "2a" would pass as 2.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return n;
}

} // namespace

// ---- feature values and maps ------------------------------------------------

std::string featValueText(const FeatValue& v)
{
    if (const std::string* s = std::get_if<std::string>(&v))
        return *s;
    // std::to_chars writes the shortest text that reads back as the same number, whatever the
    // locale: 2.0 becomes "2" and 0.15 becomes "0.15".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
    return std::string(buf, r.ptr);
}

FeatMap::FeatMap(std::initializer_list<Item> items)
{
    for (const auto& [k, v] : items)
        set(k, v);
}

// Replaces the value where the key already stands, so each key occurs once and keeps its first
// position. The written forms follow that order, and operator== relies on the keys being unique.
void FeatMap::set(const std::string& key, FeatValue value)
{
    for (auto& it : items_)
        if (it.first == key) {
            it.second = std::move(value);
            return;
        }
    items_.emplace_back(key, std::move(value));
}

bool FeatMap::erase(const std::string& key)
{
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.first == key; });
    if (it == items_.end())
        return false;
    items_.erase(it);
    return true;
}

// The pointer goes into the item list, so a later set() or erase() may leave it dangling; use it
// before changing the map.
const FeatValue* FeatMap::find(const std::string& key) const
{
    for (const auto& it : items_)
        if (it.first == key)
            return &it.second;
    return nullptr;
}

// Order does not matter: with equal sizes and unique keys, finding each key of one map in the
// other is enough. Values must agree in type as well, so the number 2.0 and the text "2" differ.
bool FeatMap::operator==(const FeatMap& o) const
{
    if (size() != o.size())
        return false;
    for (const auto& [k, v] : items_) {
        const FeatValue* w = o.find(k);
        if (!w || !(*w == v))
            return false;
    }
    return true;
}

std::optional<std::string> MapStyleRecord::get(const std::string& key) const
{
    // Keys are lowered here, in set() and in remove() alike, so "FontName" and "fontname" are one
    // field. A new way into fields_ must do the same.
    auto it = fields_.find(inkstave::asciiLower(key));
    if (it == fields_.end())
        return std::nullopt;
    return it->second;
}

void MapStyleRecord::set(const std::string& key, const std::string& value)
{
    fields_[inkstave::asciiLower(key)] = value;
}

void MapStyleRecord::remove(const std::string& key)
{
    fields_.erase(inkstave::asciiLower(key));
}

// Tells apart a known style that needs no flag (an empty text, as for "Regular") and a style no
// flag can express (nothing, as for "Condensed"). In the second case texFontName() puts the style
// into the font name instead. Names are matched exactly, letter case included.
std::optional<std::string> fontStyleFlag(const std::string& style)
{
    static const std::map<std::string, std::string> map = {
        {"", ""},         {"Regular", ""},   {"Medium", ""},         {"Bold", "/B"},
        {"Italic", "/I"}, {"Oblique", "/I"}, {"Bold Italic", "/BI"}, {"Bold Oblique", "/BI"},
    };
    auto it = map.find(style);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

// ---- construction -------------------------------------------------------------

bool FontRef::badFonts()
{
    return badFontsFlag();
}
void FontRef::setBadFonts(bool on)
{
    badFontsFlag() = on;
}

FontRef::FontRef(std::string family, const std::optional<std::string>& styleIn, bool isGraphite_, bool isCtxtSpace_,
                 const std::optional<FeatMap>& featsIn, std::optional<std::string> langIn)
    : name(std::move(family)), isGraphite(isGraphite_), isCtxtSpace(isCtxtSpace_), lang(std::move(langIn))
{
    (void)kBadFontsRead;
    std::vector<std::string> words;
    if (styleIn)
        words = splitOnce(*styleIn, ' ');
    // Removes one occurrence of the word and reports whether it was there, wherever it stands
    // among the words.
    auto takeFirst = [&](const char* w) {
        auto it = std::find(words.begin(), words.end(), w);
        if (it == words.end())
            return false;
        words.erase(it);
        return true;
    };
    // "Condensed Bold Italic" leaves the style "Condensed" with both marks set. "Regular" is
    // dropped without a mark, so "Regular" and an empty style end up the same.
    isBold = takeFirst("Bold");
    isItalic = takeFirst("Italic");
    takeFirst("Regular");
    style = inkstave::join(words, " ");
    if (featsIn)
        feats = *featsIn;
}

FontRef FontRef::copy() const
{
    FontRef r(name, style, isGraphite, isCtxtSpace, feats);
    r.isBold = isBold;
    r.isItalic = isItalic;
    return r;
}

// The bold and italic marks take no part in this; updateTeXStyle() compares them itself once the
// rest is found equal.
bool FontRef::equals(const FontRef& o, bool ignoreStyle) const
{
    if (this == &o)
        return true;
    return name == o.name && (ignoreStyle || style == o.style) && isGraphite == o.isGraphite && lang == o.lang &&
           feats == o.feats;
}

// ---- feature texts ---------------------------------------------------------------

std::pair<std::optional<std::string>, FeatMap>
FontRef::parseFeatString(const std::optional<std::string>& text, const FeatMap& defaults,
                         const std::map<std::string, FeatMap>& langDefaults)
{
    if (!text || text->empty())
        return {std::nullopt, defaults};
    static const inkstave::Regex sep(R"(\s*[,;:]\s*|\s+)");
    const auto words = sep.split(*text);
    std::optional<std::string> lang;
    const FeatMap* base = &defaults;
    // Collected apart from the base, because a language may come after features it must not
    // override: in "kern=0, language=xyz" the 0 still wins over that language's default.
    FeatMap over;
    // A single "=" anywhere makes the whole text a list of name=value words, and a word of another
    // shape is then an error.
    if (text->find('=') != std::string::npos) {
        for (const auto& w : words) {
            const auto kv = splitOnce(w, '=');
            if (kv.size() != 2)
                throw FontRefFormatError("Bad font feature \"" + w + "\" in \"" + *text + "\": expected name=value");
            if (inkstave::asciiLower(kv[0]) == "language") {
                lang = std::string(inkstave::trim(kv[1]));
                auto it = langDefaults.find(*lang);
                // A known language replaces the general defaults as a whole; they are not merged.
                // An unknown one keeps the general defaults but is still returned.
                base = it == langDefaults.end() ? &defaults : &it->second;
            } else {
                over.set(std::string(inkstave::trim(kv[0])), std::string(inkstave::trim(kv[1])));
            }
        }
    } else {
        // Without "=" the words are taken as pairs of name and value: "kern" 1, "liga" 0 gives
        // kern=1 and liga=0. A last name without a value is ignored.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2)
            over.set(std::string(inkstave::trim(words[i], "\"")), words[i + 1]);
    }
    FeatMap res = *base;
    for (const auto& [k, v] : over)
        res.set(k, v);
    return {lang, res};
}

void FontRef::updateFeats(const std::string& text, bool keep)
{
    // Parsed before anything is cleared, so a text that throws leaves the font as it was.
    auto [plang, pfeats] = parseFeatString(text);
    if (!keep) {
        feats.clear();
        lang.reset();
    }
    // With keep set, a text that names no language leaves the present one alone.
    if (plang || !lang)
        lang = plang;
    for (const auto& [k, v] : pfeats)
        feats.set(k, v);
}

std::string FontRef::asFeatStr() const
{
    std::vector<std::string> parts;
    // Leaves out the four settings that fromDialog() takes through parameters of their own.
    // "color" and "letterspace" have none there, so they stay in the text.
    for (const auto& [k, v] : feats)
        if (k != "embolden" && k != "slant" && k != "mapping" && k != "extend")
            parts.push_back(k + "=" + featValueText(v));
    if (lang)
        parts.push_back("language=" + *lang);
    return inkstave::join(parts, ", ");
}

// ---- configuration string ------------------------------------------------------

std::string FontRef::styleText() const
{
    if (!style)
        return "";
    std::vector<std::string> parts{*style};
    if (isItalic)
        parts.push_back("Italic");
    if (isBold)
        parts.push_back("Bold");
    return inkstave::join(parts, " ");
}

// Writes the name, style, Graphite and spacing marks, features and language, such as
// "Abc|Condensed Bold|true|false|kern=0|language=xyz". Features use the same "|" as the fields, so
// their number varies. Without features an empty field remains, which fromConfig() skips.
std::string FontRef::asConfig() const
{
    std::vector<std::string> fields{name, styleText(), isGraphite ? "true" : "false", isCtxtSpace ? "true" : "false"};
    std::vector<std::string> fs;
    for (const auto& [k, v] : feats)
        fs.push_back(k + "=" + featValueText(v));
    fields.push_back(inkstave::join(fs, "|"));
    if (lang)
        fields.push_back("language=" + *lang);
    return inkstave::join(fields, "|");
}

FontRef FontRef::fromConfig(const std::string& config)
{
    const auto f = splitOnce(config, '|');
    if (f.size() < 3)
        throw FontRefFormatError("Bad font setting \"" + config + "\": expected family|style|graphite[|...]");
    // Anything but "true", in whatever letter case, reads as false.
    auto flag = [](const std::string& s) { return inkstave::asciiLower(s) == "true"; };
    bool ctxt = false;
    std::size_t first = 3;
    // The fourth field is optional: only an exact "true" or "false" is taken as the spacing mark,
    // and anything else there is read from as the first feature.
    if (f.size() >= 4 && (f[3] == "true" || f[3] == "false")) {
        ctxt = flag(f[3]);
        first = 4;
    }
    FeatMap feats;
    std::optional<std::string> lang;
    auto feature = [&](const std::string& text) {
        const auto kv = splitOnce(text, '=');
        // Both a missing and a second "=" are refused, here and for words in the style's field.
        if (kv.size() != 2)
            throw FontRefFormatError("Bad font feature \"" + text + "\" in font setting \"" + config + "\"");
        if (kv[0] == "language")
            lang = kv[1];
        else
            feats.set(kv[0], kv[1]);
    };
    // No style word holds "=": one that does is a feature written in the
    // style's field ("Charis SIL|mapping=x|false|false"), read as such.
    std::vector<std::string> style;
    for (const auto& w : inkstave::splitWs(f[1]))
        if (w.find('=') == std::string::npos)
            style.push_back(w);
        else
            feature(w);
    // Read after the style's field, so a feature given in both places ends with the value from
    // here. Pieces without "=" are passed over without an error.
    for (std::size_t i = first; i < f.size(); ++i)
        if (!f[i].empty() && f[i].find('=') != std::string::npos)
            feature(f[i]);
    // (a family as typed by hand: blanks around it are no part of its name)
    return FontRef(std::string(inkstave::trim(f[0])), inkstave::join(style, " "), flag(f[2]), ctxt, feats, lang);
}

// ---- the font chooser -----------------------------------------------------------

FontRef FontRef::fromDialog(const std::string& family, const std::string& style, bool isGraphite, bool isCtxtSpace,
                            const std::string& featText, const std::optional<std::pair<std::string, std::string>>& fake,
                            const std::string& stretch, const std::string& mapping)
{
    // The feature text goes in first, so that the settings made below override the same keys in
    // it.
    FontRef r(family, style, isGraphite, isCtxtSpace);
    r.updateFeats(featText);
    if (fake) {
        // "0" means no such effect and adds nothing.
        if (fake->first != "0")
            r.feats.set("embolden", fake->first);
        if (fake->second != "0")
            r.feats.set("slant", fake->second);
    }
    // "1" is the natural width and a blank means none was given; both also remove an "extend" that
    // came in with the feature text.
    if (stretch != "1" && !inkstave::trim(stretch).empty())
        r.feats.set("extend", stretch);
    else
        r.feats.erase("extend");
    if (!mapping.empty() && inkstave::asciiLower(mapping) != "default") {
        std::string m = "mappings/" + inkstave::asciiLower(mapping);
        // The case of the first letter tells the two sorts of mapping apart: "Abc" becomes
        // "mappings/abcdigits", "abc" becomes "mappings/abc". getMapping() turns both back. The
        // mapping is known not to be empty here, so it has a first character.
        const std::string firstChar = inkstave::toUtf8(inkstave::toU32(mapping)[0]);
        if (firstChar == inkstave::asciiUpper(firstChar))
            m += "digits";
        r.feats.set("mapping", m);
    }
    return r;
}

// Gives the value as text whichever type holds it, and nothing when the feature is not set, so
// callers can tell that from a value of "0".
std::optional<std::string> FontRef::getFake(const std::string& n) const
{
    if (const FeatValue* v = feats.find(n))
        return featValueText(*v);
    return std::nullopt;
}

// Undoes what fromDialog() did to the name: "mappings/abc-defdigits" becomes "Abc-Def", while
// "mappings/abc" stays "abc". No mapping, or one outside "mappings/", shows as "Default".
std::string FontRef::getMapping() const
{
    const FeatValue* v = feats.find("mapping");
    if (!v)
        return "Default";
    const std::string m = featValueText(*v);
    if (!inkstave::startsWith(m, "mappings/"))
        return "Default";
    const std::string rest = m.substr(9);
    const auto d = rest.find("digits");
    if (d == std::string::npos)
        return rest;
    std::string name = rest.substr(0, d);
    // Capitals were lowered on the way in, so they are restored at the start and after each
    // hyphen.
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((i == 0 || name[i - 1] == '-') && name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name;
}

// ---- faces ------------------------------------------------------------------------

TTFont::Ptr FontRef::getTtfont() const
{
    std::vector<std::string> parts{style.value_or("")};
    if (isBold)
        parts.push_back("Bold");
    if (isItalic)
        parts.push_back("Italic");
    // An empty style would leave a blank in front of "Bold", which is trimmed so that the style
    // asked for is the plain face name. Bold comes before Italic, as in "Bold Italic".
    return TTFont::open(name, std::string(inkstave::ltrim(inkstave::join(parts, " "), " ")));
}

// Looks for the nearest real face and fakes only what it lacks: first the exact face, then Bold
// with a slant, then Italic with emboldening, then the family with both faked. A family that has
// just a regular face gives "embolden" 2 for bold. Nothing comes back when the family is not in
// the cache at all.
std::optional<FontRef> FontRef::fromStyle(bool bold, bool italic) const
{
    TTFontCache& cache = getfontcache();
    const std::string want = bold && italic ? "Bold Italic" : bold ? "Bold" : italic ? "Italic" : "Regular";
    if (cache.get(name, want))
        return FontRef(name, want, isGraphite, isCtxtSpace, feats);
    FontRef r = copy();
    if (bold && cache.get(name, "Bold")) {
        r.style = "Bold";
        // A slant already set is kept, since it may have been chosen by hand; 0.15 only fills the
        // gap.
        if (italic && !r.feats.contains("slant"))
            r.feats.set("slant", 0.15);
        else if (!italic)
            r.feats.erase("slant");
        // The face is bold by itself, so emboldening it as well would thicken it twice.
        r.feats.erase("embolden");
        return r;
    }
    if (italic && cache.get(name, "Italic")) {
        r.style = "Italic";
        if (bold && !r.feats.contains("embolden"))
            r.feats.set("embolden", 2.0);
        else if (!bold)
            r.feats.erase("embolden");
        r.feats.erase("slant");
        return r;
    }
    if (!cache.get(name))
        return std::nullopt;
    // No fitting face exists, so no style is named and the look comes from the features alone.
    r.style.reset();
    if (bold && !r.feats.contains("embolden"))
        r.feats.set("embolden", 2.0);
    else if (!bold)
        r.feats.erase("embolden");
    if (italic && !r.feats.contains("slant"))
        r.feats.set("slant", 0.15);
    else if (!italic)
        r.feats.erase("slant");
    return r;
}

// ---- XeTeX forms -----------------------------------------------------------------

std::optional<std::string> FontRef::styleFlag() const
{
    if (!style || style->empty())
        return std::nullopt;
    return fontStyleFlag(*style);
}

std::string FontRef::texFlags(const std::string& sflag, bool withBoldItalic) const
{
    // A style flag, "/GR", "/B" and "/I" are put one after another, for example "/GR/B".
    // fromTeXStyle() takes them off again from the end, in any order.
    std::string s = sflag;
    if (isGraphite)
        s += "/GR";
    if (withBoldItalic) {
        if (isBold)
            s += "/B";
        if (isItalic)
            s += "/I";
    }
    return s;
}

// Writes each feature as XeTeX reads it: a Graphite one by the names in the font ("Name=Value
// name"), an OpenType one as "+tag=value". A Graphite tag or value without a name in the font is
// written as it is kept.
std::vector<std::string> FontRef::texFeaturePairs(const TTFont& reader) const
{
    std::vector<std::string> pairs;
    for (const auto& [k, v] : feats) {
        if (isPseudo(k)) {
            pairs.push_back(k + "=" + featValueText(v));
        } else if (isGraphite) {
            auto fn = reader.feats.find(k);
            const std::string key = fn == reader.feats.end() ? k : fn->second;
            // Value names are found by number, so a Graphite value that is no whole number cannot
            // be written and throws.
            const auto n = asInteger(v);
            if (!n)
                throw FontRefFormatError("Graphite feature " + k + " of " + name + " needs a whole number, not \"" +
                                         featValueText(v) + "\"");
            std::string val = featValueText(v);
            if (auto fv = reader.featvals.find(k); fv != reader.featvals.end())
                if (auto vn = fv->second.find(static_cast<int>(*n)); vn != fv->second.end())
                    val = vn->second;
            pairs.push_back(key + "=" + val);
        } else {
            pairs.push_back("+" + k + "=" + featValueText(v));
        }
    }
    return pairs;
}

std::string FontRef::asTeXFont(bool)
{
    const auto reader = getTtfont();
    // Must come before the flags and features are written, since both depend on this mark. It
    // changes the font itself, so the mark stays off afterwards.
    if (isGraphite && !reader->has("Silf"))
        isGraphite = false;
    std::string res = texFontName();
    std::string sflag;
    if (style && !style->empty())
        if (auto f = fontStyleFlag(*style))
            sflag = *f;
    res += texFlags(sflag, true);
    if (lang)
        res += ":language=" + *lang;
    const auto pairs = texFeaturePairs(*reader);
    if (!pairs.empty())
        res += ":" + inkstave::join(pairs, ":");
    return res;
}

// A style without a flag becomes part of the name, as in "Abc Condensed"; one with a flag is left
// to texFlags(), so it is not written twice.
std::string FontRef::texFontName() const
{
    if (style && !style->empty() && !fontStyleFlag(*style))
        return name + " " + *style;
    return name;
}

void FontRef::updateTeXStyle(FontStyleRecord& rec, const FontRef* regular, bool, const std::string&, bool force,
                             bool noStyles)
{
    // A font that differs from the regular one at most in style needs no font fields of its own:
    // they are removed, and only bold and italic are recorded against the regular font. With force
    // the full form is written even then.
    if (!force && regular && equals(*regular, true)) {
        for (const char* k : {"FontName", "ztexFontFeatures", "ztexFontGrSpace"})
            rec.remove(k);
        if (!noStyles) {
            for (const auto& [key, mine, theirs] :
                 {std::tuple{"Bold", isBold, regular->isBold}, std::tuple{"Italic", isItalic, regular->isItalic}}) {
                // An explicit "false" is needed here, since a missing field would not say that the
                // regular font's bold or italic is turned off.
                if (theirs && !mine)
                    rec.set(key, "false");
                else if (mine && !theirs)
                    rec.set(key, "true");
                else if (mine && theirs)
                    rec.remove(key);
            }
        }
        return;
    }
    const auto reader = getTtfont();
    if (isGraphite && !reader->has("Silf"))
        isGraphite = false;
    // Bold and italic go into the name as flags just when noStyles keeps them out of the record's
    // own fields, so they are stated in one place only.
    rec.set("FontName", name + texFlags(styleFlag().value_or(""), noStyles));
    std::vector<std::string> parts;
    if (lang)
        parts.push_back("language=" + *lang);
    for (auto& p : texFeaturePairs(*reader))
        parts.push_back(std::move(p));
    // The text starts with ":", which gives updateTeXFeats() an empty first piece that it skips.
    // An old value is removed when there is nothing to write, or it would stay in force.
    if (!parts.empty())
        rec.set("ztexFontFeatures", ":" + inkstave::join(parts, ":"));
    else
        rec.remove("ztexFontFeatures");
    if (isCtxtSpace && isGraphite)
        rec.set("ztexFontGrSpace", "2");
    else
        rec.remove("ztexFontGrSpace");
    if (!noStyles) {
        rec.set("Bold", isBold ? "true" : "false");
        rec.set("Italic", isItalic ? "true" : "false");
    }
}

// Reads back what updateTeXStyle() writes. A record without "FontName" gives nothing, which is
// different from a font with an empty name.
std::optional<FontRef> FontRef::fromTeXStyle(const FontStyleRecord& rec)
{
    auto fontName = rec.get("FontName");
    if (!fontName)
        return std::nullopt;
    std::string fname(inkstave::trim(*fontName));
    // A font given by its file in brackets is replaced by the family the file declares; when there
    // is no such file the bracketed text stays as the name.
    if (fname.size() > 2 && fname.front() == '[' && fname.back() == ']') {
        const std::string file = fname.substr(1, fname.size() - 2);
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec))
            fname = TTFont::openFile(file)->family;
    }
    // The flags written after the family ("/GR", "/B", "/I", "/BI") are read
    // back, so that a Graphite, bold or italic font survives a round trip.
    bool gr = false, bold = false, italic = false;
    for (;;) {
        const auto slash = fname.rfind('/');
        // A slash at the very start is not taken as a flag, so the name cannot be emptied.
        if (slash == std::string::npos || slash == 0)
            break;
        // Flags are taken from the end: "Abc/GR/B" gives bold, then Graphite, and leaves "Abc".
        // The first unknown word stops the loop and stays part of the name.
        const std::string flag = inkstave::asciiUpper(fname.substr(slash + 1));
        if (flag == "GR")
            gr = true;
        else if (flag == "B")
            bold = true;
        else if (flag == "I")
            italic = true;
        else if (flag == "BI" || flag == "IB")
            bold = italic = true;
        else
            break;
        fname = std::string(inkstave::trim(fname.substr(0, slash)));
    }
    FontRef r(fname, std::string(), gr, rec.get("ztexFontGrSpace").value_or("0") != "0");
    // The Graphite mark is already set by the constructor, as it must be: it decides whether these
    // features are read as names from the font or as OpenType tags.
    r.updateTeXFeats(rec.get("ztexFontFeatures").value_or(""));
    r.isBold = bold || recordFlag(rec.get("Bold"));
    r.isItalic = italic || recordFlag(rec.get("Italic"));
    return r;
}

void FontRef::updateTeXFeats(const std::string& textIn, bool keep)
{
    if (!keep)
        feats.clear();
    if (textIn.empty())
        return;
    std::string_view text = textIn;
    // Flags in front of the features are read first, because "/GR" changes how the rest is
    // understood. "/GR/B:kern=0" sets both marks and leaves ":kern=0".
    while (!text.empty() && text[0] == '/') {
        std::size_t e = 1;
        while (e < text.size() && std::string_view(":;,/").find(text[e]) == std::string_view::npos)
            ++e;
        const std::string flag = inkstave::asciiLower(text.substr(1, e - 1));
        text.remove_prefix(e);
        if (flag.empty())
            break;
        if (flag == "gr")
            isGraphite = true;
        // Looks for the letters, so "/bi" sets bold here and italic below.
        if (flag.find('b') != std::string::npos)
            isBold = true;
        if (flag.find('i') != std::string::npos)
            isItalic = true;
    }
    TTFont::Ptr reader;
    std::string piece;
    auto handle = [&](std::string_view p) {
        if (p.empty())
            return;
        const auto kv = inkstave::split(p, "=");
        if (kv.size() != 2)
            throw FontRefFormatError("Bad font feature \"" + std::string(p) + "\" in \"" + textIn +
                                     "\": expected name=value");
        if (inkstave::asciiLower(inkstave::trim(kv[0])) == "language") {
            lang = std::string(inkstave::trim(kv[1]));
            return;
        }
        if (isGraphite) {
            // Opened at the first Graphite feature and then kept, so OpenType features never need
            // the font file.
            if (!reader)
                reader = getTtfont();
            std::string key = kv[0];
            FeatValue val = kv[1];
            // The reverse of texFeaturePairs(): the feature's name gives its tag, and the tag's
            // list gives the number for the value's name. What the font does not name is kept as
            // written.
            if (auto it = reader->featnames.find(key); it != reader->featnames.end()) {
                key = it->second;
                if (auto fv = reader->featvalnames.find(key); fv != reader->featvalnames.end())
                    if (auto v = fv->second.find(kv[1]); v != fv->second.end())
                        val = static_cast<double>(v->second);
            }
            feats.set(key, val);
        } else {
            std::string key(inkstave::trim(kv[0]));
            // The "+" belongs to the XeTeX form only and is added again by texFeaturePairs();
            // "+smcp=1" is kept as "smcp" with "1".
            if (!key.empty() && key[0] == '+')
                key.erase(0, 1);
            feats.set(key, std::string(inkstave::trim(kv[1])));
        }
    };
    std::size_t start = 0;
    // Runs one step past the last character, so that the final piece is handled without a
    // separator after it.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == ':') {
            handle(text.substr(start, i - start));
            start = i + 1;
        }
}

// ---- Pango -------------------------------------------------------------------------

std::string FontRef::asPango(const std::vector<std::string>& fallbacks, const std::optional<std::string>& size) const
{
    // With badFonts() on, the font's own family is left out, and only the fallbacks are named. The
    // parts follow Pango's order of families, style and size, as in "Abc,Sans Condensed Bold 12".
    std::string s = badFonts() ? "" : name;
    if (!fallbacks.empty())
        s += "," + inkstave::join(fallbacks, ",");
    s += " " + styleText();
    if (size)
        s += " " + *size;
    return s;
}

} // namespace qs
