#define PCRE2_CODE_UNIT_WIDTH 8
#include "inkstave/regex.h"

#include <pcre2.h>

#include <unicode/uchar.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "inkstave/detail/regex_translate.h"

#include "inkstave/text.h"

namespace inkstave {

namespace detail {

// The compiled form of one pattern: the main program and the sub-patterns
// that its callouts (look-behinds of variable length) run.
struct Compiled {
    struct Sub {
        pcre2_code* code = nullptr;
        bool innerReversed = false, negate = false, atStart = false;
        uint32_t maxLookbehind = 0; // code points its own look-behinds see
    };
    pcre2_code* main = nullptr; // run by the interpreter until jitted is made
    // A JIT-compiled copy of main, made once the pattern is used on a long
    // subject or many times: compiling to machine code costs more than a
    // few short matches, and a set of thousands of rules may use most of
    // its patterns once, on one verse.
    mutable std::once_flag jitOnce;
    mutable std::atomic<pcre2_code*> jitted{nullptr};
    mutable std::atomic<unsigned> uses{0};
    // Variants anchored at the start, and at both ends, compiled on first
    // use: JIT code does not take the anchoring options at match time, and
    // the interpreter would check the whole subject's UTF-8 on every call.
    std::string translated;
    uint32_t options = 0;
    mutable std::once_flag anchoredOnce, fullOnce;
    mutable pcre2_code* anchored = nullptr;
    mutable pcre2_code* full = nullptr;
    std::vector<Sub> subs;
    std::vector<std::pair<std::string, int>> names;
    std::size_t groups = 0;
    std::string required; // text every match needs somewhere in the subject
    bool jit = true;      // false: run by the interpreter
    ~Compiled()
    {
        pcre2_code_free(main);
        pcre2_code_free(jitted.load());
        pcre2_code_free(anchored);
        pcre2_code_free(full);
        for (auto& s : subs)
            pcre2_code_free(s.code);
    }
};

// One subject being searched, with its reversed copy built on first need.
struct Session {
    std::string_view subject;
    std::string reversed;
    bool hasReversed = false;
    unsigned callouts = 0;
    int hasRequired = -1; // unknown
    std::string_view rev()
    {
        if (!hasReversed) {
            reversed = reverseCodePoints(subject);
            hasReversed = true;
        }
        return reversed;
    }
};

} // namespace detail

namespace {

std::string pcreMessage(int code)
{
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return reinterpret_cast<const char*>(buf);
}

constexpr unsigned kMaxDepth = 32;

// Match data, match context and JIT stack of one nesting level of one
// thread (a callout matching a sub-pattern uses the next level).
struct Slot {
    pcre2_match_data* md = nullptr;
    uint32_t pairs = 0;
    pcre2_match_context* mc = nullptr;
    pcre2_jit_stack* js = nullptr;
    std::string window; // reversed text for a callout at this level
    Slot()
    {
        mc = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(mc, Regex::kMatchLimit);
        pcre2_set_depth_limit(mc, Regex::kDepthLimit);
        pcre2_set_heap_limit(mc, Regex::kHeapLimit);
        js = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
        if (js)
            pcre2_jit_stack_assign(mc, nullptr, js);
    }
    ~Slot()
    {
        pcre2_match_data_free(md);
        pcre2_match_context_free(mc);
        pcre2_jit_stack_free(js);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    pcre2_match_data* data(std::size_t n)
    {
        if (pairs < n) {
            pcre2_match_data_free(md);
            md = pcre2_match_data_create(static_cast<uint32_t>(n), nullptr);
            pairs = static_cast<uint32_t>(n);
        }
        return md;
    }
};

Slot& slot(unsigned depth)
{
    thread_local std::vector<std::unique_ptr<Slot>> slots;
    while (slots.size() <= depth)
        slots.push_back(std::make_unique<Slot>());
    return *slots[depth];
}

// Where the subject a nesting level matches on comes from: the original
// subject, or the reversal of the original text ending at byte `base`.
// (Left unset until its level is entered: a match sets only the first.)
struct Frame {
    bool reversed;
    std::size_t base;
};

struct CalloutState {
    const detail::Compiled* c;
    detail::Session* session;
    unsigned depth;
    int error;
    Frame frames[kMaxDepth];
};

PCRE2_SPTR sptr(std::string_view s)
{
    static const char empty[1] = {0};
    return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : empty);
}

// Byte offset past n code points from i (an invalid byte counts as one).
std::size_t advanceCps(std::string_view s, std::size_t i, std::size_t n)
{
    for (std::size_t k = 0; k < n && i < s.size(); ++k)
        i += detail::codePointLength(s, i);
    return i;
}

// A pattern is compiled to machine code when it is first searched on this
// many bytes, or on its kJitUses-th search.
constexpr std::size_t kJitSubject = 1024;
constexpr unsigned kJitUses = 16;

// The processor time the calling thread has used.
std::chrono::nanoseconds threadTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The deadline of the thread's innermost RegexTimeLimit, in the thread's
// processor time. The clock is read on the first match after the limit is
// set and on every sixteenth after that: a single match is held by the
// step, depth and memory limits, and matches found at marked places are
// many and short.
struct Deadline {
    bool active = false;
    std::chrono::nanoseconds at{0};
    unsigned calls = 0;
};
thread_local Deadline tDeadline;

// PCRE2's answers for a match that ran past a limit.
bool isLimit(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_RECURSELOOP || rc == PCRE2_ERROR_NOMEMORY;
}

// After this many callouts on one subject its whole reversal is built once;
// before, each callout reverses a window around its position.
constexpr unsigned kWindowedCallouts = 32;

// A callout stands for an assertion that PCRE2 cannot express: the
// sub-pattern is matched anchored at the same place of the subject, read
// forwards or backwards as the sub-pattern was written.
int onCallout(pcre2_callout_block* cb, void* data)
{
    auto* st = static_cast<CalloutState*>(data);
    if (cb->callout_number == 0 || cb->callout_number > st->c->subs.size())
        return 0;
    const auto& sub = st->c->subs[cb->callout_number - 1];
    detail::Session& s = *st->session;
    const std::string_view orig = s.subject;
    const std::size_t n = orig.size();
    const Frame& outer = st->frames[st->depth];
    const std::size_t here = sub.atStart ? cb->start_match : cb->current_position;
    const std::size_t p = outer.reversed ? outer.base - here : here;
    if (st->depth + 1 >= kMaxDepth) {
        st->error = PCRE2_ERROR_DEPTHLIMIT;
        return PCRE2_ERROR_CALLOUT;
    }
    const unsigned depth = st->depth + 1;
    Slot& sl = slot(depth);
    pcre2_set_callout(sl.mc, onCallout, st);
    Frame& inner = st->frames[depth];
    int rc = 0;
    ++st->depth;
    // Anchored at compile time: JIT does not take PCRE2_ANCHORED at match time.
    if (!sub.innerReversed) {
        inner = Frame{};
        rc = pcre2_match(sub.code, sptr(orig), n, p, 0, sl.data(1), sl.mc);
    } else if (s.hasReversed || ++s.callouts > kWindowedCallouts) {
        inner = Frame{true, n};
        const std::string_view rev = s.rev();
        rc = pcre2_match(sub.code, sptr(rev), n, n - p, 0, sl.data(1), sl.mc);
    } else {
        // Reverse a window: the text after p that the sub-pattern's own
        // look-behinds may see (one code point more, so that the window's
        // edge is never taken for the end), and a stretch before p that
        // grows while the match runs into the window's far edge.
        const std::size_t after = advanceCps(orig, p, sub.maxLookbehind + 1);
        std::size_t back = 256;
        for (;;) {
            std::size_t lo = p > back ? p - back : 0;
            while (lo > 0 && lo < p && (static_cast<unsigned char>(orig[lo]) & 0xC0) == 0x80)
                ++lo;
            std::string& w = sl.window;
            w = detail::reverseCodePoints(orig.substr(lo, after - lo));
            inner = Frame{true, after};
            rc =
                pcre2_match(sub.code, sptr(w), w.size(), after - p, lo > 0 ? PCRE2_PARTIAL_HARD : 0, sl.data(1), sl.mc);
            if (rc != PCRE2_ERROR_PARTIAL || lo == 0)
                break;
            back *= 8;
        }
    }
    --st->depth;
    if (rc == PCRE2_ERROR_NOMATCH)
        return sub.negate ? 0 : 1;
    if (rc < 0) {
        if (!st->error)
            st->error = rc;
        return PCRE2_ERROR_CALLOUT;
    }
    return sub.negate ? 1 : 0;
}

pcre2_code* compileOne(const std::string& pat, uint32_t opts, const std::string& shown, bool partial = false,
                       bool jit = true)
{
    thread_local pcre2_compile_context* cc = [] {
        auto* c = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(c, PCRE2_NEWLINE_LF);
        return c;
    }();
    int err = 0;
    PCRE2_SIZE erroff = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pat.data()), pat.size(), opts, &err, &erroff, cc);
    if (!code)
        throw RegexError(pcreMessage(err) + " in /" + shown + "/", 0);
    // Falls back to the interpreter when JIT is unavailable. Patterns that
    // call groups as subroutines stay in the interpreter: it stops a
    // recursion that consumes nothing at once, where JIT code fills its
    // stack, taking time that grows with the square of the stack's size.
    if (jit)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE | (partial ? PCRE2_JIT_PARTIAL_HARD : 0u));
    return code;
}

