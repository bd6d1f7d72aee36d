/*
 * Builds the marker tree in memory and holds the text rules for labelling, searching and filtering
 * it. styleTree lays down the fixed group nodes, reads each marker's record from the StyleEditor,
 * picks a category through styleCategory and files the marker there with place. Shorter markers
 * must go in before longer ones, because place can only find parents that are already filed. When
 * all are in, finish sets labels and flags and sorts each level, and the category rows are sorted
 * last. Nothing is kept between calls but constant tables and the compiled pattern.
 */
#include "mainwindow/styles/styletree.h"

#include "inkstave/text.h"
#include "services/styles/styleditor.h"

#include <algorithm>
#include <map>
#include <regex>

namespace qs::window {

namespace {

// Category names in style records and the display category each goes to.
const std::map<std::string, std::string>& categoryMapping()
{
    // Turns the rows below, written by display category, into a lookup by record name, so "Verse
    // Number" gives "Chapters & Verses". It is filled on the first call and only read afterwards.
    static const std::map<std::string, std::string> m = [] {
        const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
            {"Identification", {"File", "Identification"}},
            {"Introduction", {"Introduction"}},
            {"Chapters & Verses", {"Chapter", "Chapter Number", "Reference", "Verse Number"}},
            {"Paragraphs", {"Paragraph"}},
            {"Poetry", {"Poetry", "Poetry Text"}},
            {"Titles & Headings", {"Label", "Title", "Heading"}},
            {"Tables", {"Table"}},
            {"Lists",
             {"Embedded List Entry", "Embedded List Item", "List Entry", "List Footer", "List Header",
              "Structured List Entry"}},
            {"Footnotes", {"Footnote", "Footnote Paragraph Mark", "Endnote", "Cross Reference"}},
            {"Character Styling", {"Character", "Link text"}},
            {"Special Text", {"Special Text"}},
            {"Breaks", {"Break"}},
            {"Peripheral References", {"Peripheral Ref"}},
            {"Peripheral Materials", {"Auxiliary", "Periph", "Peripherals", "Concordance and Names Index"}},
            {"Extended Study Content", {"Study"}},
            {"Strong's Index", {"Strong's"}},
            {"Module",
             {"Module Import", "Module Include Options", "Module Text Replacement", "Module Verse Reference",
              "Module Verse Reference No Paragraphs", "Module Versification"}},
            {"Milestones", {"Quotation start/end milestone", "Translator's section start/end milestone", "Milestone"}},
            {"Other", {"Other"}},
            {"Obsolete & Deprecated", {"OBSOLETE", "DEPRECATED"}},
        };
        std::map<std::string, std::string> out;
        for (const auto& [display, names] : rows)
            for (const char* n : names)
                out.emplace(n, display);
        return out;
    }();
    return m;
}

// Group nodes placed before any marker, under their display category.
const std::vector<std::pair<std::string, StyleNode>>& groupNodes()
{
    // These keys need not exist as markers. With them in place, a marker thc1 in Tables is filed
    // under th and then thc, even when no style defines either.
    static const std::vector<std::pair<std::string, StyleNode>> g = {
        {"Tables", {"th", "th", false, false, {{"thc", "thc"}, {"thr", "thr"}}}},
        {"Tables", {"tc", "tc", false, false, {{"tcc", "tcc"}, {"tcr", "tcr"}}}},
        {"Peripheral Materials", {"zpa-", "zpa-"}},
        {"Identification", {"toc", "toc"}},
    };
    return g;
}

// A missing field and an empty one both give an empty string; code that must tell them apart asks
// rec.contains first.
std::string textOf(const StyleRecord& rec, const char* key)
{
    const StyleValue* v = rec.find(key);
    return v ? styleValueText(*v) : std::string();
}

// Length goes first so that numbered markers stand in number order: q2 comes before q10, which
// plain text order would reverse.
bool byLengthThenText(const StyleNode& a, const StyleNode& b)
{
    return a.key.size() != b.key.size() ? a.key.size() < b.key.size() : a.key < b.key;
}

// Files the marker under the first proper prefix that is a node at each
// level, or as a new node where none is.
void place(std::vector<StyleNode>& level, const std::string& marker, std::size_t from)
{
    // Prefixes are tried from the shortest up, and a match continues among that node's children
    // with n + 1, so the next prefix must be longer. With q and qa filed, qac matches q at 1 and
    // qa at 2, and is added below qa. Had qac been filed before qa, the two would stand side by
    // side under q.
    for (std::size_t n = from; n < marker.size(); ++n) {
        const std::string prefix = marker.substr(0, n);
        for (StyleNode& node : level)
            if (node.key == prefix) {
                place(node.children, marker, n + 1);
                return;
            }
    }
    for (const StyleNode& node : level)
        if (node.key == marker)
            return; // a group node of that name is the marker's own row
    level.push_back({marker, marker});
}

// Labels, flags and order of a filled tree.
void finish(std::vector<StyleNode>& level, const StyleEditor& se, const std::set<std::string>& markers)
{
    for (StyleNode& node : level) {
        // A key outside this set is a group node with no filed marker of that name; it keeps
        // isMarker false and shows the bare key.
        if (markers.count(node.key)) {
            const StyleRecord rec = se.asStyle(node.key);
            node.isMarker = true;
            node.label = styleLabel(node.key, textOf(rec, "name"));
            node.disabled =
                inkstave::asciiLower(textOf(rec, "textproperties")).find("nonpublishable") != std::string::npos;
        } else
            node.label = node.key;
        finish(node.children, se, markers);
    }
    std::stable_sort(level.begin(), level.end(), byLengthThenText);
}

} // namespace

