#define PCRE2_CODE_UNIT_WIDTH 8
#include "inkstave/regex_translate.h"

#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "inkstave/regex.h"
#include "inkstave/text.h"

namespace inkstave::detail {

namespace {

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

enum class K { Lit, Set, Any, Anchor, Backref, Keep, Group, Look, Quant, Recurse, Cond, Verb, Grapheme };
enum class GK { NonCap, Capture, Atomic };

struct Node;
using NodeP = std::unique_ptr<Node>;
using Seq = std::vector<NodeP>;
using Alts = std::vector<Seq>;

struct Node {
    K kind = K::Lit;
    std::size_t pos = 0;
    Flags fl;
    char32_t cp = 0;
    SetP set;
    char anchor = 0;
    int num = 0; // group number of a capture, back-reference, recursion or condition
    std::string refName;
    GK gk = GK::NonCap;
    bool ahead = true, neg = false;
    Alts alts;
    NodeP child;
    int min = 0, max = -1;
    char mode = 'g'; // g greedy, l lazy, p possessive
    std::string raw;
};

std::string hex(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
    return buf;
}

std::string lit(char32_t cp)
{
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_')
        return std::string(1, static_cast<char>(cp));
    return hex(cp);
}

std::string looseKey(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '_' || c == '-' || c == ' ')
            continue;
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return out;
}

// Whether PCRE2 reads a property escape (cached; the answer never changes).
bool pcreKnows(const std::string& escape)
{
    static std::mutex mu;
    static std::unordered_map<std::string, bool> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(escape);
    if (it != cache.end())
        return it->second;
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(escape.data()), escape.size(), PCRE2_UTF | PCRE2_UCP,
                                  &err, &off, nullptr);
    pcre2_code_free(c);
    return cache[escape] = c != nullptr;
}

std::u32string fullFold(char32_t c)
{
    UChar src[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(c));
    UChar dst[16];
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(dst, 16, src, len, U_FOLD_CASE_DEFAULT, &e);
    std::u32string out;
    if (U_FAILURE(e))
        return std::u32string(1, c);
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        U16_NEXT(dst, i, n, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

// Characters whose full case folding has more than one code point, by that
// folding (forwards and backwards).
struct FoldTable {
    std::map<std::u32string, std::vector<char32_t>> fwd, rev;
    FoldTable()
    {
        for (UChar32 c = 0; c < 0x20000; ++c) {
            if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED))
                continue;
            std::u32string f = fullFold(static_cast<char32_t>(c));
            if (f.size() < 2)
                continue;
            fwd[f].push_back(static_cast<char32_t>(c));
            std::u32string r(f.rbegin(), f.rend());
            rev[r].push_back(static_cast<char32_t>(c));
        }
    }
    static const FoldTable& get()
    {
        static const FoldTable t;
        return t;
    }
};

std::string membersFromSet(const USet* s)
{
    std::string m;
    const int32_t n = uset_getItemCount(s);
    for (int32_t k = 0; k < n; ++k) {
        UChar32 a = 0, b = 0;
        UErrorCode e = U_ZERO_ERROR;
        if (uset_getItem(s, k, &a, &b, nullptr, 0, &e) != 0)
            continue; // strings do not occur in property sets
        m += hex(static_cast<char32_t>(a));
        if (b != a)
            m += "-" + hex(static_cast<char32_t>(b));
    }
    return m;
}

SetP items(std::string members, bool negated = false)
{
    auto s = std::make_shared<SetExpr>();
    s->members = std::move(members);
    s->negated = negated;
    return s;
}

SetP combine(SetExpr::Op op, SetP a, SetP b)
{
    auto s = std::make_shared<SetExpr>();
    s->op = op;
    s->kids = {std::move(a), std::move(b)};
    return s;
}

SetP negateSet(SetP e)
{
    if (e->op == SetExpr::Items) {
        auto s = std::make_shared<SetExpr>(*e);
        s->negated = !s->negated;
        return s;
    }
    auto s = std::make_shared<SetExpr>();
    s->op = SetExpr::Neg;
    s->kids = {std::move(e)};
    return s;
}

