#include "services/book/changes.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "inkstave/books.h"
#include "inkstave/text.h"
#include "services/base/error.h"
#include "services/book/usfm.h"
#include "services/files/textfile.h"
#include "services/logging.h"
#include "services/serviceserror.h"

namespace qs {

using inkstave::Match;
using inkstave::Regex;
using inkstave::RegexError;

namespace {

constexpr auto logger = &logging::named<"changes">;

} // namespace

const char* const chgsHeader =
    "# This (changes.txt) file is for configuration-specific changes (not affecting other configs).\n"
    "# More generic project-wide changes can be specified in ProofsheetChanges.txt.\n"
    "include \"../../../ProofsheetChanges.txt\"\n";

void printError(const std::string& msg)
{
    std::cout << msg << std::endl;
}

namespace {

// Each match of the first pattern, within it each match of the next, and so
// on; the text the last pattern matches goes through fn.
std::string applyWithin(const std::vector<Regex>& pats, std::size_t level, const SubstFn& fn, std::string_view t,
                        KeepFn keep = nullptr)
{
    if (level == pats.size())
        return !keep || keep(t) ? fn(t) : std::string(t);
    return pats[level].sub([&](const Match& m) { return applyWithin(pats, level + 1, fn, m.group(), keep); }, t);
}

// The context function of make_contextsfn, a class of its own so that
// runChanges can pass over the rules of other books without calling it,
// and find the first pattern's matches through the census (starts).
struct PatternContexts {
    std::string bk;
    std::shared_ptr<const std::vector<Regex>> pats;
    std::vector<std::string> starts;
    KeepFn keep = nullptr;
    SpanEndFn firstEnd = nullptr;
    SpanEditsFn firstEdits = nullptr;
    std::string operator()(const SubstFn& fn, const std::string& book, std::string_view text) const
    {
        if (!bk.empty() && bk != book)
            return std::string(text);
        return applyWithin(*pats, 0, fn, text, keep);
    }
};

// The context function of makePiecesContext, a class of its own so that
// runChanges can apply it in place.
struct PieceContexts {
    PiecesFn pieces;
    unsigned seqs = 0;
    std::string operator()(const SubstFn& fn, const std::string&, std::string_view text) const
    {
        const TextCensus census(text);
        const Pieces at = pieces(text, census);
        if (at.empty())
            return std::string(text);
        std::string out;
        out.reserve(text.size() + 64);
        std::size_t done = 0;
        for (const auto& [a, b] : at) {
            out.append(text.substr(done, a - done));
            out += fn(text.substr(a, b - a));
            done = b;
        }
        out.append(text.substr(done));
        return out;
    }
};

} // namespace

ContextFn makePiecesContext(PiecesFn pieces, unsigned seqs)
{
    return ContextFn(PieceContexts{pieces, seqs});
}

std::optional<ContextFn> make_contextsfn(const std::string& bk, const std::vector<std::optional<Regex>>& pats)
{
    return make_contextsfn(bk, pats, {});
}

std::optional<ContextFn> make_contextsfn(const std::string& bk, const std::vector<std::optional<Regex>>& pats,
                                         std::vector<std::string> startsAt, KeepFn keep, SpanEndFn firstEnd,
                                         SpanEditsFn firstEdits)
{
    auto list = std::make_shared<std::vector<Regex>>();
    for (const auto& p : pats)
        if (p)
            list->push_back(*p);
    if (list->empty())
        return std::nullopt;
    return ContextFn(PatternContexts{bk, std::move(list), std::move(startsAt), keep, firstEnd, firstEdits});
}

ChangeList withoutShortcuts(const ChangeList& changes)
{
    ChangeList out = changes;
    for (ChangeRule& r : out) {
        r.mayChange = nullptr;
        r.asks.clear();
        r.seqs = 0;
        r.startsAt.clear();
        r.startsAtKeep = nullptr;
        r.rewriteAt = nullptr;
        r.rewrite = nullptr;
        if (r.shortcutContext)
            r.context = std::monostate{};
        r.shortcutContext = false;
        if (auto* ctx = std::get_if<ContextFn>(&r.context))
            if (const auto* pc = ctx->target<PatternContexts>())
                *ctx = PatternContexts{pc->bk, pc->pats, {}, nullptr, nullptr, nullptr};
    }
    return out;
}

// ---- reference contexts ------------------------------------------------------

std::vector<RefContext> atContexts(std::string_view refs, const VerseBridges* bridges)
{
    const inkstave::RefList list(refs);
    std::vector<RefContext> out;
    for (const inkstave::RefItem& item : list) {
        const inkstave::Ref& first = inkstave::itemFirst(item);
        if (!first.book || first.book->empty())
            throw inkstave::RefSyntaxError("no book in '" + std::string(refs) + "'");
        const std::string& book = *first.book;
        // A book alone; a one-chapter book alone reads as its chapter 1.
        const bool single = std::holds_alternative<inkstave::Ref>(item);
        if (!first.chapter || *first.chapter == 0 ||
            (single && !first.verse && *first.chapter == 1 && inkstave::isOneChapterBook(book))) {
            out.push_back(RefContext{book, 0, RefContext::Chapter, {}});
            continue;
        }
        const std::vector<inkstave::RefItem> pieces =
            single ? std::get<inkstave::Ref>(item).allchaps() : std::get<inkstave::RefRange>(item).allchaps();
        for (const inkstave::RefItem& piece : pieces) {
            const inkstave::Ref& pf = inkstave::itemFirst(piece);
            const inkstave::Ref& pl = inkstave::itemLast(piece);
            const int chapter = pf.chapter.value_or(0);
            if (!pf.verse) {
                out.push_back(RefContext{book, chapter, RefContext::Chapter, {}});
                continue;
            }
            if (*pf.verse == 0) {
                out.push_back(RefContext{book, chapter, RefContext::ChapterIntro, {}});
                continue;
            }
            // A piece lies within one chapter: its verses are counted from
            // its first to its last as written, so that verses the
            // versification does not know still count; "end" is the
            // chapter's last verse.
            auto resolve = [&](int v) {
                if (v != -1 && v < 200)
                    return v;
                const int m = pf.maxverse(chapter);
                return m > 0 ? m : 200;
            };
            const int v1 = resolve(*pf.verse), v2 = std::max(v1, resolve(pl.verse.value_or(v1)));
            for (int v = v1; v <= v2; ++v) {
                std::vector<std::string> texts;
                const std::string num = std::to_string(v);
                if (v == v1)
                    texts.push_back(num + pf.subverse.value_or(""));
                if (v == v2 && pl.subverse && (v != v1 || pl.subverse != pf.subverse))
                    texts.push_back(num + *pl.subverse);
                if (texts.empty())
                    texts.push_back(num);
                if (bridges) {
                    const auto it = bridges->find(inkstave::Ref(book, chapter, v));
                    if (it != bridges->end()) {
                        const inkstave::RefRange& br = it->second;
                        texts.assign(1, std::to_string(br.first.verse.value_or(0)) + br.first.subverse.value_or("") +
                                            "-" + std::to_string(br.last.verse.value_or(0)) +
                                            br.last.subverse.value_or(""));
                    }
                }
                for (std::string& t : texts)
                    out.push_back(RefContext{book, chapter, RefContext::Verse, std::move(t)});
            }
        }
    }
    return out;
}

namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Length of the code point at byte i (an invalid byte counts as one) and
// the code point (U+FFFD for an invalid byte).
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& len)
{
    std::size_t j = i;
    const char32_t c = inkstave::decodeUtf8(s, j);
    len = j - i;
    return c;
}

