/*
 * Parses style sheets into plain text records, merges them, writes them back and derives a class
 * for each marker. Both simple_parse overloads feed lines to one parser, whose records merge_sty
 * and out_sty take as they are. Sheets collects several files in one set of records, where later
 * files win key by key, and then adds records for milestone end markers. That last step relies on
 * mrktype, which stores the class it finds in the record, so asking for a class can change the
 * records.
 */
#include "services/styles/stylesheet.h"

#include "inkstave/text.h"
#include "services/utils.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

namespace qs {

using inkstave::asciiLower;
using inkstave::trim;

const std::vector<std::string>& texcmds()
{
    static const std::vector<std::string> cmds = {"doublecolumns", "NoXrefNotes", "onebody",   "singlecolumn",
                                                  "threebody",     "twobody",     "zBottomRag"};
    return cmds;
}

namespace {

// A fixed ASCII set, so the bytes of a multi-byte UTF-8 character never count as blank, whatever
// the locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The parser's state between lines. Until the first key line, current is empty, so leading lines
// are collected under the empty name.
struct SimpleParser {
    bool categories;
    std::string keyfield; // lower case
    StySheet result;
    std::string current;
    std::optional<std::string> category;

    // A key line first switches the current record and is then stored in it, so a new record
    // starts with its own marker as its single entry. Inside category "x", the line "\Marker p"
    // opens the record "cat:x|p".
    void store(const std::string& key, const std::string& value)
    {
        std::string lkey = asciiLower(key);
        if (lkey == keyfield && !ownMarkerLine(value))
            current = category ? "cat:" + *category + "|" + value : value;
        result[current][lkey] = value;
    }

    // A record named "cat:<category>|<marker>" that repeats its marker on
    // the line right after its key line (as out_sty writes it): that line
    // stays in the record rather than opening the plain one.
    bool ownMarkerLine(const std::string& value) const
    {
        // The size test limits this to the line right after the key line. For "\Marker cat:x|p"
        // followed by "\marker p", the record holds one entry and the part after the bar is "p",
        // so the second line stays and sets the marker to "p".
        const StyRecord* rec = result.find(current);
        const std::size_t bar = current.find('|');
        return rec && rec->size() == 1 && current.starts_with("cat:") && bar != std::string::npos &&
               current.compare(bar + 1, std::string::npos, value) == 0;
    }

