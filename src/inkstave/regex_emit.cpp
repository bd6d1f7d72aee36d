// The emitter of the pattern translation: the parsed pattern written in
// PCRE2 syntax, look-behinds PCRE2 cannot take turned into callouts matched
// on the reversed subject, (?i) literal runs expanded for multi-character
// foldings.
#include "inkstave/detail/regex_ast.h"

#include <algorithm>
#include <functional>

#include "inkstave/regex.h"
#include "inkstave/text.h"

namespace inkstave::detail {

namespace {

// State passed down while writing a piece of the pattern. look() copies it and callout() starts a
// fresh one, so a change made for an inner piece does not leak to its neighbours. inLook makes
// node() refuse \K.
struct Ctx {
    bool rev = false;   // written for matching on the reversed subject
    bool inSub = false; // part of a callout sub-pattern
    bool inLook = false;
};

// Turns parsed nodes into PCRE2 text by mutual recursion: alts() calls seq(), seq() calls node(),
// and node() comes back to alts() for groups and look-arounds. The methods return strings; the one
// lasting effect is in callout(), which appends to out_.subs, so the order of the calls decides
// the callout numbers.
class Emitter {
public:
    explicit Emitter(TranslatedPattern& out) : out_(out) {}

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
            // Literals are measured as a whole run, because a folding can span neighbours: under
            // full case folding "s" alone has length 1, but "ss" also matches the single character
            // ß, so the run has no fixed length.
            if (s[k]->kind == NodeKind::Lit) {
                std::size_t e = k;
                std::u32string run;
                while (e < s.size() && s[e]->kind == NodeKind::Lit && sameCase(*s[e], *s[k]))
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

    // Runs may join only literals with equal case flags, since one caseWrap() scope and one choice
    // between folding and plain text cover the whole run.
    static bool sameCase(const Node& a, const Node& b)
    {
        return a.fl.icase == b.fl.icase && a.fl.fullcase == b.fl.fullcase;
    }

    // True when plain caseless matching is not enough for the run: either a character folds to
    // several (ß to "ss"), or two or three neighbouring folded characters are together the folding
    // of a single one.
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
        case NodeKind::Lit:
            return n.fl.icase && n.fl.fullcase && needsExpansion(std::u32string(1, n.cp)) ? -1 : 1;
        case NodeKind::Set:
        case NodeKind::Any:
            return 1;
        case NodeKind::Anchor:
        case NodeKind::Look:
        case NodeKind::Keep:
            return 0;
        case NodeKind::Group: {
            // -2 means that no branch has been measured yet. Branches must agree: "ab|cd" gives 2,
            // "a|bc" gives -1, and a group without branches gives 0.
            int len = -2;
            for (const auto& s : n.alts) {
                const int l = fixedLen(s);
                if (l < 0 || (len != -2 && l != len))
                    return -1;
                len = l;
            }
            return len < 0 ? 0 : len;
        }
        case NodeKind::Quant: {
            // Only an exact count has a fixed length: (?:ab){3} gives 2 * 3 = 6, while {1,3} gives
            // -1.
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
        // The reversed table goes with the reversed foldings built below: a folding of several
        // characters has to be looked up in the order in which the reversed subject presents it.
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
        // gen(i) returns a pattern for the folded text from i to its end. At i it tries the
        // characters that stand for the next two or three folded ones, then the folded character
        // itself. For "ss", gen(0) finds ß for both and goes on with gen(2), which is empty; the
        // plain way gives "ss", so the result has the form (?:ß|ss). Capitals are covered by the
        // (?i:) that the callers put around it.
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
            // Alternatives repeat the text of the rest, so the size can multiply with the length
            // of the run. Inner groups are finished first, so the error is raised before they are
            // copied into outer ones.
            if (s.size() > budget)
                failAt("case-insensitive literal too long to expand", at);
            return s;
        };
        return gen(0);
    }

    // Boundaries are spelled out with look-arounds on kWord, so they use this translation's word
    // class instead of PCRE2's own \b. b and B read the same in both directions; m (start of a
    // word) and M (end of a word) change places when the subject is reversed.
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

