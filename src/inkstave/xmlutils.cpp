/*
 * Reads XML into a tree of elements, lets callers edit and walk that tree, and writes it back as
 * escaped text. parsexml lets expat's callbacks build the tree through a factory and a stack of
 * open elements, and the serialise functions walk the result in document order. A parent owns its
 * children, while the link back to the parent is a plain pointer that code moving an element has
 * to keep right. Text before an element's first child is its text, and text following its end tag
 * is its own tail. Memory for elements and small attribute lists is recycled through per-thread
 * stores.
 */
#include "inkstave/xmlutils.h"

#include <cstdlib>

#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "inkstave/xmlguard.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

namespace inkstave {

using namespace std::literals;

std::string Pos::str() const
{
    return std::to_string(l) + ":" + std::to_string(c);
}
std::string Pos::repr() const
{
    return "Pos(" + str() + ")";
}

Attribs::Attribs(std::initializer_list<Item> items)
{
    for (const auto& it : items)
        set(it.first, it.second);
}

// The index holds only positions derived from the items, so it is dropped rather than copied, and
// lookup builds a new one when the list is long enough to need it.
Attribs& Attribs::operator=(const Attribs& o)
{
    if (this != &o) {
        items_ = o.items_;
        index_.reset();
    }
    return *this;
}

// Lists shorter than kIndexFrom are scanned. From that length on, the first lookup builds a map
// from name hash to position, which set extends and erase or assignment discards.
const Attribs::Item* Attribs::lookup(std::string_view name) const
{
    if (items_.size() < kIndexFrom) {
        for (const auto& it : items_)
            if (it.first == name)
                return &it;
        return nullptr;
    }
    if (!index_) {
        index_ = std::make_unique<std::unordered_multimap<std::size_t, std::size_t>>();
        index_->reserve(items_.size() * 2);
        for (std::size_t i = 0; i < items_.size(); ++i)
            index_->emplace(std::hash<std::string_view>{}(items_[i].first), i);
    }
    // The map is keyed by the hash alone, so two different names can share a key and the stored
    // name has to be compared as well.
    auto [a, b] = index_->equal_range(std::hash<std::string_view>{}(name));
    for (; a != b; ++a)
        if (items_[a->second].first == name)
            return &items_[a->second];
    return nullptr;
}

const std::string* Attribs::find(std::string_view name) const
{
    const Item* it = lookup(name);
    return it ? &it->second : nullptr;
}

std::string Attribs::get(std::string_view name, std::string_view def) const
{
    const std::string* v = find(name);
    return v ? *v : std::string(def);
}

// An existing name gets its new value in place and so keeps its position in the output; a new name
// goes to the end. The const_cast is sound because this object is not const here.
void Attribs::set(std::string_view name, std::string value)
{
    if (const Item* it = lookup(name)) {
        const_cast<Item*>(it)->second = std::move(value);
        return;
    }
    // Room for two items is exactly kAttribBlock bytes, the one size the attribute store recycles.
    if (items_.empty())
        items_.reserve(2);
    items_.emplace_back(std::string(name), std::move(value));
    // Once an index exists lookup trusts it alone, so a name appended without an entry here would
    // not be found.
    if (index_)
        index_->emplace(std::hash<std::string_view>{}(items_.back().first), items_.size() - 1);
}

bool Attribs::erase(std::string_view name)
{
    const Item* it = lookup(name);
    if (!it)
        return false;
    items_.erase(items_.begin() + (it - items_.data()));
    index_.reset(); // positions moved; rebuilt when needed
    return true;
}

// ---------------------------------------------------------------------------

// Under the address sanitizer every element goes back to the heap, so that
// a use after it was let go is caught.
#if defined(__SANITIZE_ADDRESS__)
#define INKSTAVE_BLOCK_STORES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INKSTAVE_BLOCK_STORES 0
#endif
#endif
#ifndef INKSTAVE_BLOCK_STORES
#define INKSTAVE_BLOCK_STORES 1
#endif

namespace {

// Blocks of one size let go, per thread, for the next ones of that size (a
// book's elements and their first attribute blocks are made and let go by
// the ten thousand). A block kept holds the link to the next one kept, so
// the store itself takes no memory. The state is trivially destructible,
// so that a block let go after the thread's store was emptied (a tree held
// in a static) finds it marked gone and goes back to the heap; Emptier
// empties a store when its thread ends.
struct BlockStore {
    void* head;
    std::size_t size;
    bool gone;
};
// Each store keeps at most 16384 blocks; what is let go beyond that returns to the heap.
constexpr std::size_t kStoreMax = 1 << 14;

// The link sits in the block's first bytes. It is read with memcpy because no pointer object lives
// in that raw memory.
void* nextKept(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

struct Emptier {
    BlockStore& st;
    ~Emptier()
    {
        for (void* p = st.head; p;) {
            void* next = nextKept(p);
            ::operator delete(p);
            p = next;
        }
        // A null head sends take to the heap and the gone mark does the same for give, so both
        // still work on this thread after its store was emptied.
        st = {nullptr, 0, true};
    }
};

thread_local BlockStore elementStore{nullptr, 0, false};
thread_local BlockStore attribStore{nullptr, 0, false};
thread_local Emptier elementEmptier{elementStore};
thread_local Emptier attribEmptier{attribStore};

// Only a request of exactly blockBytes is served from the store. Other sizes, such as a longer
// attribute list, go to the heap, as does a request that finds the store empty.
void* take(BlockStore& st, std::size_t bytes, std::size_t blockBytes)
{
    if (INKSTAVE_BLOCK_STORES && bytes == blockBytes && st.head) {
        void* p = st.head;
        st.head = nextKept(p);
        --st.size;
        return p;
    }
    return ::operator new(bytes);
}

// bytes must be the size the block was taken with, or a block too small could be handed out later.
// A block taken on another thread may be given here: it joins this thread's store, since every
// block came from the global operator new.
void give(BlockStore& st, const Emptier& emptier, void* p, std::size_t bytes, std::size_t blockBytes) noexcept
{
    static_assert(sizeof(ParentElement) >= sizeof(void*));
    if (INKSTAVE_BLOCK_STORES && bytes == blockBytes && bytes >= sizeof(void*) && !st.gone && st.size < kStoreMax) {
        if (!st.head)
            (void)&emptier; // brings the thread's emptier to life
        // The old head is saved in the block before the head moves on to it. With A kept, giving B
        // stores a link to A in B, and the next take returns B and makes A the head again.
        std::memcpy(p, &st.head, sizeof st.head);
        st.head = p;
        ++st.size;
        return;
    }
    ::operator delete(p);
}

// Has to match the reserve(2) in Attribs::set; with another number there, first attribute blocks
// would bypass the store.
constexpr std::size_t kAttribBlock = 2 * sizeof(Attribs::Item);

} // namespace

// A derived class that inherits this operator and is larger passes its own size, which then
// differs from sizeof(ParentElement) and goes to the heap.
void* ParentElement::operator new(std::size_t size)
{
    return take(elementStore, size, sizeof(ParentElement));
}

void ParentElement::operator delete(void* p, std::size_t size) noexcept
{
    give(elementStore, elementEmptier, p, size, sizeof(ParentElement));
}

void* detail::takeAttribBlock(std::size_t bytes)
{
    return take(attribStore, bytes, kAttribBlock);
}

void detail::giveAttribBlock(void* p, std::size_t bytes) noexcept
{
    give(attribStore, attribEmptier, p, bytes, kAttribBlock);
}

// Records the parent but does not enter the element in the parent's children; append or insert
// does that.
ParentElement::ParentElement(std::string_view t, Attribs a, ParentElement* p, Pos ps)
    : tag(t), attrib(std::move(a)), parent(p), pos(std::move(ps))
{
}

ParentElement::~ParentElement()
{
    // Tear down iteratively so that a very deep tree cannot exhaust the stack.
    std::vector<ElementPtr> todo = std::move(children_);
    while (!todo.empty()) {
        ElementPtr e = std::move(todo.back());
        todo.pop_back();
        // The children move to the list before e goes out of scope, so the destructor that runs
        // for e finds none left and does not recurse further.
        for (auto& c : e->children_)
            todo.push_back(std::move(c));
        e->children_.clear();
    }
}

ElementPtr ParentElement::create(std::string_view t, Attribs a, ParentElement* p, const Pos& ps) const
{
    return std::make_unique<ParentElement>(t, std::move(a), p, ps);
}

ElementFactory ParentElement::factory()
{
    return [](std::string_view t, Attribs a, ParentElement* p, const Pos& ps) {
        return std::make_unique<ParentElement>(t, std::move(a), p, ps);
    };
}

// A parent link that is already set is kept, so an element moved from elsewhere must have been
// detached first, as removeAt and takeChildren do. A null child is ignored and gives null. The
// returned pointer stays good when the list grows, because only the owning pointers move.
ParentElement* ParentElement::append(ElementPtr child)
{
    if (!child)
        return nullptr;
    if (!child->parent)
        child->parent = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

ParentElement* ParentElement::insert(std::size_t i, ElementPtr child)
{
    if (!child)
        return nullptr;
    if (!child->parent)
        child->parent = this;
    // An index past the end is cut to the size, so it appends.
    i = std::min(i, children_.size());
    auto it = children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(i), std::move(child));
    return it->get();
}

// Throws std::invalid_argument, through index, when child is not among the direct children.
ElementPtr ParentElement::remove(ParentElement* child)
{
    return removeAt(index(child));
}

ElementPtr ParentElement::removeAt(std::size_t i)
{
    // at() throws for a bad index before anything has changed.
    ElementPtr e = std::move(children_.at(i));
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    // Cleared so that a later append or insert can set the new parent.
    e->parent = nullptr;
    return e;
}

// Hands over the children from the given position on, detached. With five children and from = 3
// the last two are returned and three stay; a position at or past the end returns none.
std::vector<ElementPtr> ParentElement::takeChildren(std::size_t from)
{
    std::vector<ElementPtr> res;
    if (from == 0) {
        res = std::move(children_);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        children_.clear();
    } else if (from < children_.size()) {
        res.assign(std::make_move_iterator(children_.begin() + static_cast<std::ptrdiff_t>(from)),
                   std::make_move_iterator(children_.end()));
        children_.resize(from);
    }
    for (auto& c : res)
        c->parent = nullptr;
    return res;
}

// The new element names this one as its parent but is not yet among its children. Without a
// position it takes this element's.
ElementPtr ParentElement::makeelement(std::string_view t, Attribs a, const Pos* p) const
{
    return create(t, std::move(a), const_cast<ParentElement*>(this), p ? *p : pos);
}

// The copy's root points at newparent without being added to its children. Its tail is copied too,
// even when the children are left out.
ElementPtr ParentElement::copy(ParentElement* newparent, const ElementFactory* factory, bool withChildren) const
{
    // Iterative, so that deep trees copy without deep recursion.
    auto make = [&](const ParentElement& src, ParentElement* par) {
        ElementPtr e = factory && *factory ? (*factory)(src.tag, src.attrib, par, src.pos)
                                           : src.create(src.tag, src.attrib, par, src.pos);
        e->text = src.text;
        e->tail = src.tail;
        return e;
    };
    ElementPtr root = make(*this, newparent);
    if (!withChildren)
        return root;
    // Each pair is an element already copied and its copy, whose children are still to be made.
    // Pairs are taken last first, which changes only the order of work: the children of one
    // element are appended in their original order.
    std::vector<std::pair<const ParentElement*, ParentElement*>> todo{{this, root.get()}};
    while (!todo.empty()) {
        auto [src, dst] = todo.back();
        todo.pop_back();
        for (const auto& c : src->children_) {
            ParentElement* nc = dst->append(make(*c, dst));
            // A factory may have set another parent, which append would have kept.
            nc->parent = dst;
            if (!c->children_.empty())
                todo.emplace_back(c.get(), nc);
        }
    }
    return root;
}

// The position is found by a linear search in the parent, so stepping through a long list with
// getnext or getprevious searches again at each step. An element without a parent gives -1 and
// null.
std::pair<int, ParentElement*> ParentElement::getindex() const
{
    if (!parent)
        return {-1, nullptr};
    return {static_cast<int>(parent->index(this)), parent};
}

std::size_t ParentElement::index(const ParentElement* child) const
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return i;
    throw std::invalid_argument("element is not a child of " + display());
}

ParentElement* ParentElement::getprevious() const
{
    auto [i, p] = getindex();
    return p && i > 0 ? p->child(static_cast<std::size_t>(i - 1)) : nullptr;
}

ParentElement* ParentElement::getnext() const
{
    auto [i, p] = getindex();
    return p ? p->child(static_cast<std::size_t>(i + 1)) : nullptr;
}

// A direct next sibling is returned as it is. Otherwise the search climbs to the nearest ancestor
// that has one and goes down from there. In <a><b><c/></b><d><e/></d></a>, c has no next sibling,
// b has d, and d has no text of its own, so the result is e. Null means nothing follows in the
// tree.
ParentElement* ParentElement::getnext_sibling() const
{
    if (!parent)
        return nullptr;
    if (ParentElement* n = getnext())
        return n;
    const ParentElement* a = parent;
    ParentElement* n = nullptr;
    while (a && a->parent) {
        n = a->getnext();
        if (n)
            break;
        a = a->parent;
    }
    if (!n)
        return nullptr;
    // Text stands before the first child, so an element with real text is itself the next thing
    // met and the descent stops there.
    while (isempty(n->text) && !n->empty())
        n = n->child(0);
    return n;
}

// The mirror of getnext_sibling: in <a><b><c/></b><d><e/></d></a>, e leads up to d, back to b and
// down to c.
ParentElement* ParentElement::getprevious_sibling() const
{
    if (!parent)
        return nullptr;
    if (ParentElement* p = getprevious())
        return p;
    const ParentElement* a = parent;
    ParentElement* p = nullptr;
    while (a && a->parent) {
        p = a->getprevious();
        if (p)
            break;
        a = a->parent;
    }
    if (!p)
        return nullptr;
    // A tail follows all of the element's content, so going backwards it is met before the last
    // child, and real text in it ends the descent.
    while (isempty(p->tail) && !p->empty())
        p = p->lastChild();
    return p;
}

ParentElement* ParentElement::addprevious(ElementPtr el)
{
    if (!parent)
        return nullptr;
    std::size_t i = parent->index(this);
    // Set before the insert, which would keep a parent link left from elsewhere. el must not be
    // null; when this element has no parent, el is let go and null is returned.
    el->parent = parent;
    return parent->insert(i, std::move(el));
}

ParentElement* ParentElement::addnext(ElementPtr el)
{
    if (!parent)
        return nullptr;
    std::size_t i = parent->index(this);
    el->parent = parent;
    return parent->insert(i + 1, std::move(el));
}

// Gives a form for messages such as para[@style="p"], or para[] without attributes. Values are not
// escaped, so it is not XML.
std::string ParentElement::display() const
{
    std::string s = tag + "[";
    bool first = true;
    for (const auto& [k, v] : attrib) {
        if (!first)
            s += ' ';
        first = false;
        s += "@" + k + "=\"" + v + "\"";
    }
    return s + "]";
}

std::string ParentElement::path() const
{
    std::string s;
    std::vector<const ParentElement*> chain;
    // Collected from this element upwards, then written in reverse so that the root comes first.
    for (const ParentElement* e = this; e; e = e->parent)
        chain.push_back(e);
    for (auto i = chain.rbegin(); i != chain.rend(); ++i)
        s += "/" + (*i)->display();
    return s;
}

// ---------------------------------------------------------------------------
// XML reading

namespace {

// 512 open elements are accepted and a start tag inside the 512th is refused. This also bounds the
// recursion of serialiseRec and prettyxml on a parsed tree.
constexpr int kMaxXmlDepth = 512;

// The state shared by the expat callbacks. root owns the tree, and stack holds plain pointers to
// the elements still open, outermost first. When a check is given, starts runs parallel to stack.
// error holds the reason when a callback stopped the parse.
struct XmlBuilder {
    const ElementFactory* factory;
    const ElementCheck* check = nullptr;
    bool placed = false; // error holds its place already
    ElementPtr root;
    std::vector<ParentElement*> stack;
    XML_Parser parser = nullptr;
    std::string error;

