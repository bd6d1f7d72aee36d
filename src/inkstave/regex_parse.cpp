// The parser of the pattern flavour: pattern text to the parsed pattern,
// with every form that cannot be honoured reported at its offset.
#include "inkstave/detail/regex_ast.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "inkstave/regex.h"
#include "inkstave/text.h"

namespace inkstave::detail {

namespace {

// Recursive-descent reader over one cursor, i_, with no backtracking apart from the brace
// lookahead. Patterns go parseAlts, parseItem, then parseGroup, parseClass or parseEscape, and
// groups re-enter parseAlts through groupBody. References are stored as written and checked
// afterwards by resolveNames, so an instance serves one pattern: groups and names accumulate and
// are read once parsing has finished.
class Parser {
public:
    // The text is held as UTF-32, so i_ and the offsets stored in nodes or passed to fail count
    // code points, not bytes.
    Parser(std::string_view pat) : src_(toU32(pat)) {}

    // The flags come in by value and this copy is what parseAlts modifies, so a top-level (?i)
    // lasts to the end of the pattern without touching the caller's flags.
    Alts parseAll(Flags fl)
    {
        Alts a = parseAlts(fl, 0);
        return a;
    }
    // Number of the last capture group opened. It is the final total only after parseAll returns,
    // which is why range checks on references wait until then.
    int groups = 0;
    std::vector<std::pair<std::string, int>> names;

    // Being noreturn lets value-returning methods end in a call to it and lets switch cases stop
    // at it without a break.
    [[noreturn]] void fail(const std::string& msg, std::size_t at) const { failAt(msg, at); }

    // A linear search is enough to be unambiguous, because capture refuses a second group of the
    // same name.
    int lookupName(const std::string& name, std::size_t at) const
    {
        for (const auto& [n, g] : names)
            if (n == name)
                return g;
        fail("unknown group name '" + name + "'", at);
    }

private:
    std::u32string src_;
    std::size_t i_ = 0;
    bool icase_ = false; // case-insensitive at the item being read

    bool eof() const { return i_ >= src_.size(); }
    // Past the end this gives 0, so lookahead comparisons need no bounds check of their own. Loops
    // that scan for a closing character still test eof(), since 0 never equals that character and
    // they would not stop.
    char32_t peek(std::size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : 0; }

    // Called between items and around quantifiers, but never by the class methods, so a space or #
    // inside [...] remains a member even in verbose mode. An escaped space or # also survives,
    // because parseEscape consumes it first.
    void skipVerbose(const Flags& fl)
    {
        if (!fl.verbose)
            return;
        while (!eof()) {
            const char32_t c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '#') {
                // Stops on the newline rather than past it; the outer loop then takes the newline
                // as ordinary white space.
                while (!eof() && peek() != '\n')
                    ++i_;
            } else {
                break;
            }
        }
    }

    // Reads branches until the end of the text or a ')' that belongs to the caller. The flags are
    // a reference so that an inline (?i) met in one item governs the following items, including
    // later branches: in (a(?i)b|c) the c ignores case too.
    Alts parseAlts(Flags& fl, int depth)
    {
        Alts alts;
        // There is at least one branch, possibly empty: "" gives one empty sequence and "a|" gives
        // two, the second empty.
        alts.emplace_back();
        for (;;) {
            skipVerbose(fl);
            if (eof())
                break;
            const char32_t c = peek();
            if (c == '|') {
                ++i_;
                alts.emplace_back();
                continue;
            }
            // Inside a group the ')' is left unread for groupBody to check and consume. At depth 0
            // no group is open, so it is an error.
            if (c == ')') {
                if (depth == 0)
                    fail("unbalanced parenthesis", i_);
                break;
            }
            parseItem(alts.back(), fl, depth);
        }
        return alts;
    }

    // Each node keeps its own copy of the flags in force where it was read, so later flag changes
    // cannot affect it.
    NodeP make(NodeKind k, std::size_t at, const Flags& fl)
    {
        auto n = std::make_unique<Node>();
        n->kind = k;
        n->pos = at;
        n->fl = fl;
        return n;
    }

