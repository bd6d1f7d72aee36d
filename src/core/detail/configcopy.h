// The pieces of configuration copying that stand on their own: renaming a
// configuration's file names, and the three-way merges of INI and line
// files against the base copy of the last copy.
#pragma once

#include <string>
#include <vector>

namespace qs {

// A file name of configuration oldcfg for configuration newcfg: only the
// last "-<oldcfg>" segment that ends the stem (followed by the end of the
// name, "." or "-") is renamed, so "GEN-A.adj" becomes "GEN-B.adj" while
// "Acts-Alpha-A.adj" keeps its "A" elsewhere.
std::string renameConfigSegment(const std::string& name, const std::string& oldcfg, const std::string& newcfg);

// One entry of a line difference.
struct LineDiff {
    enum Kind { Same, Removed, Added } kind;
    std::string line; // with its line end
};
// The line difference from a to b (longest common subsequence).
std::vector<LineDiff> lineDiff(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Three-way merge of line texts: what mine changed from base stays, what
// theirs changed is taken over (added lines of both, in order; a line that
// either side removed goes).
std::string mergeLines(const std::string& base, const std::string& mine, const std::string& theirs);

// Three-way merge of INI texts: every option of mine's sections that mine
// holds as base does takes theirs's value when theirs holds it; mine's own
// changes stay; sections only theirs holds are not added.
std::string mergeIni(const std::string& base, const std::string& mine, const std::string& theirs);

} // namespace qs