    static void start(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        auto* b = static_cast<XmlBuilder*>(ud);
        if (static_cast<int>(b->stack.size()) >= kMaxXmlDepth) {
            b->error = "elements nested too deeply";
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        Attribs a;
        // expat passes names and values alternately, ended by a null name.
        for (int i = 0; atts[i]; i += 2)
            a.set(atts[i], atts[i + 1]);
        ParentElement* par = b->stack.empty() ? nullptr : b->stack.back();
        // Made without a parent, so that append sets the link.
        ElementPtr e = (*b->factory)(name, std::move(a), nullptr, Pos{});
        ParentElement* raw;
        if (!par) {
            b->root = std::move(e);
            raw = b->root.get();
        } else {
            raw = par->append(std::move(e));
        }
        b->stack.push_back(raw);
        if (b->check && *b->check) {
            // Recorded before checkElement, which reads the last entry for its message. expat
            // counts columns from 0, hence the 1 added.
            b->starts.emplace_back(XML_GetCurrentLineNumber(b->parser), XML_GetCurrentColumnNumber(b->parser) + 1);
            b->checkElement(*raw);
        }
    }
    // The check runs a second time here, now with the children and text in place; at the start tag
    // it saw only the attributes. Both stacks are popped afterwards because the check needs their
    // last entries.
    static void end(void* ud, const XML_Char*)
    {
        auto* b = static_cast<XmlBuilder*>(ud);
        if (b->check && *b->check) {
            // expat can still deliver an end callback after a stop, as for <a/>, and the first
            // error must not be overwritten.
            if (b->error.empty())
                b->checkElement(*b->stack.back());
            b->starts.pop_back();
        }
        b->stack.pop_back();
    }
    // A check's message refuses the document, with the place of the
    // element's start tag (not of where the parse stops).
    void checkElement(const ParentElement& el)
    {
        if (std::string why = (*check)(el); !why.empty()) {
            error = std::move(why) + ": line " + std::to_string(starts.back().first) + ", column " +
                    std::to_string(starts.back().second);
            placed = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }
    std::vector<std::pair<XML_Size, XML_Size>> starts; // of the open elements, when checked
    static void chars(void* ud, const XML_Char* s, int len)
    {
        auto* b = static_cast<XmlBuilder*>(ud);
        if (b->stack.empty())
            return;
        ParentElement* cur = b->stack.back();
        // In <p>a<b/>c</p> the "a" goes to the text of p and the "c" to the tail of b. expat may
        // deliver one run of text in several pieces, so each is appended.
        std::optional<std::string>& slot = cur->empty() ? cur->text : cur->lastChild()->tail;
        if (!slot)
            slot.emplace();
        slot->append(s, static_cast<std::size_t>(len));
    }
};

} // namespace

// Returns the root, or throws XmlError with the reason, line and column. The handlers keep a
// pointer to b, so b has to outlive the parser.
ElementPtr parsexml(std::string_view xml, const ElementFactory& factory, const ElementCheck& check)
{
    XmlBuilder b;
    b.factory = &factory;
    b.check = &check;
    XML_Parser p = XML_ParserCreate("UTF-8");
    b.parser = p;
    XML_SetUserData(p, &b);
    XML_SetElementHandler(p, &XmlBuilder::start, &XmlBuilder::end);
    XML_SetCharacterDataHandler(p, &XmlBuilder::chars);
    refuseEntityDeclarations<XmlBuilder>(p);
    // Feed in slices: expat takes an int length.
    constexpr std::size_t kChunk = 1 << 24;
    XML_Status st = XML_STATUS_OK;
    std::size_t off = 0;
    do {
        // A text of 40000000 bytes goes in as slices of 16777216, 16777216 and 6445568, the last
        // marked final. Empty input still makes one final call, which lets expat report that there
        // is no element.
        std::size_t n = std::min(kChunk, xml.size() - off);
        bool final = off + n >= xml.size();
        st = XML_Parse(p, xml.data() + off, static_cast<int>(n), final ? 1 : 0);
        off += n;
        if (st != XML_STATUS_OK || final)
            break;
    } while (true);
    if (st != XML_STATUS_OK || !b.root) {
        // A reason set by a callback goes first, since expat itself would only report that the
        // parse was aborted. The message is built before XML_ParserFree because its line, column
        // and error code are read from the parser.
        std::string msg = !b.error.empty()      ? b.error
                          : st != XML_STATUS_OK ? XML_ErrorString(XML_GetErrorCode(p))
                                                : "no element found";
        std::string full = b.placed ? msg
                                    : msg + ": line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                                          std::to_string(XML_GetCurrentColumnNumber(p) + 1);
        XML_ParserFree(p);
        throw XmlError(full);
    }
    XML_ParserFree(p);
    // root is a member of b and not a local of its own, so it would not be moved without saying
    // so.
    return std::move(b.root);
}

ElementPtr parsexmlFile(const std::string& path, const ElementFactory& factory)
{
    return parsexml(readFileBytes(path), factory);
}

// Accepts ASCII names only: a1 passes, while 1a, the empty string and names with bytes beyond
// ASCII do not, even where XML would allow them.
bool isAsciiXmlName(std::string_view s)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
    if (s.empty() || !letter(s[0]))
        return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// XML writing

namespace {

// Characters XML 1.0 does not allow (other than tab, LF, CR).
inline bool forbiddenAscii(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The bytes at which the escape stops to look: controls, the five XML
// specials, and 0xEF (the lead byte of U+FFFE and U+FFFF).
constexpr std::array<bool, 256> kEscapeStop = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b)
        t[b] = true;
    for (unsigned char b : {'&', '<', '>', '"', '\'', static_cast<char>(0xEF)})
        t[b] = true;
    return t;
}();

// Copies whole runs between stop bytes and handles each stop byte singly. With attr set, tab and
// line feed become character references, because an XML reader turns raw ones in an attribute
// value into spaces.
void escapeInto(std::string& out, std::string_view s, bool attr)
{
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t r = i;
        while (r < n && !kEscapeStop[static_cast<unsigned char>(s[r])])
            ++r;
        out.append(s.data() + i, r - i);
        if (r >= n)
            break;
        i = r;
        const char ch = s[i];
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += attr ? "&#9;" : "\t";
            break;
        case '\n':
            out += attr ? "&#10;" : "\n";
            break;
        case '\r':
            out += "&#13;"; // a raw one would read back as a line feed
            break;
        default:
            // A control character XML forbids is dropped without a replacement, so "a", byte 1,
            // "b" comes out as "ab".
            if (forbiddenAscii(static_cast<unsigned char>(ch)))
                break;
            // U+FFFE and U+FFFF are not XML characters either.
            if (static_cast<unsigned char>(ch) == 0xEF && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
                // With the ++i after the switch this passes all three bytes of the character. Any
                // other character led by 0xEF has that byte copied here, and its remaining bytes
                // follow in the next run.
                i += 2;
                break;
            }
            out += ch;
        }
        ++i;
    }
}

// Leaves the tag unclosed so that the caller can choose between ">" and " />". Attributes whose
// name begins with a space are kept out of the output.
void startTag(std::string& out, const ParentElement& el)
{
    out += '<';
    out += el.tag;
    for (const auto& [k, v] : el.attrib) {
        if (!k.empty() && k[0] == ' ')
            continue;
        out += ' ';
        out += k;
        out += "=\"";
        escapeInto(out, v, true);
        out += '"';
    }
}

void endTag(std::string& out, const ParentElement& el)
{
    out += "</";
    out += el.tag;
    out += '>';
}

// An element with an empty tag gets no markup: its text, children and tail are written as if they
// stood directly in the parent.
void serialiseRec(std::string& out, const ParentElement& el, int depth)
{
    if (el.tag.empty()) {
        if (el.text)
            escapeInto(out, *el.text, false);
    } else {
        startTag(out, el);
    }
    // Text that is set but empty counts as none, giving <a />. The end tag below depends on the
    // same condition as the ">" here, so the two have to stay in step.
    const bool hasText = el.text && !el.text->empty();
    if (!el.tag.empty()) {
        if (hasText || !el.empty()) {
            out += '>';
            if (el.text)
                escapeInto(out, *el.text, false);
        } else {
            out += " />";
        }
    }
    for (const auto& c : el.children())
        serialiseRec(out, *c, depth + 1);
    if (!el.tag.empty() && (hasText || !el.empty()))
        endTag(out, el);
    if (el.tail && !el.tail->empty())
        escapeInto(out, *el.tail, false);
}

} // namespace

