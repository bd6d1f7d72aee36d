// Regular expressions: one facade over PCRE2 (UTF, Unicode properties, JIT)
// used everywhere in the program instead of std::regex. Offsets are byte
// offsets into the subject; use text.h to turn them into code points.
//
// The syntax is the program's own flavour, the one change files and the
// generated rules are written in (regex_translate.h lists it): Python-style
// named groups, \K, lazy quantifiers, inline flags, Unicode properties, set
// operations inside classes, look-behind of any length, full case folding
// and \Z for the very end. A pattern is translated into PCRE2 syntax and
// compiled once; a form that cannot be honoured, like a pattern that does
// not compile, raises RegexError with the code-point offset of the fault.
#pragma once

#include "inkstave/error.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace inkstave {

class RegexError : public Error {
public:
    RegexError(const std::string& msg, std::size_t offset = 0) : Error(msg), offset_(offset) {}
    // Code-point offset of the fault in the pattern (compile errors).
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// A match that ran past one of the limits that keep a runaway pattern from
// stalling the program: backtracking steps, nesting depth, memory, a
// recursion that never consumes text, or the time a RegexTimeLimit allows.
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

// While an object of this class lives, the regular-expression operations of
// its thread (search, match, findAll, sub, split ...) stop with a
// RegexLimitError once the thread has worked the time given since its
// construction. The time is the thread's own processor time, not the time
// on the clock: a busy machine, which gives the thread less of it, stops no
// sound pattern early, and a pattern stops or not whatever else runs. The
// clock is read between matches: one match is bounded by the step, depth
// and memory limits instead. Scopes nest; the innermost one counts.
class RegexTimeLimit {
public:
    explicit RegexTimeLimit(std::chrono::nanoseconds allowed);
    ~RegexTimeLimit();
    RegexTimeLimit(const RegexTimeLimit&) = delete;
    RegexTimeLimit& operator=(const RegexTimeLimit&) = delete;

private:
    std::chrono::nanoseconds saved_;
    bool hadSaved_;
};

class Regex;

namespace detail {
struct Compiled;
struct Session;
} // namespace detail

// The spans of a match's groups: a few are kept in place, so that a match
// found costs no allocation; more go to the heap.
class MatchSpans {
public:
    using Span = std::pair<std::size_t, std::size_t>;
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    Span& operator[](std::size_t i) { return n_ <= kInPlace ? inPlace_[i] : heap_[i]; }
    const Span& operator[](std::size_t i) const { return n_ <= kInPlace ? inPlace_[i] : heap_[i]; }
    void assign(std::size_t n, Span v)
    {
        n_ = n;
        if (n <= kInPlace) {
            for (std::size_t i = 0; i < n; ++i)
                inPlace_[i] = v;
            heap_.clear();
        } else
            heap_.assign(n, v);
    }

private:
    static constexpr std::size_t kInPlace = 4;
    std::size_t n_ = 0;
    std::array<Span, kInPlace> inPlace_{};
    std::vector<Span> heap_;
};

class Match {
public:
    // Group 0 is the whole match. An unset group has start() == npos.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t start(std::size_t g = 0) const { return g < spans_.size() ? spans_[g].first : npos; }
    std::size_t end(std::size_t g = 0) const { return g < spans_.size() ? spans_[g].second : npos; }
    bool matched(std::size_t g) const { return start(g) != npos; }
    std::string_view group(std::size_t g = 0) const;
    // Named group; throws RegexError for a name the pattern does not have.
    std::string_view group(std::string_view name) const;
    std::size_t groupCount() const { return spans_.empty() ? 0 : spans_.size() - 1; }
    std::string_view subject() const { return subject_; }
    // Expands a replacement template: \1 .. \99, \g<1>, \g<name>, octal
    // \0oo and \ooo, the escapes \a \b \f \n \r \t \v \\, \xHH, \uXXXX,
    // \UXXXXXXXX and \N{NAME}; an unknown group is a RegexError, a group
    // that did not take part gives empty text.
    std::string expand(std::string_view templ) const;

private:
    friend class Regex;
    std::string_view subject_;
    MatchSpans spans_;
    const Regex* re_ = nullptr;
};

class Regex {
public:
    enum Flag : unsigned {
        None = 0,
        IgnoreCase = 1u << 0,
        Multiline = 1u << 1,
        DotAll = 1u << 2,
        Extended = 1u << 3,
        Anchored = 1u << 4, // match only at the start offset
    };

    Regex() = default;
    explicit Regex(std::string_view pattern, unsigned flags = None);
    ~Regex();
    Regex(const Regex& other);
    Regex& operator=(const Regex& other);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool valid() const { return impl_ != nullptr; }
    const std::string& pattern() const { return pattern_; }
    unsigned flags() const { return flags_; }
    std::size_t groupCount() const;
    // Number of the named group, or -1.
    int groupNumber(std::string_view name) const;
    std::vector<std::string> groupNames() const;

    // First match at or after byte offset start; look-behind sees the text
    // before start.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    // Match that begins exactly at start.
    std::optional<Match> match(std::string_view subject, std::size_t start = 0) const;
    // Match that covers the whole subject.
    std::optional<Match> fullmatch(std::string_view subject) const;
    // Every non-overlapping match, left to right (empty matches included, as
    // Python's finditer does).
    std::vector<Match> findAll(std::string_view subject) const;
    void forEach(std::string_view subject, const std::function<bool(const Match&)>& fn) const;

    // Replaces up to count matches (0: all) with the expanded template.
    std::string sub(std::string_view templ, std::string_view subject, std::size_t count = 0,
                    std::size_t* nsubs = nullptr) const;
    std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view subject, std::size_t count = 0,
                    std::size_t* nsubs = nullptr) const;
    // Checks a replacement template against this pattern's groups without
    // matching: throws RegexError for an unknown group or escape.
    void checkTemplate(std::string_view templ) const;

    // Splits the subject around matches; captured groups are not kept.
    std::vector<std::string> split(std::string_view subject) const;

    // Escapes every character that has a meaning in a pattern.
    static std::string escape(std::string_view text);

    // Limits of one match: backtracking steps, nesting depth of the
    // interpreter and its memory (KiB). A pattern that reaches one raises
    // RegexLimitError instead of running away. Patterns that call groups
    // as subroutines run in the interpreter, which stops a recursion that
    // consumes nothing at once.
    static constexpr unsigned kMatchLimit = 10'000'000;
    static constexpr unsigned kDepthLimit = 100'000;
    static constexpr unsigned kHeapLimit = 256 * 1024;

private:
    std::optional<Match> exec(std::string_view subject, std::size_t start, unsigned extraopts,
                              detail::Session* session = nullptr) const;
    void compile();

    std::string pattern_;
    unsigned flags_ = None;
    std::shared_ptr<const detail::Compiled> impl_; // shared by copies; only read while matching
};

} // namespace inkstave
