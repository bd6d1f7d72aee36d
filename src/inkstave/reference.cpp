#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/versification.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <mutex>

namespace inkstave {

// ---------------------------------------------------------------------------
// Small helpers

std::optional<int> intend(std::optional<std::string_view> s)
{
    if (!s || s->empty())
        return std::nullopt;
    std::string_view t = *s;
    if (asciiLower(t) == "end")
        return -1;
    std::string_view digits = t;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    bool neg = false;
    if (!digits.empty() && digits[0] == '-' && t[0] != '+') {
        neg = true;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw RefSyntaxError("Bad number in reference: " + std::string(t));
    int v = leadingInt(digits);
    return neg ? -v : v;
}

std::string strend(int v)
{
    return v == -1 ? std::string("end") : std::to_string(v);
}

std::pair<std::optional<int>, std::optional<std::string>> parseverse(std::optional<std::string_view> s)
{
    if (!s)
        return {std::nullopt, std::nullopt};
    std::string_view t = trim(*s);
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9')
        ++n;
    bool ok = n > 0 && n <= 9;
    for (std::size_t i = n; ok && i < t.size(); ++i)
        ok = !isUsfmSpace(t[i]) && t[i] != '\f' && t[i] != '\v';
    if (!ok)
        throw RefSyntaxError("Badly structured verse: " + std::string(*s));
    return {leadingInt(t.substr(0, n)), std::string(t.substr(n))};
}

std::pair<int, std::optional<int>> parse_wordref(std::string_view s)
{
    auto plus = s.find('+');
    std::string_view w = plus == std::string_view::npos ? s : s.substr(0, plus);
    int word = intend(w).value_or(0);
    if (plus == std::string_view::npos)
        return {word, std::nullopt};
    std::string_view c = s.substr(plus + 1);
    while (!c.empty() && c.back() == '+')
        c.remove_suffix(1);
    return {word, intend(c)};
}

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string titleCase(std::string_view s)
{
    std::string out;
    bool prevLetter = false;
    for (char c : s) {
        if (isAsciiLetter(c)) {
            out += prevLetter ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            prevLetter = true;
        } else {
            out += c;
            prevLetter = false;
        }
    }
    return out;
}

template <typename T> bool laxEq(const std::optional<T>& a, const std::optional<T>& b)
{
    return !a || !b || *a == *b;
}

void hashMix(std::size_t& h, std::size_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

template <typename T> void hashOpt(std::size_t& h, const std::optional<T>& v)
{
    if (!v) {
        hashMix(h, 0x51ed270b);
        return;
    }
    hashMix(h, std::hash<T>{}(*v) + 1);
}

} // namespace

bool isBookCodeShape(std::string_view t)
{
    static const Regex re("(?:[A-Z][A-Z0-9]{2}|[0-9](?:[A-Z]{2}|[0-9][A-Z]|[A-Z][0-9]))");
    return re.fullmatch(t).has_value();
}

// ---------------------------------------------------------------------------
// Marker steps

std::string MarkerRef::str(const MarkerRef* context, int force) const
{
    std::string res;
    if (force == 2 || !context || mrkr != context->mrkr || index != context->index) {
        res += "!" + mrkr;
        if (index && *index > 1)
            res += "[" + std::to_string(*index) + "]";
    }
    if (word && (force == 2 || !context || word != context->word)) {
        res += "!";
        res += inkstave::strend(*word);
    }
    if (chr && (force == 2 || !context || chr != context->chr)) {
        res += "+";
        res += inkstave::strend(*chr);
    }
    return res;
}

std::optional<MarkerPath> asmarkers(std::string_view first, std::string_view rest)
{
    static const Regex stepRe(R"(([a-z0-9_-]+)(?:\[(\d+)\])?)", Regex::Anchored);
    std::vector<std::string> pieces;
    for (auto text : {first, rest})
        for (auto& p : split(text, "!"))
            if (!p.empty())
                pieces.push_back(p);
    MarkerPath path;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto m = stepRe.match(pieces[i]);
        if (!m)
            throw RefSyntaxError("Badly formed marker reference [" + join(pieces, ", ") + "] in " + std::string(first));
        MarkerRef step;
        step.mrkr = std::string(m->group(1));
        if (m->matched(2))
            step.index = leadingInt(m->group(2));
        if (i + 1 < pieces.size() && (isAsciiDigit(pieces[i + 1][0]) || startsWith(pieces[i + 1], "end"))) {
            auto [w, c] = parse_wordref(pieces[i + 1]);
            step.word = w;
            step.chr = c;
            ++i;
        }
        path.push_back(std::move(step));
    }
    if (path.empty())
        return std::nullopt;
    return path;
}

// ---------------------------------------------------------------------------
// Environment

std::string Environment::localbook(const std::string& code, int) const
{
    return titlecase ? titleCase(code) : code;
}

std::string Environment::localchapter(int chapter) const
{
    return chapter < 0 ? end : std::to_string(chapter);
}

std::string Environment::localverse(int verse) const
{
    return verse < 0 || verse >= 200 ? end : std::to_string(verse);
}

std::string Environment::parsebook(const std::string& text) const
{
    if (!isBookCodeShape(text))
        throw RefSyntaxError("Illegal book name: " + text);
    return text;
}

std::shared_ptr<Environment> Environment::copy(const EnvOverrides& o) const
{
    auto e = makeEmpty();
    e->booksep = o.booksep.value_or(booksep);
    e->chapsep = o.chapsep.value_or(chapsep);
    e->versesep = o.versesep.value_or(versesep);
    e->cvsep = o.cvsep.value_or(cvsep);
    e->bookspace = o.bookspace.value_or(bookspace);
    e->rangemk = o.rangemk.value_or(rangemk);
    e->sep = o.sep.value_or(sep);
    e->verseid = o.verseid.value_or(verseid);
    e->end = o.end.value_or(end);
    e->nobook = o.nobook.value_or(nobook);
    e->nochap = o.nochap.value_or(nochap);
    return e;
}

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
    Regex context;
    Regex rangeMark;
    Grammar()
    {
        const std::string prod = "(?<prod>(?:[a-z0-9_-]*\\+)*)";
        book = Regex(prod + "(?<book>\\d?[a-z][a-z0-9_-]*)\\s+" + chapPart("b"), Regex::IgnoreCase | Regex::Anchored);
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
    std::optional<Match> cm;
    if (m && !opts.strict && context && !opts.env) {
        // A lax book text such as "5a" after a reference is a verse with its
        // subverse rather than an unknown book.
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

    // A lone number moves down to the finest level the context has.
    if (!bookRead && context && r.chapter && !r.verse && !r.word) {
        if (context->chr) {
            r.chr = r.chapter;
            r.chapter.reset();
        } else if (context->word) {
            r.word = r.chapter;
            r.chapter.reset();
        } else if (context->verse) {
            r.verse = r.chapter;
            r.chapter.reset();
        }
    }
    r.strend = m->end();
    if (opts.single && bookRead && !r.verse && isOneChapterBook(*r.book)) {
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

// ---------------------------------------------------------------------------
// Packed numbers and the default versification

std::optional<Ref> Ref::fromBCV(std::int64_t packed)
{
    std::int64_t bk = packed / 1000000;
    const auto& all = allbooks();
    if (bk <= 0 || bk > static_cast<std::int64_t>(all.size()))
        return std::nullopt;
    return Ref(all[bk - 1], static_cast<int>((packed / 1000) % 1000), static_cast<int>(packed % 1000));
}

std::int64_t Ref::bcv() const
{
    if (!book || !chapter || !verse)
        throw RefValueError("bcv needs book, chapter and verse: " + repr());
    return (static_cast<std::int64_t>(bookIndex(*book)) * 1000 + *chapter) * 1000 + *verse;
}

namespace {

enum class VrsState { Absent, Loading, Loaded };
std::atomic<VrsState> g_vrsState{VrsState::Absent};
std::atomic<const Versification*> g_vrs{nullptr};

} // namespace

const Versification* Ref::loadversification(const std::string& path)
{
    std::lock_guard lock(detail::versificationMutex());
    g_vrsState = VrsState::Loading;
    const Versification* v = nullptr;
    try {
        v = cached_versification(path.empty() ? toolkitDataDir() + "/org.vrs" : path);
    } catch (...) {
        g_vrs = nullptr;
        g_vrsState = VrsState::Loaded;
        throw;
    }
    g_vrs = v;
    g_vrsState = VrsState::Loaded;
    return v;
}

const Versification* Ref::defaultVersification()
{
    if (g_vrsState.load() == VrsState::Loaded)
        return g_vrs.load();
    std::lock_guard lock(detail::versificationMutex());
    if (g_vrsState.load() == VrsState::Absent) {
        try {
            loadversification();
        } catch (const std::exception& e) {
            std::cerr << "inkstave: cannot read the base versification: " << e.what() << "\n";
        }
    }
    return g_vrsState.load() == VrsState::Loaded ? g_vrs.load() : nullptr;
}

const Versification* Ref::effectiveVersification() const
{
    return versification ? versification : defaultVersification();
}

const std::vector<int>* Ref::bookCounts() const
{
    if (!book)
        return nullptr;
    const Versification* v = effectiveVersification();
    return v ? (*v)[*book] : nullptr;
}

int Ref::maxverse(std::optional<int> ch) const
{
    if (!ch)
        return 200;
    const std::vector<int>* counts = bookCounts();
    if (!counts)
        return 200;
    int n = static_cast<int>(counts->size());
    int c = *ch == -1 ? n - 1 : *ch;
    if (c < 0 || c >= n)
        return -1;
    if (c == 0)
        return 0;
    return (*counts)[c] - (*counts)[c - 1];
}

// ---------------------------------------------------------------------------
// Ref: string form

std::string Ref::str(const Ref& context, std::string start) const
{
    RefStrOptions o;
    o.context = &context;
    o.start = std::move(start);
    return str(o);
}

std::string Ref::str(const RefStrOptions& o) const
{
    static const Ref emptyRef;
    const Ref& ctx = o.context ? *o.context : emptyRef;
    const Environment* e = o.env ? o.env.get() : env.get();
    const int callerForce = o.force;
    int force = o.force;
    std::string start = o.start;
    std::string res;
    std::string sep;
    auto differs = [&](const auto& mine, const auto& theirs, const char* name) {
        return mine && (!theirs || *mine != *theirs || start == name);
    };
    bool nobook = e && e->nobook;
    if (!nobook && differs(product, ctx.product, "product"))
        res += *product + ".";
    if (!nobook && book && (force == 2 || differs(book, ctx.book, "book"))) {
        res += e ? e->localbook(*book, o.level) : *book;
        sep = e ? e->bookspace : " ";
        force = std::max(force, 2);
    }
    if (!(e && e->nochap) && !(book && isOneChapterBook(*book)) && chapter &&
        (force == 2 || differs(chapter, ctx.chapter, "chapter"))) {
        if (!res.empty())
            res += sep;
        res += e ? e->localchapter(*chapter) : inkstave::strend(*chapter);
        sep = e ? e->cvsep : ":";
        start = "verse";
    }
    if (verse && (force == 2 || differs(verse, ctx.verse, "verse") || (subverse && subverse != ctx.subverse))) {
        if (!res.empty())
            res += sep;
        else if (start == "verse" && e)
            res += e->verseid;
        res += e ? e->localverse(*verse) : inkstave::strend(*verse);
        if (subverse)
            res += *subverse;
        force = std::max(force, 2);
    }
    if (word && (force == 2 || (ctx.word && *word != *ctx.word))) {
        if (!res.empty())
            res += "!";
        res += inkstave::strend(*word);
        force = *word == 0 ? callerForce : std::max(force, 2);
    } else {
        force = callerForce;
    }
    if (chr && (force == 2 || (ctx.chr && *chr != *ctx.chr))) {
        if (!res.empty())
            res += "+";
        res += inkstave::strend(*chr);
        force = std::max(force, 2);
    } else {
        force = callerForce;
    }
    if (mrkrs) {
        for (std::size_t i = 0; i < mrkrs->size(); ++i) {
            const MarkerRef& step = (*mrkrs)[i];
            std::string piece;
            if (force < 2 && ctx.mrkrs && i < ctx.mrkrs->size()) {
                if (step != (*ctx.mrkrs)[i])
                    piece = step.str(&(*ctx.mrkrs)[i], force);
            } else if (force != 0) {
                piece = step.str(nullptr, force);
            }
            res += piece;
        }
    }
    return res;
}

std::string Ref::repr() const
{
    RefStrOptions o;
    o.force = 2;
    return "Ref('" + str(o) + "')";
}

// ---------------------------------------------------------------------------
// Ref: equality, hash, order, containment

bool Ref::empty() const
{
    return !product && !book && !chapter && !verse && !subverse && !word && !chr && !mrkrs;
}

bool Ref::operator==(const Ref& o) const
{
    return laxEq(product, o.product) && laxEq(book, o.book) && laxEq(chapter, o.chapter) && laxEq(verse, o.verse) &&
           laxEq(subverse, o.subverse) && laxEq(word, o.word) && laxEq(chr, o.chr) && laxEq(mrkrs, o.mrkrs);
}

bool Ref::identical(const Ref& o) const
{
    return product == o.product && book == o.book && chapter == o.chapter && verse == o.verse &&
           subverse == o.subverse && word == o.word && chr == o.chr && mrkrs == o.mrkrs;
}

std::size_t Ref::hash() const
{
    std::size_t h = 0;
    hashOpt(h, product);
    hashOpt(h, book);
    hashOpt(h, chapter);
    hashOpt(h, verse);
    hashOpt(h, subverse);
    hashOpt(h, word);
    hashOpt(h, chr);
    if (!mrkrs) {
        hashMix(h, 0x51ed270b);
    } else {
        for (const auto& m : *mrkrs) {
            hashMix(h, std::hash<std::string>{}(m.mrkr));
            hashOpt(h, m.index);
            hashOpt(h, m.word);
            hashOpt(h, m.chr);
        }
    }
    return h;
}

bool Ref::contains(const Ref& o) const
{
    if (book != o.book)
        return false;
    auto has = [](const auto& mine, const auto& theirs) { return !mine || mine == theirs; };
    return has(product, o.product) && has(chapter, o.chapter) && has(verse, o.verse) && has(subverse, o.subverse) &&
           has(word, o.word) && has(chr, o.chr) && has(mrkrs, o.mrkrs);
}

bool Ref::contains(const RefRange& o) const
{
    return o.first >= *this && o.last <= end();
}

bool Ref::operator<(const Ref& o) const
{
    if (book != o.book) {
        int a = book ? bookIndex(*book) : -1;
        int b = o.book ? bookIndex(*o.book) : -1;
        if (a < 0)
            a = 200;
        if (b < 0)
            b = 200;
        if (a != b)
            return a < b;
        if (a == 200)
            return false;
    }
    if (chapter != o.chapter) {
        if (chapter == -1)
            return false;
        if (o.chapter == -1)
            return true;
        int a = chapter.value_or(0), b = o.chapter.value_or(0);
        if (a != b)
            return a < b;
    }
    if (verse != o.verse) {
        if (verse == -1)
            return false;
        if (o.verse == -1)
            return true;
        int a = verse.value_or(0), b = o.verse.value_or(0);
        if (a != b)
            return a < b;
    }
    if (subverse != o.subverse) {
        if (!subverse)
            return true;
        if (!o.subverse)
            return false;
        return *subverse < *o.subverse;
    }
    auto position = [](const std::optional<int>& a, const std::optional<int>& b) -> std::optional<bool> {
        if (a == b)
            return std::nullopt;
        if (!a)
            return false;
        if (*a == -1)
            return false;
        if (b == -1)
            return true;
        int x = *a, y = b.value_or(0);
        if (x == y)
            return std::nullopt;
        return x < y;
    };
    if (auto w = position(word, o.word))
        return *w;
    if (auto c = position(chr, o.chr))
        return *c;
    return false;
}

bool Ref::operator<=(const Ref& o) const
{
    return *this < o || o.contains(*this);
}
bool Ref::operator>(const Ref& o) const
{
    return !(*this <= o);
}
bool Ref::operator>=(const Ref& o) const
{
    return *this > o || o.contains(*this);
}

// ---------------------------------------------------------------------------
// Ref: start, end, validity, stepping

Ref Ref::start(bool verseonly) const
{
    Ref r = *this;
    if (!r.chapter)
        r.chapter = 1;
    if (!r.verse)
        r.verse = 1;
    if (!verseonly) {
        if (!r.word)
            r.word = 1;
        if (!r.chr)
            r.chr = 1;
    }
    return r;
}

Ref Ref::end(bool verseonly) const
{
    Ref r = *this;
    if (!r.chapter)
        r.chapter = -1;
    if (!r.verse)
        r.verse = -1;
    if (!verseonly) {
        if (!r.word)
            r.word = -1;
        if (!r.chr)
            r.chr = -1;
    }
    if (r.chapter == -1)
        if (const auto* counts = r.bookCounts())
            r.chapter = static_cast<int>(counts->size()) - 1;
    if (r.verse == -1)
        r.verse = r.maxverse(r.chapter);
    return r;
}

RefItem Ref::expand(bool verseonly) const
{
    return RefRange::make(start(verseonly), end(verseonly));
}

bool Ref::isvalid() const
{
    if (!book || bookIndex(*book) < 0 || !chapter || !verse)
        return false;
    const auto* counts = bookCounts();
    if (!counts)
        return false;
    int n = static_cast<int>(counts->size());
    int c = *chapter == -1 ? n - 1 : *chapter;
    if (c <= 0 || c >= n)
        return false;
    return *verse <= maxverse(c);
}

std::optional<Ref> Ref::nextverse(bool after, bool thisbook) const
{
    Ref r = *this;
    const auto* counts = bookCounts();
    // "end" is the last chapter; resolve it before any count look-up.
    if (r.chapter == -1 && counts)
        r.chapter = static_cast<int>(counts->size()) - 1;
    int count = r.maxverse(r.chapter);
    if (!r.verse)
        r.verse = after ? count + 1 : 1;
    else if (*r.verse == -1)
        r.verse = std::max(count, 0) + 1;
    else
        r.verse = *r.verse + 1;
    if (*r.verse > count) {
        if (r.chapter == -1)
            r.chapter = 201; // the end of a book no versification counts
        else if (r.chapter)
            r.chapter = *r.chapter + 1;
        else
            r.chapter = after ? (counts ? static_cast<int>(counts->size()) + 1 : 201) : 1;
        r.verse = 1;
        if (!r.book || bookIndex(*r.book) < 0) {
            r.book = "GEN";
            r.chapter = 1;
            return r;
        }
        if (!thisbook && (!counts || *r.chapter >= static_cast<int>(counts->size()))) {
            const std::string& next = bookAt(bookIndex(*r.book) + 1);
            if (next.empty())
                return std::nullopt;
            r.book = next;
            r.chapter = 1;
        }
    }
    return r;
}

std::vector<RefItem> Ref::allchaps() const
{
    return {*this};
}

int Ref::getword(int def) const
{
    if (mrkrs && !mrkrs->empty())
        return mrkrs->back().getword(def);
    return word && *word != 0 ? *word : def;
}

void Ref::setword(int v)
{
    if (mrkrs && !mrkrs->empty())
        mrkrs->back().setword(v);
    else
        word = v;
}

int Ref::getchar(int def) const
{
    if (mrkrs && !mrkrs->empty())
        return mrkrs->back().getchar(def);
    return chr && *chr != 0 ? *chr : def;
}

void Ref::setchar(int v)
{
    if (mrkrs && !mrkrs->empty())
        mrkrs->back().setchar(v);
    else
        chr = v;
}

// ---------------------------------------------------------------------------
// RefRangeIter

RefRangeIter::RefRangeIter(const Ref& first, const Ref& last) : cur_(first), last_(last) {}

std::optional<Ref> RefRangeIter::next()
{
    if (!cur_)
        return std::nullopt;
    Ref item = *cur_;
    if (item >= last_)
        cur_.reset();
    else
        cur_ = item.nextverse();
    return item;
}

// ---------------------------------------------------------------------------
// RefRange

RefRange::RefRange(Ref f, Ref l, bool strict_, std::optional<std::string> sep_)
    : first(std::move(f)), last(std::move(l)), strict(strict_), sep(std::move(sep_))
{
    if (!last.book)
        last.book = first.book;
    if (last < first)
        throw RefValueError("first=" + first.repr() + " is after last=" + last.repr());
}

RefItem RefRange::make(Ref f, Ref l, bool strict, std::optional<std::string> sep)
{
    if (!l.book)
        l.book = f.book;
    if (f.identical(l))
        return f;
    return RefRange(std::move(f), std::move(l), strict, std::move(sep));
}

RefItem RefRange::make(const RefItem& a, const RefItem& b, bool strict, std::optional<std::string> sep)
{
    return make(itemFirst(a), itemLast(b), strict, std::move(sep));
}

RefRange RefRange::fromRef(const Ref& r)
{
    return RefRange(r, r.end());
}

namespace {

// The field r starts to be written at after ctx. Written with only what
// differs, r would be misread when it lacks a level ctx has or has one ctx
// lacks: a lone number reads at the finest level of the context, so
// "GEN 3" after GEN 2:3 would read as verse 3 and "GEN 3:8" after GEN 3 as
// chapter 8. Such a reference is written from its chapter (or, lacking
// one, in full), and so is one equal to ctx, which would write nothing.
std::string startAfter(const Ref& r, const Ref& ctx, const std::string& start)
{
    if (r.book != ctx.book || start == "book")
        return start;
    auto differ = [](const auto& a, const auto& b) { return a.has_value() != b.has_value(); };
    const bool coarser = (ctx.chapter && !r.chapter) || (ctx.verse && !r.verse) || (ctx.word && !r.word) ||
                         (ctx.chr && !r.chr) || (ctx.mrkrs && !r.mrkrs);
    const bool same = r.chapter == ctx.chapter && r.verse == ctx.verse && r.subverse == ctx.subverse &&
                      r.word == ctx.word && r.chr == ctx.chr && r.mrkrs == ctx.mrkrs;
    if (coarser || !r.chapter)
        return coarser || same ? "book" : start;
    // (A subverse only one of the two has is a level too: "GEN 1:1" after
    // GEN 1:1w would write nothing.)
    const bool finer = differ(r.verse, ctx.verse) || differ(r.subverse, ctx.subverse) || differ(r.word, ctx.word) ||
                       differ(r.chr, ctx.chr) || differ(r.mrkrs, ctx.mrkrs);
    // A verse written with its word ("8!2") reads as a chapter with a word.
    const bool verseWithWord = r.verse != ctx.verse && r.word;
    if (!(finer || verseWithWord || same))
        return start;
    // The chapter of a one-chapter book is never written, and its book
    // followed by "3z" reads as the whole book: such a reference is written
    // from its verse.
    if (r.book && isOneChapterBook(*r.book))
        return r.verse ? "verse" : "book";
    return "chapter";
}

} // namespace

std::string RefRange::str(const RefStrOptions& o) const
{
    std::string res = first.str(o);
    const Environment* e = o.env ? o.env.get() : first.env.get();
    res += e ? e->rangemk : sep.value_or("-");
    RefStrOptions lo = o;
    lo.context = &first;
    lo.start = startAfter(last, first, "");
    res += last.str(lo);
    return res;
}

std::string RefRange::repr() const
{
    return "RefRange(" + first.repr() + "-" + last.repr() + ")";
}

std::size_t RefRange::hash() const
{
    std::size_t h = first.hash();
    hashMix(h, last.hash());
    return h;
}

bool RefRange::contains(const Ref& o) const
{
    return o >= first && o <= last;
}
bool RefRange::contains(const RefRange& o) const
{
    return o.first >= first && o.last <= last;
}

RefRange& RefRange::expand()
{
    first = first.start();
    last = last.end();
    return *this;
}

bool RefRange::isvalid() const
{
    return first.isvalid() && last.isvalid();
}

std::vector<Ref> RefRange::verses() const
{
    std::vector<Ref> out;
    RefRangeIter it = iter();
    while (auto r = it.next())
        out.push_back(std::move(*r));
    return out;
}

std::vector<RefItem> RefRange::allchaps() const
{
    if (first.book == last.book && first.chapter == last.chapter)
        return {*this};
    auto resolve = [](const Ref& r) {
        std::optional<int> c = r.chapter;
        if (c == -1)
            if (const auto* counts = r.bookCounts())
                c = static_cast<int>(counts->size()) - 1;
        return c;
    };
    std::optional<int> fc = resolve(first), lc = resolve(last);
    std::vector<RefItem> out;
    if (!first.verse || !fc) {
        Ref whole = first;
        whole.chapter = fc;
        out.push_back(whole);
    } else {
        Ref end = first;
        end.chapter = fc;
        end.verse = first.maxverse(fc);
        if (end < first)
            end = first;
        out.push_back(make(first, end));
    }
    if (fc && lc)
        for (int c = *fc + 1; c < *lc; ++c)
            out.push_back(Ref(first.book.value_or(""), c));
    if (lc && (!fc || *lc > *fc)) {
        if (!last.verse) {
            Ref whole = last;
            whole.chapter = lc;
            out.push_back(whole);
        } else {
            Ref begin(last.book.value_or(""), lc, 1);
            begin.versification = last.versification;
            begin.product = last.product;
            Ref end = last;
            end.chapter = lc;
            out.push_back(begin < end ? make(begin, end) : RefItem(end));
        }
    }
    return out;
}

std::vector<RefItem> RefRange::expandBooks() const
{
    if (!first.book)
        return {*this};
    int fb = bookIndex(*first.book);
    int lb = last.book ? bookIndex(*last.book) : -1;
    // Only a range whose last book follows its first in book order is split;
    // anything else (one book, backwards, unknown codes) stays whole.
    if (fb < 0 || lb <= fb)
        return {*this};
    std::vector<RefItem> out;
    if (!first.chapter) {
        out.push_back(first);
    } else {
        Ref end(*first.book, chaps(*first.book), -1);
        end.versification = first.versification;
        end.product = first.product;
        out.push_back(first < end ? make(first, end, strict, sep) : RefItem(first));
    }
    for (int i = fb + 1; i < lb; ++i) {
        Ref whole(bookAt(i));
        whole.versification = first.versification;
        out.push_back(whole);
    }
    if (!last.chapter) {
        out.push_back(last);
    } else {
        Ref begin(*last.book, 1, 1);
        begin.versification = last.versification;
        begin.product = last.product;
        out.push_back(begin < last ? make(begin, last, strict, sep) : RefItem(last));
    }
    return out;
}

namespace {

template <typename T>
std::optional<T> rangeField(const RefRange& r, const char* name, const std::optional<T>& f, const std::optional<T>& l)
{
    if (r.strict && f != l) {
        auto show = [](const std::optional<T>& v) {
            if (!v)
                return std::string("None");
            if constexpr (std::is_same_v<T, std::string>)
                return *v;
            else
                return std::to_string(*v);
        };
        throw RefFieldError(std::string("RefRange unequal values for ") + name + ". " + show(f) + " != " + show(l));
    }
    return f;
}

} // namespace

std::optional<std::string> RefRange::product() const
{
    return rangeField(*this, "product", first.product, last.product);
}
std::optional<std::string> RefRange::book() const
{
    return rangeField(*this, "book", first.book, last.book);
}
std::optional<int> RefRange::chapter() const
{
    return rangeField(*this, "chapter", first.chapter, last.chapter);
}
std::optional<int> RefRange::verse() const
{
    return rangeField(*this, "verse", first.verse, last.verse);
}
std::optional<std::string> RefRange::subverse() const
{
    return rangeField(*this, "subverse", first.subverse, last.subverse);
}
std::optional<int> RefRange::word() const
{
    return rangeField(*this, "word", first.word, last.word);
}
std::optional<int> RefRange::chr() const
{
    return rangeField(*this, "char", first.chr, last.chr);
}

// ---------------------------------------------------------------------------
// Items: references and ranges together

const Ref& itemFirst(const RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).first;
}
const Ref& itemLast(const RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).last;
}
Ref& itemFirst(RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).first;
}
Ref& itemLast(RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).last;
}

