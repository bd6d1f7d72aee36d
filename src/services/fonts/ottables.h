// OpenType tables of the font unit: display names of the features a user may
// set, the features that shaping applies by itself, and the mapping between
// ISO 639 language codes and OpenType language-system tags.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qs {

// Feature tag -> display name.
const std::map<std::string, std::string>& OTFeatNames();
// Feature tags never offered to the user.
const std::set<std::string>& OTInternalFeats();
// Rows (ISO 639 code, language-system tag without padding), sorted by code.
// Read once from the program's data folder ("fonts/otlangs.tsv").
const std::vector<std::pair<std::string, std::string>>& OTLangs();
// Tag -> codes of every row naming it, in ascending code order.
const std::map<std::string, std::vector<std::string>>& OTToLangs();

// Parses the language table text (code, tab, tag per line; '#' comments).
// Throws std::runtime_error naming the line on a malformed row.
std::vector<std::pair<std::string, std::string>> parseOTLangs(const std::string& text);

} // namespace qs