    // Reads {m}, {m,}, {,n}, {m,n} at i_ (on '{'); false, with i_ unchanged,
    // when the text is no quantifier (then '{' is a literal).
    bool readBraces(int& mn, int& mx)
    {
        std::size_t j = i_ + 1;
        // Returns whether at least one digit was read. The value is capped at 100000 to prevent
        // overflow on long digit runs while staying above the 65535 limit, so an oversized count
        // is still rejected below.
        auto num = [&](long& v) {
            const std::size_t s = j;
            v = 0;
            while (j < src_.size() && src_[j] >= '0' && src_[j] <= '9') {
                v = v * 10 + (src_[j] - '0');
                if (v > 100000)
                    v = 100000;
                ++j;
            }
            return j > s;
        };
        // For b, -1 means no upper bound. {3} gives 3 and 3, {3,} gives 3 and -1, {,5} gives 0 and
        // 5, and {,} gives 0 and -1, the same as *.
        long a = 0, b = -1;
        const bool hasA = num(a);
        if (j < src_.size() && src_[j] == ',') {
            ++j;
            long v = 0;
            if (num(v))
                b = v;
            else
                b = -1;
        } else {
            if (!hasA)
                return false;
            b = a;
        }
        // The closing brace is checked before the values, so "{5,2" without it is literal text,
        // whereas "{5,2}" is an error.
        if (j >= src_.size() || src_[j] != '}')
            return false;
        if (b >= 0 && b < a)
            fail("min repeat greater than max repeat", i_);
        if (a > 65535 || b > 65535)
            fail("repeat count too large", i_);
        mn = static_cast<int>(a);
        mx = static_cast<int>(b);
        i_ = j + 1;
        return true;
    }

    // Tells whether a quantifier starts at i_ without consuming it. For '{' it runs readBraces and
    // puts the cursor back, so a well-formed brace with bad counts already fails here.
    bool quantifierAhead()
    {
        const char32_t c = peek();
        if (c == '*' || c == '+' || c == '?')
            return true;
        if (c == '{') {
            const std::size_t save = i_;
            int a = 0, b = 0;
            const bool q = readBraces(a, b);
            i_ = save;
            return q;
        }
        return false;
    }

    // Reads one item with its optional quantifier and appends it to seq. The caller has ruled out
    // the end of the text, '|' and ')'.
    void parseItem(Seq& seq, Flags& fl, int depth)
    {
        // Property sets need the case mode, and the class methods receive no flags, so it is noted
        // here. Setting it for every item also picks up changes made by a preceding inline flag
        // group or nested group.
        icase_ = fl.icase;
        const std::size_t at = i_;
        const char32_t c = src_[i_++];
        NodeP n;
        switch (c) {
        case '(':
            // A null result stands for inline flags or a (?#...) comment, which add no node. A
            // quantifier right after one therefore begins the next item and fails: a(?#x)* has
            // nothing to repeat.
            n = parseGroup(fl, depth, at);
            if (!n)
                return; // inline flags
            break;
        case '[':
            n = make(NodeKind::Set, at, fl);
            n->set = parseClass(at);
            break;
        case '.':
            n = make(NodeKind::Any, at, fl);
            break;
        case '^':
        case '$':
            n = make(NodeKind::Anchor, at, fl);
            n->anchor = static_cast<char>(c);
            break;
        case '\\':
            n = parseEscape(fl, at);
            break;
        case '*':
        case '+':
        case '?':
            fail("nothing to repeat", at);
        case '{': {
            // quantifierAhead looks at i_, so the cursor steps back onto the brace. If the braces
            // form no quantifier, as in "{a", the brace is consumed again as a literal.
            --i_;
            if (quantifierAhead())
                fail("nothing to repeat", at);
            ++i_;
            n = make(NodeKind::Lit, at, fl);
            n->cp = c;
            break;
        }
        default:
            n = make(NodeKind::Lit, at, fl);
            n->cp = c;
        }
        // In verbose mode a quantifier may stand apart from its item, so "a +" repeats a.
        skipVerbose(fl);
        if (quantifierAhead()) {
            // Anchors and \K cannot be repeated. Lookarounds are not excluded here, so (?=a)* is
            // accepted.
            if (n->kind == NodeKind::Anchor || n->kind == NodeKind::Keep)
                fail("nothing to repeat", i_);
            auto q = make(NodeKind::Quant, i_, fl);
            const char32_t qc = src_[i_];
            if (qc == '{') {
                readBraces(q->min, q->max);
            } else {
                ++i_;
                // A min and max pair covers all three signs: * is 0 and -1, + is 1 and -1, ? is 0
                // and 1, with -1 for unbounded.
                q->min = qc == '+' ? 1 : 0;
                q->max = qc == '?' ? 1 : -1;
            }
            // The suffix must touch the quantifier, as no verbose space is skipped before it:
            // "a++" is possessive, but verbose "a+ +" reaches the check below and fails as a
            // multiple repeat. The suffix applies to braces too, so a{2}+ is possessive.
            if (peek() == '?') {
                q->mode = 'l';
                ++i_;
            } else if (peek() == '+') {
                q->mode = 'p';
                ++i_;
            }
            skipVerbose(fl);
            if (quantifierAhead())
                fail("multiple repeat", i_);
            // The quantifier node takes over the item as its child and replaces it in the
            // sequence.
            q->child = std::move(n);
            n = std::move(q);
        }
        seq.push_back(std::move(n));
    }

