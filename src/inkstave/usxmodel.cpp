/*
 * Tidies a parsed USX tree in place and compares two trees. cleanup resolves escapes and turns raw
 * figure, cell and linked xt data into attributes and elements; canonicalise normalises white
 * space and the layout of notes. PieceTidy runs these two steps on one child of the root at a
 * time, with root called before child. regularise lifts verses up to their paragraph, and
 * clear_empties drops empty elements. etCmp compares through withoutEnds, attribnorm and
 * strnormal, so end milestones and the differences those level out do not count.
 */
#include "inkstave/usxmodel.h"

#include "inkstave/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace inkstave {

using namespace std::literals;

namespace {

inline bool isWS(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
// Unlike isWS this leaves out the carriage return, so the stripping of edges stops at one.
inline bool isEdge(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

void lstripEdge(std::string& s)
{
    std::size_t k = 0;
    while (k < s.size() && isEdge(s[k]))
        ++k;
    s.erase(0, k);
}
void rstripEdge(std::string& s)
{
    std::size_t k = s.size();
    while (k > 0 && isEdge(s[k - 1]))
        --k;
    s.resize(k);
}

// Drops the backslash before whichever character follows and keeps that character, so a doubled
// backslash gives one. A lone backslash at the end has nothing to escape and stays.
std::string unescapeBackslashes(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        r += s[i];
    }
    return r;
}

// Whether s holds a backslash or a tilde (two scans of the whole text at
// machine speed, where find_first_of looks each character up in turn).
bool hasSpecials(const std::string& s)
{
    return s.find('\\') != std::string::npos || s.find('~') != std::string::npos;
}

// type is the cell style without its leading "t" and its number: "tcr2" comes in as "cr" and gives
// "end".
std::string alignment(std::string_view type)
{
    if (type == "cc"sv || type == "hc"sv)
        return "center";
    if (type == "cr"sv || type == "hr"sv)
        return "end";
    return "start";
}

// Carried through the whole walk. book, chapter and verse hold the latest values met and name the
// place of a Problem. problems may be null, and then nothing is reported.
struct CleanupState {
    std::vector<Problem>* problems;
    std::string book, chapter, verse;
    std::string ref() const { return book + " " + chapter + ":" + verse; }
    // The final text slots of the paragraphs being walked, whose escapes
    // add_specials resolves.
    std::vector<const std::optional<std::string>*> finals;
    // Compares addresses and not contents: the question is whether this very slot has been
    // resolved already.
    bool isFinal(const std::optional<std::string>* s) const
    {
        return std::find(finals.begin(), finals.end(), s) != finals.end();
    }
};

// Escaped backslashes, bars and tildes in text read as themselves, so that
// text written back (where they are escaped again) keeps its length; so do
// escaped slashes in a line the reader takes as it stands (the book line),
// where the writers escape them as in any text.
void unescapeText(std::optional<std::string>& s)
{
    if (!s || s->find('\\') == std::string::npos)
        return;
    std::string r;
    r.reserve(s->size());
    for (std::size_t i = 0; i < s->size(); ++i) {
        char c = (*s)[i];
        if (c == '\\' && i + 1 < s->size() &&
            ((*s)[i + 1] == '\\' || (*s)[i + 1] == '|' || (*s)[i + 1] == '~' || (*s)[i + 1] == '/'))
            c = (*s)[++i];
        r += c;
    }
    s = std::move(r);
}

// Handles el and then the children of cur, which is el itself or the ref put inside a linked xt. A
// paragraph treats its final text slot before the descent, because only the paragraph knows where
// its line ends; the entry in finals keeps the deeper calls from unescaping that slot a second
// time.
void cleanupRec(ParentElement& el, CleanupState& st, bool withChildren = true)
{
    ParentElement* cur = &el;
    const std::string& tag = el.tag;
    const std::size_t nfinals = st.finals.size();
    if (tag == "book"sv) {
        st.book = el.get("code");
    } else if (tag == "para"sv) {
        ParentElement* last = nullptr;
        if (!el.empty()) {
            // A closing verse end without a tail is no content, so the paragraph ends with the
            // text before it: the tail of the child before, or the paragraph's own text when there
            // is no such child.
            last = el.lastChild();
            if (last->tag == "verse"sv && last->attrib.has("eid") && isempty(last->tail))
                last = el.size() > 1 ? el.child(el.size() - 2) : nullptr;
        }
        if (el.text)
            lstripEdge(*el.text);
        if (last) {
            if (last->tail) {
                rstripEdge(*last->tail);
                if (hasSpecials(*last->tail))
                    last->tail = add_specials(last->tail);
                // Two backslashes and a bar have become one backslash and a bar here. unescapeText
                // would cut that down to the bar alone, so the slot is marked as done.
                st.finals.push_back(&last->tail);
            }
        } else if (el.text) {
            rstripEdge(*el.text);
            if (hasSpecials(*el.text))
                el.text = add_specials(el.text);
            st.finals.push_back(&el.text);
        }
    } else if (tag == "row"sv) {
        // The row's line ends its text (its last cell's is the cell's own).
        std::optional<std::string>& final = el.empty() ? el.text : el.lastChild()->tail;
        if (final)
            rstripEdge(*final);
    } else if (tag == "chapter"sv || tag == "verse"sv) {
        // The number is kept in the attribute and not as text. An element without a number leaves
        // the last one in force for Problem references.
        el.text.reset();
        if (const std::string* n = el.attrib.find("number"))
            (tag == "chapter"sv ? st.chapter : st.verse) = *n;
    } else if (tag == "figure"sv) {
        if (const std::string* u = el.attrib.find("_unknown_")) {
            // The pieces have a fixed order: "a.jpg|col||" sets src and size, and the blank pieces
            // set nothing. They are copies, so changing the attributes below does not touch them.
            std::vector<std::string> pieces = split(*u, "|");
            if (el.text && !el.text->empty())
                el.set("alt", std::string(trim(*el.text)));
            static const char* const names[] = {"src", "size", "loc", "copy", "caption", "ref"};
            for (std::size_t i = 0; i < pieces.size() && i < 6; ++i) {
                std::string_view p = trim(pieces[i]);
                if (!p.empty())
                    el.set(names[i], std::string(p));
            }
            el.attrib.erase("_unknown_");
        }
        if (const std::string* s = el.attrib.find("src")) {
            // Copied first, since erase ends the string that s points to.
            std::string v = *s;
            el.attrib.erase("src");
            el.set("file", v);
        }
    } else if (tag == "cell"sv) {
        std::string style = el.get("style");
        // Letters between the leading "t" and the first digit.
        std::size_t d = style.find_first_of("0123456789");
        // For "tcr2-4" the first digit is at 3, so type is "cr". "tc" has no digit and gives "c".
        std::string type = style.size() > 1 ? style.substr(1, (d == std::string::npos ? style.size() : d) - 1) : "";
        auto hy = style.find('-');
        if (hy != std::string::npos) {
            std::string startStyle = style.substr(0, hy);
            std::string endText = style.substr(hy + 1);
            std::size_t sd = startStyle.find_first_of("0123456789");
            // Both ends must be digits alone, five at most, so that they fit an int. "tcr2-4"
            // gives 4 - 2 + 1 = 3 columns and the style "tcr2". A span that runs backwards, such
            // as "tc4-2", is reported and keeps its style.
            bool ok = sd != std::string::npos && !endText.empty() &&
                      endText.find_first_not_of("0123456789") == std::string::npos &&
                      startStyle.find_first_not_of("0123456789", sd) == std::string::npos && endText.size() < 6 &&
                      startStyle.size() - sd < 6;
            int colspan = 0;
            if (ok) {
                colspan = leadingInt(endText, 0) - leadingInt(startStyle.substr(sd), 0) + 1;
                ok = colspan >= 1;
            }
            if (ok) {
                el.set("style", startStyle);
                el.set("colspan", std::to_string(colspan));
            } else if (st.problems) {
                st.problems->push_back({"Bad cell span in '" + style + "'", Pos(el.pos.l, el.pos.c), st.ref()});
            }
        }
        el.set("align", alignment(type));
        // The last cell of a row ends its line: its line end is not content.
        if (el.parent && el.parent->lastChild() == &el) {
            std::optional<std::string>& final = el.empty() ? el.text : el.lastChild()->tail;
            if (final)
                rstripEdge(*final);
        }
    } else if (const std::string* cst = tag == "char"sv ? el.attrib.find("style") : nullptr;
               cst && *cst == "xt"sv && (el.attrib.has("href") || el.attrib.has("link-href"))) {
        // An xt that holds a ref and nothing else is left alone, so that a second run does not
        // nest another one. Otherwise the text and children move into a new ref with the target as
        // loc, and href goes before link-href.
        if (!(!el.text && el.size() == 1 && el[0].tag == "ref"sv)) {
            std::string loc = el.attrib.has("href") ? el.get("href") : el.get("link-href");
            ElementPtr ref = el.create("ref", Attribs{{"loc", loc}, {"gen", "true"}}, &el, el.pos);
            ref->text = std::move(el.text);
            el.text.reset();
            for (auto& c : el.takeChildren()) {
                c->parent = ref.get();
                ref->append(std::move(c));
            }
            ref->parent = &el;
            // The walk goes on inside the ref, since it now has the text and the children of the
            // xt.
            cur = el.append(std::move(ref));
        }
    }
    if (!st.isFinal(&cur->text))
        unescapeText(cur->text);
    if (!st.isFinal(&el.tail))
        unescapeText(el.tail);
    // Attribute values lose their backslash escapes: the reference's and,
    // when one was made, the cross-reference target's own.
    for (ParentElement* e : {cur, cur == &el ? nullptr : &el}) {
        if (!e)
            continue;
        // loc was copied from the xt with its escapes still in. Both elements are unescaped the
        // same way here, so the two targets still agree when xtOnlyTarget compares them.
        bool changed = false;
        for (const auto& [k, v] : e->attrib)
            if (v.find('\\') != std::string::npos) {
                changed = true;
                break;
            }
        if (changed) {
            Attribs fixed;
            for (const auto& [k, v] : e->attrib)
                fixed.set(k, unescapeBackslashes(v));
            e->attrib = std::move(fixed);
        }
    }
    // PieceTidy::root passes false, because the root's children are handed to child one by one.
    if (withChildren)
        for (std::size_t i = 0; i < cur->size(); ++i)
            cleanupRec((*cur)[i], st);
    st.finals.resize(nfinals); // a stack: only open paragraphs have a final slot here
}

const char* const kFootnoteChars[] = {"fr", "ft", "fk", "fqa", "fq", "fl", "fw", "fdc", "fp"};
const char* const kXrefChars[] = {"xt", "xop", "xo", "xta", "xk", "xq", "xot", "xnt", "xdc"};

// filler chooses the list: the cross reference styles for "xt", the footnote styles for anything
// else.
bool inNoteChars(std::string_view filler, std::string_view style)
{
    if (filler == "xt"sv)
        return std::find(std::begin(kXrefChars), std::end(kXrefChars), style) != std::end(kXrefChars);
    return std::find(std::begin(kFootnoteChars), std::end(kFootnoteChars), style) != std::end(kFootnoteChars);
}

// Gives -1 without children, and 0 when all of them are char or note. etCmp works out the same
// index by itself, so the two must stay in step.
int lastContentIndex(const ParentElement& el)
{
    if (el.empty())
        return -1;
    for (std::size_t i = el.size(); i-- > 0;)
        if (el[i].tag != "char"sv && el[i].tag != "note"sv)
            return static_cast<int>(i);
    return 0;
}

// The dots split the version into numbers: "3.0.8" becomes 3, 0, 8 and is held against 3, 1.
bool versionAtLeast31(const std::string& v)
{
    Version ver;
    for (const auto& p : split(v, "."))
        ver.push_back(leadingInt(trim(p), 0));
    return !versionBelow(ver, Version{3, 1});
}

// Moves the words standing loose in a note into char elements of the filler style: "xt" for the
// note styles "x" and "ex", "ft" for the others. canonRec calls it after the children are done, so
// the text it moves is already normalised.
void canonNote(ParentElement& el)
{
    std::string st = el.get("style");
    std::string filler = (st == "x"sv || st == "ex"sv) ? "xt" : "ft";
    if (el.text && !el.text->empty()) {
        ElementPtr c = el.makeelement("char", Attribs{{"style", filler}});
        c->text = std::move(el.text);
        el.text.reset();
        c->parent = &el;
        el.insert(0, std::move(c));
    }
    // Tails become filler characters; the children are rebuilt in one pass.
    bool anyTail = false;
    for (const auto& ch : el.children())
        if (ch->tail && !ch->tail->empty())
            anyTail = true;
    if (anyTail) {
        std::vector<ElementPtr> kids = el.takeChildren();
        for (auto& ch : kids) {
            ElementPtr fc;
            if (ch->tail && !ch->tail->empty()) {
                std::string& t = *ch->tail;
                std::size_t k = 0;
                // Blanks at the front stay behind as the tail and only the rest moves: " see"
                // leaves " " and a char holding "see". A tail of blanks alone makes no char.
                while (k < t.size() && isWS(t[k]))
                    ++k;
                if (k < t.size()) {
                    fc = el.makeelement("char", Attribs{{"style", filler}});
                    fc->text = t.substr(k);
                    t.resize(k);
                }
            }
            ch->parent = &el;
            el.append(std::move(ch));
            if (fc) {
                fc->parent = &el;
                el.append(std::move(fc));
            }
        }
    }
    // Every child that is no span of the note's own goes into one (all of
    // them, so that a second pass finds nothing left to move).
    for (std::size_t i = 0; i < el.size();) {
        ParentElement& ch = el[i];
        // A reference (a linked xt made bare at 3.1) is note content of its own.
        if (ch.tag == "ref"sv || inNoteChars(filler, ch.get("style"))) {
            ++i;
            continue;
        }
        // Into the span before it, at its end; where none stands there (the
        // note's start, after a reference), into a span of its own: the
        // text keeps its order, and nothing goes into a milestone.
        ElementPtr moved = el.removeAt(i);
        if (i > 0 && el[i - 1].tag == "char"sv && inNoteChars(filler, el[i - 1].get("style"))) {
            // i is not advanced on this path: the child has left the note, so the next one now
            // stands at i.
            ParentElement& prev = el[i - 1];
            moved->parent = &prev;
            prev.append(std::move(moved));
        } else {
            ElementPtr c = el.makeelement("char", Attribs{{"style", filler}});
            moved->parent = c.get();
            c->append(std::move(moved));
            c->parent = &el;
            el.insert(i, std::move(c));
            ++i;
        }
    }
}

void canonRec(ParentElement& el, bool endofpara, const std::string& version, bool v31);

// Whether a linked xt says no more than the reference it holds: besides its
// style its one attribute is the target the reference carries, so that the
// reference alone keeps everything (a title or an id keeps the xt).
bool xtOnlyTarget(const ParentElement& xt, const ParentElement& ref)
{
    const std::string* loc = ref.attrib.find("loc");
    for (const auto& [k, v] : ref.attrib)
        if (k != "loc"sv && k != "gen"sv && !(!k.empty() && k[0] == ' '))
            return false;
    // n counts the attributes besides style and those whose name starts with a blank. An xt with
    // both href and link-href has two, so it stays.
    std::size_t n = 0;
    bool target = false;
    for (const auto& [k, v] : xt.attrib) {
        if (k == "style"sv || (!k.empty() && k[0] == ' '))
            continue;
        ++n;
        target = (k == "href"sv || k == "link-href"sv) && loc && v == *loc;
    }
    return n == 1 && target;
}

// Child i of el in canonical form (ends: it ends its paragraph).
void canonChild(ParentElement& el, std::size_t i, bool ends, const std::string& version, bool v31)
{
    ParentElement* ch = &el[i];
    // Comes first, so that the test below sees the xt's text and the ref's tail already
    // normalised.
    canonRec(*ch, ends, version, v31);
    if (v31 && ch->tag == "char"sv && ch->get("style") == "xt"sv && ch->size() == 1 && (*ch)[0].tag == "ref"sv &&
        isempty(ch->text) && (!(*ch)[0].tail || (*ch)[0].tail->empty()) && xtOnlyTarget(*ch, (*ch)[0])) {
        // The ref takes over the place and the tail of the xt. The old xt is destroyed at the end
        // of this block, so ch must point to the ref before the tail is handled below.
        ElementPtr xt = el.removeAt(i);
        ElementPtr ref = xt->removeAt(0);
        ref->attrib.erase("gen");
        ref->tail = std::move(xt->tail);
        ref->parent = &el;
        ch = el.insert(i, std::move(ref));
    }
    // Mode 2 trims the end, which is right only where no more text of the line follows. Elsewhere
    // a blank there separates two words and has to stay.
    if (ch->tail)
        strnormalInPlace(ch->tail, ch->tag, (ends || ch->tag == "para"sv || ch->tag == "sidebar"sv) ? 2 : 0);
}

void canonRec(ParentElement& el, bool endofpara, const std::string& version, bool v31)
{
    strnormalInPlace(el.text, el.tag, 1);
    // Taken before the loop, because canonChild can turn a char into a ref, and a ref would count
    // as content here.
    int lci = lastContentIndex(el);
    for (std::size_t i = 0; i < el.size(); ++i) {
        const ParentElement& ch = el[i];
        const bool ends =
            ch.tag == "para"sv || (endofpara && static_cast<int>(i) == lci && (!ch.tail || ch.tail->empty()));
        canonChild(el, i, ends, version, v31);
    }
    if (el.tag == "note"sv)
        canonNote(el);
}

// Goes by index and by address, because verses leave their parents during the walk and new
// siblings appear. info, when given, is left with the last chapter number under "c" and the last
// verse number under "v".
void regulariseRec(ParentElement& el, bool qsx, const Grammar* grammar, std::map<std::string, std::string>* info)
{
    std::size_t i = 0;
    while (i < el.size()) {
        ParentElement* ch = &el[i];
        if (ch->tag == "chapter"sv && info)
            (*info)["c"] = ch->get("number");
        else if (ch->tag == "verse"sv && info)
            (*info)["v"] = ch->get("number");
        if (ch->tag == "verse"sv && el.tag != "para"sv) {
            // Lift the verse out up to the paragraph, splitting each enclosing element.
            bool hasPara = false;
            for (ParentElement* a = &el; a; a = a->parent)
                if (a->tag == "para"sv) {
                    hasPara = true;
                    break;
                }
            if (hasPara) {
                ParentElement* v = ch;
                // Each turn lifts the verse one level. E keeps what stood before the verse, the
                // copy takes the verse's tail, the later children and E's tail, and both go into G
                // right after E. A char holding "one", a verse and "two" becomes a char "one", the
                // verse, and a char "two".
                while (v->parent && v->parent->tag != "para"sv && v->parent->parent) {
                    ParentElement* E = v->parent;
                    ParentElement* G = E->parent;
                    std::size_t vi = E->index(v);
                    ElementPtr cp = E->copy(G, nullptr, false);
                    cp->text = std::move(v->tail);
                    cp->tail = std::move(E->tail);
                    // A moved-from optional still counts as set, so both tails are cleared
                    // explicitly.
                    v->tail.reset();
                    E->tail.reset();
                    for (auto& m : E->takeChildren(vi + 1)) {
                        m->parent = cp.get();
                        cp->append(std::move(m));
                    }
                    ElementPtr vp = E->removeAt(vi);
                    std::size_t ei = G->index(E);
                    vp->parent = G;
                    v = G->insert(ei + 1, std::move(vp));
                    cp->parent = G;
                    G->insert(ei + 2, std::move(cp));
                }
                // The verse has left this element; carry on with the next one.
                if (i < el.size() && &el[i] == ch)
                    ++i;
                // The verse and the copy are met again by the walk of the level they were moved
                // to, which then does the steps below for them.
                continue;
            }
        }
        if (ch->tag == "verse"sv) {
            // A verse gets a blank before it: at the end of the previous child's tail, or of the
            // parent's text when the verse comes first. A missing text becomes a single blank.
            if (i > 0) {
                ParentElement& prev = el[i - 1];
                if (!prev.tail || prev.tail->empty() || prev.tail->back() != ' ')
                    prev.tail = prev.tail.value_or("") + " ";
            } else if (!el.text || el.text->empty() || el.text->back() != ' ') {
                el.text = el.text.value_or("") + " ";
            }
        }
        if (qsx) {
            if (const std::string* s = ch->style()) {
                // The style's category decides, looked up in the given grammar or else in the
                // default one. Footnote and cross reference spans are marked as not closed.
                const std::string* c = grammar ? grammar->category(*s) : defaultGrammar().category(*s);
                if (c && (*c == "footnotechar"sv || *c == "crossreferencechar"sv))
                    ch->set("closed", "false");
            }
            if (ch->tag == "ref"sv)
                ch->set("gen", "true");
        }
        regulariseRec(*ch, qsx, grammar, info);
        if (i < el.size() && &el[i] == ch)
            ++i;
        else {
            // The element has left its parent: find where the walk stands.
            bool found = false;
            for (std::size_t k = 0; k < el.size(); ++k)
                if (&el[k] == ch) {
                    i = k + 1;
                    found = true;
                    break;
                }
            if (!found)
                break;
        }
    }
}

bool isBStyle(const ParentElement* e)
{
    return e && e->get("style") == "b"sv;
}

void clearRec(ParentElement& el)
{
    std::size_t i = 0;
    while (i < el.size()) {
        ParentElement& ch = el[i];
        // An attribute other than style and closed carries information of its own, so it keeps
        // even an empty element in the tree.
        bool onlyStyle = std::all_of(ch.attrib.begin(), ch.attrib.end(),
                                     [](const auto& a) { return a.first == "style"sv || a.first == "closed"sv; });
        // An element of style "b" stays although it is empty, and so does one right before a "b".
        // isBStyle takes a null next sibling as not being one.
        if ((ch.tag == "char"sv || ch.tag == "para"sv) && ch.empty() && isempty(ch.text) && onlyStyle &&
            !isBStyle(&ch) && !isBStyle(el.child(i + 1))) {
            // The tail is text of the parent, so it is joined to the text before the element. i is
            // not advanced after the removal, as the next child has moved up to it.
            if (ch.tail) {
                if (i > 0)
                    el[i - 1].tail = el[i - 1].tail.value_or("") + *ch.tail;
                else
                    el.text = el.text.value_or("") + *ch.tail;
            }
            el.removeAt(i);
            continue;
        }
        clearRec(ch);
        ++i;
    }
}

bool isCVEnd(const ParentElement& e)
{
    return (e.tag == "chapter"sv || e.tag == "verse"sv) && e.attrib.has("eid");
}

// Used for the messages of etCmp; a map with one entry reads {'style': 'p'}.
std::string showMap(const std::map<std::string, std::string>& m)
{
    std::string s = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first)
            s += ", ";
        first = false;
        s += "'" + k + "': '" + v + "'";
    }
    return s + "}";
}

} // namespace

