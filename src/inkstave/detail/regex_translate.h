// Translation of the program's pattern flavour into PCRE2 syntax.
//
// The flavour (what change files and generated rules are written in):
// Python-style groups (?P<n>...) (?P=n) (?P>n), \g<n> back-references,
// lazy and possessive quantifiers including {,n}, inline flags i m s x f u
// (a flag applies to the end of its group), Unicode properties \p{..} in
// every usual spelling (gc, script, sc=, scx=, binary properties, blocks
// In.../blk=), nested sets with the operators || ~~ && -- (in rising order of
// precedence; juxtaposition binds tightest), \K, look-behind of any length,
// full case folding under (?i), \Z and \z for the very end, \m \M word
// start and end, \N{NAME}, \uXXXX, \UXXXXXXXX, \xHH, \x{H..}.
// \w \b \d \s follow the Unicode definitions (word characters include marks).
//
// How each form reaches PCRE2:
// - classes with set operations become look-ahead forms:
//   [[a-z]--[aeiou]] -> (?:(?![aeiou])[a-z]); && uses (?=..), || an
//   alternation, ~~ both differences;
// - a look-behind PCRE2 takes (each branch of fixed length) stays native;
//   any other becomes a callout whose sub-pattern is the look-behind written
//   backwards, matched anchored on the code-point-reversed subject (a
//   look-ahead inside it turns into a native look-behind or, when not of
//   fixed length, into a forward callout). Groups, back-references and
//   recursion cannot be honoured there and are reported.
// - under (?i), runs of literal characters are expanded so that a character
//   with a multi-character folding matches it and the reverse (ß ~ ss,
//   ﬁ ~ fi, İ ~ i̇); classes and back-references fold code point by code point.
// - look-behinds of variable length that open the pattern are checked last,
//   at the start of the match attempt, once the rest has matched, and a
//   positive one is screened first by a native look-behind for the fixed
//   characters it must end with: most start positions never run a callout.
// A form that cannot be honoured is a RegexError with the code-point offset.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkstave::detail {

struct TranslatedPattern {
    struct Sub {
        std::string pattern;        // PCRE2 syntax, matched anchored at the mapped position
        bool innerReversed = false; // matched on the reversed subject
        bool negate = false;        // negative assertion
        bool atStart = false;       // evaluated at the start of the match attempt (placed at the end)
    };
    std::string pattern;   // the main pattern in PCRE2 syntax
    std::vector<Sub> subs; // callout number k stands for subs[k - 1]
    std::vector<std::pair<std::string, int>> names;
    int groups = 0;
    std::string required;   // UTF-8 text that occurs in the subject wherever the pattern matches
    bool recursive = false; // calls a group (or the whole pattern) as a subroutine
};

// Flags as in Regex::Flag: 1 ignore case, 2 multi-line, 4 dot-all, 8 verbose.
TranslatedPattern translatePattern(std::string_view pattern, unsigned flags);

// Reverses a UTF-8 text code point by code point (an invalid byte counts as
// one code point), so byte offset p of s corresponds to s.size() - p.
std::string reverseCodePoints(std::string_view s);
// Length in bytes of the code point at byte i as reverseCodePoints reads it.
std::size_t codePointLength(std::string_view s, std::size_t i);

} // namespace inkstave::detail