bool whiteSpaceAt(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return false;
    std::size_t len = 0;
    return u_isUWhiteSpace(static_cast<UChar32>(codePointAt(s, i, len)));
}

// "\c" (chapter) or, with verses, "\c" or "\v", followed by white space.
bool markerAt(std::string_view s, std::size_t p, bool verses)
{
    return p + 2 < s.size() && s[p] == '\\' && (s[p + 1] == 'c' || (verses && s[p + 1] == 'v')) &&
           whiteSpaceAt(s, p + 2);
}

// After `prefix` at p: the text `what`, then one code point that is not a
// decimal digit. Gives the position after that code point.
bool numberedMarkerAt(std::string_view s, std::size_t p, std::string_view prefix, std::string_view what,
                      std::size_t& after)
{
    if (s.compare(p, prefix.size(), prefix) != 0)
        return false;
    const std::size_t q = p + prefix.size();
    if (s.compare(q, what.size(), what) != 0 || q + what.size() >= s.size())
        return false;
    std::size_t len = 0;
    if (u_charType(static_cast<UChar32>(codePointAt(s, q + what.size(), len))) == U_DECIMAL_DIGIT_NUMBER)
        return false;
    after = q + what.size() + len;
    return true;
}

// The next chapter marker (or, with verses, chapter or verse marker) at or
// after p, or the end of the text.
std::size_t nextMarker(std::string_view s, std::size_t p, bool verses)
{
    for (p = s.find('\\', p); p != std::string_view::npos; p = s.find('\\', p + 1))
        if (markerAt(s, p, verses))
            return p;
    return s.size();
}

// Where "\c" followed by white space stands in a text. runChanges keeps it
// in step with the text while reference rules change the text in place, so
// that finding a chapter costs no pass over the book.
class ChapterMarks {
public:
    bool valid = false;
    std::vector<std::size_t> at;

    void build(std::string_view s)
    {
        at.clear();
        for (std::size_t p = s.find("\\c"); p != std::string_view::npos; p = s.find("\\c", p + 1))
            if (markerAt(s, p, false))
                at.push_back(p);
        valid = true;
    }
    // The first mark at or after p, or the end of the text.
    std::size_t next(std::string_view s, std::size_t p) const
    {
        const auto it = std::lower_bound(at.begin(), at.end(), p);
        return it == at.end() ? s.size() : *it;
    }
    // s[a, a + oldLen) has become newLen bytes. A mark depends on the bytes
    // up to four after its start, so the marks from a - 4 on are read again
    // through the new bytes; those after the old bytes move.
    void spliced(std::string_view s, std::size_t a, std::size_t oldLen, std::size_t newLen)
    {
        const std::size_t lo = a >= 4 ? a - 4 : 0, hi = a + newLen;
        const auto first = std::lower_bound(at.begin(), at.end(), lo);
        const auto last = std::lower_bound(first, at.end(), a + oldLen);
        for (auto it = last; it != at.end(); ++it)
            *it = *it - oldLen + newLen;
        std::vector<std::size_t> fresh;
        const std::string_view window = s.substr(0, std::min(s.size(), hi + 1));
        for (std::size_t p = window.find("\\c", lo); p != std::string_view::npos && p < hi;
             p = window.find("\\c", p + 1))
            if (markerAt(s, p, false))
                fresh.push_back(p);
        const auto pos = at.erase(first, last);
        at.insert(pos, fresh.begin(), fresh.end());
    }
};

