// The writing-system classes (see services/book/scriptsnippet.h for the
// interface): Myanmar, Thai, Lao, Tai Tham, New Tai Lue, Arabic, the Indic
// scripts with syllable breaking (Malayalam, Tamil, Sinhala, Telugu,
// Kannada, Odia), Bengali and Chinese (simplified and traditional), with the
// helpers their rules are made with.
#pragma once

#include "services/book/changes.h"
#include "services/book/scriptsnippet.h"

#include <string>
#include <string_view>
#include <vector>

namespace qs {

// One change rule: the pattern compiled with the given flags (a
// inkstave::Regex::Flag set), the replacement template, an optional context
// and, as its origin, "<source file> line <n>" of the caller. Throws
// inkstave::RegexError for a pattern that does not compile.
ChangeRule makeChange(std::string_view pattern, std::string replacement, unsigned flags = 0,
                      std::optional<ContextFn> context = std::nullopt, CallerPlace where = CallerPlace());

// A compiled pattern, kept for the next book that asks for the same one
// (copies share it). Throws inkstave::RegexError when it does not compile.
inkstave::Regex cachedRegex(std::string_view pattern, unsigned flags = 0);

// Markers whose lines are not body text.
const std::vector<std::string>& nonbodymarkers();
// Context filters: the substitution applied line by line to lines that do
// not begin with one of nonbodymarkers (onlybody) or to those that do and to
// lines without a leading marker (nonbody); notattrib applies it to the
// pieces of text between attribute parts ("|" not after a backslash, up to
// the next marker on the line).
ContextFn onlybody();
ContextFn nonbody();
ContextFn notattrib();

// The Arabic reference separators (range mark, chapter-verse separator,
// verse and chapter separators), whatever the Arabic settings say.
inkstave::Environment arabicRefSeparators();

// The class of a lower-case script code, or null.
const ScriptSnippet* findScriptSnippetClass(std::string_view code);
// Every class name, in table order.
std::vector<std::string> scriptSnippetNames();
// Makes the classes reachable through scriptSnippetFor (and so through the
// view). Called once by the program at start; calling it again is harmless.
void registerScriptSnippets();

} // namespace qs