bool operator<(const RefRange& r, const Ref& o)
{
    return r.last < o;
}
bool operator<(const RefRange& r, const RefRange& o)
{
    return r.last < o.first;
}
bool operator<(const Ref& r, const RefRange& o)
{
    return o.first > r;
}

namespace {

// The range rules with o a reference or a range.
bool rangeLess(const RefRange& r, const RefItem& o)
{
    return r.last < itemFirst(o);
}
bool rangeLessEq(const RefRange& r, const RefItem& o)
{
    return !(r.last > itemLast(o));
}
bool rangeGreater(const RefRange& r, const RefItem& o)
{
    return r.first > itemLast(o);
}
bool rangeGreaterEq(const RefRange& r, const RefItem& o)
{
    return !(r.last < itemFirst(o));
}
bool rangeContains(const RefRange& r, const RefItem& o)
{
    return itemFirst(o) >= r.first && itemLast(o) <= r.last;
}

} // namespace

bool itemContains(const RefItem& outer, const RefItem& inner)
{
    if (const auto* r = std::get_if<RefRange>(&outer))
        return rangeContains(*r, inner);
    const Ref& o = std::get<Ref>(outer);
    if (const auto* ir = std::get_if<RefRange>(&inner))
        return o.contains(*ir);
    return o.contains(std::get<Ref>(inner));
}