void cleanup(ParentElement& el, std::vector<Problem>* problems)
{
    // Each call starts with no book, chapter or verse. PieceTidy keeps them between its calls
    // instead.
    CleanupState st{problems, {}, {}, {}, {}};
    cleanupRec(el, st);
}

std::optional<std::string> add_specials(const std::optional<std::string>& s)
{
    if (!s)
        return s;
    const std::string& t = *s;
    if (t.find('\\') == std::string::npos && t.find('~') == std::string::npos)
        return s;
    std::string r;
    r.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Only a backslash, an n, a bar or a tilde after the backslash makes an escape; before
        // other characters the backslash stays. An escaped tilde gives a tilde, and a bare one a
        // no-break space.
        if (t[i] == '\\' && i + 1 < t.size() &&
            (t[i + 1] == '\\' || t[i + 1] == 'n' || t[i + 1] == '|' || t[i + 1] == '~')) {
            r += t[i + 1] == 'n' ? '\n' : t[i + 1];
            ++i;
        } else if (t[i] == '~') {
            r += "\u00A0";
        } else {
            r += t[i];
        }
    }
    return r;
}

// mode holds two bits: 1 trims the start, 2 the end, 3 both. For para and char the first step
// leaves no line end behind, so the later line end step matters for other tags only. Null gives an
// empty string.
std::string strnormal(const std::optional<std::string>& s, std::string_view tag, int mode)
{
    if (!s)
        return {};
    std::string t;
    if (tag == "para"sv || tag == "char"sv) {
        // Each run of white space becomes one space; the text between runs
        // is copied a run at a time.
        const std::string& src = *s;
        t.reserve(src.size());
        for (std::size_t i = 0; i < src.size();) {
            std::size_t j = i;
            while (j < src.size() && !isWS(src[j]))
                ++j;
            t.append(src, i, j - i);
            if (j == src.size())
                break;
            while (j < src.size() && isWS(src[j]))
                ++j;
            t += ' ';
            i = j;
        }
    } else {
        t = *s;
    }
    if (mode & 1) {
        std::size_t k = 0;
        while (k < t.size() && isWS(t[k]))
            ++k;
        t.erase(0, k);
    }
    if (mode & 2) {
        std::size_t k = t.size();
        while (k > 0 && isWS(t[k - 1]))
            --k;
        t.resize(k);
    }
    if (t.find('\n') != std::string::npos) {
        std::string r;
        for (std::size_t i = 0; i < t.size();) {
            // (as the USFM writer does: tabs and carriage returns too)
            if (isWS(t[i])) {
                // A run of blanks with a line end in it shrinks to one line end, while a run
                // without one keeps its characters.
                std::size_t j = i;
                bool nl = false;
                while (j < t.size() && isWS(t[j])) {
                    nl = nl || t[j] == '\n';
                    ++j;
                }
                if (nl)
                    r += '\n';
                else
                    r.append(t, i, j - i);
                i = j;
            } else {
                r += t[i++];
            }
        }
        t = std::move(r);
    }
    if (t.find('&') != std::string::npos) {
        // One pass: a replaced entity is never read again.
        static const std::pair<std::string_view, char> ents[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        std::string r;
        r.reserve(t.size());
        // "&amp;lt;" gives "&lt;" and goes no further. An ampersand that starts none of the five
        // entities is copied as it is.
        for (std::size_t i = 0; i < t.size();) {
            bool done = false;
            if (t[i] == '&')
                for (const auto& [e, c] : ents)
                    if (std::string_view(t).substr(i, e.size()) == e) {
                        r += c;
                        i += e.size();
                        done = true;
                        break;
                    }
            if (!done)
                r += t[i++];
        }
        t = std::move(r);
    }
    return t;
}

namespace {

// Whether strnormal would change s: most texts need nothing, and are then
// neither copied nor rebuilt.
bool needsNormal(const std::string& s, std::string_view tag, int mode)
{
    if (s.empty())
        return false;
    if (((mode & 1) && isWS(s.front())) || ((mode & 2) && isWS(s.back())))
        return true;
    const bool spaces = tag == "para"sv || tag == "char"sv;
    bool prevWS = false;
    // Eight bytes a step while they hold no control character, no "&" and
    // no two blanks side by side (the marks may over-report, never miss:
    // a step they flag is looked at byte by byte).
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    // Sets the high bit of a byte that is zero. Xor with a word full of one character turns that
    // character's bytes into zeros, so the same test finds blanks and ampersands.
    auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        // memcpy reads the eight bytes at whatever address they start, with no demand on
        // alignment.
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t blank = zeroByte(w ^ (kOnes * ' '));
        // The shift by one byte lays each blank over its neighbour. A pair split between two steps
        // is found through prevWS, which tells whether the last step ended in a blank.
        const bool blankPair = (blank & (blank << 8)) || (prevWS && s[i] == ' ');
        if (((w - kOnes * 0x20) & ~w & kHigh) || zeroByte(w ^ (kOnes * '&')) || (spaces && blankPair))
            break;
        prevWS = s[i + 7] == ' ';
    }
    // i stands at the first byte not yet settled, so the byte before it tells whether a run of
    // blanks goes on.
    prevWS = i > 0 && s[i - 1] == ' ';
    for (char c : std::string_view(s).substr(i)) {
        // Compared as unsigned, so that the bytes of characters outside ASCII count as text and
        // not as values below the blank.
        if (static_cast<unsigned char>(c) > ' ') {
            // An ampersand is enough for a yes, even if no entity starts there; strnormal then
            // builds the same text again, which costs time but changes nothing.
            if (c == '&')
                return true;
            prevWS = false;
            continue;
        }
        if (c == '\n')
            return true;
        const bool ws = isWS(c);
        if (spaces && ws && (c != ' ' || prevWS))
            return true;
        prevWS = ws;
    }
    return false;
}

} // namespace

