// The marker tables of USFM: marker to category, default attributes,
// attribute markers and the attribute names each marker may carry.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {

// Looks names up by std::string_view as well as by std::string, so that a
// marker read from the text is found without copying it into a string.
struct StrHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using StrMap = std::unordered_map<std::string, std::string, StrHash, std::equal_to<>>;

// Built-in tables, constant for the life of the process.
struct BuiltinTables {
    // category name -> markers, in table order
    std::vector<std::pair<std::string, std::vector<std::string>>> category_markers;
    StrMap marker_categories;
    // category groups: group -> categories; marker_tags: category -> group
    std::vector<std::pair<std::string, std::vector<std::string>>> category_tags;
    StrMap marker_tags;
    // marker -> attribute an unnamed attribute value sets
    std::vector<std::pair<std::string, std::string>> attribmap;
    // attribute marker -> attribute it sets on the element before it
    std::vector<std::pair<std::string, std::string>> attribtags;
    // attribute name ("?" = optional) -> markers that may carry it
    std::vector<std::pair<std::string, std::vector<std::string>>> attribvals;
    // marker or category -> further attribute names
    std::vector<std::pair<std::string, std::vector<std::string>>> attribsextra;
};
const BuiltinTables& builtinTables();

// The attribute set by an attribute marker (cp -> pubnumber ...), or nullptr.
const std::string* attribtag(std::string_view marker);

class Grammar {
public:
    explicit Grammar(bool quick = false);
    // Independent tables: later changes to either grammar do not reach the other.
    Grammar copy() const;

    StrMap marker_categories;
    StrMap attribmap;
    std::unordered_map<std::string, std::vector<std::string>> attributes;

    // Category of a marker, or nullptr.
    const std::string* category(std::string_view marker) const;
    const std::string* defaultAttrib(std::string_view marker) const;

    // Merges a marker extension file ("markers.ext") into the tables. A
    // malformed file raises std::runtime_error and merges nothing.
    void readmrkrs(const std::string& path);
    void readmrkrsText(std::string_view content, const std::string& name = "markers.ext");

private:
    struct Quick {};
    explicit Grammar(Quick) {}
};

// A shared, read-only grammar with the built-in tables.
const Grammar& defaultGrammar();

// The base marker of a marker with a suffix: tc1-3 -> tc1, p^95 -> p.
std::string parsetag(std::string_view marker);

} // namespace inkstave