// A pattern that consumes one code point of the set.
std::string consume(const SetExpr& e)
{
    switch (e.op) {
    case SetExpr::Items:
        if (e.members.empty())
            return e.negated ? "(?s:.)" : "(?!)";
        return (e.negated ? "[^" : "[") + e.members + "]";
    case SetExpr::Union: {
        std::string merged;
        std::vector<std::string> parts;
        for (const auto& k : e.kids) {
            if (k->op == SetExpr::Items && !k->negated)
                merged += k->members;
            else
                parts.push_back(consume(*k));
        }
        if (!merged.empty())
            parts.insert(parts.begin(), "[" + merged + "]");
        if (parts.empty())
            return "(?!)";
        if (parts.size() == 1)
            return parts[0];
        return "(?:" + join(parts, "|") + ")";
    }
    case SetExpr::Diff:
        return "(?:(?!" + consume(*e.kids[1]) + ")" + consume(*e.kids[0]) + ")";
    case SetExpr::Inter:
        return "(?:(?=" + consume(*e.kids[1]) + ")" + consume(*e.kids[0]) + ")";
    case SetExpr::Sym: {
        const std::string a = consume(*e.kids[0]), b = consume(*e.kids[1]);
        if (a.size() + b.size() > kMaxSetPattern)
            throw SetTooLarge{};
        return "(?:(?!" + b + ")" + a + "|(?!" + a + ")" + b + ")";
    }
    case SetExpr::Neg:
        return "(?:(?!" + consume(*e.kids[0]) + ")(?s:.))";
    }
    return "(?!)";
}

class Parser {
public:
    Parser(std::string_view pat) : src_(toU32(pat)) {}

    Alts parseAll(Flags fl)
    {
        Alts a = parseAlts(fl, 0);
        return a;
    }
    int groups = 0;
    std::vector<std::pair<std::string, int>> names;

    [[noreturn]] void fail(const std::string& msg, std::size_t at) const
    {
        throw RegexError(msg + " at position " + std::to_string(at), at);
    }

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
    char32_t peek(std::size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : 0; }

