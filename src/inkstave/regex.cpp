#define PCRE2_CODE_UNIT_WIDTH 8
#include "inkstave/regex.h"

#include <pcre2.h>

#include <cstring>

#include "inkstave/text.h"

namespace inkstave {

namespace {

std::string pcreMessage(int code)
{
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return reinterpret_cast<const char*>(buf);
}

struct MatchData {
    pcre2_match_data* md;
    pcre2_match_context* mc;
    explicit MatchData(const pcre2_code* code)
        : md(pcre2_match_data_create_from_pattern(code, nullptr)), mc(pcre2_match_context_create(nullptr))
    {
        pcre2_set_match_limit(mc, Regex::kMatchLimit);
        pcre2_set_depth_limit(mc, 100000);
    }
    ~MatchData()
    {
        pcre2_match_data_free(md);
        pcre2_match_context_free(mc);
    }
};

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
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c != '\\' || i + 1 == t.size()) {
            out.push_back(c);
            continue;
        }
        const char d = t[++i];
        if (d >= '0' && d <= '9') {
            std::size_t g = static_cast<std::size_t>(d - '0');
            if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
                g = g * 10 + static_cast<std::size_t>(t[i + 1] - '0');
                ++i;
            }
            if (g > groupCount())
                throw RegexError("invalid group reference " + std::to_string(g));
            out.append(group(g));
        } else if (d == 'g' && i + 1 < t.size() && t[i + 1] == '<') {
            const auto close = t.find('>', i + 2);
            if (close == std::string_view::npos)
                throw RegexError("missing '>' in group reference");
            const std::string_view name = t.substr(i + 2, close - i - 2);
            i = close;
            bool numeric = !name.empty();
            for (char ch : name)
                numeric = numeric && ch >= '0' && ch <= '9';
            if (numeric) {
                const auto g = static_cast<std::size_t>(leadingInt(name, -1));
                if (g > groupCount())
                    throw RegexError("invalid group reference " + std::string(name));
                out.append(group(g));
            } else {
                out.append(group(name));
            }
        } else {
            switch (d) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case 'a': out.push_back('\a'); break;
            case '\\': out.push_back('\\'); break;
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

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), flags_(flags) { compile(); }

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

Regex::Regex(const Regex& other) : pattern_(other.pattern_), flags_(other.flags_)
{
    if (other.code_)
        compile();
}

Regex& Regex::operator=(const Regex& other)
{
    if (this != &other) {
        Regex tmp(other);
        *this = std::move(tmp);
    }
    return *this;
}

Regex::Regex(Regex&& other) noexcept : pattern_(std::move(other.pattern_)), flags_(other.flags_), code_(other.code_)
{
    other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept
{
    if (this != &other) {
        pcre2_code_free(static_cast<pcre2_code*>(code_));
        pattern_ = std::move(other.pattern_);
        flags_ = other.flags_;
        code_ = other.code_;
        other.code_ = nullptr;
    }
    return *this;
}

void Regex::compile()
{
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX;
    if (flags_ & IgnoreCase)
        opts |= PCRE2_CASELESS;
    if (flags_ & Multiline)
        opts |= PCRE2_MULTILINE;
    if (flags_ & DotAll)
        opts |= PCRE2_DOTALL;
    if (flags_ & Extended)
        opts |= PCRE2_EXTENDED;
    if (flags_ & Anchored)
        opts |= PCRE2_ANCHORED;
    int err = 0;
    PCRE2_SIZE erroff = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), opts, &err, &erroff,
                               nullptr);
    if (!code)
        throw RegexError(pcreMessage(err) + " at position " + std::to_string(byteToCp(pattern_, erroff)),
                         byteToCp(pattern_, erroff));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter when JIT is unavailable
    code_ = code;
}

std::size_t Regex::groupCount() const
{
    uint32_t n = 0;
    if (code_)
        pcre2_pattern_info(static_cast<pcre2_code*>(code_), PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

int Regex::groupNumber(std::string_view name) const
{
    if (!code_)
        return -1;
    const std::string n(name);
    const int r = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_),
                                                    reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    return r < 0 ? -1 : r;
}

std::vector<std::string> Regex::groupNames() const
{
    std::vector<std::string> out;
    if (!code_)
        return out;
    auto* code = static_cast<pcre2_code*>(code_);
    uint32_t count = 0, size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t k = 0; k < count; ++k)
        out.emplace_back(reinterpret_cast<const char*>(table + k * size + 2));
    return out;
}

std::optional<Match> Regex::exec(std::string_view subject, std::size_t start, unsigned extraopts) const
{
    if (!code_)
        throw RegexError("empty regular expression");
    if (start > subject.size())
        return std::nullopt;
    auto* code = static_cast<pcre2_code*>(code_);
    // Match data is per thread and only needs enough room for the groups.
    thread_local std::unique_ptr<MatchData> cache;
    if (!cache || pcre2_get_ovector_count(cache->md) < groupCount() + 1)
        cache = std::make_unique<MatchData>(code);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, extraopts,
                               cache->md, cache->mc);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    if (rc < 0)
        throw RegexError("matching /" + pattern_ + "/ failed: " + pcreMessage(rc));
    Match m;
    m.subject_ = subject;
    m.re_ = this;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(cache->md);
    const std::size_t ng = groupCount() + 1;
    m.spans_.resize(ng, {Match::npos, Match::npos});
    for (std::size_t g = 0; g < ng && g < static_cast<std::size_t>(rc); ++g) {
        if (ov[2 * g] != PCRE2_UNSET)
            m.spans_[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    // With \K the reported start may lie after the end; keep start <= end.
    if (m.spans_[0].first > m.spans_[0].second)
        m.spans_[0].first = m.spans_[0].second;
    return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const { return exec(subject, start, 0); }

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
    while (pos <= subject.size()) {
        auto m = exec(subject, pos, prevEmpty ? PCRE2_NOTEMPTY_ATSTART : 0);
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

std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view subject,
                       std::size_t count, std::size_t* nsubs) const
{
    std::string out;
    std::size_t last = 0, n = 0;
    forEach(subject, [&](const Match& m) {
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
