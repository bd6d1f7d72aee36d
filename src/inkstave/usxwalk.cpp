/*
 * Walks a USX tree depth first as enter and leave events and works out the reference that each
 * event covers. UsxIter keeps its own stack instead of recursing; UsxRefIter wraps it and carries
 * the last reference from one event to the next, so events have to be taken in order. Element text
 * is counted on entering and the tail on leaving, both through extendlen and wlen. getlinkages
 * uses these references to turn link milestones into spans, and takes the milestones out of the
 * tree while the walk is running.
 */
#include "inkstave/usxwalk.h"

#include "inkstave/text.h"
#include "inkstave/usx.h"

namespace inkstave {

// ---------------------------------------------------------------------------
// UsxIter

UsxIter::UsxIter(ParentElement& root, IterOptions opts)
    : o_(std::move(opts)), grammar_(o_.grammar ? o_.grammar : &defaultGrammar()), started_(!o_.start)
{
    // With parindex the walk covers the root's children from that index on, and the root gets no
    // enter event: index 2 of five children visits 2, 3 and 4. An index past the end gives an
    // empty walk.
    if (o_.parindex) {
        const std::size_t b = kids_.size();
        for (std::size_t i = *o_.parindex; i < root.size(); ++i)
            kids_.push_back(root.child(i));
        stack_.push_back({&root, b, b, kids_.size(), true});
    } else {
        visit_ = &root;
    }
}

bool UsxIter::walkable(const ParentElement& c) const
{
    // Blocks lists categories not to descend into, or with unblocks the only ones to descend into.
    // An element without style or category compares as the empty string. An empty list lets
    // everything through.
    if (o_.blocks.empty())
        return true;
    const std::string* st = c.style();
    const std::string* cat = st ? grammar_->category(parsetag(*st)) : nullptr;
    const std::string empty;
    const std::string& k = cat ? *cat : empty;
    bool in = false;
    for (const auto& b : o_.blocks)
        if (b == k) {
            in = true;
            break;
        }
    return o_.unblocks ? in : !in;
}

bool UsxIter::pass(const ParentElement& e, bool isin) const
{
    for (const auto& f : o_.filt)
        if (!f(e, isin))
            return false;
    return true;
}

bool UsxIter::leave(ParentElement* c, UsxEvent& ev)
{
    // Decided before the event is handed out: the consumer may destroy c.
    const bool endNow = started_ && o_.untilafter && o_.until && o_.until(*c);
    if (started_ && pass(*c, false)) {
        ev = {c, false};
        // The end is put off to the next call, so that the leave event of the until element is
        // still delivered.
        endAfter_ = endNow;
        return true;
    }
    if (endNow)
        done_ = true;
    return false;
}

bool UsxIter::next(UsxEvent& ev)
{
    while (!done_) {
        if (endAfter_) {
            done_ = true;
            break;
        }
        if (ParentElement* e = visit_) {
            visit_ = nullptr;
            bool startsHere = false;
            // Elements before the start are descended into but give no events. The start element
            // itself is not tested against until here, so one that matches both does not end the
            // walk at once.
            if (!started_ && o_.start(*e))
                started_ = startsHere = true;
            if (started_ && !startsHere && !o_.untilafter && o_.until && o_.until(*e)) {
                done_ = true;
                break;
            }
            // The child pointers are copied to the end of one shared vector and the frame keeps
            // its slice of it. An element can therefore be removed from its parent at its leave
            // event without shifting the walk, but a child still waiting in the slice must stay
            // alive.
            const std::size_t b = kids_.size();
            for (const auto& c : e->children())
                kids_.push_back(c.get());
            stack_.push_back({e, b, b, kids_.size(), stack_.empty()});
            if (started_ && pass(*e, true)) {
                ev = {e, true};
                return true;
            }
            continue;
        }
        if (stack_.empty()) {
            done_ = true;
            break;
        }
        Frame& f = stack_.back();
        if (f.pos == f.end) {
            // Both values are read before pop_back, which makes f invalid. Deeper frames are
            // already gone, so the slice is the tail of kids_ and can be cut off.
            ParentElement* e = f.el;
            const bool isRoot = f.isRoot;
            kids_.resize(f.begin);
            stack_.pop_back();
            // The root ends the walk without a leave event.
            if (isRoot) {
                done_ = true;
                break;
            }
            if (leave(e, ev))
                return true;
            continue;
        }
        ParentElement* c = kids_[f.pos++];
        if (walkable(*c)) {
            visit_ = c;
            continue;
        }
        // A child that is not descended into gives only a leave event, so its tail can still be
        // handled.
        if (leave(c, ev))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Words and positions

bool isWordSep(char32_t c)
{
    // Tab and carriage return are not separators here, while no-break space and zero width space
    // are.
    return c == U' ' || c == U'\n' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Advances a position of word number and characters into that word over text. From (0, 0), "In the
// beg" gives (3, 3); going on with "inning" gives (3, 9), as the open word continues. A trailing
// separator opens the next word with no characters: "In the " gives (3, 0).
WordPos wlen(std::string_view text, int w, int c, bool atfirst)
{
    if (text.empty())
        return {w, c};
    std::size_t i = 0;
    char32_t first = decodeUtf8(text, i);
    // A leading separator closes an open word, so c goes back to 0. Without one, atfirst decides
    // whether text after an open word starts a new word: "the" from (1, 2) gives (2, 3) with it
    // and (1, 5) without.
    if (isWordSep(first)) {
        if (w > 0 && c > 0) {
            ++w;
            c = 0;
        } else if (w == 0) {
            w = 1;
        }
    } else if (w == 0) {
        w = 1;
    } else if (atfirst && c > 0) {
        ++w;
        c = 0;
    }
    int n = 0, lastlen = 0;
    bool inword = false;
    for (i = 0; i < text.size();) {
        char32_t cp = decodeUtf8(text, i);
        if (isWordSep(cp)) {
            inword = false;
        } else {
            if (!inword) {
                ++n;
                lastlen = 0;
                inword = true;
            }
            ++lastlen;
        }
    }
    if (n == 0)
        return {w, c};
    if (!inword)
        return {w + n, 0};
    // The word already open counts as the first of the n words, and its earlier characters are
    // added only when the text never leaves it.
    return {w + n - 1, lastlen + (n == 1 ? c : 0)};
}

void extendlen(Ref& r, const std::optional<std::string>& text, bool atfirst)
{
    // Empty text leaves unset word and character fields unset instead of turning them into 0.
    if (!text || text->empty())
        return;
    WordPos p = wlen(*text, r.getword(0), r.getchar(0), atfirst);
    r.setword(p.word);
    r.setchar(p.chr);
}

RefItem refSpan(const Ref& a, const Ref& b)
{
    // Never makes a backward or zero-length range: when b equals or precedes a, b alone is
    // returned.
    if (a.identical(b) || b < a)
        return b;
    return RefRange(a, b);
}

std::optional<int> vint(std::string_view s)
{
    std::size_t n = 0;
    // Reads leading digits only, so "12a" and "12-14" both give 12. Nine digits at most keep the
    // value within a 32-bit int.
    while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9')
        ++n;
    if (n == 0)
        return std::nullopt;
    return leadingInt(s.substr(0, n));
}

namespace {

void nextWord(Ref& r)
{
    r.setword(r.getword(0) + 1);
    r.setchar(0);
}

std::optional<int>& charField(Ref& r)
{
    // The character of the innermost marker when there is a marker path, otherwise that of the
    // reference itself. The result refers into r, so resetting it changes r.
    return r.mrkrs && !r.mrkrs->empty() ? r.mrkrs->back().chr : r.chr;
}

bool isLinkMilestone(const ParentElement& e)
{
    return e.tag == "ms" && startsWith(e.get("style"), "za");
}

const std::string* categoryOf(const Grammar& g, const ParentElement& e)
{
    const std::string* st = e.style();
    return st ? g.category(parsetag(*st)) : nullptr;
}

bool hasCategory(const Grammar& g, const ParentElement& e, std::string_view cat)
{
    const std::string* c = categoryOf(g, e);
    return c && *c == cat;
}

} // namespace

// ---------------------------------------------------------------------------
// UsxRefIter

UsxRefIter::UsxRefIter(ParentElement& root, RefIterOptions opts)
    : it_(root, static_cast<const IterOptions&>(opts)), o_(std::move(opts)),
      grammar_(o_.grammar ? o_.grammar : &defaultGrammar())
{
    if (o_.startref) {
        lastref_ = *o_.startref;
    } else {
        Ref r;
        r.book = o_.book;
        r.chapter = 0;
        r.verse = 0;
        r.word = 0;
        r.chr = 0;
        // Without a start reference the chapter comes from the nearest chapter element before the
        // root among its siblings, or is 0 if there is none.
        for (ParentElement* p = root.getprevious_sibling(); p; p = p->getprevious_sibling())
            if (p->tag == "chapter") {
                r.chapter = vint(p->get("number")).value_or(0);
                break;
            }
        lastref_ = std::move(r);
    }
}

void UsxRefIter::sectionref(const ParentElement& heading, Ref& r) const
{
    r.mrkrs = MarkerPath{MarkerRef{heading.get("style"), 0, 1, std::nullopt}};
    // A heading belongs to the verse that follows it. The first verse paragraph after it decides:
    // if it opens directly with a verse, that number is taken; if text comes first, the current
    // verse is still running and is kept.
    for (ParentElement* p = heading.getnext(); p; p = p->getnext()) {
        if (p->tag != "para" || !hasCategory(*grammar_, *p, "versepara"))
            continue;
        if (isempty(p->text) && !p->empty() && (*p)[0].tag == "verse") {
            r.verse = vint((*p)[0].get("number"));
            r.word.reset();
            r.chr.reset();
        }
        break;
    }
}

bool UsxRefIter::next(UsxRefEvent& ev)
{
    if (done_)
        return false;
    UsxEvent e;
    if (!it_.next(e)) {
        done_ = true;
        return false;
    }
    ParentElement& el = *e.el;
    // Each reference begins where the last one ended, so this end is the starting point for every
    // case below.
    Ref lastend = itemLast(lastref_);
    RefItem ref;
    if (e.isin) {
        std::optional<Ref> curr;
        if (el.tag == "verse" || el.tag == "chapter") {
            Ref c = lastend;
            const int n = vint(el.get("number")).value_or(0);
            if (el.tag == "verse") {
                c.verse = n;
            } else {
                c.chapter = n;
                c.verse = 0;
            }
            // A new verse or chapter restarts the word count and drops the markers. Clearing
            // parcounts_ makes paragraph indexes count from the latest verse or chapter.
            c.subverse.reset();
            c.word = 0;
            c.chr = 0;
            c.mrkrs.reset();
            parcounts_.clear();
            curr = std::move(c);
        } else if (el.tag == "note" && !(o_.start && o_.start(el))) {
            // The position at the note is saved and restored on leaving, so words inside the note
            // do not count towards the verse. A note that the walk starts at saves nothing.
            notes_.push_back(lastend);
            Ref c = lastend;
            if (!c.mrkrs)
                c.mrkrs.emplace();
            c.mrkrs->push_back(MarkerRef{el.get("style"), 0, 0, std::nullopt});
            c.word.reset();
            c.chr.reset();
            curr = std::move(c);
        }
        if (el.tag == "para") {
            const std::string style = el.get("style");
            const int cnt = ++parcounts_[style];
            if (hasCategory(*grammar_, el, "sectionpara")) {
                Ref r = lastend;
                sectionref(el, r);
                lastref_ = std::move(r);
            }
            // A paragraph break ends an open word: word 5 with 3 characters moves on to word 6
            // with none.
            if (itemLast(lastref_).getchar(0) > 0) {
                Ref n = itemLast(lastref_);
                nextWord(n);
                lastref_ = refSpan(itemFirst(lastref_), n);
            }
            if (Ref* r = std::get_if<Ref>(&lastref_)) {
                // If the first marker is a style counted since the last verse or chapter, only its
                // name and index change and the word count goes on. Otherwise a new path is set
                // and the count starts afresh. A range is left alone.
                if (r->mrkrs && !r->mrkrs->empty() && parcounts_.count(r->mrkrs->front().mrkr)) {
                    r->mrkrs->front().mrkr = style;
                    r->mrkrs->front().index = cnt;
                } else {
                    r->mrkrs = MarkerPath{MarkerRef{style, cnt, 1, std::nullopt}};
                    r->word.reset();
                    r->chr.reset();
                }
            }
            lastend = itemLast(lastref_);
        }
        if (el.text && !el.text->empty()) {
            Ref c = curr ? *curr : lastend;
            if (c.getchar(0) > 0) {
                ParentElement* nx = o_.skiptest ? el.getnext() : nullptr;
                if (!o_.skiptest || !nx || !o_.skiptest(*nx))
                    nextWord(c);
            }
            extendlen(c, el.text, true);
            ref = refSpan(lastend, c);
        } else if (curr) {
            ref = refSpan(lastend, *curr);
        } else {
            ref = lastend;
        }
    } else {
        Ref c;
        if (el.tag == "note") {
            // No saved position means the walk started at this note, so leaving it ends the
            // iteration.
            if (notes_.empty()) {
                done_ = true;
                return false;
            }
            c = std::move(notes_.back());
            notes_.pop_back();
        } else {
            c = lastend;
            if (el.tag == "para")
                c.mrkrs.reset();
        }
        if (el.tail && !el.tail->empty()) {
            // A tail after an element that skiptest accepts continues the open word. From word 4
            // with 2 characters, the tail "ginning" gives word 4 with 9; after other elements it
            // gives word 5 with 7.
            extendlen(c, el.tail, !(o_.skiptest && o_.skiptest(el)));
            ref = refSpan(lastend, c);
        } else {
            ref = std::move(c);
        }
    }
    // The copy has to come before ref is moved into the event, as the next call starts from it.
    lastref_ = ref;
    ev.el = &el;
    ev.isin = e.isin;
    ev.ref = std::move(ref);
    return true;
}

// ---------------------------------------------------------------------------
// Linkages

std::map<LinkKey, RefItem> getlinkages(USX& doc)
{
    std::map<LinkKey, RefItem> res;
    if (!doc.xml)
        return res;
    RefIterOptions o;
    o.book = doc.book();
    // Treating link milestones as skipped keeps a word that is split by one a single word in the
    // count.
    o.skiptest = isLinkMilestone;
    o.grammar = doc.grammar.get();
    UsxRefIter it(*doc.xml, o);
    UsxRefEvent ev;
    while (it.next(ev)) {
        // Milestones are handled on leaving, when the first end of the reference is the position
        // before the tail.
        if (ev.isin || !isLinkMilestone(*ev.el))
            continue;
        ParentElement* m = ev.el;
        const std::string style = m->get("style");
        Ref pos = itemFirst(ev.ref);
        LinkKey key{m->get("aid"), m->get("type", "unk")};
        auto found = res.find(key);
        // A start with no characters counted sits before a word, so the character is dropped and
        // the link begins at the whole word.
        if (style == "za-s" && pos.getchar(0) == 0) {
            charField(pos).reset();
        } else if (style == "za-e") {
            bool sepAfter = true;
            if (m->tail && !m->tail->empty()) {
                std::size_t i = 0;
                sepAfter = isWordSep(decodeUtf8(*m->tail, i));
            }
            // An end followed by a separator or no tail closes at a word end. Its character is
            // dropped only if the start has none either, so a link that starts inside a word keeps
            // exact characters at both ends.
            if (sepAfter) {
                bool startNull = true;
                if (found != res.end()) {
                    Ref st = itemFirst(found->second);
                    startNull = !charField(st).has_value();
                }
                if (startNull)
                    charField(pos).reset();
            }
        }
        // The first milestone of a key makes a single reference, the second a range, and later
        // ones move its end. A position before the start is ignored.
        if (found == res.end()) {
            res.emplace(key, pos);
        } else if (RefRange* rr = std::get_if<RefRange>(&found->second)) {
            if (!(pos < rr->first))
                rr->last = pos;
        } else {
            Ref rec = std::get<Ref>(found->second);
            if (rec == pos) {
                Ref tmp = rec;
                // Start and end compare equal but only the end has a character: the link covers
                // the first part of a word, so the start is given character 1.
                if (charField(pos).has_value() && !charField(tmp).has_value()) {
                    tmp.setchar(1);
                    if (!(pos < tmp))
                        found->second = RefRange(tmp, pos);
                }
            } else if (!(pos < rec)) {
                found->second = RefRange(rec, pos);
            }
        }
        // The milestone goes; its tail joins the text before it.
        auto [idx, parent] = m->getindex();
        if (parent) {
            std::optional<std::string> tail = m->tail;
            if (tail && !tail->empty()) {
                if (idx > 0) {
                    ParentElement* prev = parent->child(static_cast<std::size_t>(idx - 1));
                    prev->tail = prev->tail.value_or("") + *tail;
                } else {
                    parent->text = parent->text.value_or("") + *tail;
                }
            }
            // Removal comes last because the tail and index are read from m. The text joined above
            // was counted at earlier events and the tail at this one, so nothing is counted twice.
            parent->removeAt(static_cast<std::size_t>(idx));
        }
    }
    return res;
}

bool vnumin(std::string_view s, int v, const Ref& base)
{
    Ref b = base;
    b.verse.reset();
    b.subverse.reset();
    b.word.reset();
    b.chr.reset();
    b.mrkrs.reset();
    // The verse text is read as part of the base's chapter, and both ends are included: "3-5"
    // holds 3, 4 and 5. If either end has no verse, the answer is false.
    RefItem r = parseRef(b.str() + ":" + std::string(s));
    const Ref& f = itemFirst(r);
    const Ref& l = itemLast(r);
    return f.verse && l.verse && *f.verse <= v && v <= *l.verse;
}

} // namespace inkstave