bool itemLess(const RefItem& a, const RefItem& b)
{
    if (const auto* r = std::get_if<RefRange>(&a))
        return rangeLess(*r, b);
    if (const auto* r = std::get_if<RefRange>(&b))
        return rangeGreater(*r, a);
    return std::get<Ref>(a) < std::get<Ref>(b);
}

bool itemLessEq(const RefItem& a, const RefItem& b)
{
    if (const auto* r = std::get_if<RefRange>(&a))
        return rangeLessEq(*r, b);
    if (const auto* r = std::get_if<RefRange>(&b))
        return rangeGreater(*r, a) || rangeContains(*r, a);
    return std::get<Ref>(a) <= std::get<Ref>(b);
}

bool itemGreater(const RefItem& a, const RefItem& b)
{
    if (const auto* r = std::get_if<RefRange>(&a))
        return rangeGreater(*r, b);
    return !itemLessEq(a, b);
}

bool itemGreaterEq(const RefItem& a, const RefItem& b)
{
    if (const auto* r = std::get_if<RefRange>(&a))
        return rangeGreaterEq(*r, b);
    return itemGreater(a, b) || itemContains(b, a);
}

bool itemEqual(const RefItem& a, const RefItem& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* r = std::get_if<RefRange>(&a))
        return *r == std::get<RefRange>(b);
    return std::get<Ref>(a) == std::get<Ref>(b);
}