void appendOctal(std::string& out, std::string_view t, std::size_t& i, std::size_t maxDigits)
{
    unsigned v = 0;
    for (std::size_t k = 0; k < maxDigits && i < t.size() && t[i] >= '0' && t[i] <= '7'; ++k)
        v = v * 8 + static_cast<unsigned>(t[i++] - '0');
    if (v > 0377)
        throw RegexError("octal escape value outside of range 0-0o377 in replacement");
    appendUtf8(out, v);
}

char32_t hexEscape(std::string_view t, std::size_t& i, std::size_t n, char letter)
{
    char32_t v = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
        const char h = i < t.size() ? t[i] : '\0';
        int d = -1;
        if (h >= '0' && h <= '9')
            d = h - '0';
        else if (h >= 'a' && h <= 'f')
            d = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
            d = h - 'A' + 10;
        if (d < 0)
            throw RegexError(std::string("incomplete escape \\") + letter + " in replacement");
        v = v * 16 + static_cast<char32_t>(d);
    }
    if (v > 0x10FFFF)
        throw RegexError(std::string("bad escape \\") + letter + " in replacement");
    return v;
}

} // namespace

std::string_view Match::group(std::size_t g) const
{
    if (!matched(g))
        return {};
    return subject_.substr(spans_[g].first, spans_[g].second - spans_[g].first);
}