// Null stays null here, whereas strnormal would turn it into an empty string.
void strnormalInPlace(std::optional<std::string>& s, std::string_view tag, int mode)
{
    if (s && needsNormal(*s, tag, mode))
        s = strnormal(s, tag, mode);
}

void canonicalise(ParentElement& el, bool endofpara, std::optional<std::string> version)
{
    // The version passed in goes before the element's own attribute, and 3.0 is taken when there
    // is neither.
    std::string v = version ? *version : el.get("version", "3.0");
    canonRec(el, endofpara, v, versionAtLeast31(v));
}

// What has to last from one call to the next: the place reached, for Problem references, and the
// version found at the root.
struct PieceTidy::State {
    CleanupState cleanup;
    bool canonical;
    std::string version;
    bool v31 = false;
};

PieceTidy::PieceTidy(std::vector<Problem>* problems, bool canonical)
    : st_(std::make_unique<State>(State{{problems, {}, {}, {}, {}}, canonical, {}, false}))
{
}

// Defined here, where State is a complete type, since the unique_ptr has to be able to destroy it.
PieceTidy::~PieceTidy() = default;

// Does the root's own share and leaves the children alone. It must run before child, which relies
// on the version read here and on the cleanup state.
void PieceTidy::root(ParentElement& root)
{
    cleanupRec(root, st_->cleanup, false);
    if (!st_->canonical)
        return;
    st_->version = root.get("version", "3.0");
    st_->v31 = versionAtLeast31(st_->version);
    strnormalInPlace(root.text, root.tag, 1);
}