bool itemIdentical(const RefItem& a, const RefItem& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* r = std::get_if<RefRange>(&a))
        return r->identical(std::get<RefRange>(b));
    return std::get<Ref>(a).identical(std::get<Ref>(b));
}

std::string itemStr(const RefItem& i, const RefStrOptions& o)
{
    return std::visit([&](const auto& x) { return x.str(o); }, i);
}

std::string itemRepr(const RefItem& i)
{
    return std::visit([](const auto& x) { return x.repr(); }, i);
}

void itemForEachVerse(const RefItem& i, const std::function<void(const Ref&)>& fn)
{
    RefRangeIter it(itemFirst(i), itemLast(i));
    while (auto r = it.next())
        fn(*r);
}

namespace {

template <typename T, typename Less> void mergeSort(std::vector<T>& v, Less less)
{
    if (v.size() < 2)
        return;
    std::vector<T> buf;
    buf.reserve(v.size());
    for (std::size_t width = 1; width < v.size(); width *= 2) {
        buf.clear();
        for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
            std::size_t mid = std::min(lo + width, v.size());
            std::size_t hi = std::min(lo + 2 * width, v.size());
            std::size_t i = lo, j = mid;
            while (i < mid && j < hi) {
                // Take from the right only when it is strictly before the left.
                if (less(v[j], v[i]))
                    buf.push_back(std::move(v[j++]));
                else
                    buf.push_back(std::move(v[i++]));
            }
            while (i < mid)
                buf.push_back(std::move(v[i++]));
            while (j < hi)
                buf.push_back(std::move(v[j++]));
        }
        v.swap(buf);
    }
}

} // namespace