std::string usfmToUsxEscapes(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    escapeInto(out, s, false);
    return out;
}

std::string attribEscapes(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    escapeInto(out, s, true);
    return out;
}

void serialise(std::string& out, const ParentElement& el)
{
    serialiseRec(out, el, 0);
}

// Writes the open form even for an element without content, so serialiseEnd must follow once the
// caller has written the children between them.
void serialiseStart(std::string& out, const ParentElement& el)
{
    startTag(out, el);
    out += '>';
    if (el.text)
        escapeInto(out, *el.text, false);
}

void serialiseEnd(std::string& out, const ParentElement& el)
{
    endTag(out, el);
    if (el.tail && !el.tail->empty())
        escapeInto(out, *el.tail, false);
}

void writexml(std::string& out, const ParentElement& root)
{
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    serialiseRec(out, root, 0);
    out += '\n';
}

// ---------------------------------------------------------------------------

namespace {
bool isBlockTag(std::string_view t)
{
    return t == "para"sv || t == "sidebar"sv || t == "table"sv || t == "chapter"sv || t == "usx"sv || t == "book"sv;
}
} // namespace

// Puts a line break and indent before a block element by editing the tail of the sibling before
// it. A tail "x " with a two-space indent becomes "x", a line feed and two spaces. A first child
// has no such sibling and gets no break. Since old trailing white space is trimmed first, running
// it again with the same arguments changes nothing.
void prettyxml(ParentElement& el, ParentElement* last, const std::string& indent, int width)
{
    std::string childIndent = indent;
    if (isBlockTag(el.tag)) {
        if (last) {
            std::string t(rtrim(last->tail ? std::string_view(*last->tail) : std::string_view{}, " \t\r\n"));
            t += '\n';
            t += indent;
            last->tail = std::move(t);
        }
        // Only block elements deepen the indent; the children of other elements keep the level
        // they are in.
        childIndent.append(static_cast<std::size_t>(width), ' ');
    }
    ParentElement* prev = nullptr;
    for (const auto& c : el.children()) {
        prettyxml(*c, prev, childIndent, width);
        prev = c.get();
    }
}