// Children should come in document order, so that the chapter and verse kept in the state fit the
// problems reported. A pointer to child i taken before the call may no longer hold, as canonChild
// can put a ref in the place of an xt.
void PieceTidy::child(ParentElement& root, std::size_t i)
{
    cleanupRec(root[i], st_->cleanup);
    if (st_->canonical)
        canonChild(root, i, root[i].tag == "para"sv, st_->version, st_->v31);
}

void regularise(ParentElement& el, bool qsx, const Grammar* grammar, std::map<std::string, std::string>* info)
{
    regulariseRec(el, qsx, grammar, info);
}

void clear_empties(ParentElement& el)
{
    clearRec(el);
}

// Drops the attributes that etCmp is not to count, and empty values as well, so that an empty
// attribute equals a missing one. Mode 0 trims nothing, so blanks at the edges of a value still
// make a difference.
std::map<std::string, std::string> attribnorm(const Attribs& a)
{
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : a) {
        if (k == "closed"sv || k == "status"sv || k == "vid"sv || k == "version"sv || (!k.empty() && k[0] == ' ') ||
            v.empty())
            continue;
        m[k] = strnormal(v, {}, 0);
    }
    return m;
}

// The pointers belong to el and hold only as long as those children stay in the tree.
std::vector<ParentElement*> listWithoutChapterVerseEnds(const ParentElement& el)
{
    std::vector<ParentElement*> r;
    for (const auto& c : el.children())
        if (!isCVEnd(*c))
            r.push_back(c.get());
    return r;
}