    // Reads from i_ to the closing character and steps past it. Errors point at the construct that
    // holds the name.
    std::string readName(char32_t close, std::size_t at)
    {
        std::u32string name;
        while (!eof() && peek() != close)
            name.push_back(src_[i_++]);
        if (eof())
            fail("missing " + std::string(1, static_cast<char>(close)) + ", unterminated name", at);
        ++i_;
        // A name must be non-empty and must not start with an ASCII digit, so (?P=1) is refused.
        // ASCII characters are limited to letters, digits and underscore; beyond ASCII, ICU
        // decides what is alphanumeric.
        bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
        for (char32_t ch : name)
            ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                        (ch >= 0x80 && u_isalnum(static_cast<UChar32>(ch))));
        if (!ok)
            fail("bad character in group name '" + fromU32(name) + "'", at);
        return fromU32(name);
    }

    // Takes the flags by value, so flag changes inside the group end at its ')'. The raised depth
    // is what makes parseAlts accept that ')' as a terminator.
    NodeP groupBody(NodeP n, Flags fl, int depth, std::size_t at)
    {
        n->alts = parseAlts(fl, depth + 1);
        if (eof() || peek() != ')')
            fail("missing ), unterminated subpattern", at);
        ++i_;
        return n;
    }

    NodeP capture(const Flags& fl, int depth, std::size_t at, const std::string& name)
    {
        auto n = make(NodeKind::Group, at, fl);
        n->group = GroupKind::Capture;
        // The number is taken before the body is read, so groups count by opening parenthesis: in
        // (a(b)) the outer group is 1 and the inner 2. The name is registered equally early, so a
        // nested group cannot reuse it.
        n->num = ++groups;
        if (!name.empty()) {
            for (const auto& p : names)
                if (p.first == name)
                    fail("redefinition of group name '" + name + "'", at);
            names.emplace_back(name, n->num);
        }
        return groupBody(std::move(n), fl, depth, at);
    }

