/*
 * Adds verse and chapter end milestones to a USX tree, hangs the reference in force on element
 * positions, and indexes chapters and identifiers. addesids lists the tree's elements and walks
 * that list, carrying the open verse, the last paragraph and the chapter from one element to the
 * next; addvids closes a verse that runs on into later siblings. addorncv walks the tree in
 * document order with one current reference and stores it through setRefPos. addindexes reads the
 * tree without changing it, and the pointers it returns do not own their elements.
 */
#include "inkstave/usxmilestones.h"

#include "inkstave/text.h"
#include "inkstave/usxwalk.h"

#include <iostream>

namespace inkstave {

namespace {

const std::vector<std::string>& partypes()
{
    static const std::vector<std::string> t = [] {
        std::vector<std::string> v;
        for (const char* s : {"ms",  "mse", "ms1", "ms2",    "ms2e", "ms3", "ms3e", "mr",   "s",    "s1", "s2",
                              "s3",  "s4",  "s1e", "s2e",    "s3e",  "s4e", "sr",   "r",    "sp",   "sd", "sd1",
                              "sd2", "sd3", "sd4", "periph", "iex",  "ip",  "mte",  "mte1", "mte2", "cl", "cd",
                              "lit", "cp",  "pb",  "p1",     "p2",   "k1",  "k2",   "rem",  "sts",  "qa"})
            v.emplace_back(s);
        return v;
    }();
    return t;
}

// Compares the whole style, so a numbered style counts only when its number is listed: "s4" is
// found and "s5" is not.
bool isPartype(const std::string& s)
{
    for (const auto& p : partypes())
        if (p == s)
            return true;
    return false;
}

// Climbs from e itself, so an element counts as its own ancestor. A null e gives false.
bool isAncestor(const ParentElement* a, const ParentElement* e)
{
    for (; e; e = e->parent)
        if (e == a)
            return true;
    return false;
}

void place(ParentElement& parent, std::size_t at, ElementPtr m)
{
    ParentElement* p = parent.insert(at, std::move(m));
    p->parent = &parent;
}

// Whether el holds text or an element before V (a descendant of it) in
// document order; the elements on V's path and their text are looked into.
bool holdsBefore(const ParentElement& el, const ParentElement* V)
{
    if (!isempty(el.text))
        return true;
    // A child that neither is V nor holds V stands before it and counts as content, even with no
    // text in it.
    for (std::size_t i = 0; i < el.size(); ++i) {
        const ParentElement& c = el[i];
        if (&c == V)
            return false;
        if (!isAncestor(&c, V))
            return true;
        return holdsBefore(c, V); // c holds V: its tail comes after V
    }
    return false;
}

// Closes the verse that starts in S and sets vid on the later siblings it covers. R is the last
// element found to hold part of the verse, and M goes in there once the walk has settled it. E is
// where the walk ends: the parent of the next verse V, or the last paragraph when V is null.
void addvids(ParentElement* S, ParentElement* E, ParentElement* V, const std::string& value, ElementPtr M, bool atend)
{
    ParentElement* R = S;
    // Headings and empty elements wait here and get the vid only if more of the verse follows. In
    // text, heading, text all three belong to the verse; in text, heading, next verse the heading
    // gets none and M goes before it.
    std::vector<ParentElement*> pending;
    // The walk goes on after S's siblings from its row and table when S is
    // a table cell: a verse begun in a cell runs on through the cells, rows
    // and blocks after it.
    bool stop = false;
    for (ParentElement* from = S; from && !stop;
         from = from->parent && (from->parent->tag == "row" || from->parent->tag == "table") ? from->parent : nullptr) {
        for (ParentElement* sib = from->getnext(); sib; sib = sib->getnext()) {
            if (sib->tag == "chapter") {
                stop = true;
                break;
            }
            const bool reachedE = sib == E || isAncestor(sib, E);
            const bool cell = sib->tag == "cell";
            if (sib->tag != "para" && sib->tag != "table" && sib->tag != "row" && !cell) {
                if (reachedE) {
                    stop = true;
                    break;
                }
                continue;
            }
            if ((sib->tag == "para" && isPartype(sib->get("style"))) || (sib->empty() && isempty(sib->text))) {
                if (!cell) // a cell carries no verse identifier
                    pending.push_back(sib);
            } else if (reachedE && !atend && V && !holdsBefore(*sib, V)) {
                // The new verse starts E, or the table (row, cell) that holds it.
            } else {
                if (!cell)
                    sib->set("vid", value);
                for (ParentElement* p : pending)
                    p->set("vid", value);
                pending.clear();
                R = sib;
            }
            if (reachedE) {
                stop = true;
                break;
            }
        }
    }
    // The verse runs into E, so its end goes right before V, which must be a child of E for index
    // to find the place.
    if (V && (R == E || isAncestor(R, E))) {
        place(*E, E->index(V), std::move(M));
    } else if (R->tag == "table") {
        // Goes down the last children while they have children of their own, so that with filled
        // rows M lands inside the last one.
        ParentElement* t = R;
        while (t->lastChild() && !t->lastChild()->empty())
            t = t->lastChild();
        place(*t, t->size(), std::move(M));
    } else {
        place(*R, R->size(), std::move(M));
    }
}

// The chapter of a verse identifier ("RUT 2:3": "2"), or empty: a passage
// cut from inside a chapter has no chapter element, and its first paragraph
// names the verse it starts in.
std::string chapterOfVid(const std::string& vid)
{
    // For "RUT 2:3" the blank is at 3 and the digits stop at 5, on the colon, so "2" is cut out.
    // "RUT 2" has no colon and gives an empty string.
    const std::size_t sp = vid.find(' ');
    if (sp == std::string::npos)
        return {};
    std::size_t e = sp + 1;
    while (e < vid.size() && vid[e] >= '0' && vid[e] <= '9')
        ++e;
    return e > sp + 1 && e < vid.size() && vid[e] == ':' ? vid.substr(sp + 1, e - sp - 1) : std::string();
}

} // namespace

Pos makeRefPos(const Pos& p, std::optional<RefItem> ref)
{
    Pos r = p.valid() ? Pos(p.l, p.c) : Pos(0, 0);
    auto rp = std::make_shared<RefPos>();
    rp->ref = std::move(ref);
    const RefPos* old = refPos(p);
    // A RefPos already there is replaced and not nested: its kw is carried over, so a second
    // annotation still reaches the first extra data in one step.
    rp->kw = old ? old->kw : p.extra;
    r.extra = std::move(rp);
    return r;
}

const RefPos* refPos(const Pos& p)
{
    return dynamic_cast<const RefPos*>(p.extra.get());
}

// lastVerse is the verse still open, and reusable an old end milestone waiting for a new value.
// Each verse start closes the open verse, and the last one is closed after the loop. With force,
// an end milestone found on the way gets its eid written anew; without it, the milestone counts as
// having closed its verse.
ParentElement* addesids(ParentElement& root, bool force)
{
    if (!root.attrib.has("version"))
        root.set("version", "3.0");
    ParentElement* book = nullptr;
    for (const auto& c : root.children())
        if (c->tag == "book") {
            book = c.get();
            break;
        }
    if (!book)
        return nullptr;
    const std::string code = asciiUpper(book->get("code"));
    book->set("code", code);
    // Chapter end milestones are made afresh below.
    for (std::size_t i = root.size(); i-- > 0;)
        if (root[i].tag == "chapter" && root[i].attrib.has("eid"))
            root.removeAt(i);
    // Listed before the first insertion, so that the loop can add milestones without disturbing
    // its own walk or meeting the ones it adds.
    std::vector<ParentElement*> all;
    root.iter([&](ParentElement& e) { all.push_back(&e); });
    std::string chapter;
    ParentElement* lastVerse = nullptr;
    ParentElement* lastPara = nullptr;
    ParentElement* reusable = nullptr;
    for (ParentElement* e : all) {
        if (e->tag == "chapter") {
            if (e->attrib.has("eid"))
                continue;
            // lastVerse stays open here. The next verse closes it, and addvids stops at the
            // chapter, so the end remains in the old chapter.
            chapter = e->get("number");
            e->set("sid", code + " " + chapter);
        } else if (e->tag == "para") {
            lastPara = e;
            if (chapter.empty())
                chapter = chapterOfVid(e->get("vid"));
        } else if (e->tag == "verse") {
            if (e->attrib.has("eid")) {
                if (force)
                    reusable = e;
                else
                    lastVerse = nullptr;
                continue;
            }
            e->set("sid", code + " " + chapter + ":" + e->get("number"));
            if (lastVerse) {
                const std::string value = lastVerse->get("sid");
                if (reusable) {
                    reusable->set("eid", value);
                    reusable = nullptr;
                } else if (ParentElement* vp = e->parent) {
                    ElementPtr m = vp->makeelement("verse", Attribs{{"eid", value}});
                    if (lastVerse->parent == vp)
                        place(*vp, vp->index(e), std::move(m));
                    else if (lastVerse->parent)
                        addvids(lastVerse->parent, vp, e, value, std::move(m), false);
                }
            }
            lastVerse = e;
        }
    }
    if (lastVerse && lastPara && lastVerse->parent) {
        const std::string value = lastVerse->get("sid");
        if (reusable)
            reusable->set("eid", value);
        else
            addvids(lastVerse->parent, lastPara, nullptr, value,
                    lastPara->makeelement("verse", Attribs{{"eid", value}}), true);
    }
    // Listed before the ends go in, so it holds starts alone. Each end is put right before the
    // next start, and the last at the end of the root. index is asked anew each time, since
    // insertions shift the children.
    std::vector<ParentElement*> chapters;
    for (const auto& c : root.children())
        if (c->tag == "chapter")
            chapters.push_back(c.get());
    for (std::size_t i = 1; i < chapters.size(); ++i)
        place(root, root.index(chapters[i]),
              root.makeelement("chapter", Attribs{{"eid", chapters[i - 1]->get("sid")}}));
    if (!chapters.empty())
        place(root, root.size(), root.makeelement("chapter", Attribs{{"eid", chapters.back()->get("sid")}}));
    return &root;
}

namespace {

// Tries up to three spellings. "3a" is parsed whole; if that throws, its digits and hyphens give
// "3"; if that fails as well, verse 0 is used. An exception from the last try reaches the caller.
RefItem verseRef(const std::string& book, int chapter, const std::string& num)
{
    const std::string head = book + " " + std::to_string(chapter) + ":";
    try {
        return parseRef(head + num);
    } catch (const std::exception&) {
        // Expected for numbers with letters or marks: the digits alone below.
    }
    std::string kept;
    for (char c : num)
        if ((c >= '0' && c <= '9') || c == '-')
            kept += c;
    if (kept.empty())
        kept = "0";
    try {
        return parseRef(head + kept);
    } catch (const std::exception&) {
        // Expected for damaged numbers: verse 0 of the chapter below.
    }
    return parseRef(head + "0");
}

// Enters the range under the verses it covers, so a bridge 4-5 is found from 4 and from 5. Ranges
// whose last verse is missing, negative, or 200 and above are left out.
void recordBridge(Bridges& b, const RefItem& r)
{
    const RefRange* rr = std::get_if<RefRange>(&r);
    if (!rr || rr->first.identical(rr->last) || !rr->last.verse || *rr->last.verse >= 200 || *rr->last.verse < 0)
        return;
    if (b.count(rr->first))
        return;
    for (const Ref& v : rr->verses())
        b.emplace(v, *rr);
}

// Elements without extra data of their own share one record per reference.
void setRefPos(ParentElement& e, const std::shared_ptr<RefPos>& shared, const std::optional<RefItem>& ref)
{
    // An element with no extra data to keep can take the shared record, also when it was annotated
    // before. The others need their own, since kw differs from one to the next.
    const RefPos* old = refPos(e.pos);
    if (!e.pos.extra || (old && !old->kw)) {
        if (!e.pos.valid())
            e.pos = Pos(0, 0);
        e.pos.extra = shared;
    } else {
        e.pos = makeRefPos(e.pos, ref);
    }
}

void annotate(ParentElement& el, const std::shared_ptr<RefPos>& shared, const std::optional<RefItem>& ref)
{
    el.iter([&](ParentElement& e) { setRefPos(e, shared, ref); });
}

} // namespace

// A paragraph's subtree first gets the reference in force at its start. The verses inside it, met
// later in the walk, then move the reference on, and the elements from there are written over.
std::optional<Bridges> addorncv(ParentElement& root, const Grammar* grammar, const std::optional<Ref>& start)
{
    if (root.empty()) {
        std::clog << "root is empty!\n";
        return std::nullopt;
    }
    const Grammar& g = grammar ? *grammar : defaultGrammar();
    const std::string book = root[0].attrib.has("code") ? root[0].get("code") : std::string("UNK");
    Bridges bridges;
    std::optional<RefItem> curr;
    if (start)
        curr = *start;
    std::shared_ptr<RefPos> shared;
    auto currentShared = [&]() {
        if (!shared) {
            shared = std::make_shared<RefPos>();
            shared->ref = curr;
        }
        return shared;
    };
    // The shared record has to go when the reference changes, or the following elements would get
    // the old one.
    auto setCurr = [&](RefItem r) {
        curr = std::move(r);
        shared.reset();
    };
    auto chapterOf = [&]() { return curr ? itemLast(*curr).chapter.value_or(0) : 0; };
    auto lastVerse = [&]() {
        return curr && itemLast(*curr).verse ? std::to_string(*itemLast(*curr).verse) : std::string("0");
    };
    std::vector<ParentElement*> pending;
    IterOptions o;
    o.filt.push_back([](const ParentElement&, bool isin) { return isin; });
    UsxIter it(root, std::move(o));
    UsxEvent ev;
    while (it.next(ev)) {
        ParentElement& e = *ev.el;
        if (e.tag == "chapter") {
            const std::string n = e.get("number");
            int ch = 0;
            // "12" is read as it stands. From other text the digits are picked out, so "1a2" gives
            // 12, and no digits give chapter 0.
            if (auto v = vint(trim(n)); v && trim(n).find_first_not_of("0123456789") == std::string_view::npos)
                ch = *v;
            else {
                std::string d;
                for (char c : n)
                    if (c >= '0' && c <= '9')
                        d += c;
                ch = d.empty() ? 0 : leadingInt(d);
            }
            setCurr(Ref(book, ch, 0));
        } else if (e.tag == "para") {
            const std::string* st = e.style();
            const std::string* cat = st ? g.category(parsetag(*st)) : nullptr;
            if (cat && (*cat == "sectionpara" || *cat == "title")) {
                // A heading belongs to the text below it, so it waits for the next paragraph that
                // is no heading and takes that one's reference.
                pending.push_back(&e);
            } else {
                // A paragraph that opens with a verse takes that verse's reference itself, so the
                // reference must move on before the paragraph is annotated.
                if (isempty(e.text) && !e.empty() && e[0].tag == "verse") {
                    const std::string n = e[0].attrib.has("number") ? e[0].get("number") : lastVerse();
                    setCurr(verseRef(book, chapterOf(), n));
                    recordBridge(bridges, *curr);
                }
                annotate(e, currentShared(), curr);
                for (ParentElement* h : pending)
                    annotate(*h, currentShared(), curr);
                pending.clear();
            }
        } else if (e.tag == "verse" && curr) {
            const std::string n = e.attrib.has("number") ? e.get("number") : lastVerse();
            setCurr(verseRef(book, chapterOf(), n));
            recordBridge(bridges, *curr);
        }
        if (curr)
            setRefPos(e, currentShared(), curr);
    }
    for (ParentElement* h : pending)
        annotate(*h, currentShared(), curr);
    return bridges;
}

Indexes addindexes(ParentElement& root)
{
    Indexes res;
    res.chapters.push_back(nullptr);
    // A stack replaces recursion. Children are pushed last to first so that they come off in
    // document order, which matters because a later element replaces an earlier one with the same
    // key.
    std::vector<ParentElement*> todo;
    for (std::size_t i = root.size(); i-- > 0;)
        todo.push_back(&root[i]);
    while (!todo.empty()) {
        ParentElement* c = todo.back();
        todo.pop_back();
        if (const std::string* aid = c->attrib.find("aid"))
            res.ids["a." + *aid] = c;
        if (c->tag == "char" && c->get("style") == "k") {
            // Without a key attribute the key is the span's own text less its white space: "living
            // water" is filed as "k.livingwater".
            std::string key = c->get("key");
            if (!c->attrib.has("key")) {
                for (char ch : c->text.value_or(""))
                    if (!isUsfmSpace(ch))
                        key += ch;
            }
            res.ids["k." + key] = c;
        } else if (c->tag == "chapter" && !c->attrib.has("eid")) {
            const std::string n(trim(c->get("number")));
            // Nine digits at most, so that the number fits an int.
            if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
                throw std::invalid_argument("invalid chapter number: " + n);
            const std::size_t idx = static_cast<std::size_t>(leadingInt(n));
            // With chapter 1 as the last one so far, a chapter 4 adds entries 2, 3 and 4 pointing
            // to chapter 1 and then takes entry 4 for itself.
            while (res.chapters.size() <= idx)
                res.chapters.push_back(res.chapters.back());
            res.chapters[idx] = c;
        }
        for (std::size_t i = c->size(); i-- > 0;)
            todo.push_back(&(*c)[i]);
    }
    return res;
}

} // namespace inkstave