    void skipVerbose(const Flags& fl)
    {
        if (!fl.verbose)
            return;
        while (!eof()) {
            const char32_t c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '#') {
                while (!eof() && peek() != '\n')
                    ++i_;
            } else {
                break;
            }
        }
    }

    Alts parseAlts(Flags& fl, int depth)
    {
        Alts alts;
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
            if (c == ')') {
                if (depth == 0)
                    fail("unbalanced parenthesis", i_);
                break;
            }
            parseItem(alts.back(), fl, depth);
        }
        return alts;
    }

    NodeP make(K k, std::size_t at, const Flags& fl)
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

    void parseItem(Seq& seq, Flags& fl, int depth)
    {
        icase_ = fl.icase;
        const std::size_t at = i_;
        const char32_t c = src_[i_++];
        NodeP n;
        switch (c) {
        case '(':
            n = parseGroup(fl, depth, at);
            if (!n)
                return; // inline flags
            break;
        case '[':
            n = make(K::Set, at, fl);
            n->set = parseClass(at);
            break;
        case '.':
            n = make(K::Any, at, fl);
            break;
        case '^':
        case '$':
            n = make(K::Anchor, at, fl);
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
            --i_;
            if (quantifierAhead())
                fail("nothing to repeat", at);
            ++i_;
            n = make(K::Lit, at, fl);
            n->cp = c;
            break;
        }
        default:
            n = make(K::Lit, at, fl);
            n->cp = c;
        }
        skipVerbose(fl);
        if (quantifierAhead()) {
            if (n->kind == K::Anchor || n->kind == K::Keep)
                fail("nothing to repeat", i_);
            auto q = make(K::Quant, i_, fl);
            const char32_t qc = src_[i_];
            if (qc == '{') {
                readBraces(q->min, q->max);
            } else {
                ++i_;
                q->min = qc == '+' ? 1 : 0;
                q->max = qc == '?' ? 1 : -1;
            }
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
            q->child = std::move(n);
            n = std::move(q);
        }
        seq.push_back(std::move(n));
    }

    std::string readName(char32_t close, std::size_t at)
    {
        std::u32string name;
        while (!eof() && peek() != close)
            name.push_back(src_[i_++]);
        if (eof())
            fail("missing " + std::string(1, static_cast<char>(close)) + ", unterminated name", at);
        ++i_;
        bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
        for (char32_t ch : name)
            ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                        (ch >= 0x80 && u_isalnum(static_cast<UChar32>(ch))));
        if (!ok)
            fail("bad character in group name '" + fromU32(name) + "'", at);
        return fromU32(name);
    }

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
        auto n = make(K::Group, at, fl);
        n->gk = GK::Capture;
        n->num = ++groups;
        if (!name.empty()) {
            for (const auto& p : names)
                if (p.first == name)
                    fail("redefinition of group name '" + name + "'", at);
            names.emplace_back(name, n->num);
        }
        return groupBody(std::move(n), fl, depth, at);
    }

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
            if (std::find(verbs.begin(), verbs.end(), raw) == verbs.end())
                fail("unknown verb " + raw, at);
            auto n = make(K::Verb, at, fl);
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
            if (d == '=' || d == '>') {
                auto n = make(d == '=' ? K::Backref : K::Recurse, at, fl);
                n->refName = readName(')', at);
                return n;
            }
            fail("unknown extension ?P", at);
        }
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
            auto n = make(K::Group, at, fl);
            n->gk = c == ':' ? GK::NonCap : GK::Atomic;
            return groupBody(std::move(n), fl, depth, at);
        }
        if (c == '=' || c == '!' || c == '<') {
            auto n = make(K::Look, at, fl);
            if (c == '<') {
                n->ahead = false;
                ++i_;
            }
            n->neg = peek() == '!';
            ++i_;
            return groupBody(std::move(n), fl, depth, at);
        }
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
            auto n = make(K::Cond, at, fl);
            std::u32string ref;
            while (!eof() && peek() != ')')
                ref.push_back(src_[i_++]);
            if (eof() || ref.empty())
                fail("bad group reference in condition", at);
            ++i_;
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
            if (n->alts.size() > 2)
                fail("conditional group with more than two branches", at);
            return n;
        }
        if (c == 'R' || (c >= '0' && c <= '9')) {
            auto n = make(K::Recurse, at, fl);
            std::string d;
            while (!eof() && peek() != ')')
                d += static_cast<char>(src_[i_++]);
            if (eof())
                fail("missing ), unterminated subpattern", at);
            ++i_;
            n->num = d == "R" ? 0 : leadingInt(d, -1);
            if (d != "R" && (n->num < 0 || std::to_string(n->num) != d))
                fail("bad recursion", at);
            return n;
        }
        if (c == '&') {
            ++i_;
            auto n = make(K::Recurse, at, fl);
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
                auto n = make(K::Group, at, nf);
                n->gk = GK::NonCap;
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

    SetP resolveProperty(std::string name, bool negated, std::size_t at) const
    {
        const std::string shown = name;
        if (!name.empty() && name[0] == '^') {
            negated = !negated;
            name.erase(0, 1);
        }
        UProperty prop = UCHAR_INVALID_CODE;
        int32_t val = UCHAR_INVALID_CODE;
        bool scx = false;
        const auto sep = name.find_first_of("=:");
        if (sep != std::string::npos) {
            const std::string key = looseKey(name.substr(0, sep));
            const std::string value = name.substr(sep + 1);
            if (key == "sc" || key == "script") {
                prop = UCHAR_SCRIPT;
            } else if (key == "scx" || key == "scriptextensions") {
                prop = UCHAR_SCRIPT;
                scx = true;
            } else if (key == "gc" || key == "generalcategory" || key == "category") {
                prop = UCHAR_GENERAL_CATEGORY_MASK;
            } else if (key == "blk" || key == "block") {
                prop = UCHAR_BLOCK;
            } else {
                prop = u_getPropertyEnum(name.substr(0, sep).c_str());
            }
            if (prop == UCHAR_INVALID_CODE)
                fail("unknown property '" + shown + "'", at);
            if (prop >= UCHAR_BINARY_START && prop < UCHAR_BINARY_LIMIT) {
                const std::string v = looseKey(value);
                if (v == "y" || v == "yes" || v == "t" || v == "true")
                    val = 1;
                else if (v == "n" || v == "no" || v == "f" || v == "false")
                    val = 1, negated = !negated;
            } else {
                val = u_getPropertyValueEnum(prop, value.c_str());
            }
            if (val == UCHAR_INVALID_CODE)
                fail("unknown property value '" + shown + "'", at);
        } else {
            const std::string lk = looseKey(name);
            if (lk == "any")
                return items(negated ? "" : "\\x{0}-\\x{10ffff}");
            if (name == "L&")
                name = "LC";
            if ((val = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, name.c_str())) != UCHAR_INVALID_CODE) {
                prop = UCHAR_GENERAL_CATEGORY_MASK;
            } else if ((val = u_getPropertyValueEnum(UCHAR_SCRIPT, name.c_str())) != UCHAR_INVALID_CODE) {
                prop = UCHAR_SCRIPT;
            } else {
                const UProperty p = u_getPropertyEnum(name.c_str());
                if (p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT) {
                    prop = p;
                    val = 1;
                } else if (lk.size() > 2 && lk.compare(0, 2, "in") == 0 &&
                           (val = u_getPropertyValueEnum(UCHAR_BLOCK, name.substr(2).c_str())) != UCHAR_INVALID_CODE) {
                    prop = UCHAR_BLOCK;
                } else if (lk.size() > 2 && lk.compare(0, 2, "is") == 0) {
                    return resolveProperty(name.substr(2), negated, at);
                } else {
                    fail("unknown property '" + shown + "'", at);
                }
            }
        }
        // Under (?i) a case property stands for every cased character.
        if (icase_ && ((prop == UCHAR_GENERAL_CATEGORY_MASK &&
                        (val == U_GC_LU_MASK || val == U_GC_LL_MASK || val == U_GC_LT_MASK || val == U_GC_LC_MASK)) ||
                       ((prop == UCHAR_UPPERCASE || prop == UCHAR_LOWERCASE) && val == 1))) {
            const bool gc = prop == UCHAR_GENERAL_CATEGORY_MASK;
            const std::string pc = gc ? "L&" : "Cased";
            if (pcreKnows("\\p{" + pc + "}"))
                return items((negated ? "\\P{" : "\\p{") + pc + "}");
            prop = gc ? UCHAR_GENERAL_CATEGORY_MASK : UCHAR_CASED;
            val = gc ? static_cast<int32_t>(U_GC_LC_MASK) : 1;
        }
        std::string pc;
        if (prop == UCHAR_GENERAL_CATEGORY_MASK) {
            const char* s = u_getPropertyValueName(prop, val, U_SHORT_PROPERTY_NAME);
            pc = s ? (std::string(s) == "LC" ? "L&" : s) : "";
        } else if (prop == UCHAR_SCRIPT) {
            const char* s = u_getPropertyValueName(prop, val, U_SHORT_PROPERTY_NAME);
            pc = s ? std::string(scx ? "scx:" : "sc:") + s : "";
        } else if (prop >= UCHAR_BINARY_START && prop < UCHAR_BINARY_LIMIT) {
            const char* s = u_getPropertyName(prop, U_LONG_PROPERTY_NAME);
            pc = s ? s : "";
        }
        if (!pc.empty() && pcreKnows("\\p{" + pc + "}"))
            return items((negated ? "\\P{" : "\\p{") + pc + "}");
        if (scx)
            fail("unsupported property '" + shown + "'", at);
        USet* set = uset_openEmpty();
        UErrorCode err = U_ZERO_ERROR;
        uset_applyIntPropertyValue(set, prop, val, &err);
        if (U_FAILURE(err)) {
            uset_close(set);
            fail("unsupported property '" + shown + "'", at);
        }
        if (negated)
            uset_complement(set);
        std::string m = membersFromSet(set);
        uset_close(set);
        return items(m);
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
        if (out > 0x10FFFF)
            fail("bad escape, code point out of range", at);
        return true;
    }

    char32_t octal(char32_t first, std::size_t maxMore)
    {
        char32_t v = first - '0';
        for (std::size_t k = 0; k < maxMore && peek() >= '0' && peek() <= '7'; ++k)
            v = v * 8 + (src_[i_++] - '0');
        return v;
    }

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
            auto n = make(K::Anchor, at, fl);
            n->anchor = static_cast<char>(c);
            return n;
        }
        case 'Z':
        case 'z': {
            auto n = make(K::Anchor, at, fl);
            n->anchor = 'z';
            return n;
        }
        case 'K':
            return make(K::Keep, at, fl);
        case 'X':
            return make(K::Grapheme, at, fl);
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W': {
            auto n = make(K::Set, at, fl);
            n->set = shorthand(c);
            return n;
        }
        case 'p':
        case 'P': {
            auto n = make(K::Set, at, fl);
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
            auto n = make(K::Backref, at, fl);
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
                auto n = make(K::Lit, at, fl);
                n->cp = octal(c, 2);
                return n;
            }
            if (c <= '7' && peek() >= '0' && peek() <= '7' && peek(1) >= '0' && peek(1) <= '7') {
                auto n = make(K::Lit, at, fl);
                n->cp = octal(c, 2);
                if (n->cp > 0377)
                    fail("octal escape value outside of range 0-0o377", at);
                return n;
            }
            auto n = make(K::Backref, at, fl);
            n->num = static_cast<int>(c - '0');
            if (peek() >= '0' && peek() <= '9')
                n->num = n->num * 10 + static_cast<int>(src_[i_++] - '0');
            return n;
        }
        auto n = make(K::Lit, at, fl);
        if (charEscape(c, at, n->cp))
            return n;
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            fail("bad escape \\" + toUtf8(c), at);
        n->cp = c;
        return n;
    }

    // --- classes ---------------------------------------------------------
    bool classStart_ = false;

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
        case 'b':
            out = 8;
            return true;
        default:
            break;
        }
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
                if (peek() == '-' && peek(1) != '-' && peek(1) != ']')
                    fail("bad character range", cat);
                if (special->negated)
                    extra.push_back(special);
                else
                    members += special->members;
                continue;
            }
            if (peek() == '-' && peek(1) != '-' && peek(1) != ']' && peek(1) != 0) {
                ++i_;
                char32_t hi = 0;
                SetP sp2;
                if (!classChar(hi, sp2, at) || hi < lo)
                    fail("bad character range", cat);
                members += lit(lo) + "-" + lit(hi);
            } else {
                members += lit(lo);
            }
        }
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
        if (u->kids.size() == 1)
            return u->kids[0];
        return u;
    }
};

