// Items (a reference or a range): comparison, containment, text, and the
// stable sort that calls < alone.
#include "inkstave/reference.h"

#include "inkstave/detail/refshared.h"
#include "inkstave/text.h"

#include <algorithm>

namespace inkstave {

using namespace detail;

// ---------------------------------------------------------------------------
// Items: references and ranges together

const Ref& itemFirst(const RefItem& i)
{
    // A lone reference is its own first and last, so callers can treat either kind of item as a
    // span with two ends. The result refers into the item and is valid only as long as the item
    // is.
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).first;
}
const Ref& itemLast(const RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).last;
}
// The non-const forms let a caller change an end in place. For a lone reference both ends are the
// same object, so a change made through one shows in the other.
Ref& itemFirst(RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).first;
}
Ref& itemLast(RefItem& i)
{
    return std::holds_alternative<Ref>(i) ? std::get<Ref>(i) : std::get<RefRange>(i).last;
}

// A range comes before something only when it ends before that starts. With verses 3-7 and 5-9 of
// one chapter, neither 7 < 5 nor 9 < 3 holds, so overlapping ranges are unordered.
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
// Only the ends are compared: 3-7 is <= 5-9 because 7 is not past 9.
bool rangeLessEq(const RefRange& r, const RefItem& o)
{
    return !(r.last > itemLast(o));
}
bool rangeGreater(const RefRange& r, const RefItem& o)
{
    return r.first > itemLast(o);
}
// This holds unless r ends before o starts, so 3-7 is also >= 5-9, although neither is < or > the
// other.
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

// When only b is a range the question is turned round: a is before b when b starts after a.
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
    // A lone reference is <= a range when it lies before or inside it: against 3-7, both 2 and 5
    // pass and 9 does not.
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

// For a lone a, containment adds what itemGreater leaves out: 5 is not greater than 3-7 but lies
// within it, so the answer is true.
bool itemGreaterEq(const RefItem& a, const RefItem& b)
{
    if (const auto* r = std::get_if<RefRange>(&a))
        return rangeGreaterEq(*r, b);
    return itemGreater(a, b) || itemContains(b, a);
}

bool itemEqual(const RefItem& a, const RefItem& b)
{
    // A range never equals a lone reference, even with matching ends. The test also keeps the
    // std::get calls below from throwing on the wrong alternative.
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

// The reference handed to fn must be copied if it is to be kept, as allrefs does.
void itemForEachVerse(const RefItem& i, const std::function<void(const Ref&)>& fn)
{
    RefRangeIter it(itemFirst(i), itemLast(i));
    while (auto r = it.next())
        fn(*r);
}

namespace {

// Merges runs of width 1, 2, 4 and so on between v and buf. The standard sorts need a strict weak
// ordering, which overlapping ranges do not give; here an inconsistent answer can only affect the
// order, because the indexes are bounded by mid and hi.
template <typename T, typename Less> void mergeSort(std::vector<T>& v, Less less)
{
    if (v.size() < 2)
        return;
    std::vector<T> buf;
    buf.reserve(v.size());
    for (std::size_t width = 1; width < v.size(); width *= 2) {
        buf.clear();
        for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
            // Both bounds are clipped for a short tail: with 5 items and width 2, lo = 4 gives mid
            // = hi = 5, so the last item is carried over alone.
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
        // Each pass has moved every item into buf by now, so v may take it over; the moved-from
        // items are cleared at the next pass.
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

} // namespace inkstave
