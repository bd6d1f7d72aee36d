/*
 * Reads numbered terms from XML, adds local renderings and word analyses, and turns a term's
 * renderings into a regular expression. The constructor sets the order: the cross-reference file,
 * the term information, then the local data. Renderings name their term by an id, so the id map
 * filled by loadinfo must exist before loadlocal can attach them to a number. getstrongs gives the
 * numbers at a reference, and addregexes builds the pattern for one of them from the local
 * renderings and the analysed word forms. Patterns are cached per number, so renderings and
 * analyses have to be loaded before the first request.
 */
#include "typeset/strongs.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/books.h"
#include "services/book/refenv.h"
#include "services/files/projectxml.h"
#include "services/logging.h"
#include "services/unicode/ucd.h"
#include "services/utils.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace fs = std::filesystem;
using inkstave::Ref;
using inkstave::RefItem;
using inkstave::RefRange;

namespace qs {

namespace {

// Ids are compared as text, so loadinfo and _readTermRenderings both pass theirs through here.
// Pure ASCII is already in NFC and skips the normaliser.
std::string nfcId(std::string_view s)
{
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::string(s) : defaultUcd().nfc(s);
}

// Looks at direct children only and takes the first of that name; an absent child and an empty one
// both give an empty string.
std::string childText(const XmlNode& n, std::string_view name)
{
    for (const auto& c : n.children)
        if (c->name == name)
            return c->text;
    return {};
}

// The patterns' literal pieces: a data text never acts as pattern syntax.
std::string lit(std::string_view s)
{
    return inkstave::Regex::escape(s);
}

// Shorter first, then in text order.
std::vector<std::string> byLength(const std::set<std::string>& s)
{
    std::vector<std::string> v(s.begin(), s.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    return v;
}

// Builds one capturing group of escaped alternatives: the set {"in", "a", "un"} gives "(a|in|un)".
std::string altOf(const std::set<std::string>& s)
{
    std::vector<std::string> parts;
    for (const auto& p : byLength(s))
        parts.push_back(lit(p));
    return "(" + inkstave::join(parts, "|") + ")";
}

// Removes every part in parentheses (shortest match).
std::string dropParens(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '(') {
            auto close = s.find(')', i);
            // An opening parenthesis without a closing one stays in the text as an ordinary
            // character.
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Spacing marks count as well as non-spacing ones, so a dependent vowel sign stays joined to its
// letter in clusterBreaks.
bool isMark(char32_t c)
{
    const int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

// An optional U+200B between every two clusters (a letter with its marks).
std::string clusterBreaks(const std::string& pat)
{
    std::u32string u = inkstave::toU32(pat);
    std::string out;
    for (std::size_t i = 0; i < u.size(); ++i) {
        // Works on an already escaped pattern: "ab" becomes "a[\x{200B}]?b". The "w" of a "\w"
        // follows a backslash, which is neither letter nor mark, so the escape is not torn apart.
        if (i > 0 && !isMark(u[i]) && u_isalpha(static_cast<UChar32>(u[i])) &&
            (u_isalpha(static_cast<UChar32>(u[i - 1])) || isMark(u[i - 1])))
            out += "[\\x{200B}]?";
        out += inkstave::fromU32(std::u32string(1, u[i]));
    }
    return out;
}

} // namespace

// ---- word forms ----

WordForm::WordForm(std::string s, std::optional<std::string> prefix, std::optional<std::string> suffix)
    : stem(std::move(s))
{
    // An unset optional means the form has no affix on that side, and merge relies on that when it
    // compares sides.
    if (prefix)
        prefixes = std::set<std::string>{*prefix};
    if (suffix)
        suffixes = std::set<std::string>{*suffix};
}

// Tries to absorb one analysis into this form by widening at most one side. A form "go" with
// suffix "ing" that is offered "er" keeps both suffixes. When both sides differ it returns false,
// and WordForms::merge tries the next form or opens a new one.
bool WordForm::merge(const std::string& s, const std::optional<std::string>& prefix,
                     const std::optional<std::string>& suffix)
{
    if (s != stem)
        return false;
    // A side agrees when both have no affix there, or when the offered affix is already in the
    // set.
    const bool pm = (!prefix && !prefixes) || (prefix && prefixes && prefixes->count(*prefix));
    const bool sm = (!suffix && !suffixes) || (suffix && suffixes && suffixes->count(*suffix));
    if (pm && !sm) {
        if (suffix) {
            if (!suffixes)
                suffixes.emplace();
            suffixes->insert(*suffix);
        }
        return true;
    }
    if (sm && !pm) {
        if (prefix) {
            if (!prefixes)
                prefixes.emplace();
            prefixes->insert(*prefix);
        }
        return true;
    }
    return pm && sm;
}

// A side with affixes makes one of them mandatory: "go" with "ing" and "er" gives "go(er|ing)".
// The stem without affixes is added by WordForms::pattern.
std::string WordForm::pattern() const
{
    std::string s;
    if (prefixes && !prefixes->empty())
        s += altOf(*prefixes);
    s += lit(stem);
    if (suffixes && !suffixes->empty())
        s += altOf(*suffixes);
    return s;
}

void WordForms::merge(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix)
{
    // A bare stem needs no form of its own, because pattern() always adds it.
    if (!prefix && !suffix)
        return;
    for (auto& f : forms)
        if (f.merge(stem, prefix, suffix))
            return;
    forms.emplace_back(stem, prefix, suffix);
}

// The bare stem comes last so that the affixed forms are tried first: "go" with "ing" gives
// "(go(ing)|go)".
std::string WordForms::pattern() const
{
    std::vector<std::string> parts;
    for (const auto& f : forms)
        parts.push_back(f.pattern());
    parts.push_back(lit(stem));
    return "(" + inkstave::join(parts, "|") + ")";
}

// ---- the data ----

StrongsXrefs::StrongsXrefs(const Options& o) : XMLXrefs(o.env, o.shownums, o.rtl, o.shortrefs), infofile_(o.infofile)
{
    filter = o.filter;
    std::error_code ec;
    if (!o.xmlfile.empty() && fs::is_regular_file(o.xmlfile, ec))
        readFile(o.xmlfile, o.cacheDir);
    loadinfo(o.lang);
    // The renderings file also switches on the number filter; a word analysis alone leaves the
    // filter as it was.
    if (o.localfile || o.wanal)
        loadlocal(o.localfile, o.localfile.has_value(), o.wanal);
}

// Fills the terms and the id map for one language; an empty language counts as "und". A repeated
// call for the language already loaded returns early. On a change of language the gloss and
// translation are replaced, while the local renderings of a term stay.
void StrongsXrefs::loadinfo(const std::string& language)
{
    const std::string want = language.empty() ? "und" : language;
    if (!strongs.empty() && want == lang)
        return;
    lang = want;
    std::error_code ec;
    if (infofile_.empty() || !fs::is_regular_file(infofile_, ec))
        return;
    auto root = parseXmlFile(infofile_);
    static const std::string xmlns = "http://www.w3.org/XML/1998/namespace";
    std::vector<const XmlNode*> all;
    // The root may itself be a term element, so it is queued before its descendants.
    if (root->name == "strong")
        all.push_back(root.get());
    for (const XmlNode* s : root->descendants("strong"))
        all.push_back(s);
    for (const XmlNode* s : all) {
        const std::string num = s->attr("ref");
        if (num.empty())
            continue;
        Term& t = strongs[num];
        auto opt = [&](const char* a) -> std::optional<std::string> {
            if (!s->hasAttr(a))
                return std::nullopt;
            return s->attr(a);
        };
        t.btid = opt("btid");
        t.lemma = opt("lemma");
        t.head = opt("head");
        t.translit = opt("translit");
        if (t.btid)
            btmap[nfcId(*t.btid)] = num;
        // Cleared first, so a term without an entry in the new language doesn't keep the gloss of
        // the previous one.
        t.def.reset();
        t.trans.clear();
        for (const auto& c : s->children) {
            if (c->name != "trans")
                continue;
            // The first "trans" child whose xml:lang equals the wanted language exactly wins, and
            // the loop stops there.
            if (c->attr("{" + xmlns + "}lang") != lang)
                continue;
            if (c->hasAttr("gloss"))
                t.def = std::vector<std::string>{c->attr("gloss")};
            t.trans = std::string(inkstave::trim(c->text));
            break;
        }
    }
}

void StrongsXrefs::loadlocal(const std::optional<fs::path>& renderings, bool addfilter,
                             const std::optional<fs::path>& wanal)
{
    // The id map must be filled before the renderings are read, as ids missing from it are
    // skipped.
    loadinfo(lang);
    if (localRead_)
        return;
    // Local data is read once per object: later calls stop above, whatever files they name.
    localRead_ = true;
    if (!revwds)
        revwds.emplace();
    if (renderings)
        _readTermRenderings(*renderings, true, true, addfilter);
    if (wanal)
        _readWordAnalysis(*wanal);
}

void StrongsXrefs::_readTermRenderings(const fs::path& file, bool local, bool gatherReverse, bool addfilter)
{
    auto root = parseXmlFile(file);
    // Starts from an empty filter, so it ends up holding just the numbers that have a non-blank
    // rendering in this file.
    if (addfilter)
        strongsfilter.emplace();
    std::vector<const XmlNode*> all;
    for (const XmlNode* r : root->descendants("TermRendering"))
        all.push_back(r);
    for (const XmlNode* r : all) {
        auto bt = btmap.find(nfcId(r->attr("Id")));
        if (bt == btmap.end())
            continue;
        const std::string rtext = childText(*r, "Renderings");
        if (inkstave::trim(rtext).empty())
            continue;
        const std::string& num = bt->second;
        if (addfilter)
            strongsfilter->insert(num);
        Term& t = strongs[num];
        std::vector<std::string> parts;
        // "king||ruler" gives two renderings, each trimmed. Empty pieces stay in the list but are
        // kept out of the reverse index below.
        for (const auto& p : inkstave::split(rtext, "||"))
            parts.push_back(std::string(inkstave::trim(p)));
        if (local)
            t.local = parts;
        else
            t.def = parts;
        const std::string notes(inkstave::trim(childText(*r, "Notes")));
        if (!notes.empty())
            t.notes = notes;
        // The reverse index is keyed by the lowercased rendering and holds a set, since several
        // terms may share one rendering.
        if (gatherReverse && revwds)
            for (const auto& p : parts)
                if (!p.empty())
                    (*revwds)[unicodeLower(p)].insert(num);
    }
}

// Rebuilds the table of word forms, keyed by stem. Lexeme texts look like "Stem:walk" or
// "Suffix:ing"; several of one kind are concatenated in document order, so "Stem:fire" and
// "Stem:man" give "fireman".
void StrongsXrefs::_readWordAnalysis(const fs::path& file)
{
    wfi.clear();
    auto root = parseXmlFile(file);
    for (const XmlNode* a : root->descendants("Analysis")) {
        std::string stem, prefix, suffix;
        for (const auto& l : a->children) {
            if (l->name != "Lexeme")
                continue;
            const auto colon = l->text.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string kind = l->text.substr(0, colon), value = l->text.substr(colon + 1);
            if (kind == "Stem")
                stem += value;
            else if (kind == "Prefix")
                prefix += value;
            else if (kind == "Suffix")
                suffix += value;
        }
        if (stem.empty())
            continue;
        // Keeps the existing entry of a known stem, so its analyses accumulate.
        auto it = wfi.try_emplace(stem, WordForms(stem)).first;
        it->second.merge(prefix.empty() ? std::nullopt : std::optional<std::string>(prefix),
                         suffix.empty() ? std::nullopt : std::optional<std::string>(suffix));
    }
}

// Returns the numbers in the order of the stored entries, or an empty list when nothing is stored
// there. A range query can change the data: the entries of its verses are merged under the first
// verse.
std::vector<std::string> StrongsXrefs::getstrongs(const RefItem& ref)
{
    const Ref& f = inkstave::itemFirst(ref);
    const Ref& l = inkstave::itemLast(ref);
    std::vector<std::string> res;
    if (!f.book)
        return res;
    auto bit = data.find(*f.book);
    if (bit == data.end())
        return res;
    auto& keys = bit->second;
    const std::int64_t first = Ref(*f.book, f.chapter, f.verse).bcv();
    if (std::holds_alternative<RefRange>(ref) && l.verse && *l.verse < 200) {
        auto present = keys.find(first);
        // A range already stored under the first verse is used as it stands, so asking again
        // doesn't merge twice.
        if (present == keys.end() || !std::holds_alternative<RefRange>(present->second.key)) {
            XrefEntries merged;
            bool any = false;
            for (const Ref& v : std::get<RefRange>(ref).verses()) {
                auto k = keys.find(Ref(*f.book, v.chapter, v.verse).bcv());
                if (k == keys.end())
                    continue;
                for (const auto& e : k->second.list) {
                    // Entries are the same when number and group agree. Grouped ones append their
                    // items and ungrouped ones extend their references, so a number found in three
                    // verses appears once.
                    auto same = std::find_if(merged.begin(), merged.end(),
                                             [&](const XrefEntry& m) { return m.num == e.num && m.group == e.group; });
                    if (same == merged.end())
                        merged.push_back(e);
                    else if (e.group)
                        same->items.insert(same->items.end(), e.items.begin(), e.items.end());
                    else
                        same->refs.extend(e.refs);
                }
                // The verse's own entry goes once its list is copied; asking later for a verse
                // inside the range, other than the first, finds nothing.
                keys.erase(k);
                any = true;
            }
            if (!any)
                return res;
            sortByNumber(merged);
            keys[first] = Key{ref, std::move(merged)};
        }
    }
    auto k = keys.find(first);
    if (k == keys.end())
        return res;
    for (const auto& e : k->second.list)
        res.push_back(e.num.value_or(""));
    return res;
}

// Each local rendering becomes one alternative of the result. An unknown number, or one without
// usable renderings, gives an empty string, which is cached too.
std::string StrongsXrefs::addregexes(const std::string& num, const std::optional<std::string>& script)
{
    if (auto c = regexes.find(num); c != regexes.end())
        return c->second;
    auto t = strongs.find(num);
    if (t == strongs.end()) {
        regexes[num] = "";
        return "";
    }
    const bool nonspacing = script && bookTables().nonSpacingScripts.count(*script);
    std::vector<std::string> pats;
    for (const auto& rendering : t->second.local) {
        const auto tokens = inkstave::splitWs(dropParens(rendering));
        std::string pat;
        bool anyword = false;
        for (std::size_t ti = 0; ti < tokens.size(); ++ti) {
            const std::string& tok = tokens[ti];
            // A lone "**" allows any number of extra words and a lone "*" at most one. Both carry
            // their own leading space, so they don't count as a word for the separator below.
            if (tok == "**") {
                pat += "(?:\\s+\\w+)*";
                continue;
            }
            if (tok == "*") {
                pat += "(?:\\s+\\w+)?";
                continue;
            }
            std::string word = tok;
            // A star at an edge of the word drops the boundary marker on that side: "go*" gives
            // "\bbgo" without "\ba".
            const bool before = word.front() != '*';
            const bool after = word.back() != '*';
            while (!word.empty() && word.front() == '*')
                word.erase(0, 1);
            while (!word.empty() && word.back() == '*')
                word.pop_back();
            if (word.empty())
                continue;
            const std::string bb = before ? "\\bb" : "", ba = after ? "\\ba" : "";
            // Literal pieces; "*" inside a word stands for any word characters.
            auto body = [&](const std::string& w) {
                std::vector<std::string> pieces;
                // An inner star joins the escaped pieces: "b*d" becomes "b\w*d".
                for (const auto& p : inkstave::split(w, "*"))
                    pieces.push_back(lit(p));
                std::string b = inkstave::join(pieces, "\\w*");
                if (nonspacing && w.find("\u200B") == std::string::npos)
                    b = clusterBreaks(b);
                return b;
            };
            std::string wp;
            // "x/y" matches "x y x" or "x y", with the longer alternative first so that the
            // closing word is taken when present.
            if (auto slash = word.find('/'); slash != std::string::npos) {
                const std::string x = body(word.substr(0, slash)), y = body(word.substr(slash + 1));
                wp = "(?:" + bb + x + "\\s+" + y + "\\s+" + x + ba + "|" + bb + x + "\\s+" + y + ba + ")";
            } else if (ti == 0 && wfi.count(word))
                wp = bb + wfi.at(word).pattern() + ba;
            else
                wp = bb + body(word) + ba;
            if (anyword)
                pat += "\\s+";
            pat += wp;
            anyword = true;
        }
        // A rendering of stars alone is dropped, since its pattern could match empty text.
        if (anyword)
            pats.push_back(pat);
    }
    if (pats.empty()) {
        regexes[num] = "";
        return "";
    }
    // Alternation takes the first branch that matches, so longer patterns go first; the text order
    // among equal lengths puts duplicates side by side for unique.
    std::sort(pats.begin(), pats.end(),
              [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    pats.erase(std::unique(pats.begin(), pats.end()), pats.end());
    std::string res = regex_localiser("(" + inkstave::join(pats, "|") + ")");
    regexes[num] = res;
    return res;
}

} // namespace qs
