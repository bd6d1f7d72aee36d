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

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "inkstave/reference.h"
#include "inkstave/regex.h"
#include "services/book/textcensus.h"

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
// A quick test of a whole text, with the census of it: false when the rule
// cannot change the text (it may say true too often, never too seldom).
using MayChangeFn = std::function<bool(std::string_view text, const TextCensus& census)>;

// Where a call was written: taken at the call when it is a default argument
// (as std::source_location is, which not every compiler of the fuzzing build
// has).
struct CallerPlace {
    constexpr CallerPlace(const char* file = __builtin_FILE(), int line = __builtin_LINE()) : file(file), line(line) {}
    const char* file;
    int line;
};

struct ChangeRule {
    // Absent: the whole text; a book code: only that book's text; or a
    // context function.
    std::variant<std::monostate, std::string, ContextFn> context{};
    inkstave::Regex pattern;
    // A replacement template (\1, \g<name>, character escapes) or a function.
    std::variant<std::string, ReplaceFn> replacement;
    // Where the rule came from: the file path, " line " and the line number.
    std::string location;
    // The "at" reference list the rule was made for ("" when none).
    std::string refs{};
    // When set, a text the test turns down is passed over untouched.
    MayChangeFn mayChange{};
    // The marker names the test asks the census about (a name prefix asks
    // for the names that begin with it): with the markers the rules start
    // at, the census need read only those. Only spares work.
    std::vector<std::string> asks{};
    // The short sequences (TextCensus::Seq, one bit each) the test asks the
    // census about: the scan that reads the markers finds them.
    unsigned seqs = 0;
    // When set, every match of the pattern begins with a backslash and one
    // of these marker names, ended by a character that is not part of a name
    // (the census's markers): the pattern is tried only where those markers
    // stand, with the whole text around it in view, instead of searching for
    // it. A rule without a context only.
    std::vector<std::string> startsAt{};
    // With startsAt: a place this turns down (the text, and the offset of
    // the marker's backslash) cannot begin a match. It may keep too many
    // places, never too few.
    using PlaceFn = bool (*)(std::string_view text, std::size_t at);
    PlaceFn startsAtKeep = nullptr;
    // With startsAt: the rule's match at a place told without the pattern,
    // as the pattern and replacement would give it: false when it does not
    // match there, or, with ask set, when only the pattern can tell; else
    // end is where the match ends and replacement what it becomes.
    using PlaceRewriteFn = bool (*)(std::string_view text, std::size_t at, std::size_t& end, std::string& replacement,
                                    bool& ask);
    PlaceRewriteFn rewriteAt = nullptr;
    // The rule's substitution on a text (the whole text, or what its context
    // hands over) told without the pattern, as the pattern and replacement
    // would give it; nothing when only the pattern can tell.
    using TextRewriteFn = std::optional<std::string> (*)(std::string_view text);
    TextRewriteFn rewrite = nullptr;
    // The context only spares work: on the whole text the rule does the same.
    bool shortcutContext = false;
    // Set when the rule failed while applying; shared by its copies.
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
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
// The same with short cuts that change nothing it does: startsAt (as in
// ChangeRule) names the markers every match of the first pattern begins
// with, so runChanges finds those matches through the census; a text the
// last pattern matches that keep turns down is passed over (keep may say
// true too often, never false for a text the substitution would change).
// firstEnd, when given, tells where the first pattern's match at a starting
// marker ends without matching it: the offset after the match, npos when it
// does not match there, or kAskPattern when only the pattern can tell;
// given with keep, it gives npos, too, for a text keep turns down (keep is
// then asked only about matches the pattern found).
// firstEdits, when given, does what firstEnd does and lists besides the
// changes the rule makes within the match (in order and apart): the
// substitution is not run there.
using KeepFn = bool (*)(std::string_view);
using SpanEndFn = std::size_t (*)(std::string_view text, std::size_t at);
constexpr std::size_t kAskPattern = static_cast<std::size_t>(-2);
// One change within a match: bytes [start, end) of the text become rep.
struct SpanEdit {
    std::size_t start = 0, end = 0;
    std::string_view rep;
};
using SpanEditsFn = std::size_t (*)(std::string_view text, std::size_t at, std::vector<SpanEdit>& edits);
std::optional<ContextFn> make_contextsfn(const std::string& bk, const std::vector<std::optional<inkstave::Regex>>& pats,
                                         std::vector<std::string> startsAt, KeepFn keep = nullptr,
                                         SpanEndFn firstEnd = nullptr, SpanEditsFn firstEdits = nullptr);
// A context made of pieces of the text: pieces gives the byte spans
// [first, second) the substitution sees, in order and apart, from the text
// and the census of it; the text between them stays as it is. runChanges
// applies it in place, so that the census follows the pieces that change
// instead of being taken again (and finds the short sequences, which
// pieces are often made of, in the scan that reads the markers).
using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
using PiecesFn = Pieces (*)(std::string_view text, const TextCensus& census);
// seqs: the short sequences (TextCensus::Seq, one bit each) pieces asks the
// census about.
ContextFn makePiecesContext(PiecesFn pieces, unsigned seqs = 0);
// The rules without their short cuts (quick tests, starting markers, short
// cut contexts): runChanges gives the same text with them as without them,
// only slower.
ChangeList withoutShortcuts(const ChangeList& changes);

// The part of a book that one entry of an "at" reference list names: the
// whole book, one chapter (what follows its "\c N" and the character after
// the number, up to the next chapter), a chapter's introduction (up to its
// first verse) or one verse (from its "\v" up to the next verse or chapter).
struct RefContext {
    std::string book;
    int chapter = 0; // 0: the whole book
    enum Kind { Chapter, ChapterIntro, Verse } kind = Chapter;
    // Verse: as written after "\v" in the book: "5", "5a", or the bridge
    // "5-6" that holds the verse.
    std::string verse;
};
// The verse bridges of a parsed book: each verse of a bridge -> the bridge.
using VerseBridges = std::unordered_map<inkstave::Ref, inkstave::RefRange, inkstave::RefHash, inkstave::RefIdentical>;
// The contexts of an "at" reference list, read by the toolkit's lenient
// reference-list reader: an entry without a chapter (or chapter 0), or a
// one-chapter book alone, is its book; any other is split into its chapter
// pieces, each the chapter (no verse), its introduction (verse 0) or each of
// its verses, counted from the piece's first to its last as written ("end":
// the chapter's last verse), part letters kept at the ends. A verse that
// lies in one of the bridges names the bridge (once per verse). Throws the
// reader's errors (inkstave::RefSyntaxError, RefValueError) and a
// RefSyntaxError for an entry without a book.
std::vector<RefContext> atContexts(std::string_view refs, const VerseBridges* bridges = nullptr);
// The byte spans [first, second) of a book's text that a chapter,
// introduction or verse context covers, in order (none for a book context).
std::vector<std::pair<std::size_t, std::size_t>> refContextSpans(std::string_view text, const RefContext& ctx);
// The context function of a reference context, with text contexts ("in"
// patterns) applied inside it, outermost first. It changes only the text of
// the context's book. runChanges applies it in place, without copying the
// text for every rule.
ContextFn makeRefContextFn(RefContext ctx, std::vector<inkstave::Regex> inner = {});

class Usfm;
// Gives the parsed book of a book code, or null; reading rules for a book,
// its verse bridges place "at" verses.
using BookLoader = std::function<Usfm*(const std::string& bk)>;

struct ChangesOptions {
    std::vector<std::string> passes; // current passes at the start; empty: "default"
    BookLoader getUsfm;              // with a book: the book whose verse bridges count
    ErrorFn doError = printError;    // faulty patterns and reference lists
    ErrorFn warn;                    // lines of no known form; empty: standard error
    // When given, an include of a file outside this folder (links resolved)
    // is reported and skipped: rules that arrived from elsewhere read no
    // file of the user's beyond the project.
    std::optional<std::filesystem::path> includesWithin;
};

// Reads a rules file (UTF-8, else the fallbacks of universalopen). A
// missing file gives an empty map without a message; an include of a file
// that is being read already (a cycle) is reported and skipped, and so is a
// rule whose "at" list cannot be read (it is never applied everywhere).
// With a book and a book loader, that book's verse bridges place "at"
// verses.
ChangesByPass readChanges(const std::filesystem::path& fname, const std::string& bk = {},
                          const ChangesOptions& opts = {});

// The text of a rules file through universalopen (UTF-8, UTF-16, cp1252),
// or nothing when it cannot be read. Bytes further on that do not decode are
// read leniently and reported through warn.
std::optional<std::string> readChangesText(const std::filesystem::path& fname, const ErrorFn& warn = {});

// Applies the rules in order to the text of book bk (empty: not known, so
// book-specific rules do not apply). A rule that fails while applying (a
// regular-expression error such as an unknown group in its replacement, or a
// pattern that runs away: each rule has kRuleTimeLimit of processor time per
// text, besides the step, depth and memory limits of one match) leaves the
// text as it was, is reported through errorfn with "\n at " and its location
// (without one, logged as a warning), and is skipped from then on (by every
// list holding it), so that it is reported once; the next rule runs. Any
// other exception stops the run and is raised again as std::runtime_error
// with the location appended.
constexpr std::chrono::milliseconds kRuleTimeLimit{1000};
std::string runChanges(const ChangeList& changes, const std::string& bk, std::string dat, const ErrorFn& errorfn = {});

} // namespace qs