// The spans of a chapter, introduction or verse context, found through the
// chapter marks of the text. A span covers, for a chapter, what follows
// "\c N" and the character after the number up to the next chapter marker;
// for an introduction, the same up to the first verse marker; for a verse,
// its "\v V" (V not followed by a digit) up to the next verse or chapter
// marker, within the chapter whose marker precedes it. After a span the
// search goes on from its end, for a repeated chapter.
std::vector<Span> contextSpans(std::string_view s, const RefContext& ctx, const ChapterMarks& marks)
{
    std::vector<Span> spans;
    if (ctx.chapter == 0)
        return spans;
    const std::string chapter = std::to_string(ctx.chapter);
    const std::string verseMarker = "\\v " + ctx.verse;
    std::size_t from = 0;
    for (auto it = marks.at.begin(); it != marks.at.end(); ++it) {
        const std::size_t p = *it;
        std::size_t body = 0;
        if (p < from || !numberedMarkerAt(s, p, "\\c ", chapter, body))
            continue;
        const std::size_t chapterEnd = marks.next(s, body);
        std::size_t start = body, end = chapterEnd;
        if (ctx.kind == RefContext::ChapterIntro) {
            end = nextMarker(s, body, true);
        } else if (ctx.kind == RefContext::Verse) {
            start = std::string_view::npos;
            const std::string_view region = s.substr(0, chapterEnd);
            for (std::size_t q = region.find(verseMarker, body); q != std::string_view::npos;
                 q = region.find(verseMarker, q + 1)) {
                std::size_t after = 0;
                if (numberedMarkerAt(s, q, "", verseMarker, after)) {
                    start = q;
                    end = nextMarker(s, after, true);
                    break;
                }
            }
            if (start == std::string_view::npos)
                continue;
        }
        spans.emplace_back(start, end);
        from = end;
    }
    return spans;
}

// The context function of a reference context; runChanges recognises it
// and applies it in place.
struct RefContextFn {
    RefContext ctx;
    std::shared_ptr<const std::vector<Regex>> inner;

    std::string inside(const SubstFn& fn, std::string_view span) const { return applyWithin(*inner, 0, fn, span); }

