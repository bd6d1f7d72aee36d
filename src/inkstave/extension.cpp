/*
 * Reads marker extension text into ordered records and overlays them on a Grammar. Both ways of
 * loading end in parse, which passes each backslash line through preproc and attaches its key to
 * the record opened by the latest \marker line. mergeInto then works from the finished records and
 * changes the grammar in place; keys other than category, defattrib and attributes stay in the
 * records and do not touch it.
 */
#include "inkstave/extension.h"

#include "inkstave/grammar.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"

#include <algorithm>
#include <set>

namespace inkstave {

SFMFile::SFMFile(const std::string& path) : fname(path)
{
    // A virtual call made during base construction reaches the base's preproc, so a derived class
    // that overrides it has to start from the protected default constructor and call parse itself.
    parse(readTextFile(path));
}

SFMFile SFMFile::fromText(std::string_view content, const std::string& name)
{
    SFMFile f;
    f.fname = name;
    f.parse(content);
    return f;
}

void SFMFile::parse(std::string_view content)
{
    Record* current = nullptr;
    forEachDataLine(content, [&](std::string_view line, int lineno) {
        if (line[0] != '\\')
            return;
        line.remove_prefix(1);
        std::size_t ws = line.find_first_of(" \t\r\n\f\v");
        std::string key(line.substr(0, ws));
        // Values are trimmed: blanks left before a cut-off comment are not
        // part of a marker name or value.
        std::string val(ws == std::string_view::npos ? std::string_view{} : trim(line.substr(ws), " \t\r\n\f\v"));
        auto kv = preproc(std::move(key), std::move(val));
        std::string k = std::move(kv.first);
        std::string v = std::move(kv.second);
        // Lower-casing comes after preproc, which therefore sees the key as written; the value
        // keeps its case.
        k = asciiLower(k);
        auto where = [&] { return fname + " line " + std::to_string(lineno); };
        if (v.empty())
            throw MarkerFileError(where() + ": no value for \\" + k);
        if (k == "marker") {
            auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& p) { return p.first == v; });
            if (it != markers.end()) {
                // A repeated marker keeps its place in the order but loses its earlier keys, so
                // the two blocks never mix.
                it->second.clear();
                current = &it->second;
            } else {
                markers.emplace_back(v, Record{});
                // Appending may move the existing records in memory, so the pointer is taken
                // afresh from the new last element.
                current = &markers.back().second;
            }
            return;
        }
        if (!current)
            throw MarkerFileError(where() + ": \\" + k + " before the first \\marker line");
        auto it = std::find_if(current->begin(), current->end(), [&](const auto& p) { return p.first == k; });
        if (it != current->end())
            it->second = v;
        else
            current->emplace_back(k, v);
    });
}

const SFMFile::Record* SFMFile::record(std::string_view marker) const
{
    for (const auto& [m, r] : markers)
        if (m == marker)
            return &r;
    return nullptr;
}

const std::string* SFMFile::value(const Record& r, std::string_view key)
{
    for (const auto& [k, v] : r)
        if (k == key)
            return &v;
    return nullptr;
}

void SFMFile::mergeInto(Grammar& g) const
{
    for (const auto& [m, r] : markers) {
        if (const std::string* cat = value(r, "category")) {
            auto w = splitWs(*cat);
            if (!w.empty())
                g.marker_categories[m] = asciiLower(w[0]);
        }
        if (const std::string* d = value(r, "defattrib"))
            g.attribmap[m] = *d;
        if (const std::string* a = value(r, "attributes")) {
            // Names are added only where the grammar already lists attributes for the marker. The
            // set drops exact duplicates and leaves the list sorted: "who? aid?" joined with "who?
            // x-id" gives "aid? who? x-id".
            auto it = g.attributes.find(m);
            if (it != g.attributes.end()) {
                std::set<std::string> u(it->second.begin(), it->second.end());
                for (auto& w : splitWs(*a))
                    u.insert(w);
                it->second.assign(u.begin(), u.end());
            }
        }
    }
}

const std::unordered_map<std::string, std::string>& categoryDefinitions()
{
    // Some categories of the built-in grammar, such as "cell" and "attribute", have no entry here,
    // so a lookup must allow for absence.
    static const std::unordered_map<std::string, std::string> t = {
        {"char", "Char.char"},
        {"crossreference", "CrossReference"},
        {"crossreferencechar", "CrossReferenceChar.char"},
        {"footnote", "Footnote"},
        {"footnotechar", "FootnoteChar.char"},
        {"header", "Header.para"},
        {"internal", "Internal"},
        {"introchar", "IntroChar.char"},
        {"introduction", "Introduction.para"},
        {"list", "List.para"},
        {"listchar", "ListChar.char"},
        {"milestone", "Milestone"},
        {"otherpara", "OtherPara.para"},
        {"sectionpara", "SectionPara.para"},
        {"title", "Title.para"},
        {"versepara", "VersePara.para"},
    };
    return t;
}

} // namespace inkstave
