// Reading references: the reference text grammar, Ref's constructors and
// readAt, parseRef.
#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/detail/refshared.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <cctype>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// The reference text grammar

namespace {

const std::string kPos = R"((?:\d++|end))";
const std::string kMrk = R"((?:![a-z][a-z0-9_-]*+(?:\[\d+\])?(?:!(?:\d++|end)(?:\+(?:\d++|end)\+?)?)?))";

std::string wordPart(const std::string& s)
{
    return "(?:!(?<w" + s + ">" + kPos + ")(?:\\+(?<ch" + s + ">" + kPos + ")\\+?)?|(?<m1" + s + ">" + kMrk +
           "))(?<ms" + s + ">" + kMrk + "*)";
}

std::string chapPart(const std::string& s)
{
    return "(?<c" + s + ">" + kPos + ")(?![a-z])(?:[:.](?<v" + s + ">" + kPos + ")(?<sv" + s +
           ">[a-z]?))?(?:" + wordPart(s) + ")?";
}

struct Grammar {
    Regex book;
    Regex booklax;
    Regex oneChapter;
    Regex context;
    Regex rangeMark;
    Grammar()
    {
        const std::string prod = "(?<prod>(?:[a-z0-9_-]*\\+)*)";
        // ("end" is no book, in strict reading too: "end-MAL 1" after a
        // reference is a range to MAL 1.)
        book = Regex(prod + "(?<book>(?!end)\\d?[a-z][a-z0-9_-]*)\\s+" + chapPart("b"),
                     Regex::IgnoreCase | Regex::Anchored);
        // A book and a verse with its subverse ("JUD 5a"), which only a
        // one-chapter book may be followed by.
        oneChapter = Regex(
            prod + "(?<book>\\d?[a-z][a-z0-9_-]*)\\s+(?<vo>\\d++)(?<svo>[a-z])(?![a-z])(?:" + wordPart("o") + ")?",
            Regex::IgnoreCase | Regex::Anchored);
        booklax = Regex(prod + "(?<book>(?!end)\\d?[a-z][a-z0-9_-]*)(?:\\s+" + chapPart("b") + ")?",
                        Regex::IgnoreCase | Regex::Anchored);
        // A context item ends at a separator, or at a range mark with the
        // direction mark a range may be written with ("5\u200F-7").
        context = Regex("(?:" + chapPart("1") + "|(?<v2>" + kPos + ")(?<sv2>[a-z]?)(?:" + wordPart("2") + ")?|(?<w3>" +
                            kPos + ")(?:\\+(?<ch3>" + kPos + ")\\+?)?(?<ms3>" + kMrk + "*)|(?<ch4>" + kPos +
                            ")\\+?(?<ms4>" + kMrk + "*))(?=[\u200E\u200F]?-|[;,\\s]|$)",
                        Regex::Anchored);
        rangeMark = Regex("[\u200E\u200F]?-[\u200E\u200F]?", Regex::Anchored);
    }
};

const Grammar& grammar()
{
    static const Grammar g;
    return g;
}

std::optional<std::string_view> grp(const Match& m, const Regex& re, const std::string& name)
{
    int n = re.groupNumber(name);
    if (n < 0 || !m.matched(static_cast<std::size_t>(n)))
        return std::nullopt;
    return m.group(static_cast<std::size_t>(n));
}

// Walks the eight fields in order: given fields are kept, missing ones are
// copied from the context until the first given field.
void inheritInto(Ref& r, const Ref& ctx)
{
    bool seen = false;
    auto step = [&](auto& field, const auto& cfield) {
        if (field)
            seen = true;
        else if (!seen)
            field = cfield;
    };
    step(r.product, ctx.product);
    step(r.book, ctx.book);
    step(r.chapter, ctx.chapter);
    step(r.verse, ctx.verse);
    step(r.subverse, ctx.subverse);
    step(r.word, ctx.word);
    step(r.chr, ctx.chr);
    step(r.mrkrs, ctx.mrkrs);
}

} // namespace

const Regex& detail::rangeMark()
{
    return grammar().rangeMark;
}

// ---------------------------------------------------------------------------
// Ref: construction and reading

Ref::Ref(std::string bk, std::optional<int> ch, std::optional<int> vs, std::optional<std::string> sv)
    : book(std::move(bk)), chapter(ch), verse(vs), subverse(std::move(sv))
{
    if (subverse && subverse->empty())
        subverse.reset();
}

Ref& Ref::setVerseText(std::string_view verseText)
{
    auto [v, sv] = parseverse(verseText);
    verse = v;
    if (!subverse && sv && !sv->empty())
        subverse = sv;
    return *this;
}

Ref Ref::inherit(const Ref& fields, const Ref& context)
{
    Ref r = fields;
    inheritInto(r, context);
    r.strend = context.strend;
    if (!r.versification)
        r.versification = context.versification;
    return r;
}