    std::string operator()(const SubstFn& fn, const std::string& book, std::string_view text) const
    {
        if (ctx.book != book)
            return std::string(text);
        ChapterMarks marks;
        marks.build(text);
        std::string out;
        std::size_t last = 0;
        for (const auto& [a, b] : contextSpans(text, ctx, marks)) {
            out.append(text.substr(last, a - last));
            out += inside(fn, text.substr(a, b - a));
            last = b;
        }
        out.append(text.substr(last));
        return out;
    }
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> refContextSpans(std::string_view text, const RefContext& ctx)
{
    ChapterMarks marks;
    marks.build(text);
    return contextSpans(text, ctx, marks);
}

ContextFn makeRefContextFn(RefContext ctx, std::vector<Regex> inner)
{
    return ContextFn(RefContextFn{std::move(ctx), std::make_shared<const std::vector<Regex>>(std::move(inner))});
}

std::optional<std::string> readChangesText(const std::filesystem::path& fname, const ErrorFn& warn)
{
    try {
        auto tf = universalopen(fname);
        if (!tf)
            return std::nullopt;
        return std::move(tf->text);
    } catch (const DecodeError& e) {
        // The start of the file decoded; a later stretch did not: read the
        // bytes leniently and say where.
        const std::string msg = "Changes file " + fname.string() + ": undecodable text at line " +
                                std::to_string(e.line) + " read as far as it goes";
        if (warn) {
            warn(msg);
        } else {
            QS_LOG(logger(), logging::WARNING) << msg;
        }
        try {
            return inkstave::sanitizeUtf8(readFileBytes(fname));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Trace level of the line logged for each rule made.
constexpr int kTraceRules = 6;

// A rule record for the log: (context, /pattern/, replacement, location).
std::string describe(const ChangeRule& r)
{
    std::string ctx = "None";
    if (const auto* b = std::get_if<std::string>(&r.context))
        ctx = *b;
    else if (std::holds_alternative<ContextFn>(r.context))
        ctx = r.refs.empty() ? std::string("context") : "at " + r.refs;
    const auto* t = std::get_if<std::string>(&r.replacement);
    return "(" + ctx + ", /" + r.pattern.pattern() + "/, " + (t ? "'" + *t + "'" : std::string("function")) + ", " +
           r.location + ")";
}

} // namespace

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::size_t skipSpaces(std::string_view s, std::size_t p)
{
    while (p < s.size() && isSpace(s[p]))
        ++p;
    return p;
}

// A string in double or single quotes at p; a backslash keeps the next
// character inside. The content is returned as written.
std::optional<std::string> quoted(std::string_view s, std::size_t& p)
{
    if (p >= s.size() || (s[p] != '"' && s[p] != '\''))
        return std::nullopt;
    const char q = s[p];
    for (std::size_t j = p + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == q) {
            std::string content(s.substr(p + 1, j - p - 1));
            p = j + 1;
            return content;
        }
    }
    return std::nullopt;
}

std::string cleanLine(std::string_view raw)
{
    std::string s(inkstave::trim(raw, " \t\r\n\f\v"));
    return inkstave::replaceAll(s, "\xEF\xBB\xBF", "");
}

class ChangesReader {
public:
    ChangesReader(const std::string& bk, const ChangesOptions& opts) : opts_(opts)
    {
        // Only the verse bridges of the book count; a book that cannot be
        // read gives none.
        if (opts.getUsfm && !bk.empty()) {
            try {
                if (Usfm* book = opts.getUsfm(bk)) {
                    book->addorncv();
                    bridges_ = &book->bridges;
                }
            } catch (const std::exception& e) {
                QS_LOG(logger(), logging::DEBUG) << "No verse bridges of " << bk << ": " << e.what();
            }
        }
    }

    void readFile(const std::filesystem::path& fname, std::vector<std::string> passes, ChangesByPass& out)
    {
        std::error_code ec;
        if (!std::filesystem::exists(fname, ec))
            return;
        QS_LOG(logger(), logging::DEBUG) << "Reading changes file: " << fname.string();
        auto text = readChangesText(fname, [this](const std::string& m) { warning(m); });
        if (!text) {
            error("Cannot read changes file " + fname.string());
            return;
        }
        const std::filesystem::path canon = std::filesystem::weakly_canonical(fname, ec);
        stack_.push_back(ec ? fname : canon);
        file_ = fname.string();
        const std::vector<std::string> lines = inkstave::split(*text, "\n");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = cleanLine(lines[i]);
            std::size_t lineno = i + 1;
            while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
                line.pop_back();
                line += cleanLine(lines[++i]);
                lineno = i + 1;
            }
            const auto hash = line.find('#');
            if (hash != std::string::npos)
                line = std::string(inkstave::rtrim(std::string_view(line).substr(0, hash), " \t\r\n\f\v"));
            if (line.empty())
                continue;
            file_ = fname.string();
            doLine(line, lineno, fname, passes, out);
        }
        stack_.pop_back();
    }

private:
    const ChangesOptions& opts_;
    const VerseBridges* bridges_ = nullptr;
    std::vector<std::filesystem::path> stack_;
    std::string file_;
    // Patterns compiled so far: a pattern written on many lines is compiled
    // once.
    std::unordered_map<std::string, Regex> compiled_;

    void error(const std::string& msg) const
    {
        if (opts_.doError)
            opts_.doError(msg);
    }

    void warning(const std::string& msg) const
    {
        if (opts_.warn)
            opts_.warn(msg);
        else
            std::cerr << msg << std::endl;
    }

    void faulty(std::size_t lineno, std::string_view rest) const
    {
        warning("Faulty change line found in " + file_ + " at line " + std::to_string(lineno) + ":\n" +
                std::string(rest));
    }

    std::string where(std::size_t lineno) const
    {
        return "in changes file " + file_ + " at line " + std::to_string(lineno);
    }

    std::optional<Regex> compile(const std::string& pat, std::size_t lineno)
    {
        if (const auto it = compiled_.find(pat); it != compiled_.end())
            return it->second;
        try {
            return compiled_.emplace(pat, Regex(pat, Regex::Multiline)).first->second;
        } catch (const RegexError& e) {
            error(std::string("Regular expression error: ") + e.what() + " " + where(lineno));
            return std::nullopt;
        }
    }

