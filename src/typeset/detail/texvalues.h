// How the job's TeX file writes the model's values that come from settings,
// project files or file names (the table "texvalues.tsv" of the data
// folder): as text with every TeX special escaped, or checked against their
// kind (number, True/False, switch, one of a widget's choices, a word,
// locale name)
// and refused with a message naming the setting. Keys the table does not
// list hold TeX that the program makes itself.
#pragma once

#include "core/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::texdetail {

enum class ValueKind { Text, Number, Truth, Switch, Choice, Word, Locale };

// The table in file order; read once. Throws TexModelError naming the file
// and line of a row that does not read.
const std::vector<std::pair<std::string, ValueKind>>& valueKinds();
std::optional<ValueKind> valueKind(std::string_view key);

// Why the value cannot stand in the TeX file under key (a message for the
// user naming the setting), or nothing. Text and unlisted keys never fail.
std::optional<std::string> valueProblem(std::string_view key, const Value& v);

// The value as the TeX file holds it: text escaped, every other listed kind
// checked (TexModelError with valueProblem's message), unlisted keys as
// they are.
std::string writtenValue(std::string_view key, const Value& v);

} // namespace qs::texdetail