// --- emission ------------------------------------------------------------

struct Ctx {
    bool rev = false;   // written for matching on the reversed subject
    bool inSub = false; // part of a callout sub-pattern
    bool inLook = false;
};

class Emitter {
public:
    explicit Emitter(TranslatedPattern& out, const Parser& p) : out_(out), p_(p) {}

    std::string alts(const Alts& a, const Ctx& c)
    {
        std::vector<std::string> parts;
        for (const auto& s : a)
            parts.push_back(seq(s, c));
        return join(parts, "|");
    }

    // Fixed length in code points of a branch, or -1.
    int fixedLen(const Seq& s) const
    {
        int total = 0;
        for (std::size_t k = 0; k < s.size();) {
            if (s[k]->kind == K::Lit) {
                std::size_t e = k;
                std::u32string run;
                while (e < s.size() && s[e]->kind == K::Lit && sameCase(*s[e], *s[k]))
                    run.push_back(s[e++]->cp);
                if (s[k]->fl.icase && s[k]->fl.fullcase && needsExpansion(run))
                    return -1;
                total += static_cast<int>(run.size());
                k = e;
                continue;
            }
            const int n = fixedLen(*s[k]);
            if (n < 0)
                return -1;
            total += n;
            ++k;
        }
        return total;
    }

private:
    TranslatedPattern& out_;
    const Parser& p_;

