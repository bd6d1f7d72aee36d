// Merging the texts of a diglot or polyglot: the converted copies of one
// book in two or more translations become one USFM file in which each
// aligned group holds one "\polyglotcolumn <key>" block per text, closed by
// "\polyglotendcols"; the TeX layer sets the blocks side by side.
#pragma once

#include "services/book/changes.h"
#include "typeset/merge/chunks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qs {

struct MergeRequest {
    std::vector<std::filesystem::path> infiles;
    std::vector<std::string> keys;                                         // one letter per file; empty: "L", "R"
    std::optional<std::filesystem::path> outfile;                          // none: the text is returned only
    std::map<std::string, std::vector<std::filesystem::path>> stylesheets; // key -> ".sty" files
    bool fsecondary = false;
    std::string mode = "doc";                         // "doc", "simple" or "scores"
    bool debug = false;                               // a copy of each text's chunks beside the output
    std::optional<std::map<std::string, int>> scores; // key -> default score
    std::string synchronise = "normal";               // one mode, or one per key separated by ","
    std::map<std::string, double> protect;
    const ChangeList* changes = nullptr; // the "merged" pass
    std::string book;
};

// Merges the files; gives the merged text (also written to outfile).
// Refusals and faults of the inputs throw MergeError.
std::string usfmerge2(const MergeRequest& req);

} // namespace qs