void sortRefs(std::vector<RefItem>& items)
{
    mergeSort(items, itemLess);
}
void sortRefs(std::vector<Ref>& refs)
{
    mergeSort(refs, [](const Ref& a, const Ref& b) { return a < b; });
}

// ---------------------------------------------------------------------------
// RefList

RefList::RefList(std::string_view text, const RefReadOptions& opts, const Ref* context, std::size_t start)
    : strict(opts.strict)
{
    parse(text, opts, context, start);
}

RefList& RefList::parse(std::string_view text, const RefReadOptions& opts, const Ref* context, std::size_t start)
{
    static const std::u32string kDefaultSeps = U"\n\r\t ,;";
    std::u32string seps = toU32(opts.sep);
    bool custom = false;
    for (char32_t c : seps)
        custom = custom || kDefaultSeps.find(c) == std::u32string::npos;
    if (!custom)
        seps = kDefaultSeps;

    std::vector<RefItem> out;
    std::optional<Ref> ctx;
    if (context)
        ctx = *context;
    std::optional<std::string> mark;
    std::size_t pos = start;
    const Regex& markRe = grammar().rangeMark;
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t c = decodeUtf8(text, next);
        if (seps.find(c) != std::u32string::npos) {
            pos = next;
            continue;
        }
        if (auto m = markRe.match(text, pos)) {
            if (out.empty() || std::holds_alternative<RefRange>(out.back()) || !std::get<Ref>(out.back()).chapter)
                throw RefSyntaxError("Bad - in " + std::string(text) + " (" + std::string(text.substr(pos)) + ")");
            mark = std::string(m->group());
            pos = m->end();
            continue;
        }
        Ref r = Ref::readAt(text, pos, ctx ? &*ctx : nullptr, opts);
        if (r.strend <= pos)
            throw RefSyntaxError("Cannot parse reference '" + std::string(text.substr(pos)) + "'");
        pos = r.strend;
        if (mark) {
            Ref firstRef = std::get<Ref>(out.back());
            out.pop_back();
            std::optional<std::string> sep;
            if (*mark != "-")
                sep = mark;
            RefItem item = RefRange::make(firstRef, r, opts.strict, sep);
            const auto* range = std::get_if<RefRange>(&item);
            if (range && !opts.bookranges && range->first.book != range->last.book) {
                for (auto& piece : range->expandBooks())
                    out.push_back(std::move(piece));
            } else {
                out.push_back(std::move(item));
            }
            mark.reset();
        } else {
            out.push_back(r);
        }
        ctx = std::move(r);
    }
    for (auto& i : out)
        items.push_back(std::move(i));
    return *this;
}