    void doLine(const std::string& line, std::size_t lineno, const std::filesystem::path& fname,
                std::vector<std::string>& passes, ChangesByPass& out)
    {
        const std::string_view l(line);
        // sections(...)
        {
            std::size_t p = skipSpaces(l, 0);
            if (l.substr(p, 8) == "sections") {
                const std::size_t q = skipSpaces(l, p + 8);
                if (q < l.size() && l[q] == '(') {
                    const auto close = l.find(')', q);
                    const std::string_view inside =
                        l.substr(q + 1, close == std::string_view::npos ? l.npos : close - q - 1);
                    passes.clear();
                    for (const std::string& name : inkstave::split(inside, ",")) {
                        const std::string n(inkstave::trim(name, " \t'\""));
                        passes.push_back(n);
                        out[n];
                    }
                    return;
                }
            }
        }
        // include "file"
        if (l.substr(0, 7) == "include" && l.size() > 7 && isSpace(l[7])) {
            std::size_t p = skipSpaces(l, 7);
            if (auto name = quoted(l, p)) {
                include(fname.parent_path() / *name, lineno, passes, out);
                return;
            }
        }
        std::size_t p = 0;
        std::string refs;
        if (l.substr(0, 2) == "at" && l.size() > 2 && isSpace(l[2])) {
            const std::size_t start = skipSpaces(l, 2);
            bool found = false;
            for (std::size_t j = start + 1; j < l.size(); ++j) {
                if (!isSpace(l[j]))
                    continue;
                const std::size_t k = skipSpaces(l, j);
                if (k < l.size() && (l.substr(k, 2) == "in" || l[k] == '"' || l[k] == '\'')) {
                    refs = std::string(l.substr(start, j - start));
                    p = k;
                    found = true;
                    break;
                }
            }
            if (!found) {
                faulty(lineno, l);
                return;
            }
        }
        std::vector<std::optional<Regex>> contexts;
        while (l.substr(p, 2) == "in" && p + 2 < l.size() && isSpace(l[p + 2])) {
            std::size_t q = skipSpaces(l, p + 2);
            auto pat = quoted(l, q);
            if (!pat)
                break;
            q = skipSpaces(l, q);
            if (q >= l.size() || l[q] != ':')
                break;
            q = skipSpaces(l, q + 1);
            auto re = compile(*pat, lineno);
            if (!re) {
                faulty(lineno, l.substr(q));
                return;
            }
            contexts.push_back(std::move(re));
            p = q;
        }
        const std::string_view rest = l.substr(p);
        std::size_t q = p;
        auto pat = quoted(l, q);
        std::optional<std::string> repl;
        if (pat) {
            q = skipSpaces(l, q);
            if (q < l.size() && l[q] == '>') {
                q = skipSpaces(l, q + 1);
                repl = quoted(l, q);
            }
        }
        if (!pat || !repl) {
            faulty(lineno, rest);
            return;
        }
        auto re = compile(*pat, lineno);
        if (!re)
            return;

        const std::string location = fname.string() + " line " + std::to_string(lineno);
        auto add = [&](std::variant<std::monostate, std::string, ContextFn> ctx) {
            ChangeRule r{
                .context = std::move(ctx), .pattern = *re, .replacement = *repl, .location = location, .refs = refs};
            QS_LOG(logger(), kTraceRules) << "Rule " << describe(r);
            const std::vector<std::string> targets = passes.empty() ? std::vector<std::string>{"default"} : passes;
            for (const auto& pass : targets)
                out[pass].push_back(r);
        };
        if (refs.empty()) {
            if (auto fn = make_contextsfn("", contexts))
                add(*fn);
            else
                add(std::monostate{});
            return;
        }
        // A list that cannot be read skips the rule: applying it everywhere
        // would change text the user never named.
        std::vector<RefContext> targets;
        try {
            targets = atContexts(refs, bridges_);
        } catch (const std::exception& e) {
            error(std::string("at reference error: ") + e.what() + " " + where(lineno));
            return;
        }
        std::vector<Regex> inner;
        for (const auto& c : contexts)
            inner.push_back(*c);
        for (RefContext& target : targets) {
            if (target.chapter != 0)
                add(makeRefContextFn(std::move(target), inner));
            else if (inner.empty())
                add(target.book);
            else
                add(*make_contextsfn(target.book, contexts));
        }
    }

    void include(const std::filesystem::path& target, std::size_t lineno, const std::vector<std::string>& passes,
                 ChangesByPass& out)
    {
        std::error_code ec;
        const std::filesystem::path canon = std::filesystem::weakly_canonical(target, ec);
        const std::filesystem::path key = ec ? target : canon;
        if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
            error("Include cycle: " + target.string() + " is already being read, " + where(lineno));
            return;
        }
        if (opts_.includesWithin) {
            const std::filesystem::path within = std::filesystem::weakly_canonical(*opts_.includesWithin, ec);
            const std::filesystem::path rel = canon.lexically_relative(within);
            if (canon.empty() || rel.empty() || *rel.begin() == "..") {
                error("Include of " + target.string() + " left out: it lies outside " + opts_.includesWithin->string() +
                      ", and the rules came from elsewhere, " + where(lineno));
                return;
            }
        }
        const std::string saved = file_;
        readFile(target, passes, out);
        file_ = saved;
    }
};

} // namespace

ChangesByPass readChanges(const std::filesystem::path& fname, const std::string& bk, const ChangesOptions& opts)
{
    ChangesByPass out;
    ChangesReader reader(bk, opts);
    reader.readFile(fname, opts.passes, out);
    return out;
}

