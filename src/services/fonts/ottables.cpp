/*
 * Supplies constant lookup tables for OpenType features and languages and parses the text behind
 * the language ones. The feature tables are literals; the language rows come from a data file
 * through parseOTLangs, are sorted in OTLangs and then inverted in OTToLangs. Each table is a
 * function-local static, built on first call and shared by reference afterwards, so callers may
 * keep iterators into it. Because of the chain, a first call to OTToLangs may read the file and
 * can throw what reading or parsing throws.
 */
#include "services/fonts/ottables.h"

#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/serviceserror.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace qs {

const std::map<std::string, std::string>& OTFeatNames()
{
    // The keys are looked up exactly, case included. A tag without an entry is not an error:
    // readOTFeatures then shows the tag itself as the name.
    static const std::map<std::string, std::string> names = {
        {"aalt", "All Alternates"},
        {"afrc", "Alternative Fractions"},
        {"case", "Case-Sensitive Forms"},
        {"cpct", "Centred CJK Punctuation"},
        {"cpsp", "Capital Spacing"},
        {"cswh", "Contextual Swash"},
        {"c2pc", "Petite Capitals From Capitals"},
        {"c2sc", "Small Capitals From Capitals"},
        {"dlig", "Discretionary Ligatures"},
        {"dtls", "Dotless Forms"},
        {"expt", "Expert Forms"},
        {"frac", "Fractional forms"},
        {"halt", "Alternate Half Widths"},
        {"hist", "Historical Forms"},
        {"hkna", "Horizontal Kana Alternates"},
        {"hlig", "Historical Ligatures"},
        {"hojo", "Hojo Kanji Forms"},
        {"ital", "Italics"},
        {"jalt", "Justification Alternates"},
        {"jp78", "JIS78 Forms"},
        {"jp83", "JIS83 Forms"},
        {"jp90", "JIS90 Forms"},
        {"jp04", "JIS2004 Forms"},
        {"kern", "Kerning"},
        {"lnum", "Lining Figures"},
        {"mgrk", "Mathematical Greek"},
        {"nalt", "Alternate Annotation Forms"},
        {"nlck", "NLC Kanji Forms"},
        {"onum", "Oldstyle Figures"},
        {"ordn", "Ordinals"},
        {"ornm", "Ornaments"},
        {"palt", "Proportional Alternate Widths"},
        {"pcap", "Petite Capitals"},
        {"pkna", "Proportional Kana"},
        {"pnum", "Proportional Figures"},
        {"pwid", "Proportional Widths"},
        {"qwid", "Quarter Widths"},
        {"ruby", "Ruby Notation Forms"},
        {"rvrn", "Required Variation Alternates"},
        {"salt", "Stylistic Alternates"},
        {"sinf", "Scientific Inferiors"},
        {"size", "Optical Size"},
        {"smcp", "Small Caps"},
        {"smpl", "Simplified Forms"},
        {"ssty", "Math Script Style Alternates"},
        {"stch", "Stretching Glyph Decomposition"},
        {"subs", "Subscript"},
        {"sups", "Superscript"},
        {"swsh", "Swash"},
        {"titl", "Titling"},
        {"tjmo", "Trailing Jamo Forms"},
        {"tnam", "Traditional Name Forms"},
        {"tnum", "Tabular Figures"},
        {"trad", "Traditional Forms"},
        {"twid", "Third Widths"},
        {"unic", "Unicase"},
        {"valt", "Alternate Vertical Metrics"},
        {"vchw", "Vertical Contextual Half-width Spacing"},
        {"vhal", "Alternate Vertical Half Metrics"},
        {"vkna", "Vertical Kana Alternates"},
        {"vkrn", "Vertical Kerning"},
        {"vpal", "Proportional Alternate Vertical Metrics"},
        {"vrt2", "Vertical Alternates and Rotation"},
        {"vrtr", "Vertical Alternates for Rotation"},
        {"zero", "Slashed Zero"},
    };
    return names;
}

const std::set<std::string>& OTInternalFeats()
{
    // readOTFeatures tests this set before it looks up a name, so a tag added here disappears from
    // a font's feature list even if OTFeatNames has a name for it.
    static const std::set<std::string> feats = {
        "abvf", "abvm", "abvs", "akhn", "blwf", "blwm", "blws", "calt", "ccmp", "cfar", "chws", "cjct", "clig", "curs",
        "dist", "dnom", "falt", "fin2", "fin3", "fina", "flac", "fwid", "half", "haln", "hngl", "hwid", "init", "isol",
        "lfbd", "liga", "locl", "ltra", "ltrm", "mark", "med2", "medi", "mkmk", "mset", "nukt", "numr", "opbd", "pref",
        "pres", "pstf", "psts", "rand", "rclt", "rlig", "rphf", "rtbd", "rtla", "rtlm", "vatu", "vjmo",
    };
    return feats;
}

std::vector<std::pair<std::string, std::string>> parseOTLangs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    // Counts blank and comment lines too, so the number in the error message matches the line in
    // the file.
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::string_view l = inkstave::trim(line);
        if (l.empty() || l[0] == '#')
            continue;
        auto parts = inkstave::split(l, "\t");
        // A row needs exactly one tab, with 2 or 3 bytes before it and 2 to 4 after it. One bad
        // row rejects the whole text, so no partial table is returned.
        if (parts.size() != 2 || parts[0].size() < 2 || parts[0].size() > 3 || parts[1].size() < 2 ||
            parts[1].size() > 4)
            throw ServicesError("language table line " + std::to_string(lineno) +
                                ": expected a code, a tab and a tag, found '" + std::string(l) + "'");
        // The row gets strings of its own, since l looks into line, which the next getline
        // overwrites.
        rows.emplace_back(parts[0], parts[1]);
    }
    return rows;
}

const std::vector<std::pair<std::string, std::string>>& OTLangs()
{
    // If reading or parsing throws, the static stays uninitialised and the next call tries again.
    static const std::vector<std::pair<std::string, std::string>> rows = [] {
        const std::string path = (dataDir() / "fonts" / "otlangs.tsv").string();
        auto r = parseOTLangs(inkstave::readFileBytes(path));
        // The stable sort keeps rows with the same code in file order, so the result does not
        // depend on the sort's internals.
        std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return r;
    }();
    return rows;
}

const std::map<std::string, std::vector<std::string>>& OTToLangs()
{
    static const std::map<std::string, std::vector<std::string>> m = [] {
        std::map<std::string, std::vector<std::string>> out;
        // Several codes may share a tag: sorted rows (aa, X) and (bb, X) give X -> [aa, bb]. A row
        // repeated in the file repeats its code here; readOTLangs drops such repeats itself.
        for (const auto& [code, tag] : OTLangs())
            out[tag].push_back(code); // rows are sorted by code
        return out;
    }();
    return m;
}

} // namespace qs