const std::vector<std::string>& styleCategoryOrder()
{
    // The position in this list is the rank styleTree sorts by. Cover and Diglot have no row in
    // categoryMapping, so they appear only when a style name or a stored category gives them as
    // they stand.
    static const std::vector<std::string> order = {"Identification",
                                                   "Introduction",
                                                   "Chapters & Verses",
                                                   "Paragraphs",
                                                   "Poetry",
                                                   "Titles & Headings",
                                                   "Tables",
                                                   "Lists",
                                                   "Footnotes",
                                                   "Cross References",
                                                   "Special Text",
                                                   "Character Styling",
                                                   "Cover",
                                                   "Diglot",
                                                   "Module",
                                                   "Peripheral Materials",
                                                   "Peripheral References",
                                                   "Extended Study Content",
                                                   "Strong's Index",
                                                   "Milestones",
                                                   "Conditional text",
                                                   "Breaks",
                                                   "Other",
                                                   "Obsolete & Deprecated"};
    return order;
}

std::string styleCategory(const std::string& rawname, const std::string& marker)
{
    const std::string name = inkstave::trim(rawname).empty() ? marker + " - Other" : rawname;
    // Group 1 is a status prefix, group 2 the text before the first hyphen with spaces around it,
    // group 3 the part from there to the next hyphen, and group 4 the rest.
    static const std::regex pattern(R"(^(OBSOLETE|DEPRECATED)?\s*(.*?)\s+-\s+([^-]*?)\s*(?:-\s*(.*?))?\s*$)");
    std::smatch m;
    std::string cat;
    if (std::regex_match(name, m, pattern)) {
        // A first part with a space in it is taken as the category itself: "Chapter Number - x"
        // gives "Chapter Number", then "Chapters & Verses". Otherwise a status prefix wins over
        // group 3, so "OBSOLETE p - Paragraph" goes to "Obsolete & Deprecated" and not to
        // "Paragraphs".
        if (!m[1].matched && m[2].str().find(' ') != std::string::npos)
            cat = m[2].str();
        else
            cat = m[1].matched ? m[1].str() : m[3].str();
    } else
        cat = std::string(inkstave::trim(name));
    const auto& map = categoryMapping();
    const auto it = map.find(cat);
    return it == map.end() ? cat : it->second;
}

