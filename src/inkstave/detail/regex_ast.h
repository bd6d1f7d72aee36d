// The parts of the pattern translation (see regex_translate.h): the parsed
// pattern (an AST of nodes and character-set expressions), the property and
// set tables, the parser and the emitter of PCRE2 syntax.
#pragma once

#include "inkstave/detail/regex_translate.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkstave::detail {

// ---- the parsed pattern ----------------------------------------------------

// Word characters as Unicode defines them for regular expressions.
constexpr const char* kWord = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200c}\\x{200d}";
constexpr const char* kDigit = "\\p{Nd}";
constexpr const char* kSpace = "\\p{White_Space}";
constexpr std::size_t kMaxExpansion = 20000;
// Most bytes one set may translate to: a symmetric difference writes each
// side twice, so nested ones grow exponentially ([[[a]~~[b]]~~[c]]...).
constexpr std::size_t kMaxSetPattern = 1 << 16;
struct SetTooLarge {};

struct Flags {
    bool icase = false, multi = false, dotall = false, verbose = false, fullcase = true;
};

struct SetExpr {
    enum Op { Items, Union, Diff, Inter, Sym, Neg } op = Items;
    std::string members;  // Items: a PCRE2 class body
    bool negated = false; // Items
    std::vector<std::shared_ptr<SetExpr>> kids;
};
using SetP = std::shared_ptr<SetExpr>;

enum class NodeKind { Lit, Set, Any, Anchor, Backref, Keep, Group, Look, Quant, Recurse, Cond, Verb, Grapheme };
enum class GroupKind { NonCap, Capture, Atomic };

struct Node;
using NodeP = std::unique_ptr<Node>;
using Seq = std::vector<NodeP>;
using Alts = std::vector<Seq>;

struct Node {
    NodeKind kind = NodeKind::Lit;
    std::size_t pos = 0;
    Flags fl;
    char32_t cp = 0;
    SetP set;
    char anchor = 0;
    int num = 0; // group number of a capture, back-reference, recursion or condition
    std::string refName;
    GroupKind group = GroupKind::NonCap;
    bool ahead = true, neg = false;
    Alts alts;
    NodeP child;
    int min = 0, max = -1;
    char mode = 'g'; // g greedy, l lazy, p possessive
    std::string raw;
};

// A parsed pattern: its branches, with group references resolved to numbers.
struct ParsedPattern {
    Alts alts;
    int groups = 0;
    std::vector<std::pair<std::string, int>> names;
};

// A pattern error at a code-point offset (RegexError).
[[noreturn]] void failAt(const std::string& msg, std::size_t at);

// ---- properties and sets (regex_props.cpp) ----------------------------------

std::string hex(char32_t cp);
// A code point as it stands in a PCRE2 class or pattern: ASCII letters,
// digits and "_" as themselves, the rest as \x{..}.
std::string lit(char32_t cp);
// A property name compared loosely: without "_", "-" and blanks, lower case.
std::string looseKey(std::string_view s);
// Whether PCRE2 reads a property escape.
bool pcreKnows(const std::string& escape);
// The full case folding of a code point.
std::u32string fullFold(char32_t c);

// Characters whose full case folding has more than one code point, by that
// folding (forwards and backwards).
struct FoldTable {
    std::map<std::u32string, std::vector<char32_t>> fwd, rev;
    FoldTable();
    static const FoldTable& get();
};

SetP items(std::string members, bool negated = false);
SetP combine(SetExpr::Op op, SetP a, SetP b);
SetP negateSet(SetP e);
// A pattern that consumes one code point of the set.
std::string consume(const SetExpr& e);
// The set of a Unicode property written as in \p{name} (negated for \P);
// under icase a case property stands for every cased character.
SetP propertySet(std::string name, bool negated, bool icase, std::size_t at);

// ---- the two steps ------------------------------------------------------------

// Parses a pattern of the flavour (regex_parse.cpp).
ParsedPattern parsePattern(std::string_view pattern, const Flags& flags);
// Writes a parsed pattern in PCRE2 syntax, with its callout sub-patterns
// (regex_emit.cpp). The branches may be moved from.
TranslatedPattern emitPattern(ParsedPattern& parsed);

} // namespace inkstave::detail