Ref Ref::readAt(std::string_view text, std::size_t start, const Ref* context, const RefReadOptions& opts,
                bool fullmatch)
{
    Ref r;
    r.strict = opts.strict;
    r.env = opts.env;
    r.versification = opts.versification ? opts.versification : (context ? context->versification : nullptr);
    r.strend = start;
    if (text.empty() || start >= text.size()) {
        if (fullmatch)
            throw RefSyntaxError("Empty reference string");
        return r;
    }
    std::size_t pos = start;
    while (pos < text.size() && (isUsfmSpace(text[pos]) || text[pos] == '\f' || text[pos] == '\v'))
        ++pos;
    if (pos >= text.size()) {
        if (fullmatch)
            throw RefSyntaxError("Empty reference string");
        return r;
    }
    const Grammar& g = grammar();
    const Regex& bookRe = opts.strict ? g.book : g.booklax;
    auto m = bookRe.match(text, pos);
    const Regex* re = &bookRe;
    std::string suffix = "b";
    // A one-chapter book followed by a verse with its subverse is that
    // verse of its chapter 1 ("JUD 5a" is JUD 1:5a), not the whole book and
    // then a verse.
    if (opts.single && !(m && grp(*m, bookRe, "cb"))) {
        if (auto om = g.oneChapter.match(text, pos)) {
            std::string bk(*grp(*om, g.oneChapter, "book"));
            bool one = false;
            try {
                one = isOneChapterBook(opts.env ? opts.env->parsebook(bk) : asciiUpper(bk));
            } catch (const RefSyntaxError&) {
                // not a book the environment knows: read as before
            }
            if (one) {
                m = om;
                re = &g.oneChapter;
                suffix = "o";
            }
        }
    }
    std::optional<Match> cm;
    if (m && re == &bookRe && context && !opts.env) {
        // A book text such as "5a" after a reference is a verse with its
        // subverse rather than an unknown book, also when a range mark and
        // a book follow it ("1w-EGN 2" is verse 1w to EGN 2).
        std::string bk = asciiUpper(*grp(*m, bookRe, "book"));
        const auto& all = allbooks();
        if (isAsciiDigit(bk[0]) && std::find(all.begin(), all.end(), bk) == all.end() &&
            (cm = g.context.match(text, pos)))
            m.reset();
    }
    if (!m) {
        if (!cm)
            cm = g.context.match(text, pos);
        if (!cm)
            throw RefSyntaxError("Cannot parse reference '" + std::string(text.substr(pos)) + "'");
        m = cm;
        re = &g.context;
        for (const char* s : {"1", "2", "3", "4"})
            if (grp(*m, *re, std::string("c") + s) || grp(*m, *re, std::string("v") + s) ||
                grp(*m, *re, std::string("w") + s) || grp(*m, *re, std::string("ch") + s)) {
                suffix = s;
                break;
            }
    }
    bool bookRead = re != &g.context;
    if (bookRead) {
        auto prod = grp(*m, *re, "prod");
        if (prod && !prod->empty())
            r.product = std::string(*prod);
        std::string bk(*grp(*m, *re, "book"));
        if (opts.env) {
            r.book = opts.env->parsebook(bk);
        } else {
            std::string up = asciiUpper(bk);
            if (cpLength(up) > 3 || (opts.strict && !isBookCodeShape(up)))
                throw RefSyntaxError("Illegal book name: " + up);
            r.book = up;
        }
    }
    r.chapter = intend(grp(*m, *re, "c" + suffix));
    r.verse = intend(grp(*m, *re, "v" + suffix));
    if (auto sv = grp(*m, *re, "sv" + suffix); sv && !sv->empty())
        r.subverse = std::string(*sv);
    r.word = intend(grp(*m, *re, "w" + suffix));
    r.chr = intend(grp(*m, *re, "ch" + suffix));
    r.mrkrs = asmarkers(grp(*m, *re, "m1" + suffix).value_or(""), grp(*m, *re, "ms" + suffix).value_or(""));

    // A lone number moves down to the finest level the context has; a
    // number before a word or character is the verse when the context has
    // one (the writer leaves out a chapter the context gives: "3,13!2").
    // After a one-chapter book (its chapter 1) a number is a verse, as in
    // "JUD 7".
    const bool oneChapterContext = opts.single && context && context->book && isOneChapterBook(*context->book) &&
                                   (!context->chapter || *context->chapter == 1);
    if (!bookRead && context && r.chapter && !r.verse && (r.word || r.chr) && (context->verse || oneChapterContext)) {
        r.verse = r.chapter;
        if (context->verse)
            r.chapter.reset();
        else
            r.chapter = 1;
    } else if (!bookRead && context && r.chapter && !r.verse && !r.word) {
        if (context->chr) {
            r.chr = r.chapter;
            r.chapter.reset();
        } else if (context->word) {
            r.word = r.chapter;
            r.chapter.reset();
        } else if (context->verse) {
            r.verse = r.chapter;
            r.chapter.reset();
        } else if (oneChapterContext) {
            r.verse = r.chapter;
            r.chapter = 1;
        }
    }
    r.strend = m->end();
    if (suffix == "o") {
        r.chapter = 1;
    } else if (opts.single && bookRead && !r.verse && isOneChapterBook(*r.book)) {
        r.verse = r.chapter;
        r.chapter = 1;
    }
    if (context) {
        std::size_t keep = r.strend;
        r = inherit(r, *context);
        r.strend = keep;
    }
    if (fullmatch) {
        std::string_view rest = trim(text.substr(r.strend));
        if (!rest.empty())
            throw RefSyntaxError("Extra content after reference " + std::string(text.substr(0, r.strend)) + " | " +
                                 std::string(text.substr(r.strend)));
    }
    return r;
}

RefItem parseRef(std::string_view text, const Ref* context, const RefReadOptions& opts)
{
    if (text.empty()) {
        Ref r;
        r.strict = opts.strict;
        r.env = opts.env;
        r.versification = opts.versification;
        return r;
    }
    RefList l(text, opts, context);
    l.simplify();
    if (l.empty())
        throw RefSyntaxError("Empty reference: '" + std::string(text) + "'");
    if (l.size() > 1)
        throw RefSyntaxError("Non contiguous ranges in reference: '" + std::string(text) + "'");
    return l[0];
}

} // namespace inkstave