    static bool sameCase(const Node& a, const Node& b)
    {
        return a.fl.icase == b.fl.icase && a.fl.fullcase == b.fl.fullcase;
    }

    static bool needsExpansion(const std::u32string& run)
    {
        const auto& t = FoldTable::get();
        std::u32string f;
        for (char32_t c : run) {
            const std::u32string fc = fullFold(c);
            if (fc.size() > 1)
                return true;
            f += fc;
        }
        for (std::size_t i = 0; i + 1 < f.size(); ++i)
            for (std::size_t k = 2; k <= 3 && i + k <= f.size(); ++k)
                if (t.fwd.count(f.substr(i, k)))
                    return true;
        return false;
    }

    int fixedLen(const Node& n) const
    {
        switch (n.kind) {
        case K::Lit:
            return n.fl.icase && n.fl.fullcase && needsExpansion(std::u32string(1, n.cp)) ? -1 : 1;
        case K::Set:
        case K::Any:
            return 1;
        case K::Anchor:
        case K::Look:
        case K::Keep:
            return 0;
        case K::Group: {
            int len = -2;
            for (const auto& s : n.alts) {
                const int l = fixedLen(s);
                if (l < 0 || (len != -2 && l != len))
                    return -1;
                len = l;
            }
            return len < 0 ? 0 : len;
        }
        case K::Quant: {
            if (n.min != n.max)
                return -1;
            const int l = fixedLen(*n.child);
            return l < 0 ? -1 : l * n.min;
        }
        default:
            return -1;
        }
    }

    // Patterns are compiled without the caseless option, so only caseless
    // pieces need a scope of their own.
    static std::string caseWrap(const std::string& body, bool icase) { return icase ? "(?i:" + body + ")" : body; }

