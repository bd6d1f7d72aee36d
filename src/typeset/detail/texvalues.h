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

// The most letters a setting's text (or a publication variable) may hold:
// a longer one is more than TeX reads on a line (without a blank) or holds
// in its memory (with blanks, as a running head set on every page).
inline constexpr std::size_t kMaxTextLetters = 100000;
// Why a setting's text (or, with variable set, a publication variable) is
// too long for TeX, naming it and its length; nothing when it is not.
std::optional<std::string> lengthProblem(std::string_view key, const std::string& text, bool variable = false);

// The value as the TeX file holds it: text escaped, every other listed kind
// checked (TexModelError with valueProblem's message), unlisted keys as
// they are.
std::string writtenValue(std::string_view key, const Value& v);

} // namespace qs::texdetail
