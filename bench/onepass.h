// A hand-made single pass of the four generated rules that change the
// shared books in the sample project's Default configuration: a lone digit
// binds to the word after it in note texts, the blanks after a note's
// origin become one no-break space, runs of spaces become one, and TeX's
// special characters become their macros. It is kept beside the benchmark
// only to show how little a first run of those rules could cost: one scan
// with 32-byte compares, one copy, no patterns and no census. It reads the
// books as they are (ASCII digits and letters around the lone digits) and
// does not check for the other rules' texts; the benchmark compares its
// text with the rules' and says so when they differ.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace onepass {

inline bool blank(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}
inline bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
inline bool letter(unsigned char c)
{
    return (c | 32) >= 'a' && (c | 32) <= 'z';
}

class Pass {
public:
    Pass(std::string_view text, std::string& out) : t_(text), out_(out) {}

    __attribute__((target("avx2"))) void run()
    {
        const std::size_t n = t_.size();
        std::size_t i = 0;
        for (; i + 34 <= n; i += 32)
            events(i, masks(t_.data() + i));
        if (i < n) {
            // the tail, through a padded copy
            alignas(32) char pad[32 + 34] = {};
            std::memcpy(pad, t_.data() + i, n - i);
            events(i, masks(pad) & ((1u << (n - i)) - 1));
        }
        out_.append(t_.data() + done_, n - done_);
    }

private:
    std::string_view t_;
    std::string& out_;
    std::size_t done_ = 0;   // copied up to here
    std::size_t skipTo_ = 0; // handled up to here
    std::size_t originFrom_ = 0;

    void edit(std::size_t a, std::size_t b, std::string_view rep)
    {
        out_.append(t_.data() + done_, a - done_);
        out_.append(rep);
        done_ = b;
    }

    __attribute__((target("avx2"))) static __m256i eq(__m256i v, char c)
    {
        return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
    }

    // Backslashes before a note marker's first letter, pairs of spaces, and
    // TeX's special characters.
    __attribute__((target("avx2"))) static unsigned masks(const char* p)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i note = _mm256_or_si256(_mm256_or_si256(eq(v1, 'f'), eq(v1, 'x')), eq(v1, 'r'));
        const __m256i marks = _mm256_and_si256(eq(v, '\\'), note);
        const __m256i pairs = _mm256_and_si256(eq(v, ' '), eq(v1, ' '));
        const __m256i specials = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(eq(v, '*'), eq(v, '%')), _mm256_or_si256(eq(v, '#'), eq(v, '$'))),
            _mm256_or_si256(eq(v, '&'), eq(v, '^')));
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(marks, pairs), specials)));
    }

    void events(std::size_t at, unsigned all)
    {
        while (all) {
            const std::size_t j = at + static_cast<std::size_t>(__builtin_ctz(all));
            all &= all - 1;
            if (j < skipTo_)
                continue;
            const char c = t_[j];
            if (c == '\\')
                marker(j);
            else if (c == ' ')
                spaces(j);
            else
                special(j);
        }
    }

    std::size_t nextBackslash(std::size_t from) const
    {
        if (from >= t_.size())
            return t_.size();
        const void* e = std::memchr(t_.data() + from, '\\', t_.size() - from);
        return e ? static_cast<std::size_t>(static_cast<const char*>(e) - t_.data()) : t_.size();
    }

    char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }

    void marker(std::size_t j)
    {
        const char c1 = at(j + 1), c2 = at(j + 2), c3 = at(j + 3);
        if ((c1 == 'f' || c1 == 'x') && c2 == 't' && blank(static_cast<unsigned char>(c3)))
            loneDigits(j + 3, nextBackslash(j + 4));
        else if (c1 == 'r' && c2 == 'e' && c3 == 'f' && blank(static_cast<unsigned char>(at(j + 4))))
            loneDigits(j + 4, nextBackslash(j + 5));
        else if (((c1 == 'f' && c2 == 'r') || (c1 == 'x' && c2 == 'o')) && blank(static_cast<unsigned char>(c3)) &&
                 j >= originFrom_)
            origin(j);
    }

    // A digit, not after a digit or letter, a blank and a letter: the blank
    // does not break.
    void loneDigits(std::size_t a, std::size_t b)
    {
        for (std::size_t i = a + 1; i + 2 < b; ++i) {
            if (!digit(static_cast<unsigned char>(t_[i])))
                continue;
            const auto before = static_cast<unsigned char>(t_[i - 1]);
            if (digit(before) || letter(before) || !blank(static_cast<unsigned char>(t_[i + 1])) ||
                !letter(static_cast<unsigned char>(t_[i + 2])))
                continue;
            edit(i + 1, i + 2, "\xC2\xA0");
            i += 2;
        }
        skipTo_ = b;
    }

    // The blanks before the backslash that ends a note's origin become one
    // no-break space.
    void origin(std::size_t j)
    {
        const std::size_t b = nextBackslash(j + 4);
        if (b == t_.size())
            return;
        std::size_t w = b;
        while (w > j + 3 && blank(static_cast<unsigned char>(t_[w - 1])))
            --w;
        if (w == j + 3)
            return;
        edit(w, b, "\xC2\xA0");
        skipTo_ = b;
        originFrom_ = b + 1; // (the match takes the backslash)
    }

    void spaces(std::size_t j)
    {
        std::size_t e = j;
        while (e < t_.size() && t_[e] == ' ')
            ++e;
        if (e - j < 2)
            return;
        edit(j + 1, e, "");
        skipTo_ = e;
    }

    // Not within a marker's name, nor in the text after a note's marker.
    void special(std::size_t j)
    {
        std::size_t k = j;
        while (k > 0 && !blank(static_cast<unsigned char>(t_[k - 1])) && t_[k - 1] != '\\')
            --k;
        if (k > 0 && t_[k - 1] == '\\')
            return;
        const void* prev = memrchr(t_.data(), '\\', j);
        if (prev && (static_cast<const char*>(prev)[1] == 'f' || static_cast<const char*>(prev)[1] == 'x'))
            return;
        const char c = t_[j];
        std::string rep = c == '*'   ? "\\asterisk"
                          : c == '%' ? "\\percent"
                          : c == '#' ? "\\hash"
                          : c == '$' ? "\\dollar"
                          : c == '&' ? "\\ampersand"
                                     : "\\circumflex";
        std::size_t e = j + 1;
        if (at(e) == ' ') {
            while (at(e) == ' ')
                ++e;
            rep += "\\space ";
        } else if (e < t_.size() && blank(static_cast<unsigned char>(t_[e]))) {
            rep += "\\space";
            rep += t_[e++];
        } else
            rep += ' ';
        edit(j, e, rep);
        skipTo_ = e;
    }
};

// The text the four rules give, written into out (cleared first).
inline void run(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size() + text.size() / 16);
    Pass(text, out).run();
}

} // namespace onepass