std::string RefList::str(const RefStrOptions& o) const
{
    static const Environment defaults;
    std::string res;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Ref* prev = i == 0 ? o.context : &itemLast(items[i - 1]);
        const Ref& f = itemFirst(items[i]);
        if (prev && (i > 0 || !o.nosep)) {
            const Environment* e = o.env ? o.env.get() : (f.env ? f.env.get() : &defaults);
            if (f.book == prev->book && f.chapter == prev->chapter)
                res += e->versesep;
            else if (f.book == prev->book)
                res += e->chapsep;
            else
                res += e->booksep;
        }
        RefStrOptions io = o;
        io.context = prev;
        if (i > 0)
            io.start = "";
        if (prev)
            io.start = startAfter(f, *prev, io.start);
        res += itemStr(items[i], io);
    }
    return res;
}

RefList& RefList::simplify(bool sort, bool bookranges)
{
    if (sort)
        sortRefs(items);
    std::vector<RefItem> result;
    RefItem prev = Ref();
    bool started = false;
    for (auto& item : items) {
        Ref t = itemFirst(item);
        Ref u = itemLast(item);
        if (t == u && !t.verse) {
            // A chapter (or a range within one) widens to the whole chapter.
            Ref chap;
            chap.product = t.product;
            chap.book = t.book;
            chap.chapter = t.chapter;
            chap.versification = t.versification;
            chap.env = t.env;
            if (auto* r = std::get_if<RefRange>(&item))
                r->last = chap;
            else if (!chap.identical(t) && !(chap < t))
                item = RefRange::make(t, chap);
        }
        const Ref& pf = itemFirst(prev);
        const Ref& pl = itemLast(prev);
        std::optional<Ref> n;
        if (!started)
            n = Ref("GEN", 1, 1);
        else
            n = pl.nextverse(true, !bookranges);
        // An item that starts inside the previous one (or is identical to
        // it) starts after it.
        if (n && (pf < t || pf.identical(t)) && t <= pl)
            t = *n;
        if (t > u)
            continue;
        // (The order is not total: with subverses or books outside the
        // order, u may still come before the item merged into, or before
        // its end, and such an item stays apart rather than make a backward
        // range or cut the one it would join.)
        if (n && t == *n && pf.book && !result.empty() && !(u < itemFirst(result.back())) &&
            !(u < itemLast(result.back()))) {
            RefItem& back = result.back();
            if (auto* r = std::get_if<RefRange>(&back))
                r->last = u;
            else
                back = RefRange::make(std::get<Ref>(back), u);
        } else {
            result.push_back(item);
        }
        prev = item;
        started = true;
    }
    items = std::move(result);
    return *this;
}

