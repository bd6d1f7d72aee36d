// Merge configuration files ("merge-<mode>.cfg"): the scores the scored
// merge gives each chunk type per text, and the merge flags they set. A
// default file is written where none is found.
#pragma once

#include "typeset/merge/chunks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qs {

// "merge-" + synchronisation mode + ".cfg".
std::string mergeConfigName(const std::string& synchronise);

// Writes the default file for the mode: the flags in force as comments, the
// multipliers of the mode's table under [DEFAULT], WEIGHT 51 for [L] and
// [R], and an empty section for the configuration.
void WriteSyncPoints(const std::filesystem::path& file, const std::string& variety, const std::string& cfgname,
                     const std::map<ChunkType, double>& multipliers, const std::string& synchronise, unsigned settings);

// Reads one text's scores: [FLAGS] sets or clears flags in settings; the
// section of the column (when given), else of the configuration, else the
// defaults alone, gives WEIGHT and a value per type (-2 to 2: times the
// weight; otherwise the score itself). A value that is not a number, or a
// flag that is not a truth value, is a MergeError.
std::map<ChunkType, double> ReadSyncPoints(const std::filesystem::path& file, const std::optional<std::string>& column,
                                           const std::string& variety, const std::string& cfgname, unsigned& settings,
                                           double weight = 51.0);

} // namespace qs
