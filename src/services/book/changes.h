// Change rules: regular-expression substitutions applied to the USFM text of
// each book a print job converts. A rules file ("changes.txt" in a
// configuration's settings folder, and the files it includes) is read into
// rules grouped by pass; runChanges applies one list of rules to one book's
// text. Rules the program builds for itself use the same record.
//
// Rules-file lines (after joining lines that end in "\" and cutting comments
// from the first "#"):
//   sections("initial", "final")          passes of the rules that follow
//   include "../../../ProofsheetChanges.txt"
//   [at REFS] [in "PATTERN" :]... "PATTERN" > "REPLACEMENT"
// Patterns and replacements are taken as written and read by inkstave::Regex
// (multi-line mode). Faulty rules are reported through the caller's error
// function with file and line and skipped; the rest of the file still counts.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inkstave/regex.h"

namespace qs {

using ErrorFn = std::function<void(const std::string&)>;
// The default error function: writes the message to standard output.
void printError(const std::string& msg);

// The substitution of one rule: text in, text out.
using SubstFn = std::function<std::string(std::string_view)>;
// Decides which parts of a text a rule's substitution sees: called with the
// substitution, the book code of the text (empty when not known) and the
// text; returns the changed text.
using ContextFn = std::function<std::string(const SubstFn& fn, const std::string& bk, std::string_view text)>;
using ReplaceFn = std::function<std::string(const inkstave::Match&)>;

struct ChangeRule {
    // Absent: the whole text; a book code: only that book's text; or a
    // context function.
    std::variant<std::monostate, std::string, ContextFn> context;
    inkstave::Regex pattern;
    // A replacement template (\1, \g<name>, character escapes) or a function.
    std::variant<std::string, ReplaceFn> replacement;
    // Where the rule came from: the file path, " line " and the line number.
    std::string location;
    // The "at" reference list the rule was made for ("" when none).
    std::string refs;
};
using ChangeList = std::vector<ChangeRule>;
using ChangesByPass = std::map<std::string, ChangeList>;

// The first lines of a new per-configuration rules file.
extern const char* const chgsHeader;

// A context function from a sequence of patterns (absent ones skipped), or
// nothing when none is left. It changes only the text of book bk (any book
// when bk is empty): each match of the first pattern, within it each match
// of the next, and so on; the text the last pattern matches goes through the
// substitution.
std::optional<ContextFn> make_contextsfn(const std::string& bk,
                                         const std::vector<std::optional<inkstave::Regex>>& pats);

// One piece of an "at" reference list: a book, optionally one chapter, and
// which part of that chapter.
struct RefPiece {
    std::string book;
    int chapter = 0; // 0: the whole book
    enum Kind { Chapter, ChapterIntro, Verses } kind = Chapter;
    // Verses: each verse as it is written after "\v" in the book: "5", "5a",
    // or the bridge "5-6" that holds the verse (once per verse asked for).
    std::vector<std::string> verses;
};
// Reads the reference list of an "at" context for a rules file read for book
// bk (empty when none). Throws std::runtime_error (the message is shown) for
// a list that does not parse. This is the hook for the project's reference
// environment, which also knows the loaded book's verse bridges.
using RefListReader = std::function<std::vector<RefPiece>(std::string_view refs, const std::string& bk)>;
// A small reader for the common forms, used when the caller gives none:
// "GEN", "GEN 3", "GEN 3:0", "GEN 3:5", "GEN 3:5-7", "GEN 3:5b", joined by
// "," or ";" (a bare number continues the book, a bare verse the chapter).
std::vector<RefPiece> simpleRefList(std::string_view refs, const std::string& bk);

// The patterns of the reference contexts.
inkstave::Regex chapterPattern(int chapter);
inkstave::Regex chapterIntroPattern(int chapter);
inkstave::Regex versePattern(int chapter, std::string_view verse);

struct ChangesOptions {
    std::vector<std::string> passes; // current passes at the start; empty: "default"
    RefListReader refReader;         // empty: simpleRefList
    ErrorFn doError = printError;    // faulty patterns and reference lists
    ErrorFn warn;                    // lines of no known form; empty: standard error
};

// Reads a rules file. A missing file gives an empty map without a message;
// an include of a file that is being read already (a cycle) is reported and
// skipped.
ChangesByPass readChanges(const std::filesystem::path& fname, const std::string& bk = {},
                          const ChangesOptions& opts = {});

// The text of a rules file, or nothing when it cannot be read. The one place
// where the project's code-page reader plugs in.
std::optional<std::string> readChangesText(const std::filesystem::path& fname);

// Applies the rules in order to the text of book bk (empty: not known, so
// book-specific rules do not apply). A rule that fails while applying (a
// regular-expression error such as an unknown group in its replacement)
// leaves the text as it was and is reported through errorfn with "\n at "
// and its location; the next rule runs. Any other exception stops the run and
// is raised again as std::runtime_error with the location appended.
std::string runChanges(const ChangeList& changes, const std::string& bk, std::string dat, const ErrorFn& errorfn = {});

} // namespace qs
