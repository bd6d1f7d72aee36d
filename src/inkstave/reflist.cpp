// RefList: reading a list of references and ranges, writing it, simplifying.
#include "inkstave/reference.h"

#include "inkstave/books.h"
#include "inkstave/detail/refshared.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <algorithm>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// RefList

RefList::RefList(std::string_view text, const RefReadOptions& opts, const Ref* context, std::size_t start)
    : strict(opts.strict)
{
    parse(text, opts, context, start);
}

// Items are gathered in out and appended to the list only at the end, so a syntax error leaves the
// list as it was, and a second call adds to it instead of replacing it.
RefList& RefList::parse(std::string_view text, const RefReadOptions& opts, const Ref* context, std::size_t start)
{
    static const std::u32string kDefaultSeps = U"\n\r\t ,;";
    std::u32string seps = toU32(opts.sep);
    bool custom = false;
    // One character outside the default set makes opts.sep replace that set entirely; otherwise
    // the full default set is used. So "," still splits at spaces and semicolons, while "/" splits
    // at slashes alone.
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
    const Regex& markRe = rangeMark();
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t c = decodeUtf8(text, next);
        if (seps.find(c) != std::u32string::npos) {
            pos = next;
            continue;
        }
        if (auto m = markRe.match(text, pos)) {
            // A range can only be opened by a lone reference with a chapter. In "GEN 1:3-5-7" the
            // second mark finds a range at the back and throws.
            if (out.empty() || std::holds_alternative<RefRange>(out.back()) || !std::get<Ref>(out.back()).chapter)
                throw RefSyntaxError("Bad - in " + std::string(text) + " (" + std::string(text.substr(pos)) + ")");
            mark = std::string(m->group());
            pos = m->end();
            continue;
        }
        Ref r = opts.factory ? opts.factory(text, pos, ctx ? &*ctx : nullptr, opts)
                             : Ref::readAt(text, pos, ctx ? &*ctx : nullptr, opts);
        // Reading must move forward or the loop would not end. readAt returns its start position
        // when only white space is left, which can happen when custom separators do not include
        // the space.
        if (r.strend <= pos)
            throw RefSyntaxError("Cannot parse reference '" + std::string(text.substr(pos)) + "'");
        pos = r.strend;
        if (mark) {
            // The mark was accepted only with a lone reference at the back, and nothing has been
            // pushed since, so std::get holds. The copy is needed because pop_back destroys the
            // original.
            Ref firstRef = std::get<Ref>(out.back());
            out.pop_back();
            std::optional<std::string> sep;
            // Only a mark written with a direction character is passed on; a plain "-" leaves sep
            // unset.
            if (*mark != "-")
                sep = mark;
            RefItem item = opts.rangefactory ? opts.rangefactory(firstRef, r, opts.strict, sep)
                                             : RefRange::make(firstRef, r, opts.strict, sep);
            const auto* range = std::get_if<RefRange>(&item);
            // make returns an item, not necessarily a range, hence the test before looking at the
            // two books.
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
        // The latest reference read becomes the context, so after "GEN 1:3-5" a following ",8" is
        // read against verse 5 and becomes verse 8.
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
        // The separator and the shortened text depend on where the previous item ended, not where
        // it began: after GEN 1:3-2:4, the reference GEN 2:6 is in the same chapter and gets the
        // verse separator.
        const Ref* prev = i == 0 ? o.context : &itemLast(items[i - 1]);
        const Ref& f = itemFirst(items[i]);
        // nosep suppresses only the separator between the caller's context and the first item;
        // those between items are still written.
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
        // The caller's start text belongs to the first item alone.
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
    // The order is partial, so one pass can leave apart items that the
    // next pass joins: passes run until the list stops shrinking.
    for (int pass = 0; pass < 4; ++pass) {
        // A pass pushes at most one result for each item, so the count can only fall or stay; an
        // equal count ends the loop.
        const std::size_t before = items.size();
        if (sort)
            sortRefs(items);
        std::vector<RefItem> result;
        RefItem prev = Ref();
        bool started = false;
        for (auto& item : items) {
            // t and u are working copies: t may be moved forward below without changing the item
            // itself.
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
            // Skipping here also leaves prev alone, so the next item is still measured against the
            // longer one.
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
            } else if (result.empty() || item.index() != result.back().index() ||
                       !itemFirst(item).identical(itemFirst(result.back())) ||
                       !itemLast(item).identical(itemLast(result.back()))) {
                // (An item the same as the one before it, which the partial
                // order can leave behind, is kept once.)
                result.push_back(item);
            }
            // prev is the item itself, not the merged range at the back of result. pf and pl refer
            // into prev, so they must not be used for the old item after this.
            prev = item;
            started = true;
        }
        items = std::move(result);
        if (items.size() == before)
            break;
    }
    return *this;
}

// Nothing is removed here: items that overlap give the shared verses more than once, unless
// simplify has joined them first.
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

// Strictness is tested first, so a strict list throws even when it has items. The result refers
// into the list and lasts only until the items change.
const RefItem& RefList::fieldSource(const char* name) const
{
    if (strict)
        throw RefFieldError(std::string("Ref attribute ") + name + " queried on strict list");
    if (items.empty())
        throw RefFieldError(std::string("Bad attribute ") + name + " or missing references [0]");
    return items.front();
}

// The three getters answer for the start of the first item alone: a list of GEN 1:3-5 and GEN 2:8
// gives GEN, 1 and 3.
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

} // namespace inkstave