    // Starts just past the '(' whose offset is at. Only the bare flag form, such as (?i), writes
    // to fl; every other form leaves the enclosing flags alone.
    NodeP parseGroup(Flags& fl, int depth, std::size_t at)
    {
        if (peek() == '*') {
            std::string raw = "(";
            while (!eof() && peek() != ')')
                raw += toUtf8(src_[i_++]);
            if (eof())
                fail("missing ), unterminated verb", at);
            ++i_;
            raw += ")";
            static const std::vector<std::string> verbs = {"(*FAIL)", "(*F)",      "(*PRUNE)",
                                                           "(*SKIP)", "(*ACCEPT)", "(*COMMIT)"};
            // The whole text between the parentheses must match an entry exactly, so a verb with
            // an argument, such as (*PRUNE:x), is refused.
            if (std::find(verbs.begin(), verbs.end(), raw) == verbs.end())
                fail("unknown verb " + raw, at);
            auto n = make(NodeKind::Verb, at, fl);
            n->raw = raw;
            return n;
        }
        if (peek() != '?')
            return capture(fl, depth, at, "");
        ++i_;
        const char32_t c = peek();
        if (c == 'P') {
            ++i_;
            const char32_t d = peek();
            ++i_;
            if (d == '<')
                return capture(fl, depth, at, readName('>', at));
            // (?P=name) refers back to a group's text and (?P>name) recurses into the group. Only
            // the name is stored here; resolveNames turns it into a number.
            if (d == '=' || d == '>') {
                auto n = make(d == '=' ? NodeKind::Backref : NodeKind::Recurse, at, fl);
                n->refName = readName(')', at);
                return n;
            }
            fail("unknown extension ?P", at);
        }
        // (?<= and (?<! are lookbehinds and must not be read as names, hence the second character
        // is checked. This test also guarantees that '=' or '!' follows when the lookaround branch
        // below skips a '<'.
        if (c == '<' && peek(1) != '=' && peek(1) != '!') {
            ++i_;
            return capture(fl, depth, at, readName('>', at));
        }
        if (c == '\'') {
            ++i_;
            return capture(fl, depth, at, readName('\'', at));
        }
        if (c == ':' || c == '>') {
            ++i_;
            auto n = make(NodeKind::Group, at, fl);
            n->group = c == ':' ? GroupKind::NonCap : GroupKind::Atomic;
            return groupBody(std::move(n), fl, depth, at);
        }
        if (c == '=' || c == '!' || c == '<') {
            auto n = make(NodeKind::Look, at, fl);
            if (c == '<') {
                n->ahead = false;
                ++i_;
            }
            n->neg = peek() == '!';
            ++i_;
            return groupBody(std::move(n), fl, depth, at);
        }
        // Nothing nests in a comment: it ends at the first ')', even one after a backslash.
        if (c == '#') {
            while (!eof() && peek() != ')')
                ++i_;
            if (eof())
                fail("missing ), unterminated comment", at);
            ++i_;
            return nullptr;
        }
        if (c == '(') {
            ++i_;
            auto n = make(NodeKind::Cond, at, fl);
            std::u32string ref;
            while (!eof() && peek() != ')')
                ref.push_back(src_[i_++]);
            if (eof() || ref.empty())
                fail("bad group reference in condition", at);
            ++i_;
            // A condition of digits only is a group number; other text is a name. (?(1)a|b) stores
            // 1, while (?(n)a|b) keeps n for resolveNames, so the name may be defined later in the
            // pattern.
            bool digits = true;
            for (char32_t ch : ref)
                digits = digits && ch >= '0' && ch <= '9';
            if (digits)
                n->num = leadingInt(fromU32(ref), -1);
            else if (ref[0] == '?' || ref[0] == '*')
                fail("only group conditions are supported", at);
            else
                n->refName = fromU32(ref);
            n = groupBody(std::move(n), fl, depth, at);
            // One branch or two are allowed. The body has to be read first, since only then is the
            // number of branches known.
            if (n->alts.size() > 2)
                fail("conditional group with more than two branches", at);
            return n;
        }
        if (c == 'R' || (c >= '0' && c <= '9')) {
            // The cursor is still on the R or first digit, so d holds the whole reference.
            auto n = make(NodeKind::Recurse, at, fl);
            std::string d;
            while (!eof() && peek() != ')')
                d += static_cast<char>(src_[i_++]);
            if (eof())
                fail("missing ), unterminated subpattern", at);
            ++i_;
            n->num = d == "R" ? 0 : leadingInt(d, -1);
            // Comparing with the number printed back admits only its plain decimal form: (?12)
            // passes, while (?012) and (?1x) fail.
            if (d != "R" && (n->num < 0 || std::to_string(n->num) != d))
                fail("bad recursion", at);
            return n;
        }
        if (c == '&') {
            ++i_;
            auto n = make(NodeKind::Recurse, at, fl);
            n->refName = readName(')', at);
            return n;
        }
        if (c == '|')
            fail("branch reset groups (?| are not supported", at);
        // Flags: (?imsx-imsx) for the rest of the group or (?imsx-imsx:...)
        Flags nf = fl;
        bool on = true;
        for (;;) {
            if (eof())
                fail("missing -, : or ) after flags", at);
            const char32_t f = src_[i_++];
            if (f == ')') {
                fl = nf;
                return nullptr;
            }
            if (f == ':') {
                auto n = make(NodeKind::Group, at, nf);
                n->group = GroupKind::NonCap;
                return groupBody(std::move(n), nf, depth, at);
            }
            switch (f) {
            case '-':
                if (!on)
                    fail("bad inline flags", at);
                on = false;
                break;
            case 'i':
                nf.icase = on;
                break;
            case 'm':
                nf.multi = on;
                break;
            case 's':
                nf.dotall = on;
                break;
            case 'x':
                nf.verbose = on;
                break;
            case 'f':
                nf.fullcase = on;
                break;
            // Accepted without changing any flag, as is V1 below; only switching it off is an
            // error.
            case 'u':
                if (!on)
                    fail("bad inline flags", at);
                break;
            case 'V':
                if (on && peek() == '1') {
                    ++i_;
                    break;
                }
                fail("only version 1 syntax (?V1) is supported", at);
            default:
                fail("inline flag '" + toUtf8(f) + "' is not supported", at);
            }
        }
    }

