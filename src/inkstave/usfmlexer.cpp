#include "inkstave/usfmlexer.h"

#include "inkstave/text.h"
#include "inkstave/xmlutils.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace inkstave {

Tag::Tag(std::string_view text, int l, int c)
{
    assign(text, l, c);
}

void Tag::assign(std::string_view text, int l, int c)
{
    pos = Pos(l, c);
    isplus = isend = false;
    attribs.reset();
    if (!text.empty() && text.front() == '+') {
        isplus = true;
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '*') {
        isend = true;
        text.remove_suffix(1);
    }
    name.assign(text);
}

std::string Tag::str() const
{
    return (isplus ? "+" : "") + name + (isend ? "*" : "");
}

std::string excerpt(std::string_view s)
{
    constexpr std::size_t kMax = 80;
    if (s.size() <= kMax)
        return std::string(s);
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(s.substr(0, cut)) + "...";
}

Tagger defaultTagger()
{
    return [](std::string_view text, int l, int c) { return std::make_unique<Tag>(text, l, c); };
}

namespace {

inline bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
inline bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isPySpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
const Version kV32{3, 2};
// The bytes that end a run of plain text: a marker or escape, an attribute
// bar, a possible optional break and line ends.
constexpr std::array<bool, 256> kTextStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char b : {'\\', '|', '/', '\r', '\n'})
        t[b] = true;
    return t;
}();
// The end of a run of plain text from i: eight bytes a step while none
// may stop it (a line end and the other controls below 0x0E are flagged
// together; a flagged step is looked at byte by byte).
std::size_t textRunEnd(const char* p, std::size_t i, std::size_t n)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - kOnes * 0x0E) & ~w & kHigh) | zeroByte(w ^ (kOnes * '\\')) | zeroByte(w ^ (kOnes * '|')) |
            zeroByte(w ^ (kOnes * '/')))
            break;
    }
    while (i < n && !kTextStop[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}
// Attributes kept from one list; more are reported and dropped.
constexpr std::size_t kMaxAttribs = 64;

} // namespace

Lexer::Lexer(std::string txt, LexerHost* host, bool strictp, Tagger tagger)
    : strict(strictp), txt_(std::move(txt)), host_(host), defaultTags_(!tagger)
{
    tagger_ = tagger ? std::move(tagger) : defaultTagger();
}

std::unique_ptr<Tag> Lexer::makeTag(std::string_view text, int l, int c, std::unique_ptr<Tag>& spare)
{
    if (!defaultTags_)
        return tagger_(text, l, c);
    if (!spare)
        return std::make_unique<Tag>(text, l, c);
    spare->assign(text, l, c);
    return std::move(spare);
}

void Lexer::reset()
{
    nexts_.clear();
    nextsHead_ = 0;
    cindex_ = 0;
    lindex_ = 0;
    lpos_ = 0;
    colOff_ = 0;
    colVal_ = 0;
    lengths.clear();
}