    // Writes an anchor so that it holds at the same place of the text in either reading direction:
    // the start of the subject becomes its end and the reverse.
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
            // Without the multi flag, $ also holds before a final newline. Reversed, "ab\n" reads
            // "\nba", so the places that qualify are offset 0 and the one just after a newline
            // that opens the subject.
            return m ? "(?:\\A|(?<=\\n))" : "(?:\\A|(?<=\\A\\n))";
        case 'A':
            return c.rev ? "\\z" : "\\A";
        case 'z':
            return c.rev ? "\\A" : "\\z";
        case 'G':
            // A sub-pattern is matched on its own, so \G there would refer to the start of that
            // match and not to that of the outer search.
            if (c.inSub)
                failAt("\\G inside a look-behind of variable length is not supported", n.pos);
            return "\\G";
        default:
            return wordBoundary(n.anchor, c.rev);
        }
    }

    // A max of -1 means no upper bound. The mode adds its mark after the count, so 2 to 5 times in
    // mode 'l' becomes {2,5}?.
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

    // Guards the constructs that depend on the numbered groups or the control flow of the main
    // pattern. A callout sub-pattern is a separate pattern text and shares neither.
    void notInSub(const Node& n, const Ctx& c, const char* what)
    {
        if (c.inSub)
            failAt(std::string(what) + " inside a look-behind of variable length is not supported", n.pos);
    }