    // \p{..}, \P{..}, \pL after the 'p' or 'P'.
    SetP property(bool negated, std::size_t at)
    {
        std::string name;
        if (peek() == '{') {
            ++i_;
            while (!eof() && peek() != '}')
                name += toUtf8(src_[i_++]);
            if (eof())
                fail("missing }, unterminated property name", at);
            ++i_;
        } else if (!eof()) {
            name = toUtf8(src_[i_++]);
        }
        return resolveProperty(name, negated, at);
    }

    // Takes the case mode from icase_, so the same \p{...} may resolve differently after (?i).
    SetP resolveProperty(const std::string& name, bool negated, std::size_t at) const
    {
        return propertySet(name, negated, icase_, at);
    }

    SetP shorthand(char32_t c)
    {
        switch (c) {
        case 'd':
            return items(kDigit);
        case 'D':
            return items("\\P{Nd}");
        case 's':
            return items(kSpace);
        case 'S':
            return items("\\P{White_Space}");
        case 'w':
            return items(kWord);
        default:
            return items(kWord, true); // W
        }
    }

    // Character escapes shared by patterns and classes; i_ is past the
    // letter c. Returns false when c is no character escape.
    bool charEscape(char32_t c, std::size_t at, char32_t& out)
    {
        // Exactly n digits are required: \x4g fails rather than giving 4. The longest use, eight
        // digits for \U, just fits in 32 bits.
        auto hexDigits = [&](std::size_t n) {
            char32_t v = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const char32_t h = peek();
                int d = -1;
                if (h >= '0' && h <= '9')
                    d = static_cast<int>(h - '0');
                else if (h >= 'a' && h <= 'f')
                    d = static_cast<int>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F')
                    d = static_cast<int>(h - 'A' + 10);
                if (d < 0)
                    fail("incomplete escape \\" + toUtf8(c), at);
                v = v * 16 + static_cast<char32_t>(d);
                ++i_;
            }
            return v;
        };
        switch (c) {
        case 'a':
            out = 7;
            return true;
        case 'f':
            out = 12;
            return true;
        case 'n':
            out = 10;
            return true;
        case 'r':
            out = 13;
            return true;
        case 't':
            out = 9;
            return true;
        case 'v':
            out = 11;
            return true;
        case 'x':
            if (peek() == '{') {
                ++i_;
                char32_t v = 0;
                std::size_t nd = 0;
                // Digits are read one at a time until the brace, and a seventh is an error, so v
                // stays within 24 bits. \x{41} gives 4 * 16 + 1 = 65.
                while (!eof() && peek() != '}') {
                    const std::size_t save = i_;
                    v = v * 16 + hexDigits(1);
                    (void)save;
                    if (++nd > 6)
                        fail("bad escape \\x{", at);
                }
                if (eof() || nd == 0)
                    fail("bad escape \\x{", at);
                ++i_;
                out = v;
            } else {
                out = hexDigits(2);
            }
            break;
        case 'u':
            out = hexDigits(4);
            break;
        case 'U':
            out = hexDigits(8);
            break;
        case 'N': {
            if (peek() != '{')
                fail("missing { after \\N", at);
            ++i_;
            std::string name;
            while (!eof() && peek() != '}')
                name += toUtf8(src_[i_++]);
            if (eof())
                fail("missing }, unterminated name", at);
            ++i_;
            UErrorCode e = U_ZERO_ERROR;
            const std::string up = asciiUpper(name);
            UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, up.c_str(), &e);
            if (U_FAILURE(e)) {
                // ICU functions return at once when handed a failed status, so the status must be
                // reset before the alias lookup.
                e = U_ZERO_ERROR;
                cp = u_charFromName(U_CHAR_NAME_ALIAS, up.c_str(), &e);
            }
            if (U_FAILURE(e))
                fail("undefined character name '" + name + "'", at);
            out = static_cast<char32_t>(cp);
            return true;
        }
        default:
            return false;
        }
        // Only the numeric escapes leave the switch by break and arrive here; the others have
        // returned already. Six or eight hex digits can exceed the Unicode range, so they are
        // checked together.
        if (out > 0x10FFFF)
            fail("bad escape, code point out of range", at);
        return true;
    }

    // The first digit is already consumed; up to maxMore further octal digits follow. For \012
    // this computes 0, then 1, then 1 * 8 + 2 = 10.
    char32_t octal(char32_t first, std::size_t maxMore)
    {
        char32_t v = first - '0';
        for (std::size_t k = 0; k < maxMore && peek() >= '0' && peek() <= '7'; ++k)
            v = v * 8 + (src_[i_++] - '0');
        return v;
    }

    // Starts just past the backslash at offset at. Digits are settled before charEscape is tried,
    // because they may mean either a group or a character.
    NodeP parseEscape(const Flags& fl, std::size_t at)
    {
        if (eof())
            fail("bad escape (end of pattern)", at);
        const char32_t c = src_[i_++];
        switch (c) {
        case 'A':
        case 'b':
        case 'B':
        case 'G':
        case 'm':
        case 'M': {
            auto n = make(NodeKind::Anchor, at, fl);
            n->anchor = static_cast<char>(c);
            return n;
        }
        // Both letters produce the same anchor, so \Z and \z are not told apart after this point.
        case 'Z':
        case 'z': {
            auto n = make(NodeKind::Anchor, at, fl);
            n->anchor = 'z';
            return n;
        }
        case 'K':
            return make(NodeKind::Keep, at, fl);
        case 'X':
            return make(NodeKind::Grapheme, at, fl);
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W': {
            auto n = make(NodeKind::Set, at, fl);
            n->set = shorthand(c);
            return n;
        }
        case 'p':
        case 'P': {
            auto n = make(NodeKind::Set, at, fl);
            n->set = property(c == 'P', at);
            return n;
        }
        case 'g': {
            if (peek() != '<')
                fail("missing < after \\g", at);
            ++i_;
            std::string ref;
            while (!eof() && peek() != '>')
                ref += toUtf8(src_[i_++]);
            if (eof())
                fail("missing >, unterminated name", at);
            ++i_;
            auto n = make(NodeKind::Backref, at, fl);
            // Digits alone are a group number; anything else is kept as a name without the checks
            // of readName and has to match a defined group in resolveNames.
            if (!ref.empty() && ref.find_first_not_of("0123456789") == std::string::npos)
                n->num = leadingInt(ref, -1);
            else
                n->refName = ref;
            return n;
        }
        default:
            break;
        }
        if (c >= '0' && c <= '9') {
            if (c == '0') {
                auto n = make(NodeKind::Lit, at, fl);
                n->cp = octal(c, 2);
                return n;
            }
            // Three octal digits make a character, and fewer make a group reference: \101 is 64 +
            // 1 = 65, the letter A, while \12 is group 12. \400 would be 256 and is refused.
            if (c <= '7' && peek() >= '0' && peek() <= '7' && peek(1) >= '0' && peek(1) <= '7') {
                auto n = make(NodeKind::Lit, at, fl);
                n->cp = octal(c, 2);
                if (n->cp > 0377)
                    fail("octal escape value outside of range 0-0o377", at);
                return n;
            }
            auto n = make(NodeKind::Backref, at, fl);
            n->num = static_cast<int>(c - '0');
            // A reference has at most two digits, so \189 is group 18 followed by a literal 9.
            if (peek() >= '0' && peek() <= '9')
                n->num = n->num * 10 + static_cast<int>(src_[i_++] - '0');
            return n;
        }
        auto n = make(NodeKind::Lit, at, fl);
        if (charEscape(c, at, n->cp))
            return n;
        // Unknown ASCII letters are errors, while punctuation and non-ASCII characters stand for
        // themselves, so \. is a literal dot.
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            fail("bad escape \\" + toUtf8(c), at);
        n->cp = c;
        return n;
    }

    // --- classes ---------------------------------------------------------
    bool classStart_ = false;

    // Starts just past the '[' and also serves nested classes. The negation covers the whole
    // expression, so [^a||b] excludes both a and b.
    SetP parseClass(std::size_t at)
    {
        bool neg = false;
        if (peek() == '^') {
            neg = true;
            ++i_;
        }
        classStart_ = true;
        SetP e = parseSetOr(at);
        if (eof() || peek() != ']')
            fail("unterminated character set", at);
        ++i_;
        return neg ? negateSet(e) : e;
    }

    bool opAhead(const char* op) const { return peek() == char32_t(op[0]) && peek(1) == char32_t(op[1]); }

    // The four levels set the precedence by call depth: -- binds tightest, then &&, then ~~, then
    // ||, each grouping to the left. [a||b--c] is therefore a together with (b--c). Adjacent
    // members join before any operator, so [ab--b] leaves a.
    SetP parseSetOr(std::size_t at)
    {
        SetP e = parseSetSym(at);
        while (opAhead("||")) {
            i_ += 2;
            auto u = std::make_shared<SetExpr>();
            u->op = SetExpr::Union;
            u->kids = {e, parseSetSym(at)};
            e = u;
        }
        return e;
    }
    SetP parseSetSym(std::size_t at)
    {
        SetP e = parseSetAnd(at);
        while (opAhead("~~")) {
            i_ += 2;
            e = combine(SetExpr::Sym, e, parseSetAnd(at));
        }
        return e;
    }
    SetP parseSetAnd(std::size_t at)
    {
        SetP e = parseSetDiff(at);
        while (opAhead("&&")) {
            i_ += 2;
            e = combine(SetExpr::Inter, e, parseSetDiff(at));
        }
        return e;
    }
    SetP parseSetDiff(std::size_t at)
    {
        SetP e = parseSetItems(at);
        while (opAhead("--")) {
            i_ += 2;
            e = combine(SetExpr::Diff, e, parseSetItems(at));
        }
        return e;
    }

    // One code point of a class (a literal or a character escape).
    bool classChar(char32_t& out, SetP& special, std::size_t at)
    {
        const char32_t c = src_[i_++];
        if (c != '\\') {
            out = c;
            return true;
        }
        if (eof())
            fail("unterminated character set", at);
        // Offset of the backslash, so a bad escape is reported at itself rather than at the start
        // of the class.
        const std::size_t eat = i_ - 1;
        const char32_t d = src_[i_++];
        switch (d) {
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
            special = shorthand(d);
            return false;
        case 'p':
        case 'P':
            special = property(d == 'P', eat);
            return false;
        // Within a class \b is the backspace character, 8, not the word boundary it is elsewhere.
        case 'b':
            out = 8;
            return true;
        default:
            break;
        }
        // Groups cannot be referenced from a class, so \1 is the character 1 here. \8 and \9 are
        // no octal digits and fail below.
        if (d >= '0' && d <= '7') {
            out = octal(d, 2);
            if (out > 0377)
                fail("octal escape value outside of range 0-0o377", eat);
            return true;
        }
        if (charEscape(d, eat, out))
            return true;
        if (d < 0x80 && ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9')))
            fail("bad escape \\" + toUtf8(d), eat);
        out = d;
        return true;
    }

    // Reads one operand up to ']' or an operator. Single characters, ranges and sets not marked
    // negated gather as text in members; nested, POSIX and negated sets go to extra. Both are then
    // joined as a union.
    SetP parseSetItems(std::size_t at)
    {
        std::string members;
        std::vector<SetP> extra;
        bool any = false;
        for (;;) {
            if (eof())
                fail("unterminated character set", at);
            const char32_t c = peek();
            if (c == ']' && !classStart_)
                break;
            if (!classStart_ && (opAhead("||") || opAhead("~~") || opAhead("&&") || opAhead("--")))
                break;
            classStart_ = false;
            any = true;
            if (c == '[' && peek(1) == ':') {
                const std::size_t pat = i_;
                i_ += 2;
                std::string name;
                while (!eof() && !(peek() == ':' && peek(1) == ']'))
                    name += toUtf8(src_[i_++]);
                if (eof())
                    fail("unterminated character set", at);
                i_ += 2;
                bool neg = !name.empty() && name[0] == '^';
                if (neg)
                    name.erase(0, 1);
                // POSIX classes as Unicode's compatibility properties define them.
                SetP set;
                // When case is ignored, upper and lower both widen to every cased character. punct
                // removes alphabetic symbols such as circled letters. print adds blanks to graph
                // and then drops controls, which takes the tab out again and leaves the space
                // separators.
                if (name == "alpha")
                    set = items("\\p{Alphabetic}");
                else if (name == "upper")
                    set = items(icase_ ? "\\p{Cased}" : "\\p{Uppercase}");
                else if (name == "lower")
                    set = items(icase_ ? "\\p{Cased}" : "\\p{Lowercase}");
                else if (name == "space")
                    set = items(kSpace);
                else if (name == "word")
                    set = items(kWord);
                else if (name == "digit")
                    set = items("0-9");
                else if (name == "xdigit")
                    set = items("0-9A-Fa-f");
                else if (name == "alnum")
                    set = items("\\p{Alphabetic}0-9");
                else if (name == "punct")
                    set = combine(SetExpr::Diff, items("\\p{P}\\p{S}"), items("\\p{Alphabetic}"));
                else if (name == "blank")
                    set = items("\\p{Zs}\\x{9}");
                else if (name == "cntrl")
                    set = items("\\p{Cc}");
                else if (name == "graph")
                    set = items("\\p{White_Space}\\p{Cc}\\p{Cs}\\p{Cn}", true);
                else if (name == "print")
                    set = combine(SetExpr::Diff,
                                  combine(SetExpr::Union, items("\\p{White_Space}\\p{Cc}\\p{Cs}\\p{Cn}", true),
                                          items("\\p{Zs}\\x{9}")),
                                  items("\\p{Cc}"));
                else
                    fail("POSIX class [:" + name + ":] is not supported, use \\p{...}", pat);
                extra.push_back(neg ? negateSet(set) : set);
                continue;
            }
            if (c == '[') {
                const std::size_t nat = i_++;
                extra.push_back(parseClass(nat));
                continue;
            }
            const std::size_t cat = i_;
            char32_t lo = 0;
            SetP special;
            if (!classChar(lo, special, at)) {
                // A whole set cannot start a range, so [\w-z] fails. A '-' before ']' is a plain
                // member, and "--" is left for the difference operator.
                if (peek() == '-' && peek(1) != '-' && peek(1) != ']')
                    fail("bad character range", cat);
                // Member text cannot carry the negated mark of a set, so such a set stays a
                // separate operand of the union.
                if (special->negated)
                    extra.push_back(special);
                else
                    members += special->members;
                continue;
            }
            // The '-' forms a range only when an endpoint follows: [a-] holds a and '-', and
            // [a--b] is a difference. The test for 0 keeps classChar from reading past the end.
            if (peek() == '-' && peek(1) != '-' && peek(1) != ']' && peek(1) != 0) {
                ++i_;
                char32_t hi = 0;
                SetP sp2;
                // A set as the upper end, as in [a-\d], or a descending range, as in [z-a], is
                // refused. Equal ends are allowed.
                if (!classChar(hi, sp2, at) || hi < lo)
                    fail("bad character range", cat);
                members += lit(lo) + "-" + lit(hi);
            } else {
                members += lit(lo);
            }
        }
        // Reached when an operator has nothing on its right, as in [a&&]. The first operand cannot
        // be empty, since classStart_ forces its first character to be a member.
        if (!any)
            fail("missing set operand", i_);
        if (extra.empty())
            return items(members);
        auto u = std::make_shared<SetExpr>();
        u->op = SetExpr::Union;
        if (!members.empty())
            u->kids.push_back(items(members));
        for (auto& x : extra)
            u->kids.push_back(x);
        // A lone operand needs no union around it, so [[a-z]] yields the inner set itself.
        if (u->kids.size() == 1)
            return u->kids[0];
        return u;
    }
};