// Blank means spaces, tabs and line feeds only: a carriage return or a no-break space counts as
// text. The empty string is blank.
bool isempty(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n')
            return false;
    return true;
}

bool isempty(const std::optional<std::string>& s)
{
    return !s || isempty(std::string_view(*s));
}

// Names over 4096 bytes are refused. Pure ASCII names are decided by the loop; the first byte
// beyond ASCII ends it and leaves the whole name to expat.
bool isXmlName(std::string_view s)
{
    if (s.empty() || s.size() > 4096)
        return false;
    bool ascii = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        const bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!(start || (i > 0 && (c == '-' || c == '.' || (c >= '0' && c <= '9')))))
            return false;
    }
    if (ascii)
        return true;
    // Beyond ASCII the tables of XML editions differ: the name is good when
    // our own reader takes it as an element name.
    struct Seen {
        std::string_view want;
        bool same = false;
    } seen{s};
    const std::string probe = "<" + std::string(s) + "/>";
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &seen);
    XML_SetElementHandler(
        p,
        [](void* ud, const XML_Char* name, const XML_Char** atts) {
            auto* w = static_cast<Seen*>(ud);
            // The loop has not looked at what follows the first non-ASCII byte, so the text could
            // hold a space and an attribute. Requiring the whole text as the element name, with no
            // attributes, rules that out.
            w->same = w->want == name && !atts[0];
        },
        nullptr);
    const bool ok = XML_Parse(p, probe.data(), static_cast<int>(probe.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok && seen.same;
}

// With isin the text inside the element before its first child is tested, otherwise the tail
// behind it. Text inside child elements is not looked at.
bool hastext(const ParentElement& el, bool isin)
{
    return !isempty(isin ? el.text : el.tail);
}

} // namespace inkstave