std::vector<Ref> RefList::allrefs() const
{
    std::vector<Ref> out;
    for (const auto& i : items)
        itemForEachVerse(i, [&](const Ref& r) { out.push_back(r); });
    return out;
}

std::vector<RefItem> RefList::allchaps() const
{
    std::vector<RefItem> out;
    for (const auto& i : items)
        for (auto& piece : std::visit([](const auto& x) { return x.allchaps(); }, i))
            out.push_back(std::move(piece));
    return out;
}

const RefItem& RefList::fieldSource(const char* name) const
{
    if (strict)
        throw RefFieldError(std::string("Ref attribute ") + name + " queried on strict list");
    if (items.empty())
        throw RefFieldError(std::string("Bad attribute ") + name + " or missing references [0]");
    return items.front();
}

std::optional<std::string> RefList::book() const
{
    return itemFirst(fieldSource("book")).book;
}
std::optional<int> RefList::chapter() const
{
    return itemFirst(fieldSource("chapter")).chapter;
}
std::optional<int> RefList::verse() const
{
    return itemFirst(fieldSource("verse")).verse;
}

// ---------------------------------------------------------------------------
// JSON and the command line

void to_json(nlohmann::json& j, const Ref& r)
{
    j = r.str();
}
void to_json(nlohmann::json& j, const RefRange& r)
{
    j = r.str();
}
void to_json(nlohmann::json& j, const RefItem& r)
{
    j = itemStr(r);
}
void to_json(nlohmann::json& j, const RefList& r)
{
    j = r.str();
}

nlohmann::json refSetToJson(std::vector<RefItem> members)
{
    sortRefs(members);
    nlohmann::json j = nlohmann::json::array();
    for (const auto& m : members)
        j.push_back(itemStr(m));
    return j;
}

int referenceMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty())
        return 0;
    try {
        RefList l(join(args, " "));
        RefStrOptions o;
        o.force = 1;
        out << l.str(o) << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        return 1;
    }
}

} // namespace inkstave