std::string_view Match::group(std::string_view name) const
{
    const int n = re_ ? re_->groupNumber(name) : -1;
    if (n < 0)
        throw RegexError("unknown group name '" + std::string(name) + "'");
    return group(static_cast<std::size_t>(n));
}

std::string Match::expand(std::string_view t) const
{
    std::string out;
    auto putGroup = [&](std::size_t g, std::string_view shown) {
        if (g > groupCount())
            throw RegexError("invalid group reference " + std::string(shown));
        out.append(group(g));
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c != '\\' || i + 1 == t.size()) {
            out.push_back(c);
            continue;
        }
        const char d = t[++i];
        if (d == '0') {
            ++i;
            appendOctal(out, t, i, 2);
            --i;
            // \0 alone is the character U+0000
        } else if (d >= '1' && d <= '9') {
            const bool three = d <= '7' && i + 2 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7' && t[i + 2] >= '0' &&
                               t[i + 2] <= '7';
            if (three) {
                appendOctal(out, t, i, 3);
                --i;
                continue;
            }
            std::size_t g = static_cast<std::size_t>(d - '0');
            if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
                g = g * 10 + static_cast<std::size_t>(t[i + 1] - '0');
                ++i;
            }
            putGroup(g, std::to_string(g));
        } else if (d == 'g') {
            if (i + 1 >= t.size() || t[i + 1] != '<')
                throw RegexError("missing < after \\g in replacement");
            const auto close = t.find('>', i + 2);
            if (close == std::string_view::npos)
                throw RegexError("missing '>' in group reference");
            const std::string_view name = t.substr(i + 2, close - i - 2);
            i = close;
            bool numeric = !name.empty();
            for (char ch : name)
                numeric = numeric && ch >= '0' && ch <= '9';
            if (numeric)
                putGroup(static_cast<std::size_t>(leadingInt(name, 1 << 30)), name);
            else
                out.append(group(name));
        } else if (d == 'x' || d == 'u' || d == 'U') {
            ++i;
            appendUtf8(out, hexEscape(t, i, d == 'x' ? 2 : d == 'u' ? 4 : 8, d));
            --i;
        } else if (d == 'N') {
            const auto close = t.find('}', i);
            if (i + 1 >= t.size() || t[i + 1] != '{' || close == std::string_view::npos)
                throw RegexError("missing {NAME} after \\N in replacement");
            const std::string name = asciiUpper(t.substr(i + 2, close - i - 2));
            UErrorCode e = U_ZERO_ERROR;
            UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &e);
            if (U_FAILURE(e)) {
                e = U_ZERO_ERROR;
                cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &e);
            }
            if (U_FAILURE(e))
                throw RegexError("undefined character name '" + name + "' in replacement");
            appendUtf8(out, static_cast<char32_t>(cp));
            i = close;
        } else {
            switch (d) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                // Unknown escapes of ASCII letters are errors in the template
                // language; anything else stands for itself with its backslash.
                if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z'))
                    throw RegexError(std::string("bad escape \\") + d + " in replacement");
                out.push_back('\\');
                out.push_back(d);
            }
        }
    }
    return out;
}

