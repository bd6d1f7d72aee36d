// Unicode properties and character sets of the pattern translation: ICU
// property lookup, PCRE2's own property names, full case folding, and set
// expressions written as PCRE2 forms.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "inkstave/detail/regex_ast.h"

#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "inkstave/text.h"

namespace inkstave::detail {

namespace {

// Writes the set as the inside of a character class. The set {A-Z, _} becomes \x{41}-\x{5a}\x{5f};
// an empty set gives an empty string, which consume turns into a pattern that never matches.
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

} // namespace

std::string hex(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
    return buf;
}

// Everything but ASCII letters, digits and the underscore is escaped, so that a character with a
// meaning in a pattern or class, such as '-' (\x{2d}), is read literally.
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
    // The escape is compiled as a whole pattern; a failure gives null, which pcre2_code_free
    // accepts, and is cached as false.
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(escape.data()), escape.size(), PCRE2_UTF | PCRE2_UCP,
                                  &err, &off, nullptr);
    pcre2_code_free(c);
    return cache[escape] = c != nullptr;
}

// Folds one code point to one or more: U+00DF gives "ss", and a code point without a folding comes
// back as itself. u_strFoldCase works on UTF-16, hence the conversion there and back.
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

SetP items(std::string members, bool negated)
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
        // The node may be shared by other expressions, so the flag is flipped on a copy.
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
        // PCRE2 takes a ] right after the opening bracket as a literal, so an empty class needs
        // its own form: any code point, line feed included, when negated, else a pattern that
        // always fails.
        if (e.members.empty())
            return e.negated ? "(?s:.)" : "(?!)";
        return (e.negated ? "[^" : "[") + e.members + "]";
    case SetExpr::Union: {
        std::string merged;
        std::vector<std::string> parts;
        for (const auto& k : e.kids) {
            // Plain classes join into one, so a-c and x-z become [a-cx-z]; a negated class or a
            // nested operation must stay an alternative of its own.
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
        // The lookahead tests the second set without consuming, then the first set takes the code
        // point: a-z without aeiou is (?:(?![aeiou])[a-z]).
        return "(?:(?!" + consume(*e.kids[1]) + ")" + consume(*e.kids[0]) + ")";
    case SetExpr::Inter:
        return "(?:(?=" + consume(*e.kids[1]) + ")" + consume(*e.kids[0]) + ")";
    case SetExpr::Sym: {
        const std::string a = consume(*e.kids[0]), b = consume(*e.kids[1]);
        // Both operands are written twice below, giving 2 * (a + b) + 13 characters, so nested
        // symmetric differences at least double at each level. The check comes before that text is
        // built.
        if (a.size() + b.size() > kMaxSetPattern)
            throw SetTooLarge{};
        return "(?:(?!" + b + ")" + a + "|(?!" + a + ")" + b + ")";
    }
    case SetExpr::Neg:
        return "(?:(?!" + consume(*e.kids[0]) + ")(?s:.))";
    }
    return "(?!)";
}

// Collects the code points of the first two planes whose full folding has several code points,
// keyed by the folding and by its reverse. U+FB01 folds to "fi", so it is listed under "fi" in fwd
// and under "if" in rev; U+00DF and U+1E9E share the key "ss".
FoldTable::FoldTable()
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

const FoldTable& FoldTable::get()
{
    static const FoldTable t;
    return t;
}

// Resolves the name to an ICU property and value, then prefers a PCRE2 escape and lists the code
// points from ICU only when PCRE2 does not know one. Negation is written into the members (\P or
// the complement) and not into the flag, so that consume can merge the result with other classes.
SetP propertySet(std::string name, bool negated, bool icase, std::size_t at)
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
            // Values are looked up as plain scripts; the flag keeps the difference for the PCRE2
            // name below.
            prop = UCHAR_SCRIPT;
            scx = true;
        } else if (key == "gc" || key == "generalcategory" || key == "category") {
            // The mask form also accepts groups such as L or LC, which the plain category property
            // does not.
            prop = UCHAR_GENERAL_CATEGORY_MASK;
        } else if (key == "blk" || key == "block") {
            prop = UCHAR_BLOCK;
        } else {
            prop = u_getPropertyEnum(name.substr(0, sep).c_str());
        }
        if (prop == UCHAR_INVALID_CODE)
            failAt("unknown property '" + shown + "'", at);
        if (prop >= UCHAR_BINARY_START && prop < UCHAR_BINARY_LIMIT) {
            const std::string v = looseKey(value);
            // A "no" value becomes "yes" with the negation flipped, so binary properties go on
            // with val 1. Other words leave val invalid and fail below.
            if (v == "y" || v == "yes" || v == "t" || v == "true")
                val = 1;
            else if (v == "n" || v == "no" || v == "f" || v == "false")
                val = 1, negated = !negated;
        } else {
            val = u_getPropertyValueEnum(prop, value.c_str());
        }
        if (val == UCHAR_INVALID_CODE)
            failAt("unknown property value '" + shown + "'", at);
    } else {
        const std::string lk = looseKey(name);
        if (lk == "any")
            return items(negated ? "" : "\\x{0}-\\x{10ffff}");
        if (name == "L&")
            name = "LC";
        // The first reading that fits wins: category, script, binary property, block after "In",
        // and last the name without "Is".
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
                // IsAlphabetic is read again as Alphabetic. A leading ^ is already counted in
                // negated, and the name gets shorter each time, so the recursion ends.
                return propertySet(name.substr(2), negated, icase, at);
            } else {
                failAt("unknown property '" + shown + "'", at);
            }
        }
    }
    // Under (?i) a case property stands for every cased character.
    if (icase && ((prop == UCHAR_GENERAL_CATEGORY_MASK &&
                   (val == U_GC_LU_MASK || val == U_GC_LL_MASK || val == U_GC_LT_MASK || val == U_GC_LC_MASK)) ||
                  ((prop == UCHAR_UPPERCASE || prop == UCHAR_LOWERCASE) && val == 1))) {
        const bool gc = prop == UCHAR_GENERAL_CATEGORY_MASK;
        const std::string pc = gc ? "L&" : "Cased";
        if (pcreKnows("\\p{" + pc + "}"))
            return items((negated ? "\\P{" : "\\p{") + pc + "}");
        // Without a PCRE2 name, the widened property goes on through the general path below.
        prop = gc ? UCHAR_GENERAL_CATEGORY_MASK : UCHAR_CASED;
        val = gc ? static_cast<int32_t>(U_GC_LC_MASK) : 1;
    }
    std::string pc;
    if (prop == UCHAR_GENERAL_CATEGORY_MASK) {
        // ICU calls the cased letters LC, PCRE2 calls them L&. Blocks get no name in this chain
        // and are listed from ICU.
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
    // Listing the Script property instead would miss characters that belong to the script only by
    // extension.
    if (scx)
        failAt("unsupported property '" + shown + "'", at);
    USet* set = uset_openEmpty();
    UErrorCode err = U_ZERO_ERROR;
    uset_applyIntPropertyValue(set, prop, val, &err);
    if (U_FAILURE(err)) {
        // failAt throws, so the set has to be closed first.
        uset_close(set);
        failAt("unsupported property '" + shown + "'", at);
    }
    if (negated)
        uset_complement(set);
    std::string m = membersFromSet(set);
    uset_close(set);
    return items(m);
}

} // namespace inkstave::detail
