// The validating path of the document facade: the annotated grammar file
// found beside the toolkit, the grammar document with marker extensions
// applied, the compiled parser that reads USFM in place of the ordinary
// parser, and the grammar-driven writer.
#pragma once

#include "inkstave/validating/usfmgrammar.h"
#include "inkstave/validating/usfmparser.h"
#include "inkstave/validating/usxparser.h"
#include "inkstave/xmlutils.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkstave::validating {

// "usx.rng" in the toolkit's data folder when it exists, else in a folder
// "grammar" three levels above it (returned even when it does not exist, so
// that reading it names the path tried).
std::filesystem::path defaultGrammarFile();

// A grammar ready for both directions: the document (marker extensions
// applied) and the parser compiled from it.
struct ValidatingGrammar {
    ElementPtr doc;
    CompiledParser parser;
    std::filesystem::path source;
};

// Reads the grammar file (default: defaultGrammarFile()), applies each
// marker extension file in order and compiles the start definition.
// std::runtime_error (XmlError, MarkerFileError ...) when the grammar cannot
// be read; std::out_of_range "{name} not in grammar" for a missing
// definition.
std::shared_ptr<const ValidatingGrammar> loadGrammar(const std::optional<std::filesystem::path>& gramfile = {},
                                                     const std::vector<std::filesystem::path>& extensions = {},
                                                     const std::string& start = "Scripture");
// The same from the grammar's text.
std::shared_ptr<const ValidatingGrammar> loadGrammarText(std::string_view xml,
                                                         const std::vector<std::filesystem::path>& extensions = {},
                                                         const std::string& start = "Scripture");

// Reads a USFM text with the compiled parser into a USX tree made by the
// factory: the result converted, the root given the version "3.0" unless
// the text set one, escaped characters of text resolved as the ordinary
// lexer does. NoParseError when the text does not fit the grammar,
// ParseTimeout past the time-out (seconds).
ElementPtr readUsfm(std::string_view text, const ValidatingGrammar& grammar, double timeout = kNoTimeout,
                    const ElementFactory& factory = {});

} // namespace inkstave::validating