RegexTimeLimit::RegexTimeLimit(std::chrono::nanoseconds allowed) : saved_(tDeadline.at), hadSaved_(tDeadline.active)
{
    tDeadline.active = true;
    tDeadline.at = threadTime() + allowed;
    tDeadline.calls = 0;
}

RegexTimeLimit::~RegexTimeLimit()
{
    tDeadline.active = hadSaved_;
    tDeadline.at = saved_;
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), flags_(flags)
{
    compile();
}

Regex::~Regex() = default;
Regex::Regex(const Regex& other) = default;
Regex& Regex::operator=(const Regex& other) = default;
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

void Regex::compile()
{
    const auto t = detail::translatePattern(pattern_, flags_ & (IgnoreCase | Multiline | DotAll | Extended));
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    auto c = std::make_shared<detail::Compiled>();
    c->translated = t.pattern;
    c->options = opts | ((flags_ & Anchored) ? PCRE2_ANCHORED : 0u);
    c->jit = !t.recursive;
    c->main = compileOne(t.pattern, c->options, pattern_, false, false);
    for (const auto& s : t.subs) {
        detail::Compiled::Sub sub;
        // Sub-patterns are only ever matched anchored: the start-up scans
        // for required characters would cost a pass over the subject per call.
        sub.code = compileOne(s.pattern, opts | PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE, pattern_, true);
        pcre2_pattern_info(sub.code, PCRE2_INFO_MAXLOOKBEHIND, &sub.maxLookbehind);
        sub.innerReversed = s.innerReversed;
        sub.negate = s.negate;
        sub.atStart = s.atStart;
        c->subs.push_back(sub);
    }
    c->names = t.names;
    c->required = t.required;
    c->groups = static_cast<std::size_t>(t.groups);
    impl_ = std::move(c);
}

std::size_t Regex::groupCount() const
{
    return impl_ ? impl_->groups : 0;
}

int Regex::groupNumber(std::string_view name) const
{
    if (!impl_)
        return -1;
    for (const auto& [n, g] : impl_->names)
        if (n == name)
            return g;
    return -1;
}

std::vector<std::string> Regex::groupNames() const
{
    std::vector<std::string> out;
    if (impl_)
        for (const auto& p : impl_->names)
            out.push_back(p.first);
    return out;
}

