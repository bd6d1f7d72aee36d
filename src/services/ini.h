// INI files as the program stores its settings: sections of options, option
// names in lower case, no value interpolation, "=" or ":" between name and
// value, lines ending in "\n", "\r\n" or "\r", whole-line comments beginning "#" or ";", values of several lines
// held as indented continuation lines, and a "DEFAULT" section whose options
// every section inherits. Sections and options keep their order.
//
// Reading is liberal: a line that fits no form, an option outside any
// section or a repeated section or option is reported as a problem (file and
// line) and reading goes on; a repeated option keeps the later value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// One fault found while reading an INI text.
struct IniProblem {
    std::string file; // as given to read (may be empty)
    int line = 0;     // from 1
    std::string message;
    std::string str() const; // "file:line: message"
};

class IniFile {
public:
    using Options = std::vector<std::pair<std::string, std::string>>;
    static constexpr const char* kDefault = "DEFAULT";

    // Reads a text; sections and options found are added to (or replace
    // those of) this file. Returns the problems found.
    std::vector<IniProblem> readString(std::string_view text, const std::string& source = {});
    // Reads a UTF-8 file (a byte-order mark is dropped); throws
    // std::filesystem::filesystem_error when it cannot be read.
    std::vector<IniProblem> readFile(const std::filesystem::path& file);

    // The whole file in INI form: DEFAULT first when it holds options, then
    // each section as "[name]", "name = value" lines (the lines of a value
    // after its first indented by a tab; "\r\n" and "\r" in a value count as
    // line breaks, spaces around each line are not kept) and a blank line.
    // Throws qs::Error, writing nothing, when a name or value would not read
    // back: an empty section name or one with a line break; an option name
    // that is empty, has a line break, "=" or ":", spaces around it, or begins
    // with "[", "#" or ";"; a value line after the first that begins with
    // "#" or ";".
    std::string str() const;
    // Writes str() atomically (nothing is written when str() throws).
    void write(const std::filesystem::path& file) const;

    // Section names in order, DEFAULT not included.
    std::vector<std::string> sections() const;
    bool hasSection(std::string_view section) const;
    // Adds a section when missing (no effect for DEFAULT).
    void addSection(std::string_view section);
    bool removeSection(std::string_view section);
    // The section's own options followed by inherited DEFAULT ones.
    Options items(std::string_view section) const;
    // The section's own options only.
    const Options* ownItems(std::string_view section) const;

    // The value of an option (name in any letter case) of a section, else
    // of DEFAULT; nothing when neither has it or the section is missing.
    std::optional<std::string> get(std::string_view section, std::string_view option) const;
    std::string get(std::string_view section, std::string_view option, const std::string& fallback) const;
    bool has(std::string_view section, std::string_view option) const { return get(section, option).has_value(); }
    // Sets an option, adding the section when missing.
    void set(std::string_view section, std::string_view option, std::string value);
    bool remove(std::string_view section, std::string_view option);
    void clear() { sections_.clear(); }

private:
    struct Section {
        std::string name;
        Options options;
    };
    Section* find(std::string_view name);
    const Section* find(std::string_view name) const;
    std::vector<Section> sections_; // DEFAULT is stored like any other
};

} // namespace qs