    // Literal run under full case folding: matches every text whose full
    // folding equals the run's.
    std::string foldRun(const std::u32string& run, bool rev, std::size_t at)
    {
        const auto& t = FoldTable::get();
        const auto& table = rev ? t.rev : t.fwd;
        std::u32string f;
        for (char32_t c : run) {
            std::u32string fc = fullFold(c);
            if (rev)
                f.append(fc.rbegin(), fc.rend());
            else
                f += fc;
        }
        std::size_t budget = kMaxExpansion;
        std::function<std::string(std::size_t)> gen = [&](std::size_t i) -> std::string {
            if (i >= f.size())
                return "";
            std::vector<std::string> alts;
            for (std::size_t k = 2; k <= 3 && i + k <= f.size(); ++k) {
                auto it = table.find(f.substr(i, k));
                if (it == table.end())
                    continue;
                for (char32_t x : it->second)
                    alts.push_back(lit(x) + gen(i + k));
            }
            std::string single = lit(f[i]) + gen(i + 1);
            if (alts.empty())
                return single;
            alts.push_back(single);
            std::string s = "(?:" + join(alts, "|") + ")";
            if (s.size() > budget)
                p_.fail("case-insensitive literal too long to expand", at);
            return s;
        };
        return gen(0);
    }

    std::string wordBoundary(char a, bool rev)
    {
        const std::string w = std::string("[") + kWord + "]";
        if (rev && (a == 'm' || a == 'M'))
            a = a == 'm' ? 'M' : 'm';
        switch (a) {
        case 'b':
            return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        case 'B':
            return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
        case 'm':
            return "(?:(?<!" + w + ")(?=" + w + "))";
        default:
            return "(?:(?<=" + w + ")(?!" + w + "))";
        }
    }

    std::string anchor(const Node& n, const Ctx& c)
    {
        const bool m = n.fl.multi;
        switch (n.anchor) {
        case '^':
            if (!c.rev)
                return m ? "(?m:^)" : "\\A";
            return m ? "(?=\\n|\\z)" : "\\z";
        case '$':
            if (!c.rev)
                return m ? "(?m:$)" : "(?-m:$)";
            return m ? "(?:\\A|(?<=\\n))" : "(?:\\A|(?<=\\A\\n))";
        case 'A':
            return c.rev ? "\\z" : "\\A";
        case 'z':
            return c.rev ? "\\A" : "\\z";
        case 'G':
            if (c.inSub)
                p_.fail("\\G inside a look-behind of variable length is not supported", n.pos);
            return "\\G";
        default:
            return wordBoundary(n.anchor, c.rev);
        }
    }

    std::string quantSuffix(const Node& q)
    {
        std::string s;
        if (q.min == 0 && q.max == -1)
            s = "*";
        else if (q.min == 1 && q.max == -1)
            s = "+";
        else if (q.min == 0 && q.max == 1)
            s = "?";
        else if (q.max == -1)
            s = "{" + std::to_string(q.min) + ",}";
        else if (q.min == q.max)
            s = "{" + std::to_string(q.min) + "}";
        else
            s = "{" + std::to_string(q.min) + "," + std::to_string(q.max) + "}";
        if (q.mode == 'l')
            s += "?";
        else if (q.mode == 'p')
            s += "+";
        return s;
    }

    void notInSub(const Node& n, const Ctx& c, const char* what)
    {
        if (c.inSub)
            p_.fail(std::string(what) + " inside a look-behind of variable length is not supported", n.pos);
    }

    std::string look(const Node& n, const Ctx& c)
    {
        Ctx inner = c;
        inner.inLook = true;
        // Looking forward in the subject being matched?
        const bool forward = n.ahead != c.rev;
        if (forward)
            return (n.neg ? "(?!" : "(?=") + alts(n.alts, inner) + ")";
        bool fixed = true;
        for (const auto& s : n.alts)
            fixed = fixed && fixedLen(s) >= 0;
        if (fixed)
            return (n.neg ? "(?<!" : "(?<=") + alts(n.alts, inner) + ")";
        return callout(n, c, false);
    }

public:
    bool allFixed(const Alts& a) const
    {
        for (const auto& s : a)
            if (fixedLen(s) < 0)
                return false;
        return true;
    }

    // A look-behind not of fixed length: a callout matches the assertion
    // written the other way round, anchored, on the subject read the other
    // way. atStart: the callout is placed at the end of the pattern and
    // tests the start of the match attempt.
    std::string callout(const Node& n, const Ctx& c, bool atStart)
    {
        const std::size_t k = out_.subs.size();
        if (k >= 255)
            p_.fail("too many look-behinds of variable length", n.pos);
        out_.subs.emplace_back();
        Ctx sub;
        sub.rev = !c.rev;
        sub.inSub = true;
        sub.inLook = true;
        std::string body = alts(n.alts, sub);
        auto& s = out_.subs[k];
        s.pattern = "(?:" + body + ")";
        s.innerReversed = !c.rev;
        s.negate = n.neg;
        s.atStart = atStart;
        return "(?C" + std::to_string(k + 1) + ")";
    }