std::string styleLabel(const std::string& marker, const std::string& name)
{
    if (inkstave::trim(name).empty())
        return marker + " - Other";
    std::vector<std::string> pieces;
    for (const auto& p : inkstave::split(name, "-"))
        pieces.emplace_back(inkstave::trim(p));
    // A name that already starts with its marker is shown unchanged. Otherwise its first part is
    // replaced: marker zq with the name "q - Poetry - Indent" is shown as "zq - Poetry - Indent".
    if (pieces.empty() || pieces.front() == marker)
        return name;
    std::string out = marker;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        out += " - " + pieces[i];
    return out;
}

std::vector<StyleNode> styleTree(const StyleEditor& se)
{
    std::vector<StyleNode> cats;
    // Finds or adds a category row. The reference points into cats and may dangle once another row
    // is added, so it is used up within the calling statement.
    auto category = [&cats](const std::string& name) -> StyleNode& {
        for (StyleNode& c : cats)
            if (c.key == name)
                return c;
        cats.push_back({name, name});
        return cats.back();
    };
    // Must come before the markers, since place looks for group nodes among those already there.
    // It also gives Tables, Peripheral Materials and Identification a row when no marker falls in
    // them.
    for (const auto& [cat, node] : groupNodes())
        category(cat).children.push_back(node);

    const std::set<std::string> markers = se.allStyles();
    std::vector<std::string> all(markers.begin(), markers.end());
    std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::set<std::string> placed;
    for (const std::string& m : all) {
        const StyleRecord rec = se.asStyle(m);
        // Skipped markers stay out of placed too, so a group node with the same key remains a
        // plain group.
        if (textOf(rec, "styletype") == "Standalone" || textOf(rec, "mrktype") == "barems" || rec.contains("zderived"))
            continue;
        // A marker the window added keeps the category it was filed under.
        const std::string cat = rec.contains(" category") ? textOf(rec, " category")
                                : rec.contains("name")    ? styleCategory(textOf(rec, "name"), m)
                                                          : "Other";
        // Starting at 1 leaves out the empty prefix. Parents are sought in this category only, so
        // q1 stands under q only if both share it.
        place(category(cat).children, m, 1);
        placed.insert(m);
    }
    for (StyleNode& c : cats)
        finish(c.children, se, placed);
    const auto& order = styleCategoryOrder();
    // A name not in the list gets order.size(), which is 24, and so sorts after the listed ones;
    // such names are then ordered by text.
    auto rank = [&order](const std::string& k) {
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), k) - order.begin());
    };
    std::stable_sort(cats.begin(), cats.end(), [&](const StyleNode& a, const StyleNode& b) {
        const auto ra = rank(a.key), rb = rank(b.key);
        return ra != rb ? ra < rb : a.key < b.key;
    });
    return cats;
}

std::string styleSearchKey(const std::string& text)
{
    // A text of nothing but backslashes gives an empty key; backslashes further in are kept.
    std::size_t i = 0;
    while (i < text.size() && text[i] == '\\')
        ++i;
    return inkstave::asciiLower(text.substr(i));
}

std::set<std::string> widenedMarkers(const std::set<std::string>& used)
{
    std::set<std::string> out = used;
    // Reads used but inserts into out, so an added form is not widened in turn. If q is among the
    // aliases, {q} and {q1} both become {q, q1}. The size test keeps a marker "1" from being
    // looked up as an empty name.
    for (const std::string& m : used) {
        if (styleAliases().count(m))
            out.insert(m + "1");
        else if (m.size() > 1 && m.back() == '1' && styleAliases().count(m.substr(0, m.size() - 1)))
            out.insert(m.substr(0, m.size() - 1));
    }
    return out;
}

} // namespace qs::window
