// Style-sheet records as plain text: the ".sty" reader that keeps every value
// as text (simple_parse), its merge and writer, the merged records of a chain
// of style sheets (Sheets) from which every parsing grammar is made, and the
// classification of a marker from its record (mrktype, typesFromMrk).
//
// Field names are held in lower case; marker names keep their case. The
// field that names a record is stored in it too ("\Marker p" gives the field
// "marker" = "p").
#pragma once

#include "services/orderedmap.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// Lower-cased field name -> value text, in order of first reading.
using StyRecord = OrderedMap<std::string>;
// Record name -> record, in order of first appearance.
using StySheet = OrderedMap<StyRecord>;

// The TeX command markers that stand alone in a book and switch the layout.
const std::vector<std::string>& texcmds();

// Reads ".sty" text. A line counts when it begins with a backslash and a key
// (a run of non-blank characters); its value is the rest of the line, trimmed.
// A key equal to keyfield (any case) opens the record named by its value;
// lines before the first one land in the record "". With categories on,
// "\Category name" opens a category and stands for "\Marker esb", and the
// records inside are named "cat:" + name + "|" + marker; "\EndCategory"
// closes it and is never stored. Nothing in the text is an error.
StySheet simple_parse(std::istream& in, bool categories = false, std::string_view keyfield = "Marker");
StySheet simple_parse(std::string_view text, bool categories = false, std::string_view keyfield = "Marker");

// Merges other into base: a record base lacks (or every record, when forced)
// is copied whole; otherwise each field not in exclfields overwrites base's.
void merge_sty(StySheet& base, const StySheet& other, bool forced = false,
               const std::set<std::string>* exclfields = nullptr);

// Writes the records: a blank line, "\<keyfield> <name>", then one line per
// field ("\<field> <value>"). Fields whose name begins with a blank are
// internal and not written, nor is a key field whose value differs from the
// record's name (a category record keeps its full name when read back).
void out_sty(const StySheet& sheet, std::ostream& out, std::string_view keyfield = "Marker");

// The class of a marker from the marker names under which it occurs and its
// style and text types (any case); nullopt when no rule applies.
std::optional<std::string> classifyMarker(const std::set<std::string>& occursunder, std::string_view styletype,
                                          std::string_view texttype, std::string_view marker);
// The class of a marker from its record: the field "mrktype" when present;
// otherwise classified and, when found, cached in that field.
std::optional<std::string> mrktype(StyRecord& rec, std::string_view marker);

// (style type, text type) that give a class (lower case); either may be
// absent.
std::pair<std::optional<std::string>, std::optional<std::string>> typesFromMrk(std::string_view mrk);

// The merged records of a chain of style sheets: later sheets override
// single fields of earlier ones.
class Sheets {
public:
    StySheet records;                         // marker -> record
    std::vector<std::filesystem::path> files; // sheets read, in reading order

    // Copies base's records (when given), then appends every path of init
    // that exists and runs cleanup (only when init is not empty).
    explicit Sheets(const std::vector<std::filesystem::path>& init = {}, const StySheet* base = nullptr);

    // Deep copy of the records; files empty.
    Sheets copy() const;
    // Reads the file into the records when it exists (undecodable bytes
    // dropped) and records it in files; a missing file is skipped.
    void append(const std::filesystem::path& path);
    void appendfh(std::istream& in);
    void appendText(std::string_view text);
    // Gives every milestone end marker without a record a copy of its start
    // marker's record.
    void cleanup();
    // The marker's class, or nullopt when it has no record (or no class).
    std::optional<std::string> mrktype(std::string_view marker);

    bool contains(std::string_view marker) const { return records.contains(marker); }
    const StyRecord* find(std::string_view marker) const { return records.find(marker); }
};

} // namespace qs