int Lexer::col(std::size_t off) const
{
    if (off < lpos_)
        return 0;
    if (colOff_ < lpos_) {
        colOff_ = lpos_;
        colVal_ = 0;
    }
    const char* p = txt_.data();
    if (off < colOff_) {
        // Count back from the cached point: the distance is at most one
        // token, so a long line is never counted again from its start.
        int back = 0;
        for (std::size_t i = off; i < colOff_; ++i)
            if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
                ++back;
        return colVal_ - back;
    }
    int n = colVal_;
    // A byte that is no continuation byte (10xxxxxx) starts a code point;
    // eight bytes are counted at a time.
    const std::size_t end = std::min(off, txt_.size());
    std::size_t i = colOff_;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t cont = w & ~(w << 1) & 0x8080808080808080ULL;
        // (the marks summed by a multiply: without a popcount instruction
        // in the target, std::popcount is a library call)
        n += 8 - static_cast<int>(((cont >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; i < end; ++i)
        n += static_cast<signed char>(p[i]) >= -64;
    colOff_ = off;
    colVal_ = n;
    return n;
}

void Lexer::newline(std::size_t end)
{
    lengths.push_back(col(end));
    ++lindex_;
    lpos_ = end;
    colOff_ = end;
    colVal_ = 0;
}

// A line end: LF, CR LF, or a CR on its own (so that text with old-style line
// ends is read line by line instead of ending the scan).
bool Lexer::lineEndAt(std::size_t i, std::size_t& len) const
{
    if (i >= txt_.size())
        return false;
    if (txt_[i] == '\n') {
        len = 1;
        return true;
    }
    if (txt_[i] == '\r') {
        len = (i + 1 < txt_.size() && txt_[i + 1] == '\n') ? 2 : 1;
        return true;
    }
    return false;
}

std::size_t Lexer::matchMarker(std::size_t i) const
{
    const std::size_t n = txt_.size();
    std::size_t j = i;
    if (j < n && txt_[j] == '+' && j + 1 < n && (isAsciiLetter(txt_[j + 1]) || txt_[j + 1] == '_'))
        ++j;
    if (j < n && (isAsciiLetter(txt_[j]) || txt_[j] == '_')) {
        ++j;
        while (j < n &&
               (isAsciiLetter(txt_[j]) || isDigit(txt_[j]) || txt_[j] == '_' || txt_[j] == '^' || txt_[j] == '-'))
            ++j;
    }
    if (j < n && txt_[j] == '*')
        ++j;
    return j - i;
}

bool Lexer::codepointEscape(std::size_t i, std::string& out, std::size_t& len) const
{
    // i at the backslash
    if (i + 1 >= txt_.size())
        return false;
    std::size_t nd = txt_[i + 1] == 'u' ? 4 : txt_[i + 1] == 'U' ? 8 : 0;
    if (!nd || i + 2 + nd > txt_.size())
        return false;
    char32_t cp = 0;
    for (std::size_t k = 0; k < nd; ++k) {
        char c = txt_[i + 2 + k];
        if (!isHex(c))
            return false;
        cp = cp * 16 + static_cast<char32_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    appendUtf8(out, cp);
    len = 2 + nd;
    return true;
}

Pos Lexer::currpos() const
{
    return Pos(lindex_, col(cindex_) + 1);
}

void Lexer::setAttrib(Token& tok, std::string_view name, std::string value, std::size_t at, bool& tooMany)
{
    if (tok.attribs.size() < kMaxAttribs || tok.attribs.has(name))
        tok.attribs.set(name, std::move(value));
    else if (!tooMany) {
        tooMany = true;
        host_->error("Too many attributes", Pos(lindex_, col(at)));
    }
}

namespace {

// A character an attribute's name may begin with: a letter or "_" (any
// letter: a byte of a character beyond ASCII counts as one).
bool startsAttribName(char c)
{
    return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A character an attribute's name may hold after its first (a letter or
// "_"): what the grammar's attribute names hold.
bool continuesAttribName(char c)
{
    return startsAttribName(c) || isDigit(c) || c == '-' || c == '.' || c == ':';
}

} // namespace

Version parseVersion(std::string_view s)
{
    Version v;
    std::size_t i = 0;
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            std::size_t j = i;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            v.push_back(leadingInt(s.substr(i, j - i), 0));
            if (j + 1 < s.size() && s[j] == '.' && s[j + 1] >= '0' && s[j + 1] <= '9')
                i = j + 1;
            else
                break;
        }
    }
    return v.empty() ? kVersionUnstated : v;
}

bool isUsfmAttribName(std::string_view s)
{
    if (s.empty() || !startsAttribName(s[0]))
        return false;
    bool ascii = true;
    for (char c : s.substr(1)) {
        if (!continuesAttribName(c))
            return false;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    // Beyond ASCII, a name USX can carry too (not U+FFFD, nor a sign such as
    // U+00D7).
    return (ascii && static_cast<unsigned char>(s[0]) < 0x80) || isXmlName(s);
}

bool Lexer::attribNameAt(std::size_t k) const
{
    const std::size_t n = txt_.size();
    if (k >= n || !startsAttribName(txt_[k]))
        return false;
    const std::size_t ns = k;
    while (k < n && continuesAttribName(txt_[k]))
        ++k;
    if (!isUsfmAttribName(std::string_view(txt_).substr(ns, k - ns)))
        return false;
    while (k < n && isPySpace(txt_[k]))
        ++k;
    return k < n && txt_[k] == '=';
}

bool Lexer::readAttribs(std::size_t i, Token& tok, std::size_t& end)
{
    const std::size_t n = txt_.size();
    tok.kind = Token::AttribList;
    tok.pos = Pos(lindex_, col(i));
    tok.attribs.clear();
    bool any = false;
    bool tooMany = false;
    std::size_t j = i;
    while (true) {
        std::size_t k = j;
        while (k < n && isPySpace(txt_[k]))
            ++k;
        if (k >= n || !startsAttribName(txt_[k]))
            break;
        std::size_t ns = k;
        while (k < n && continuesAttribName(txt_[k]))
            ++k;
        std::size_t ne = k;
        if (!isUsfmAttribName(std::string_view(txt_).substr(ns, ne - ns)))
            break;
        while (k < n && isPySpace(txt_[k]))
            ++k;
        if (k >= n || txt_[k] != '=')
            break;
        const std::size_t eq = k;
        ++k;
        while (k < n && isPySpace(txt_[k]))
            ++k;
        if (k >= n || txt_[k] != '"') {
            // A value without quotes (a common slip): up to the next blank,
            // bar, quote or marker, and reported. Nothing before a marker, a
            // bar or the end, or a blank and then the next attribute, is an
            // empty value: what follows is not part of it.
            std::size_t vs = k;
            const bool blank = k > eq + 1;
            if (!(k >= n || txt_[k] == '\\' || txt_[k] == '|' || (blank && attribNameAt(k))))
                while (k < n && !isPySpace(txt_[k]) && txt_[k] != '"' && txt_[k] != '\\' && txt_[k] != '|')
                    ++k;
            if (k == vs && !(k >= n || txt_[k] == '\\' || txt_[k] == '|' || blank))
                break;
            if (k == vs)
                k = eq + 1; // the blank belongs to what follows
            host_->error("Attribute value without quotes: '" + excerpt(txt_.substr(ns, k - ns)) + "'",
                         Pos(lindex_, col(ns)));
            setAttrib(tok, std::string_view(txt_.data() + ns, ne - ns), txt_.substr(vs, k > vs ? k - vs : 0), ns,
                      tooMany);
            any = true;
            j = k;
            continue;
        }
        if (k >= n)
            break;
        ++k;
        std::size_t vs = k;
        while (k < n && txt_[k] != '"') {
            if (txt_[k] == '\\' && k + 1 < n)
                ++k;
            ++k;
        }
        if (k >= n)
            break; // unterminated value: not an attribute
        std::size_t ve = k;
        ++k;
        std::string_view raw(txt_.data() + vs, ve - vs);
        std::string value;
        value.reserve(raw.size());
        bool hasNl = false;
        for (std::size_t q = 0; q < raw.size();) {
            std::size_t len;
            if (raw[q] == '\\' && codepointEscape(vs + q, value, len)) {
                // A backslash given by its code point stays one: the
                // model undoes backslash escapes of attribute values.
                if (!value.empty() && value.back() == '\\')
                    value += '\\';
                q += len;
                continue;
            }
            if (raw[q] == '\\' && q + 1 < raw.size()) {
                // An escaped character (\\u0041 is a backslash and u0041):
                // the model undoes the escape.
                hasNl = hasNl || raw[q + 1] == '\n' || raw[q + 1] == '\r';
                value.append(raw, q, 2);
                q += 2;
                continue;
            }
            if (raw[q] == '\n' || raw[q] == '\r')
                hasNl = true;
            value += raw[q++];
        }
        if (hasNl) {
            host_->error("Newlines not allowed in attributes: '" + excerpt(txt_.substr(j, k - j)) + "'", currpos());
            // Keep counting lines so that later positions stay right.
            for (std::size_t q = j; q < k;) {
                std::size_t len;
                if (lineEndAt(q, len)) {
                    newline(q + len);
                    q += len;
                } else {
                    ++q;
                }
            }
        }
        setAttrib(tok, std::string_view(txt_.data() + ns, ne - ns), std::move(value), ns, tooMany);
        any = true;
        j = k;
    }
    if (!any) {
        std::size_t k = j;
        while (k < n && txt_[k] != '\n' && txt_[k] != '\r') {
            if (txt_[k] == '\\') {
                if (k + 1 >= n)
                    break;
                char c = txt_[k + 1];
                if (isAsciiLetter(c) || c == '_' || c == '*' || c == '+' || c == '\n' || c == '\r')
                    break;
                k += 2;
                continue;
            }
            ++k;
        }
        tok.kind = Token::AttribText;
        tok.text.assign(txt_, j, k - j);
        tok.pos = Pos(lindex_, col(k));
        j = k;
    }
    // From 3.2 a bar may close the attributes that stand before the content.
    std::size_t k = j;
    while (k < n && isPySpace(txt_[k]))
        ++k;
    if (!versionBelow(host_->version(), kV32) && k < n && txt_[k] == '|') {
        ++k;
        while (k < n && isPySpace(txt_[k]))
            ++k;
        // Line ends consumed here still count.
        for (std::size_t q = j; q < k;) {
            std::size_t len;
            if (lineEndAt(q, len)) {
                newline(q + len);
                q += len;
            } else {
                ++q;
            }
        }
        j = k;
    } else if (!(k < n && txt_[k] == '\\') &&
               !(host_->attribsEndWithLine() && (k >= n || txt_.find_first_of("\r\n", j) < k))) {
        host_->error("Bad end of attributes", currpos());
    }
    end = j;
    return true;
}

bool Lexer::next(Token& out)
{
    // The marker token of the last call is used again for the next marker.
    std::unique_ptr<Tag> spare = std::move(out.tag);
    if (queued()) {
        out = std::move(nexts_[nextsHead_++]);
        if (!queued()) {
            nexts_.clear();
            nextsHead_ = 0;
        }
        return true;
    }
    const std::size_t n = txt_.size();
    const char* p = txt_.data();
    std::size_t i = cindex_;
    // The text is gathered in out itself; a token that ends it goes after it
    // in the queue, or into out when no text came before it.
    out.kind = Token::Text;
    out.text.clear();
    if (!out.attribs.empty())
        out.attribs.clear();
    out.pos = Pos(lindex_, col(i));
    auto specialSlot = [&]() -> Token& {
        if (out.text.empty())
            return out;
        return nexts_.emplace_back();
    };
    bool haveSpecial = false;
    while (i < n) {
        const char c = p[i];
        if (!kTextStop[static_cast<unsigned char>(c)]) {
            std::size_t j = textRunEnd(p, i + 1, n);
            out.text.append(p + i, j - i);
            i = j;
            continue;
        }
        std::size_t len;
        if (c == '/') {
            if (i + 1 < n && p[i + 1] == '/') {
                Token& special = specialSlot();
                special.kind = Token::OptBreak;
                special.pos = Pos(lindex_, col(i + 2));
                i += 2;
                haveSpecial = true;
                break;
            }
            out.text += '/';
            ++i;
            continue;
        }
        if (lineEndAt(i, len)) {
            // Every line end is a line feed in the text (CR LF and a lone CR
            // alike); the line lengths still count what stood there.
            out.text += '\n';
            i += len;
            newline(i);
            continue;
        }
        if (c == '\\') {
            // Escaped backslashes, bars and tildes stay escaped for the model
            // (\~ is a tilde, a bare ~ a no-break space).
            if (i + 1 < n && (p[i + 1] == '\\' || p[i + 1] == '|' || p[i + 1] == '~')) {
                out.text.append(p + i, 2);
                i += 2;
                continue;
            }
            if (lineEndAt(i + 1, len)) {
                // An escaped line end stays in the text; the line is still
                // counted so that positions after it stay right.
                out.text += "\\\n";
                i += 1 + len;
                newline(i);
                continue;
            }
            if (!versionBelow(host_->version(), kV32) && host_->version() != kVersionUnstated &&
                codepointEscape(i, out.text, len)) {
                // A backslash or a tilde given by its code point is that
                // character: escaped, as \\ and \~ are, so that the model
                // reads it as no escape and no no-break space.
                if (char& last = out.text.back(); last == '\\' || last == '~') {
                    const char ch = last;
                    last = '\\';
                    out.text += ch;
                }
                i += len;
                continue;
            }
            std::size_t m = matchMarker(i + 1);
            if (m == 0) {
                // Not a marker: drop the backslash, keep the next character.
                ++i;
                if (i < n) {
                    std::size_t j = i;
                    decodeUtf8(txt_, j);
                    out.text.append(p + i, j - i);
                    i = j;
                }
                continue;
            }
            Token& special = specialSlot();
            special.kind = Token::Marker;
            special.tag = makeTag(std::string_view(p + i + 1, m), lindex_, col(i + 1), spare);
            special.pos = special.tag->pos;
            i += 1 + m;
            haveSpecial = true;
            break;
        }
        // c == '|'
        if (!host_->barOpensAttribs(out.text)) {
            out.text += '|';
            ++i;
            continue;
        }
        std::size_t end;
        Token attribs;
        readAttribs(i + 1, attribs, end);
        if (attribs.kind == Token::AttribText && attribs.text.empty()) {
            if (!out.text.empty()) {
                cindex_ = end;
                return true;
            }
            i = end;
            out.pos = Pos(lindex_, col(i));
            continue;
        }
        specialSlot() = std::move(attribs);
        i = end;
        haveSpecial = true;
        break;
    }
    cindex_ = i;
    return haveSpecial || !out.text.empty();
}

void Lexer::readLine(bool toMarker)
{
    const std::size_t n = txt_.size();
    std::size_t start = cindex_;
    Pos at(lindex_, col(start));
    std::size_t i = start;
    while (i < n && txt_[i] != '\n' && !(txt_[i] == '\r' && (i + 1 >= n || txt_[i + 1] != '\n'))) {
        if (toMarker && txt_[i] == '\\') {
            if (i + 1 < n && (txt_[i + 1] == '\\' || txt_[i + 1] == '|' || txt_[i + 1] == '~')) {
                i += 2;
                continue;
            }
            if (matchMarker(i + 1) > 0) {
                // The rest of the line is read as usual, from the marker on.
                Token t;
                t.kind = Token::Text;
                t.text = txt_.substr(start, i - start);
                t.pos = at;
                cindex_ = i;
                nexts_.push_back(std::move(t));
                return;
            }
        }
        ++i;
    }
    std::string line = txt_.substr(start, i - start);
    if (i < n)
        ++i;
    cindex_ = i;
    newline(i);
    Token t;
    t.kind = Token::Text;
    t.text = std::move(line);
    t.pos = at;
    nexts_.push_back(std::move(t));
}

void Lexer::appendtag(std::string_view text)
{
    Token t;
    t.kind = Token::Marker;
    t.tag = tagger_(text, lindex_, 0);
    t.pos = t.tag->pos;
    nexts_.push_back(std::move(t));
}

} // namespace inkstave
