/*
 * Holds the built-in marker tables and the Grammar objects made from them. The tables are built
 * once, as compact word lists grouped by category or attribute; a Grammar copies them and turns
 * the attribute lists round, so that each marker leads to its own attributes. Marker files are
 * then merged over that copy, leaving the shared tables untouched. Lookups by marker return
 * pointers, null when nothing is known, and parsetag cuts a written marker down to the base name.
 */
#include "inkstave/grammar.h"

#include "inkstave/extension.h"
#include "inkstave/text.h"

#include <algorithm>
#include <set>

namespace inkstave {

namespace {

std::vector<std::string> words(std::string_view s)
{
    return splitWs(s);
}

BuiltinTables makeTables()
{
    BuiltinTables t;
    const std::pair<const char*, const char*> cats[] = {
        {"attribute", "cp vp usfm ca va cat vid"},
        {"cell", "th1 th2 th3 th4 th5 th6 th7 th8 th9 th10 th11 th12 tc1 tc2 tc3 tc4 tc5 tc6 tc7 tc8 tc9 tc10 tc11 "
                 "tc12 tcr1 tcr2 tcr3 tcr4 tcr5 tcr6 tcr7 tcr8 tcr9 tcc1 tcc2 tcc3 tcc4 tcc5 tcc6 tcc7 tcc8 tcc9 "
                 "tcc10 tcc11 tcc12 thc1 thc2 thc3 thc4 thc5 thc6 thc7 thc8 thc9 thc10 thc11 thc12 thr1 thr2 thr3 "
                 "thr4 thr5 thr6 thr7 thr8 thr9 thr10 thr11 thr12"},
        {"char", "qac qs add addpn bk dc efm fm fv k nd ndx ord png pn pro qt rq sig sls tl wg wh wa wj jmp no it "
                 "bdit bd em sc sup w rb"},
        {"crossreference", "ex x"},
        {"crossreferencechar", "xt xop xo xta xk xq xot xnt xdc"},
        {"footnote", "fe f efe ef"},
        {"footnotechar", "fr ft fk fqa fq fl fw fdc fp"},
        {"header", "ide h1 h2 h3 h toc1 toc2 toc3 toca1 toca2 toca3"},
        {"internal", "id c periph v fig esb esbe ref tr rem"},
        {"introchar", "ior iqt"},
        {"introduction", "imt1 imt2 imt3 imt4 imte1 imte2 imte imt ib ie iex ili1 ili2 ili imi imq im io1 io2 io3 "
                         "io4 iot io ipc ipi ipq ipr ip iq1 iq2 iq3 iq is1 is2 is"},
        {"list", "lh li1 li2 li3 li4 lim1 lim2 lim3 lim4 lim li lf"},
        {"listchar", "litl lik liv1 liv2 liv3 liv4 liv5 liv"},
        {"milestone", "ts-s ts-e ts t-s t-e qt1-s qt1-e qt2-s qt2-e qt3-s qt3-e qt4-s qt4-e qt5-s qt5-e qt-s qt-e"},
        {"otherpara", "sts lit pb p1 p2 qa k1 k2"},
        {"sectionpara", "restore ms1 ms2 ms3 ms mr mte1 mte2 mte r s1 s2 s3 s4 sr sp sd1 sd2 sd3 sd4 sd s cl cd"},
        {"title", "mt1 mt2 mt3 mt4 mt"},
        {"versepara", "cls nb pc pi1 pi2 pi3 pi po pr pmo pmc pmr pm ph1 ph2 ph3 ph p q1 q2 q3 q4 qc qr qm1 qm2 "
                      "qm3 qm qd q b d mi1 mi2 mi3 mi4 mi m"},
        {"standalone", ""},
    };
    for (const auto& [c, m] : cats) {
        // The list is kept in table order for walking a category, and the loop below fills the
        // reverse map, which holds a single category per marker.
        t.category_markers.emplace_back(c, words(m));
        for (const auto& mk : t.category_markers.back().second)
            t.marker_categories[mk] = c;
    }
    const std::pair<const char*, const char*> groups[] = {
        {"char", "char crossreferencechar footnotechar introchar listchar"},
        {"para", "header introduction list otherpara sectionpara title versepara"},
        {"ms", "milestone"},
        {"note", "footnote crossreference"},
        {"intro", "introduction introchar"},
    };
    // Row order matters for the reverse map, because a later group overwrites an earlier one.
    // "introduction" is listed under both "para" and "intro" and ends up as "intro", as does
    // "introchar" after "char"; category_tags keeps both memberships.
    for (const auto& [g, c] : groups) {
        t.category_tags.emplace_back(g, words(c));
        for (const auto& cat : t.category_tags.back().second)
            t.marker_tags[cat] = g;
    }
    t.attribmap = {{"jmp", "href"},  {"k", "key"},     {"qt-s", "who"},  {"qt1-s", "who"}, {"qt2-s", "who"},
                   {"qt3-s", "who"}, {"qt4-s", "who"}, {"qt5-s", "who"}, {"rb", "gloss"},  {"t-s", "sid"},
                   {"ts-s", "sid"},  {"w", "lemma"},   {"ref", "loc"},   {"xt", "href"},   {"vid", "ref"}};
    t.attribtags = {{"cp", "pubnumber"}, {"ca", "altnumber"}, {"vp", "pubnumber"},
                    {"va", "altnumber"}, {"cat", "category"}, {"usfm", "version"}};
    const std::pair<const char*, const char*> vals[] = {
        {"aid?", "imt1 imt2 imt3 imt4 imte1 imte2 imte imt ib ie imi imq im io1 io2 io3 io4 iot io ipc ipi ipq ipr "
                 "ip iq1 iq2 iq3 iq is1 is2 is iex ilit restore ms1 ms2 ms3 ms mr mte1 mte2 mte r s1 s2 s3 s4 sr sp "
                 "sd1 sd2 sd3 sd4 sd s cl cd cls nb pc pi1 pi2 pi3 pi po pr pmo pmc pmr pm ph1 ph2 ph3 ph p q1 q2 q3 "
                 "q4 qc qr qm1 qm2 qm3 qm qd q b d mi1 mi2 mi3 mi4 mi m fe f efe ef ex x fig esb"},
        {"altnumber?", "c v"},
        {"caller", "f x fe ef ex efe"},
        {"category?", "fe f efe ef ex x esb"},
        {"code", "id"},
        {"eid?", "c ts-e t-e qt1-e qt2-e qt3-e qt4-e qt5-e qt-e v"},
        {"gloss?", "rb"},
        {"href?", "jmp"},
        {"lemma?", "w"},
        {"link-href?", "jmp"},
        {"number?", "c v"},
        {"pubnumber?", "c v"},
        {"sid?", "c ts-s t-s qt1-s qt2-s qt3-s qt4-s qt5-s qt-s v"},
        {"srcloc?", "w"},
        {"strong?", "w"},
        {"vid?", "ip iex restore ms1 ms2 ms3 ms mr mte1 mte2 mte r s1 s2 s3 s4 sr sp sd1 sd2 sd3 sd4 sd s cl cd cls "
                 "nb pc pi1 pi2 pi3 pi po pr pmo pmc pmr pm ph1 ph2 ph3 ph p q1 q2 q3 q4 qc qr qm1 qm2 qm3 qm qd q b "
                 "d mi1 mi2 mi3 mi4 mi m lit qa lh li1 li2 li3 li4 lim1 lim2 lim3 lim4 lim li lf v"},
        {"who?", "qt1-s qt2-s qt3-s qt4-s qt5-s qt-s"},
    };
    for (const auto& [a, m] : vals)
        t.attribvals.emplace_back(a, words(m));
    const std::pair<const char*, const char*> extra[] = {
        {"fig", "alt? copy? file? loc? src? ref size caption"},
        {"cell", "colspan? align? content?"},
        {"xt", "href?"},
        {"ref", "gen? loc"},
        {"jmp", "title? id?"},
        {"vid", "ref h?"},
    };
    for (const auto& [k, a] : extra)
        t.attribsextra.emplace_back(k, words(a));
    return t;
}

} // namespace

const BuiltinTables& builtinTables()
{
    static const BuiltinTables t = makeTables();
    return t;
}

const std::string* attribtag(std::string_view marker)
{
    // The result points into the static tables, so it stays valid after the call: "cp" gives
    // "pubnumber", while a marker without a row gives null.
    for (const auto& [m, a] : builtinTables().attribtags)
        if (m == marker)
            return &a;
    return nullptr;
}

Grammar::Grammar(bool quick)
{
    const BuiltinTables& t = builtinTables();
    marker_categories = t.marker_categories;
    for (const auto& [m, a] : t.attribmap)
        attribmap[m] = a;
    if (quick)
        return;
    // The table runs from attribute to markers and is inverted here, so each marker's list follows
    // the row order: "v" collects altnumber?, eid?, number?, pubnumber?, sid? and vid?.
    for (const auto& [a, ms] : t.attribvals)
        for (const auto& m : ms)
            attributes[m].push_back(a);
    for (const auto& extra : t.attribsextra) {
        const std::string& k = extra.first;
        const std::vector<std::string>& names = extra.second;
        // A key here may name a category or a single marker, and the category is tried first.
        // "cell" is a category, so its names go to th1, tc1 and all the other listed cell markers;
        // "fig" is not, so its names are appended to the "aid?" that marker already has.
        auto cat = std::find_if(t.category_markers.begin(), t.category_markers.end(),
                                [&](const auto& p) { return p.first == k; });
        if (cat != t.category_markers.end()) {
            for (const auto& m : cat->second)
                attributes[m].insert(attributes[m].end(), names.begin(), names.end());
        } else {
            attributes[k].insert(attributes[k].end(), names.begin(), names.end());
        }
    }
    // Default attributes in table order, for a stable result.
    for (const auto& [m, a] : t.attribmap) {
        // Indexing creates the list when the earlier steps made none: "k" gets "key?" this way,
        // while "ref" already holds "loc" and is left alone.
        auto& lst = attributes[m];
        if (std::find(lst.begin(), lst.end(), a) == lst.end())
            lst.push_back(a + "?");
    }
}

Grammar Grammar::copy() const
{
    Grammar g{Quick{}};
    // These assignments replace whatever the constructor filled in, so the copy carries merged
    // marker files as well as built-in entries. A further table in Grammar would need its own line
    // here.
    g.marker_categories = marker_categories;
    g.attribmap = attribmap;
    g.attributes = attributes;
    return g;
}

namespace {
// A table cell's marker of any column: t, h or c, optional c or r, digits
// (the tables list the first twelve columns; a table may have more).
bool isCellMarker(std::string_view m)
{
    // The length test makes m[2] readable below. "tc13" and "thr2" pass; "tcc" fails because no
    // digit follows the optional letter, and "tc1-2" fails on the hyphen, so a column span has to
    // go through parsetag first.
    if (m.size() < 3 || m[0] != 't' || (m[1] != 'h' && m[1] != 'c'))
        return false;
    std::size_t i = 2;
    if (m[i] == 'c' || m[i] == 'r')
        ++i;
    if (i == m.size())
        return false;
    for (; i < m.size(); ++i)
        if (m[i] < '0' || m[i] > '9')
            return false;
    return true;
}
} // namespace

const std::string* Grammar::category(std::string_view marker) const
{
    // The table is asked before the pattern, so a marker file can give even a cell-shaped name
    // such as "tc13" another category. The fallback string is static because its address is
    // returned.
    auto it = marker_categories.find(marker);
    if (it != marker_categories.end())
        return &it->second;
    static const std::string cell = "cell";
    return isCellMarker(marker) ? &cell : nullptr;
}

const std::string* Grammar::defaultAttrib(std::string_view marker) const
{
    auto it = attribmap.find(marker);
    return it == attribmap.end() ? nullptr : &it->second;
}

void Grammar::readmrkrs(const std::string& path)
{
    // The whole file is parsed before anything is merged, so a MarkerFileError leaves this grammar
    // as it was.
    SFMFile f(path);
    f.mergeInto(*this);
}

void Grammar::readmrkrsText(std::string_view content, const std::string& name)
{
    SFMFile f = SFMFile::fromText(content, name);
    f.mergeInto(*this);
}

const Grammar& defaultGrammar()
{
    // Built on first use and shared by all callers as const; to add marker files, take a copy()
    // and read them into that.
    static const Grammar g;
    return g;
}

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

// The hyphen is a cut mark only after a cell marker's digits. Elsewhere it belongs to the name, so
// the milestone "qt1-s" comes back whole.
std::string parsetag(std::string_view m)
{
    // A table-cell marker: t, h or c, optional c or r, digits; drop from a
    // following -, _ or ^.
    if (m.size() >= 3 && m[0] == 't' && (m[1] == 'h' || m[1] == 'c')) {
        std::size_t i = 2;
        if (i < m.size() && (m[i] == 'c' || m[i] == 'r'))
            ++i;
        std::size_t d = i;
        while (i < m.size() && isDigit(m[i]))
            ++i;
        // At least one digit is required before the cut: "tc1-2" becomes "tc1" and "thr2^b"
        // becomes "thr2", but "tc-1" falls through to the general rule and is kept whole.
        if (i > d && i < m.size() && (m[i] == '-' || m[i] == '_' || m[i] == '^'))
            return std::string(m.substr(0, i));
    }
    // Otherwise: up to the first _ or ^ that has at least one character before it.
    for (std::size_t i = 1; i < m.size(); ++i)
        if (m[i] == '_' || m[i] == '^')
            return std::string(m.substr(0, i));
    // Reached when there is nothing to cut, including a mark in first position: "_x" is returned
    // unchanged, so a non-empty marker never becomes empty.
    return std::string(m);
}

} // namespace inkstave