std::optional<Match> Regex::exec(std::string_view subject, std::size_t start, unsigned extraopts,
                                 detail::Session* session) const
{
    if (!impl_)
        throw RegexError("empty regular expression");
    if (start > subject.size())
        return std::nullopt;
    if (tDeadline.active && tDeadline.calls++ % 16 == 0 && threadTime() > tDeadline.at)
        throw RegexLimitError("matching /" + pattern_ + "/ took longer than the time allowed");
    detail::Session local;
    if (!session) {
        local.subject = subject;
        session = &local;
    } else if (!impl_->required.empty()) {
        // A session searches its subject many times: one look for the text
        // every match needs spares the scans when it is absent.
        if (session->hasRequired < 0)
            session->hasRequired = subject.find(impl_->required) != std::string_view::npos;
        if (!session->hasRequired)
            return std::nullopt;
    }
    Slot& sl = slot(0);
    // The frames of nested callouts are set as they are entered: only the
    // outermost one is set here.
    CalloutState st;
    st.c = impl_.get();
    st.session = session;
    st.depth = 0;
    st.error = 0;
    st.frames[0] = Frame{};
    if (impl_->subs.empty())
        pcre2_set_callout(sl.mc, nullptr, nullptr);
    else
        pcre2_set_callout(sl.mc, onCallout, &st);
    const std::size_t ng = impl_->groups + 1;
    pcre2_match_data* md = sl.data(ng);
    const pcre2_code* code = impl_->jitted.load(std::memory_order_acquire);
    if (!code) {
        code = impl_->main;
        if (impl_->jit && (subject.size() - start >= kJitSubject || impl_->uses.fetch_add(1) >= kJitUses)) {
            std::call_once(impl_->jitOnce, [&] {
                pcre2_code* copy = pcre2_code_copy(impl_->main);
                if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
                    impl_->jitted.store(copy, std::memory_order_release);
                    code = copy;
                } else
                    pcre2_code_free(copy);
            });
        }
    }
    if (extraopts & PCRE2_ENDANCHORED) {
        std::call_once(impl_->fullOnce, [&] {
            impl_->full = compileOne(impl_->translated, impl_->options | PCRE2_ANCHORED | PCRE2_ENDANCHORED, pattern_,
                                     false, impl_->jit);
        });
        code = impl_->full;
    } else if (extraopts & PCRE2_ANCHORED) {
        std::call_once(impl_->anchoredOnce, [&] {
            impl_->anchored =
                compileOne(impl_->translated, impl_->options | PCRE2_ANCHORED, pattern_, false, impl_->jit);
        });
        code = impl_->anchored;
    }
    const bool anchored = extraopts & (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    extraopts &= ~static_cast<unsigned>(PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    int rc = pcre2_match(code, sptr(subject), subject.size(), start, extraopts, md, sl.mc);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    // Over invalid UTF-8 at the start, the interpreter can carry an anchored
    // match of a recursive pattern on to the next valid stretch of the
    // subject: an anchored match that begins elsewhere (and has no \K to
    // move its start) is none.
    if (anchored && rc > 0 && pcre2_get_ovector_pointer(md)[0] != start &&
        impl_->translated.find("\\K") == std::string::npos)
        return std::nullopt;
    if (rc == PCRE2_ERROR_CALLOUT && st.error)
        rc = st.error;
    if (isLimit(rc))
        throw RegexLimitError("matching /" + pattern_ + "/ failed: " + pcreMessage(rc));
    if (rc < 0)
        throw RegexError("matching /" + pattern_ + "/ failed: " + pcreMessage(rc));
    Match m;
    m.subject_ = subject;
    m.re_ = this;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.spans_.assign(ng, {Match::npos, Match::npos});
    for (std::size_t g = 0; g < ng && g < static_cast<std::size_t>(rc); ++g) {
        if (ov[2 * g] != PCRE2_UNSET)
            m.spans_[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    // With \K the reported start may lie after the end; keep start <= end.
    if (m.spans_[0].first > m.spans_[0].second)
        m.spans_[0].first = m.spans_[0].second;
    return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const
{
    return exec(subject, start, 0);
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t start) const
{
    return exec(subject, start, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const
{
    return exec(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

void Regex::forEach(std::string_view subject, const std::function<bool(const Match&)>& fn) const
{
    // Python's rules: an empty match may follow a non-empty one at the same
    // place, but after an empty match the next one must not be empty there.
    std::size_t pos = 0;
    bool prevEmpty = false;
    detail::Session session;
    session.subject = subject;
    while (pos <= subject.size()) {
        auto m = exec(subject, pos, prevEmpty ? PCRE2_NOTEMPTY_ATSTART : 0, &session);
        if (!m || !fn(*m))
            return;
        prevEmpty = m->start() == m->end();
        pos = m->end();
    }
}

std::vector<Match> Regex::findAll(std::string_view subject) const
{
    std::vector<Match> out;
    forEach(subject, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view subject, std::size_t count,
                       std::size_t* nsubs) const
{
    std::string out;
    std::size_t last = 0, n = 0;
    forEach(subject, [&](const Match& m) {
        if (n == 0)
            out.reserve(subject.size() + subject.size() / 16);
        out.append(subject.substr(last, m.start() - last));
        out.append(fn(m));
        last = m.end();
        ++n;
        return count == 0 || n < count;
    });
    out.append(subject.substr(last));
    if (nsubs)
        *nsubs = n;
    return out;
}

std::string Regex::sub(std::string_view templ, std::string_view subject, std::size_t count, std::size_t* nsubs) const
{
    const std::string t(templ);
    return sub([&t](const Match& m) { return m.expand(t); }, subject, count, nsubs);
}

void Regex::checkTemplate(std::string_view templ) const
{
    Match m;
    m.re_ = this;
    m.spans_.assign(groupCount() + 1, {Match::npos, Match::npos});
    m.expand(templ);
}

std::vector<std::string> Regex::split(std::string_view subject) const
{
    std::vector<std::string> out;
    std::size_t last = 0;
    forEach(subject, [&](const Match& m) {
        out.emplace_back(subject.substr(last, m.start() - last));
        last = m.end();
        return true;
    });
    out.emplace_back(subject.substr(last));
    return out;
}

std::string Regex::escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c != '\0' && std::strchr("\\^$.|?*+()[]{}-#&~ \t\r", c))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace inkstave