    // The direction is relative to the subject being read: in a reversed piece a look-ahead is
    // written as a look-behind and a look-behind as a look-ahead. Forward ones can have any
    // length; backward ones stay native only if their branches are of fixed length.
    std::string look(const Node& n, const Ctx& c)
    {
        Ctx inner = c;
        inner.inLook = true;
        // Looking forward in the subject being matched?
        const bool forward = n.ahead != c.rev;
        if (forward)
            return (n.neg ? "(?!" : "(?=") + alts(n.alts, inner) + ")";
        // Branches are tested one by one and may differ: (?<=ab|c) has lengths 2 and 1 and stays
        // native, while (?<=a+) becomes a callout.
        bool fixed = true;
        for (const auto& s : n.alts)
            fixed = fixed && fixedLen(s) >= 0;
        if (fixed)
            return (n.neg ? "(?<!" : "(?<=") + alts(n.alts, inner) + ")";
        return callout(n, c, false);
    }

public:
    // The same test that look() makes; emitPattern() uses it to find the leading look-behinds that
    // need a callout.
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
        // The slot is taken before the body is written, because a nested look-around may add
        // callouts of its own and must get later numbers.
        const std::size_t k = out_.subs.size();
        // PCRE2 callout numbers end at 255. Entry k is written as k + 1, so number 0 stays unused
        // and the last usable index is 254.
        if (k >= 255)
            failAt("too many look-behinds of variable length", n.pos);
        out_.subs.emplace_back();
        Ctx sub;
        sub.rev = !c.rev;
        sub.inSub = true;
        sub.inLook = true;
        std::string body = alts(n.alts, sub);
        // The reference is taken only now: writing the body may have added entries, and growth can
        // move the existing ones.
        auto& s = out_.subs[k];
        s.pattern = "(?:" + body + ")";
        // Directions alternate with nesting: a sub-pattern of the main pattern reads reversed, and
        // one nested in a reversed sub-pattern reads forward again.
        s.innerReversed = !c.rev;
        s.negate = n.neg;
        s.atStart = atStart;
        return "(?C" + std::to_string(k + 1) + ")";
    }

    // For a positive look-behind: a native look-behind for the characters
    // each branch must end with ("" when some branch has none).
    std::string suffixFilter(const Node& n)
    {
        // A negative look-behind succeeds just where its text is missing, so demanding its ending
        // would reject good positions.
        if (n.neg)
            return "";
        Ctx c;
        c.inLook = true;
        std::vector<std::string> branches;
        for (const auto& s : n.alts) {
            std::string suffix;
            // Collects from the end of the branch backwards. For \d+px it takes x, then p, then
            // one \d from the repetition. The filter is necessary but not sufficient: the callout
            // still decides. The limit of 400 bytes is tested before a piece is added, so the last
            // piece may pass it.
            for (std::size_t k = s.size(); k-- > 0 && suffix.size() < 400;) {
                const Node& x = *s[k];
                const bool simpleLit = x.kind == NodeKind::Lit && !(x.fl.icase && x.fl.fullcase);
                if (simpleLit || x.kind == NodeKind::Set) {
                    suffix = node(x, c) + suffix;
                    continue;
                }
                // A repetition of at least one ends with its item, so one copy can be demanded.
                // The walk stops there, because the character before that copy may be another
                // repetition or whatever precedes it.
                if (x.kind == NodeKind::Quant && x.min >= 1 &&
                    ((x.child->kind == NodeKind::Lit && !(x.child->fl.icase && x.child->fl.fullcase)) ||
                     x.child->kind == NodeKind::Set))
                    suffix = node(*x.child, c) + suffix;
                break;
            }
            // A branch with no known ending could match anywhere, so a filter made from the other
            // branches would wrongly exclude it.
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
        case NodeKind::Lit: {
            // Reached for a literal outside a run, such as the item of a quantifier. seq() handles
            // runs itself, so foldings that span characters are found there.
            std::string s = n.fl.icase && n.fl.fullcase ? foldRun(std::u32string(1, n.cp), c.rev, n.pos) : lit(n.cp);
            return caseWrap(s, n.fl.icase);
        }
        case NodeKind::Set:
            try {
                return caseWrap(consume(*n.set), n.fl.icase);
            } catch (const SetTooLarge&) {
                // Turns the internal size signal into the error type callers expect, with the
                // position of the set in the pattern.
                throw RegexError("set operations nested too deeply at position " + std::to_string(n.pos), n.pos);
            }
        case NodeKind::Any:
            // An explicit class excludes the line feed alone, whereas a plain dot would follow the
            // newline convention PCRE2 is set to.
            return n.fl.dotall ? "(?s:.)" : "[^\\n]";
        case NodeKind::Anchor:
            return anchor(n, c);
        case NodeKind::Backref:
            notInSub(n, c, "a back-reference");
            // The braces end the number, so a literal digit after the reference is not read as
            // part of it.
            return caseWrap("\\g{" + std::to_string(n.num) + "}", n.fl.icase);
        case NodeKind::Keep:
            if (c.inLook)
                failAt("\\K inside a look-around is not supported", n.pos);
            return "\\K";
        case NodeKind::Group: {
            // Captures are written without names; emitPattern() passes the names on beside the
            // pattern. Other groups must stay non-capturing, or the numbers used by
            // back-references, recursions and conditions would shift.
            if (n.group == GroupKind::Capture) {
                notInSub(n, c, "a capturing group");
                return "(" + alts(n.alts, c) + ")";
            }
            return (n.group == GroupKind::Atomic ? "(?>" : "(?:") + alts(n.alts, c) + ")";
        }
        case NodeKind::Look:
            return look(n, c);
        case NodeKind::Quant: {
            std::string a = node(*n.child, c);
            // The extra group gives the quantifier something it can repeat: a look-behind may have
            // become a callout, and PCRE2 does not accept a quantifier right after (?C1).
            if (n.child->kind == NodeKind::Anchor || n.child->kind == NodeKind::Look || n.child->kind == NodeKind::Any)
                a = "(?:" + a + ")";
            return a + quantSuffix(n);
        }
        case NodeKind::Recurse:
            notInSub(n, c, "a recursion");
            return n.num == 0 ? "(?R)" : "(?" + std::to_string(n.num) + ")";
        case NodeKind::Cond: {
            notInSub(n, c, "a conditional group");
            // The branches are written with seq() and joined here, because PCRE2 allows at most
            // two in a conditional group: the first when group num is set, the second otherwise.
            std::string s = "(?(" + std::to_string(n.num) + ")" + seq(n.alts[0], c);
            if (n.alts.size() > 1)
                s += "|" + seq(n.alts[1], c);
            return s + ")";
        }
        case NodeKind::Verb:
            notInSub(n, c, "a backtracking verb");
            return n.raw;
        case NodeKind::Grapheme:
            if (c.rev)
                failAt("\\X inside a look-behind of variable length is not supported", n.pos);
            return "\\X";
        }
        return "";
    }

    std::string seq(const Seq& s, const Ctx& c)
    {
        std::string out;
        const std::size_t n = s.size();
        // Reads the sequence backwards in a reversed piece, so a, b, c come out as "cba". Only the
        // order of the items turns here; node() turns what lies inside them.
        auto at = [&](std::size_t k) -> const Node& { return *s[c.rev ? n - 1 - k : k]; };
        for (std::size_t k = 0; k < n;) {
            const Node& first = at(k);
            if (first.kind == NodeKind::Lit) {
                std::size_t e = k;
                std::u32string run;
                while (e < n && at(e).kind == NodeKind::Lit && sameCase(at(e), first))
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

// The longest run of case-sensitive literals that every match needs: taken
// from the top-level sequence, groups of one branch and positive look-arounds
// of one branch inside it.
void requiredRuns(const Seq& s, std::string& best)
{
    std::string run;
    // Lengths are compared in UTF-8 bytes, and on a tie the earlier run stays. A run ends at
    // whatever is not a case-sensitive literal: ab(?:cde)f offers "ab", "cde" and "f" and keeps
    // "cde", never the joined text.
    auto flush = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    for (const auto& n : s) {
        if (n->kind == NodeKind::Lit && !n->fl.icase) {
            appendUtf8(run, n->cp);
            continue;
        }
        flush();
        // Groups with several branches are skipped, since no single branch is needed by every
        // match. A repeated group counts only if it must occur at least once.
        if ((n->kind == NodeKind::Group || (n->kind == NodeKind::Look && !n->neg)) && n->alts.size() == 1)
            requiredRuns(n->alts[0], best);
        else if (n->kind == NodeKind::Quant && n->min >= 1 && n->child->alts.size() == 1 &&
                 (n->child->kind == NodeKind::Group))
            requiredRuns(n->child->alts[0], best);
    }
    flush();
}

// Looks through nested branches and the items of quantifiers. emitPattern() asks this before it
// moves look-behinds to the end of the pattern.
bool hasRecursionOrVerb(const Alts& alts)
{
    for (const auto& s : alts)
        for (const auto& n : s) {
            if (n->kind == NodeKind::Recurse || n->kind == NodeKind::Verb || hasRecursionOrVerb(n->alts))
                return true;
            if (n->child) {
                const Node& c = *n->child;
                if (c.kind == NodeKind::Recurse || c.kind == NodeKind::Verb || hasRecursionOrVerb(c.alts))
                    return true;
            }
        }
    return false;
}

// Declared ahead because the two overloads call each other: one walks the branches, the other a
// single node with its branches and repeated item.
bool hasRecursion(const Alts& alts);

bool hasRecursion(const Node& n)
{
    return n.kind == NodeKind::Recurse || hasRecursion(n.alts) || (n.child && hasRecursion(*n.child));
}

bool hasRecursion(const Alts& alts)
{
    for (const auto& s : alts)
        for (const auto& n : s)
            if (hasRecursion(*n))
                return true;
    return false;
}

} // namespace

// Consumes the parsed pattern: on the path that moves look-behinds, the remaining nodes are moved
// out of it and leave null pointers. What is worked out from the tree, such as recursive and
// required, must therefore come first.
TranslatedPattern emitPattern(ParsedPattern& parsed)
{
    Alts& alts = parsed.alts;
    TranslatedPattern out;
    out.recursive = hasRecursion(alts);
    // With several top-level branches no run is common to all matches, so required stays as it was
    // constructed.
    if (alts.size() == 1)
        requiredRuns(alts[0], out.required);
    out.groups = parsed.groups;
    out.names = parsed.names;
    Emitter e(out);
    // Moving a callout to the end is valid only if the end is reached in the ordinary way. A verb
    // such as (*ACCEPT) could finish the match before it, and a recursion would meet it at a place
    // that is not the start of the match attempt.
    if (alts.size() == 1 && !hasRecursionOrVerb(alts)) {
        Seq& s = alts[0];
        std::size_t k = 0;
        std::string front, back;
        // Takes the leading look-behinds that need a callout and stops at the first other item.
        // (?<=a+)px becomes (?<=a)(?:px)(?C1): the native filter rejects most positions cheaply,
        // and the callout runs only once the rest has matched.
        while (k < s.size() && s[k]->kind == NodeKind::Look && !s[k]->ahead && !e.allFixed(s[k]->alts)) {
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
    // The general path: look-behinds are written where they stand, and those of variable length
    // become callouts that test the current position.
    out.pattern = e.alts(alts, Ctx{});
    return out;
}

} // namespace inkstave::detail