namespace {

// An element's children without the chapter and verse ends, with the texts
// as they read without those ends: the tail of an end continues the text
// before it (the previous child's tail, or the element's own text), as it
// does once a writer that keeps no ends (USFM, USJ) has left it out.
struct WithoutEnds {
    // tails[i] goes with children[i], so both lists grow together. The texts are copies, as
    // joining can make them longer than the ones in the tree.
    std::vector<ParentElement*> children;
    std::optional<std::string> text;
    std::vector<std::optional<std::string>> tails;
};

void appendText(std::optional<std::string>& to, const std::optional<std::string>& s)
{
    if (!s)
        return;
    if (to)
        *to += *s;
    else
        to = s;
}

WithoutEnds withoutEnds(const ParentElement& el)
{
    WithoutEnds r;
    r.text = el.text;
    for (const auto& c : el.children()) {
        if (isCVEnd(*c)) {
            // With the text "a" and a first child that is an end with the tail "b", the text
            // becomes "ab". Ends that follow a kept child add to that child's tail.
            appendText(r.tails.empty() ? r.text : r.tails.back(), c->tail);
            continue;
        }
        r.children.push_back(c.get());
        r.tails.push_back(c->tail);
    }
    return r;
}

} // namespace

// Compares tag and attributes, text, number of children, and then each child with its tail, and
// stops at the first difference. With verbose the innermost mismatch is printed first, and each
// level above adds a line, which gives the path to it.
bool etCmp(const ParentElement& a, const ParentElement& b, bool verbose, bool endofpara, const PrintFn& printfn)
{
    PrintFn print = printfn ? printfn : PrintFn([](const std::string& s) { std::cout << s << "\n"; });
    auto an = attribnorm(a.attrib), bn = attribnorm(b.attrib);
    if (a.tag != b.tag || an != bn) {
        if (verbose)
            print("tag or attribute: " + a.display() + showMap(an) + ", " + b.display() + showMap(bn));
        return false;
    }
    const WithoutEnds aw = withoutEnds(a), bw = withoutEnds(b);
    // Without children the text is the whole content and both edges are trimmed. With children its
    // end borders on the first child, so blanks there count.
    std::string at = strnormal(aw.text, a.tag, aw.children.empty() ? 3 : 1);
    std::string bt = strnormal(bw.text, b.tag, bw.children.empty() ? 3 : 1);
    if (at != bt) {
        if (verbose)
            print("text or tag: \"" + at + "\" (" + a.tag + "), \"" + bt + "\" (" + b.tag + ")");
        return false;
    }
    const auto &ac = aw.children, &bc = bw.children;
    if (ac.size() != bc.size()) {
        if (verbose) {
            print("length mismatch: " + std::to_string(ac.size()) + ", " + std::to_string(bc.size()));
            // The counts differ, so the longer list has an item at this index: with 3 and 5
            // children it is item 3 of b.
            std::size_t common = std::min(ac.size(), bc.size());
            if (common > 0) {
                print("item " + std::to_string(common - 1) + " in a: " + ac[common - 1]->display());
                print("item " + std::to_string(common - 1) + " in b: " + bc[common - 1]->display());
            }
            if (ac.size() > bc.size())
                print("first item in a not in b: " + ac[common]->display());
            else
                print("first item in b not in a: " + bc[common]->display());
        }
        return false;
    }
    int lci = -1;
    for (std::size_t i = ac.size(); i-- > 0;)
        if (ac[i]->tag != "char"sv && ac[i]->tag != "note"sv) {
            lci = static_cast<int>(i);
            break;
        }
    if (lci < 0 && !ac.empty())
        lci = 0;
    for (std::size_t i = 0; i < ac.size(); ++i) {
        bool ends = a.tag == "para"sv || (endofpara && static_cast<int>(i) == lci);
        if (!etCmp(*ac[i], *bc[i], verbose, ends, print)) {
            if (verbose)
                print("child mismatch " + ac[i]->display() + ", " + bc[i]->display() + " [" + std::to_string(i) +
                      "]: ");
            return false;
        }
        // Blanks at the end of a tail count only inside a char, and there only after a child that
        // does not end its paragraph.
        int mode = (ends || a.tag != "char"sv) ? 2 : 0;
        // The blanks between a verse number and its text are one separator
        // in USFM, however many there are: the text begins after them.
        if (ac[i]->tag == "verse"sv && ac[i]->attrib.find("style"))
            mode |= 1;
        std::string ta = strnormal(aw.tails[i], a.tag, mode), tb = strnormal(bw.tails[i], a.tag, mode);
        if (ta != tb) {
            if (verbose)
                print("tail or attributes: \"" + ta + "\", \"" + tb +
                      "\" (at end of para=" + (ends ? "True" : "False") + ")");
            return false;
        }
    }
    return true;
}

// Puts a backslash before characters that would otherwise be read as markup, so a bar in a value
// does not end it. noquote leaves double quotes as they are. unescapeBackslashes takes the marks
// off again. Null stays null, which keeps a missing value apart from an empty one.
std::optional<std::string> protect(const std::optional<std::string>& s, bool noquote)
{
    if (!s)
        return s;
    std::string r;
    for (char c : *s) {
        if ((c == '"' && !noquote) || c == '=' || c == '|' || c == '\\' || c == '~' || c == '/')
            r += '\\';
        r += c;
    }
    return r;
}

} // namespace inkstave
