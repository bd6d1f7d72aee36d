#include "typeset/longwords.h"

#include "inkstave/text.h"

#include <unicode/uchar.h>

namespace qs {

namespace {

bool separates(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\' || c == '~' || c == '|';
}

// The length of the break point (a zero-width space or a soft hyphen: the
// writing-system rules' syllable breaks and the translators' break marks)
// that starts at s[i], or 0.
std::size_t breakPointAt(std::string_view s, std::size_t i)
{
    if (s.compare(i, 3, "\xE2\x80\x8B") == 0)
        return 3;
    if (s.compare(i, 2, "\xC2\xAD") == 0)
        return 2;
    return 0;
}

// Whether no run between separators is longer than n bytes (a letter takes
// a byte at least): then no word is too long, and the text stays as it is.
bool noRunOver(std::string_view s, std::size_t n)
{
    std::size_t run = 0;
    for (const char c : s) {
        run = separates(c) ? 0 : run + 1;
        if (run > n)
            return false;
    }
    return true;
}

// A code point that belongs to the letter before it: a mark, a joiner, a
// variation selector.
bool extendsLetter(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
           u_charType(static_cast<UChar32>(c)) == U_COMBINING_SPACING_MARK || c == 0x200D;
}

class Breaker {
public:
    Breaker(const std::string& bk, bool localeBreaks, std::vector<LongWord>& found)
        : bk_(bk), localeBreaks_(localeBreaks), threshold_(localeBreaks ? 512 : kLongestWord),
          everyBody_(localeBreaks ? 256 : 1), found_(found)
    {
    }

    std::string run(std::string_view text)
    {
        out_.reserve(text.size() + text.size() / 8);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
            line(text.substr(pos, end - pos));
            pos = end;
        }
        return std::move(out_);
    }

private:
    void line(std::string_view l)
    {
        // Lines that are not printed stay as they are. (A contents name,
        // read as one line, is broken only at the breaks it holds: a word
        // longer than a contents line is likely to hold gets them, to be
        // used where the line cannot hold the word.)
        const std::string_view t = inkstave::trim(l);
        std::string_view marker;
        if (!t.empty() && t[0] == '\\') {
            std::size_t j = 1;
            while (j < t.size() && !separates(t[j]))
                ++j;
            marker = t.substr(1, j - 1);
        }
        if (marker == "id" || marker == "rem" || marker == "usfm") {
            out_.append(l);
            return;
        }
        const bool name = !localeBreaks_ && (marker == "toc1" || marker == "toc2" || marker == "toc3");
        limit_ = name ? kLongestNameWord : threshold_;
        every_ = name ? 1 : everyBody_;
        bool attrs = false;
        std::size_t i = 0;
        while (i < l.size()) {
            const char c = l[i];
            if (c == '\\') {
                flush();
                attrs = false;
                std::size_t j = i + 1;
                while (j < l.size() && !separates(l[j]) && l[j] != '*')
                    ++j;
                if (j < l.size() && l[j] == '*')
                    ++j;
                const std::string_view name = l.substr(i + 1, j - i - 1);
                if (name == "c" || name == "v")
                    expect_ = name[0];
                out_.append(l.substr(i, j - i));
                i = j;
            } else if (attrs) {
                out_ += c;
                ++i;
            } else if (c == '|') {
                flush();
                attrs = true;
                out_ += c;
                ++i;
            } else if (separates(c)) {
                flush();
                out_ += c;
                ++i;
            } else if (c == '/' && i + 1 < l.size() && l[i + 1] == '/') {
                flush();
                out_ += "//";
                i += 2;
            } else if (const std::size_t b = breakPointAt(l, i)) {
                // (the letters between break points are what a line must hold)
                flush();
                out_.append(l.substr(i, b));
                i += b;
            } else {
                word_ += c;
                ++i;
            }
        }
        flush();
    }

    void flush()
    {
        if (word_.empty())
            return;
        if (expect_ == 'c') {
            chapter_ = word_;
            verse_.clear();
        } else if (expect_ == 'v')
            verse_ = word_;
        expect_ = 0;
        // The letters of the word: where each begins, and whether a break
        // may come before it (not inside a conjunct, after a virama, nor
        // between two letters joined in cursive writing: a break point
        // parts them on the page whether it is taken or not).
        std::vector<std::size_t> starts;
        std::vector<bool> breakable;
        bool joined = false, afterVirama = false, joinsNext = false;
        for (std::size_t i = 0; i < word_.size();) {
            const std::size_t at = i;
            const char32_t cp = inkstave::decodeUtf8(word_, i);
            const auto c = static_cast<UChar32>(cp);
            if (!joined && (starts.empty() || !extendsLetter(cp))) {
                const auto jt = u_getIntPropertyValue(c, UCHAR_JOINING_TYPE);
                starts.push_back(at);
                breakable.push_back(
                    !afterVirama &&
                    !(joinsNext && (jt == U_JT_DUAL_JOINING || jt == U_JT_RIGHT_JOINING || jt == U_JT_JOIN_CAUSING)));
                joinsNext = jt == U_JT_DUAL_JOINING || jt == U_JT_LEFT_JOINING || jt == U_JT_JOIN_CAUSING;
            }
            joined = cp == 0x200D;
            afterVirama = u_getCombiningClass(c) == 9;
        }
        if (starts.size() <= limit_) {
            out_ += word_;
            word_.clear();
            return;
        }
        if (starts.size() > threshold_)
            found_.push_back({ref(), starts.size()});
        std::size_t run = 0; // letters since the last break
        for (std::size_t k = 0; k < starts.size(); ++k, ++run) {
            if (k > 0 && run >= every_ && breakable[k]) {
                out_ += "//";
                run = 0;
            }
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : word_.size();
            out_.append(word_, starts[k], to - starts[k]);
        }
        word_.clear();
    }

    std::string ref() const
    {
        if (chapter_.empty())
            return bk_;
        return bk_ + " " + chapter_ + (verse_.empty() ? "" : ":" + verse_);
    }

    const std::string& bk_;
    const bool localeBreaks_;
    const std::size_t threshold_, everyBody_;
    std::size_t limit_ = 0, every_ = 1; // the line's
    std::vector<LongWord>& found_;
    std::string out_, word_, chapter_, verse_;
    char expect_ = 0; // 'c' or 'v': the next word is the number of a chapter or verse
};

} // namespace

std::string breakLongWords(std::string_view usfm, const std::string& bk, bool localeBreaks,
                           std::vector<LongWord>& found)
{
    if (noRunOver(usfm, localeBreaks ? 512 : kLongestNameWord))
        return std::string(usfm);
    return Breaker(bk, localeBreaks, found).run(usfm);
}

} // namespace qs