    // For a positive look-behind: a native look-behind for the characters
    // each branch must end with ("" when some branch has none).
    std::string suffixFilter(const Node& n)
    {
        if (n.neg)
            return "";
        Ctx c;
        c.inLook = true;
        std::vector<std::string> branches;
        for (const auto& s : n.alts) {
            std::string suffix;
            for (std::size_t k = s.size(); k-- > 0 && suffix.size() < 400;) {
                const Node& x = *s[k];
                const bool simpleLit = x.kind == K::Lit && !(x.fl.icase && x.fl.fullcase);
                if (simpleLit || x.kind == K::Set) {
                    suffix = node(x, c) + suffix;
                    continue;
                }
                if (x.kind == K::Quant && x.min >= 1 &&
                    ((x.child->kind == K::Lit && !(x.child->fl.icase && x.child->fl.fullcase)) ||
                     x.child->kind == K::Set))
                    suffix = node(*x.child, c) + suffix;
                break;
            }
            if (suffix.empty())
                return "";
            branches.push_back(suffix);
        }
        return "(?<=" + join(branches, "|") + ")";
    }

private:
    std::string node(const Node& n, const Ctx& c)
    {
        switch (n.kind) {
        case K::Lit: {
            std::string s = n.fl.icase && n.fl.fullcase ? foldRun(std::u32string(1, n.cp), c.rev, n.pos) : lit(n.cp);
            return caseWrap(s, n.fl.icase);
        }
        case K::Set:
            try {
                return caseWrap(consume(*n.set), n.fl.icase);
            } catch (const SetTooLarge&) {
                throw RegexError("set operations nested too deeply at position " + std::to_string(n.pos), n.pos);
            }
        case K::Any:
            return n.fl.dotall ? "(?s:.)" : "[^\\n]";
        case K::Anchor:
            return anchor(n, c);
        case K::Backref:
            notInSub(n, c, "a back-reference");
            return caseWrap("\\g{" + std::to_string(n.num) + "}", n.fl.icase);
        case K::Keep:
            if (c.inLook)
                p_.fail("\\K inside a look-around is not supported", n.pos);
            return "\\K";
        case K::Group: {
            if (n.gk == GK::Capture) {
                notInSub(n, c, "a capturing group");
                return "(" + alts(n.alts, c) + ")";
            }
            return (n.gk == GK::Atomic ? "(?>" : "(?:") + alts(n.alts, c) + ")";
        }
        case K::Look:
            return look(n, c);
        case K::Quant: {
            std::string a = node(*n.child, c);
            if (n.child->kind == K::Anchor || n.child->kind == K::Look || n.child->kind == K::Any)
                a = "(?:" + a + ")";
            return a + quantSuffix(n);
        }
        case K::Recurse:
            notInSub(n, c, "a recursion");
            return n.num == 0 ? "(?R)" : "(?" + std::to_string(n.num) + ")";
        case K::Cond: {
            notInSub(n, c, "a conditional group");
            std::string s = "(?(" + std::to_string(n.num) + ")" + seq(n.alts[0], c);
            if (n.alts.size() > 1)
                s += "|" + seq(n.alts[1], c);
            return s + ")";
        }
        case K::Verb:
            notInSub(n, c, "a backtracking verb");
            return n.raw;
        case K::Grapheme:
            if (c.rev)
                p_.fail("\\X inside a look-behind of variable length is not supported", n.pos);
            return "\\X";
        }
        return "";
    }

    std::string seq(const Seq& s, const Ctx& c)
    {
        std::string out;
        const std::size_t n = s.size();
        auto at = [&](std::size_t k) -> const Node& { return *s[c.rev ? n - 1 - k : k]; };
        for (std::size_t k = 0; k < n;) {
            const Node& first = at(k);
            if (first.kind == K::Lit) {
                std::size_t e = k;
                std::u32string run;
                while (e < n && at(e).kind == K::Lit && sameCase(at(e), first))
                    run.push_back(at(e++).cp);
                // In a reversed branch the run is already in matching order;
                // foldRun reverses each character's folding to suit.
                std::string body;
                if (first.fl.icase && first.fl.fullcase && needsExpansion(run)) {
                    body = foldRun(run, c.rev, first.pos);
                } else {
                    for (char32_t ch : run)
                        body += lit(ch);
                }
                out += caseWrap(body, first.fl.icase);
                k = e;
                continue;
            }
            out += node(first, c);
            ++k;
        }
        return out;
    }
};

