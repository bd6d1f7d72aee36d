// Walking a USX tree: every element is produced on entering (its text run
// follows) and on leaving (its tail run follows), so that a consumer sees each
// text run once. The reference walk adds the scripture reference, down to
// word and character, that each run covers; link milestones are taken out of
// a tree as references and put back by reference.
//
// Changing the tree during a walk. The walks are lazy and take a snapshot of
// an element's children when they enter it, before its entering event is
// produced. Between events a consumer may:
//  - insert elements anywhere (those not in a snapshot yet are visited when
//    their parent is entered later; those added to an entered element are not);
//  - remove, move or destroy the element of the current event once its
//    leaving event has been produced (the walk never looks at it again), and
//    change texts and tails freely.
// Elements that are still waiting in a snapshot (later siblings of the
// current element or of its ancestors) must stay alive: they may be removed
// from the tree, but are then still produced.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/reference.h"
#include "inkstave/xmlutils.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace inkstave {

class USX;

using ElementTest = std::function<bool(const ParentElement&)>;
using EventFilter = std::function<bool(const ParentElement&, bool isin)>;

// An element to match by identity, or a test.
struct ElementMatch {
    const ParentElement* el = nullptr;
    ElementTest test;
    ElementMatch() = default;
    ElementMatch(const ParentElement* e) : el(e) {}
    ElementMatch(ElementTest t) : test(std::move(t)) {}
    explicit operator bool() const { return el || test; }
    bool operator()(const ParentElement& e) const { return el ? el == &e : test && test(e); }
};

struct IterOptions {
    // First child of the root to walk; nullopt: the root itself is entered
    // too (its leaving event is not produced).
    std::optional<std::size_t> parindex = 0;
    ElementMatch start; // nothing is produced before this element is entered
    ElementMatch until; // the walk ends at this element
    bool untilafter = false;
    std::vector<std::string> blocks; // categories pruned (with unblocks: the only ones walked)
    bool unblocks = false;
    std::vector<EventFilter> filt;
    const Grammar* grammar = nullptr; // categories; default: the built-in tables
};

struct UsxEvent {
    ParentElement* el = nullptr;
    bool isin = false;
};

// The walk over root's subtree (see the file comment for changes during it).
class UsxIter {
public:
    UsxIter(ParentElement& root, IterOptions opts = {});
    // The next event; false at the end.
    bool next(UsxEvent& ev);

    // Range-for support: for (UsxEvent ev : iterusx(root)) ...
    class iterator {
    public:
        explicit iterator(UsxIter* it = nullptr) : it_(it) { advance(); }
        const UsxEvent& operator*() const { return ev_; }
        iterator& operator++()
        {
            advance();
            return *this;
        }
        bool operator!=(const iterator& o) const { return it_ != o.it_; }

    private:
        void advance()
        {
            if (it_ && !it_->next(ev_))
                it_ = nullptr;
        }
        UsxIter* it_;
        UsxEvent ev_;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    struct Frame {
        ParentElement* el;
        std::size_t begin, pos, end; // this frame's children in kids_
        bool isRoot;
    };
    bool walkable(const ParentElement& c) const;
    bool pass(const ParentElement& e, bool isin) const;
    bool leave(ParentElement* c, UsxEvent& ev);

    IterOptions o_;
    const Grammar* grammar_;
    std::vector<Frame> stack_;
    std::vector<ParentElement*> kids_;
    ParentElement* visit_ = nullptr;
    bool started_;
    bool done_ = false;
    bool endAfter_ = false;
};

inline UsxIter iterusx(ParentElement& root, IterOptions opts = {})
{
    return UsxIter(root, std::move(opts));
}

// The word separators of the reference walk: space, newline, U+00A0,
// U+1680, U+2000..U+200B, U+202F, U+205F, U+3000.
bool isWordSep(char32_t c);

struct WordPos {
    int word = 0;
    int chr = 0;
};
// The position after a text, from word w, char c.
WordPos wlen(std::string_view text, int word, int chr, bool atfirst = false);
// Moves r's word and char (of its last marker when it has a marker path)
// over text; nothing for empty text.
void extendlen(Ref& r, const std::optional<std::string>& text, bool atfirst);
// The range a..b, or b alone when they are identical or b precedes a.
RefItem refSpan(const Ref& a, const Ref& b);
// Leading whole number of a verse or chapter number text, or nullopt.
std::optional<int> vint(std::string_view s);

struct RefIterOptions : IterOptions {
    std::optional<Ref> startref;
    std::optional<std::string> book;
    ElementTest skiptest; // elements that do not break words
};

struct UsxRefEvent {
    ParentElement* el = nullptr;
    bool isin = false;
    RefItem ref; // the span that the event's text run covers
};

// The reference walk: each event with the reference span of its run.
class UsxRefIter {
public:
    UsxRefIter(ParentElement& root, RefIterOptions opts = {});
    bool next(UsxRefEvent& ev);

private:
    void sectionref(const ParentElement& heading, Ref& r) const;
    UsxIter it_;
    RefIterOptions o_;
    const Grammar* grammar_;
    RefItem lastref_;
    std::vector<Ref> notes_;
    std::map<std::string, int, std::less<>> parcounts_;
    bool done_ = false;
};

inline UsxRefIter iterusxref(ParentElement& root, RefIterOptions opts = {})
{
    return UsxRefIter(root, std::move(opts));
}

// Link key: (identifier, type or "unk").
using LinkKey = std::pair<std::string, std::string>;
// Takes the link milestones (ms elements with a "za" style) out of the
// document and returns the span each link covers.
std::map<LinkKey, RefItem> getlinkages(USX& doc);

struct LinkRecord {
    Ref ref;
    std::string style; // "za-s" or "za-e"
    bool atend = false;
    std::string aid;
    std::string type = "unk";
};
// Puts a link milestone at each record's reference.
void insertlinkages(USX& doc, const std::vector<LinkRecord>& records);

// Whether verse v lies within the verses that the verse text s (a bridge)
// names in base's book and chapter.
bool vnumin(std::string_view s, int v, const Ref& base);

} // namespace inkstave
