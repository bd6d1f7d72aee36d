// Marker extension files ("markers.ext"): records of \marker lines with the
// key lines that follow them, merged into a Grammar.
#pragma once

#include "inkstave/error.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {

class Grammar;

class MarkerFileError : public Error {
public:
    using Error::Error;
};

class SFMFile {
public:
    using Record = std::vector<std::pair<std::string, std::string>>; // lower-case key -> value
    // Reads the file at path (UTF-8).
    explicit SFMFile(const std::string& path);
    static SFMFile fromText(std::string_view content, const std::string& name = {});
    virtual ~SFMFile() = default;

    std::string fname;
    // Records in file order; a repeated marker name replaces the earlier record.
    std::vector<std::pair<std::string, Record>> markers;

    const Record* record(std::string_view marker) const;
    static const std::string* value(const Record& r, std::string_view key);

    // Merges the records into the grammar's tables.
    void mergeInto(Grammar& g) const;

protected:
    SFMFile() = default;
    void parse(std::string_view content);
    // The pair to use for one key line; the base returns it unchanged.
    virtual std::pair<std::string, std::string> preproc(std::string key, std::string value) { return {key, value}; }
};

// Category name (lower case) -> definition name in the annotated grammar.
const std::unordered_map<std::string, std::string>& categoryDefinitions();

} // namespace inkstave