void resolveNames(Node& n, const Parser& p)
{
    if (!n.refName.empty())
        n.num = p.lookupName(n.refName, n.pos);
    if ((n.kind == K::Backref || n.kind == K::Cond) && (n.num < 1 || n.num > p.groups))
        p.fail("invalid group reference " + std::to_string(n.num), n.pos);
    if (n.kind == K::Recurse && (n.num < 0 || n.num > p.groups))
        p.fail("invalid group reference " + std::to_string(n.num), n.pos);
    for (auto& s : n.alts)
        for (auto& k : s)
            resolveNames(*k, p);
    if (n.child)
        resolveNames(*n.child, p);
}

// The longest run of case-sensitive literals that every match needs: taken
// from the top-level sequence, groups of one branch and positive look-arounds
// of one branch inside it.
void requiredRuns(const Seq& s, std::string& best)
{
    std::string run;
    auto flush = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    for (const auto& n : s) {
        if (n->kind == K::Lit && !n->fl.icase) {
            appendUtf8(run, n->cp);
            continue;
        }
        flush();
        if ((n->kind == K::Group || (n->kind == K::Look && !n->neg)) && n->alts.size() == 1)
            requiredRuns(n->alts[0], best);
        else if (n->kind == K::Quant && n->min >= 1 && n->child->alts.size() == 1 && (n->child->kind == K::Group))
            requiredRuns(n->child->alts[0], best);
    }
    flush();
}

bool hasRecursionOrVerb(const Alts& alts)
{
    for (const auto& s : alts)
        for (const auto& n : s) {
            if (n->kind == K::Recurse || n->kind == K::Verb || hasRecursionOrVerb(n->alts))
                return true;
            if (n->child) {
                const Node& c = *n->child;
                if (c.kind == K::Recurse || c.kind == K::Verb || hasRecursionOrVerb(c.alts))
                    return true;
            }
        }
    return false;
}

} // namespace

TranslatedPattern translatePattern(std::string_view pattern, unsigned flags)
{
    Parser p(pattern);
    Flags fl;
    fl.icase = flags & 1u;
    fl.multi = flags & 2u;
    fl.dotall = flags & 4u;
    fl.verbose = flags & 8u;
    Alts alts = p.parseAll(fl);
    for (auto& s : alts)
        for (auto& n : s)
            resolveNames(*n, p);
    TranslatedPattern out;
    if (alts.size() == 1)
        requiredRuns(alts[0], out.required);
    out.groups = p.groups;
    out.names = p.names;
    Emitter e(out, p);
    if (alts.size() == 1 && !hasRecursionOrVerb(alts)) {
        Seq& s = alts[0];
        std::size_t k = 0;
        std::string front, back;
        while (k < s.size() && s[k]->kind == K::Look && !s[k]->ahead && !e.allFixed(s[k]->alts)) {
            front += e.suffixFilter(*s[k]);
            back += e.callout(*s[k], Ctx{}, true);
            ++k;
        }
        if (k > 0) {
            Alts rest(1);
            for (std::size_t j = k; j < s.size(); ++j)
                rest[0].push_back(std::move(s[j]));
            out.pattern = front + "(?:" + e.alts(rest, Ctx{}) + ")" + back;
            return out;
        }
    }
    out.pattern = e.alts(alts, Ctx{});
    return out;
}

std::size_t codePointLength(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    if (i + len > s.size())
        return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return len;
}

std::string reverseCodePoints(std::string_view s)
{
    const std::size_t n = s.size();
    std::string r(n, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    auto* out = reinterpret_cast<unsigned char*>(r.data());
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            out[n - 1 - i] = b;
            ++i;
            continue;
        }
        std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        if (i + len > n)
            len = 1;
        for (std::size_t k = 1; k < len; ++k)
            if ((in[i + k] & 0xC0) != 0x80) {
                len = 1;
                break;
            }
        // An invalid byte counts as one code point.
        unsigned char* dst = out + (n - i - len);
        for (std::size_t k = 0; k < len; ++k)
            dst[k] = in[i + k];
        i += len;
    }
    return r;
}

} // namespace inkstave::detail