namespace {

// The matches of pattern that begin at the given places (in order), as a
// search from the start of the text finds them: a search finds the first
// match at or after where the last one ended, and every match begins at one
// of the places. Nothing when one is empty (the search would try its place
// again), so the caller searches after all.
std::optional<std::vector<Match>> matchesAt(const Regex& pattern, std::string_view text,
                                            const std::vector<std::size_t>& places, ChangeRule::PlaceFn keep = nullptr)
{
    std::vector<Match> out;
    std::size_t from = 0;
    for (const std::size_t p : places) {
        if (p < from || (keep && !keep(text, p)))
            continue;
        auto m = pattern.match(text, p);
        if (!m)
            continue;
        if (m->start() == m->end())
            return std::nullopt;
        from = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

// The spans of the first pattern's matches that begin at the given places,
// as matchesAt finds them, told by firstEnd or firstEdits where they can
// (matched: whether the pattern had to find it; with firstEdits, the
// changes within span k are edits[editsOf[k], editsOf[k + 1])). False when
// a match is empty: the rule then goes the long way.
struct PlaceSpans {
    std::vector<Span> spans;
    std::vector<bool> matched;
    std::vector<SpanEdit> edits;
    std::vector<std::size_t> editsOf;
};
bool spansAt(const PatternContexts& pc, std::string_view text, const std::vector<std::size_t>& places, PlaceSpans& out)
{
    out.spans.clear();
    out.matched.clear();
    out.edits.clear();
    out.editsOf.assign(1, 0);
    std::size_t from = 0;
    for (const std::size_t p : places) {
        if (p < from)
            continue;
        const std::size_t had = out.edits.size();
        std::size_t e = pc.firstEdits ? pc.firstEdits(text, p, out.edits) : pc.firstEnd(text, p);
        const bool asked = e == kAskPattern;
        if (asked) {
            out.edits.resize(had);
            const auto m = pc.pats->front().match(text, p);
            e = m ? m->end() : std::string_view::npos;
        }
        if (e == std::string_view::npos) {
            out.edits.resize(had);
            continue;
        }
        if (e == p)
            return false;
        out.spans.emplace_back(p, e);
        out.matched.push_back(asked);
        out.editsOf.push_back(out.edits.size());
        from = e;
    }
    return true;
}

// Writes the text with replacements, given in order, into out: nothing is
// copied until one of them changes something. The changes are listed in
// edits.
class Rewriter {
public:
    Rewriter(std::string_view text, std::string& out, std::vector<TextCensus::Edit>& edits)
        : text_(text), out_(out), edits_(edits)
    {
    }
    void replace(std::size_t a, std::size_t b, std::string_view rep)
    {
        // Only the bytes that change make the edit: those the replacement
        // shares with the text at either end stay.
        std::size_t same = 0;
        const std::size_t most = std::min(b - a, rep.size());
        while (same < most && text_[a + same] == rep[same])
            ++same;
        if (same == b - a && same == rep.size())
            return;
        a += same;
        rep.remove_prefix(same);
        std::size_t tail = 0;
        while (tail < most - same && text_[b - 1 - tail] == rep[rep.size() - 1 - tail])
            ++tail;
        b -= tail;
        rep.remove_suffix(tail);
        if (!any_) {
            any_ = true;
            out_.clear();
            out_.reserve(text_.size() + text_.size() / 16);
        }
        out_.append(text_.substr(done_, a - done_));
        edits_.push_back({a, b, rep.size()});
        out_.append(rep);
        done_ = b;
    }
    // Whether out holds a changed text.
    bool finish()
    {
        if (any_)
            out_.append(text_.substr(done_));
        return any_;
    }

private:
    std::string_view text_;
    std::string& out_;
    std::vector<TextCensus::Edit>& edits_;
    bool any_ = false;
    std::size_t done_ = 0;
};

// Writes into out the text with each match replaced by what replace gives
// for it; false, with out untouched, when every replacement gives the
// matched text back. The replacements that change something are listed in
// edits.
template <class Replace>
bool replaceMatches(std::string_view text, const std::vector<Match>& found, Replace replace,
                    std::vector<TextCensus::Edit>& edits, std::string& out)
{
    Rewriter w(text, out, edits);
    for (const Match& m : found)
        w.replace(m.start(), m.end(), replace(m));
    return w.finish();
}

// The buffer a changed text is written into while the text before it is
// still read; the two then change places. It is kept from book to book, so
// that the rules of every book after the first write into memory already
// in use.
thread_local std::string tSpare;

// The rule applied to one text; nothing when it does not match. With trace,
// each replacement is logged.
std::optional<std::string> substitute(const ChangeRule& r, std::string_view text, bool trace)
{
    // A long text the pattern does not match is not copied (a search
    // session first looks for the text every match needs); a short one is
    // searched once.
    if (text.size() > 4096) {
        bool any = false;
        r.pattern.forEach(text, [&any](const Match&) { return !(any = true); });
        if (!any)
            return std::nullopt;
    }
    std::size_t n = 0;
    std::string out;
    const auto* templ = std::get_if<std::string>(&r.replacement);
    if (templ)
        r.pattern.checkTemplate(*templ);
    if (!trace) {
        out =
            templ ? r.pattern.sub(*templ, text, 0, &n) : r.pattern.sub(std::get<ReplaceFn>(r.replacement), text, 0, &n);
    } else {
        out = r.pattern.sub(
            [&](const Match& m) {
                std::string rep = templ ? m.expand(*templ) : std::get<ReplaceFn>(r.replacement)(m);
                QS_LOG(logger(), logging::TRACE) << "match(" << m.start() << "," << m.end() << ")=" << m.group() << "->"
                                                 << rep << " at " << r.location;
                return rep;
            },
            text, 0, &n);
    }
    if (n == 0)
        return std::nullopt;
    return out;
}

// What the rules of a list ask of the census: the markers (and the short
// sequences each rule and those after it ask about).
struct AskedMarkers {
    const ChangeRule* rules = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const TextCensus::MarkerFilter> filter;
    std::vector<unsigned> seqsFrom;
};

// The markers the rules ask about: the census reads only those. (A
// rule whose quick test seldom lets it run asks for its starting
// markers only then.) Made once for a list the job hands over book
// after book; a list met anew at the same place only costs a census
// that reads more.
// (and the short sequences each rule and those after it ask about)
const AskedMarkers& askedMarkers(const ChangeList& changes)
{
    thread_local AskedMarkers tAsked;
    if (!tAsked.filter || tAsked.rules != changes.data() || tAsked.size != changes.size()) {
        std::vector<std::string_view> asked;
        std::vector<unsigned> seqsFrom(changes.size() + 1, 0);
        for (std::size_t i = changes.size(); i-- > 0;) {
            const ChangeRule& r = changes[i];
            if (!r.mayChange)
                asked.insert(asked.end(), r.startsAt.begin(), r.startsAt.end());
            asked.insert(asked.end(), r.asks.begin(), r.asks.end());
            seqsFrom[i] = seqsFrom[i + 1] | r.seqs;
            if (const auto* ctx = std::get_if<ContextFn>(&r.context)) {
                if (const auto* pc = ctx->target<PatternContexts>())
                    asked.insert(asked.end(), pc->starts.begin(), pc->starts.end());
                if (const auto* pieces = ctx->target<PieceContexts>())
                    seqsFrom[i] |= pieces->seqs;
            }
        }
        tAsked = {changes.data(), changes.size(),
                  std::make_shared<const TextCensus::MarkerFilter>(asked, seqsFrom[0] != 0), std::move(seqsFrom)};
    }
    return tAsked;
}

// Whether a rule belongs to another book (then it is passed over without
// touching the text); gives its context function and reference context.
bool forOtherBook(const ChangeRule& r, const std::string& bk, const ContextFn*& ctxfn, const RefContextFn*& refctx)
{
    refctx = nullptr;
    ctxfn = std::get_if<ContextFn>(&r.context);
    if (const auto* book = std::get_if<std::string>(&r.context))
        return bk.empty() || *book != bk;
    if (ctxfn) {
        if (const auto* pc = ctxfn->target<PatternContexts>(); pc && !pc->bk.empty() && pc->bk != bk)
            return true;
        refctx = ctxfn->target<RefContextFn>();
        if (refctx && refctx->ctx.book != bk)
            return true;
    }
    return false;
}

// A rule with a reference context: every span is worked out before the text
// changes, so a failure leaves the text as it was. True when it changed.
bool applyByReference(const RefContextFn& refctx, const SubstFn& fn, std::string& dat, ChapterMarks& marks)
{
    if (!marks.valid)
        marks.build(dat);
    const std::vector<Span> spans = contextSpans(dat, refctx.ctx, marks);
    std::vector<std::string> repl;
    repl.reserve(spans.size());
    for (const auto& [a, b] : spans)
        repl.push_back(refctx.inside(fn, std::string_view(dat).substr(a, b - a)));
    bool changed = false;
    for (std::size_t i = spans.size(); i-- > 0;) {
        const auto [a, b] = spans[i];
        if (dat.compare(a, b - a, repl[i]) == 0)
            continue;
        dat.replace(a, b - a, repl[i]);
        marks.spliced(dat, a, b - a, repl[i].size());
        changed = true;
    }
    return changed;
}

} // namespace

std::string runChanges(const ChangeList& changes, const std::string& bk, std::string dat, const ErrorFn& errorfn)
{
    const bool debug = !bk.empty() && logger().isEnabledFor(logging::DEBUG);
    const bool trace = logger().isEnabledFor(logging::TRACE);
    ChapterMarks marks;               // of dat, while reference rules change it in place
    std::optional<TextCensus> census; // of dat, for the rules' quick tests and starting markers
    std::string spare = std::move(tSpare);
    struct PutBack {
        std::string& s;
        ~PutBack() { tSpare = std::move(s); }
    } putBack{spare};
    const AskedMarkers& tAsked = askedMarkers(changes);
    const std::shared_ptr<const TextCensus::MarkerFilter> asked = tAsked.filter;
    const std::vector<unsigned>& seqsFrom = tAsked.seqsFrom;
    PlaceSpans placeSpans; // (kept for the next rule's spans)
    auto censusOf = [&]() -> const TextCensus& {
        if (!census) {
            census.emplace(dat);
            census->readOnly(asked);
        }
        return *census;
    };
    for (std::size_t ri = 0; ri < changes.size(); ++ri) {
        const ChangeRule& r = changes[ri];
        if (census)
            census->onlySeqs(seqsFrom[ri]);
        if (debug) {
            QS_LOG(logger(), logging::DEBUG) << "at " << bk << " Change: " << describe(r);
        }
        if (r.failed && r.failed->load(std::memory_order_relaxed))
            continue;
        const RefContextFn* refctx = nullptr;
        const ContextFn* ctxfn = nullptr;
        if (forOtherBook(r, bk, ctxfn, refctx))
            continue;
        if (r.mayChange && !r.mayChange(dat, censusOf()))
            continue;
        std::optional<std::vector<Match>> found;
        std::vector<TextCensus::Edit> edits;
        // The text changed by the edits, written into spare: the census
        // follows them.
        auto takeEdited = [&]() {
            if (census)
                census->edited(spare, edits);
            std::swap(dat, spare);
            if (census)
                census->rebase(dat);
            marks.valid = false;
        };
        const SubstFn fn = [&r, trace](std::string_view t) {
            if (r.rewrite && !trace)
                if (auto s = r.rewrite(t))
                    return std::move(*s);
            auto s = substitute(r, t, trace);
            return s ? std::move(*s) : std::string(t);
        };
        try {
            const inkstave::RegexTimeLimit limit(kRuleTimeLimit);
            if (refctx) {
                if (applyByReference(*refctx, fn, dat, marks))
                    census.reset();
            } else if (const auto* pc = ctxfn ? ctxfn->target<PatternContexts>() : nullptr;
                       pc && (pc->firstEnd || pc->firstEdits) && !pc->starts.empty() && !trace &&
                       spansAt(*pc, dat, censusOf().markerPositions(pc->starts), placeSpans)) {
                // The first pattern's spans told without matching it (those
                // told so have passed keep already; with their changes, when
                // told those too).
                Rewriter w(dat, spare, edits);
                const PlaceSpans& ps = placeSpans;
                for (std::size_t i = 0; i < ps.spans.size(); ++i) {
                    const auto [a, b] = ps.spans[i];
                    if (pc->firstEdits && !ps.matched[i]) {
                        for (std::size_t k = ps.editsOf[i]; k < ps.editsOf[i + 1]; ++k)
                            w.replace(ps.edits[k].start, ps.edits[k].end, ps.edits[k].rep);
                        continue;
                    }
                    const std::string_view span = std::string_view(dat).substr(a, b - a);
                    if (pc->pats->size() == 1 && pc->keep && ps.matched[i] && !pc->keep(span))
                        continue; // (what applyWithin would give back as it stands)
                    w.replace(a, b, applyWithin(*pc->pats, 1, fn, span, pc->keep));
                }
                if (w.finish())
                    takeEdited();
            } else if (const auto* pc = ctxfn ? ctxfn->target<PatternContexts>() : nullptr;
                       pc && !pc->firstEnd && !pc->starts.empty() && !trace &&
                       (found = matchesAt(pc->pats->front(), dat, censusOf().markerPositions(pc->starts)))) {
                // The first pattern's matches found through the census; the
                // text is copied only when one of them changes.
                if (replaceMatches(
                        dat, *found, [&](const Match& m) { return applyWithin(*pc->pats, 1, fn, m.group(), pc->keep); },
                        edits, spare))
                    takeEdited();
            } else if (const auto* pieces = ctxfn ? ctxfn->target<PieceContexts>() : nullptr) {
                // Each piece goes through the rule; the text is copied
                // only when one of them changes, and the census follows.
                Rewriter w(dat, spare, edits);
                for (const auto& [a, b] : pieces->pieces(dat, censusOf()))
                    w.replace(a, b, fn(std::string_view(dat).substr(a, b - a)));
                if (w.finish())
                    takeEdited();
            } else if (ctxfn) {
                std::string s = (*ctxfn)(fn, bk, dat);
                if (s != dat) {
                    dat = std::move(s);
                    marks.valid = false;
                    census.reset();
                }
            } else if (r.rewriteAt && !r.startsAt.empty() && !trace) {
                // The matches at the places told without the pattern where
                // the rule can; the text is copied when one changes.
                const auto* templ = std::get_if<std::string>(&r.replacement);
                if (templ)
                    r.pattern.checkTemplate(*templ);
                Rewriter w(dat, spare, edits);
                std::size_t from = 0;
                std::string rep;
                for (const std::size_t p : censusOf().markerPositions(r.startsAt)) {
                    if (p < from || (r.startsAtKeep && !r.startsAtKeep(dat, p)))
                        continue;
                    std::size_t end = 0;
                    bool ask = false;
                    if (!r.rewriteAt(dat, p, end, rep, ask)) {
                        if (!ask)
                            continue;
                        const auto m = r.pattern.match(dat, p);
                        if (!m || m->start() == m->end()) // (a match at a marker is never empty)
                            continue;
                        end = m->end();
                        rep = templ ? m->expand(*templ) : std::get<ReplaceFn>(r.replacement)(*m);
                    }
                    from = end;
                    w.replace(p, end, rep);
                }
                if (w.finish())
                    takeEdited();
            } else if (!r.startsAt.empty() && !trace &&
                       (found = matchesAt(r.pattern, dat, censusOf().markerPositions(r.startsAt), r.startsAtKeep))) {
                if (found->empty())
                    continue;
                const auto* templ = std::get_if<std::string>(&r.replacement);
                if (templ)
                    r.pattern.checkTemplate(*templ);
                if (templ ? replaceMatches(
                                dat, *found, [templ](const Match& m) { return m.expand(*templ); }, edits, spare)
                          : replaceMatches(dat, *found, std::get<ReplaceFn>(r.replacement), edits, spare))
                    takeEdited();
            } else if (auto s = substitute(r, dat, trace)) {
                dat = std::move(*s);
                marks.valid = false;
                census.reset();
            }
        } catch (const RegexError& e) {
            // Reported once: the rule fails alike on every text, or ran
            // away and would cost its time limit on every book again.
            if (r.failed)
                r.failed->store(true, std::memory_order_relaxed);
            const std::string msg = std::string(e.what()) + "\n at " + r.location;
            if (errorfn) {
                errorfn(msg);
            } else {
                QS_LOG(logger(), logging::WARNING) << msg;
            }
        } catch (const std::exception& e) {
            throw ServicesError(std::string(e.what()) + "\n at " + r.location);
        }
    }
    return dat;
}

} // namespace qs