// Turns names into numbers and checks every reference, descending through branches and quantifier
// children. It needs the completed parse: only then are all names known and groups final, which is
// what allows a reference to precede its group.
void resolveNames(Node& n, const Parser& p)
{
    if (!n.refName.empty())
        n.num = p.lookupName(n.refName, n.pos);
    if ((n.kind == NodeKind::Backref || n.kind == NodeKind::Cond) && (n.num < 1 || n.num > p.groups))
        p.fail("invalid group reference " + std::to_string(n.num), n.pos);
    // Recursion accepts 0, the whole pattern, as in (?R); back references and conditions need an
    // actual group and start at 1.
    if (n.kind == NodeKind::Recurse && (n.num < 0 || n.num > p.groups))
        p.fail("invalid group reference " + std::to_string(n.num), n.pos);
    for (auto& s : n.alts)
        for (auto& k : s)
            resolveNames(*k, p);
    if (n.child)
        resolveNames(*n.child, p);
}

} // namespace

ParsedPattern parsePattern(std::string_view pattern, const Flags& flags)
{
    Parser p(pattern);
    ParsedPattern out;
    out.alts = p.parseAll(flags);
    // Any failure here is reported at the offset stored in the node, since the cursor is already
    // at the end of the pattern.
    for (auto& s : out.alts)
        for (auto& n : s)
            resolveNames(*n, p);
    out.groups = p.groups;
    out.names = p.names;
    return out;
}

} // namespace inkstave::detail