    void line(std::string_view l)
    {
        // The backslash must be the first character and a key must follow at once. Everything else
        // is skipped, including indented lines and "#!" comment lines.
        if (l.size() < 2 || l[0] != '\\' || isBlank(l[1]))
            return;
        std::size_t e = 1;
        while (e < l.size() && !isBlank(l[e]))
            ++e;
        std::string key(l.substr(1, e - 1));
        std::string value(trim(l.substr(e), " \t\r\n\f\v"));
        std::string lkey = asciiLower(key);
        // The end line is consumed even when categories are not asked for, whereas "\category" is
        // then stored as an ordinary key.
        if (lkey == "endcategory") {
            category.reset();
            return;
        }
        if (categories && lkey == "category") {
            category = value;
            // With "marker" as the key field, a category opens a record of its own: "\category x"
            // starts "cat:x|esb", which takes the lines up to the next marker.
            store("Marker", "esb");
            return;
        }
        store(key, value);
    }
};

} // namespace

StySheet simple_parse(std::istream& in, bool categories, std::string_view keyfield)
{
    SimpleParser p{categories, asciiLower(keyfield), {}, {}, {}};
    std::string l;
    // A carriage return left at the end of a line counts as blank, so it ends up in neither key
    // nor value.
    while (std::getline(in, l))
        p.line(l);
    // A member of a local object is not moved on return by itself; without the move the whole
    // sheet would be copied.
    return std::move(p.result);
}

StySheet simple_parse(std::string_view text, bool categories, std::string_view keyfield)
{
    SimpleParser p{categories, asciiLower(keyfield), {}, {}, {}};
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        p.line(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return std::move(p.result);
}

// With base {a 1, b 2} and other {a 3} for the same marker, a plain merge gives {a 3, b 2} and a
// forced one {a 3}. Excluded fields count only in the key by key merge; a record that is new or
// forced is taken whole.
void merge_sty(StySheet& base, const StySheet& other, bool forced, const std::set<std::string>* exclfields)
{
    for (const auto& [name, rec] : other) {
        StyRecord* mine = base.find(name);
        if (!mine || forced) {
            base[name] = rec;
            continue;
        }
        for (const auto& [k, v] : rec)
            if (!exclfields || !exclfields->count(k))
                (*mine)[k] = v;
    }
}

void out_sty(const StySheet& sheet, std::ostream& out, std::string_view keyfield)
{
    auto fields = [&](const StyRecord& rec) {
        for (const auto& [k, v] : rec) {
            // A key that starts with a space could not be read back, as the parser rejects a blank
            // after the backslash.
            if (!k.empty() && k[0] == ' ')
                continue;
            out << '\\' << k << ' ' << v << '\n';
        }
    };
    // The lines before a sheet's first marker (its "\id" and the like) go
    // first, under no marker line, so they read back as they were.
    if (const StyRecord* head = sheet.find(""))
        fields(*head);
    for (const auto& [name, rec] : sheet) {
        if (name.empty())
            continue;
        out << "\n\\" << keyfield << ' ' << name << '\n';
        fields(rec);
    }
}

// Works in two steps: the markers it may occur under give a preliminary class, then the table may
// refine it by style type, text type and first letter. If no row fits, the preliminary class
// stands, which may be none.
std::optional<std::string> classifyMarker(const std::set<std::string>& occurs, std::string_view styletype,
                                          std::string_view texttype, std::string_view marker)
{
    auto has = [&](const char* m) { return occurs.count(m) > 0; };
    std::optional<std::string> prelim;
    // The first match wins, so the order matters: a marker allowed under both "p" and "c" becomes
    // "char", not "versepara".
    if (has("fe") && has("f") && has("efe") && has("ef"))
        prelim = "footnotechar";
    else if (has("ex") && has("x"))
        prelim = "crossreferencechar";
    else if (has("p"))
        prelim = "char";
    else if (has("ip"))
        prelim = "introchar";
    else if (has("li"))
        prelim = "listchar";
    else if (has("c"))
        prelim = "versepara";
    else if (has("id"))
        prelim = "header";

    std::string st = asciiLower(styletype);
    std::string tt = asciiLower(texttype);
    struct Row {
        const char* cls;
        const char* prelim; // nullptr: any
        const char* st;
        const char* tt;
        const char* begins;
    };
    // Rows are tried from the top, so "list" must stand before "otherpara", which accepts the same
    // types with any name. Under "c" with types paragraph and other, "li1" becomes "list" and "q1"
    // becomes "otherpara".
    static const Row rows[] = {
        {"footnote", "char", "note", "notetext", nullptr},
        {"introduction", "header", "paragraph", "other", "i"},
        {"list", "versepara", "paragraph", "other", "l"},
        {"milestone", nullptr, "milestone", nullptr, nullptr},
        {"otherpara", "versepara", "paragraph", "other", nullptr},
        {"sectionpara", "versepara", "paragraph", "section", nullptr},
        {"title", "header", "paragraph", "other", "m"},
        {"standalone", nullptr, "standalone", nullptr, nullptr},
    };
    for (const auto& r : rows) {
        // A row that names a preliminary class cannot match a marker without one; only "milestone"
        // and "standalone" can.
        if (r.prelim && (!prelim || *prelim != r.prelim))
            continue;
        if (r.st && st != r.st)
            continue;
        if (r.tt && tt != r.tt)
            continue;
        if (r.begins && !inkstave::startsWith(marker, r.begins))
            continue;
        return std::string(r.cls);
    }
    return prelim;
}

std::optional<std::string> mrktype(StyRecord& rec, std::string_view marker)
{
    if (const auto* v = rec.find("mrktype"))
        return *v;
    std::set<std::string> occurs;
    if (const auto* o = rec.find("occursunder"))
        for (auto& w : inkstave::splitWs(*o))
            occurs.insert(std::move(w));
    const auto* st = rec.find("styletype");
    const auto* tt = rec.find("texttype");
    // The empty strings are temporaries that live until the call ends, long enough for the views
    // made from them.
    auto cls = classifyMarker(occurs, st ? *st : "", tt ? *tt : "", marker);
    // Only a found class is cached, so an unclassified marker is tried again on the next call. The
    // cached key is an ordinary one and out_sty writes it with the rest.
    if (cls)
        rec["mrktype"] = *cls;
    return cls;
}

// Gives the style type and text type for a class. The name must match exactly; an unknown one
// gives two empty values, and milestones and standalone markers have no text type.
std::pair<std::optional<std::string>, std::optional<std::string>> typesFromMrk(std::string_view mrk)
{
    using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
    static const std::vector<std::pair<std::string, P>> table = {
        {"footnote", {"note", "NoteText"}},
        {"introduction", {"paragraph", "other"}},
        {"list", {"paragraph", "other"}},
        {"milestone", {"milestone", std::nullopt}},
        {"otherpara", {"paragraph", "other"}},
        {"sectionpara", {"paragraph", "section"}},
        {"title", {"paragraph", "other"}},
        {"standalone", {"Standalone", std::nullopt}},
        {"footnotechar", {"Character", "NoteText"}},
        {"crossreferencechar", {"Character", "NoteText"}},
        {"header", {"Paragraph", "Other"}},
        {"introchar", {"Character", "Other"}},
        {"char", {"Character", "VerseText"}},
        {"listchar", {"Character", "VerseText"}},
        {"cell", {"Character", "VerseText"}},
        {"versepara", {"Paragraph", "VerseText"}},
        {"crossreference", {"Note", "NoteText"}},
    };
    for (const auto& [k, v] : table)
        if (k == mrk)
            return v;
    return {};
}

// ---------------------------------------------------------------------------
// Sheets

Sheets::Sheets(const std::vector<std::filesystem::path>& init, const StySheet* base)
{
    if (base && !base->empty())
        records = *base;
    // Without files the base records are kept as given, and no end markers are added.
    if (init.empty())
        return;
    for (const auto& p : init)
        append(p);
    cleanup();
}

// Only the records are carried over; the copy starts with an empty list of files.
Sheets Sheets::copy() const
{
    Sheets s;
    s.records = records;
    return s;
}

// Bytes that are not valid UTF-8 are dropped here, whereas StyleEditor refuses such a file. A
// marker already present keeps its other keys and takes the new values.
void Sheets::appendText(std::string_view text)
{
    std::string clean = dropInvalidUtf8(text);
    StySheet parsed = simple_parse(clean);
    for (auto& [m, rec] : parsed) {
        StyRecord* mine = records.find(m);
        if (!mine) {
            records[m] = std::move(rec);
            continue;
        }
        for (auto& [k, v] : rec)
            (*mine)[k] = std::move(v);
    }
}

void Sheets::appendfh(std::istream& in)
{
    std::ostringstream ss;
    ss << in.rdbuf();
    appendText(ss.str());
}

void Sheets::append(const std::filesystem::path& path)
{
    // A file that is missing or cannot be opened is skipped and does not appear in files.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return;
    appendfh(f);
    files.push_back(path);
}

// Gives each milestone's end marker a record if it has none: a milestone "a" with endmarker "b"
// yields a record "b" with the same keys. An end marker that is already defined is left alone.
void Sheets::cleanup()
{
    for (const auto& m : records.keys()) {
        auto cls = mrktype(m);
        if (!cls || *cls != "milestone")
            continue;
        const std::string* emp = records.find(m)->find("endmarker");
        if (!emp || emp->empty() || records.contains(*emp))
            continue;
        // Name and record are copied before the insertion, because adding an entry may move the
        // records these pointers refer to.
        std::string em = *emp;
        StyRecord copyRec = *records.find(m);
        records[em] = std::move(copyRec);
    }
}

std::optional<std::string> Sheets::mrktype(std::string_view marker)
{
    StyRecord* rec = records.find(marker);
    if (!rec)
        return std::nullopt;
    // The qualifier is needed, as the member of the same name hides the free function.
    return qs::mrktype(*rec, marker);
}

} // namespace qs
