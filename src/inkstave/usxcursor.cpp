/*
 * Turns scripture references into positions in a USX tree, then copies or edits the tree at those
 * positions. fromRef has findcvel settle on an element for the chapter, verse and leading markers,
 * and findtextref then walks the text runs from there to turn a word and character into a
 * code-point offset. copy_range and copy_text walk from one cursor to another and let textin trim
 * the runs at both ends, while insertlinkages splits the run at a cursor to place a new element.
 * Cursors hold bare element pointers and offsets, so they need the tree to stay alive, and
 * splitting a run leaves older cursors in it stale.
 */
#include "inkstave/usxcursor.h"

#include "inkstave/text.h"
#include "inkstave/usx.h"

#include <vector>

namespace inkstave {

namespace {

const std::string* categoryOf(const Grammar& g, const ParentElement& e)
{
    const std::string* st = e.style();
    return st ? g.category(parsetag(*st)) : nullptr;
}

// False for an element without a style or without a category, so callers need no check of their
// own first.
bool catIs(const Grammar& g, const ParentElement& e, std::string_view c)
{
    const std::string* k = categoryOf(g, e);
    return k && *k == c;
}

// Takes code-point bounds, with the end exclusive, and converts them to bytes before cutting: in
// "añb" the bounds 1 and 2 become bytes 1 and 3. Reversed or equal bounds give an empty string.
std::string cpSub(const std::string& s, int from, int to)
{
    const std::size_t b = cpToByte(s, static_cast<std::size_t>(from));
    const std::size_t e = cpToByte(s, static_cast<std::size_t>(to));
    return e > b ? s.substr(b, e - b) : std::string();
}

int runLen(const std::optional<std::string>& s)
{
    return s ? static_cast<int>(cpLength(*s)) : 0;
}

// The n-th (from 1) element below el with the tag that passes test, before an
// element with one of the stop tags; el itself is not considered.
ParentElement* findel(ParentElement& el, std::string_view tag, const ElementTest& test, std::vector<std::string> stops,
                      int n = 1)
{
    IterOptions o;
    o.parindex = 0;
    o.until = ElementTest([stops = std::move(stops)](const ParentElement& e) {
        for (const auto& s : stops)
            if (e.tag == s)
                return true;
        return false;
    });
    UsxIter it(el, std::move(o));
    UsxEvent ev;
    int count = 0;
    // Elements are reported on entry and on exit; testing isin counts each one once. The counter
    // stands last in the condition so that it moves only for elements that passed the tag and the
    // test.
    while (it.next(ev))
        if (ev.isin && ev.el->tag == tag && (!test || test(*ev.el)) && ++count >= n)
            return ev.el;
    return nullptr;
}

// Climbs to the direct child of root that holds e. Null, root itself and an element outside root
// all give root.size(), which loops over the children can take as a bound.
std::size_t rootIndexOf(const ParentElement& root, const ParentElement* e)
{
    while (e && e->parent != &root)
        e = e->parent;
    return e ? root.index(e) : root.size();
}

// A null element stands for "no position", which fromRef turns into the empty cursor. The resolved
// count says how many leading markers of the reference were matched, and so at which marker depth
// counting of words must start.
struct Found {
    ParentElement* el = nullptr;
    std::size_t resolved = 0;
    bool next = false; // the element is the one after the reference (an exclusive end)
};

// Narrows the search from chapter to verse to markers. A missing chapter or verse throws for a
// start, but for an end it gives a later element or the empty result, which the copying methods
// read as "to the end of the book".
Found findcvel(const Ref& ref, const USX& doc, bool atend, std::size_t parindex)
{
    const std::optional<std::string> book = doc.book();
    if (ref.book && book && *ref.book != *book)
        throw RefValueError("Reference book " + ref.str() + " != text book " + *book);
    ParentElement& root = *doc.xml;
    const Grammar& g = doc.grammar ? *doc.grammar : defaultGrammar();
    // Only such a reference may end at the next verse element. With a marker, word or character
    // the end lies inside the verse, so the verse itself has to be found.
    const bool plain = !ref.mrkrs && !ref.word && !ref.chr;
    std::size_t pos = parindex;
    bool haveChapter = false;
    if (ref.chapter && *ref.chapter > 0) {
        std::size_t ci = root.size();
        for (std::size_t i = parindex; i < root.size(); ++i)
            if (root[i].tag == "chapter" && vint(root[i].get("number")) == *ref.chapter) {
                ci = i;
                break;
            }
        if (ci == root.size()) {
            if (atend)
                return {};
            throw RefValueError("Chapter reference " + ref.str() + " out of range");
        }
        haveChapter = true;
        pos = ci;
        // A missing verse, -1 and 0 all count as the whole chapter, whose exclusive end is the
        // next chapter element, or the end of the book after the last one.
        const bool wholeChapter = !ref.verse || *ref.verse == -1 || vint(std::to_string(*ref.verse)).value_or(0) <= 0;
        if (atend && wholeChapter) {
            std::size_t nx = ci + 1;
            while (nx < root.size() && root[nx].tag != "chapter")
                ++nx;
            if (nx >= root.size())
                return {};
            return {&root[nx], 0, true};
        }
    } else if (atend && !ref.verse) {
        return {}; // a whole book ends with the book
    }
    Found res;
    if (ref.verse && *ref.verse != -1 && *ref.verse > 0 && atend && plain) {
        // The exclusive end of a verse: the verse element after the one that
        // holds it (a bridge holds each of its verses), whatever its number,
        // so that a bridge or a verse before a gap in the numbering ends
        // where the next verse begins. Without its own element (a verse left
        // out), the first verse element numbered after it.
        const int v = *ref.verse;
        std::string vs = std::to_string(v);
        if (ref.subverse)
            vs += *ref.subverse;
        // Another part of the same verse ("5b" after "5a") when the
        // reference names the whole verse.
        auto samePart = [&](const std::string& num) {
            if (ref.subverse || vint(num) != v)
                return false;
            // The digits must be followed by letters and nothing else: "5b" passes, while "5" and
            // "5-6" are refused here and left to testverse.
            const std::size_t d = num.find_first_not_of("0123456789");
            return d != std::string::npos &&
                   num.find_first_not_of("abcdefghijklmnopqrstuvwxyz", d) == std::string::npos;
        };
        // Lives outside the loop because the verse and the one after it may stand in different
        // paragraphs.
        bool held = false;
        // The search starts after the chapter element, since the loop would otherwise stop at once
        // on the reference's own chapter.
        for (std::size_t i = haveChapter ? pos + 1 : pos; i < root.size(); ++i) {
            ParentElement& c = root[i];
            if (c.tag == "chapter")
                return {&c, 0, true};
            ParentElement* hit = nullptr;
            c.iter([&](ParentElement& e) {
                if (hit || e.tag != "verse" || !e.attrib.has("number"))
                    return;
                const std::string num = e.get("number");
                // With verses "2-3" and "5" in the text, the end of verse 2 is found by holding at
                // "2-3" and then hitting "5". The end of verse 4, which has no element, is also
                // "5", as the first number above 4.
                if (!held) {
                    if (testverse(vs, num) || samePart(num))
                        held = true;
                    else if (vint(num).value_or(0) > v)
                        hit = &e;
                } else if (!samePart(num)) {
                    hit = &e;
                }
            });
            if (hit)
                return {hit, 0, true};
        }
        return {};
    }
    // Reached for a start, or for an end that lies inside the verse because the reference also has
    // markers, a word or a character.
    if (ref.verse && *ref.verse != -1 && *ref.verse > 0) {
        int v = *ref.verse;
        std::string vs = std::to_string(v);
        if (ref.subverse)
            vs += *ref.subverse;
        bool found = false;
        for (std::size_t i = haveChapter ? pos + 1 : pos; i < root.size(); ++i) {
            ParentElement& c = root[i];
            if (c.tag == "chapter") {
                if (!atend)
                    break; // the verse is not in this chapter
                res = {&c, 0, true};
                found = true;
                break;
            }
            if (ParentElement* ve = findel(
                    c, "verse", [&](const ParentElement& e) { return testverse(vs, e.get("number")); }, {"chapter"})) {
                res = {ve, 0, false};
                found = true;
                break;
            }
        }
        if (!found) {
            if (atend)
                return {};
            throw RefValueError("Reference verse " + ref.str() + " out of range");
        }
    } else {
        // Without a positive verse number the position is the chapter element, or the child at
        // parindex when no chapter was given.
        if (pos >= root.size())
            return {};
        res = {&root[pos], 0, false};
    }
    // Marker path: paragraphs, headings, notes and character spans inside the verse.
    if (ref.mrkrs && !ref.word && !ref.chr) {
        for (const MarkerRef& m : *ref.mrkrs) {
            const std::string* cat = g.category(parsetag(m.mrkr));
            const std::string k = cat ? *cat : std::string();
            const int n = m.index && *m.index > 0 ? *m.index : 1;
            std::size_t ri = rootIndexOf(root, res.el);
            ParentElement* hit = nullptr;
            if (k == "sectionpara") {
                // Headings stand before the paragraph with the verse, so the search backs up over
                // the unbroken group of headings and counts forward from its first. With two "s"
                // headings at children 4 and 5 and the verse in child 6, b becomes 4 and the
                // second "s" is child 5.
                std::size_t b = ri;
                while (b > 0 && catIs(g, root[b - 1], "sectionpara"))
                    --b;
                int count = 0;
                for (std::size_t i = b; i < ri; ++i)
                    if (root[i].get("style") == m.mrkr && ++count == n) {
                        hit = &root[i];
                        break;
                    }
            } else if (k.find("para") != std::string::npos || k == "introduction" || k == "title") {
                int count = 0;
                // Counting starts after the child that holds the current position, so that
                // paragraph itself is never a match.
                for (std::size_t i = ri + 1; i < root.size(); ++i) {
                    ParentElement& c = root[i];
                    if (c.tag == "chapter")
                        break;
                    if (c.get("style") == m.mrkr && ++count == n) {
                        hit = &c;
                        break;
                    }
                    // Tested after the style, so that the paragraph in which the next verse
                    // appears can still be the match before the search ends there.
                    if (catIs(g, c, "versepara") && findel(c, "verse", {}, {}))
                        break;
                }
            } else if (k == "footnote" || k == "crossreference" || k == "char" || k.find("char") != std::string::npos) {
                const std::string tag = (k == "footnote" || k == "crossreference") ? "note" : "char";
                // From the verse on, up to the next verse or chapter.
                IterOptions o;
                o.parindex = rootIndexOf(root, res.el);
                o.start = res.el;
                // The start is exempt because it is usually a verse or chapter element itself and
                // would end the walk before it began.
                o.until = ElementTest([start = res.el](const ParentElement& e) {
                    return &e != start && (e.tag == "verse" || e.tag == "chapter");
                });
                UsxIter it(root, std::move(o));
                UsxEvent ev;
                int count = 0;
                while (it.next(ev))
                    if (ev.isin && ev.el->tag == tag && ev.el->get("style") == m.mrkr && ++count == n) {
                        hit = ev.el;
                        break;
                    }
            }
            // The markers after the first one without a match are dropped, and the position stays
            // at the last element found. fromRef sees this from the resolved count.
            if (!hit)
                break;
            res.el = hit;
            res.next = false;
            ++res.resolved;
        }
    }
    return res;
}

// Splits a run into alternating pieces: word, separators, word, ... (the
// first word may be empty when the run begins with separators).
std::vector<int> pieceLengths(std::string_view s)
{
    // Even indexes hold word lengths and odd ones separator lengths, in code points: "In the"
    // gives 2, 1, 3 and " the" gives 0, 1, 3. findtextref relies on this alternation to skip two
    // pieces for each word.
    std::vector<int> out{0};
    bool insep = false;
    // The loop has no step of its own because decodeUtf8 moves i past the character it reads.
    for (std::size_t i = 0; i < s.size();) {
        const bool sep = isWordSep(decodeUtf8(s, i));
        if (sep != insep) {
            out.push_back(0);
            insep = sep;
        }
        ++out.back();
    }
    return out;
}

// Looks from el up to the next verse or chapter for the first run whose span of positions takes in
// word W, character C, and works out the offset there. The level is the marker depth that a run's
// reference must have, which keeps words inside notes out of the count for the verse text.
std::optional<USXCursor> findtextref(int W, int C, bool haveC, ParentElement& el, bool atend, std::size_t level,
                                     const Ref& startref, const ElementTest& skiptest, const USX& doc)
{
    // The walk covers the parent of P, so that it can go on from el's paragraph into the ones
    // after it. A direct child of the root serves as its own P, and the root itself, having no
    // parent, yields no cursor.
    ParentElement* P = el.parent == doc.xml.get() || !el.parent ? &el : el.parent;
    if (!P->parent)
        return std::nullopt;
    ParentElement& walkRoot = *P->parent;
    RefIterOptions o;
    o.parindex = walkRoot.index(P);
    o.start = &el;
    o.until =
        ElementTest([&el](const ParentElement& e) { return &e != &el && (e.tag == "chapter" || e.tag == "verse"); });
    o.startref = startref;
    o.book = doc.book();
    o.skiptest = skiptest;
    o.grammar = doc.grammar.get();
    UsxRefIter it(walkRoot, std::move(o));
    UsxRefEvent ev;
    auto depth = [](const Ref& r) { return r.mrkrs ? r.mrkrs->size() : 0; };
    // The last position seen at this level: where a run that follows a
    // deeper element (a note) starts.
    std::optional<Ref> prev;
    while (it.next(ev)) {
        const std::optional<std::string>& run = ev.isin ? ev.el->text : ev.el->tail;
        const Ref& f = itemFirst(ev.ref);
        const Ref& l = itemLast(ev.ref);
        const Ref* start = depth(f) == level ? &f : (prev ? &*prev : nullptr);
        const int fw = start ? start->getword(0) : 0;
        const int fc = start ? start->getchar(0) : 0;
        // Runs that end at another depth are passed over before prev is touched, so that prev
        // keeps the count from before a note.
        if (depth(l) != level)
            continue;
        // Recorded even for an absent or empty run, as the next run may need it as its start.
        prev = l;
        if (!run || run->empty())
            continue;
        const int lw = l.getword(0), lc = l.getchar(0);
        // The run spans fw:fc to lw:lc. These tests pass over runs that end before W:C or start
        // after it; a run over words 1 to 3 cannot hold word 4.
        if (lw < W || fw > W)
            continue;
        if (fw == W && fc > C)
            continue;
        if (lw == W && lc < C)
            continue;
        // A bare word number is not met by a run that only reaches the point before the word's
        // first character; the word's letters come in a later run.
        if (!haveC && lw == W && lc == 0 && W > 0)
            continue;
        std::vector<int> pieces = pieceLengths(*run);
        std::size_t leadSep = isWordSep([&] {
            std::size_t i = 0;
            return decodeUtf8(*run, i);
        }());
        // Word W ended before this run: a character past its end is not here.
        if (leadSep && fw == W && fc > 0 && C > fc)
            continue;
        // The extra step allows for the empty first piece of a run that starts with separators:
        // for " the", word 1 gives index 2, so two pieces (0 and 1) are skipped and the offset is
        // 1, the start of "the".
        int index = W + (leadSep && fc == 0 ? 1 : 0);
        // Two pieces are skipped for each word before the target, and one more, the word itself,
        // for an end without a character. In "In the beginning", word 3 with character 2 skips
        // 2+1+3+1 = 7, and adding the 2 below gives 9, just after "be". The end of word 2 skips
        // 2+1+3 = 6.
        int count = 2 * (index - std::max(fw, 1)) + (atend && C == 0 ? 1 : 0);
        int off = 0;
        for (int i = 0; i < count && i < static_cast<int>(pieces.size()); ++i)
            off += pieces[static_cast<std::size_t>(i)];
        // When the run continues word W after fc of its characters, those lie in an earlier run
        // and are taken off: character 5 with fc 2 is offset 3 here.
        off += C - (fw == W ? fc : 0);
        off = std::max(0, std::min(off, runLen(run)));
        return USXCursor(ev.el, ev.isin ? kTextRun : kTailRun, off);
    }
    return std::nullopt;
}

} // namespace

namespace {
// A verse number and its part letters ("5a": 5 and "a"); nullopt for
// anything else.
std::optional<std::pair<int, std::string_view>> versePart(std::string_view s)
{
    const std::size_t d = s.find_first_not_of("0123456789");
    if (d == 0 || s.empty())
        return std::nullopt;
    const std::string_view letters = d == std::string_view::npos ? std::string_view() : s.substr(d);
    if (letters.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
        return std::nullopt;
    auto n = vint(s.substr(0, d));
    if (!n)
        return std::nullopt;
    // The letters are a view into s and last no longer than the text behind it.
    return std::make_pair(*n, letters);
}
} // namespace

bool testverse(std::string_view v, std::string_view number)
{
    if (v == number)
        return true;
    if (auto a = versePart(v)) {
        auto b = versePart(number);
        if (b && a->first == b->first && (a->second.empty() || b->second.empty()))
            return true;
    }
    // Each part goes through the full test, so a list may contain ranges: "4" matches "1,3-5" by
    // its second part. The list must be settled before the hyphen is looked for, or this one would
    // be split into "1,3" and "5".
    if (number.find(',') != std::string_view::npos) {
        for (const auto& part : split(number, ","))
            if (testverse(v, trim(part)))
                return true;
        return false;
    }
    const std::size_t h = number.find('-');
    if (h == std::string_view::npos)
        return false;
    auto a = vint(trim(number.substr(0, h)));
    auto b = vint(trim(number.substr(h + 1)));
    auto x = vint(v);
    // Both ends of the range belong to it, and an end that does not parse as a number makes the
    // match fail.
    return a && b && x && *a <= *x && *x <= *b;
}

// Null for the empty cursor and for one in an attribute. A non-null result may still point to an
// absent run, so callers need to check both.
const std::optional<std::string>* USXCursor::text() const
{
    if (!el)
        return nullptr;
    if (istext())
        return &el->text;
    if (istail())
        return &el->tail;
    return nullptr;
}

std::optional<std::string> USXCursor::textin(const USXCursor& end, const ParentElement& e, bool isin) const
{
    // A cursor in an attribute gives a part of that attribute's value, whatever e and isin are.
    if (!attrib.empty() && !istext() && !istail()) {
        const std::string v = el ? el->get(attrib) : std::string();
        const int n = static_cast<int>(cpLength(v));
        int a = chr < 0 ? n : std::min(chr, n);
        int b = (end.el == el && end.attrib == attrib) ? (end.chr < 0 ? n : std::min(end.chr, n)) : n;
        return cpSub(v, a, std::max(a, b));
    }
    // An absent run stays nullopt, distinct from an empty one, so that copies keep the difference.
    const std::optional<std::string>& run = isin ? e.text : e.tail;
    if (!run)
        return std::nullopt;
    const int n = runLen(run);
    int a = 0, b = n;
    if (&e == el && (isin ? istext() : istail()))
        a = chr < 0 ? n : std::min(chr, n);
    if (&e == end.el && (isin ? end.istext() : end.istail()))
        b = end.chr < 0 ? n : std::min(end.chr, n);
    if (a == 0 && b == n)
        return run;
    // An end before the start gives an empty string instead of a reversed cut. In "beginning",
    // bounds 2 and 5 give "gin".
    return cpSub(*run, a, std::max(a, b));
}

// Works in three steps: findcvel finds the element, findtextref the word and character in it, and
// the loop at the end follows markers named after the word. A word that no run holds gives the
// empty cursor, while a marker missing at its position throws.
USXCursor USXCursor::fromRef(const Ref& ref, const USX& doc, bool atend, std::size_t parindex,
                             const ElementTest& skiptest)
{
    if (!doc.xml)
        return {};
    Found f = findcvel(ref, doc, atend, parindex);
    if (!f.el)
        return {};
    if (f.next)
        return USXCursor(f.el, kTextRun, 0); // an exclusive end: the start of what follows
    // The reference of the element where counting begins: the resolved markers without their last
    // word and character. Its marker depth has to equal the level handed to findtextref, or no run
    // would be taken as belonging to it.
    Ref startref = ref;
    if (startref.mrkrs) {
        startref.mrkrs->resize(std::min(f.resolved, startref.mrkrs->size()));
        if (startref.mrkrs->empty())
            startref.mrkrs.reset();
        else {
            startref.mrkrs->back().word.reset();
            startref.mrkrs->back().chr.reset();
        }
    }
    startref.word.reset();
    startref.chr.reset();
    std::optional<int> W, C;
    // Once markers are resolved, the word and character to look for are those attached to the last
    // of them, not those of the verse.
    if (f.resolved > 0) {
        W = (*ref.mrkrs)[f.resolved - 1].word;
        C = (*ref.mrkrs)[f.resolved - 1].chr;
    } else {
        W = ref.word;
        C = ref.chr;
    }
    if (W || C) {
        int w = W.value_or(0);
        if (w == -1)
            w = 1 << 29;
        auto c = findtextref(w, C.value_or(0), C.has_value(), *f.el, atend, f.resolved, startref, skiptest, doc);
        // Markers named after the word: the element standing right at the
        // position, searched again one level deeper.
        for (std::size_t level = f.resolved; c && ref.mrkrs && level < ref.mrkrs->size(); ++level) {
            const MarkerRef& m = (*ref.mrkrs)[level];
            const std::optional<std::string>* run = c->text();
            const int len = run && run->has_value() ? static_cast<int>(cpLength(**run)) : 0;
            const std::string notFound = m.mrkr + " not found in " + ref.str();
            // Elements stand between runs, so a marker can be present only where the cursor is at
            // the end of its run; an offset inside the run means there is none.
            if (c->chr >= 0 && c->chr != len)
                throw RefValueError(notFound);
            ParentElement* hit = nullptr;
            auto consider = [&](ParentElement* x) {
                if (x->get("style") == m.mrkr) {
                    hit = x;
                    return true;
                }
                // Text after an element ends the search, because whatever follows it no longer
                // stands at the position. Neighbours with no text between them, such as two notes
                // in a row, are all tried.
                return !isempty(x->tail);
            };
            // What follows an element's text is its first child; what follows its tail is its next
            // sibling.
            if (c->istext()) {
                for (const auto& x : c->el->children())
                    if (consider(x.get()))
                        break;
            } else {
                for (ParentElement* x = c->el->getnext(); x; x = x->getnext())
                    if (consider(x))
                        break;
            }
            if (!hit)
                throw RefValueError(notFound);
            if (!startref.mrkrs)
                startref.mrkrs.emplace();
            // Grows the start reference by one marker, in step with the level + 1 passed below.
            startref.mrkrs->push_back(MarkerRef{m.mrkr, m.index, std::nullopt, std::nullopt});
            int mw = m.word.value_or(0);
            if (mw == -1)
                mw = 1 << 29;
            c = findtextref(mw, m.chr.value_or(0), m.chr.has_value(), *hit, atend, level + 1, startref, skiptest, doc);
        }
        return c ? *c : USXCursor();
    }
    // The end of an element is the end of its last child's tail, or of its own text when it has no
    // children. The offset -1 stands for the end of the run.
    if (atend && !f.el->empty())
        return USXCursor(f.el->lastChild(), kTailRun, -1);
    return USXCursor(f.el, kTextRun, atend ? -1 : 0);
}

// Rebuilds the passage from the walk's entry and exit events, with a stack of open elements that
// says where the next copy belongs. Text is set on entry and the tail on exit, both trimmed by
// textin, so an element cut off by the end cursor gets no tail.
ElementPtr USXCursor::copy_range(ParentElement& root, const USXCursor& b, const CopyOptions& opts) const
{
    ElementFactory factory = opts.factory;
    if (!factory)
        factory = [&root](std::string_view t, Attribs a, ParentElement* p, const Pos& pos) {
            return root.create(t, std::move(a), p, pos);
        };
    ElementPtr R = factory(root.tag, root.attrib, nullptr, root.pos);
    if (!el)
        return R;
    const Grammar& g = opts.grammar ? *opts.grammar : defaultGrammar();
    const std::size_t pi = rootIndexOf(root, el);
    if (opts.addintro || opts.titles) {
        for (std::size_t i = 0; i < root.size() && i < pi; ++i) {
            const ParentElement& c = root[i];
            if (c.tag == "chapter")
                break;
            // With titles alone, the copying stops before the first child in one of these
            // categories; with addintro it goes on to the first chapter.
            if (!opts.addintro) {
                const std::string* k = categoryOf(g, c);
                if (k && (*k == "versepara" || *k == "sectionpara" || *k == "title" || *k == "introduction"))
                    break;
            }
            R->append(c.copy(R.get()));
        }
    }
    IterOptions o;
    o.parindex = pi;
    o.start = el;
    if (b.el) {
        o.until = b.el;
        o.untilafter = true;
    }
    UsxIter it(root, std::move(o));
    UsxEvent ev;
    // (source, copy) of the open elements; the bottom is the result root.
    std::vector<std::pair<const ParentElement*, ParentElement*>> open{{nullptr, R.get()}};
    while (it.next(ev)) {
        ParentElement& e = *ev.el;
        if (ev.isin) {
            // An element that holds the end in its text is copied only when some text comes before
            // the cursor. The ends fromRef places at the next verse have offset 0, so that verse
            // element leaves no trace in the copy.
            if (&e == b.el && b.istext()) {
                // Text before an end cursor inside this element's text is kept.
                std::optional<std::string> t = textin(b, e, true);
                if (t && !t->empty()) {
                    ParentElement* c = open.back().second->append(e.copy(open.back().second, nullptr, false));
                    c->text = t;
                    c->tail.reset();
                }
                break;
            }
            // The start lies inside a paragraph whose own entry event came before the walk, so its
            // wrappers have to be made here.
            if (&e == el && e.tag != "para" && e.tag != "book" && e.tag != "sidebar" && e.parent && e.parent != &root) {
                ParentElement& para = *e.parent;
                // The headings and the chapter before a paragraph that the
                // passage starts with: without headings the chapter still
                // comes (its number is the passage's).
                if ((opts.headers || opts.chapters) && opts.grammar && para.parent == &root && isempty(para.text) &&
                    para.size() && &para[0] == &e) {
                    std::size_t k = rootIndexOf(root, &para);
                    std::size_t s = k;
                    while (s > 1 &&
                           (catIs(g, root[s - 1], "sectionpara") || (opts.chapters && root[s - 1].tag == "chapter")))
                        --s;
                    for (std::size_t i = s; i < k; ++i)
                        if (opts.headers || root[i].tag == "chapter")
                            R->append(root[i].copy(R.get()));
                }
                // Every wrapper from the root child down is opened, so that a
                // start inside a note or a nested span keeps a valid structure.
                std::vector<ParentElement*> chain;
                for (ParentElement* p = e.parent; p && p != &root; p = p->parent)
                    chain.insert(chain.begin(), p);
                for (ParentElement* w : chain) {
                    ParentElement* pc = open.back().second->append(w->copy(open.back().second, nullptr, false));
                    // A wrapper's text lies before the start, so it is dropped; its tail is filled
                    // in when the walk leaves it.
                    pc->text.reset();
                    pc->tail.reset();
                    // The outermost wrapper is marked with the verse it continues, from the start
                    // element's own "vid" or else from the options; an existing one is kept.
                    if (w == chain.front() && !pc->attrib.has("vid")) {
                        std::string v = e.get("vid");
                        if (v.empty() && opts.vid)
                            v = opts.vid->str();
                        if (!v.empty())
                            pc->set("vid", v);
                    }
                    // Paired with its source so that the exit event of the wrapper finds it on top
                    // of the stack and closes it.
                    open.push_back({w, pc});
                }
            }
            ParentElement* c = open.back().second->append(e.copy(open.back().second, nullptr, false));
            // A start in the tail leaves out the element's own text.
            c->text = (&e == el && istail()) ? std::nullopt : textin(b, e, true);
            c->tail.reset();
            open.push_back({&e, c});
        } else {
            // Exits of elements that were never opened here are ignored, and the bottom entry, the
            // result root, is never popped.
            if (open.size() > 1 && open.back().first == &e) {
                open.back().second->tail = textin(b, e, false);
                open.pop_back();
            }
            if (&e == b.el)
                break;
        }
    }
    // Trailing empty block and headings go.
    if (ParentElement* last = R->lastChild())
        if ((last->tag == "para" || last->tag == "book" || last->tag == "sidebar") && last->empty() &&
            isempty(last->text))
            R->removeAt(R->size() - 1);
    while (ParentElement* last = R->lastChild()) {
        if (last->tag == "para" && catIs(g, *last, "sectionpara"))
            R->removeAt(R->size() - 1);
        else
            break;
    }
    return R;
}

std::string USXCursor::copy_text(ParentElement& root, const USXCursor& b) const
{
    std::string out;
    if (!el)
        return out;
    IterOptions o;
    o.parindex = rootIndexOf(root, el);
    o.start = el;
    if (b.el) {
        o.until = b.el;
        o.untilafter = true;
    }
    UsxIter it(root, std::move(o));
    UsxEvent ev;
    while (it.next(ev)) {
        // The start is in the tail, so the element's own text lies before it; textin would return
        // that text uncut.
        if (ev.isin && ev.el == el && istail())
            continue;
        if (auto t = textin(b, *ev.el, ev.isin))
            out += *t;
        // An end in the text stops the walk on entry, an end in the tail not until the exit, after
        // the content and the trimmed tail were added.
        if (ev.el == b.el && (ev.isin ? b.istext() : true))
            break;
    }
    return out;
}

// Resolves each record against the tree as earlier insertions left it, so no cursor outlives a
// split. A record whose reference gives no text position is passed over, but a RefValueError from
// fromRef is not caught and leaves the earlier insertions in place.
void insertlinkages(USX& doc, const std::vector<LinkRecord>& records)
{
    if (!doc.xml)
        return;
    // Handed to the reference walk as its skip test, so that milestones with such a style, earlier
    // insertions among them, are treated as skipped when a word is located.
    const ElementTest skip = [](const ParentElement& e) { return e.tag == "ms" && startsWith(e.get("style"), "za"); };
    for (const LinkRecord& r : records) {
        USXCursor c = USXCursor::fromRef(r.ref, doc, r.atend, 0, skip);
        if (!c.el || (!c.istext() && !c.istail()))
            continue;
        Attribs a{{"style", r.style}, {"aid", r.aid}};
        if (r.type != "unk")
            a.set("type", r.type);
        ElementPtr m = c.el->makeelement("ms", std::move(a));
        std::optional<std::string>& run = c.istext() ? c.el->text : c.el->tail;
        const std::string whole = run.value_or("");
        const int n = static_cast<int>(cpLength(whole));
        const int at = c.chr < 0 ? n : std::min(c.chr, n);
        const std::size_t b = cpToByte(whole, static_cast<std::size_t>(at));
        // The text after the cursor moves to the new element's tail, and the run keeps what comes
        // before: "In the beginning" split at 7 leaves "In the " and gives the tail "beginning".
        // At the end of the run the tail stays absent.
        if (b < whole.size())
            m->tail = whole.substr(b);
        if (run)
            run = whole.substr(0, b);
        // A position in the text puts the new element before the first child; one in a tail puts
        // it right after the element among its siblings. Either way it stands exactly between the
        // two halves of the run.
        if (c.istext()) {
            ParentElement* e = c.el->insert(0, std::move(m));
            e->parent = c.el;
        } else if (ParentElement* parent = c.el->parent) {
            ParentElement* e = parent->insert(parent->index(c.el) + 1, std::move(m));
            e->parent = parent;
        }
    }
}

} // namespace inkstave
